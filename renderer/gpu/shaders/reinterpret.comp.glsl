#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Reinterprets a colour image as another pixel format, as the console would see the same
// memory: each destination pixel takes the bits of its place in the row from the source
// pixels, encoded in the source format and size (with the RDP dither at ditherOffset), and
// decodes them in the destination format and size; colour-indexed destinations look their
// index up in gInputTLUT when tlutFormat is not 0. The source image may be scaled by
// sampleScale.
#include "pixel_formats.glsl"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform FbReinterpretCB {
    uvec2 resolution;
    float sampleScale;
    uint srcSiz;
    uint srcFmt;
    uint dstSiz;
    uint dstFmt;
    uint tlutFormat;
    uint ditherPattern;
    uint ditherRandomSeed;
    uvec2 ditherOffset;
    uint usesHDR;
} cb;
layout(set = 0, binding = 1) uniform texture2D gInputColor;
layout(set = 0, binding = 2) uniform texture1D gInputTLUT;
layout(set = 0, binding = 3) uniform writeonly image2D gOutput;

uint sourceWord(uint x, uint y) {
    const ivec2 size = textureSize(gInputColor, 0);
    const ivec2 texel = clamp(ivec2((vec2(x, y) + 0.5) * cb.sampleScale), ivec2(0), size - 1);
    const vec4 color = texelFetch(gInputColor, texel, 0);
    const uint dither = ditherValue(uvec2(x, y) + cb.ditherOffset, cb.ditherPattern, cb.ditherRandomSeed);
    return float4ToPixel(color, cb.srcFmt, cb.srcSiz, dither);
}

void main() {
    const uvec2 pixel = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(pixel, cb.resolution))) {
        return;
    }
    const uint srcBits = 4u << min(cb.srcSiz, 3u);
    const uint dstBits = 4u << min(cb.dstSiz, 3u);
    // Gather the destination pixel's bits, most significant first, from the source pixels that
    // hold them.
    const uint end = (pixel.x + 1u) * dstBits;
    uint value = 0u;
    for (uint bit = pixel.x * dstBits; bit < end;) {
        const uint within = bit % srcBits;
        const uint take = min(srcBits - within, end - bit);
        const uint field = (sourceWord(bit / srcBits, pixel.y) >> (srcBits - within - take)) &
                           (take == 32u ? 0xFFFFFFFFu : (1u << take) - 1u);
        value = take == 32u ? field : (value << take) | field;
        bit += take;
    }
    vec4 color;
    if (cb.dstFmt == 2u && cb.tlutFormat != 0u) {
        color = texelFetch(gInputTLUT, int(value & 255u), 0);
    } else {
        color = pixelToFloat4(value, cb.dstFmt, cb.dstSiz);
    }
    imageStore(gOutput, ivec2(pixel), color);
}
