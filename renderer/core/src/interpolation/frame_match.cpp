/*
 * Pairs the transforms, cameras, tiles and look-at vectors of one frame with those of the frame
 * before and records how each pair moved. reset comes first: it sorts projections into groups that
 * share a camera and empties the records. match then pairs transforms by explicit group id, pairs
 * the camera groups by matrix distance and, inside each such pair, finds further candidates
 * through draw calls with equal keys. Claim flags keep these later steps from taking a previous
 * item twice. Vertex velocities go into the workload's arrays and are uploaded at the end.
 */
#include "Lumo/frame_match.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "../framebuffers/ram_hash.h"
#include "Lumo/buffer_uploader.h"
#include "Lumo/draw_call.h"
#include "Lumo/framebuffer.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/preset_lights.h"
#include "Lumo/workload.h"

namespace Lumo {

namespace {

// The group id of transforms that carry no id to match by; they are paired through draw calls and
// scores instead.
constexpr uint32_t AutomaticGroup = 0xFFFFFFFF;
// Look-at matching requires both bits, so the test compares the masked value with the whole mask
// rather than with zero.
constexpr uint32_t LookAtModeBits = 0x20000 | 0x40000;
// This and the next constant are indices into drawBuffers.pairs, naming the buffers that receive
// the two velocity arrays.
constexpr uint32_t PositionVelocityPair = 1;
constexpr uint32_t TexCoordVelocityPair = 3;
constexpr uint32_t FormattedBufferFlag = 0x10;
constexpr uint32_t R32FloatFormat = 34;
// Bits that orFlags combines per workload slot; 3 means that both velocity arrays need an upload.
enum : uint8_t { PositionsMoved = 1, TexCoordsMoved = 2 };

// A possible pairing of a current item with a previous one. Lower scores are better and are taken
// first.
struct ScoredPair {
    uint32_t current;
    uint32_t previous;
    float score;
    uint32_t order; // generation order, so that an unstable sort keeps equal scores in it
};

// A draw call reduced to its key hash. Sorting by hash brings equal draws together, and the order
// field keeps the result independent of how the sort treats equal keys.
struct KeyedRef {
    uint64_t hash;
    uint32_t order; // insertion order among equal keys
    DrawCallRef ref;
};

// A (current index, previous index) pair packed so that integer order is lexicographic order.
using IndexPair = uint64_t;
// The current index takes the upper half, so sorting groups pairs by current item and then by
// previous one: (2, 5) packs to 0x0000000200000005.
IndexPair indexPair(uint32_t current, uint32_t previous) {
    return (uint64_t(current) << 32) | previous;
}
uint32_t currentOf(IndexPair p) {
    return uint32_t(p >> 32);
}
uint32_t previousOf(IndexPair p) {
    return uint32_t(p);
}

// Reused by every match on this thread: cleared, never shrunk.
struct MatchScratch {
    std::vector<std::pair<uint32_t, uint8_t>> workloadFlags; // slot, moved bits
    std::vector<ScoredPair> groupTriples; // group pairs (kept apart from the transform pairs scored inside)
    std::vector<ScoredPair> triples;
    std::vector<uint64_t> sortKeys;
    std::vector<KeyedRef> currentDraws;
    std::vector<KeyedRef> previousDraws;
    std::vector<IndexPair> worldCandidates;
    std::vector<IndexPair> tileCandidates;
    std::vector<IndexPair> lookAtCandidates;
    std::vector<bool> currentPaired;
    std::vector<bool> previousPaired;
    std::vector<BufferUploader::Upload> uploads;
};

// One instance per thread, so matches on different threads don't disturb each other. The helpers
// below use it directly instead of taking it as an argument.
thread_local MatchScratch scratch;

// Sorts the triples by ascending score, equal scores in generation order (the order of a stable
// sort by score; a NaN score goes after every number rather than making the order invalid).
// The sort runs on 64-bit keys: the score's bits made to compare as unsigned integers, then
// the generation index.
void sortByScore(std::vector<ScoredPair>& triples) {
    std::vector<uint64_t>& keys = scratch.sortKeys;
    keys.clear();
    for (size_t i = 0; i < triples.size(); ++i) {
        const float score = triples[i].score == 0.0f ? 0.0f : triples[i].score; // -0 equals 0
        uint32_t bits;
        std::memcpy(&bits, &score, sizeof(bits));
        if (std::isnan(score)) {
            bits = 0xFFFFFFFF;
        } else {
            // Positive numbers get the top bit set and negative ones are inverted, which makes
            // unsigned order equal numeric order. 1.0 becomes 0xBF800000 and -1.0 becomes
            // 0x407FFFFF, which is smaller. Positive infinity becomes 0xFF800000, still below the
            // value used for NaN.
            bits = (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
        }
        // With the index in the low half, equal scores compare by position, which gives the stable
        // order without a stable sort.
        keys.push_back((uint64_t(bits) << 32) | i);
    }
    std::sort(keys.begin(), keys.end());
    // Permute through the second half of a doubled vector.
    const size_t n = triples.size();
    // The upper half takes the triples in sorted order, read from the untouched lower half, and is
    // then copied down. No second vector is needed, and the capacity is kept for the next call.
    triples.resize(2 * n);
    for (size_t i = 0; i < n; ++i)
        triples[n + i] = triples[uint32_t(keys[i])];
    std::copy(triples.begin() + ptrdiff_t(n), triples.end(), triples.begin());
    triples.resize(n);
}

// Candidates repeat whenever several draw calls lead to the same pair. Removing duplicates also
// leaves them in ascending order, which decides the first-come pairing of tiles and look-ats.
void sortUnique(std::vector<IndexPair>& pairs) {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// Keeps one entry per slot, found by a linear search. Zero flags add no entry, so an empty list
// tells match that there is nothing to upload.
void orFlags(uint32_t slot, uint8_t flags) {
    if (flags == 0) return;
    for (auto& entry : scratch.workloadFlags) {
        if (entry.first == slot) {
            entry.second |= flags;
            return;
        }
    }
    scratch.workloadFlags.emplace_back(slot, flags);
}

// Returns null for a missing array, an index past the count or an empty slot, so callers need only
// one test.
Workload* slotWorkload(Workload* const* workloads, uint32_t count, uint32_t slot) {
    return workloads != nullptr && slot < count ? workloads[slot] : nullptr;
}

// The projection a reference names, or null when any index lies outside its workload.
Projection* projectionOf(Workload* const* workloads, uint32_t count, const ProjectionRef& ref) {
    Workload* w = slotWorkload(workloads, count, ref.workload);
    // Both the count and the vector's size are checked, since the vector may hold more elements
    // than are in use and the count alone doesn't prove that the storage exists.
    if (w == nullptr || ref.pair >= w->fbPairCount || ref.pair >= w->fbPairs.size()) return nullptr;
    FramebufferPair& pair = w->fbPairs[ref.pair];
    if (ref.projection >= pair.projectionCount || ref.projection >= pair.projections.size()) return nullptr;
    return &pair.projections[ref.projection];
}

// The lookup takes two steps, from transform to group index and from there to the group, and gives
// null if either index is out of range.
const TransformGroup* worldGroup(const Workload& w, uint32_t transform) {
    const DrawData& d = w.drawData;
    if (transform >= d.worldTransformGroups.size()) return nullptr;
    const uint32_t g = d.worldTransformGroups[transform];
    return g < d.transformGroups.size() ? &d.transformGroups[g] : nullptr;
}

const TransformGroup* viewProjGroup(const Workload& w, uint32_t index) {
    const DrawData& d = w.drawData;
    if (index >= d.viewProjTransformGroups.size()) return nullptr;
    const uint32_t g = d.viewProjTransformGroups[index];
    return g < d.transformGroups.size() ? &d.transformGroups[g] : nullptr;
}

float length3(float x, float y, float z) {
    return std::sqrt(x * x + y * y + z * z);
}

// Determinant of the upper left 3x3 part. scoreTransformPair uses only its sign, which tells a
// mirrored transform from an unmirrored one.
float determinant3(const float4x4& m) {
    return m[0].x * (m[1].y * m[2].z - m[1].z * m[2].y) - m[0].y * (m[1].x * m[2].z - m[1].z * m[2].x) +
           m[0].z * (m[1].x * m[2].y - m[1].y * m[2].x);
}

// The row vector v x m, divided by its w (by 1 when |w| < 1e-6).
float4 projectPoint(const float4& v, const float4x4& m) {
    float4 p;
    for (size_t j = 0; j < 4; ++j)
        p[j] = v.x * m[0][j] + v.y * m[1][j] + v.z * m[2][j] + v.w * m[3][j];
    // Avoids dividing by a value close to zero for points near the camera plane, which would blow
    // up the distance taken from the result.
    const float w = std::fabs(p.w) < 1e-6f ? 1.0f : p.w;
    return {p.x / w, p.y / w, p.z / w, p.w / w};
}

// The vertices [start, end) of world transform t: from its first-vertex entry to the next
// transform's, the last one to the vertex count; clamped to the vertex count.
void vertexRange(const Workload& w, uint32_t t, size_t& start, size_t& end) {
    const DrawData& d = w.drawData;
    const size_t count = d.worldIndices.size();
    const size_t transforms = d.worldTransforms.size();
    // With first vertices 0, 4 and 10 and 12 vertices in all, transform 1 covers [4, 10) and
    // transform 2 covers [10, 12).
    start = t < d.vertexLoadStarts.size() ? d.vertexLoadStarts[t] : count;
    end = (size_t(t) + 1 < transforms && size_t(t) + 1 < d.vertexLoadStarts.size())
              ? d.vertexLoadStarts[t + 1]
              : count;
    start = std::min(start, count);
    // A next start below this one gives an empty range rather than a negative length, so the
    // subtraction end - start in the caller can't wrap.
    end = std::min(std::max(end, start), count);
}

// A texture-coordinate step reduced by whole periods when it exceeds half of one; a period that
// is not a finite positive number leaves the step as it is.
float wrapStep(float d, float period) {
    // The negated comparison also catches a NaN period, which a test for period <= 0 would let
    // through.
    if (!(period > 0.0f) || !std::isfinite(period)) return d;
    // Picks the short way round a repeating texture: with a period of 1, a step of 0.9 becomes
    // -0.1 while 0.4 stays.
    if (std::fabs(d) > period * 0.5f) d -= std::round(d / period) * period;
    return d;
}

// posmod(round(x), m) in [0, m) for m > 0, computed exactly on the integral value.
double roundedModulo(float x, double m) {
    double r = std::fmod(double(std::round(x)), m);
    // fmod keeps the sign of its first argument, so a negative remainder is moved up by one
    // period: -3 modulo 8 gives 5.
    if (r < 0) r += m;
    return r;
}

Projection::Light sceneLightOf(const std::array<uint8_t, 80>& bytes) {
    LightDescription source;
    // Copying the bytes avoids reading the structure through a pointer into a byte array, which
    // need not be aligned for it.
    std::memcpy(&source, bytes.data(), sizeof(source));
    Projection::Light light;
    for (int i = 0; i < 3; ++i) {
        light.position[i] = source.position[i];
        light.color[i] = source.diffuseColor[i];
    }
    light.attenuation[0] = source.attenuationRadius;
    light.attenuation[1] = source.pointRadius;
    light.attenuation[2] = source.attenuationExponent;
    light.kind = 1;
    return light;
}

} // namespace

// What one match works on: the ring, both states, the flags it returns.
struct FrameMatch::Context {
    // The context holds pointers and references to match's own arguments, so it must not outlive
    // that call.
    Workload* const* workloads;
    uint32_t workloadCount;
    const FrameMatch& previous;
    bool& tilesMoved;
    bool& lookAtMatched;

    Workload* workload(uint32_t slot) const { return slotWorkload(workloads, workloadCount, slot); }
};

uint64_t FrameMatchKey::hash() const {
    // The object's raw bytes are hashed, so a field added to the key takes part without a change
    // here, and all its bytes need defined values.
    return XXH3_64bits(this, sizeof(*this));
}

// Reduces a draw call to what should stay the same from frame to frame: render state, triangle
// count and the group ids of its transforms. The flags tell which kinds of pairing the draw's
// groups permit and stay out of the key.
void buildFrameMatchKey(const Workload& workload, const DrawCall& call, FrameMatchKey& key, uint64_t& flags) {
    const DrawStatus& s = call.status;
    std::memcpy(&key.combine, s.combine, sizeof(key.combine));
    key.otherMode = uint64_t(s.otherModeLow) | (uint64_t(s.otherModeHigh) << 32);
    key.geometryMode = s.geometryMode;
    key.triangleCount = s.triangleCount;
    uint32_t hash = 0;
    flags = 0;
    // A minimum above the maximum marks a draw without world transforms, which leaves the hash at
    // 0 and no flags set.
    if (s.minWorldIndex <= s.maxWorldIndex) {
        for (uint32_t t = s.minWorldIndex; t <= s.maxWorldIndex; ++t) {
            const TransformGroup* g = worldGroup(workload, t);
            if (g == nullptr) continue;
            // The mix depends on order: ids 1 then 2 give 35, while 2 then 1 give 67. Draws using
            // the same groups in another sequence therefore get different keys.
            hash = (hash * 33u) ^ g->id;
            // A single transform that may be paired by draw order is enough to set the bit;
            // matchGroupContents tests the transforms again one by one.
            if (g->id == AutomaticGroup || (g->id != 0 && g->order == 1)) flags |= DrawCallRef::OrderBit;
            if (g->tile != 0) flags |= DrawCallRef::TileBit;
            // The value 2 additionally demands that the textures of two tiles agree before they
            // can be paired.
            if (g->tile == 2) flags |= DrawCallRef::AutomaticTileBit;
        }
    }
    key.groupHash = hash;
}

// Reset -----------------------------------------------------------------------------------------

void FrameMatch::reset(Workload* const* workloads, uint32_t workloadCount, const uint32_t* slotList,
                       uint32_t slotCount) {
    // Until match has run on this object its records are empty, and the next frame checks this
    // flag before it continues from them.
    matched = false;
    perspectiveGroups.clear();
    orthographicGroups.clear();
    slots.assign(slotList, slotList + slotCount);
    for (uint32_t s : slots) {
        Workload* w = slotWorkload(workloads, workloadCount, s);
        if (w == nullptr) continue;
        // Only the elements both counted and present are visited, the same rule that projectionOf
        // applies.
        const uint32_t pairs = std::min<uint32_t>(w->fbPairCount, uint32_t(w->fbPairs.size()));
        for (uint32_t p = 0; p < pairs; ++p) {
            const FramebufferPair& pair = w->fbPairs[p];
            const uint32_t projections =
                std::min<uint32_t>(pair.projectionCount, uint32_t(pair.projections.size()));
            for (uint32_t j = 0; j < projections; ++j) {
                // Projections of other types join neither list, so their draw calls take no part
                // in matching.
                const int32_t type = pair.projections[j].type;
                if (type == Projection::Perspective) {
                    addToProjectionGroup(perspectiveGroups, {s, p, j}, workloads, workloadCount);
                } else if (type == Projection::Orthographic) {
                    addToProjectionGroup(orthographicGroups, {s, p, j}, workloads, workloadCount);
                }
            }
        }
    }
    scene = PresetScene{};
    for (const ProjectionGroup& group : perspectiveGroups) {
        for (const ProjectionRef& ref : group.refs) {
            // Every perspective projection gets the lights of its workload appended. lightCount is
            // the live length and the vector may be longer from earlier use, so it is enlarged
            // only when the next slot doesn't exist yet.
            Projection* projection = projectionOf(workloads, workloadCount, ref);
            const Workload* w = slotWorkload(workloads, workloadCount, ref.workload);
            if (projection == nullptr || w == nullptr) continue;
            for (const auto& bytes : w->projectionExtras) {
                if (projection->lights.size() <= projection->lightCount) {
                    projection->lights.resize(projection->lightCount + 1);
                }
                projection->lights[projection->lightCount++] = sceneLightOf(bytes);
            }
        }
    }
    // Four default records; their vectors keep their storage for the next frame.
    groups.resize(4);
    // clear leaves the capacity alone, which is what lets the storage carry over. With four
    // records, match skips any slot numbered 4 or above.
    for (FrameMatchGroup& g : groups) {
        g.viewProjRecords.clear();
        g.projectionChanges.clear();
        g.worldRecords.clear();
        g.tileRecords.clear();
        g.lookAtRecords.clear();
        g.claimedWorld.clear();
        g.claimedTiles.clear();
        g.claimedLookAts.clear();
        g.previousSlot = 0;
        g.valid = false;
    }
    skippedProjections = 0;
    skippedDrawCalls = 0;
}

// Puts a projection into the first group it fits, or starts a new one. Only the group's first
// member is compared, so small differences can't add up along a chain of members. A group is
// created with one member and therefore has a front to compare with.
void FrameMatch::addToProjectionGroup(std::vector<ProjectionGroup>& list, const ProjectionRef& ref,
                                      Workload* const* workloads, uint32_t workloadCount) {
    for (ProjectionGroup& group : list) {
        if (projectionsCompatible(ref, group.refs.front(), workloads, workloadCount)) {
            group.refs.push_back(ref);
            return;
        }
    }
    list.push_back(ProjectionGroup{{ref}});
}

bool FrameMatch::projectionsCompatible(const ProjectionRef& n, const ProjectionRef& r,
                                       Workload* const* workloads, uint32_t workloadCount) {
    const Workload* wn = slotWorkload(workloads, workloadCount, n.workload);
    const Workload* wr = slotWorkload(workloads, workloadCount, r.workload);
    const Projection* pn = projectionOf(workloads, workloadCount, n);
    const Projection* pr = projectionOf(workloads, workloadCount, r);
    if (pn == nullptr || pr == nullptr) return false;
    // Two projections in the same framebuffer pair draw to the same targets by definition, so the
    // target comparison is skipped for them.
    if (n.workload != r.workload || n.pair != r.pair) {
        const FramebufferPair& a = wn->fbPairs[n.pair];
        const FramebufferPair& b = wr->fbPairs[r.pair];
        const bool depthA = a.depthRead || a.depthWrite, depthB = b.depthRead || b.depthWrite;
        // Depth addresses count only if both sides use depth; a pass without depth can share a
        // camera with one that has it.
        if (depthA && depthB && a.depthAddress != b.depthAddress) return false;
        if (a.colorAddress != b.colorAddress || a.colorFmt != b.colorFmt || a.colorSiz != b.colorSiz ||
            a.colorWidth != b.colorWidth) {
            return false;
        }
    }
    const DrawData& dn = wn->drawData;
    const DrawData& dr = wr->drawData;
    const uint32_t tn = pn->transformsIndex, tr = pr->transformsIndex;
    // transformsIndex comes from the workload, so it is checked against both matrix arrays on each
    // side before use.
    if (tn >= dn.viewTransforms.size() || tn >= dn.projTransforms.size() || tr >= dr.viewTransforms.size() ||
        tr >= dr.projTransforms.size()) {
        return false;
    }
    // Written so that a NaN distance passes both tests.
    if (matrixDistance(dn.viewTransforms[tn], dr.viewTransforms[tr]) > 1e-6f) return false;
    return !(matrixDistance(dn.projTransforms[tn], dr.projTransforms[tr]) > 1e-6f);
}

bool FrameMatch::usesFreeCamera(Workload* const* workloads, uint32_t workloadCount) const {
    for (uint32_t s : slots) {
        const Workload* w = slotWorkload(workloads, workloadCount, s);
        if (w != nullptr && w->debugBlock[32] != 0) return true;
    }
    return false;
}

// Matching --------------------------------------------------------------------------------------

void FrameMatch::collectGroupedTransforms(Workload& w) {
    w.groupedTransforms.clear();
    w.ungroupedTransforms.clear();
    const uint32_t count = uint32_t(w.drawData.worldTransforms.size());
    for (uint32_t t = 0; t < count; ++t) {
        const TransformGroup* g = worldGroup(w, t);
        // Sorts the transforms by how they may be paired. Automatic ones are left to draw call
        // matching, id 0 is never paired, and other ids go into the id list only when order is 0;
        // order 1 sends them to draw call matching as well.
        if (g == nullptr || g->id == AutomaticGroup) continue;
        if (g->id == 0) {
            w.ungroupedTransforms.push_back(t);
        } else if (g->order == 0) {
            w.groupedTransforms.emplace_back(g->id, t);
        }
    }
    // By id; equal ids stay in index (insertion) order.
    std::sort(w.groupedTransforms.begin(), w.groupedTransforms.end());
}

ProjectionChange compareProjections(const float4x4& previous, const float4x4& current) {
    ProjectionChange change;
    // w from z (the third row's fourth term) tells a perspective projection from any other.
    const bool previousPerspective = previous[2][3] != 0.0f;
    const bool currentPerspective = current[2][3] != 0.0f;
    // When one frame is perspective and the other isn't, comparing terms would be meaningless, so
    // the untouched default is returned.
    if (previousPerspective != currentPerspective) return change;
    // Terms in the upper left 2x2 block count as scale and everything else as depth. A change in
    // [0][0], such as a zoom, sets scale, while one in [2][2] sets depth.
    for (size_t row = 0; row < 4; ++row) {
        for (size_t column = 0; column < 4; ++column) {
            // Not "greater than" the tolerance: a NaN term counts as changed.
            if (!(std::fabs(current[row][column] - previous[row][column]) <= 1e-6f)) {
                (row < 2 && column < 2 ? change.scale : change.depth) = true;
            }
        }
    }
    return change;
}

// Pairs this state with the previous frame's. Explicit ids go first, so that the scored matching
// that follows finds their records already taken. reset must have prepared this object, and the
// previous state is only read. The three output flags tell the caller which results there are to
// act on.
void FrameMatch::match(RenderWorker* worker, Workload* const* workloads, uint32_t workloadCount,
                       const FrameMatch& previous, BufferUploader* uploader, bool& uploaded, bool& tilesMoved,
                       bool& lookAtMatched) {
    tilesMoved = false;
    lookAtMatched = false;
    matched = true;
    scratch.workloadFlags.clear();
    Context context{workloads, workloadCount, previous, tilesMoved, lookAtMatched};

    // Slots are paired by their position in the two lists; surplus slots in the longer list stay
    // invalid.
    const size_t shared = std::min(slots.size(), previous.slots.size());
    for (size_t i = 0; i < shared; ++i) {
        const uint32_t c = slots[i], p = previous.slots[i];
        Workload* current = context.workload(c);
        Workload* before = context.workload(p);
        if (current == nullptr || before == nullptr || c >= groups.size()) continue;
        FrameMatchGroup& g = groups[c];
        g.previousSlot = p;
        g.valid = true;
        const DrawData& cd = current->drawData;
        const DrawData& pd = before->drawData;
        // Records are sized by the current workload and claims by the previous one, because each
        // record belongs to a current item and each claim to a previous one.
        g.viewProjRecords.assign(cd.viewProjTransforms.size(), TransformInterpolation{});
        g.projectionChanges.assign(cd.viewProjTransforms.size(), ProjectionChange{});
        g.worldRecords.assign(cd.worldTransforms.size(), TransformInterpolation{});
        g.tileRecords.assign(cd.rdpTiles.size(), TileInterpolation{});
        g.lookAtRecords.assign(cd.rspLookAts.size(), LookAtInterpolation{});
        g.claimedWorld.assign(pd.worldTransforms.size(), false);
        g.claimedTiles.assign(pd.rdpTiles.size(), false);
        g.claimedLookAts.assign(pd.rspLookAts.size(), false);

        collectGroupedTransforms(*current);
        // What the previous frame recorded about its own match. It lets motion carry on over more
        // than two frames and is null when that frame wasn't matched.
        const FrameMatchGroup* records =
            previous.matched && p < previous.groups.size() && previous.groups[p].valid ? &previous.groups[p]
                                                                                       : nullptr;
        bool positionsMoved = false, texCoordsMoved = false;
        const auto& now = current->groupedTransforms;
        const auto& then = before->groupedTransforms;
        // The previous workload's id list was built when that frame went through match, so it can
        // only be used if that happened.
        if (previous.matched && !now.empty() && !then.empty()) {
            // Both lists are sorted by id, so one merge walk finds all pairs. Repeated ids pair up
            // one to one: current ids 3, 3, 7 against 3, 7, 9 pair the first 3 and the 7, and the
            // second 3 stays unmatched.
            size_t x = 0, y = 0;
            while (x < now.size() && y < then.size()) {
                if (now[x].first < then[y].first) {
                    ++x;
                } else if (then[y].first < now[x].first) {
                    ++y;
                } else {
                    const uint32_t a = now[x].second, b = then[y].second;
                    if (a < g.worldRecords.size() && b < pd.worldTransforms.size()) {
                        matchTransformPair(*current, *before, g, records, a, b, positionsMoved,
                                           texCoordsMoved);
                    }
                    ++x;
                    ++y;
                }
            }
        }
        orFlags(c, uint8_t((positionsMoved ? PositionsMoved : 0) | (texCoordsMoved ? TexCoordsMoved : 0)));
        // Transforms with id 0 are put back to the default record, so they are shown as they are
        // without motion from the previous frame.
        for (uint32_t t : current->ungroupedTransforms) {
            if (t < g.worldRecords.size()) g.worldRecords[t] = TransformInterpolation{};
        }
    }

    // The two kinds are matched separately, so a perspective camera is never continued from an
    // orthographic one.
    matchProjectionGroups(context, perspectiveGroups, previous.perspectiveGroups);
    matchProjectionGroups(context, orthographicGroups, previous.orthographicGroups);

    // Every matched camera: how its projection changed since the one it continues.
    for (size_t i = 0; i < shared; ++i) {
        const uint32_t c = slots[i];
        if (c >= groups.size() || !groups[c].valid) continue;
        FrameMatchGroup& g = groups[c];
        const Workload* current = context.workload(c);
        const Workload* before = context.workload(g.previousSlot);
        if (current == nullptr || before == nullptr) continue;
        const std::vector<float4x4>& now = current->drawData.projTransforms;
        const std::vector<float4x4>& then = before->drawData.projTransforms;
        for (size_t t = 0; t < g.viewProjRecords.size() && t < g.projectionChanges.size(); ++t) {
            const TransformInterpolation& record = g.viewProjRecords[t];
            // An unmatched camera, or one whose previous index is out of range, gets the default
            // change, as there is nothing to compare it with.
            g.projectionChanges[t] = record.matched && t < now.size() && record.previousIndex < then.size()
                                         ? compareProjections(then[record.previousIndex], now[t])
                                         : ProjectionChange{};
        }
    }

    uploaded = false;
    if (scratch.workloadFlags.empty()) return;
    // Sorting by slot makes the upload order independent of the order in which matches raised the
    // flags.
    std::sort(scratch.workloadFlags.begin(), scratch.workloadFlags.end());
    std::vector<BufferUploader::Upload>& uploads = scratch.uploads;
    uploads.clear();
    for (const auto& [slot, flags] : scratch.workloadFlags) {
        Workload* w = context.workload(slot);
        if (w == nullptr) continue;
        // The whole array is uploaded even if a single transform moved, because the flags are kept
        // per workload and not per vertex range.
        if ((flags & PositionsMoved) != 0) {
            uploads.push_back(BufferUploader::Upload{w->drawData.velFloats.data(),
                                                     0,
                                                     w->drawData.velFloats.size(),
                                                     sizeof(float),
                                                     FormattedBufferFlag,
                                                     {R32FloatFormat},
                                                     &w->drawBuffers.pairs[PositionVelocityPair]});
        }
        if ((flags & TexCoordsMoved) != 0) {
            uploads.push_back(BufferUploader::Upload{w->drawData.tcVelFloats.data(),
                                                     0,
                                                     w->drawData.tcVelFloats.size(),
                                                     sizeof(float),
                                                     FormattedBufferFlag,
                                                     {R32FloatFormat},
                                                     &w->drawBuffers.pairs[TexCoordVelocityPair]});
        }
    }
    // uploaded is set only if an uploader was there to take the list, so the caller doesn't wait
    // for a transfer that was not submitted.
    if (uploader != nullptr) {
        uploader->submit(worker, uploads);
        uploaded = true;
    }
}

// Records that current transform a continues previous transform b, and computes vertex velocities
// where the group asks for them. The caller must have checked that both indices lie within their
// arrays. The moved flags are only ever raised, so one pair of variables can collect the results
// of many calls.
void FrameMatch::matchTransformPair(Workload& current, const Workload& previous, FrameMatchGroup& group,
                                    const FrameMatchGroup* previousRecords, uint32_t a, uint32_t b,
                                    bool& positionsMoved, bool& texCoordsMoved) {
    TransformInterpolation& record = group.worldRecords[a];
    // The record starts from what b's own record held in the frame before, which carries over
    // state such as the last translation step. Index and match state are this frame's and are put
    // back after the copy.
    if (previousRecords != nullptr && b < previousRecords->worldRecords.size()) {
        const uint32_t index = record.previousIndex;
        const bool wasMatched = record.matched;
        record = previousRecords->worldRecords[b];
        record.previousIndex = index;
        record.matched = wasMatched;
    }
    const TransformGroup* found = worldGroup(current, a);
    // Taken by value, so a transform without a group can use the defaults through the same code.
    const TransformGroup choices = found != nullptr ? *found : TransformGroup::defaultGroup();
    const float4x4& before = previous.drawData.worldTransforms[b];
    const float4x4& now = current.drawData.worldTransforms[a];
    record.decideTranslation(before, now, choices.pos);
    record.decideRotation(before, now, choices.rot, choices.sca, choices.skew);
    record.decidePerspective(choices.persp);
    // The current decomposition is stored last, after the decisions have worked on the record as
    // it was carried over.
    record.storeDecomposition(now, choices.flag);
    record.previousIndex = b;
    record.matched = true;
    // Keeps the scored matching from giving b to another transform later on.
    if (b < group.claimedWorld.size()) group.claimedWorld[b] = true;

    size_t start, end, previousStart, previousEnd;
    vertexRange(current, a, start, end);
    vertexRange(previous, b, previousStart, previousEnd);
    const size_t n = end - start;
    // Vertices correspond by position, so velocities make no sense for differing counts. The
    // transform pair itself remains matched.
    if (n != previousEnd - previousStart) return;
    // Workload arrays too short for the ranges (malformed input) get no velocities.
    DrawData& cd = current.drawData;
    const DrawData& pd = previous.drawData;
    const bool positionsFit = cd.posFloats.size() >= end * 3 && pd.posFloats.size() >= previousEnd * 3 &&
                              cd.velFloats.size() >= end * 3;
    const bool texCoordsFit = cd.tcFloats.size() >= end * 2 && pd.tcFloats.size() >= previousEnd * 2 &&
                              cd.tcVelFloats.size() >= end * 2;

    bool positionsDiffer = false;
    // The comparison is needed for position velocities and also when tc is 2, which allows texture
    // motion only on geometry whose positions did not change.
    if ((choices.vert != 0 || choices.tc == 2) && positionsFit) {
        // Two hashes decide whether the positions are bit for bit the same, so unchanged geometry
        // skips the velocity loop.
        positionsDiffer = ramHash(cd.posFloats.data() + start * 3, n * 3 * sizeof(float)) !=
                          ramHash(pd.posFloats.data() + previousStart * 3, n * 3 * sizeof(float));
    }
    if (choices.vert != 0 && positionsDiffer) {
        const float* cur = cd.posFloats.data() + start * 3;
        const float* old = pd.posFloats.data() + previousStart * 3;
        float* velocity = cd.velFloats.data() + start * 3;
        // The velocity is the step from the previous frame to this one, per component: x moving
        // from 10 to 12 gives 2.
        for (size_t i = 0; i < n * 3; ++i)
            velocity[i] = cur[i] - old[i];
        positionsMoved = true;
    }
    if (choices.tc != 0) {
        if (texCoordsFit && !(choices.tc == 2 && positionsDiffer) && n > 0) {
            const float* cur = cd.tcFloats.data() + start * 2;
            const float* old = pd.tcFloats.data() + previousStart * 2;
            if (ramHash(cur, n * 2 * sizeof(float)) != ramHash(old, n * 2 * sizeof(float))) {
                const float periodS = current.texcoordWrap[0], periodT = current.texcoordWrap[1];
                float* velocity = cd.tcVelFloats.data() + start * 2;
                for (size_t i = 0; i < n; ++i) {
                    // Coordinates that wrap around a texture jump by almost a whole period;
                    // wrapStep turns that back into the small step the surface really made.
                    velocity[i * 2] = wrapStep(cur[i * 2] - old[i * 2], periodS);
                    velocity[i * 2 + 1] = wrapStep(cur[i * 2 + 1] - old[i * 2 + 1], periodT);
                }
            }
        }
        texCoordsMoved = true;
    }
}

// Scores every current group against every previous one and takes the closest pairs first, each
// group at most once. Groups left over have no counterpart and are not matched further.
void FrameMatch::matchProjectionGroups(Context& context, const std::vector<ProjectionGroup>& current,
                                       const std::vector<ProjectionGroup>& previous) {
    std::vector<ScoredPair>& triples = scratch.groupTriples;
    triples.clear();
    for (uint32_t i = 0; i < current.size(); ++i) {
        const Workload* wc = context.workload(current[i].refs.front().workload);
        const Projection* pc =
            projectionOf(context.workloads, context.workloadCount, current[i].refs.front());
        for (uint32_t j = 0; j < previous.size(); ++j) {
            const Workload* wp = context.workload(previous[j].refs.front().workload);
            const Projection* pp =
                projectionOf(context.workloads, context.workloadCount, previous[j].refs.front());
            if (pc == nullptr || pp == nullptr) continue;
            const DrawData& dc = wc->drawData;
            const DrawData& dp = wp->drawData;
            const uint32_t tc = pc->transformsIndex, tp = pp->transformsIndex;
            if (tc >= dc.viewTransforms.size() || tc >= dc.projTransforms.size() ||
                tp >= dp.viewTransforms.size() || tp >= dp.projTransforms.size()) {
                continue;
            }
            // Smaller means a more similar camera. The first member stands for its group, since
            // all members were found to agree with it in reset.
            const float score = matrixDistance(dc.viewTransforms[tc], dp.viewTransforms[tp]) +
                                matrixDistance(dc.projTransforms[tc], dp.projTransforms[tp]);
            triples.push_back({i, j, score, uint32_t(triples.size())});
        }
    }
    scratch.currentPaired.assign(current.size(), false);
    scratch.previousPaired.assign(previous.size(), false);
    sortByScore(triples);
    // Greedy, not globally optimal: with scores 0-0 at 0.1, 1-0 at 0.15, 0-1 at 0.2 and 1-1 at
    // 0.9, the first pair blocks the next two, so 1-1 is taken despite its score.
    for (const ScoredPair& pair : triples) {
        if (scratch.currentPaired[pair.current] || scratch.previousPaired[pair.previous]) continue;
        scratch.currentPaired[pair.current] = true;
        scratch.previousPaired[pair.previous] = true;
        matchGroupContents(context, current[pair.current], previous[pair.previous]);
    }
}

// Adds the draw calls of one projection to the current or the previous list. position is the
// projection's index within its group, which is how a reference finds its way back to the draw
// call later.
void FrameMatch::indexDrawCalls(Context& context, uint32_t position, const ProjectionRef& ref,
                                bool previousSide) {
    const Projection* projection = projectionOf(context.workloads, context.workloadCount, ref);
    const Workload* w = context.workload(ref.workload);
    // A projection that was found implies that its workload exists, so w needs no test of its own.
    if (projection == nullptr) return;
    // The packed reference names 1024 positions and 2^20 draw calls; anything past them is
    // left out (counted) rather than named wrongly.
    if (position >= DrawCallRef::MaxPositions) {
        ++skippedProjections;
        return;
    }
    std::vector<KeyedRef>& list = previousSide ? scratch.previousDraws : scratch.currentDraws;
    const uint32_t count =
        std::min<uint32_t>(projection->drawCallCount, uint32_t(projection->drawCalls.size()));
    if (count > DrawCallRef::MaxDrawCalls) skippedDrawCalls += count - DrawCallRef::MaxDrawCalls;
    const uint32_t indexed = std::min(count, DrawCallRef::MaxDrawCalls);
    for (uint32_t k = 0; k < indexed; ++k) {
        FrameMatchKey key;
        uint64_t flags;
        buildFrameMatchKey(*w, projection->drawCalls[k], key, flags);
        // The list's size before the insertion serves as the order, so equal hashes stay in the
        // order in which projections and draws were visited.
        list.push_back({key.hash(), uint32_t(list.size()), DrawCallRef::make(position, k, flags)});
    }
}

namespace {

bool keyBefore(const KeyedRef& a, const KeyedRef& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.order < b.order;
}

// The look-at record a draw call's first vertex names, or false outside the workload's arrays.
bool lookAtIndexOf(const Workload& w, const DrawCall& call, uint32_t& index) {
    const DrawData& d = w.drawData;
    if (call.transformedFaceStart >= d.faceIndices.size()) return false;
    const uint32_t vertex = d.faceIndices[call.transformedFaceStart];
    if (vertex >= d.lookAtIndices.size()) return false;
    // The entry keeps the index above its two lowest bits: 13 names look-at 3.
    index = uint32_t(d.lookAtIndices[vertex]) >> 2;
    return index < d.rspLookAts.size();
}

} // namespace

// Matches everything drawn with one pair of cameras. It settles the camera record first, then
// collects candidate pairs from draws with equal keys, and finally turns them into records for
// world transforms, tiles and look-ats. World transforms are chosen by score, the other two in
// index order.
void FrameMatch::matchGroupContents(Context& context, const ProjectionGroup& cg, const ProjectionGroup& pg) {
    if (cg.refs.empty() || pg.refs.empty()) return;
    const FrameMatch& previousState = context.previous;
    const ProjectionRef& currentRep = cg.refs.front();
    const ProjectionRef& previousRep = pg.refs.front();
    Workload* wc = context.workload(currentRep.workload);
    const Workload* wp = context.workload(previousRep.workload);
    if (wc == nullptr || wp == nullptr || currentRep.workload >= groups.size()) return;
    // Null when the previous frame has no valid records for this slot; every use below then starts
    // from default records and a zero last step.
    const FrameMatchGroup* records = nullptr;
    if (previousState.matched && previousRep.workload < previousState.groups.size() &&
        previousState.groups[previousRep.workload].valid) {
        records = &previousState.groups[previousRep.workload];
    }
    FrameMatchGroup& g = groups[currentRep.workload];
    DrawData& cd = wc->drawData;
    const DrawData& pd = wp->drawData;

    scratch.currentDraws.clear();
    scratch.previousDraws.clear();

    // View transforms: the first member that has a counterpart decides the camera's record; the
    // members after it share that record.
    bool haveView = false;
    uint32_t view = 0;
    for (uint32_t i = 0; i < cg.refs.size(); ++i) {
        // Draw calls of every member are indexed, including members that can't supply a view, so
        // this comes before any of the tests that skip ahead.
        indexDrawCalls(context, i, cg.refs[i], false);
        const Projection* member = projectionOf(context.workloads, context.workloadCount, cg.refs[i]);
        if (member == nullptr) continue;
        const uint32_t index = member->transformsIndex;
        if (!haveView) {
            // Members correspond by position in the two groups, so a member beyond the previous
            // group's length has no counterpart to take a view from.
            if (i >= pg.refs.size()) continue;
            const Projection* counterpart =
                projectionOf(context.workloads, context.workloadCount, pg.refs[i]);
            const Workload* wpi = context.workload(pg.refs[i].workload);
            if (counterpart == nullptr || index >= g.viewProjRecords.size()) continue;
            TransformInterpolation& record = g.viewProjRecords[index];
            // The same view transform may already have been matched through another group; its
            // record is then kept and only shared with the remaining members.
            bool isMatched = record.matched;
            if (!isMatched) {
                const uint32_t previousIndex = counterpart->transformsIndex;
                const TransformGroup* now = viewProjGroup(*wc, index);
                const TransformGroup* then = viewProjGroup(*wpi, previousIndex);
                TransformGroup choices;
                if (now != nullptr && then != nullptr &&
                    previousIndex < wpi->drawData.viewTransforms.size() && index < cd.viewTransforms.size()) {
                    // Automatic cameras match without comparing ids, since the groups were already
                    // paired by matrix distance. Cameras with an explicit id continue only one
                    // with the same id.
                    if (now->id == AutomaticGroup) {
                        isMatched = true;
                        choices.pos = choices.rot = choices.sca = choices.skew = 1;
                        choices.flag = 0;
                    } else if (now->id != 0 && then->id == now->id) {
                        isMatched = true;
                        choices = *now;
                    }
                }
                if (isMatched) {
                    if (records != nullptr && previousIndex < records->viewProjRecords.size()) {
                        // As with world transforms, the camera starts from the previous record so
                        // that its earlier motion carries on.
                        record = records->viewProjRecords[previousIndex];
                    }
                    const float4x4& before = wpi->drawData.viewTransforms[previousIndex];
                    const float4x4& after = cd.viewTransforms[index];
                    record.decideTranslation(before, after, choices.pos);
                    record.decideRotation(before, after, choices.rot, choices.sca, choices.skew);
                    record.storeDecomposition(after, choices.flag);
                    record.previousIndex = previousIndex;
                    record.matched = true;
                } else {
                    // Clears anything left in the record; haveView stays false, so the next member
                    // gets its chance.
                    record = TransformInterpolation{};
                }
            }
            if (!isMatched) continue;
            haveView = true;
            view = index;
        }
        // Members may name different view transforms for what is one camera, so each of them
        // receives a copy of the settled record.
        if (index < g.viewProjRecords.size() && index != view)
            g.viewProjRecords[index] = g.viewProjRecords[view];
    }
    for (uint32_t i = 0; i < pg.refs.size(); ++i)
        indexDrawCalls(context, i, pg.refs[i], true);

    // Candidate pairs from draw calls with equal keys.
    std::sort(scratch.currentDraws.begin(), scratch.currentDraws.end(), keyBefore);
    // With both lists in hash order, equal keys can be found in one forward walk instead of
    // comparing every draw with every other.
    std::sort(scratch.previousDraws.begin(), scratch.previousDraws.end(), keyBefore);
    scratch.worldCandidates.clear();
    scratch.tileCandidates.clear();
    scratch.lookAtCandidates.clear();
    const uint32_t currentWorlds = uint32_t(cd.worldTransforms.size());
    const uint32_t previousWorlds = uint32_t(pd.worldTransforms.size());
    // Turns a packed reference back into its draw call. It must be given the group the reference
    // was made from, as positions only have meaning within that group.
    auto drawOf = [&](const ProjectionGroup& group, const DrawCallRef& ref) -> const DrawCall* {
        const Projection* projection =
            projectionOf(context.workloads, context.workloadCount, group.refs[ref.position()]);
        return projection != nullptr ? &projection->drawCalls[ref.drawIndex()] : nullptr;
    };
    size_t y = 0;
    for (const KeyedRef& entry : scratch.currentDraws) {
        // y moves forward only and stops at the first equal hash, so several current draws with
        // the same key all see the same run of previous draws.
        while (y < scratch.previousDraws.size() && scratch.previousDraws[y].hash < entry.hash)
            ++y;
        const DrawCall* a = drawOf(cg, entry.ref);
        if (a == nullptr) continue;
        const DrawStatus& as = a->status;
        // Every combination within a run is tried: three current and two previous draws with one
        // key give six comparisons, and the scores sort them out later.
        for (size_t z = y; z < scratch.previousDraws.size() && scratch.previousDraws[z].hash == entry.hash;
             ++z) {
            const DrawCallRef other = scratch.previousDraws[z].ref;
            const DrawCall* b = drawOf(pg, other);
            if (b == nullptr) continue;
            const DrawStatus& bs = b->status;
            const int32_t span = int32_t(as.maxWorldIndex) - int32_t(as.minWorldIndex);
            // Both draws must use equally many transforms, and each must permit pairing by order.
            // A span of -1 means an empty range and is left out.
            if (span == int32_t(bs.maxWorldIndex) - int32_t(bs.minWorldIndex) && entry.ref.order() &&
                other.order() && span != -1) {
                // Transforms pair by their place in the range: 5 to 7 against 9 to 11 gives (5,
                // 9), (6, 10) and (7, 11).
                for (int32_t n = 0; n <= span; ++n) {
                    const uint32_t ta = as.minWorldIndex + uint32_t(n), tb = bs.minWorldIndex + uint32_t(n);
                    if (ta >= currentWorlds || tb >= previousWorlds) continue;
                    const TransformGroup* ga = worldGroup(*wc, ta);
                    const TransformGroup* gb = worldGroup(*wp, tb);
                    if (ga == nullptr || gb == nullptr || ga->id != gb->id) continue;
                    // Transforms matched by id are left out here, even when another transform of
                    // the same draw has set the order bit.
                    if (ga->id == AutomaticGroup || (ga->id != 0 && ga->order == 1)) {
                        scratch.worldCandidates.push_back(indexPair(ta, tb));
                    }
                }
            }
            if (as.tileCount != 0 && as.tileCount == bs.tileCount && entry.ref.tile() && other.tile()) {
                // Only when both draws are automatic must the textures agree too; a choice made
                // explicitly for tiles is followed without that test.
                const bool compareHashes = entry.ref.automaticTile() && other.automaticTile();
                for (uint32_t n = 0; n < as.tileCount; ++n) {
                    // Computed in 64 bits, so an index near the 32-bit limit fails the range check
                    // instead of wrapping to a small one.
                    const uint64_t ta = uint64_t(as.firstTileIndex) + n, tb = uint64_t(bs.firstTileIndex) + n;
                    if (ta >= cd.rdpTiles.size() || tb >= pd.rdpTiles.size()) continue;
                    if (compareHashes) {
                        if (ta >= cd.textureTiles.size() || tb >= pd.textureTiles.size() ||
                            cd.textureTiles[ta].hashOrCopyId != pd.textureTiles[tb].hashOrCopyId) {
                            continue;
                        }
                    }
                    scratch.tileCandidates.push_back(indexPair(uint32_t(ta), uint32_t(tb)));
                }
            }
            if ((as.geometryMode & LookAtModeBits) == LookAtModeBits &&
                (bs.geometryMode & LookAtModeBits) == LookAtModeBits) {
                uint32_t la, lb;
                if (lookAtIndexOf(*wc, *a, la) && lookAtIndexOf(*wp, *b, lb)) {
                    scratch.lookAtCandidates.push_back(indexPair(la, lb));
                }
            }
        }
    }
    // Besides dropping repeats, the sort makes the generation order, and with it the choice
    // between equal scores, independent of draw order.
    sortUnique(scratch.worldCandidates);
    sortUnique(scratch.tileCandidates);
    sortUnique(scratch.lookAtCandidates);

    // World transforms: scored, then paired first come first served.
    const Projection* currentProjection = projectionOf(context.workloads, context.workloadCount, currentRep);
    const Projection* previousProjection =
        projectionOf(context.workloads, context.workloadCount, previousRep);
    std::vector<ScoredPair>& triples = scratch.triples;
    triples.clear();
    // The largest index fails the range check below, so a missing projection simply leaves the
    // world transforms unscored.
    const uint32_t vpc = currentProjection != nullptr ? currentProjection->transformsIndex : UINT32_MAX;
    const uint32_t vpp = previousProjection != nullptr ? previousProjection->transformsIndex : UINT32_MAX;
    if (vpc < cd.viewProjTransforms.size() && vpp < pd.viewProjTransforms.size()) {
        const float4x4& vpCurrent = cd.viewProjTransforms[vpc];
        const float4x4& vpPrevious = pd.viewProjTransforms[vpp];
        for (const IndexPair candidate : scratch.worldCandidates) {
            const struct { uint32_t current, previous; } pair{currentOf(candidate), previousOf(candidate)};
            if (pair.current >= g.worldRecords.size()) continue;
            const TransformInterpolation* previousRecord =
                records != nullptr && pair.previous < records->worldRecords.size()
                    ? &records->worldRecords[pair.previous]
                    : nullptr;
            float a, b, c;
            if (!scoreTransformPair(cd.worldTransforms[pair.current], vpCurrent,
                                    pd.worldTransforms[pair.previous], vpPrevious, previousRecord, a, b, c)) {
                continue;
            }
            // Terms that are NaN or infinite count as 0, because the comparison is false for both.
            // One degenerate term then doesn't spoil the others.
            auto term = [](float x) { return x < FLT_MAX ? x : 0.0f; };
            triples.push_back(
                {pair.current, pair.previous, term(a) + (term(c) + term(b)), uint32_t(triples.size())});
        }
    }
    sortByScore(triples);
    bool positionsMoved = false, texCoordsMoved = false;
    for (const ScoredPair& pair : triples) {
        // Skips transforms already settled, whether by explicit id, by another camera group or by
        // a better score earlier in this loop.
        if (g.worldRecords[pair.current].matched || g.claimedWorld[pair.previous]) continue;
        matchTransformPair(*wc, *wp, g, records, pair.current, pair.previous, positionsMoved, texCoordsMoved);
    }
    orFlags(currentRep.workload,
            uint8_t((positionsMoved ? PositionsMoved : 0) | (texCoordsMoved ? TexCoordsMoved : 0)));

    // Tiles.
    for (const IndexPair candidate : scratch.tileCandidates) {
        const struct { uint32_t current, previous; } pair{currentOf(candidate), previousOf(candidate)};
        if (pair.current >= g.tileRecords.size() || pair.previous >= g.claimedTiles.size()) continue;
        TileInterpolation& record = g.tileRecords[pair.current];
        if (record.valid || g.claimedTiles[pair.previous]) continue;
        const RDPTile& t = cd.rdpTiles[pair.current];
        const RDPTile& u = pd.rdpTiles[pair.previous];
        // Tiles that differ in format, layout, wrapping or shift are different textures in use, so
        // their movement isn't continuous and they are left unpaired.
        if (t.fmt != u.fmt || t.siz != u.siz || t.stride != u.stride || t.masks != u.masks ||
            t.maskt != u.maskt || !(t.shifts == u.shifts) || !(t.shiftt == u.shiftt) || t.cms != u.cms ||
            t.cmt != u.cmt) {
            continue;
        }
        if (records != nullptr && pair.previous < records->tileRecords.size()) {
            // Brings over the last step of each edge, which the loop below uses as its prediction.
            record = records->tileRecords[pair.previous];
        }
        const float now[4] = {t.uls, t.ult, t.lrs, t.lrt};
        const float then[4] = {u.uls, u.ult, u.lrs, u.lrt};
        bool moved = false;
        for (size_t k = 0; k < 4; ++k) {
            // Even positions are the S edges and odd ones the T edges, so each takes the mask and
            // clamp setting of its own axis.
            const int32_t width = (k & 1) == 0 ? t.masks : t.maskt;
            const int32_t clamp = (k & 1) == 0 ? t.cms : t.cmt;
            const float old = record.delta[k];
            const float d = now[k] - then[k];
            bool same = false;
            if (clamp == 0) {
                if (width != 0) {
                    // Tests whether the tile scrolled on by its last step, allowing for wrapping.
                    // With a mask of 32 the period is 128: from 120 with a step of 16 the
                    // prediction is 136, which equals 8 modulo 128, so arriving at 8 counts as the
                    // same motion.
                    const double period = 4.0 * double(width);
                    same = roundedModulo(now[k], period) == roundedModulo(then[k] + old, period);
                } else {
                    // Without a mask there is nothing to wrap around, so the prediction has to hit
                    // the position directly.
                    same = std::round(now[k]) == std::round(then[k] + old);
                }
            }
            // The base lies one old step before the current position; in the scroll above that is
            // 8 - 16 = -8, so the motion runs evenly across the wrap.
            record.base[k] = now[k] - old;
            // A new step is accepted only below half a period, 64 for a mask of 32. The jump of
            // -112 in that scroll would be refused even if the prediction had failed, and with a
            // mask of 0 the old step always stays.
            record.delta[k] = same ? old : (std::fabs(d) < 2.0f * float(width) ? d : old);
            if (d != 0.0f) moved = true;
        }
        record.valid = true;
        // Candidates come in ascending order, so the lowest index pair that passes the tests wins
        // and later ones for either tile are skipped.
        g.claimedTiles[pair.previous] = true;
        if (moved) context.tilesMoved = true;
    }

    // Look-at pairs.
    for (const IndexPair candidate : scratch.lookAtCandidates) {
        const struct { uint32_t current, previous; } pair{currentOf(candidate), previousOf(candidate)};
        if (pair.current >= g.lookAtRecords.size() || pair.previous >= g.claimedLookAts.size()) continue;
        LookAtInterpolation& record = g.lookAtRecords[pair.current];
        // Several draws can share a look-at, so the first pairing holds and the rest are ignored.
        if (record.valid || g.claimedLookAts[pair.previous]) continue;
        if (records != nullptr && pair.previous < records->lookAtRecords.size()) {
            record = records->lookAtRecords[pair.previous];
        }
        const RSPLookAt& now = cd.rspLookAts[pair.current];
        const RSPLookAt& then = pd.rspLookAts[pair.previous];
        record.valid = true;
        // The deltas are plain differences from the previous frame's vectors; the fourth component
        // is padding and stays 0.
        record.xDelta = {now.x[0] - then.x[0], now.x[1] - then.x[1], now.x[2] - then.x[2], 0.0f};
        record.yDelta = {now.y[0] - then.y[0], now.y[1] - then.y[1], now.y[2] - then.y[2], 0.0f};
        g.claimedLookAts[pair.previous] = true;
        context.lookAtMatched = true;
    }
}

// Rates how well m continues n, smaller being better: a is the distance after projection, b the
// distance from the predicted translation, and c the change in orientation. The caller adds them
// up. False means that the pair must not be considered at all.
bool FrameMatch::scoreTransformPair(const float4x4& m, const float4x4& vpCurrent, const float4x4& n,
                                    const float4x4& vpPrevious, const TransformInterpolation* previousRecord,
                                    float& a, float& b, float& c) {
    // A negative product means that one of the two is mirrored and the other isn't, which no
    // smooth motion can bring about. A determinant of zero passes.
    if (determinant3(n) * determinant3(m) < 0.0f) return false;
    const float4 delta = previousRecord != nullptr ? previousRecord->lastTranslationDelta : float4{};
    // The previous translation is first moved on by its last step, so steady motion scores well:
    // from x = 10 with a step of 2, arriving at 12 gives 0. Without a previous record the step is
    // zero.
    b = length3(m[3].x - (n[3].x + delta.x), m[3].y - (n[3].y + delta.y), m[3].z - (n[3].z + delta.z));
    float cosines[3];
    for (size_t k = 0; k < 3; ++k) {
        // Rows are normalised so that scaling doesn't count as rotation. A row of length zero
        // gives NaN here, which the caller's term counts as 0.
        const float lm = length3(m[k].x, m[k].y, m[k].z), ln = length3(n[k].x, n[k].y, n[k].z);
        const float4 rm = {m[k].x / lm, m[k].y / lm, m[k].z / lm, 0},
                     rn = {n[k].x / ln, n[k].y / ln, n[k].z / ln, 0};
        cosines[k] = rm.x * rn.x + rm.y * rn.y + rm.z * rn.z;
    }
    // Each axis adds between 0 for no turn and 2 for a reversal. A quarter turn about one axis
    // moves two rows by 90 degrees and gives 2.
    c = (1.0f - cosines[1]) + (1.0f - cosines[0]) + (1.0f - cosines[2]);
    // Each translation is projected with the camera of its own frame, so an object that keeps its
    // place in view scores well even while the camera moves.
    const float4 p = projectPoint(n[3], vpPrevious);
    const float4 q = projectPoint(m[3], vpCurrent);
    a = length3(q.x - p.x, q.y - p.y, q.z - p.z);
    return true;
}

} // namespace Lumo
