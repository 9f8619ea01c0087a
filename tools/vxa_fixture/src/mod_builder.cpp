/*
 * Builds a mod from a parsed object in one forward run: sections get console addresses and blob
 * offsets, undefined symbols become imports or event triggers, and a stub section gives those an
 * address. Relocations are then patched into the blob and recorded, functions are cut out of the
 * patched bytes, and callbacks, replacements and hooks are tied to functions by name. The steps
 * share one context and two cursors, and depend on this order. Failures return false or nothing
 * with a message in the caller's error string. The rest reads the link manifest and files, and
 * writes a linker script from the finished layout.
 */
#include "vxa_mkmod/mod_builder.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vxa_mkmod/elf.hpp"

namespace vxa_mkmod {

using VXATavrin::Context;
using VXATavrin::Function;
using VXATavrin::Reloc;
using VXATavrin::Section;

namespace {

// Marks an ELF section that has no place in the mod; entries of the index map start out with it.
constexpr uint16_t no_section = 0xFFFF;
// Serves both as the largest accepted section alignment and as the headroom kept below the top of
// the address space.
constexpr uint32_t max_alignment = 0x10000;
constexpr uint64_t max_blob_size = 64u << 20;

// The alignment must be a power of two, as the mask depends on it: 0x1001 aligned to 0x10 gives
// 0x1010. Values close to 2^32 wrap to zero, so callers check for room.
uint32_t align_up(uint32_t value, uint32_t alignment) {
    return (value + alignment - 1) & ~(alignment - 1);
}

// Reads the low half as the processor does when it adds a 16-bit immediate: 0xFFFC becomes -4 and
// 0x8000 becomes -32768.
int32_t sign_extend16(uint32_t value) {
    return static_cast<int16_t>(value & 0xFFFF);
}

// What the symbol of a relocation stands for. The address serves to patch the blob, while section
// and symbol_value serve to write the record. With none of the three flags set, the symbol lies in
// a section of the blob.
struct Target {
    uint32_t address = 0;      // S: console address of the symbol
    uint16_t section = 0;      // mod section index, or import_section_index
    uint32_t symbol_value = 0; // symbol offset in its section (0 for imports)
    uint32_t import_index = 0; // or event index
    bool is_import = false;
    bool is_event = false;
    bool is_absolute = false;
};

// Good for a single build, because the result is moved out at the end. It holds references to the
// parsed file, the options and the error string, which must outlive it.
class Builder {
public:
    Builder(const ElfFile& elf, const BuildOptions& options, std::string& error)
        : elf_(elf), options_(options), error_(error) {}

    std::optional<BuiltMod> build();

private:
    // Returns false so that a step can record its message and stop in one statement.
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    bool lay_out_sections();
    bool collect_imports();
    void add_import_stub_section();
    bool apply_relocations();
    bool apply_table(const ElfRelocationTable& table);
    bool resolve(const ElfRelocation& rel, Target& target);
    bool collect_functions();

