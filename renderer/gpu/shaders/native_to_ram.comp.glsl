#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Converts rows of a render target back into a framebuffer image of console memory (gOutput,
// elements of the pixel size, in console byte order): colours by format and size with the RDP's
// dither, or with DEPTH the depth target as 16-bit console depth values (MULTISAMPLED: the
// average of the samples). The target may be larger than the image by a whole scale.
#include "fb_common.glsl"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 1) uniform writeonly uimageBuffer gOutput;
#ifdef MULTISAMPLED
layout(set = 1, binding = 0) uniform texture2DMS gInput;
#else
layout(set = 1, binding = 0) uniform texture2D gInput;
#endif

vec4 targetAt(uvec2 pixel) {
#ifdef MULTISAMPLED
    const ivec2 size = textureSize(gInput);
#else
    const ivec2 size = textureSize(gInput, 0);
#endif
    const float scale = float(size.x) / float(max(cb.resolution.x, 1u));
    const ivec2 texel = clamp(ivec2((vec2(pixel) + 0.5) * scale), ivec2(0), size - 1);
#ifdef MULTISAMPLED
    const int samples = textureSamples(gInput);
    vec4 sum = vec4(0.0);
    for (int s = 0; s < samples; ++s) {
        sum += texelFetch(gInput, texel, s);
    }
    return sum / float(samples);
#else
    return texelFetch(gInput, texel, 0);
#endif
}

uint wordAt(uvec2 pixel) {
#ifdef DEPTH
    return encodeDepth16(targetAt(pixel).r);
#else
    return float4ToPixel(targetAt(pixel), cb.fmt, cb.siz, ditherValue(pixel, cb.ditherPattern, cb.ditherRandomSeed));
#endif
}

void main() {
    const uvec2 local = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(local, cb.resolution))) {
        return;
    }
    const uvec2 pixel = cb.offset + local;
    const uint index = pixel.y * cb.resolution.x + pixel.x;
#ifdef DEPTH
    const uint siz = 2u;
#else
    const uint siz = cb.siz;
#endif
    if (siz == 0u) {
        // Two 4-bit pixels share a byte: the even pixel writes both.
        if ((pixel.x & 1u) == 0u) {
            const uint high = wordAt(pixel);
            const uint low = pixel.x + 1u < cb.resolution.x ? wordAt(pixel + uvec2(1u, 0u)) : 0u;
            imageStore(gOutput, int(index >> 1), uvec4((high << 4) | low));
        }
        return;
    }
    imageStore(gOutput, int(index), uvec4(endianSwap(wordAt(pixel), siz)));
}
