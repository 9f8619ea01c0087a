#pragma once
// The native code of a loaded code mod. A mod's MIPS functions become native functions of
// the tavrin_func_t form either ahead of time (a shared library beside an ".offline.vtm"
// package) or at load time (the translator's live generator); the loader reaches both
// through ModCodeHandle.
//
// Handles never check indices: the loader passes only indices of the mod's own Context,
// whose symbol-file reader has already refused out-of-range sections, functions and
// relocation targets.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "VXATavrin/context.hpp"
#include "VXATavrin/live_generator.hpp"
#include "tavrin/mods/load_errors.hpp"
#include "tavrin/mods/native_library.hpp"
#include "tavrin/translated.h"

namespace tavrin::mods {

class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    // The handle was built completely and its functions can be used.
    virtual bool is_valid() const = 0;
    // Mod interface version the code was built for.
    virtual int32_t api_version() const = 0;
    // Makes the mod's calls of import `import_index` reach `function`.
    virtual void set_import_function(size_t import_index, tavrin_func_t* function) = 0;
    // Binds every call the mod makes into the game's translated functions. On a missing game
    // function: InvalidReferenceSymbol with "section: <hex> func offset: 0x<hex>"; the
    // entries bound before it stay bound.
    virtual CodeModLoadError fill_reference_symbols(const VXATavrin::Context& context,
                                                    std::string& error) = 0;
    // Global index of the mod's first own event.
    virtual uint32_t base_event_index() const = 0;
    // Where the mod's section was placed in guest memory.
    virtual void set_section_address(size_t section_index, uint32_t address) = 0;
    // Native entry of the Context's function with that index.
    virtual tavrin_func_t* function_at(size_t function_index) const = 0;
};

// What the loader hands both kinds of handle.
struct ModCodeHandleInputs {
    uint32_t base_event_index = 0;
    void (*trigger_event)(uint8_t* rdram, tavrin_context* ctx, uint32_t event_index) = nullptr;
    tavrin_func_t* (*get_function)(uint32_t vram) = nullptr;
    void (*cop0_status_write)(tavrin_context* ctx, uint32_t value) = nullptr;
    gpr (*cop0_status_read)(tavrin_context* ctx) = nullptr;
    void (*switch_error)(const char* function, uint32_t jr_vram, uint32_t table_vram) = nullptr;
    void (*do_break)(uint32_t vram) = nullptr;
    uint32_t* reference_section_addresses = nullptr;

    // The runtime's own functions and the game's section table, with the given base event.
    static ModCodeHandleInputs runtime(uint32_t base_event_index);
};

// The functions of an ahead-of-time compiled library. The library defines every function
// of the symbol file (by its name, or "mod_func_<index>" when it has none) and the data
// symbols that the handle fills: "imported_funcs", "reference_symbol_funcs",
// "base_event_index", "tavrin_trigger_event", "get_function", "cop0_status_write",
// "cop0_status_read", "switch_error", "do_break", "reference_section_addresses" and
// "section_addresses". Nothing is written into a library that lacks any of them.
class DynamicLibraryCodeHandle final : public ModCodeHandle {
public:
    DynamicLibraryCodeHandle(const std::filesystem::path& library_path, const VXATavrin::Context& context,
                             const ModCodeHandleInputs& inputs);
    ~DynamicLibraryCodeHandle() override;

    bool is_valid() const override;
    int32_t api_version() const override;
    void set_import_function(size_t import_index, tavrin_func_t* function) override;
    CodeModLoadError fill_reference_symbols(const VXATavrin::Context& context, std::string& error) override;
    uint32_t base_event_index() const override;
    void set_section_address(size_t section_index, uint32_t address) override;
    tavrin_func_t* function_at(size_t function_index) const override;

    // Closes the library; the handle is invalid afterwards.
    void unload();

private:
    bool valid = true;
    std::unique_ptr<DynamicLibrary> library;
    std::vector<tavrin_func_t*> functions;
    tavrin_func_t** imported_funcs = nullptr;
    tavrin_func_t** reference_symbol_funcs = nullptr;
    uint32_t* base_event_index_ = nullptr;
    void (**trigger_event)(uint8_t*, tavrin_context*, uint32_t) = nullptr;
    tavrin_func_t* (**get_function)(uint32_t) = nullptr;
    void (**cop0_status_write)(tavrin_context*, uint32_t) = nullptr;
    gpr (**cop0_status_read)(tavrin_context*) = nullptr;
    void (**switch_error)(const char*, uint32_t, uint32_t) = nullptr;
    void (**do_break)(uint32_t) = nullptr;
    uint32_t** reference_section_addresses = nullptr;
    uint32_t* section_addresses = nullptr;
};

// The functions translated at load time by the live generator. Mod code gets a local
// section table of its own (zero until the loader places the sections); regenerated game
// code reads the game's table instead. No syscall handler is offered to mod code: a
// syscall fails the translation.
class LiveTavrinilerCodeHandle final : public ModCodeHandle {
public:
    LiveTavrinilerCodeHandle(const VXATavrin::Context& context, const ModCodeHandleInputs& inputs,
                             std::unordered_map<size_t, size_t> entry_func_hooks,
                             std::unordered_map<size_t, size_t> return_func_hooks,
                             std::vector<uint64_t> original_section_indices, bool regenerated);
    ~LiveTavrinilerCodeHandle() override;

    bool is_valid() const override { return valid; }
    int32_t api_version() const override { return 1; }
    void set_import_function(size_t import_index, tavrin_func_t* function) override;
    CodeModLoadError fill_reference_symbols(const VXATavrin::Context& context, std::string& error) override;
    uint32_t base_event_index() const override { return base_event_index_; }
    void set_section_address(size_t section_index, uint32_t address) override;
    tavrin_func_t* function_at(size_t function_index) const override;

private:
    uint32_t base_event_index_ = 0;
    std::unique_ptr<VXATavrin::LiveGeneratedCode> code;
    bool valid = false;
    std::unique_ptr<uint32_t[]> local_section_addresses;
};

// "section: <section in hex> func offset: 0x<offset in hex>" (lower case, no padding).
std::string reference_symbol_error_text(size_t section_index, uint32_t offset);

} // namespace tavrin::mods
