// Code handles: ahead-of-time libraries looked up and filled, live translation bound to
// imports, game functions and section addresses, and the handle a mod gets from its
// package's name.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <filesystem>

#include "fixture_game.h"
#include "tavrin/guest_memory.hpp"
#include "tavrin/mods/code_handle.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_events.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/overlays.hpp"

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::mods::testing;

namespace {

// Swapping gives the bytes of big-endian MIPS code on a little-endian host: 0x03E00008 becomes
// 0x0800E003, which lies in memory as 03 E0 00 08.
uint32_t stored(uint32_t instruction) {
    return __builtin_bswap32(instruction); // words as the blob holds them
}

constexpr uint32_t nop = 0x00000000;
constexpr uint32_t jr_ra = 0x03E00008;
constexpr uint32_t addu_v0_a0_a1 = 0x00851021;
constexpr uint32_t syscall_word = 0x0000000C;
constexpr uint32_t lui_v0 = 0x3C020000;
constexpr uint32_t addiu_v0_v0 = 0x24420000;
// Keeps the 26-bit word index of the target. jal(0x80100008) shifts to 0x20040002, masks to
// 0x00040002 and gives 0x0C040002; the top four address bits are dropped.
uint32_t jal(uint32_t target) {
    return 0x0C000000u | ((target >> 2) & 0x03FFFFFFu);
}

// Adds a function of `words` to section 0 of the Context (and the blob).
size_t add_function(VXATavrin::Context& ctx, std::vector<uint32_t> words, const std::string& name = "") {
    VXATavrin::Section& section = ctx.sections.at(0);
    VXATavrin::Function f;
    // The function starts where the section ends so far, so section.size may grow only after this
    // is read. Two-word functions land 8 bytes apart, which puts index 12 at offset 0x60.
    f.vram = section.vram + section.size;
    f.rom = section.rom_offset + section.size;
    f.name = name;
    f.section_index = 0;
    for (uint32_t w : words) {
        f.words.push_back(stored(w));
        const uint32_t s = stored(w);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&s);
        // The swapped word's bytes also go into the blob, so that code_bytes and f.words hold the
        // same code.
        ctx.code_bytes.insert(ctx.code_bytes.end(), bytes, bytes + 4);
    }
    section.size += static_cast<uint32_t>(4 * words.size());
    const size_t index = ctx.functions.size();
    ctx.vram_function_indices[f.vram].push_back(index);
    ctx.functions.push_back(std::move(f));
    ctx.section_function_indices.resize(ctx.sections.size());
    ctx.section_function_indices[0].push_back(index);
    return index;
}

// Sections are spaced 0x1000 apart, so section 1 starts at 0x81001000. Functions added to section
// 0 must stay below 0x1000 bytes in total to keep clear of it.
VXATavrin::Context empty_context(size_t sections = 1) {
    VXATavrin::Context ctx;
    for (size_t i = 0; i < sections; ++i) {
        VXATavrin::Section s;
        s.vram = 0x81000000u + 0x1000u * static_cast<uint32_t>(i);
        s.relocatable = true;
        ctx.sections.push_back(s);
    }
    ctx.section_function_indices.resize(sections);
    ctx.original_sections_relocatable = true;
    ctx.skip_call_offset_check = true;
    return ctx;
}

// The functions the hand-written library defines: 0 "named_fn", 1 to 11 "filler_<n>",
// 12 unnamed ("mod_func_12"); two sections.
VXATavrin::Context library_context() {
    VXATavrin::Context ctx = empty_context(2);
    for (size_t i = 0; i < 13; ++i) {
        const std::string name = i == 0 ? "named_fn" : i < 12 ? "filler_" + std::to_string(i) : "";
        add_function(ctx, {jr_ra, nop}, name);
        // The context starts without functions, so i equals the index add_function returned.
        // Functions 0 to 11 become exports and 12 doesn't.
        if (!name.empty()) ctx.export_function_indices.push_back(i);
    }
    return ctx;
}

void set_v0_0x77(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = 0x77;
}

