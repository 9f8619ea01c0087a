/*
 * Recomputes on the CPU, one vertex at a time, what the shading, modification, world-space and
 * depth-test passes should produce. Vectors are rows multiplied from the left, so in a product of
 * matrices the left one applies first, and the matrix and vector helpers at the top carry that
 * convention into each pass. appendVertex grows the per-vertex arrays of the draw data in step;
 * referenceProcess and referenceWorld read them back by vertex index. referenceModify then patches
 * shaded vertices in place, so it has to follow shading. Indices are not range-checked, so callers
 * must supply tables large enough for them.
 */
#include "vertex_shading_reference.h"

#include <algorithm>
#include <cmath>

namespace lumo_test {

using Lumo::float4;
using Lumo::float4x4;

namespace {

constexpr float NormalScale = 0.007874016f;
constexpr float ByteScale = 0.003921569f;
// Stretches an arccosine of 0 to pi over 0 to 1024, the range the linear look-at mapping also
// covers.
constexpr float AngleScale = 325.9493103f;
constexpr float AttenuationWrap = 1.000001f;

struct V3 {
    float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(V3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

template <typename Array> V3 floats3(const Array& a, uint32_t v) {
    return {a[3 * v], a[3 * v + 1], a[3 * v + 2]};
}

// A w of 1 adds the translation in row 3; a w of 0 leaves it out, as directions and normals need.
float4 pointTimes(V3 p, float w, const float4x4& m) {
    float4 r;
    for (size_t j = 0; j < 4; ++j) {
        r[j] = p.x * m[0][j] + p.y * m[1][j] + p.z * m[2][j] + w * m[3][j];
    }
    return r;
}

// d x M^T over the upper-left 3x3.
V3 timesTranspose(V3 d, const float4x4& m) {
    return {m[0][0] * d.x + m[0][1] * d.y + m[0][2] * d.z, m[1][0] * d.x + m[1][1] * d.y + m[1][2] * d.z,
            m[2][0] * d.x + m[2][1] * d.y + m[2][2] * d.z};
}

// A zero vector comes back unchanged instead of being divided by zero.
V3 normalized(V3 d) {
    const float len = std::sqrt(dot(d, d));
    return len > 0.0f ? d * (1.0f / len) : d;
}

} // namespace

// Each array must grow by its own stride on every call, because vertex v is later read at 3v, 2v,
// 4v or v.
void appendVertex(Lumo::DrawData& d, const VertexInput& v) {
    d.posFloats.insert(d.posFloats.end(), v.pos, v.pos + 3);
    d.velFloats.insert(d.velFloats.end(), v.vel, v.vel + 3);
    d.tcFloats.insert(d.tcFloats.end(), v.tc, v.tc + 2);
    d.tcVelFloats.insert(d.tcVelFloats.end(), v.tcVel, v.tcVel + 2);
    d.normColBytes.insert(d.normColBytes.end(), v.bytes, v.bytes + 4);
    d.viewProjIndices.push_back(v.viewProj);
    d.worldIndices.push_back(v.world);
    d.fogIndices.push_back(v.fog);
    d.lightIndices.push_back(v.lightIndex);
    d.lightCounts.push_back(v.lightCount);
    d.lookAtIndices.push_back(v.lookAt);
}

float4x4 referenceMultiply(const float4x4& a, const float4x4& b) {
    float4x4 r;
    for (size_t i = 0; i < 4; ++i) {
        r[i] = pointTimes({a[i][0], a[i][1], a[i][2]}, a[i][3], b);
    }
    return r;
}

float4x4 referenceInverseTranspose(const float4x4& m) {
    // Cofactor c[i][j] = (-1)^(i+j) det(minor without row i, column j); inverse = C^T / det, so
    // the inverse transpose is C / det.
    auto minor3 = [&](size_t row, size_t col) {
        float a[3][3];
        // r and c advance only past kept rows and columns, packing the remaining nine elements
        // into a 3x3.
        for (size_t i = 0, r = 0; i < 4; ++i) {
            if (i == row) continue;
            for (size_t j = 0, c = 0; j < 4; ++j) {
                if (j == col) continue;
                a[r][c++] = m[i][j];
            }
            ++r;
        }
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    float4x4 c;
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            c[i][j] = ((i + j) & 1 ? -1.0f : 1.0f) * minor3(i, j);
        }
    }
    // Expands along row 0 with the cofactors already computed. A zero determinant fills the result
    // with infinities or NaN, which referenceWorld answers with its default normal.
    const float det = m[0][0] * c[0][0] + m[0][1] * c[0][1] + m[0][2] * c[0][2] + m[0][3] * c[0][3];
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            c[i][j] /= det;
        }
    }
    return c;
}

