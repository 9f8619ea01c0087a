// Operations on loaded vertices: triangles, modification, depth branches and the vertex depth
// test; and the transform groups of the extended command set.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <emmintrin.h>

#include "Lumo/application_configurations.h"
#include "Lumo/draw_attribute.h"
#include "Lumo/rdp.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"
#include "Lumo/workload_queue.h"

namespace Lumo {

namespace {

template <typename T, typename Allocator>
void copyEntry(std::vector<T, Allocator>& array, uint32_t from, size_t width) {
    for (size_t i = 0; i < width; ++i)
        array.push_back(array[size_t(from) * width + i]);
}

// Texture bounds are whole texels; values beyond the 32-bit range stay at its ends (the
// display processor counts them the same way).
int32_t texels(float v) {
    if (!(v > -2147483648.0f)) return INT32_MIN;
    if (v >= 2147483648.0f) return INT32_MAX;
    return int32_t(v);
}

// The draw's tile records grown by the texels at (s0, t0) and at (s1, t1): trunc of each at the
// low end, trunc of its ceiling at the high end, the same as extending by each point in turn.
void extendTileBounds(std::vector<TextureTileRecord>& records, const DrawStatus& status, float s0, float t0,
                      float s1, float t1) {
    const size_t first = status.firstTileIndex;
    const size_t end = std::min<size_t>(first + status.tileCount, records.size());
    const int32_t sLow = std::min(texels(s0), texels(s1)), tLow = std::min(texels(t0), texels(t1));
    const int32_t sHigh = std::max(texels(std::ceil(s0)), texels(std::ceil(s1)));
    const int32_t tHigh = std::max(texels(std::ceil(t0)), texels(std::ceil(t1)));
    for (size_t i = first; i < end; ++i) {
        TextureTileRecord& r = records[i];
        r.minS = std::min(r.minS, sLow);
        r.minT = std::min(r.minT, tLow);
        r.maxS = std::max(r.maxS, sHigh);
        r.maxT = std::max(r.maxT, tHigh);
    }
}

// The rectangle in four lanes, and `grow` on such lanes: the lowest upper-left corner and the
// highest lower-right one.
[[gnu::always_inline]] inline __m128i lanes(const FixedRect& r) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(&r));
}
[[gnu::always_inline]] inline void growLanes(FixedRect& r, __m128i other) {
    const __m128i current = lanes(r);
    const __m128i lowerRight = _mm_setr_epi32(0, 0, -1, -1);
    // Lanes where `other` goes beyond the rectangle: below it on the left and top, above it on
    // the right and bottom.
    const __m128i beyond = _mm_or_si128(_mm_andnot_si128(lowerRight, _mm_cmplt_epi32(other, current)),
                                        _mm_and_si128(lowerRight, _mm_cmpgt_epi32(other, current)));
    if (_mm_movemask_epi8(beyond) == 0) return;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&r),
                     _mm_or_si128(_mm_and_si128(beyond, other), _mm_andnot_si128(beyond, current)));
}

// The screen extent of a triangle, {lowest x, lowest y, highest x, highest y}. False, and no
// extent, when a position is not finite, or when `culling` is on and the triangle turns its back
// (d < 0).
[[gnu::always_inline]] inline bool triangleExtent(const float4& p0, const float4& p1, const float4& p2,
                                                  bool culling, __m128& out) {
    const __m128 xy01 = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&p0))),
                                     reinterpret_cast<const __m64*>(&p1));
    const __m128 xy2 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&p2)));
    // v - v is 0 for a finite v and NaN for the others; a sum with a NaN is NaN.
    const __m128 spread = _mm_add_ps(_mm_sub_ps(xy01, xy01), _mm_sub_ps(xy2, xy2));
    if (_mm_movemask_ps(_mm_cmpunord_ps(spread, spread)) != 0) return false;
    if (culling) {
        const float d = (p1.y - p0.y) * (p2.x - p0.x) - (p2.y - p0.y) * (p1.x - p0.x);
        if (d < 0.0f) return false;
    }
    const __m128 swapped = _mm_movehl_ps(xy01, xy01);
    const __m128 lowest = _mm_min_ps(_mm_min_ps(xy01, swapped), xy2);
    const __m128 highest = _mm_max_ps(_mm_max_ps(xy01, swapped), xy2);
    out = _mm_movelh_ps(lowest, highest);
    return true;
}

