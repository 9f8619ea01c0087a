// The fixture tool against a C program compiled by the MIPS cross compiler at build time.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "VXATavrin/mod_symbols.hpp"
#include "vxa_mkmod/elf.hpp"
#include "vxa_mkmod/mod_builder.hpp"

using namespace VXATavrin;
using namespace vxa_mkmod;

namespace {

// The build has to define the macro. The directory holds the compiled objects and, in a
// subdirectory per fixture, the files the tool wrote from them.
const std::string fixture_dir = VXA_FIXTURE_DIR;

// A failed read is recorded with EXPECT, since ASSERT macros cannot be used in a function that
// returns a value. The caller then goes on with an empty vector.
std::vector<uint8_t> must_read(const std::string& path) {
    auto bytes = read_file(path);
    EXPECT_TRUE(bytes.has_value()) << path;
    return bytes.value_or(std::vector<uint8_t>{});
}

// No bounds check is made, so rom + 4 must not exceed the size of the blob.
uint32_t be_word(const std::vector<uint8_t>& blob, uint32_t rom) {
    return read_be32(blob.data() + rom);
}

// Builds the mod afresh from basic.o with default options before each test. A failed build is a
// fatal failure in SetUp, and GoogleTest then skips the test body.
class BasicFixture : public testing::Test {
protected:
    void SetUp() override {
        object_ = must_read(fixture_dir + "/basic.o");
        std::string error;
        auto built = build_mod(object_, BuildOptions{}, error);
        ASSERT_TRUE(built.has_value()) << error;
        mod_ = std::move(*built);
    }

    const Context& ctx() const { return mod_.context; }
    const Function& function(const std::string& name) const {
        for (const Function& f : ctx().functions) {
            if (f.name == name) {
                return f;
            }
        }
        // ADD_FAILURE does not end the function, so something must still be returned. The static
        // object outlives the call, which a local one would not.
        ADD_FAILURE() << "no function " << name;
        static const Function none;
        return none;
    }
    size_t index_of(const std::string& name) const {
        // The index is the distance from the start of the vector, so function() must return a
        // reference to the element itself and never a copy.
        return static_cast<size_t>(&function(name) - ctx().functions.data());
    }
    // Blob offset of a console address inside a section with contents.
    uint32_t rom_of(uint32_t vram) const {
        // The range is half open and counts size alone, so addresses in bss are not found. With
        // vram 0x81000000 and rom_offset 0x40, address 0x81000010 gives 0x50.
        for (const Section& s : ctx().sections) {
            if (vram >= s.vram && vram < s.vram + s.size) {
                return s.rom_offset + (vram - s.vram);
            }
        }
        ADD_FAILURE() << "no section holds " << std::hex << vram;
        return 0;
    }

