// The mod context's enabled set and load order: restoring them from "mods.json" after a
// scan, enabling with required dependencies, moving, what a running game allows, the
// program version check at load and the interim load.
#include <gtest/gtest.h>

#include <algorithm>

#include "tavrin/game_registry.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/test_mods.hpp"

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::mods::testing;
using nlohmann::json;

namespace {

// The null manifest means that the list text is all this call supplies for the application root.
void write_list(TestApp& app, const json& list, const std::string& name = "mods.json") {
    write_mod_folder(app.root, nullptr, {{name, list.dump()}});
}

// Takes a copy, so the caller's vector keeps its order while the result can be compared regardless
// of listing order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Asks is_mod_enabled for each mod, which does not count mods that are on merely as a dependency.
// The result is sorted, so expected lists have to be in alphabetical order too.
std::vector<std::string> enabled_ids(const ModContext& c) {
    std::vector<std::string> ids;
    for (size_t i = 0; i < c.mod_count(); ++i)
        if (c.is_mod_enabled(c.get_mod_id(i))) ids.push_back(c.get_mod_id(i));
    return sorted(ids);
}

// Writes the mods (folder name = id) with the given manifest changes.
void write_mods(TestApp& app, const std::vector<std::pair<std::string, json>>& mods) {
    for (const auto& [id, changes] : mods) {
        json m = manifest(id);
        // update needs an object; an entry without changes is not one and keeps the manifest as
        // manifest(id) made it.
        if (changes.is_object()) m.update(changes);
        write_mod_folder(app.mods / id, m);
    }
}

TEST(ModListApply, SavedOrderAndEnabledSetAfterAScan) {
    TestApp app;
    write_mods(app, {{"a", {}},
                     {"b", {}},
                     {"c", {}},
                     {"off", {{"enabled_by_default", false}}},
                     {"listed", {}},
                     {"deprecated", {}}});
    // A limit of -1 in all three components with an empty suffix covers every version. The mod
    // therefore stays off although the saved list below names it as enabled.
    app.context().add_mod_deprecation("deprecated", 3, {-1, -1, -1, {}});
    // "gone" is not installed, so it has to drop out of both the order and the enabled set. "off"
    // and "c" are left out of the order, which makes their manifest default decide.
    write_list(app, {{"mod_order", {"b", "a", "gone", "listed"}},
                     {"enabled_mods", {"a", "c", "deprecated", "gone"}},
                     {"latest_game_mode", "night"}});
    // Kept for a byte comparison after the scan, since even a rewrite with equivalent content
    // would count as a save.
    const std::string before = read_text(app.mods_json);
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();
    const std::vector<std::string> order = c.ordered_mod_ids();
    ASSERT_EQ(order.size(), 6u);
    // The unlisted mods first (in listing order), then the saved order.
    EXPECT_EQ(std::vector<std::string>(order.end() - 3, order.end()),
              (std::vector<std::string>{"b", "a", "listed"}));
    EXPECT_EQ(sorted({order.begin(), order.begin() + 3}), sorted({"c", "off", "deprecated"}));
    // "listed" is saved as disabled; "c" is enabled though unlisted; "b" is listed and
    // absent from the enabled ids.
    EXPECT_EQ(enabled_ids(c), sorted({"a", "c"}));
    EXPECT_EQ(c.get_latest_game_mode(), "night");
    // A scan writes nothing.
    c.flush_saves();
    EXPECT_EQ(read_text(app.mods_json), before);
    EXPECT_FALSE(fs::exists(app.root / "mods.json.bak"));
}

TEST(ModListApply, TheBackupStandsInForABrokenFile) {
    struct Row {
        const char* main;
        const char* backup;
        std::vector<std::string> enabled;
    };
    // A null entry leaves that file out. In the fourth row the string under "enabled_mods" gives
    // an empty set, and because "mod_order" lists both mods, neither falls back to being enabled
    // by default. In the fifth the order is lost, so b counts as unlisted and takes its default
    // while a comes from the saved set.
    const Row rows[] = {
        {"{broken", R"({"enabled_mods":["b"],"mod_order":["a","b"]})", {"b"}},
        {nullptr, R"({"enabled_mods":["b"],"mod_order":["a","b"]})", {"b"}},
        {"{broken", "{also broken", {"a", "b"}},                        // defaults: enabled by default
        {R"({"enabled_mods":"b","mod_order":["a","b"]})", nullptr, {}}, // a bad key on its own
        {R"({"enabled_mods":["a"],"mod_order":{"x":1}})", nullptr, {"a", "b"}}, // order unusable: b unlisted
    };
    for (const Row& row : rows) {
        // A new application folder for each row keeps one row's list or backup from reaching the
        // next.
        TestApp app;
        write_mods(app, {{"a", {}}, {"b", {}}});
        if (row.main) write_mod_folder(app.root, nullptr, {{"mods.json", row.main}});
        if (row.backup) write_mod_folder(app.root, nullptr, {{"mods.json.bak", row.backup}});
        ASSERT_TRUE(app.scan().empty());
        EXPECT_EQ(enabled_ids(app.context()), row.enabled) << (row.main ? row.main : "(none)");
    }
}

TEST(ModListApply, LatestGameModeOfAnotherTypeIsEmptied) {
    TestApp app;
    app.context().set_latest_game_mode("kept");
    ASSERT_TRUE(app.scan().empty()); // no file: unchanged
    EXPECT_EQ(app.context().get_latest_game_mode(), "kept");
    // A number is not a usable mode. The key is present, so the value is emptied instead of
    // keeping "kept" as it does when there is no file.
    write_list(app, {{"latest_game_mode", 3}});
    ASSERT_TRUE(app.scan().empty());
    EXPECT_EQ(app.context().get_latest_game_mode(), "");
}

TEST(ModEnable, RequiredDependenciesAreEnabledAlongAndDroppedAgain) {
    TestApp app;
    // The chain is a to b to c, with d as a second mod that needs c. o is optional for a and must
    // not be pulled in.
    write_mods(app, {{"a", {{"dependencies", {"b"}}, {"optional_dependencies", {"o"}}}},
                     {"b", {{"dependencies", {"c:1.0.0"}}}},
                     {"c", {}},
                     {"o", {}},
                     {"d", {{"dependencies", {"c"}}}}});
    // Listing every mod with an empty enabled set starts the test with all of them off. Unlisted
    // mods would come on by default and hide the effect of the dependencies.
    write_list(app, {{"mod_order", {"a", "b", "c", "o", "d"}}, {"enabled_mods", json::array()}});
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();
    c.set_mod_enabled("a", true, false);
    // b and c are active now, yet only a is in the enabled set; the two states are asked for
    // separately.
    EXPECT_EQ(enabled_ids(c), std::vector<std::string>{"a"});
    EXPECT_TRUE(c.is_mod_enabled_by_dependency("b"));
    EXPECT_TRUE(c.is_mod_enabled_by_dependency("c"));
    EXPECT_FALSE(c.is_mod_enabled_by_dependency("o"));

    c.set_mod_enabled("d", true, false);
    // With a off nothing needs b any more, but c has two paths leading to it and stays while d is
    // on.
    c.set_mod_enabled("a", false, false);
    EXPECT_FALSE(c.is_mod_enabled_by_dependency("b"));
    EXPECT_TRUE(c.is_mod_enabled_by_dependency("c")); // d still needs it
    c.set_mod_enabled("d", false, false);
    EXPECT_FALSE(c.is_mod_enabled_by_dependency("c"));
}

TEST(ModEnable, ASaveIsRequestedOnlyForAcceptedCalls) {
    struct Row {
        const char* id;
        bool enabled;
        bool writes;
    };
    const Row rows[] = {
        {"a", true, true},           // already enabled: still saved
        {"a", false, true},          //
        {"unknown", true, false},    // names no mod
        {"deprecated", true, false}, // neither enabled
        {"deprecated", false, false} // nor disabled
    };
    for (const Row& row : rows) {
        TestApp app;
        write_mods(app, {{"a", {}}, {"deprecated", {}}});
        // The limit is inclusive, and the rows rely on the test manifest's version not being above
        // 1.0.0.
        app.context().add_mod_deprecation("deprecated", 2, {1, 0, 0, {}});
        ASSERT_TRUE(app.scan().empty());
        ModContext& c = app.context();
        c.set_mod_enabled(row.id, row.enabled, true);
        // Writes a requested save at once. No list exists before this, so the file's existence
        // tells whether the call asked for one.
        c.flush_saves();
        EXPECT_EQ(fs::exists(app.mods_json), row.writes) << row.id << row.enabled;
        EXPECT_FALSE(c.is_mod_enabled("deprecated"));
    }
}

TEST(ModOrder, MovingCountsOnlyTheGamesMods) {
    struct Row {
        std::string game;
        std::string id;
        size_t index;
        std::vector<std::string> order; // empty: unchanged and nothing saved
    };
    // All of these belong to "fixture" except O. Moving X to index 3 for that game takes X out and
    // counts A, B, C, D as 0 to 3, so X lands just before D. With an empty game name O counts as
    // well, index 3 is then C, and X lands before C.
    const std::vector<std::string> start = {"A", "X", "B", "O", "C", "D"};
    const Row rows[] = {
        {"fixture", "X", 3, {"A", "B", "O", "C", "X", "D"}}, // O belongs to the other game
        {"", "X", 3, {"A", "B", "O", "X", "C", "D"}},
        {"fixture", "X", 9, {"A", "B", "O", "C", "D", "X"}},
        {"fixture", "X", 1, start}, // its own index: unchanged, still saved
        {"fixture", "Z", 0, {}},
    };
    for (const Row& row : rows) {
        TestApp app;
        write_mods(app,
                   {{"A", {}}, {"X", {}}, {"B", {}}, {"O", {{"game_id", "other"}}}, {"C", {}}, {"D", {}}});
        write_list(app, {{"mod_order", start}});
        fs::path list = app.mods_json;
        ASSERT_TRUE(app.scan().empty());
        // The scan has already read the saved order. Removing the file makes its later existence
        // proof that the move saved.
        fs::remove(list);
        ModContext& c = app.context();
        c.move_mod_in_order(row.game, row.id, row.index);
        c.flush_saves();
        // Z is not installed, so the move must neither change the order nor request a save.
        if (row.order.empty()) {
            EXPECT_EQ(c.ordered_mod_ids(), start);
            EXPECT_FALSE(fs::exists(list));
            continue;
        }
        EXPECT_EQ(c.ordered_mod_ids(), row.order) << row.game << row.index;
        EXPECT_EQ(json::parse(read_text(list))["mod_order"], json(row.order));
        // The lookup from id to position is checked against the order itself, because a move
        // shifts the positions of other mods too.
        for (size_t i = 0; i < row.order.size(); ++i)
            EXPECT_EQ(c.get_mod_order_position_by_id(row.order[i]), static_cast<int>(i));
    }
}

// Content callbacks of the texture-pack kind, counted.
int enabled_calls = 0;
// The counters are file-wide because the callbacks are free functions without state of their own.
// A test sets the ones it checks to 0 first, as they carry over from test to test.
int disabled_calls = 0;
int reordered_calls = 0;
void count_enabled(ModContext&, const ModHandle&) {
    ++enabled_calls;
}
void count_disabled(ModContext&, const ModHandle&) {
    ++disabled_calls;
}
void count_reordered(ModContext&) {
    ++reordered_calls;
}

// Three disabled mods separate the conditions: pack has toggleable content and the right game,
// other_pack has the same content but another game, and patch has the right game but only a patch
// file.
TEST(ModEnable, WhileAGameRunsOnlyToggleableModsOfThatGameChange) {
    TestApp app;
    ModContext& c = app.context();
    // A mod folder that holds lumo.json gets this content type, which is what lets pack be
    // switched while its game runs.
    const ModContentTypeId pack =
        c.add_content_type({"lumo.json", true, &count_enabled, &count_disabled, &count_reordered});
    json pack_mod = manifest("pack");
    pack_mod["enabled_by_default"] = false;
    write_mod_folder(app.mods / "pack", pack_mod, {{"lumo.json", "{}"}});
    json other = manifest("other_pack", "other");
    other["enabled_by_default"] = false;
    write_mod_folder(app.mods / "other_pack", other, {{"lumo.json", "{}"}});
    json patch = manifest("patch");
    patch["enabled_by_default"] = false;
    write_mod_folder(app.mods / "patch", patch, {{"patch.bps", "x"}});
    ASSERT_TRUE(app.scan().empty());
    // Reset after the scan, so that only calls caused by the steps below are counted.
    enabled_calls = disabled_calls = reordered_calls = 0;

    // Before a game runs no content callback fires, except for reordering.
    c.set_mod_enabled("pack", true, false);
    c.set_mod_enabled("pack", false, false);
    EXPECT_EQ(enabled_calls + disabled_calls, 0);
    // The empty game name makes the index count all mods, so pack moves to the very front.
    c.move_mod_in_order("", "pack", 0);
    EXPECT_EQ(reordered_calls, 1);

    tavrin::GameEntry game;
    game.mod_game_id = "fixture";
    uint32_t used = 0;
    // No mod is enabled at this point, so the load has nothing that could fail and simply makes
    // "fixture" the running game.
    ASSERT_TRUE(c.load_mods(game, "", nullptr, 0x81000000u, used).empty());
    c.set_mod_enabled("patch", true, false);
    c.set_mod_enabled("other_pack", true, false);
    // Both calls were refused: patch has no content that can be toggled, and other_pack is for a
    // different game.
    EXPECT_EQ(enabled_ids(c), std::vector<std::string>{});
    c.set_mod_enabled("pack", true, false);
    EXPECT_EQ(enabled_calls, 1);
    c.set_mod_enabled("pack", false, false);
    EXPECT_EQ(disabled_calls, 1);
    EXPECT_EQ(enabled_ids(c), std::vector<std::string>{});
    (void)pack;
    c.unload_mods();
}

TEST(ModLoad, ActivationChecksTheProgramVersion) {
    // The load compares each mod's minimum with this version, so the test sets it instead of
    // depending on the build.
    tavrin::set_project_version({0, 1, 0, {}});
    TestApp app;
    ModContext& c = app.context();
    c.add_content_type({"lumo.json", true, &count_enabled});
    json newer = manifest("newer");
    // Only the numbers are compared. 0.2.0 is above 0.1.0 and fails, while "0.1.0-beta" below
    // equals 0.1.0 and passes.
    newer["minimum_tavrin_version"] = "0.2.0-rc.1";
    write_mod_folder(app.mods / "newer", newer, {{"lumo.json", "{}"}});
    json same = manifest("same");
    same["minimum_tavrin_version"] = "0.1.0-beta";
    write_mod_folder(app.mods / "same", same, {{"lumo.json", "{}"}});
    // The scan accepts both mods; the version requirement is enforced only when they are loaded.
    ASSERT_TRUE(app.scan().empty());
    enabled_calls = 0;

    tavrin::GameEntry game;
    game.mod_game_id = "fixture";
    // Starts at a value other than 0 to show that the load sets it even when it reports errors.
    uint32_t used = 7;
    const std::vector<ModLoadErrorDetails> errors = c.load_mods(game, "", nullptr, 0x81000000u, used);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].mod_id, "newer");
    EXPECT_EQ(errors[0].error, ModLoadError::NeedsNewerVersion);
    // The detail is the minimum as the manifest wrote it, with the suffix that the comparison
    // ignored.
    EXPECT_EQ(errors[0].error_param, "0.2.0-rc.1");
    EXPECT_EQ(enabled_calls, 1); // "same" only
    EXPECT_EQ(used, 0u);
    // One failing mod is enough to leave no game active, although the callback for "same" has
    // already run.
    EXPECT_EQ(c.get_active_game_index(), ModContext::no_game);
}

