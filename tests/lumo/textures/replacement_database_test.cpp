// The texture-pack database: reading and writing "lumo.json", the hash index, hash texts,
// wildcards and the resolution of operations and shifts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Lumo/replacement_database.h"

using namespace Lumo;
using json = nlohmann::json;

namespace {

// Leaves both kinds of failure to the caller: json::parse throws parse_error for text that is not
// JSON, and from_json throws type_error for JSON of the wrong shape.
ReplacementDatabase read(const std::string& text) {
    ReplacementDatabase database;
    from_json(json::parse(text), database);
    return database;
}

ReplacementConfiguration readConfiguration(const std::string& members) {
    return read("{\"configuration\": {" + members + "}}").configuration;
}

// Reads in binary so that comparisons see the bytes as they are on disk. A file that cannot be
// opened gives an empty string, not an error.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::filesystem::path fixtureDir() {
    const char* source = std::getenv("TAVRIN_SOURCE_DIR");
    return std::filesystem::path(source != nullptr ? source : ".") / "fixtures" / "texpack";
}

ReplacementTexture entry(const std::string& path, const std::string& hash,
                         ReplacementOperation operation = ReplacementOperation::Auto,
                         ReplacementShift shift = ReplacementShift::Auto) {
    ReplacementTexture texture;
    texture.path = path;
    texture.hashes.lumo = hash;
    texture.operation = operation;
    texture.shift = shift;
    return texture;
}

} // namespace

// A missing configuration object gives hash version 5 and shift Half, while an empty one gives
// hash version 1 and shift None. The two must not be merged into one set of defaults.
TEST(ReplacementDatabaseRead, DefaultsWithAndWithoutConfiguration) {
    const ReplacementDatabase empty = read("{}");
    EXPECT_EQ(empty.configuration.autoPath, ReplacementAutoPath::Lumo);
    EXPECT_EQ(empty.configuration.defaultOperation, ReplacementOperation::Stream);
    EXPECT_EQ(empty.configuration.defaultShift, ReplacementShift::Half);
    EXPECT_EQ(empty.configuration.configurationVersion, 3u);
    EXPECT_EQ(empty.configuration.hashVersion, 5u);
    EXPECT_TRUE(empty.textures.empty() && empty.operationFilters.empty() && empty.shiftFilters.empty() &&
                empty.extraFiles.empty());

    const ReplacementConfiguration versionOne = readConfiguration("");
    EXPECT_EQ(versionOne.autoPath, ReplacementAutoPath::Lumo);
    EXPECT_EQ(versionOne.defaultOperation, ReplacementOperation::Stream);
    EXPECT_EQ(versionOne.defaultShift, ReplacementShift::None);
    EXPECT_EQ(versionOne.hashVersion, 1u);
    EXPECT_EQ(versionOne.configurationVersion, 3u); // whatever the file held
}

// Each value goes into both version members. The hash version shows how the number becomes 32
// bits, and the shift shows how the configuration version is compared: below 3 gives None, from 3
// on Half. The stored configuration version is 3 whatever was read.
TEST(ReplacementDatabaseRead, VersionNumbersAndTheDefaultShift) {
    struct Case {
        const char* value;
        uint32_t hashVersion; // the same JSON value read as "hashVersion"
        ReplacementShift shift;
    };
    // Fractions are cut towards zero: 2.9 gives 2, and -2.9 gives -2, which is 0xFFFFFFFE
    // unsigned. Floating values beyond the signed 32-bit range give 0x80000000, so 2147483648.0
    // does while 2147483647.5 still fits as 0x7FFFFFFF. Integers keep their low 32 bits:
    // 4294967299 is 2^32 + 3 and gives 3.
    const Case cases[] = {
        {"2", 2, ReplacementShift::None},
        {"3", 3, ReplacementShift::Half},
        {"-1", 0xFFFFFFFFu, ReplacementShift::Half}, // unsigned comparison
        {"2.9", 2, ReplacementShift::None},
        {"-2.9", 0xFFFFFFFEu, ReplacementShift::Half},
        {"true", 1, ReplacementShift::None},
        {"false", 0, ReplacementShift::None},
        {"1e40", 0x80000000u, ReplacementShift::Half},
        {"-1e40", 0x80000000u, ReplacementShift::Half},
        {"2147483647.5", 0x7FFFFFFFu, ReplacementShift::Half},
        {"2147483648.0", 0x80000000u, ReplacementShift::Half},
        {"4294967299", 3, ReplacementShift::Half}, // low 32 bits
        {"18446744073709551615", 0xFFFFFFFFu, ReplacementShift::Half},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string value = c.value;
        const ReplacementConfiguration configuration =
            readConfiguration("\"configurationVersion\": " + value + ", \"hashVersion\": " + value);
        EXPECT_EQ(configuration.defaultShift, c.shift);
        EXPECT_EQ(configuration.hashVersion, c.hashVersion);
        EXPECT_EQ(configuration.configurationVersion, 3u);
    }
}

