#include "Lumo/rsp.h"

#include <algorithm>
#include <iterator>

namespace Lumo {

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

} // namespace Lumo
