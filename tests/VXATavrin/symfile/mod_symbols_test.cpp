/*
 * Tests parse_mod_symbols, which turns a symbol file and a code blob into a Context, and
 * write_mod_symbols, which goes the other way. RawFile puts files together from 32-bit words, so a
 * chosen field can hold a wrong value, and bad_inputs lists such files with the error and exact
 * output they must give. rich_context supplies the Context that is written and read back, and its
 * file is also damaged at random to check the reader's bounds. Messages are compared through
 * captured standard output, so anything else printed during a parse breaks the comparison.
 */
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VXATavrin/mod_symbols.hpp"

using namespace VXATavrin;

namespace {

// Builds symbol files field by field, so that tests can say exactly what lies where.
struct RawFile {
    uint32_t version = 1;
    // Apart from sections, which section() counts up, these are set by hand and never checked
    // against body. That lets a file claim more records than it holds.
    uint32_t sections = 0, dependencies = 0, imports = 0, dependency_events = 0, replacements = 0,
             exports = 0, callbacks = 0, events = 0, hooks = 0;
    std::string strings;                 // padded to a multiple of 4 unless string_size is set
    std::optional<uint32_t> string_size; // overrides the header field
    std::vector<uint32_t> body;          // every record after the string data
    std::vector<uint8_t> trailing;

    // The result starts with 8 bytes of magic and 11 words, 52 bytes in all, followed by the
    // strings, the records and the trailing bytes.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(mod_symbols_magic, mod_symbols_magic + 8);
        auto put = [&](uint32_t v) {
            // Words are stored in the host's byte order. Growing first and copying afterwards
            // works at any offset, aligned or not.
            const size_t at = out.size();
            out.resize(at + 4);
            std::memcpy(out.data() + at, &v, 4);
        };
        std::string padded = strings;
        while (padded.size() % 4 != 0) {
            padded.push_back('\0');
        }
        // This order is the header's layout in the file and must not change. The string data size
        // follows as the eleventh and last word.
        for (uint32_t v : {version, sections, dependencies, imports, dependency_events, replacements, exports,
                           callbacks, events, hooks}) {
            put(v);
        }
        // The header normally gives the padded length, so "*abcd" with its 5 bytes is written as
        // 8.
        put(string_size.value_or(static_cast<uint32_t>(padded.size())));
        out.insert(out.end(), padded.begin(), padded.end());
        for (uint32_t v : body) {
            put(v);
        }
        out.insert(out.end(), trailing.begin(), trailing.end());
        return out;
    }

    // A section header followed by its function records and relocation records.
    void section(uint32_t flags, uint32_t rom, uint32_t vram, uint32_t size, uint32_t bss,
                 std::vector<std::pair<uint32_t, uint32_t>> funcs,
                 std::vector<std::array<uint32_t, 4>> relocs = {}) {
        // A section is seven words, followed by two for each function and four for each
        // relocation. Sections are the first records after the strings, so call this before other
        // records are added to body.
        sections++;
        body.insert(body.end(), {flags, rom, vram, size, bss, static_cast<uint32_t>(funcs.size()),
                                 static_cast<uint32_t>(relocs.size())});
        for (auto [offset, fsize] : funcs) {
            body.insert(body.end(), {offset, fsize});
        }
        // The words are the offset in the section, the type, a target offset or symbol index, and
        // a key. Key 0x80000001 means local section 1, 0xFFFFFFFE an import and 0xFFFFFFFD a
        // declared event; other keys here are the rom address of an original section.
        for (const auto& r : relocs) {
            body.insert(body.end(), r.begin(), r.end());
        }
    }
};

