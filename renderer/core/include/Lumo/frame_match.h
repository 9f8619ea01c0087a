// Frame matching: for every piece of the current frame (camera, model transform, texture tile,
// look-at pair), the piece of the previous frame it continues. The workload thread owns two
// states and alternates them; it resets the current one for every workload and, while
// interpolation is on, matches it against the previous one. The results are per-item records
// (carried from frame to frame by copy), per-vertex velocities written into the workload and
// uploaded, and three flags for the rendering step. The frame interpolators read the records.
//
// Every decision rests on exact equality of ids, on XXH3-64 hashes, or on a distance score with
// a greedy, first-come assignment, so the same frames always match the same way.
#pragma once

#include <cstdint>
#include <vector>

#include "Lumo/math_types.h"
#include "Lumo/preset_scene.h"
#include "Lumo/transform_interpolation.h"

namespace Lumo {

class BufferUploader;
class RenderWorker;
class Workload;
struct DrawCall;

struct TileInterpolation {
    float4 delta; // upper-left S, upper-left T, lower-right S, lower-right T (tile coordinate units)
    float4 base;
    bool valid = false;
};

struct LookAtInterpolation {
    float4 xDelta; // x, y, z, 0
    float4 yDelta;
    bool valid = false;
};

struct ProjectionRef {
    uint32_t workload = 0; // ring slot
    uint32_t pair = 0;     // framebuffer pair within that workload
    uint32_t projection = 0;
};

// Compatible projections; the first member is the representative whose matrices stand for all.
struct ProjectionGroup {
    std::vector<ProjectionRef> refs;
};

// How the projection of a matched camera differs from the one it continues. Set only when both
// are of the same kind (both perspective, w taken from z, or both not); either flag makes the
// in-between frames blend the previous projection into the current one, neither keeps the current.
struct ProjectionChange {
    bool scale = false; // the x and y scale terms: field of view, zoom, aspect
    bool depth = false; // every other term: depth range, w, off-centre shifts
};

// Compares two projections (the previous one first) by the terms above, with the tolerance that
// groups projections (1e-6 per element).
ProjectionChange compareProjections(const float4x4& previous, const float4x4& current);

// Everything matched for one workload of the current frame.
struct FrameMatchGroup {
    std::vector<TransformInterpolation> viewProjRecords; // one per view-projection matrix
    // One per view-projection matrix: set for a matched camera whose projection changed.
    std::vector<ProjectionChange> projectionChanges;
    std::vector<TransformInterpolation> worldRecords; // one per world matrix
    std::vector<TileInterpolation> tileRecords;       // one per RDP tile record
    std::vector<LookAtInterpolation> lookAtRecords;   // one per look-at record
    // Items of the previous workload already paired, sized to its counts.
    std::vector<bool> claimedWorld;
    std::vector<bool> claimedTiles;
    std::vector<bool> claimedLookAts;
    uint32_t previousSlot = 0;
    bool valid = false;
};

// The 28 bytes that identify a draw call across frames, hashed with XXH3-64 (seed 0).
#pragma pack(push, 4)
struct FrameMatchKey {
    uint64_t combine = 0;   // the two combiner words, first word low
    uint64_t otherMode = 0; // low word, then high word
    uint32_t geometryMode = 0;
    uint32_t triangleCount = 0;
    // (hash x 33) XOR group id, folded from 0 over the draw's model-matrix range.
    uint32_t groupHash = 0;

    uint64_t hash() const;
};
#pragma pack(pop)
static_assert(sizeof(FrameMatchKey) == 28);

// A draw call of a projection group, packed: bits 0-9 the projection's position in its group,
// 10-29 the draw-call index in the projection, 30 order, 31 tile, 32 automatic tile.
struct DrawCallRef {
    static constexpr uint32_t MaxPositions = 1u << 10;
    static constexpr uint32_t MaxDrawCalls = 1u << 20;
    static constexpr uint64_t OrderBit = 1ull << 30;
    static constexpr uint64_t TileBit = 1ull << 31;
    static constexpr uint64_t AutomaticTileBit = 1ull << 32;

