#version 450
// Smooth normals: one thread per index of the range [indexStart, indexStart + indexCount) of
// srcFaceIndices (three per triangle); it sums the area-weighted normals of every triangle of
// the range that uses the same vertex and writes the normalised sum to dstWorldNorm. Degenerate
// triangles add nothing; a vertex with no area keeps a zero normal. srcCol is not read.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPSmoothNormalCB {
    uint indexStart;
    uint indexCount;
} cb;
layout(set = 0, binding = 1, std430) readonly buffer WorldPositions { vec4 srcWorldPos[]; };
layout(set = 0, binding = 2, std430) readonly buffer Colors { vec4 srcCol[]; };
layout(set = 0, binding = 3, std430) readonly buffer FaceIndices { uint srcFaceIndices[]; };
layout(set = 0, binding = 4, std430) buffer WorldNormals { vec4 dstWorldNorm[]; };

void main() {
    const uint index = gl_GlobalInvocationID.x;
    if (index >= cb.indexCount) {
        return;
    }
    const uint vertex = srcFaceIndices[cb.indexStart + index];
    vec3 sum = vec3(0.0);
    for (uint face = 0u; face + 2u < cb.indexCount; face += 3u) {
        const uint a = srcFaceIndices[cb.indexStart + face];
        const uint b = srcFaceIndices[cb.indexStart + face + 1u];
        const uint c = srcFaceIndices[cb.indexStart + face + 2u];
        if (a == vertex || b == vertex || c == vertex) {
            const vec3 pa = srcWorldPos[a].xyz;
            sum += cross(srcWorldPos[b].xyz - pa, srcWorldPos[c].xyz - pa);
        }
    }
    const float length2 = dot(sum, sum);
    dstWorldNorm[vertex] = vec4(length2 > 0.0 ? sum * inversesqrt(length2) : vec3(0.0), 0.0);
}
