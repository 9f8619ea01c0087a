/*
 * Unpacks colour and alpha combiner selectors from a pair of 32-bit words and works out whether a
 * texel is needed. Two tables locate the raw fields, and the decode functions turn raw values,
 * whose meaning depends on the input slot, into one numbering for colour and another for alpha.
 * usesTexel builds on both to scan the active cycles. Nothing is stored between calls.
 */
#include "Lumo/combiner_inputs.h"

namespace Lumo {

namespace {

struct Field {
    uint8_t word; // 0 = ccL, 1 = ccH
    uint8_t shift;
    uint8_t bits;
};

// [input][cycle]
constexpr Field ColorFields[4][2] = {
    {{0, 20, 4}, {0, 5, 4}},  // A
    {{1, 28, 4}, {1, 24, 4}}, // B
    {{0, 15, 5}, {0, 0, 5}},  // C
    {{1, 15, 3}, {1, 6, 3}},  // D
};
constexpr Field AlphaFields[4][2] = {
    {{0, 12, 3}, {1, 21, 3}}, // A
    {{1, 12, 3}, {1, 3, 3}},  // B
    {{0, 9, 3}, {1, 18, 3}},  // C
    {{1, 9, 3}, {1, 0, 3}},   // D
};

uint32_t read(const uint32_t combine[2], const Field& f) {
    // The mask is built from the width: 4 bits give 15, so the first A entry yields bits 20 to 23
    // of word 0.
    return (combine[f.word] >> f.shift) & ((1u << f.bits) - 1u);
}

} // namespace

uint32_t combinerColorField(const uint32_t combine[2], CombinerInput input, uint32_t cycle) {
    // Masking keeps both indices inside the table; a cycle of 2 wraps to 0.
    return read(combine, ColorFields[uint32_t(input) & 3][cycle & 1]);
}

uint32_t combinerAlphaField(const uint32_t combine[2], CombinerInput input, uint32_t cycle) {
    return read(combine, AlphaFields[uint32_t(input) & 3][cycle & 1]);
}

uint32_t decodeColorInput(const uint32_t combine[2], CombinerInput input, uint32_t cycle) {
    const uint32_t v = combinerColorField(combine, input, cycle);
    // Values 0 to 5 mean the same in all four slots; higher ones depend on the slot, and 20 is the
    // shared fallback.
    if (v <= 5) return v;
    switch (input) {
    case CombinerInput::A:
        return v == 6 ? 19 : v == 7 ? 16 : 20;
    case CombinerInput::B:
        return v == 6 ? 6 : v == 7 ? 17 : 20;
    case CombinerInput::C:
        // Shifts 6..14 to 7..15, so raw 8 and 9 become 9 and 10, the two codes usesTexel looks
        // for.
        return v <= 14 ? v + 1 : v == 15 ? 18 : 20;
    case CombinerInput::D:
        return v == 6 ? 19 : 20;
    }
    return 20;
}

uint32_t decodeAlphaInput(const uint32_t combine[2], CombinerInput input, uint32_t cycle) {
    const uint32_t v = combinerAlphaField(combine, input, cycle);
    if (input == CombinerInput::C) {
        // Slot C differs from the others at 0 and 6, so it needs its own mapping.
        if (v == 0) return 6;
        if (v <= 5) return v;
        return v == 6 ? 7 : 9;
    }
    if (v <= 5) return v;
    return v == 6 ? 8 : 9;
}

bool usesTexel(const uint32_t combine[2], uint32_t otherModeHigh, uint32_t texel, bool force) {
    const uint32_t cycleType = (otherModeHigh >> 20) & 3;
    if (cycleType == 2) return texel == 0;
    if (cycleType == 3) return false;
    constexpr CombinerInput Inputs[4] = {CombinerInput::A, CombinerInput::B, CombinerInput::C,
                                         CombinerInput::D};
    if (cycleType == 0 && !force) {
        // Without force, texel 1 is never reported here, and a reference to either texel counts
        // towards texel 0.
        if (texel == 1) return false;
        for (CombinerInput input : Inputs) {
            const uint32_t c = decodeColorInput(combine, input, 1);
            if (c == 1 || c == 2 || c == 9 || c == 10) return true;
            const uint32_t a = decodeAlphaInput(combine, input, 1);
            // Codes 9 and 10 are not tested because alpha has its own numbering, where 9 is the
            // fallback.
            if (a == 1 || a == 2) return true;
        }
        return false;
    }
    // Cycle type 1 scans both cycles; a forced type 0 scans only the second set of fields.
    const uint32_t firstCycle = cycleType == 1 ? 0 : 1;
    for (uint32_t cycle = firstCycle; cycle < 2; ++cycle) {
        const bool swapped = cycleType == 1 && cycle == 1;
        // In the second of two cycles the texel codes trade places: texel 0 is code 1 in cycle 0
        // but code 2 in cycle 1.
        const uint32_t u = (texel == 0) != swapped ? 1 : 2;
        const uint32_t a = u == 1 ? 9 : 10;
        const uint32_t rawA = combinerColorField(combine, CombinerInput::A, cycle);
        const uint32_t rawB = combinerColorField(combine, CombinerInput::B, cycle);
        const uint32_t rawD = combinerColorField(combine, CombinerInput::D, cycle);
        // Only C can decode to 9 or 10, so A, B and D are compared raw.
        const uint32_t c = decodeColorInput(combine, CombinerInput::C, cycle);
        if ((rawA == 1 || rawA == 2) && rawA == u) return true;
        if ((rawB == 1 || rawB == 2) && rawB == u) return true;
        if (c == u || c == a) return true;
        if ((rawD == 1 || rawD == 2) && rawD == u) return true;
        for (CombinerInput input : Inputs) {
            if (decodeAlphaInput(combine, input, cycle) == u) return true;
        }
    }
    return false;
}

} // namespace Lumo
