/*
 * Assembles a SPIR-V binary in memory, one 32-bit word at a time. Builder hands out result ids and
 * appends encoded instructions to a single word vector, while makeTemplateModule calls it in the
 * section order that SPIR-V prescribes. Ids are reserved before the instructions that define them,
 * because the entry point and the decorations name objects defined later. The function body is a
 * chain of switches, each handing a running float to the next through an OpPhi. The id bound in
 * the header is patched last, when no more ids will be drawn.
 */
#include "template_module.h"

#include <cstddef>
#include <initializer_list>

namespace Lumo::bench {
namespace {

class Builder {
public:
    // Ids start at 1 because SPIR-V reserves 0 as invalid. Afterwards next is one above the
    // largest id in use, which is the bound the header needs.
    uint32_t id() { return next++; }
    void emit(uint32_t opcode, std::initializer_list<uint32_t> operands) {
        // The leading word holds the instruction's length, itself included, in the high half and
        // the opcode in the low half: OpTypeFloat with two operands gives 3 << 16 | 22.
        words.push_back(uint32_t(operands.size() + 1) << 16 | opcode);
        words.insert(words.end(), operands.begin(), operands.end());
    }
    void emitString(uint32_t opcode, std::initializer_list<uint32_t> before, const char* text,
                    std::initializer_list<uint32_t> after) {
        // The string is packed before anything is appended, because the leading word needs its
        // length. "main" fills one word and its terminator opens a second, so the entry point
        // takes 1 + 2 + 2 + 2 = 7 words.
        std::vector<uint32_t> string;
        for (size_t i = 0;; ++i) {
            if (i % 4 == 0) {
                string.push_back(0);
            }
            // Characters fill each word from the lowest byte up. The uint8_t cast stops a negative
            // char from sign-extending over its neighbours.
            string.back() |= uint32_t(uint8_t(text[i])) << (8 * (i % 4));
            if (text[i] == 0) {
                break;
            }
        }
        words.push_back(uint32_t(1 + before.size() + string.size() + after.size()) << 16 | opcode);
        words.insert(words.end(), before.begin(), before.end());
        words.insert(words.end(), string.begin(), string.end());
        words.insert(words.end(), after.begin(), after.end());
    }
    std::vector<uint32_t> words;
    uint32_t next = 1;
};

// Opcodes used here.
enum : uint32_t {
    OpMemoryModel = 14,
    OpEntryPoint = 15,
    OpExecutionMode = 16,
    OpCapability = 17,
    OpTypeVoid = 19,
    OpTypeInt = 21,
    OpTypeFloat = 22,
    OpTypeFunction = 33,
    OpTypePointer = 32,
    OpConstant = 43,
    OpSpecConstant = 50,
    OpFunction = 54,
    OpFunctionEnd = 56,
    OpVariable = 59,
    OpLoad = 61,
    OpStore = 62,
    OpDecorate = 71,
    OpFAdd = 129,
    OpFMul = 133,
    OpShiftRightLogical = 194,
    OpBitwiseAnd = 199,
    OpPhi = 245,
    OpSelectionMerge = 247,
    OpLabel = 248,
    OpBranch = 249,
    OpSwitch = 251,
    OpReturn = 253,
};

} // namespace

std::vector<uint32_t> makeTemplateModule(uint32_t sections) {
    // Keep this a power of two, since the selector mask is this value minus one. floatBits must
    // also hold one entry more than this.
    constexpr uint32_t casesPerSwitch = 4;
    constexpr uint32_t operationsPerCase = 10;
    Builder b;
    const uint32_t voidType = b.id(), functionType = b.id(), uintType = b.id(), floatType = b.id();
    const uint32_t inputPointer = b.id(), outputPointer = b.id(), input = b.id(), output = b.id();
    const uint32_t main = b.id();
    uint32_t specs[5];
    for (uint32_t& spec : specs) {
        spec = b.id();
    }
    const uint32_t mask = b.id();
    uint32_t shifts[8];
    for (uint32_t& shift : shifts) {
        shift = b.id();
    }
    uint32_t factors[casesPerSwitch + 1];
    for (uint32_t& factor : factors) {
        factor = b.id();
    }

    // This assignment replaces the whole vector, so it must come before the first emit. The fourth
    // word, the id bound, stays 0 until the end.
    b.words = {0x07230203u, 0x00010300u, 0, 0, 0};
    b.emit(OpCapability, {1 /* Shader */});
    b.emit(OpMemoryModel, {0 /* Logical */, 1 /* GLSL450 */});
    b.emitString(OpEntryPoint, {4 /* Fragment */, main}, "main", {input, output});
    b.emit(OpExecutionMode, {main, 7 /* OriginUpperLeft */});
    for (uint32_t i = 0; i < 5; ++i) {
        b.emit(OpDecorate, {specs[i], 1 /* SpecId */, i});
    }
    b.emit(OpDecorate, {input, 30 /* Location */, 0});
    b.emit(OpDecorate, {output, 30 /* Location */, 0});
    b.emit(OpTypeVoid, {voidType});
    b.emit(OpTypeFunction, {functionType, voidType});
    b.emit(OpTypeInt, {uintType, 32, 0});
    b.emit(OpTypeFloat, {floatType, 32});
    b.emit(OpTypePointer, {inputPointer, 1 /* Input */, floatType});
    b.emit(OpTypePointer, {outputPointer, 3 /* Output */, floatType});
    b.emit(OpVariable, {inputPointer, input, 1});
    b.emit(OpVariable, {outputPointer, output, 3});
    for (uint32_t spec : specs) {
        b.emit(OpSpecConstant, {uintType, spec, 0});
    }
    b.emit(OpConstant, {uintType, mask, casesPerSwitch - 1});
    for (uint32_t i = 0; i < 8; ++i) {
        b.emit(OpConstant, {uintType, shifts[i], i * 4});
    }
    const uint32_t floatBits[] = {0x3F800000u, 0x3F000000u, 0x40000000u, 0x3E800000u, 0x3FC00000u};
    for (uint32_t i = 0; i <= casesPerSwitch; ++i) {
        b.emit(OpConstant, {floatType, factors[i], floatBits[i]});
    }

    b.emit(OpFunction, {voidType, main, 0, functionType});
    b.emit(OpLabel, {b.id()});
    uint32_t value = b.id();
    b.emit(OpLoad, {floatType, value, input});
    for (uint32_t section = 0; section < sections; ++section) {
        const uint32_t shifted = b.id(), selector = b.id(), merge = b.id(), defaultLabel = b.id();
        // Sections walk the five constants first, then move to the next 4-bit field. Section 7
        // reads specs[2] shifted by 4, so bits 4 and 5 of that constant choose its case; the pairs
        // repeat after 40 sections.
        b.emit(OpShiftRightLogical, {uintType, shifted, specs[section % 5], shifts[(section / 5) % 8]});
        b.emit(OpBitwiseAnd, {uintType, selector, shifted, mask});
        uint32_t labels[casesPerSwitch];
        for (uint32_t& label : labels) {
            label = b.id();
        }
        b.emit(OpSelectionMerge, {merge, 0});
        // The length is 1 + selector + default + 2 words per case, 11 for four cases. SPIR-V wants
        // the merge instruction immediately before this one.
        b.words.push_back((3 + 2 * casesPerSwitch) << 16 | OpSwitch);
        b.words.insert(b.words.end(), {selector, defaultLabel});
        for (uint32_t c = 0; c < casesPerSwitch; ++c) {
            b.words.insert(b.words.end(), {c, labels[c]});
        }
        uint32_t results[casesPerSwitch];
        for (uint32_t c = 0; c < casesPerSwitch; ++c) {
            b.emit(OpLabel, {labels[c]});
            // Each case starts from the value that entered the section, not from the previous
            // case's result, because only one of them runs.
            uint32_t running = value;
            for (uint32_t operation = 0; operation < operationsPerCase; ++operation) {
                const uint32_t result = b.id();
                b.emit(operation % 2 ? OpFAdd : OpFMul,
                       {floatType, result, running, factors[(c + operation) % 5]});
                running = result;
            }
            results[c] = running;
            b.emit(OpBranch, {merge});
        }
        // The mask keeps the selector within 0 to 3, so this block is never chosen, but OpSwitch
        // must name a default. It passes the incoming value on unchanged.
        b.emit(OpLabel, {defaultLabel});
        b.emit(OpBranch, {merge});
        b.emit(OpLabel, {merge});
        const uint32_t phi = b.id();
        // An OpPhi needs one value and label pair for each predecessor of its block: four cases
        // and the default make 3 + 10 = 13 words.
        b.words.push_back((3 + 2 * (casesPerSwitch + 1)) << 16 | OpPhi);
        b.words.insert(b.words.end(), {floatType, phi});
        for (uint32_t c = 0; c < casesPerSwitch; ++c) {
            b.words.insert(b.words.end(), {results[c], labels[c]});
        }
        b.words.insert(b.words.end(), {value, defaultLabel});
        value = phi;
    }
    b.emit(OpStore, {output, value});
    b.emit(OpReturn, {});
    b.emit(OpFunctionEnd, {});
    b.words[3] = b.next;
    return b.words;
}

} // namespace Lumo::bench