TEST(ModLoad, LoadSelectsByGameAndModeAndReportsCodeSteps) {
    TestApp app;
    json mode = manifest("night");
    // A mod with this flag is loaded only when its id is the selected mode, even though it is
    // enabled by default.
    mode["custom_gamemode"] = true;
    write_mod_folder(app.mods / "night", mode);
    // It has a symbol file without a binary, so loading it must fail. Being off by default keeps
    // it out of the first loads.
    json code = manifest("code");
    code["enabled_by_default"] = false;
    write_mod_folder(app.mods / "code", code, {{"mod_syms.bin", "x"}});
    write_mod_folder(app.mods / "plain", manifest("plain"));
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();
    uint32_t used = 0;
    tavrin::GameEntry game;

    game.mod_game_id = "unregistered";
    std::vector<ModLoadErrorDetails> errors = c.load_mods(game, "", nullptr, 0x81000000u, used);
    ASSERT_EQ(errors.size(), 1u);
    // This error concerns the game and not a mod, so the mod_id field carries the game's id.
    EXPECT_EQ(errors[0].mod_id, "unregistered");
    EXPECT_EQ(errors[0].error, ModLoadError::InvalidGame);

    game.mod_game_id = "fixture";
    // plain loads in both passes; night loads only in the second, where it is the selected mode.
    for (const char* selected_mode : {"", "night"}) {
        ::testing::internal::CaptureStdout();
        EXPECT_TRUE(c.load_mods(game, selected_mode, nullptr, 0x81000000u, used).empty());
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Loading mod plain\n"), std::string::npos);
        EXPECT_EQ(out.find("Loading mod night\n") != std::string::npos,
                  std::string(selected_mode) == "night");
        // The search is for the bare word, so any mention of the disabled mod in the output fails
        // the test.
        EXPECT_EQ(out.find("code"), std::string::npos);
        // Ends the running game, so the next pass loads from the same starting state.
        c.unload_mods();
    }

    // Nothing else changes between the loads, so the error that follows comes from this mod's code
    // step.
    c.set_mod_enabled("code", true, false);
    errors = c.load_mods(game, "", nullptr, 0x81000000u, used);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].mod_id, "code");
    EXPECT_EQ(errors[0].error, ModLoadError::CodeLoadFailed);
    EXPECT_EQ(errors[0].error_param, "Mod has a symbol file but no binary file");
    EXPECT_EQ(c.get_active_game_index(), ModContext::no_game);
}

} // namespace