// One value is put into seven places that hold an enumeration, so the configuration, the textures
// and the filters must agree on how a text is read.
TEST(ReplacementDatabaseRead, EnumerationTextsReadByTableOrder) {
    struct Case {
        const char* value;
        ReplacementOperation operation;
        ReplacementShift shift;
        ReplacementAutoPath autoPath;
    };
    // The first rows are "preload", "none" and "lumo". So "half" is a shift but no operation or
    // path, and gives Preload, Half and Lumo. Case and JSON type must match too: "Stream", 1 and
    // ["stall"] fall back to the first rows.
    const Case cases[] = {
        {"\"preload\"", ReplacementOperation::Preload, ReplacementShift::None, ReplacementAutoPath::Lumo},
        {"\"stream\"", ReplacementOperation::Stream, ReplacementShift::None, ReplacementAutoPath::Lumo},
        {"\"stall\"", ReplacementOperation::Stall, ReplacementShift::None, ReplacementAutoPath::Lumo},
        {"\"auto\"", ReplacementOperation::Auto, ReplacementShift::Auto, ReplacementAutoPath::Lumo},
        {"\"half\"", ReplacementOperation::Preload, ReplacementShift::Half, ReplacementAutoPath::Lumo},
        {"\"rice\"", ReplacementOperation::Preload, ReplacementShift::None, ReplacementAutoPath::Rice},
        // Unmatched values read as the first row, not as the member's default.
        {"\"Stream\"", ReplacementOperation::Preload, ReplacementShift::None, ReplacementAutoPath::Lumo},
        {"\"STALL\"", ReplacementOperation::Preload, ReplacementShift::None, ReplacementAutoPath::Lumo},
        {"\"HALF\"", ReplacementOperation::Preload, ReplacementShift::None, ReplacementAutoPath::Lumo},
        {"\"RICE\"", ReplacementOperation::Preload, ReplacementShift::None, ReplacementAutoPath::Lumo},
        {"1", ReplacementOperation::Preload, ReplacementShift::None, ReplacementAutoPath::Lumo},
        {"null", ReplacementOperation::Preload, ReplacementShift::None, ReplacementAutoPath::Lumo},
        {"[\"stall\"]", ReplacementOperation::Preload, ReplacementShift::None, ReplacementAutoPath::Lumo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string v = c.value;
        // The value is pasted as raw JSON, so a case brings its own quotes. A null is a present
        // member and reads as the first row, unlike a missing one.
        const ReplacementDatabase database =
            read("{\"configuration\": {\"autoPath\": " + v + ", \"defaultOperation\": " + v +
                 ", \"defaultShift\": " + v + "}, \"textures\": [{\"operation\": " + v + ", \"shift\": " + v +
                 "}], \"operationFilters\": [{\"operation\": " + v +
                 "}], \"shiftFilters\": [{\"shift\": " + v + "}]}");
        EXPECT_EQ(database.configuration.autoPath, c.autoPath);
        EXPECT_EQ(database.configuration.defaultOperation, c.operation);
        EXPECT_EQ(database.configuration.defaultShift, c.shift);
        EXPECT_EQ(database.textures[0].operation, c.operation);
        EXPECT_EQ(database.textures[0].shift, c.shift);
        EXPECT_EQ(database.operationFilters[0].operation, c.operation);
        EXPECT_EQ(database.shiftFilters[0].shift, c.shift);
    }

    // Absent members take their defaults.
    const ReplacementDatabase absent =
        read(R"({"textures": [{}], "operationFilters": [{}], "shiftFilters": [{}]})");
    EXPECT_EQ(absent.textures[0].operation, ReplacementOperation::Auto);
    EXPECT_EQ(absent.textures[0].shift, ReplacementShift::Auto);
    EXPECT_EQ(absent.textures[0].path, "");
    EXPECT_EQ(absent.operationFilters[0].operation, ReplacementOperation::Stream);
    EXPECT_EQ(absent.shiftFilters[0].shift, ReplacementShift::Half);
}

// The older key "lumov1" counts when "lumo" is missing, as in the second entry; when both are
// there, "lumo" wins. An entry without hashes reads as two empty texts.
TEST(ReplacementDatabaseRead, HashesAndTheLegacyKey) {
    const ReplacementDatabase database = read(R"({"textures": [
        {"hashes": {"lumov1": "1111111111111111", "lumo": "2222222222222222"}},
        {"hashes": {"lumov1": "3333333333333333", "rice": "abcd0123"}},
        {"hashes": {}},
        {}]})");
    EXPECT_EQ(database.textures[0].hashes.lumo, "2222222222222222");
    EXPECT_EQ(database.textures[1].hashes.lumo, "3333333333333333");
    EXPECT_EQ(database.textures[1].hashes.rice, "abcd0123");
    EXPECT_EQ(database.textures[2].hashes.lumo, "");
    EXPECT_EQ(database.textures[3].hashes.rice, "");

    json written;
    to_json(written, database);
    // The older key is not written back: its value moves to "lumo". Both hash members are written
    // even when empty.
    EXPECT_EQ(written["textures"][1]["hashes"],
              json::parse(R"({"lumo": "3333333333333333", "rice": "abcd0123"})"));
    EXPECT_EQ(written["textures"][3]["hashes"], json::parse(R"({"lumo": "", "rice": ""})"));
}

