#version 450
// Averages the luminance histogram (one 8 by 8 group, a thread per bin) and moves the stored
// average towards it: adapted = previous + (average - previous) * (1 - exp(-timeDelta * tau)).
// Black pixels (bin 0) are left out of the average.
#include "luminance.glsl"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(push_constant) uniform HistogramAverageCB {
    uint pixelCount;
    float minLuminance;
    float luminanceRange;
    float timeDelta;
    float tau;
} cb;
layout(set = 0, binding = 1, std430) readonly buffer LuminanceHistogramBuffer { uint LuminanceHistogram[]; };
layout(set = 0, binding = 2, r32f) uniform image2D LuminanceOutput;

shared uint weighted[HistogramBins];

void main() {
    const uint bin = gl_LocalInvocationIndex;
    const uint count = bin < HistogramBins ? LuminanceHistogram[bin] : 0u;
    if (bin < HistogramBins) {
        weighted[bin] = count * bin;
    }
    barrier();
    for (uint step = HistogramBins / 2u; step > 0u; step >>= 1) {
        if (bin < step) {
            weighted[bin] += weighted[bin + step];
        }
        barrier();
    }
    if (bin == 0u) {
        const float lit = float(max(cb.pixelCount - count, 1u));
        const float averageBin = float(weighted[0]) / lit - 1.0;
        const float average = exp2(averageBin / 62.0 * cb.luminanceRange + cb.minLuminance);
        const float previous = imageLoad(LuminanceOutput, ivec2(0, 0)).r;
        const float adapted = previous + (average - previous) * (1.0 - exp(-cb.timeDelta * cb.tau));
        imageStore(LuminanceOutput, ivec2(0, 0), vec4(adapted));
    }
}
