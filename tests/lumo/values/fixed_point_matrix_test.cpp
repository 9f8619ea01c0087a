// Console s15.16 matrices: half order inside each word, sign of the integer half, and the
// two half-replacing writes.
#include <gtest/gtest.h>

#include <cstring>

#include "Lumo/fixed_point_matrix.h"

namespace {

// Builds the 64 console bytes of a matrix of s15.16 words, in host word order (each 32-bit
// word holds halves (c, c + 1) as (high, low) of the host word).
std::array<uint8_t, 64> consoleMatrix(const int32_t (&words)[4][4]) {
    std::array<uint16_t, 32> halves{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const uint32_t w = uint32_t(words[r][c]);
            halves[r * 4 + (c ^ 1)] = uint16_t(w >> 16);
            halves[16 + r * 4 + (c ^ 1)] = uint16_t(w & 0xFFFF);
        }
    }
    std::array<uint8_t, 64> bytes;
    std::memcpy(bytes.data(), halves.data(), 64);
    return bytes;
}

TEST(LumoFixedPointMatrix, DecodesEveryElementFromItsSwappedHalves) {
    const int32_t words[4][4] = {
        {0x00010000, 0x00008000, -0x00010000, 0x7FFFFFFF},
        {int32_t(0x80000000), 0x00000001, -1, 0x00020000},
        {0x12345678, -0x12345678, 0, 0x0000FFFF},
        {0x00640000, -0x00008000, 0x00030004, -0x00030004},
    };
    const auto bytes = consoleMatrix(words);
    Lumo::float4x4 m;
    Lumo::decodeFixedPointMatrix(m, bytes.data());
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const float expected = float(words[r][c]) * (1.0f / 65536.0f);
            EXPECT_EQ(m[r][c], expected) << r << "," << c;
            EXPECT_EQ(Lumo::fixedPointMatrixElement(bytes.data(), r, c), expected) << r << "," << c;
        }
    }
    EXPECT_EQ(m[0][0], 1.0f);
    EXPECT_EQ(m[0][2], -1.0f);
    EXPECT_EQ(m[1][2], -1.0f / 65536.0f);
}

TEST(LumoFixedPointMatrix, FixedPointToFloat) {
    struct Case {
        int16_t integer;
        uint16_t fraction;
        float value;
    } cases[] = {
        {1, 0, 1.0f}, {-1, 0, -1.0f}, {-1, 0x8000, -0.5f}, {0, 0x8000, 0.5f}, {-32768, 0, -32768.0f}};
    for (const Case& c : cases)
        EXPECT_EQ(Lumo::fixedPointToFloat(c.integer, c.fraction), c.value);
}

TEST(LumoFixedPointMatrix, ReplacingOneHalfKeepsTheOther) {
    Lumo::float4x4 m;
    m[1][2] = 2.5f; // 0x00028000
    Lumo::setMatrixIntegerPart(m, 1, 2, 0xFFFF);
    EXPECT_EQ(m[1][2], -0.5f); // 0xFFFF8000
    Lumo::setMatrixFractionPart(m, 1, 2, 0x4000);
    EXPECT_EQ(m[1][2], -0.75f); // 0xFFFF4000
    Lumo::setMatrixIntegerPart(m, 1, 2, 3);
    EXPECT_EQ(m[1][2], 3.25f); // 0x00034000
    // A negative value truncates toward zero before its halves are taken: -0.25 is 0xFFFFC000.
    m[0][0] = -0.25f;
    Lumo::setMatrixFractionPart(m, 0, 0, 0);
    EXPECT_EQ(m[0][0], -1.0f);
    // An element far outside s15.16 saturates instead of overflowing.
    m[3][3] = 1e30f;
    Lumo::setMatrixFractionPart(m, 3, 3, 0);
    EXPECT_EQ(m[3][3], 32767.0f);
}

} // namespace
