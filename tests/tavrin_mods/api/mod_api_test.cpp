// The runtime functions exported to mods, called as translated mod code calls them: on
// guest memory with a guest heap, through the process-wide mod context with a real mod.
#include "tavrin/mods/mod_api.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "child_process.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/heap.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/overlays.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/saves.hpp"

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::mods::testing;
using nlohmann::json;
using tavrin::config::ConfigValue;

namespace {

// Widens a 32-bit console address the way a 64-bit register holds it, with bit 31 copied upwards:
// 0x80100001 becomes 0xFFFFFFFF80100001, while 0x00001000 stays as it is.
gpr vram_register(uint32_t vram) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(vram)));
}

// Writes size + 1 bytes, the last one being the zero that ends the string. Going through write_u8
// leaves the byte layout of guest memory to that function.
void put_string(uint8_t* rdram, uint32_t vram, const std::string& text) {
    for (size_t i = 0; i <= text.size(); ++i)
        tavrin::write_u8(rdram, vram + static_cast<uint32_t>(i), i < text.size() ? text[i] : 0);
}

// read_guest_string takes the address from r4, the first argument register, so an address that an
// export returned in r2 is moved there.
std::string guest_string_at(uint8_t* rdram, gpr v0) {
    tavrin_context ctx{};
    ctx.r4 = v0;
    return read_guest_string(rdram, &ctx);
}

