// The console graphics state under the names of the console's graphics library: the combiner
// equations, combiner and blender inputs, image formats, pixel sizes, clamp modes, the other-mode
// fields and the video interface's status fields. Pure functions: a value that a table does not
// list gives null (the caller shows "Unknown (%d)") unless the table names it itself.
#pragma once

#include <cstdint>
#include <string>

namespace Lumo {

// The combiner inputs' common codes (0 to 20) that the four colour selectors map to.
enum ColorCombinerInput : uint32_t {
    C_COMBINED = 0,
    C_TEXEL0,
    C_TEXEL1,
    C_PRIMITIVE,
    C_SHADE,
    C_ENVIRONMENT,
    C_KEY_CENTER,
    C_KEY_SCALE,
    C_COMBINED_ALPHA,
    C_TEXEL0_ALPHA,
    C_TEXEL1_ALPHA,
    C_PRIMITIVE_ALPHA,
    C_SHADE_ALPHA,
    C_ENV_ALPHA,
    C_LOD_FRACTION,
    C_PRIM_LOD_FRAC,
    C_NOISE,
    C_K4,
    C_K5,
    C_ONE,
    C_ZERO,
};

// One cycle's equation of the set-combine words (word 0 with its opcode byte, word 1), e.g.
// "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)".
std::string colorCombinerToString(uint32_t word0, uint32_t word1, bool secondCycle);
std::string alphaCombinerToString(uint32_t word0, uint32_t word1, bool secondCycle);
// "C_UNKNOWN" from 21.
const char* colorCombinerInputName(uint32_t code);
// The common code of a colour selector value (selector 0 A, 1 B, 2 C, 3 D).
uint32_t colorCombinerCode(uint32_t selector, uint32_t value);

// Blender selectors (2 bits): P and M share one table.
enum class BlenderInput { PM, A, B };
const char* blenderInputName(BlenderInput input, uint32_t value);

// Null for values the tables do not list.
const char* imageFormatName(uint32_t format);
const char* pixelSizeName(uint32_t size);
const char* clampMirrorName(uint32_t bits);

// Other-mode low word: whole lines.
const char* alphaCompareLine(uint32_t otherModeLow);
const char* coverageDestinationLine(uint32_t otherModeLow);
const char* zModeLine(uint32_t otherModeLow);
const char* zSourceLine(uint32_t otherModeLow);

// Other-mode high word: value names.
const char* cycleTypeName(uint32_t otherModeHigh);
const char* textureFilterName(uint32_t otherModeHigh);
const char* textureDetailName(uint32_t otherModeHigh);
const char* textureLUTName(uint32_t otherModeHigh);
const char* alphaDitherName(uint32_t otherModeHigh);
const char* rgbDitherName(uint32_t otherModeHigh);
const char* combinerKeyName(uint32_t otherModeHigh);
const char* textureLODName(uint32_t otherModeHigh);
const char* texturePerspectiveName(uint32_t otherModeHigh);

// Video interface status word.
const char* viTypeName(uint32_t status);
const char* viAntiAliasingName(uint32_t status);

} // namespace Lumo
