/*
 * Converts between the binary mod symbol format and a Context. Reading checks the magic and
 * version, then walks the file once with a cursor: header, string data, sections with their
 * functions and relocations, then eight tables in fixed order. Each table's size is tested against
 * the remaining bytes before its records are read, and range checks that need several tables wait
 * until the end. A failed read leaves the output context empty. Writing emits the same order, so a
 * change to a record has to be made on both sides.
 */
#include "VXATavrin/mod_symbols.hpp"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace VXATavrin {

namespace layout = mod_symbols_layout;

// There is no default case, so a compiler can warn when a new enumerator lacks a name. A value
// outside the enumeration falls through to "Unknown".
const char* mod_symbols_error_name(ModSymbolsError error) {
    switch (error) {
    case ModSymbolsError::Good:
        return "Good";
    case ModSymbolsError::NotASymbolFile:
        return "NotASymbolFile";
    case ModSymbolsError::UnknownSymbolFileVersion:
        return "UnknownSymbolFileVersion";
    case ModSymbolsError::CorruptSymbolFile:
        return "CorruptSymbolFile";
    case ModSymbolsError::FunctionOutOfBounds:
        return "FunctionOutOfBounds";
    }
    return "Unknown";
}

// The size is tested first, so that the comparison never reads past the end of a short or empty
// span.
bool is_mod_symbol_file(std::span<const uint8_t> data) {
    return data.size() >= sizeof(mod_symbols_magic) &&
           std::memcmp(data.data(), mod_symbols_magic, sizeof(mod_symbols_magic)) == 0;
}

namespace {

// Section indices at and above this value have a special meaning in relocations.
constexpr uint64_t max_section_count = event_section_index;

// Copies the bytes because a file buffer need not be aligned for a 32-bit read. The value is taken
// in host byte order.
uint32_t load_u32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

// A read position over a byte buffer that it does not own. Reading and skipping are unchecked:
// callers ask fits() first, usually once for a whole table.
class Cursor {
public:
    // The position must not exceed the size, because fits() subtracts one from the other and would
    // wrap. With size 100 and position 96, fits(4) holds and fits(5) does not.
    Cursor(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}

    // Whether `bytes` more bytes are available; computed without wraparound.
    bool fits(uint64_t bytes) const { return bytes <= size_ - pos_; }
    uint32_t u32() {
        uint32_t v = load_u32(data_ + pos_);
        pos_ += 4;
        return v;
    }
    const uint8_t* here() const { return data_ + pos_; }
    void skip(size_t bytes) { pos_ += bytes; }
    bool at_end() const { return pos_ == size_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_;
};

// The outcome of reading everything after the version. parse_mod_symbols turns each value into its
// public error.
enum class BodyResult { Ok, Corrupt, FunctionOutOfBounds };

// The members stand in the order of the header's words and are filled by position, so reordering
// them would assign counts to the wrong tables.
struct Counts {
    uint32_t sections, dependencies, imports, dependency_events, replacements, exports, callbacks, events,
        hooks;
};

// Fills a context from one file. It keeps views of the file and the blob and references to the
// section map and the context, so all four must outlive it. The context is written as the reading
// goes and is incomplete after a failure.
class BodyReader {
public:
    BodyReader(std::span<const uint8_t> file, std::span<const uint8_t> blob,
               const std::unordered_map<uint32_t, uint16_t>& game_sections, Context& out)
        : file_(file), blob_(blob), game_sections_(game_sections), out_(out),
          cur_(file.data(), file.size(), 0) {}

    BodyResult read();

private:
    // The sum is taken in 64 bits: a start of 0xFFFFFFFF with a size of 2 gives 0x100000001 and is
    // refused, where a 32-bit sum would wrap to 1 and could pass.
    bool name_fits(uint32_t start, uint32_t size) const { return uint64_t{start} + size <= string_size_; }
    // Unchecked, so name_fits must have accepted the same pair. Names carry no terminator in the
    // string data; the size alone ends them.
    std::string name_at(uint32_t start, uint32_t size) const {
        return std::string(reinterpret_cast<const char*>(strings_) + start, size);
    }

    void reserve_functions(uint32_t section_count);
    BodyResult read_sections();
    BodyResult check_ranges_and_copy_words();
    bool read_dependencies();
    bool read_imports();
    bool read_dependency_events();
    bool read_replacements();
    bool read_exports();
    bool read_callbacks();
    bool read_events();
    bool read_hooks();

