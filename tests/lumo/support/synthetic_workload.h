#pragma once
// A workload shaped like a busy frame for the inspector's benchmarks: `calls` one-triangle draw
// calls spread evenly over `pairs` framebuffer pairs of one perspective projection each
// (nothing at all when `calls` is 0).
#include <cstdint>

#include "Lumo/workload.h"

namespace lumo_test {

inline void makeDrawCallWorkload(Lumo::Workload& w, uint32_t pairs, uint32_t calls) {
    w.reset(0);
    for (uint32_t p = 0; p < (calls == 0 ? 0 : pairs); ++p) {
        w.addFramebufferPair(0x100000 + p * 0x40000, 0, 2, 320, 0);
        Lumo::FramebufferPair& pair = w.fbPairs[w.fbPairCount - 1];
        pair.addProjection(0, Lumo::Projection::Perspective);
        for (uint32_t c = 0; c < calls / pairs; ++c) {
            Lumo::DrawCall call;
            call.status.triangleCount = 1;
            pair.addDrawCall(call);
            w.drawCallCount += 1;
        }
    }
}

} // namespace lumo_test