// An extent in 10.2 fixed point: trunc(4 v) of the lowest x and y, 4 ceil(v) of the highest, each
// saturated to the 32-bit range. Four lanes at once: 4 v and 4 ceil(v) are exact in single
// precision (or overflow to infinity, which saturates as the huge finite product does); for the
// ceiling a truncation below v steps up by one, and values of 2^23 or more in magnitude are whole
// already. Each lane grows with its value (never down), so the conversion of the lowest and
// highest values of several extents is the lowest and highest of their conversions.
[[gnu::always_inline]] inline __m128i fixedExtent(__m128 v) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(v));
    const __m128 ceiling = _mm_add_ps(truncated, _mm_and_ps(_mm_cmplt_ps(truncated, v), _mm_set1_ps(1.0f)));
    // The lowest values as they are, the highest rounded up unless already whole.
    const __m128 keep = _mm_or_ps(_mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0)),
                                  _mm_cmpge_ps(_mm_and_ps(v, magnitude), _mm_set1_ps(8388608.0f)));
    const __m128 rounded = _mm_or_ps(_mm_and_ps(keep, v), _mm_andnot_ps(keep, ceiling));
    const __m128 quarters = _mm_mul_ps(rounded, _mm_set1_ps(4.0f));
    // cvttps gives INT32_MIN for anything out of range: right below, flipped to INT32_MAX above.
    return _mm_xor_si128(_mm_cvttps_epi32(quarters),
                         _mm_castps_si128(_mm_cmpge_ps(quarters, _mm_set1_ps(2147483648.0f))));
}

// The bounds inside the scissor: the higher upper-left corner, the lower lower-right one.
[[gnu::always_inline]] inline __m128i clipLanes(__m128i bounds, __m128i scissor) {
    const __m128i lowerRight = _mm_setr_epi32(0, 0, -1, -1);
    const __m128i scissorWins = _mm_or_si128(_mm_andnot_si128(lowerRight, _mm_cmpgt_epi32(scissor, bounds)),
                                             _mm_and_si128(lowerRight, _mm_cmplt_epi32(scissor, bounds)));
    return _mm_or_si128(_mm_and_si128(scissorWins, scissor), _mm_andnot_si128(scissorWins, bounds));
}

// Null when ulx > lrx or uly > lry.
[[gnu::always_inline]] inline bool nullLanes(__m128i r) {
    return (_mm_movemask_epi8(_mm_cmpgt_epi32(r, _mm_shuffle_epi32(r, _MM_SHUFFLE(1, 0, 3, 2)))) & 0xFF) != 0;
}

// The highest float f with 4 f <= limit, and the lowest with 4 f >= limit (limit / 4 is exact in
// double precision).
float quarterAtMost(int32_t limit) {
    const double q = double(limit) / 4.0;
    float f = float(q);
    if (double(f) > q) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
    return f;
}
float quarterAtLeast(int32_t limit) {
    const double q = double(limit) / 4.0;
    float f = float(q);
    if (double(f) < q) f = std::nextafter(f, std::numeric_limits<float>::infinity());
    return f;
}

// The texture bounds a triangle widens: extending by the lowest and the highest coordinates grows
// the bounds exactly as extending by each vertex does.
[[gnu::noinline]] void extendTriangleTileBounds(DrawData& data, const DrawStatus& status, uint32_t i0,
                                                uint32_t i1, uint32_t i2) {
    const float* tc0 = &data.tcFloats[size_t(i0) * 2];
    const float* tc1 = &data.tcFloats[size_t(i1) * 2];
    const float* tc2 = &data.tcFloats[size_t(i2) * 2];
    extendTileBounds(data.textureTiles, status, std::min({tc0[0], tc1[0], tc2[0]}),
                     std::min({tc0[1], tc1[1], tc2[1]}), std::max({tc0[0], tc1[0], tc2[0]}),
                     std::max({tc0[1], tc1[1], tc2[1]}));
}

