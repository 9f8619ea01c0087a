// Specialization: patch the constants, fold what they decide, cut out what became unreachable
// and close the gaps. All words are worked on in a per-thread copy; removed instructions are
// overwritten with 0xFFFFFFFF and dropped by one compaction pass at the end. Ids are never
// renumbered.
#include "Lumo/spirv_module.h"

#include "opcodes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Lumo {

using spirv::forEachIdOperand;
using spirv::opcodeOf;
using spirv::wordCountOf;

namespace {

// Serves two purposes: the word written over removed instructions, and the answer "no such
// instruction" in index lookups.
constexpr uint32_t None = SpirvModule::None;
// A SPIR-V module starts with five header words. Compaction begins writing after them, so the
// header, id bound included, is kept as it was.
constexpr uint32_t HeaderWords = 5;

// Kept per thread so that its vectors hold on to their capacity between runs, and so that threads
// specializing the same const module share no mutable data.
struct WorkingState : SpirvSpecializerState {
    std::vector<uint32_t> words; // The module being rewritten.
};

thread_local WorkingState workingState;

// Debug instructions the optimizing compaction leaves out.
constexpr bool droppedByCompaction(uint32_t opcode) {
    return opcode == spv::OpSource || opcode == spv::OpName || opcode == spv::OpMemberName;
}

// Methods take instruction indices unless a parameter is an id such as a label. The module's own
// words are never written, so lengths, opcodes and labels can still be looked up there after the
// working copy has been overwritten. Removal is driven by two counters: remaining predecessors for
// blocks and remaining uses for values; whatever reaches zero goes, and releases what it named.
class Specializer {
public:
    Specializer(const SpirvModule& module, WorkingState& state) : module(module), state(state) {}

    bool run(const SpecConstant* constants, size_t constantCount, std::vector<uint8_t>& output,
             bool optimize);

private:
    uint32_t wordIndex(uint32_t instruction) const { return module.instructions[instruction].wordIndex; }
    bool removed(uint32_t instruction) const { return out[wordIndex(instruction)] == None; }
    uint32_t originalCount(uint32_t instruction) const {
        return wordCountOf(module.words[wordIndex(instruction)]);
    }
    // Word count of an instruction as rewritten so far; rewrites only ever shorten.
    uint32_t currentCount(uint32_t instruction) const {
        // The minimum matters for a removed instruction: its first word is all ones, which would
        // decode as a length of 65535 words.
        return std::min(wordCountOf(out[wordIndex(instruction)]), originalCount(instruction));
    }
    // Maps an id to the index of the instruction defining it. An id past the bound gives None, as
    // does an id that nothing defines, so callers test one value.
    uint32_t definition(uint32_t id) const { return id < module.results.size() ? module.results[id] : None; }
    // True for an instruction no block reaches past: a label (the next block's start) or the end
    // of a function, removed or not.
    bool endsBlock(uint32_t instruction) const {
        // Reads the module's words, because a removed label is all ones in the working copy and
        // would no longer be recognized as a boundary.
        const uint32_t opcode = opcodeOf(module.words[wordIndex(instruction)]);
        return opcode == spv::OpLabel || opcode == spv::OpFunctionEnd;
    }

    void remove(uint32_t instruction) {
        const uint32_t first = wordIndex(instruction);
        std::fill(out + first, out + first + originalCount(instruction), None);
    }

    bool patch(const SpecConstant& constant);
    bool evaluate(uint32_t instruction);
    SpirvResolution fold(uint32_t opcode, const uint32_t* words, uint32_t count) const;
    void foldBranch(uint32_t instruction, uint32_t condition);
    void foldSwitch(uint32_t instruction, uint32_t selector);
    void removeLabelEdge(uint32_t label);
    void removeBlock(uint32_t label);
    void removeDeadValues();
    bool prunePhi(uint32_t instruction);
    void pushOperands(uint32_t instruction);
    void removeOrphanDecorations();
    bool checkDefinitions() const;
    size_t compact(bool optimize);

