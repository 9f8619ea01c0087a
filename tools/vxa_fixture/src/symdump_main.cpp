// vxa_symdump: lists the contents of a code mod's symbol file.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>

#include "VXATavrin/mod_symbols.hpp"
#include "vxa_mkmod/mod_builder.hpp"

namespace {

// Maps a relocation type to its printable name for the listing in main. A type outside the four
// cases prints as R_MIPS_? rather than stopping the dump. The results are string literals, so
// callers may keep the pointer.
const char* reloc_type_name(uint8_t type) {
    switch (type) {
    case VXATavrin::reloc_mips_32:
        return "R_MIPS_32";
    case VXATavrin::reloc_mips_26:
        return "R_MIPS_26";
    case VXATavrin::reloc_mips_hi16:
        return "R_MIPS_HI16";
    case VXATavrin::reloc_mips_lo16:
        return "R_MIPS_LO16";
    default:
        return "R_MIPS_?";
    }
}

// Describes what a relocation points at. target_section is tested for the import and event markers
// first, because with those values symbol_index selects the target and the section offset is not
// printed. reference_symbol only matters for the remaining values.
std::string reloc_target(const VXATavrin::Context& ctx, const VXATavrin::Reloc& reloc) {
    // snprintf cuts the text to 159 characters plus the terminator, so a very long symbol name is
    // shortened and cannot overrun the buffer.
    char text[160];
    if (reloc.target_section == VXATavrin::import_section_index) {
        // An index past the end of the import list shows as "?", so the line still prints with its
        // number. With two imports, index 5 gives "import 5 (?)".
        const char* name =
            reloc.symbol_index < ctx.imports.size() ? ctx.imports[reloc.symbol_index].name.c_str() : "?";
        std::snprintf(text, sizeof(text), "import %u (%s)", reloc.symbol_index, name);
    } else if (reloc.target_section == VXATavrin::event_section_index) {
        const char* name = reloc.symbol_index < ctx.declared_events.size()
                               ? ctx.declared_events[reloc.symbol_index].name.c_str()
                               : "?";
        std::snprintf(text, sizeof(text), "event %u (%s)", reloc.symbol_index, name);
    } else if (reloc.reference_symbol) {
        // Section 2 with offset 0x40 reads "game section 2 + 0x40" here and "section 2 + 0x40" in
        // the last branch, so the prefix alone tells the two apart.
        std::snprintf(text, sizeof(text), "game section %u + 0x%X", unsigned{reloc.target_section},
                      reloc.target_section_offset);
    } else {
        std::snprintf(text, sizeof(text), "section %u + 0x%X", unsigned{reloc.target_section},
                      reloc.target_section_offset);
    }
    return text;
}

} // namespace