// The face, the world range and the count of a triangle that passed its checks.
[[gnu::always_inline]] inline void appendTriangle(DrawData& data, DrawStatus& status, uint32_t i0,
                                                  uint32_t i1, uint32_t i2) {
    if (status.tileCount != 0) extendTriangleTileBounds(data, status, i0, i1, i2);
    data.faceIndices.push_back(i0);
    data.faceIndices.push_back(i1);
    data.faceIndices.push_back(i2);
    const uint16_t* world = data.worldIndices.data();
    const uint16_t w0 = world[i0], w1 = world[i1], w2 = world[i2];
    const uint16_t lowest = std::min({w0, w1, w2}), highest = std::max({w0, w1, w2});
    if (lowest < status.minWorldIndex) status.minWorldIndex = lowest;
    if (highest > status.maxWorldIndex) status.maxWorldIndex = highest;
    ++status.triangleCount;
}

} // namespace

void RSP::drawIndexedTri(uint32_t a, uint32_t b, uint32_t c) {
    const TrianglePath& path = trianglePath;
    if (path.valid == 0 || *path.geometryModeTop != path.geometryMode ||
        *path.otherModeLowTop != path.otherModeLow || state->changedAttributes != 0 ||
        path.rdp->colorImageChanged || path.rdp->depthImageChanged || path.workload->resets != path.resets)
        return recordTriangle(a, b, c, false);
    if ((a | b | c) >= VertexCount) return;
    uint32_t i0 = vertexIndices[a];
    const uint32_t i1 = vertexIndices[b];
    uint32_t i2 = vertexIndices[c];
    DrawData& data = path.workload->drawData;
    const float4* screens = data.posScreen.data();
    if (std::max({i0, i1, i2}) >= size_t(data.posScreen.end() - data.posScreen.begin())) return;
    // The full path grows the face array when it is full (so that the appends below need no
    // growth of their own).
    std::vector<uint32_t>& faces = data.faceIndices;
    if (faces.capacity() - faces.size() < 3) return recordTriangle(a, b, c, false);
    usedVertices[a] = 1;
    usedVertices[b] = 1;
    usedVertices[c] = 1;
    if (path.reverse != 0) std::swap(i0, i2);
    if (faces.size() == faces.capacity()) __builtin_unreachable();
    faces.push_back(i0);
    if (faces.size() == faces.capacity()) __builtin_unreachable();
    faces.push_back(i1);
    if (faces.size() == faces.capacity()) __builtin_unreachable();
    faces.push_back(i2);
    PendingAreas& areas = pendingAreas;
    const uint16_t* world = data.worldIndices.data();
    __m128i worlds = _mm_insert_epi16(_mm_cvtsi32_si128(world[i0]), world[i1], 1);
    worlds = _mm_insert_epi16(worlds, world[i2], 2);
    worlds = _mm_xor_si128(_mm_unpacklo_epi64(worlds, worlds),
                           _mm_setr_epi16(int16_t(0x8000), int16_t(0x8000), int16_t(0x8000), 0x7FFF, 0x7FFF,
                                          0x7FFF, 0x7FFF, 0x7FFF));
    _mm_store_si128(reinterpret_cast<__m128i*>(areas.worlds),
                    _mm_min_epi16(_mm_load_si128(reinterpret_cast<const __m128i*>(areas.worlds)), worlds));
    DrawStatus& status = state->drawStatus;
    ++status.triangleCount;
    const bool textured = status.tileCount != 0;

    bool cut = false;
    if (areas.scissorNull == 0) {
        const float4& p0 = screens[i0];
        const float4& p1 = screens[i1];
        const float4& p2 = screens[i2];
        const bool culled =
            path.culling != 0 && (p1.y - p0.y) * (p2.x - p0.x) - (p2.y - p0.y) * (p1.x - p0.x) < 0.0f;
        if (!culled) {
            // {lowest x, lowest y, -highest x, -highest y}; the test adds v - v of every
            // coordinate, which is 0 for a finite one and NaN (failing the comparison) otherwise.
            const __m128 xy01 = _mm_loadh_pi(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&p0))),
                                             reinterpret_cast<const __m64*>(&p1));
            const __m128 xy2 = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&p2)));
            const __m128 spread = _mm_add_ps(_mm_sub_ps(xy01, xy01), _mm_sub_ps(xy2, xy2));
            const __m128 swapped = _mm_movehl_ps(xy01, xy01);
            const __m128 low = _mm_min_ps(_mm_min_ps(xy01, swapped), xy2);
            const __m128 high = _mm_max_ps(_mm_max_ps(xy01, swapped), xy2);
            const __m128 extent =
                _mm_movelh_ps(low, _mm_xor_ps(high, _mm_castsi128_ps(_mm_set1_epi32(int32_t(0x80000000u)))));
            if (_mm_movemask_ps(_mm_cmple_ps(_mm_add_ps(extent, spread), _mm_load_ps(areas.reach))) == 0xF)
                _mm_store_ps(areas.gathered, _mm_min_ps(_mm_load_ps(areas.gathered), extent));
            else
                cut = true;
        }
    }
    if (textured || cut) finishTriangle(i0, i1, i2, cut);
}

