// The signal processor's model: what the display-list interpreter keeps of the signal
// processor's state.
#pragma once

#include <cstdint>

namespace Lumo {

struct GBI;
class State;

// The signal processor's state as the frame state reads it.
class RSP {
public:
    static constexpr int MaxLights = 16;
    // A light record in console byte order: colour r, g, b in bytes 0 to 2, byte 3 non-zero for
    // a point light, direction x, y, z as signed bytes 8 to 10.
    using LightRecord = uint8_t[16];

    explicit RSP(State* state) : state(state) {}
    // Per-task state back to its start (matrices, segments, vertices, lights, geometry mode),
    // then the extended state.
    void reset();
    void resetExtended();
    // Takes the selected family's configuration: its noN flag and its matrix-parameter, shading
    // and culling bits (a constant the family lacks reads as 0).
    void setGBI(GBI* gbi);

    State* state;
    uint32_t geometryMode = 0; // top of the geometry-mode stack
    int32_t lightCount = 0;
    LightRecord lights[MaxLights + 1] = {}; // the ambient light follows the last light
    uint8_t textureOn = 0;
    uint8_t textureTile = 0;
    uint8_t textureLevels = 0;
    uint8_t noN = 0;
    // Of the current microcode family.
    uint32_t cullBothMask = 0;
    uint32_t cullFrontMask = 0;
    uint32_t projectionMatrixBit = 0;
    uint32_t loadMatrixBit = 0;
    uint32_t pushMatrixBit = 0;
    uint32_t smoothShadingMask = 0;
    bool pointLightingAllowed = false;
    uint32_t objRenderMode = 0;
    uint8_t extendedDrawMode = 0;
    uint32_t extendedParameter = 0;
    uint32_t resets = 0;
    uint32_t extendedResets = 0;
};

} // namespace Lumo
