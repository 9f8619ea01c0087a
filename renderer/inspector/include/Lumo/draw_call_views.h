// The labels of framebuffer pairs and projections, the highlight of one draw call and the
// draw-call picker with its popup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Lumo/debugger_inspector.h"
#include "Lumo/math_types.h"

namespace Lumo {

class Workload;

struct DrawCallHit {
    uint32_t pair = 0;
    uint32_t projection = 0;
    uint32_t call = 0;
    float depth = 0.0f;
};

// "Framebuffers #" and the index.
std::string framebufferPairName(uint32_t index);
// The projection's type name and " #" with its number ("Unknown" for an index outside the workload).
std::string projectionName(const Workload& workload, uint32_t pair, uint32_t projection);
// Stores the hover colour in the draw call (nothing for an index outside the workload).
void highlightDrawCall(Workload& workload, uint32_t pair, uint32_t projection, uint32_t call);

// Every draw call under the point (console pixels), nearest first, each once. Rectangles are
// tested in quarter pixels (edges inclusive), transformed triangles at their screen positions and
// raw triangles at theirs; a triangle whose face index leaves the vertex arrays is skipped.
std::vector<DrawCallIndex> drawCallsAt(const Workload& workload, float2 point);
// A point (console pixels) that lies on the draw call: the centre of its rectangle, or the
// centroid of its first triangle whose vertices lie inside the workload. False when it has none.
bool drawCallPoint(const Workload& workload, const DrawCallIndex& index, float2& point);
// The picker: with a hit, `pickedCalls` becomes the list and the popup "##popupCallindices"
// opens; without one nothing changes.
void pickDrawCalls(DebuggerInspector& debugger, const Workload& workload, float2 point);
// The popup of picked calls; returns `focusPending`.
bool drawCallIndexPopup(DebuggerInspector& debugger, Workload& workload);

} // namespace Lumo
