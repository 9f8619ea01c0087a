#version 450
// Vertex modifications (srcModifyPos applied to screenPos): the interface of the pass; the
// vertex shading work writes its body. Bindings (pipeline layout): 1 uniform texel buffer,
// 2 read-write structured buffer.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(push_constant) uniform RSPModifyCB { uint modifyCount; } cb;

void main() {}
