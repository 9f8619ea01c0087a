// The display processor's model: what the display-list interpreter keeps of the display
// processor's state.
#pragma once

#include <cstdint>

#include "Lumo/fixed_rect.h"
#include "Lumo/math_types.h"
#include "Lumo/workload.h"

namespace Lumo {

class Interpreter;
class State;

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
    // Texture memory (4096 bytes). Until the command families land, a replayed load only counts.
    uint8_t tmem[4096] = {};
    uint32_t loadsReplayed = 0;
    // Executes a recorded load into TMEM without recording it again.
    void replayLoad(const LoadOperation& load);
    uint32_t resets = 0;
    uint32_t extendedResets = 0;
};

} // namespace Lumo