// RTLD_NOLOAD finds the library only if it is already in the process, so the result comes from the
// copy the handle uses, or is null. dlclose gives back just this extra reference; the pointer is
// good as long as something else keeps the library loaded.
template <typename T> T* library_symbol(const char* path, const char* name) {
    void* library = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return nullptr;
    T* symbol = reinterpret_cast<T*>(dlsym(library, name));
    dlclose(library);
    return symbol;
}

// The fixture game registered and its resident section loaded, guest memory, a context.
class GameTest : public ::testing::Test {
protected:
    // The registries outlive a single test, so they are emptied first. The sections must be
    // registered, initialised and loaded before a function can be looked up, and a fatal failure
    // here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(memory);
        tavrin::reset_section_registries();
        tavrin::register_overlays(fixture_game_sections, fixture_game_overlays);
        tavrin::init_overlays();
        tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
        tavrin_func_t* add_op = tavrin::get_function_by_section_rom_vram(FIXTURE_ROM_MAIN, FIXTURE_ADD_OP);
        ASSERT_NE(add_op, nullptr);
        // Relocations name their target by section index, so this finds the index whose function
        // at offset 0 is add_op. main_section keeps 0xFFFF when none of the eight match, which the
        // assertion below catches.
        for (size_t i = 0; i < 8; ++i) {
            if (tavrin::get_function_by_section_index_offset(i, 0) == add_op)
                main_section = static_cast<uint16_t>(i);
        }
        ASSERT_NE(main_section, 0xFFFF);
        tavrin::reset_context(ctx);
        // r29 is the MIPS stack pointer; offset 0x10000 into guest memory is address 0x80010000.
        ctx.r29 = tavrin::guest_vram_register(0x10000);
    }
    void TearDown() override { tavrin::reset_section_registries(); }

    // Follows the MIPS calling convention: arguments in a0 and a1 (r4, r5), result in v0 (r2). The
    // other registers stay in ctx after the call, so a test can read r3 as well.
    uint64_t call(tavrin_func_t* function, uint32_t a0 = 0, uint32_t a1 = 0) {
        ctx.r4 = a0;
        ctx.r5 = a1;
        function(memory.get(), &ctx);
        return ctx.r2;
    }

    tavrin::GuestMemory memory;
    tavrin_context ctx;
    uint16_t main_section = 0xFFFF;
};

} // namespace

TEST(ModCodeHandleApi, CheckApiVersion) {
    struct Row {
        int32_t version;
        CodeModLoadError error;
        const char* detail;
    };
    // -1 means that no version was stated and is told apart from other bad numbers such as -7.
    // detail receives the version in decimal only for UnsupportedApiVersion and keeps its old text
    // otherwise.
    for (const Row& row :
         {Row{1, CodeModLoadError::Good, "kept"}, Row{-1, CodeModLoadError::NoSpecifiedApiVersion, "kept"},
          Row{2, CodeModLoadError::UnsupportedApiVersion, "2"},
          Row{-7, CodeModLoadError::UnsupportedApiVersion, "-7"},
          Row{0, CodeModLoadError::UnsupportedApiVersion, "0"}}) {
        std::string detail = "kept";
        EXPECT_EQ(check_api_version(row.version, detail), row.error) << row.version;
        EXPECT_EQ(detail, row.detail) << row.version;
    }
}

// ---- Ahead-of-time libraries ----

using ModCodeHandleLibrary = GameTest;

