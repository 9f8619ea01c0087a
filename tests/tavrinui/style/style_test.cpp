// Style setters: which library properties each writes, in which order, with which value
// and unit; keyword clamping, display memory, theme colours and transforms.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <RmlUi/Core.h>
#include <gtest/gtest.h>

#include "tavrinui/style.hpp"
#include "tavrinui/theme.hpp"

namespace {

using namespace tavrinui;
using Rml::PropertyId;
using Rml::Unit::KEYWORD;

// One call of a virtual writer, used both for what a style did and for what a case expects.
struct Write {
    PropertyId id;
    Rml::Property property; // an unset property (unit UNKNOWN, no value) records a clear
    bool clear = false;
};

// Writes are compared as text, so that a failed case prints readable values. The text covers the
// id, the value and the unit but not the specificity or the definition, which run_cases checks
// separately.
std::string describe(const Write& w) {
    if (w.clear) return "clear " + std::to_string(int(w.id));
    return std::to_string(int(w.id)) + "=" + w.property.ToString() + " unit " +
           std::to_string(uint32_t(w.property.unit));
}

// A stand-alone style that also records every call of the two virtual writers.
class RecordingStyle : public Style {
public:
    RecordingStyle() : Style(ResourceId{1}) {}
    // Records first and then forwards, so the base class keeps its real state and getters such as
    // get_display still work. Calls are logged even when the base finds nothing to change.
    void set_property(PropertyId id, const Rml::Property& property) override {
        writes.push_back({id, property});
        Style::set_property(id, property);
    }
    void clear_property(PropertyId id) override {
        writes.push_back({id, {}, true});
        Style::clear_property(id);
    }
    std::vector<std::string> log() const {
        std::vector<std::string> out;
        for (const Write& w : writes)
            out.push_back(describe(w));
        return out;
    }
    std::vector<Write> writes;
};

// The keyword is its index in the library's list for that property, so the same number means
// different words for different properties.
Write kw(PropertyId id, int keyword) {
    return {id, Rml::Property(keyword, KEYWORD)};
}
// Takes the library's unit, not the one the setters take, so a case also checks the conversion
// between the two.
Write len(PropertyId id, float value, Rml::Unit unit) {
    return {id, Rml::Property(value, unit)};
}
Write num(PropertyId id, float value) {
    return {id, Rml::Property(value, Rml::Unit::NUMBER)};
}
Write str(PropertyId id, const char* value) {
    return {id, Rml::Property(std::string(value), Rml::Unit::STRING)};
}
Write rgba(PropertyId id, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return {id, Rml::Property(Rml::Colourb(r, g, b, a), Rml::Unit::COLOUR)};
}
// Has the same shape as the record made by clear_property, so both describe to the same text.
Write cleared(PropertyId id) {
    return {id, {}, true};
}

// An empty expected list is meaningful: the setter must not write or clear anything.
struct Case {
    const char* name;
    std::function<void(Style&)> call;
    std::vector<Write> expected;
};

std::vector<std::string> describe_all(const std::vector<Write>& writes) {
    std::vector<std::string> out;
    for (const Write& w : writes)
        out.push_back(describe(w));
    return out;
}

// Each case gets a fresh style, so cases do not depend on one another. The logs must match in
// order and number, and each written property must keep the defaults of one built by hand:
// specificity -1 and no definition.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        RecordingStyle style;
        c.call(style);
        EXPECT_EQ(style.log(), describe_all(c.expected)) << c.name;
        for (const Write& w : style.writes) {
            EXPECT_EQ(w.property.specificity, -1) << c.name;
            EXPECT_EQ(w.property.definition, nullptr) << c.name;
        }
    }
}

// The name Unit alone means the tavrinui type here, so the library's units need their full name or
// one of these aliases.
constexpr auto DP = Rml::Unit::DP;
constexpr auto PX = Rml::Unit::PX;
constexpr auto PCT = Rml::Unit::PERCENT;

