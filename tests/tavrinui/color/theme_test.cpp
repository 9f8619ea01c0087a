// The theme's colour and typography tables, names and metrics.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tavrinui/tavrinui.hpp"
#include "tavrinui/theme.hpp"

namespace {

using namespace tavrinui;
using theme::Color;

// Spot-checks chosen entries rather than the whole table. Each row's number is cast to the enum,
// and both the name and the colour at that position are compared, so inserting or moving an
// enumerator shifts the later rows and fails here.
TEST(Theme, ColourRows) {
    struct Row {
        uint32_t index;
        const char* name;
        tavrinui::Color value;
    };
    const Row rows[] = {
        {0, "Background1", {2, 7, 18, 255}},      {3, "BGOverlay", {182, 194, 221, 26}},
        {7, "Text", {242, 242, 242, 255}},        {10, "TextInactive", {255, 255, 255, 153}},
        {16, "Primary", {29, 93, 226, 255}},      {19, "PrimaryA5", {29, 93, 226, 13}},
        {23, "PrimaryA80", {29, 93, 226, 204}},   {24, "Secondary", {247, 158, 8, 255}},
        {25, "SecondaryL", {255, 215, 148, 255}}, {32, "Warning", {255, 254, 0, 255}},
        {40, "Danger", {255, 53, 31, 255}},       {48, "Success", {40, 238, 32, 255}},
        {57, "BorderSoft", {255, 255, 255, 26}},  {60, "Elevated", {182, 194, 221, 26}},
        {64, "Transparent", {0, 0, 0, 0}},        {65, "A", {51, 51, 255, 255}},
        {72, "AA80", {51, 51, 255, 204}},         {75, "WhiteA20", {255, 255, 255, 51}},
        {79, "BW05", {13, 13, 13, 255}},          {85, "Player1", {0, 185, 253, 255}},
        {92, "Player8", {255, 186, 118, 255}},
    };
    for (const Row& row : rows) {
        const auto color = static_cast<Color>(row.index);
        EXPECT_STREQ(theme::get_theme_color_name(color), row.name) << row.index;
        EXPECT_EQ(theme::get_theme_color(color), row.value) << row.name;
    }
    // The rows are keyed by raw numbers, so this check ties an enumerator itself to its number,
    // the same 92 that the last row uses.
    EXPECT_EQ(static_cast<uint32_t>(Color::Player8), 92u);
}

TEST(Theme, AlphaSuffixesFollowTheirBaseColour) {
    // Paired by position with the suffixes below. The values are percentages of 255, rounded: 5%
    // is 12.75, so 13, 30% is 76.5, so 77, and 50% is 127.5, so 128.
    const uint8_t alphas[5] = {13, 51, 77, 128, 204};
    const char* suffixes[5] = {"A5", "A20", "A30", "A50", "A80"};
    for (uint32_t i = 0; i < theme::color_count; ++i) {
        const std::string name = theme::get_theme_color_name(static_cast<Color>(i));
        for (int s = 0; s < 5; ++s) {
            const size_t length = std::strlen(suffixes[s]);
            // A name must be longer than the suffix, so the base is never empty. "AA80" ends in
            // "A80" and leaves the base "A".
            if (name.size() <= length || name.compare(name.size() - length, length, suffixes[s]) != 0)
                continue;
            const std::string base = name.substr(0, name.size() - length);
            for (uint32_t j = 0; j < theme::color_count; ++j) {
                // The base is looked up by its text. For "PrimaryA5" it is "Primary", {29, 93,
                // 226, 255}; with alpha 13 that gives the expected {29, 93, 226, 13}. A name whose
                // base is not in the table matches nothing here and is passed over.
                if (base != theme::get_theme_color_name(static_cast<Color>(j))) continue;
                tavrinui::Color expected = theme::get_theme_color(static_cast<Color>(j));
                expected.a = alphas[s];
                EXPECT_EQ(theme::get_theme_color(static_cast<Color>(i)), expected) << name;
            }
        }
    }
}

TEST(Theme, TypographyAndMetrics) {
    struct Row {
        theme::Typography which;
        theme::TypographyStyle style;
    };
    const Row rows[] = {
        {theme::Typography::Header1, {68, 68, 4.76f, 700, 0}},
        {theme::Typography::Header3, {36, 36, 2.52f, 700, 0}},
        {theme::Typography::LabelLG, {36, 36, 3.96f, 700, 0}},
        {theme::Typography::LabelSM, {20, 20, 2.8f, 700, 0}},
        {theme::Typography::LabelXSM, {18, 18, 2.52f, 400, 0}},
        {theme::Typography::Body, {20, 20, 0, 400, 0}},
    };
    for (const Row& row : rows) {
        const theme::TypographyStyle& got = theme::get_typography(row.which);
        EXPECT_FLOAT_EQ(got.font_size, row.style.font_size);
        EXPECT_FLOAT_EQ(got.line_height, row.style.line_height);
        EXPECT_FLOAT_EQ(got.letter_spacing, row.style.letter_spacing);
        EXPECT_EQ(got.font_weight, row.style.font_weight);
        EXPECT_EQ(got.font_style, row.style.font_style);
    }
    EXPECT_FLOAT_EQ(theme::border::radius_sm, 8.0f);
    EXPECT_FLOAT_EQ(theme::border::radius_md, 12.0f);
    EXPECT_FLOAT_EQ(theme::border::radius_lg, 16.0f);
    EXPECT_FLOAT_EQ(theme::border::width, 1.1f);
}

TEST(Theme, SettersWriteTheTables) {
    // Copied by value, so the write below cannot change it. The tables are shared by the whole
    // test program, which is why each setter used here is followed by a restore.
    const theme::TypographyStyle saved = theme::get_typography(theme::Typography::LabelMD);
    // The spacing is passed as a fraction of the font size and stored as a length: 30 * 0.1 gives
    // 3. There is no argument for the line height, which becomes equal to the font size.
    theme::set_typography(theme::Typography::LabelMD, 30.0f, 0.1f, 600, 1);
    const theme::TypographyStyle& got = theme::get_typography(theme::Typography::LabelMD);
    EXPECT_FLOAT_EQ(got.font_size, 30.0f);
    EXPECT_FLOAT_EQ(got.line_height, 30.0f);
    EXPECT_FLOAT_EQ(got.letter_spacing, 3.0f);
    EXPECT_EQ(got.font_weight, 600u);
    EXPECT_EQ(got.font_style, 1u);
    // Dividing the stored spacing by the font size turns it back into the fraction that the setter
    // multiplies again.
    theme::set_typography(theme::Typography::LabelMD, saved.font_size, saved.letter_spacing / saved.font_size,
                          saved.font_weight, saved.font_style);

    const tavrinui::Color before = theme::get_theme_color(Color::Player3);
    theme::set_theme_color(Color::Player3, {1, 2, 3, 4});
    EXPECT_EQ(theme::get_theme_color(Color::Player3), (tavrinui::Color{1, 2, 3, 4}));
    theme::set_theme_color(Color::Player3, before);

    theme::set_border_width(2.0f);
    EXPECT_FLOAT_EQ(theme::border::width, 2.0f);
    // This has to be the value that TypographyAndMetrics expects, as both tests read the same
    // variable.
    theme::set_border_width(1.1f);
}

TEST(Theme, ThePulseColourRunsBetweenTheThemesSecondaryColours) {
    // Static, so that the lambda below can read it without a capture.
    static uint64_t now = 0;
    platform::set_time_source([] { return now; });
    now = 0;
    EXPECT_EQ(get_pulse_color_value(750), theme::get_theme_color(Color::SecondaryL));
    // The clock counts nanoseconds and the period is in milliseconds: 375,000,000 ns is 375 ms,
    // half of 750, where the pulse has reached the other colour.
    now = 375'000'000;
    EXPECT_EQ(get_pulse_color_value(750), theme::get_theme_color(Color::Secondary));
    // The theme decides: a changed Secondary shows in the pulse.
    const tavrinui::Color saved = theme::get_theme_color(Color::Secondary);
    theme::set_theme_color(Color::Secondary, {10, 20, 30, 255});
    EXPECT_EQ(get_pulse_color_value(750), (tavrinui::Color{10, 20, 30, 255}));
    // The packed form has alpha in the highest byte and red in the lowest: FF is 255, 1E is 30, 14
    // is 20 and 0A is 10.
    EXPECT_EQ(get_pulse_color(750), 0xFF1E140Au);
    theme::set_theme_color(Color::Secondary, saved);
    platform::set_time_source(nullptr);
}

} // namespace