    const SpirvModule& module;
    WorkingState& state;
    // Points into state.words. It is set at the start of run, and that vector must not be resized
    // afterwards.
    uint32_t* out = nullptr;
};

bool Specializer::run(const SpecConstant* constants, size_t constantCount, std::vector<uint8_t>& output,
                      bool optimize) {
    // Preparation.
    const uint32_t bound = uint32_t(module.results.size());
    // Resolutions are indexed by result id, while the two counters below are indexed by
    // instruction. Mixing them up would compile without complaint.
    state.resolutions.assign(bound, SpirvResolution{});
    state.remainingPredecessors.assign(module.inDegrees.begin(), module.inDegrees.end());
    state.remainingUses.assign(module.outDegrees.begin(), module.outDegrees.end());
    state.deadValues.clear();
    state.deadLabels.clear();
    state.words.assign(module.words, module.words + module.wordCount);
    // The result is never longer than the module: a warm caller's vector does not grow again.
    output.reserve(state.words.size() * 4);
    out = state.words.data();
    if (module.containsSwitch()) {
        // A folded switch names this constant as its selector, so it must outlive every other use.
        ++state.remainingUses[module.results[uint32_t(module.switchConstantId)]];
    }

    // On failure the output receives the whole working copy, uncompacted and with its holes, so a
    // caller has to go by the return value.
    auto fail = [&] {
        output.resize(state.words.size() * 4);
        std::memcpy(output.data(), state.words.data(), output.size());
        return false;
    };

    // Patching comes before evaluation because fold only knows OpConstant: a specialization
    // constant left unpatched counts as variable, and the branches depending on it stay.
    for (size_t c = 0; c < constantCount; ++c) {
        if (!patch(constants[c])) {
            return fail();
        }
    }

    // The order has to put operands before their users, since evaluate fails on an unresolved
    // operand outside an OpPhi. The removed test is repeated at each step because folding one
    // branch can take away instructions still to come.
    if (optimize) {
        for (uint32_t instruction : module.order) {
            if (!removed(instruction) && !evaluate(instruction)) {
                return fail();
            }
        }
    }

    // Evaluation already pruned each OpPhi it visited, but a branch folded later, such as one
    // closing a loop, can cut a further incoming edge. This second pass sees the final control
    // flow.
    for (uint32_t phi : module.phis) {
        if (!removed(phi) && !prunePhi(phi)) {
            return fail();
        }
    }

    if (optimize) {
        // After the last removals: pruning the phis above can remove values too.
        removeOrphanDecorations();
        if (!checkDefinitions()) {
            return fail();
        }
    }

    const size_t words = compact(optimize);
    output.resize(words * 4);
    std::memcpy(output.data(), out, words * 4);
    return true;
}

// Ids the module does not declare are accepted and ignored, so one list of constants can serve
// several modules. If an id occurs twice the last value wins, because the checks read the module's
// words and not the patched copy.
bool Specializer::patch(const SpecConstant& constant) {
    if (constant.specId >= module.specializations.size()) {
        return true;
    }
    const SpirvModule::Specialization& specialization = module.specializations[constant.specId];
    if (specialization.constantInstruction == None) {
        return true;
    }
    const uint32_t first = wordIndex(specialization.constantInstruction);
    const uint32_t opcode = opcodeOf(module.words[first]);
    const uint32_t count = wordCountOf(module.words[first]);
    // Only OpSpecConstant carries its value as literal words. Boolean and composite specialization
    // constants use other opcodes and end here.
    if (opcode != spv::OpSpecConstant) {
        std::fprintf(stderr, "Optimization error. Can't patch opCode %u.\n", opcode);
        return false;
    }
    // Checked before the subtraction below, which is unsigned and would wrap for a shorter
    // instruction.
    if (count < 4) {
        std::fprintf(stderr, "Optimization error. Specialization constant has less words than expected.\n");
        return false;
    }
    // The first three words are opcode, type and result id; the rest is the value. A 32-bit
    // constant has 4 words and needs one value word, a 64-bit one has 5 and needs two.
    if (constant.values.size() != count - 3) {
        std::fprintf(
            stderr,
            "Optimization error. Value count for specialization constant %u differs from the expected "
            "size.\n",
            constant.specId);
        return false;
    }
    // OpConstant has the same layout, so the opcode changes and the length does not. The
    // decoration then has to go, as SPIR-V allows a SpecId only on specialization constants.
    out[first] = spirv::firstWord(spv::OpConstant, count);
    std::copy(constant.values.begin(), constant.values.end(), out + first + 3);
    remove(specialization.decorationInstruction);
    return true;
}

// Instructions without a result matter only as terminators, which are folded once their condition
// or selector is constant. Those with a result get a resolution recorded for later users; their
// own words are not replaced by the value, and they disappear only when their last use does.
bool Specializer::evaluate(uint32_t instruction) {
    const uint32_t first = wordIndex(instruction);
    const uint32_t opcode = opcodeOf(out[first]);
    bool hasResult = false;
    bool hasResultType = false;
    spirv::resultAndType(opcode, hasResult, hasResultType);

    if (!hasResult) {
        const uint32_t count = currentCount(instruction);
        if (opcode == spv::OpBranchConditional && count >= 4) {
            const SpirvResolution condition = state.resolutions[out[first + 1]];
            if (condition.state == SpirvResolution::Constant) {
                foldBranch(instruction, condition.value);
            }
        } else if (opcode == spv::OpSwitch && count >= 3) {
            const SpirvResolution selector = state.resolutions[out[first + 1]];
            if (selector.state == SpirvResolution::Constant) {
                foldSwitch(instruction, selector.value);
            }
        }
        return true;
    }

    // Pruning first lets an OpPhi that has lost all but one incoming edge take over the remaining
    // value, instead of being held back by a value from a removed block.
    if (opcode == spv::OpPhi && !prunePhi(instruction)) {
        return false;
    }
    // Read only now, because pruning may have shortened the instruction.
    const uint32_t count = currentCount(instruction);
    const uint32_t idWord = hasResultType ? 2 : 1;
    if (idWord >= count) {
        return true;
    }
    SpirvResolution& result = state.resolutions[out[first + idWord]];

    bool variable = false;
    uint32_t unresolved = None;
    // One variable operand makes the result variable and ends the walk. There is no partial
    // folding: OpLogicalAnd of a constant false and a variable stays variable, and so does an
    // OpSelect with a known condition but one variable arm.
    forEachIdOperand(out + first, count, opcode, [&](uint32_t word) {
        const uint32_t id = out[first + word];
        const uint32_t operandState =
            id < state.resolutions.size() ? state.resolutions[id].state : uint32_t(SpirvResolution::Variable);
        if (operandState == SpirvResolution::Variable) {
            variable = true;
            return false;
        }
        if (operandState == SpirvResolution::Unresolved && unresolved == None) {
            unresolved = id;
        }
        return true;
    });
    if (variable) {
        result = {SpirvResolution::Variable, 0};
        return true;
    }
    // An OpPhi is exempt because a loop header may name a value computed further down the loop,
    // which has no resolution yet on this visit.
    if (unresolved != None && opcode != spv::OpPhi) {
        std::fprintf(stderr, "Error in resolution of the operations. Operand %u was not solved.\n",
                     unresolved);
        return false;
    }
    result = fold(opcode, out + first, count);
    return true;
}

// Expects the operands to be resolved to constants already. Values are raw 32-bit patterns, with
// booleans as 1 or 0, and the operands start at word 3, after type and result id. An opcode not
// listed gives variable, which leaves the instruction alone.
SpirvResolution Specializer::fold(uint32_t opcode, const uint32_t* words, uint32_t count) const {
    constexpr SpirvResolution variable{SpirvResolution::Variable, 0};
    auto constant = [](uint32_t value) { return SpirvResolution{SpirvResolution::Constant, value}; };
    auto boolean = [](bool value) { return SpirvResolution{SpirvResolution::Constant, value ? 1u : 0u}; };
    auto resolution = [&](uint32_t word) { return state.resolutions[words[word]]; };

    switch (opcode) {
    case spv::OpConstantTrue:
        return constant(1);
    case spv::OpConstantFalse:
        return constant(0);
    case spv::OpConstant: {
        if (count < 4) {
            return variable;
        }
        const uint32_t type = definition(words[1]);
        if (type == None) {
            return variable;
        }
        const uint32_t* typeWords = module.words + wordIndex(type);
        // Only 32-bit integers take part, because a resolution holds one 32-bit word. Floats and
        // other widths become variable. Signedness is not looked at, since the opcodes using the
        // value decide how to read it.
        const bool int32 =
            opcodeOf(typeWords[0]) == spv::OpTypeInt && wordCountOf(typeWords[0]) >= 3 && typeWords[2] == 32;
        return int32 ? constant(words[3]) : variable;
    }
    case spv::OpPhi:
        // Five words mean exactly one value and parent pair. With two pairs, seven words, the
        // result is variable even if both values are equal.
        return count == 5 ? resolution(3) : variable;
    case spv::OpSelect:
        if (count < 6) {
            return variable;
        }
        return resolution(3).value != 0 ? resolution(4) : resolution(5);
    case spv::OpBitcast:
    case spv::OpLogicalNot:
    case spv::OpNot: {
        if (count < 4) {
            return variable;
        }
        const uint32_t a = resolution(3).value;
        if (opcode == spv::OpBitcast) {
            return constant(a);
        }
        // OpNot flips all 32 bits, so 0 becomes 0xFFFFFFFF, while OpLogicalNot turns 0 into 1 and
        // anything else into 0.
        return opcode == spv::OpNot ? constant(~a) : boolean(a == 0);
    }
    case spv::OpIAdd:
    case spv::OpISub:
    case spv::OpIMul:
    case spv::OpUDiv:
    case spv::OpSDiv:
    case spv::OpLogicalEqual:
    case spv::OpLogicalNotEqual:
    case spv::OpLogicalOr:
    case spv::OpLogicalAnd:
    case spv::OpIEqual:
    case spv::OpINotEqual:
    case spv::OpUGreaterThan:
    case spv::OpUGreaterThanEqual:
    case spv::OpULessThan:
    case spv::OpULessThanEqual:
    case spv::OpSGreaterThan:
    case spv::OpSGreaterThanEqual:
    case spv::OpSLessThan:
    case spv::OpSLessThanEqual:
    case spv::OpShiftRightLogical:
    case spv::OpShiftRightArithmetic:
    case spv::OpShiftLeftLogical:
    case spv::OpBitwiseOr:
    case spv::OpBitwiseXor:
    case spv::OpBitwiseAnd:
        // The binary operations below: both operands are ids.
        if (count >= 5) {
            break;
        }
        return variable;
    default:
        return variable;
    }

    const uint32_t a = resolution(3).value;
    const uint32_t b = resolution(4).value;
    // The same bits seen as signed: 0xFFFFFFFF is greater than 1 for OpUGreaterThan but is -1, and
    // so smaller, for OpSGreaterThan.
    const int32_t sa = int32_t(a);
    const int32_t sb = int32_t(b);
    switch (opcode) {
    case spv::OpIAdd:
        // Unsigned arithmetic wraps modulo 2^32 as the SPIR-V integer operations do: 0xFFFFFFFF +
        // 2 gives 1. Signed overflow would be undefined in C++.
        return constant(a + b);
    case spv::OpISub:
        return constant(a - b);
    case spv::OpIMul:
        return constant(a * b);
    case spv::OpUDiv:
        // Division by zero has no value to fold to.
        return b == 0 ? variable : constant(a / b);
    case spv::OpSDiv:
        // Neither has division by zero, nor the one quotient that does not fit in 32 bits.
        if (b == 0 || (a == 0x80000000u && b == 0xFFFFFFFFu)) {
            return variable;
        }
        return constant(uint32_t(sa / sb));
    case spv::OpLogicalEqual:
        // Compares truth, not bits, so two different nonzero words count as equal.
        return boolean((a != 0) == (b != 0));
    case spv::OpLogicalNotEqual:
        return boolean((a != 0) != (b != 0));
    case spv::OpLogicalOr:
        return boolean(a != 0 || b != 0);
    case spv::OpLogicalAnd:
        return boolean(a != 0 && b != 0);
    case spv::OpIEqual:
        return boolean(a == b);
    case spv::OpINotEqual:
        return boolean(a != b);
    case spv::OpUGreaterThan:
        return boolean(a > b);
    case spv::OpUGreaterThanEqual:
        return boolean(a >= b);
    case spv::OpULessThan:
        return boolean(a < b);
    case spv::OpULessThanEqual:
        return boolean(a <= b);
    case spv::OpSGreaterThan:
        return boolean(sa > sb);
    case spv::OpSGreaterThanEqual:
        return boolean(sa >= sb);
    case spv::OpSLessThan:
        return boolean(sa < sb);
    case spv::OpSLessThanEqual:
        return boolean(sa <= sb);
    case spv::OpShiftRightLogical:
        // The mask keeps the count below 32, since larger shifts are undefined in C++. SPIR-V
        // defines no result for them either, so a count of 33 may act as 1.
        return constant(a >> (b & 31));
    case spv::OpShiftRightArithmetic:
        // Shifts the signed value so that the sign bit is copied in: 0x80000000 shifted by 4 gives
        // 0xF8000000.
        return constant(uint32_t(sa >> (b & 31)));
    case spv::OpShiftLeftLogical:
        return constant(a << (b & 31));
    case spv::OpBitwiseOr:
        return constant(a | b);
    case spv::OpBitwiseXor:
        return constant(a ^ b);
    case spv::OpBitwiseAnd:
        return constant(a & b);
    default:
        return variable;
    }
}

// Turns a conditional branch into an OpBranch to the label the condition selects. With a merge in
// front, 3 + 4 words become the 2 words of the OpBranch followed by 5 removed ones, so the branch
// now sits at the merge's instruction index and the old branch index reads as removed.
void Specializer::foldBranch(uint32_t instruction, uint32_t condition) {
    // The labels come from the module's words: this instruction has not been rewritten before.
    const uint32_t first = wordIndex(instruction);
    const uint32_t* original = module.words + first;
    const uint32_t conditionId = original[1];
    const uint32_t taken = condition != 0 ? original[2] : original[3];
    const uint32_t other = condition != 0 ? original[3] : original[2];

    // An OpSelectionMerge right in front goes with the branch; the OpBranch takes its place.
    uint32_t start = first;
    uint32_t mergeLabel = None;
    if (instruction > 0) {
        const uint32_t previous = wordIndex(instruction - 1);
        // Tested on the working copy, so a merge already removed does not match. An OpLoopMerge
        // does not match either and stays, which is valid in front of an OpBranch.
        if (previous + 3 == first && out[previous] == spirv::firstWord(spv::OpSelectionMerge, 3)) {
            // Saved before the OpBranch is written over this word; its edge is released further
            // down.
            mergeLabel = out[previous + 1];
            start = previous;
        }
    }
    out[start] = spirv::firstWord(spv::OpBranch, 2);
    out[start + 1] = taken;
    std::fill(out + start + 2, out + first + originalCount(instruction), None);

    // Edges are released only after the new terminator is in place, so the removals that follow
    // see the block as it will be written. The taken label keeps its edge.
    removeLabelEdge(other);
    if (mergeLabel != None) {
        removeLabelEdge(mergeLabel);
    }
    state.deadValues.push_back(conditionId);
    removeDeadValues();
}

// Keeps an OpSwitch but reduces it to selector and default, with the selected target as default.
// For selector 2 and cases 1 to A, 2 to B, default D, the result names only B, and A and D lose an
// edge. Any merge in front stays and keeps its edge, unlike in foldBranch.
void Specializer::foldSwitch(uint32_t instruction, uint32_t selector) {
    const uint32_t first = wordIndex(instruction);
    const uint32_t* original = module.words + first;
    const uint32_t count = originalCount(instruction);
    const uint32_t selectorId = original[1];

    uint32_t chosen = None;
    // Literals sit at words 3, 5 and so on, each followed by its label. The first match wins, and
    // the edge loop below has to follow the same rule.
    for (uint32_t word = 3; word + 1 < count; word += 2) {
        if (original[word] == selector) {
            chosen = original[word + 1];
            break;
        }
    }
    const uint32_t switchConstant = uint32_t(module.switchConstantId);
    out[first] = spirv::firstWord(spv::OpSwitch, 3);
    out[first + 1] = switchConstant;
    out[first + 2] = chosen != None ? chosen : original[2];
    std::fill(out + first + 3, out + first + count, None);
    // Pays for the use in the rewritten instruction. If this block is removed later, pushOperands
    // gives that use back.
    ++state.remainingUses[module.results[switchConstant]];

    // Every label no longer named loses one incoming edge: the targets not chosen and, when a
    // target was chosen, the old default.
    bool chosenSeen = false;
    for (uint32_t word = 3; word + 1 < count; word += 2) {
        // Skips a single pair only. If cases 1 and 2 both lead to B and the selector is 2, the
        // edge of case 1 is released and B lives on through that of case 2.
        if (!chosenSeen && chosen != None && original[word] == selector) {
            chosenSeen = true;
            continue;
        }
        removeLabelEdge(original[word + 1]);
    }
    // Without a match the default is still the target, so its edge must stay.
    if (chosen != None) {
        removeLabelEdge(original[2]);
    }
    state.deadValues.push_back(selectorId);
    removeDeadValues();
}

// Takes one incoming edge from a block and removes it when none is left. removeBlock queues the
// labels the dead block named on the same list, so this loop follows whole chains of dead blocks
// without recursion. Merge and continue targets count as edges too, which keeps a merge block
// alive while a live merge instruction names it.
void Specializer::removeLabelEdge(uint32_t label) {
    state.deadLabels.push_back(label);
    while (!state.deadLabels.empty()) {
        const uint32_t instruction = definition(state.deadLabels.back());
        state.deadLabels.pop_back();
        if (instruction == None) {
            continue;
        }
        uint32_t& remaining = state.remainingPredecessors[instruction];
        // The zero test keeps the unsigned counter from wrapping for a block without recorded
        // predecessors, such as an entry block or one already removed.
        if (remaining == 0 || --remaining > 0) {
            continue;
        }
        removeBlock(instruction);
    }
    // Values are released after the blocks are gone, so those defined inside them are found
    // removed and skipped.
    removeDeadValues();
}

// Removes everything from the label through the terminator, queuing the labels and operands named
// on the way. Results go even if something outside still uses them; checkDefinitions catches that
// case later.
void Specializer::removeBlock(uint32_t label) {
    const uint32_t instructionCount = uint32_t(module.instructions.size());
    for (uint32_t instruction = label; instruction < instructionCount; ++instruction) {
        // The next block's label ends a block that has no terminator (the reader accepts one); the
        // blocks after it are not this one's to remove, whether removed already or not.
        if (instruction != label && endsBlock(instruction)) {
            break;
        }
        if (removed(instruction)) {
            continue;
        }
        const uint32_t* words = out + wordIndex(instruction);
        const uint32_t opcode = opcodeOf(words[0]);
        const uint32_t count = currentCount(instruction);
        auto pushLabel = [&](uint32_t word) {
            if (word < count) {
                state.deadLabels.push_back(words[word]);
            }
        };
        switch (opcode) {
        case spv::OpLoopMerge:
            pushLabel(1);
            pushLabel(2);
            break;
        case spv::OpSelectionMerge:
        case spv::OpBranch:
            pushLabel(1);
            break;
        case spv::OpBranchConditional:
            pushLabel(2);
            pushLabel(3);
            break;
        case spv::OpSwitch:
            // The default is at word 2 and the case labels at 4, 6 and so on. A switch that was
            // already folded has three words and releases just its one target.
            pushLabel(2);
            for (uint32_t word = 4; word < count; word += 2) {
                pushLabel(word);
            }
            break;
        default:
            break;
        }
        // Must come before the removal, which overwrites the operand words it reads. The opcode
        // was copied earlier for the same reason, as the terminator test below still needs it.
        pushOperands(instruction);
        remove(instruction);
        if (spirv::isTerminator(opcode)) {
            break;
        }
    }
}

// Queues one entry per mention, so an addition of a value to itself releases two uses. Nothing is
// counted down until removeDeadValues runs.
void Specializer::pushOperands(uint32_t instruction) {
    const uint32_t* words = out + wordIndex(instruction);
    forEachIdOperand(words, currentCount(instruction), opcodeOf(words[0]), [&](uint32_t word) {
        state.deadValues.push_back(words[word]);
        return true;
    });
}

// Each queued id stands for one lost use. If a folded branch was the only user of a comparison,
// the comparison drops from 1 to 0 and is removed, and its two operands are queued in turn, until
// no count reaches zero.
void Specializer::removeDeadValues() {
    while (!state.deadValues.empty()) {
        const uint32_t instruction = definition(state.deadValues.back());
        state.deadValues.pop_back();
        // Skipping what is already removed prevents its operands from being released a second
        // time.
        if (instruction == None || removed(instruction)) {
            continue;
        }
        uint32_t& uses = state.remainingUses[instruction];
        if (uses == 0 || --uses > 0) {
            continue;
        }
        // A function, a parameter or a block label without uses is valid; removing only its
        // header, one parameter or the label of a block that stays would not be.
        const uint32_t opcode = opcodeOf(out[wordIndex(instruction)]);
        if (opcode == spv::OpFunction || opcode == spv::OpFunctionParameter || opcode == spv::OpLabel) {
            continue;
        }
        pushOperands(instruction);
        remove(instruction);
    }
}

// Drops the pairs whose parent block is gone or no longer leads here, then closes the gaps within
// the instruction. With three pairs and the second dropped, the third moves to words 5 and 6, the
// length goes from 9 to 7, and words 7 and 8 are marked removed.
bool Specializer::prunePhi(uint32_t instruction) {
    // The OpPhi's own block label: the nearest OpLabel before it.
    uint32_t ownLabel = None;
    for (uint32_t index = instruction; index-- > 1;) {
        const uint32_t first = wordIndex(index);
        if (opcodeOf(module.words[first]) == spv::OpLabel) {
            ownLabel = out[first + 1];
            break;
        }
    }
    if (ownLabel == None) {
        std::fprintf(stderr, "Unable to find a label before OpPhi.\n");
        return false;
    }

    const uint32_t instructionCount = uint32_t(module.instructions.size());
    const uint32_t first = wordIndex(instruction);
    const uint32_t count = currentCount(instruction);
    uint32_t kept = 0;
    uint32_t word = 3;
    for (; word + 1 < count; word += 2) {
        const uint32_t value = out[first + word];
        const uint32_t parent = out[first + word + 1];
        const uint32_t parentInstruction = definition(parent);
        // A value whose definition went with a removed block cannot be kept either (only a module
        // whose values do not dominate their uses gets here, but the reader accepts such modules).
        const uint32_t valueInstruction = definition(value);
        bool keep = false;
        if (parentInstruction != None && !removed(parentInstruction) && valueInstruction != None &&
            !removed(valueInstruction)) {
            // The parent's terminator must still lead here.
            for (uint32_t index = parentInstruction; index < instructionCount; ++index) {
                if (index != parentInstruction && endsBlock(index)) {
                    break;
                }
                // A folded branch may have moved into the slot of its merge instruction, leaving
                // its own slot removed. Skipping removed entries and reading opcodes from the
                // working copy finds the terminator in either place.
                if (removed(index)) {
                    continue;
                }
                const uint32_t* words = out + wordIndex(index);
                const uint32_t opcode = opcodeOf(words[0]);
                if (!spirv::isTerminator(opcode)) {
                    continue;
                }
                const uint32_t terminatorCount = currentCount(index);
                auto names = [&](uint32_t at) { return at < terminatorCount && words[at] == ownLabel; };
                if (opcode == spv::OpBranch) {
                    keep = names(1);
                } else if (opcode == spv::OpBranchConditional) {
                    keep = names(2) || names(3);
                } else if (opcode == spv::OpSwitch) {
                    keep = names(2);
                    for (uint32_t at = 4; !keep && at < terminatorCount; at += 2) {
                        keep = names(at);
                    }
                }
                // The first live terminator decides. A parent block without one leaves keep false.
                break;
            }
        }
        if (keep) {
            // The write position never overtakes the read position, and the pair was copied into
            // locals first, so moving it down in place loses nothing.
            out[first + 3 + 2 * kept] = value;
            out[first + 4 + 2 * kept] = parent;
            ++kept;
        } else {
            state.deadValues.push_back(value);
        }
    }
    if (word < count) {
        // A value with no parent after it: it cannot be kept.
        state.deadValues.push_back(out[first + word]);
    }
    const uint32_t newCount = 3 + 2 * kept;
    if (newCount != count) {
        out[first] = spirv::firstWord(spv::OpPhi, newCount);
        std::fill(out + first + newCount, out + first + count, None);
    }
    // Runs after the shortened length is stored. If this removal reaches the OpPhi itself, its
    // operands are queued again, and the dropped values must not be among them.
    removeDeadValues();
    return true;
}

// A decoration does not disappear along with its target, so those naming a removed result are
// swept here. A target id that nothing defines was not removed, and its decoration stays.
void Specializer::removeOrphanDecorations() {
    for (uint32_t decoration : module.decorations) {
        if (removed(decoration) || currentCount(decoration) < 2) {
            continue;
        }
        const uint32_t target = definition(out[wordIndex(decoration) + 1]);
        if (target != None && removed(target)) {
            remove(decoration);
        }
    }
}

// Every instruction kept names only results that are kept. A module whose values do not
// dominate their uses can lose a definition with a removed block while a use stays; such a
// module is refused rather than written in a form its own reader would refuse.
bool Specializer::checkDefinitions() const {
    const uint32_t instructionCount = uint32_t(module.instructions.size());
    for (uint32_t instruction = 0; instruction < instructionCount; ++instruction) {
        if (removed(instruction)) {
            continue;
        }
        const uint32_t* words = out + wordIndex(instruction);
        const uint32_t opcode = opcodeOf(words[0]);
        // These may still name removed results, which does no harm because compaction leaves them
        // out.
        if (droppedByCompaction(opcode)) {
            continue;
        }
        const uint32_t count = currentCount(instruction);
        uint32_t missing = None;
        auto check = [&](uint32_t word) {
            const uint32_t id = words[word];
            const uint32_t source = definition(id);
            // An id with no definition at all is not reported; the check is only for definitions
            // this run has removed.
            if (source != None && removed(source)) {
                missing = id;
                return false;
            }
            return true;
        };
        bool hasResult = false;
        bool hasResultType = false;
        spirv::resultAndType(opcode, hasResult, hasResultType);
        if (hasResultType && count > 1) {
            check(1);
        }
        if (missing == None) {
            forEachIdOperand(words, count, opcode, check);
        }
        if (missing != None) {
            std::fprintf(stderr,
                         "Optimization error. Result %u is still used after the block defining it was "
                         "removed.\n",
                         missing);
            return false;
        }
    }
    return true;
}

// Slides the remaining instructions down over the holes and returns the new length in words,
// header included. If the 3 words at 5 were removed, a 4-word instruction at 8 moves to 5 and the
// next one goes to 9.
size_t Specializer::compact(bool optimize) {
    size_t next = HeaderWords;
    const uint32_t instructionCount = uint32_t(module.instructions.size());
    for (uint32_t instruction = 0; instruction < instructionCount; ++instruction) {
        const uint32_t first = wordIndex(instruction);
        if (out[first] == None) {
            continue;
        }
        const uint32_t count = currentCount(instruction);
        const uint32_t opcode = opcodeOf(out[first]);
        if (count == 0 || (optimize && droppedByCompaction(opcode))) {
            continue;
        }
        // Source and target can overlap when the gap is shorter than the instruction, hence
        // memmove. Since instructions only shrink and keep their order, the target is never past
        // the source.
        if (next != first) {
            std::memmove(out + next, out + first, size_t(count) * 4);
        }
        next += count;
    }
    return next;
}

} // namespace

// Leaves the module unchanged, so it can be called repeatedly with different constants. The parse
// check comes first because the work relies on the tables built from the module.
bool SpirvModule::specialize(const SpecConstant* constants, size_t constantCount,
                             std::vector<uint8_t>& output, bool optimize) const {
    if (!parsedOk) {
        std::fprintf(stderr, "Optimization error. The module was not parsed successfully.\n");
        return false;
    }
    return Specializer(*this, workingState).run(constants, constantCount, output, optimize);
}

// Shows what the latest run on the calling thread left behind. The next specialization on that
// thread overwrites it.
const SpirvSpecializerState& SpirvModule::threadState() {
    return workingState;
}

} // namespace Lumo
