// Preset files: the base object, the vector forms, the library file's exact text, the loading
// rules, every kind of bad input (one line on standard error, nothing changed in memory or on
// disk) and saving through the crash-safe writer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Lumo/preset_draw_call.h"
#include "Lumo/preset_library.h"
#include "Lumo/preset_lights.h"
#include "Lumo/preset_material.h"
#include "Lumo/preset_scene.h"
#include "test_dir.hpp"

using nlohmann::json;

namespace {

// Tests read from this folder and save their output to a TempDir, which keeps the fixtures usable
// as the expected bytes of later comparisons.
const std::filesystem::path Fixtures = LUMO_PRESETS_FIXTURES;

using Lights = Lumo::PresetLibrary<Lumo::PresetLights>;
using Materials = Lumo::PresetLibrary<Lumo::PresetMaterial>;
using Scenes = Lumo::PresetLibrary<Lumo::PresetScene>;

// A final newline closes the last line instead of opening an empty one: "a\n" gives one element,
// "a\n\n" gives two. That lets a size of 1 stand for exactly one message.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        // Without this break, npos + 1 would wrap round to 0 and the scan would start over for
        // ever. The substr above is fine with npos, because it cuts the length at the end of the
        // text.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// A library holding one preset of each name, to see that a failed load leaves it alone.
Lights populatedLights() {
    // Both values differ from the defaults (radius 5, enabled true), so a preset that was reset or
    // replaced shows up. The name "street" is also the one used in the bad fixtures, where a
    // half-finished load would overwrite it.
    Lights library;
    library.presets["keep"].lights["l"].description.pointRadius = 42;
    library.presets["street"].enabled = false;
    return library;
}

} // namespace

TEST(PresetBase, EnabledFlagAndObjectForm) {
    // For rows that throw, the enabled column is not looked at.
    struct Case {
        const char* text;
        bool throws;
        bool enabled;
    };
    const Case cases[] = {
        // An absent flag reads false, not the constructor's true.
        {R"({"enabled": true})", false, true},
        {R"({})", false, false},
        {R"({"enabled": 1})", true, false},
        {R"([true])", true, false},
        {R"(null)", true, false},
    };
    for (const Case& c : cases) {
        Lumo::PresetScene scene;
        if (c.throws) {
            EXPECT_THROW(scene.readJson(json::parse(c.text)), Lumo::PresetJsonError) << c.text;
        } else {
            EXPECT_TRUE(scene.readJson(json::parse(c.text))) << c.text;
            EXPECT_EQ(scene.enabled, c.enabled) << c.text;
        }
    }
    // The table above already requires this text to throw; this block pins down the wording, which
    // names the key, the wanted type and the type found.
    try {
        Lumo::PresetScene().readJson(json::parse(R"({"enabled": 1})"));
    } catch (const Lumo::PresetJsonError& e) {
        EXPECT_EQ(e.describe(), "key enabled: type must be boolean, but is number");
    }
    // A fresh preset of each kind is enabled and stays so through its JSON form.
    json j;
    ASSERT_TRUE(Lumo::PresetMaterial().writeJson(j));
    Lumo::PresetMaterial material;
    // Cleared first, so that the true checked below can only have come from the JSON.
    material.enabled = false;
    ASSERT_TRUE(material.readJson(j));
    EXPECT_TRUE(material.enabled);
}