    uint64_t bits = 0;

    static DrawCallRef make(uint32_t position, uint32_t drawIndex, uint64_t flags) {
        return DrawCallRef{(uint64_t(position) & 0x3FF) | ((uint64_t(drawIndex) & 0xFFFFF) << 10) | flags};
    }
    uint32_t position() const { return uint32_t(bits & 0x3FF); }
    uint32_t drawIndex() const { return uint32_t((bits >> 10) & 0xFFFFF); }
    bool order() const { return (bits & OrderBit) != 0; }
    bool tile() const { return (bits & TileBit) != 0; }
    bool automaticTile() const { return (bits & AutomaticTileBit) != 0; }
};

// A draw call's key and reference flags, read from the workload that holds it (indices outside
// its arrays are left out of the fold).
void buildFrameMatchKey(const Workload& workload, const DrawCall& call, FrameMatchKey& key, uint64_t& flags);

class FrameMatch {
public:
    // Prepares the state as the current frame: groups the Perspective and Orthographic
    // projections of the listed workloads, hands each perspective projection its workload's
    // scene lights, and leaves four default per-workload records. `workloads` is the ring
    // (null entries are skipped).
    void reset(Workload* const* workloads, uint32_t workloadCount, const uint32_t* slotList,
               uint32_t slotCount);
    // Matches this (current) state against `previous`, writes velocities into the current
    // workloads and queues their uploads on `uploader` (with `worker`'s device, or the
    // uploader's own when null; a null uploader submits nothing and leaves `uploaded` false).
    // `tilesMoved` and `lookAtMatched` start false.
    void match(RenderWorker* worker, Workload* const* workloads, uint32_t workloadCount,
               const FrameMatch& previous, BufferUploader* uploader, bool& uploaded, bool& tilesMoved,
               bool& lookAtMatched);
    // True when a workload of the frame has the inspector's free camera on.
    bool usesFreeCamera(Workload* const* workloads, uint32_t workloadCount) const;

    // The scene parameters: those of a default-constructed scene preset after every reset.
    PresetScene scene;
    std::vector<FrameMatchGroup> groups; // by ring slot; four after a reset
    std::vector<ProjectionGroup> perspectiveGroups;
    std::vector<ProjectionGroup> orthographicGroups;
    std::vector<uint32_t> slots;
    bool matched = false;
    // Projections past the 1024 positions of a group and draw calls past the 2^20 of a
    // projection, left out of the last match (the packed references cannot name them).
    uint32_t skippedProjections = 0;
    uint32_t skippedDrawCalls = 0;

    // The score terms of a candidate world pair: current matrix m under the current camera's
    // view-projection against previous matrix n under the previous one; false for a pair of
    // which one is mirrored and the other not. a: distance of the projected origins, b: of the
    // translations (the previous one carried on by its last step), c: of the rotations.
    static bool scoreTransformPair(const float4x4& m, const float4x4& vpCurrent, const float4x4& n,
                                   const float4x4& vpPrevious, const TransformInterpolation* previousRecord,
                                   float& a, float& b, float& c);

    struct Context;

private:
    void addToProjectionGroup(std::vector<ProjectionGroup>& list, const ProjectionRef& ref,
                              Workload* const* workloads, uint32_t workloadCount);
    static bool projectionsCompatible(const ProjectionRef& n, const ProjectionRef& r,
                                      Workload* const* workloads, uint32_t workloadCount);
    static void collectGroupedTransforms(Workload& workload);
    void matchProjectionGroups(Context& context, const std::vector<ProjectionGroup>& current,
                               const std::vector<ProjectionGroup>& previous);
    void matchGroupContents(Context& context, const ProjectionGroup& current,
                            const ProjectionGroup& previous);
    void indexDrawCalls(Context& context, uint32_t position, const ProjectionRef& ref, bool previousSide);
    static void matchTransformPair(Workload& current, const Workload& previous, FrameMatchGroup& group,
                                   const FrameMatchGroup* previousRecords, uint32_t a, uint32_t b,
                                   bool& positionsMoved, bool& texCoordsMoved);
};

} // namespace Lumo
