// The translation core: the driver that translates one function of a Context through any
// Generator, the instruction translation it calls for every instruction, and the handling of
// calls and relocations.
//
// Diagnostics go to the console: errors that fail a function and "[Warn]"/ambiguous-call
// notes to standard error, tail-call notes and jump-table sizing failures to standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "VXATavrin/analysis.hpp"
#include "VXATavrin/context.hpp"
#include "VXATavrin/decoder.hpp"
#include "VXATavrin/generator.hpp"
#include "VXATavrin/operations.hpp"

namespace VXATavrin {

// One vector per section of the Context: the call step appends the addresses of static
// functions it had to invent to the vector of the calling function's section.
using StaticFunctionLists = std::span<std::vector<uint32_t>>;

// Translates function `function_index` of `context` through `generator`: begin_function,
// the operations of every instruction, end_function. Text around the operations (indentation,
// inserted texts, the trace line) goes to `output`; pass null to drop it, which also drops the
// `comment` operations (for generators whose output has no place for either).
// True when the whole function was translated. False after a failure (message printed):
// the generator has then seen begin_function without end_function, and only the stream's
// error flags are reset.
bool translate_function_with(Generator& generator, const Context& context, size_t function_index,
                             std::ostream* output, StaticFunctionLists static_functions,
                             bool tag_reference_relocs);

// Relocation of one instruction, as handed to the call step.
inline constexpr uint32_t no_reloc_symbol = 0xFFFFFFFFu;
struct RelocationInputs {
    bool has_reloc = false;
    bool applied = false;
    uint8_t reloc_type = 0;
    uint16_t reloc_section = 0;
    uint32_t reloc_target_offset = 0;
    uint32_t reloc_symbol = no_reloc_symbol; // a symbol outside the blob, kept as a symbol relocation
    uint32_t symbol_index = 0;               // the relocation's own symbol index (events)
};

// Reads the relocation at `reloc_cursor` of the function's section when it is at `vram`,
// and fills the relocation fields of `fields`.
RelocationInputs process_relocation(const Context& context, const Function& function, size_t reloc_cursor,
                                    uint32_t vram, bool tag_reference_relocs, InstructionFields& fields);

enum class CallTargetResult { NotFound, Found, NewStatic, Ambiguous };

// Which function a call from a function of `section_index` to `vram` reaches.
CallTargetResult find_call_target(const Context& context, uint16_t section_index, uint32_t vram,
                                  size_t& function_index);

// The state of one function's translation, shared by the driver, the instruction
// translation and the call step.
struct FunctionTranslation {
    FunctionTranslation(Generator& g, const Context& c, const Function& f)
        : generator(g), context(c), function(f) {}

    Generator& generator;
    const Context& context;
    const Function& function;
    size_t function_index = 0;
    std::span<const JumpTable> jump_tables;
    std::span<const uint32_t> replaced_loads; // load_vram of every jump table
    std::span<const Instruction> instructions;
    std::ostream* output = nullptr;
    StaticFunctionLists static_functions;
    bool tag_reference_relocs = false;
    std::span<const Reloc> relocs; // of the function's section, sorted by address
    bool branch_open = false;      // between open_branch and close_branch
    std::string scratch;           // reused for comments

    uint32_t end_vram() const noexcept {
        return function.vram + 4 * static_cast<uint32_t>(instructions.size());
    }
    bool contains(uint32_t vram) const noexcept {
        return vram >= function.vram && uint64_t{vram} < uint64_t{function.vram} + 4 * instructions.size();
    }
    void write(std::string_view text) const;
};

// Per-instruction inputs and outputs of the instruction translation.
struct InstructionStep {
    size_t index = 0;
    bool indent = false;
    bool emit_link_label = false;
    size_t link_index = 0;
    size_t reloc_cursor = 0;
    bool in_delay_slot = false;
    bool needs_link = false; // out: the next instruction is a call's delay slot
    bool is_likely = false;  // out: the next instruction is a branch-likely's delay slot
};

// Translates one instruction into generator operations. False (message printed) when it
// cannot be translated.
bool translate_instruction(FunctionTranslation& ft, InstructionStep& step);

} // namespace VXATavrin