std::vector<ShadedVertex> referenceProcess(const Lumo::DrawData& d, const std::vector<float4x4>& viewProj,
                                           const std::vector<float4x4>& world, uint32_t start, uint32_t count,
                                           float curFrameWeight) {
    std::vector<ShadedVertex> out(count);
    // The share of the velocity to step back: position 10, velocity 4 and weight 0.25 give 10 - 4
    // * 0.75 = 7, while weight 1 gives 10.
    const float behind = 1.0f - curFrameWeight;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = start + i;
        const uint32_t vp = d.viewProjIndices[v];
        const float4x4& w = world[d.worldIndices[v]];
        const float4x4 wvp = referenceMultiply(w, viewProj[vp]);
        const uint8_t* bytes = &d.normColBytes[4 * v];
        // The colour bytes are reread as signed: 0x81 is -127 and becomes about -1. The normal is
        // not renormalised, and -128 lands slightly beyond -1.
        const V3 n =
            V3{float(int8_t(bytes[0])), float(int8_t(bytes[1])), float(int8_t(bytes[2]))} * NormalScale;

        const V3 p = floats3(d.posFloats, v);
        const V3 q = p - floats3(d.velFloats, v) * behind;
        const float4 clip = pointTimes(q, 1.0f, wvp);
        // Keeps the divisions below finite; the substituted value is also what the output stores
        // as w.
        const float cw = clip.w == 0.0f ? 0.000001f : clip.w;

        float alpha;
        // Fog indices are one-based, with 0 meaning no fog. Fog replaces the vertex alpha: depth
        // 0.5 with mul 200 and offset 50 gives 150 / 255, about 0.59.
        if (d.fogIndices[v] > 0) {
            const Lumo::RSPFog& fog = d.rspFogs[d.fogIndices[v] - 1];
            alpha = std::clamp((std::max(clip.z, 0.0f) / cw * fog.mul + fog.offset) * ByteScale, 0.0f, 1.0f);
        } else {
            alpha = float(bytes[3]) * ByteScale;
        }

        Lumo::float2 tc{d.tcFloats[2 * v], d.tcFloats[2 * v + 1]};
        const uint16_t look = d.lookAtIndices[v];
        // Bit 0 turns on generated coordinates, bit 1 selects the arccosine mapping and the rest
        // is the table index: 11 (binary 1011) means entry 2 with arccosine.
        if ((look & 1) == 0) {
            tc.x -= d.tcVelFloats[2 * v] * behind;
            tc.y -= d.tcVelFloats[2 * v + 1] * behind;
        } else {
            const Lumo::RSPLookAt& r = d.rspLookAts[look >> 2];
            // Multiplying by the transpose brings the look-at axis into model space, so it can be
            // dotted with the untransformed normal.
            const V3 x = normalized(timesTranspose({r.x[0], r.x[1], r.x[2]}, w));
            const V3 y = normalized(timesTranspose({r.y[0], r.y[1], r.y[2]}, w));
            // Rounding or a long normal can push the product past 1, where acos would return NaN.
            const float dx = std::clamp(dot(n, x), -1.0f, 1.0f);
            const float dy = std::clamp(dot(n, y), -1.0f, 1.0f);
            float gx, gy;
            if ((look & 2) == 0) {
                gx = (dx + 1.0f) * 512.0f;
                gy = (dy + 1.0f) * 512.0f;
            } else {
                gx = std::acos(-dx) * AngleScale;
                gy = std::acos(-dy) * AngleScale;
            }
            // Here the incoming coordinates act as scales: 128 / 65536 * 512 = 1. Their velocity
            // is not applied on this path.
            tc.x = tc.x * (1.0f / 65536.0f) * gx;
            tc.y = tc.y * (1.0f / 65536.0f) * gy;
        }

        V3 rgb;
        if (d.lightCounts[v] == 0) {
            rgb = V3{float(bytes[0]), float(bytes[1]), float(bytes[2])} * ByteScale;
        } else {
            const uint32_t first = d.lightIndices[v];
            // The ambient light sits last in the vertex's range: first 5 and count 3 light with 5
            // and 6 over ambient 7. A count of 1 leaves ambient alone.
            const uint32_t last = first + d.lightCounts[v] - 1;
            const Lumo::RSPLight& ambient = d.rspLights[last];
            V3 sum{ambient.col[0], ambient.col[1], ambient.col[2]};
            for (uint32_t k = first; k < last; ++k) {
                const Lumo::RSPLight& light = d.rspLights[k];
                const V3 color{light.col[0], light.col[1], light.col[2]};
                const V3 posDir{light.posDir[0], light.posDir[1], light.posDir[2]};
                // A zero kc marks a directional light; otherwise posDir is a world-space position.
                if (light.kc == 0) {
                    const V3 dir = normalized(timesTranspose(posDir, w));
                    sum = sum + color * std::max(dot(n, dir), 0.0f);
                } else {
                    // Uses the position without the velocity step, unlike the clip position.
                    const float4 world4 = pointTimes(p, 1.0f, w);
                    V3 delta = posDir - V3{world4.x, world4.y, world4.z};
                    // The squared z difference counts twice: (1, 0, 2) gives sqrt(1 + 8) = 3.
                    // Dividing by this leaves delta shorter than unit length whenever z differs.
                    const float dist =
                        std::sqrt(delta.x * delta.x + delta.y * delta.y + 2.0f * (delta.z * delta.z));
                    if (dist > 0.0f) delta = delta * (1.0f / dist);
                    const V3 dir = timesTranspose(delta, w);
                    const float s = std::clamp(4.0f * dot(n, dir), 0.0f, 1.0f);
                    float att = 1.0f / (float(light.kq) * (1.0f / 524288.0f) * (dist * dist) +
                                        float(light.kl) * (1.0f / 32768.0f) * dist +
                                        float(light.kc) * 0.0625f + 0.5f);
                    // Values above 1 wrap instead of saturating: kc 1 at distance 0 gives 1 /
                    // 0.5625 = 1.778, which becomes about 0.778.
                    att = std::fmod(att, AttenuationWrap);
                    sum = sum + color * (s * att);
                }
            }
            rgb = {std::min(sum.x, 1.0f), std::min(sum.y, 1.0f), std::min(sum.z, 1.0f)};
        }

        // Viewports share the index of the view-projection matrix.
        const Lumo::RSPViewport& vpt = d.rspViewports[vp];
        // Screen x and y on the quarter-pixel grid.
        out[i].pos = {std::floor((clip.x / cw * vpt.scale[0] + vpt.translate[0]) * 4.0f) * 0.25f,
                      std::floor((-clip.y / cw * vpt.scale[1] + vpt.translate[1]) * 4.0f) * 0.25f,
                      clip.z / cw * vpt.scale[2] + vpt.translate[2], cw};
        out[i].tc = tc;
        out[i].col = {rgb.x, rgb.y, rgb.z, alpha};
    }
    return out;
}

