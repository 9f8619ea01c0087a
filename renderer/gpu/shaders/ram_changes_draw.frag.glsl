#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Draws the pixels that the change mask marks (gBoolean, 8-bit unsigned integer, not 0 for a
// changed pixel) from the change images into a render target: the colour of gColor, and with
// DEPTH also the depth of gDepth. Unmarked pixels are discarded. The change images are at the
// framebuffer's own resolution; the target may be scaled.
layout(push_constant) uniform FbChangesDrawCommonCB { uvec2 Resolution; } cb;
layout(set = 0, binding = 1) uniform texture2D gColor;
layout(set = 0, binding = 2) uniform texture2D gDepth;
layout(set = 0, binding = 3) uniform utexture2D gBoolean;

layout(location = 0) in vec2 inUV;
layout(location = 0) out vec4 outColor;

void main() {
    const ivec2 texel = clamp(ivec2(inUV * vec2(cb.Resolution)), ivec2(0), ivec2(cb.Resolution) - 1);
    if (texelFetch(gBoolean, texel, 0).r == 0u) {
        discard;
    }
    outColor = texelFetch(gColor, texel, 0);
#ifdef DEPTH
    gl_FragDepth = texelFetch(gDepth, texel, 0).r;
#endif
}
