// The renderer's user configuration: defaults, JSON texts and form, reading rules, validation
// and the failure path.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "Lumo/user_configuration.h"

namespace {

using Lumo::UserConfiguration;
using UC = UserConfiguration;
using json = nlohmann::json;

// Reads a document through load, capturing standard error.
struct LoadResult {
    // The value load returned: true for JSON that could be read, even with clamped or unknown
    // values in it, and false after a JSON error.
    bool ok;
    UserConfiguration configuration;
    // What load wrote to standard error: empty after a good read, one line after a failed one.
    std::string error;
};
// The configuration goes in with two values that differ from the defaults, so a load that left its
// target alone, or filled in only the members it found, would show up in the comparisons. The
// texts of the failure test pass through here too.
LoadResult loadText(const std::string& text) {
    std::istringstream in(text);
    LoadResult r{};
    r.configuration.developerMode = true; // must not survive a load
    r.configuration.refreshRateTarget = 123;
    // The capture has to be closed by GetCapturedStderr before the next one starts, so nothing
    // between the two may return early.
    testing::internal::CaptureStderr();
    r.ok = UC::load(r.configuration, in);
    r.error = testing::internal::GetCapturedStderr();
    return r;
}

TEST(LumoUserConfiguration, DefaultsInDeclarationOrder) {
    const UC c;
    EXPECT_EQ(c.graphicsAPI, UC::GraphicsAPI::Automatic);
    EXPECT_EQ(c.resolution, UC::Resolution::WindowIntegerScale);
    EXPECT_EQ(c.displayBuffering, 0);
    EXPECT_EQ(c.antialiasing, UC::Antialiasing::None);
    EXPECT_EQ(c.resolutionMultiplier, 2.0);
    EXPECT_EQ(c.downsampleMultiplier, 1);
    EXPECT_EQ(c.filtering, UC::Filtering::AntiAliasedPixelScaling);
    EXPECT_EQ(c.aspectRatio, UC::AspectRatio::Original);
    // This is 16/9 rounded to float and then widened to double, which is why the digits leave
    // 1.7777777777 after the eighth place. A plain double 16.0 / 9.0 would not compare equal.
    EXPECT_EQ(c.aspectTarget, 1.7777777910232544);
    EXPECT_EQ(c.extAspectRatio, UC::AspectRatio::Original);
    EXPECT_EQ(c.extAspectTarget, 1.7777777910232544);
    EXPECT_EQ(c.upscale2D, UC::Upscale2D::ScaledOnly);
    EXPECT_TRUE(c.threePointFiltering);
    EXPECT_EQ(c.refreshRate, UC::RefreshRate::Original);
    EXPECT_EQ(c.refreshRateTarget, 60);
    EXPECT_EQ(c.internalColorFormat, UC::InternalColorFormat::Automatic);
    EXPECT_EQ(c.hardwareResolve, UC::HardwareResolve::Automatic);
    EXPECT_TRUE(c.idleWorkActive);
    EXPECT_FALSE(c.developerMode);
}

// The position of a text in the list is the numeric value of its enumerator, so the order of the
// list is part of what is checked. Every text is tried in both directions, value to text and text
// to value.
template <typename E> void expectTexts(std::initializer_list<const char*> texts) {
    int32_t i = 0;
    for (const char* t : texts) {
        EXPECT_STREQ(Lumo::toJsonText(E(i)), t);
        E v{};
        Lumo::from_json(json(t), v);
        EXPECT_EQ(int32_t(v), i) << t;
        ++i;
    }
    // No row: the first row's text; unknown text or a non-string: value 0.
    EXPECT_STREQ(Lumo::toJsonText(E(i)), *texts.begin());
    // The line above asks for the value one past the end, for example 4 for the four graphics
    // APIs, and this one for a value below the range. Both must give the text of value 0.
    EXPECT_STREQ(Lumo::toJsonText(E(-1)), *texts.begin());
    // Starting from 1 makes the fallback visible: a reader that merely left its target unchanged
    // on unknown text would still hold 1 here.
    E v = E(1);
    Lumo::from_json(json("no such text"), v);
    EXPECT_EQ(int32_t(v), 0);
    v = E(1);
    // 2 is a valid value of every enumeration tested, yet it is not accepted as a number. Only
    // texts select an enumerator, and a number falls back to 0.
    Lumo::from_json(json(2), v);
    EXPECT_EQ(int32_t(v), 0);
}

TEST(LumoUserConfiguration, EnumerationTexts) {
    // Value 0 is not necessarily the default. An unknown graphics API text reads as D3D12, while a
    // missing member keeps Automatic.
    expectTexts<UC::GraphicsAPI>({"D3D12", "Vulkan", "Metal", "Automatic"});
    expectTexts<UC::Resolution>({"Original", "WindowIntegerScale", "Manual"});
    expectTexts<UC::Antialiasing>({"None", "MSAA2X", "MSAA4X", "MSAA8X"});
    expectTexts<UC::Filtering>({"Nearest", "Linear", "AntiAliasedPixelScaling"});
    expectTexts<UC::AspectRatio>({"Original", "Expand", "Manual"});
    expectTexts<UC::Upscale2D>({"Original", "ScaledOnly", "All"});
    expectTexts<UC::RefreshRate>({"Original", "Display", "Manual"});
    expectTexts<UC::InternalColorFormat>({"Standard", "High", "Automatic"});
    expectTexts<UC::HardwareResolve>({"Disabled", "Enabled", "Automatic"});
}

TEST(LumoUserConfiguration, SavedFormAndRoundTrip) {
    // One enumeration, one integer, one boolean and one double are changed, so each kind of member
    // has to survive the round trip with a value other than its default.
    UC c;
    c.antialiasing = UC::Antialiasing::MSAA4X;
    c.refreshRateTarget = 144;
    c.developerMode = true;
    // The double nearest to 7/3 needs all 17 digits. If saving wrote fewer, the equality check
    // after loading would fail.
    c.aspectTarget = 2.3333333333333335;
    std::ostringstream out;
    ASSERT_TRUE(UC::save(c, out));
    const std::string text = out.str();
    // One member, keys in ascending byte order, indent 4, one newline at the end.
    EXPECT_EQ(text.rfind("{\n    \"configuration\": {\n        \"antialiasing\": \"MSAA4X\",\n", 0), 0u)
        << text;
    // upscale2D sorts last among the keys, so it carries no comma and is followed directly by the
    // two closing braces and the end of the text.
    EXPECT_NE(text.find("        \"upscale2D\": \"ScaledOnly\"\n    }\n}\n"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '\n');
    EXPECT_NE(text[text.size() - 2], '\n');
    EXPECT_LT(text.find("\"aspectRatio\""), text.find("\"aspectTarget\""));
    // The search includes the closing quote, otherwise "refreshRate" would also be found inside
    // "refreshRateTarget". A key that is a prefix of another sorts before it.
    EXPECT_LT(text.find("\"refreshRate\""), text.find("\"refreshRateTarget\""));
    // The defaults test lists filtering before extAspectTarget, while the text has them the other
    // way round: the keys are sorted and do not follow the order of the members.
    EXPECT_LT(text.find("\"extAspectTarget\""), text.find("\"filtering\""));

    LoadResult r = loadText(text);
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.error.empty());
    EXPECT_EQ(r.configuration, c);
    // A second round trip with untouched defaults. loadText presets developerMode and
    // refreshRateTarget, so equality shows that the text or the reset replaced both.
    r = loadText([] {
        std::ostringstream o;
        UC::save(UC(), o);
        return o.str();
    }());
    EXPECT_EQ(r.configuration, UC());
}

TEST(LumoUserConfiguration, ReadingRules) {
    struct Case {
        const char* what;
        const char* text;
        void (*check)(const UC&);
    } cases[] = {
        {"empty object", "{}", [](const UC& c) { EXPECT_EQ(c, UC()); }},
        {"no configuration member", R"({"other": 1})", [](const UC& c) { EXPECT_EQ(c, UC()); }},
        {"empty configuration", R"({"configuration": {}})", [](const UC& c) { EXPECT_EQ(c, UC()); }},
        {"Metal", R"({"configuration": {"graphicsAPI": "Metal"}})",
         [](const UC& c) { EXPECT_EQ(c.graphicsAPI, UC::GraphicsAPI::Metal); }},
        {"lower-case vulkan", R"({"configuration": {"graphicsAPI": "vulkan"}})",
         [](const UC& c) { EXPECT_EQ(c.graphicsAPI, UC::GraphicsAPI::D3D12); }},
        {"enumeration as a number", R"({"configuration": {"filtering": 1}})",
         [](const UC& c) { EXPECT_EQ(c.filtering, UC::Filtering::Nearest); }},
        {"fraction into int32", R"({"configuration": {"refreshRateTarget": 75.9, "displayBuffering": -2.7}})",
         [](const UC& c) {
             // The fraction is dropped toward zero: 75.9 gives 75, and -2.7 gives -2 where
             // rounding down would give -3.
             EXPECT_EQ(c.refreshRateTarget, 75);
             EXPECT_EQ(c.displayBuffering, -2);
         }},
        {"huge numbers into int32",
         R"({"configuration": {"refreshRateTarget": 1e12, "downsampleMultiplier": -1e12,
             "displayBuffering": 99999999999999999999}})",
         [](const UC& c) {
             // Values beyond int32 stop at the nearest limit. The twenty-digit integer does not
             // fit 64 bits either, so the JSON library holds it as a double and it takes the same
             // path as 1e12.
             EXPECT_EQ(c.refreshRateTarget, INT32_MAX);
             EXPECT_EQ(c.downsampleMultiplier, INT32_MIN);
             EXPECT_EQ(c.displayBuffering, INT32_MAX);
         }},
        {"64-bit integers into int32",
         R"({"configuration": {"refreshRateTarget": 4294967357, "downsampleMultiplier": -4294967295,
             "displayBuffering": 18446744073709551615}})",
         [](const UC& c) {
             // These integers would look harmless if only their low 32 bits were kept: 4294967357
             // is 2^32 + 61 and would become 61, -4294967295 would become 1, and 2^64 - 1 would
             // become -1. The range check has to come before the narrowing.
             EXPECT_EQ(c.refreshRateTarget, INT32_MAX);
             EXPECT_EQ(c.downsampleMultiplier, INT32_MIN);
             EXPECT_EQ(c.displayBuffering, INT32_MAX);
         }},
        {"integer into double", R"({"configuration": {"resolutionMultiplier": 3}})",
         [](const UC& c) { EXPECT_EQ(c.resolutionMultiplier, 3.0); }},
        {"missing members keep the defaults, not earlier values",
         R"({"configuration": {"developerMode": false}})",
         [](const UC& c) { EXPECT_EQ(c.refreshRateTarget, 60); }},
    };
    for (const Case& c : cases) {
        const LoadResult r = loadText(c.text);
        EXPECT_TRUE(r.ok) << c.what;
        // Defaults for missing members, fallbacks for unknown texts and clamped numbers are all
        // silent. Standard error is kept for documents that cannot be read.
        EXPECT_TRUE(r.error.empty()) << c.what << ": " << r.error;
        c.check(r.configuration);
    }
}

