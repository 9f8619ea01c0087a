#version 450
// Vertex shading: every vertex's screen position, texture coordinate and colour from its
// model-space inputs and the workload's tables, with the interpolated transforms of the frame
// being drawn. One invocation per vertex of [vertexStart, vertexStart + vertexCount).
#include "rsp_common.glsl"
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
} cb;

struct RSPViewport {
    float scale[3];
    float translate[3];
};
struct RSPFog {
    float mul;
    float offset;
};
struct RSPLight {
    float posDir[3];
    float col[3];
    float colc[3];
    uint kc;
    uint kl;
    uint kq;
};
struct RSPLookAt {
    float x[3];
    float y[3];
};

// One component per element: vertex v's n components are elements n * v to n * v + n - 1.
layout(set = 0, binding = 1) uniform samplerBuffer srcPos;
layout(set = 0, binding = 2) uniform samplerBuffer srcVel;
layout(set = 0, binding = 3) uniform samplerBuffer srcTc;
layout(set = 0, binding = 4) uniform samplerBuffer srcTcVel;
layout(set = 0, binding = 5) uniform usamplerBuffer srcCol;
layout(set = 0, binding = 6) uniform isamplerBuffer srcNorm;
layout(set = 0, binding = 7) uniform usamplerBuffer srcViewProjIndices;
layout(set = 0, binding = 8) uniform usamplerBuffer srcWorldIndices;
layout(set = 0, binding = 9) uniform usamplerBuffer srcFogIndices;
layout(set = 0, binding = 10) uniform usamplerBuffer srcLightIndices;
layout(set = 0, binding = 11) uniform usamplerBuffer srcLightCounts;
layout(set = 0, binding = 12) uniform usamplerBuffer srcLookAtIndices;
layout(set = 0, binding = 13, std430) readonly buffer Viewports { RSPViewport rspViewportVector[]; };
layout(set = 0, binding = 14, std430) readonly buffer Fogs { RSPFog rspFogVector[]; };
layout(set = 0, binding = 15, std430) readonly buffer Lights { RSPLight rspLightVector[]; };
layout(set = 0, binding = 16, std430) readonly buffer LookAts { RSPLookAt rspLookAtVector[]; };
layout(set = 0, binding = 17, std430) readonly buffer ViewProjTransforms { Matrix viewProjTransforms[]; };
layout(set = 0, binding = 18, std430) readonly buffer WorldTransforms { Matrix worldTransforms[]; };
layout(set = 0, binding = 19, std430) buffer ScreenPositions { vec4 dstPos[]; };
layout(set = 0, binding = 20, std430) buffer TexCoords { vec2 dstTc[]; };
layout(set = 0, binding = 21, std430) buffer Colors { vec4 dstCol[]; };

const float NormalScale = 0.007874016;    // 1/127
const float ByteScale = 0.003921569;      // 1/255
const float AngleScale = 325.9493103;     // 1024/pi
const float AttenuationWrap = 1.000001;   // 1 + 8 * 2^-23
const float TexScale = 1.0 / 65536.0;

vec3 floats3(samplerBuffer b, uint v) {
    const int i = int(3u * v);
    return vec3(texelFetch(b, i).r, texelFetch(b, i + 1).r, texelFetch(b, i + 2).r);
}

vec2 floats2(samplerBuffer b, uint v) {
    const int i = int(2u * v);
    return vec2(texelFetch(b, i).r, texelFetch(b, i + 1).r);
}

// Arc cosine to within a few single-precision ulps. The built-in may be a coarse approximation
// on some drivers (off by some 1e-5 radians), which would show as texture swimming.
float preciseAsin(float x) {
    const float z = x * x;
    return ((((4.2163199048e-2 * z + 2.4181311049e-2) * z + 4.5470025998e-2) * z + 7.4953002686e-2) * z +
            1.6666752422e-1) * z * x + x;
}

float preciseAcos(float x) {
    if (x > 0.5) {
        return 2.0 * preciseAsin(sqrt((1.0 - x) * 0.5));
    }
    if (x < -0.5) {
        return 3.14159265 - 2.0 * preciseAsin(sqrt((1.0 + x) * 0.5));
    }
    return 1.57079633 - preciseAsin(x);
}

