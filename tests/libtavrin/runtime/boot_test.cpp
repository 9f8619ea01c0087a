// The game status, the start request and the boot of the "Game Start Thread", driven
// one step at a time on the test's thread.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "runtime_fixture.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/heap.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/pi.hpp"
#include "tavrin/runtime.hpp"
#include "tavrin/saves.hpp"

#ifndef BOOT_FIXTURE_DIR
#define BOOT_FIXTURE_DIR "" // no fixture mods without the MIPS cross compiler
#endif

namespace fs = std::filesystem;
using namespace runtime_testing;
using tavrin::GameStatus;
using tavrin::mods::ModLoadError;
using tavrin::mods::testing::manifest;
using tavrin::mods::testing::write_mod_folder;

namespace {

constexpr const char* stored_rom_text = "Error opening stored ROM! Please restart this program.";

class Boot : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory);
        register_fixture();
        tavrin::detail::reset_runtime_state();
        reset_observations();
        Messages::install();
        Messages::clear();
        {
            // A boot of an earlier test left its mods loaded.
            std::lock_guard lock(tavrin::mods::mod_context_mutex());
            tavrin::mods::mod_context().unload_mods();
        }
        folder = make_temp_folder("boot");
        tavrin::set_config_path(folder);
        tavrin::init_mod_paths();
        scan();
        tavrin::reset_context(context);
    }
    void TearDown() override {
        tavrin::join_save_writer();
        {
            // The latest game mode's write lands before the folder goes.
            std::lock_guard lock(tavrin::mods::mod_context_mutex());
            tavrin::mods::mod_context().flush_saves();
        }
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void select(const char* game_id) {
        ASSERT_EQ(tavrin::select_rom(write_image(folder), game_id), tavrin::RomValidationError::Good);
    }
    // Scans the application folder's mods (their opening lines are not of interest).
    void scan() {
        ::testing::internal::CaptureStdout();
        tavrin::mods::scan_mods();
        ::testing::internal::GetCapturedStdout();
    }
    void add_mod(const std::string& id, const nlohmann::json& changes = nlohmann::json::object(),
                 const tavrin::mods::testing::ModFiles& files = {}) {
        nlohmann::json m = manifest(id, mod_game_id);
        if (changes.is_object()) m.update(changes);
        write_mod_folder(folder / "mods" / id, m, files);
    }
    bool step() { return tavrin::game_start_step(memory.get(), &context); }
    // The step, with what the mod load printed.
    bool step_printing(std::string& out) {
        ::testing::internal::CaptureStdout();
        const bool done = step();
        out = ::testing::internal::GetCapturedStdout();
        return done;
    }

    tavrin::GuestMemory memory;
    tavrin_context context{};
    fs::path folder;
};

TEST_F(Boot, BootsTheStoredImageIntoGuestMemory) {
    select(plain_game_id);
    tavrin::start_game(plain_game_id, "");
    EXPECT_EQ(tavrin::get_game_status(), GameStatus::Running);
    EXPECT_TRUE(tavrin::is_game_started());

    EXPECT_TRUE(step());
    const Observations& o = observations();
    EXPECT_EQ(o.entries.load(), 1);
    EXPECT_EQ(o.boot_words[0], 1u);
    EXPECT_EQ(o.boot_words[1], 0xB0000000u);
    EXPECT_EQ(o.boot_words[2], 0u);
    EXPECT_EQ(o.boot_words[3], 0x800000u);
    EXPECT_EQ(o.first_boot_word, rom_word(0x1000));
    EXPECT_EQ(tavrin::read_u32(memory.get(), entry_address + 0xFFFFC),
              rom_word(0x100FFC));                                           // last word of 1 MiB
    EXPECT_EQ(tavrin::read_u32(memory.get(), entry_address + 0x100000), 0u); // nothing beyond
    EXPECT_EQ(o.patch, patch_bytes);
    EXPECT_EQ(o.heap_start, tavrin::mod_load_address);
    EXPECT_TRUE(o.module_loaded);
    EXPECT_EQ(o.add_result, 42u);
    EXPECT_EQ(context.f_odd, &context.f0.u32h);
    EXPECT_EQ(context.fr_mode, 0);
    EXPECT_EQ(tavrin::get_save_type(), 1u);
    EXPECT_EQ(tavrin::save_buffer_size(), 512u);
    EXPECT_EQ(tavrin::get_save_file_path(), folder / "saves" / (std::string(plain_game_id) + ".bin"));
    EXPECT_TRUE(Messages::taken().empty());
}