TEST(LumoUserConfiguration, JsonErrorsGiveTheDefaultsAndFalse) {
    // Three kinds of failure share one outcome: text that does not parse, a document or
    // configuration that is not an object, and a member of the wrong type. Numbers and booleans
    // are strict here, unlike enumerations, where a wrong type only gives value 0.
    const char* texts[] = {
        "",
        "{\"configuration\": {",
        "not json",
        R"({"configuration": {"developerMode": 1}})", // a bool stored as a number
        R"({"configuration": {"idleWorkActive": "yes"}})",
        R"({"configuration": "Vulkan"})", // not an object
        R"({"configuration": [1, 2]})",
        R"({"configuration": {"refreshRateTarget": "60"}})",
        R"({"configuration": {"refreshRateTarget": null}})",
        R"({"configuration": {"aspectTarget": true}})",
        R"([1, 2, 3])",
        R"({"configuration": {}} trailing)",
    };
    for (const char* text : texts) {
        const LoadResult r = loadText(text);
        EXPECT_FALSE(r.ok) << text;
        // The result is a full set of defaults, never the members read before the error and never
        // the values the caller had before the call.
        EXPECT_EQ(r.configuration, UC()) << text;
        EXPECT_EQ(r.error.rfind("JSON parsing error: ", 0), 0u) << text << ": " << r.error;
        // The first newline is also the last character, so the message is a single line. On an
        // empty string both sides would be npos, which the prefix check above rules out.
        EXPECT_EQ(r.error.find('\n'), r.error.size() - 1) << r.error;
    }
    // The message carries the reason given by the JSON library: value() was called on a string,
    // which works only on objects.
    const LoadResult notObject = loadText(R"({"configuration": "Vulkan"})");
    EXPECT_NE(notObject.error.find("cannot use value() with"), std::string::npos) << notObject.error;
}