TEST_F(ModCodeHandleLibrary, FunctionsByNameOrIndexAndTheVariablesFilled) {
    const VXATavrin::Context symbols = library_context();
    ModCodeHandleInputs inputs = ModCodeHandleInputs::runtime(42);
    DynamicLibraryCodeHandle handle(HANDLE_LIBRARY_good, symbols, inputs);
    ASSERT_TRUE(handle.is_valid());
    EXPECT_EQ(handle.api_version(), 1);
    EXPECT_EQ(handle.base_event_index(), 42u);
    // A named function only by its name; an unnamed one as mod_func_<index>.
    EXPECT_EQ(reinterpret_cast<void*>(handle.function_at(0)),
              library_symbol<void>(HANDLE_LIBRARY_good, "named_fn"));
    EXPECT_EQ(call(handle.function_at(12)), 12u);
    // The library's variable is itself a pointer: dlsym gives the variable's address, and one
    // dereference gives what the handle stored there.
    EXPECT_EQ(*library_symbol<void*>(HANDLE_LIBRARY_good, "get_function"),
              reinterpret_cast<void*>(&get_function));
    EXPECT_EQ(*library_symbol<void*>(HANDLE_LIBRARY_good, "tavrin_trigger_event"),
              reinterpret_cast<void*>(&tavrin_trigger_event));
    EXPECT_EQ(*library_symbol<uint32_t*>(HANDLE_LIBRARY_good, "reference_section_addresses"),
              tavrin::game_section_addresses());

    // Function 2 returns the base event index in v0 and section 1's address in v1, so one call
    // shows that the library's code sees both values.
    handle.set_section_address(1, 0x81234560);
    call(handle.function_at(2));
    EXPECT_EQ(ctx.r2, 42u);
    EXPECT_EQ(ctx.r3, 0x81234560u);
    handle.set_import_function(0, set_v0_0x77);
    EXPECT_EQ(call(handle.function_at(0)), 0x77u);

    handle.unload();
    EXPECT_FALSE(handle.is_valid());
}

TEST_F(ModCodeHandleLibrary, InvalidLibrariesGetNothingWritten) {
    const VXATavrin::Context symbols = library_context();
    for (const char* path : {HANDLE_LIBRARY_no_section_addresses, HANDLE_LIBRARY_no_function,
                             HANDLE_LIBRARY_needs_missing, "/nonexistent/library.so"}) {
        DynamicLibraryCodeHandle handle(path, symbols, ModCodeHandleInputs::runtime(9));
        EXPECT_FALSE(handle.is_valid()) << path;
        // If a rejected library is still in the process, its variables must hold their initial
        // zeros; a 9 here would mean that values were written before all symbols had been checked.
        // The block is skipped when the library or the symbol isn't found.
        if (const auto* base = library_symbol<uint32_t>(path, "base_event_index")) {
            EXPECT_EQ(*base, 0u) << path;
            EXPECT_EQ(*library_symbol<void*>(path, "get_function"), nullptr) << path;
            EXPECT_EQ(*library_symbol<void*>(path, "reference_section_addresses"), nullptr) << path;
        }
    }
}

TEST_F(ModCodeHandleLibrary, ContextWithoutFunctionsNeedsOnlyTheDataSymbols) {
    const VXATavrin::Context symbols = empty_context();
    DynamicLibraryCodeHandle handle(HANDLE_LIBRARY_good, symbols, ModCodeHandleInputs::runtime(3));
    EXPECT_TRUE(handle.is_valid());
    EXPECT_EQ(handle.base_event_index(), 3u);
}

