#version 450
// Clears the 64 bins of the luminance histogram (one 8 by 8 group).
#include "luminance.glsl"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 0, std430) buffer LuminanceHistogramBuffer { uint LuminanceHistogram[]; };

void main() {
    if (gl_LocalInvocationIndex < HistogramBins) {
        LuminanceHistogram[gl_LocalInvocationIndex] = 0u;
    }
}
