// Colour and depth conversions, warning text, draw-attribute names and masks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Lumo/color_conversion.h"
#include "Lumo/draw_attribute.h"
#include "Lumo/warning.h"

namespace {

using Lumo::float4;

// Compares packed colours, depth words, formatted text, attribute names and mask bits with exact
// expected values. Tables of worked cases pin rounding, clamping and field layout; loops over
// whole value ranges then check that packing undoes unpacking and that depth keeps rising. The
// float comparisons use no tolerance, so a difference in the last bit fails.
TEST(LumoColorConversion, FloatToRGBA32RoundsHalfDown) {
    struct Case {
        float4 c;
        uint32_t v;
    } cases[] = {
        {{0.5f, 0.5f, 0.5f, 0.5f}, 0x7F7F7F7Fu},
        {{1.0f, 0.0f, 0.0f, 1.0f}, 0xFF0000FFu},
        {{2.0f, -1.0f, 1e9f, -1e9f}, 0xFF00FF00u}, // clamped
        {{0.502f, 0.0f, 0.0f, 0.0f}, 0x80000000u}, // 128.01: up
        {{127.6f / 255.0f, 0.0f, 0.0f, 0.0f}, 0x80000000u},
        {{1.0f / 255.0f, 0.0f, 0.0f, 0.0f}, 0x01000000u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lumo::float4ToRGBA32(c.c), c.v) << std::hex << c.v;
    // Every byte survives a round trip through rgba32ToFloat4.
    for (uint32_t b = 0; b < 256; ++b) {
        // The bytes vary differently so that swapped neighbouring channels show up: b = 1 gives
        // 0x01FE5B01. Over the 256 steps each byte position takes every value once.
        const uint32_t v = b << 24 | (255 - b) << 16 | (b ^ 0x5A) << 8 | b;
        EXPECT_EQ(Lumo::float4ToRGBA32(Lumo::rgba32ToFloat4(v)), v) << b;
    }
    EXPECT_EQ(Lumo::rgba32ToFloat4(0xFF008000u), (float4{1.0f, 0.0f, 128.0f / 255.0f, 0.0f}));
}

TEST(LumoColorConversion, RGBA16) {
    // Packing keeps five bits each of red, green and blue from the top, then one alpha bit. Alpha
    // becomes a byte first: 0.004 * 255 = 1.02 rounds to 1, which already sets the bit.
    struct Case {
        float4 c;
        uint16_t v;
    } packs[] = {
        {{1, 1, 1, 1}, 0xFFFF},      {{0, 0, 0, 0}, 0x0000},
        {{0, 0, 0, 0.001f}, 0x0000}, // alpha 0.255 -> byte 0
        {{0, 0, 0, 0.004f}, 0x0001}, {{1, 0, 0, 0}, 0xF800},
        {{0, 1, 0, 0}, 0x07C0},      {{0, 0, 1, 0}, 0x003E},
    };
    for (const auto& c : packs)
        EXPECT_EQ(Lumo::float4ToRGBA16(c.c), c.v) << std::hex << c.v;
    EXPECT_EQ(Lumo::rgba16ToFloat4(0xFFFF), (float4{1, 1, 1, 1}));
    EXPECT_EQ(Lumo::rgba16ToFloat4(0x0001), (float4{0, 0, 0, 1}));
    // The red field is 16, and 0x84 is 16 << 3 | 16 >> 2: repeating the top bits below lets field
    // 31 reach 255 exactly.
    EXPECT_EQ(Lumo::rgba16ToFloat4(0x8000), (float4{float(0x84) / 255.0f, 0, 0, 0}));
    // Every 16-bit word survives a round trip.
    for (uint32_t v = 0; v < 0x10000; ++v)
        ASSERT_EQ(Lumo::float4ToRGBA16(Lumo::rgba16ToFloat4(v)), v) << v;
}

TEST(LumoColorConversion, Depth16) {
    struct Case {
        uint16_t v;
        // An 18-bit depth, at most 0x3FFFF = 262143, hence the divisor below. The word holds a
        // 3-bit exponent, an 11-bit mantissa and two ignored bits: 0x2004 has exponent 1 and
        // mantissa 1, giving 0x20000 + (1 << 5) = 0x20020.
        uint32_t z18;
    } cases[] = {
        {0x0000, 0},
        {0xFFFC, 0x3FFFF},
        {0xFFFF, 0x3FFFF}, // delta z ignored
        {0x0004, 1 << 6},  // e 0: mantissa << 6
        {0x2000, 0x20000}, // e 1: offset 0x20000
        {0x2004, 0x20000 + (1 << 5)},
        {0xE000, 0x3F800},                        // e 7: offset, no shift
        {0xC000 | (0x7FF << 2), 0x3F000 + 0x7FF}, // e 6: shift 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lumo::depth16ToFloat(c.v), float(c.z18) / 262143.0f) << std::hex << c.v;
    EXPECT_EQ(Lumo::depth16ToFloat(0xFFFC), 1.0f);
    // Monotonic over the whole range of words (ignoring delta z).
    float last = -1.0f;
    // Stepping by 4 skips the two ignored low bits, which would give equal depths and fail the
    // strict comparison. Starting last at -1 lets the first depth, 0, pass.
    for (uint32_t v = 0; v < 0x10000; v += 4) {
        const float z = Lumo::depth16ToFloat(uint16_t(v));
        ASSERT_GT(z, last) << v;
        last = z;
    }
}

TEST(LumoColorConversion, WarningFormatFillsTheWholeText) {
    Lumo::Warning w;
    w.message = "old text that is longer than the new one";
    Lumo::Warning& r = Lumo::Warning::format(w, "Tile %d loads %s at 0x%08X", 3, "RGBA16", 0x80123456u);
    EXPECT_EQ(&r, &w);
    EXPECT_EQ(w.message, "Tile 3 loads RGBA16 at 0x80123456");
    EXPECT_EQ(w.message.size(), std::string("Tile 3 loads RGBA16 at 0x80123456").size());
    Lumo::Warning::format(w, "%s", "");
    EXPECT_TRUE(w.message.empty());
    // 5001 characters must come out uncut, so the length has to be measured and not assumed to fit
    // a small buffer.
    const std::string big(5000, 'x');
    Lumo::Warning::format(w, "%s!", big.c_str());
    EXPECT_EQ(w.message, big + "!");
}

TEST(LumoColorConversion, DrawAttributeNames) {
    const std::pair<uint32_t, const char*> named[] = {
        {0, "Zero"},      {1, "UID"},        {2, "Tris"},          {5, "Scissor"},    {7, "Combine"},
        {8, "Texture"},   {9, "OtherMode"},  {11, "GeometryMode"}, {12, "PrimColor"}, {13, "EnvColor"},
        {14, "FogColor"}, {15, "FillColor"}, {16, "BlendColor"},   {18, "Lights"},    {26, "Extended"},
    };
    for (uint32_t a = 0; a < 40; ++a) {
        const char* expected = "Unknown";
        for (const auto& [n, name] : named) {
            if (n == a) expected = name;
        }
        EXPECT_STREQ(Lumo::drawAttributeName(a), expected) << a;
    }
    EXPECT_STREQ(Lumo::drawAttributeName(0xFFFFFFFFu), "Unknown");
}

TEST(LumoColorConversion, AttributeMaskAndOneToOneRectangles) {
    Lumo::DrawAttributeMask m;
    EXPECT_FALSE(m.any());
    m.set(Lumo::DrawAttribute::Scissor);
    m.set(Lumo::DrawAttribute::ExtendedRenderFlags);
    EXPECT_EQ(m.bits, (1u << 5) | (1u << 27));
    EXPECT_TRUE(m.test(Lumo::DrawAttribute::Scissor));
    EXPECT_FALSE(m.test(Lumo::DrawAttribute::Combine));
    m.clear(Lumo::DrawAttribute::Scissor);
    EXPECT_EQ(m.bits, 1u << 27);
    m.assign(0x0FFFFFFF);
    EXPECT_TRUE(m.test(Lumo::DrawAttribute::Zero));
    m.clear();
    EXPECT_FALSE(m.any());

    // The sign does not matter in these cases: 0xFC00 is -1024 as int16_t. The cast is needed
    // because 64512 does not fit and braces reject the narrowing.
    struct Case {
        int16_t s, t;
        bool oneToOne;
    } cases[] = {{1024, 1024, true},
                 {int16_t(0xFC00), 1024, true},
                 {int16_t(0xFC00), int16_t(0xFC00), true},
                 {1024, 2048, false},
                 {512, 1024, false},
                 {0, 0, false}};
    for (const auto& c : cases)
        EXPECT_EQ(Lumo::isRectangleOneToOne(c.s, c.t), c.oneToOne) << c.s << "," << c.t;
}

} // namespace
