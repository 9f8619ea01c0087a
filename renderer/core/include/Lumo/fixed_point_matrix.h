// The console's s15.16 fixed-point matrices: 64 bytes, sixteen 16-bit integer halves, then
// sixteen 16-bit fraction halves, four per row. Each 32-bit word holds its two halves in host
// order, so the element of column c is found at half index c XOR 1.
#pragma once

#include <cstdint>

#include "Lumo/math_types.h"

namespace Lumo {

// ((integer << 16) | fraction) as int32, times 1/65536.
float fixedPointToFloat(int16_t integer, uint16_t fraction);
float fixedPointMatrixElement(const uint8_t* source, int row, int column);
void decodeFixedPointMatrix(float4x4& out, const uint8_t* source);

// Replace one 16-bit half of an element that was already converted to float.
void setMatrixIntegerPart(float4x4& m, int row, int column, uint16_t value);
void setMatrixFractionPart(float4x4& m, int row, int column, uint16_t value);

} // namespace Lumo
