// Queries on opened mods: dependencies against loaded mods, deprecations, details by game,
// order positions, and the option value accessors with the saves they request.
#include <gtest/gtest.h>

#include "tavrin/game_registry.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/test_mods.hpp"

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::mods::testing;
using nlohmann::json;
using tavrin::Version;

namespace {

// Finds the index a scan gave to a mod, which is not the same thing as its order position. A
// missing id is recorded as a failure without stopping the test, which then goes on with index 0.
size_t index_of(const ModContext& c, const std::string& id) {
    for (size_t i = 0; i < c.mod_count(); ++i)
        if (c.get_mod_id(i) == id) return i;
    ADD_FAILURE() << "no mod " << id;
    return 0;
}

TEST(ModQueries, DependencyMetAgainstTheLoadedMods) {
    struct Row {
        const char* loaded_version; // null: the dependency is not enabled
        int required;
        int optional;
    };
    // The listed version is a minimum: 1.3.0 satisfies 1.2.0, and so does 1.2.0-beta, since the
    // suffix does not make it older here. 1.1.9 is loaded but too old (3), and a dependency that
    // is not loaded gives 2.
    const Row rows[] = {
        {"1.2.0", 0, 2}, {"1.2.0-beta", 0, 2}, {"1.3.0", 0, 2}, {"1.1.9", 3, 2}, {nullptr, 2, 2}};
    for (const Row& row : rows) {
        // Each row needs its own context and folder, because the version of "dep" is on disk and a
        // deprecation stays registered across scans.
        TestApp app;
        json main = manifest("main");
        main["dependencies"] = {"dep:1.2.0"};
        // "opt" is never written to the folder, so the optional dependency reports 2 in every row,
        // just as a required one does when it is not loaded.
        main["optional_dependencies"] = {"opt:2.0.0"};
        write_mod_folder(app.mods / "main", main);
        json dep = manifest("dep");
        dep["version"] = row.loaded_version ? row.loaded_version : "1.0.0";
        // With the default off, "dep" can only get in by being auto-enabled for "main", which is
        // what the null row has to prevent.
        dep["enabled_by_default"] = false;
        write_mod_folder(app.mods / "dep", dep);
        // The deprecation has to be in place before the scan, whose result already says which
        // dependencies were auto-enabled.
        ModContext& c = app.context();
        // A deprecated dependency is never auto-enabled, so it is not loaded.
        if (!row.loaded_version) c.add_mod_deprecation("dep", 3, {-1, -1, -1, {}});
        ASSERT_TRUE(app.scan().empty());
        ASSERT_EQ(c.is_mod_enabled_by_dependency("dep"), row.loaded_version != nullptr);
        // The enabled mods as a load selects them (a load itself refuses a too old dependency).
        for (size_t i = 0; i < c.mod_count(); ++i) {
            const std::string id = c.get_mod_id(i);
            // Both questions are needed: "main" is enabled by itself, while "dep" is enabled only
            // as a dependency and would be left out by the first one.
            if (c.is_mod_enabled(id) || c.is_mod_enabled_by_dependency(id)) c.select_mod_for_load(i);
        }
        const size_t main_index = index_of(c, "main");
        EXPECT_EQ(c.is_dependency_met(main_index, "dep"), row.required) << row.loaded_version;
        EXPECT_EQ(c.is_dependency_met(main_index, "opt"), row.optional);
        // An id that "main" does not list gives 1, which keeps it apart from a listed one that is
        // not loaded (2).
        EXPECT_EQ(c.is_dependency_met(main_index, "unlisted"), 1);
        // Unloading keeps the opened mods, so main_index stays valid, but nothing counts as loaded
        // any more. Even the 1.2.0 row goes from 0 to 2.
        c.unload_mods();
        EXPECT_EQ(c.is_dependency_met(main_index, "dep"), 2);
    }
}

TEST(ModQueries, DeprecationRule) {
    TestApp app;
    ModContext& c = app.context();
    // The version is an inclusive upper bound: 0.9.0 and 1.0.0 are deprecated, 1.0.1 is not. A
    // suffix does not matter, so 1.0.0-beta is covered too.
    c.add_mod_deprecation("upto", 2, {1, 0, 0, {}});
    // A version of -1.-1.-1 sets no bound, so even 99.0.0 is deprecated.
    c.add_mod_deprecation("every", 3, {-1, -1, -1, {}});
    // Reason 0 means not deprecated, whatever the version says.
    c.add_mod_deprecation("none", 0, {-1, -1, -1, {}});
    c.add_mod_deprecation("again", 1, {1, 0, 0, {}});
    // Version 1.5.0 in the rows lies above the first bound and below this one, so it tells which
    // entry is in force.
    c.add_mod_deprecation("again", 3, {2, 0, 0, {}}); // replaces
    struct Row {
        const char* id;
        Version version;
        bool deprecated;
    };
    const Row rows[] = {
        {"upto", {0, 9, 0, {}}, true},  {"upto", {1, 0, 0, {}}, true},     {"upto", {1, 0, 0, "-beta"}, true},
        {"upto", {1, 0, 1, {}}, false}, {"upto", {2, 0, 0, {}}, false},    {"every", {99, 0, 0, {}}, true},
        {"none", {0, 0, 0, {}}, false}, {"unknown", {0, 0, 0, {}}, false}, {"again", {1, 5, 0, {}}, true},
    };
    for (const Row& row : rows)
        EXPECT_EQ(c.is_mod_deprecated(row.id, row.version), row.deprecated)
            << row.id << row.version.to_string();
    EXPECT_EQ(c.get_mod_deprecation_reason("again"), 3);
    EXPECT_EQ(c.get_mod_deprecation_version("again"), (Version{2, 0, 0, {}}));
    EXPECT_EQ(c.get_mod_deprecation_reason("unknown"), 0);
    // An unknown id gives the same version as an entry without a bound, so only the reason, 0,
    // tells them apart.
    EXPECT_EQ(c.get_mod_deprecation_version("unknown"), (Version{-1, -1, -1, {}}));
}

TEST(ModQueries, DetailsByGameInLoadOrder) {
    TestApp app;
    write_mod_folder(app.mods / "a", manifest("a"));
    json b = manifest("b", "other");
    b["display_name"] = "Mod B";
    b["authors"] = {"One", "Two"};
    b["version"] = "2.1.0-rc";
    write_mod_folder(app.mods / "b", b);
    write_mod_folder(app.mods / "c", manifest("c"));
    // The saved order reverses the alphabet, so a listing in load order cannot be mistaken for one
    // sorted by name. The null manifest lets the helper write a plain file, and it must be there
    // before the scan reads it.
    write_mod_folder(app.root, nullptr,
                     {{"mods.json", json{{"mod_order", {"c", "b", "a"}}, {"enabled_mods", {"a"}}}.dump()}});
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();

    const auto ids = [](const std::vector<ModDetails>& details) {
        std::vector<std::string> out;
        for (const ModDetails& d : details)
            out.push_back(d.mod_id);
        return out;
    };
    // An empty game id selects the mods of all games.
    EXPECT_EQ(ids(c.list_mod_details("")), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(ids(c.list_mod_details("fixture")), (std::vector<std::string>{"c", "a"}));
    EXPECT_EQ(ids(c.list_mod_details("other")), std::vector<std::string>{"b"});
    // An id that was never registered selects nothing; it does not fall back to all games.
    EXPECT_TRUE(c.list_mod_details("unregistered").empty());

    const std::optional<ModDetails> details = c.find_mod_details("b");
    ASSERT_TRUE(details.has_value());
    EXPECT_EQ(details->display_name, "Mod B");
    EXPECT_EQ(details->authors, (std::vector<std::string>{"One", "Two"}));
    EXPECT_EQ(details->version, (Version{2, 1, 0, "-rc"}));
    EXPECT_FALSE(c.find_mod_details("zzz").has_value());

    EXPECT_EQ(c.get_mod_order_position_by_id("c"), 0);
    EXPECT_EQ(c.get_mod_order_position_by_id("a"), 2);
    EXPECT_EQ(c.get_mod_order_position_by_id("zzz"), -1);
    // The argument is an index in the list of opened mods and the result a place in the load
    // order, 1 for "b" between "c" and "a".
    EXPECT_EQ(c.get_mod_order_position(index_of(c, "b")), 1u);
    EXPECT_EQ(c.get_mod_path_by_id("b"), app.mods / "b");
    EXPECT_EQ(c.get_mod_path_by_id("zzz"), fs::path());
    EXPECT_EQ(c.find_mod_id_by_file_name("b"), "b");
    EXPECT_EQ(c.find_mod_id_by_file_name("zzz"), "");
    EXPECT_EQ(c.get_mod_display_name(index_of(c, "b")), "Mod B");
    EXPECT_EQ(c.get_mod_version(index_of(c, "b")), (Version{2, 1, 0, "-rc"}));
    // An index past the end gives an empty name instead of failing.
    EXPECT_EQ(c.get_mod_display_name(99), "");
}

TEST(ModQueries, GameModeCountIncludesAutoEnabledOnes) {
    TestApp app;
    json needs = manifest("needs");
    needs["dependencies"] = {"mode_auto"};
    write_mod_folder(app.mods / "needs", needs);
    for (const char* id : {"mode_auto", "mode_off", "mode_on"}) {
        json m = manifest(id);
        m["custom_gamemode"] = true;
        // Only "mode_on" starts enabled. "mode_auto" is brought in by "needs", and "mode_off"
        // stays off.
        m["enabled_by_default"] = std::string(id) == "mode_on";
        write_mod_folder(app.mods / id, m);
    }
    json elsewhere = manifest("mode_other", "other");
    elsewhere["custom_gamemode"] = true;
    write_mod_folder(app.mods / "mode_other", elsewhere);
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();
    ASSERT_TRUE(c.is_mod_enabled_by_dependency("mode_auto"));
    // Without disabled mods this counts "mode_on" and "mode_auto". Passing true adds "mode_off"
    // for 3, and the empty game id adds "mode_other" for 4, or 3 when "mode_off" is left out.
    EXPECT_EQ(c.count_game_mode_mods("fixture", false), 2u);
    EXPECT_EQ(c.count_game_mode_mods("fixture", true), 3u);
    EXPECT_EQ(c.count_game_mode_mods("", true), 4u);
    EXPECT_EQ(c.count_game_mode_mods("", false), 3u);
    EXPECT_EQ(c.count_game_mode_mods("unregistered", true), 0u);
}

TEST(ModQueries, OptionValuesAndTheSavesTheyRequest) {
    TestApp app;
    // The project version is written into the settings file, so it is fixed here for the full
    // comparison at the end.
    tavrin::set_project_version({0, 1, 0, {}});
    json m = manifest("a");
    m["version"] = "1.2.0-beta";
    m["config_schema"] = {{"options",
                           {{{"id", "name"}, {"name", "Name"}, {"type", "String"}, {"default", "x"}},
                            {{"id", "on"}, {"name", "On"}, {"type", "Bool"}, {"default", false}}}}};
    write_mod_folder(app.mods / "a", m);
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();
    using tavrin::config::ConfigValue;

    EXPECT_EQ(c.get_mod_config_value_by_id("a", "name"), ConfigValue(std::string("x")));
    // Only one mod is open, so index 5 is out of range and gives an empty value, as an unknown id
    // does.
    EXPECT_EQ(c.get_mod_config_value(5, "name"), ConfigValue());
    EXPECT_EQ(c.get_mod_config_value_by_id("zzz", "name"), ConfigValue());
    EXPECT_EQ(c.get_mod_config_schema("a").options.size(), 2u);
    EXPECT_TRUE(c.get_mod_config_schema("zzz").options.empty());

    // Refused changes request nothing.
    c.set_mod_config_value(5, "name", std::string("y"));
    c.set_mod_config_value_by_id("zzz", "name", std::string("y"));
    // Without the flush, a save requested by mistake could still be waiting and the missing file
    // would prove nothing.
    c.flush_saves();
    EXPECT_FALSE(fs::exists(app.mod_config / "a.json"));

    c.set_mod_config_value(index_of(c, "a"), "name", std::string("y"));
    c.set_mod_config_value_by_id("a", "on", true);
    EXPECT_EQ(c.get_mod_config_value(index_of(c, "a"), "name"), ConfigValue(std::string("y")));
    c.flush_saves();
    const json settings = json::parse(read_text(app.mod_config / "a.json"));
    // The whole document is compared, so an added or lost key fails as well. The mod's version
    // keeps its suffix, and both changes, made by index and by id, are in storage.
    EXPECT_EQ(settings, (json{{"mod_id", "a"},
                              {"mod_version", "1.2.0-beta"},
                              {"tavrin_version", "0.1.0"},
                              {"storage", {{"name", "y"}, {"on", true}}}}));
    EXPECT_FALSE(fs::exists(app.mods_json));
}

} // namespace
