// Texts of the load results and how a code step's error becomes a mod's error.
#include "tavrin/mods/load_errors.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tavrin::mods;

// Each row casts a raw integer to ModLoadError, so the table pins the numeric value of every
// result as well as its wording. Values 0 to 7 have their own text. 8 and -1 lie just outside on
// either side and must yield a generic text ending in the signed number.
TEST(ModLoadErrors, LoadErrorTexts) {
    const std::vector<std::pair<int32_t, std::string>> texts = {
        {0, "Good"},
        {1, "Invalid game"},
        {2, "Mod requires a newer version of this project"},
        {3, "Missing dependency"},
        {4, "Wrong dependency version"},
        {5, "Failed to load mod code"},
        {6, "ROM patch mod conflict"},
        {7, "Invalid ROM patch"},
        {8, "Unknown mod loading error 8"},
        {-1, "Unknown mod loading error -1"},
    };
    for (const auto& [value, text] : texts)
        EXPECT_EQ(error_message(static_cast<ModLoadError>(value)), text);
}

// The position in the list is the enum's numeric value: entry 4, for example, is the text for
// value 4. A text inserted or removed in the middle shifts all later ones and makes them fail.
TEST(ModLoadErrors, CodeErrorTexts) {
    const std::vector<std::string> texts = {
        "Good",
        "Code mod loading internal error",
        "Mod has a symbol file but no binary file",
        "Mod has a binary file but no symbol file",
        "Failed to parse mod symbol file",
        "Dependency is present in mod symbols but not in the manifest",
        "Failed to load offline mod library",
        "Failed to load mod library",
        "Failed to find native export",
        "Failed to tavrinile mod",
        "Reference symbol does not exist",
        "Imported function not found",
        "Event for callback not found",
        "Function to be replaced does not exist",
        "Function hooks are currently unavailable in this project",
        "Function to be hooked does not exist",
        "Function is not hookable",
        "Failed to find replacement function",
        "Attempted to replace a function that's been patched by the base tavrin",
        "Conflicts with other mod",
        "Duplicate exports in mod",
        "Offline tavriniled mod has a function hooked by another mod",
        "Mod DLL does not specify an API version",
        "Mod DLL has an unsupported API version",
    };
    // The loop below runs only as far as the list, so a dropped row would go unnoticed without
    // this check. It also fixes 24 as the first value past the table, which the checks after the
    // loop use.
    ASSERT_EQ(texts.size(), 24u);
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(error_message(static_cast<CodeModLoadError>(i)), texts[i]) << i;
    }
    // Outside the table: a defined text, never undefined behaviour.
    EXPECT_EQ(error_message(static_cast<CodeModLoadError>(24)), "Unknown code mod loading error 24");
    // The number is printed as signed, so -3 must not show up as a large unsigned value.
    EXPECT_EQ(error_message(static_cast<CodeModLoadError>(-3)), "Unknown code mod loading error -3");
}

TEST(ModLoadErrors, CodeStepErrorBecomesTheModsDetail) {
    // With an empty parameter the detail is the step's text alone, with no trailing colon.
    const ModLoadErrorDetails bare = code_load_failure("mod_a", CodeModLoadError::InvalidSymbolFile, "");
    EXPECT_EQ(bare.mod_id, "mod_a");
    EXPECT_EQ(bare.error, ModLoadError::CodeLoadFailed);
    EXPECT_EQ(bare.error_param, "Failed to parse mod symbol file");

    // A non-empty parameter is appended after a single colon without a space. The parameter may
    // hold colons of its own, as here, so the combined text can't be split at its last colon.
    const ModLoadErrorDetails detailed =
        code_load_failure("mod_b", CodeModLoadError::FailedToFindNativeExport, "libhelper:do_thing");
    EXPECT_EQ(detailed.error_param, "Failed to find native export:libhelper:do_thing");
}

} // namespace