// Each row changes a default configuration, validates it and checks the result. Numbers move to
// the nearer limit: 5 Hz becomes 10, 5000 becomes 1000. The lower aspect limit is 0.1 rounded to
// float and widened to double, hence its long digits.
TEST(LumoUserConfiguration, Validation) {
    struct Case {
        const char* what;
        void (*set)(UC&);
        void (*check)(const UC&);
    } cases[] = {
        {"refresh 5", [](UC& c) { c.refreshRateTarget = 5; },
         [](const UC& c) { EXPECT_EQ(c.refreshRateTarget, 10); }},
        {"refresh 5000", [](UC& c) { c.refreshRateTarget = 5000; },
         [](const UC& c) { EXPECT_EQ(c.refreshRateTarget, 1000); }},
        {"downsample 0", [](UC& c) { c.downsampleMultiplier = 0; },
         [](const UC& c) { EXPECT_EQ(c.downsampleMultiplier, 1); }},
        {"downsample 40", [](UC& c) { c.downsampleMultiplier = 40; },
         [](const UC& c) { EXPECT_EQ(c.downsampleMultiplier, 32); }},
        {"buffering 7", [](UC& c) { c.displayBuffering = 7; },
         [](const UC& c) { EXPECT_EQ(c.displayBuffering, 1); }},
        {"buffering -3", [](UC& c) { c.displayBuffering = -3; },
         [](const UC& c) { EXPECT_EQ(c.displayBuffering, 0); }},
        {"aspect 0.05", [](UC& c) { c.aspectTarget = 0.05; },
         [](const UC& c) { EXPECT_EQ(c.aspectTarget, 0.10000000149011612); }},
        {"ext aspect 500", [](UC& c) { c.extAspectTarget = 500; },
         [](const UC& c) { EXPECT_EQ(c.extAspectTarget, 100.0); }},
        {"multiplier -1", [](UC& c) { c.resolutionMultiplier = -1; },
         [](const UC& c) { EXPECT_EQ(c.resolutionMultiplier, 0.0); }},
        {"multiplier 64", [](UC& c) { c.resolutionMultiplier = 64; },
         [](const UC& c) { EXPECT_EQ(c.resolutionMultiplier, 32.0); }},
        {"Metal", [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::Metal; },
         [](const UC& c) { EXPECT_EQ(c.graphicsAPI, UC::GraphicsAPI::Automatic); }},
        {"D3D12", [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::D3D12; },
         [](const UC& c) { EXPECT_EQ(c.graphicsAPI, UC::GraphicsAPI::Automatic); }},
        {"Vulkan stays", [](UC& c) { c.graphicsAPI = UC::GraphicsAPI::Vulkan; },
         [](const UC& c) { EXPECT_EQ(c.graphicsAPI, UC::GraphicsAPI::Vulkan); }},
        {"API 9", [](UC& c) { c.graphicsAPI = UC::GraphicsAPI(9); },
         [](const UC& c) { EXPECT_EQ(c.graphicsAPI, UC::GraphicsAPI::Automatic); }},
        {"API -4", [](UC& c) { c.graphicsAPI = UC::GraphicsAPI(-4); },
         [](const UC& c) { EXPECT_EQ(c.graphicsAPI, UC::GraphicsAPI::Automatic); }},
        {"enumerations out of range",
         [](UC& c) {
             // These enumerations clamp to the nearer end, so 7 becomes the last resolution and -2
             // the first antialiasing mode. The graphics API differs: out-of-range values on both
             // sides, and the APIs that are not supported, become Automatic.
             c.resolution = UC::Resolution(7);
             c.antialiasing = UC::Antialiasing(-2);
             c.filtering = UC::Filtering(3);
             c.aspectRatio = UC::AspectRatio(3);
             c.extAspectRatio = UC::AspectRatio(-1);
             c.upscale2D = UC::Upscale2D(100);
             c.refreshRate = UC::RefreshRate(3);
             c.internalColorFormat = UC::InternalColorFormat(3);
             c.hardwareResolve = UC::HardwareResolve(-7);
         },
         [](const UC& c) {
             EXPECT_EQ(c.resolution, UC::Resolution::Manual);
             EXPECT_EQ(c.antialiasing, UC::Antialiasing::None);
             EXPECT_EQ(c.filtering, UC::Filtering::AntiAliasedPixelScaling);
             EXPECT_EQ(c.aspectRatio, UC::AspectRatio::Manual);
             EXPECT_EQ(c.extAspectRatio, UC::AspectRatio::Original);
             EXPECT_EQ(c.upscale2D, UC::Upscale2D::All);
             EXPECT_EQ(c.refreshRate, UC::RefreshRate::Manual);
             EXPECT_EQ(c.internalColorFormat, UC::InternalColorFormat::Automatic);
             EXPECT_EQ(c.hardwareResolve, UC::HardwareResolve::Disabled);
         }},
    };
    for (const Case& c : cases) {
        UC u;
        c.set(u);
        u.validate();
        // The check functions do not know which row they serve, so the trace adds the row's name
        // to their failure messages.
        SCOPED_TRACE(c.what);
        c.check(u);
    }
    // The defaults must pass through validation unchanged, otherwise a freshly loaded empty
    // document would differ from a validated one.
    UC defaults;
    defaults.validate();
    EXPECT_EQ(defaults, UC());
}