TEST(ReplacementDatabaseRead, WildcardsTakeForwardSlashes) {
    // In a raw literal the JSON parser sees two backslashes, which stand for one, so the first
    // wildcard is ui\*\a.png before its slashes are turned.
    const ReplacementDatabase database = read(R"({"operationFilters": [{"wildcard": "ui\\*\\a.png"}],
        "shiftFilters": [{"wildcard": "\\fonts\\"}], "textures": [{"path": "ui\\title.png"}]})");
    EXPECT_EQ(database.operationFilters[0].wildcard, "ui/*/a.png");
    EXPECT_EQ(database.shiftFilters[0].wildcard, "/fonts/");
    EXPECT_EQ(database.textures[0].path, "ui\\title.png"); // paths are kept as written
}

TEST(ReplacementDatabaseRead, TypeErrorsReachTheCallerWithTheLibraryTexts) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Two errors cover the table: 306 where an object was expected and members are looked up in
    // something else, 302 where a member has the wrong type. A null list or number is an error and
    // not the same as a missing one.
    const Case cases[] = {
        {R"({"textures": {}})", "[json.exception.type_error.302] type must be array, but is object"},
        {R"({"textures": ["a"]})", "[json.exception.type_error.306] cannot use value() with string"},
        {R"({"textures": [{"path": 5}]})",
         "[json.exception.type_error.302] type must be string, but is number"},
        {R"([])", "[json.exception.type_error.306] cannot use value() with array"},
        {R"({"configuration": 1})", "[json.exception.type_error.306] cannot use value() with number"},
        {R"({"configuration": {"hashVersion": "5"}})",
         "[json.exception.type_error.302] type must be number, but is string"},
        {R"({"configuration": {"configurationVersion": null}})",
         "[json.exception.type_error.302] type must be number, but is null"},
        {R"({"textures": [{"hashes": "x"}]})",
         "[json.exception.type_error.306] cannot use value() with string"},
        {R"({"textures": [{"hashes": {"lumo": 1}}]})",
         "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"operationFilters": [{"wildcard": []}]})",
         "[json.exception.type_error.302] type must be string, but is array"},
        {R"({"extraFiles": [1]})", "[json.exception.type_error.302] type must be string, but is number"},
        {R"({"shiftFilters": null})", "[json.exception.type_error.302] type must be array, but is null"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            read(c.text);
            ADD_FAILURE() << "no exception";
        } catch (const json::type_error& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    EXPECT_THROW(read("{\"textures\": ["), json::parse_error);
}

// Fixes the exact bytes of the file: members sorted by name, four spaces of indentation, a newline
// at the end, and no "operation" or "shift" for a texture where it is Auto.
TEST(ReplacementDatabaseWrite, LayoutOfTheFileText) {
    ReplacementDatabase database;
    database.configuration.configurationVersion = 1; // always written as 3
    database.configuration.hashVersion = 4;
    database.configuration.defaultShift = static_cast<ReplacementShift>(9); // outside: first text
    database.textures.push_back(entry("a.png", "0000000000000001"));
    database.textures.push_back(entry("b.png", "0000000000000002", ReplacementOperation::Preload));
    // The operation 7 lies outside the enumeration and is written as the first text, "preload",
    // just as the shift 9 above becomes "none".
    database.textures.push_back(
        entry("c.png", "0000000000000003", static_cast<ReplacementOperation>(7), ReplacementShift::Half));
    database.textures[0].path = "ui/\xE3\x82\xBF.png"; // UTF-8 stays as it is
    database.textures[1].path = "quote\"and\\";
    database.shiftFilters.push_back({"*", ReplacementShift::None});

    // A raw literal takes no escapes, so the three UTF-8 bytes are spliced in as an ordinary
    // literal between two raw ones. The backslashes in "quote\"and\\" are JSON escapes and part of
    // the file.
    const std::string expected = R"({
    "configuration": {
        "autoPath": "lumo",
        "configurationVersion": 3,
        "defaultOperation": "stream",
        "defaultShift": "none",
        "hashVersion": 4
    },
    "extraFiles": [],
    "operationFilters": [],
    "shiftFilters": [
        {
            "shift": "none",
            "wildcard": "*"
        }
    ],
    "textures": [
        {
            "hashes": {
                "lumo": "0000000000000001",
                "rice": ""
            },
            "path": "ui/)"
                                 "\xE3\x82\xBF"
                                 R"(.png"
        },
        {
            "hashes": {
                "lumo": "0000000000000002",
                "rice": ""
            },
            "operation": "preload",
            "path": "quote\"and\\"
        },
        {
            "hashes": {
                "lumo": "0000000000000003",
                "rice": ""
            },
            "operation": "preload",
            "path": "c.png",
            "shift": "half"
        }
    ]
}
)";
    EXPECT_EQ(databaseToText(database), expected);
}

