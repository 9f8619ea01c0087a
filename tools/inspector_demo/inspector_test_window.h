// The inspector demo's "Inspector test" window, shared with the inspector's frame benchmark: a
// counter button ("counter N" printed on standard output on each click), a plot of a 120-sample
// sine ring, and a translation gizmo on a point in front of a fixed camera at the origin looking
// down -z (90-degree vertical field of view over the whole display). Items named for the layout
// recorder: "Count", "Counter text", "Sine", "Gizmo point".
#pragma once

#include <cstdint>

#include "Lumo/gizmo.h"

namespace Lumo {

class InspectorTestWindow {
public:
    // Between the inspector's newFrame and endFrame.
    void draw();
    int counter() const { return counter_; }

    // Off: clicks are counted but not printed (benchmarks).
    bool printClicks = true;

private:
    static constexpr int RingSize = 120;

    void drawGizmo();

    int counter_ = 0;
    float ring_[RingSize] = {};
    int write_ = 0;
    uint64_t phase_ = 0;
    Gizmo::Vec3 point_{1.5f, 0.0f, -5.0f};
};

} // namespace Lumo