// The bytes run 1, 8, 15, 22 and so on. As 7 is odd, no value repeats within 256 bytes, so data
// taken from a wrong offset does not compare equal.
std::vector<uint8_t> blob_of(size_t size) {
    std::vector<uint8_t> blob(size);
    for (size_t i = 0; i < size; i++) {
        blob[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    return blob;
}

void expect_fresh(const Context& c) {
    EXPECT_TRUE(c.sections.empty());
    EXPECT_TRUE(c.functions.empty());
    EXPECT_TRUE(c.vram_function_indices.empty());
    EXPECT_TRUE(c.dependencies.empty());
    EXPECT_TRUE(c.dependency_indices_by_name.empty());
    EXPECT_TRUE(c.dependency_event_indices.empty());
    EXPECT_TRUE(c.dependency_import_indices.empty());
    EXPECT_TRUE(c.imports.empty());
    EXPECT_TRUE(c.dependency_event_refs.empty());
    EXPECT_TRUE(c.replacement_definitions.empty());
    EXPECT_TRUE(c.export_function_indices.empty());
    EXPECT_TRUE(c.event_callbacks.empty());
    EXPECT_TRUE(c.declared_events.empty());
    EXPECT_TRUE(c.hook_definitions.empty());
    EXPECT_TRUE(c.symbols_by_name.empty());
    // True is the default here, so a flag that a test cleared beforehand must have been set again.
    EXPECT_TRUE(c.skip_call_offset_check);
}

struct ParseOutcome {
    ModSymbolsError error;
    std::string printed;
};

// game maps the rom address of an original section to its index. It is empty by default, so a
// relocation to an original section is then refused.
ParseOutcome parse(const std::vector<uint8_t>& file, const std::vector<uint8_t>& blob, Context& out,
                   const std::unordered_map<uint32_t, uint16_t>& game = {}) {
    testing::internal::CaptureStdout();
    ModSymbolsError error = parse_mod_symbols(file, blob, game, out);
    // The capture started above has to be ended on each call, and the parse must be finished
    // before the text is fetched.
    return {error, testing::internal::GetCapturedStdout()};
}

// One valid section of 0x20 bytes at rom 0 with one function, and a blob of 0x40 bytes.
RawFile one_section() {
    RawFile f;
    // Its body is nine words, seven for the section and two for the function. Tests append their
    // further records behind them in file order.
    f.section(0, 0, 0x80400000, 0x20, 0x10, {{0, 0x20}});
    return f;
}

struct BadInput {
    const char* name;
    // A function and not the bytes themselves, so a file is built when its test runs and not when
    // the list is made.
    std::function<std::vector<uint8_t>()> file;
    size_t blob_size;
    ModSymbolsError expected;
    const char* printed; // exact standard output
};

// GoogleTest finds this by the argument's type and uses it to show a parameter. Without it the
// struct would be printed as raw bytes.
void PrintTo(const BadInput& input, std::ostream* os) {
    *os << input.name;
}

const uint32_t huge = 0xFFFFFFFF;

std::vector<BadInput> bad_inputs() {
    using E = ModSymbolsError;
    // A case should break one rule and keep the others, because the first problem found decides
    // the error and the text.
    return {
        {"eleven_bytes",
         [] {
             auto b = RawFile{}.bytes();
             // Magic and version take 12 bytes, so this is one byte too short to hold both.
             b.resize(11);
             return b;
         },
         0, E::NotASymbolFile, ""},
        {"wrong_magic",
         [] {
             auto b = RawFile{}.bytes();
             b[3] = 'X';
             return b;
         },
         0, E::NotASymbolFile, ""},
        {"version_2",
         [] {
             RawFile f;
             f.version = 2;
             auto b = f.bytes();
             // Nothing is left after the version, which shows that the version is judged before
             // the length of the rest of the header.
             b.resize(12);
             return b;
         },
         0, E::UnknownSymbolFileVersion, ""},
        {"header_cut_short",
         [] {
             auto b = RawFile{}.bytes();
             // One byte less than the 52 of a full header.
             b.resize(51);
             return b;
         },
         0, E::CorruptSymbolFile, ""},
        {"string_size_6",
         [] {
             RawFile f;
             // Eight bytes of strings follow, so a size of 6 would fit. The multiple of 4 is the
             // one rule broken.
             f.string_size = 6;
             f.strings = "abcdefgh";
             return f.bytes();
         },
         0, E::CorruptSymbolFile, "String data size of 6 is not a multiple of 4\n"},
        {"string_size_wraps_32_bits",
         [] {
             RawFile f;
             // This is a multiple of 4, and in 32 bits 52 + 0xFFFFFFFC wraps to 48, which would
             // seem to lie inside the file.
             f.string_size = 0xFFFFFFFC;
             return f.bytes();
         },
         0, E::CorruptSymbolFile, ""},
        {"string_size_past_end",
         [] {
             RawFile f;
             // The header claims 8 bytes of strings, but the file ends after 4.
             f.string_size = 8;
             f.strings = "abcd";
             return f.bytes();
         },
         0, E::CorruptSymbolFile, ""},
        // Counts far beyond the file must be refused before anything is sized by them.
        {"huge_section_count",
         [] {
             RawFile f;
             f.sections = huge;
             return f.bytes();
         },
         0, E::CorruptSymbolFile, ""},
        {"huge_dependency_count",
         [] {
             RawFile f;
             f.dependencies = huge;
             return f.bytes();
         },
         0, E::CorruptSymbolFile, "Failed to read dependencies (count: 4294967295)\n"},
        {"huge_import_count",
         [] {
             RawFile f;
             f.imports = huge;
             return f.bytes();
         },
         0, E::CorruptSymbolFile, "Failed to read imports (count: 4294967295)\n"},
        {"huge_replacement_count",
         [] {
             RawFile f;
             f.replacements = huge;
             return f.bytes();
         },
         0, E::CorruptSymbolFile, "Failed to read replacements (count: 4294967295)\n"},
        {"huge_export_count",
         [] {
             RawFile f;
             f.exports = huge;
             return f.bytes();
         },
         0, E::CorruptSymbolFile, "Failed to read exports (count: 4294967295)\n"},
        {"huge_callback_count",
         [] {
             RawFile f;
             f.callbacks = huge;
             return f.bytes();
         },
         0, E::CorruptSymbolFile, "Failed to read callbacks (count: 4294967295)\n"},
        {"huge_hook_count",
         [] {
             RawFile f;
             f.hooks = huge;
             return f.bytes();
         },
         0, E::CorruptSymbolFile, "Failed to read hooks (count: 4294967295)\n"},
        // Section indices from 0xFFFC up name events, imports and absolute symbols.
        {"too_many_sections",
         [] {
             RawFile f;
             f.sections = 0xFFFD;
             // All 65533 headers of seven words are really present, so the file is refused for the
             // limit and not for its length. The highest usable index is 0xFFFB.
             f.body.resize(size_t{0xFFFD} * 7);
             return f.bytes();
         },
         0, E::CorruptSymbolFile, "Symbol file has 65533 sections, but at most 65532 are supported\n"},
        {"huge_function_count",
         [] {
             RawFile f;
             f.sections = 1;
             // The words are flags, rom offset, vram, size, bss size, function count and
             // relocation count. The message shows the function count as a signed number, hence
             // -1.
             f.body = {0, 0, 0x80400000, 0, 0, huge, 0};
             return f.bytes();
         },
         0, E::CorruptSymbolFile, "Failed to read funcs (count: -1)\n"},
        {"huge_reloc_count",
         [] {
             RawFile f;
             f.sections = 1;
             // Relocations take 16 bytes each, and 0x10000000 * 16 is exactly 2^32. Computed in 32
             // bits the size would be 0 and seem to fit.
             f.body = {0, 0, 0x80400000, 0, 0, 0, 0x10000000};
             return f.bytes();
         },
         0, E::CorruptSymbolFile, "Failed to read relocs (count: 268435456)\n"},
        {"truncated_section_header",
         [] {
             RawFile f;
             f.sections = 2;
             f.section(0, 0, 0, 0, 0, {});
             // section() has raised the count to 3, so it is set back to 2.
             f.sections = 2;
             // Adds six words, one less than the second section header needs.
             f.body.resize(f.body.size() + 6);
             return f.bytes();
         },
         0, E::CorruptSymbolFile, ""},
        {"flags_fixed_only",
         [] {
             RawFile f;
             // Bit 0 of the flags means a fixed address and bit 1 globally loaded. The reader
             // accepts both or neither.
             f.section(1, 0, 0x80400000, 0, 0, {});
             return f.bytes();
         },
         0, E::CorruptSymbolFile,
         "Fixed address sections that aren't globally loaded aren't currently supported"},
        {"flags_global_only",
         [] {
             RawFile f;
             f.section(2, 0, 0x80400000, 0, 0, {});
             return f.bytes();
         },
         0, E::CorruptSymbolFile, "A globally loaded section must have a fixed address"},
        {"local_section_out_of_range",
         [] {
             RawFile f;
             // The key asks for local section 2, while the two sections have indices 0 and 1.
             f.section(0, 0, 0x80400000, 8, 0, {}, {{{0, 2, 0, 0x80000002}}});
             f.section(0, 8, 0x80400008, 8, 0, {});
             return f.bytes();
         },
         16, E::CorruptSymbolFile, "Reloc 0 in section 0 references local section 2, but only 2 exist\n"},
        {"unknown_game_section",
         [] {
             RawFile f;
             // The key has its top bit clear, so it is taken as the rom address of an original
             // section, and this test passes no such sections.
             f.section(0, 0, 0x80400000, 8, 0, {}, {{{4, 2, 0, 0x00123450}}});
             return f.bytes();
         },
         8, E::CorruptSymbolFile,
         "Reloc 0 in section 0 has a target section vrom (00123450) that doesn't match any original "
         "section\n"},
        {"reloc_past_section_end",
         [] {
             RawFile f;
             // A relocation patches four bytes, so 4 is the last offset that fits a size of 8. The
             // 0x100 bytes of bss do not count, having no contents to patch.
             f.section(0, 0, 0x80400000, 8, 0x100, {}, {{{8, 2, 0, 0x80000000}}});
             return f.bytes();
         },
         64, E::CorruptSymbolFile,
         "Reloc 0 in section 0 has an offset of 0x8, which is beyond the section's size of 0x8\n"},
        {"reloc_offset_wraps",
         [] {
             RawFile f;
             // In 32 bits 0xFFFFFFFE + 4 wraps to 2, which would pass a plain comparison with the
             // size of 8.
             f.section(0, 0, 0x80400000, 8, 0, {}, {{{0xFFFFFFFE, 2, 0, 0x80000000}}});
             return f.bytes();
         },
         64, E::CorruptSymbolFile,
         "Reloc 0 in section 0 has an offset of 0xFFFFFFFE, which is beyond the section's size of 0x8\n"},
        {"reloc_to_missing_import",
         [] {
             RawFile f;
             // Relocations stand before the import records in the file. Here index 2 is one past
             // the two imports.
             f.section(0, 0, 0x80400000, 8, 0, {}, {{{4, 4, 2, 0xFFFFFFFE}}});
             f.strings = "*imp";
             f.dependencies = 1;
             f.imports = 2;
             // The first three words are the dependency "*", with name start 0 and size 1. Then
             // "imp", start 1 and size 3, is imported twice from dependency 0.
             f.body.insert(f.body.end(), {0, 0, 1, 1, 3, 0, 1, 3, 0});
             return f.bytes();
         },
         8, E::CorruptSymbolFile,
         "Reloc 0 in section 0 references import 2, but only 2 imports were specified\n"},
        {"reloc_to_missing_event",
         [] {
             RawFile f;
             // This key stands for a declared event, and the header declares none.
             f.section(0, 0, 0x80400000, 8, 0, {}, {{{0, 4, 0, 0xFFFFFFFD}}});
             return f.bytes();
         },
         8, E::CorruptSymbolFile,
         "Reloc 0 in section 0 references event 0, but only 0 events were specified\n"},
        {"function_offset_unaligned",
         [] {
             RawFile f;
             f.section(0, 0, 0x80400000, 0x20, 0, {{0, 8}, {2, 8}});
             return f.bytes();
         },
         64, E::CorruptSymbolFile, "Function 1 in section 0 file offset is not a multiple of 4\n"},
        {"function_size_unaligned",
         [] {
             RawFile f;
             f.section(0, 0, 0x80400000, 0x20, 0, {{0, 6}});
             return f.bytes();
         },
         64, E::CorruptSymbolFile, "Function 0 in section 0 size is not a multiple of 4\n"},
        {"function_past_blob",
         [] {
             RawFile f;
             // The function ends at 0x40, past the blob's 0x30 bytes. The section is too long as
             // well, but the function's error is the one expected.
             f.section(0, 0, 0x80400000, 0x40, 0, {{0x20, 0x20}});
             return f.bytes();
         },
         0x30, E::FunctionOutOfBounds, ""},
        {"function_outside_its_section",
         [] {
             RawFile f;
             // The function ends at 0x18. That is inside the blob but past this section's 0x10
             // bytes, so it would run into the contents of the next section.
             f.section(0, 0, 0x80400000, 0x10, 0, {{0x8, 0x10}});
             f.section(0, 0x10, 0x80400010, 0x30, 0, {});
             return f.bytes();
         },
         0x40, E::FunctionOutOfBounds,
         "Function 0 at offset 0x8 of size 0x10 extends beyond the size 0x10 of section 0\n"},
        {"function_huge_size",
         [] {
             RawFile f;
             // The size is a multiple of 4, so it passes the alignment rule and must be caught by
             // the bounds.
             f.section(0, 0, 0x80400000, 0x10, 0, {{0, 0xFFFFFFFC}});
             return f.bytes();
         },
         0x40, E::FunctionOutOfBounds, ""},
        {"section_past_blob",
         [] {
             RawFile f;
             // The function ends at 0x20 + 0x10 = 0x30 and fits, which leaves the section's own
             // end at 0x60 as the fault to report.
             f.section(0, 0x20, 0x80400000, 0x40, 0, {{0, 0x10}});
             return f.bytes();
         },
         0x40, E::CorruptSymbolFile,
         "Section 0 has contents at offset 0x20 of size 0x40, which extend beyond the code blob's size of "
         "0x40\n"},
        {"section_offset_wraps",
         [] {
             RawFile f;
             // In 32 bits the section would end at 0x10 and the function would start at 0, both
             // inside the blob. The section must be refused all the same.
             f.section(0, 0xFFFFFFF0, 0x80400000, 0x20, 0, {{0x10, 0x10}});
             return f.bytes();
         },
         0x40, E::CorruptSymbolFile,
         "Section 0 has contents at offset 0xFFFFFFF0 of size 0x20, which extend beyond the code blob's size "
         "of "
         "0x40\n"},
        {"name_start_wraps",
         [] {
             RawFile f;
             f.strings = "abcd";
             f.dependencies = 1;
             // In a dependency record the name start and name size are the second and third words.
             // The message prints them in decimal, so 0xFFFFFFF0 appears as 4294967280.
             f.body = {0, 0xFFFFFFF0, 0x20};
             return f.bytes();
         },
         0, E::CorruptSymbolFile,
         "Dependency 0 has a name start of 4294967280 and size of 32, which extend beyond the string data's "
         "total "
         "size of 4\n"},
        {"import_of_unknown_dependency",
         [] {
             RawFile f;
             f.strings = "depf";
             f.dependencies = 1;
             f.imports = 1;
             // The dependency is "dep". The import "f" has name start 3, size 1 and dependency
             // index 1, which is one too high.
             f.body = {0, 0, 3, 3, 1, 1};
             return f.bytes();
         },
         0, E::CorruptSymbolFile,
         "Import 0 belongs to dependency 1, but only 1 dependencies were specified\n"},
        {"dependency_event_of_unknown_dependency",
         [] {
             RawFile f;
             f.strings = "depe";
             f.dependencies = 1;
             f.dependency_events = 1;
             // The last three words are the event: name start 3, size 1 and dependency index 4.
             f.body = {0, 0, 3, 3, 1, 4};
             return f.bytes();
         },
         0, E::CorruptSymbolFile,
         "Dependency event 0 belongs to dependency 4, but only 1 dependencies were specified\n"},
        {"replacement_of_missing_function",
         [] {
             RawFile f = one_section();
             f.replacements = 1;
             // The words are function index, section rom address, function address and flags.
             // Index 1 is one past the single function.
             f.body.insert(f.body.end(), {1, 0x1000, 0x80001000, 0});
             return f.bytes();
         },
         0x40, E::CorruptSymbolFile, "Replacement 0 uses function 1, but only 1 functions were specified\n"},
        {"hook_of_missing_function",
         [] {
             RawFile f = one_section();
             f.hooks = 1;
             f.body.insert(f.body.end(), {7, 0x1000, 0x80001000, 1});
             return f.bytes();
         },
         0x40, E::CorruptSymbolFile, "Hook 0 uses function 7, but only 1 functions were specified\n"},
        {"export_of_missing_function",
         [] {
             RawFile f = one_section();
             f.strings = "run_";
             f.exports = 1;
             f.body.insert(f.body.end(), {1, 0, 3});
             return f.bytes();
         },
         0x40, E::CorruptSymbolFile,
         "Export 0 has a function index of 1, but the symbol file only has 1 functions\n"},
        {"function_exported_twice",
         [] {
             RawFile f = one_section();
             f.strings = "run_two_";
             f.exports = 2;
             // An export is a function index, name start and name size. Function 0 is named "run"
             // at 0 and again "two" at 4.
             f.body.insert(f.body.end(), {0, 0, 3, 0, 4, 3});
             return f.bytes();
         },
         0x40, E::CorruptSymbolFile, "Function 0 is exported twice (run and two)\n"},
        {"callback_of_missing_dependency_event",
         [] {
             RawFile f = one_section();
             f.callbacks = 1;
             // A callback is a dependency event index followed by a function index. The event is
             // checked first, as function 0 does exist here.
             f.body.insert(f.body.end(), {0, 0});
             return f.bytes();
         },
         0x40, E::CorruptSymbolFile,
         "Callback 0 is connected to dependency event 0, but only 0 dependency events were specified\n"},
        {"callback_of_missing_function",
         [] {
             RawFile f = one_section();
             f.strings = "modev___";
             f.dependencies = 1;
             f.dependency_events = 1;
             f.callbacks = 1;
             // Three words make the dependency "mod", three the event "ev" of dependency 0, and
             // the last two a callback joining event 0 to function 5.
             f.body.insert(f.body.end(), {0, 0, 3, 3, 2, 0, 0, 5});
             return f.bytes();
         },
         0x40, E::CorruptSymbolFile, "Callback 0 uses function 5, but only 1 functions were specified\n"},
        {"event_name_past_strings",
         [] {
             RawFile f;
             f.strings = "ev__";
             f.events = 1;
             // The name would end at 2 + 3 = 5, one byte past the string data.
             f.body = {2, 3};
             return f.bytes();
         },
         0, E::CorruptSymbolFile,
         "Event 0 has a name start of 2 and size of 3, which extend beyond the string data's total size of "
         "4\n"},
        {"one_trailing_byte",
         [] {
             RawFile f = one_section();
             // The records must end exactly at the end of the file, so even one spare byte is
             // refused.
             f.trailing = {0};
             return f.bytes();
         },
         0x40, E::CorruptSymbolFile, ""},
    };
}

class BadSymbolFile : public testing::TestWithParam<BadInput> {};

TEST_P(BadSymbolFile, IsRefusedWithItsMessageAndAnEmptyContext) {
    const BadInput& input = GetParam();
    Context out;
    // Fills the Context first, so the test fails if the reader returns its error without clearing
    // what was there.
    out.add_dependency("left over");
    out.sections.emplace_back();
    out.skip_call_offset_check = false;
    const ParseOutcome outcome = parse(input.file(), blob_of(input.blob_size), out);
    EXPECT_EQ(outcome.error, input.expected) << mod_symbols_error_name(outcome.error);
    EXPECT_EQ(outcome.printed, input.printed);
    expect_fresh(out);
}

// Test names may hold only letters, digits and underscores and must differ from each other, so the
// name of a new case has to follow this too.
INSTANTIATE_TEST_SUITE_P(ModSymbols, BadSymbolFile, testing::ValuesIn(bad_inputs()),
                         [](const testing::TestParamInfo<BadInput>& info) {
                             return std::string(info.param.name);
                         });

TEST(ModSymbols, HeaderOnlyFileIsAnEmptyMod) {
    Context out;
    // A successful read must also drop what the Context held before.
    out.functions.emplace_back();
    const ParseOutcome outcome = parse(RawFile{}.bytes(), {}, out);
    EXPECT_EQ(outcome.error, ModSymbolsError::Good);
    EXPECT_EQ(outcome.printed, "");
    expect_fresh(out);
    EXPECT_EQ(RawFile{}.bytes().size(), mod_symbols_layout::header);
}

TEST(ModSymbols, NullDataIsNotASymbolFile) {
    Context out;
    EXPECT_EQ(parse_mod_symbols({}, {}, {}, out), ModSymbolsError::NotASymbolFile);
    EXPECT_TRUE(is_mod_symbol_file(RawFile{}.bytes()));
    // Seven bytes are one short of the full magic.
    EXPECT_FALSE(is_mod_symbol_file(std::vector<uint8_t>(mod_symbols_magic, mod_symbols_magic + 7)));
}

TEST(ModSymbols, SectionFieldsFunctionsAndRelocationKeysAreRead) {
    RawFile f;
    // Flags 3 set both the fixed address and globally loaded. In the second relocation type 0x306
    // is read as 6 and key 0xABCD0001 as local section 1.
    f.section(
        3, 0x10, 0x80400000, 0x20, 0x40, {{0, 8}, {8, 0x18}},
        {{{0x0, 5, 0x1234, 0x80000001}},
         {{0x4, 0x306, 0x1234, 0xABCD0001}}, // bits 16-30 of a local key do not matter; nor type bits 8+
         {{0x8, 4, 3, 0xFFFFFFFE}},
         {{0xC, 4, 1, 0xFFFFFFFD}},
         {{0x10, 2, 0x44, 0x00B0C000}}});
    f.section(0, 0x30, 0x80500000, 0x10, 0, {{0, 0x10}});
    // Dependency "*", imports "a" to "d" and events "a", "b" for the relocations to name.
    f.strings = "*abcd";
    f.dependencies = 1;
    f.imports = 4;
    f.events = 2;
    // Read in groups: 0 0 1 is the dependency; 1 1 0, 2 1 0, 3 1 0 and 4 1 0 are the imports "a"
    // to "d"; 1 1 and 2 1 are the events "a" and "b".
    f.body.insert(f.body.end(), {0, 0, 1, 1, 1, 0, 2, 1, 0, 3, 1, 0, 4, 1, 0, 1, 1, 2, 1});
    const std::vector<uint8_t> blob = blob_of(0x40);
    Context out;
    // The map gives original section 0x00B0C000 the index 9, which must come back as
    // target_section although out has no original sections.
    const ParseOutcome outcome = parse(f.bytes(), blob, out, {{0x00B0C000, 9}});
    ASSERT_EQ(outcome.error, ModSymbolsError::Good) << outcome.printed;

    ASSERT_EQ(out.sections.size(), 2u);
    const Section& s0 = out.sections[0];
    // The file stores no section names; the reader makes them from the index.
    EXPECT_EQ(s0.name, "mod_section_0");
    EXPECT_EQ(out.sections[1].name, "mod_section_1");
    EXPECT_EQ(s0.rom_offset, 0x10u);
    EXPECT_EQ(s0.vram, 0x80400000u);
    EXPECT_EQ(s0.size, 0x20u);
    EXPECT_EQ(s0.bss_size, 0x40u);
    EXPECT_TRUE(s0.relocatable);
    EXPECT_TRUE(s0.fixed_address);
    EXPECT_TRUE(s0.globally_loaded);
    EXPECT_FALSE(s0.got_vram.has_value());
    EXPECT_FALSE(out.sections[1].fixed_address);

    // The fields are address, target offset, symbol index, target section, type and
    // reference_symbol. The address is the section's vram plus the stored offset. For imports and
    // events the third word becomes the symbol index, and the target offset stays 0.
    const std::vector<Reloc> expected = {
        {0x80400000, 0x1234, 0, 1, 5, false},
        {0x80400004, 0x1234, 0, 1, 6, false},
        {0x80400008, 0, 3, import_section_index, 4, true},
        {0x8040000C, 0, 1, event_section_index, 4, true},
        {0x80400010, 0x44, 0, 9, 2, true},
    };
    EXPECT_EQ(s0.relocs, expected);

    ASSERT_EQ(out.functions.size(), 3u);
    const Function& f1 = out.functions[1];
    EXPECT_EQ(f1.vram, 0x80400008u);
    // The section's rom offset 0x10 plus the function's offset 8. Its 0x18 bytes make six words.
    EXPECT_EQ(f1.rom, 0x18u);
    EXPECT_EQ(f1.section_index, 0u);
    EXPECT_TRUE(f1.name.empty());
    ASSERT_EQ(f1.words.size(), 6u);
    // Words are the blob's bytes as stored, not byte-swapped.
    EXPECT_EQ(std::memcmp(f1.words.data(), blob.data() + 0x18, 0x18), 0);
    EXPECT_EQ(out.functions[2].section_index, 1u);
    // Function indices count across all sections, so the first function of the second section is
    // number 2.
    EXPECT_EQ(out.vram_function_indices.at(0x80500000), std::vector<size_t>{2});
    // The reader does not fill these lists. A Context that is to be written again needs them
    // restored.
    EXPECT_TRUE(out.section_function_indices.empty());
}

TEST(ModSymbols, FunctionsSharingAVramAreListedInFileOrder) {
    RawFile f;
    f.section(0, 0, 0x80400000, 0x10, 0, {{0, 8}, {8, 8}});
    f.section(0, 0x10, 0x80400000, 0x10, 0, {{0, 0x10}});
    Context out;
    ASSERT_EQ(parse(f.bytes(), blob_of(0x20), out).error, ModSymbolsError::Good);
    // Functions 0 and 2 start at the same address in different sections, and the map must keep
    // both.
    EXPECT_EQ(out.vram_function_indices.at(0x80400000), (std::vector<size_t>{0, 2}));
    EXPECT_EQ(out.vram_function_indices.at(0x80400008), std::vector<size_t>{1});
}

TEST(ModSymbols, RepeatedDependencyNamesAreOneDependency) {
    RawFile f;
    f.strings = "*lib";
    f.dependencies = 3;
    f.imports = 1;
    // The dependencies are "*", "lib" and "*" again. The repeat gets no entry, so "lib" keeps the
    // index 1 that the import refers to.
    f.body = {0, 0, 1, 0, 1, 3, 0, 0, 1, /* import "lib" of dependency 1 */ 1, 3, 1};
    Context out;
    ASSERT_EQ(parse(f.bytes(), {}, out).error, ModSymbolsError::Good);
    EXPECT_EQ(out.dependencies, (std::vector<std::string>{"*", "lib"}));
    EXPECT_EQ(out.dependency_event_indices.size(), 2u);
    EXPECT_EQ(out.dependency_import_indices[1].at("lib"), 0u);
}

// A Context with every kind of record, and `section_function_indices` filled.
Context rich_context(std::vector<uint8_t>& blob) {
    // The blob goes back through the parameter because the reader takes it as a separate argument;
    // code_bytes stays empty.
    blob = blob_of(0x100);
    Context c;
    c.original_sections.push_back(ReferenceSection{0x00001000, 0x80000400, 0x10000, true});
    c.original_sections.push_back(ReferenceSection{0x00B0C000, 0x80200000, 0x2000, false});
    auto add_section = [&](uint32_t rom, uint32_t vram, uint32_t size, uint32_t bss, bool fixed) {
        Section s;
        s.rom_offset = rom;
        s.vram = vram;
        s.size = size;
        s.bss_size = bss;
        s.relocatable = true;
        s.fixed_address = fixed;
        s.globally_loaded = fixed;
        s.name = "mod_section_" + std::to_string(c.sections.size());
        c.sections.push_back(std::move(s));
        // One list is added with each section, so that both vectors have the same length and
        // index.
        c.section_function_indices.emplace_back();
    };
    // The section must have been added first, as the address and rom offset are derived from it.
    auto add_function = [&](uint16_t section, uint32_t offset, uint32_t size, std::string name) {
        Function fn;
        fn.vram = c.sections[section].vram + offset;
        fn.rom = c.sections[section].rom_offset + offset;
        fn.words.resize(size / 4);
        // An empty vector may have a null data pointer, which must not be passed to memcpy even
        // for zero bytes.
        if (size != 0) {
            std::memcpy(fn.words.data(), blob.data() + fn.rom, size);
        }
        fn.name = std::move(name);
        fn.section_index = section;
        // The size before the push is the index the function is about to get, so both lists must
        // be updated before it is added.
        c.section_function_indices[section].push_back(c.functions.size());
        c.vram_function_indices[fn.vram].push_back(c.functions.size());
        c.functions.push_back(std::move(fn));
    };
    // The three sections cover the blob without gaps: 0x00 to 0x80, 0x80 to 0xC0 and 0xC0 to
    // 0x100.
    add_section(0x00, 0x81000000, 0x80, 0x20, false);
    add_section(0x80, 0x81000100, 0x40, 0, false);
    add_section(0xC0, 0x8F000000, 0x40, 0, true);
    add_function(0, 0x00, 0x40, "main_entry");
    add_function(0, 0x40, 0x3C, "helper_not_exported");
    add_function(1, 0x00, 0x40, "on_event");
    // A function without size or name must survive the round trip as well.
    add_function(2, 0x00, 0x00, "");
    add_function(2, 0x10, 0x30, "fixed_fn");
    // The last field decides what the target section means: index 1 is a local section in the
    // first two entries, but original section 1, at rom 0xB0C000, in the fifth.
    c.sections[0].relocs = {
        {0x81000000, 0x10, 0, 1, reloc_mips_hi16, false},
        {0x81000004, 0x10, 0, 1, reloc_mips_lo16, false},
        {0x81000008, 0, 1, import_section_index, reloc_mips_26, true},
        {0x8100000C, 0, 0, event_section_index, reloc_mips_26, true},
        {0x81000010, 0x1234, 0, 1, reloc_mips_32, true}, // into game section at 0xB0C000
        {0x81000014, 0x20, 0, 0, reloc_mips_26, true},   // into game section at 0x1000
    };
    // This is the last word of the section: offset 0x3C plus 4 bytes is exactly its size of 0x40.
    c.sections[1].relocs = {{0x8100013C, 0x4, 0, 2, reloc_mips_32, false}};

    c.add_dependency(self_dependency_id);
    c.add_dependency(base_program_dependency_id);
    c.add_dependency("other_mod");
    c.add_import_symbol("tavrin_alloc", 1);
    c.add_import_symbol("shared_fn", 2);
    // The repeated import becomes entry 2, and the name map then points to it instead of entry 0.
    c.add_import_symbol("tavrin_alloc", 1);
    size_t event_index = 0;
    c.add_dependency_event("frame_start", 2, event_index);
    c.add_dependency_event("frame_end", 2, event_index);
    // The same event name under another dependency is a separate reference, so it gets index 2.
    c.add_dependency_event("frame_start", 1, event_index);
    c.add_declared_event("my_event");
    c.add_declared_event("my_other_event");
    c.add_event_callback(1, 2);
    c.add_event_callback(2, 0);
    c.replacement_definitions.push_back(Replacement{1, 0x1000, 0x80001234, 1});
    c.replacement_definitions.push_back(Replacement{4, 0xB0C000, 0x80200010, 0});
    c.add_hook_definition() = HookDefinition{0, 0x1000, 0x80001000, 0};
    c.add_hook_definition() = HookDefinition{2, 0x1000, 0x80001000, 1};
    // The exports are out of index order, so the round trip also shows that their order is kept.
    c.export_function_indices = {2, 0, 4};
    return c;
}

TEST(ModSymbols, WrittenContextReadsBackTheSame) {
    std::vector<uint8_t> blob;
    const Context original = rich_context(blob);
    const std::vector<uint8_t> file = write_mod_symbols(original);
    ASSERT_FALSE(file.empty());
    // The file consists of 32-bit words and padded strings after an 8-byte magic, so its length is
    // a multiple of 4.
    ASSERT_EQ(file.size() % 4, 0u);

    Context read;
    // Each index must be the position of that section in original_sections, or the relocations
    // read back would name another target.
    const ParseOutcome outcome = parse(file, blob, read, {{0x1000, 0}, {0xB0C000, 1}});
    ASSERT_EQ(outcome.error, ModSymbolsError::Good) << outcome.printed;

    ASSERT_EQ(read.sections.size(), original.sections.size());
    for (size_t n = 0; n < original.sections.size(); n++) {
        const Section& a = original.sections[n];
        const Section& b = read.sections[n];
        EXPECT_EQ(b.rom_offset, a.rom_offset);
        EXPECT_EQ(b.vram, a.vram);
        EXPECT_EQ(b.size, a.size);
        EXPECT_EQ(b.bss_size, a.bss_size);
        EXPECT_EQ(b.fixed_address, a.fixed_address);
        EXPECT_EQ(b.globally_loaded, a.globally_loaded);
        EXPECT_EQ(b.name, a.name);
        EXPECT_EQ(b.relocs, a.relocs) << "section " << n;
    }
    ASSERT_EQ(read.functions.size(), original.functions.size());
    for (size_t i = 0; i < original.functions.size(); i++) {
        const Function& a = original.functions[i];
        const Function& b = read.functions[i];
        EXPECT_EQ(b.vram, a.vram);
        EXPECT_EQ(b.rom, a.rom);
        EXPECT_EQ(b.words, a.words);
        EXPECT_EQ(b.section_index, a.section_index);
    }
    // Only exported functions keep their names.
    EXPECT_EQ(read.functions[0].name, "main_entry");
    EXPECT_EQ(read.functions[1].name, "");
    EXPECT_EQ(read.functions[2].name, "on_event");
    EXPECT_EQ(read.functions[4].name, "fixed_fn");
    EXPECT_EQ(read.export_function_indices, original.export_function_indices);

    EXPECT_EQ(read.dependencies, original.dependencies);
    EXPECT_EQ(read.dependency_indices_by_name, original.dependency_indices_by_name);
    ASSERT_EQ(read.imports.size(), original.imports.size());
    for (size_t i = 0; i < original.imports.size(); i++) {
        EXPECT_EQ(read.imports[i].name, original.imports[i].name);
        // The section fields of an import are not stored in the file, so name and dependency are
        // what can be compared.
        EXPECT_EQ(read.imports[i].dependency_index, original.imports[i].dependency_index);
    }
    EXPECT_EQ(read.dependency_import_indices, original.dependency_import_indices);
    ASSERT_EQ(read.dependency_event_refs.size(), original.dependency_event_refs.size());
    for (size_t i = 0; i < original.dependency_event_refs.size(); i++) {
        EXPECT_EQ(read.dependency_event_refs[i].event_name, original.dependency_event_refs[i].event_name);
        EXPECT_EQ(read.dependency_event_refs[i].dependency_index,
                  original.dependency_event_refs[i].dependency_index);
    }
    EXPECT_EQ(read.dependency_event_indices, original.dependency_event_indices);
    ASSERT_EQ(read.declared_events.size(), 2u);
    EXPECT_EQ(read.declared_events[1].name, "my_other_event");
    EXPECT_EQ(read.symbols_by_name.at("my_other_event").symbol_index, 1u);
    ASSERT_EQ(read.event_callbacks.size(), 2u);
    EXPECT_EQ(read.event_callbacks[0].function_index, 2u);
    EXPECT_EQ(read.event_callbacks[0].dependency_event_index, 1u);
    EXPECT_EQ(read.replacement_definitions, original.replacement_definitions);
    EXPECT_EQ(read.hook_definitions, original.hook_definitions);

    // With its function lists restored, the read Context writes the same file again.
    read.section_function_indices = original.section_function_indices;
    // The writer needs this table to turn a section index back into the rom address that the file
    // stores as the key.
    read.original_sections = original.original_sections;
    EXPECT_EQ(write_mod_symbols(read), file);
}

// Damaged files either read as Good, with every range the loader relies on inside its
// bounds, or are refused with an empty Context; never a crash or an over-read.
TEST(ModSymbols, DamagedFilesAreRefusedOrReadWithinBounds) {
    std::vector<uint8_t> blob;
    const std::vector<uint8_t> file = write_mod_symbols(rich_context(blob));
    // Same mapping as in the round trip, so that the undamaged file would read as Good.
    const std::unordered_map<uint32_t, uint16_t> game = {{0x1000, 0}, {0xB0C000, 1}};
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(seed >> 33);
    };
    size_t good = 0;
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> bytes = file;
        // Changes one to three bytes. With the fixed seed every run sees the same damage.
        const int flips = 1 + static_cast<int>(next() % 3);
        for (int i = 0; i < flips; i++) {
            const size_t at = next() % bytes.size();
            // Either flip one bit or plant a large value, the usual shape of corrupt counts.
            if (next() % 2) {
                bytes[at] ^= static_cast<uint8_t>(1u << (next() % 8));
            } else {
                bytes[at] = 0xFF;
            }
        }
        // In about one round of eight the file is also cut. The new length is below the old one
        // and may be 0.
        if (next() % 8 == 0) {
            bytes.resize(next() % bytes.size());
        }
        Context out;
        testing::internal::CaptureStdout();
        const ModSymbolsError result = parse_mod_symbols(bytes, blob, game, out);
        // The text is dropped, but fetching it is what ends the capture, and the next round starts
        // a new one.
        testing::internal::GetCapturedStdout();
        if (result != ModSymbolsError::Good) {
            ASSERT_TRUE(out.sections.empty() && out.functions.empty() && out.imports.empty())
                << "round " << round;
            continue;
        }
        good++;
        for (const Section& section : out.sections) {
            // The sum is made in 64 bits, because in 32 bits a damaged offset could wrap and look
            // as if it were in range.
            ASSERT_LE(uint64_t{section.rom_offset} + section.size, blob.size()) << "round " << round;
            for (const Reloc& reloc : section.relocs) {
                // Subtracting the section's vram recovers the stored offset, and all four patched
                // bytes must lie within the contents.
                ASSERT_LE(uint64_t{reloc.address - section.vram} + 4, section.size) << "round " << round;
                if (reloc.target_section == import_section_index) {
                    ASSERT_LT(reloc.symbol_index, out.imports.size()) << "round " << round;
                } else if (reloc.target_section == event_section_index) {
                    ASSERT_LT(reloc.symbol_index, out.declared_events.size()) << "round " << round;
                } else if (!reloc.reference_symbol) {
                    // Relocations to original sections are left out, since their index comes from
                    // the game map and not from sections.
                    ASSERT_LT(reloc.target_section, out.sections.size()) << "round " << round;
                }
            }
        }
        for (const Function& func : out.functions) {
            ASSERT_LT(func.section_index, out.sections.size());
            const Section& section = out.sections[func.section_index];
            ASSERT_LE(uint64_t{func.vram - section.vram} + 4 * func.words.size(), section.size)
                << "round " << round;
        }
        for (const Replacement& r : out.replacement_definitions) {
            ASSERT_LT(r.function_index, out.functions.size());
        }
        for (const HookDefinition& h : out.hook_definitions) {
            ASSERT_LT(h.function_index, out.functions.size());
        }
        for (const EventCallback& c : out.event_callbacks) {
            ASSERT_LT(c.function_index, out.functions.size());
            ASSERT_LT(c.dependency_event_index, out.dependency_event_refs.size());
        }
    }
    // Some damage has to be harmless, otherwise the range checks above would never have run.
    EXPECT_GT(good, 0u);
}

