#version 450
#extension GL_EXT_samplerless_texture_functions : require
// The inverse of the depth-to-colour copy: a colour target holding console depth words (as
// RGBA5551 colours) is written as depth; the colour passes through unchanged. With SAMPLE_COUNT
// (2, 4 or 8) the colour target is multisampled and each sample's depth is written to it.
#include "rdp_formats.glsl"

layout(push_constant) uniform RenderTargetCopyCB { uint usesHDR; } cb;
#ifdef SAMPLE_COUNT
layout(set = 0, binding = 1) uniform texture2DMS gInput;
#else
layout(set = 0, binding = 1) uniform texture2D gInput;
#endif

layout(location = 0) out vec4 outColor;

// The 16-bit word of a colour written by rgba16ToFloat4: each 8-bit channel's top five bits.
uint rgba16Of(vec4 color) { return float4ToRgba16(color, 0u); }

void main() {
    const ivec2 texel = ivec2(gl_FragCoord.xy);
#ifdef SAMPLE_COUNT
    const vec4 color = texelFetch(gInput, texel, gl_SampleID);
#else
    const vec4 color = texelFetch(gInput, texel, 0);
#endif
    outColor = color;
    gl_FragDepth = decodeDepth16(rgba16Of(color));
}