// A game without a mod game id never asks the mod context to load: its enabled mods
// (all made for the modded game) stay out, and nothing reports an unknown game.
TEST_F(Boot, AGameWithoutModsLoadsNone) {
    add_mod("plain_mod");
    scan();
    select(plain_game_id);
    tavrin::start_game(plain_game_id, "");
    std::string out;
    EXPECT_TRUE(step_printing(out));
    EXPECT_EQ(out.find("Loading mod"), std::string::npos);
    EXPECT_EQ(observations().entries.load(), 1);
    EXPECT_TRUE(Messages::taken().empty());
}

// Mods of the chosen game mode load; the heap starts at the mod load address when the
// mods place no code.
TEST_F(Boot, ModsOfTheGameModeLoadAndTheHeapStartsAtTheirAddress) {
    add_mod("plain_mod");
    add_mod("night", {{"custom_gamemode", true}});
    add_mod("day", {{"custom_gamemode", true}});
    scan();
    select(modded_game_id);
    tavrin::start_game(modded_game_id, "night");

    std::string out;
    EXPECT_TRUE(step_printing(out));
    EXPECT_NE(out.find("Loading mod plain_mod\n"), std::string::npos);
    EXPECT_NE(out.find("Loading mod night\n"), std::string::npos);
    EXPECT_EQ(out.find("Loading mod day"), std::string::npos);
    EXPECT_EQ(tavrin::mods::get_latest_game_mode(), "night");
    EXPECT_EQ(observations().heap_start, 0x81000000u);
    EXPECT_TRUE(Messages::taken().empty());
}

TEST_F(Boot, TheHeapFollowsPlacedModCode) {
    const std::string fixture = std::string(BOOT_FIXTURE_DIR).empty()
                                    ? std::string()
                                    : std::string(BOOT_FIXTURE_DIR) + "/mods_events_mod";
    if (fixture.empty()) GTEST_SKIP() << "the MIPS cross compiler is not installed";
    add_mod("code_mod", nlohmann::json::object(),
            {{"mod_syms.bin", tavrin::mods::testing::read_bytes(fixture + "/mod_syms.bin")},
             {"mod_binary.bin", tavrin::mods::testing::read_bytes(fixture + "/mod_binary.bin")}});
    scan();
    select(modded_game_id);
    tavrin::start_game(modded_game_id, "");
    std::string out;
    ASSERT_TRUE(step_printing(out));
    EXPECT_NE(out.find("Loading mod code_mod\n"), std::string::npos);
    EXPECT_EQ(observations().entries.load(), 1);

    // The mod's sections from 0x81000000 on; the heap right after them and their gap.
    uint32_t last = 0;
    {
        std::lock_guard lock(tavrin::mods::mod_context_mutex());
        const tavrin::mods::ModContext& c = tavrin::mods::mod_context();
        for (size_t i = 0; i < c.mod_count(); ++i) {
            if (c.get_mod_id(i) != "code_mod") continue;
            const std::vector<uint32_t>& placed = c.get_mod(i).section_load_addresses;
            ASSERT_FALSE(placed.empty());
            EXPECT_EQ(placed[0], 0x81000000u);
            for (uint32_t address : placed)
                if (address < 0x8F000000u) last = std::max(last, address);
        }
    }
    EXPECT_GT(observations().heap_start, last + 0x400);
    EXPECT_EQ(observations().heap_start % 16, 0u);
}