TEST_F(ModCodeHandleLibrary, ReferenceSymbolsCountOnlyGameCalls) {
    VXATavrin::Context symbols = library_context();
    const auto reloc = [&](uint16_t target, uint32_t offset, uint8_t type, bool reference) {
        VXATavrin::Reloc r;
        r.address = 0x81000000;
        r.target_section = target;
        r.target_section_offset = offset;
        r.type = type;
        r.reference_symbol = reference;
        return r;
    };
    auto& relocs = symbols.sections[0].relocs;
    // Only the first of these five takes a slot in the reference table. The import, the event, the
    // call that isn't a reference and the hi16 relocation are passed over without using a number,
    // so the jump in section 1 gets slot 1.
    relocs = {reloc(main_section, 0x0, VXATavrin::reloc_mips_26, true), // k = 0: add_op
              reloc(VXATavrin::import_section_index, 0, VXATavrin::reloc_mips_26, true),
              reloc(VXATavrin::event_section_index, 0, VXATavrin::reloc_mips_26, true),
              reloc(main_section, 0x40, VXATavrin::reloc_mips_26, false),
              reloc(main_section, 0x40, VXATavrin::reloc_mips_hi16, true)};
    symbols.sections[1].relocs = {reloc(main_section, 0x8, VXATavrin::reloc_mips_26, true)}; // k = 1: mul_op
    DynamicLibraryCodeHandle handle(HANDLE_LIBRARY_good, symbols, ModCodeHandleInputs::runtime(0));
    ASSERT_TRUE(handle.is_valid());
    std::string error;
    ASSERT_EQ(handle.fill_reference_symbols(symbols, error), CodeModLoadError::Good);
    // 6 and 7 tell the operations apart: mul_op gives 42, while a slot wrongly bound to add_op
    // would give 13.
    EXPECT_EQ(call(handle.function_at(1), 6, 7), 42u); // reference 1 is mul_op

    auto** table = library_symbol<tavrin_func_t*>(HANDLE_LIBRARY_good, "reference_symbol_funcs");
    // Cleared so that the second fill shows which entries it writes.
    table[0] = table[1] = nullptr;
    // This becomes slot 2. No game function is found for it, so filling stops there and the
    // entries already written are kept. The message prints the section in hex without a prefix.
    symbols.sections[1].relocs.push_back(reloc(0x1A, 0x40, VXATavrin::reloc_mips_26, true));
    EXPECT_EQ(handle.fill_reference_symbols(symbols, error), CodeModLoadError::InvalidReferenceSymbol);
    EXPECT_EQ(error, "section: 1a func offset: 0x40");
    EXPECT_NE(table[1], nullptr); // written before the missing one
}

// ---- Live translation ----

using ModCodeHandleLive = GameTest;

TEST_F(ModCodeHandleLive, TranslatesCallsImportsAndSectionAddresses) {
    VXATavrin::Context symbols = empty_context();
    // The addu sits in the delay slot of jr ra, so it still runs before the function returns.
    const size_t add = add_function(symbols, {jr_ra, addu_v0_a0_a1});
    const size_t game_call = add_function(symbols, {jal(0x80100008), nop, jr_ra, nop});
    const size_t import_call = add_function(symbols, {jal(0x8F000000), nop, jr_ra, nop});
    // lui and addiu together build an address in v0; the low half 0x10 matches the target offset
    // of the relocations below.
    const size_t address = add_function(symbols, {lui_v0, addiu_v0_v0 | 0x10, jr_ra, nop});
    const uint32_t base = symbols.sections[0].vram;
    auto& relocs = symbols.sections[0].relocs;
    // One Reloc is reused for all four entries. push_back stores a copy, and fields not assigned
    // again carry over: the import's entry keeps the mips_26 type and the reference flag of the
    // game call.
    VXATavrin::Reloc r;
    r.address = symbols.functions[game_call].vram;
    r.type = VXATavrin::reloc_mips_26;
    r.target_section = main_section;
    r.target_section_offset = 0x8; // mul_op
    r.reference_symbol = true;
    relocs.push_back(r);
    r.address = symbols.functions[import_call].vram;
    r.target_section = VXATavrin::import_section_index;
    r.target_section_offset = 0;
    r.symbol_index = 0;
    relocs.push_back(r);
    // The hi16 entry belongs to the lui at the function's start, the lo16 entry to the addiu 4
    // bytes later. Both target the mod's own section 0, so reference_symbol goes back to false.
    for (uint8_t type : {VXATavrin::reloc_mips_hi16, VXATavrin::reloc_mips_lo16}) {
        r.address = symbols.functions[address].vram + (type == VXATavrin::reloc_mips_hi16 ? 0 : 4);
        r.type = type;
        r.target_section = 0;
        r.target_section_offset = 0x10;
        r.reference_symbol = false;
        relocs.push_back(r);
    }
    symbols.dependencies = {"*"};
    symbols.dependency_indices_by_name = {{"*", 0}};
    symbols.imports.push_back({"some_import", VXATavrin::import_section_index, 0, true, 0});
    (void)base;

    LiveTavrinilerCodeHandle handle(symbols, ModCodeHandleInputs::runtime(11), {}, {}, {}, false);
    ASSERT_TRUE(handle.is_valid());
    EXPECT_EQ(handle.api_version(), 1);
    EXPECT_EQ(handle.base_event_index(), 11u);
    EXPECT_EQ(call(handle.function_at(add), 2, 3), 5u);
    // The local section table starts zero-filled; the loader's address goes in.
    EXPECT_EQ(call(handle.function_at(address)), 0x10u);
    // v0 now becomes 0x81400010; guest_vram_register takes the offset from 0x80000000, hence
    // 0x01400010. The new address takes effect without translating the code again.
    handle.set_section_address(0, 0x81400000);
    EXPECT_EQ(call(handle.function_at(address)), tavrin::guest_vram_register(0x01400010));

    std::string error;
    ASSERT_EQ(handle.fill_reference_symbols(symbols, error), CodeModLoadError::Good);
    EXPECT_EQ(call(handle.function_at(game_call), 6, 7), 42u);
    handle.set_import_function(0, set_v0_0x77);
    EXPECT_EQ(call(handle.function_at(import_call)), 0x77u);
}