TEST(LumoUserConfiguration, DerivedQueries) {
    EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing::None), 1u);
    EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing::MSAA2X), 2u);
    EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing::MSAA4X), 4u);
    EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing::MSAA8X), 8u);
    // A value without an enumerator counts as one sample and is not used as a shift or an index.
    EXPECT_EQ(UC::msaaSampleCount(UC::Antialiasing(17)), 1u);
    UC c;
    c.antialiasing = UC::Antialiasing::MSAA8X;
    EXPECT_EQ(c.msaaSampleCount(), 8u);
    EXPECT_EQ(UC::resolvedGraphicsAPI(UC::GraphicsAPI::Automatic), UC::GraphicsAPI::Vulkan);
    // Resolving replaces Automatic by Vulkan but does not test support: Metal comes back as it is,
    // although the check below reports it as unsupported. Turning it into Automatic is the work of
    // validate.
    EXPECT_EQ(UC::resolvedGraphicsAPI(UC::GraphicsAPI::Metal), UC::GraphicsAPI::Metal);
    EXPECT_FALSE(UC::isGraphicsAPISupported(UC::GraphicsAPI::D3D12));
    EXPECT_FALSE(UC::isGraphicsAPISupported(UC::GraphicsAPI::Metal));
    EXPECT_TRUE(UC::isGraphicsAPISupported(UC::GraphicsAPI::Vulkan));
    EXPECT_TRUE(UC::isGraphicsAPISupported(UC::GraphicsAPI::Automatic));
}

} // namespace
