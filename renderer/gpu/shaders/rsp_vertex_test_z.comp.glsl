#version 450
// Depth test of one vertex against gBackgroundDepth, writing face indices: the interface of the
// pass; the vertex shading work writes its body. MULTISAMPLED selects the variant reading a
// multisampled background depth. Bindings (pipeline layout): set 0: 1 and 2 read-only and 3
// read-write structured buffers; set 1: 0 uniform buffer, 1 and 2 sampled textures.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPVertexTestZCB {
    vec2 resolutionScale;
    uint vertexIndex;
    uint srcIndexStart;
    uint dstIndexStart;
    uint indexCount;
} cb;

void main() {}
