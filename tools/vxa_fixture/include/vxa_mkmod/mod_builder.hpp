// Turns a MIPS ELF relocatable object into a code mod's Context and code blob: lays out its
// sections at console addresses, applies the relocations into the blob and keeps them as
// relocation records, lists functions from the symbol table and turns undefined symbols
// into imports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VXATavrin/context.hpp"

namespace vxa_mkmod {

struct BuildOptions {
    uint32_t base_vram = 0x81000000;        // console address of the first section
    uint32_t import_stub_vram = 0x8F000000; // first of the zero-size functions that stand for imports
    std::string import_dependency = VXATavrin::base_program_dependency_id;
};

struct BuiltSection {
    std::string elf_name;       // name of the ELF section it was made from
    bool import_stubs = false;  // the section of zero-size import functions
};

struct BuiltMod {
    // The code blob is context.code_bytes; every function has a name (exported or not),
    // and section_function_indices is filled.
    VXATavrin::Context context;
    std::vector<BuiltSection> sections;      // parallel to context.sections
    std::vector<std::string> skipped_sections; // allocated ELF sections that are not part of the blob
};

std::optional<BuiltMod> build_mod(std::span<const uint8_t> elf_bytes, const BuildOptions& options,
                                  std::string& error);

// A GNU ld script that links the object at the same addresses (imports bound to their
// stub addresses), used to check the blob against an independent linker.
std::string linker_script(const BuiltMod& mod);

std::optional<std::vector<uint8_t>> read_file(const std::string& path);
bool write_file(const std::string& path, std::span<const uint8_t> bytes);

} // namespace vxa_mkmod