TEST_F(ModCodeHandleLive, MissingGameFunctionStopsBinding) {
    VXATavrin::Context symbols = empty_context();
    const size_t game_call = add_function(symbols, {jal(0x80100040), nop, jr_ra, nop});
    VXATavrin::Reloc r;
    r.address = symbols.functions[game_call].vram;
    r.type = VXATavrin::reloc_mips_26;
    r.target_section = 0x1A;
    r.target_section_offset = 0x40;
    r.reference_symbol = true;
    symbols.sections[0].relocs.push_back(r);
    // Translation doesn't need the call's target to exist, so the handle is valid; the missing
    // function shows up only when the references are filled.
    LiveTavrinilerCodeHandle handle(symbols, ModCodeHandleInputs::runtime(0), {}, {}, {}, false);
    ASSERT_TRUE(handle.is_valid());
    std::string error;
    EXPECT_EQ(handle.fill_reference_symbols(symbols, error), CodeModLoadError::InvalidReferenceSymbol);
    EXPECT_EQ(error, "section: 1a func offset: 0x40");
}

TEST_F(ModCodeHandleLive, ValidityFollowsTranslation) {
    const VXATavrin::Context none = empty_context();
    EXPECT_TRUE(
        LiveTavrinilerCodeHandle(none, ModCodeHandleInputs::runtime(0), {}, {}, {}, false).is_valid());

    // Mods get no syscall service: a syscall fails the translation.
    VXATavrin::Context with_syscall = empty_context();
    // A function that can be translated comes first, to show that one bad function makes the whole
    // handle invalid.
    add_function(with_syscall, {jr_ra, addu_v0_a0_a1});
    add_function(with_syscall, {syscall_word, nop, jr_ra, nop});
    EXPECT_FALSE(LiveTavrinilerCodeHandle(with_syscall, ModCodeHandleInputs::runtime(0), {}, {}, {}, false)
                     .is_valid());

    VXATavrin::Context fine = empty_context();
    add_function(fine, {jr_ra, addu_v0_a0_a1});
    VXATavrin::fail_next_code_allocations(1); // finishing fails
    EXPECT_FALSE(
        LiveTavrinilerCodeHandle(fine, ModCodeHandleInputs::runtime(0), {}, {}, {}, false).is_valid());
}

// ---- The handle a mod gets ----

