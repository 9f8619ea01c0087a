// Rectangle auto-alignment: when the frame is shown wider than 4:3, the 2D draws after the last
// 3D projection of a pair that sit in the left or right third of the screen are anchored to that
// edge (origin 0 or 1024), in groups of draws that lie within four pixels of each other.
#include <algorithm>
#include <climits>
#include <vector>

#include "Lumo/state.h"

namespace Lumo {

namespace {

// Works in three passes over one pair: it collects the draws that may move, joins neighbours with
// union-find, and writes an origin to each draw by the center of its group. Coordinates are
// quarter pixels. Candidates point into the pair's projections, so no draw may be added or moved
// meanwhile. Only rectangles with both origins at 2048 are taken, so one that is already anchored
// stays as it is.
struct Candidate {
    DrawCall* call;
    FixedRect rect;
    bool orthographic;
};

// A root is an index that is its own parent, so the array must be initialized that way. Halving
// only shortens later walks.
int32_t findRoot(std::vector<int32_t>& parent, int32_t i) {
    while (parent[size_t(i)] != i) {
        parent[size_t(i)] = parent[size_t(parent[size_t(i)])]; // path halving
        i = parent[size_t(i)];
    }
    return i;
}

} // namespace

void State::alignRectangles(FramebufferPair& pair, uint32_t width) {
    if (width < 1) return;
    // Kept per thread to reuse their memory between calls.
    thread_local std::vector<Candidate> candidates;
    thread_local std::vector<int32_t> parent;
    thread_local std::vector<int32_t> minLeft;
    thread_local std::vector<int32_t> maxRight;
    candidates.clear();
    const int32_t w = int32_t(width) * 4;
    // At width 320 this is 1272: a draw reaching from 8 or less to 1272 or more spans the screen
    // and is left alone.
    const int32_t e = w - 8;

    uint32_t start = 0;
    for (uint32_t j = 0; j < pair.projectionCount; ++j) {
        // Ends one past the last perspective projection, or at 0 without one.
        if (pair.projections[j].type == Projection::Perspective) start = j + 1;
    }
    for (uint32_t j = start; j < pair.projectionCount; ++j) {
        Projection& projection = pair.projections[j];
        const bool orthographic = projection.type == Projection::Orthographic;
        if (!orthographic && projection.type != Projection::Rectangle) continue;
        for (uint32_t k = 0; k < projection.drawCallCount; ++k) {
            DrawCall& call = projection.drawCalls[k];
            const DrawStatus& s = call.status;
            const FixedRect rect = orthographic ? s.bounds : s.rectangle;
            if (rect.isNull()) continue;
            if (s.rectangleLeftOrigin != 2048 || s.rectangleRightOrigin != 2048) continue;
            if (rect.ulx <= 8 && rect.lrx >= e) continue;
            candidates.push_back({&call, rect, orthographic});
        }
    }
    if (candidates.empty()) return;
    const int32_t n = int32_t(candidates.size());
    parent.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i)
        parent[size_t(i)] = i;
    for (int32_t i = 0; i < n; ++i) {
        const FixedRect& a = candidates[size_t(i)].rect;
        for (int32_t j = i + 1; j < n; ++j) {
            const FixedRect& b = candidates[size_t(j)].rect;
            if (b.lrx + 16 >= a.ulx && a.lrx + 16 >= b.ulx && b.lry + 16 >= a.uly && a.lry + 16 >= b.uly) {
                const int32_t rootJ = findRoot(parent, j);
                const int32_t rootI = findRoot(parent, i);
                // Joining is transitive: two distant draws share a group if others bridge the gap.
                parent[size_t(rootI)] = rootJ;
            }
        }
    }
    minLeft.assign(size_t(n), INT32_MAX);
    maxRight.assign(size_t(n), INT32_MIN);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t g = findRoot(parent, i);
        minLeft[size_t(g)] = std::min(minLeft[size_t(g)], candidates[size_t(i)].rect.ulx);
        maxRight[size_t(g)] = std::max(maxRight[size_t(g)], candidates[size_t(i)].rect.lrx);
    }
    // At width 320, centers below 426 go left, above 853 right, and those between stay.
    const int32_t rightThird = int32_t(width) * 8 / 3;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t g = findRoot(parent, i);
        const int32_t c = int32_t((int64_t(minLeft[size_t(g)]) + maxRight[size_t(g)]) / 2);
        uint16_t origin;
        if (c < w / 3) {
            origin = 0;
        } else if (c > rightThird) {
            origin = 1024;
        } else {
            continue;
        }
        DrawStatus& s = candidates[size_t(i)].call->status;
        if (candidates[size_t(i)].orthographic) {
            s.geometryOrigin = origin;
        } else {
            s.rectangleLeftOrigin = origin;
            s.rectangleRightOrigin = origin;
        }
        // A full-width scissor is stretched to both edges, or it would clip the draw that has just
        // moved outward.
        if (s.scissor.ulx <= 8 && s.scissor.lrx >= e && s.scissorLeftOrigin == 2048 &&
            s.scissorRightOrigin == 2048) {
            s.scissorLeftOrigin = 0;
            s.scissorRightOrigin = 1024;
        }
    }
}

} // namespace Lumo