// Covers setters that mostly write a single property. Unit(3) has no counterpart in the library
// and is written as UNKNOWN, not dropped. The font weight 0x10000 + 700 is 66236, and its low 16
// bits give 700 again.
TEST(Style, UnitsAndLengths) {
    run_cases({
        {"px", [](Style& s) { s.set_left(3, Unit::Px); }, {len(PropertyId::Left, 3, PX)}},
        {"dp", [](Style& s) { s.set_top(4, Unit::Dp); }, {len(PropertyId::Top, 4, DP)}},
        {"percent", [](Style& s) { s.set_width(50, Unit::Percent); }, {len(PropertyId::Width, 50, PCT)}},
        {"unknown unit still writes",
         [](Style& s) { s.set_height(7, Unit(3)); },
         {len(PropertyId::Height, 7, Rml::Unit::UNKNOWN)}},
        {"auto sizes",
         [](Style& s) {
             // For all three properties auto is keyword 0, written with the KEYWORD unit and not
             // as a length of zero.
             s.set_width_auto();
             s.set_height_auto();
             s.set_flex_basis_auto();
         },
         {kw(PropertyId::Width, 0), kw(PropertyId::Height, 0), kw(PropertyId::FlexBasis, 0)}},
        {"unset", [](Style& s) { s.unset_bottom(); }, {cleared(PropertyId::Bottom)}},
        {"numbers",
         [](Style& s) {
             s.set_opacity(0.5f);
             s.set_flex_grow(2);
             s.set_flex_shrink(0);
         },
         {num(PropertyId::Opacity, 0.5f), num(PropertyId::FlexGrow, 2), num(PropertyId::FlexShrink, 0)}},
        {"font weight keeps the low 16 bits",
         [](Style& s) { s.set_font_weight(0x10000u + 700u); },
         {kw(PropertyId::FontWeight, 700)}},
        {"strings",
         [](Style& s) {
             s.set_font_family("Inter Variable");
             s.set_nav_manual(NavDirection::Left, "#other");
         },
         {str(PropertyId::FontFamily, "Inter Variable"), str(PropertyId::NavLeft, "#other")}},
    });
}

// The order of the sides differs between setters: inset goes top, left, right, bottom; padding and
// margin start at the left; border widths and colours go top, bottom, left, right. The logs are
// compared in order, so swapping two writes fails here even if the final style is the same.
TEST(Style, MultiPropertySettersWriteInTheirOrder) {
    using P = PropertyId;
    run_cases({
        {"inset",
         [](Style& s) { s.set_inset(1, Unit::Dp); },
         {len(P::Top, 1, DP), len(P::Left, 1, DP), len(P::Right, 1, DP), len(P::Bottom, 1, DP)}},
        {"padding",
         [](Style& s) { s.set_padding(2, Unit::Px); },
         {len(P::PaddingLeft, 2, PX), len(P::PaddingTop, 2, PX), len(P::PaddingRight, 2, PX),
          len(P::PaddingBottom, 2, PX)}},
        {"margin",
         [](Style& s) { s.set_margin(3, Unit::Dp); },
         {len(P::MarginLeft, 3, DP), len(P::MarginTop, 3, DP), len(P::MarginRight, 3, DP),
          len(P::MarginBottom, 3, DP)}},
        {"margin auto",
         [](Style& s) { s.set_margin_auto(); },
         {kw(P::MarginLeft, 0), kw(P::MarginTop, 0), kw(P::MarginRight, 0), kw(P::MarginBottom, 0)}},
        {"border width",
         [](Style& s) { s.set_border_width(1.1f, Unit::Dp); },
         {len(P::BorderTopWidth, 1.1f, DP), len(P::BorderBottomWidth, 1.1f, DP),
          len(P::BorderLeftWidth, 1.1f, DP), len(P::BorderRightWidth, 1.1f, DP)}},
        {"border radius",
         [](Style& s) { s.set_border_radius(12, Unit::Dp); },
         {len(P::BorderTopLeftRadius, 12, DP), len(P::BorderTopRightRadius, 12, DP),
          len(P::BorderBottomLeftRadius, 12, DP), len(P::BorderBottomRightRadius, 12, DP)}},
        {"border colour",
         [](Style& s) {
             // This overload takes a complete colour, alpha included, and repeats it for the four
             // sides.
             s.set_border_color(Color{1, 2, 3, 4});
         },
         {rgba(P::BorderTopColor, 1, 2, 3, 4), rgba(P::BorderBottomColor, 1, 2, 3, 4),
          rgba(P::BorderLeftColor, 1, 2, 3, 4), rgba(P::BorderRightColor, 1, 2, 3, 4)}},
        {"gap", [](Style& s) { s.set_gap(8, Unit::Dp); }, {len(P::RowGap, 8, DP), len(P::ColumnGap, 8, DP)}},
        {"overflow",
         [](Style& s) { s.set_overflow(Overflow::Auto); },
         {kw(P::OverflowX, 2), kw(P::OverflowY, 2)}},
        {"flex with auto basis",
         [](Style& s) { s.set_flex(1, 0); },
         {num(P::FlexGrow, 1), num(P::FlexShrink, 0), kw(P::FlexBasis, 0)}},
        {"flex with basis",
         [](Style& s) { s.set_flex(1, 1, 100, Unit::Percent); },
         {num(P::FlexGrow, 1), num(P::FlexShrink, 1), len(P::FlexBasis, 100, PCT)}},
        {"typography Header3",
         [](Style& s) { s.set_typography(theme::Typography::Header3); },
         {len(P::FontSize, 36, DP), len(P::LetterSpacing, 2.52f, DP), len(P::LineHeight, 36, DP),
          kw(P::FontWeight, 700), kw(P::FontStyle, 0)}},
        {"focus",
         [](Style& s) {
             // Auto is keyword 1 for both the tab index and navigation, while navigation none is
             // 0. The five calls leave only four writes, because the last direction is out of
             // range and writes nothing.
             s.set_tab_index_auto();
             s.set_focusable(false);
             s.set_nav_auto(NavDirection::Up);
             s.set_nav_none(NavDirection::Down);
             s.set_nav_none(NavDirection(4)); // names no property
         },
         {kw(P::TabIndex, 1), kw(P::Focus, 0), kw(P::NavUp, 1), kw(P::NavDown, 0)}},
    });
}

