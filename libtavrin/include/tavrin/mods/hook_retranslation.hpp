#pragma once
// Translating hooked game functions again, live, with calls of their hook slots. A pass
// collects the hooked functions of one code blob (the game image, or the runtime's base
// patch code) into a request: the sections they lie in, the functions with their host
// entries, the relocations of their ranges and the hook slots at entry and at return. The
// request becomes a Context for the live generator; the host entries are then patched to
// jump to the new code, keeping the bytes they had.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "VXATavrin/context.hpp"
#include "tavrin/mods/code_handle.hpp"
#include "tavrin/mods/mod_context.hpp"

namespace tavrin::mods {

struct RegenerationSection {
    uint32_t rom_address = 0; // in the game image, or the offset in the base patch blob
    uint32_t vram = 0;
    uint16_t source_section_index = 0; // the game section or base patch section it comes from
    size_t first_function = 0;         // into HookRegenerationRequest::functions
    size_t first_reloc = 0;            // into HookRegenerationRequest::relocs
    bool relocatable = false;          // the game section has relocations
};

struct RegenerationFunction {
    uint32_t offset = 0; // from the section's console address
    uint32_t size = 0;   // bytes
};

struct RegenerationReloc {
    uint32_t offset = 0; // from the section's console address
    uint32_t target_section = 0;
    uint32_t target_section_offset = 0;
    uint32_t type = 0;
};

// A hook on a game function that the base patch code serves.
struct PatchFunctionHook {
    size_t patch_section_index = 0;
    size_t function_index = 0; // within the base patch section
    HookTarget target;
    size_t slot = 0;
};

// What one pass collects; a function's position in `functions` is its index in the code.
struct HookRegenerationRequest {
    std::vector<RegenerationSection> sections;
    std::vector<RegenerationFunction> functions;
    std::vector<RegenerationReloc> relocs;
    std::vector<tavrin_func_t*> host_functions;          // one per function, same order
    std::unordered_map<size_t, size_t> entry_hooks;      // function index -> hook slot
    std::unordered_map<size_t, size_t> return_hooks;     // function index -> hook slot
    std::vector<PatchFunctionHook> patch_function_hooks; // filled by the game pass only
};

// The game pass over the pending hooks (sorted by section ROM address, then function
// address). Hooks on base-patched functions go to `patch_function_hooks`. Empty on success;
// else one error (empty mod id, CodeLoadFailed, the error text and the hooked place).
std::vector<ModLoadErrorDetails>
collect_hooked_game_functions(const std::vector<PendingHook>& pending,
                              const std::unordered_map<uint32_t, uint16_t>& section_map,
                              const BasePatchedFunctions& base_patched, HookRegenerationRequest& request);
// The same walk over the base patch sections (targets in base patch terms).
std::vector<ModLoadErrorDetails>
collect_hooked_patch_functions(const std::vector<PendingHook>& pending,
                               const std::unordered_map<uint32_t, size_t>& patch_section_map,
                               HookRegenerationRequest& request);

// The translator's Context of a request: sections "patch_section_<i>", functions
// "patch_function_<k>" with their words read from `code` at their ROM addresses, and the
// relocations as references into the game.
VXATavrin::Context build_context_from_sections(const HookRegenerationRequest& request,
                                               std::span<const uint8_t> code);
// Translates the request's functions with their hooks and patches each host function to
// jump to its new code; `patched` receives every patched entry with its bytes from before.
// Null on failure, with every entry it had patched given back.
std::unique_ptr<LiveTavrinilerCodeHandle> build_regenerated_code(HookRegenerationRequest& request,
                                                                 std::span<const uint8_t> code,
                                                                 std::vector<PatchedEntry>& patched);

// Gives every entry its saved bytes back, last patched first, and empties the list.
void restore_patched_entries(std::vector<PatchedEntry>& patched);

} // namespace tavrin::mods