TEST(ReplacementDatabaseWrite, InvalidUtf8IsTheLibraryTypeError316) {
    ReplacementDatabase database;
    // The literal is split because a hex escape takes every hex digit that follows, and a, b and c
    // are such digits.
    database.extraFiles.push_back("\xFF"
                                  "abc");
    try {
        databaseToText(database);
        ADD_FAILURE() << "no exception";
    } catch (const json::type_error& error) {
        EXPECT_STREQ(error.what(), "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF");
    }
}

TEST(ReplacementDatabaseWrite, HandWrittenFileNormalisesToTheGoldenText) {
    const std::filesystem::path dir = fixtureDir() / "normalize";
    const ReplacementDatabase database = read(fileText(dir / "lumo.json"));
    const std::string golden = fileText(dir / "lumo.golden.json");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(databaseToText(database), golden);
    // The golden text is a fixed point.
    EXPECT_EQ(databaseToText(read(golden)), golden);
}

// The index leads from a hash value to a position in the texture list. An entry that is
// overwritten keeps its position, so the positions of the others do not move.
TEST(ReplacementDatabaseIndex, LaterEntriesWinAndAddReplacementOverwritesInPlace) {
    ReplacementDatabase database = read(R"({"textures": [
        {"path": "first.png", "hashes": {"lumo": "00000000000000aa"}},
        {"path": "none.png"},
        {"path": "second.png", "hashes": {"lumo": "00000000000000AA"}}]})");
    // Both texts, "aa" and "AA", give the value 0xAA, and the later entry at position 2 takes it.
    // The entry without a hash has a position but no place in the index.
    ASSERT_EQ(database.hashToTextureIndex.size(), 1u);
    EXPECT_EQ(database.hashToTextureIndex.at(0xAA), 2u);
    EXPECT_EQ(database.getReplacement(0xAA).path, "second.png");
    EXPECT_EQ(database.getReplacement(std::string("0xaa")).path, "second.png");

    // An unknown hash gives an empty entry with Auto settings and no exception, so the empty path
    // is the sign of a miss.
    const ReplacementTexture missing = database.getReplacement(0xBB);
    EXPECT_EQ(missing.path, "");
    EXPECT_EQ(missing.hashes.lumo, "");
    EXPECT_EQ(missing.hashes.rice, "");
    EXPECT_EQ(missing.operation, ReplacementOperation::Auto);
    EXPECT_EQ(missing.shift, ReplacementShift::Auto);

    // "aa" already leads to position 2, so that entry is replaced as a whole, its hash text
    // included, and the list stays at three.
    EXPECT_EQ(database.addReplacement(entry("third.png", "aa", ReplacementOperation::Stall)), 2u);
    EXPECT_EQ(database.textures.size(), 3u);
    EXPECT_EQ(database.textures[2].path, "third.png");
    EXPECT_EQ(database.textures[2].hashes.lumo, "aa");
    EXPECT_EQ(database.textures[2].operation, ReplacementOperation::Stall);

    EXPECT_EQ(database.addReplacement(entry("new.png", "00000000000000bb")), 3u);
    EXPECT_EQ(database.textures.size(), 4u);
    EXPECT_EQ(database.getReplacement(0xBB).path, "new.png");
    // An empty hash text is the hash 0.
    EXPECT_EQ(database.addReplacement(entry("zero.png", "")), 4u);
    EXPECT_EQ(database.getReplacement(uint64_t(0)).path, "zero.png");
}

