#include <algorithm>
#include <cstdio>
#include <ostream>

#include <fmt/core.h>

#include "VXATavrin/translate.hpp"

namespace VXATavrin {

void FunctionTranslation::write(std::string_view text) const {
    if (output != nullptr) {
        output->write(text.data(), static_cast<std::streamsize>(text.size()));
    }
}

namespace {

void reset_stream(std::ostream* output) {
    if (output != nullptr) {
        output->clear();
    }
}

} // namespace

bool translate_function_with(Generator& generator, const Context& context, size_t function_index,
                             std::ostream* output, StaticFunctionLists static_functions,
                             bool tag_reference_relocs) {
    if (function_index >= context.functions.size()) {
        fmt::print(stderr, "Function index {} is out of range ({} functions)\n", function_index,
                   context.functions.size());
        return false;
    }
    const Function& function = context.functions[function_index];

    generator.begin_function(function.name, function_index);
    if (context.emit_trace_entries && output != nullptr) {
        *output << "    TRACE_ENTRY()\n";
    }
    if (function.empty_body) {
        generator.end_function();
        return true;
    }
    if (output != nullptr) {
        if (auto it = function.inserted_text.find(-1); it != function.inserted_text.end()) {
            *output << "    " << it->second << '\n';
        }
    }

    // Decode, and collect the branch targets inside the function. Targets outside it are
    // tail calls (a call and a return, never a jump to a label) or errors; giving them
    // labels would shift the labels of the function's own instructions.
    std::vector<Instruction> instructions;
    instructions.reserve(function.words.size());
    std::vector<uint32_t> labels;
    const uint64_t end = uint64_t{function.vram} + 4 * uint64_t{function.words.size()};
    for (size_t i = 0; i < function.words.size(); i++) {
        const Instruction instr =
            decode_stored(function.words[i], function.vram + 4 * static_cast<uint32_t>(i));
        if (instr.is_branch() || instr.id == InstrId::j) {
            const uint32_t target = instr.target();
            if (target >= function.vram && target < end) {
                labels.push_back(target);
            }
        }
        instructions.push_back(instr);
    }

    std::vector<JumpTable> tables;
    if (!scan_function(context, function, instructions, tables)) {
        fmt::print(stderr, "Failed to analyze {}\n", function.name);
        reset_stream(output);
        return false;
    }

    // The relocation cursor only moves forward.
    std::span<const Reloc> relocs;
    if (function.section_index < context.sections.size()) {
        relocs = context.sections[function.section_index].relocs;
        // A blob's functions are translated one after another over the same relocation
        // lists: each list is checked once, not once per function (a large mod would pay
        // functions x relocations). The list last found sorted on this thread is known by
        // its place, length and end addresses; a Context does not change while it is
        // translated.
        struct CheckedList {
            const Reloc* data = nullptr;
            size_t size = 0;
            uint32_t first = 0;
            uint32_t last = 0;
        };
        thread_local CheckedList checked;
        const bool same_list = !relocs.empty() && checked.data == relocs.data() &&
                               checked.size == relocs.size() && checked.first == relocs.front().address &&
                               checked.last == relocs.back().address;
        const bool sorted =
            same_list || std::is_sorted(relocs.begin(), relocs.end(),
                                        [](const Reloc& a, const Reloc& b) { return a.address < b.address; });
        if (!relocs.empty()) {
            checked = sorted ? CheckedList{relocs.data(), relocs.size(), relocs.front().address,
                                           relocs.back().address}
                             : CheckedList{};
        }
        if (!sorted) {
            fmt::print(stderr, "Relocations of section {} are not sorted by address\n",
                       function.section_index);
            fmt::print(stderr, "Failed to analyze {}\n", function.name);
            reset_stream(output);
            return false;
        }
    }

    std::vector<uint32_t> replaced_loads;
    replaced_loads.reserve(tables.size());
    for (const JumpTable& table : tables) {
        replaced_loads.push_back(table.load_vram);
        labels.insert(labels.end(), table.entries.begin(), table.entries.end());
    }
    std::sort(labels.begin(), labels.end());
    labels.erase(std::unique(labels.begin(), labels.end()), labels.end());

    FunctionTranslation ft(generator, context, function);
    ft.function_index = function_index;
    ft.jump_tables = tables;
    ft.replaced_loads = replaced_loads;
    ft.instructions = instructions;
    ft.output = output;
    ft.static_functions = static_functions;
    ft.tag_reference_relocs = tag_reference_relocs;
    ft.relocs = relocs;

    size_t label_cursor = 0;
    size_t reloc_cursor = 0;
    if (!relocs.empty()) {
        const auto first = std::lower_bound(relocs.begin(), relocs.end(), function.vram,
                                            [](const Reloc& r, uint32_t a) { return r.address < a; });
        reloc_cursor = std::min<size_t>(static_cast<size_t>(first - relocs.begin()), relocs.size() - 1);
    }
    size_t link_count = 0;
    size_t likely_count = 0;
    bool in_likely_delay_slot = false;
    bool pending_link = false;
    for (size_t i = 0; i < instructions.size(); i++) {
        const uint32_t a = instructions[i].vram;
        if (in_likely_delay_slot) {
            generator.jump_to_label(skip_label(likely_count));
        }
        // Every label is an instruction address of this function, so this places each at
        // its own instruction.
        while (label_cursor < labels.size() && a >= labels[label_cursor]) {
            generator.place_label(instruction_label(labels[label_cursor]));
            label_cursor++;
        }
        while (reloc_cursor + 1 < relocs.size() && relocs[reloc_cursor].address < a) {
            reloc_cursor++;
        }

        const bool had_link = pending_link;
        InstructionStep step;
        step.index = i;
        step.emit_link_label = pending_link;
        step.link_index = link_count;
        step.reloc_cursor = reloc_cursor;
        if (!translate_instruction(ft, step)) {
            fmt::print(stderr, "Error in tavriniling {}, clearing output file\n", function.name);
            reset_stream(output);
            return false;
        }
        if (in_likely_delay_slot) {
            ft.write("    ");
            generator.place_label(skip_label(likely_count));
            likely_count++;
        }
        in_likely_delay_slot = step.is_likely;
        pending_link = step.needs_link;
        if (had_link) {
            link_count++;
        }
    }

    // A call as the last word returns behind the function's end: its link label goes there,
    // so that no jump is left without its label.
    if (pending_link) {
        ft.write("    ");
        generator.place_label(after_label(link_count));
    }

    generator.end_function();
    return true;
}

} // namespace VXATavrin
