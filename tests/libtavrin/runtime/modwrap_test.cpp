// The locked access to the mod context: path set-up and scanning, forwarding, copies
// that outlive a rescan, the mutex, and the fixed texts.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "runtime_fixture.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/paths.hpp"

namespace fs = std::filesystem;
using namespace tavrin::mods;

namespace {

class ModWrappers : public ::testing::Test {
protected:
    void SetUp() override {
        folder = runtime_testing::make_temp_folder("modwrap");
        tavrin::set_config_path(folder);
        std::lock_guard lock(mod_context_mutex());
        mod_context().clear_script();
        mod_context().clear_calls();
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    void script(ModContext::Script s) {
        std::lock_guard lock(mod_context_mutex());
        mod_context().set_script(std::move(s));
    }
    ModContext::Calls calls() {
        std::lock_guard lock(mod_context_mutex());
        return mod_context().calls();
    }
    fs::path folder;
};

TEST_F(ModWrappers, InitModPathsCreatesTheFoldersAndTellsTheContext) {
    tavrin::init_mod_paths();
    EXPECT_TRUE(fs::is_directory(folder / "mods"));
    EXPECT_TRUE(fs::is_directory(folder / "mod_config"));
    EXPECT_EQ(calls().mods_config_path, folder / "mods.json");
    EXPECT_EQ(calls().mod_config_directory, folder / "mod_config");
    EXPECT_EQ(tavrin::get_mods_directory(), folder / "mods");
}

TEST_F(ModWrappers, ScanPrintsOneLinePerBrokenModAndStillAppliesTheModList) {
    ModContext::Script s;
    s.open_errors.push_back({folder / "mods" / "broken.vtm", ModOpenError::InvalidZip, ""});
    s.open_errors.push_back({folder / "mods" / "odd", ModOpenError::MissingManifestField, "id"});
    script(std::move(s));

    ::testing::internal::CaptureStdout();
    scan_mods();
    const std::string out = ::testing::internal::GetCapturedStdout();

    const std::string mods = (folder / "mods").string();
    EXPECT_EQ(out, "Error opening mod " + mods + "/broken.vtm: Mod is an invalid zip file ()\n" +
                       "Error opening mod " + mods + "/odd: Missing required field in mod.json (id)\n");
    ASSERT_EQ(calls().opened_folders.size(), 1u);
    EXPECT_EQ(calls().opened_folders[0], folder / "mods");
    EXPECT_EQ(calls().apply_mods_json, 1u);
}

TEST_F(ModWrappers, ScanWithoutErrorsPrintsNothing) {
    ::testing::internal::CaptureStdout();
    scan_mods();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(calls().apply_mods_json, 1u);
}

// Schema, configuration and thumbnail are the caller's own: a rescan (here: the
// context's data replaced) leaves what the UI holds intact.
TEST_F(ModWrappers, SchemaConfigurationAndThumbnailOutliveARescan) {
    ModContext::Script s;
    s.thumbnail = {'P', 'N', 'G'};
    tavrin::config::ConfigOption option;
    option.id = "speed";
    s.schema.options.push_back(option);
    s.schema.options_by_id["speed"] = 0;
    s.config = std::make_shared<tavrin::config::Config>();
    script(std::move(s));

    std::vector<char> thumbnail = get_mod_thumbnail("any");
    tavrin::config::ConfigSchema schema = get_mod_config_schema("any");
    std::shared_ptr<tavrin::config::Config> config = get_mod_config("any");
    std::weak_ptr<tavrin::config::Config> watch = config;

    close_mods();
    script(ModContext::Script{});

    EXPECT_EQ(thumbnail, (std::vector<char>{'P', 'N', 'G'}));
    ASSERT_EQ(schema.options.size(), 1u);
    EXPECT_EQ(schema.options[0].id, "speed");
    EXPECT_FALSE(watch.expired());
    EXPECT_TRUE(get_mod_thumbnail("any").empty());
    EXPECT_EQ(get_mod_config("any"), nullptr);
}

TEST_F(ModWrappers, WrappersWaitForTheModContextMutex) {
    std::atomic<bool> done{false};
    std::unique_lock lock(mod_context_mutex());
    std::thread caller([&] {
        enable_mod("some.mod", true);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    lock.unlock();
    caller.join();
    EXPECT_TRUE(done.load());
    ASSERT_EQ(calls().enabled.size(), 1u);
    EXPECT_EQ(calls().enabled[0], (std::pair<std::string, bool>{"some.mod", true}));
}

TEST_F(ModWrappers, ForwardsRegistrationsAndTheLatestGameMode) {
    ModContentType type;
    type.content_filename = "lumo.json";
    type.allow_runtime_toggle = true;
    const ModContentTypeId id = register_content_type(type);
    EXPECT_TRUE(register_container_type("lmz", {id}, false));
    EXPECT_FALSE(register_container_type("lmz", {id}, false));
    EXPECT_FALSE(register_container_type("a.b", {id}, false));
    ASSERT_EQ(calls().content_types.size(), 1u);
    EXPECT_EQ(calls().content_types[0].content_filename, "lumo.json");

    set_latest_game_mode("night");
    EXPECT_EQ(get_latest_game_mode(), "night");
}

TEST_F(ModWrappers, RegisteringAGameRegistersItsModGameId) {
    // The only registration in this program: the plain game has no mod game id, the
    // modded one gives "fixture".
    runtime_testing::register_fixture();
    EXPECT_EQ(calls().mod_game_ids, std::vector<std::string>{runtime_testing::mod_game_id});
}

TEST(ModTexts, DeprecationReasons) {
    const std::pair<int, const char*> rows[] = {
        {0, "Reason is unknown"},
        {1, "This mod has already been integrated into the game"},
        {2, "This version of the mod is known to cause issues. Please update it"},
        {3, "This mod is known to cause issues. Please uninstall it"},
        {4, "Reason is unknown"},
        {-1, "Reason is unknown"},
    };
    for (const auto& [reason, text] : rows)
        EXPECT_EQ(get_mod_deprecation_reason_text(reason), text) << reason;
}

TEST(ModTexts, LoadAndOpenErrorsOutsideTheirTables) {
    EXPECT_EQ(error_message(ModLoadError::CodeLoadFailed), "Failed to load mod code");
    EXPECT_EQ(error_message(static_cast<ModLoadError>(8)), "Unknown mod loading error 8");
    EXPECT_EQ(error_message(static_cast<ModLoadError>(-1)), "Unknown mod loading error -1");
    EXPECT_EQ(error_message(ModOpenError::DuplicateMod), "Duplicate mod found");
    EXPECT_EQ(error_message(static_cast<ModOpenError>(21)), "Unknown mod opening error: 21");
}

} // namespace
