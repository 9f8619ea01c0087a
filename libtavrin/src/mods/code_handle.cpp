// Code handles of mods: ahead-of-time libraries and live translation.
#include "tavrin/mods/code_handle.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "tavrin/mods/mod_events.hpp"
#include "tavrin/overlays.hpp"

namespace tavrin::mods {

std::string reference_symbol_error_text(size_t section_index, uint32_t offset) {
    return fmt::format("section: {:x} func offset: 0x{:x}", section_index, offset);
}

ModCodeHandleInputs ModCodeHandleInputs::runtime(uint32_t base_event_index) {
    ModCodeHandleInputs inputs;
    inputs.base_event_index = base_event_index;
    inputs.trigger_event = tavrin_trigger_event;
    inputs.get_function = ::get_function;
    inputs.cop0_status_write = ::cop0_status_write;
    inputs.cop0_status_read = ::cop0_status_read;
    inputs.switch_error = ::switch_error;
    inputs.do_break = ::do_break;
    inputs.reference_section_addresses = tavrin::game_section_addresses();
    return inputs;
}

// ---- Ahead-of-time libraries ----

namespace {

// Counts the relocations whose targets the library calls through "reference_symbol_funcs":
// jal relocations into the game, not to the mod's imports or events.
bool is_counted_reference(const VXATavrin::Reloc& reloc) {
    return reloc.type == VXATavrin::reloc_mips_26 && reloc.reference_symbol &&
           reloc.target_section != VXATavrin::event_section_index &&
           reloc.target_section != VXATavrin::import_section_index;
}

} // namespace

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& library_path,
                                                   const VXATavrin::Context& context,
                                                   const ModCodeHandleInputs& inputs)
    : library(std::make_unique<DynamicLibrary>(library_path)) {
    if (library->handle() == nullptr) {
        valid = false;
        return;
    }
    functions.resize(context.functions.size());
    for (size_t i = 0; i < context.functions.size(); ++i) {
        const std::string& name = context.functions[i].name;
        void* symbol = library->symbol(name.empty() ? "mod_func_" + std::to_string(i) : name);
        if (symbol == nullptr) {
            valid = false;
            return;
        }
        functions[i] = reinterpret_cast<tavrin_func_t*>(symbol);
    }
    // Every symbol is looked up, also after a miss, and nothing is written unless all exist.
    const auto find = [&](const char* name) {
        void* symbol = library->symbol(name);
        if (symbol == nullptr) valid = false;
        return symbol;
    };
    imported_funcs = static_cast<tavrin_func_t**>(find("imported_funcs"));
    reference_symbol_funcs = static_cast<tavrin_func_t**>(find("reference_symbol_funcs"));
    base_event_index_ = static_cast<uint32_t*>(find("base_event_index"));
    trigger_event = reinterpret_cast<decltype(trigger_event)>(find("tavrin_trigger_event"));
    get_function = reinterpret_cast<decltype(get_function)>(find("get_function"));
    cop0_status_write = reinterpret_cast<decltype(cop0_status_write)>(find("cop0_status_write"));
    cop0_status_read = reinterpret_cast<decltype(cop0_status_read)>(find("cop0_status_read"));
    switch_error = reinterpret_cast<decltype(switch_error)>(find("switch_error"));
    do_break = reinterpret_cast<decltype(do_break)>(find("do_break"));
    reference_section_addresses = static_cast<uint32_t**>(find("reference_section_addresses"));
    section_addresses = static_cast<uint32_t*>(find("section_addresses"));
    if (!valid) return;

    *base_event_index_ = inputs.base_event_index;
    *trigger_event = inputs.trigger_event;
    *get_function = inputs.get_function;
    *cop0_status_write = inputs.cop0_status_write;
    *cop0_status_read = inputs.cop0_status_read;
    *switch_error = inputs.switch_error;
    *do_break = inputs.do_break;
    *reference_section_addresses = inputs.reference_section_addresses;
}

DynamicLibraryCodeHandle::~DynamicLibraryCodeHandle() = default;

bool DynamicLibraryCodeHandle::is_valid() const {
    return valid && library != nullptr && library->handle() != nullptr;
}

int32_t DynamicLibraryCodeHandle::api_version() const {
    return library != nullptr ? library->api_version() : -1;
}

void DynamicLibraryCodeHandle::set_import_function(size_t import_index, tavrin_func_t* function) {
    imported_funcs[import_index] = function;
}

