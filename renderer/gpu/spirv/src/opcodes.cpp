/*
 * Answers two questions about an opcode number: how the reader should treat it and what it is
 * called. The facts sit in one array indexed by opcode, filled during static initialization in
 * three passes: result flags from the SPIR-V header, then the supported opcodes, then the operand
 * layouts. `isSupported` and `forEachIdOperand` read that array through `opcodeInfo`. Names come
 * from a separate generated list that also covers opcodes beyond the array, so an unsupported
 * instruction can still be named in an error.
 */
#include "opcodes.h"

#include "Lumo/spirv_module.h"

#include <algorithm>
#include <array>
#include <iterator>

namespace Lumo::spirv {
namespace {

struct OpcodeName {
    uint32_t opcode;
    const char* name;
};

// Must stay sorted by opcode, because `spirvOpcodeName` does a binary search on it. The generator
// gets that order, and one name per number, by iterating a std::map keyed by opcode.
constexpr OpcodeName opcodeNames[] = {
#include "spirv_opcode_names.inc"
};

using spv::Op;

// Replaces the whole layout, so a later call for the same opcode wins. An opcode given no layout
// keeps `firstWord` 0, and `forEachIdOperand` then visits nothing in it.
void setLayout(std::array<OpcodeInfo, OpcodeTableSize>& table, std::initializer_list<Op> opcodes,
               OperandLayout layout) {
    for (Op opcode : opcodes) {
        table[opcode].layout = layout;
    }
}

void setRangeLayout(std::array<OpcodeInfo, OpcodeTableSize>& table, Op first, Op last, OperandLayout layout) {
    for (uint32_t opcode = first; opcode <= uint32_t(last); ++opcode) {
        table[opcode].layout = layout;
    }
}

void support(std::array<OpcodeInfo, OpcodeTableSize>& table, std::initializer_list<Op> opcodes) {
    for (Op opcode : opcodes) {
        table[opcode].supported = true;
    }
}

// Marks every number from `first` to `last`, both included, so a range may only span opcodes that
// are all to be accepted.
void supportRange(std::array<OpcodeInfo, OpcodeTableSize>& table, Op first, Op last) {
    for (uint32_t opcode = first; opcode <= uint32_t(last); ++opcode) {
        table[opcode].supported = true;
    }
}

std::array<OpcodeInfo, OpcodeTableSize> buildTable() {
    std::array<OpcodeInfo, OpcodeTableSize> table{};
    for (uint32_t opcode = 0; opcode < OpcodeTableSize; ++opcode) {
        // Filled for unsupported opcodes too: `readWords` needs the place of the result id before
        // `buildGraph` gets to reject the opcode.
        spv::HasResultAndType(Op(opcode), &table[opcode].hasResult, &table[opcode].hasResultType);
    }

    // The opcodes a module may contain.
    support(table,
            {Op::OpUndef, Op::OpSource, Op::OpName, Op::OpMemberName, Op::OpExtension, Op::OpExtInstImport,
             Op::OpExtInst, Op::OpMemoryModel, Op::OpEntryPoint, Op::OpExecutionMode, Op::OpCapability});
    supportRange(table, Op::OpTypeVoid, Op::OpTypeStruct);
    support(table,
            {Op::OpTypePointer, Op::OpTypeFunction, Op::OpConstantTrue, Op::OpConstantFalse, Op::OpConstant,
             Op::OpConstantComposite, Op::OpConstantNull, Op::OpSpecConstant, Op::OpFunction,
             Op::OpFunctionParameter, Op::OpFunctionEnd, Op::OpFunctionCall, Op::OpVariable, Op::OpLoad,
             Op::OpStore, Op::OpAccessChain, Op::OpDecorate, Op::OpMemberDecorate});
    supportRange(table, Op::OpVectorShuffle, Op::OpTranspose);
    supportRange(table, Op::OpSampledImage, Op::OpImage);
    support(table, {Op::OpImageQuerySizeLod, Op::OpImageQueryLevels});
    supportRange(table, Op::OpConvertFToU, Op::OpConvertUToF);
    support(table, {Op::OpBitcast});
    supportRange(table, Op::OpSNegate, Op::OpSMulExtended);
    support(table, {Op::OpAny, Op::OpAll});
    supportRange(table, Op::OpLogicalEqual, Op::OpFUnordGreaterThanEqual);
    supportRange(table, Op::OpShiftRightLogical, Op::OpBitCount);
    support(table, {Op::OpDPdx, Op::OpDPdy, Op::OpFwidth});
    supportRange(table, Op::OpPhi, Op::OpUnreachable);
    support(table, {Op::OpCopyLogical});

    // Where the id operands sit: first word, count, step, literal position, literal is a string.
    setLayout(table, {Op::OpExtInst}, {3, -1, 1, 1, false});
    // The function id is at word 2 and the name string follows as operand 1. For "main" the string
    // takes (4 + 4) / 4 = 2 words, so the interface ids start at word 5.
    setLayout(table, {Op::OpEntryPoint}, {2, -1, 1, 1, true});
    // Only the condition or selector of a branch is listed. Its labels are left out because their
    // edges run the other way, from the branch to the label, and `buildGraph` adds them itself.
    setLayout(table,
              {Op::OpExecutionMode, Op::OpDecorate, Op::OpMemberDecorate, Op::OpBranchConditional,
               Op::OpSwitch, Op::OpReturnValue},
              {1, 1, 1, -1, false});
    setLayout(table, {Op::OpTypeVector, Op::OpTypeImage, Op::OpTypeSampledImage, Op::OpTypeRuntimeArray},
              {2, 1, 1, -1, false});
    // An array's length is the id of a constant, so it counts as a second operand; a vector's
    // component count is a literal and does not.
    setLayout(table, {Op::OpTypeArray}, {2, 2, 1, -1, false});
    setLayout(table, {Op::OpTypeStruct, Op::OpTypeFunction}, {2, -1, 1, -1, false});
    setLayout(table,
              {Op::OpTypePointer,
               Op::OpLoad,
               Op::OpCompositeExtract,
               Op::OpCopyObject,
               Op::OpTranspose,
               Op::OpImage,
               Op::OpImageQueryLevels,
               Op::OpConvertFToU,
               Op::OpConvertFToS,
               Op::OpConvertSToF,
               Op::OpConvertUToF,
               Op::OpBitcast,
               Op::OpSNegate,
               Op::OpFNegate,
               Op::OpAny,
               Op::OpAll,
               Op::OpLogicalNot,
               Op::OpNot,
               Op::OpBitReverse,
               Op::OpBitCount,
               Op::OpDPdx,
               Op::OpDPdy,
               Op::OpFwidth,
               Op::OpCopyLogical},
              {3, 1, 1, -1, false});
    // Word 3 is a literal. The initializer of OpVariable at word 4 is optional: without it the
    // instruction has 4 words and the walk ends before visiting anything.
    setLayout(table, {Op::OpFunction, Op::OpVariable}, {4, 1, 1, -1, false});
    setLayout(table, {Op::OpStore}, {1, 2, 1, -1, false});
    const OperandLayout binary{3, 2, 1, -1, false};
    setLayout(table,
              {Op::OpVectorShuffle, Op::OpCompositeInsert, Op::OpSampledImage, Op::OpImageQuerySizeLod},
              binary);
    setRangeLayout(table, Op::OpIAdd, Op::OpSMulExtended, binary);
    // Stops at OpLogicalAnd because OpLogicalNot and OpSelect come next, with one and three
    // operands.
    setRangeLayout(table, Op::OpLogicalEqual, Op::OpLogicalAnd, binary);
    setRangeLayout(table, Op::OpIEqual, Op::OpFUnordGreaterThanEqual, binary);
    setRangeLayout(table, Op::OpShiftRightLogical, Op::OpBitwiseAnd, binary);
    setLayout(table,
              {Op::OpConstantComposite, Op::OpFunctionCall, Op::OpAccessChain, Op::OpCompositeConstruct},
              {3, -1, 1, -1, false});
    // Image and coordinate are at words 3 and 4, the literal image operands mask at word 5, and
    // the ids that the mask calls for come after it.
    setLayout(table,
              {Op::OpImageSampleImplicitLod, Op::OpImageSampleExplicitLod, Op::OpImageSampleProjImplicitLod,
               Op::OpImageSampleProjExplicitLod, Op::OpImageFetch, Op::OpImageRead},
              {3, -1, 1, 2, false});
    // One more id (depth reference or component) comes before the mask, which moves it to word 6.
    setLayout(table,
              {Op::OpImageSampleDrefImplicitLod, Op::OpImageSampleDrefExplicitLod,
               Op::OpImageSampleProjDrefImplicitLod, Op::OpImageSampleProjDrefExplicitLod, Op::OpImageGather,
               Op::OpImageDrefGather},
              {3, -1, 1, 3, false});
    setLayout(table, {Op::OpImageWrite}, {1, -1, 1, 3, false});
    setLayout(table, {Op::OpSelect, Op::OpBitFieldSExtract, Op::OpBitFieldUExtract}, {3, 3, 1, -1, false});
    setLayout(table, {Op::OpBitFieldInsert}, {3, 4, 1, -1, false});
    // Value and parent ids alternate. A step of 2 visits the values at words 3, 5 and so on;
    // `buildGraph` handles the parents in between.
    setLayout(table, {Op::OpPhi}, {3, -1, 2, -1, false});
    return table;
}

const std::array<OpcodeInfo, OpcodeTableSize> opcodeTable = buildTable();

} // namespace

// Does no bounds check: the caller must have compared `opcode` with `OpcodeTableSize` first, as
// `isSupported` does.
const OpcodeInfo& opcodeInfo(uint32_t opcode) {
    return opcodeTable[opcode];
}

} // namespace Lumo::spirv

namespace Lumo {

const char* spirvOpcodeName(uint32_t opcode) {
    using spirv::OpcodeName;
    const auto* end = std::end(spirv::opcodeNames);
    const auto* found =
        std::lower_bound(std::begin(spirv::opcodeNames), end, opcode,
                         [](const OpcodeName& entry, uint32_t value) { return entry.opcode < value; });
    // The search stops at the first entry not below `opcode`, which for an undefined number is the
    // next higher opcode or the end, hence both tests.
    return found != end && found->opcode == opcode ? found->name : "Unknown";
}

} // namespace Lumo
