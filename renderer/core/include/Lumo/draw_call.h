// Draw calls as the frame state cuts them, and the projections (runs of draws under one
// transform and projection type) of a framebuffer pair.
#pragma once

#include <cstdint>
#include <vector>

#include "Lumo/fixed_rect.h"
#include "Lumo/math_types.h"

namespace Lumo {

// The head of every draw call: the frame state's current draw status, copied as one block.
// Fields in order; values after a reset in the comments.
struct DrawStatus {
    uint32_t reserved = 0;
    uint32_t callIndex = 0;
    uint16_t minIndex = 0xFFFF;
    uint16_t maxIndex = 0;
    uint32_t triangleCount = 0;
    FixedRect bounds;
    uint16_t geometryOrigin = 2048; // 0 left edge, 1024 right edge, 2048 none
    FixedRect rectangle;
    int16_t dsdx = 0; // s5.10
    int16_t dtdy = 0;
    uint16_t rectangleLeftOrigin = 2048;
    uint16_t rectangleRightOrigin = 2048;
    FixedRect scissor;
    uint16_t scissorLeftOrigin = 2048;
    uint16_t scissorRightOrigin = 2048;
    uint32_t combine[2] = {0, 0};
    uint32_t otherModeLow = 0;
    uint32_t otherModeHigh = 0;
    float4 primColor;
    float2 primLOD;
    float2 primDepth;
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    float keyCenter[3] = {0, 0, 0};
    float keyScale[3] = {0, 0, 0};
    int32_t convertK[6] = {0, 0, 0, 0, 0, 0};
    uint32_t fillColor = 0;
    uint32_t firstTileIndex = 0;
    uint32_t tileCount = 0;
    uint32_t firstLoadIndex = 0;
    uint32_t loadCount = 0;
    uint8_t rectangleExtension = 0;
    uint8_t scissorMode = 0;
    uint8_t textureOn = 0;
    uint8_t textureTile = 0;
    uint8_t textureLevels = 0;
    uint8_t noN = 0;
    uint32_t geometryMode = 0;
    uint32_t objRenderMode = 0;
    uint32_t cullMask = 0;
    uint32_t smoothShadingMask = 0;
    uint8_t extendedDrawMode = 0;
    uint32_t extendedParameter = 0;
    uint8_t extendedRenderFlags = 0;
    // The draw's material, written at full sync; the frame state leaves it zero.
    uint8_t material[108] = {};
    uint32_t attributesChanged = 0;
    // Written by the inspector (0 = no highlight).
    uint32_t highlightColor = 0;
    // The lowest and highest world (model-matrix) index of the pending triangles, widened per
    // vertex by the signal processor; reset with the vertex range.
    uint16_t minWorldIndex = 0xFFFF;
    uint16_t maxWorldIndex = 0;

    // RGB dither mode of the display processor's other mode ((high >> 6) & 3; 3 = none).
    uint32_t ditherMode() const { return (otherModeHigh >> 6) & 3u; }
};

// The shader description a draw receives at full sync.
struct RenderParams {
    uint32_t ccL = 0;
    uint32_t ccH = 0;
    uint32_t omL = 0;
    uint32_t omH = 0;
    uint32_t flags = 0;
};

struct DrawCall {
    DrawStatus status;
    RenderParams renderParams;
    uint32_t screenFaceStart = 0;
    uint32_t transformedFaceStart = 0;
    uint32_t reserved = 0;
    uint8_t interpolationEnabled = 0;
};

// One run of draws of a framebuffer pair under one transform and one projection type.
struct Projection {
    enum Type : int32_t { None = 0, Perspective = 1, Orthographic = 2, Rectangle = 3, Triangle = 4 };

    struct LightEntry {
        float direction[3] = {0, 0, 0};
        float colorSum[3] = {0, 0, 0};
        float weight = 0;
    };
    // A light estimated for the projection (filled at full sync).
    struct Light {
        float position[3] = {0, 0, 0};
        float color[3] = {0, 0, 0};
        float attenuation[3] = {0, 0, 0};
        uint32_t kind = 0;
    };

    int32_t type = None;
    uint32_t transformsIndex = 0;
    std::vector<DrawCall> drawCalls; // only grows; drawCallCount are in use
    uint32_t drawCallCount = 0;
    std::vector<LightEntry> lightAccumulator;
    std::vector<LightEntry> secondLightAccumulator; // left empty by the frame state
    float ambientSum[3] = {0, 0, 0};
    uint32_t ambientCount = 0;
    std::vector<Light> lights;
    uint32_t lightCount = 0;
    FixedRect scissorUnion;
    uint8_t flags = 0;

    // Type, index and counts 0, flag cleared, scissor union reset, accumulators emptied; the
    // draw-call and light vectors keep their storage.
    void reset();
    // Geometry transformed by the RSP (perspective, orthographic) rather than screen geometry.
    bool usesViewport() const { return type == Perspective || type == Orthographic; }
    // Appends a copy of the draw call (the list doubles when too small) and grows the scissor
    // union by its scissor unless that is null. Returns the new draw call.
    DrawCall& addDrawCall(const DrawCall& call);
    // The same for a draw call that is `status` with every other field at its default, written
    // in place (no whole draw call is built first).
    DrawCall& addDrawCall(const DrawStatus& status);

private:
    // The next slot of the list (doubling it when full), counted in.
    DrawCall& nextDrawCall();
};

} // namespace Lumo
