#version 450
// World-space pass (interpolated world positions, normals and velocities): the interface of the
// pass; the vertex shading work writes its body. Bindings (pipeline layout): 1 to 4 uniform
// texel buffers, 5 to 7 read-only and 8 to 10 read-write structured buffers.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPWorldCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
} cb;

void main() {}
