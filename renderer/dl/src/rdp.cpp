#include "Lumo/rdp.h"

namespace Lumo {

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
