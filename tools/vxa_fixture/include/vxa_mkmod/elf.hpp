// A small reader for 32-bit big-endian MIPS ELF files (relocatable objects and linked
// executables): section headers, the symbol table and relocation tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vxa_mkmod {

namespace elf {
inline constexpr uint16_t et_rel = 1;
inline constexpr uint16_t et_exec = 2;
inline constexpr uint16_t em_mips = 8;

inline constexpr uint32_t sht_progbits = 1;
inline constexpr uint32_t sht_symtab = 2;
inline constexpr uint32_t sht_rela = 4;
inline constexpr uint32_t sht_nobits = 8;
inline constexpr uint32_t sht_rel = 9;

inline constexpr uint32_t shf_alloc = 0x2;
inline constexpr uint32_t shf_execinstr = 0x4;

inline constexpr uint16_t shn_undef = 0;
inline constexpr uint16_t shn_loreserve = 0xFF00;
inline constexpr uint16_t shn_abs = 0xFFF1;
inline constexpr uint16_t shn_common = 0xFFF2;

inline constexpr uint8_t stt_notype = 0;
inline constexpr uint8_t stt_object = 1;
inline constexpr uint8_t stt_func = 2;
inline constexpr uint8_t stt_section = 3;

inline constexpr uint8_t stb_local = 0;
inline constexpr uint8_t stb_global = 1;
inline constexpr uint8_t stb_weak = 2;
} // namespace elf

struct ElfSection {
    std::string name;
    uint32_t type = 0;
    uint32_t flags = 0;
    uint32_t addr = 0;
    uint32_t offset = 0;
    uint32_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint32_t addralign = 0;
    uint32_t entsize = 0;
    // The section's bytes (empty for NOBITS).
    std::span<const uint8_t> data;
};

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;
    uint32_t size = 0;
    uint8_t type = 0;
    uint8_t binding = 0;
    uint16_t shndx = 0;
};

struct ElfRelocation {
    uint32_t offset = 0;
    uint32_t symbol = 0;
    uint8_t type = 0;
    bool has_addend = false; // RELA entry
    int32_t addend = 0;
};

struct ElfRelocationTable {
    uint32_t target_section = 0; // index of the section the entries patch
    std::vector<ElfRelocation> entries;
};

struct ElfFile {
    uint16_t type = 0;
    std::vector<ElfSection> sections;
    std::vector<ElfSymbol> symbols; // the symbol table, index 0 included
    std::vector<ElfRelocationTable> relocation_tables;

    // Parses `bytes`, which must outlive the result (sections point into it).
    // Returns nothing and sets `error` when the file is not a well-formed ELF32 big-endian MIPS file.
    static std::optional<ElfFile> parse(std::span<const uint8_t> bytes, std::string& error);

    const ElfSection* find_section(const std::string& name) const;
};

inline uint32_t read_be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline uint16_t read_be16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline void write_be32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

} // namespace vxa_mkmod
