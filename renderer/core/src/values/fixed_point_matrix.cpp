/*
 * Decodes 4x4 matrices stored as sixteen integer halves followed by sixteen fraction halves, and
 * replaces either half of a single decoded element. A replacement goes back through the s15.16
 * word, so the other half is kept as far as float precision held it.
 */
#include "Lumo/fixed_point_matrix.h"

#include <cmath>
#include <cstring>

namespace Lumo {

namespace {

constexpr float OneOver65536 = 1.0f / 65536.0f;

uint16_t half(const uint8_t* source, int index) {
    uint16_t h;
    std::memcpy(&h, source + index * 2, 2);
    return h;
}

// The element as the s15.16 word it came from (value x 65536 truncated to int32); elements
// outside the range saturate rather than overflow.
uint32_t elementBits(float v) {
    const double x = std::trunc(double(v) * 65536.0);
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return uint32_t(INT32_MAX);
    if (x <= -2147483648.0) return uint32_t(INT32_MIN);
    return uint32_t(int32_t(x));
}

} // namespace

float fixedPointToFloat(int16_t integer, uint16_t fraction) {
    // Joining the halves before converting makes the sign right: integer -1 with fraction 0x8000
    // is 0xFFFF8000, which is -0.5.
    const int32_t word = int32_t((uint32_t(uint16_t(integer)) << 16) | fraction);
    return float(word) * OneOver65536;
}

float fixedPointMatrixElement(const uint8_t* source, int row, int column) {
    // The halves lie swapped in pairs, so column 0 reads the second half and column 1 the first.
    const int index = row * 4 + (column ^ 1);
    return fixedPointToFloat(int16_t(half(source, index)), half(source, 16 + index));
}

void decodeFixedPointMatrix(float4x4& out, const uint8_t* source) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c)
            out[r][c] = fixedPointMatrixElement(source, r, c);
    }
}

// Setting 2 on an element of 1.5 turns 0x00018000 into 0x00028000, which is 2.5.
void setMatrixIntegerPart(float4x4& m, int row, int column, uint16_t value) {
    const uint32_t x = elementBits(m[row][column]);
    m[row][column] = float(int32_t((uint32_t(value) << 16) | (x & 0xFFFFu))) * OneOver65536;
}

void setMatrixFractionPart(float4x4& m, int row, int column, uint16_t value) {
    const uint32_t x = elementBits(m[row][column]);
    m[row][column] = float(int32_t((x & 0xFFFF0000u) | value)) * OneOver65536;
}

} // namespace Lumo
