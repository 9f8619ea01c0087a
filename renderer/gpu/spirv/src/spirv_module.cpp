/*
 * Turns a SPIR-V binary into index tables and a dependency graph over its instructions. `parse`
 * runs three stages, each relying on the one before: `readWords` finds where instructions start
 * and which one defines each id, `buildGraph` validates operands and links instructions with
 * edges, and `sort` counts degrees and derives a topological order. The first stage to fail prints
 * its message and ends the parse. The tables hold indexes into the caller's words, which are not
 * copied.
 */
#include "Lumo/spirv_module.h"

#include "opcodes.h"

#include <cstdio>

namespace Lumo {

using spirv::forEachIdOperand;
using spirv::opcodeOf;
using spirv::wordCountOf;

namespace {

// Words are compared as they are, without swapping, so a module in the other byte order fails
// here.
constexpr uint32_t Magic = 0x07230203u;
constexpr uint32_t HeaderWords = 5;

} // namespace

// The result of `parse` is dropped here; callers find out through `parsed`.
SpirvModule::SpirvModule(const void* data, size_t byteCount) {
    parse(data, byteCount);
}

// Clearing the vectors keeps their capacity, so parsing again with the same object can reuse the
// memory. The words belong to the caller and are merely forgotten.
void SpirvModule::clear() {
    words = nullptr;
    wordCount = 0;
    instructions.clear();
    inDegrees.clear();
    outDegrees.clear();
    order.clear();
    results.clear();
    specializations.clear();
    decorations.clear();
    phis.clear();
    edges.clear();
    switchConstantId = -1;
    parsedOk = false;
    hasSwitch = false;
}

bool SpirvModule::parse(const void* data, size_t byteCount) {
    clear();
    // The order is fixed: `buildGraph` needs the complete `results`, and `sort` needs all edges.
    // After a failure the tables stay partly filled, with `parsedOk` false.
    parsedOk = readWords(data, byteCount) && buildGraph() && sort();
    return parsedOk;
}

// Puts the edge at the front of the list of `source`, threaded through the shared `edges` vector.
// Adding edges 0 and then 1 to one instruction gives `firstEdge` 1, whose `next` is 0, so lists
// are walked newest first. Duplicate edges are kept.
void SpirvModule::addEdge(uint32_t source, uint32_t target) {
    const uint32_t index = uint32_t(edges.size());
    edges.push_back({target, instructions[source].firstEdge});
    instructions[source].firstEdge = index;
}

bool SpirvModule::readWords(const void* data, size_t byteCount) {
    words = static_cast<const uint32_t*>(data);
    // Rounds down, so up to three trailing bytes are ignored: 23 bytes count as 5 words.
    wordCount = byteCount / 4;
    if (byteCount < HeaderWords * 4 || words == nullptr) {
        std::fprintf(stderr, "Not enough words in SPIR-V.\n");
        return false;
    }
    if (words[0] != Magic) {
        std::fprintf(stderr, "Invalid SPIR-V Magic Number on header.\n");
        return false;
    }
    if (words[1] > MaxVersion) {
        std::fprintf(stderr,
                     "SPIR-V Version is too new for the library. Max version for the library is 0x%X.\n",
                     MaxVersion);
        return false;
    }
    const uint32_t bound = words[3];
    if (bound > MaxIdBound) {
        std::fprintf(stderr, "SPIR-V Parsing error. Id bound %u is above the limit of %u.\n", bound,
                     MaxIdBound);
        return false;
    }

    // No module has more instructions than words, so a large bound over a small file reserves
    // no more than the file needs.
    const size_t reserve = std::min<uint64_t>(bound, wordCount);
    instructions.reserve(reserve);
    edges.reserve(reserve);
    // The size of `results` is the id bound from here on; `buildGraph` reads it back from there. A
    // bound of 0 leaves it empty, and any id is then out of range.
    results.assign(bound, None);

    uint64_t index = HeaderWords;
    while (index < wordCount) {
        const uint32_t first = words[index];
        const uint32_t opcode = opcodeOf(first);
        const uint32_t count = wordCountOf(first);
        // A count of 0 would keep the loop at the same word for ever. Comparing with the words
        // left makes sure that later stages can read the whole instruction: a count of 4 with 3
        // words left is refused.
        if (count == 0 || count > wordCount - index) {
            std::fprintf(stderr, "SPIR-V Parsing error. Invalid word count %u at word %llu.\n", count,
                         static_cast<unsigned long long>(index));
            return false;
        }
        bool hasResult = false;
        bool hasResultType = false;
        spirv::resultAndType(opcode, hasResult, hasResultType);
        const uint32_t instructionIndex = uint32_t(instructions.size());
        if (hasResult) {
            // A result type, when there is one, takes word 1 and pushes the result id to word 2.
            const uint32_t idWord = hasResultType ? 2 : 1;
            if (idWord >= count) {
                std::fprintf(stderr, "SPIR-V Parsing error. Invalid word count %u at word %llu.\n", count,
                             static_cast<unsigned long long>(index));
                return false;
            }
            const uint32_t id = words[index + idWord];
            if (id >= bound) {
                std::fprintf(stderr, "SPIR-V Parsing error. Invalid Result ID: %u.\n", id);
                return false;
            }
            // A second definition of the same id overwrites the first one; `buildGraph` relies on
            // this to detect duplicates.
            results[id] = instructionIndex;
        }
        if (opcode == spv::OpDecorate || opcode == spv::OpMemberDecorate) {
            decorations.push_back(instructionIndex);
        } else if (opcode == spv::OpPhi) {
            phis.push_back(instructionIndex);
        }
        instructions.push_back({uint32_t(index), None});
        index += count;
    }
    return true;
}

// Adds an edge from each definition to its users, from each branch or merge to the labels it
// names, and from each parent label to its OpPhi. This needs a pass of its own because ids may be
// used before they are defined, as when OpEntryPoint names a function further down.
bool SpirvModule::buildGraph() {
    const uint32_t bound = uint32_t(results.size());
    const uint32_t instructionCount = uint32_t(instructions.size());

    // Index of the instruction defining `id`, after checking it with the message `invalid`
    // (whose one argument is the id); None when the check failed.
    auto definition = [&](uint32_t id, const char* invalid) -> uint32_t {
        if (id >= bound) {
            std::fprintf(stderr, invalid, id);
            return None;
        }
        if (results[id] == None) {
            std::fprintf(stderr, "SPIR-V Parsing error. Result %u is not valid.\n", id);
            return None;
        }
        return results[id];
    };
    // A branch or merge naming `label`: the edge instruction -> label. The target must be a
    // block's label: a branch to any other result would give the specializer's pruning an edge
    // into the middle of a block (and a module it could not write back).
    auto labelEdge = [&](uint32_t instruction, uint32_t label) -> bool {
        if (label >= bound || results[label] == None ||
            opcodeOf(words[instructions[results[label]].wordIndex]) != spv::OpLabel) {
            std::fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", label);
            return false;
        }
        addEdge(instruction, results[label]);
        return true;
    };

    for (uint32_t i = 0; i < instructionCount; ++i) {
        const uint32_t* instruction = words + instructions[i].wordIndex;
        const uint32_t opcode = opcodeOf(instruction[0]);
        const uint32_t count = wordCountOf(instruction[0]);
        // Has to come before `opcodeInfo`, which indexes its table without a bounds check.
        if (!spirv::isSupported(opcode)) {
            std::fprintf(stderr, "%s is not supported yet.\n", spirvOpcodeName(opcode));
            return false;
        }
        const spirv::OpcodeInfo& info = spirv::opcodeInfo(opcode);
        // Every result is defined once: the tables name one definition per id (the last one read).
        if (info.hasResult && results[instruction[info.hasResultType ? 2 : 1]] != i) {
            // If instructions 4 and 9 both define id 7, `results[7]` is 9, so the mismatch shows
            // up at instruction 4.
            std::fprintf(stderr, "SPIR-V Parsing error. Result %u is defined twice.\n",
                         instruction[info.hasResultType ? 2 : 1]);
            return false;
        }
        if (info.hasResultType) {
            const uint32_t typeId = instruction[1];
            const uint32_t type = definition(typeId, "SPIR-V Parsing error. Invalid Type ID: %u.\n");
            if (type == None) {
                return false;
            }
            // The layouts leave out the result type, so its edge is added separately.
            addEdge(type, i);
            // Keeps the id of the first OpConstant whose type is an integer. Specialization
            // constants have another opcode and do not qualify.
            if (opcode == spv::OpConstant && switchConstantId < 0 &&
                opcodeOf(words[instructions[type].wordIndex]) == spv::OpTypeInt) {
                switchConstantId = int32_t(instruction[2]);
            }
        }

        // An id used twice adds two edges: OpIAdd of x and x counts as two uses of x and raises
        // the in-degree of the addition by two.
        const bool operandsValid = forEachIdOperand(instruction, count, opcode, [&](uint32_t word) {
            const uint32_t source =
                definition(instruction[word], "SPIR-V Parsing error. Invalid Operand ID: %u.\n");
            if (source == None) {
                return false;
            }
            addEdge(source, i);
            return true;
        });
        if (!operandsValid) {
            return false;
        }

        switch (opcode) {
        case spv::OpPhi:
            // The values were linked above; this links the parent blocks. With two predecessors
            // the instruction has 7 words and the parents are at words 4 and 6.
            for (uint32_t word = 4; word < count; word += 2) {
                const uint32_t parent = instruction[word];
                if (parent >= bound || results[parent] == None ||
                    opcodeOf(words[instructions[results[parent]].wordIndex]) != spv::OpLabel) {
                    std::fprintf(stderr, "SPIR-V Parsing error. Invalid Parent ID: %u.\n", parent);
                    return false;
                }
                addEdge(results[parent], i);
            }
            break;
        case spv::OpLoopMerge:
            // Words 1 and 2 are the merge block and the continue target; the loop control literals
            // after them are not ids.
            for (uint32_t word = 1; word <= 2 && word < count; ++word) {
                if (!labelEdge(i, instruction[word])) {
                    return false;
                }
            }
            break;
        case spv::OpSelectionMerge:
        case spv::OpBranch:
            if (count > 1 && !labelEdge(i, instruction[1])) {
                return false;
            }
            break;
        case spv::OpBranchConditional:
            // Only words 2 and 3 are labels. Branch weights may follow and are literals.
            for (uint32_t word = 2; word <= 3 && word < count; ++word) {
                if (!labelEdge(i, instruction[word])) {
                    return false;
                }
            }
            break;
        case spv::OpSwitch:
            hasSwitch = true;
            // Word 2 is the default label. The cases follow as pairs of literal and label, which
            // puts their labels at words 4, 6 and so on.
            if (count > 2 && !labelEdge(i, instruction[2])) {
                return false;
            }
            for (uint32_t word = 4; word < count; word += 2) {
                if (!labelEdge(i, instruction[word])) {
                    return false;
                }
            }
            break;
        case spv::OpDecorate:
            // Other decorations need nothing beyond the operand edge from their target, added
            // above.
            if (count > 2 && instruction[2] == spv::DecorationSpecId) {
                const uint32_t target = instruction[1];
                if (target >= bound || results[target] == None) {
                    std::fprintf(stderr, "SPIR-V Parsing error. Invalid Operand ID: %u.\n", target);
                    return false;
                }
                if (count < 4) {
                    std::fprintf(stderr, "SPIR-V Parsing error. Invalid word count %u at word %u.\n", count,
                                 instructions[i].wordIndex);
                    return false;
                }
                const uint32_t specId = instruction[3];
                if (specId > MaxSpecId) {
                    std::fprintf(stderr, "SPIR-V Parsing error. SpecId %u is above the limit of %u.\n",
                                 specId, MaxSpecId);
                    return false;
                }
                // Grows the table to reach `specId` and leaves the skipped entries at `None`: a
                // first SpecId of 3 gives four entries, of which 0 to 2 name no constant.
                if (specializations.size() < size_t(specId) + 1) {
                    specializations.resize(size_t(specId) + 1);
                }
                // If two decorations carry the same SpecId, the later one wins.
                specializations[specId] = {results[target], i};
            }
            break;
        default:
            break;
        }
    }

    // Checked after the loop, so the result does not depend on whether the constant or the switch
    // was met first.
    if (hasSwitch && switchConstantId < 0) {
        std::fprintf(stderr,
                     "Unable to find an OpConstantInt to use as replacement for switches. Adding this "
                     "instruction automatically is not supported yet.\n");
        return false;
    }
    return true;
}

// Computes the degrees, proves the graph free of cycles, and fills `order` so that the source of
// an edge comes before its target. A module with a header and no instructions passes with an empty
// order.
bool SpirvModule::sort() {
    const uint32_t instructionCount = uint32_t(instructions.size());
    inDegrees.assign(instructionCount, 0);
    outDegrees.assign(instructionCount, 0);
    // Degrees count edges, not distinct neighbours, which matches the one decrement per edge
    // below.
    for (uint32_t i = 0; i < instructionCount; ++i) {
        for (uint32_t e = instructions[i].firstEdge; e != None; e = edges[e].next) {
            ++outDegrees[i];
            ++inDegrees[edges[e].target];
        }
    }

    // Kahn's algorithm with a stack seeded in increasing index, popping the last entry.
    std::vector<uint32_t> remaining(inDegrees);
    std::vector<uint32_t> stack;
    std::vector<uint32_t> provisional;
    stack.reserve(instructionCount);
    provisional.reserve(instructionCount);
    for (uint32_t i = 0; i < instructionCount; ++i) {
        if (inDegrees[i] == 0) {
            stack.push_back(i);
        }
    }
    // An instruction is pushed when its last incoming edge is taken away, so it enters
    // `provisional` after everything it depends on. Instructions on a cycle, or reachable from
    // one, never get to zero.
    while (!stack.empty()) {
        const uint32_t i = stack.back();
        stack.pop_back();
        provisional.push_back(i);
        for (uint32_t e = instructions[i].firstEdge; e != None; e = edges[e].next) {
            if (--remaining[edges[e].target] == 0) {
                stack.push_back(edges[e].target);
            }
        }
    }
    // A loop counter held in an OpPhi is such a cycle: the phi takes the sum, and the sum takes
    // the phi. A counter kept in a variable through OpLoad and OpStore does not form that cycle.
    if (provisional.size() < instructionCount) {
        std::fprintf(stderr,
                     "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph "
                     "(possibly from loop operations).\n");
        return false;
    }

    // Levels, then the order by level with ties by index (a counting sort keeps it stable).
    std::vector<uint32_t>& levels = remaining;
    // The counters have all reached zero by now, so their storage is used again for the levels.
    levels.assign(instructionCount, 0);
    uint32_t maxLevel = 0;
    // A level is the longest path from an instruction without incoming edges. Walking in
    // `provisional` order means `levels[i]` is final when it is read. If B uses A, and C uses
    // both, the levels are 0, 1 and 2.
    for (uint32_t i : provisional) {
        const uint32_t next = levels[i] + 1;
        for (uint32_t e = instructions[i].firstEdge; e != None; e = edges[e].next) {
            uint32_t& level = levels[edges[e].target];
            if (level < next) {
                level = next;
                maxLevel = std::max(maxLevel, next);
            }
        }
    }
    // Counts are stored one place up, so that the running sum turns `starts[level]` into the first
    // position of that level. Levels 0, 1, 0, 2 give counts 0, 2, 1, 1 and starts 0, 2, 3, 4.
    std::vector<uint32_t> starts(size_t(maxLevel) + 2, 0);
    for (uint32_t i = 0; i < instructionCount; ++i) {
        ++starts[levels[i] + 1];
    }
    for (size_t level = 1; level < starts.size(); ++level) {
        starts[level] += starts[level - 1];
    }
    order.resize(instructionCount);
    for (uint32_t i = 0; i < instructionCount; ++i) {
        // Each placement moves the start of its level on by one. The levels 0, 1, 0, 2 from above
        // give the order 0, 2, 1, 3, with instructions 0 and 2 still in index order.
        order[starts[levels[i]]++] = i;
    }
    return true;
}

} // namespace Lumo
