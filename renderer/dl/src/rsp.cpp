#include "Lumo/rsp.h"

#include <algorithm>
#include <iterator>

#include "Lumo/gbi.h"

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

void RSP::setGBI(GBI* gbi) {
    noN = gbi->flags[GBI::NoN];
    cullBothMask = gbi->constants[10];
    cullFrontMask = gbi->constants[8];
    projectionMatrixBit = gbi->constants[1];
    loadMatrixBit = gbi->constants[3];
    pushMatrixBit = gbi->constants[5];
    smoothShadingMask = gbi->constants[7];
    pointLightingAllowed = gbi->pointLighting != 0;
}

} // namespace Lumo
