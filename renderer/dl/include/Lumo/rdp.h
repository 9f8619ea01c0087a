// The display processor's model: what the display-list interpreter keeps of the display
// processor's state.
#pragma once

#include <array>
#include <cstdint>

#include "Lumo/fixed_rect.h"
#include "Lumo/math_types.h"
#include "Lumo/workload.h"

namespace Lumo {

struct GBI;
class State;

// The display processor's state as the frame state reads it.
class RDP {
public:
    explicit RDP(State* state) : state(state) {}
    void reset();
    void resetExtended();

    State* state;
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

    // The raw command path: the command table of raw display-processor lists, the length of each
    // raw command in 8-byte words by opcode & 0x3F (entries 64 to 255 follow the same rule), and
    // the carry of a command split across two calls.
    static constexpr std::array<uint8_t, 256> makeCommandLengths() {
        std::array<uint8_t, 256> lengths{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint8_t length = 1;
            if ((i & 0xFE) == 0x24) {
                length = 2; // texture rectangles
            } else if ((i & 0xF8) == 0x08) {
                // Triangles: edges, then shade, texture and depth coefficients.
                length = uint8_t(4 + ((i & 4) ? 8 : 0) + ((i & 2) ? 8 : 0) + ((i & 1) ? 2 : 0));
            }
            lengths[i] = length;
        }
        return lengths;
    }
    GBI* gbi = nullptr;
    std::array<uint8_t, 256> commandLengths = makeCommandLengths();
    alignas(8) uint8_t commandBuffer[256] = {};
    uint32_t commandBufferFilled = 0;
    uint32_t commandBufferMissing = 0;
    // Takes the raw command table from the interpreter's microcode manager.
    void loadGBI();
};

} // namespace Lumo
