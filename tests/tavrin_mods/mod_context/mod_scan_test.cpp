// Scanning the mods folder: which entries are mods, how each opens or fails, what is
// detected, and the saved settings and thumbnails a mod comes with.
#include <gtest/gtest.h>

#include <algorithm>

#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/zip/test_writer.hpp"

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::mods::testing;
using nlohmann::json;

namespace {

// Gives a mod's index after a scan, since the order in which folder entries are visited is not
// fixed. An unknown id fails the test but still returns 0.
size_t index_of(const ModContext& c, const std::string& id) {
    for (size_t i = 0; i < c.mod_count(); ++i)
        if (c.get_mod_id(i) == id) return i;
    ADD_FAILURE() << "no mod " << id;
    return 0;
}

// Works on its own copy, so callers can pass temporaries and compare lists without depending on
// the scan's order.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// Gives each test a fresh app with one more content type and a container that needs no manifest.
// Both are registered before a test scans, because the scan uses the registries to decide which
// files are mods and what they contain.
class ModScan : public ::testing::Test {
protected:
    void SetUp() override {
        ModContext& c = app.context();
        lumo = c.add_content_type({"lumo.json", true});
        // The container names the type by id, so the type has to be registered first. The false
        // lets an .lmz package open without mod.json, unlike a .vtm.
        ASSERT_TRUE(c.add_container_type("lmz", {lumo}, false));
    }
    std::vector<std::string> opened_ids() {
        std::vector<std::string> ids;
        for (size_t i = 0; i < app.context().mod_count(); ++i)
            ids.push_back(app.context().get_mod_id(i));
        return sorted(ids);
    }
    TestApp app;
    // Set in SetUp; until then the 0 would name the built-in code type.
    ModContentTypeId lumo = 0;
};

TEST_F(ModScan, EachEntryOpensOrFailsOnItsOwn) {
    write_mod_folder(app.mods / "folder_mod", manifest("folder.mod"));
    write_mod_package(app.mods / "package.vtm", manifest("package.mod"));
    // Only the last extension is removed, so the log below names this one "name.offline".
    write_mod_package(app.mods / "name.offline.vtm", manifest("offline.mod"));
    write_mod_package(app.mods / "textures.lmz", nullptr, {{"lumo.json", "{}"}});
    // A folder is always tried as a mod, so one without a manifest is reported as an error and not
    // skipped.
    write_mod_folder(app.mods / "no_manifest", nullptr, {{"readme.txt", "hi"}});
    write_mod_package(app.mods / "bare.vtm", nullptr, {{"readme.txt", "hi"}});
    tavrin::zip::testing::write_file(app.mods / "broken.vtm", tavrin::zip::testing::bytes_of("not a zip"));
    write_mod_folder(app.mods / "elsewhere", manifest("elsewhere.mod", "unknown.game"));
    write_mod_folder(app.mods / "bad_json", nullptr, {{"mod.json", "{"}});
    // The extension is matched with its case, so .VTM is not a known container. The file is
    // skipped without an error although its content is a good package.
    write_mod_package(app.mods / "upper.VTM", manifest("upper.mod"));
    tavrin::zip::testing::write_file(app.mods / "notes.txt", tavrin::zip::testing::bytes_of("x"));
    // The link has a known extension but its target does not exist, so it is neither a file nor a
    // folder and is skipped.
    fs::create_symlink(app.mods / "nowhere", app.mods / "dangling.vtm");

    ::testing::internal::CaptureStdout();
    const auto errors = app.scan();
    const std::string out = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(opened_ids(), sorted({"folder.mod", "package.mod", "offline.mod", "textures"}));
    struct Expected {
        const char* file;
        ModOpenError error;
        const char* detail;
    };
    const Expected expected[] = {
        {"no_manifest", ModOpenError::NoManifest, ""},
        {"bare.vtm", ModOpenError::NoManifest, ""},
        {"broken.vtm", ModOpenError::InvalidZip, ""},
        {"elsewhere", ModOpenError::DifferentGame, "unknown.game"},
        {"bad_json", ModOpenError::FailedToParseManifest, ""},
    };
    // The twelve entries split into four opened, five failed and three skipped. The exact size
    // shows that skipped entries leave no error.
    EXPECT_EQ(errors.size(), std::size(expected));
    for (const Expected& e : expected) {
        // Errors are keyed by the entry's file name with its extension, not by mod id, which a
        // broken package could not supply.
        const auto it = errors.find(e.file);
        ASSERT_NE(it, errors.end()) << e.file;
        EXPECT_EQ(it->second.error, e.error) << e.file;
        EXPECT_EQ(it->second.error_param, e.detail) << e.file;
        EXPECT_EQ(it->second.mod_path, app.mods / e.file);
    }
    // The opening line is printed before the outcome is known, so "broken" appears here as well as
    // among the errors. It drops the package extension, while the skipping line keeps the full
    // name.
    for (const char* line :
         {"Opening mod folder_mod\n", "Opening mod package\n", "Opening mod name.offline\n",
          "Opening mod textures\n", "Opening mod broken\n", "Skipping non-mod upper.VTM\n",
          "Skipping non-mod notes.txt\n", "Skipping non-mod dangling.vtm\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line;
    EXPECT_EQ(out.find("Opening mod upper"), std::string::npos);
}

TEST_F(ModScan, APackageWithoutManifestGetsDefaults) {
    write_mod_package(app.mods / "textures.lmz", nullptr, {{"lumo.json", "{}"}});
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();
    // The package is the only mod in the folder, so it has index 0.
    const ModManifest& m = c.get_mod(0).manifest;
    // With no manifest to read, the id and display name come from the file name without its
    // extension.
    EXPECT_EQ(m.mod_id, "textures");
    EXPECT_EQ(m.display_name, "textures");
    EXPECT_EQ(m.authors, std::vector<std::string>{"Unknown"});
    EXPECT_EQ(m.version, (tavrin::Version{0, 0, 0, {}}));
    EXPECT_EQ(m.minimum_tavrin_version, (tavrin::Version{0, 0, 0, {}}));
    EXPECT_TRUE(m.enabled_by_default);
    EXPECT_FALSE(m.custom_gamemode);
    // A package that names no game is taken to fit every registered one, here indices 0 and 1.
    EXPECT_EQ(m.game_ids, (std::vector<std::string>{"fixture", "other"}));
    EXPECT_EQ(c.get_mod(0).game_indices, (std::vector<size_t>{0, 1}));
    EXPECT_TRUE(c.is_mod_enabled("textures"));
    EXPECT_EQ(c.find_mod_id_by_file_name("textures.lmz"), "textures");
    EXPECT_EQ(c.get_mod_config("textures")->get_id(), "textures");
    EXPECT_EQ(c.get_mod_config("textures")->get_mod_version(), "0.0.0");
}

TEST_F(ModScan, TwoModsWithOneIdOpenOnce) {
    write_mod_folder(app.mods / "first", manifest("same.id"));
    write_mod_folder(app.mods / "second", manifest("same.id"));
    const auto errors = app.scan();
    EXPECT_EQ(opened_ids(), std::vector<std::string>{"same.id"});
    ASSERT_EQ(errors.size(), 1u);
    // Either folder may be visited first, so the error is taken from the map without assuming
    // which name it is under.
    const ModOpenErrorDetails& e = errors.begin()->second;
    EXPECT_EQ(e.error, ModOpenError::DuplicateMod);
    EXPECT_EQ(e.error_param, "same.id");
    // The handle left is the one that opened.
    EXPECT_NE(app.context().get_mod_path_by_id("same.id"), e.mod_path);
}

// A mod failing after its id was taken still makes the next one a duplicate; the mods
// held in memory come after the folder, so the order is fixed here.
TEST_F(ModScan, AFailedModKeepsItsIdTaken) {
    write_mod_folder(app.mods / "elsewhere", manifest("dup", "unknown.game"));
    const std::vector<uint8_t> bytes = mod_package_bytes(manifest("dup"));
    const std::vector<uint8_t> good = mod_package_bytes(manifest("memory.mod"));
    const std::vector<uint8_t> broken = tavrin::zip::testing::bytes_of("not a zip");
    ModContext& c = app.context();
    // These bytes are a good package for the right game, so only the id already taken by
    // "elsewhere" can make it fail.
    c.add_mod_from_memory("dup", bytes);
    c.add_mod_from_memory("memory.mod", good);
    // Had these bytes replaced the first ones, "memory.mod" would fail with InvalidZip instead of
    // opening.
    c.add_mod_from_memory("memory.mod", broken); // the first bytes stay
    c.add_mod_from_memory("broken.mod", broken);
    const auto errors = app.scan();
    EXPECT_EQ(opened_ids(), std::vector<std::string>{"memory.mod"});
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors.at("elsewhere").error, ModOpenError::DifferentGame);
    EXPECT_EQ(errors.at("dup").error, ModOpenError::DuplicateMod);
    // A mod held in memory has no file, so its id stands in for both the error's key and its path.
    EXPECT_EQ(errors.at("dup").mod_path, fs::path("dup"));
    EXPECT_EQ(errors.at("broken.mod").error, ModOpenError::InvalidZip);
}

TEST_F(ModScan, AModInMemoryGivesWayToAnOpenedOne) {
    write_mod_folder(app.mods / "on_disk", manifest("shared"));
    const std::vector<uint8_t> bytes = mod_package_bytes(manifest("shared"));
    app.context().add_mod_from_memory("shared", bytes);
    // Here the id belongs to a mod that did open, so the copy in memory is dropped without an
    // error. In the test above the holder of the id had failed, and the copy was reported as a
    // duplicate.
    EXPECT_TRUE(app.scan().empty());
    EXPECT_EQ(app.context().get_mod_path_by_id("shared"), app.mods / "on_disk");
}

TEST_F(ModScan, ContentIsDetectedInRegistryOrLimitedByTheContainer) {
    // The files are listed in another order than their types, so the expected {0, 1, lumo} shows
    // that detection follows the registry.
    write_mod_folder(app.mods / "full", manifest("full"),
                     {{"lumo.json", "{}"}, {"mod_syms.bin", "x"}, {"patch.bps", "x"}});
    // An .lmz supports only lumo, so the mod_syms.bin inside is ignored.
    write_mod_package(app.mods / "both.lmz", nullptr, {{"mod_syms.bin", "x"}, {"lumo.json", "{}"}});
    // With its one file ignored, this package has no content left but still opens without an
    // error.
    write_mod_package(app.mods / "code_only.lmz", nullptr, {{"mod_syms.bin", "x"}});
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();
    EXPECT_EQ(c.get_mod(index_of(c, "full")).content_types, (std::vector<ModContentTypeId>{0, 1, lumo}));
    EXPECT_EQ(c.get_mod(index_of(c, "both")).content_types, (std::vector<ModContentTypeId>{lumo}));
    EXPECT_TRUE(c.get_mod(index_of(c, "code_only")).content_types.empty());
}

TEST_F(ModScan, ThumbnailPrefersTheDdsImage) {
    write_mod_folder(app.mods / "both", manifest("both"), {{"thumb.dds", "DDS"}, {"thumb.png", "PNG"}});
    write_mod_folder(app.mods / "png", manifest("png"), {{"thumb.png", "PNG"}});
    write_mod_folder(app.mods / "none", manifest("none"));
    ASSERT_TRUE(app.scan().empty());
    ModContext& c = app.context();
    // The bytes are returned as stored in the mod, without decoding the image.
    EXPECT_EQ(c.get_mod_thumbnail("both"), (std::vector<char>{'D', 'D', 'S'}));
    EXPECT_EQ(c.get_mod_thumbnail("png"), (std::vector<char>{'P', 'N', 'G'}));
    EXPECT_TRUE(c.get_mod_thumbnail("none").empty());
    // An unknown id gives the same empty result as a mod without a thumbnail.
    EXPECT_TRUE(c.get_mod_thumbnail("missing").empty());
}

TEST_F(ModScan, ThumbnailsOverWhatAThumbnailNeedsAreLeftOut) {
    // A package of a few kilobytes whose two thumbnails declare 512 MiB each (zstd frames of
    // zeros): the scan used to take and clear 512 MiB for each, and keep the PNG's.
    using namespace tavrin::zip::testing;
    // 512 * 1048576 = 536870912, the number the messages below must show; the limit of 8388608 is
    // 8 MiB.
    const uint64_t size = 512 << 20;
    tavrin::zip::testing::write_file(
        app.mods / "thumbs.vtm",
        write_zip(
            {{.name = "mod.json", .data = bytes_of(manifest("thumbs").dump())},
             {.name = "thumb.dds", .method = 93, .raw = zstd_zero_frame(size), .declared_uncompressed = size},
             {.name = "thumb.png",
              .method = 93,
              .raw = zstd_zero_frame(size),
              .declared_uncompressed = size}}));
    ::testing::internal::CaptureStderr();
    // A refused thumbnail is reported on stderr but is not an open error, so the mod still opens.
    ASSERT_TRUE(app.scan().empty());
    const std::string messages = ::testing::internal::GetCapturedStderr();
    const std::string package = (app.mods / "thumbs.vtm").string();
    // Comparing the full text also fixes the order: the DDS image is tried first, and its refusal
    // leads on to the PNG, which is refused in turn.
    EXPECT_EQ(messages,
              package +
                  ": entry \"thumb.dds\" declares 536870912 bytes, more than the 8388608 bytes allowed "
                  "for such a file; refused.\n" +
                  package +
                  ": entry \"thumb.png\" declares 536870912 bytes, more than the 8388608 bytes allowed "
                  "for such a file; refused.\n");
    EXPECT_EQ(opened_ids(), std::vector<std::string>{"thumbs"});
    EXPECT_TRUE(app.context().get_mod_thumbnail("thumbs").empty());
}

// Saved values come only from a file written for the mod's id; a scan writes nothing.
TEST_F(ModScan, SavedSettingsAreTakenOnlyForTheSameId) {
    // The saved 7 fits the range and step and differs from the default 5, so the value read back
    // tells which source was used.
    const json schema = {{"options",
                          {{{"id", "speed"},
                            {"name", "Speed"},
                            {"type", "Number"},
                            {"min", 0},
                            {"max", 10},
                            {"step", 1},
                            {"default", 5}}}}};
    struct Row {
        std::string settings; // the file's text; empty: no file
        double expected;
    };
    // Only "own" has a file whose mod_id is a string equal to the mod's id. A different id, none
    // at all, a number and text that is not JSON each fall back to the default without an open
    // error.
    const std::vector<std::pair<std::string, Row>> rows = {
        {"own", {json{{"mod_id", "own"}, {"storage", {{"speed", 7}}}}.dump(), 7}},
        {"foreign", {json{{"mod_id", "someone.else"}, {"storage", {{"speed", 7}}}}.dump(), 5}},
        {"no_id", {json{{"storage", {{"speed", 7}}}}.dump(), 5}},
        {"number_id", {json{{"mod_id", 3}, {"storage", {{"speed", 7}}}}.dump(), 5}},
        {"not_json", {"{{", 5}},
        {"missing", {"", 5}},
    };
    for (const auto& [id, row] : rows) {
        json m = manifest(id);
        m["config_schema"] = schema;
        write_mod_folder(app.mods / id, m);
        // The settings are read while the mod is being opened, so the file has to be there before
        // the scan.
        if (!row.settings.empty()) write_mod_folder(app.mod_config, nullptr, {{id + ".json", row.settings}});
    }
    ASSERT_TRUE(app.scan().empty());
    // Forces out any save the scan may have requested, so that the checks on the files below mean
    // something.
    app.context().flush_saves();
    for (const auto& [id, row] : rows) {
        EXPECT_EQ(app.context().get_mod_config_value_by_id(id, "speed"),
                  tavrin::config::ConfigValue(row.expected))
            << id;
        if (!row.settings.empty()) {
            // The text must be unchanged to the byte: a file that was not accepted is left as it
            // is, neither repaired nor replaced with defaults.
            EXPECT_EQ(read_text(app.mod_config / (id + ".json")), row.settings) << id;
        }
    }
    EXPECT_FALSE(fs::exists(app.mod_config / "missing.json"));
    EXPECT_FALSE(fs::exists(app.mods_json));
}

TEST_F(ModScan, MissingOrEmptyFolderGivesNoModsAndNoErrors) {
    EXPECT_TRUE(app.scan().empty());
    EXPECT_EQ(app.context().mod_count(), 0u);
    fs::remove_all(app.mods);
    // A folder that does not exist is treated like an empty one, so the caller does not have to
    // create it first.
    EXPECT_TRUE(app.scan().empty());
    EXPECT_EQ(app.context().mod_count(), 0u);
    EXPECT_TRUE(app.context().list_mod_details("").empty());
}

} // namespace
