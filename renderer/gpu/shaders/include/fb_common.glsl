// Push constants of the framebuffer RAM passes (RAM change, RAM write, GPU to RAM).
#ifndef FB_COMMON_GLSL
#define FB_COMMON_GLSL

#include "pixel_formats.glsl"

layout(push_constant) uniform FbCommonCB {
    uvec2 offset;
    uvec2 resolution;
    uint fmt;
    uint siz;
    uint ditherPattern;
    uint ditherRandomSeed;
    uint usesHDR;
} cb;

#endif
