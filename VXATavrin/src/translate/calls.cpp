/*
 * Turns a MIPS call instruction into generated output: it reads the relocation on an instruction,
 * works out what the call reaches, and emits the delay slot, the call and the jump that follows
 * it. process_relocation supplies the facts by which call_step chooses between an event, a symbol
 * reference and an address search through find_call_target. That choice is complete before
 * anything is written, because the delay slot has to come out ahead of the call. The step carries
 * needs_link back to the driver, which then asks for a link label at the next instruction.
 */
#include <cstdio>

#include <fmt/core.h>

#include "internal.hpp"

namespace VXATavrin {

namespace {

// Section numbers from this value up are not used as indices: call_step neither searches such a
// section nor takes an unlisted symbol's offset from it.
constexpr uint16_t first_special_section = 0xFFDC;
// Inside this range, both ends included, find_call_target accepts a function that has no words;
// elsewhere such a function is passed over.
constexpr uint32_t import_stub_first = 0x8F000000;
constexpr uint32_t import_stub_last = 0x8FFFFFFF;

bool is_hi_or_lo(uint8_t type) {
    return type == reloc_mips_hi16 || type == reloc_mips_lo16;
}

} // namespace

// Returns defaults and leaves fields untouched unless the relocation at reloc_cursor sits exactly
// at vram, so the cursor must already have been advanced to this instruction. Once one matches,
// fields is overwritten even if the relocation is not applied.
RelocationInputs process_relocation(const Context& context, const Function& function, size_t reloc_cursor,
                                    uint32_t vram, bool tag_reference_relocs, InstructionFields& fields) {
    RelocationInputs in;
    if (function.section_index >= context.sections.size()) {
        return in;
    }
    const std::vector<Reloc>& relocs = context.sections[function.section_index].relocs;
    if (reloc_cursor >= relocs.size() || relocs[reloc_cursor].address != vram) {
        return in;
    }
    const Reloc& r = relocs[reloc_cursor];
    in.has_reloc = true;
    in.reloc_section = r.target_section;
    in.symbol_index = r.symbol_index;
    const bool target_relocatable = r.target_section != absolute_section_index &&
                                    r.target_section < context.sections.size() &&
                                    context.sections[r.target_section].relocatable;
    // A relocation that names no reference symbol and points into a fixed section is not applied:
    // its section and symbol index are still reported, but type and offset keep their defaults.
    in.applied = r.reference_symbol || target_relocatable;
    if (in.applied) {
        in.reloc_type = r.type;
        in.reloc_target_offset = r.target_section_offset;
        if (r.reference_symbol && (r.type == reloc_mips_26 || is_hi_or_lo(r.type))) {
            in.reloc_symbol = r.symbol_index;
            // Read before the redirect below, so these tests see the section number as the
            // relocation stores it. A number past the end of original_sections does not count as
            // fixed, and its symbol is kept.
            const uint16_t t = r.target_section;
            const bool fixed_original =
                t == absolute_section_index ||
                (t < context.original_sections.size() && !context.original_sections[t].relocatable);
            if (t != event_section_index && t != import_section_index &&
                !context.original_sections_relocatable && fixed_original && is_hi_or_lo(r.type)) {
                // An address in a part of the program that never moves: the instruction's own
                // immediate is already right.
                in.reloc_type = 0;
                // Clearing the symbol also keeps the instruction from being tagged as a reference
                // below. A 26-bit call never gets here and keeps its symbol, which call_step needs
                // to emit a reference call.
                in.reloc_symbol = no_reloc_symbol;
            }
        }
        if (auto it = context.section_redirects.find(in.reloc_section);
            it != context.section_redirects.end()) {
            in.reloc_section = it->second;
        }
    }
    fields.reloc_as_reference = tag_reference_relocs && in.reloc_symbol != no_reloc_symbol;
    fields.reloc_type = in.reloc_type;
    fields.reloc_section = in.reloc_section;
    fields.reloc_target_offset = in.reloc_target_offset;
    return in;
}

// Writes function_index only when the result is Found. A function in section_index itself wins at
// once over the other candidates at the same address.
CallTargetResult find_call_target(const Context& context, uint16_t section_index, uint32_t vram,
                                  size_t& function_index) {
    if (context.call_through_lookup_only) {
        return CallTargetResult::Ambiguous;
    }
    bool in_section = false;
    if (section_index < context.sections.size()) {
        const Section& s = context.sections[section_index];
        // The end is computed in 64 bits: a section at 0xFFFFF000 of size 0x1000 ends at
        // 0x100000000, which would wrap to 0 in 32 bits and make the section look empty.
        in_section = vram >= s.vram && uint64_t{vram} < uint64_t{s.vram} + s.size;
    }
    const auto it = context.vram_function_indices.find(vram);
    if (it == context.vram_function_indices.end()) {
        return in_section ? CallTargetResult::NewStatic : CallTargetResult::NotFound;
    }
    size_t candidates = 0;
    size_t first = 0;
    bool exact = false;
    for (size_t k : it->second) {
        if (k >= context.functions.size()) {
            continue;
        }
        const Function& f = context.functions[k];
        if (f.words.empty() && !(vram >= import_stub_first && vram <= import_stub_last)) {
            continue;
        }
        if (f.section_index == section_index) {
            candidates = 1;
            first = k;
            exact = true;
            break;
        }
        // A relocatable section can be moved, so a match on its listed address does not identify
        // the callee.
        if (f.section_index < context.sections.size() && context.sections[f.section_index].relocatable) {
            continue;
        }
        // Two fixed functions at one address in other sections give a count of 2, hence Ambiguous;
        // first is used only when the count ends at 1.
        if (candidates++ == 0) {
            first = k;
        }
    }
    // An address inside the caller's section belongs to that section, so matches found elsewhere
    // are dropped and the target becomes a new static function.
    if (in_section) {
        if (exact) {
            function_index = first;
            return CallTargetResult::Found;
        }
        return CallTargetResult::NewStatic;
    }
    if (candidates == 0) {
        return CallTargetResult::NotFound;
    }
    if (candidates == 1) {
        function_index = first;
        return CallTargetResult::Found;
    }
    return CallTargetResult::Ambiguous;
}

namespace detail {

bool delay_slot_step(FunctionTranslation& ft, const InstructionStep& step, bool indent) {
    if (step.index + 1 >= ft.instructions.size()) {
        return true; // the branch is the last word: no delay slot
    }
    size_t cursor = step.reloc_cursor;
    const uint32_t branch_vram = ft.instructions[step.index].vram;
    // The cursor may still stand on the branch's own relocation. For a branch at 0x80000400 the
    // slot is at 0x80000404, so an entry at 0x80000400 is stepped over and one at 0x80000404
    // stays.
    if (cursor + 1 < ft.relocs.size() && ft.relocs[cursor].address < branch_vram + 4) {
        cursor++;
    }
    // The slot gets a step of its own, so flags set while translating it do not overwrite those of
    // the branch.
    InstructionStep slot;
    slot.index = step.index + 1;
    slot.indent = indent;
    slot.emit_link_label = false;
    slot.link_index = step.link_index;
    slot.reloc_cursor = cursor;
    slot.in_delay_slot = true;
    return translate_instruction(ft, slot);
}

// The driver translates the delay slot's word again in its own turn; this jump keeps it from
// running a second time after the call.
void link_return_jump(FunctionTranslation& ft, const InstructionStep& step) {
    if (step.needs_link) {
        ft.write("    ");
        ft.generator.jump_to_label(after_label(step.link_index));
    }
}

bool call_step(FunctionTranslation& ft, InstructionStep& step, const RelocationInputs& reloc, uint32_t target,
               bool is_tail_call, bool indent) {
    const Context& context = ft.context;
    const std::string& name = ft.function.name;

    // Events are recognized by section alone and use symbol_index, so this works even for a
    // relocation that was not applied.
    if (reloc.has_reloc && reloc.reloc_section == event_section_index) {
        if (reloc.symbol_index >= context.declared_events.size()) {
            fmt::print(stderr, "Call in {} at 0x{:08X} triggers event {}, but only {} events are declared\n",
                       name, ft.instructions[step.index].vram, reloc.symbol_index,
                       context.declared_events.size());
            return false;
        }
        step.needs_link = !is_tail_call;
        if (indent) {
            ft.write("    ");
        }
        if (!delay_slot_step(ft, step, false)) {
            return false;
        }
        ft.write("    ");
        ft.generator.trigger_event(reloc.symbol_index);
        link_return_jump(ft, step);
        return true;
    }

    enum class Kind { Reference, Lookup, Named, Local } kind = Kind::Local;
    size_t callee = 0;
    std::string static_name;
    if (reloc.reloc_symbol != no_reloc_symbol) {
        if (reloc.reloc_type != reloc_mips_26) {
            fmt::print(stderr, "Unsupported reloc type {} on jal instruction in {}\n", reloc.reloc_type,
                       name);
            return false;
        }
        const uint32_t* symbol_offset = nullptr;
        if (reloc.reloc_section == import_section_index) {
            if (reloc.reloc_symbol < context.imports.size()) {
                symbol_offset = &context.imports[reloc.reloc_symbol].section_offset;
            }
        } else if (reloc.reloc_symbol < context.original_symbols.size()) {
            symbol_offset = &context.original_symbols[reloc.reloc_symbol].section_offset;
        } else if (context.skip_call_offset_check && reloc.reloc_section < first_special_section) {
            // A mod's symbol file names the game functions it calls by section and offset
            // only; the relocation itself is the target.
            symbol_offset = &reloc.reloc_target_offset;
        }
        if (symbol_offset == nullptr) {
            fmt::print(stderr,
                       "Call in {} at 0x{:08X} names symbol {} of section 0x{:04X}, which does not exist\n",
                       name, ft.instructions[step.index].vram, reloc.reloc_symbol, reloc.reloc_section);
            return false;
        }
        // The call must hit the symbol's start: a symbol at offset 0x100 with a relocation target
        // of 0x108 is rejected.
        if (!context.skip_call_offset_check && *symbol_offset != reloc.reloc_target_offset) {
            fmt::print(stderr, "Function {} uses a MIPS_R_26 addend, which is not supported yet\n", name);
            return false;
        }
        kind = Kind::Reference;
    } else {
        const uint16_t section = reloc.has_reloc && reloc.reloc_section < first_special_section
                                     ? reloc.reloc_section
                                     : ft.function.section_index;
        switch (find_call_target(context, section, target, callee)) {
        case CallTargetResult::Found:
            kind = Kind::Local;
            break;
        case CallTargetResult::NewStatic: {
            const size_t own = ft.function.section_index;
            if (own >= ft.static_functions.size()) {
                fmt::print(stderr,
                           "No function starts at jal target 0x{:08X} in {}, and no list of static functions "
                           "was given for section {}\n",
                           target, name, own);
                return false;
            }
            // Name and list entry come from the same section and address. Entries are not checked
            // for duplicates, so two calls to one new target append it twice.
            static_name = static_function_name(own, target);
            ft.static_functions[own].push_back(target);
            kind = Kind::Named;
            break;
        }
        case CallTargetResult::Ambiguous:
            // In lookup-only mode every search ends as Ambiguous, so the message would appear for
            // each call and say nothing.
            if (!context.call_through_lookup_only) {
                fmt::print(
                    stderr,
                    "[Info] Ambiguous jal target 0x{:08X} in function {}, falling back to function lookup\n",
                    target, name);
            }
            kind = Kind::Lookup;
            break;
        case CallTargetResult::NotFound:
            fmt::print(stderr, "No function found for jal target: 0x{:08X}\n", target);
            return false;
        }
    }

    step.needs_link = !is_tail_call;
    if (indent) {
        ft.write("    ");
    }
    // On MIPS the delay slot runs before the callee's first instruction, so it is written before
    // the call.
    if (!delay_slot_step(ft, step, false)) {
        return false;
    }
    ft.write("    ");
    switch (kind) {
    case Kind::Reference:
        ft.generator.call_reference(context, reloc.reloc_section, reloc.reloc_symbol,
                                    reloc.reloc_target_offset);
        break;
    case Kind::Lookup:
        ft.generator.call_lookup_address(target);
        break;
    case Kind::Named:
        ft.generator.call_named(static_name);
        break;
    case Kind::Local:
        ft.generator.call_local(context, callee);
        break;
    }
    link_return_jump(ft, step);
    return true;
}

} // namespace detail

} // namespace VXATavrin
