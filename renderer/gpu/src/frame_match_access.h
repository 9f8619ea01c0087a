// The frame interpolators' reading of the frame-match records, in one place: every field of
// those records that the interpolators use is read through these functions.
#pragma once

#include <cstdint>
#include <vector>

#include "Lumo/frame_match.h"

namespace Lumo::match_access {

inline const std::vector<uint32_t>& listedSlots(const FrameMatch& match) {
    return match.slots;
}
inline bool isMatched(const FrameMatch* match) {
    return match != nullptr && match->matched;
}

// The group of a listed slot, or null when the record holds none for it.
inline const FrameMatchGroup* groupOf(const FrameMatch& match, uint32_t slot) {
    return slot < match.groups.size() ? &match.groups[slot] : nullptr;
}
inline bool isValid(const FrameMatchGroup* group) {
    return group != nullptr && group->valid;
}
inline uint32_t previousSlot(const FrameMatchGroup& group) {
    return group.previousSlot;
}

template <typename T> const T* at(const std::vector<T>& records, size_t i) {
    return i < records.size() ? &records[i] : nullptr;
}
inline const TransformInterpolation* viewProjRecord(const FrameMatchGroup& g, size_t i) {
    return at(g.viewProjRecords, i);
}
inline const TransformInterpolation* worldRecord(const FrameMatchGroup& g, size_t i) {
    return at(g.worldRecords, i);
}
// True when the matched camera at view-projection index i has a changed projection to blend.
inline bool projectionChanged(const FrameMatchGroup& g, size_t i) {
    const ProjectionChange* c = at(g.projectionChanges, i);
    return c != nullptr && (c->scale || c->depth);
}
inline bool isMatched(const TransformInterpolation* r) {
    return r != nullptr && r->matched;
}
inline uint32_t previousIndex(const TransformInterpolation& r) {
    return r.previousIndex;
}

// Tiles and look-ats: true with the record's deltas when it is matched.
inline bool tileDelta(const FrameMatchGroup& g, size_t i, float4& delta) {
    const TileInterpolation* r = at(g.tileRecords, i);
    if (r == nullptr || !r->valid) return false;
    delta = r->delta;
    return true;
}
inline bool lookAtDeltas(const FrameMatchGroup& g, size_t i, float4& x, float4& y) {
    const LookAtInterpolation* r = at(g.lookAtRecords, i);
    if (r == nullptr || !r->valid) return false;
    x = r->xDelta;
    y = r->yDelta;
    return true;
}

// Calls f(groupPosition, workload, pair, projection) for every member of every group of one
// projection list, in list order.
template <typename F> void forEachMember(const std::vector<ProjectionGroup>& groups, F&& f) {
    for (size_t position = 0; position < groups.size(); ++position) {
        for (const ProjectionRef& ref : groups[position].refs) {
            f(uint32_t(position), ref.workload, ref.pair, ref.projection);
        }
    }
}
inline const std::vector<ProjectionGroup>& perspectiveGroups(const FrameMatch& m) {
    return m.perspectiveGroups;
}
inline const std::vector<ProjectionGroup>& orthographicGroups(const FrameMatch& m) {
    return m.orthographicGroups;
}

} // namespace Lumo::match_access