// The width of the argument's type sets the number of digits, 16 or 8, padded with zeros; hence
// the casts.
TEST(ReplacementDatabaseHashText, FormattingAndParsing) {
    EXPECT_EQ(ReplacementDatabase::hashToString(uint64_t(0)), "0000000000000000");
    EXPECT_EQ(ReplacementDatabase::hashToString(uint64_t(0x0123456789ABCDEFull)), "0123456789abcdef");
    EXPECT_EQ(ReplacementDatabase::hashToString(uint32_t(0xFFFFFFFFu)), "ffffffff");
    EXPECT_EQ(ReplacementDatabase::hashToString(uint32_t(0x1Au)), "0000001a");

    const uint64_t max = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* text;
        uint64_t value;
    };
    // The rules are those of strtoull with base 16: leading blanks, a sign and 0x are accepted,
    // reading stops at the first character that is no digit, and no digits give 0. A minus wraps
    // round, so -0x10 is 2^64 - 16, or max - 15. Too many significant digits give max, with a
    // minus as well.
    const Case cases[] = {
        {"0x1F", 31},
        {"1f", 31},
        {"0X1f", 31},
        {"", 0},
        {"zz", 0},
        {"0x", 0},
        {"0xg", 0},
        {"  \t+1f", 31},
        {"12 34", 0x12},
        {"1fz", 31},
        {"-1", max},
        {"-0x10", max - 15},
        {"ffffffffffffffff", max},
        {"10000000000000000", max},
        {"-10000000000000000", max},
        {"0000000000000000000000001", 1},
        {"FEDCBA9876543210", 0xFEDCBA9876543210ull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ReplacementDatabase::stringToHash(c.text), c.value);
        EXPECT_EQ(ReplacementDatabase::stringToHash(c.text), std::strtoull(c.text, nullptr, 16));
    }
}

// The pattern must cover the whole path, and case counts. A star takes any run of characters,
// slashes and the empty run included; a question mark takes exactly one. A star in the path is an
// ordinary character.
TEST(ReplacementDatabaseWildcard, Table) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
    };
    const Case cases[] = {
        {"*", "", true},
        {"*", "ui/a/b.png", true},
        {"**", "", true},
        {"", "", true},
        {"", "a", false},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"?", "", false},
        {"*.png", "ui/x.png", true},
        {"*.png", "ui/x.png.dds", false},
        {"ui/*/b.png", "ui/a/c/b.png", true},
        {"ui/*/b.png", "ui/b.png", false},
        {"*.PNG", "x.png", false},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYbZ", false},
        {"*a", "aaa", true},
        {"ui/*", "ui/", true},
        {"ui/*", "ui", false},
        {"x*", "*", false},
        {"*", "*", true},
        {"a\\b", "a\\b", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.path);
        EXPECT_EQ(matchWildcard(c.pattern, c.path), c.match);
    }
}

