// Vertex loading and processing: console vertices into the vertex buffer, and per vertex the
// model-space inputs and the indices into the workload's per-frame tables of transforms,
// lights, fog and look-ats that the GPU vertex pass evaluates. The CPU keeps each vertex's
// clip-space and screen position for triangle areas and depth branches.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <emmintrin.h>
#include <smmintrin.h>

#include "Lumo/draw_attribute.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/rdp.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"

namespace Lumo {

namespace {

constexpr uint32_t LightingBit = 0x20000;
constexpr uint32_t FogBit = 0x10000;
constexpr uint32_t TextureGenerationBit = 0x40000;
constexpr uint32_t LinearGenerationBit = 0x80000;
constexpr uint32_t PointLightingBit = 0x400000;

// Console values in guest memory or in the vertex buffer (host word order).
uint8_t consoleByte(const uint8_t* record, uint32_t k) {
    return record[k ^ 3u];
}
int16_t consoleHalf(const uint8_t* record, uint32_t k) {
    int16_t value;
    std::memcpy(&value, record + (k ^ 2u), sizeof(value));
    return value;
}
void setConsoleHalf(uint8_t* record, uint32_t k, int16_t value) {
    std::memcpy(record + (k ^ 2u), &value, 2);
}

// Four floats in one register (GCC vector extension): element-wise operations round exactly
// as the scalar ones do.
using Float4 = float __attribute__((vector_size(16)));
Float4 load(const float4& v) {
    Float4 out;
    std::memcpy(&out, &v, sizeof(out));
    return out;
}
float4 toFloat4(const Float4& v) {
    float4 out;
    std::memcpy(static_cast<void*>(&out), &v, sizeof(out));
    return out;
}

// Clip and screen positions of `count` vertices (three floats each at `p`), appended to `clips`
// and `screens`, through the rows of the modelview-projection and the viewport (scale with y
// negated, translate). Screen x and y are snapped down to the quarter pixel, as the signal
// processor stores them: floor(4v) / 4, z and w untouched. Two builds of the same loop: SSE4.1
// floors in one instruction; the SSE2 baseline steps a truncation down where it rounded up, and
// lets lanes whose 4v is 2^23 or more in magnitude (or not finite), already on the grid, pass
// through.
struct ScreenTransform {
    Float4 rows[4];
    Float4 scale, translate;
};

__attribute__((target("sse4.1"))) void screenPositionsSSE41(const ScreenTransform& t, const float* p,
                                                            uint32_t count, std::vector<float4>& clips,
                                                            std::vector<float4>& screens) {
    const __m128 toQuarters = _mm_setr_ps(4.0f, 4.0f, 1.0f, 1.0f);
    const __m128 fromQuarters = _mm_setr_ps(0.25f, 0.25f, 1.0f, 1.0f);
    // Locals, not the record: the stores below could otherwise alias it and force reloads.
    const Float4 r0 = t.rows[0], r1 = t.rows[1], r2 = t.rows[2], r3 = t.rows[3];
    const Float4 scale = t.scale, translate = t.translate;
    for (uint32_t k = 0; k < count; ++k, p += 3) {
        const Float4 clip = p[0] * r0 + p[1] * r1 + p[2] * r2 + r3;
        const __m128 screen = __m128(translate + scale * clip / clip[3]);
        const __m128 snapped = _mm_mul_ps(_mm_floor_ps(_mm_mul_ps(screen, toQuarters)), fromQuarters);
        Float4 out = Float4(_mm_blend_ps(screen, snapped, 0x3));
        out[3] = 0.0f;
        clips.push_back(toFloat4(clip));
        screens.push_back(toFloat4(out));
    }
}

void screenPositionsSSE2(const ScreenTransform& t, const float* p, uint32_t count, std::vector<float4>& clips,
                         std::vector<float4>& screens) {
    const __m128 toQuarters = _mm_setr_ps(4.0f, 4.0f, 1.0f, 1.0f);
    const __m128 xy = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, 0, 0));
    // Locals, not the record: the stores below could otherwise alias it and force reloads.
    const Float4 r0 = t.rows[0], r1 = t.rows[1], r2 = t.rows[2], r3 = t.rows[3];
    const Float4 scale = t.scale, translate = t.translate;
    for (uint32_t k = 0; k < count; ++k, p += 3) {
        const Float4 clip = p[0] * r0 + p[1] * r1 + p[2] * r2 + r3;
        const __m128 v = __m128(translate + scale * clip / clip[3]);
        const __m128 q = _mm_mul_ps(v, toQuarters);
        const __m128 truncated = _mm_cvtepi32_ps(_mm_cvttps_epi32(q));
        const __m128 floored =
            _mm_sub_ps(truncated, _mm_and_ps(_mm_cmpgt_ps(truncated, q), _mm_set1_ps(1.0f)));
        const __m128 snapped = _mm_mul_ps(floored, _mm_set1_ps(0.25f));
        const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), q), _mm_set1_ps(8388608.0f));
        const __m128 use = _mm_and_ps(small, xy);
        Float4 out = Float4(_mm_or_ps(_mm_and_ps(use, snapped), _mm_andnot_ps(use, v)));
        out[3] = 0.0f;
        clips.push_back(toFloat4(clip));
        screens.push_back(toFloat4(out));
    }
}