void RSP::finishTriangle(uint32_t i0, uint32_t i1, uint32_t i2, bool cut) {
    DrawData& data = trianglePath.workload->drawData;
    const DrawStatus& status = state->drawStatus;
    if (status.tileCount != 0) extendTriangleTileBounds(data, status, i0, i1, i2);
    if (cut) {
        const float4* screens = data.posScreen.data();
        cutTriangleArea(screens[i0], screens[i1], screens[i2]);
    }
}

void RSP::recordTriangle(uint32_t a, uint32_t b, uint32_t c, bool raw) {
    const uint32_t g = geometryMode();
    const uint32_t cullBoth = cullBothMask;
    if (cullBoth != 0 && (g & cullBoth) == cullBoth) return;

    // Every index must name a vertex of the current workload (entries loaded before a full sync,
    // or never loaded, name none): otherwise the triangle is dropped.
    uint32_t i0 = a, i1 = b, i2 = c;
    if (!raw) {
        if ((a | b | c) >= VertexCount) return;
        i0 = vertexIndices[a];
        i1 = vertexIndices[b];
        i2 = vertexIndices[c];
    }
    State& st = *state;
    Workload& workload =
        st.ext.workloadQueue != nullptr ? st.ext.workloadQueue->writeWorkload() : st.currentWorkload();
    DrawData& data = workload.drawData;
    if (std::max({i0, i1, i2}) >= data.posScreen.size()) return;

    // Steps that change nothing while the framebuffer images, the projection, the texture state
    // and the draw attributes stay as they are: checked in place first, and done in full
    // otherwise.
    RDP& rdp = *st.rdp;
    DrawStatus& status = st.drawStatus;
    FramebufferPair* pair = nullptr;
    if (!rdp.colorImageChanged && !rdp.depthImageChanged && workload.fbPairCount != 0 &&
        st.changedAttributes == 0 && status.textureOn == textureOn && status.textureTile == textureTile &&
        status.textureLevels == textureLevels) {
        FramebufferPair& current = workload.fbPairs[workload.fbPairCount - 1];
        if (current.projectionCount != 0) {
            const Projection& last = current.projections[current.projectionCount - 1];
            if (last.transformsIndex == curViewProjIndex && last.type == getProjectionType()) pair = &current;
        }
    }
    bool checkAreas = false;
    if (pair == nullptr) {
        pair = &prepareTriangleDraw(workload);
        checkAreas = true;
    }

    if ((g & cullBoth) == cullFrontMask) {
        std::swap(i0, i2);
        std::swap(a, c);
    }
    if (!raw) {
        usedVertices[a] = 1;
        usedVertices[b] = 1;
        usedVertices[c] = 1;
    }
    appendTriangle(data, status, i0, i1, i2);

    // The drawn areas. The scissor, the pair and the workload change only where the checks above
    // found something to do (which cuts the draw, settling them); culling and the depth update
    // bit are compared for every triangle.
    const uint32_t areaFlags = ((g & cullBoth) != 0 ? 1u : 0u) | ((otherMode().low & 0x20u) != 0 ? 2u : 0u);
    PendingAreas& areas = pendingAreas;
    const uint32_t pairIndex = uint32_t(pair - workload.fbPairs.data());
    if (areas.workload == nullptr || areas.flags != areaFlags) {
        openPendingAreas(workload, pairIndex, areaFlags, rdp.currentScissor());
    } else if (checkAreas) {
        if (areas.workload != &workload || areas.resets != workload.resets || areas.pair != pairIndex ||
            !(areas.scissor == rdp.currentScissor()))
            openPendingAreas(workload, pairIndex, areaFlags, rdp.currentScissor());
    }

    // The next triangle may take the short path when the in-place checks above would find nothing
    // to do for it.
    TrianglePath& path = trianglePath;
    path.workload = &workload;
    path.rdp = &rdp;
    path.resets = workload.resets;
    path.geometryModeTop = &geometryMode();
    path.otherModeLowTop = &otherMode().low;
    path.geometryMode = g;
    path.otherModeLow = otherMode().low;
    path.reverse = (g & cullBoth) == cullFrontMask ? 1 : 0;
    path.culling = (areaFlags & 1u) != 0 ? 1 : 0;
    path.valid = !rdp.colorImageChanged && !rdp.depthImageChanged && st.changedAttributes == 0 &&
                 status.textureOn == textureOn && status.textureTile == textureTile &&
                 status.textureLevels == textureLevels && workload.fbPairCount != 0 &&
                 pair == &workload.fbPairs[workload.fbPairCount - 1] && pair->projectionCount != 0 &&
                 pair->projections[pair->projectionCount - 1].transformsIndex == curViewProjIndex &&
                 pair->projections[pair->projectionCount - 1].type == getProjectionType() &&
                 areas.workload == &workload && areas.pair == pairIndex && areas.flags == areaFlags &&
                 areas.scissor == rdp.currentScissor() && (cullBoth == 0 || (g & cullBoth) != cullBoth);

    if (areas.scissorNull) return;
    const float4* screens = data.posScreen.data();
    cutTriangleArea(screens[i0], screens[i1], screens[i2]);
}