vec3 normalized(vec3 d) {
    const float len = length(d);
    return len > 0.0 ? d / len : d;
}

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i >= cb.vertexCount) {
        return;
    }
    const uint v = cb.vertexStart + i;
    const float behind = 1.0 - cb.curFrameWeight;

    const uint vp = texelFetch(srcViewProjIndices, int(v)).r;
    const Matrix world = worldTransforms[texelFetch(srcWorldIndices, int(v)).r];
    const Matrix worldViewProj = multiply(world, viewProjTransforms[vp]);

    const int c4 = int(4u * v);
    const vec3 n = vec3(texelFetch(srcNorm, c4).r, texelFetch(srcNorm, c4 + 1).r, texelFetch(srcNorm, c4 + 2).r) *
                   NormalScale;

    const vec3 p = floats3(srcPos, v);
    const vec3 q = p - floats3(srcVel, v) * behind;
    const vec4 clip = rowTimes(vec4(q, 1.0), worldViewProj);
    const float w = clip.w == 0.0 ? 0.000001 : clip.w;

    // Alpha: the fog record's ramp over depth, or the vertex's own fourth byte.
    float alpha;
    const uint fogIndex = texelFetch(srcFogIndices, int(v)).r;
    if (fogIndex > 0u) {
        const RSPFog fog = rspFogVector[fogIndex - 1u];
        alpha = clamp((max(clip.z, 0.0) / w * fog.mul + fog.offset) * ByteScale, 0.0, 1.0);
    } else {
        alpha = float(texelFetch(srcCol, c4 + 3).r) * ByteScale;
    }

    // Texture coordinate: the stored one moved back along its velocity, or generated from the
    // normal against the look-at pair (the stored pair then holds the texture scales).
    vec2 tc = floats2(srcTc, v);
    const uint lookAtWord = texelFetch(srcLookAtIndices, int(v)).r;
    if ((lookAtWord & 1u) == 0u) {
        tc -= floats2(srcTcVel, v) * behind;
    } else {
        const RSPLookAt lookAt = rspLookAtVector[lookAtWord >> 2];
        const vec3 x = normalized(timesTranspose(vec3(lookAt.x[0], lookAt.x[1], lookAt.x[2]), world));
        const vec3 y = normalized(timesTranspose(vec3(lookAt.y[0], lookAt.y[1], lookAt.y[2]), world));
        const vec2 d = vec2(clamp(dot(n, x), -1.0, 1.0), clamp(dot(n, y), -1.0, 1.0));
        vec2 g;
        if ((lookAtWord & 2u) == 0u) {
            g = (d + 1.0) * 512.0;
        } else {
            g = vec2(preciseAcos(-d.x), preciseAcos(-d.y)) * AngleScale;
        }
        tc = tc * TexScale * g;
    }

    // Colour: unlit vertices keep their bytes; lit ones start from the ambient light (the last
    // record of their range) and add each light of the range.
    vec3 rgb;
    const uint lightCount = texelFetch(srcLightCounts, int(v)).r;
    if (lightCount == 0u) {
        rgb = vec3(texelFetch(srcCol, c4).r, texelFetch(srcCol, c4 + 1).r, texelFetch(srcCol, c4 + 2).r) *
              ByteScale;
    } else {
        const uint first = texelFetch(srcLightIndices, int(v)).r;
        const uint last = first + lightCount - 1u;
        const RSPLight ambient = rspLightVector[last];
        vec3 sum = vec3(ambient.col[0], ambient.col[1], ambient.col[2]);
        for (uint k = first; k < last; ++k) {
            const RSPLight light = rspLightVector[k];
            const vec3 color = vec3(light.col[0], light.col[1], light.col[2]);
            const vec3 posDir = vec3(light.posDir[0], light.posDir[1], light.posDir[2]);
            if (light.kc == 0u) {
                const vec3 dir = normalized(timesTranspose(posDir, world));
                sum += color * max(dot(n, dir), 0.0);
            } else {
                const vec3 position = rowTimes(vec4(p, 1.0), world).xyz;
                vec3 delta = posDir - position;
                const float distance = sqrt(delta.x * delta.x + delta.y * delta.y + 2.0 * (delta.z * delta.z));
                if (distance > 0.0) {
                    delta /= distance;
                }
                const vec3 dir = timesTranspose(delta, world);
                const float s = clamp(4.0 * dot(n, dir), 0.0, 1.0);
                float att = 1.0 / (float(light.kq) * (1.0 / 524288.0) * (distance * distance) +
                                   float(light.kl) * (1.0 / 32768.0) * distance + float(light.kc) * 0.0625 + 0.5);
                att -= AttenuationWrap * trunc(att / AttenuationWrap);
                sum += color * (s * att);
            }
        }
        rgb = min(sum, vec3(1.0));
    }

    const RSPViewport viewport = rspViewportVector[vp];
    // The signal processor keeps screen x and y in quarter pixels: snapped down to that grid,
    // edges land where its rasteriser puts them at every resolution scale.
    const vec2 screen = vec2(clip.x / w * viewport.scale[0] + viewport.translate[0],
                             -clip.y / w * viewport.scale[1] + viewport.translate[1]);
    dstPos[v] = vec4(floor(screen * 4.0) * 0.25, clip.z / w * viewport.scale[2] + viewport.translate[2], w);
    dstTc[v] = tc;
    dstCol[v] = vec4(rgb, alpha);
}
