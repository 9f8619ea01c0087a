/*
 * Decodes packed graphics state words into display text. Nearly every function cuts a bit field
 * out of a 32-bit word with the same helper and uses it as an index into a table of string
 * literals, so no state is kept and callers own nothing. The colour combiner takes an extra step:
 * its raw selectors depend on the slot, so they are first mapped to one common code and then
 * named. Functions that receive an already extracted number check its range and can return null,
 * except the colour input name, which falls back to a fixed string.
 */
#include "Lumo/state_names.h"

namespace Lumo {

namespace {

// The result lies in 0 to 2^count - 1: bits(w, 20, 4) drops the low 20 bits and keeps the next
// four, giving 0 to 15. Both low and count must stay below 32, since a wider shift is undefined.
uint32_t bits(uint32_t word, uint32_t low, uint32_t count) {
    return (word >> low) & ((1u << count) - 1u);
}

struct CombinerSelectors {
    uint32_t a, b, c, d;
};

// A and C come from word 0, B and D from word 1, in both cycles. The widths differ (4, 4, 5 and 3
// bits), so the all-ones selector is 15 for A and B, 31 for C and 7 for D.
CombinerSelectors colorSelectors(uint32_t w0, uint32_t w1, bool second) {
    if (second) return {bits(w0, 5, 4), bits(w1, 24, 4), bits(w0, 0, 5), bits(w1, 6, 3)};
    return {bits(w0, 20, 4), bits(w1, 28, 4), bits(w0, 15, 5), bits(w1, 15, 3)};
}

// The first cycle is split over both words, but the second lies wholly in word 1. Each field is
// three bits wide, which keeps it inside the eight-entry alpha tables.
CombinerSelectors alphaSelectors(uint32_t w0, uint32_t w1, bool second) {
    if (second) return {bits(w1, 21, 3), bits(w1, 3, 3), bits(w1, 18, 3), bits(w1, 0, 3)};
    return {bits(w0, 12, 3), bits(w1, 12, 3), bits(w0, 9, 3), bits(w1, 9, 3)};
}

// Indexed by the result of colorCombinerCode, not by a raw selector, so the order has to agree
// with the C_ constants returned there.
const char* const ColorInputNames[21] = {"C_COMBINED",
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

const char* const AlphaNames[8] = {"A_COMBINED", "A_TEXEL0",      "A_TEXEL1", "A_PRIMITIVE",
                                   "A_SHADE",    "A_ENVIRONMENT", "A_ONE",    "A_ZERO"};
// The C slot differs from the other alpha slots at 0 and 6, where it takes LOD fractions instead
// of the combined alpha and one.
const char* const AlphaCNames[8] = {"A_LOD_FRACTION", "A_TEXEL0",      "A_TEXEL1",        "A_PRIMITIVE",
                                    "A_SHADE",        "A_ENVIRONMENT", "A_PRIM_LOD_FRAC", "A_ZERO"};

// Builds text such as "(C_TEXEL0(1) - C_ZERO(15)) * C_SHADE(4) + C_ZERO(7)". The numbers are the
// raw selectors, so different encodings of the same input stay distinguishable. No name may be
// null, as it is appended to a std::string.
std::string equation(const char* a, uint32_t av, const char* b, uint32_t bv, const char* c, uint32_t cv,
                     const char* d, uint32_t dv) {
    std::string s = "(";
    s += a;
    s += "(" + std::to_string(av) + ") - ";
    s += b;
    s += "(" + std::to_string(bv) + ")) * ";
    s += c;
    s += "(" + std::to_string(cv) + ") + ";
    s += d;
    s += "(" + std::to_string(dv) + ")";
    return s;
}

// N is deduced from the array, so the bound follows the table's size. Null means either an index
// past the end or a gap stored in the table.
template <size_t N> const char* lookup(const char* const (&table)[N], uint32_t value) {
    return value < N ? table[value] : nullptr;
}

} // namespace

// Selectors 0 to 5 mean the same in every slot; above that the slot decides. Selector 7, for
// example, is noise in A, K4 in B, combined alpha in C and zero in D.
uint32_t colorCombinerCode(uint32_t selector, uint32_t value) {
    if (value <= 5) return value;
    switch (selector) {
    case 0: // A
        return value == 6 ? C_ONE : value == 7 ? C_NOISE : C_ZERO;
    case 1: // B
        return value == 6 ? C_KEY_CENTER : value == 7 ? C_K4 : C_ZERO;
    case 2: // C
        if (value == 6) return C_KEY_SCALE;
        if (value == 7) return C_COMBINED_ALPHA;
        // The code list already has the combined alpha at 8, so these move up by one: selector 13
        // becomes 14, C_LOD_FRACTION.
        if (value <= 14) return value + 1; // 8 texel 0 alpha .. 14 primitive LOD fraction
        if (value == 15) return C_K5;
        return C_ZERO;
    default: // D
        return value == 6 ? C_ONE : C_ZERO;
    }
}

const char* colorCombinerInputName(uint32_t code) {
    return code < 21 ? ColorInputNames[code] : "C_UNKNOWN";
}

std::string colorCombinerToString(uint32_t word0, uint32_t word1, bool secondCycle) {
    const CombinerSelectors s = colorSelectors(word0, word1, secondCycle);
    return equation(colorCombinerInputName(colorCombinerCode(0, s.a)), s.a,
                    colorCombinerInputName(colorCombinerCode(1, s.b)), s.b,
                    colorCombinerInputName(colorCombinerCode(2, s.c)), s.c,
                    colorCombinerInputName(colorCombinerCode(3, s.d)), s.d);
}

std::string alphaCombinerToString(uint32_t word0, uint32_t word1, bool secondCycle) {
    const CombinerSelectors s = alphaSelectors(word0, word1, secondCycle);
    // Indexing needs no range check because alphaSelectors yields only 0 to 7.
    return equation(AlphaNames[s.a], s.a, AlphaNames[s.b], s.b, AlphaCNames[s.c], s.c, AlphaNames[s.d], s.d);
}

// Any input other than PM or A is read from the B table; a value above 3 gives null.
const char* blenderInputName(BlenderInput input, uint32_t value) {
    static const char* const PM[4] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
    static const char* const A[4] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
    static const char* const B[4] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};
    switch (input) {
    case BlenderInput::PM:
        return lookup(PM, value);
    case BlenderInput::A:
        return lookup(A, value);
    default:
        return lookup(B, value);
    }
}

// Null for format 1, which has no name here, as well as for 5 and above.
const char* imageFormatName(uint32_t format) {
    static const char* const names[5] = {"G_IM_FMT_RGBA", nullptr, "G_IM_FMT_CI", "G_IM_FMT_IA",
                                         "G_IM_FMT_I"};
    return lookup(names, format);
}

const char* pixelSizeName(uint32_t size) {
    static const char* const names[4] = {"G_IM_SIZ_4b", "G_IM_SIZ_8b", "G_IM_SIZ_16b", "G_IM_SIZ_32b"};
    return lookup(names, size);
}

// Bit 0 is mirror and bit 1 is clamp, so 3 names both. The parameter hides the bits helper within
// this function.
const char* clampMirrorName(uint32_t bits) {
    static const char* const names[4] = {"G_TX_WRAP", "G_TX_MIRROR", "G_TX_CLAMP",
                                         "G_TX_MIRROR | G_TX_CLAMP"};
    return lookup(names, bits);
}

// A two-bit field cannot exceed 3, so this and the following four-entry tables are indexed
// directly and never return null.
const char* alphaCompareLine(uint32_t l) {
    static const char* const names[4] = {"Alpha compare: G_AC_NONE", "Alpha compare: G_AC_THRESHOLD",
                                         "Alpha compare: UNKNOWN", "Alpha compare: G_AC_DITHER"};
    return names[bits(l, 0, 2)];
}

const char* coverageDestinationLine(uint32_t l) {
    static const char* const names[4] = {
        "Coverage destination: CVG_DST_CLAMP", "Coverage destination: CVG_DST_WRAP",
        "Coverage destination: CVG_DST_FULL", "Coverage destination: CVG_DST_SAVE"};
    return names[bits(l, 8, 2)];
}

// Reads bits 10 and 11: 0x800 gives 2, ZMODE_XLU.
const char* zModeLine(uint32_t l) {
    static const char* const names[4] = {"Z mode: ZMODE_OPA", "Z mode: ZMODE_INTER", "Z mode: ZMODE_XLU",
                                         "Z mode: ZMODE_DEC"};
    return names[bits(l, 10, 2)];
}

const char* zSourceLine(uint32_t l) {
    return bits(l, 2, 1) ? "Z source: G_ZS_PRIM" : "Z source: G_ZS_PIXEL";
}

const char* cycleTypeName(uint32_t h) {
    static const char* const names[4] = {"G_CYC_1CYCLE", "G_CYC_2CYCLE", "G_CYC_COPY", "G_CYC_FILL"};
    return names[bits(h, 20, 2)];
}

// Reads bits 12 and 13: 0x2000 gives 2, G_TF_BILERP. The unnamed value 1 yields a printable string
// rather than null.
const char* textureFilterName(uint32_t h) {
    static const char* const names[4] = {"G_TF_POINT", "Unknown", "G_TF_BILERP", "G_TF_AVERAGE"};
    return names[bits(h, 12, 2)];
}

const char* textureDetailName(uint32_t h) {
    static const char* const names[4] = {"G_TD_CLAMP", "G_TD_SHARPEN", "G_TD_DETAIL",
                                         "G_TD_SHARPEN | G_TD_DETAIL"};
    return names[bits(h, 17, 2)];
}

const char* textureLUTName(uint32_t h) {
    static const char* const names[4] = {"G_TT_NONE", "Unknown", "G_TT_RGBA16", "G_TT_IA16"};
    return names[bits(h, 14, 2)];
}

const char* alphaDitherName(uint32_t h) {
    static const char* const names[4] = {"G_AD_PATTERN", "G_AD_NOTPATTERN", "G_AD_NOISE", "G_AD_DISABLE"};
    return names[bits(h, 4, 2)];
}

const char* rgbDitherName(uint32_t h) {
    static const char* const names[4] = {"G_CD_MAGICSQ", "G_CD_BAYER", "G_CD_NOISE", "G_CD_DISABLE"};
    return names[bits(h, 6, 2)];
}

const char* combinerKeyName(uint32_t h) {
    return bits(h, 8, 1) ? "G_CK_KEY" : "G_CK_NONE";
}

const char* textureLODName(uint32_t h) {
    return bits(h, 16, 1) ? "G_TL_LOD" : "G_TL_TILE";
}

const char* texturePerspectiveName(uint32_t h) {
    return bits(h, 19, 1) ? "G_TP_PERSP" : "G_TP_NONE";
}

const char* viTypeName(uint32_t status) {
    static const char* const names[4] = {"BLANK", "RESERVED", "16_BIT", "TYPE_32_BIT"};
    return names[bits(status, 0, 2)];
}

const char* viAntiAliasingName(uint32_t status) {
    static const char* const names[4] = {"RESAMP_ALWAYS_FETCH", "RESAMP_FETCH_IF_NEEDED", "RESAMP_ONLY",
                                         "Unknown"};
    return names[bits(status, 8, 2)];
}

} // namespace Lumo