void RSP::cutTriangleArea(const float4& p0, const float4& p1, const float4& p2) {
    PendingAreas& areas = pendingAreas;
    __m128 extent;
    if (!triangleExtent(p0, p1, p2, (areas.flags & 1u) != 0, extent)) return;
    // An extent that reaches the scissor has a cut that is not null, and the cut of the lowest and
    // highest values of such extents is the union of their cuts: gathered as floats, converted
    // when settled. Any other is cut now.
    const __m128 negated =
        _mm_movelh_ps(extent, _mm_xor_ps(_mm_movehl_ps(extent, extent),
                                         _mm_castsi128_ps(_mm_set1_epi32(int32_t(0x80000000u)))));
    if (_mm_movemask_ps(_mm_cmple_ps(negated, _mm_load_ps(areas.reach))) == 0xF) {
        _mm_store_ps(areas.gathered, _mm_min_ps(_mm_load_ps(areas.gathered), negated));
        return;
    }
    areas.counted = 1;
    const __m128i cut = clipLanes(fixedExtent(extent), lanes(areas.scissor));
    if (!nullLanes(cut)) growLanes(areas.cut, cut);
}

void RSP::openPendingAreas(Workload& workload, uint32_t pair, uint32_t flags, const FixedRect& scissor) {
    settleDrawnAreas();
    PendingAreas& areas = pendingAreas;
    constexpr float infinity = std::numeric_limits<float>::infinity();
    for (uint32_t k = 0; k < 4; ++k)
        areas.gathered[k] = infinity;
    for (int16_t& w : areas.worlds)
        w = 0x7FFF;
    areas.reach[0] = quarterAtMost(scissor.lrx);
    areas.reach[1] = quarterAtMost(scissor.lry);
    areas.reach[2] = -quarterAtLeast(scissor.ulx);
    areas.reach[3] = -quarterAtLeast(scissor.uly);
    areas.scissor = scissor;
    areas.cut.reset();
    areas.workload = &workload;
    areas.resets = workload.resets;
    areas.pair = pair;
    areas.flags = flags;
    areas.scissorNull = scissor.isNull() ? 1 : 0;
    areas.counted = 0;
}