TEST(ModSymbols, WriterMasksFlagsAndPadsStrings) {
    Context c;
    // Five bytes of name, which the writer must pad to eight.
    c.add_dependency("abcde");
    c.section_function_indices.clear();
    // No function 0 exists here, yet the writer is expected to write these records; it is the
    // reader that checks the index.
    c.replacement_definitions.push_back(Replacement{0, 1, 2, 0xFFFFFFFF});
    c.hook_definitions.push_back(HookDefinition{0, 1, 2, 0xFFFFFFFE});
    const std::vector<uint8_t> file = write_mod_symbols(c);
    // The sum is 52 + 8 + 12 + 16 + 16 = 104 bytes.
    ASSERT_EQ(file.size(), mod_symbols_layout::header + 8 + mod_symbols_layout::dependency +
                               mod_symbols_layout::replacement + mod_symbols_layout::hook);
    uint32_t string_size, replacement_flags, hook_flags;
    // The string data size is the last header word, after 8 bytes of magic and ten words.
    std::memcpy(&string_size, file.data() + 48, 4);
    // Skips the header, the strings, the dependency record and the first three words of the
    // replacement.
    std::memcpy(&replacement_flags, file.data() + 52 + 8 + 12 + 12, 4);
    // Hooks are the last records in the file and flags are their last word.
    std::memcpy(&hook_flags, file.data() + file.size() - 4, 4);
    EXPECT_EQ(string_size, 8u);
    // Only bit 0 of the flags is written, so 0xFFFFFFFF becomes 1, and 0xFFFFFFFE in the hook
    // becomes 0.
    EXPECT_EQ(replacement_flags, 1u);
    EXPECT_EQ(hook_flags, 0u);
}