CodeModLoadError DynamicLibraryCodeHandle::fill_reference_symbols(const VXATavrin::Context& context,
                                                                  std::string& error) {
    size_t k = 0;
    for (const VXATavrin::Section& section : context.sections) {
        for (const VXATavrin::Reloc& reloc : section.relocs) {
            if (!is_counted_reference(reloc)) continue;
            tavrin_func_t* function = tavrin::get_function_by_section_index_offset(
                reloc.target_section, reloc.target_section_offset);
            if (function == nullptr) {
                error = reference_symbol_error_text(reloc.target_section, reloc.target_section_offset);
                return CodeModLoadError::InvalidReferenceSymbol;
            }
            reference_symbol_funcs[k++] = function;
        }
    }
    return CodeModLoadError::Good;
}

uint32_t DynamicLibraryCodeHandle::base_event_index() const {
    return *base_event_index_;
}

void DynamicLibraryCodeHandle::set_section_address(size_t section_index, uint32_t address) {
    section_addresses[section_index] = address;
}

tavrin_func_t* DynamicLibraryCodeHandle::function_at(size_t function_index) const {
    return functions[function_index];
}

void DynamicLibraryCodeHandle::unload() {
    library.reset();
    functions.clear();
    valid = false;
}

// ---- Live translation ----

LiveTavrinilerCodeHandle::LiveTavrinilerCodeHandle(const VXATavrin::Context& context,
                                                   const ModCodeHandleInputs& inputs,
                                                   std::unordered_map<size_t, size_t> entry_func_hooks,
                                                   std::unordered_map<size_t, size_t> return_func_hooks,
                                                   std::vector<uint64_t> original_section_indices,
                                                   bool regenerated) {
    if (!regenerated) {
        local_section_addresses = std::make_unique<uint32_t[]>(std::max<size_t>(context.sections.size(), 1));
    }
    base_event_index_ = inputs.base_event_index;

    VXATavrin::LiveGeneratorParams params;
    params.base_event_index = inputs.base_event_index;
    params.cop0_status_write = inputs.cop0_status_write;
    params.cop0_status_read = inputs.cop0_status_read;
    params.switch_error = inputs.switch_error;
    params.do_break = inputs.do_break;
    params.get_function = inputs.get_function;
    params.syscall_handler = nullptr; // mods get no syscall service
    params.pause_self = ::pause_self;
    params.trigger_event = inputs.trigger_event;
    params.reference_section_addresses = inputs.reference_section_addresses;
    params.local_section_addresses =
        regenerated ? inputs.reference_section_addresses : local_section_addresses.get();
    params.run_hook = run_hook;
    params.entry_func_hooks = std::move(entry_func_hooks);
    params.return_func_hooks = std::move(return_func_hooks);
    params.original_section_indices = std::move(original_section_indices);

    VXATavrin::translator_init();
    auto generator = std::make_unique<VXATavrin::LiveGenerator>(context.functions.size(), std::move(params));
    std::vector<std::vector<uint32_t>> no_static_functions;
    bool translated = true;
    // The translator's messages go to the console; the text it would write around the
    // operations (comments, indentation) has no use for native code, so no stream is given.
    for (size_t i = 0; i < context.functions.size(); ++i) {
        if (!VXATavrin::translate_function_live(*generator, context, i, nullptr, no_static_functions, true)) {
            translated = false;
            break;
        }
    }
    code = std::make_unique<VXATavrin::LiveGeneratedCode>(generator->finish());
    generator.reset();
    valid = translated && code->good;
}

LiveTavrinilerCodeHandle::~LiveTavrinilerCodeHandle() = default;

void LiveTavrinilerCodeHandle::set_import_function(size_t import_index, tavrin_func_t* function) {
    code->set_imported_function(import_index, function);
}

CodeModLoadError LiveTavrinilerCodeHandle::fill_reference_symbols(const VXATavrin::Context&,
                                                                  std::string& error) {
    for (size_t i = 0; i < code->num_reference_symbols(); ++i) {
        const auto [section, offset] = VXATavrin::split_reference_symbol_key(code->get_reference_symbol(i));
        tavrin_func_t* function = tavrin::get_function_by_section_index_offset(section, offset);
        if (function == nullptr) {
            error = reference_symbol_error_text(section, offset);
            return CodeModLoadError::InvalidReferenceSymbol;
        }
        code->set_reference_symbol_pointer(i, function);
    }
    return CodeModLoadError::Good;
}

void LiveTavrinilerCodeHandle::set_section_address(size_t section_index, uint32_t address) {
    // Regenerated game code reads the game's own table, which overlay loading keeps.
    if (local_section_addresses) local_section_addresses[section_index] = address;
}

tavrin_func_t* LiveTavrinilerCodeHandle::function_at(size_t function_index) const {
    return code->functions[function_index];
}

} // namespace tavrin::mods