const bool HasSSE41 = __builtin_cpu_supports("sse4.1");

// Appends `count` elements and returns the first of them: value-initialised in a std::vector,
// unset in a VertexArray (whose caller writes them all).
template <typename T, typename Allocator> T* appendElements(std::vector<T, Allocator>& array, size_t count) {
    const size_t size = array.size();
    array.resize(size + count);
    return array.data() + size;
}

// `count` copies of `value`, sixteen bytes at a time.
template <typename T> void fillElements(T* out, size_t count, T value) {
    constexpr size_t Lanes = 16 / sizeof(T);
    T chunk[Lanes];
    for (size_t lane = 0; lane < Lanes; ++lane)
        chunk[lane] = value;
    size_t i = 0;
    for (; i + Lanes <= count; i += Lanes)
        std::memcpy(out + i, chunk, sizeof(chunk));
    for (; i < count; ++i)
        out[i] = value;
}

bool fits(uint32_t first, uint32_t count) {
    return first <= 255 && first + count <= RSP::VertexCount;
}

// x.R0 + y.R1 + z.R2.
void transformDirection(const float4x4& m, float x, float y, float z, float out[3]) {
    for (int c = 0; c < 3; ++c)
        out[c] = x * m[0][c] + y * m[1][c] + z * m[2][c];
}

} // namespace

void RSP::setVertex(uint32_t address, uint32_t count, uint32_t first) {
    if (!fits(first, count)) return;
    const uint32_t resolved = fromSegmented(address);
    const uint8_t* source = state->fromRDRAM(resolved, count * 16);
    if (source == nullptr) return;
    std::memcpy(vertices[first], source, size_t(count) * 16);
    processVertices(resolved, first, first + count, 16);
}

void RSP::setVertexColorIndexed(uint32_t address, uint32_t count, uint32_t first) {
    if (!fits(first, count)) return;
    const uint32_t resolved = fromSegmentedWord(address);
    const uint8_t* source = state->fromRDRAM(resolved, count * 12);
    if (source == nullptr) return;
    // Every colour first: a command with one colour outside readable memory loads nothing.
    const uint8_t* colors[VertexCount];
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t index = consoleByte(source + k * 12, 7);
        colors[k] = state->fromRDRAM(vertexColorTableAddress + index, 4);
        if (colors[k] == nullptr) return;
    }
    for (uint32_t k = 0; k < count; ++k) {
        // The record's fields are not word aligned in the 12-byte layout: read by console offset.
        const uint32_t recordAddress = resolved + k * 12;
        uint8_t* entry = vertices[first + k];
        auto half = [&](uint32_t offset) {
            const uint32_t a = recordAddress + offset;
            int16_t value;
            std::memcpy(&value, state->rdramBase + (a ^ 2u), 2);
            return value;
        };
        setConsoleHalf(entry, 0, half(0));
        setConsoleHalf(entry, 2, half(2));
        setConsoleHalf(entry, 4, half(4));
        setConsoleHalf(entry, 8, half(8));
        setConsoleHalf(entry, 10, half(10));
        const uint32_t colorAddress = vertexColorTableAddress + consoleByte(source + k * 12, 7);
        for (uint32_t b = 0; b < 4; ++b)
            entry[(12 + b) ^ 3u] = state->rdramBase[(colorAddress + b) ^ 3u];
    }
    processVertices(resolved, first, first + count, 12);
}