    std::span<const uint8_t> file_;
    std::span<const uint8_t> blob_;
    const std::unordered_map<uint32_t, uint16_t>& game_sections_;
    Context& out_;
    Cursor cur_;
    Counts counts_{};
    // Points into the file's own bytes once the header has been read; names are copied out of it.
    const uint8_t* strings_ = nullptr;
    size_t string_size_ = 0;
    std::vector<uint32_t> function_sizes_; // byte size of each function, by index
};

// Reads the header, places the cursor behind the string data and runs the table readers in file
// order. Each of them leaves the cursor at the start of the next table.
BodyResult BodyReader::read() {
    // The caller has only made sure of the first 12 bytes, and the header words below lie beyond
    // them.
    if (file_.size() < layout::header) {
        return BodyResult::Corrupt;
    }
    const uint8_t* h = file_.data();
    // The nine counts are consecutive words from byte 12 to byte 44, and the string data's size
    // follows at byte 48.
    counts_ = Counts{load_u32(h + 12), load_u32(h + 16), load_u32(h + 20), load_u32(h + 24), load_u32(h + 28),
                     load_u32(h + 32), load_u32(h + 36), load_u32(h + 40), load_u32(h + 44)};
    string_size_ = load_u32(h + 48);
    if (string_size_ % 4 != 0) {
        std::printf("String data size of %zu is not a multiple of 4\n", string_size_);
        return BodyResult::Corrupt;
    }
    // Besides protecting the names, this keeps the cursor's starting position within the file,
    // which fits() depends on.
    if (uint64_t{layout::header} + string_size_ > file_.size()) {
        return BodyResult::Corrupt;
    }
    strings_ = h + layout::header;
    cur_ = Cursor(file_.data(), file_.size(), layout::header + string_size_);

    if (BodyResult r = read_sections(); r != BodyResult::Ok) {
        return r;
    }
    // The order matters beyond the file layout: imports are checked against dependencies,
    // callbacks against dependency events, and replacements, exports, callbacks and hooks against
    // functions. Evaluation stops at the first failure, so no reader starts from a cursor left in
    // the middle of a table.
    if (!read_dependencies() || !read_imports() || !read_dependency_events() || !read_replacements() ||
        !read_exports() || !read_callbacks() || !read_events() || !read_hooks()) {
        return BodyResult::Corrupt;
    }
    // Bytes left over mean that the counts and the contents disagree, so the file is refused
    // rather than the rest ignored.
    if (!cur_.at_end()) {
        return BodyResult::Corrupt;
    }
    return check_ranges_and_copy_words();
}

// Functions must lie in the blob and in their own section, every section's contents in
// the blob, and every import or event relocation must name an existing one: the loader
// copies, patches and links by these.
BodyResult BodyReader::check_ranges_and_copy_words() {
    for (size_t index = 0; index < out_.functions.size(); index++) {
        Function& func = out_.functions[index];
        // No check is needed on this index, because read_sections set it to the section that it
        // was reading.
        const Section& section = out_.sections[func.section_index];
        const uint32_t size = function_sizes_[index];
        // This test concerns the blob alone. A function can pass it and still run into the
        // contents of the next section, which the section test below catches.
        if (uint64_t{func.rom} + size > blob_.size()) {
            return BodyResult::FunctionOutOfBounds;
        }
        // Recovers the offset stored in the file, even if adding it to the section address
        // wrapped. With a section at 0x80000000 and a function at 0x80000040 the offset is 0x40,
        // so a size of 0x20 needs a section of at least 0x60 bytes.
        const uint32_t offset = func.vram - section.vram;
        if (uint64_t{offset} + size > section.size) {
            std::printf(
                "Function %zu at offset 0x%X of size 0x%X extends beyond the size 0x%X of section %u\n",
                index, offset, size, section.size, unsigned{func.section_index});
            return BodyResult::FunctionOutOfBounds;
        }
    }
    for (size_t n = 0; n < out_.sections.size(); n++) {
        const Section& section = out_.sections[n];
        // Only `size` counts here; bss_size takes up no room in the blob.
        if (uint64_t{section.rom_offset} + section.size > blob_.size()) {
            std::printf("Section %zu has contents at offset 0x%X of size 0x%X, which extend beyond the code "
                        "blob's size of 0x%zX\n",
                        n, section.rom_offset, section.size, blob_.size());
            return BodyResult::Corrupt;
        }
    }
    // Import and event relocations are read before those tables; their indices are
    // checked now that both are known.
    for (size_t n = 0; n < out_.sections.size(); n++) {
        const std::vector<Reloc>& relocs = out_.sections[n].relocs;
        for (size_t j = 0; j < relocs.size(); j++) {
            const Reloc& reloc = relocs[j];
            // Relocations against local and original sections need no test here, since
            // read_sections already resolved or refused their targets.
            if (reloc.target_section == import_section_index && reloc.symbol_index >= out_.imports.size()) {
                std::printf(
                    "Reloc %zu in section %zu references import %u, but only %zu imports were specified\n", j,
                    n, reloc.symbol_index, out_.imports.size());
                return BodyResult::Corrupt;
            }
            // The index counts the events that the mod declares itself, not the dependency events
            // that callbacks refer to.
            if (reloc.target_section == event_section_index &&
                reloc.symbol_index >= out_.declared_events.size()) {
                std::printf(
                    "Reloc %zu in section %zu references event %u, but only %zu events were specified\n", j,
                    n, reloc.symbol_index, out_.declared_events.size());
                return BodyResult::Corrupt;
            }
        }
    }
    // Starts only after every range has passed, so the copies need no checks of their own.
    for (size_t index = 0; index < out_.functions.size(); index++) {
        Function& func = out_.functions[index];
        const uint32_t size = function_sizes_[index];
        // Sizes are multiples of 4 by now, so nothing is cut off: 0x20 bytes become 8 words. They
        // keep the blob's byte order.
        func.words.resize(size / 4);
        // An empty vector may return a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (size != 0) {
            std::memcpy(func.words.data(), blob_.data() + func.rom, size);
        }
    }
    return BodyResult::Ok;
}

// Sizes the function containers once from the section headers, so that they are not
// regrown section by section. Only counts that the file can hold are summed.
void BodyReader::reserve_functions(uint32_t section_count) {
    // Scans with a copy, so that the real cursor stays at the first section header.
    Cursor scan = cur_;
    uint64_t total = 0;
    for (uint32_t n = 0; n < section_count && scan.fits(layout::section); n++) {
        // Passes the flags, ROM offset, address, size and bss size, five words that do not matter
        // for counting.
        scan.skip(20);
        const uint32_t func_count = scan.u32();
        const uint32_t reloc_count = scan.u32();
        const uint64_t records =
            uint64_t{func_count} * layout::function + uint64_t{reloc_count} * layout::reloc;
        // Stops without reporting anything. read_sections meets the same section again and returns
        // the error there.
        if (!scan.fits(records)) {
            break;
        }
        scan.skip(static_cast<size_t>(records));
        total += func_count;
    }
    out_.functions.reserve(total);
    function_sizes_.reserve(total);
    out_.vram_function_indices.reserve(total);
}

// Reads each section header followed by that section's functions and relocations. Function words
// are not copied yet, and import and event indices stay unverified until the later tables are
// known.
BodyResult BodyReader::read_sections() {
    const uint32_t count = counts_.sections;
    // Every section needs at least its header; refuse a count the file cannot hold
    // before sizing anything by it.
    if (!cur_.fits(uint64_t{count} * layout::section)) {
        return BodyResult::Corrupt;
    }
    // Keeps local section numbers below the reserved ones, so that a relocation's target_section
    // cannot mean both a real section and the events or imports.
    if (count > max_section_count) {
        std::printf("Symbol file has %u sections, but at most %" PRIu64 " are supported\n", count,
                    max_section_count);
        return BodyResult::Corrupt;
    }
    out_.sections.resize(count);
    reserve_functions(count);

    for (size_t n = 0; n < count; n++) {
        // The test before the loop counted headers only. The functions and relocations of earlier
        // sections have used up bytes since, so each header is tested again.
        if (!cur_.fits(layout::section)) {
            return BodyResult::Corrupt;
        }
        Section& section = out_.sections[n];
        const uint32_t flags = cur_.u32();
        section.rom_offset = cur_.u32();
        section.vram = cur_.u32();
        section.size = cur_.u32();
        section.bss_size = cur_.u32();
        const uint32_t func_count = cur_.u32();
        const uint32_t reloc_count = cur_.u32();
        // The format stores no section names, so one is made from the index, such as
        // "mod_section_0".
        section.name = "mod_section_" + std::to_string(n);
        section.relocatable = true;
        section.fixed_address = (flags & 1) != 0;
        section.globally_loaded = (flags & 2) != 0;
        // Bit 0 means a fixed address and bit 1 globally loaded. This test and the next refuse
        // either bit alone, which leaves 0 (neither) and 3 (both) as the accepted combinations.
        if ((flags & 3) == 1) {
            std::printf("Fixed address sections that aren't globally loaded aren't currently supported");
            return BodyResult::Corrupt;
        }
        if ((flags & 3) == 2) {
            std::printf("A globally loaded section must have a fixed address");
            return BodyResult::Corrupt;
        }

        // The combined test below covers this case too; testing the functions alone first lets the
        // message name the table that does not fit.
        if (!cur_.fits(uint64_t{func_count} * layout::function)) {
            std::printf("Failed to read funcs (count: %d)\n", static_cast<int>(func_count));
            return BodyResult::Corrupt;
        }
        // The function and relocation loops below read without further checks on the strength of
        // this test. The products are taken in 64 bits, so a huge count cannot wrap to a small
        // size.
        if (!cur_.fits(uint64_t{func_count} * layout::function + uint64_t{reloc_count} * layout::reloc)) {
            std::printf("Failed to read relocs (count: %d)\n", static_cast<int>(reloc_count));
            return BodyResult::Corrupt;
        }

        // Function indices run through the whole file rather than restarting per section: if
        // section 0 has 3 functions, the first one of section 1 is function 3. The later tables
        // use these indices.
        const size_t first_function = out_.functions.size();
        out_.functions.resize(first_function + func_count);
        for (size_t i = 0; i < func_count; i++) {
            const uint32_t offset = cur_.u32();
            const uint32_t size = cur_.u32();
            // The sum has to be aligned, not the offset alone: a section at 0x10 with offset 0x8
            // gives 0x18 and passes, while 0x12 with 0x4 gives 0x16 and fails.
            if ((section.rom_offset + offset) % 4 != 0) {
                std::printf("Function %zu in section %zu file offset is not a multiple of 4\n", i, n);
                return BodyResult::Corrupt;
            }
            if (size % 4 != 0) {
                std::printf("Function %zu in section %zu size is not a multiple of 4\n", i, n);
                return BodyResult::Corrupt;
            }
            // Words are copied once the whole file has been read and every range checked.
            function_sizes_.push_back(size);
            const size_t index = first_function + i;
            Function& func = out_.functions[index];
            // One offset serves both places: added to the section's address it gives the
            // function's address, and added to its ROM offset the position in the blob.
            func.vram = section.vram + offset;
            func.rom = section.rom_offset + offset;
            func.section_index = static_cast<uint16_t>(n);
            // Each address keeps a list, because functions of different sections can share one.
            out_.vram_function_indices[func.vram].push_back(index);
        }

        section.relocs.resize(reloc_count);
        for (size_t j = 0; j < reloc_count; j++) {
            const uint32_t offset = cur_.u32();
            const uint32_t type = cur_.u32();
            // The meaning of this word depends on the key that follows: a symbol index for events
            // and imports, an offset into the target section otherwise.
            const uint32_t third = cur_.u32();
            const uint32_t key = cur_.u32();
            // The whole 4-byte word at the offset must lie in the section: with a size of 0x100,
            // offset 0xFC passes and 0xFD fails.
            if (uint64_t{offset} + 4 > section.size) {
                std::printf(
                    "Reloc %zu in section %zu has an offset of 0x%X, which is beyond the section's size "
                    "of 0x%X\n",
                    j, n, offset, section.size);
                return BodyResult::Corrupt;
            }
            Reloc& reloc = section.relocs[j];
            reloc.address = section.vram + offset;
            // Only the low 8 bits are kept; the upper bits of the stored word are ignored.
            reloc.type = static_cast<uint8_t>(type & 0xFF);
            // Both special keys are matched exactly before the local bit is looked at, so they are
            // recognised whatever bits they contain.
            if (key == layout::event_key || key == layout::import_key) {
                reloc.target_section = key == layout::event_key ? event_section_index : import_section_index;
                reloc.symbol_index = third;
                reloc.target_section_offset = 0;
                reloc.reference_symbol = true;
            } else if (key & layout::local_key_bit) {
                // The low 16 bits hold the section number, so local_key_bit + 2 means section 2 of
                // this file. It may name a section that has not been read yet, which is why it is
                // compared with the count.
                const uint32_t local = key & 0xFFFF;
                if (local >= count) {
                    std::printf("Reloc %zu in section %zu references local section %u, but only %zu exist\n",
                                j, n, local, static_cast<size_t>(count));
                    return BodyResult::Corrupt;
                }
                reloc.target_section = static_cast<uint16_t>(local);
                reloc.target_section_offset = third;
                reloc.symbol_index = 0;
                reloc.reference_symbol = false;
            } else {
                // Any other key is the ROM address of an original section. The map turns it into
                // that section's index, so the file does not depend on how the original sections
                // are numbered.
                auto it = game_sections_.find(key);
                if (it == game_sections_.end()) {
                    std::printf(
                        "Reloc %zu in section %zu has a target section vrom (%08X) that doesn't match "
                        "any original section\n",
                        j, n, key);
                    return BodyResult::Corrupt;
                }
                reloc.target_section = it->second;
                reloc.target_section_offset = third;
                reloc.symbol_index = 0;
                // Tells this target from a local one: both store a plain section index, but this
                // index belongs to the original sections.
                reloc.reference_symbol = true;
            }
        }
    }
    return BodyResult::Ok;
}

// Runs before the import and dependency event readers, which refer to dependencies by index.
bool BodyReader::read_dependencies() {
    const uint32_t count = counts_.dependencies;
    if (!cur_.fits(uint64_t{count} * layout::dependency)) {
        std::printf("Failed to read dependencies (count: %zu)\n", static_cast<size_t>(count));
        return false;
    }
    out_.dependency_indices_by_name.reserve(count);
    for (size_t k = 0; k < count; k++) {
        cur_.u32(); // reserved
        const uint32_t start = cur_.u32();
        const uint32_t size = cur_.u32();
        if (!name_fits(start, size)) {
            std::printf(
                "Dependency %zu has a name start of %u and size of %u, which extend beyond the string "
                "data's total size of %zu\n",
                k, start, size, string_size_);
            return false;
        }
        // A repeated name adds no entry, so later readers compare with the size of `dependencies`
        // rather than the count in the header.
        out_.add_dependency(name_at(start, size));
    }
    return true;
}

bool BodyReader::read_imports() {
    const uint32_t count = counts_.imports;
    if (!cur_.fits(uint64_t{count} * layout::import)) {
        std::printf("Failed to read imports (count: %zu)\n", static_cast<size_t>(count));
        return false;
    }
    out_.imports.reserve(count);
    for (size_t k = 0; k < count; k++) {
        const uint32_t start = cur_.u32();
        const uint32_t size = cur_.u32();
        const uint32_t dependency = cur_.u32();
        if (!name_fits(start, size)) {
            std::printf("Import %zu has a name start of %u and size of %u, which extend beyond the string "
                        "data's total size of %zu\n",
                        k, start, size, string_size_);
            return false;
        }
        // add_import_symbol indexes its per-dependency maps without a check, so the index has to
        // be tested before the call.
        if (dependency >= out_.dependencies.size()) {
            std::printf("Import %zu belongs to dependency %u, but only %zu dependencies were specified\n", k,
                        dependency, out_.dependencies.size());
            return false;
        }
        // Imports are numbered in file order, and import relocations refer to them by that number.
        out_.add_import_symbol(name_at(start, size), dependency);
    }
    return true;
}

bool BodyReader::read_dependency_events() {
    const uint32_t count = counts_.dependency_events;
    if (!cur_.fits(uint64_t{count} * layout::dependency_event)) {
        std::printf("Failed to read dependency events (count: %zu)\n", static_cast<size_t>(count));
        return false;
    }
    out_.dependency_event_refs.reserve(count);
    for (size_t k = 0; k < count; k++) {
        const uint32_t start = cur_.u32();
        const uint32_t size = cur_.u32();
        const uint32_t dependency = cur_.u32();
        if (!name_fits(start, size)) {
            std::printf("Dependency event %zu has a name start of %u and size of %u, which extend beyond the "
                        "string data's total size of %zu\n",
                        k, start, size, string_size_);
            return false;
        }
        size_t event_index;
        // This call checks the dependency index itself, so its failure is the range error reported
        // here. The returned index is not needed while reading.
        if (!out_.add_dependency_event(name_at(start, size), dependency, event_index)) {
            std::printf("Dependency event %zu belongs to dependency %u, but only %zu dependencies were "
                        "specified\n",
                        k, dependency, out_.dependencies.size());
            return false;
        }
    }
    return true;
}

// Copies whole records into Replacement objects instead of reading them word by word.
bool BodyReader::read_replacements() {
    const uint32_t count = counts_.replacements;
    if (!cur_.fits(uint64_t{count} * layout::replacement)) {
        std::printf("Failed to read replacements (count: %zu)\n", static_cast<size_t>(count));
        return false;
    }
    out_.replacement_definitions.resize(count);
    for (size_t k = 0; k < count; k++) {
        Replacement& r = out_.replacement_definitions[k];
        // The structure's layout must match the record exactly, in field order and in size. The
        // space was tested with layout::replacement but the cursor moves by sizeof(r), so a
        // difference between them would shift every later record.
        std::memcpy(&r, cur_.here(), sizeof(r));
        cur_.skip(sizeof(r));
        if (r.function_index >= out_.functions.size()) {
            std::printf("Replacement %zu uses function %u, but only %zu functions were specified\n", k,
                        r.function_index, out_.functions.size());
            return false;
        }
    }
    return true;
}

// Records which functions are exported and gives them their names, the only function names that
// the format holds.
bool BodyReader::read_exports() {
    const uint32_t count = counts_.exports;
    if (!cur_.fits(uint64_t{count} * layout::export_)) {
        std::printf("Failed to read exports (count: %zu)\n", static_cast<size_t>(count));
        return false;
    }
    out_.export_function_indices.resize(count);
    for (size_t k = 0; k < count; k++) {
        const uint32_t function = cur_.u32();
        const uint32_t start = cur_.u32();
        const uint32_t size = cur_.u32();
        if (function >= out_.functions.size()) {
            std::printf("Export %zu has a function index of %u, but the symbol file only has %zu functions\n",
                        k, function, out_.functions.size());
            return false;
        }
        if (!name_fits(start, size)) {
            std::printf(
                "Export %zu has a name start of %u and size of %u, which extend beyond the string data's "
                "total size of %zu\n",
                k, start, size, string_size_);
            return false;
        }
        Function& func = out_.functions[function];
        std::string name = name_at(start, size);
        // Functions start without a name, so a name found here came from an earlier export. A
        // function has a single name field and therefore cannot be exported under two names.
        if (!func.name.empty()) {
            std::printf("Function %u is exported twice (%s and %s)\n", function, func.name.c_str(),
                        name.c_str());
            return false;
        }
        out_.export_function_indices[k] = function;
        func.name = std::move(name);
    }
    return true;
}

// Connects functions of this mod to events of its dependencies. Both indices are tested here
// because add_event_callback stores them as they are.
bool BodyReader::read_callbacks() {
    const uint32_t count = counts_.callbacks;
    if (!cur_.fits(uint64_t{count} * layout::callback)) {
        std::printf("Failed to read callbacks (count: %zu)\n", static_cast<size_t>(count));
        return false;
    }
    out_.event_callbacks.reserve(count);
    for (size_t k = 0; k < count; k++) {
        const uint32_t event = cur_.u32();
        const uint32_t function = cur_.u32();
        // The index is a position in dependency_event_refs, which is why that table has to be read
        // first.
        if (event >= out_.dependency_event_refs.size()) {
            std::printf(
                "Callback %zu is connected to dependency event %u, but only %zu dependency events were "
                "specified\n",
                k, event, out_.dependency_event_refs.size());
            return false;
        }
        if (function >= out_.functions.size()) {
            std::printf("Callback %zu uses function %u, but only %zu functions were specified\n", k, function,
                        out_.functions.size());
            return false;
        }
        if (!out_.add_event_callback(event, function)) {
            std::printf("Failed to add callback %zu\n", k);
            return false;
        }
    }
    return true;
}

// The position of an event in this table is the index that event relocations carry;
// check_ranges_and_copy_words compares the two afterwards.
bool BodyReader::read_events() {
    const uint32_t count = counts_.events;
    if (!cur_.fits(uint64_t{count} * layout::event)) {
        std::printf("Failed to read events (count: %zu)\n", static_cast<size_t>(count));
        return false;
    }
    out_.declared_events.reserve(count);
    for (size_t k = 0; k < count; k++) {
        const uint32_t start = cur_.u32();
        const uint32_t size = cur_.u32();
        if (!name_fits(start, size)) {
            std::printf(
                "Event %zu has a name start of %u and size of %u, which extend beyond the string data's "
                "total size of %zu\n",
                k, start, size, string_size_);
            return false;
        }
        out_.add_declared_event(name_at(start, size));
    }
    return true;
}

// Works like the replacements: records are copied whole, so HookDefinition must match the file's
// record in field order and size.
bool BodyReader::read_hooks() {
    const uint32_t count = counts_.hooks;
    if (!cur_.fits(uint64_t{count} * layout::hook)) {
        std::printf("Failed to read hooks (count: %zu)\n", static_cast<size_t>(count));
        return false;
    }
    out_.hook_definitions.reserve(count);
    for (size_t k = 0; k < count; k++) {
        // The entry is added before its function index is checked. A bad one does not survive,
        // because parse_mod_symbols clears the context on failure.
        HookDefinition& hook = out_.add_hook_definition();
        std::memcpy(&hook, cur_.here(), sizeof(hook));
        cur_.skip(sizeof(hook));
        if (hook.function_index >= out_.functions.size()) {
            std::printf("Hook %zu uses function %u, but only %zu functions were specified\n", k,
                        hook.function_index, out_.functions.size());
            return false;
        }
    }
    return true;
}

// Appends little-endian (host order) words and remembers string starts.
class Writer {
public:
    Writer() { bytes_.reserve(1024); }
    void u32(uint32_t v) {
        const size_t at = bytes_.size();
        bytes_.resize(at + 4);
        std::memcpy(bytes_.data() + at, &v, 4);
    }
    // Overwrites a word that has already been written; it does not extend the buffer.
    void put_u32(size_t at, uint32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }
    void raw(const void* data, size_t size) {
        const auto* p = static_cast<const uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + size);
    }
    size_t size() const { return bytes_.size(); }
    // Moves the buffer out, so the writer is finished after this call.
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
};