    std::vector<uint8_t> object_;
    BuiltMod mod_;
};

TEST_F(BasicFixture, FilesWrittenByTheToolReadBackAsTheBuiltMod) {
    const std::vector<uint8_t> syms = must_read(fixture_dir + "/basic/mod_syms.bin");
    const std::vector<uint8_t> blob = must_read(fixture_dir + "/basic/mod_binary.bin");
    // The files on disk must equal a fresh build in memory byte for byte, so the output may depend
    // on nothing but the object and the options.
    EXPECT_EQ(blob, ctx().code_bytes);
    EXPECT_EQ(syms, write_mod_symbols(ctx()));

    Context read;
    // The empty map says that no original sections are known. A relocation that named one would
    // make the parse fail.
    ASSERT_EQ(parse_mod_symbols(syms, blob, {}, read), ModSymbolsError::Good);
    ASSERT_EQ(read.functions.size(), ctx().functions.size());
    for (size_t i = 0; i < read.functions.size(); i++) {
        EXPECT_EQ(read.functions[i].vram, ctx().functions[i].vram);
        EXPECT_EQ(read.functions[i].words, ctx().functions[i].words);
    }
    for (size_t n = 0; n < read.sections.size(); n++) {
        EXPECT_EQ(read.sections[n].relocs, ctx().sections[n].relocs);
    }
    // index_of searches the built Context. Its result fits the read one because both list their
    // functions in the same order, as the loop above checks.
    EXPECT_EQ(read.functions[index_of("dispatch")].name, "dispatch");
    EXPECT_EQ(read.functions[index_of("helper")].name, ""); // static: not exported
}

TEST_F(BasicFixture, FunctionsComeFromTheSymbolTableWithNamesAndExports) {
    for (const char* name : {"helper", "add_all", "dispatch", "divide", "calls_import", "tail_import",
                             "get_handler", "far_bytes", "far_field"}) {
        const Function& f = function(name);
        EXPECT_FALSE(f.words.empty()) << name;
        // The comparison is of raw memory: words hold the bytes as the blob stores them, without a
        // swap to host order.
        EXPECT_EQ(std::memcmp(f.words.data(), ctx().code_bytes.data() + f.rom, f.words.size() * 4), 0)
            << name;
    }
    std::vector<std::string> exported;
    // Exports are compared in order as well as by name. The static helper has to be absent.
    for (size_t index : ctx().export_function_indices) {
        exported.push_back(ctx().functions[index].name);
    }
    EXPECT_EQ(exported, (std::vector<std::string>{"add_all", "dispatch", "divide", "calls_import",
                                                  "tail_import", "get_handler", "far_bytes", "far_field"}));
    ASSERT_EQ(ctx().section_function_indices.size(), ctx().sections.size());
    // The lists must add up to the number of functions, so a function left out of its section's
    // list changes the sum.
    size_t listed = 0;
    for (const auto& list : ctx().section_function_indices) {
        listed += list.size();
    }
    EXPECT_EQ(listed, ctx().functions.size());
    // -mdivide-breaks: the zero check ends in break 7 rather than a trap instruction.
    const Function& divide = function("divide");
    bool has_break7 = false;
    for (size_t i = 0; i < divide.words.size(); i++) {
        // The instruction has function code 0x0D in its low bits and the 7 placed from bit 16 up:
        // 7 << 16 | 0x0D is 0x0007000D.
        has_break7 |= be_word(ctx().code_bytes, divide.rom + 4 * static_cast<uint32_t>(i)) == 0x0007000D;
    }
    EXPECT_TRUE(has_break7);
}

TEST_F(BasicFixture, ImportsHaveZeroSizeFunctionsThatCallsAndTailJumpsReach) {
    // Without link options no import is assigned to a named dependency, so "*" is the one
    // dependency.
    ASSERT_EQ(ctx().dependencies, std::vector<std::string>{"*"});
    ASSERT_EQ(ctx().imports.size(), 2u);
    EXPECT_EQ(ctx().imports[0].name, "imported_add");
    EXPECT_EQ(ctx().imports[1].name, "imported_log");

    // The zero-size functions that stand for imports live in a section of their own, which comes
    // last.
    const Section& stubs = ctx().sections.back();
    EXPECT_TRUE(stubs.fixed_address && stubs.globally_loaded);
    EXPECT_EQ(stubs.vram, 0x8F000000u);

    struct Case {
        const char* caller;
        uint32_t opcode; // 3 jal, 2 j (tail jump)
        uint32_t import_index;
    };
    for (const Case& tc : {Case{"calls_import", 3, 0}, Case{"tail_import", 2, 1}}) {
        const Function& caller = function(tc.caller);
        const Reloc* found = nullptr;
        // Picks a 26-bit jump relocation inside the caller. The end of the range is 4 *
        // words.size() bytes after its start, as each instruction takes four bytes.
        for (const Reloc& r : ctx().sections[caller.section_index].relocs) {
            if (r.type == reloc_mips_26 && r.address >= caller.vram &&
                r.address < caller.vram + 4 * caller.words.size()) {
                found = &r;
            }
        }
        ASSERT_NE(found, nullptr) << tc.caller;
        // The target is a reserved section index and not a position in sections, so symbol_index
        // is what selects the import.
        EXPECT_EQ(found->target_section, import_section_index);
        EXPECT_EQ(found->symbol_index, tc.import_index);
        EXPECT_TRUE(found->reference_symbol);
        const uint32_t word = be_word(ctx().code_bytes, rom_of(found->address));
        EXPECT_EQ(word >> 26, tc.opcode) << tc.caller;
        // A jump stores 26 bits of the word address and takes the top four bits from where it
        // sits. For 0x8F000000 the field is 0x03C00000; shifted left by two it gives 0x0F000000,
        // and a caller at 0x8xxxxxxx supplies the 8. A stub in another 256 MB region could not be
        // reached.
        const uint32_t target = (found->address & 0xF0000000) | ((word & 0x03FFFFFF) << 2);
        // Some function of the Context sits at the jump's target: the import's stub.
        auto it = ctx().vram_function_indices.find(target);
        ASSERT_NE(it, ctx().vram_function_indices.end()) << tc.caller;
        const Function& stub = ctx().functions[it->second.front()];
        // The name check also proves that the imports have separate stub addresses: with a shared
        // one, front() would give the same function for both cases.
        EXPECT_TRUE(stub.words.empty());
        EXPECT_EQ(stub.name, ctx().imports[tc.import_index].name);
    }
}

// Every relocation record must describe the value patched into the blob at its place.
TEST_F(BasicFixture, RelocationRecordsAgreeWithThePatchedBlob) {
    // Indexed by relocation type. MIPS numbers the four types handled below 2, 4, 5 and 6, so
    // seven slots reach the largest.
    size_t checked[7] = {};
    for (const Section& section : ctx().sections) {
        for (const Reloc& r : section.relocs) {
            // These name imports, events or original sections, so target_section is no index into
            // sections and the lookup below would be wrong for them.
            if (r.reference_symbol) {
                continue;
            }
            const uint32_t value = ctx().sections.at(r.target_section).vram + r.target_section_offset;
            const uint32_t word = be_word(ctx().code_bytes, rom_of(r.address));
            switch (r.type) {
            case reloc_mips_32:
                EXPECT_EQ(word, value);
                break;
            case reloc_mips_26:
                // The instruction holds the address divided by four, cut to 26 bits; the opcode
                // above it is masked off.
                EXPECT_EQ(word & 0x03FFFFFF, (value >> 2) & 0x03FFFFFF);
                break;
            case reloc_mips_hi16:
                // The low half is added as a signed number, so the high half is rounded up when
                // bit 15 is set. For 0x81008010 the high half is 0x8101, because 0x81010000 -
                // 0x7FF0 gives the address back.
                EXPECT_EQ(word & 0xFFFF, ((value + 0x8000) >> 16) & 0xFFFF);
                break;
            case reloc_mips_lo16:
                EXPECT_EQ(word & 0xFFFF, value & 0xFFFF);
                break;
            default:
                ADD_FAILURE() << "unexpected type " << int{r.type};
            }
            checked[r.type]++;
        }
        for (size_t j = 1; j < section.relocs.size(); j++) {
            // Records are sorted by address. Equal addresses are allowed.
            EXPECT_LE(section.relocs[j - 1].address, section.relocs[j].address);
        }
    }
    // Without these counts the test would also pass on a mod that has no relocations at all.
    EXPECT_GT(checked[reloc_mips_32], 0u);
    EXPECT_GT(checked[reloc_mips_26], 0u);
    EXPECT_GT(checked[reloc_mips_hi16], 0u);
    EXPECT_GT(checked[reloc_mips_lo16], 0u);

    // The jump table of dispatch: every entry points into dispatch itself.
    const Function& dispatch = function("dispatch");
    // A jump table entry is a 32-bit relocation in data whose patched word is a code address.
    // Counting the words that fall between the start and end of dispatch finds them without
    // knowing where the table lies.
    size_t entries_into_dispatch = 0;
    for (const Section& section : ctx().sections) {
        for (const Reloc& r : section.relocs) {
            const uint32_t word = be_word(ctx().code_bytes, rom_of(r.address));
            if (r.type == reloc_mips_32 && word >= dispatch.vram &&
                word < dispatch.vram + 4 * dispatch.words.size()) {
                entries_into_dispatch++;
            }
        }
    }
    EXPECT_GE(entries_into_dispatch, 7u);
}

#if VXA_HAVE_REFERENCE_LINKER
// GNU ld links the same object at the same addresses; the blob must hold the same bytes.
void expect_blob_matches_reference_linker(const BuiltMod& mod, const std::string& fixture) {
    // An ASSERT in this helper returns from the helper alone; the calling test is still marked as
    // failed.
    const std::vector<uint8_t> linked = must_read(fixture_dir + "/" + fixture + "/reference.elf");
    std::string error;
    auto reference = ElfFile::parse(linked, error);
    ASSERT_TRUE(reference.has_value()) << error;
    size_t compared = 0;
    // mod.sections and mod.context.sections run in step, so n picks the same section in both.
    for (size_t n = 0; n < mod.sections.size(); n++) {
        // Import stubs are made while the mod is built and have no section in the linked ELF file
        // to compare with.
        if (mod.sections[n].import_stubs) {
            continue;
        }
        const Section& ours = mod.context.sections[n];
        const ElfSection* theirs = reference->find_section(mod.sections[n].elf_name);
        ASSERT_NE(theirs, nullptr) << mod.sections[n].elf_name;
        EXPECT_EQ(theirs->addr, ours.vram) << theirs->name;
        // A nobits section takes up memory but no space in the file, so there are no bytes to
        // compare and its size must match bss_size.
        if (theirs->type == elf::sht_nobits) {
            EXPECT_EQ(theirs->size, ours.bss_size);
            continue;
        }
        // Our section may be longer than the linker's, but not shorter. This check has to come
        // first, as it keeps the memcmp below inside our section.
        ASSERT_LE(theirs->size, ours.size);
        EXPECT_EQ(
            std::memcmp(theirs->data.data(), mod.context.code_bytes.data() + ours.rom_offset, theirs->size),
            0)
            << fixture << " " << theirs->name;
        compared++;
    }
    // If no section were compared, the loop alone would report success.
    EXPECT_GE(compared, 1u);
}

TEST_F(BasicFixture, BlobMatchesTheReferenceLinkerSectionBySection) {
    expect_blob_matches_reference_linker(mod_, "basic");
}
#endif

// Works like BasicFixture, but first fills the build options from links.json, which names the
// events, callbacks, replacements and hooks that the object takes part in.
class LinksFixture : public testing::Test {
protected:
    void SetUp() override {
        object_ = must_read(fixture_dir + "/links.o");
        // The manifest is read from the source directory, while the object comes from the build's
        // output. Its bytes are passed on as one string of JSON.
        const std::vector<uint8_t> links = must_read(std::string(VXA_FIXTURE_SOURCE_DIR) + "/links.json");
        std::string error;
        ASSERT_TRUE(read_link_manifest(std::string(links.begin(), links.end()), options_, error)) << error;
        auto built = build_mod(object_, options_, error);
        ASSERT_TRUE(built.has_value()) << error;
        mod_ = std::move(*built);
    }
    const Context& ctx() const { return mod_.context; }
    size_t index_of(const std::string& name) const {
        for (size_t i = 0; i < ctx().functions.size(); i++) {
            if (ctx().functions[i].name == name && !ctx().functions[i].words.empty()) {
                return i;
            }
        }
        ADD_FAILURE() << "no function " << name;
        return 0;
    }
    // The returned pointers refer to the relocations inside mod_ and stay valid only as long as
    // those lists are not changed.
    std::vector<const Reloc*> relocs_in(const std::string& name) const {
        const Function& f = ctx().functions[index_of(name)];
        std::vector<const Reloc*> found;
        for (const Reloc& r : ctx().sections[f.section_index].relocs) {
            if (r.address >= f.vram && r.address < f.vram + 4 * f.words.size()) {
                found.push_back(&r);
            }
        }
        return found;
    }

