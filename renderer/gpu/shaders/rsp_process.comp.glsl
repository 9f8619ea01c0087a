#version 450
// Vertex shading pass (interpolated transform, lighting and fog): the interface of the pass;
// the vertex shading work writes its body. Its 21 bindings are declared by the pipeline layout
// (1 to 12 uniform texel buffers, 13 to 18 read-only and 19 to 21 read-write structured buffers).
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPProcessCB {
    uint vertexStart;
    uint vertexCount;
    float prevFrameWeight;
    float curFrameWeight;
} cb;

void main() {}
