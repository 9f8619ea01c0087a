// Turns a MIPS ELF relocatable object into a code mod's Context and code blob: lays out its
// sections at console addresses, applies the relocations into the blob and keeps them as
// relocation records, lists functions from the symbol table and turns undefined symbols
// into imports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "VXATavrin/context.hpp"

namespace vxa_mkmod {

struct CallbackSpec {
    std::string dependency; // mod id of the event's owner
    std::string event;
    std::string function; // name of the function of this object to run
};

struct PatchSpec {
    std::string function;   // name of the function of this object
    uint32_t vrom = 0;      // image address of the game section that holds the target
    uint32_t vram = 0;      // the target function's address
    bool at_return = false; // hooks only
};

struct BuildOptions {
    uint32_t base_vram = 0x81000000; // console address of the first section
    uint32_t import_stub_vram =
        0x8F000000; // first of the zero-size functions that stand for imports and events
    std::string import_dependency = VXATavrin::base_program_dependency_id; // of imports not named below
    std::map<std::string, std::string> import_dependencies;                // import name -> dependency mod id
    std::vector<std::string> events; // declared events; calls to these undefined names trigger them
    std::vector<CallbackSpec> callbacks;
    std::vector<PatchSpec> replacements;
    std::vector<PatchSpec> hooks;
};

// Reads the links of a fixture from JSON:
//   {"dependencies": {"<mod id>": ["<import>", ...]}, "events": ["<name>", ...],
//    "callbacks": [{"dependency": "<mod id>", "event": "<name>", "function": "<name>"}],
//    "replacements": [{"function": "<name>", "vrom": "0x...", "vram": "0x..."}],
//    "hooks": [{"function": "<name>", "vrom": "0x...", "vram": "0x...", "at_return": false}]}
// Addresses are numbers or hexadecimal strings. False with `error` set on a malformed text.
bool read_link_manifest(const std::string& json_text, BuildOptions& options, std::string& error);
// The same from a file; `error` is "cannot read" where the file cannot be read.
bool read_link_manifest_file(const std::string& path, BuildOptions& options, std::string& error);

// A command-line address: hexadecimal digits (an optional 0x before them), 32 bits at most.
bool parse_hex_address(const char* text, uint32_t& value);

struct BuiltSection {
    std::string elf_name;      // name of the ELF section it was made from
    bool import_stubs = false; // the section of zero-size import functions
};

struct BuiltMod {
    // The code blob is context.code_bytes; every function has a name (exported or not),
    // and section_function_indices is filled.
    VXATavrin::Context context;
    std::vector<BuiltSection> sections;        // parallel to context.sections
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