// Covers reading and writing of float vectors: which arrays are accepted, that a failed read
// changes nothing, and that the written digits give back the same floats.
TEST(PresetBase, VectorForms) {
    Lumo::float3 v3;
    // Elements past the third are ignored, whereas a short array is an error (see the table
    // below).
    Lumo::from_json(json::parse("[1, 2, 3, 4]"), v3);
    EXPECT_EQ(v3, (Lumo::float3{1, 2, 3}));
    // Inside a vector, booleans count as numbers: true is 1 and false is 0. Scalar keys are
    // stricter: a boolean groupBits is refused in the bad-file cases.
    Lumo::from_json(json::parse("[true, 0, 0.5]"), v3);
    EXPECT_EQ(v3, (Lumo::float3{1, 0, 0.5f}));
    // The first number is 2^64 - 1, the largest the parser keeps as an unsigned integer, and -3 is
    // kept as a signed one. Both have to be converted by their own type; the first rounds to 2^64
    // as a float.
    Lumo::from_json(json::parse("[18446744073709551615, -3, false]"), v3);
    EXPECT_EQ(v3, (Lumo::float3{18446744073709551615.0f, -3, 0}));

    struct Bad {
        const char* text;
        const char* message;
    };
    // The out-of-range rows fit a double easily but lie beyond the largest float, about 3.4e38, on
    // either side of zero. They must be refused rather than turned into an infinity.
    const Bad bad[] = {
        {"[1, 2]", "array index 2 is out of range (3 numbers needed)"},
        {"{\"x\": 1}", "type must be array, but is object"},
        {"[1, \"2\", 3]", "key [1]: type must be number, but is string"},
        {"[1, null, 3]", "key [1]: type must be number, but is null"},
        {"[1e39, 0, 0]", "key [0]: the number 1e+39 is out of the range of a float"},
        {"[0, -3.5e38, 0]", "key [1]: the number -3.5e+38 is out of the range of a float"},
    };
    for (const Bad& b : bad) {
        // Set again for each row, so that a partial write is visible. With [1, "2", 3] the first
        // element is valid, and a reader storing as it goes would leave {1, 7, 7}.
        v3 = {7, 7, 7};
        try {
            Lumo::from_json(json::parse(b.text), v3);
            // Reached only when the read did not throw, which would otherwise let the row pass
            // unnoticed.
            ADD_FAILURE() << b.text << " was read";
        } catch (const Lumo::PresetJsonError& e) {
            EXPECT_EQ(e.describe(), b.message) << b.text;
        }
        EXPECT_EQ(v3, (Lumo::float3{7, 7, 7})) << b.text << ": a failed read leaves the vector";
    }
    // The largest float itself still reads.
    Lumo::from_json(json::parse("[3.4028234663852886e38, 0, 0]"), v3);
    EXPECT_EQ(v3.x, 3.4028234663852886e38f);

    // Written as the double each float stands for, read back as the same float.
    json j = Lumo::float4{0.25f, 0.5f, 1, 0};
    // These values are exact in binary, so their digits stay short. Whole numbers keep a ".0",
    // which marks them as floating point in the file.
    EXPECT_EQ(j.dump(), "[0.25,0.5,1.0,0.0]");
    j = Lumo::float3{0.1f, 1.0f / 3.0f, -2.5e-8f};
    EXPECT_EQ(j.dump(), "[0.10000000149011612,0.3333333432674408,-2.5000000292152436e-08]");
    Lumo::float3 back;
    // Goes through the text rather than the json object, so the printed digits themselves must be
    // enough to recover each float exactly.
    Lumo::from_json(json::parse(j.dump()), back);
    EXPECT_EQ(back, (Lumo::float3{0.1f, 1.0f / 3.0f, -2.5e-8f}));
}