// The casts make values outside the enums. Some setters replace such a value with a default and
// others ignore the call, so each setter's choice is fixed here. Display falls back to 1, block,
// because its keyword 0 is none and would hide the element.
TEST(Style, KeywordClamping) {
    using P = PropertyId;
    run_cases({
        // Out of range: the first keyword.
        {"justify-content",
         [](Style& s) { s.set_justify_content(JustifyContent(6)); },
         {kw(P::JustifyContent, 0)}},
        {"justify-content in range",
         [](Style& s) { s.set_justify_content(JustifyContent::SpaceEvenly); },
         {kw(P::JustifyContent, 5)}},
        {"align-items", [](Style& s) { s.set_align_items(AlignItems(5)); }, {kw(P::AlignItems, 0)}},
        {"overflow-x", [](Style& s) { s.set_overflow_x(Overflow(4)); }, {kw(P::OverflowX, 0)}},
        {"text-align", [](Style& s) { s.set_text_align(TextAlign(9)); }, {kw(P::TextAlign, 0)}},
        {"white-space", [](Style& s) { s.set_white_space(WhiteSpace(5)); }, {kw(P::WhiteSpace, 0)}},
        {"text-transform",
         [](Style& s) { s.set_text_transform(TextTransform(4)); },
         {kw(P::TextTransform, 0)}},
        {"drag", [](Style& s) { s.set_drag(Drag(5)); }, {kw(P::Drag, 0)}},
        {"drag in range", [](Style& s) { s.set_drag(Drag::Clone); }, {kw(P::Drag, 4)}},
        {"display", [](Style& s) { s.set_display(Display(20)); }, {kw(P::Display, 1)}},
        // Out of range: nothing.
        {"visibility", [](Style& s) { s.set_visibility(Visibility(2)); }, {}},
        {"position", [](Style& s) { s.set_position(Position(5)); }, {}},
        {"cursor", [](Style& s) { s.set_cursor(Cursor(7)); }, {}},
        {"font-style", [](Style& s) { s.set_font_style(FontStyle(2)); }, {}},
        {"flex-direction", [](Style& s) { s.set_flex_direction(FlexDirection(4)); }, {}},
        {"flex-wrap", [](Style& s) { s.set_flex_wrap(FlexWrap(3)); }, {}},
        {"pointer-events", [](Style& s) { s.set_pointer_events(PointerEvents(2)); }, {}},
        // Tab index: auto only for 1.
        {"tab-index 1", [](Style& s) { s.set_tab_index(TabIndex::Auto); }, {kw(P::TabIndex, 1)}},
        {"tab-index 7", [](Style& s) { s.set_tab_index(TabIndex(7)); }, {kw(P::TabIndex, 0)}},
        // Mapped by name onto the library's orders.
        {"position absolute", [](Style& s) { s.set_position(Position::Absolute); }, {kw(P::Position, 2)}},
        {"position relative", [](Style& s) { s.set_position(Position::Relative); }, {kw(P::Position, 1)}},
        {"flex-direction",
         [](Style& s) {
             // The library counts row 0, row-reverse 1, column 2 and column-reverse 3. The setter
             // has to map by name, so Column gives 2 and RowReverse gives 1.
             s.set_flex_direction(FlexDirection::Row);
             s.set_flex_direction(FlexDirection::Column);
             s.set_flex_direction(FlexDirection::RowReverse);
             s.set_flex_direction(FlexDirection::ColumnReverse);
         },
         {kw(P::FlexDirection, 0), kw(P::FlexDirection, 2), kw(P::FlexDirection, 1),
          kw(P::FlexDirection, 3)}},
        {"cursor strings",
         [](Style& s) {
             // The cursor is a string property in the library, so the setter writes text and not a
             // keyword index. None is also a write, not a clear.
             s.set_cursor(Cursor::Pointer);
             s.set_cursor(Cursor::None);
         },
         {str(P::Cursor, "pointer"), str(P::Cursor, "")}},
    });
}