    std::vector<uint8_t> object_;
    BuildOptions options_;
    BuiltMod mod_;
};

TEST_F(LinksFixture, ImportsGoToTheirDependencies) {
    ASSERT_EQ(ctx().imports.size(), 2u);
    for (const ImportSymbol& import : ctx().imports) {
        const std::string& dependency = ctx().dependencies.at(import.dependency_index);
        // Imports that are not assigned to a named dependency fall back to "*".
        EXPECT_EQ(dependency, import.name == "other_mod_fn" ? "other_mod" : "*") << import.name;
    }
    EXPECT_EQ(ctx().dependency_import_indices[ctx().dependency_indices_by_name.at("other_mod")].count(
                  "other_mod_fn"),
              1u);
}

TEST_F(LinksFixture, CallsAndTailJumpsToADeclaredEventAreEventRelocations) {
    ASSERT_EQ(ctx().declared_events.size(), 1u);
    EXPECT_EQ(ctx().declared_events[0].name, "score_changed");
    for (const char* caller : {"on_frame", "notify"}) {
        size_t event_calls = 0;
        for (const Reloc* r : relocs_in(caller)) {
            if (r->target_section != event_section_index) {
                continue;
            }
            event_calls++;
            // Symbol index 0 is the position of score_changed in declared_events, which has just
            // the one entry.
            EXPECT_EQ(r->type, reloc_mips_26);
            EXPECT_EQ(r->symbol_index, 0u);
            EXPECT_TRUE(r->reference_symbol);
            // The jump lands on a zero-size function, so tail jumps have a function target.
            const uint32_t word = read_be32(ctx().code_bytes.data() + ctx().functions[index_of(caller)].rom +
                                            (r->address - ctx().functions[index_of(caller)].vram));
            // A call and a tail jump keep their target in the same 26 bits, so one decoding serves
            // both callers.
            const uint32_t target = (r->address & 0xF0000000) | ((word & 0x03FFFFFF) << 2);
            const auto& at_target = ctx().vram_function_indices.at(target);
            EXPECT_EQ(ctx().functions[at_target.front()].name, "score_changed");
            EXPECT_TRUE(ctx().functions[at_target.front()].words.empty());
        }
        EXPECT_EQ(event_calls, 1u) << caller;
    }
}

TEST_F(LinksFixture, CallbacksReplacementsAndHooksSurviveTheFilesTheToolWrote) {
    const std::vector<uint8_t> syms = must_read(fixture_dir + "/links/mod_syms.bin");
    const std::vector<uint8_t> blob = must_read(fixture_dir + "/links/mod_binary.bin");
    EXPECT_EQ(syms, write_mod_symbols(ctx()));
    Context read;
    ASSERT_EQ(parse_mod_symbols(syms, blob, {}, read), ModSymbolsError::Good);

    ASSERT_EQ(read.event_callbacks.size(), 1u);
    const DependencyEventRef& event =
        read.dependency_event_refs.at(read.event_callbacks[0].dependency_event_index);
    EXPECT_EQ(event.event_name, "frame");
    EXPECT_EQ(read.dependencies.at(event.dependency_index), "other_mod");
    EXPECT_EQ(read.functions.at(read.event_callbacks[0].function_index).name, "on_frame");

    // The fields are function index, section rom address, function address and flags. The index is
    // looked up because it depends on the order in the object; the other values must be kept equal
    // to those in links.json.
    const std::vector<Replacement> replacements = {
        {static_cast<uint32_t>(index_of("my_replacement")), 0x1000, 0x80001234, 0}};
    EXPECT_EQ(read.replacement_definitions, replacements);
    const std::vector<HookDefinition> hooks = {
        {static_cast<uint32_t>(index_of("my_hook")), 0x1000, 0x80002000, 1}};
    EXPECT_EQ(read.hook_definitions, hooks);
    // Declared events must be found by name after reading as well, not just in the Context that
    // was built.
    EXPECT_EQ(read.symbols_by_name.at("score_changed").section_index, event_section_index);
}

#if VXA_HAVE_REFERENCE_LINKER
TEST_F(LinksFixture, BlobMatchesTheReferenceLinker) {
    expect_blob_matches_reference_linker(mod_, "links");
}
#endif

TEST(MkmodLinks, BadLinkFilesAndUnknownNamesAreRefused) {
    const std::vector<uint8_t> object = must_read(fixture_dir + "/links.o");
    struct Case {
        const char* name;
        const char* json;
        const char* reason; // in the error text
    };
    // The first three entries are wrong as JSON or in their shape. The last three are well formed
    // and fail on what they name; an import has no code here, so it cannot carry a hook.
    const Case cases[] = {
        {"not json", "{\"events\": [", "parse error"},
        {"wrong type", "{\"events\": [3]}", "type must be string"},
        {"callback without function", "{\"callbacks\": [{\"dependency\": \"a\", \"event\": \"b\"}]}",
         "function"},
        {"unknown callback function",
         "{\"callbacks\": [{\"dependency\": \"a\", \"event\": \"b\", \"function\": \"nope\"}]}",
         "no function named nope"},
        {"hook of an import", "{\"hooks\": [{\"function\": \"other_mod_fn\", \"vrom\": 0, \"vram\": 0}]}",
         "no function named other_mod_fn"},
        {"event twice", "{\"events\": [\"e\", \"e\"]}", "event e is declared twice"},
    };
    for (const Case& tc : cases) {
        BuildOptions options;
        std::string error;
        // Either step may refuse the input. If the manifest is accepted the build must fail, and
        // in both cases the reason has to be in the same error string.
        if (read_link_manifest(tc.json, options, error)) {
            EXPECT_FALSE(build_mod(object, options, error).has_value()) << tc.name;
        }
        EXPECT_NE(error.find(tc.reason), std::string::npos) << tc.name << ": " << error;
    }
}

TEST(MkmodInput, MalformedObjectsAreRefusedWithAReason) {
    const std::vector<uint8_t> object = must_read(fixture_dir + "/basic.o");
    // Makes sure that the byte edits below stay inside the file and that cutting it to 52 bytes
    // really shortens it.
    ASSERT_GT(object.size(), 64u);
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* reason;
    };
    // Byte 1 is part of the ELF magic and byte 5 gives the byte order, where 1 means little
    // endian. An ELF32 header is 52 bytes long, so "header only" keeps a whole header whose
    // section table is gone.
    const Case cases[] = {
        {"not elf", [](auto& b) { b[1] = 'X'; }, "not an ELF file"},
        {"little endian", [](auto& b) { b[5] = 1; }, "not a 32-bit big-endian ELF file"},
        {"truncated", [](auto& b) { b.resize(b.size() / 2); },
         "section header table is missing or lies outside the file"},
        {"header only", [](auto& b) { b.resize(52); },
         "section header table is missing or lies outside the file"},
        {"section header count huge",
         [](auto& b) {
             // Bytes 48 and 49 are the section count. 65535 headers of 40 bytes would need 2621400
             // bytes, far more than the small object has.
             b[48] = 0xFF;
             b[49] = 0xFF;
         },
         "section header table"},
    };
    for (const Case& tc : cases) {
        std::vector<uint8_t> bytes = object;
        tc.damage(bytes);
        std::string error;
        EXPECT_FALSE(build_mod(bytes, BuildOptions{}, error).has_value()) << tc.name;
        EXPECT_NE(error.find(tc.reason), std::string::npos) << tc.name << ": " << error;
    }
}

