/*
 * Decodes a 32-bit big-endian MIPS ELF image held in memory into sections, symbols and relocation
 * tables. The parse runs in stages: section headers, section names, symbols, then relocations, and
 * later stages check their indexes against what earlier ones found. A failed check sets the error
 * text and returns nothing, so a partly read file is not handed out. Section contents are views
 * into the caller's bytes, which must outlive the parsed result.
 */
#include "vxa_mkmod/elf.hpp"

#include <fmt/format.h>

namespace vxa_mkmod {

namespace {

constexpr size_t ehdr_size = 52;
constexpr size_t shdr_size = 40;
constexpr size_t sym_size = 16;
constexpr size_t rel_size = 8;
constexpr size_t rela_size = 12;

// Compares the size with what is left after the offset instead of adding the two, so huge header
// values cannot wrap round and pass.
bool in_file(std::span<const uint8_t> bytes, uint64_t offset, uint64_t size) {
    return offset <= bytes.size() && size <= bytes.size() - offset;
}

// A NUL-terminated name inside a string table section; nothing when it runs off the table.
std::optional<std::string> string_at(std::span<const uint8_t> table, uint32_t offset) {
    // An empty table accepts only offset 0, which gives an empty name; any other offset at or past
    // the end is an error.
    if (offset >= table.size()) {
        return offset == 0 && table.empty() ? std::optional<std::string>("") : std::nullopt;
    }
    for (size_t i = offset; i < table.size(); i++) {
        if (table[i] == 0) {
            return std::string(reinterpret_cast<const char*>(table.data()) + offset, i - offset);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<ElfFile> ElfFile::parse(std::span<const uint8_t> bytes, std::string& error) {
    if (bytes.size() < ehdr_size || bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' ||
        bytes[3] != 'F') {
        error = "not an ELF file";
        return std::nullopt;
    }
    // Byte 4 is the word size class (1 is 32-bit) and byte 5 the byte order (2 is big-endian). The
    // fixed field offsets and big-endian reads below depend on both.
    if (bytes[4] != 1 || bytes[5] != 2) {
        error = "not a 32-bit big-endian ELF file";
        return std::nullopt;
    }
    const uint8_t* h = bytes.data();
    ElfFile file;
    file.type = read_be16(h + 16);
    if (read_be16(h + 18) != elf::em_mips) {
        error = "not a MIPS ELF file";
        return std::nullopt;
    }
    if (file.type != elf::et_rel && file.type != elf::et_exec) {
        error = fmt::format("unsupported ELF file type {}", file.type);
        return std::nullopt;
    }
    const uint32_t shoff = read_be32(h + 32);
    const uint16_t shentsize = read_be16(h + 46);
    const uint16_t shnum = read_be16(h + 48);
    const uint16_t shstrndx = read_be16(h + 50);
    // Headers may be longer than the 40 bytes read here, so the loop steps by the file's own entry
    // size. The product is widened first because two 16-bit counts can exceed a signed int.
    if (shnum == 0 || shentsize < shdr_size || !in_file(bytes, shoff, uint64_t{shnum} * shentsize)) {
        error = "section header table is missing or lies outside the file";
        return std::nullopt;
    }

    std::vector<uint32_t> name_offsets;
    file.sections.resize(shnum);
    for (size_t i = 0; i < shnum; i++) {
        const uint8_t* s = h + shoff + i * shentsize;
        ElfSection& section = file.sections[i];
        name_offsets.push_back(read_be32(s));
        section.type = read_be32(s + 4);
        section.flags = read_be32(s + 8);
        section.addr = read_be32(s + 12);
        section.offset = read_be32(s + 16);
        section.size = read_be32(s + 20);
        section.link = read_be32(s + 24);
        section.info = read_be32(s + 28);
        section.addralign = read_be32(s + 32);
        section.entsize = read_be32(s + 36);
        // A zero-fill section keeps its size but owns no bytes in the file, so its offset is not
        // checked and its data stays empty. Code that reads data must not rely on size alone.
        if (section.type != elf::sht_nobits && section.type != 0) {
            if (!in_file(bytes, section.offset, section.size)) {
                error = fmt::format("section {} lies outside the file", i);
                return std::nullopt;
            }
            section.data = bytes.subspan(section.offset, section.size);
        }
    }
    if (shstrndx >= shnum) {
        error = "section name table index is out of range";
        return std::nullopt;
    }
    // Names wait for a second pass because the section holding them can have any index.
    for (size_t i = 0; i < shnum; i++) {
        auto name = string_at(file.sections[shstrndx].data, name_offsets[i]);
        if (!name) {
            error = fmt::format("section {} has an invalid name", i);
            return std::nullopt;
        }
        file.sections[i].name = std::move(*name);
    }

    // Symbol table (at most one in the files we read).
    for (size_t i = 0; i < shnum; i++) {
        const ElfSection& symtab = file.sections[i];
        if (symtab.type != elf::sht_symtab) {
            continue;
        }
        if (symtab.link >= shnum) {
            error = "symbol table names an invalid string table";
            return std::nullopt;
        }
        const ElfSection& strtab = file.sections[symtab.link];
        // Rounds down, so a trailing partial entry is ignored: 40 bytes give 2 symbols.
        const size_t count = symtab.size / sym_size;
        file.symbols.resize(count);
        for (size_t k = 0; k < count; k++) {
            const uint8_t* p = symtab.data.data() + k * sym_size;
            ElfSymbol& sym = file.symbols[k];
            auto name = string_at(strtab.data, read_be32(p));
            if (!name) {
                error = fmt::format("symbol {} has an invalid name", k);
                return std::nullopt;
            }
            sym.name = std::move(*name);
            sym.value = read_be32(p + 4);
            sym.size = read_be32(p + 8);
            // One byte packs both fields: 0x12 is type 2 (function) with binding 1 (global).
            sym.type = p[12] & 0xF;
            sym.binding = p[12] >> 4;
            sym.shndx = read_be16(p + 14);
            // Reserved indexes, such as those for absolute and common symbols, pass through. An
            // ordinary index must exist, because the mod builder uses it to index its section
            // table.
            if (sym.shndx != elf::shn_undef && sym.shndx < elf::shn_loreserve && sym.shndx >= shnum) {
                error = fmt::format("symbol {} ({}) names section {}, which does not exist", k, sym.name,
                                    sym.shndx);
                return std::nullopt;
            }
        }
        break;
    }

    // Needs the symbols already loaded, since each entry's symbol index is checked against their
    // count, wherever the tables sit in the file.
    for (size_t i = 0; i < shnum; i++) {
        const ElfSection& rel = file.sections[i];
        if (rel.type != elf::sht_rel && rel.type != elf::sht_rela) {
            continue;
        }
        const bool rela = rel.type == elf::sht_rela;
        const size_t entry = rela ? rela_size : rel_size;
        if (rel.info >= shnum) {
            error = fmt::format("relocation section {} patches section {}, which does not exist", rel.name,
                                rel.info);
            return std::nullopt;
        }
        ElfRelocationTable table;
        table.target_section = rel.info;
        const size_t count = rel.size / entry;
        table.entries.resize(count);
        for (size_t k = 0; k < count; k++) {
            const uint8_t* p = rel.data.data() + k * entry;
            ElfRelocation& r = table.entries[k];
            r.offset = read_be32(p);
            const uint32_t info = read_be32(p + 4);
            // The upper 24 bits are the symbol and the low 8 the type: 0x00000504 is symbol 5,
            // type 4.
            r.symbol = info >> 8;
            r.type = static_cast<uint8_t>(info & 0xFF);
            // Without an explicit addend the value is held in the patched instruction or word
            // itself; this flag tells the builder to take it from there.
            r.has_addend = rela;
            r.addend = rela ? static_cast<int32_t>(read_be32(p + 8)) : 0;
            if (r.symbol >= file.symbols.size()) {
                error = fmt::format("relocation {} of {} names symbol {}, which does not exist", k, rel.name,
                                    r.symbol);
                return std::nullopt;
            }
        }
        file.relocation_tables.push_back(std::move(table));
    }
    return file;
}

// Returns the first section of that name, or null. The pointer aims into the sections vector and
// lasts only as long as that is unchanged.
const ElfSection* ElfFile::find_section(const std::string& name) const {
    for (const ElfSection& section : sections) {
        if (section.name == name) {
            return &section;
        }
    }
    return nullptr;
}

} // namespace vxa_mkmod