// The other tests compare with fixed indexes, which would stay green if the library ordered its
// words differently. Here the library parses the word itself and the two properties must be equal.
TEST(Style, KeywordIndexesNameTheLibrarysKeywords) {
    // Each keyword written reads back as the intended word through the library's parser.
    struct Named {
        std::function<void(Style&)> call;
        const char* property;
        const char* text;
    };
    const Named cases[] = {
        {[](Style& s) { s.set_position(Position::Absolute); }, "position", "absolute"},
        {[](Style& s) { s.set_flex_direction(FlexDirection::Column); }, "flex-direction", "column"},
        {[](Style& s) { s.set_flex_direction(FlexDirection::RowReverse); }, "flex-direction", "row-reverse"},
        {[](Style& s) { s.set_display(Display::InlineFlex); }, "display", "inline-flex"},
        {[](Style& s) { s.set_align_items(AlignItems::Baseline); }, "align-items", "baseline"},
        {[](Style& s) { s.set_white_space(WhiteSpace::PreLine); }, "white-space", "pre-line"},
        {[](Style& s) { s.set_drag(Drag::DragDrop); }, "drag", "drag-drop"},
        {[](Style& s) { s.set_nav_auto(NavDirection::Right); }, "nav-right", "auto"},
        {[](Style& s) { s.set_width_auto(); }, "width", "auto"},
    };
    // The parser needs the property definitions that Initialise registers. The check keeps it from
    // running a second time when something else in the process has already started the library.
    if (!Rml::IsInitialised()) Rml::Initialise();
    for (const Named& c : cases) {
        RecordingStyle style;
        c.call(style);
        // The lookup below uses the first write, so a setter that writes several properties cannot
        // go in this table.
        ASSERT_EQ(style.writes.size(), 1u) << c.property;
        Rml::Element parsed("div");
        ASSERT_TRUE(parsed.SetProperty(c.property, c.text)) << c.property;
        // Asks for the id the style wrote, not the one the text names. A setter that writes the
        // wrong property therefore finds nothing and fails at the null check.
        const Rml::Property* expected = parsed.GetLocalProperty(style.writes[0].id);
        ASSERT_NE(expected, nullptr) << c.property;
        // Equality of library properties covers the value and the unit. The parsed one also
        // carries a definition, which plays no part in the comparison.
        EXPECT_EQ(*expected, style.writes[0].property) << c.property << ": " << c.text;
    }
}

