// A minimal loader of a code mod through the live generator, for tests, benchmarks and
// vxa_runmod. It reads "mod_syms.bin" and "mod_binary.bin", copies each section to a console
// address of its own guest memory, applies the blob's R_MIPS_32 data relocations, translates
// every function with one generator in index order (stopping at the first failure),
// finishes, binds every import and every reference symbol to a host function, and calls
// exports with arguments in a0 to a3. It is not the mod system: no placement policy, no
// linking between mods, events and hooks only reach the callbacks given here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "VXATavrin/context.hpp"
#include "VXATavrin/live_generator.hpp"
#include "tavrin/guest_memory.hpp"

namespace vxa_live_loader {

// A function of the game that a mod calls (a reference symbol): an import of this name is
// turned into a call into original section `section` at `offset`, bound to `function`.
struct GameFunction {
    std::string name;
    uint16_t section = 0;
    uint32_t offset = 0;
    tavrin_func_t* function = nullptr;
};

struct LoaderOptions {
    uint32_t load_vram = 0x80400000;               // console address of the first section (16-byte aligned)
    std::map<std::string, tavrin_func_t*> imports; // host natives by import name
    std::vector<GameFunction> game_functions;
    std::vector<uint32_t> game_section_addresses; // run-time address of each original section
    std::map<std::string, size_t> entry_hooks;    // function name -> hook slot
    std::map<std::string, size_t> return_hooks;   // function name -> hook slot
    uint32_t base_event_index = 0;
    void (*trigger_event)(uint8_t* rdram, tavrin_context* ctx, uint32_t event_index) = nullptr;
    void (*run_hook)(uint8_t* rdram, tavrin_context* ctx, size_t hook_slot) = nullptr;
};

class LoadedMod {
public:
    // False with `error` set when the mod cannot be read, translated or linked; the mod's code
    // is then unusable.
    bool load(const std::string& folder, const LoaderOptions& options, std::string& error);

    // Calls an export with up to four 32-bit arguments in a0 to a3 on a fresh context; the
    // result is v0. Nothing when the export does not exist.
    std::optional<uint64_t> call(const std::string& name, std::initializer_list<uint32_t> args);

    tavrin_func_t* function(const std::string& name) const;
    // Console address at which function `name` was loaded (0 when unknown).
    uint32_t loaded_address(const std::string& name) const;

    uint8_t* rdram() const { return memory_.get(); }
    const VXATavrin::Context& context() const { return context_; }
    const VXATavrin::LiveGeneratedCode& code() const { return code_; }
    size_t translated_words() const { return translated_words_; }

private:
    tavrin::GuestMemory memory_;
    VXATavrin::Context context_;
    std::vector<uint32_t> section_addresses_;
    std::vector<uint32_t> game_section_addresses_;
    VXATavrin::LiveGeneratedCode code_;
    std::unordered_map<std::string, size_t> by_name_;
    size_t translated_words_ = 0;
};

// Turns calls of the named imports into calls of game functions (reference symbols), as the
// fixture tool has no game symbols to produce them.
bool make_game_references(VXATavrin::Context& context, const std::vector<GameFunction>& game_functions,
                          std::string& error);

} // namespace vxa_live_loader