TEST(ModApiConversions, NumericGetters) {
    const double big = 1e12;
    // Doubles are cut toward zero and then sign-extended: -2.5 becomes -2, which is
    // 0xFFFFFFFFFFFFFFFE. Values beyond 32 bits stop at the nearest signed limit, so 1e12 gives
    // 0x7FFFFFFF. A uint32_t keeps its bits and is sign-extended too. NaN, an unset value and a
    // string give 0, even the string "7", which is not parsed.
    const std::vector<std::pair<ConfigValue, uint64_t>> u32_rows = {
        {3.9, 3},
        {-2.5, 0xFFFFFFFFFFFFFFFEull},
        {true, 1},
        {false, 0},
        {ConfigValue(), 0},
        {std::string("7"), 0},
        {uint32_t{0x80000000u}, 0xFFFFFFFF80000000ull},
        {big, 0x7FFFFFFFull},
        {-big, 0xFFFFFFFF80000000ull},
        {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& [value, expected] : u32_rows)
        EXPECT_EQ(config_value_to_u32_register(value), expected) << value.index();
    // The unsigned value keeps its size as a double; read as signed it would come out as -1.
    EXPECT_EQ(config_value_to_double(uint32_t{4294967295u}), 4294967295.0);
    EXPECT_EQ(config_value_to_double(true), 1.0);
    EXPECT_EQ(config_value_to_double(false), 0.0);
    EXPECT_EQ(config_value_to_double(-2.5), -2.5);
    EXPECT_EQ(config_value_to_double(std::string("x")), 0.0);
    EXPECT_EQ(config_value_to_double(ConfigValue()), 0.0);
}

class ModApi : public ::testing::Test {
protected:
    // Order matters: the config path and the game id are set first, the mod folder is written
    // next, and then scan_mods looks for it on disk.
    void SetUp() override {
        ASSERT_TRUE(memory);
        rdram = memory.get();
        std::string pattern = (fs::temp_directory_path() / "tavrin-api-XXXXXX").string();
        // mkdtemp fills in the X characters inside pattern itself and returns the same buffer.
        app = mkdtemp(pattern.data());
        tavrin::set_config_path(app);
        add_mod_game_id("fixture");
        tavrin::init_mod_paths();
        json m = manifest("extra_teams");
        // The suffix is there to show that the version getter passes on just the three numbers.
        m["version"] = "1.2.3-beta";
        m["config_schema"] = {
            {"options",
             {{{"id", "speed"},
               {"name", "Speed"},
               {"type", "Number"},
               {"min", -10},
               {"max", 10},
               {"step", 0.1},
               {"precision", 1},
               {"default", 3.9}},
              {{"id", "name"}, {"name", "Name"}, {"type", "String"}, {"default", "Blue Jays"}},
              {{"id", "empty"}, {"name", "Empty"}, {"type", "String"}, {"default", ""}},
              {{"id", "on"}, {"name", "On"}, {"type", "Bool"}, {"default", true}}}}};
        // base_teams is declared here but not installed, which gives the dependency test its case
        // of a mod that is declared and not loaded.
        m["dependencies"] = {"base_teams"};
        write_mod_folder(app / "mods" / "extra_teams", m);
        ::testing::internal::CaptureStdout();
        scan_mods();
        ::testing::internal::GetCapturedStdout();
        // The tests hand mod index 0 to the exports, so this mod has to hold that index.
        ASSERT_EQ(get_mod_id(0), "extra_teams");
        // The heap starts above 0x80100001 and 0x80200000, where the tests place their own strings
        // and words, so allocations do not overwrite them.
        ASSERT_TRUE(tavrin::init_heap(rdram, 0x80400000u));
    }
    void TearDown() override {
        {
            // Pending saves are written before the folder is deleted, so a late one does not find
            // its folder gone. The inner scope releases the lock before the deletion.
            std::lock_guard lock(mod_context_mutex());
            mod_context().flush_saves();
        }
        std::error_code ec;
        fs::remove_all(app, ec);
    }
    // Calls an export with the option id (or other string) in a0.
    tavrin_context call(void (*function)(uint8_t*, tavrin_context*, size_t), const std::string& argument) {
        put_string(rdram, 0x80100001u, argument); // not a multiple of 4
        // The context starts zeroed and is returned by value, so a caller reads r2 or f0 from it
        // and finds 0 where the export stored nothing.
        tavrin_context ctx{};
        ctx.r4 = vram_register(0x80100001u);
        function(rdram, &ctx, 0);
        return ctx;
    }
    // Owns the guest memory; rdram below is a plain pointer into it and is valid as long as this
    // member lives.
    tavrin::GuestMemory memory;
    uint8_t* rdram = nullptr;
    fs::path app;
};

TEST_F(ModApi, ConfigGetters) {
    // The same option, default 3.9, is cut to 3 by the integer getter and kept whole by the double
    // getter. An unknown id gives 0.
    EXPECT_EQ(call(&tavrin_get_config_u32, "speed").r2, 3u);
    EXPECT_EQ(call(&tavrin_get_config_double, "speed").f0.d, 3.9);
    EXPECT_EQ(call(&tavrin_get_config_u32, "on").r2, 1u);
    EXPECT_EQ(call(&tavrin_get_config_u32, "missing").r2, 0u);
    set_mod_config_value(0, "speed", -2.5);
    EXPECT_EQ(call(&tavrin_get_config_u32, "speed").r2, 0xFFFFFFFFFFFFFFFEull);

    const tavrin_context name = call(&tavrin_get_config_string, "name");
    ASSERT_NE(name.r2, 0u);
    EXPECT_EQ(name.r2 >> 32, 0xFFFFFFFFu); // a sign-extended console address
    EXPECT_EQ(guest_string_at(rdram, name.r2), "Blue Jays");
    // An empty string still gets a guest allocation that holds just the zero byte. Address 0 is
    // the answer for an option that is not a string, as with "speed" below.
    const tavrin_context empty = call(&tavrin_get_config_string, "empty");
    ASSERT_NE(empty.r2, 0u);
    EXPECT_EQ(tavrin::read_u8(rdram, static_cast<uint32_t>(empty.r2)), 0);
    EXPECT_EQ(call(&tavrin_get_config_string, "speed").r2, 0u);

    tavrin_context free_ctx{};
    free_ctx.r4 = name.r2;
    tavrin_free_config_string(rdram, &free_ctx);
    free_ctx.r4 = 0;
    tavrin_free_config_string(rdram, &free_ctx); // nothing
}

TEST_F(ModApi, VersionPathsAndDependencies) {
    tavrin_context ctx{};
    ctx.r4 = vram_register(0x80200000u);
    ctx.r5 = vram_register(0x80200004u);
    // The third address leaves a gap after the second, so the test would notice a getter that
    // writes three words in a row instead of using each pointer.
    ctx.r6 = vram_register(0x80200010u);
    tavrin_get_mod_version(rdram, &ctx, 0);
    EXPECT_EQ(tavrin::read_u32(rdram, 0x80200000u), 1u);
    EXPECT_EQ(tavrin::read_u32(rdram, 0x80200004u), 2u);
    EXPECT_EQ(tavrin::read_u32(rdram, 0x80200010u), 3u);

    tavrin_context path{};
    tavrin_get_mod_file_path(rdram, &path, 0);
    // This mod is a folder and not a package, so its file path is the folder itself.
    EXPECT_EQ(guest_string_at(rdram, path.r2), (app / "mods" / "extra_teams").string());
    tavrin_get_mod_folder_path(rdram, &path);
    EXPECT_EQ(guest_string_at(rdram, path.r2), (app / "mods").string());

    // The two codes tell the cases apart: 1 when the mod does not declare the dependency, 2 when
    // it declares one that is not loaded.
    EXPECT_EQ(call(&tavrin_is_dependency_met, "undeclared").r2, 1u);
    EXPECT_EQ(call(&tavrin_is_dependency_met, "base_teams").r2, 2u); // declared, not loaded
}

TEST_F(ModApi, ChangeSaveFileStaysInTheModsSaveFolder) {
    tavrin::set_save_type(3);
    tavrin::init_saves(rdram, "api_game");
    call(&tavrin_change_save_file, "career");
    const fs::path expected = app / "saves" / "extra_teams" / "career.bin";
    EXPECT_EQ(tavrin::get_save_file_path(), expected);
    // Changing the save file also creates the folder named after the mod, which did not exist
    // before.
    EXPECT_TRUE(fs::is_directory(expected.parent_path()));
    tavrin_context ctx{};
    tavrin_get_save_file_path(rdram, &ctx);
    EXPECT_EQ(guest_string_at(rdram, ctx.r2), expected.string());
    // The writer is joined before child processes are started, since a forked child keeps just the
    // thread that forked it.
    tavrin::join_save_writer();

    // Three ways out of the folder: climbing at once, an absolute path, which replaces the folder
    // when paths are joined, and climbing after a step down, where "a/../../x" comes to "../x".
    for (const char* name : {"../x", "/x", "a/../../x"}) {
        // A refused name ends the program, so each call runs in a child. The parent checks for
        // exit code 1 and a message with the mod, the name and the function.
        const auto result = tavrin::testing::run_in_child([&] { call(&tavrin_change_save_file, name); });
        EXPECT_EQ(result.exit_code, 1) << name;
        EXPECT_NE(result.err.find("extra_teams"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(name), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("tavrin_change_save_file"), std::string::npos) << result.err;
    }
}

TEST_F(ModApi, StringsOfEveryLengthAndAlignmentReadBack) {
    // The zero byte at each position of a guest word, after strings starting at each byte
    // of a word, with non-zero bytes after it that must not be read.
    for (uint32_t start = 0x80200000u; start < 0x80200004u; ++start) {
        // Lengths 0 to 39 from four starting bytes put the end of the string at each position of a
        // word, many words deep.
        for (size_t length = 0; length < 40; ++length) {
            std::string text;
            // Neighbouring letters differ by 5 places and none repeats within 26, so bytes read in
            // the wrong order change the text.
            for (size_t i = 0; i < length; ++i)
                text += static_cast<char>('a' + (i * 5 + start) % 26);
            // Fills 64 bytes, more than the longest string and its zero need, so reading past the
            // end would pick up a 'z'.
            for (uint32_t i = 0; i < 64; ++i)
                tavrin::write_u8(rdram, start + i, 'z');
            put_string(rdram, start, text);
            EXPECT_EQ(guest_string_at(rdram, vram_register(start)), text)
                << "length " << length << " from " << std::hex << start;
        }
    }
}

TEST_F(ModApi, AddressesOutsideGuestMemoryEndTheProgram) {
    // A string running into the end of the writable guest memory without a zero byte.
    const uint32_t last = tavrin::guest_kseg0_base + tavrin::guest_writable_size - 4;
    for (uint32_t i = 0; i < 4; ++i)
        tavrin::write_u8(rdram, last + i, 'x');
    struct Row {
        uint32_t vram;
        const char* text;
    };
    // One row starts inside and runs out, one lies below guest memory, and one starts exactly at
    // its end. The message must show the address the string started from.
    const Row rows[] = {{last, "0x9FFFFFFC"}, {0x00001000u, "0x00001000"}, {0xA0000000u, "0xA0000000"}};
    for (const Row& row : rows) {
        const auto result = tavrin::testing::run_in_child([&] {
            tavrin_context ctx{};
            ctx.r4 = vram_register(row.vram);
            tavrin_get_config_u32(rdram, &ctx, 0);
        });
        EXPECT_EQ(result.exit_code, 1) << row.text;
        EXPECT_NE(result.err.find("tavrin_get_config_u32"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(row.text), std::string::npos) << result.err;
    }
    // The first two output addresses are valid, so this shows that the third is checked as well. A
    // word at 0x9FFFFFFE would cover 0xA0000000 and 0xA0000001.
    const auto version = tavrin::testing::run_in_child([&] {
        tavrin_context ctx{};
        ctx.r4 = vram_register(0x80000000u);
        ctx.r5 = vram_register(0x80000004u);
        ctx.r6 = vram_register(0x9FFFFFFEu); // the word would cross the end
        tavrin_get_mod_version(rdram, &ctx, 0);
    });
    EXPECT_EQ(version.exit_code, 1);
    EXPECT_NE(version.err.find("0x9FFFFFFE"), std::string::npos) << version.err;
}

TEST_F(ModApi, AFullHeapReturnsNoString) {
    // Blocks of 1 MiB use up most of the heap quickly, then blocks of 16 bytes take what is left,
    // until even a short string no longer fits.
    while (tavrin::alloc(rdram, 1 << 20) != nullptr) {
    }
    while (tavrin::alloc(rdram, 16) != nullptr) {
    }
    // A failed allocation gives the mod address 0 and the program goes on, unlike a bad address,
    // which ends it.
    EXPECT_EQ(call(&tavrin_get_config_string, "name").r2, 0u);
}

TEST_F(ModApi, ExportsAreRegistered) {
    register_mod_api_exports();
    // Exports that take the mod index as a third argument are looked up apart from those that take
    // two. Asking for one through the other lookup gives null, as the last line checks.
    EXPECT_EQ(tavrin::get_base_export_with_mod("tavrin_get_config_u32"), &tavrin_get_config_u32);
    EXPECT_EQ(tavrin::get_base_export("tavrin_free_config_string"), &tavrin_free_config_string);
    EXPECT_EQ(tavrin::get_base_export("tavrin_get_save_file_path"), &tavrin_get_save_file_path);
    EXPECT_EQ(tavrin::get_base_export("tavrin_get_mod_folder_path"), &tavrin_get_mod_folder_path);
    EXPECT_EQ(tavrin::get_base_export_with_mod("tavrin_is_dependency_met"), &tavrin_is_dependency_met);
    EXPECT_EQ(tavrin::get_base_export("tavrin_get_config_u32"), nullptr);
}

} // namespace