TEST(PresetLibraryFile, WrittenText) {
    TempDir dir;
    // An empty library is written as a bare null with a newline, not as an object with an empty
    // "presets" array.
    Scenes scenes;
    ASSERT_TRUE(scenes.save(dir / "empty.json"));
    EXPECT_EQ(read_file(dir / "empty.json"), "null\n");
    // The program reads its own empty library back (as an empty library, not an error).
    scenes.presets["stays"];
    // Loading merges into what is already there. A null file brings no presets, so "stays" is
    // still the only one afterwards.
    ASSERT_TRUE(scenes.load(dir / "empty.json"));
    EXPECT_EQ(scenes.presets.size(), 1u);

    Lights lights;
    // "beta" is inserted before "alpha", yet the file lists "alpha" first: the order comes from
    // the names, not from the insertion.
    lights.presets["beta"].enabled = false;
    lights.presets["alpha"].lights["l1"].description.groupBits = 3;
    ASSERT_TRUE(lights.save(dir / "lights.json"));
    const std::string text = read_file(dir / "lights.json");
    // The text is compared in full, so indentation, sorted keys, number format and the final
    // newline are all fixed by it. Fields left at their defaults are written too; changing a
    // default value or adding a field to a light changes this text.
    const std::string expected = R"({
    "presets": [
        {
            "enabled": true,
            "lights": [
                {
                    "description": {
                        "attenuationExponent": 1.0,
                        "attenuationRadius": 500.0,
                        "diffuseColor": [
                            1.0,
                            1.0,
                            1.0
                        ],
                        "direction": [
                            0.0,
                            -10.0,
                            0.0
                        ],
                        "flickerIntensity": 0.0,
                        "groupBits": 3,
                        "pointRadius": 5.0,
                        "position": [
                            0.0,
                            0.0,
                            0.0
                        ],
                        "shadowOffset": 5.0,
                        "specularColor": [
                            0.5,
                            0.5,
                            0.5
                        ],
                        "spotFalloffCosine": 1.0,
                        "spotMaxCosine": 1.0
                    },
                    "enabled": true,
                    "name": "l1"
                }
            ],
            "name": "alpha"
        },
        {
            "enabled": false,
            "lights": [],
            "name": "beta"
        }
    ]
}
)";
    EXPECT_EQ(text, expected);

    // The light preset without lights comes back (it is written with "lights": []).
    Lights again;
    ASSERT_TRUE(again.load(dir / "lights.json"));
    // Fatal on purpose: the at() calls below would throw if a preset had not come back.
    ASSERT_EQ(again.presets.size(), 2u);
    EXPECT_TRUE(again.presets.at("beta").lights.empty());
    EXPECT_FALSE(again.presets.at("beta").enabled);
    EXPECT_EQ(again.presets.at("alpha").lights.at("l1").description.groupBits, 3u);
}

TEST(PresetLibraryFile, FixturesRoundTripByteForByte) {
    TempDir dir;
    // The library is taken by value and passed in empty, so nothing carries over between kinds. A
    // failed ASSERT returns from the lambda alone, and the remaining fixtures are still tried.
    auto roundTrip = [&](auto library, const char* file) {
        ASSERT_TRUE(library.load(Fixtures / file)) << file;
        // Guards the comparison below: a load that found nothing would otherwise go on to save an
        // empty library.
        EXPECT_FALSE(library.presets.empty()) << file;
        ASSERT_TRUE(library.save(dir / file)) << file;
        EXPECT_EQ(read_file(dir / file), read_file(Fixtures / file)) << file;
    };
    roundTrip(Lumo::DrawCallLibrary(), "drawcall.json");
    roundTrip(Materials(), "material.json");
    roundTrip(Lights(), "light.json");
    roundTrip(Scenes(), "scene.json");
}

TEST(PresetLibraryFile, LoadingRules) {
    TempDir dir;
    // The entries show, in order, a repeated name, an empty name, no name, no description and an
    // unknown key. The middle three are skipped without failing the load, unlike a value of the
    // wrong type.
    write_file(dir / "m.json", R"({"presets": [
        {"name": "a", "enabled": true, "description": {"roughnessFactor": 1}},
        {"name": "a", "enabled": false, "description": {"roughnessFactor": 2}},
        {"name": "", "enabled": true, "description": {}},
        {"enabled": true, "description": {}},
        {"name": "no description", "enabled": true},
        {"name": "b", "enabled": true, "description": {}, "specularColour": [1, 2, 3]}
    ]})");
    Materials materials;
    materials.presets["kept"].lightScale = 3;
    // The file's "b" does not mention lightScale. Ending up with the default 1 instead of 9 shows
    // that a loaded preset replaces the old one whole and is not merged field by field.
    materials.presets["b"].lightScale = 9;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(materials.load(dir / "m.json"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "skipped entries are silent";
    // "a" and "b" come from the file and "kept" was there before; the three skipped entries add
    // nothing.
    ASSERT_EQ(materials.presets.size(), 3u);
    EXPECT_FALSE(materials.presets.at("a").enabled); // the later entry wins
    EXPECT_EQ(materials.presets.at("a").description.roughnessFactor, 2.0f);
    EXPECT_EQ(materials.presets.at("b").lightScale, 1.0f); // replaced by the file's preset
    EXPECT_EQ(materials.presets.at("kept").lightScale, 3.0f);

    // Unknown keys are not written back.
    ASSERT_TRUE(materials.save(dir / "out.json"));
    EXPECT_EQ(read_file(dir / "out.json").find("specularColour"), std::string::npos);

    // "presets" as an object: members in key order; as null or absent: nothing.
    write_file(dir / "o.json", R"({"presets": {"z": {"name": "x", "enabled": true, "lights": []},
                                               "a": {"name": "x", "enabled": false, "lights": []}}})");
    Lights lights;
    ASSERT_TRUE(lights.load(dir / "o.json"));
    // Both members carry the name "x", and that is what they are stored under; the keys "z" and
    // "a" only decide the reading order. The later one wins, as with repeated names in an array.
    ASSERT_EQ(lights.presets.size(), 1u);
    EXPECT_TRUE(lights.presets.at("x").enabled); // "z" is read after "a"
    // All four texts load successfully and leave the preset "x" in place, so a file with nothing
    // to offer does not clear the library.
    for (const char* text : {R"({"presets": null})", R"({})", R"({"other": 1})", "null"}) {
        write_file(dir / "n.json", text);
        EXPECT_TRUE(lights.load(dir / "n.json")) << text;
        EXPECT_EQ(lights.presets.size(), 1u) << text;
    }
}