void RSP::settlePendingAreas() {
    PendingAreas& areas = pendingAreas;
    const Workload* owner = areas.workload;
    areas.workload = nullptr;
    DrawStatus& status = state->drawStatus;
    for (uint32_t k = 0; k < 3; ++k) {
        status.minWorldIndex = std::min(status.minWorldIndex, uint16_t(areas.worlds[k] ^ 0x8000));
        status.maxWorldIndex = std::max(status.maxWorldIndex, uint16_t(areas.worlds[k + 4] ^ 0x7FFF));
    }
    // A gathered extent is finite: its lowest x is below infinity.
    const bool reached = areas.gathered[0] < std::numeric_limits<float>::infinity();
    if (areas.counted == 0 && !reached) return;
    // Nothing to widen when the workload was handed over or reset since.
    Workload& workload = state->currentWorkload();
    if (&workload != owner || workload.resets != areas.resets || areas.pair >= workload.fbPairCount) return;
    const __m128i scissorLanes = lanes(areas.scissor);
    FixedRect drawn = areas.cut;
    if (reached) {
        const __m128 gathered = _mm_load_ps(areas.gathered);
        const __m128 extent =
            _mm_movelh_ps(gathered, _mm_xor_ps(_mm_movehl_ps(gathered, gathered),
                                               _mm_castsi128_ps(_mm_set1_epi32(int32_t(0x80000000u)))));
        growLanes(drawn, clipLanes(fixedExtent(extent), scissorLanes));
    }
    FramebufferPair& pair = workload.fbPairs[areas.pair];
    growLanes(pair.drawRect, scissorLanes);
    const __m128i drawnLanes = lanes(drawn);
    growLanes(status.bounds, drawnLanes);
    growLanes(pair.drawColorRect, drawnLanes);
    if ((areas.flags & 2u) != 0) growLanes(pair.drawDepthRect, drawnLanes);
}

FramebufferPair& RSP::prepareTriangleDraw(Workload& workload) {
    RDP& rdp = *state->rdp;
    if (rdp.colorImageChanged || rdp.depthImageChanged) rdp.updateFramebufferPair();
    FramebufferPair& pair = workload.fbPairCount != 0 ? workload.fbPairs[workload.fbPairCount - 1]
                                                      : state->currentFramebufferPair(false);
    const int32_t type = getProjectionType();
    const Projection* last =
        pair.projectionCount != 0 ? &pair.projections[pair.projectionCount - 1] : nullptr;
    if (last == nullptr || last->transformsIndex != curViewProjIndex || last->type != type) {
        state->flush();
        addProjection(type);
    }
    DrawStatus& status = state->drawStatus;
    if (status.textureOn != textureOn || status.textureTile != textureTile ||
        status.textureLevels != textureLevels) {
        status.textureOn = textureOn;
        status.textureTile = textureTile;
        status.textureLevels = textureLevels;
        state->updateDrawStatusAttribute(DrawAttribute::Texture);
    }
    if (state->changedAttributes != 0 && state->flushIfAttributesChanged()) state->updateDrawStatus();
    return pair;
}

void RSP::vertexTestZ(uint32_t entry) {
    uint32_t v;
    if (!workloadVertex(entry, v)) return;
    extendedDrawMode = 1;
    extendedParameter = v;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
    recordTriangle(entry, entry, entry, false);
    extendedDrawMode = 0;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
}

void RSP::endVertexTestZ() {
    extendedDrawMode = 2;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
    recordTriangle(extendedParameter, extendedParameter, extendedParameter, true);
    extendedDrawMode = 0;
    state->updateDrawStatusAttribute(DrawAttribute::Extended);
}

bool RSP::workloadVertex(uint32_t entry, uint32_t& index) const {
    if (entry >= VertexCount) return false;
    index = vertexIndices[entry];
    return index < state->currentWorkload().drawData.posFloats.size() / 3;
}

void RSP::modifyVertex(uint32_t entry, uint32_t where, uint32_t value) {
    uint32_t v;
    if (!workloadVertex(entry, v)) return;
    DrawData& data = state->currentWorkload().drawData;
    if (usedVertices[entry] != 0) {
        // Earlier triangles keep the old values: the vertex is copied first.
        const uint32_t copy = uint32_t(data.posFloats.size() / 3);
        copyEntry(data.posFloats, v, 3);
        copyEntry(data.velFloats, v, 3);
        copyEntry(data.tcFloats, v, 2);
        copyEntry(data.tcVelFloats, v, 2);
        copyEntry(data.normColBytes, v, 4);
        copyEntry(data.viewProjIndices, v, 1);
        copyEntry(data.worldIndices, v, 1);
        copyEntry(data.fogIndices, v, 1);
        copyEntry(data.lightIndices, v, 1);
        copyEntry(data.lightCounts, v, 1);
        copyEntry(data.lookAtIndices, v, 1);
        copyEntry(data.posTransformed, v, 1);
        copyEntry(data.posScreen, v, 1);
        vertexIndices[entry] = v = copy;
        usedVertices[entry] = 0;
    }
    switch (where) {
    case 0x10:
        for (uint32_t b = 0; b < 4; ++b)
            data.normColBytes[size_t(v) * 4 + b] = uint8_t(value >> (24 - 8 * b));
        data.fogIndices[v] = 0;
        data.lightIndices[v] = 0;
        data.lightCounts[v] = 0;
        break;
    case 0x14:
        data.tcFloats[size_t(v) * 2 + 0] = float(int16_t(value >> 16)) / 32.0f;
        data.tcFloats[size_t(v) * 2 + 1] = float(int16_t(value)) / 32.0f;
        data.lookAtIndices[v] = 0;
        break;
    case 0x18:
        data.modifyPosUints.push_back(v * 2);
        data.modifyPosUints.push_back(value);
        data.posScreen[v].x = float(int16_t(value >> 16)) / 4.0f;
        data.posScreen[v].y = float(int16_t(value)) / 4.0f;
        break;
    case 0x1C:
        data.modifyPosUints.push_back(v * 2 + 1);
        data.modifyPosUints.push_back(value);
        data.posScreen[v].z = float(value) * (1.0f / 65536.0f);
        break;
    default:
        break;
    }
}