// Where a name lies in the string data, counted from the start of that data rather than of the
// file.
struct NameRef {
    uint32_t start = 0;
    uint32_t size = 0;
};

} // namespace

// Checks the identity and the version of the file before anything else is interpreted. The context
// is filled only when the result is Good and is empty after every error.
ModSymbolsError parse_mod_symbols(std::span<const uint8_t> symbol_file, std::span<const uint8_t> code_blob,
                                  const std::unordered_map<uint32_t, uint16_t>& game_sections_by_vrom,
                                  Context& out) {
    // Clears the context before the first check, so that a refused file does not leave the
    // contents of an earlier one behind.
    out = Context{};
    // 12 bytes cover the magic and the version word at byte 8, the only parts read before
    // BodyReader tests the full header.
    if (symbol_file.data() == nullptr || symbol_file.size() < 12 || !is_mod_symbol_file(symbol_file)) {
        return ModSymbolsError::NotASymbolFile;
    }
    if (load_u32(symbol_file.data() + 8) != mod_symbols_version) {
        return ModSymbolsError::UnknownSymbolFileVersion;
    }
    BodyReader reader(symbol_file, code_blob, game_sections_by_vrom, out);
    switch (reader.read()) {
    case BodyResult::Ok:
        return ModSymbolsError::Good;
    case BodyResult::FunctionOutOfBounds:
        // Drops whatever was read before the failure; the same happens below for a corrupt file.
        out = Context{};
        return ModSymbolsError::FunctionOutOfBounds;
    case BodyResult::Corrupt:
        break;
    }
    out = Context{};
    return ModSymbolsError::CorruptSymbolFile;
}

