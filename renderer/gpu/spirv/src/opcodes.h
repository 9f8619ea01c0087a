#pragma once
// Opcode facts the reader and the specializer share: which opcodes a module may contain, which
// have a result id and a result type, and where each opcode keeps its id operands.
#ifndef SPV_ENABLE_UTILITY_CODE
#define SPV_ENABLE_UTILITY_CODE
#endif
#include <spirv/unified1/spirv.hpp>

#include <cstdint>

namespace Lumo::spirv {

constexpr uint32_t opcodeOf(uint32_t firstWord) {
    return firstWord & 0xFFFFu;
}
constexpr uint32_t wordCountOf(uint32_t firstWord) {
    return firstWord >> 16;
}
constexpr uint32_t firstWord(spv::Op opcode, uint32_t wordCount) {
    return (wordCount << 16) | uint32_t(opcode);
}

// Where an opcode's id operands sit: the word of the first operand, how many operands (-1: up to
// the end of the instruction), the step in words between id operands, and the operand position
// of a literal (-1: none), which is a string or a single word.
struct OperandLayout {
    uint8_t firstWord = 0; // 0: no id operands.
    int8_t count = 0;
    uint8_t step = 1;
    int8_t literalAt = -1;
    bool literalIsString = false;
};

struct OpcodeInfo {
    bool supported = false;
    bool hasResult = false;
    bool hasResultType = false;
    OperandLayout layout;
};

// Every supported opcode is below this bound (OpCopyLogical is 400).
constexpr uint32_t OpcodeTableSize = 401;

// Facts of an opcode below OpcodeTableSize.
const OpcodeInfo& opcodeInfo(uint32_t opcode);

inline bool isSupported(uint32_t opcode) {
    return opcode < OpcodeTableSize && opcodeInfo(opcode).supported;
}

inline void resultAndType(uint32_t opcode, bool& hasResult, bool& hasResultType) {
    if (opcode < OpcodeTableSize) {
        const OpcodeInfo& info = opcodeInfo(opcode);
        hasResult = info.hasResult;
        hasResultType = info.hasResultType;
    } else {
        spv::HasResultAndType(spv::Op(opcode), &hasResult, &hasResultType);
    }
}

// Block terminators: OpBranch to OpUnreachable.
constexpr bool isTerminator(uint32_t opcode) {
    return opcode >= uint32_t(spv::OpBranch) && opcode <= uint32_t(spv::OpUnreachable);
}

// Words a literal string starting at `words` takes: (its length + 4) / 4. A string with no
// terminator before `available` words end is taken as running past them.
inline uint32_t stringWordCount(const uint32_t* words, uint32_t available) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(words);
    const uint32_t byteCount = available * 4;
    uint32_t length = 0;
    while (length < byteCount && bytes[length] != 0) {
        ++length;
    }
    return (length + 4) / 4;
}

// Calls `visit(wordIndexInInstruction)` for each id operand of the instruction at `instruction`
// (`wordCount` words), as the opcode's layout places them; operands past the instruction's end
// are not read. Stops early and returns false when `visit` returns false.
template <class Visit>
inline bool forEachIdOperand(const uint32_t* instruction, uint32_t wordCount, uint32_t opcode,
                             Visit&& visit) {
    if (opcode >= OpcodeTableSize) {
        return true;
    }
    const OperandLayout& layout = opcodeInfo(opcode).layout;
    if (layout.firstWord == 0) {
        return true;
    }
    uint32_t word = layout.firstWord;
    for (int operand = 0; word < wordCount && (layout.count < 0 || operand < layout.count); ++operand) {
        if (operand == layout.literalAt) {
            word += layout.literalIsString ? stringWordCount(instruction + word, wordCount - word) : 1;
            continue;
        }
        if (!visit(word)) {
            return false;
        }
        word += layout.step;
    }
    return true;
}

} // namespace Lumo::spirv
