// The frame-matching state of one output frame: which workloads make it up, what each of them
// was matched with in the previous frame, and the projection groups.
//
// This header holds the records that the frame interpolators read; the frame matching brings
// the full state and its operations in its place.
#pragma once

#include <cstdint>
#include <vector>

#include "Lumo/math_types.h"
#include "Lumo/transform_interpolation.h"

namespace Lumo {

struct TileInterpolation {
    float4 delta; // upper-left S, upper-left T, lower-right S, lower-right T
    float4 base;
    bool valid = false;
};

struct LookAtInterpolation {
    float4 xDelta;
    float4 yDelta;
    bool valid = false;
};

struct ProjectionRef {
    uint32_t workload = 0;
    uint32_t pair = 0;
    uint32_t projection = 0;
};

struct ProjectionGroup {
    std::vector<ProjectionRef> refs;
};

struct FrameMatchGroup {
    std::vector<TransformInterpolation> viewProjRecords;
    std::vector<TransformInterpolation> worldRecords;
    std::vector<TileInterpolation> tileRecords;
    std::vector<LookAtInterpolation> lookAtRecords;
    uint32_t previousSlot = 0;
    bool valid = false;
};

struct FrameMatch {
    std::vector<FrameMatchGroup> groups;
    std::vector<ProjectionGroup> perspectiveGroups;
    std::vector<ProjectionGroup> orthographicGroups;
    std::vector<uint32_t> slots;
    bool matched = false;
};

} // namespace Lumo
