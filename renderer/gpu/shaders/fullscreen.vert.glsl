#version 450
// The full-screen vertex module of every graphics pipeline of the shader library: no vertex
// input; vertices 0, 1 and 2 make a triangle that covers the viewport, with TEXCOORD0 running
// from 0 to 1 across it.
layout(location = 0) out vec2 outUV;

void main() {
    const vec2 uv = vec2((gl_VertexIndex << 1) & 2, gl_VertexIndex & 2);
    outUV = uv;
    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);
}
