// The game status, the start request and the boot of the "Game Start Thread", driven
// one step at a time on the test's thread.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "runtime_fixture.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/heap.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/runtime.hpp"
#include "tavrin/saves.hpp"

namespace fs = std::filesystem;
using namespace runtime_testing;
using tavrin::GameStatus;
using tavrin::mods::ModLoadError;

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
            std::lock_guard lock(tavrin::mods::mod_context_mutex());
            tavrin::mods::mod_context().clear_script();
            tavrin::mods::mod_context().clear_calls();
        }
        folder = make_temp_folder("boot");
        tavrin::set_config_path(folder);
        tavrin::reset_context(context);
    }
    void TearDown() override {
        tavrin::join_save_writer();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void select(const char* game_id) {
        ASSERT_EQ(tavrin::select_rom(write_image(folder), game_id), tavrin::RomValidationError::Good);
    }
    void script(tavrin::mods::ModContext::Script s) {
        std::lock_guard lock(tavrin::mods::mod_context_mutex());
        tavrin::mods::mod_context().set_script(std::move(s));
    }
    tavrin::mods::ModContext::Calls mod_calls() {
        std::lock_guard lock(tavrin::mods::mod_context_mutex());
        return tavrin::mods::mod_context().calls();
    }
    bool step() { return tavrin::game_start_step(memory.get(), &context); }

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
    // A game without a mod game id never asks the mod context to load.
    EXPECT_EQ(mod_calls().load_mods, 0u);
    EXPECT_TRUE(Messages::taken().empty());
}

TEST_F(Boot, ModsLoadFromTheirAddressAndTheHeapFollowsThem) {
    tavrin::mods::ModContext::Script s;
    s.used_size = 0x2345;
    script(std::move(s));
    select(modded_game_id);
    tavrin::start_game(modded_game_id, "night");

    EXPECT_TRUE(step());
    EXPECT_EQ(mod_calls().load_mods, 1u);
    EXPECT_EQ(mod_calls().last_load_address, 0x81000000u);
    EXPECT_EQ(mod_calls().last_game_mode, "night");
    EXPECT_EQ(tavrin::mods::get_latest_game_mode(), "night");
    EXPECT_EQ(observations().heap_start, 0x81002350u); // 0x81002345 rounded up to 16
}

// The failed attempt leaves the heap and the saves as they were: a heap and a save file
// of an earlier session stand in for them here.
TEST_F(Boot, ModLoadErrorsAreShownAndTheLauncherReturns) {
    ASSERT_TRUE(tavrin::init_heap(memory.get(), 0x81400000u));
    tavrin::set_save_type(3);
    tavrin::init_saves(memory.get(), "earlier");
    const fs::path earlier_save = tavrin::get_save_file_path();

    tavrin::mods::ModContext::Script s;
    s.load_results.push_back({{"one.mod", ModLoadError::MissingDependency, "two.mod"},
                              {"other.mod", ModLoadError::CodeLoadFailed, ""}});
    tavrin::mods::ModDetails known;
    known.mod_id = "one.mod";
    known.display_name = "Mod One";
    s.known_mods.push_back(known);
    script(std::move(s));
    select(modded_game_id);
    tavrin::start_game(modded_game_id, "");

    EXPECT_FALSE(step());
    EXPECT_EQ(tavrin::get_game_status(), GameStatus::Idle);
    EXPECT_FALSE(tavrin::is_game_started());
    EXPECT_EQ(observations().entries.load(), 0);
    EXPECT_EQ(Messages::taken(), std::vector<std::string>{"Error loading mods:\n\n"
                                                          "Mod One: Missing dependency (two.mod)\n"
                                                          "other.mod: Failed to load mod code\n"});
    EXPECT_EQ(tavrin::heap_start_offset(), 0x01400000u);
    EXPECT_EQ(tavrin::get_save_file_path(), earlier_save);
    EXPECT_EQ(tavrin::save_buffer_size(), 32768u);

    // A second request boots again (the script has no more errors).
    tavrin::start_game(modded_game_id, "");
    EXPECT_TRUE(step());
    EXPECT_EQ(observations().entries.load(), 1);
    EXPECT_EQ(observations().heap_start, 0x81000000u);
    EXPECT_EQ(mod_calls().load_mods, 2u);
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
    tavrin::mods::ModContext::Script s;
    s.load_results.push_back({{"one.mod", ModLoadError::InvalidGame, ""}});
    script(std::move(s));
    vireomodern::error_handling::set_callbacks({[](const char*) { tavrin::quit(); }});
    select(modded_game_id);
    tavrin::start_game(modded_game_id, "");
    EXPECT_FALSE(step());
    EXPECT_EQ(tavrin::get_game_status(), GameStatus::Quit);
    EXPECT_TRUE(step());
}

} // namespace
