#version 450
// World-space pass: every vertex's interpolated world position, its world normal and its
// velocity since the previous output frame. A normal that the inverse transpose cannot give
// (a singular world matrix, as when a model is scaled to nothing) becomes (0, 0, 0, 1), the
// same as a vertex without a normal.
#include "rsp_common.glsl"
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPWorldCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
} cb;

layout(set = 0, binding = 1) uniform samplerBuffer srcPos;
layout(set = 0, binding = 2) uniform samplerBuffer srcVel;
layout(set = 0, binding = 3) uniform isamplerBuffer srcNorm;
layout(set = 0, binding = 4) uniform usamplerBuffer srcIndices;
layout(set = 0, binding = 5, std430) readonly buffer WorldMatrices { Matrix worldMats[]; };
layout(set = 0, binding = 6, std430) readonly buffer InverseTransposes { Matrix invTWorldMats[]; };
layout(set = 0, binding = 7, std430) readonly buffer PreviousWorldMatrices { Matrix prevWorldMats[]; };
layout(set = 0, binding = 8, std430) buffer WorldPositions { vec4 dstPos[]; };
layout(set = 0, binding = 9, std430) buffer WorldNormals { vec4 dstNorm[]; };
layout(set = 0, binding = 10, std430) buffer WorldVelocities { vec4 dstVel[]; };

void main() {
    const uint i = gl_GlobalInvocationID.x;
    if (i >= cb.vertexCount) {
        return;
    }
    const uint v = cb.vertexStart + i;
    const uint w = texelFetch(srcIndices, int(v)).r;
    const int p3 = int(3u * v);
    const vec3 pos = vec3(texelFetch(srcPos, p3).r, texelFetch(srcPos, p3 + 1).r, texelFetch(srcPos, p3 + 2).r);
    const vec3 vel = vec3(texelFetch(srcVel, p3).r, texelFetch(srcVel, p3 + 1).r, texelFetch(srcVel, p3 + 2).r);
    const vec4 world = rowTimes(vec4(pos - (1.0 - cb.curFrameWeight) * vel, 1.0), worldMats[w]);
    const vec4 previous = rowTimes(vec4(pos - (1.0 - cb.prevFrameWeight) * vel, 1.0), prevWorldMats[w]);

    const int c4 = int(4u * v);
    const ivec3 bytes = ivec3(texelFetch(srcNorm, c4).r, texelFetch(srcNorm, c4 + 1).r, texelFetch(srcNorm, c4 + 2).r);
    vec4 normal = vec4(0.0, 0.0, 0.0, 1.0);
    if (any(notEqual(bytes, ivec3(0)))) {
        const vec3 n = normalize(rowTimes(vec4(vec3(bytes), 0.0), invTWorldMats[w]).xyz);
        if (!any(isnan(n)) && !any(isinf(n))) {
            normal = vec4(n, 1.0);
        }
    }
    dstPos[v] = world;
    dstNorm[v] = normal;
    dstVel[v] = world - previous;
}
