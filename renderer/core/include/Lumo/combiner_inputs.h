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
// Every field is examined at once: for each lane (its lowest bit in a lane mask) a mark at that bit
// when the lane holds the shade code; multiplying the marks by the all-ones field value fills the
// marked lanes with their zero code (all ones) without touching their neighbours.
inline void zeroShadeInputs(uint32_t combine[2], uint32_t& otherModeLow) {
    const uint32_t w0 = combine[0], w1 = combine[1];
    // 3-bit lanes holding 4 (100b), 4-bit lanes holding 4 (0100b), 5-bit lanes holding 4 (00100b)
    // or 11 (01011b, shade alpha).
    auto fours3 = [](uint32_t x, uint32_t lanes) { return (x >> 2) & ~(x >> 1) & ~x & lanes; };
    auto fours4 = [](uint32_t x, uint32_t lanes) { return (x >> 2) & ~(x >> 1) & ~x & ~(x >> 3) & lanes; };
    auto shade5 = [](uint32_t x, uint32_t lanes) {
        const uint32_t four = (x >> 2) & ~(x >> 1) & ~x & ~(x >> 3) & ~(x >> 4);
        const uint32_t eleven = x & (x >> 1) & ~(x >> 2) & (x >> 3) & ~(x >> 4);
        return (four | eleven) & lanes;
    };
    // ccH: colour c of both cycles (bits 0, 15; 5 bits), colour a (5, 20; 4 bits), alpha c and a
    // of cycle 0 (9, 12; 3 bits).
    combine[0] = w0 | shade5(w0, 1u << 0 | 1u << 15) * 31u | fours4(w0, 1u << 5 | 1u << 20) * 15u |
                 fours3(w0, 1u << 9 | 1u << 12) * 7u;
    // ccL: eight 3-bit inputs in bits 0-23 (alpha d and b of both cycles, colour d of both cycles,
    // alpha c and a of cycle 1), then colour b of both cycles (24, 28; 4 bits).
    combine[1] = w1 | fours3(w1, 0x249249u) * 7u | fours4(w1, 1u << 24 | 1u << 28) * 15u;
    // Blender first factors (cycle 0 at bits 26-27, cycle 1 at 24-25): 2 shade alpha, 3 zero.
    otherModeLow |= ((otherModeLow >> 1) & ~otherModeLow & (1u << 24 | 1u << 26)) * 3u;
}

} // namespace Lumo