// A key holds the vertex index above its lowest bit: 7 sets the depth of vertex 3, 6 its x and y.
// The value 0x0028FFFC means x = 40 / 4 = 10 and y = -4 / 4 = -1. A trailing key without a value
// is ignored.
void referenceModify(const std::vector<uint32_t>& modify, std::vector<ShadedVertex>& screen) {
    for (size_t i = 0; i + 1 < modify.size(); i += 2) {
        const uint32_t key = modify[i];
        const uint32_t value = modify[i + 1];
        ShadedVertex& s = screen[key >> 1];
        if (key & 1) {
            s.pos.z = float(value) * (1.0f / 65536.0f);
        } else {
            s.pos.x = float(int16_t(value >> 16)) * 0.25f;
            s.pos.y = float(int16_t(value & 0xFFFF)) * 0.25f;
        }
    }
}

std::vector<WorldVertex> referenceWorld(const Lumo::DrawData& d, const std::vector<float4x4>& world,
                                        const std::vector<float4x4>& invTWorld,
                                        const std::vector<float4x4>& prevWorld, uint32_t start,
                                        uint32_t count, float prevFrameWeight, float curFrameWeight) {
    std::vector<WorldVertex> out(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t v = start + i;
        const uint32_t w = d.worldIndices[v];
        const V3 p = floats3(d.posFloats, v);
        const V3 vel = floats3(d.velFloats, v);
        // Each position uses its own frame's matrix and weight, so the difference holds both
        // object and vertex motion. With identity matrices and weights 0.25 and 0.75 it is half
        // the vertex velocity in size.
        const float4 now = pointTimes(p - vel * (1.0f - curFrameWeight), 1.0f, world[w]);
        const float4 before = pointTimes(p - vel * (1.0f - prevFrameWeight), 1.0f, prevWorld[w]);
        const uint8_t* bytes = &d.normColBytes[4 * v];
        float4 normal{0, 0, 0, 1};
        if (bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0) {
            // The bytes need no scaling because the result is normalised.
            const float4 t =
                pointTimes({float(int8_t(bytes[0])), float(int8_t(bytes[1])), float(int8_t(bytes[2]))}, 0.0f,
                           invTWorld[w]);
            const V3 n = normalized({t.x, t.y, t.z});
            if (std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z)) {
                normal = {n.x, n.y, n.z, 1.0f};
            }
        }
        out[i].pos = now;
        out[i].norm = normal;
        out[i].vel = {now.x - before.x, now.y - before.y, now.z - before.z, now.w - before.w};
    }
    return out;
}

bool referenceTestZHides(const float4& s, float scaleX, float scaleY, const std::vector<float>& depth,
                         int32_t width, int32_t height) {
    // The cast truncates toward zero, so -0.5 lands in texel 0 and passes the bounds check.
    const int32_t x = int32_t(s.x * scaleX);
    const int32_t y = int32_t(s.y * scaleY);
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    // Equal depth hides too; a point outside the image never does.
    return depth[size_t(y) * size_t(width) + size_t(x)] <= s.z;
}

} // namespace lumo_test
