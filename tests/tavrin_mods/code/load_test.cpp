// Loading the enabled mods of a game: the game image patch, dependencies, and code mods
// placed one after another, linked, and undone when a step fails.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "fixture_game.h"
#include "tavrin/function_lookup.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/overlays.hpp"

#ifndef FIXTURE_DIR
#define FIXTURE_DIR "" // no fixture mods without the MIPS cross compiler
#endif

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::mods::testing;
using json = nlohmann::json;

namespace {

void test_offset(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<int32_t>(ctx->r4) + 1000);
}
// The mod index shows up in the result: an argument of 5 gives 1010 for index 1 and 2010 for index
// 2, so a call made with the wrong index returns a different number.
void test_double(uint8_t*, tavrin_context* ctx, size_t mod_index) {
    ctx->r2 = static_cast<gpr>(static_cast<int32_t>(ctx->r4) * 2 + 1000 * static_cast<int32_t>(mod_index));
}

// gtest builds a new object for each test, so memory, app and game start fresh. The section
// registries live outside the object and are reset by hand at both ends.
class ModLoad : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs on memory that
        // could not be obtained.
        ASSERT_TRUE(memory);
        tavrin::reset_section_registries();
        tavrin::register_overlays(fixture_game_sections, fixture_game_overlays);
        tavrin::init_overlays();
        tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
        tavrin::register_base_export("test_offset", test_offset);
        tavrin::register_base_export_with_mod("test_double", test_double);
        // Looked up last, once the main section is loaded. Tests both call this host pointer and
        // read the machine code behind it.
        host_add = tavrin::get_function_by_section_rom_vram(FIXTURE_ROM_MAIN, FIXTURE_ADD_OP);
        game.mod_game_id = "fixture";
    }
    // Also runs when an assertion ended the test early. Mods are unloaded while the sections and
    // base exports they were linked against are still registered.
    void TearDown() override {
        app.context().unload_mods();
        tavrin::reset_section_registries();
    }
    // Only writes the folder, so a scan has to follow. Using one fixture under two ids gives two
    // mods that replace the same function.
    void add_code_mod(const std::string& id, const std::string& fixture) {
        const fs::path dir = fs::path(FIXTURE_DIR) / ("mods_" + fixture);
        write_mod_folder(app.mods / id, manifest(id),
                         {{"mod_syms.bin", read_bytes(dir / "mod_syms.bin")},
                          {"mod_binary.bin", read_bytes(dir / "mod_binary.bin")}});
    }
    std::vector<ModLoadErrorDetails> load() {
        // Reset before each call, so a size read afterwards is not one left over from the previous
        // load.
        used = 0xFFFF;
        return app.context().load_mods(game, "", memory.get(), 0x81000000, used);
    }
    // Copies the first 16 bytes of the function's machine code. A replacement rewrites the entry,
    // so comparing two copies tells whether the function is currently replaced.
    std::array<uint8_t, 16> entry_bytes() {
        std::array<uint8_t, 16> bytes;
        std::memcpy(bytes.data(), reinterpret_cast<const void*>(host_add), bytes.size());
        return bytes;
    }

    tavrin::GuestMemory memory;
    TestApp app;
    tavrin::GameEntry game;
    uint32_t used = 0;
    tavrin_func_t* host_add = nullptr;
};

} // namespace

TEST_F(ModLoad, OneGameImagePatchAtMost) {
    for (const char* id : {"patch_a", "patch_b", "patch_c"}) {
        json m = manifest(id);
        m["display_name"] = std::string("Display ") + id;
        // The patch holds nothing but the four-character BPS marker, which is enough for the
        // conflict to be reported.
        write_mod_folder(app.mods / id, m, {{"patch.bps", "BPS1"}});
    }
    app.scan();
    const auto errors = load();
    // Three patches, one place: one mod takes it and each of the other two gets an error.
    ASSERT_EQ(errors.size(), 2u);
    std::vector<std::string> ids;
    for (const ModLoadErrorDetails& e : errors) {
        EXPECT_EQ(e.error, ModLoadError::RomPatchConflict);
        ids.push_back(e.mod_id);
        // rfind with position 0 can match only at the start, so this is a prefix test. The message
        // uses the display name, not the id, and the last letter is left open because the test
        // does not fix which patch wins.
        EXPECT_EQ(e.error_param.rfind("conflicts with Display patch_", 0), 0u) << e.error_param;
    }
    EXPECT_EQ(app.context().get_active_game_index(), ModContext::no_game);
    EXPECT_FALSE(app.context().rom_patch_applied());
}

