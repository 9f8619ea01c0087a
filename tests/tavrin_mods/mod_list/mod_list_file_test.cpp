// "mods.json": reading each key on its own, the backup, the exact written form, and the
// version and deprecation rules.
#include "tavrin/mods/mod_list_file.hpp"

#include <gtest/gtest.h>

#include "tavrin/files.hpp"
#include "tavrin/zip/test_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrin;
using namespace tavrin::mods;
using tavrin::zip::testing::TempDir;

// Returns the file's bytes unchanged, so comparisons cover indentation and line ends as well.
std::string read_text(const fs::path& path) {
    const auto bytes = tavrin::zip::testing::read_file(path);
    return {bytes.begin(), bytes.end()};
}
void write_text(const fs::path& path, const std::string& text) {
    tavrin::zip::testing::write_file(path, {text.begin(), text.end()});
}

// The mode and order start with a marker, which lets a test tell an output that was left alone
// from one that was emptied. The enabled set starts empty and cannot show that difference.
struct Loaded {
    bool ok = false;
    std::string mode = "previous";
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order = {"previous"};
};

// The three members are passed as in-out arguments, so whatever the loader does not touch keeps
// its starting value.
Loaded load(const fs::path& path) {
    Loaded l;
    l.ok = load_mods_config_file(path, l.mode, l.enabled, l.order);
    return l;
}

TEST(ModListFile, WritesExactlyThreeKeysInOrder) {
    TempDir dir;
    const fs::path path = dir / "mods.json";
    ASSERT_TRUE(save_mods_config_file(path, "", {"a"}, {"a", "b"}));
    // Pins the form byte for byte: four-space indents, keys in alphabetical order and no line end
    // after the closing brace.
    EXPECT_EQ(read_text(path),
              "{\n    \"enabled_mods\": [\n        \"a\"\n    ],\n    \"latest_game_mode\": \"\",\n"
              "    \"mod_order\": [\n        \"a\",\n        \"b\"\n    ]\n}");
    const Loaded l = load(path);
    ASSERT_TRUE(l.ok);
    EXPECT_EQ(l.mode, "");
    EXPECT_EQ(l.enabled, (std::unordered_set<std::string>{"a"}));
    EXPECT_EQ(l.order, (std::vector<std::string>{"a", "b"}));
}

TEST(ModListFile, EachMalformedKeyIsIgnoredOnItsOwn) {
    struct Row {
        std::string text;
        std::string mode;
        std::unordered_set<std::string> enabled;
        std::vector<std::string> order;
    };
    // One element of the wrong type discards its whole list: ["a", 1] gives an empty set, not
    // {"a"}. A key that is present with the wrong type empties its output, while an absent key
    // leaves "previous" in place. A top-level array still parses, so the load succeeds and changes
    // nothing.
    const std::vector<Row> rows = {
        {R"({"enabled_mods": ["a", 1], "latest_game_mode": "gm", "mod_order": ["b"]})", "gm", {}, {"b"}},
        {R"({"enabled_mods": ["a"], "latest_game_mode": 5, "mod_order": "b"})", "", {"a"}, {}},
        {R"({"enabled_mods": "a", "mod_order": ["x", 2]})", "previous", {}, {}},
        {R"({})", "previous", {}, {"previous"}},
        {R"([1, 2])", "previous", {}, {"previous"}},
        {R"({"latest_game_mode": null})", "", {}, {"previous"}},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        write_text(dir / "mods.json", row.text);
        const Loaded l = load(dir / "mods.json");
        EXPECT_TRUE(l.ok);
        EXPECT_EQ(l.mode, row.mode);
        EXPECT_EQ(l.enabled, row.enabled);
        EXPECT_EQ(l.order, row.order);
    }
}

