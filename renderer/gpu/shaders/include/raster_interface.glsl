// The records every raster module reads: the push constants, the per-draw indices and
// description words, the display processor's per-draw parameters and the pass's framebuffer
// parameters.
#ifndef LUMO_RASTER_INTERFACE_GLSL
#define LUMO_RASTER_INTERFACE_GLSL

layout(push_constant) uniform RasterParams {
    uint renderIndex;
    uint padding0;
    uint padding1;
    uint padding2;
    vec2 screenScale;
    vec2 screenOffset;
} gConstants;

struct RenderIndices {
    uint instanceIndex;
    uint faceIndicesStart;
    uint rdpTileIndex;
    uint rdpTileCount;
    uint highlightColor;
};

struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};

// RDPParams are 128-byte records (32 words); their three-float members do not follow std430, so
// they are read by word: primColor 0, primLOD 4, primDepth 6, envColor 8, fogColor 12,
// blendColor 16, keyCenter 20, keyScale 23, convertK 26.
layout(std430, set = 0, binding = 2) readonly buffer InstanceRDPParams { uint rdpWords[]; } instanceRDPParams;
layout(std430, set = 0, binding = 5) readonly buffer InstanceRenderIndices { RenderIndices records[]; } instanceRenderIndices;
layout(std430, set = 0, binding = 6) readonly buffer DynamicRenderParamsBuffer { RenderParams records[]; } DynamicRenderParams;

layout(set = 3, binding = 0) uniform FramebufferParams {
    vec2 resolution;
    vec2 resolutionScale;
    float horizontalMisalignment;
} FbParams;

const uint RDPWordsPerRecord = 32u;
const uint RDPPrimDepthWord = 6u;

vec2 rdpPrimDepth(uint instanceIndex) {
    const uint base = instanceIndex * RDPWordsPerRecord + RDPPrimDepthWord;
    return vec2(uintBitsToFloat(instanceRDPParams.rdpWords[base]), uintBitsToFloat(instanceRDPParams.rdpWords[base + 1u]));
}

#endif
