// Retranslation of hooked game functions: collecting the hooked functions of the game image
// and of the base patch code, building their live code with hook calls, and patching their
// host entries (keeping the bytes from before, so that discarded code is never reached).
#include "tavrin/mods/hook_retranslation.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/core.h>

#include "tavrin/mods/function_patch.hpp"
#include "tavrin/overlays.hpp"

namespace tavrin::mods {

namespace {

// Where one pass finds its sections and functions.
struct CodeSource {
    // Section index of a ROM address, or nothing.
    std::optional<size_t> (*find_section)(const void* map, uint32_t rom);
    // The map's type is erased here and find_section casts it back, so each map must be paired
    // with its own finder: the game map holds uint16_t values, the patch map size_t.
    const void* map;
    uint32_t (*section_vram)(size_t section);
    std::span<const RelocEntry> (*section_relocs)(size_t section);
    bool (*function_at)(size_t section, uint32_t offset, FuncEntry& out);
    // Game pass only: hosts that the base patch code serves are handed to the patch pass.
    const BasePatchedFunctions* base_patched;
};

// The mod id is left empty, as a hook target does not say which mod asked for it.
ModLoadErrorDetails collect_failure(CodeModLoadError error, const HookTarget& target) {
    return {{},
            ModLoadError::CodeLoadFailed,
            fmt::format("{}:section: 0x{:x} func: 0x{:08x}", error_message(error), target.section_vrom,
                        target.function_vram)};
}

// Walks the hooks once and opens a new section or function record whenever the target differs from
// the previous one. The hooks must therefore be ordered by section, then by function address;
// otherwise a function would be recorded twice and its relocations already passed. An empty result
// means success. The first failure ends the walk and leaves the request partly filled.
std::vector<ModLoadErrorDetails> collect(const std::vector<PendingHook>& pending, const CodeSource& source,
                                         HookRegenerationRequest& request) {
    // The flags are separate from the remembered values because 0 can be a real ROM address.
    bool have_section = false;
    uint32_t section_rom = 0;
    uint32_t section_vram = 0;
    size_t section_index = 0;
    std::span<const RelocEntry> relocs;
    size_t reloc_cursor = 0;

    bool have_function = false;
    uint32_t function_vram = 0;
    bool is_base_patched = false;
    std::pair<size_t, size_t> base_patched_position{};

    for (const PendingHook& hook : pending) {
        const HookTarget& target = hook.target;
        if (!have_section || target.section_vrom != section_rom) {
            const std::optional<size_t> found = source.find_section(source.map, target.section_vrom);
            if (!found) return {collect_failure(CodeModLoadError::InvalidHook, target)};
            section_index = *found;
            section_rom = target.section_vrom;
            section_vram = source.section_vram(section_index);
            relocs = source.section_relocs(section_index);
            reloc_cursor = 0;
            have_section = true;
            // Another section may hold a function at the same address, so the remembered function
            // must not carry over.
            have_function = false;
            // The current list sizes mark where this section's functions and relocations begin;
            // they end where the next section's begin. Only the game pass can mark a section
            // relocatable. The record is added even if all of the section's hooks go to the patch
            // pass, which leaves it with an empty function range.
            request.sections.push_back({section_rom, section_vram, static_cast<uint16_t>(section_index),
                                        request.functions.size(), request.relocs.size(),
                                        source.base_patched != nullptr && !relocs.empty()});
        }
        // Several hooks on one function, such as one at entry and one at return, share a single
        // function record.
        if (!have_function || target.function_vram != function_vram) {
            const uint32_t offset = target.function_vram - section_vram;
            FuncEntry entry{};
            if (!source.function_at(section_index, offset, entry))
                return {collect_failure(CodeModLoadError::InvalidHook, target)};
            // The function exists but has no code length to translate from, hence a different
            // error from the one for an unknown function.
            if (entry.rom_length == 0) return {collect_failure(CodeModLoadError::CannotBeHooked, target)};
            function_vram = target.function_vram;
            have_function = true;
            is_base_patched = false;
            if (source.base_patched != nullptr) {
                // The key is the host function's pointer; the value is its section index and
                // function index in the base patch code.
                if (const auto it = source.base_patched->find(entry.function);
                    it != source.base_patched->end()) {
                    is_base_patched = true;
                    base_patched_position = it->second;
                }
            }
            if (!is_base_patched) {
                // These two lists grow together: index i names the same function in both, and
                // build_regenerated_code relies on that when it patches host i to lead to
                // translated function i.
                request.functions.push_back({offset, entry.rom_length});
                request.host_functions.push_back(entry.function);
                // Relocations ascend by offset and functions come in address order: one
                // cursor walks each section's table once.
                const uint64_t end = uint64_t{offset} + entry.rom_length;
                // For offset 0x100 and length 0x40, entries below 0x100 are skipped and those from
                // 0x100 up to but not including 0x140 are taken. The cursor then rests at the
                // first entry for a later function. The end is 64-bit, so the sum cannot wrap.
                while (reloc_cursor < relocs.size() && relocs[reloc_cursor].offset < offset)
                    ++reloc_cursor;
                while (reloc_cursor < relocs.size() && relocs[reloc_cursor].offset < end) {
                    const RelocEntry& reloc = relocs[reloc_cursor++];
                    request.relocs.push_back(
                        {reloc.offset, reloc.target_section, reloc.target_section_offset, reloc.type});
                }
            }
        }
        if (is_base_patched) {
            // Nothing is translated for such a hook in this pass; its position and slot are kept
            // for the patch pass.
            request.patch_function_hooks.push_back(
                {base_patched_position.first, base_patched_position.second, target, hook.slot});
        } else {
            auto& hooks = target.at_return ? request.return_hooks : request.entry_hooks;
            // Here the hooked function is the last one appended, so size() - 1 is its index. A
            // second hook on the same function and the same side replaces the slot.
            hooks[request.functions.size() - 1] = hook.slot;
        }
    }
    return {};
}

std::optional<size_t> find_game_section(const void* map, uint32_t rom) {
    const auto& sections = *static_cast<const std::unordered_map<uint32_t, uint16_t>*>(map);
    const auto it = sections.find(rom);
    if (it == sections.end()) return std::nullopt;
    return it->second;
}

std::optional<size_t> find_patch_section(const void* map, uint32_t rom) {
    const auto& sections = *static_cast<const std::unordered_map<uint32_t, size_t>*>(map);
    const auto it = sections.find(rom);
    if (it == sections.end()) return std::nullopt;
    return it->second;
}

bool game_function_at(size_t section, uint32_t offset, FuncEntry& out) {
    return tavrin::get_func_entry_by_section_index_function_offset(section, offset, out);
}

bool patch_function_at(size_t section, uint32_t offset, FuncEntry& out) {
    return tavrin::get_patch_func_entry_by_offset(section, offset, out);
}

std::vector<ModLoadErrorDetails> internal_failure() {
    return {{{}, ModLoadError::CodeLoadFailed, error_message(CodeModLoadError::InternalError)}};
}

} // namespace

// Passing base_patched is what makes this the game pass: functions found in it are diverted to
// request.patch_function_hooks instead of being translated. The hooks must be in section and
// address order, as collect walks them once.
std::vector<ModLoadErrorDetails>
collect_hooked_game_functions(const std::vector<PendingHook>& pending,
                              const std::unordered_map<uint32_t, uint16_t>& section_map,
                              const BasePatchedFunctions& base_patched, HookRegenerationRequest& request) {
    const CodeSource source{find_game_section,          &section_map,     tavrin::get_section_vram,
                            tavrin::get_section_relocs, game_function_at, &base_patched};
    return collect(pending, source, request);
}

// With no base_patched table, nothing is diverted: each function found is queued for translation,
// and the sections are not marked relocatable.
std::vector<ModLoadErrorDetails>
collect_hooked_patch_functions(const std::vector<PendingHook>& pending,
                               const std::unordered_map<uint32_t, size_t>& patch_section_map,
                               HookRegenerationRequest& request) {
    const CodeSource source{find_patch_section,
                            &patch_section_map,
                            tavrin::get_patch_section_vram,
                            tavrin::get_patch_section_relocs,
                            patch_function_at,
                            nullptr};
    return collect(pending, source, request);
}

// Functions are appended in request order, so function k of the context is function k of the
// request. The hook maps and host_functions use the same numbers, so this order must not change.
VXATavrin::Context build_context_from_sections(const HookRegenerationRequest& request,
                                               std::span<const uint8_t> code) {
    VXATavrin::Context context;
    context.skip_call_offset_check = true;
    context.code_bytes.assign(code.begin(), code.end());
    const size_t section_count = request.sections.size();
    context.section_function_indices.resize(section_count);
    for (size_t i = 0; i < section_count; ++i) {
        const RegenerationSection& from = request.sections[i];
        // A section's range ends at the next section's first index, and the last one runs to the
        // end of the list. With first_function values 0 and 2 and five functions, section 0 owns 0
        // and 1, and section 1 owns 2 to 4.
        const size_t functions_end =
            i + 1 < section_count ? request.sections[i + 1].first_function : request.functions.size();
        const size_t relocs_end =
            i + 1 < section_count ? request.sections[i + 1].first_reloc : request.relocs.size();

        VXATavrin::Section section;
        section.rom_offset = from.rom_address;
        section.vram = from.vram;
        section.name = "patch_section_" + std::to_string(i);
        section.relocatable = from.relocatable;
        for (size_t r = from.first_reloc; r < relocs_end; ++r) {
            const RegenerationReloc& reloc = request.relocs[r];
            VXATavrin::Reloc out;
            // The request keeps offsets from the section start, while the context takes full
            // addresses.
            out.address = from.vram + reloc.offset;
            out.target_section_offset = reloc.target_section_offset;
            out.target_section = static_cast<uint16_t>(reloc.target_section);
            // For the event section the target offset also serves as the symbol index; other
            // targets get 0.
            out.symbol_index =
                out.target_section == VXATavrin::event_section_index ? reloc.target_section_offset : 0;
            out.type = static_cast<uint8_t>(reloc.type & 0xFFu);
            out.reference_symbol = true;
            section.relocs.push_back(out);
        }
        context.sections.push_back(std::move(section));

        for (size_t k = from.first_function; k < functions_end; ++k) {
            const RegenerationFunction& from_function = request.functions[k];
            VXATavrin::Function function;
            function.vram = from.vram + from_function.offset;
            function.rom = from.rom_address + from_function.offset;
            // Only words that lie wholly inside the code bytes: the builder refuses a
            // function that comes out short.
            const uint64_t begin = function.rom;
            // The ROM address is used directly as an index into code. With 0x1000 bytes of code, a
            // function at 0xFF8 of size 0x10 gets only two words, 8 bytes instead of 16, and
            // build_regenerated_code then returns null.
            const uint64_t end = std::min<uint64_t>(begin + from_function.size, code.size());
            if (begin < end) {
                function.words.resize((end - begin) / 4);
                // The bytes are copied unchanged, so the words keep the byte order of the image.
                std::memcpy(function.words.data(), code.data() + begin, function.words.size() * 4);
            }
            function.name = "patch_function_" + std::to_string(k);
            function.section_index = static_cast<uint16_t>(i);
            // A list per address, since functions of different sections can share one.
            context.vram_function_indices[function.vram].push_back(k);
            context.section_function_indices[i].push_back(k);
            context.functions.push_back(std::move(function));
        }
    }
    return context;
}

// Runs backwards so that, if an entry was patched more than once, the bytes saved first are
// written last. The list is emptied, which makes a second call harmless.
void restore_patched_entries(std::vector<PatchedEntry>& patched) {
    for (auto it = patched.rbegin(); it != patched.rend(); ++it) {
        uint8_t saved[saved_entry_size];
        std::copy(it->original_code.begin(), it->original_code.end(), saved);
        restore_function_entry(reinterpret_cast<void*>(it->function), saved);
    }
    patched.clear();
}

// Works in two stages: translate and check everything, then redirect the host functions one by
// one. Null means failure, and patched gains entries only on success. The hook maps are moved out
// of the request, so it cannot be used for a second build. The returned handle must outlive the
// patches, because the host entries lead into its code.
std::unique_ptr<LiveTavrinilerCodeHandle> build_regenerated_code(HookRegenerationRequest& request,
                                                                 std::span<const uint8_t> code,
                                                                 std::vector<PatchedEntry>& patched) {
    VXATavrin::Context context = build_context_from_sections(request, code);
    for (size_t k = 0; k < request.functions.size(); ++k) {
        // A size that is not a multiple of 4 would lose its tail when divided into words, so it is
        // refused as well.
        if (request.functions[k].size % 4 != 0 ||
            context.functions[k].words.size() * 4 != request.functions[k].size)
            return nullptr; // the function does not lie wholly inside the code bytes
    }
    context.original_sections_relocatable = true;
    // Calls reach other functions through the run-time lookup, which finds replaced and
    // retranslated functions alike.
    context.call_through_lookup_only = true;

    const ModCodeHandleInputs inputs = ModCodeHandleInputs::runtime(0);
    // The context numbers its sections from 0 in request order, so the handle is also given each
    // section's index in the source it came from.
    std::vector<uint64_t> source_sections;
    source_sections.reserve(request.sections.size());
    for (const RegenerationSection& section : request.sections)
        source_sections.push_back(section.source_section_index);
    auto handle = std::make_unique<LiveTavrinilerCodeHandle>(context, inputs, std::move(request.entry_hooks),
                                                             std::move(request.return_hooks),
                                                             std::move(source_sections), true);
    // No host entry has been touched yet, so this return and the next need no undoing.
    if (!handle->is_valid()) return nullptr;
    std::string error;
    if (handle->fill_reference_symbols(context, error) != CodeModLoadError::Good) return nullptr;

    // Kept apart from patched so that a failure gives back only the entries changed by this call.
    std::vector<PatchedEntry> done;
    done.reserve(request.host_functions.size());
    for (size_t i = 0; i < request.host_functions.size(); ++i) {
        tavrin_func_t* host = request.host_functions[i];
        PatchedEntry entry;
        entry.function = host;
        // The bytes must be saved before patching; afterwards they would be those of the patch
        // itself.
        std::memcpy(entry.original_code.data(), reinterpret_cast<const void*>(host),
                    entry.original_code.size());
        if (!patch_function_entry(reinterpret_cast<void*>(host),
                                  reinterpret_cast<const void*>(handle->function_at(i)))) {
            restore_patched_entries(done);
            return nullptr;
        }
        done.push_back(entry);
    }
    patched.insert(patched.end(), done.begin(), done.end());
    return handle;
}

// The entries get their bytes back before the handles are released; in the other order a call
// could land in freed code.
void ModContext::discard_hooked_code() {
    restore_patched_entries(hooked_patch_entries);
    restore_patched_entries(hooked_game_entries);
    hooked_patch_code.reset();
    hooked_game_code.reset();
}

// Translates hooked game functions from hook_image first, then those served by the base patch code
// from the patch data. An empty result means success, also when there are no hooks, in which case
// earlier retranslated code is still removed. pending must be in section and address order, and
// hook_image is indexed by ROM address.
std::vector<ModLoadErrorDetails> ModContext::retranslate_hooked_functions(
    const std::vector<PendingHook>& pending, const std::unordered_map<uint32_t, uint16_t>& section_map,
    const BasePatchedFunctions& base_patched, std::span<const uint8_t> hook_image) {
    HookRegenerationRequest game_request;
    // Collecting changes no code, so an error here leaves an earlier retranslation in place.
    if (auto errors = collect_hooked_game_functions(pending, section_map, base_patched, game_request);
        !errors.empty())
        return errors;
    // The code of an earlier retranslation calls hook slots of an earlier load: give its
    // functions their bytes back before anything is patched again.
    discard_hooked_code();

    if (!game_request.functions.empty()) {
        hooked_game_code = build_regenerated_code(game_request, hook_image, hooked_game_entries);
        if (!hooked_game_code) {
            discard_hooked_code();
            return internal_failure();
        }
    }
    // Without hooks on base-patched functions the game pass was all there was to do.
    if (game_request.patch_function_hooks.empty()) return {};

    std::vector<PendingHook> patch_pending;
    patch_pending.reserve(game_request.patch_function_hooks.size());
    for (const PatchFunctionHook& hook : game_request.patch_function_hooks) {
        FuncEntry entry{};
        if (!tavrin::get_patch_func_entry_by_index(hook.patch_section_index, hook.function_index, entry)) {
            discard_hooked_code();
            return internal_failure();
        }
        // Restates the hook in terms of the patch code's own section and address, so collect can
        // treat it like any other. A patch section at 0x80800000 and an entry offset of 0x40 give
        // 0x80800040. The slot and the entry or return side carry over.
        patch_pending.push_back(
            {{tavrin::get_patch_section_rom(hook.patch_section_index),
              tavrin::get_patch_section_vram(hook.patch_section_index) + entry.offset, hook.target.at_return},
             hook.slot});
    }
    // The order of the game functions says nothing about where their replacements lie, so the
    // order collect needs has to be made again. Being stable, the sort keeps hooks on one function
    // in their earlier order.
    std::stable_sort(patch_pending.begin(), patch_pending.end(),
                     [](const PendingHook& a, const PendingHook& b) {
                         return std::pair(a.target.section_vrom, a.target.function_vram) <
                                std::pair(b.target.section_vrom, b.target.function_vram);
                     });
    const std::unordered_map<uint32_t, size_t> patch_section_map =
        tavrin::get_patch_section_index_by_rom_map();
    HookRegenerationRequest patch_request;
    if (auto errors = collect_hooked_patch_functions(patch_pending, patch_section_map, patch_request);
        !errors.empty()) {
        // The game pass has already patched its entries by now, so they have to be undone too.
        discard_hooked_code();
        return errors;
    }
    const std::span<const char> patch_data = tavrin::get_patch_data();
    // The section ROM addresses of this request index the patch data, not hook_image.
    hooked_patch_code = build_regenerated_code(
        patch_request, {reinterpret_cast<const uint8_t*>(patch_data.data()), patch_data.size()},
        hooked_patch_entries);
    if (!hooked_patch_code) {
        // A failing patch pass discards the game pass's code too.
        discard_hooked_code();
        return internal_failure();
    }
    return {};
}

} // namespace tavrin::mods