void RSP::setExtendedVertices(uint32_t address, uint32_t count, uint32_t first) {
    if (!fits(first, count)) return;
    const uint32_t resolved = fromSegmented(address);
    const uint8_t* source = state->fromRDRAM(resolved, count * 24);
    if (source == nullptr) return;
    DrawData& data = state->currentWorkload().drawData;
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* record = source + k * 24;
        for (uint32_t c = 0; c < 3; ++c)
            data.velFloats.push_back(float(consoleHalf(record, c * 2)) -
                                     float(consoleHalf(record, 16 + c * 2)));
        data.tcVelFloats.push_back(0.0f);
        data.tcVelFloats.push_back(0.0f);
        std::memcpy(vertices[first + k], record, 16);
    }
    processVertices(resolved, first, first + count, 24);
}

void RSP::setVertexColorBase(uint32_t address) {
    vertexColorTableAddress = fromSegmented(address);
}

void RSP::setExtendedVertexSource(bool enabled, uint32_t slot, uint32_t floatsAddress, uint32_t baseAddress) {
    if (slot > 1) return;
    extendedVertexSource.enabled[slot] = uint8_t(enabled);
    extendedVertexSource.floatsAddress[slot] = floatsAddress;
    extendedVertexSource.baseAddress[slot] = baseAddress;
}

void RSP::addProjection(int32_t type) {
    trianglePath.valid = 0;
    Workload& workload = state->currentWorkload();
    DrawData& data = workload.drawData;
    if (projectionGroups.changed) {
        projectionGroups.appendedIndex = uint32_t(data.transformGroups.size());
        data.transformGroups.push_back(projectionGroups.groups[projectionGroups.count - 1]);
        projectionGroups.changed = 0;
    }
    if (projectionChanged || viewportChanged) {
        const int32_t i = projectionCount - 1;
        curViewProjIndex = uint16_t(data.viewTransforms.size());
        workload.matrixLookup.insert(projectionPhysicalAddress[i],
                                     uint32_t(data.viewProjTransformGroups.size()));
        data.viewTransforms.push_back(multiply(invExtendedMatrixA, viewStack[i]));
        data.projTransforms.push_back(multiply(invExtendedMatrixB, projectionStack[i]));
        data.viewProjTransforms.push_back(multiply(invExtendedMatrixAB, mergedProjectionStack[i]));
        data.viewProjTransformGroups.push_back(projectionGroups.appendedIndex);
        const Viewport& v = viewportStack[viewportCount - 1];
        RSPViewport viewport;
        std::memcpy(viewport.scale, v.scale, sizeof(viewport.scale));
        std::memcpy(viewport.translate, v.translate, sizeof(viewport.translate));
        data.rspViewports.push_back(viewport);
        data.viewportOrigins.push_back(viewportOrigins[viewportCount - 1]);
        data.viewportClipRatios.insert(data.viewportClipRatios.end(), std::begin(clipRatios),
                                       std::end(clipRatios));
        projectionChanged = 0;
        viewportChanged = 0;
    }
    curProjectionIndex = int32_t(state->currentFramebufferPair(false).addProjection(curViewProjIndex, type));
}

void RSP::clearUsedVertices(uint32_t first, uint32_t end) {
    std::fill(usedVertices + first, usedVertices + end, uint8_t(0));
}

