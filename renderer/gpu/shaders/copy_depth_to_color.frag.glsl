#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Writes a depth target as colour in the console's depth encoding: the 16-bit console depth
// value of each pixel, as the RGBA5551 colour a framebuffer image with those words shows. With
// SAMPLE_COUNT (2, 4 or 8) the depth target is multisampled and its samples are averaged.
#include "rdp_formats.glsl"

layout(push_constant) uniform RenderTargetCopyCB { uint usesHDR; } cb;
#ifdef SAMPLE_COUNT
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif

layout(location = 0) out vec4 outColor;

void main() {
    const ivec2 texel = ivec2(gl_FragCoord.xy);
#ifdef SAMPLE_COUNT
    float depth = 0.0;
    for (int s = 0; s < SAMPLE_COUNT; ++s) {
        depth += texelFetch(gInput, texel, s).r;
    }
    depth /= float(SAMPLE_COUNT);
#else
    const float depth = texelFetch(gInput, texel, 0).r;
#endif
    outColor = rgba16ToFloat4(encodeDepth16(depth));
}
