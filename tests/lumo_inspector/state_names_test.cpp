// The state name printers: the combiner equations of both cycles, the selector-to-code mapping,
// and the name tables of the blender, images, tiles, other modes and the video interface.
#include <gtest/gtest.h>

#include <string>

#include "Lumo/state_names.h"

namespace {

// Combine words with the given selectors in cycle 0 (colour a, b, c, d; alpha a, b, c, d).
void cycle0(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac,
            uint32_t ad, uint32_t& w0, uint32_t& w1) {
    // Bit places for cycle 0: w0 holds colour a in 20-23, colour c in 15-19, alpha a in 12-14 and
    // alpha c in 9-11; w1 holds colour b in 28-31, colour d in 15-17, alpha b in 12-14 and alpha d
    // in 9-11. Nothing is masked, so a selector too wide for its field would spill into the
    // neighbouring one.
    w0 = (a << 20) | (c << 15) | (aa << 12) | (ac << 9);
    w1 = (b << 28) | (d << 15) | (ab << 12) | (ad << 9);
}

TEST(lumo_state_names, CombinerEquations) {
    uint32_t w0 = 0, w1 = 0;
    // Selectors 15 and 7 both mean zero, in colour b and colour d. The number in brackets is the
    // raw selector, which keeps the two apart in the printed text.
    cycle0(1, 15, 4, 7, 1, 7, 4, 7, w0, w1);
    EXPECT_EQ(Lumo::colorCombinerToString(w0, w1, false),
              "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)");
    EXPECT_EQ(Lumo::alphaCombinerToString(w0, w1, false),
              "(A_TEXEL0(1) - A_ZERO(7)) * A_SHADE(4) + A_ZERO(7)");
    // The opcode byte and every bit outside the selectors leave the text alone.
    EXPECT_EQ(Lumo::colorCombinerToString(w0 | 0xFC000000u, w1, false),
              Lumo::colorCombinerToString(w0, w1, false));
    EXPECT_EQ(Lumo::alphaCombinerToString(w0 | 0xFC000000u, w1, false),
              Lumo::alphaCombinerToString(w0, w1, false));

    // Cycle 1: colour a = 3 (w0 5-8), b = 7 (w1 24-27), c = 15 (w0 0-4), d = 6 (w1 6-8); alpha a = 0
    // (w1 21-23), b = 6 (w1 3-5), c = 0 (w1 18-20), d = 6 (w1 0-2).
    const uint32_t c0 = (3u << 5) | 15u;
    // None of the bits set in these two words lie in a cycle 0 field: the low ones stay below bit
    // 9, and 7 << 24 fills bits 24-26, below colour b at 28. Read as cycle 0, the same words
    // therefore give selector 0 everywhere.
    const uint32_t c1 = (7u << 24) | (6u << 6) | (6u << 3) | 6u;
    EXPECT_EQ(Lumo::colorCombinerToString(c0, c1, true), "(C_PRIMITIVE(3) - C_K4(7)) * C_K5(15) + C_ONE(6)");
    EXPECT_EQ(Lumo::alphaCombinerToString(c0, c1, true),
              "(A_COMBINED(0) - A_ONE(6)) * A_LOD_FRACTION(0) + A_ONE(6)");
    // Cycle 1 fields are not cycle 0's.
    EXPECT_EQ(Lumo::colorCombinerToString(c0, c1, false),
              "(C_COMBINED(0) - C_COMBINED(0)) * C_COMBINED(0) + C_COMBINED(0)");

    // Alpha C names 0 and 6 differently from A, B and D.
    cycle0(0, 0, 0, 0, 6, 0, 6, 0, w0, w1);
    EXPECT_EQ(Lumo::alphaCombinerToString(w0, w1, false),
              "(A_ONE(6) - A_COMBINED(0)) * A_PRIM_LOD_FRAC(6) + A_COMBINED(0)");
    // Two-digit selectors keep their own number.
    cycle0(12, 9, 20, 0, 0, 0, 0, 0, w0, w1);
    // Each of these selectors lies past the last named value of its input, so all three print as
    // zero. The 20 also needs the fifth bit that only colour c has.
    EXPECT_EQ(Lumo::colorCombinerToString(w0, w1, false),
              "(C_ZERO(12) - C_ZERO(9)) * C_ZERO(20) + C_COMBINED(0)");
}

TEST(lumo_state_names, SelectorCodes) {
    // The selector field says which input is meant, 0 to 3 for a, b, c and d; value is the raw
    // number from the combine word, and code is the index into the name list below.
    struct Case {
        uint32_t selector, value, code;
    };
    // One value can mean four things. Value 7 gives code 16 (noise) for a, 17 (K4) for b, 8
    // (combined alpha) for c and 20 (zero) for d. Values beyond an input's named ones fall to 20:
    // from 8 on for a and b, from 16 on for c.
    const Case cases[] = {
        {0, 0, 0},   {0, 5, 5},   {0, 6, 19},  {0, 7, 16},  {0, 8, 20},  {0, 15, 20}, {1, 3, 3},
        {1, 6, 6},   {1, 7, 17},  {1, 8, 20},  {1, 15, 20}, {2, 4, 4},   {2, 6, 7},   {2, 7, 8},
        {2, 8, 9},   {2, 9, 10},  {2, 10, 11}, {2, 11, 12}, {2, 12, 13}, {2, 13, 14}, {2, 14, 15},
        {2, 15, 18}, {2, 16, 20}, {2, 31, 20}, {3, 5, 5},   {3, 6, 19},  {3, 7, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lumo::colorCombinerCode(c.selector, c.value), c.code) << c.selector << " " << c.value;
    // The position in this array is the code itself, so the order is part of the check and the
    // loop bound of 21 has to follow the array's length.
    const char* names[] = {"C_COMBINED",
                           "C_TEXEL0",
                           "C_TEXEL1",
                           "C_PRIMITIVE",
                           "C_SHADE",
                           "C_ENVIRONMENT",
                           "C_KEY_CENTER",
                           "C_KEY_SCALE",
                           "C_COMBINED_ALPHA",
                           "C_TEXEL0_ALPHA",
                           "C_TEXEL1_ALPHA",
                           "C_PRIMITIVE_ALPHA",
                           "C_SHADE_ALPHA",
                           "C_ENV_ALPHA",
                           "C_LOD_FRACTION",
                           "C_PRIM_LOD_FRAC",
                           "C_NOISE",
                           "C_K4",
                           "C_K5",
                           "C_ONE",
                           "C_ZERO"};
    for (uint32_t code = 0; code < 21; ++code)
        EXPECT_STREQ(Lumo::colorCombinerInputName(code), names[code]);
    // 21 is the first code past the list; the largest 32-bit value checks that the upper bound
    // holds for far-off codes too.
    EXPECT_STREQ(Lumo::colorCombinerInputName(21), "C_UNKNOWN");
    EXPECT_STREQ(Lumo::colorCombinerInputName(0xFFFFFFFF), "C_UNKNOWN");
}

// Building a std::string from a null pointer is undefined behaviour, so the null that a lookup
// returns for an unlisted value becomes a text that can be compared.
std::string text(const char* s) {
    return s != nullptr ? s : "(not listed)";
}

// Two kinds of printer meet here. Those wrapped in text() take a small number and may return null;
// the others take a whole mode or status word, pick out their field and answer an unlisted value
// with a text such as "Unknown".
TEST(lumo_state_names, NameTables) {
    using Lumo::BlenderInput;
    struct Case {
        std::string got, expected;
    };
    const uint32_t h = 0; // other-mode words of single fields below
    // Some words carry foreign bits to show that the field is masked out first. 3 | 0x4 adds the z
    // source bit to an alpha compare of 3 and still prints dither, while 0xFFFFFFFB sets every bit
    // except that one and still prints the pixel source.
    const Case cases[] = {
        {text(Lumo::blenderInputName(BlenderInput::PM, 1)), "FRAMEBUFFER_COLOR"},
        {text(Lumo::blenderInputName(BlenderInput::PM, 3)), "FOG_COLOR"},
        {text(Lumo::blenderInputName(BlenderInput::A, 2)), "SHADE_ALPHA"},
        {text(Lumo::blenderInputName(BlenderInput::B, 0)), "ONE_MINUS_A"},
        {text(Lumo::blenderInputName(BlenderInput::B, 4)), "(not listed)"},
        {text(Lumo::imageFormatName(0)), "G_IM_FMT_RGBA"},
        {text(Lumo::imageFormatName(1)), "(not listed)"},
        {text(Lumo::imageFormatName(4)), "G_IM_FMT_I"},
        {text(Lumo::imageFormatName(5)), "(not listed)"},
        {text(Lumo::pixelSizeName(3)), "G_IM_SIZ_32b"},
        {text(Lumo::pixelSizeName(4)), "(not listed)"},
        {text(Lumo::clampMirrorName(3)), "G_TX_MIRROR | G_TX_CLAMP"},
        {text(Lumo::clampMirrorName(4)), "(not listed)"},
        {Lumo::alphaCompareLine(2), "Alpha compare: UNKNOWN"},
        {Lumo::alphaCompareLine(3 | 0x4), "Alpha compare: G_AC_DITHER"},
        {Lumo::coverageDestinationLine(2u << 8), "Coverage destination: CVG_DST_FULL"},
        {Lumo::zModeLine(3u << 10), "Z mode: ZMODE_DEC"},
        {Lumo::zSourceLine(4), "Z source: G_ZS_PRIM"},
        {Lumo::zSourceLine(0xFFFFFFFBu), "Z source: G_ZS_PIXEL"},
        {Lumo::cycleTypeName(3u << 20), "G_CYC_FILL"},
        {Lumo::textureFilterName(1u << 12), "Unknown"},
        {Lumo::textureFilterName(2u << 12), "G_TF_BILERP"},
        {Lumo::textureDetailName(3u << 17), "G_TD_SHARPEN | G_TD_DETAIL"},
        {Lumo::textureLUTName(3u << 14), "G_TT_IA16"},
        {Lumo::alphaDitherName(1u << 4), "G_AD_NOTPATTERN"},
        {Lumo::rgbDitherName(3u << 6), "G_CD_DISABLE"},
        {Lumo::combinerKeyName(1u << 8), "G_CK_KEY"},
        {Lumo::combinerKeyName(h), "G_CK_NONE"},
        {Lumo::textureLODName(1u << 16), "G_TL_LOD"},
        {Lumo::texturePerspectiveName(1u << 19), "G_TP_PERSP"},
        {Lumo::texturePerspectiveName(h), "G_TP_NONE"},
        {Lumo::viTypeName(3), "TYPE_32_BIT"},
        {Lumo::viTypeName(2), "16_BIT"},
        {Lumo::viAntiAliasingName(3u << 8), "Unknown"},
        {Lumo::viAntiAliasingName(1u << 8), "RESAMP_FETCH_IF_NEEDED"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

} // namespace
