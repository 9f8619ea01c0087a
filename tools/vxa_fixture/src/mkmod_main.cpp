// vxa_mkmod: turns a MIPS ELF relocatable object into a code mod's "mod_syms.bin" and
// "mod_binary.bin".
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "VXATavrin/mod_symbols.hpp"
#include "vxa_mkmod/mod_builder.hpp"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: vxa_mkmod <object.o> <output folder> [--base-vram HEX] [--import-dependency ID]\n"
                 "                 [--links FILE.json] [--ld-script FILE]\n"
                 "Writes mod_syms.bin and mod_binary.bin into the output folder.\n");
}

} // namespace

// Returns 2 for a bad command line or links file, 1 when reading, building or writing fails, and 0
// on success or after a help request.
int main(int argc, char** argv) {
    std::string input, output, ld_script;
    vxa_mkmod::BuildOptions options;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--base-vram" && i + 1 < argc) {
            // The first section starts at this address, which must be a multiple of 16: 81000010
            // is accepted, 81000008 is not.
            if (!vxa_mkmod::parse_hex_address(argv[++i], options.base_vram) || options.base_vram % 16 != 0) {
                std::fprintf(stderr, "vxa_mkmod: --base-vram needs a hexadecimal address aligned to 16\n");
                return 2;
            }
        } else if (arg == "--import-dependency" && i + 1 < argc) {
            options.import_dependency = argv[++i];
        } else if (arg == "--links" && i + 1 < argc) {
            const std::string path = argv[++i];
            std::string error;
            // The manifest is added to the options already gathered, so the lists of several
            // --links files are joined. For an import named in more than one file, the later file
            // decides its dependency.
            if (!vxa_mkmod::read_link_manifest_file(path, options, error)) {
                std::fprintf(stderr, "vxa_mkmod: %s: %s\n", path.c_str(), error.c_str());
                return 2;
            }
        } else if (arg == "--ld-script" && i + 1 < argc) {
            ld_script = argv[++i];
        } else if (arg == "-h" || arg == "--help") {
            usage();
            return 0;
        } else if (input.empty()) {
            input = arg;
        } else if (output.empty()) {
            output = arg;
        } else {
            usage();
            return 2;
        }
    }
    // Both positional arguments are required; the first one met is the object and the second the
    // output folder, wherever options stand between them.
    if (input.empty() || output.empty()) {
        usage();
        return 2;
    }

    auto elf = vxa_mkmod::read_file(input);
    if (!elf) {
        std::fprintf(stderr, "vxa_mkmod: cannot read %s\n", input.c_str());
        return 1;
    }
    std::string error;
    auto mod = vxa_mkmod::build_mod(*elf, options, error);
    if (!mod) {
        std::fprintf(stderr, "vxa_mkmod: %s: %s\n", input.c_str(), error.c_str());
        return 1;
    }
    // An empty result means failure. It is tested before the folder is created, so a mod that
    // cannot be encoded leaves no output behind.
    const std::vector<uint8_t> symbols = VXATavrin::write_mod_symbols(mod->context);
    if (symbols.empty()) {
        std::fprintf(stderr, "vxa_mkmod: %s: could not write the symbol file\n", input.c_str());
        return 1;
    }

    std::error_code ec;
    // The error code overload keeps a failure from throwing. It is not examined here because the
    // writes below fail if the folder is unusable.
    std::filesystem::create_directories(output, ec);
    const std::filesystem::path dir(output);
    if (!vxa_mkmod::write_file((dir / "mod_syms.bin").string(), symbols) ||
        !vxa_mkmod::write_file((dir / "mod_binary.bin").string(), mod->context.code_bytes)) {
        std::fprintf(stderr, "vxa_mkmod: cannot write into %s\n", output.c_str());
        return 1;
    }
    // The script path is used as given, not taken relative to the output folder, and the script is
    // written only after both mod files succeeded.
    if (!ld_script.empty()) {
        const std::string script = vxa_mkmod::linker_script(*mod);
        if (!vxa_mkmod::write_file(ld_script,
                                   {reinterpret_cast<const uint8_t*>(script.data()), script.size()})) {
            std::fprintf(stderr, "vxa_mkmod: cannot write %s\n", ld_script.c_str());
            return 1;
        }
    }
    return 0;
}