    const ElfFile& elf_;
    const BuildOptions& options_;
    std::string& error_;
    BuiltMod mod_;
    std::vector<uint16_t> mod_index_of_elf_;                  // ELF section index -> mod section index
    std::unordered_map<uint32_t, uint32_t> import_of_symbol_; // ELF symbol index -> import index
    std::unordered_map<uint32_t, uint32_t> event_of_symbol_;  // ELF symbol index -> declared event index
    bool link_callbacks_and_patches();
    // Imports take the first stub slots and declared events the ones after them. The same order is
    // assumed where stub addresses are computed and where stub functions are named.
    size_t stub_count() const { return mod_.context.imports.size() + mod_.context.declared_events.size(); }
    // Next free console address. Zero-fill sections advance it but leave the blob cursor where it
    // is.
    uint32_t vram_cursor_ = 0;
    uint32_t rom_cursor_ = 0;
};

std::optional<BuiltMod> Builder::build() {
    if (elf_.type != elf::et_rel) {
        error_ = "input is not a relocatable object";
        return std::nullopt;
    }
    // Layout comes first because imports are gathered only from relocations that patch a section
    // kept in the mod.
    if (!lay_out_sections() || !collect_imports()) {
        return std::nullopt;
    }
    // The stub section is sized from the final import and event counts, so it cannot come before
    // they are collected.
    add_import_stub_section();
    // Functions copy their words out of the blob and so must follow the relocations; callbacks and
    // patches look functions up by name and so come after those.
    if (!apply_relocations() || !collect_functions() || !link_callbacks_and_patches()) {
        return std::nullopt;
    }
    return std::move(mod_);
}

// Every allocated section with contents or zero-fill becomes one mod section, in file order.
bool Builder::lay_out_sections() {
    Context& ctx = mod_.context;
    mod_index_of_elf_.assign(elf_.sections.size(), no_section);
    vram_cursor_ = options_.base_vram;
    rom_cursor_ = 0;
    for (size_t i = 0; i < elf_.sections.size(); i++) {
        const ElfSection& es = elf_.sections[i];
        const bool kind_ok = es.type == elf::sht_progbits || es.type == elf::sht_nobits;
        // Sections that take no memory at run time, such as debug data or the symbol table, are
        // dropped without a note. Allocated ones of another kind are remembered below so that the
        // linker script can discard them.
        if (!(es.flags & elf::shf_alloc)) {
            continue;
        }
        if (!kind_ok || es.size == 0) {
            if (es.size != 0) {
                mod_.skipped_sections.push_back(es.name);
            }
            continue;
        }
        if (es.addralign > max_alignment) {
            return fail(fmt::format("section {} asks for an alignment of 0x{:X}", es.name, es.addralign));
        }
        // Rounds an odd request up to a power of two and never goes below a word: 0 or 1 gives 4,
        // 12 gives 16.
        const uint32_t alignment = std::max<uint32_t>(4, std::bit_ceil(std::max<uint32_t>(es.addralign, 1)));
        // The end is summed in 64 bits and must not pass the stub address, where the import and
        // event slots begin. A cursor within 0x10000 of the top is refused as well, since aligning
        // it could have wrapped.
        const uint64_t end = uint64_t{align_up(vram_cursor_, alignment)} + align_up(es.size, 4);
        if (vram_cursor_ > 0xFFFFFFFFu - max_alignment || end > options_.import_stub_vram ||
            (es.type != elf::sht_nobits && uint64_t{rom_cursor_} + alignment + es.size > max_blob_size)) {
            return fail(fmt::format("section {} of 0x{:X} bytes does not fit below 0x{:08X}", es.name,
                                    es.size, options_.import_stub_vram));
        }
        Section section;
        section.vram = align_up(vram_cursor_, alignment);
        section.name = "mod_section_" + std::to_string(ctx.sections.size());
        section.relocatable = true;
        if (es.type == elf::sht_nobits) {
            // Zero-fill adds nothing to the blob, so the offset just marks the current end. Its
            // size is not rounded: 6 bytes at 0x81000100 leave the cursor at 0x81000106, and the
            // next section's own alignment moves it to at least 0x81000108.
            section.rom_offset = rom_cursor_;
            section.size = 0;
            section.bss_size = es.size;
        } else {
            rom_cursor_ = align_up(rom_cursor_, alignment);
            section.rom_offset = rom_cursor_;
            section.size = align_up(es.size, 4);
            // Pads to the section's start, appends the contents, then fills up to a whole word.
            // With 20 bytes in the blob, a 10-byte section aligned to 16 starts at 32, its
            // contents end at 42 and the blob ends at 44.
            ctx.code_bytes.resize(rom_cursor_, 0);
            ctx.code_bytes.insert(ctx.code_bytes.end(), es.data.begin(), es.data.end());
            ctx.code_bytes.resize(rom_cursor_ + section.size, 0);
            rom_cursor_ += section.size;
        }
        vram_cursor_ = section.vram + section.size + section.bss_size;
        // Skipped sections make the mod index fall behind the ELF index, so later steps must go
        // through this map.
        mod_index_of_elf_[i] = static_cast<uint16_t>(ctx.sections.size());
        ctx.sections.push_back(std::move(section));
        mod_.sections.push_back(BuiltSection{es.name, false});
    }
    return true;
}

// Undefined symbols referenced from the blob become imports of one dependency, in the
// order of their first reference.
bool Builder::collect_imports() {
    Context& ctx = mod_.context;
    // Events are declared before the relocations are walked, so that an undefined symbol with an
    // event's name is recognised as a trigger and does not become an import.
    for (const std::string& event : options_.events) {
        if (ctx.symbols_by_name.contains(event)) {
            return fail(fmt::format("event {} is declared twice", event));
        }
        ctx.add_declared_event(event);
    }
    for (const ElfRelocationTable& table : elf_.relocation_tables) {
        // A section left out of the blob is not patched, so names used only there must not create
        // imports.
        if (mod_index_of_elf_[table.target_section] == no_section) {
            continue;
        }
        for (const ElfRelocation& rel : table.entries) {
            // Type 0 asks for no change and symbol 0 is the null symbol; neither can name an
            // import.
            if (rel.type == 0 || rel.symbol == 0) {
                continue;
            }
            const ElfSymbol& sym = elf_.symbols[rel.symbol];
            // The map test keeps one import for each symbol index, however many times it is
            // called.
            if (sym.shndx != elf::shn_undef || import_of_symbol_.contains(rel.symbol)) {
                continue;
            }
            if (sym.name.empty()) {
                return fail(fmt::format("relocation against unnamed undefined symbol {}", rel.symbol));
            }
            if (auto event = ctx.symbols_by_name.find(sym.name); event != ctx.symbols_by_name.end()) {
                event_of_symbol_[rel.symbol] = static_cast<uint32_t>(event->second.symbol_index);
                continue;
            }
            // The manifest may assign this name to a particular mod; otherwise the default
            // dependency is used.
            auto named = options_.import_dependencies.find(sym.name);
            const size_t dependency = ctx.add_dependency(
                named != options_.import_dependencies.end() ? named->second : options_.import_dependency);
            // Taken before the import is added, so the current count is the index the new one
            // receives.
            import_of_symbol_[rel.symbol] = static_cast<uint32_t>(ctx.imports.size());
            ctx.add_import_symbol(sym.name, dependency);
        }
    }
    return true;
}

// One zero-size function per import at a reserved address, so that a call or a tail jump
// to an import has a function at its target; the section is fixed and globally loaded,
// so the loader never copies it.
void Builder::add_import_stub_section() {
    Context& ctx = mod_.context;
    // A mod without imports or events gets no stub section.
    if (stub_count() == 0) {
        return;
    }
    Section section;
    rom_cursor_ = align_up(rom_cursor_, 4);
    section.rom_offset = rom_cursor_;
    section.vram = options_.import_stub_vram;
    // The stub functions are empty, yet each takes four bytes so that no two share an address.
    // With 2 imports and 1 event the section is 12 bytes, and the event sits 8 bytes in.
    section.size = static_cast<uint32_t>(stub_count() * 4);
    section.name = "mod_section_" + std::to_string(ctx.sections.size());
    section.relocatable = true;
    section.fixed_address = true;
    section.globally_loaded = true;
    // The slots are present in the blob as zeros, which keeps the section's offset and size valid
    // there.
    ctx.code_bytes.resize(rom_cursor_ + section.size, 0);
    rom_cursor_ += section.size;
    ctx.sections.push_back(std::move(section));
    // Added in step with the context's sections to keep both lists parallel. The flag, not the
    // empty name, is what later steps test.
    mod_.sections.push_back(BuiltSection{"", true});
}

// Classifies the relocation's symbol. Events are tested before imports because both are undefined
// in the object, and an event has no entry in the import map.
bool Builder::resolve(const ElfRelocation& rel, Target& target) {
    const ElfSymbol& sym = elf_.symbols[rel.symbol];
    // The null symbol contributes address 0, so the addend alone is the value.
    if (rel.symbol == 0) {
        target.is_absolute = true;
        return true;
    }
    if (sym.shndx == elf::shn_undef && event_of_symbol_.contains(rel.symbol)) {
        target.is_event = true;
        target.import_index = event_of_symbol_.at(rel.symbol);
        target.section = VXATavrin::event_section_index;
        // Events follow the imports: with 3 imports and the default stub address, event 1 is at
        // 0x8F000000 + 4 * (3 + 1) = 0x8F000010.
        target.address = options_.import_stub_vram +
                         4 * static_cast<uint32_t>(mod_.context.imports.size() + target.import_index);
        return true;
    }
    if (sym.shndx == elf::shn_undef) {
        target.is_import = true;
        // The entry exists because the import pass walked the same tables and passed over only
        // entries that do not reach this point.
        target.import_index = import_of_symbol_.at(rel.symbol);
        target.section = VXATavrin::import_section_index;
        target.address = options_.import_stub_vram + 4 * target.import_index;
        return true;
    }
    // An absolute value does not move with a section, so it is patched in but leaves no record.
    if (sym.shndx == elf::shn_abs) {
        target.is_absolute = true;
        target.address = sym.value;
        return true;
    }
    // A common symbol has no section yet, as a linker would normally allot its space, so there is
    // no address to give it.
    if (sym.shndx == elf::shn_common) {
        return fail(fmt::format("symbol {} is a common symbol; compile with -fno-common", sym.name));
    }
    const uint16_t index = sym.shndx < mod_index_of_elf_.size() ? mod_index_of_elf_[sym.shndx] : no_section;
    if (index == no_section) {
        return fail(
            fmt::format("relocation against symbol {} in section {}, which is not part of the code blob",
                        sym.name, elf_.sections[sym.shndx].name));
    }
    target.section = index;
    // In a relocatable object the symbol value is an offset from its section's start: 0x40 in a
    // section at 0x81000000 gives 0x81000040.
    target.symbol_value = sym.value;
    target.address = mod_.context.sections[index].vram + sym.value;
    return true;
}

bool Builder::apply_relocations() {
    for (const ElfRelocationTable& table : elf_.relocation_tables) {
        if (table.target_section < mod_index_of_elf_.size() &&
            mod_index_of_elf_[table.target_section] != no_section) {
            if (!apply_table(table)) {
                return false;
            }
        }
    }
    // Sorted once all tables are done, as more than one may patch the same section. The stable
    // sort keeps records at one address in the order they were made.
    for (Section& section : mod_.context.sections) {
        std::stable_sort(section.relocs.begin(), section.relocs.end(),
                         [](const Reloc& a, const Reloc& b) { return a.address < b.address; });
    }
    return true;
}

// Takes one table entry by entry: resolve the symbol, recover the addend, patch the word in the
// blob, then record the relocation. The first bad entry ends the build.
bool Builder::apply_table(const ElfRelocationTable& table) {
    const ElfSection& es = elf_.sections[table.target_section];
    const uint16_t section_index = mod_index_of_elf_[table.target_section];
    Section& section = mod_.context.sections[section_index];
    // The pointer stays valid because the blob reached its final size when the stub section was
    // added.
    uint8_t* blob = mod_.context.code_bytes.data() + section.rom_offset;
    // Immediates are read from the object's own bytes, so that pairing a LO16 with an
    // already patched HI16 still sees the original addend.
    // A paired entry may not have been checked yet: out of range reads as zero here and
    // fails when that entry's own turn comes.
    auto original_word = [&](uint32_t offset) {
        return uint64_t{offset} + 4 <= es.data.size() ? read_be32(es.data.data() + offset) : 0u;
    };

    if (es.type != elf::sht_progbits) {
        return fail(fmt::format("relocations patch {}, which has no contents", es.name));
    }
    const auto& entries = table.entries;
    for (size_t k = 0; k < entries.size(); k++) {
        const ElfRelocation& rel = entries[k];
        if (rel.type == 0) {
            continue;
        }
        // Patches cover a whole aligned word, and the sum is made in 64 bits so that an offset
        // near 2^32 cannot slip through.
        if (uint64_t{rel.offset} + 4 > es.size || rel.offset % 4 != 0) {
            return fail(
                fmt::format("relocation {} of {} at offset 0x{:X} is outside the section or unaligned", k,
                            es.name, rel.offset));
        }
        Target target;
        if (!resolve(rel, target)) {
            return false;
        }
        const uint32_t word = original_word(rel.offset);
        const uint32_t place = section.vram + rel.offset;
        int64_t addend = 0; // the full addend A (AHL for HI16/LO16)
        uint32_t patched = word;

        switch (rel.type) {
        case VXATavrin::reloc_mips_32:
            // With no explicit addend, the whole stored word is the addend.
            addend = rel.has_addend ? rel.addend : static_cast<int32_t>(word);
            patched = static_cast<uint32_t>(target.address + addend);
            break;
        case VXATavrin::reloc_mips_26: {
            // The jump field counts words, so it is shifted to bytes before the target address is
            // added.
            addend = rel.has_addend ? rel.addend : static_cast<int64_t>((word & 0x03FFFFFF) << 2);
            const uint32_t destination = static_cast<uint32_t>(target.address + addend);
            // A jump keeps the top four bits of the address of the instruction after it, so both
            // must lie in one region. The default base 0x81000000 and stub address 0x8F000000
            // share region 8.
            if ((destination & 0xF0000000) != ((place + 4) & 0xF0000000)) {
                return fail(fmt::format("jump at 0x{:08X} to 0x{:08X} leaves its 256 MiB region", place,
                                        destination));
            }
            // Drops the two zero bits and the region bits: for destination 0x8F000008 the field is
            // 0x03C00002, and the opcode bits are kept.
            patched = (word & 0xFC000000) | ((destination >> 2) & 0x03FFFFFF);
            break;
        }
        case VXATavrin::reloc_mips_hi16: {
            if (rel.has_addend) {
                addend = rel.addend;
            } else {
                // The addend's low half sits in the next LO16 against the same symbol.
                int32_t low = 0;
                // Several HI16 entries can share one LO16, so the search passes over whatever
                // stands between. If none follows, the low half counts as 0.
                for (size_t m = k + 1; m < entries.size(); m++) {
                    if (entries[m].type == VXATavrin::reloc_mips_lo16 && entries[m].symbol == rel.symbol) {
                        low = sign_extend16(original_word(entries[m].offset));
                        break;
                    }
                }
                // The low half is signed: a high immediate of 1 with a low one of 0x8000 gives
                // 0x10000 - 0x8000 = 0x8000.
                addend = static_cast<int64_t>(static_cast<int32_t>((word & 0xFFFF) << 16)) + low;
            }
            const uint32_t value = static_cast<uint32_t>(target.address + addend);
            // Adding 0x8000 makes up for the low half being sign-extended at run time. For
            // 0x81008010 the high half becomes 0x8101, and 0x81010000 plus the signed low half,
            // -0x7FF0, is the wanted address again.
            patched = (word & 0xFFFF0000) | (((value + 0x8000) >> 16) & 0xFFFF);
            break;
        }
        case VXATavrin::reloc_mips_lo16: {
            if (rel.has_addend) {
                addend = rel.addend;
            } else {
                // The high half comes from the closest earlier HI16 against the same symbol.
                int64_t high = 0;
                // Walks backwards so that the nearest HI16 wins. The high half does not alter the
                // 16 bits patched here, but the record's target offset needs the full addend.
                // Without a HI16 it stays 0.
                for (size_t m = k; m-- > 0;) {
                    if (entries[m].type == VXATavrin::reloc_mips_hi16 && entries[m].symbol == rel.symbol) {
                        high = static_cast<int32_t>((original_word(entries[m].offset) & 0xFFFF) << 16);
                        break;
                    }
                }
                addend = high + sign_extend16(word);
            }
            // No rounding here: the plain low 16 bits go in, and the paired HI16 carries the
            // correction.
            const uint32_t value = static_cast<uint32_t>(target.address + addend);
            patched = (word & 0xFFFF0000) | (value & 0xFFFF);
            break;
        }
        default:
            return fail(fmt::format("unsupported relocation type {} at offset 0x{:X} of {}", rel.type,
                                    rel.offset, es.name));
        }
        write_be32(blob + rel.offset, patched);

        if (target.is_absolute) {
            continue; // nothing left to relocate at load time
        }
        Reloc reloc;
        reloc.address = place;
        reloc.type = rel.type;
        if (target.is_import || target.is_event) {
            // Only calls and jumps may name an import or event: its placeholder address is
            // the same in every mod, so a stored address would reach no function.
            if (rel.type != VXATavrin::reloc_mips_26) {
                return fail(fmt::format("{} {} is used at 0x{:08X} other than in a call or jump",
                                        target.is_event ? "event" : "import", elf_.symbols[rel.symbol].name,
                                        place));
            }
            // The record of an import or event holds just an index and a zero offset, so an addend
            // would be lost.
            if (addend != 0) {
                return fail(fmt::format("call at 0x{:08X} to {} has an addend", place,
                                        elf_.symbols[rel.symbol].name));
            }
            reloc.target_section =
                target.is_event ? VXATavrin::event_section_index : VXATavrin::import_section_index;
            // Counts within the imports or within the events, depending on the target section set
            // above; it is not the stub slot.
            reloc.symbol_index = target.import_index;
            reloc.target_section_offset = 0;
            reloc.reference_symbol = true;
        } else {
            reloc.target_section = target.section;
            // Stored relative to the target section's start, not as an address: a symbol at 0x40
            // with addend 8 gives 0x48.
            reloc.target_section_offset = static_cast<uint32_t>(target.symbol_value + addend);
            reloc.symbol_index = 0;
            reloc.reference_symbol = false;
        }
        section.relocs.push_back(reloc);
    }
    return true;
}

// Functions come from the symbol table; each keeps its symbol name. Global functions are
// exported under that name.
bool Builder::collect_functions() {
    Context& ctx = mod_.context;
    struct Candidate {
        uint16_t section;
        uint32_t offset;
        uint32_t size;
        const ElfSymbol* symbol;
    };
    std::vector<Candidate> candidates;
    for (const ElfSymbol& sym : elf_.symbols) {
        // Only functions defined in an ordinary section count. Reserved indexes must be left out
        // before the section map is indexed.
        if (sym.type != elf::stt_func || sym.shndx == elf::shn_undef || sym.shndx >= elf::shn_loreserve) {
            continue;
        }
        const uint16_t index = mod_index_of_elf_[sym.shndx];
        if (index == no_section) {
            return fail(fmt::format("function {} lies in section {}, which is not part of the code blob",
                                    sym.name, elf_.sections[sym.shndx].name));
        }
        candidates.push_back(Candidate{index, sym.value, sym.size, &sym});
    }
    // Section order, then address; of several symbols at one address the first global wins.
    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        if (a.section != b.section) {
            return a.section < b.section;
        }
        if (a.offset != b.offset) {
            return a.offset < b.offset;
        }
        // True sorts ahead of false, so a non-local symbol, weak ones included, comes before a
        // local one at the same address. Remaining ties keep symbol table order.
        return (a.symbol->binding != elf::stb_local) > (b.symbol->binding != elf::stb_local);
    });

