// The display-list interpreter and the signal- and display-processor models it drives. This
// version keeps their places in the renderer: it counts what it is asked to run and runs
// nothing; the command families arrive with the interpreter itself.
#pragma once

#include <cstdint>

#include "Lumo/fixed_rect.h"
#include "Lumo/math_types.h"
#include "Lumo/workload.h"

namespace Lumo {

class State;

class Interpreter {
public:
    Interpreter() = default;
    Interpreter(const Interpreter&) = delete;
    Interpreter& operator=(const Interpreter&) = delete;

    void setState(State* state) { this->state = state; }
    // Runs one display list to its end.
    void runDisplayList(const uint8_t* displayList);
    // Runs raw display-processor commands up to `end` (null: unbounded).
    void runRDPCommands(const uint8_t* start, const uint8_t* end);
    void loadUCodeGBI(uint32_t textAddress, uint32_t dataAddress, bool isHLE);

    State* state = nullptr;
    uint8_t extendedOpcode = 0; // 0 = off
    // What was asked of it.
    uint32_t displayListsRun = 0;
    uint32_t rdpCommandListsRun = 0;
    const uint8_t* lastStart = nullptr;
    const uint8_t* lastEnd = nullptr;
};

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

    State* state;
    uint32_t geometryMode = 0; // top of the geometry-mode stack
    int32_t lightCount = 0;
    LightRecord lights[MaxLights + 1] = {}; // the ambient light follows the last light
    uint8_t textureOn = 0;
    uint8_t textureTile = 0;
    uint8_t textureLevels = 0;
    uint8_t noN = 0;
    // Of the current microcode description.
    uint32_t cullBothMask = 0;
    uint32_t smoothShadingMask = 0;
    bool pointLightingAllowed = false;
    uint32_t objRenderMode = 0;
    uint8_t extendedDrawMode = 0;
    uint32_t extendedParameter = 0;
    uint32_t resets = 0;
    uint32_t extendedResets = 0;
};

// The display processor's state as the frame state reads it.
class RDP {
public:
    explicit RDP(State* state) : state(state) {}
    void reset();
    void resetExtended();
    // Takes the raw display-processor command table from the interpreter's microcode manager.
    void setCommandTable(Interpreter* interpreter) { commandTableSource = interpreter; }

    State* state;
    Interpreter* commandTableSource = nullptr;
    uint32_t combine[2] = {0, 0}; // the two words of the combine command (low, high)
    uint32_t otherModeLow = 0;
    uint32_t otherModeHigh = 0;
    float4 primColor;
    float2 primLOD;
    float2 primDepth;
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    uint32_t fillColor = 0;
    int32_t convertK[6] = {0, 0, 0, 0, 0, 0};
    float keyCenter[3] = {0, 0, 0};
    float keyScale[3] = {0, 0, 0};
    FixedRect scissor;
    uint8_t scissorMode = 0;
    uint16_t scissorLeftOrigin = 2048;
    uint16_t scissorRightOrigin = 2048;
    TileDescriptor tiles[8];
    uint64_t tmemHashes[8] = {}; // per tile, 0 = not yet known
    RDPImage colorImage;
    // Texture memory and, per 64-bit TMEM word, the last load that wrote there (what texture
    // capture and its dumps read). Kept here for now; the load commands of the display-processor
    // state fill them.
    static constexpr uint32_t TMEMSize = 4096;
    static constexpr uint32_t TMEMWords = TMEMSize / 8;
    uint8_t TMEM[TMEMSize] = {};
    LoadOperation tmemLoads[TMEMWords];
    uint32_t depthImageAddress = 0;
    bool colorImageChanged = false;
    bool depthImageChanged = false;
    uint8_t extendedRenderFlags = 0; // bit 0 rectangle upscale, 1-2 filter override, 3 LOD scaling
    uint32_t resets = 0;
    uint32_t extendedResets = 0;
};

} // namespace Lumo