TEST(ModSymbols, WriterRefusesRelocationsItCannotExpress) {
    struct Case {
        const char* name;
        Reloc reloc;
        const char* printed;
    };
    // The last two cases differ in reference_symbol. It decides whether the index is checked
    // against sections, which has one entry here, or against original_sections, which is empty.
    const Case cases[] = {
        {"absolute",
         {0x81000000, 0, 0, absolute_section_index, reloc_mips_32, false},
         "Internal error: reloc 0 in section 0 references an absolute symbol and should have been relocated "
         "already. "
         "Please report this issue.\n"},
        {"local beyond sections",
         {0x81000000, 0, 0, 1, reloc_mips_32, false},
         "Internal error: reloc 0 in section 0 references section 1, but only 1 exist. Please report this "
         "issue.\n"},
        {"original beyond table",
         {0x81000000, 0, 0, 0, reloc_mips_32, true},
         "Internal error: reloc 0 in section 0 references section 0, but only 0 exist. Please report this "
         "issue.\n"},
    };
    for (const Case& tc : cases) {
        Context c;
        c.sections.emplace_back();
        c.sections[0].vram = 0x81000000;
        c.sections[0].size = 4;
        c.sections[0].relocs.push_back(tc.reloc);
        // The section gets its function list, so that the relocation is the only reason left to
        // refuse the Context.
        c.section_function_indices.emplace_back();
        testing::internal::CaptureStdout();
        // The writer has no error code: an empty vector means failure, and the printed text says
        // why.
        EXPECT_TRUE(write_mod_symbols(c).empty()) << tc.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), tc.printed) << tc.name;
    }
}

} // namespace