namespace {

class ModCodeHandleCreation : public GameTest {
protected:
    // A package "<name>" in the mods folder with the library's symbols, and `library`
    // copied beside it as the package's name with ".so" for its last extension.
    size_t add_offline_mod(const std::string& package, const char* library,
                           const std::string& id = "offline") {
        // The package and its library must be in place before the scan. replace_extension swaps
        // only the last extension, so good.offline.vtm pairs with good.offline.so; a null library
        // leaves the package without one.
        write_mod_package(app.mods / package, manifest(id), code_mod_files(library_context()));
        if (library != nullptr) fs::copy_file(library, (app.mods / package).replace_extension(".so"));
        app.scan();
        return index_of(id);
    }
    // A missing id is reported, but 0 is still returned, so the test goes on with mod 0 and later
    // failures may only follow from the first.
    size_t index_of(const std::string& id) {
        for (size_t i = 0; i < app.context().mod_count(); ++i) {
            if (app.context().get_mod_id(i) == id) return i;
        }
        ADD_FAILURE() << id << " not opened";
        return 0;
    }
    // Placing has to come before create_mod_code_handle. The reported size is dropped, so tests
    // with several mods choose addresses far enough apart themselves.
    CodeModLoadError place(size_t mod_index, uint32_t address = 0x81000000) {
        uint32_t size = 0;
        return app.context().load_mod_symbols(memory.get(), {}, app.context().mod_at(mod_index), address,
                                              true, size);
    }
    TestApp app;
};

} // namespace

TEST_F(ModCodeHandleCreation, OfflinePackagesUseTheLibraryBesideThem) {
    struct Row {
        const char* package;
        const char* library;
        CodeModLoadError error;
        std::string detail;
    };
    // An unsupported version is reported as file name, colon and version, an unstated one as the
    // file name alone. For a library that can't be loaded the detail is the full path, so the test
    // joins the row's name with the mods folder.
    const Row rows[] = {
        {"good.offline.vtm", HANDLE_LIBRARY_good, CodeModLoadError::Good, ""},
        {".offline.vtm", HANDLE_LIBRARY_good, CodeModLoadError::Good, ""},
        {"v2.offline.vtm", HANDLE_LIBRARY_version2, CodeModLoadError::UnsupportedApiVersion,
         "v2.offline.so:2"},
        {"nov.offline.vtm", HANDLE_LIBRARY_unversioned, CodeModLoadError::NoSpecifiedApiVersion,
         "nov.offline.so"},
        {"broken.offline.vtm", HANDLE_LIBRARY_no_function, CodeModLoadError::FailedToLoadOfflineLibrary,
         "broken.offline.so"},
        {"absent.offline.vtm", nullptr, CodeModLoadError::FailedToLoadOfflineLibrary, "absent.offline.so"},
    };
    int n = 0;
    for (const Row& row : rows) {
        // Packages of earlier rows stay in the folder, so each row needs its own id.
        const std::string id = "offline" + std::to_string(n++);
        const size_t index = add_offline_mod(row.package, row.library, id);
        // Placing succeeds even with a broken or absent library, which matters only once the
        // handle is made.
        ASSERT_EQ(place(index), CodeModLoadError::Good) << row.package;
        std::string detail;
        EXPECT_EQ(app.context().create_mod_code_handle(app.context().mod_at(index), 5, detail), row.error)
            << row.package;
        if (row.error == CodeModLoadError::FailedToLoadOfflineLibrary) {
            EXPECT_EQ(detail, (app.mods / row.detail).string());
            EXPECT_EQ(app.context().get_mod(index).code_handle, nullptr);
        } else {
            EXPECT_EQ(detail, row.detail) << row.package;
        }
    }
}

TEST_F(ModCodeHandleCreation, FunctionsAreFoundAtTheirPlacedAddresses) {
    const size_t index = add_offline_mod("placed.offline.vtm", HANDLE_LIBRARY_good);
    ASSERT_EQ(place(index, 0x81200000), CodeModLoadError::Good);
    std::string detail;
    ASSERT_EQ(app.context().create_mod_code_handle(app.context().mod_at(index), 5, detail),
              CodeModLoadError::Good);
    const ModCodeHandle& handle = *app.context().get_mod(index).code_handle;
    EXPECT_EQ(handle.base_event_index(), 5u);
    // Functions are 8 bytes each, so function 12 is at 0x81200000 + 0x60 = 0x81200060. Its address
    // in the symbol file, 0x81000060, must find nothing because the mod was placed elsewhere.
    EXPECT_EQ(tavrin::find_loaded_function(0x81200000 + 8 * 12), handle.function_at(12));
    EXPECT_EQ(tavrin::find_loaded_function(0x81000000 + 8 * 12), nullptr);
}