    // One list for each section, the stub section included, so the lists can be indexed by section
    // number even where they stay empty.
    ctx.section_function_indices.assign(ctx.sections.size(), {});
    for (size_t c = 0; c < candidates.size(); c++) {
        const Candidate& cand = candidates[c];
        // Later symbols at an address already taken are aliases. They produce no function, so an
        // alias name cannot be used by callbacks or patches on its own account.
        if (c > 0 && candidates[c - 1].section == cand.section && candidates[c - 1].offset == cand.offset) {
            continue;
        }
        const Section& section = ctx.sections[cand.section];
        uint32_t size = cand.size;
        if (size == 0) {
            // Hand-written code without a size: up to the next function or the section's end.
            size = section.size - cand.offset;
            // Aliases at the same offset are passed over: with symbols at 0, 0 and 0x20 and no
            // sizes given, the first function gets 0x20 bytes.
            for (size_t n = c + 1; n < candidates.size() && candidates[n].section == cand.section; n++) {
                if (candidates[n].offset > cand.offset) {
                    size = candidates[n].offset - cand.offset;
                    break;
                }
            }
        }
        // Whole words are copied below, so offset and size must be multiples of 4. If the offset
        // lies past the section's end, the subtraction above wraps, and the 64-bit sum still
        // exceeds the section size.
        if (cand.offset % 4 != 0 || size % 4 != 0 || uint64_t{cand.offset} + size > section.size) {
            return fail(
                fmt::format("function {} (offset 0x{:X}, size 0x{:X}) is unaligned or outside its section",
                            cand.symbol->name, cand.offset, size));
        }
        Function func;
        func.vram = section.vram + cand.offset;
        func.rom = section.rom_offset + cand.offset;
        func.words.resize(size / 4);
        if (size != 0) {
            // Copies the patched bytes as they stand, so the words keep the blob's big-endian
            // order whatever the host.
            std::memcpy(func.words.data(), ctx.code_bytes.data() + func.rom, size);
        }
        func.name = cand.symbol->name;
        func.section_index = cand.section;
        // Read before the function is appended, so it is the index that the lists below must
        // store.
        const size_t index = ctx.functions.size();
        if (cand.symbol->binding != elf::stb_local) {
            ctx.export_function_indices.push_back(index);
        }
        ctx.section_function_indices[cand.section].push_back(index);
        ctx.vram_function_indices[func.vram].push_back(index);
        ctx.functions.push_back(std::move(func));
    }