TEST(ModListFile, FallsBackToTheBackup) {
    TempDir dir;
    const fs::path path = dir / "mods.json";
    // With neither the list nor a backup the load fails, and the outputs stay as the caller set
    // them.
    EXPECT_FALSE(load(path).ok);
    const Loaded untouched = load(path);
    EXPECT_EQ(untouched.mode, "previous");
    EXPECT_EQ(untouched.order, std::vector<std::string>{"previous"});

    write_text(backup_path_of(path), R"({"enabled_mods": ["b"], "mod_order": ["b"]})");
    write_text(path, R"({"enabled_mods": ["a"],)"); // does not parse
    Loaded l = load(path);
    ASSERT_TRUE(l.ok);
    // Nothing of the broken main file is used, not even the "a" that stands before the point where
    // it breaks off.
    EXPECT_EQ(l.enabled, (std::unordered_set<std::string>{"b"}));

    write_text(backup_path_of(path), "also broken");
    EXPECT_FALSE(load(path).ok);
}

TEST(ModListFile, FailedWriteLeavesTheFilesAsTheyWere) {
    TempDir dir;
    const fs::path path = dir / "mods.json";
    ASSERT_TRUE(save_mods_config_file(path, "one", {}, {"a"}));
    // The second save puts the first list into the backup, so both files exist with known,
    // different content before the failure is provoked.
    ASSERT_TRUE(save_mods_config_file(path, "two", {}, {"a"}));
    const std::string file = read_text(path);
    const std::string backup = read_text(backup_path_of(path));
    fs::create_directories(temp_path_of(path)); // a folder in the temporary file's place
    // Either outcome is acceptable as long as the two files agree with it. A failed save that had
    // already replaced the list or its backup would be caught in the other branch.
    if (save_mods_config_file(path, "three", {}, {"a"})) {
        // The safe write cleared the way: the new list is in place, the previous one backed up.
        EXPECT_NE(read_text(path).find("three"), std::string::npos);
        EXPECT_EQ(read_text(backup_path_of(path)), file);
    } else {
        EXPECT_EQ(read_text(path), file);
        EXPECT_EQ(read_text(backup_path_of(path)), backup);
    }
}

// Components are compared from the first on, so 2.0.0 is not older than 1.9.9. Versions that
// differ only in the suffix are equal, and neither is older than the other.
TEST(ModVersions, CompareIgnoringTheSuffix) {
    EXPECT_TRUE(is_older_version({1, 1, 9, ""}, {1, 2, 0, ""}));
    EXPECT_FALSE(is_older_version({1, 2, 0, "-beta"}, {1, 2, 0, ""}));
    EXPECT_FALSE(is_older_version({1, 2, 0, ""}, {1, 2, 0, "-beta"}));
    EXPECT_TRUE(is_older_version({-1, 5, 5, ""}, {0, 0, 0, ""})) << "signed components";
    EXPECT_FALSE(is_older_version({2, 0, 0, ""}, {1, 9, 9, ""}));
}

TEST(ModVersions, DeprecationCoverage) {
    // The limit itself is covered, and since the suffix is ignored 1.0.0-rc counts as 1.0.0. The
    // first version outside is 1.0.1.
    const Version up_to{1, 0, 0, ""};
    EXPECT_TRUE(deprecation_covers(2, up_to, {0, 9, 0, ""}));
    EXPECT_TRUE(deprecation_covers(2, up_to, {1, 0, 0, "-rc"}));
    EXPECT_FALSE(deprecation_covers(2, up_to, {1, 0, 1, ""}));
    EXPECT_FALSE(deprecation_covers(0, up_to, {0, 9, 0, ""})) << "reason 0 deprecates nothing";
    EXPECT_TRUE(deprecation_covers(3, {-1, -1, -1, ""}, {99, 0, 0, ""})) << "every version";
    // With a suffix the limit is no longer the wildcard and is compared as -1.-1.-1, which 99.0.0
    // is above.
    EXPECT_FALSE(deprecation_covers(3, {-1, -1, -1, "-x"}, {99, 0, 0, ""}))
        << "a suffix makes it a real version";
}

} // namespace
