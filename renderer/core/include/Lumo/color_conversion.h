// Conversions between console colour and depth words and floats (r, g, b, a).
#pragma once

#include <cstdint>

#include "Lumo/math_types.h"

namespace Lumo {

// Each channel clamp(c * 255, 0, 255), a fraction of exactly one half rounding down; R in the
// top byte.
uint32_t float4ToRGBA32(const float4& c);
float4 rgba32ToFloat4(uint32_t v);
// RGBA5551: (r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | (a != 0).
uint16_t float4ToRGBA16(const float4& c);
float4 rgba16ToFloat4(uint32_t v);
// The console's 18-bit depth decompression, normalised by 2^18 - 1; delta z is ignored.
float depth16ToFloat(uint16_t v);

} // namespace Lumo
