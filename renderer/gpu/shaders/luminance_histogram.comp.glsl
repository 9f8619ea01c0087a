#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Counts the pixels of HDRTexture into the 64-bin luminance histogram: a group histogram in
// shared memory, added to the buffer once per group.
#include "luminance.glsl"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform LuminanceHistogramCB {
    uint inputWidth;
    uint inputHeight;
    float minLuminance;
    float oneOverLuminanceRange;
} cb;
layout(set = 0, binding = 1) uniform texture2D HDRTexture;
layout(set = 0, binding = 2, std430) buffer LuminanceHistogramBuffer { uint LuminanceHistogram[]; };

shared uint groupBins[HistogramBins];

uint binOf(float luminance) {
    if (luminance < 0.005) {
        return 0u;
    }
    const float position = clamp((log2(luminance) - cb.minLuminance) * cb.oneOverLuminanceRange, 0.0, 1.0);
    return uint(position * 62.0 + 1.0);
}

void main() {
    const uint index = gl_LocalInvocationIndex;
    if (index < HistogramBins) {
        groupBins[index] = 0u;
    }
    barrier();
    const uvec2 pixel = gl_GlobalInvocationID.xy;
    if (pixel.x < cb.inputWidth && pixel.y < cb.inputHeight) {
        const vec3 color = texelFetch(HDRTexture, ivec2(pixel), 0).rgb;
        atomicAdd(groupBins[binOf(luminanceOf(color))], 1u);
    }
    barrier();
    if (index < HistogramBins && groupBins[index] != 0u) {
        atomicAdd(LuminanceHistogram[index], groupBins[index]);
    }
}