namespace {

// A BPS patch of an image of `size` bytes that writes `bytes` at `offset` (source reads
// around one target read).
std::string bps_patch(std::span<const uint8_t> source, size_t offset, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out = {'B', 'P', 'S', '1'};
    const auto num = [&](uint64_t n) {
        for (;;) {
            const uint8_t x = n & 0x7F;
            n >>= 7;
            if (n == 0) {
                out.push_back(0x80 | x);
                return;
            }
            out.push_back(x);
            n--;
        }
    };
    const auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    std::vector<uint8_t> target(source.begin(), source.end());
    std::copy(bytes.begin(), bytes.end(), target.begin() + static_cast<std::ptrdiff_t>(offset));
    num(source.size());
    num(target.size());
    num(0);
    num((offset - 1) << 2 | 0); // source read up to the change
    num((bytes.size() - 1) << 2 | 1);
    out.insert(out.end(), bytes.begin(), bytes.end());
    num((source.size() - offset - bytes.size() - 1) << 2 | 0);
    put32(static_cast<uint32_t>(crc32_z(0, source.data(), source.size())));
    put32(static_cast<uint32_t>(crc32_z(0, target.data(), target.size())));
    put32(static_cast<uint32_t>(crc32_z(0, out.data(), out.size())));
    return std::string(out.begin(), out.end());
}

} // namespace

