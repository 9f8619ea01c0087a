// vxa_translate: translates every function of a MIPS ELF relocatable object into C text
// against the runtime's header for translated code.
//
//   vxa_translate --c <out.c> <object.o> [--prefix NAME] [--import-suffix SUFFIX]
//                 [--import-map NAME=TARGET]... [--base-vram HEX] [--links FILE.json]
//                 [--rom FILE --rom-base HEX]
//
// The object is laid out as the fixture tool lays out a code mod (sections from the base
// address, 0x81000000 by default, relocations applied). The C file holds, in order: the
// include of "tavrin/translated.h", the load addresses of the sections (`section_addresses`,
// read by the relocated immediates), declarations of every function and import, the
// functions, and a description of the image: the bytes of every section (console byte
// order) and a section table (`SectionTableEntry` with `FuncEntry` arrays) through which a
// host registers the functions for LOOKUP_FUNC.
//
// --prefix puts NAME before every function name and every symbol of the image description,
// so that several translations link into one program. --import-suffix appends SUFFIX to
// every import (a console routine the runtime replaces is called as "<routine>_tavrin");
// --import-map calls the import NAME as TARGET instead (a compiler helper such as
// __udivdi3 reaching the runtime's replacement of it). An import that neither names is
// refused: under its bare name it would bind to a host function of that name.
// --rom writes the sections into a cartridge image file at --rom-base + (vram - base), and
// the section table gives those ROM addresses.
//
// --mod-library <out.c> writes instead the C of a code mod's ahead-of-time library (built
// as "<name>.offline.so" beside "<name>.offline.vtm"): every function of the symbol file
// that vxa_mkmod writes for the same object, with the same function indices, is defined
// with the tavrin_func_t signature, under its name when it is exported and as
// "mod_func_<index>" otherwise (import and event placeholders with empty bodies). Imports
// are called through `imported_funcs[<import index>]`, calls into the game through
// `reference_symbol_funcs[k]` (k counting the game calls in section and relocation order),
// events through `tavrin_trigger_event`; the loader fills those tables and variables
// (TAVRIN_MOD_LIBRARY in "tavrin/translated.h"). An object with a syscall is refused: mods
// get no syscall service.
//
// A function that fails to translate is reported on standard error; the partial output
// file is then removed and the exit status is 1.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <fmt/os.h>

#include "VXATavrin/c_generator.hpp"
#include "VXATavrin/decoder.hpp"
#include "VXATavrin/mod_symbols.hpp"
#include "vxa_mkmod/mod_builder.hpp"