void RSP::processVertices(uint32_t address, uint32_t first, uint32_t end, uint32_t stride) {
    Workload& workload = state->currentWorkload();
    DrawData& data = workload.drawData;

    // 1. World group.
    if (worldGroups.changed) {
        worldGroups.appendedIndex = uint32_t(data.transformGroups.size());
        data.transformGroups.push_back(worldGroups.groups[worldGroups.count - 1]);
        worldGroups.changed = 0;
    }

    // 2. Modelview-projection.
    const bool changed = modelViewProjection.changed != 0;
    const bool forced = modelViewProjection.forced != 0;
    if (changed) {
        modelViewProjection.matrix = multiply(modelView(), mergedProjection());
        modelViewProjection.changed = modelViewProjection.forced = 0;
        curWorldIndex = uint16_t(data.worldTransforms.size());
        data.worldTransforms.push_back(multiply(modelView(), extendedMatrixAB));
    } else if (forced) {
        modelViewProjection.forced = 0;
        const int32_t i = projectionCount - 1;
        if (!invMergedProjectionValid) {
            invMergedProjectionStack[i] = inverse(mergedProjectionStack[i]);
            invMergedProjectionValid = 1;
        }
        curWorldIndex = uint16_t(data.worldTransforms.size());
        data.worldTransforms.push_back(
            multiply(multiply(modelViewProjection.matrix, invMergedProjectionStack[i]), extendedMatrixAB));
    }
    if (changed || forced) {
        const int32_t top = modelViewCount - 1;
        workload.matrixLookup.insert(modelViewPhysicalAddress[top],
                                     uint32_t(data.worldTransformGroups.size()));
        data.worldTransformGroups.push_back(worldGroups.appendedIndex);
        data.worldSegmentedAddresses.push_back(modelViewSegmentedAddress[top]);
        data.worldPhysicalAddresses.push_back(modelViewPhysicalAddress[top]);
        data.vertexLoadStarts.push_back(uint32_t(data.posFloats.size() / 3));
    }

    // 3. Projection.
    if (curProjectionIndex < 0 || projectionChanged || viewportChanged) {
        state->flush();
        addProjection(getProjectionType());
    }

    // 4. Lights, fog and look-at.
    const uint32_t g = geometryMode();
    const bool lighting = (g & LightingBit) != 0;
    if (lighting) {
        if (lightsChanged) {
            lightRecordIndex = int32_t(data.rspLights.size());
            lightRecordCount = lightCount + 1;
            const bool pointLights = pointLightingAllowed && (g & PointLightingBit) != 0;
            for (int32_t slot = 0; slot <= lightCount; ++slot) {
                const uint8_t* l = lights[slot];
                RSPLight light;
                for (int c = 0; c < 3; ++c) {
                    light.col[c] = float(l[c]) / 255.0f;
                    light.colc[c] = float(l[4 + c]) / 255.0f;
                }
                if (l[3] == 0 || !pointLights) {
                    transformDirection(extendedMatrixAB, float(int8_t(l[8])), float(int8_t(l[9])),
                                       float(int8_t(l[10])), light.posDir);
                } else {
                    for (int c = 0; c < 3; ++c)
                        light.posDir[c] = float(int16_t(uint16_t((l[8 + 2 * c] << 8) | l[9 + 2 * c])));
                    light.kc = l[3];
                    light.kl = l[7];
                    light.kq = l[14];
                }
                data.rspLights.push_back(light);
            }
            state->updateDrawStatusAttribute(DrawAttribute::Lights);
            lightsChanged = 0;
        }
        curLightIndex = uint16_t(lightRecordIndex);
        curLightCount = uint8_t(lightRecordCount);
    } else {
        curLightIndex = 0;
        curLightCount = 0;
    }
    if ((g & FogBit) != 0) {
        if (fogChanged) {
            fogRecordIndex = int32_t(data.rspFogs.size());
            data.rspFogs.push_back(RSPFog{fogMultiplier, fogOffset});
            fogChanged = 0;
        }
        curFogIndex = uint16_t(fogRecordIndex + 1);
    } else {
        curFogIndex = 0;
    }
    const bool generation = lighting && (g & TextureGenerationBit) != 0;
    if (generation) {
        if (lookAtChanged) {
            lookAtRecordIndex = int32_t(data.rspLookAts.size());
            RSPLookAt lookAt;
            transformDirection(extendedMatrixAB, lookAtX.x, lookAtX.y, lookAtX.z, lookAt.x);
            transformDirection(extendedMatrixAB, lookAtY.x, lookAtY.y, lookAtY.z, lookAt.y);
            data.rspLookAts.push_back(lookAt);
            lookAtChanged = 0;
        }
        curLookAtIndex = uint16_t(lookAtRecordIndex * 4 + 1 + ((g & LinearGenerationBit) != 0 ? 2 : 0));
    } else {
        curLookAtIndex = 0;
    }

    // 5. Per vertex. Each array grows once per batch; the indices are the same for the batch.
    // Texture coordinates do not depend on the overrides below: they are written here too.
    const uint32_t n = uint32_t(data.posFloats.size() / 3);
    const uint32_t count = end - first;
    float* positions = appendElements(data.posFloats, size_t(count) * 3);
    uint8_t* colors = appendElements(data.normColBytes, size_t(count) * 4);
    float* tc = appendElements(data.tcFloats, size_t(count) * 2);
    fillElements(appendElements(data.viewProjIndices, count), count, curViewProjIndex);
    fillElements(appendElements(data.worldIndices, count), count, curWorldIndex);
    fillElements(appendElements(data.fogIndices, count), count, curFogIndex);
    fillElements(appendElements(data.lightIndices, count), count, curLightIndex);
    fillElements(appendElements(data.lightCounts, count), count, curLightCount);
    fillElements(appendElements(data.lookAtIndices, count), count, curLookAtIndex);
    // A record's halves in host word order: y, x, flag, z, t, s, then the colour bytes. (s x
    // scale) 2^-21 rounds once: the product is exact in double and below 2^31, so rounding it to
    // single precision gives the float of the 32-bit product (adding +0 turns the -0 of a negative
    // s times 0 into the integer product's +0), and scaling by a power of two commutes with
    // rounding.
    constexpr float Unit = 1.0f / 2097152.0f;
    const __m128d textureScale = _mm_setr_pd(double(textureScaleS), double(textureScaleT));
    for (uint32_t k = 0; k < count; ++k) {
        const uint8_t* v = vertices[first + k];
        const __m128i record = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
        // x, y, z, flag and s, t, then sign-extended to 32 bits.
        const __m128i ordered = _mm_shufflehi_epi16(_mm_shufflelo_epi16(record, _MM_SHUFFLE(2, 3, 0, 1)),
                                                    _MM_SHUFFLE(3, 2, 0, 1));
        const __m128 xyz = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(ordered, ordered), 16));
        std::memcpy(positions + size_t(k) * 3, &xyz, 12);
        if (!generation) {
            const __m128i st = _mm_srai_epi32(_mm_unpackhi_epi16(ordered, ordered), 16);
            const __m128 scaled = _mm_mul_ps(
                _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(st), textureScale), _mm_setzero_pd())),
                _mm_set1_ps(Unit));
            _mm_storel_pi(reinterpret_cast<__m64*>(tc + size_t(k) * 2), scaled);
        }
        // Bytes 12 to 15 in console order: the host word at 12, byte-swapped.
        uint32_t word;
        std::memcpy(&word, v + 12, 4);
        word = __builtin_bswap32(word);
        std::memcpy(colors + size_t(k) * 4, &word, 4);
        vertexIndices[first + k] = n + k;
    }
    if (generation) {
        const float scaleS = float(textureScaleS), scaleT = float(textureScaleT);
        for (uint32_t k = 0; k < count; ++k) {
            tc[k * 2 + 0] = scaleS;
            tc[k * 2 + 1] = scaleT;
        }
    }
    clearUsedVertices(first, end);
    if (stride != 24) {
        // Zero velocities: value-initialised.
        appendElements(data.velFloats, size_t(count) * 3);
        appendElements(data.tcVelFloats, size_t(count) * 2);
    }

    // 6. Overrides from the extended vertex sources: only for a batch that lies at or after the
    // base, whose floats all lie inside readable guest memory.
    for (uint32_t slot = 0; slot < 2; ++slot) {
        if (!extendedVertexSource.enabled[slot] || count == 0) continue;
        const uint32_t floats = fromSegmented(extendedVertexSource.floatsAddress[slot]);
        const uint32_t base = fromSegmented(extendedVertexSource.baseAddress[slot]);
        if (address < base) continue;
        const uint64_t b = (address - base) / stride;
        const uint64_t offset = uint64_t(floats) + b * 12;
        const uint8_t* source = offset + uint64_t(count) * 12 <= 0xFFFFFFFFull
                                    ? state->fromRDRAM(uint32_t(offset), count * 12)
                                    : nullptr;
        if (source == nullptr) continue;
        float* target = (slot == 0 ? data.posFloats.data() : data.velFloats.data()) + size_t(n) * 3;
        std::memcpy(target, source, size_t(count) * 12);
    }

    // 7. Clip and screen positions. Whole rows at a time: the products and sums are those of the
    // scalar forms, in the same order, so the results are the same to the bit; screen y subtracts by adding
    // the product with the negated scale. Screen x and y end on the quarter-pixel grid, as the GPU vertex
    // pass leaves them.
    const float4x4& m = modelViewProjection.matrix;
    const Viewport& viewport = viewportStack[viewportCount - 1];
    const Float4 row0 = load(m[0]), row1 = load(m[1]), row2 = load(m[2]), row3 = load(m[3]);
    const Float4 scale = {viewport.scale[0], -viewport.scale[1], viewport.scale[2], 0.0f};
    const Float4 translate = {viewport.translate[0], viewport.translate[1], viewport.translate[2], 0.0f};
    const float* p = data.posFloats.data() + size_t(n) * 3;
    // Appended one by one: each element is written once (growing by the batch would zero them
    // first), and the arrays keep their capacity from frame to frame.
    std::vector<float4>& clips = data.posTransformed;
    std::vector<float4>& screens = data.posScreen;
    const ScreenTransform transform{{row0, row1, row2, row3}, scale, translate};
    if (HasSSE41)
        screenPositionsSSE41(transform, p, count, clips, screens);
    else
        screenPositionsSSE2(transform, p, count, clips, screens);
}

} // namespace Lumo
