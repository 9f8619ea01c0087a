// "mod.json": the keys in order, their defaults and failures, dependency strings and the
// option schema with its rules.
#include "tavrin/mods/manifest.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tavrin/config.hpp"

namespace {

using namespace tavrin;
using namespace tavrin::mods;
using nlohmann::json;

// Holds the six required keys and no optional one, all valid. Tests of defaults rely on the
// optional keys being absent, and failure tests rely on their one change being the only thing
// wrong.
json base_manifest() {
    return json{{"game_id", "fixture"}, {"id", "good_mod"},      {"display_name", "Good"},
                {"version", "1.2.3"},   {"authors", {"A", "B"}}, {"minimum_tavrin_version", "0.1.0"}};
}

// Everything one parse produces, kept together so that a test can check the error, the detail and
// the filled outputs side by side.
struct Parsed {
    ModOpenError error;
    std::string detail;
    ModManifest manifest;
    std::shared_ptr<config::Config> config;
};

// A config object is created even when with_config is false. Only the pointer handed to the parser
// becomes null then, so p.config can be dereferenced in either case and simply stays as
// constructed.
Parsed parse_text(const std::string& text, bool with_config = true) {
    Parsed p;
    p.config = std::make_shared<config::Config>();
    // The span takes its length from the string, so the parser gets no terminating NUL and must
    // stop at the given size. Empty text arrives as a span of length zero.
    p.error = parse_mod_json(std::span<const char>(text.data(), text.size()), p.manifest, p.detail,
                             with_config ? p.config.get() : nullptr);
    return p;
}

// Goes through real JSON text, so the parser sees what it would read from a file. dump() throws on
// strings that are not valid UTF-8, which is why malformed documents use parse_text directly.
Parsed parse(const json& document, bool with_config = true) {
    return parse_text(document.dump(), with_config);
}

// Wraps a list of options in an otherwise valid manifest, so an error can only come from the
// options. The argument is taken by value and moved into place.
json with_options(json options) {
    json m = base_manifest();
    m["config_schema"] = {{"options", std::move(options)}};
    return m;
}

TEST(ModManifest, ErrorTexts) {
    // The rows past 20 and below 0 check the fallback text with its signed number. The lowest
    // 32-bit value is written as -2147483647 - 1 because 2147483648 doesn't fit an int before the
    // minus sign is applied.
    const std::vector<std::pair<int32_t, std::string>> texts = {
        {0, "Good"},
        {1, "Mod does not exist"},
        {2, "Mod is not a file or folder"},
        {3, "Error reading mod file(s)"},
        {4, "Mod is an invalid zip file"},
        {5, "Mod is missing a mod.json"},
        {6, "Failed to parse mod's mod.json"},
        {7, "Mod's mod.json has an invalid schema"},
        {8, "Incorrect type for field in mod.json"},
        {9, "Missing required field in config schema in mod.json"},
        {10, "Incorrect type for field in config schema in mod.json"},
        {11, "Invalid default for option in config schema in mod.json"},
        {12, "Invalid version string in mod.json"},
        {13, "Invalid minimum tavrin version string in mod.json"},
        {14, "Invalid dependency string in mod.json"},
        {15, "Missing required field in mod.json"},
        {16, "Duplicate mod found"},
        {17, "Mod is for a different game"},
        {18, "Invalid disable option dependency in mod.json"},
        {19, "Invalid hidden option dependency in mod.json"},
        {20, "Duplicate enum strings found in mod.json (enum strings are case insensitive)"},
        {21, "Unknown mod opening error: 21"},
        {-1, "Unknown mod opening error: -1"},
        {-2147483647 - 1, "Unknown mod opening error: -2147483648"},
    };
    for (const auto& [value, text] : texts)
        EXPECT_EQ(error_message(static_cast<ModOpenError>(value)), text);
}

// State before any parse. A version of -1.-1.-1 can't be confused with 0.0.0, which is a real
// result for a dependency without a version. enabled_by_default starts false here, while a parsed
// manifest without that key ends up true, so the parser has to set it.
TEST(ModManifest, FreshManifest) {
    const ModManifest manifest;
    EXPECT_TRUE(manifest.mod_id.empty() && manifest.display_name.empty() && manifest.game_ids.empty());
    EXPECT_EQ(manifest.version, (Version{-1, -1, -1, ""}));
    EXPECT_EQ(manifest.minimum_tavrin_version, (Version{-1, -1, -1, ""}));
    EXPECT_FALSE(manifest.enabled_by_default);
    EXPECT_FALSE(manifest.custom_gamemode);
}

TEST(ModManifest, ReadsEveryKey) {
    json m = base_manifest();
    // A mod's own id may hold spaces and punctuation, unlike the id in a dependency string, which
    // follows much tighter rules.
    m["id"] = "my mod: spaces & symbols!";
    m["description"] = "Long";
    m["short_description"] = "Short";
    m["version"] = "1.2.3-beta.1";
    m["minimum_tavrin_version"] = "0.1.0+build";
    m["enabled_by_default"] = false;
    m["custom_gamemode"] = true;
    // Covers a versioned id, a bare id, a repeated id and the two one-character ids "*" and ".",
    // which are accepted although neither is a letter, digit or underscore.
    m["dependencies"] = {"other:1.0.0", "plain", "other:2.0.0", "*", "."};
    m["optional_dependencies"] = {"maybe:0.5.0"};
    // The names are deliberately out of order, and one library has an empty export list, which is
    // valid and must still produce an entry.
    m["native_libraries"] = {{"zeta", {"z1"}}, {"alpha", {"a1", "a2"}}, {"Mid", json::array()}};
    Parsed p = parse(m);
    // Stops here on failure, because the checks below index into the lists. The detail is printed
    // to show which key was refused.
    ASSERT_EQ(p.error, ModOpenError::Good) << p.detail;
    const ModManifest& r = p.manifest;
    EXPECT_EQ(r.game_ids, std::vector<std::string>{"fixture"});
    EXPECT_EQ(r.mod_id, "my mod: spaces & symbols!");
    EXPECT_EQ(r.display_name, "Good");
    EXPECT_EQ(r.description, "Long");
    EXPECT_EQ(r.short_description, "Short");
    // The suffix keeps its leading sign: "1.2.3-beta.1" gives 1, 2, 3 and "-beta.1", and
    // "0.1.0+build" keeps "+build".
    EXPECT_EQ(r.version, (Version{1, 2, 3, "-beta.1"}));
    EXPECT_EQ(r.minimum_tavrin_version, (Version{0, 1, 0, "+build"}));
    EXPECT_EQ(r.authors, (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(r.enabled_by_default);
    EXPECT_TRUE(r.custom_gamemode);

    // Required and optional dependencies share one list, required first. Five required plus one
    // optional make six, so "maybe" sits at index 5 and is told apart by its optional flag.
    ASSERT_EQ(r.dependencies.size(), 6u);
    EXPECT_EQ(r.dependencies[0].mod_id, "other");
    EXPECT_EQ(r.dependencies[0].version, (Version{1, 0, 0, ""}));
    // "plain" names no version and gets 0.0.0.
    EXPECT_EQ(r.dependencies[1].version, (Version{0, 0, 0, ""}));
    EXPECT_EQ(r.dependencies[2].version, (Version{2, 0, 0, ""}));
    // The map holds indexes into the list. "other" occurs at 0 and 2; both entries stay in the
    // list, but the lookup leads to the first one, version 1.0.0.
    EXPECT_EQ(r.dependencies_by_id.at("other"), 0u) << "a repeated id keeps its first entry";
    EXPECT_FALSE(r.dependencies[4].optional);
    EXPECT_TRUE(r.dependencies[5].optional);
    EXPECT_EQ(r.dependencies[5].mod_id, "maybe");
    EXPECT_EQ(r.dependencies_by_id.at("maybe"), 5u);

    // nlohmann's default object type sorts its keys, so the order in the document is lost. Upper
    // case comes before lower case in byte order, which puts "Mid" ahead of "alpha" and "zeta".
    ASSERT_EQ(r.native_libraries.size(), 3u);
    EXPECT_EQ(r.native_libraries[0].name, "Mid"); // ascending byte order
    EXPECT_EQ(r.native_libraries[1].name, "alpha");
    EXPECT_EQ(r.native_libraries[1].exports, (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(r.native_libraries[2].name, "zeta");
}

TEST(ModManifest, Defaults) {
    Parsed p = parse(base_manifest());
    ASSERT_EQ(p.error, ModOpenError::Good);
    // An absent key means enabled, although a fresh ModManifest holds false. Only an explicit
    // false in the document turns this off.
    EXPECT_TRUE(p.manifest.enabled_by_default);
    EXPECT_FALSE(p.manifest.custom_gamemode);
    EXPECT_EQ(p.manifest.description, "");
    EXPECT_EQ(p.manifest.short_description, "");
    EXPECT_TRUE(p.manifest.dependencies.empty());
    EXPECT_TRUE(p.manifest.native_libraries.empty());
    // A missing config_schema is no error and registers no options in the config it was given.
    EXPECT_TRUE(p.config->get_config_schema().options.empty());
}

// One row per key and failure: the manifest is the base with one change.
TEST(ModManifest, Failures) {
    // A row edits its own copy of the base manifest through `change` and names both the error and
    // the exact detail expected from it.
    struct Row {
        std::string what;
        std::function<void(json&)> change;
        ModOpenError error;
        std::string detail;
    };
    // The lambda keeps only the key pointer, which is fine for the string literals used in the
    // rows, since they live as long as the program. A temporary string's pointer would dangle by
    // the time the row runs.
    auto drop = [](const char* key) { return [key](json& m) { m.erase(key); }; };
    // The value is captured by copy, so it outlives this call and can be assigned later, when the
    // row is run.
    auto set = [](const char* key, json value) { return [key, value](json& m) { m[key] = value; }; };
    // The detail has two forms. Missing keys and wrong types report the key name, while bad
    // versions and dependency strings report the refused text itself, such as "1.65536.0". That
    // text can be empty, as for the empty dependency. For a wrong element inside a list, the
    // detail is still the name of the outer key.
    const std::vector<Row> rows = {
        {"no game_id", drop("game_id"), ModOpenError::MissingManifestField, "game_id"},
        {"no id", drop("id"), ModOpenError::MissingManifestField, "id"},
        {"no display_name", drop("display_name"), ModOpenError::MissingManifestField, "display_name"},
        {"no version", drop("version"), ModOpenError::MissingManifestField, "version"},
        {"no authors", drop("authors"), ModOpenError::MissingManifestField, "authors"},
        {"no minimum version", drop("minimum_tavrin_version"), ModOpenError::MissingManifestField,
         "minimum_tavrin_version"},
        {"game_id a number", set("game_id", 5), ModOpenError::IncorrectManifestFieldType, "game_id"},
        {"id an array", set("id", json::array()), ModOpenError::IncorrectManifestFieldType, "id"},
        {"description a bool", set("description", true), ModOpenError::IncorrectManifestFieldType,
         "description"},
        {"short_description null", set("short_description", nullptr),
         ModOpenError::IncorrectManifestFieldType, "short_description"},
        {"version a number", set("version", 1.2), ModOpenError::IncorrectManifestFieldType, "version"},
        {"authors a string", set("authors", "A"), ModOpenError::IncorrectManifestFieldType, "authors"},
        {"authors with a number", set("authors", {"A", 1}), ModOpenError::IncorrectManifestFieldType,
         "authors"},
        {"enabled_by_default a string", set("enabled_by_default", "true"),
         ModOpenError::IncorrectManifestFieldType, "enabled_by_default"},
        {"custom_gamemode a number", set("custom_gamemode", 1), ModOpenError::IncorrectManifestFieldType,
         "custom_gamemode"},
        {"version with two parts", set("version", "1.2"), ModOpenError::InvalidVersionString, "1.2"},
        {"version part above 65535", set("version", "1.65536.0"), ModOpenError::InvalidVersionString,
         "1.65536.0"},
        {"version with a bad suffix", set("version", "1.2.3beta"), ModOpenError::InvalidVersionString,
         "1.2.3beta"},
        {"minimum version bad", set("minimum_tavrin_version", "x"),
         ModOpenError::InvalidMinimumTavrinVersionString, "x"},
        {"dependencies a string", set("dependencies", "a"), ModOpenError::IncorrectManifestFieldType,
         "dependencies"},
        {"dependency id with a digit first", set("dependencies", {"ok", "1abc"}),
         ModOpenError::InvalidDependencyString, "1abc"},
        {"dependency id with a hyphen", set("dependencies", {"a-b:1.0.0"}),
         ModOpenError::InvalidDependencyString, "a-b:1.0.0"},
        {"dependency with an empty id", set("dependencies", {":1.0.0"}),
         ModOpenError::InvalidDependencyString, ":1.0.0"},
        {"empty dependency", set("dependencies", {""}), ModOpenError::InvalidDependencyString, ""},
        {"dependency with a bad version", set("optional_dependencies", {"a:1.2"}),
         ModOpenError::InvalidDependencyString, "a:1.2"},
        {"native library a string", set("native_libraries", {{"lib", "f"}}),
         ModOpenError::IncorrectManifestFieldType, "native_libraries"},
        {"native libraries an array", set("native_libraries", {"lib"}),
         ModOpenError::IncorrectManifestFieldType, "native_libraries"},
        {"native export a number", set("native_libraries", {{"lib", {"f", 2}}}),
         ModOpenError::IncorrectManifestFieldType, "native_libraries"},
        {"config_schema an array", set("config_schema", json::array()),
         ModOpenError::IncorrectManifestFieldType, "config_schema"},
        {"config_schema without options", set("config_schema", json::object()),
         ModOpenError::MissingConfigSchemaField, "options"},
        {"options an object", set("config_schema", {{"options", json::object()}}),
         ModOpenError::IncorrectManifestFieldType, "options"},
        // Ids that would act as paths for the settings file and save folder.
        {"empty id", set("id", ""), ModOpenError::InvalidManifestSchema, "id"},
        {"id .", set("id", "."), ModOpenError::InvalidManifestSchema, "id"},
        {"id ..", set("id", ".."), ModOpenError::InvalidManifestSchema, "id"},
        {"id ../mods", set("id", "../mods"), ModOpenError::InvalidManifestSchema, "id"},
        {"id with a slash", set("id", "a/b"), ModOpenError::InvalidManifestSchema, "id"},
        {"id with a backslash", set("id", "a\\b"), ModOpenError::InvalidManifestSchema, "id"},
        {"id with NUL", set("id", std::string("a\0b", 3)), ModOpenError::InvalidManifestSchema, "id"},
        // The first failure in key order wins.
        {"no id and no authors",
         [](json& m) {
             // "authors" is erased first, yet "id" must be reported: the order in which the parser
             // reads the keys decides, not the order of the edits.
             m.erase("authors");
             m.erase("id");
         },
         ModOpenError::MissingManifestField, "id"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from a new base, so changes don't add up across rows.
        json m = base_manifest();
        row.change(m);
        const Parsed p = parse(m);
        // The checks are EXPECT rather than ASSERT, so one bad row doesn't hide the results of
        // those after it. The trace names the row that failed.
        EXPECT_EQ(p.error, row.error) << error_message(p.error);
        EXPECT_EQ(p.detail, row.detail);
    }
}

TEST(ModManifest, DocumentsThatAreNoManifest) {
    // These rows carry no expected detail, since a document refused as a whole has no key to name;
    // the loop checks for an empty one.
    struct Row {
        std::string text;
        ModOpenError error;
    };
    // The compact dump ends in the closing brace. Cutting that one character and adding ",}" gives
    // an otherwise valid document with a trailing comma.
    const std::string good = base_manifest().dump();
    // Two kinds of failure are kept apart. Text that isn't strict JSON fails to parse: comments,
    // trailing text, invalid UTF-8 bytes, or 100000 opening brackets that are never closed. Valid
    // JSON whose top level is an array, a string or null parses, but has the wrong schema.
    const std::vector<Row> rows = {
        {"", ModOpenError::FailedToParseManifest},
        {good.substr(0, good.size() - 1) + ",}", ModOpenError::FailedToParseManifest},
        {"// comment\n" + good, ModOpenError::FailedToParseManifest},
        {"/* c */" + good, ModOpenError::FailedToParseManifest},
        {good + " trailing", ModOpenError::FailedToParseManifest},
        {std::string(100000, '['), ModOpenError::FailedToParseManifest},
        {"[" + good + "]", ModOpenError::InvalidManifestSchema},
        {"\"text\"", ModOpenError::InvalidManifestSchema},
        {"null", ModOpenError::InvalidManifestSchema},
        {std::string("{\"a\":\"\xff\xfe\"}"), ModOpenError::FailedToParseManifest},
    };
    for (const Row& row : rows) {
        // Only the first 40 characters go into the trace, which keeps the row of 100000 brackets
        // readable. substr is valid on the empty row too, as position 0 equals its length.
        SCOPED_TRACE(row.text.substr(0, 40));
        const Parsed p = parse_text(row.text);
        EXPECT_EQ(p.error, row.error);
        EXPECT_EQ(p.detail, "");
    }
}

// Tests the string parser without a manifest around it, including what it leaves in its output
// after a failure.
TEST(ModManifest, DependencyStrings) {
    struct Row {
        std::string text;
        bool ok;
        std::string id;
        Version version;
    };
    // A valid string is an id, or an id, a colon and a full version. "a:" fails because a colon
    // must be followed by a version, and "a:b:1.0.0" because it has one colon too many. "*" and
    // "." count only as the entire id, so "**" and "a.b" fail. "é" shows that letters outside
    // ASCII are refused.
    const std::vector<Row> rows = {
        {"abc", true, "abc", {0, 0, 0, ""}},
        {"_a1:1.2.3-rc", true, "_a1", {1, 2, 3, "-rc"}},
        {"*", true, "*", {0, 0, 0, ""}},
        {".:2.0.0", true, ".", {2, 0, 0, ""}},
        {"a:b:1.0.0", false, "", {}},
        {"a:", false, "", {}},
        {"**", false, "", {}},
        {"a.b", false, "", {}},
        {"é", false, "", {}},
        {"", false, "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // The output starts with values that no row produces, so any write to it shows up.
        Dependency dependency{"untouched", {9, 9, 9, ""}, true};
        EXPECT_EQ(parse_dependency_string(row.text, dependency), row.ok);
        if (row.ok) {
            EXPECT_EQ(dependency.mod_id, row.id);
            EXPECT_EQ(dependency.version, row.version);
        } else {
            // A failed parse must leave id and version as they were. Writing the id before the
            // version had been checked would break this for a string like "a:".
            EXPECT_EQ(dependency.mod_id, "untouched");
            EXPECT_EQ(dependency.version, (Version{9, 9, 9, ""}));
        }
        EXPECT_TRUE(dependency.optional) << "the optional flag is the caller's";
    }
}

TEST(ModManifest, ArrayReaderClearsItsOutputOnABadElement) {
    // The old content makes it visible whether the reader empties, replaces or leaves its output.
    std::vector<std::string> out = {"kept"};
    std::string detail;
    // The bad element follows a good one. Neither the old "kept" nor the already valid "a" may
    // remain, so a caller never sees half a list.
    EXPECT_EQ(read_manifest_string_array(json{{"k", {"a", 1}}}, "k", out, true, detail),
              ModOpenError::IncorrectManifestFieldType);
    EXPECT_TRUE(out.empty());
    // Filled again because the call above emptied it.
    out = {"kept"};
    // With false as the fourth argument the key may be absent: the result is Good and the output
    // keeps its old content. A caller that reuses a vector has to clear it itself.
    EXPECT_EQ(read_manifest_string_array(json::object(), "k", out, false, detail), ModOpenError::Good);
    EXPECT_EQ(out, std::vector<std::string>{"kept"});
}

TEST(ModManifest, OptionSchema) {
    // One option per case: an enum with a default in different letter case, an enum without a
    // default, a number with all its fields, a number with only a negative precision, a string and
    // a bool. Their positions are the indexes used in the checks below.
    const json options = {
        {{"id", "mode"},
         {"name", "Mode"},
         {"description", "How"},
         {"type", "Enum"},
         {"options", {"Off", "On", "Auto"}},
         {"default", "aUTO"}},
        {{"id", "plain"}, {"name", "Plain"}, {"type", "Enum"}, {"options", {"X", "Y"}}},
        {{"id", "speed"},
         {"name", "Speed"},
         {"type", "Number"},
         {"min", 1},
         {"max", 2.5},
         {"step", 0.5},
         {"precision", 4294967298ull},
         {"percent", true},
         {"default", 2}},
        {{"id", "neg"}, {"name", "Neg"}, {"type", "Number"}, {"precision", -3}},
        {{"id", "label"}, {"name", "Label"}, {"type", "String"}, {"default", "hi"}},
        {{"id", "flag"}, {"name", "Flag"}, {"type", "Bool"}, {"default", true}},
    };
    Parsed p = parse(with_options(options));
    ASSERT_EQ(p.error, ModOpenError::Good) << p.detail;
    const config::ConfigSchema& schema = p.config->get_config_schema();
    // The options keep their order in the document, which the fixed indexes below depend on.
    ASSERT_EQ(schema.options.size(), 6u);

    const auto& mode = schema.options[0];
    EXPECT_EQ(mode.type, config::ConfigOptionType::Enum);
    EXPECT_EQ(mode.description, "How");
    EXPECT_FALSE(mode.hidden);
    // std::get throws if the variant holds a different alternative, so an option stored with the
    // wrong kind fails the test here.
    const auto& entries = std::get<config::ConfigOptionEnum>(mode.variant);
    ASSERT_EQ(entries.options.size(), 3u);
    // An entry's value is its position in the list, and its text serves as both key and name.
    EXPECT_EQ(entries.options[2].value, 2u);
    EXPECT_EQ(entries.options[2].key, "Auto");
    EXPECT_EQ(entries.options[2].name, "Auto");
    // The default "aUTO" matches "Auto" regardless of case and is stored as that entry's index, 2,
    // not as text.
    EXPECT_EQ(entries.default_value, 2u);
    // No value has been set, so the config answers with the default, which for an enum is the
    // index.
    EXPECT_EQ(p.config->get_option_value("mode"), config::ConfigValue(uint32_t{2}));
    // An enum without a default falls back to its first entry.
    EXPECT_EQ(std::get<config::ConfigOptionEnum>(schema.options[1].variant).default_value, 0u);

    const auto& speed = std::get<config::ConfigOptionNumber>(schema.options[2].variant);
    // The document gives min as the integer 1 and default as the integer 2; both are accepted and
    // read as floating point.
    EXPECT_EQ(speed.min, 1.0);
    EXPECT_EQ(speed.max, 2.5);
    EXPECT_EQ(speed.step, 0.5);
    // 4294967298 is 2^32 + 2. Cut to 32 bits it leaves 2, so an oversized precision wraps instead
    // of being refused.
    EXPECT_EQ(speed.precision, 2) << "the low 32 bits";
    EXPECT_TRUE(speed.percent);
    EXPECT_EQ(speed.default_value, 2.0);
    // A negative precision is kept as it is and not clamped to zero.
    EXPECT_EQ(std::get<config::ConfigOptionNumber>(schema.options[3].variant).precision, -3);
    EXPECT_EQ(std::get<config::ConfigOptionString>(schema.options[4].variant).default_value, "hi");
    EXPECT_TRUE(std::get<config::ConfigOptionBool>(schema.options[5].variant).default_value);
}

// One faulty option per row. The detail names the field inside the option, not the option's id.
TEST(ModManifest, OptionFailures) {
    struct Row {
        std::string what;
        json option;
        ModOpenError error;
        std::string detail;
    };
    // Has an id and a name but no type, so it is itself the "no type" case. Every other row built
    // on it has to add one.
    const json base = {{"id", "o"}, {"name", "O"}};
    // update() overwrites keys that exist, so a row can replace the id as well as add fields. The
    // copy leaves the base unchanged for the next row.
    auto with = [&](json extra) {
        json o = base;
        o.update(extra);
        return o;
    };
    // Type names are case sensitive, so "bool" fails, while enum strings are compared without
    // case, so "On" and "on" clash. A precision of 2.0 is refused because JSON text with a
    // fraction is read as floating point, even if the value is whole. An option that isn't an
    // object is reported as missing its first field, "id".
    const std::vector<Row> rows = {
        {"no id", {{"name", "O"}, {"type", "Bool"}}, ModOpenError::MissingConfigSchemaField, "id"},
        {"id a number", with({{"id", 1}, {"type", "Bool"}}), ModOpenError::IncorrectConfigSchemaType, "id"},
        {"no name", {{"id", "o"}, {"type", "Bool"}}, ModOpenError::MissingConfigSchemaField, "name"},
        {"description a number", with({{"description", 1}, {"type", "Bool"}}),
         ModOpenError::IncorrectConfigSchemaType, "description"},
        {"no type", base, ModOpenError::MissingConfigSchemaField, "type"},
        {"unknown type", with({{"type", "Float"}}), ModOpenError::IncorrectConfigSchemaType, "type"},
        {"type in lower case", with({{"type", "bool"}}), ModOpenError::IncorrectConfigSchemaType, "type"},
        {"type a number", with({{"type", 4}}), ModOpenError::IncorrectConfigSchemaType, "type"},
        {"not an object", json("text"), ModOpenError::MissingConfigSchemaField, "id"},
        {"enum options a string", with({{"type", "Enum"}, {"options", "A"}}),
         ModOpenError::IncorrectConfigSchemaType, "options"},
        {"enum option a number", with({{"type", "Enum"}, {"options", {"A", 1}}}),
         ModOpenError::IncorrectConfigSchemaType, "options"},
        {"enum strings equal ignoring case", with({{"type", "Enum"}, {"options", {"On", "Off", "on"}}}),
         ModOpenError::DuplicateEnumStrings, "options"},
        {"enum default a number", with({{"type", "Enum"}, {"options", {"A"}}, {"default", 0}}),
         ModOpenError::IncorrectConfigSchemaType, "default"},
        {"enum default no entry", with({{"type", "Enum"}, {"options", {"A"}}, {"default", "B"}}),
         ModOpenError::InvalidConfigSchemaDefault, "default"},
        {"number precision with a fraction", with({{"type", "Number"}, {"precision", 2.0}}),
         ModOpenError::IncorrectConfigSchemaType, "precision"},
        {"number min a string", with({{"type", "Number"}, {"min", "1"}}),
         ModOpenError::IncorrectConfigSchemaType, "min"},
        {"number max a bool", with({{"type", "Number"}, {"max", true}}),
         ModOpenError::IncorrectConfigSchemaType, "max"},
        {"number step null", with({{"type", "Number"}, {"step", nullptr}}),
         ModOpenError::IncorrectConfigSchemaType, "step"},
        {"number percent a number", with({{"type", "Number"}, {"percent", 1}}),
         ModOpenError::IncorrectConfigSchemaType, "percent"},
        {"number default a string", with({{"type", "Number"}, {"default", "2"}}),
         ModOpenError::IncorrectConfigSchemaType, "default"},
        {"string default a number", with({{"type", "String"}, {"default", 2}}),
         ModOpenError::IncorrectConfigSchemaType, "default"},
        {"bool default a string", with({{"type", "Bool"}, {"default", "true"}}),
         ModOpenError::IncorrectConfigSchemaType, "default"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The option fields are checked even when there is no config to register them in, so both
        // runs must give the same error and detail.
        for (bool with_config : {true, false}) {
            // json::array states outright that this is a list with one element, which a plain
            // braced list around a single json value leaves open to interpretation.
            const Parsed p = parse(with_options(json::array({row.option})), with_config);
            EXPECT_EQ(p.error, row.error) << error_message(p.error);
            EXPECT_EQ(p.detail, row.detail);
        }
    }
}

// Rules make one option depend on the value of another. Each row puts one rule on the same
// dependent option and checks where it is registered, or which error it gives.
TEST(ModManifest, OptionRules) {
    // The id doubles as the name, since the name plays no part in these rules.
    auto option = [](const char* id, const char* type) {
        return json{{"id", id}, {"name", id}, {"type", type}};
    };
    auto enum_source = json{{"id", "mode"}, {"name", "Mode"}, {"type", "Enum"}, {"options", {"A", "B", "C"}}};
    // No detail field is needed, because the expected detail of a failed rule is its own key.
    // `values` is read only for rows expected to succeed.
    struct Row {
        std::string what;
        json rule_key; // "disabled_from" or "hidden_from"
        json rule;
        ModOpenError error; // Good: registered with `values` values
        size_t values = 0;
    };
    // Enum matches are read up to the first string that is no entry. {"a", "nope", "C"} gives one
    // value: "a" matches "A", "nope" ends the reading and "C" is never reached. {"nope", "A"}
    // leaves none, which is an error. A bool source takes a single bool, not an array. Number and
    // string sources are refused whatever they match. A source defined after its dependent is
    // valid, so a rule can't be rejected just because its source hasn't been read yet.
    const std::vector<Row> rows = {
        {"enum matches cut at the first non-entry",
         "disabled_from",
         {{"id", "mode"}, {"matches", {"a", "nope", "C"}}},
         ModOpenError::Good,
         1},
        {"enum matches all entries",
         "hidden_from",
         {{"id", "mode"}, {"matches", {"A", "b", "C"}}},
         ModOpenError::Good,
         3},
        {"enum matches start with a non-entry",
         "disabled_from",
         {{"id", "mode"}, {"matches", {"nope", "A"}}},
         ModOpenError::InvalidDisableOptionDependency},
        {"enum matches a string",
         "disabled_from",
         {{"id", "mode"}, {"matches", "A"}},
         ModOpenError::InvalidDisableOptionDependency},
        {"bool source", "hidden_from", {{"id", "flag"}, {"matches", false}}, ModOpenError::Good, 1},
        {"bool source with an array",
         "hidden_from",
         {{"id", "flag"}, {"matches", {true}}},
         ModOpenError::InvalidHideOptionDependency},
        {"source defined later",
         "disabled_from",
         {{"id", "later"}, {"matches", true}},
         ModOpenError::Good,
         1},
        {"number source",
         "disabled_from",
         {{"id", "speed"}, {"matches", 1}},
         ModOpenError::InvalidDisableOptionDependency},
        {"string source",
         "hidden_from",
         {{"id", "label"}, {"matches", "x"}},
         ModOpenError::InvalidHideOptionDependency},
        {"missing source",
         "disabled_from",
         {{"id", "missing"}, {"matches", true}},
         ModOpenError::InvalidDisableOptionDependency},
        {"no matches", "disabled_from", {{"id", "flag"}}, ModOpenError::InvalidDisableOptionDependency},
        {"id a number",
         "hidden_from",
         {{"id", 3}, {"matches", true}},
         ModOpenError::InvalidHideOptionDependency},
        {"rule a string", "hidden_from", "flag", ModOpenError::InvalidHideOptionDependency},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        json dependent = option("dependent", "Bool");
        dependent[row.rule_key.get<std::string>()] = row.rule;
        // The order gives mode 0, flag 1, speed 2, label 3, dependent 4 and later 5. Index 4 is
        // the key looked up in the rule tables below, so moving an entry here means changing those
        // checks.
        const json options = {
            enum_source, option("flag", "Bool"), option("speed", "Number"), option("label", "String"),
            dependent,   option("later", "Bool")};
        const Parsed p = parse(with_options(options));
        EXPECT_EQ(p.error, row.error) << error_message(p.error);
        const config::ConfigSchema& schema = p.config->get_config_schema();
        // Selects which of the two tables should hold the rule and, by the same flag, which should
        // stay empty.
        const bool hide = row.rule_key == "hidden_from";
        if (row.error == ModOpenError::Good) {
            EXPECT_EQ(p.detail, "");
            const auto& rules = hide ? schema.hide_dependencies : schema.disable_dependencies;
            // Rules are stored under the index of the dependent option, not of its source. The
            // check has to stop the test, since at(4) below throws if the entry is missing.
            ASSERT_EQ(rules.dependency_values.count(4), 1u);
            EXPECT_EQ(rules.dependency_values.at(4).size(), row.values);
            // The other table must stay empty, which catches a rule filed under the wrong kind.
            EXPECT_TRUE(
                (hide ? schema.disable_dependencies : schema.hide_dependencies).dependency_values.empty());
        } else {
            // The detail tells only which kind of rule failed; it names neither the option nor the
            // source.
            EXPECT_EQ(p.detail, row.rule_key.get<std::string>());
        }
        // Without a configuration (the installer) the rules are not read.
        EXPECT_EQ(parse(with_options(options), false).error, ModOpenError::Good);
    }
}

// Both rules point to an option that doesn't exist, so each would fail alone. The error returned
// therefore shows which one was read first.
TEST(ModManifest, DisabledFromIsReadBeforeHiddenFrom) {
    json dependent = {{"id", "d"}, {"name", "D"}, {"type", "Bool"}};
    dependent["hidden_from"] = {{"id", "missing"}, {"matches", true}};
    dependent["disabled_from"] = {{"id", "missing"}, {"matches", true}};
    const Parsed p = parse(with_options(json::array({dependent})));
    EXPECT_EQ(p.error, ModOpenError::InvalidDisableOptionDependency);
    EXPECT_EQ(p.detail, "disabled_from");
}

} // namespace