TEST(Style, TheVersionCountsChangesOfTheRecordedProperties) {
    Style s(ResourceId{1});
    // The same colour as the first step, so that only the specificity tells the two apart.
    Rml::Property marked(Rml::Colourb(1, 2, 3, 4), Rml::Unit::COLOUR);
    marked.specificity = 5;
    // The steps run in order on one style, and each version builds on the steps before it. A step
    // that is added, moved or removed shifts the expected numbers after it.
    struct Step {
        const char* what;
        std::function<void()> act;
        uint64_t version;
    };
    const Step steps[] = {
        {"a new property",
         [&] {
             s.set_color(Color{1, 2, 3, 4});
         },
         1},
        {"the same value again",
         [&] {
             s.set_color(Color{1, 2, 3, 4});
         },
         1},
        {"another value",
         [&] {
             // Only the alpha differs, from 4 to 5, and that is enough to count as a change.
             s.set_color(Color{1, 2, 3, 5});
         },
         2},
        {"the first value back",
         [&] {
             // The version counts changes and does not identify a state: going back to an earlier
             // value gives 3, not 1 again.
             s.set_color(Color{1, 2, 3, 4});
         },
         3},
        {"an equal value with another specificity", [&] { s.set_property(PropertyId::Color, marked); }, 4},
        {"that again", [&] { s.set_property(PropertyId::Color, marked); }, 4},
        {"a length", [&] { s.set_width(3, tavrinui::Unit::Px); }, 5},
        {"the same number in another unit", [&] { s.set_width(3, tavrinui::Unit::Dp); }, 6},
        {"a clear", [&] { s.clear_property(PropertyId::Color); }, 7},
        {"a clear of what is absent", [&] { s.clear_property(PropertyId::Color); }, 7},
    };
    EXPECT_EQ(s.get_version(), 0u);
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(s.get_version(), step.version) << step.what;
    }
    // The recorded copy is the one written last, specificity included.
    s.set_property(PropertyId::Color, marked);
    // The steps ended with the colour cleared, so the write above adds it anew and must still keep
    // the specificity of 5.
    EXPECT_EQ(s.get_properties().at(PropertyId::Color).specificity, 5);
}

// hide keeps the display in use and unhide brings it back. Each block takes a fresh style, because
// that memory lasts as long as the style does.
TEST(Style, DisplayMemory) {
    {
        RecordingStyle s;
        s.set_display(Display::Flex);
        s.hide();
        // The second hide must not remember none as the display to restore, or the unhide below
        // would leave the style hidden.
        s.hide();
        EXPECT_EQ(s.get_display(), Display::None);
        s.unhide();
        EXPECT_EQ(s.get_display(), Display::Flex);
    }
    {
        RecordingStyle s; // a fresh style unhides to block
        // Setting none directly does not become the remembered display either, so unhide falls
        // back to block, keyword 1.
        s.set_display(Display::None);
        s.unhide();
        EXPECT_EQ(s.log(), describe_all({kw(PropertyId::Display, 0), kw(PropertyId::Display, 1)}));
    }
    {
        RecordingStyle s; // 20 writes block and is remembered
        s.set_display(Display(20));
        EXPECT_EQ(s.get_display(), Display::Block);
        s.hide();
        s.unhide();
        EXPECT_EQ(s.log(), describe_all({kw(PropertyId::Display, 1), kw(PropertyId::Display, 0),
                                         kw(PropertyId::Display, 1)}));
    }
    {
        RecordingStyle s; // unset reads as block; a value that is not an integer as none
        EXPECT_EQ(s.get_display(), Display::Block);
        // Goes past the typed setter to store a value that set_display would not write. The getter
        // has to cope with it, since set_property is open to other callers.
        s.set_property(PropertyId::Display, Rml::Property(std::string("flex"), Rml::Unit::STRING));
        EXPECT_EQ(s.get_display(), Display::None);
        // This one is an integer but names no display, so it reads as block, unlike the string
        // above, which reads as none.
        s.set_property(PropertyId::Display, Rml::Property(30, KEYWORD));
        EXPECT_EQ(s.get_display(), Display::Block);
    }
}