    // The import stubs come last, in import order.
    for (size_t n = 0; n < mod_.sections.size(); n++) {
        if (!mod_.sections[n].import_stubs) {
            continue;
        }
        // Stub functions get no words, and that emptiness is how the name lookup for callbacks and
        // patches tells them apart.
        for (size_t i = 0; i < stub_count(); i++) {
            Function func;
            func.vram = ctx.sections[n].vram + static_cast<uint32_t>(4 * i);
            func.rom = ctx.sections[n].rom_offset + static_cast<uint32_t>(4 * i);
            // Slots below the import count are imports and the rest are events: with 2 imports,
            // slot 2 is the first event.
            func.name = i < ctx.imports.size() ? ctx.imports[i].name
                                               : ctx.declared_events[i - ctx.imports.size()].name;
            func.section_index = static_cast<uint16_t>(n);
            const size_t index = ctx.functions.size();
            // Filled in slot order, which the linker script relies on when it computes a stub's
            // address from its position in this list.
            ctx.section_function_indices[n].push_back(index);
            ctx.vram_function_indices[func.vram].push_back(index);
            ctx.functions.push_back(std::move(func));
        }
    }
    return true;
}

bool Builder::link_callbacks_and_patches() {
    Context& ctx = mod_.context;
    std::unordered_map<std::string, size_t> by_name;
    for (size_t i = 0; i < ctx.functions.size(); i++) {
        // Leaves out functions without code, so a callback or patch cannot be bound to an import
        // or event stub. When static functions share a name, emplace keeps the first.
        if (!ctx.functions[i].words.empty()) {
            by_name.emplace(ctx.functions[i].name, i);
        }
    }
    auto find = [&](const std::string& name, size_t& index) {
        auto it = by_name.find(name);
        if (it == by_name.end()) {
            return fail(fmt::format("no function named {} in the object", name));
        }
        index = it->second;
        return true;
    };
    for (const CallbackSpec& cb : options_.callbacks) {
        size_t function = 0, event = 0;
        if (!find(cb.function, function)) {
            return false;
        }
        // This call hands back the event index through its last argument, so it has to run before
        // the callback is attached.
        ctx.add_dependency_event(cb.event, ctx.add_dependency(cb.dependency), event);
        ctx.add_event_callback(event, function);
    }
    for (const PatchSpec& r : options_.replacements) {
        size_t function = 0;
        if (!find(r.function, function)) {
            return false;
        }
        ctx.replacement_definitions.push_back({static_cast<uint32_t>(function), r.vrom, r.vram, 0});
    }
    for (const PatchSpec& h : options_.hooks) {
        size_t function = 0;
        if (!find(h.function, function)) {
            return false;
        }
        // The flag is stored as a number, 1 to run at the return and 0 otherwise.
        ctx.add_hook_definition() = {static_cast<uint32_t>(function), h.vrom, h.vram, h.at_return ? 1u : 0u};
    }
    return true;
}

} // namespace

