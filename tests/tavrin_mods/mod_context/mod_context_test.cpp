// The mod context's registries, its opened mods across a rescan, and the settings and
// mod list changes that must reach disk however soon the program ends or rescans.
#include "tavrin/mods/mod_context.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "tavrin/game_registry.hpp"
#include "tavrin/mods/test_mods.hpp"

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::mods::testing;
using nlohmann::json;

namespace {

// Builds a config_schema holding one Bool option whose id doubles as its display name. The extra
// pair of braces makes "options" an array with one object in it, which is the shape the schema
// needs even for a single option.
json bool_schema(const std::string& option_id, bool default_value) {
    return {{"options",
             {{{"id", option_id}, {"name", option_id}, {"type", "Bool"}, {"default", default_value}}}}};
}

TEST(ModContextRegistries, ConstructorRegistersCodePatchAndPackages) {
    TestApp app;
    ModContext& c = app.context();
    // Both entries are read by id further down, so a wrong count has to stop the test here.
    ASSERT_EQ(c.content_type_count(), 2u);
    EXPECT_EQ(c.code_content_type(), 0u);
    EXPECT_EQ(c.rom_patch_content_type(), 1u);
    const ModContentType& code = c.get_content_type(0);
    EXPECT_EQ(code.content_filename, "mod_syms.bin");
    EXPECT_FALSE(code.allow_runtime_toggle);
    EXPECT_EQ(code.on_enabled, &ModContext::on_code_content_enabled);
    EXPECT_EQ(code.on_disabled, nullptr);
    EXPECT_EQ(code.on_reordered, nullptr);
    const ModContentType& patch = c.get_content_type(1);
    EXPECT_EQ(patch.content_filename, "patch.bps");
    EXPECT_FALSE(patch.allow_runtime_toggle);
    EXPECT_EQ(patch.on_enabled, nullptr);
    const auto vtm = c.find_container_type(".vtm");
    ASSERT_TRUE(vtm.has_value());
    EXPECT_TRUE(vtm->supported_content_types.empty());
    EXPECT_TRUE(vtm->requires_manifest);
    // Ids follow the order of registration: with 0 and 1 taken by the constructor, the next type
    // gets 2.
    EXPECT_EQ(c.add_content_type({"lumo.json", true}), 2u);
}

TEST(ModContextRegistries, ContainerTypesAreCheckedBeforeTheyAreStored) {
    TestApp app;
    ModContext& c = app.context();
    // This takes id 2. Without it, the second "lmz" row would be refused for its unknown type
    // instead of its repeated key, and the {2, 0} row would fail.
    c.add_content_type({"lumo.json", true});
    struct Row {
        std::string extension;
        std::vector<ModContentTypeId> ids;
        bool stored;
    };
    // The rows run in order on one context, so each result depends on those before it. The two
    // refused "pak" rows must leave nothing behind, or the later {2, 0} row would find its key
    // taken.
    const Row rows[] = {
        {"lmz", {}, true},     {"lmz", {2}, false}, // the key exists
        {"a.b", {}, false},    {".x", {}, false},   {"y.", {}, false},
        {"pak", {7}, false},   {"pak", {3}, false}, // only 0, 1 and 2 exist
        {"pak", {2, 0}, true}, {"", {}, true},      // the key "."
    };
    for (const Row& row : rows)
        EXPECT_EQ(c.add_container_type(row.extension, row.ids, false), row.stored) << row.extension;
    // Keys are kept with a leading dot, so the empty extension is found as "." and "pak" as
    // ".pak".
    EXPECT_TRUE(c.find_container_type(".").has_value());
    EXPECT_FALSE(c.find_container_type(".x").has_value());
    // The supported types keep the order they were given in; they are not sorted by id.
    EXPECT_EQ(c.find_container_type(".pak")->supported_content_types, (std::vector<ModContentTypeId>{2, 0}));
}

TEST(ModContextRegistries, AGameIdKeepsItsFirstIndex) {
    TestApp app; // "fixture" 0, "other" 1
    ModContext& c = app.context();
    EXPECT_EQ(c.add_mod_game_id("third"), 2u);
    EXPECT_EQ(c.add_mod_game_id("fixture"), 3u); // the count; the index stays 0
    write_mod_folder(app.mods / "a", manifest("a", "fixture"));
    write_mod_folder(app.mods / "b", manifest("b", "third"));
    EXPECT_TRUE(app.scan().empty());
    // Had the repeated registration moved "fixture" away from index 0, the mod and this query
    // could disagree about which game is meant.
    EXPECT_EQ(c.list_mod_details("fixture").size(), 1u);
    EXPECT_EQ(c.list_mod_details("fixture")[0].mod_id, "a");
    EXPECT_EQ(c.list_mod_details("third")[0].mod_id, "b");
}

TEST(ModContextHandles, RuntimeToggleFollowsTheContentTypes) {
    TestApp app;
    ModContext& c = app.context();
    c.add_content_type({"lumo.json", true});
    write_mod_folder(app.mods / "plain", manifest("plain"));
    write_mod_folder(app.mods / "code", manifest("code"), {{"mod_syms.bin", "x"}, {"lumo.json", "{}"}});
    write_mod_folder(app.mods / "pack", manifest("pack"), {{"lumo.json", "{}"}});
    ASSERT_TRUE(app.scan().empty());
    // Looks the mod up by id because a test should not rely on the index a scan gives it. The
    // result refers into the context, so it must not be kept across a rescan. An unknown id
    // throws, as there is no handle to return.
    const auto handle = [&](const std::string& id) -> const ModHandle& {
        for (size_t i = 0; i < c.mod_count(); ++i)
            if (c.get_mod_id(i) == id) return c.get_mod(i);
        throw std::runtime_error(id);
    };
    EXPECT_TRUE(handle("plain").content_types.empty());
    // A mod without content has nothing that forbids toggling.
    EXPECT_TRUE(handle("plain").runtime_toggleable);
    EXPECT_EQ(handle("code").content_types, (std::vector<ModContentTypeId>{0, 2}));
    // One type that refuses runtime toggling is enough: lumo.json (2) allows it, but mod_syms.bin
    // (0) does not, so the whole mod is fixed.
    EXPECT_FALSE(handle("code").runtime_toggleable);
    EXPECT_TRUE(handle("pack").runtime_toggleable);
    EXPECT_TRUE(c.find_mod_details("pack")->runtime_toggleable);
}

TEST(ModContextHandles, ForgettingModsKeepsRegistriesAndSettings) {
    TestApp app;
    ModContext& c = app.context();
    c.add_content_type({"lumo.json", true});
    write_mod_folder(app.mods / "a", manifest("a"));
    ASSERT_TRUE(app.scan().empty());
    // Added after the scan, so the mod stays enabled for the check below while the registry has an
    // entry to keep.
    c.add_mod_deprecation("a", 1, {1, 0, 0, {}});
    c.set_latest_game_mode("night");
    ASSERT_TRUE(c.is_mod_enabled("a"));

    c.forget_opened_mods();
    EXPECT_EQ(c.mod_count(), 0u);
    EXPECT_FALSE(c.is_mod_enabled("a"));
    EXPECT_FALSE(c.find_mod_details("a").has_value());
    EXPECT_EQ(c.get_mod_config("a"), nullptr);
    EXPECT_EQ(c.get_mod_order_position_by_id("a"), -1);
    // The two types from the constructor and lumo.json.
    EXPECT_EQ(c.content_type_count(), 3u);
    EXPECT_EQ(c.get_mod_deprecation_reason("a"), 1);
    EXPECT_EQ(c.get_latest_game_mode(), "night");
    // The returned count is 2 because "fixture" and "other" are both still there; an emptied
    // registry would give 0.
    EXPECT_EQ(c.add_mod_game_id("fixture"), 2u); // still registered
}

// The program ends less than a batch wait after the user's changes: they are on disk.
TEST(ModContextSaving, ChangesJustBeforeTheEndAreWritten) {
    TestApp app;
    json m = manifest("a");
    m["config_schema"] = bool_schema("fast", false);
    // The mod starts disabled, so enabling it below is a real change that can be seen in the saved
    // list.
    m["enabled_by_default"] = false;
    write_mod_folder(app.mods / "a", m);
    write_mod_folder(app.mods / "b", manifest("b"));
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();
    c.set_mod_config_value_by_id("a", "fast", true);
    c.set_mod_enabled("a", true, true);
    // With two mods, moving "a" to position 1 puts it behind "b", which gives the saved order b,
    // a.
    c.move_mod_in_order("", "a", 1);
    // Changes are held back for a batch wait, so neither file may exist yet. This shows that the
    // files read below were written by the ending itself.
    EXPECT_FALSE(fs::exists(app.mods_json));
    EXPECT_FALSE(fs::exists(app.mod_config / "a.json"));

    app.end_context();
    const json list = json::parse(read_text(app.mods_json));
    EXPECT_EQ(list["mod_order"], (json{"b", "a"}));
    // "a" was enabled by the call above, while "b" is enabled by default.
    EXPECT_EQ(list["enabled_mods"].size(), 2u);
    const json settings = json::parse(read_text(app.mod_config / "a.json"));
    EXPECT_EQ(settings["mod_id"], "a");
    EXPECT_EQ(settings["storage"]["fast"], true);
}

// A rescan less than a batch wait after a change: the rescanned mods show it.
TEST(ModContextSaving, ARescanKeepsTheChangesMadeJustBeforeIt) {
    TestApp app;
    json m = manifest("a");
    m["config_schema"] = bool_schema("fast", false);
    write_mod_folder(app.mods / "a", m);
    write_mod_folder(app.mods / "b", manifest("b"));
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();
    c.set_mod_config_value_by_id("a", "fast", true);
    // "b" is enabled by default, so finding it disabled after the rescan shows that the saved list
    // wins over the manifest.
    c.set_mod_enabled("b", false, true);
    c.move_mod_in_order("", "b", 0);

    const std::vector<std::string> order = c.ordered_mod_ids();
    // The scan opens the mods anew and takes their state from disk. The pending changes must
    // therefore be written before it reads, or the old values would come back.
    EXPECT_TRUE(app.scan().empty());
    EXPECT_EQ(c.get_mod_config_value_by_id("a", "fast"), tavrin::config::ConfigValue(true));
    EXPECT_FALSE(c.is_mod_enabled("b"));
    EXPECT_TRUE(c.is_mod_enabled("a"));
    EXPECT_EQ(c.ordered_mod_ids(), order);
    EXPECT_EQ(json::parse(read_text(app.mod_config / "a.json"))["storage"]["fast"], true);
}

// Atomic because the callback may run on the save thread while the test reads the count. At
// namespace scope, a lambda without captures can reach it.
std::atomic<int> saves_of_a{0};

TEST(ModContextSaving, ABurstOfOptionChangesWritesTheFileOnce) {
    TestApp app;
    json m = manifest("a");
    m["config_schema"] = bool_schema("fast", false);
    write_mod_folder(app.mods / "a", m);
    write_mod_folder(app.mods / "b", manifest("b"));
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();
    c.get_mod_config("a")->set_save_callback([] { ++saves_of_a; });
    // The last step, i = 999, is odd and sets false, which equals the default. The file must still
    // be written, with the final value and not one from the middle of the burst.
    for (int i = 0; i < 1000; ++i)
        c.set_mod_config_value_by_id("a", "fast", i % 2 == 0);
    // Returns once the pending save is done, so the count and the file can be checked without
    // waiting. One write per change would have counted 1000.
    c.flush_saves();
    EXPECT_EQ(saves_of_a.load(), 1);
    EXPECT_FALSE(fs::exists(app.mods_json)); // no list change in the burst
    EXPECT_FALSE(fs::exists(app.mod_config / "b.json"));
    EXPECT_EQ(json::parse(read_text(app.mod_config / "a.json"))["storage"]["fast"], false);
}

TEST(ModContextSaving, AfterTheEndChangesStayInMemory) {
    TestApp app;
    write_mod_folder(app.mods / "a", manifest("a"));
    ASSERT_TRUE(app.scan().empty());
    // The thread is stopped before the change is made, so the change finds nothing left to write
    // it.
    app.context().stop_save_thread();
    app.context().set_mod_enabled("a", false, true);
    app.context().flush_saves(); // returns at once
    EXPECT_FALSE(app.context().is_mod_enabled("a"));
    EXPECT_FALSE(fs::exists(app.mods_json));
}

// Destroying handles under running game code would crash: the list stays.
TEST(ModContextLoaded, RescansAreRefusedWhileModsAreLoaded) {
    TestApp app;
    write_mod_folder(app.mods / "a", manifest("a"));
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();
    tavrin::GameEntry game;
    game.mod_game_id = "fixture";
    // Starts at 1 so that the 0 expected below can only come from load_mods.
    uint32_t used = 1;
    ASSERT_TRUE(c.load_mods(game, "", nullptr, 0x81000000u, used).empty());
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(c.get_active_game_index(), 0u);

    // Added after loading, so a rescan that did go through would show "b" in the order.
    write_mod_folder(app.mods / "b", manifest("b"));
    ::testing::internal::CaptureStderr();
    // A refused scan also returns an empty error map, so emptiness alone does not show that a scan
    // ran. The message and the unchanged order tell the two apart.
    EXPECT_TRUE(c.open_mods_in_folder(app.mods).empty());
    c.forget_opened_mods();
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(c.ordered_mod_ids(), std::vector<std::string>{"a"});

    c.unload_mods();
    EXPECT_EQ(c.get_active_game_index(), ModContext::no_game);
    // Once the mods are unloaded the same scan is accepted and finds "b".
    app.scan();
    EXPECT_EQ(c.mod_count(), 2u);
}

} // namespace