// A value given for the texture itself comes first; Auto asks the filters, where the last match in
// the list counts, and then the configuration's default.
TEST(ReplacementDatabaseResolve, LastMatchingFilterWins) {
    ReplacementDatabase database;
    database.operationFilters = {{"*", ReplacementOperation::Stall}, {"ui/*", ReplacementOperation::Preload}};
    database.shiftFilters = {{"ui/*", ReplacementShift::None}, {"*.dds", ReplacementShift::Auto}};
    EXPECT_EQ(database.resolveOperation("ui/x.png", ReplacementOperation::Auto),
              ReplacementOperation::Preload);
    EXPECT_EQ(database.resolveOperation("x.png", ReplacementOperation::Auto), ReplacementOperation::Stall);
    EXPECT_EQ(database.resolveOperation("ui/x.png", ReplacementOperation::Stream),
              ReplacementOperation::Stream);
    EXPECT_EQ(database.resolveOperation("x.png", ReplacementOperation::Stream), ReplacementOperation::Stream);

    EXPECT_EQ(database.resolveShift("x.png", ReplacementShift::Auto), ReplacementShift::Half); // the default
    EXPECT_EQ(database.resolveShift("ui/x.png", ReplacementShift::Auto), ReplacementShift::None);
    // A filter may itself say Auto, which is then the result.
    EXPECT_EQ(database.resolveShift("ui/x.dds", ReplacementShift::Auto), ReplacementShift::Auto);
    EXPECT_EQ(database.resolveShift("ui/x.dds", ReplacementShift::Half), ReplacementShift::Half);

    // With no filter left the default applies, and an Auto there is returned as it is, so a caller
    // can get Auto back from a resolve.
    database.operationFilters.clear();
    database.configuration.defaultOperation = ReplacementOperation::Auto;
    EXPECT_EQ(database.resolveOperation("x.png", ReplacementOperation::Auto), ReplacementOperation::Auto);
}

// Mutated and cut copies of a hand-written database: every one either reads (and then writes
// and reads back the same text) or fails with one of the library's exceptions.
TEST(ReplacementDatabaseRead, MutatedFilesReadOrFailCleanly) {
    const std::string original = fileText(fixtureDir() / "normalize" / "lumo.json");
    ASSERT_FALSE(original.empty());
    const char replacements[] = {'{', '}', '[', ']', '"',  ',',  ':',    '1',
                                 '-', '.', 'e', 'n', '\\', '\0', '\xFF', ' '};
    // The fixed start makes every run edit the same way, so a failure can be repeated.
    uint32_t state = 1;
    auto next = [&](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so they are shifted out.
        // The bound must not be 0.
        return (state >> 8) % bound;
    };
    int readable = 0, failed = 0;
    for (int i = 0; i < 3000; i++) {
        std::string text = original;
        const uint32_t edits = 1 + next(4);
        for (uint32_t e = 0; e < edits; e++) {
            const size_t at = next(uint32_t(text.size()));
            switch (next(3)) {
            case 0:
                text[at] = replacements[next(sizeof(replacements))];
                break;
            case 1:
                text.erase(at, 1 + next(8));
                break;
            default:
                text.resize(at);
                break;
            }
            // An empty text would make the next position a remainder by 0.
            if (text.empty()) break;
        }
        try {
            const ReplacementDatabase database = read(text);
            const std::string written = databaseToText(database);
            // The first writing may differ from the edited text, so the comparison starts from the
            // written one: reading and writing it again must change nothing.
            EXPECT_EQ(databaseToText(read(written)), written);
            readable++;
        } catch (const json::exception&) {
            // json::exception is the base of the parse and type errors; an exception of another
            // kind would escape and fail the test.
            failed++;
        }
    }
    EXPECT_GT(readable, 0);
    EXPECT_GT(failed, 0);
}