namespace {

void usage() {
    std::fprintf(
        stderr,
        "usage: vxa_translate --c <out.c> <object.o> [--prefix NAME] [--import-suffix SUFFIX]\n"
        "                     [--import-map NAME=TARGET]... [--base-vram HEX] [--links FILE.json]\n"
        "                     [--rom FILE --rom-base HEX]\n"
        "       vxa_translate --mod-library <out.c> <object.o> [--base-vram HEX] [--links FILE.json]\n");
}

bool is_identifier(const std::string& s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) {
        return false;
    }
    for (char c : s) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

struct Options {
    std::string output;
    bool mod_library = false;
    std::string input;
    std::string prefix;
    std::string import_suffix;
    std::map<std::string, std::string> import_map;
    std::string rom;
    uint32_t rom_base = 0;
    bool has_rom_base = false;
    vxa_mkmod::BuildOptions build;
};

// Sections whose bytes belong to the image (the import stubs are not code of the object).
bool in_image(const VXATavrin::Section& s) {
    return !s.globally_loaded;
}

// Functions that get C text: those with words, outside the import stub section.
bool translated(const VXATavrin::Context& ctx, const VXATavrin::Function& f) {
    return !f.words.empty() && f.section_index < ctx.sections.size() &&
           in_image(ctx.sections[f.section_index]);
}

// Gives every translated function a unique C name (prefix + its name, or + func_<vram>
// when it has none or its name is taken) and every import its suffix.
bool rename(VXATavrin::Context& ctx, const Options& options) {
    std::set<std::string> taken;
    for (VXATavrin::ImportSymbol& import : ctx.imports) {
        if (auto mapped = options.import_map.find(import.name); mapped != options.import_map.end()) {
            import.name = mapped->second;
        } else if (options.import_suffix.empty()) {
            // A bare name links to whatever the host program has of that name: for a
            // function of the C library or the compiler's runtime (memcpy, abs, a helper
            // the compiler calls on its own) the translated call would run the host's
            // function with (rdram, ctx) as its arguments, and the C compiler only warns.
            const std::string object = std::filesystem::path(options.input).filename().string();
            if (dlsym(RTLD_DEFAULT, import.name.c_str()) != nullptr) {
                fmt::print(stderr,
                           "vxa_translate: import '{}' of {} has no mapping and would bind to the host C "
                           "library's function of that name\n",
                           import.name, object);
            } else {
                fmt::print(
                    stderr,
                    "vxa_translate: import '{}' of {} has no mapping and would keep its bare name; give "
                    "--import-suffix or --import-map {}=TARGET\n",
                    import.name, object, import.name);
            }
            return false;
        } else {
            import.name += options.import_suffix;
        }
        if (!is_identifier(import.name)) {
            fmt::print(stderr, "vxa_translate: import {} is not a C identifier\n", import.name);
            return false;
        }
        taken.insert(import.name);
    }
    for (VXATavrin::Function& f : ctx.functions) {
        if (!translated(ctx, f)) {
            continue;
        }
        std::string name = options.prefix + f.name;
        if (f.name.empty() || !is_identifier(name) || taken.contains(name)) {
            name = fmt::format("{}func_{:08X}", options.prefix, f.vram);
        }
        if (taken.contains(name)) {
            fmt::print(stderr, "vxa_translate: two functions at 0x{:08X}\n", f.vram);
            return false;
        }
        taken.insert(name);
        f.name = std::move(name);
    }
    return true;
}

uint32_t rom_address(const VXATavrin::Section& s, const Options& options) {
    return options.has_rom_base ? options.rom_base + (s.vram - options.build.base_vram) : s.rom_offset;
}

void write_prelude(std::ostream& out, const VXATavrin::Context& ctx, const Options& options) {
    out << "/* Translated by vxa_translate from " << std::filesystem::path(options.input).filename().string()
        << ". */\n#include \"tavrin/translated.h\"\n\n";
    out << "/* Load addresses of the sections, by section number. */\n";
    out << "static uint32_t section_addresses[" << std::max<size_t>(ctx.sections.size(), 1) << "] = {";
    for (size_t i = 0; i < ctx.sections.size(); i++) {
        out << (i == 0 ? "" : ", ") << fmt::format("0x{:08X}", ctx.sections[i].vram);
    }
    out << "};\n\n";
    if (!ctx.imports.empty()) {
        out << "/* Imports. */\n";
        for (const VXATavrin::ImportSymbol& import : ctx.imports) {
            out << "void " << import.name << "(uint8_t* restrict rdram, tavrin_context* ctx);\n";
        }
        out << "\n";
    }
    out << "/* Functions. */\n";
    for (const VXATavrin::Function& f : ctx.functions) {
        if (translated(ctx, f)) {
            out << fmt::format("TAVRIN_FUNC void {}(uint8_t* restrict rdram, tavrin_context* ctx); "
                               "/* 0x{:08X} */\n",
                               f.name, f.vram);
        }
    }
    out << "\n";
}

void write_image(std::ostream& out, const VXATavrin::Context& ctx, const Options& options) {
    const std::string& p = options.prefix;
    out << "\n/* The image: sections with their bytes (console byte order) and functions. */\n"
           "#ifndef VXA_IMAGE_SECTION_DEFINED\n"
           "#define VXA_IMAGE_SECTION_DEFINED\n"
           "typedef struct vxa_image_section {\n"
           "    uint32_t vram;\n"
           "    uint32_t size;     /* bytes of contents */\n"
           "    uint32_t bss_size; /* zero-filled bytes after them */\n"
           "    const uint8_t* bytes;\n"
           "} vxa_image_section;\n"
           "#endif\n\n";
    std::vector<size_t> image_sections;
    for (size_t i = 0; i < ctx.sections.size(); i++) {
        if (in_image(ctx.sections[i])) {
            image_sections.push_back(i);
        }
    }
    for (size_t i : image_sections) {
        const VXATavrin::Section& s = ctx.sections[i];
        if (s.size == 0) {
            continue;
        }
        out << fmt::format("static const uint8_t {}section_bytes_{}[{}] = {{", p, i, s.size);
        for (uint32_t k = 0; k < s.size; k++) {
            out << (k % 16 == 0 ? "\n    " : " ")
                << fmt::format("0x{:02X},", ctx.code_bytes[s.rom_offset + k]);
        }
        out << "\n};\n";
    }
    out << fmt::format("const vxa_image_section {}image_sections[{}] = {{\n", p,
                       std::max<size_t>(image_sections.size(), 1));
    for (size_t i : image_sections) {
        const VXATavrin::Section& s = ctx.sections[i];
        out << fmt::format("    {{0x{:08X}, 0x{:X}, 0x{:X}, {}}},\n", s.vram, s.size, s.bss_size,
                           s.size == 0 ? std::string("0") : fmt::format("{}section_bytes_{}", p, i));
    }
    out << fmt::format("}};\nconst size_t {}image_section_count = {};\n\n", p, image_sections.size());

    for (size_t i : image_sections) {
        out << fmt::format("static FuncEntry {}functions_{}[] = {{\n", p, i);
        size_t count = 0;
        for (size_t k : ctx.section_function_indices[i]) {
            const VXATavrin::Function& f = ctx.functions[k];
            if (!translated(ctx, f)) {
                continue;
            }
            out << fmt::format("    {{{}, 0x{:X}, 0x{:X}}},\n", f.name, f.vram - ctx.sections[i].vram,
                               4 * f.words.size());
            count++;
        }
        if (count == 0) {
            out << "    {0, 0, 0},\n";
        }
        out << "};\n";
    }
    out << fmt::format("SectionTableEntry {}sections[{}] = {{\n", p,
                       std::max<size_t>(image_sections.size(), 1));
    for (size_t n = 0; n < image_sections.size(); n++) {
        const size_t i = image_sections[n];
        const VXATavrin::Section& s = ctx.sections[i];
        size_t count = 0;
        for (size_t k : ctx.section_function_indices[i]) {
            count += translated(ctx, ctx.functions[k]) ? 1 : 0;
        }
        out << fmt::format("    {{0x{:08X}, 0x{:08X}, 0x{:X}, {}functions_{}, {}, 0, 0, {}}},\n",
                           rom_address(s, options), s.vram, s.size + s.bss_size, p, i, count, n);
    }
    out << fmt::format("}};\nSectionTableData {0}section_table = {{{0}sections, {1}, {1}}};\n", p,
                       image_sections.size());
}

bool write_rom(const VXATavrin::Context& ctx, const Options& options) {
    std::vector<uint8_t> rom;
    if (auto existing = vxa_mkmod::read_file(options.rom)) {
        rom = std::move(*existing);
    }
    for (const VXATavrin::Section& s : ctx.sections) {
        if (!in_image(s) || s.size == 0) {
            continue;
        }
        const size_t at = rom_address(s, options);
        if (rom.size() < at + s.size) {
            rom.resize(at + s.size, 0);
        }
        std::copy_n(ctx.code_bytes.begin() + s.rom_offset, s.size,
                    rom.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return vxa_mkmod::write_file(options.rom, rom);
}

// Creates the folders an output file goes into, as a build step writing into a fresh
// tree expects.
bool make_parent_directories(const std::string& file) {
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    if (parent.empty()) {
        return true;
    }
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
        std::fprintf(stderr, "vxa_translate: cannot create %s: %s\n", parent.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

// ---- The ahead-of-time library of a code mod ----

// Names the library's data symbols and the header's own names take.
bool is_reserved_library_name(const std::string& name) {
    static const std::set<std::string> reserved = {"imported_funcs",    "reference_symbol_funcs",
                                                   "base_event_index",  "tavrin_trigger_event",
                                                   "get_function",      "cop0_status_write",
                                                   "cop0_status_read",  "switch_error",
                                                   "do_break",          "reference_section_addresses",
                                                   "section_addresses", "tavrin_api_version",
                                                   "pause_self",        "get_cop1_cs",
                                                   "set_cop1_cs",       "tavrin_syscall_handler"};
    return reserved.contains(name) || name.starts_with("mod_func_");
}

// True for the relocations the library calls through reference_symbol_funcs: jal into the
// game, not to an import or event.
bool is_counted_reference(const VXATavrin::Reloc& reloc) {
    return reloc.type == VXATavrin::reloc_mips_26 && reloc.reference_symbol &&
           reloc.target_section != VXATavrin::event_section_index &&
           reloc.target_section != VXATavrin::import_section_index;
}

int write_mod_library(const Options& options, vxa_mkmod::BuiltMod& built) {
    const std::string object = std::filesystem::path(options.input).filename().string();
    // The symbol file as vxa_mkmod writes it, read back: its function order is the one the
    // loader looks functions up by.
    const std::vector<uint8_t> symbol_file = VXATavrin::write_mod_symbols(built.context);
    VXATavrin::Context ctx;
    if (symbol_file.empty() || VXATavrin::parse_mod_symbols(symbol_file, built.context.code_bytes, {}, ctx) !=
                                   VXATavrin::ModSymbolsError::Good) {
        fmt::print(stderr, "vxa_translate: {}: the symbol file of the object cannot be read back\n", object);
        return 1;
    }
    ctx.code_bytes = built.context.code_bytes;
    ctx.original_sections_relocatable = true;
    ctx.skip_call_offset_check = true;

    for (const VXATavrin::Function& f : ctx.functions) {
        for (size_t i = 0; i < f.words.size(); i++) {
            const uint32_t vram = f.vram + 4 * static_cast<uint32_t>(i);
            if (VXATavrin::decode_stored(f.words[i], vram).id == VXATavrin::InstrId::syscall) {
                fmt::print(stderr,
                           "vxa_translate: {}: syscall at 0x{:08X}; mod code gets no syscall service\n",
                           object, vram);
                return 1;
            }
        }
    }
    std::set<std::string> taken;
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        VXATavrin::Function& f = ctx.functions[i];
        if (f.name.empty()) {
            f.name = fmt::format("mod_func_{}", i);
        } else if (!is_identifier(f.name) || is_reserved_library_name(f.name) || taken.contains(f.name)) {
            fmt::print(stderr, "vxa_translate: {}: export {} cannot be a symbol of the library\n", object,
                       f.name);
            return 1;
        }
        taken.insert(f.name);
    }
    for (size_t i = 0; i < ctx.imports.size(); i++) {
        ctx.imports[i].name = fmt::format("imported_funcs[{}]", i);
    }
    size_t reference_count = 0;
    for (VXATavrin::Section& section : ctx.sections) {
        for (VXATavrin::Reloc& reloc : section.relocs) {
            if (!is_counted_reference(reloc)) {
                continue;
            }
            reloc.symbol_index = static_cast<uint32_t>(ctx.original_symbols.size());
            ctx.original_symbols.push_back({fmt::format("reference_symbol_funcs[{}]", reference_count++),
                                            reloc.target_section, reloc.target_section_offset, true});
        }
    }

    std::ostringstream out;
    out << "/* Ahead-of-time library of a code mod, translated by vxa_translate from " << object
        << ". */\n#define TAVRIN_MOD_LIBRARY\n#include \"tavrin/translated.h\"\n\n"
        << "TAVRIN_MOD_EXPORT int32_t tavrin_api_version = 1;\n"
        << fmt::format("TAVRIN_DEFINE_MOD_LIBRARY_SYMBOLS({}, {}, {});\n\n", ctx.sections.size(),
                       ctx.imports.size(), reference_count);
    for (const VXATavrin::Function& f : ctx.functions) {
        out << fmt::format(
            "TAVRIN_MOD_EXPORT TAVRIN_FUNC void {}(uint8_t* restrict rdram, tavrin_context* ctx); "
            "/* 0x{:08X} */\n",
            f.name, f.vram);
    }
    out << "\n";
    std::vector<std::vector<uint32_t>> statics(ctx.sections.size());
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        const VXATavrin::Function& f = ctx.functions[i];
        if (f.words.empty()) {
            out << fmt::format(
                "/* Placeholder without code. */\n"
                "TAVRIN_MOD_EXPORT TAVRIN_FUNC void {}(uint8_t* restrict rdram, tavrin_context* ctx) {{\n"
                "    (void)rdram;\n    (void)ctx;\n}}\n\n",
                f.name);
            continue;
        }
        bool ok = false;
        try {
            out << "TAVRIN_MOD_EXPORT ";
            ok = VXATavrin::translate_function(ctx, i, out, statics, true);
        } catch (const std::exception& e) {
            fmt::print(stderr, "{}", e.what());
        }
        if (!ok) {
            fmt::print(stderr, "vxa_translate: failed: {}\n", f.name);
            return 1;
        }
        out << "\n";
    }
    for (const std::vector<uint32_t>& list : statics) {
        for (uint32_t vram : list) {
            fmt::print(stderr,
                       "vxa_translate: a call reaches 0x{:08X}, where no function of the object starts\n",
                       vram);
            return 1;
        }
    }
    const std::string text = out.str();
    return vxa_mkmod::write_file(options.output, {reinterpret_cast<const uint8_t*>(text.data()), text.size()})
               ? 0
               : (fmt::print(stderr, "vxa_translate: cannot write {}\n", options.output), 1);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--c" && has_value) {
            options.output = argv[++i];
        } else if (arg == "--mod-library" && has_value) {
            options.output = argv[++i];
            options.mod_library = true;
        } else if (arg == "--prefix" && has_value) {
            options.prefix = argv[++i];
        } else if (arg == "--import-suffix" && has_value) {
            options.import_suffix = argv[++i];
        } else if (arg == "--import-map" && has_value) {
            const std::string mapping = argv[++i];
            const size_t eq = mapping.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == mapping.size()) {
                std::fprintf(stderr, "vxa_translate: --import-map needs NAME=TARGET\n");
                return 2;
            }
            options.import_map[mapping.substr(0, eq)] = mapping.substr(eq + 1);
        } else if (arg == "--base-vram" && has_value) {
            if (!vxa_mkmod::parse_hex_address(argv[++i], options.build.base_vram) ||
                options.build.base_vram % 16 != 0) {
                std::fprintf(stderr,
                             "vxa_translate: --base-vram needs a hexadecimal address aligned to 16\n");
                return 2;
            }
        } else if (arg == "--rom" && has_value) {
            options.rom = argv[++i];
        } else if (arg == "--rom-base" && has_value) {
            if (!vxa_mkmod::parse_hex_address(argv[++i], options.rom_base)) {
                std::fprintf(stderr, "vxa_translate: --rom-base needs a hexadecimal address\n");
                return 2;
            }
            options.has_rom_base = true;
        } else if (arg == "--links" && has_value) {
            const std::string path = argv[++i];
            std::string error;
            if (!vxa_mkmod::read_link_manifest_file(path, options.build, error)) {
                std::fprintf(stderr, "vxa_translate: %s: %s\n", path.c_str(), error.c_str());
                return 2;
            }
        } else if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else if (options.input.empty() && !arg.starts_with("--")) {
            options.input = arg;
        } else {
            usage();
            return 2;
        }
    }
    if (options.input.empty() || options.output.empty() || (!options.rom.empty() && !options.has_rom_base) ||
        (!options.prefix.empty() && !is_identifier(options.prefix))) {
        usage();
        return 2;
    }

