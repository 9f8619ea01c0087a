// The locked access to the mod context: path set-up and scanning, forwarding, copies
// that outlive a rescan, the mutex, and the fixed texts. The process-wide context works
// on real mod folders and packages in a fresh application folder per test.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "runtime_fixture.hpp"
#include "tavrin/mod_access.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/zip/test_writer.hpp"

namespace fs = std::filesystem;
using namespace tavrin::mods;
using nlohmann::json;
using tavrin::mods::testing::manifest;
using tavrin::mods::testing::read_text;
using tavrin::mods::testing::write_mod_folder;
using tavrin::mods::testing::write_mod_package;

namespace {

// Runs the process-wide mod context through its free-function wrappers, against real files on
// disk. A test writes mod folders or packages under the temporary folder, calls scan() to load
// them, then asks the wrappers what the context now holds. Changes reach mods.json and mod_config
// only after flush(), so tests that read those files back flush first. Because the context
// outlives a single test, the set-up scans an empty folder and the teardown flushes before it
// deletes anything. Code that reaches mod_context() directly holds mod_context_mutex() while doing
// so.
class ModWrappers : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_testing::register_fixture();
        folder = runtime_testing::make_temp_folder("modwrap");
        tavrin::set_config_path(folder);
        // Needs the configuration path set just before, because the mods and mod_config folders
        // are created beneath it.
        tavrin::init_mod_paths();
        mods = folder / "mods";
        ::testing::internal::CaptureStdout();
        scan_mods(); // an empty folder: no mods left from another test
        ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override {
        // Pending saves are written while their folder still exists; they must not be left over
        // for the next test's folder.
        flush();
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    static void flush() {
        std::lock_guard lock(mod_context_mutex());
        mod_context().flush_saves();
    }
    // Returns what the scan printed, since errors in mods are reported on standard output.
    // GoogleTest allows one capture at a time, so a test must not call this inside a capture of
    // its own.
    std::string scan() {
        ::testing::internal::CaptureStdout();
        scan_mods();
        return ::testing::internal::GetCapturedStdout();
    }
    fs::path folder;
    fs::path mods;
};

TEST_F(ModWrappers, InitModPathsCreatesTheFoldersAndTellsTheContext) {
    EXPECT_TRUE(fs::is_directory(folder / "mods"));
    EXPECT_TRUE(fs::is_directory(folder / "mod_config"));
    EXPECT_EQ(tavrin::get_mods_directory(), folder / "mods");

    json m = manifest("a");
    // The outer brace level of the options value is the array, the next one an option object, the
    // innermost its key and value pairs.
    m["config_schema"] = {
        {"options", {{{"id", "on"}, {"name", "On"}, {"type", "Bool"}, {"default", false}}}}};
    write_mod_folder(mods / "a", m);
    scan();
    enable_mod("a", false);
    // True differs from the schema's default of false, so finding it in the file proves that this
    // call was saved.
    set_mod_config_value_by_id("a", "on", true);
    flush();
    // Braces around one string build the array ["a"], not the plain string.
    EXPECT_EQ(json::parse(read_text(folder / "mods.json"))["mod_order"], json{"a"});
    EXPECT_EQ(json::parse(read_text(folder / "mod_config" / "a.json"))["storage"]["on"], true);
}

TEST_F(ModWrappers, ScanPrintsOneLinePerBrokenModAndStillAppliesTheModList) {
    tavrin::zip::testing::write_file(mods / "broken.vtm", tavrin::zip::testing::bytes_of("no zip"));
    json odd = manifest("odd");
    odd.erase("id");
    write_mod_folder(mods / "odd", odd);
    write_mod_package(mods / "good.vtm", manifest("good"));
    // The list lies beside the mods folder, not in it. "good" is in mod_order but not in
    // enabled_mods, which marks it as known and switched off.
    write_mod_folder(folder, nullptr, {{"mods.json", R"({"enabled_mods":[],"mod_order":["good"]})"}});

    const std::string out = scan();
    const std::string base = mods.string();
    // The parentheses hold the error's detail: empty for a bad zip, the field name "id" for the
    // incomplete manifest below.
    EXPECT_NE(out.find("Error opening mod " + base + "/broken.vtm: Mod is an invalid zip file ()\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Error opening mod " + base + "/odd: Missing required field in mod.json (id)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Error opening mod " + base + "/good.vtm"), std::string::npos);
    // The list was applied: the saved mod stays disabled although enabled by default.
    EXPECT_TRUE(get_details_for_mod("good").has_value());
    EXPECT_FALSE(is_mod_enabled("good"));
}

TEST_F(ModWrappers, ScanWithoutErrorsPrintsNothing) {
    // A list without enabled_mods and mod_order is accepted silently.
    write_mod_folder(folder, nullptr, {{"mods.json", R"({"latest_game_mode":"night"})"}});
    EXPECT_EQ(scan(), "");
    EXPECT_EQ(get_latest_game_mode(), "night");
}

// Schema, configuration and thumbnail are the caller's own: a rescan leaves what the UI
// holds intact.
TEST_F(ModWrappers, SchemaConfigurationAndThumbnailOutliveARescan) {
    json m = manifest("any");
    m["config_schema"] = {{"options", {{{"id", "speed"}, {"name", "Speed"}, {"type", "String"}}}}};
    write_mod_folder(mods / "any", m, {{"thumb.png", "PNG"}});
    scan();

    std::vector<char> thumbnail = get_mod_thumbnail("any");
    tavrin::config::ConfigSchema schema = get_mod_config_schema("any");
    std::shared_ptr<tavrin::config::Config> config = get_mod_config("any");
    std::weak_ptr<tavrin::config::Config> watch = config;

    // The mods are closed before their files are deleted, and the second scan then finds the
    // folder gone.
    close_mods();
    fs::remove_all(mods / "any");
    scan();

    EXPECT_EQ(thumbnail, (std::vector<char>{'P', 'N', 'G'}));
    ASSERT_EQ(schema.options.size(), 1u);
    EXPECT_EQ(schema.options[0].id, "speed");
    EXPECT_FALSE(watch.expired());
    // Asking for a mod that is gone gives an empty thumbnail and a null configuration, not an
    // exception.
    EXPECT_TRUE(get_mod_thumbnail("any").empty());
    EXPECT_EQ(get_mod_config("any"), nullptr);
}

TEST_F(ModWrappers, WrappersWaitForTheModContextMutex) {
    json m = manifest("some_mod");
    // Off by default, so the mod can end up enabled only through the thread's call.
    m["enabled_by_default"] = false;
    write_mod_folder(mods / "some_mod", m);
    scan();
    std::atomic<bool> done{false};
    // Taken before the thread exists, so enable_mod cannot get in first.
    std::unique_lock lock(mod_context_mutex());
    std::thread caller([&] {
        enable_mod("some_mod", true);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load());
    // Must come before the join: the thread cannot finish while this lock is held.
    lock.unlock();
    caller.join();
    EXPECT_TRUE(done.load());
    EXPECT_TRUE(is_mod_enabled("some_mod"));
}

TEST_F(ModWrappers, ForwardsRegistrationsAndTheLatestGameMode) {
    ModContentType type;
    type.content_filename = "lumo.json";
    type.allow_runtime_toggle = true;
    const ModContentTypeId id = register_content_type(type);
    EXPECT_GE(id, 2u);
    EXPECT_TRUE(register_container_type("lmz", {id}, false));
    EXPECT_FALSE(register_container_type("lmz", {id}, false));
    // An extension with a dot inside is refused with false, just like the repeated "lmz".
    EXPECT_FALSE(register_container_type("a.b", {id}, false));
    {
        // The inner scope releases the mutex before the wrappers below need it.
        std::lock_guard lock(mod_context_mutex());
        EXPECT_EQ(mod_context().get_content_type(id).content_filename, "lumo.json");
    }
    // The package has no manifest, so its id comes from the file name: "textures.lmz" becomes
    // "textures".
    write_mod_package(mods / "textures.lmz", nullptr, {{"lumo.json", "{}"}});
    scan();
    EXPECT_EQ(get_mod_id_from_filename("textures.lmz"), "textures");

    set_latest_game_mode("night");
    EXPECT_EQ(get_latest_game_mode(), "night");
    flush();
    EXPECT_EQ(json::parse(read_text(folder / "mods.json"))["latest_game_mode"], "night");
}

TEST_F(ModWrappers, RegisteringAGameRegistersItsModGameId) {
    // The only registration in this program: the plain game has no mod game id, the
    // modded one gives "fixture" (index 0; the count is 1).
    EXPECT_EQ(add_mod_game_id(runtime_testing::mod_game_id), 1u);
    write_mod_folder(mods / "a", manifest("a", runtime_testing::mod_game_id));
    EXPECT_EQ(scan().find("Error"), std::string::npos);
    EXPECT_EQ(get_all_mod_details(runtime_testing::mod_game_id).size(), 1u);
}

// Codes 1 to 3 have their own text; 0 and the values just past both ends, 4 and -1, share the
// fallback.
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
    // This fallback has a colon before the number, unlike the loading one.
    EXPECT_EQ(error_message(static_cast<ModOpenError>(21)), "Unknown mod opening error: 21");
}

} // namespace
