#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Depth test of one vertex against gBackgroundDepth: when the stored depth at the vertex's
// pixel is at least as near as the vertex, every index of the group becomes the vertex (its
// triangles collapse and draw nothing); otherwise the group's indices are copied unchanged.
// A pixel outside the depth target (or a vertex beyond the screen positions) leaves the group
// drawn. MULTISAMPLED reads sample 0 of a multisampled target.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPVertexTestZCB {
    vec2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
} cb;

layout(set = 0, binding = 1, std430) readonly buffer ScreenPositions { vec4 screenPos[]; };
layout(set = 0, binding = 2, std430) readonly buffer SourceIndices { uint srcFaceIndices[]; };
layout(set = 0, binding = 3, std430) buffer OutputIndices { uint dstFaceIndices[]; };
#ifdef MULTISAMPLED
layout(set = 1, binding = 2) uniform texture2DMS gBackgroundDepth;
#else
layout(set = 1, binding = 2) uniform texture2D gBackgroundDepth;
#endif

void main() {
    // A vertex beyond the screen positions tests nothing: its group is drawn.
    const vec4 s = cb.vertexIndex < uint(screenPos.length()) ? screenPos[cb.vertexIndex] : vec4(-1.0);
    const ivec2 pixel = ivec2(s.x * cb.resolutionScale.x, s.y * cb.resolutionScale.y);
#ifdef MULTISAMPLED
    const ivec2 size = textureSize(gBackgroundDepth);
#else
    const ivec2 size = textureSize(gBackgroundDepth, 0);
#endif
    bool hidden = false;
    if (all(greaterThanEqual(pixel, ivec2(0))) && all(lessThan(pixel, size))) {
        const float depth = texelFetch(gBackgroundDepth, pixel, 0).r;
        hidden = depth <= s.z;
    }
    for (uint k = 0u; k < cb.indexCount; ++k) {
        dstFaceIndices[cb.dstIndexStart + k] = hidden ? cb.vertexIndex : srcFaceIndices[cb.srcIndexStart + k];
    }
}
