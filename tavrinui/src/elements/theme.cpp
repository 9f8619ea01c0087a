// The theme's tables.
#include "tavrinui/theme.hpp"

namespace tavrinui::theme {

namespace {

// Holds the current look of the UI in tables that can be read and changed while the program runs.
// Colours and text styles are found by casting an enumerator to an array index, so the enums and
// the tables must keep the same order; the number in a row's comment helps to check that. Getters
// hand out references into the tables and setters overwrite entries in place, so a later read sees
// the new value. Border sizes are plain variables with setters. No setter here tells existing
// elements about a change.
tavrinui::Color colors[color_count] = {
    {2, 7, 18, 255},      // 0 Background1
    {7, 15, 34, 255},     // 1 Background2
    {18, 24, 38, 255},    // 2 Background3
    {182, 194, 221, 26},  // 3 BGOverlay
    {2, 7, 18, 229},      // 4 ModalOverlay
    {0, 0, 0, 89},        // 5 BGShadow
    {2, 7, 18, 184},      // 6 BGShadow2
    {242, 242, 242, 255}, // 7 Text
    {245, 245, 245, 255}, // 8 TextActive
    {204, 204, 204, 255}, // 9 TextDim
    {255, 255, 255, 153}, // 10 TextInactive
    {242, 242, 242, 13},  // 11 TextA5
    {242, 242, 242, 51},  // 12 TextA20
    {242, 242, 242, 77},  // 13 TextA30
    {242, 242, 242, 128}, // 14 TextA50
    {242, 242, 242, 204}, // 15 TextA80
    {29, 93, 226, 255},   // 16 Primary
    {167, 191, 241, 255}, // 17 PrimaryL
    {0, 38, 117, 255},    // 18 PrimaryD
    {29, 93, 226, 13},    // 19 PrimaryA5
    {29, 93, 226, 51},    // 20 PrimaryA20
    {29, 93, 226, 77},    // 21 PrimaryA30
    {29, 93, 226, 128},   // 22 PrimaryA50
    {29, 93, 226, 204},   // 23 PrimaryA80
    {247, 158, 8, 255},   // 24 Secondary
    {255, 215, 148, 255}, // 25 SecondaryL
    {224, 141, 0, 255},   // 26 SecondaryD
    {247, 158, 8, 13},    // 27 SecondaryA5
    {247, 158, 8, 51},    // 28 SecondaryA20
    {247, 158, 8, 77},    // 29 SecondaryA30
    {247, 158, 8, 128},   // 30 SecondaryA50
    {247, 158, 8, 204},   // 31 SecondaryA80
    {255, 254, 0, 255},   // 32 Warning
    {255, 254, 143, 255}, // 33 WarningL
    {197, 163, 2, 255},   // 34 WarningD
    {255, 254, 0, 13},    // 35 WarningA5
    {255, 254, 0, 51},    // 36 WarningA20
    {255, 254, 0, 77},    // 37 WarningA30
    {255, 254, 0, 128},   // 38 WarningA50
    {255, 254, 0, 204},   // 39 WarningA80
    {255, 53, 31, 255},   // 40 Danger
    {255, 149, 138, 255}, // 41 DangerL
    {163, 16, 0, 255},    // 42 DangerD
    {255, 53, 31, 13},    // 43 DangerA5
    {255, 53, 31, 51},    // 44 DangerA20
    {255, 53, 31, 77},    // 45 DangerA30
    {255, 53, 31, 128},   // 46 DangerA50
    {255, 53, 31, 204},   // 47 DangerA80
    {40, 238, 32, 255},   // 48 Success
    {155, 247, 151, 255}, // 49 SuccessL
    {18, 157, 12, 255},   // 50 SuccessD
    {40, 238, 32, 13},    // 51 SuccessA5
    {40, 238, 32, 51},    // 52 SuccessA20
    {40, 238, 32, 77},    // 53 SuccessA30
    {40, 238, 32, 128},   // 54 SuccessA50
    {40, 238, 32, 204},   // 55 SuccessA80
    {255, 255, 255, 51},  // 56 Border
    {255, 255, 255, 26},  // 57 BorderSoft
    {255, 255, 255, 77},  // 58 BorderHard
    {255, 255, 255, 153}, // 59 BorderSolid
    {182, 194, 221, 26},  // 60 Elevated
    {182, 194, 221, 13},  // 61 ElevatedSoft
    {182, 194, 221, 204}, // 62 ElevatedBorder
    {182, 194, 221, 255}, // 63 ElevatedBorderHard
    {0, 0, 0, 0},         // 64 Transparent
    {51, 51, 255, 255},   // 65 A
    {178, 178, 255, 255}, // 66 AL
    {32, 32, 172, 255},   // 67 AD
    {51, 51, 255, 13},    // 68 AA5
    {51, 51, 255, 51},    // 69 AA20
    {51, 51, 255, 77},    // 70 AA30
    {51, 51, 255, 128},   // 71 AA50
    {51, 51, 255, 204},   // 72 AA80
    {255, 255, 255, 255}, // 73 White
    {255, 255, 255, 13},  // 74 WhiteA5
    {255, 255, 255, 51},  // 75 WhiteA20
    {255, 255, 255, 77},  // 76 WhiteA30
    {255, 255, 255, 128}, // 77 WhiteA50
    {255, 255, 255, 204}, // 78 WhiteA80
    {13, 13, 13, 255},    // 79 BW05
    {26, 26, 26, 255},    // 80 BW10
    {64, 64, 64, 255},    // 81 BW25
    {128, 128, 128, 255}, // 82 BW50
    {191, 191, 191, 255}, // 83 BW75
    {229, 229, 229, 255}, // 84 BW90
    {0, 185, 253, 255},   // 85 Player1
    {253, 76, 0, 255},    // 86 Player2
    {253, 194, 0, 255},   // 87 Player3
    {147, 253, 0, 255},   // 88 Player4
    {0, 253, 164, 255},   // 89 Player5
    {253, 0, 189, 255},   // 90 Player6
    {140, 74, 255, 255},  // 91 Player7
    {255, 186, 118, 255}, // 92 Player8
};

// Entry n names colors[n], so a colour added or moved in one table has to be added or moved at the
// same place in the other. Too many entries do not compile, but a missing one at the end goes
// unnoticed and leaves a null pointer here.
constexpr const char* color_names[color_count] = {
    "Background1",
    "Background2",
    "Background3",
    "BGOverlay",
    "ModalOverlay",
    "BGShadow",
    "BGShadow2",
    "Text",
    "TextActive",
    "TextDim",
    "TextInactive",
    "TextA5",
    "TextA20",
    "TextA30",
    "TextA50",
    "TextA80",
    "Primary",
    "PrimaryL",
    "PrimaryD",
    "PrimaryA5",
    "PrimaryA20",
    "PrimaryA30",
    "PrimaryA50",
    "PrimaryA80",
    "Secondary",
    "SecondaryL",
    "SecondaryD",
    "SecondaryA5",
    "SecondaryA20",
    "SecondaryA30",
    "SecondaryA50",
    "SecondaryA80",
    "Warning",
    "WarningL",
    "WarningD",
    "WarningA5",
    "WarningA20",
    "WarningA30",
    "WarningA50",
    "WarningA80",
    "Danger",
    "DangerL",
    "DangerD",
    "DangerA5",
    "DangerA20",
    "DangerA30",
    "DangerA50",
    "DangerA80",
    "Success",
    "SuccessL",
    "SuccessD",
    "SuccessA5",
    "SuccessA20",
    "SuccessA30",
    "SuccessA50",
    "SuccessA80",
    "Border",
    "BorderSoft",
    "BorderHard",
    "BorderSolid",
    "Elevated",
    "ElevatedSoft",
    "ElevatedBorder",
    "ElevatedBorderHard",
    "Transparent",
    "A",
    "AL",
    "AD",
    "AA5",
    "AA20",
    "AA30",
    "AA50",
    "AA80",
    "White",
    "WhiteA5",
    "WhiteA20",
    "WhiteA30",
    "WhiteA50",
    "WhiteA80",
    "BW05",
    "BW10",
    "BW25",
    "BW50",
    "BW75",
    "BW90",
    "Player1",
    "Player2",
    "Player3",
    "Player4",
    "Player5",
    "Player6",
    "Player7",
    "Player8",
};

// Letter spacing is stored as a length, not as a ratio: Header1 has 4.76 at size 68, a ratio of
// 0.07. Font size and line height are equal in every row, and set_typography keeps it that way.
TypographyStyle typographies[typography_count] = {
    {68.0f, 68.0f, 4.76f, 700, 0}, // Header1
    {52.0f, 52.0f, 3.64f, 700, 0}, // Header2
    {36.0f, 36.0f, 2.52f, 700, 0}, // Header3
    {36.0f, 36.0f, 3.96f, 700, 0}, // LabelLG
    {28.0f, 28.0f, 3.08f, 700, 0}, // LabelMD
    {20.0f, 20.0f, 2.8f, 700, 0},  // LabelSM
    {18.0f, 18.0f, 2.52f, 400, 0}, // LabelXSM
    {20.0f, 20.0f, 0.0f, 400, 0},  // Body
};

} // namespace

namespace border {
// Constructors read these values while an element is built, as TextInput does with radius_sm, so a
// change shows on elements made later. ConfigPage reads radius_lg again when its footer is
// removed.
float radius_sm = 8.0f;
float radius_md = 12.0f;
float radius_lg = 16.0f;
float width = 1.1f;
} // namespace border

// The reference points into the table, so a later set_theme_color shows through it. Code that
// wants a variant copies the colour first, as FocusBorder does before it sets the alpha to 0.
const tavrinui::Color& get_theme_color(Color color) {
    return colors[static_cast<uint32_t>(color)];
}

// Replaces one entry and nothing related to it: PrimaryA30 is a row of its own and keeps its old
// value when Primary changes. The translucent variants have to be set one by one to match.
void set_theme_color(Color color, const tavrinui::Color& value) {
    colors[static_cast<uint32_t>(color)] = value;
}

const char* get_theme_color_name(Color color) {
    return color_names[static_cast<uint32_t>(color)];
}

// Like the colours, this is a live view of the table and changes when set_typography writes the
// same entry.
const TypographyStyle& get_typography(Typography typography) {
    return typographies[static_cast<uint32_t>(typography)];
}

// Spacing comes in as a ratio and is stored as a length: size 50 with a ratio of 0.1 stores 5. All
// five fields are replaced, so to change just one, pass the current values of the others, with the
// ratio worked out as letter_spacing / font_size.
void set_typography(Typography typography, float font_size, float letter_spacing_ratio, uint32_t font_weight,
                    uint32_t font_style) {
    TypographyStyle& entry = typographies[static_cast<uint32_t>(typography)];
    entry.font_size = font_size;
    entry.line_height = font_size;
    entry.letter_spacing = letter_spacing_ratio * font_size;
    entry.font_weight = font_weight;
    entry.font_style = font_style;
}

void set_border_radius_sm(float value) {
    border::radius_sm = value;
}
void set_border_radius_md(float value) {
    border::radius_md = value;
}
void set_border_radius_lg(float value) {
    border::radius_lg = value;
}
// Keep this above 0: PseudoBorder falls back to it when it is given no positive width.
void set_border_width(float value) {
    border::width = value;
}

} // namespace tavrinui::theme