TEST_F(ModCodeHandleCreation, ExportAndEventLookups) {
    const size_t index = add_offline_mod("lookups.offline.vtm", HANDLE_LIBRARY_good);
    ASSERT_EQ(place(index), CodeModLoadError::Good);
    std::string detail;
    ASSERT_EQ(app.context().create_mod_code_handle(app.context().mod_at(index), 5, detail),
              CodeModLoadError::Good);
    ModHandle& mod = app.context().mod_at(index);
    // named_fn is now both an export of the mod's code and a native export, which shows the one
    // that wins; native_only is in the native table alone.
    mod.native_exports_by_name["named_fn"] = set_v0_0x77;
    mod.native_exports_by_name["native_only"] = set_v0_0x77;
    mod.events_by_name["second_event"] = 2;

    tavrin_func_t* function = nullptr;
    EXPECT_TRUE(mod.get_export_function("named_fn", function)); // the mod's own export first
    EXPECT_EQ(function, mod.code_handle->function_at(0));
    EXPECT_TRUE(mod.get_export_function("native_only", function));
    EXPECT_EQ(function, &set_v0_0x77);
    EXPECT_FALSE(mod.get_export_function("absent", function));
    EXPECT_EQ(function, &set_v0_0x77); // untouched

    size_t event = 0;
    EXPECT_TRUE(mod.get_global_event_index("second_event", event));
    // The event's index within the mod, 2, is added to the handle's base of 5, giving 7.
    EXPECT_EQ(event, 5u + 2);
    EXPECT_FALSE(mod.get_global_event_index("absent", event));
}

TEST_F(ModCodeHandleCreation, ReplacedHookedFunctionsStayLiveOnly) {
    // hooker hooks add_op, and the two replacers replace that same function with their function
    // 12. The replacers share their symbols and differ in form: a package with a library, and a
    // folder that is translated live.
    VXATavrin::Context hooker = empty_context();
    add_function(hooker, {jr_ra, nop});
    hooker.hook_definitions.push_back({0, FIXTURE_ROM_MAIN, FIXTURE_ADD_OP, 0});
    write_mod_folder(app.mods / "hooker", manifest("hooker"), code_mod_files(hooker));

    VXATavrin::Context replacer = library_context();
    replacer.replacement_definitions.push_back({12, FIXTURE_ROM_MAIN, FIXTURE_ADD_OP, 0});
    write_mod_package(app.mods / "replacer.offline.vtm", manifest("replacer"), code_mod_files(replacer));
    fs::copy_file(HANDLE_LIBRARY_good, app.mods / "replacer.offline.so");
    write_mod_folder(app.mods / "live_replacer", manifest("live_replacer"), code_mod_files(replacer));
    app.scan();

    ASSERT_EQ(place(index_of("hooker")), CodeModLoadError::Good);
    // Placed 0x100000 after hooker so that the two don't overlap. The hook and the replacement are
    // both known before the handle is made, which is the step that refuses the mod.
    ASSERT_EQ(place(index_of("replacer"), 0x81100000), CodeModLoadError::Good);
    std::string detail;
    EXPECT_EQ(app.context().create_mod_code_handle(app.context().mod_at(index_of("replacer")), 0, detail),
              CodeModLoadError::OfflineModHookedByOther);
    // The one hook slot, for add_op, is marked as replaced even though making the offline handle
    // failed.
    EXPECT_EQ(app.context().get_replaced_hook_slots(), std::vector<bool>{true});

    ASSERT_EQ(place(index_of("live_replacer"), 0x81200000), CodeModLoadError::Good);
    // The same replacement of the hooked function is accepted in live form, so the refusal depends
    // on the mod's form and not on the hook alone.
    EXPECT_EQ(
        app.context().create_mod_code_handle(app.context().mod_at(index_of("live_replacer")), 0, detail),
        CodeModLoadError::Good);
}