// Adds to the options rather than resetting them. On failure, entries read before the error
// remain, so the caller should not go on to build with them.
bool read_link_manifest(const std::string& json_text, BuildOptions& options, std::string& error) {
    try {
        const nlohmann::json doc = nlohmann::json::parse(json_text);
        auto address = [](const nlohmann::json& value) -> uint32_t {
            if (value.is_string()) {
                // Base 0 lets the prefix decide, so a string needs its 0x to be read as
                // hexadecimal.
                return static_cast<uint32_t>(std::stoul(value.get<std::string>(), nullptr, 0));
            }
            return value.get<uint32_t>();
        };
        const nlohmann::json none = nlohmann::json::array();
        // A missing key reads as an empty list, which makes every part of the manifest optional.
        // The shared empty array must outlive the references returned here.
        auto list = [&](const char* key) -> const nlohmann::json& {
            return doc.contains(key) ? doc.at(key) : none;
        };
        if (doc.contains("dependencies")) {
            for (const auto& [dependency, names] : doc.at("dependencies").items()) {
                for (const auto& name : names) {
                    // Turned round to be keyed by import name, as the builder looks it up. A name
                    // listed under two mods keeps the last one visited.
                    options.import_dependencies[name.get<std::string>()] = dependency;
                }
            }
        }
        for (const auto& name : list("events")) {
            options.events.push_back(name.get<std::string>());
        }
        for (const auto& cb : list("callbacks")) {
            options.callbacks.push_back({cb.at("dependency").get<std::string>(),
                                         cb.at("event").get<std::string>(),
                                         cb.at("function").get<std::string>()});
        }
        for (const auto& r : list("replacements")) {
            options.replacements.push_back(
                {r.at("function").get<std::string>(), address(r.at("vrom")), address(r.at("vram")), false});
        }
        for (const auto& h : list("hooks")) {
            // Only at_return may be left out, and then it is false; the other fields throw when
            // absent.
            options.hooks.push_back({h.at("function").get<std::string>(), address(h.at("vrom")),
                                     address(h.at("vram")), h.value("at_return", false)});
        }
    } catch (const std::exception& e) {
        // Syntax errors, missing fields, wrong types and unreadable numbers are all thrown and
        // become the error text here.
        error = e.what();
        return false;
    }
    return true;
}