// Damaged objects must never crash the tool, and whatever it accepts must make a symbol
// file that the reader accepts.
TEST(MkmodInput, DamagedObjectsNeverCrashAndAcceptedOnesReadBack) {
    const std::vector<uint8_t> object = must_read(fixture_dir + "/basic.o");
    ASSERT_GT(object.size(), 64u);
    // The seed is fixed, so a failing round fails again in the next run. The top bits are used
    // because the low bits of such a generator repeat after short periods.
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(seed >> 33);
    };
    size_t accepted = 0;
    for (int round = 0; round < 1000; round++) {
        std::vector<uint8_t> bytes = object;
        // Flips one to four bits. Two flips may hit the same bit and cancel out, so a round can
        // also run on the undamaged object.
        const int flips = 1 + static_cast<int>(next() % 4);
        for (int i = 0; i < flips; i++) {
            bytes[next() % bytes.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
        }
        std::string error;
        auto mod = build_mod(bytes, BuildOptions{}, error);
        if (!mod) {
            // A refusal must always come with a reason.
            EXPECT_FALSE(error.empty());
            continue;
        }
        accepted++;
        const std::vector<uint8_t> syms = write_mod_symbols(mod->context);
        // An empty result is how the writer reports failure, so a mod that was accepted has to
        // give a file.
        ASSERT_FALSE(syms.empty()) << "round " << round;
        Context read;
        const ModSymbolsError result = parse_mod_symbols(syms, mod->context.code_bytes, {}, read);
        ASSERT_EQ(result, ModSymbolsError::Good) << "round " << round;
    }
    // Shows that some rounds got as far as writing and reading back, and that not every object was
    // refused at once.
    EXPECT_GT(accepted, 0u);
}

} // namespace
