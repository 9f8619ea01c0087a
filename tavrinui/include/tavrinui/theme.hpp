#pragma once
// The theme: the UI's palette (93 named colours), its eight text styles and its border
// metrics. Every widget takes its colours from here by name; the style sheets reach the
// same colours through their names as colour keywords.
#include <cstdint>

#include "tavrinui/color.hpp"

namespace tavrinui::theme {

enum class Color : uint32_t {
    Background1 = 0,
    Background2 = 1,
    Background3 = 2,
    BGOverlay = 3,
    ModalOverlay = 4,
    BGShadow = 5,
    BGShadow2 = 6,
    Text = 7,
    TextActive = 8,
    TextDim = 9,
    TextInactive = 10,
    TextA5 = 11,
    TextA20 = 12,
    TextA30 = 13,
    TextA50 = 14,
    TextA80 = 15,
    Primary = 16,
    PrimaryL = 17,
    PrimaryD = 18,
    PrimaryA5 = 19,
    PrimaryA20 = 20,
    PrimaryA30 = 21,
    PrimaryA50 = 22,
    PrimaryA80 = 23,
    Secondary = 24,
    SecondaryL = 25,
    SecondaryD = 26,
    SecondaryA5 = 27,
    SecondaryA20 = 28,
    SecondaryA30 = 29,
    SecondaryA50 = 30,
    SecondaryA80 = 31,
    Warning = 32,
    WarningL = 33,
    WarningD = 34,
    WarningA5 = 35,
    WarningA20 = 36,
    WarningA30 = 37,
    WarningA50 = 38,
    WarningA80 = 39,
    Danger = 40,
    DangerL = 41,
    DangerD = 42,
    DangerA5 = 43,
    DangerA20 = 44,
    DangerA30 = 45,
    DangerA50 = 46,
    DangerA80 = 47,
    Success = 48,
    SuccessL = 49,
    SuccessD = 50,
    SuccessA5 = 51,
    SuccessA20 = 52,
    SuccessA30 = 53,
    SuccessA50 = 54,
    SuccessA80 = 55,
    Border = 56,
    BorderSoft = 57,
    BorderHard = 58,
    BorderSolid = 59,
    Elevated = 60,
    ElevatedSoft = 61,
    ElevatedBorder = 62,
    ElevatedBorderHard = 63,
    Transparent = 64,
    A = 65,
    AL = 66,
    AD = 67,
    AA5 = 68,
    AA20 = 69,
    AA30 = 70,
    AA50 = 71,
    AA80 = 72,
    White = 73,
    WhiteA5 = 74,
    WhiteA20 = 75,
    WhiteA30 = 76,
    WhiteA50 = 77,
    WhiteA80 = 78,
    BW05 = 79,
    BW10 = 80,
    BW25 = 81,
    BW50 = 82,
    BW75 = 83,
    BW90 = 84,
    Player1 = 85,
    Player2 = 86,
    Player3 = 87,
    Player4 = 88,
    Player5 = 89,
    Player6 = 90,
    Player7 = 91,
    Player8 = 92,
};
inline constexpr uint32_t color_count = 93;

enum class Typography : uint32_t {
    Header1 = 0,
    Header2 = 1,
    Header3 = 2,
    LabelLG = 3,
    LabelMD = 4,
    LabelSM = 5,
    LabelXSM = 6,
    Body = 7,
};
inline constexpr uint32_t typography_count = 8;

struct TypographyStyle {
    float font_size;      // dp
    float line_height;    // dp
    float letter_spacing; // dp
    uint32_t font_weight; // CSS numeric weight
    uint32_t font_style;  // 0 normal, 1 italic
};

// The entry of a theme colour; callers may read it in place.
const tavrinui::Color& get_theme_color(Color color);
void set_theme_color(Color color, const tavrinui::Color& value);
// The colour's name ("Text", "Player8", ...).
const char* get_theme_color_name(Color color);

const TypographyStyle& get_typography(Typography typography);
// Line height = size, letter spacing = ratio x size.
void set_typography(Typography typography, float font_size, float letter_spacing_ratio, uint32_t font_weight,
                    uint32_t font_style);

namespace border {
extern float radius_sm; // 8 dp: inputs, sliders, selects, small cards
extern float radius_md; // 12 dp: buttons, selects
extern float radius_lg; // 16 dp: modals, prompts, page frames
extern float width;     // 1.1 dp: every bordered widget
} // namespace border
void set_border_radius_sm(float value);
void set_border_radius_md(float value);
void set_border_radius_lg(float value);
void set_border_width(float value);

} // namespace tavrinui::theme