std::optional<BuiltMod> build_mod(std::span<const uint8_t> elf_bytes, const BuildOptions& options,
                                  std::string& error) {
    auto elf = ElfFile::parse(elf_bytes, error);
    if (!elf) {
        return std::nullopt;
    }
    // The parsed file and the bytes it views stay alive for the whole build. The blob is a copy,
    // so the result does not depend on them.
    return Builder(*elf, options, error).build();
}

std::string linker_script(const BuiltMod& mod) {
    std::string script = "SECTIONS\n{\n";
    for (size_t n = 0; n < mod.sections.size(); n++) {
        if (mod.sections[n].import_stubs) {
            continue;
        }
        const std::string& name = mod.sections[n].elf_name;
        // Doubled braces print as single ones, giving for example ".text 0x81000000 : { *(.text)
        // }".
        script += fmt::format("  {} 0x{:08X} : {{ *({}) }}\n", name, mod.context.sections[n].vram, name);
    }
    // Sections not named in the script would be placed by the linker on its own, so the ones the
    // mod left out are discarded explicitly.
    script += "  /DISCARD/ : {";
    for (const std::string& name : mod.skipped_sections) {
        script += fmt::format(" *({})", name);
    }
    script += " }\n}\n";
    // Imports and then declared events have the zero-size functions of the stub section.
    for (size_t n = 0; n < mod.sections.size(); n++) {
        if (!mod.sections[n].import_stubs) {
            continue;
        }
        const VXATavrin::Section& stubs = mod.context.sections[n];
        for (size_t k = 0; k < mod.context.section_function_indices[n].size(); k++) {
            const VXATavrin::Function& stub =
                mod.context.functions[mod.context.section_function_indices[n][k]];
            // Assigning the name defines the symbol, so the linker can resolve the object's
            // undefined references: the third stub gets the stub address plus 8.
            script += fmt::format("{} = 0x{:08X};\n", stub.name, stubs.vram + 4 * k);
        }
    }
    return script;
}