    auto elf = vxa_mkmod::read_file(options.input);
    if (!elf) {
        std::fprintf(stderr, "vxa_translate: cannot read %s\n", options.input.c_str());
        return 1;
    }
    std::string error;
    auto mod = vxa_mkmod::build_mod(*elf, options.build, error);
    if (!mod) {
        std::fprintf(stderr, "vxa_translate: %s: %s\n", options.input.c_str(), error.c_str());
        return 1;
    }
    if (options.mod_library) {
        if (!make_parent_directories(options.output)) {
            return 1;
        }
        return write_mod_library(options, *mod);
    }
    VXATavrin::Context& ctx = mod->context;
    if (!rename(ctx, options)) {
        return 1;
    }

    if (!make_parent_directories(options.output) ||
        (!options.rom.empty() && !make_parent_directories(options.rom))) {
        return 1;
    }
    std::ofstream out(options.output, std::ios::binary | std::ios::trunc);
    if (!out) {
        std::fprintf(stderr, "vxa_translate: cannot write %s\n", options.output.c_str());
        return 1;
    }
    write_prelude(out, ctx, options);

    std::vector<std::vector<uint32_t>> statics(ctx.sections.size());
    std::vector<std::string> failed;
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        const VXATavrin::Function& f = ctx.functions[i];
        if (!translated(ctx, f)) {
            continue;
        }
        bool ok = false;
        try {
            ok = VXATavrin::translate_function(ctx, i, out, statics, false);
        } catch (const std::exception& e) {
            fmt::print(stderr, "{}", e.what());
        }
        if (!ok) {
            failed.push_back(f.name);
            break;
        }
        out << "\n";
    }
    for (size_t s = 0; s < statics.size() && failed.empty(); s++) {
        for (uint32_t vram : statics[s]) {
            fmt::print(stderr,
                       "vxa_translate: a call reaches 0x{:08X}, where no function of the object starts\n",
                       vram);
            failed.push_back(fmt::format("call to 0x{:08X}", vram));
        }
    }
    if (failed.empty()) {
        write_image(out, ctx, options);
    }
    out.close();
    if (!failed.empty() || !out) {
        for (const std::string& name : failed) {
            fmt::print(stderr, "vxa_translate: failed: {}\n", name);
        }
        std::error_code ec;
        std::filesystem::remove(options.output, ec);
        return 1;
    }
    if (!options.rom.empty() && !write_rom(ctx, options)) {
        std::fprintf(stderr, "vxa_translate: cannot write %s\n", options.rom.c_str());
        return 1;
    }
    return 0;
}