// A game image patch that changes the boot segment reaches guest memory too, not only
// later cartridge reads.
TEST_F(Boot, APatchedBootSegmentIsCopiedAgain) {
    const std::string stored = tavrin::mods::testing::read_bytes(write_image(folder));
    const std::span<const uint8_t> image(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    ASSERT_GT(image.size(), 0x3000u);
    add_mod("patcher", nlohmann::json::object(),
            {{"patch.bps", bps_patch(image, 0x1000, {0xCA, 0xFE, 0xF0, 0x0D})}});
    scan();
    select(modded_game_id);
    tavrin::start_game(modded_game_id, "");
    std::string out;
    ASSERT_TRUE(step_printing(out)) << Messages::taken().size();
    EXPECT_EQ(observations().first_boot_word, 0xCAFEF00Du);
    const std::span<const uint8_t> patched = tavrin::get_rom();
    EXPECT_EQ(patched[0x1000], 0xCA);
    EXPECT_EQ(patched[0x1003], 0x0D);
}

// The failed attempt leaves the heap and the saves as they were: a heap and a save file
// of an earlier session stand in for them here.
TEST_F(Boot, ModLoadErrorsAreShownAndTheLauncherReturns) {
    ASSERT_TRUE(tavrin::init_heap(memory.get(), 0x81400000u));
    tavrin::set_save_type(3);
    tavrin::init_saves(memory.get(), "earlier");
    const fs::path earlier_save = tavrin::get_save_file_path();

    add_mod("one_mod", {{"display_name", "Mod One"}, {"minimum_tavrin_version", "99.0.0"}});
    add_mod("other_mod", {}, {{"mod_syms.bin", "symbols"}});
    scan();
    select(modded_game_id);
    tavrin::start_game(modded_game_id, "");

    std::string out;
    EXPECT_FALSE(step_printing(out));
    EXPECT_EQ(tavrin::get_game_status(), GameStatus::Idle);
    EXPECT_FALSE(tavrin::is_game_started());
    EXPECT_EQ(observations().entries.load(), 0);
    ASSERT_EQ(Messages::taken().size(), 1u);
    const std::string text = Messages::taken()[0];
    EXPECT_EQ(text.rfind("Error loading mods:\n\n", 0), 0u) << text;
    EXPECT_NE(text.find("Mod One: Mod requires a newer version of this project (99.0.0)\n"),
              std::string::npos)
        << text;
    // The first failing step stops the load: the code mod's own error comes only once the
    // version is no longer in the way.
    EXPECT_EQ(text.find("other_mod"), std::string::npos) << text;
    EXPECT_EQ(tavrin::heap_start_offset(), 0x01400000u);
    EXPECT_EQ(tavrin::get_save_file_path(), earlier_save);
    EXPECT_EQ(tavrin::save_buffer_size(), 32768u);

    tavrin::mods::enable_mod("one_mod", false);
    tavrin::start_game(modded_game_id, "");
    EXPECT_FALSE(step_printing(out));
    ASSERT_EQ(Messages::taken().size(), 2u);
    EXPECT_NE(Messages::taken()[1].find(
                  "other_mod: Failed to load mod code (Mod has a symbol file but no binary file)\n"),
              std::string::npos)
        << Messages::taken()[1];

    // The user disables the broken mods; a second request boots.
    tavrin::mods::enable_mod("other_mod", false);
    tavrin::start_game(modded_game_id, "");
    EXPECT_TRUE(step_printing(out));
    EXPECT_EQ(observations().entries.load(), 1);
    EXPECT_EQ(observations().heap_start, 0x81000000u);
}

TEST_F(Boot, MissingStoredImageReturnsToTheLauncher) {
    tavrin::start_game(plain_game_id, "");
    EXPECT_FALSE(step());
    EXPECT_EQ(tavrin::get_game_status(), GameStatus::Idle);
    EXPECT_EQ(observations().entries.load(), 0);
    EXPECT_EQ(Messages::taken(), std::vector<std::string>{stored_rom_text});

    select(plain_game_id);
    tavrin::start_game(plain_game_id, "");
    EXPECT_TRUE(step());
    EXPECT_EQ(observations().entries.load(), 1);
}

TEST_F(Boot, AnImageOfTheSameGameFromAnEarlierAttemptIsUsed) {
    select(plain_game_id);
    tavrin::start_game(plain_game_id, "");
    ASSERT_TRUE(step());
    fs::remove(folder / (std::string(plain_game_id) + ".z64"));

    tavrin::start_game(plain_game_id, "");
    EXPECT_TRUE(step());
    EXPECT_EQ(Messages::taken(), std::vector<std::string>{stored_rom_text});
    EXPECT_EQ(observations().entries.load(), 2);
}

TEST_F(Boot, AnotherGamesImageInTheStoreIsNeverBooted) {
    select(plain_game_id);
    tavrin::start_game(plain_game_id, "");
    ASSERT_TRUE(step());

    tavrin::start_game(modded_game_id, ""); // never selected: no stored copy
    EXPECT_FALSE(step());
    EXPECT_EQ(tavrin::get_game_status(), GameStatus::Idle);
    EXPECT_EQ(observations().entries.load(), 1);
}

TEST_F(Boot, QuitWhileIdleEndsTheThread) {
    tavrin::quit();
    EXPECT_EQ(tavrin::get_game_status(), GameStatus::Quit);
    EXPECT_TRUE(step());
    // No start is accepted any more.
    tavrin::start_game(plain_game_id, "");
    EXPECT_EQ(tavrin::get_game_status(), GameStatus::Quit);
    EXPECT_FALSE(tavrin::find_current_game_id().has_value());
    EXPECT_THROW(tavrin::get_current_game_id(), std::bad_optional_access);
    EXPECT_EQ(observations().entries.load(), 0);
}

// A quit between the start request and the boot: the status stays Running, nothing
// boots, and the lookups made by console threads and save switches still answer.
TEST_F(Boot, QuitRightAfterTheStartRequestBootsNothing) {
    select(plain_game_id);
    tavrin::start_game(plain_game_id, "");
    tavrin::quit();
    EXPECT_EQ(tavrin::get_game_status(), GameStatus::Running);
    EXPECT_TRUE(step());
    EXPECT_EQ(observations().entries.load(), 0);
    EXPECT_EQ(tavrin::get_current_game_id(), plain_game_id);
    EXPECT_NO_THROW(tavrin::run_thread_start_callback(memory.get(), &context));
    EXPECT_EQ(observations().thread_start_callbacks.load(), 1);
}

TEST_F(Boot, ThreadStartCallbackWithoutACurrentGameDoesNothing) {
    EXPECT_NO_THROW(tavrin::run_thread_start_callback(memory.get(), &context));
    tavrin::quit();
    EXPECT_NO_THROW(tavrin::run_thread_start_callback(memory.get(), &context));
    EXPECT_EQ(observations().thread_start_callbacks.load(), 0);
}

// The user closes the window while the mod error is on screen: the thread must not
// wait for a start request that can no longer come.
TEST_F(Boot, QuitDuringAFailedBootEndsTheThread) {
    add_mod("code_mod", {}, {{"mod_syms.bin", "symbols"}});
    scan();
    vireomodern::error_handling::set_callbacks({[](const char*) { tavrin::quit(); }});
    select(modded_game_id);
    tavrin::start_game(modded_game_id, "");
    std::string out;
    EXPECT_FALSE(step_printing(out));
    EXPECT_EQ(tavrin::get_game_status(), GameStatus::Quit);
    EXPECT_TRUE(step());
}

} // namespace
