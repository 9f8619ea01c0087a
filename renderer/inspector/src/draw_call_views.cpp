/*
 * Finds which draw calls of a workload lie under a screen point and lets the user choose one from
 * an ImGui popup. A pick collects the hits front to back, stores their indices in the debugger
 * state and opens the popup; the popup function then lists them, highlights the hovered call and
 * turns a click into a focus request. Indices are kept instead of pointers and are checked against
 * the workload again before use, because the workload passed later may hold fewer calls.
 */
#include "Lumo/draw_call_views.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "Lumo/layout_recorder.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/workload.h"

namespace Lumo {

namespace {

constexpr const char* PopupName = "##popupCallindices";

// Each index must pass both the count and the vector size, so entries beyond the count are treated
// as absent even when the vector still holds them. The result points into the workload's own
// vectors and is valid only until those are resized.
const Projection* projectionAt(const Workload& w, uint32_t pair, uint32_t projection) {
    if (pair >= w.fbPairCount || pair >= w.fbPairs.size()) return nullptr;
    const FramebufferPair& p = w.fbPairs[pair];
    if (projection >= p.projectionCount || projection >= p.projections.size()) return nullptr;
    return &p.projections[projection];
}

bool drawCallExists(const Workload& w, const DrawCallIndex& index) {
    const Projection* p = projectionAt(w, index.pair, index.projection);
    return p != nullptr && index.call < p->drawCallCount && index.call < p->drawCalls.size();
}

// The screen position (x, y, depth) of vertex `corner` of triangle t, or false when a face index
// leaves the arrays.
bool triangleVertex(const Workload& w, const Projection& projection, const DrawCall& call, uint32_t t,
                    uint32_t corner, float4& out) {
    const DrawData& d = w.drawData;
    if (projection.usesViewport()) {
        // The sum is done in 64 bits so that a large start cannot wrap round and pass the bounds
        // check. With a start of 30, corner 1 of triangle 2 reads face index 30 + 6 + 1 = 37,
        // which in turn selects the position.
        const uint64_t face = uint64_t(call.transformedFaceStart) + 3ull * t + corner;
        if (face >= d.faceIndices.size()) return false;
        const uint32_t vertex = d.faceIndices[face];
        if (vertex >= d.posScreen.size()) return false;
        out = d.posScreen[vertex];
        return true;
    }
    const uint64_t vertex = uint64_t(call.screenFaceStart) + 3ull * t + corner;
    // Without a viewport there is no index list: vertices lie in sequence, four floats each.
    // Vertex 12 uses floats 48 to 51, so testing the last of them covers all four.
    if (vertex * 4 + 3 >= d.triPosFloats.size()) return false;
    const float* v = &d.triPosFloats[vertex * 4];
    out = float4{v[0], v[1], v[2], v[3]};
    return true;
}

} // namespace

std::string framebufferPairName(uint32_t index) {
    return "Framebuffers #" + std::to_string(index);
}

std::string projectionName(const Workload& workload, uint32_t pair, uint32_t projection) {
    const Projection* p = projectionAt(workload, pair, projection);
    const char* name = "Unknown";
    // A missing projection takes the default branch, so a stale index still yields a printable
    // name such as "Unknown #7".
    switch (p != nullptr ? p->type : Projection::None) {
    case Projection::Perspective:
        name = "Perspective";
        break;
    case Projection::Orthographic:
        name = "Orthographic";
        break;
    case Projection::Rectangle:
        name = "Rectangle";
        break;
    case Projection::Triangle:
        name = "Triangle";
        break;
    default:
        break;
    }
    return std::string(name) + " #" + std::to_string(projection);
}

void highlightDrawCall(Workload& workload, uint32_t pair, uint32_t projection, uint32_t call) {
    if (!drawCallExists(workload, {pair, projection, call})) return;
    workload.fbPairs[pair].projections[projection].drawCalls[call].status.highlightColor =
        highlightColors().hover;
}

std::vector<DrawCallIndex> drawCallsAt(const Workload& workload, float2 point) {
    // Rectangles are stored in quarter pixels, so the point is scaled by 4 and rounded: x = 10.3
    // becomes 41. Triangles are tested against the unscaled point.
    const int32_t qx = int32_t(std::lround(point.x * 4.0f));
    const int32_t qy = int32_t(std::lround(point.y * 4.0f));
    const float4 p{point.x, point.y, 0.0f, 0.0f};
    // At least 1, so the division below is defined for a workload that reports no calls.
    const float total = float(std::max<uint32_t>(workload.drawCallCount, 1));
    std::vector<DrawCallHit> hits;
    uint32_t n = 0;
    const uint32_t pairs = std::min<uint32_t>(workload.fbPairCount, uint32_t(workload.fbPairs.size()));
    for (uint32_t i = 0; i < pairs; ++i) {
        const FramebufferPair& pair = workload.fbPairs[i];
        const uint32_t projections =
            std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
        for (uint32_t j = 0; j < projections; ++j) {
            const Projection& projection = pair.projections[j];
            const uint32_t calls =
                std::min<uint32_t>(projection.drawCallCount, uint32_t(projection.drawCalls.size()));
            // The running number n advances in the loop header, so it counts every call visited,
            // including those left early by continue.
            for (uint32_t k = 0; k < calls; ++k, ++n) {
                const DrawCall& call = projection.drawCalls[k];
                // Rectangles have no depth of their own here, so submission order stands in for
                // it: with 4 calls in total, call 0 gets 1.0 and call 3 gets 0.25. Later
                // rectangles therefore sort in front of earlier ones.
                if (projection.type == Projection::Rectangle) {
                    if (call.status.rectangle.containsPoint(qx, qy))
                        hits.push_back({i, j, k, 1.0f - float(n) / total});
                    continue;
                }
                for (uint32_t t = 0; t < call.status.triangleCount; ++t) {
                    float4 v0, v1, v2;
                    if (!triangleVertex(workload, projection, call, t, 0, v0) ||
                        !triangleVertex(workload, projection, call, t, 1, v1) ||
                        !triangleVertex(workload, projection, call, t, 2, v2)) {
                        continue;
                    }
                    const float4 uv = barycentric2D(p, v0, v1, v2);
                    const float u = uv.x, v = uv.y;
                    // Written as a negated test so that NaN coordinates, as a degenerate triangle
                    // can give, are rejected too.
                    if (!(u >= 0.0f && v >= 0.0f && u + v <= 1.0f)) continue;
                    // u weighs the second vertex and v the third. Depths 0.2, 0.6 and 0.4 with u =
                    // 0.5 and v = 0.25 give 0.2 + 0.2 + 0.05 = 0.45.
                    const float z = v0.z + (v1.z - v0.z) * u + (v2.z - v0.z) * v;
                    if (!(z >= 0.0f && z <= 1.0f)) continue;
                    hits.push_back({i, j, k, z});
                    // One hit is enough for a call, so its depth is that of the first triangle
                    // that contains the point, not necessarily the nearest.
                    break;
                }
            }
        }
    }
    std::sort(hits.begin(), hits.end(),
              [](const DrawCallHit& a, const DrawCallHit& b) { return a.depth < b.depth; });
    std::vector<DrawCallIndex> list;
    for (const DrawCallHit& hit : hits) {
        const DrawCallIndex index{hit.pair, hit.projection, hit.call};
        if (std::find(list.begin(), list.end(), index) == list.end()) list.push_back(index);
    }
    return list;
}

bool drawCallPoint(const Workload& workload, const DrawCallIndex& index, float2& point) {
    if (!drawCallExists(workload, index)) return false;
    const Projection& projection = workload.fbPairs[index.pair].projections[index.projection];
    const DrawCall& call = projection.drawCalls[index.call];
    if (projection.type == Projection::Rectangle) {
        const FixedRect& r = call.status.rectangle;
        if (r.isNull()) return false;
        // The mean of two quarter-pixel edges is their sum over 2, then over 4 for pixels: edges
        // 40 and 80 give 120 / 8 = 15.
        point = float2{float(r.ulx + r.lrx) / 8.0f, float(r.uly + r.lry) / 8.0f};
        return true;
    }
    // Takes the centroid of the first triangle whose vertices can all be read, which lies inside
    // that triangle. Unreadable triangles are passed over, and false is returned when none is
    // left.
    for (uint32_t t = 0; t < call.status.triangleCount; ++t) {
        float4 v0, v1, v2;
        if (!triangleVertex(workload, projection, call, t, 0, v0) ||
            !triangleVertex(workload, projection, call, t, 1, v1) ||
            !triangleVertex(workload, projection, call, t, 2, v2)) {
            continue;
        }
        point = float2{(v0.x + v1.x + v2.x) / 3.0f, (v0.y + v1.y + v2.y) / 3.0f};
        return true;
    }
    return false;
}

void pickDrawCalls(DebuggerInspector& debugger, const Workload& workload, float2 point) {
    std::vector<DrawCallIndex> list = drawCallsAt(workload, point);
    // A pick that hits nothing leaves the previous list and any open popup as they are.
    if (list.empty()) return;
    debugger.pickedCalls = std::move(list);
    // ImGui derives the popup's id from the current id stack, so this must run at the same stack
    // level as the BeginPopup call in drawCallIndexPopup.
    ImGui::OpenPopup(PopupName);
}

bool drawCallIndexPopup(DebuggerInspector& debugger, Workload& workload) {
    // Hover state is rebuilt on each call. Zero is also a valid index, so the separate flag tells
    // whether the three numbers mean anything.
    debugger.hoveredPair = debugger.hoveredProjection = debugger.hoveredCall = 0;
    debugger.hovered = false;
    if (ImGui::BeginPopup(PopupName)) {
        for (const DrawCallIndex& index : debugger.pickedCalls) {
            if (!drawCallExists(workload, index)) continue;
            const std::string label = framebufferPairName(index.pair) + " - " +
                                      projectionName(workload, index.pair, index.projection) + " - " +
                                      "Call #" + std::to_string(index.call);
            const bool clicked = ImGui::Selectable(label.c_str(), false);
            LayoutRecorder::item(label.c_str());
            if (ImGui::IsItemHovered()) {
                highlightDrawCall(workload, index.pair, index.projection, index.call);
                debugger.hoveredPair = index.pair;
                debugger.hoveredProjection = index.projection;
                debugger.hoveredCall = index.call;
                debugger.hovered = true;
            }
            // The choice is only recorded here; focusPending signals it to the caller. The break
            // leaves the loop but still reaches EndPopup, which must be paired with a successful
            // BeginPopup.
            if (clicked) {
                debugger.focusPair = index.pair;
                debugger.focusProjection = index.projection;
                debugger.focusCall = index.call;
                debugger.focusLoadOperation = 0xFFFFFFFF;
                debugger.focusTextureTile = 0xFFFFFFFF;
                debugger.focusPending = true;
                ImGui::CloseCurrentPopup();
                break;
            }
        }
        ImGui::EndPopup();
    } else {
        debugger.pickedCalls.clear();
    }
    // This function never clears the flag, so it also returns true for a request left over from
    // before this call.
    return debugger.focusPending;
}

} // namespace Lumo