void RSP::branchTo(uint32_t address, DisplayList** position) const {
    // Aligned as the RSP's DMA reads it (a direct address keeps its low bits until here).
    uint8_t* target = state->fromRDRAM(fromSegmented(address) & ~7u, sizeof(DisplayList));
    if (target != nullptr) *position = reinterpret_cast<DisplayList*>(target) - 1;
}

void RSP::branchZ(uint32_t address, uint32_t entry, uint32_t z, DisplayList** position) {
    uint32_t v;
    if (!workloadVertex(entry, v)) return;
    const bool forcedOption =
        state->ext.enhancementConfig != nullptr && state->ext.enhancementConfig->f3dexForceBranch;
    const float screenZ = state->currentWorkload().drawData.posScreen[v].z;
    if (forcedOption || forceBranch || float(z) * (1.0f / 65536.0f) > screenZ * 1024.0f)
        branchTo(address, position);
}

void RSP::branchW(uint32_t address, uint32_t entry, uint32_t w, DisplayList** position) {
    uint32_t v;
    if (!workloadVertex(entry, v)) return;
    const bool forcedOption =
        state->ext.enhancementConfig != nullptr && state->ext.enhancementConfig->f3dexForceBranch;
    const float clipW = state->currentWorkload().drawData.posTransformed[v].w;
    if (forcedOption || forceBranch || float(w) > clipW) branchTo(address, position);
}

void RSP::setMatrixGroup(uint32_t id, bool push, bool projection, const TransformGroup& modes, bool edit) {
    trianglePath.valid = 0;
    if (!edit) {
        GroupStack& stack = projection ? projectionGroups : worldGroups;
        if (push && stack.count < GroupLevels) ++stack.count;
        TransformGroup& top = stack.groups[stack.count - 1];
        top = modes;
        top.id = id;
        stack.changed = 1;
        return;
    }
    Workload& workload = state->currentWorkload();
    DrawData& data = workload.drawData;
    const uint32_t physical = fromSegmented(id);
    // Each record is overwritten with the same fields whichever entry reaches it first, so the
    // order of the entries does not matter.
    const auto range = workload.matrixLookup.equalRange(physical);
    for (auto it = range.first; it != range.second; ++it) {
        const uint32_t t = it->second;
        uint32_t group;
        if (projection && t < data.viewProjTransformGroups.size()) {
            group = data.viewProjTransformGroups[t];
        } else if (t < data.worldTransformGroups.size()) {
            group = data.worldTransformGroups[t];
        } else {
            continue;
        }
        if (group >= data.transformGroups.size()) continue;
        TransformGroup& record = data.transformGroups[group];
        if (record.edit != 1) continue;
        const uint32_t keep = record.id;
        record = modes;
        record.id = keep;
    }
}

void RSP::popMatrixGroups(uint32_t count, bool projection) {
    trianglePath.valid = 0;
    GroupStack& stack = projection ? projectionGroups : worldGroups;
    const uint32_t popped = std::min<uint32_t>(count, uint32_t(stack.count - 1));
    if (popped == 0) return;
    stack.count -= int32_t(popped);
    stack.changed = 1;
}

} // namespace Lumo