// Without an alpha argument the theme colour keeps its own, 153 for TextInactive. A given alpha
// replaces it after being cut to 8 bits, so 0x1CC becomes 0xCC, or 204. Zero is a real alpha and
// not a sign that none was given.
TEST(Style, ThemeColoursKeepOrReplaceTheAlpha) {
    using P = PropertyId;
    run_cases({
        {"theme alpha kept",
         [](Style& s) { s.set_color(theme::Color::TextInactive); },
         {rgba(P::Color, 255, 255, 255, 153)}},
        {"alpha 128 on every border",
         [](Style& s) { s.set_border_color(theme::Color::Primary, 128); },
         {rgba(P::BorderTopColor, 29, 93, 226, 128), rgba(P::BorderBottomColor, 29, 93, 226, 128),
          rgba(P::BorderLeftColor, 29, 93, 226, 128), rgba(P::BorderRightColor, 29, 93, 226, 128)}},
        {"low 8 bits of the alpha",
         [](Style& s) { s.set_background_color(theme::Color::Secondary, 0x1CC); },
         {rgba(P::BackgroundColor, 247, 158, 8, 0xCC)}},
        {"image colour",
         [](Style& s) { s.set_image_color(theme::Color::Text, 0); },
         {rgba(P::ImageColor, 242, 242, 242, 0)}},
    });
}

TEST(Style, TransformPrimitivesReplaceTheirKindOrAppend) {
    RecordingStyle s;
    // Each setter writes the whole transform as one property. The second rotation takes the place
    // of the first, so it stays ahead of the translation. The order matters, because transform
    // functions do not commute.
    s.set_rotation(45);
    s.set_translate_2D(10, 0, Unit::Dp);
    s.set_rotation(90);
    ASSERT_EQ(s.writes.size(), 3u);
    const Rml::Property& last = s.writes.back().property;
    EXPECT_EQ(last.unit, Rml::Unit::TRANSFORM);
    EXPECT_EQ(last.Get<Rml::TransformPtr>()->ToString(), "rotate(90deg) translate(10dp, 0dp)");
    // The earlier transform object is not changed in place.
    EXPECT_EQ(s.writes[1].property.Get<Rml::TransformPtr>()->ToString(),
              "rotate(45deg) translate(10dp, 0dp)");

    s.set_scale_2D(2, 3);
    // A translation replaces a translation whatever its unit, so the percent values take the
    // middle place of the dp ones, while the scale stays appended at the end.
    s.set_translate_2D(5, 50, Unit::Percent);
    EXPECT_EQ(s.get_properties().at(PropertyId::Transform).Get<Rml::TransformPtr>()->ToString(),
              "rotate(90deg) translate(5%, 50%) scale(2, 3)");
    s.unset_transform();
    // Unsetting removes the property altogether and does not leave an empty transform behind.
    EXPECT_EQ(s.get_properties().count(PropertyId::Transform), 0u);
    s.set_scale_2D(1, 1); // a fresh transform holds just the new primitive
    EXPECT_EQ(s.get_properties().at(PropertyId::Transform).Get<Rml::TransformPtr>()->ToString(),
              "scale(1, 1)");
}

TEST(Style, PropertiesIterateInAscendingIdAndReplace) {
    RecordingStyle s;
    // The colour is set first but has the higher id, so an order of insertion would show in the
    // list below. The second margin write must replace the first, which leaves two entries, not
    // three.
    s.set_color(Color{1, 1, 1, 255});
    s.set_margin_top(1, Unit::Px);
    s.set_margin_top(2, Unit::Px);
    std::vector<PropertyId> ids;
    for (const auto& [id, property] : s.get_properties())
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<PropertyId>{PropertyId::MarginTop, PropertyId::Color}));
    EXPECT_EQ(s.get_properties().at(PropertyId::MarginTop), Rml::Property(2.0f, PX));
    s.clear_property(PropertyId::Width); // absent: nothing happens
    EXPECT_EQ(s.get_properties().size(), 2u);
}

} // namespace