// Every bad file: load returns false, one line on standard error naming the file (and the preset
// and key where known), the library in memory unchanged.
TEST(PresetLibraryFile, BadFilesLeaveTheLibraryAlone) {
    struct Case {
        const char* file;
        const char* detail; // after "Unable to read file at <path>: "
    };
    // The parse error texts are the JSON library's own wording without its bracketed exception id,
    // so these rows depend on that wording. Other details give a path to the value: a light is
    // shown by its name, while a preset whose name could not be read is shown by its index, as in
    // presets[0].
    const Case cases[] = {
        {"truncated.json",
         "parse error at line 1, column 61: syntax error while parsing value - unexpected end of "
         "input; expected '[', '{', or a literal."},
        {"not_json.json",
         "parse error at line 1, column 2: syntax error while parsing value - invalid literal; "
         "last read: 'na'."},
        {"top_level_array.json", "the library must be an object, but is array."},
        {"top_level_string.json", "the library must be an object, but is string."},
        {"top_level_number.json", "the library must be an object, but is number."},
        {"enabled_number.json", "preset \"street\", key enabled: type must be boolean, but is number."},
        {"group_bits_boolean.json", "preset \"street\", key lights[\"bulb\"].description.groupBits: type "
                                    "must be number, but is boolean."},
        {"position_two_elements.json",
         "preset \"street\", key lights[\"bulb\"].description.position: array index 2 "
         "is out of range (3 numbers needed)."},
        {"name_number.json", "key presets[0].name: type must be string, but is number."},
        {"lights_object.json", "preset \"street\", key lights: type must be array, but is object."},
        {"light_without_enabled.json",
         "preset \"street\", key lights[\"bulb\"]: the light has no \"enabled\"."},
        {"float_out_of_range.json",
         "preset \"street\", key lights[\"bulb\"].description.attenuationRadius: the "
         "number 1e+39 is out of the range of a float."},
    };
    size_t seen = 0;
    // Counts the files on disk so that a fixture added without a row in the table fails the test
    // instead of being ignored.
    for (const auto& entry : std::filesystem::directory_iterator(Fixtures / "bad")) {
        (void)entry;
        ++seen;
    }
    EXPECT_EQ(seen, std::size(cases)) << "every bad fixture has a case";
    for (const Case& c : cases) {
        const std::filesystem::path path = Fixtures / "bad" / c.file;
        // Built anew for each case, so that damage done by one file cannot show up as a failure of
        // the next.
        Lights library = populatedLights();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(library.load(path)) << c.file;
        const std::string err = testing::internal::GetCapturedStderr();
        // The whole captured text is compared, which also proves that nothing else was printed.
        EXPECT_EQ(err, "Unable to read file at " + path.string() + ": " + c.detail + "\n");
        // The size must be checked before at() is used. Two presets means that none was added and
        // none was lost; the next checks show that their values survived as well.
        ASSERT_EQ(library.presets.size(), 2u) << c.file;
        EXPECT_FALSE(library.presets.at("street").enabled) << c.file;
        EXPECT_EQ(library.presets.at("keep").lights.at("l").description.pointRadius, 42.0f) << c.file;
    }

    // Draw-call entries: a key that is a string, hashes given as an object; a missing file.
    TempDir dir;
    // The third row fails at index 2, so the negative hash at index 1 was accepted. In the fifth
    // row a valid preset "d" comes before the bad entry and still must not reach the library:
    // entries are taken over only once the whole file has been read.
    const std::pair<const char*, const char*> drawCalls[] = {
        {R"({"presets": [{"name": "d", "enabled": true, "key": "abc"}]})",
         "preset \"d\", key key: type must be object, but is string."},
        {R"({"presets": [{"name": "d", "enabled": true, "key": {"tmemHashes": {"0": 1}}}]})",
         "preset \"d\", key key.tmemHashes: type must be array, but is object."},
        {R"({"presets": [{"name": "d", "enabled": true, "key": {"tmemHashes": [1, -2, "3"]}}]})",
         "preset \"d\", key key.tmemHashes[2]: type must be number, but is string."},
        {R"({"presets": [{"name": "d", "enabled": true, "materialPresetName": 5}]})",
         "preset \"d\", key materialPresetName: type must be string, but is number."},
        {R"({"presets": [{"name": "d", "enabled": true}, 3]})",
         "key presets[1]: type must be object, but is number."},
        {R"({"presets": "all"})", "key presets: type must be array, but is string."},
    };
    for (const auto& [text, detail] : drawCalls) {
        write_file(dir / "d.json", text);
        Lumo::DrawCallLibrary library;
        // The name differs from the "d" used in the texts, so one preset taken over by mistake
        // would raise the size to 2.
        library.presets["old"].materialPresetName = "m";
        testing::internal::CaptureStderr();
        EXPECT_FALSE(library.load(dir / "d.json")) << text;
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Unable to read file at " + (dir / "d.json").string() + ": " + detail + "\n");
        ASSERT_EQ(library.presets.size(), 1u) << text;
        EXPECT_EQ(library.presets.at("old").materialPresetName, "m");
    }
    Lights library = populatedLights();
    testing::internal::CaptureStderr();
    // A file that cannot be opened gets its own message, "Unable to open" rather than "Unable to
    // read", with no detail after the path.
    EXPECT_FALSE(library.load(dir / "missing.json"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to open file at " + (dir / "missing.json").string() + ".\n");
    EXPECT_EQ(library.presets.size(), 2u);
    // A folder is no file either.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(library.load(dir.path()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to open file at " + dir.path().string() + ".\n");

    // A damaged library whose previous save is still there says so (it is never read silently).
    write_file(dir / "lib.json", "{\"presets\": [");
    // The backup holds a valid, empty library. Loading must still fail and merely mention it,
    // since falling back to it silently would hide the damage.
    write_file(dir / "lib.json.bak", "null\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(library.load(dir / "lib.json"));
    const std::string err = testing::internal::GetCapturedStderr();
    // The hint starts with a space because it continues the same line after the parse error. The
    // count below confirms that the message is still a single line.
    EXPECT_NE(err.find(" The previous version is kept at " + (dir / "lib.json.bak").string() + ".\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(lines(err).size(), 1u);
}

// Large inputs must either load completely or be refused with a message; they must not exhaust the
// stack.
TEST(PresetLibraryFile, HugeInput) {
    TempDir dir;
    // 10^6 hashes: the first eight are kept.
    {
        std::string text = R"({"presets": [{"name": "d", "enabled": true, "key": {"tmemHashes": [)";
        for (int i = 1; i <= 1000000; ++i) {
            if (i > 1) text += ',';
            text += std::to_string(i);
        }
        text += "]}}]}";
        write_file(dir / "hashes.json", text);
        Lumo::DrawCallLibrary library;
        // Surplus hashes do not fail the load. The numbers start at 1, so slot 0 holds 1 and slot
        // 7 holds 8.
        ASSERT_TRUE(library.load(dir / "hashes.json"));
        const Lumo::DrawCallKey& key = library.presets.at("d").key;
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(key.tmemHashes[i], uint64_t(i + 1));
    }
    // 100,000 entries load.
    {
        std::string text = R"({"presets": [)";
        for (int i = 0; i < 100000; ++i) {
            if (i > 0) text += ',';
            // The raw strings close around the number: i = 7 gives {"name": "p7", "enabled":
            // true}. The names are all different, so the final size equals the number of entries.
            // Scene entries load without a description, which material entries do not.
            text += R"({"name": "p)" + std::to_string(i) + R"(", "enabled": true})";
        }
        text += "]}";
        write_file(dir / "many.json", text);
        Scenes library;
        ASSERT_TRUE(library.load(dir / "many.json"));
        EXPECT_EQ(library.presets.size(), 100000u);
    }
    // 100,000 levels of arrays: refused while parsing, no deep recursion anywhere.
    {
        // The brackets are balanced, so this is well-formed JSON and only its depth is at fault.
        // The message is about nesting, not about the top level being an array, so the depth limit
        // acts before the type check.
        const std::string text = std::string(100000, '[') + std::string(100000, ']');
        write_file(dir / "deep.json", text);
        Lights library = populatedLights();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(library.load(dir / "deep.json"));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "Unable to read file at " + (dir / "deep.json").string() +
                      ": the values are nested more than 128 levels deep.\n");
        EXPECT_EQ(library.presets.size(), 2u);
    }
}

// A number read into an integer key first loses its fraction, towards zero, and then keeps the low
// bits of its two's complement form, whatever its size or sign.
TEST(PresetLibraryFile, IntegerKeysTruncateAndKeepTheLowBits) {
    struct Case {
        const char* value;
        uint32_t expected;
    };
    // Worked values: -1.5 becomes -1, which is all ones; 4294967297.9 becomes 2^32 + 1, whose low
    // 32 bits are 1; 1e20 is 0x56BC75E2D63100000, which leaves 0x63100000. Doubles as large as
    // 1.7e308 are multiples of 2^32, so they give 0. A plain C++ cast would be undefined for such
    // values.
    const Case cases[] = {
        {"3", 3},
        {"3.7", 3},
        {"-1", 0xFFFFFFFFu},
        {"-1.5", 0xFFFFFFFFu},
        {"1e20", 0x63100000u},
        {"4294967296", 0},
        {"4294967297.9", 1},
        {"-4294967297", 0xFFFFFFFFu},
        {"1.7e308", 0},
        {"-1e300", 0},
        {"18446744073709551615", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        // The value is pasted in as text so that the parser picks its kind (signed, unsigned or
        // floating point), just as it would for a file.
        const json description = json::parse(std::string(R"({"groupBits": )") + c.value + "}");
        Lumo::LightDescription light;
        Lumo::from_json(description, light);
        EXPECT_EQ(light.groupBits, c.expected) << c.value;
        // The same table is run on a material key, so lights and materials must follow one
        // conversion rule.
        Lumo::MaterialDescription material;
        Lumo::from_json(json::parse(std::string(R"({"lightGroupMaskBits": )") + c.value + "}"), material);
        EXPECT_EQ(material.lightGroupMaskBits, c.expected) << c.value;
    }
    // 64-bit keys: hashes and the attribute set.
    Lumo::DrawCallMask mask;
    // The same mask is read into three times. It holds all ones after this read, so the 0 expected
    // next has to be written by that read and cannot be a leftover.
    Lumo::from_json(json::parse(R"({"attribute": -1})"), mask);
    EXPECT_EQ(mask.attribute, ~uint64_t(0));
    Lumo::from_json(json::parse(R"({"attribute": 1.8446744073709552e19})"), mask);
    EXPECT_EQ(mask.attribute, 0u); // 2^64 exactly
    Lumo::from_json(json::parse(R"({"attribute": -2.0})"), mask);
    // -2 in 64 bits is all ones except the lowest bit.
    EXPECT_EQ(mask.attribute, ~uint64_t(1));
}

// Two successful saves set up a file and its backup; the failing saves after them must leave both
// untouched.
TEST(PresetLibraryFile, SavingNeverLosesTheOldFile) {
    TempDir dir;
    Scenes first;
    first.presets["one"];
    Scenes second;
    second.presets["two"];
    ASSERT_TRUE(first.save(dir / "s.json"));
    const std::string firstText = read_file(dir / "s.json");
    ASSERT_TRUE(second.save(dir / "s.json"));
    // The second save keeps the text it replaces as the .bak file, here the library with "one".
    EXPECT_EQ(read_file(dir / "s.json.bak"), firstText);
    const std::string secondText = read_file(dir / "s.json");
    EXPECT_NE(secondText.find("\"two\""), std::string::npos);

    struct Case {
        const char* name;
        std::filesystem::path path;
        // The %s stands for the path and is filled in by the loop below.
        const char* message;
    };
    std::filesystem::create_directory(dir / "folder");
    write_file(dir / "plain", "x");
    // The message depends on where the save fails: "Unable to save" when no file can be created in
    // the parent, "Error when saving" when the target itself is a folder.
    std::vector<Case> cases = {
        {"missing folder", dir / "nowhere" / "s.json", "Unable to save file to %s.\n"},
        {"path is a folder", dir / "folder", "Error when saving file to %s.\n"},
        {"parent is a file", dir / "plain" / "s.json", "Unable to save file to %s.\n"},
    };
    if (geteuid() != 0) { // permissions do not bite for root
        std::filesystem::create_directory(dir / "ro");
        // Without the write permission the folder can be entered and listed, but no file can be
        // created in it.
        std::filesystem::permissions(dir / "ro",
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        cases.push_back({"read-only folder", dir / "ro" / "s.json", "Unable to save file to %s.\n"});
    }
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_FALSE(first.save(c.path)) << c.name;
        std::string expected = c.message;
        expected.replace(expected.find("%s"), 2, c.path.string());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    // An empty folder shows that the failed save neither replaced the target nor left a temporary
    // file inside it.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));

    // A library that cannot be written as JSON (a name that is not UTF-8) fails the save with the
    // old file and its backup as they were, and no temporary file left behind.
    Scenes broken;
    // The JSON library throws when asked to print a string that is not valid UTF-8. The save must
    // turn that into a false result and a message.
    broken.presets["\xff\xfe"];
    testing::internal::CaptureStderr();
    EXPECT_FALSE(broken.save(dir / "s.json"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error when saving file to " + (dir / "s.json").string() + ".\n");
    EXPECT_EQ(read_file(dir / "s.json"), secondText);
    // Still the first text: the backup must not be replaced before the new contents are known to
    // be writable, or a failed save would cost the older version.
    EXPECT_EQ(read_file(dir / "s.json.bak"), firstText);
    size_t files = 0;
    // Folders are not counted, so "folder" and "ro" do not matter, and a forgotten temporary file
    // would raise the count to 4.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        files += entry.is_regular_file();
    EXPECT_EQ(files, 3u); // s.json, s.json.bak, plain
}

TEST(PresetLibraryMap, EditorOperations) {
    Lights library;
    // findOrInsert returns a reference into the library, so the change is stored directly.
    library.findOrInsert("a").lights["l"].enabled = false;
    library.findOrInsert("b");
    EXPECT_TRUE(library.rename("a", "c"));
    ASSERT_NE(library.find("c"), nullptr);
    EXPECT_FALSE(library.find("c")->lights.at("l").enabled); // moved with its values
    EXPECT_EQ(library.find("a"), nullptr);
    EXPECT_FALSE(library.rename("c", "b")); // taken: nothing changes
    EXPECT_FALSE(library.rename("missing", "d"));
    // Renaming to the same name succeeds although that name is taken, by the preset itself.
    EXPECT_TRUE(library.rename("c", "c"));
    EXPECT_EQ(library.presets.size(), 2u);
    EXPECT_TRUE(library.erase("b"));
    EXPECT_FALSE(library.erase("b"));
    library.clear();
    EXPECT_TRUE(library.presets.empty());

    // The JSON conversions: all or nothing.
    json j;
    library.findOrInsert("x");
    Lumo::to_json(j, library);
    Lights other;
    other.presets["y"];
    Lumo::from_json(j, other);
    // Reading from JSON merges just like loading a file: "y" stays and "x" is added.
    EXPECT_EQ(other.presets.size(), 2u);
    // Appended after a valid entry, so the error appears only once "x" has been read.
    j["presets"].push_back(json::parse(R"({"name": "z", "enabled": 1})"));
    EXPECT_THROW(Lumo::from_json(j, other), Lumo::PresetJsonError);
    EXPECT_EQ(other.presets.size(), 2u);
}
