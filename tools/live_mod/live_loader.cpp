/*
 * Places a mod's sections in guest memory, turns its functions into native code and lets a host
 * program call them by name. Loading goes through parsing, redirecting calls to game functions,
 * copying and relocating data, translating, and binding imports and reference symbols. Each stage
 * needs the results of the earlier ones, and the first failure ends the load. The table of section
 * addresses links the stages: relocation, the generator and the address lookups all use it with
 * the section's index. Calls by name depend on the function table and the generated code left by a
 * successful load.
 */
#include "live_loader.hpp"

#include <unordered_map>

#include <fmt/core.h>

#include "VXATavrin/mod_symbols.hpp"
#include "tavrin/overlays.hpp"
#include "vxa_mkmod/mod_builder.hpp"

namespace vxa_live_loader {

namespace {

constexpr uint32_t stack_top = 0x80800000u;
// Kept in 64 bits so that the bounds check in load can compare sums that would wrap in 32 bits.
constexpr uint64_t writable_end = uint64_t{tavrin::guest_kseg0_base} + tavrin::guest_writable_size;

} // namespace

// Gives each imported game function a symbol in an original section, then rewrites the relocations
// that pointed at the import. The import list itself is not shortened, so other import indices
// stay valid. On an error the context may already be partly rewritten.
bool make_game_references(VXATavrin::Context& context, const std::vector<GameFunction>& game_functions,
                          std::string& error) {
    for (const GameFunction& game : game_functions) {
        size_t import_index = context.imports.size();
        for (size_t i = 0; i < context.imports.size(); i++) {
            if (context.imports[i].name == game.name) {
                import_index = i;
                break;
            }
        }
        if (import_index == context.imports.size()) {
            continue; // the mod does not call it
        }
        // The section number is used as an index, so the list is filled up to it with
        // placeholders. For section 2 and an empty list, three are added, with first values
        // 0x1000, 0x2000 and 0x3000.
        while (context.original_sections.size() <= game.section) {
            context.original_sections.push_back(
                {0x1000u * static_cast<uint32_t>(context.original_sections.size() + 1), 0, 0x100000, true});
        }
        // Taken before the push, so it is the index the new symbol is about to get.
        const size_t symbol_index = context.original_symbols.size();
        context.original_symbols.push_back({game.name, game.section, game.offset, true});
        for (VXATavrin::Section& section : context.sections) {
            for (VXATavrin::Reloc& r : section.relocs) {
                if (r.target_section == VXATavrin::import_section_index && r.symbol_index == import_index) {
                    // Only the 26-bit jump relocation can be redirected to a host function; taking
                    // the import's address, for instance, is refused.
                    if (r.type != VXATavrin::reloc_mips_26) {
                        error = fmt::format("{} is used other than by a call", game.name);
                        return false;
                    }
                    // From here the call counts as a reference to a game symbol instead of an
                    // import, so it is bound through the section and offset and needs no entry in
                    // the host imports.
                    r.target_section = game.section;
                    r.target_section_offset = game.offset;
                    r.symbol_index = static_cast<uint32_t>(symbol_index);
                    r.reference_symbol = true;
                }
            }
        }
    }
    return true;
}

// Runs the whole sequence on the member state. The addresses have to be settled before the
// generator is created, because it is given pointers to them.
bool LoadedMod::load(const std::string& folder, const LoaderOptions& options, std::string& error) {
    if (!memory_) {
        error = "cannot reserve guest memory";
        return false;
    }
    VXATavrin::translator_init();
    const auto symbols = vxa_mkmod::read_file(folder + "/mod_syms.bin");
    const auto binary = vxa_mkmod::read_file(folder + "/mod_binary.bin");
    if (!symbols || !binary) {
        error = fmt::format("cannot read the mod files in {}", folder);
        return false;
    }
    const VXATavrin::ModSymbolsError parsed = VXATavrin::parse_mod_symbols(*symbols, *binary, {}, context_);
    if (parsed != VXATavrin::ModSymbolsError::Good) {
        error = fmt::format("the symbol file is not usable: {}", VXATavrin::mod_symbols_error_name(parsed));
        return false;
    }
    context_.code_bytes = *binary; // jump tables are read from the blob
    if (!make_game_references(context_, options.game_functions, error)) {
        return false;
    }

    // Sections one after another from the load address; the import stubs stay where the
    // symbol file puts them (they hold no bytes).
    uint32_t cursor = options.load_vram;
    section_addresses_.clear();
    for (const VXATavrin::Section& s : context_.sections) {
        if (s.globally_loaded) {
            // Every section adds exactly one entry, keeping the table aligned with the section
            // indices used by relocations and functions.
            section_addresses_.push_back(s.vram);
            continue;
        }
        // Both the guest range and the file range are checked before any byte is copied. The
        // 64-bit sums matter: 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 bits and pass.
        if (uint64_t{cursor} + s.size + s.bss_size > writable_end ||
            uint64_t{s.rom_offset} + s.size > binary->size()) {
            error = fmt::format("section {} does not fit", s.name);
            return false;
        }
        section_addresses_.push_back(cursor);
        if (s.size != 0) {
            tavrin::copy_to_guest(rdram(), cursor, {binary->data() + s.rom_offset, s.size});
        }
        tavrin::fill_guest(rdram(), cursor + s.size, 0, s.bss_size);
        // Rounds up to the next 16-byte boundary, so an aligned load address keeps each following
        // section aligned. A section of 0x24 bytes with 0x8 bytes of zeroed data advances the
        // cursor by 0x30.
        cursor += (s.size + s.bss_size + 15u) & ~15u;
    }
    // Data relocations: the words now hold the link-time addresses.
    for (size_t i = 0; i < context_.sections.size(); i++) {
        const VXATavrin::Section& s = context_.sections[i];
        // This needs a second pass, since a word may point into a section placed after its own.
        // With a section linked at 0x1000 and loaded at 0x80400000, a relocation at 0x1010 patches
        // 0x80400010; a target at offset 0x8 of a section loaded at 0x80400030 stores 0x80400038.
        for (const VXATavrin::Reloc& r : s.relocs) {
            if (r.type != VXATavrin::reloc_mips_32 || r.reference_symbol) {
                continue;
            }
            // Special section numbers, such as the one for imports, must not be used as an index
            // into the table.
            if (r.target_section >= section_addresses_.size()) {
                error = fmt::format("a data relocation targets section {}", r.target_section);
                return false;
            }
            const uint32_t place = section_addresses_[i] + (r.address - s.vram);
            tavrin::write_u32(rdram(), place, section_addresses_[r.target_section] + r.target_section_offset);
        }
    }
    game_section_addresses_ = options.game_section_addresses;
    // Guarantees at least one entry, so the pointer given to the generator refers to a real
    // element.
    if (game_section_addresses_.empty()) {
        game_section_addresses_.push_back(0);
    }

    VXATavrin::LiveGeneratorParams params;
    params.base_event_index = options.base_event_index;
    params.cop0_status_write = cop0_status_write;
    params.cop0_status_read = cop0_status_read;
    params.switch_error = switch_error;
    params.do_break = do_break;
    params.get_function = get_function;
    params.pause_self = pause_self;
    params.trigger_event = options.trigger_event;
    params.run_hook = options.run_hook;
    // Both pointers refer to member vectors, which stay unchanged for the rest of the load.
    params.local_section_addresses = section_addresses_.data();
    params.reference_section_addresses = game_section_addresses_.data();
    std::unordered_map<std::string, size_t> indices;
    for (size_t i = 0; i < context_.functions.size(); i++) {
        // With duplicate names the first function keeps the entry, so a hook goes to the lowest
        // index.
        indices.emplace(context_.functions[i].name, i);
    }
    const auto index_of = [&](const std::string& name) -> std::optional<size_t> {
        auto it = indices.find(name);
        return it == indices.end() ? std::nullopt : std::optional<size_t>(it->second);
    };
    // Hooks are keyed by function index for the generator. A hook naming a function the mod does
    // not have is ignored, not reported.
    for (const auto& [name, slot] : options.entry_hooks) {
        if (auto i = index_of(name)) {
            params.entry_func_hooks[*i] = slot;
        }
    }
    for (const auto& [name, slot] : options.return_hooks) {
        if (auto i = index_of(name)) {
            params.return_func_hooks[*i] = slot;
        }
    }

    // One generator, every function in index order, stopping at the first failure.
    VXATavrin::LiveGenerator generator(context_.functions.size(), params);
    std::vector<std::vector<uint32_t>> no_statics;
    translated_words_ = 0;
    for (size_t i = 0; i < context_.functions.size(); i++) {
        if (!VXATavrin::translate_function_live(generator, context_, i, nullptr, no_statics, true)) {
            code_ = generator.finish();
            error =
                fmt::format("{} did not translate: the mod's code is unusable", context_.functions[i].name);
            return false;
        }
        translated_words_ += context_.functions[i].words.size();
    }
    code_ = generator.finish();
    if (!code_.good) {
        error = "the mod's code could not be generated";
        return false;
    }

    // Every called import and every reference symbol is bound before any code runs.
    for (size_t i = 0; i < context_.imports.size(); i++) {
        // An import without patches is not used by the generated code and needs no host function.
        if (code_.import_patches.count(i) == 0) {
            continue;
        }
        auto it = options.imports.find(context_.imports[i].name);
        if (it == options.imports.end() || it->second == nullptr) {
            error = fmt::format("no host function for import {}", context_.imports[i].name);
            // Drops the generated code, so a half-bound mod is not kept.
            code_ = VXATavrin::LiveGeneratedCode{};
            return false;
        }
        code_.set_imported_function(i, it->second);
    }
    for (size_t i = 0; i < code_.num_reference_symbols(); i++) {
        // The key holds the section and offset of the symbol, which are matched against the game
        // functions given in the options. If two share a place, the last one wins; a null function
        // counts as not found.
        const auto [section, offset] = VXATavrin::split_reference_symbol_key(code_.get_reference_symbol(i));
        tavrin_func_t* target = nullptr;
        for (const GameFunction& game : options.game_functions) {
            if (game.section == section && game.offset == offset) {
                target = game.function;
            }
        }
        if (target == nullptr) {
            error = fmt::format("no game function at offset 0x{:X} of section {}", offset, section);
            code_ = VXATavrin::LiveGeneratedCode{};
            return false;
        }
        code_.set_reference_symbol_pointer(i, target);
    }

    by_name_.clear();
    for (size_t i = 0; i < context_.functions.size(); i++) {
        const VXATavrin::Function& f = context_.functions[i];
        // Stores the index, which is valid for both the parsed functions and the generated ones.
        // As with the hooks, the first of several equal names is kept.
        by_name_.emplace(f.name, i);
        if (!f.words.empty() && code_.functions[i] != nullptr &&
            f.section_index < section_addresses_.size()) {
            // Registered under the address where the function now lies, not its link address: the
            // section's load address plus the function's offset within the section.
            tavrin::add_loaded_function(section_addresses_[f.section_index] +
                                            (f.vram - context_.sections[f.section_index].vram),
                                        code_.functions[i]);
        }
    }
    return true;
}

// Null for an unknown name and whenever the generated code is not good, so the pointer table is
// not read in that state.
tavrin_func_t* LoadedMod::function(const std::string& name) const {
    auto it = by_name_.find(name);
    return it == by_name_.end() || !code_.good ? nullptr : code_.functions[it->second];
}

// Works from the parsed symbols and the section table alone, without looking at the generated
// code. A function linked at 0x1040 in a section linked at 0x1000 and loaded at 0x80400000 gives
// 0x80400040.
uint32_t LoadedMod::loaded_address(const std::string& name) const {
    auto it = by_name_.find(name);
    if (it == by_name_.end()) {
        return 0;
    }
    const VXATavrin::Function& f = context_.functions[it->second];
    if (f.section_index >= section_addresses_.size()) {
        return 0;
    }
    return section_addresses_[f.section_index] + (f.vram - context_.sections[f.section_index].vram);
}

// Also returns nothing for more than four arguments, since further ones would belong on the stack,
// which is not filled here. The whole 64-bit v0 is returned; a caller wanting a 32-bit result has
// to narrow it.
std::optional<uint64_t> LoadedMod::call(const std::string& name, std::initializer_list<uint32_t> args) {
    tavrin_func_t* f = function(name);
    if (f == nullptr || args.size() > 4) {
        return std::nullopt;
    }
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    ctx.r29 = tavrin::guest_vram_register(stack_top - 0x80000000u - 0x20);
    gpr* reg = &ctx.r4;
    // Arguments go into consecutive registers from a0, sign-extended as MIPS expects of 32-bit
    // values: 0x80400000 becomes 0xFFFFFFFF80400000.
    for (uint32_t a : args) {
        *reg++ = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(a)));
    }
    f(rdram(), &ctx);
    return ctx.r2;
}

} // namespace vxa_live_loader
