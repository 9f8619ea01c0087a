// The colour combiner's inputs as the frame state reads them: the common decoding of the colour
// and alpha inputs of both cycles, and whether a combine and other mode read texel 0 or texel 1.
#pragma once

#include <cstdint>

namespace Lumo {

enum class CombinerInput : uint32_t { A = 0, B = 1, C = 2, D = 3 };

// Colour codes: 0-5 combined, texel 0, texel 1, primitive, shade, environment; 6 center; 7-15
// scale, combined alpha, texel 0 alpha, texel 1 alpha, primitive alpha, shade alpha,
// environment alpha, LOD fraction, primitive LOD fraction; 16 noise; 17 K4; 18 K5; 19 one;
// 20 zero.
namespace ColorCode {
constexpr uint32_t Texel0 = 1, Texel1 = 2, Texel0Alpha = 9, Texel1Alpha = 10, Zero = 20;
}
// Alpha codes: 0-5 as the colour codes; 6 LOD fraction; 7 primitive LOD fraction; 8 one; 9 zero.

// The raw input field of `cycle` (0 first, 1 second) of the combine words (ccL, ccH).
uint32_t combinerColorField(const uint32_t combine[2], CombinerInput input, uint32_t cycle);
uint32_t combinerAlphaField(const uint32_t combine[2], CombinerInput input, uint32_t cycle);
uint32_t decodeColorInput(const uint32_t combine[2], CombinerInput input, uint32_t cycle);
uint32_t decodeAlphaInput(const uint32_t combine[2], CombinerInput input, uint32_t cycle);
// Whether the combiner reads texel 0 or 1 (`texel`); `force` examines only the second cycle of a
// one-cycle mode by the two-cycle rule.
bool usesTexel(const uint32_t combine[2], uint32_t otherModeHigh, uint32_t texel, bool force);

// Geometry-mode bit of a triangle that carries shade coefficients. Without it the console's
// shade is (0, 0, 0, 0).
constexpr uint32_t GeometryShadeBit = 0x4;
// Rewrites every shade input of both cycles to its zero code: the colour inputs shade and shade
// alpha, the alpha inputs shade, in `combine` (ccL, ccH); the blender's shade alpha (its first
// factor) to zero in `otherModeLow`.
void zeroShadeInputs(uint32_t combine[2], uint32_t& otherModeLow);

} // namespace Lumo