// Returns the finished file, or an empty vector after printing a message when the context
// contradicts itself. The code blob is not part of the result.
std::vector<uint8_t> write_mod_symbols(const Context& context) {
    const size_t section_count = context.sections.size();
    // Functions are written through these per-section lists, so there must be one for each
    // section. The reader does not build them: a parsed context that has sections needs them
    // filled in before it can be written.
    if (context.section_function_indices.size() != section_count) {
        std::printf(
            "Internal error: %zu sections but %zu section function lists. Please report this issue.\n",
            section_count, context.section_function_indices.size());
        return {};
    }
    // Has to come before the string data, because collecting the export names looks up these
    // functions.
    for (size_t index : context.export_function_indices) {
        if (index >= context.functions.size()) {
            std::printf(
                "Internal error: export of function %zu, but only %zu exist. Please report this issue.\n",
                index, context.functions.size());
            return {};
        }
    }

    Writer w;
    w.raw(mod_symbols_magic, sizeof(mod_symbols_magic));
    w.u32(mod_symbols_version);
    w.u32(static_cast<uint32_t>(section_count));
    // The count comes from the lookup map while the names come from `dependencies`. They agree
    // because add_dependency extends both together.
    w.u32(static_cast<uint32_t>(context.dependency_indices_by_name.size()));
    w.u32(static_cast<uint32_t>(context.imports.size()));
    w.u32(static_cast<uint32_t>(context.dependency_event_refs.size()));
    w.u32(static_cast<uint32_t>(context.replacement_definitions.size()));
    w.u32(static_cast<uint32_t>(context.export_function_indices.size()));
    w.u32(static_cast<uint32_t>(context.event_callbacks.size()));
    w.u32(static_cast<uint32_t>(context.declared_events.size()));
    w.u32(static_cast<uint32_t>(context.hook_definitions.size()));
    // The size of the string data is not known yet, so a zero holds its place and is overwritten
    // once the names are written.
    const size_t string_size_at = w.size();
    w.u32(0);

    const size_t strings_start = w.size();
    // Appends a name without a terminator and returns its place. Writing "ab" and then "cde" gives
    // starts 0 and 2 with sizes 2 and 3. Equal names are stored again each time.
    auto add_name = [&](const std::string& name) {
        NameRef ref{static_cast<uint32_t>(w.size() - strings_start), static_cast<uint32_t>(name.size())};
        w.raw(name.data(), name.size());
        return ref;
    };
    // The names must all be written before the first section, since the string data lies between
    // the header and the sections. These lists keep the places until the tables are written, in
    // the same order as the tables.
    std::vector<NameRef> dependency_names, import_names, dependency_event_names, export_names, event_names;
    for (const std::string& name : context.dependencies) {
        dependency_names.push_back(add_name(name));
    }
    for (const ImportSymbol& import : context.imports) {
        import_names.push_back(add_name(import.name));
    }
    for (const DependencyEventRef& ref : context.dependency_event_refs) {
        dependency_event_names.push_back(add_name(ref.event_name));
    }
    for (size_t index : context.export_function_indices) {
        export_names.push_back(add_name(context.functions[index].name));
    }
    for (const EventSymbol& event : context.declared_events) {
        event_names.push_back(add_name(event.name));
    }
    // The reader refuses string data whose size is not a multiple of 4: 5 bytes of names are
    // followed by 3 zeros. The padding belongs to no name but is included in the stored size.
    while ((w.size() - strings_start) % 4 != 0) {
        const uint8_t zero = 0;
        w.raw(&zero, 1);
    }
    w.put_u32(string_size_at, static_cast<uint32_t>(w.size() - strings_start));

    for (size_t n = 0; n < section_count; n++) {
        const Section& section = context.sections[n];
        // The reader numbers functions by their place in the file, while the later tables write
        // function indices unchanged. Taken one after another, these lists must therefore follow
        // the order of `functions`.
        const std::vector<size_t>& funcs = context.section_function_indices[n];
        for (size_t index : funcs) {
            if (index >= context.functions.size()) {
                std::printf(
                    "Internal error: section %zu lists function %zu, but only %zu exist. Please report "
                    "this issue.\n",
                    n, index, context.functions.size());
                return {};
            }
        }
        w.u32((section.fixed_address ? 1u : 0u) | (section.globally_loaded ? 2u : 0u));
        w.u32(section.rom_offset);
        w.u32(section.vram);
        w.u32(section.size);
        w.u32(section.bss_size);
        w.u32(static_cast<uint32_t>(funcs.size()));
        w.u32(static_cast<uint32_t>(section.relocs.size()));
        for (size_t index : funcs) {
            const Function& func = context.functions[index];
            // Addresses are stored relative to the section, and the reader adds the section's
            // address again.
            w.u32(func.vram - section.vram);
            // The size follows from the words held: 8 words are written as 32 bytes.
            w.u32(static_cast<uint32_t>(func.words.size() * 4));
        }
        for (size_t j = 0; j < section.relocs.size(); j++) {
            const Reloc& reloc = section.relocs[j];
            w.u32(reloc.address - section.vram);
            w.u32(reloc.type);
            // The reserved section numbers are handled first, since they are not indices and would
            // fail the bounds checks further down.
            if (reloc.target_section == event_section_index) {
                w.u32(reloc.symbol_index);
                w.u32(layout::event_key);
            } else if (reloc.target_section == import_section_index) {
                w.u32(reloc.symbol_index);
                w.u32(layout::import_key);
            } else if (reloc.target_section == absolute_section_index) {
                std::printf(
                    "Internal error: reloc %zu in section %zu references an absolute symbol and should have "
                    "been relocated already. Please report this issue.\n",
                    j, n);
                return {};
            } else if (reloc.reference_symbol) {
                if (reloc.target_section >= context.original_sections.size()) {
                    std::printf(
                        "Internal error: reloc %zu in section %zu references section %u, but only %zu "
                        "exist. Please report this issue.\n",
                        j, n, unsigned{reloc.target_section}, context.original_sections.size());
                    return {};
                }
                w.u32(reloc.target_section_offset);
                // Stores the section's ROM address instead of its index, which is what the reader
                // looks up in its map of original sections.
                w.u32(context.original_sections[reloc.target_section].vrom);
            } else {
                if (reloc.target_section >= section_count) {
                    std::printf(
                        "Internal error: reloc %zu in section %zu references section %u, but only %zu "
                        "exist. Please report this issue.\n",
                        j, n, unsigned{reloc.target_section}, section_count);
                    return {};
                }
                w.u32(reloc.target_section_offset);
                // Section 2 becomes local_key_bit + 2. The reader sees the bit and takes the
                // number back from the low 16 bits.
                w.u32(layout::local_key_bit + reloc.target_section);
            }
        }
    }

    for (const NameRef& name : dependency_names) {
        // The reserved word, which the reader skips.
        w.u32(0);
        w.u32(name.start);
        w.u32(name.size);
    }
    for (size_t k = 0; k < context.imports.size(); k++) {
        w.u32(import_names[k].start);
        w.u32(import_names[k].size);
        w.u32(static_cast<uint32_t>(context.imports[k].dependency_index));
    }
    for (size_t k = 0; k < context.dependency_event_refs.size(); k++) {
        w.u32(dependency_event_names[k].start);
        w.u32(dependency_event_names[k].size);
        w.u32(static_cast<uint32_t>(context.dependency_event_refs[k].dependency_index));
    }
    // The order of these four words must stay that of the fields in Replacement, because the
    // reader copies the record straight into one.
    for (const Replacement& r : context.replacement_definitions) {
        w.u32(r.function_index);
        w.u32(r.original_section_vrom);
        w.u32(r.original_vram);
        // Only bit 0 of the flags goes into the file; other bits set in memory are dropped.
        w.u32(r.flags & 1);
    }
    for (size_t k = 0; k < context.export_function_indices.size(); k++) {
        w.u32(static_cast<uint32_t>(context.export_function_indices[k]));
        w.u32(export_names[k].start);
        w.u32(export_names[k].size);
    }
    for (const EventCallback& callback : context.event_callbacks) {
        // The event comes first and the function second, as read_callbacks expects them.
        w.u32(static_cast<uint32_t>(callback.dependency_event_index));
        w.u32(static_cast<uint32_t>(callback.function_index));
    }
    for (const NameRef& name : event_names) {
        w.u32(name.start);
        w.u32(name.size);
    }
    // The same rules as for replacements hold here: the words follow the fields of HookDefinition,
    // and only bit 0 of the flags is kept.
    for (const HookDefinition& hook : context.hook_definitions) {
        w.u32(hook.function_index);
        w.u32(hook.original_section_vrom);
        w.u32(hook.original_vram);
        w.u32(hook.flags & 1);
    }
    return w.take();
}

} // namespace VXATavrin