// Exit status is 2 for bad arguments, 1 when a file cannot be read or parsed, and 0 after a full
// listing. Nothing is listed until parsing has succeeded.
int main(int argc, char** argv) {
    std::string syms_path, blob_path;
    std::unordered_map<uint32_t, uint16_t> game_sections;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--game-section" && i + 1 < argc) {
            // Accept relocations into a game section at this image address.
            const uint32_t vrom = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16));
            // Each new address takes the next free index: 0x1000 then 0x2000 become 0 and 1.
            // Repeating an address keeps its first index and uses up no number, since the map does
            // not grow.
            game_sections.emplace(vrom, static_cast<uint16_t>(game_sections.size()));
        } else if (syms_path.empty()) {
            syms_path = arg;
        } else if (blob_path.empty()) {
            blob_path = arg;
        } else {
            // A third path is an error. Clearing syms_path sends control to the usage message
            // below, and the break keeps a fourth argument from filling it again.
            syms_path.clear();
            break;
        }
    }
    if (syms_path.empty()) {
        std::fprintf(stderr,
                     "usage: vxa_symdump <mod_syms.bin> [mod_binary.bin] [--game-section HEXVROM]...\n"
                     "The code blob defaults to mod_binary.bin beside the symbol file.\n");
        return 2;
    }
    if (blob_path.empty()) {
        // "out/mod_syms.bin" gives "out/mod_binary.bin"; a bare file name has an empty parent
        // path, so the blob is looked for in the current directory.
        blob_path = (std::filesystem::path(syms_path).parent_path() / "mod_binary.bin").string();
    }
    auto syms = vxa_mkmod::read_file(syms_path);
    auto blob = vxa_mkmod::read_file(blob_path);
    if (!syms || !blob) {
        // When both reads fail, only the symbol file is named.
        std::fprintf(stderr, "vxa_symdump: cannot read %s\n", !syms ? syms_path.c_str() : blob_path.c_str());
        return 1;
    }
    VXATavrin::Context ctx;
    const VXATavrin::ModSymbolsError result = VXATavrin::parse_mod_symbols(*syms, *blob, game_sections, ctx);
    if (result != VXATavrin::ModSymbolsError::Good) {
        // Parse errors go to standard output, where the listing would have gone, while usage and
        // read errors go to standard error.
        std::printf("error: %s\n", VXATavrin::mod_symbols_error_name(result));
        return 1;
    }

    std::printf("sections: %zu\n", ctx.sections.size());
    for (size_t n = 0; n < ctx.sections.size(); n++) {
        const VXATavrin::Section& s = ctx.sections[n];
        // The two flag strings carry their own leading space, so an unset flag leaves no gap in
        // the line.
        std::printf("  [%zu] %s vram 0x%08X rom 0x%08X size 0x%X bss 0x%X%s%s relocs %zu\n", n,
                    s.name.c_str(), s.vram, s.rom_offset, s.size, s.bss_size, s.fixed_address ? " fixed" : "",
                    s.globally_loaded ? " global" : "", s.relocs.size());
    }
    std::printf("functions: %zu\n", ctx.functions.size());
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        const VXATavrin::Function& f = ctx.functions[i];
        // The size is in bytes, four for each instruction word: 6 words print as 0x18. A function
        // without a name prints neither " export " nor anything after it.
        std::printf("  [%zu] vram 0x%08X rom 0x%08X size 0x%zX section %u%s%s\n", i, f.vram, f.rom,
                    f.words.size() * 4, unsigned{f.section_index}, f.name.empty() ? "" : " export ",
                    f.name.c_str());
    }
    // This heading has no total because relocations are stored per section; each section line
    // above gives its own count.
    std::printf("relocations:\n");
    for (size_t n = 0; n < ctx.sections.size(); n++) {
        for (const VXATavrin::Reloc& r : ctx.sections[n].relocs) {
            // The width of 11 fits R_MIPS_HI16 and R_MIPS_LO16, the longest names, so the arrows
            // line up. The temporary string from reloc_target lives until printf returns.
            std::printf("  0x%08X %-11s -> %s\n", r.address, reloc_type_name(r.type),
                        reloc_target(ctx, r).c_str());
        }
    }
    std::printf("dependencies: %zu\n", ctx.dependencies.size());
    for (size_t i = 0; i < ctx.dependencies.size(); i++) {
        std::printf("  [%zu] %s\n", i, ctx.dependencies[i].c_str());
    }
    std::printf("imports: %zu\n", ctx.imports.size());
    for (size_t i = 0; i < ctx.imports.size(); i++) {
        // dependency_index is resolved through the dependency list, so the line shows the name
        // printed in that list instead of a number.
        std::printf("  [%zu] %s from %s\n", i, ctx.imports[i].name.c_str(),
                    ctx.dependencies[ctx.imports[i].dependency_index].c_str());
    }
    std::printf("dependency events: %zu\n", ctx.dependency_event_refs.size());
    for (size_t i = 0; i < ctx.dependency_event_refs.size(); i++) {
        std::printf("  [%zu] %s of %s\n", i, ctx.dependency_event_refs[i].event_name.c_str(),
                    ctx.dependencies[ctx.dependency_event_refs[i].dependency_index].c_str());
    }
    std::printf("events: %zu\n", ctx.declared_events.size());
    for (size_t i = 0; i < ctx.declared_events.size(); i++) {
        std::printf("  [%zu] %s\n", i, ctx.declared_events[i].name.c_str());
    }
    std::printf("callbacks: %zu\n", ctx.event_callbacks.size());
    for (const auto& c : ctx.event_callbacks) {
        // Callbacks are printed as bare indices; neither the function nor the event is resolved to
        // a name here.
        std::printf("  function %zu on dependency event %zu\n", c.function_index, c.dependency_event_index);
    }
    std::printf("replacements: %zu\n", ctx.replacement_definitions.size());
    for (const auto& r : ctx.replacement_definitions) {
        std::printf("  function %u replaces 0x%08X in section at rom 0x%08X\n", r.function_index,
                    r.original_vram, r.original_section_vrom);
    }
    std::printf("hooks: %zu\n", ctx.hook_definitions.size());
    for (const auto& h : ctx.hook_definitions) {
        // Only bit 0 of flags is examined: 1 and 3 print "return", 0 and 2 print "entry".
        std::printf("  function %u hooks 0x%08X in section at rom 0x%08X at %s\n", h.function_index,
                    h.original_vram, h.original_section_vrom, (h.flags & 1) ? "return" : "entry");
    }
    return 0;
}
