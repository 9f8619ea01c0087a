#include "Lumo/interpreter.h"

#include <algorithm>
#include <iterator>

namespace Lumo {

void Interpreter::runDisplayList(const uint8_t* displayList) {
    ++displayListsRun;
    lastStart = displayList;
    lastEnd = nullptr;
}

void Interpreter::runRDPCommands(const uint8_t* start, const uint8_t* end) {
    ++rdpCommandListsRun;
    lastStart = start;
    lastEnd = end;
}

void Interpreter::loadUCodeGBI(uint32_t, uint32_t, bool) {}

void RSP::reset() {
    ++resets;
    geometryMode = 0;
    lightCount = 0;
    for (LightRecord& light : lights) {
        std::fill(std::begin(light), std::end(light), uint8_t(0));
    }
    textureOn = textureTile = textureLevels = 0;
    resetExtended();
}

void RSP::resetExtended() {
    ++extendedResets;
    extendedDrawMode = 0;
    extendedParameter = 0;
}

void RDP::reset() {
    ++resets;
    resetExtended();
}

void RDP::replayLoad(const LoadOperation& load) {
    // The recorded tile descriptor and texture image are restored as the load saw them.
    tiles[load.tileIndex & 7] = load.tile;
    ++loadsReplayed;
}

void RDP::resetExtended() {
    ++extendedResets;
    extendedRenderFlags = 0;
}

} // namespace Lumo