bool read_link_manifest_file(const std::string& path, BuildOptions& options, std::string& error) {
    const auto text = read_file(path);
    if (!text) {
        error = "cannot read";
        return false;
    }
    return read_link_manifest(std::string(text->begin(), text->end()), options, error);
}

bool parse_hex_address(const char* text, uint32_t& value) {
    char* end = nullptr;
    const unsigned long parsed = std::strtoul(text, &end, 16);
    // Rejects text without digits, trailing characters and values over 32 bits. The output keeps
    // its earlier value on failure.
    if (end == text || *end != '\0' || parsed > 0xFFFFFFFFul) {
        return false;
    }
    value = static_cast<uint32_t>(parsed);
    return true;
}

std::optional<std::vector<uint8_t>> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    // One read of the whole file where it is a regular file of a known size, else read as a
    // stream.
    std::vector<uint8_t> bytes;
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) {
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        // Bounds the allocation before the buffer is sized; larger or unmeasurable files go to the
        // stream read below.
        if (!ec && size < (std::uintmax_t{1} << 40)) {
            bytes.resize(static_cast<size_t>(size));
            in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
            // Accepts the single read only if it got the expected count and nothing follows. A
            // file that shrank or grew in the meantime is read again as a stream.
            if (in.gcount() == static_cast<std::streamsize>(size) &&
                in.peek() == std::char_traits<char>::eof()) {
                return bytes;
            }
        }
    }
    // The attempt above may have left end-of-file or failure flags, which would make the seek
    // fail. The assignment then replaces whatever was partly read.
    in.clear();
    in.seekg(0, std::ios::beg);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

bool write_file(const std::string& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    // Tested after closing, because the close flushes buffered data and can still fail. A file
    // that could not be opened also ends up false here.
    return static_cast<bool>(out);
}

} // namespace vxa_mkmod