TEST_F(ModLoad, DependenciesAreChecked) {
    struct Row {
        const char* loaded; // null: absent
        bool optional;
        ModLoadError error;
        const char* detail;
    };
    // The version is a minimum, and a "-beta" suffix does not make 1.2.0 count as older than
    // 1.2.0. An absent dependency is an error only when it is not optional.
    const Row rows[] = {
        {"1.1.9", false, ModLoadError::WrongDependencyVersion, "requires mod \"dep\" 1.2.0, got 1.1.9"},
        {"1.2.0-beta", false, ModLoadError::Good, ""},
        {nullptr, false, ModLoadError::MissingDependency, "dep"},
        {nullptr, true, ModLoadError::Good, ""},
    };
    for (const Row& row : rows) {
        // A new app for each row keeps the "dep" folder of one row from satisfying the next.
        TestApp fresh;
        json main = manifest("main");
        // The braces make a JSON array with one string, not a plain string.
        main[row.optional ? "optional_dependencies" : "dependencies"] = {"dep:1.2.0"};
        write_mod_folder(fresh.mods / "main", main);
        if (row.loaded != nullptr) {
            json dep = manifest("dep");
            dep["version"] = row.loaded;
            write_mod_folder(fresh.mods / "dep", dep);
        }
        fresh.scan();
        uint32_t size = 0;
        const auto errors = fresh.context().load_mods(game, "", memory.get(), 0x81000000, size);
        if (row.error == ModLoadError::Good) {
            EXPECT_TRUE(errors.empty()) << (row.loaded ? row.loaded : "absent");
            continue;
        }
        ASSERT_EQ(errors.size(), 1u);
        // The error belongs to the mod that has the requirement, not to the dependency.
        EXPECT_EQ(errors[0].mod_id, "main");
        EXPECT_EQ(errors[0].error, row.error);
        EXPECT_EQ(errors[0].error_param, row.detail);
    }
}

TEST_F(ModLoad, CodeModsArePlacedOneAfterAnotherAndLinked) {
    if (std::string(FIXTURE_DIR).empty()) GTEST_SKIP() << "the MIPS cross compiler is not installed";
    add_code_mod("replacer", "replace_add");
    add_code_mod("doubler", "import_other");
    app.scan();
    ASSERT_TRUE(load().empty());
    EXPECT_NE(app.context().get_active_game_index(), ModContext::no_game);
    // Becomes the highest section start below 0x8F000000; sections at or above that address do not
    // take part. As it is a start and not an end, the used size has to reach strictly past it.
    uint32_t end = 0x81000000;
    for (size_t i = 0; i < app.context().mod_count(); ++i) {
        for (uint32_t address : app.context().get_mod(i).section_load_addresses) {
            if (address < 0x8F000000) end = std::max(end, address);
        }
    }
    EXPECT_GT(used, 0u);
    EXPECT_GT(0x81000000 + used, end); // used_size covers both mods
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    ctx.r4 = 6;
    ctx.r5 = 7;
    // Called through the pointer taken before the load, so the result depends on the redirect
    // written at the function's entry.
    host_add(memory.get(), &ctx);
    EXPECT_EQ(ctx.r2, 1042u);

    // Loaded: a second load changes nothing.
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(load().empty());
    // The whole captured text is compared, so any other output during the second load fails the
    // test.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Mods already loaded!\n");
}

TEST_F(ModLoad, AFailedLinkRestoresEveryReplacedFunction) {
    if (std::string(FIXTURE_DIR).empty()) GTEST_SKIP() << "the MIPS cross compiler is not installed";
    // Has to be taken before the load, as the reference for the restored entry.
    const std::array<uint8_t, 16> before = entry_bytes();
    add_code_mod("first", "replace_add");
    add_code_mod("second", "replace_add");
    app.scan();
    const auto errors = load();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].error, ModLoadError::CodeLoadFailed);
    // Either mod may be the one refused, so the expected partner is derived from the error.
    const std::string other = errors[0].mod_id == "first" ? "second" : "first";
    EXPECT_TRUE(errors[0].error_param.ends_with(":" + other)) << errors[0].error_param;
    EXPECT_EQ(entry_bytes(), before);
    EXPECT_TRUE(app.context().get_replaced_functions().empty());

    // After the failure a load starts clean and succeeds.
    app.context().set_mod_enabled(errors[0].mod_id, false, false);
    EXPECT_TRUE(load().empty());
    // Shows that a replacement does change these bytes, which gives the equality after the failed
    // load its meaning.
    EXPECT_NE(entry_bytes(), before);
}

TEST_F(ModLoad, AFailedLoadLeavesNoLookupOfModCode) {
    if (std::string(FIXTURE_DIR).empty()) GTEST_SKIP() << "the MIPS cross compiler is not installed";
    // Entries left at the mods' addresses would point into code that the rescan frees: a
    // call through one would run freed memory.
    const auto mod_lookups = [] {
        size_t count = 0;
        // MIPS code is aligned to 4 bytes, so this step visits every possible function address in
        // the 1 MiB after the load address.
        for (uint32_t address = 0x81000000; address < 0x81100000; address += 4)
            count += tavrin::loaded_functions().contains(address) ? 1 : 0;
        return count;
    };
    // Counts the main section's functions too. Comparing the total later also catches entries left
    // outside the range that mod_lookups scans.
    const size_t before = tavrin::loaded_functions().size();
    add_code_mod("first", "replace_add");
    add_code_mod("second", "replace_add");
    app.scan();
    ASSERT_EQ(load().size(), 1u); // both replace one function: the link fails
    EXPECT_EQ(mod_lookups(), 0u);
    EXPECT_EQ(tavrin::loaded_functions().size(), before);
    app.scan();
    EXPECT_EQ(mod_lookups(), 0u);

    // A load that works enters them again, and unloading takes them out.
    app.context().set_mod_enabled("second", false, false);
    ASSERT_TRUE(load().empty());
    // Proves that the counter sees mod code, so the zeros before and after are not caused by
    // scanning the wrong range.
    EXPECT_GT(mod_lookups(), 0u);
    app.context().unload_mods();
    EXPECT_EQ(mod_lookups(), 0u);
    EXPECT_EQ(tavrin::loaded_functions().size(), before);
}
