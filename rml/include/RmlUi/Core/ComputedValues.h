#pragma once
// Computed style values: the cascade of style sheets, local properties and inheritance, with
// lengths resolved to pixels where they can be (dp, em, rem, vw, vh). Percentages stay
// percentages: layout resolves them against the containing block. Keyword enumerations have
// the index of the keyword in the property's keyword list as their value.

#include <limits>

#include "Transform.h"
#include "Types.h"

namespace Rml {
namespace Style {

enum class Display : uint8_t {
    None,
    Block,
    Inline,
    InlineBlock,
    FlowRoot,
    Flex,
    InlineFlex,
    Table,
    InlineTable,
    TableRow,
    TableRowGroup,
    TableColumn,
    TableColumnGroup,
    TableCell
};
enum class Position : uint8_t { Static, Relative, Absolute, Fixed };
enum class Float : uint8_t { None, Left, Right };
enum class Clear : uint8_t { None, Left, Right, Both };
enum class BoxSizing : uint8_t { ContentBox, BorderBox };
enum class Visibility : uint8_t { Visible, Hidden };
enum class Overflow : uint8_t { Visible, Hidden, Auto, Scroll };
enum class FontStyle : uint8_t { Normal, Italic };
// Numeric CSS weight; 0 is "auto" (the face's own weight).
enum class FontWeight : uint16_t { Auto = 0, Normal = 400, Bold = 700 };
enum class TextAlign : uint8_t { Left, Right, Center, Justify };
enum class TextDecoration : uint8_t { None, Underline, Overline, LineThrough };
enum class TextTransform : uint8_t { None, Capitalize, Uppercase, Lowercase };
enum class WhiteSpace : uint8_t { Normal, Pre, Nowrap, Prewrap, Preline };
enum class WordBreak : uint8_t { Normal, BreakAll, BreakWord };
enum class Focus : uint8_t { None, Auto };
enum class TabIndex : uint8_t { None, Auto };
enum class Drag : uint8_t { None, Drag, DragDrop, Block, Clone };
enum class PointerEvents : uint8_t { None, Auto };
enum class OverscrollBehavior : uint8_t { Auto, Contain };
enum class FlexDirection : uint8_t { Row, RowReverse, Column, ColumnReverse };
enum class FlexWrap : uint8_t { Nowrap, Wrap, WrapReverse };
enum class JustifyContent : uint8_t { FlexStart, FlexEnd, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class AlignItems : uint8_t { FlexStart, FlexEnd, Center, Baseline, Stretch };
enum class AlignContent : uint8_t {
    FlexStart,
    FlexEnd,
    Center,
    SpaceBetween,
    SpaceAround,
    SpaceEvenly,
    Stretch
};
enum class AlignSelf : uint8_t { Auto, FlexStart, FlexEnd, Center, Baseline, Stretch };

// A length in pixels or a percentage of a reference the layout knows.
struct LengthPercentage {
    enum class Type : uint8_t { Length, Percentage };
    Type type = Type::Length;
    float value = 0.f;
    constexpr LengthPercentage() = default;
    constexpr LengthPercentage(Type t, float v) : type(t), value(v) {}
    // Pixels, with percentages taken of the reference.
    float Resolve(float reference) const {
        return type == Type::Percentage ? value * 0.01f * reference : value;
    }
    bool operator==(const LengthPercentage&) const = default;
};

struct LengthPercentageAuto {
    enum class Type : uint8_t { Auto, Length, Percentage };
    Type type = Type::Auto;
    float value = 0.f;
    constexpr LengthPercentageAuto() = default;
    constexpr LengthPercentageAuto(Type t, float v = 0.f) : type(t), value(v) {}
    bool IsAuto() const { return type == Type::Auto; }
    // Pixels, with percentages taken of the reference and auto giving the fallback.
    float Resolve(float reference, float auto_value = 0.f) const {
        return type == Type::Auto ? auto_value : type == Type::Percentage ? value * 0.01f * reference : value;
    }
    bool operator==(const LengthPercentageAuto&) const = default;
};

// Maximum sizes of "none" are this many pixels, so layout can clamp with it unconditionally.
inline constexpr float kNoMaximum = std::numeric_limits<float>::max();

// line-height: a number is inherited as a factor of the font size, lengths as pixels.
struct LineHeight {
    float value = 14.4f;        // pixels for this element
    bool inherit_factor = true; // children recompute from their own font size
    float factor = 1.2f;
    bool operator==(const LineHeight&) const = default;
};

struct VerticalAlign {
    enum class Type : uint8_t { Baseline, Middle, Sub, Super, TextTop, TextBottom, Top, Bottom, Length };
    Type type = Type::Baseline;
    float value = 0.f; // pixels, for Type::Length
    bool operator==(const VerticalAlign&) const = default;
};

struct ZIndex {
    bool is_auto = true;
    int value = 0;
    bool operator==(const ZIndex&) const = default;
};

// clip: auto (0, the default), none (-1) or a number of ancestor levels.
struct Clip {
    int value = 0;
    bool operator==(const Clip&) const = default;
};

// A navigation target: a keyword or an element id selector ("#id").
struct Nav {
    enum class Type : uint8_t { None, Auto, Horizontal, Vertical, Id };
    Type type = Type::None;
    String id; // without the leading '#'
    bool operator==(const Nav&) const = default;
};

struct ComputedValues {
    // Box edges.
    LengthPercentageAuto margin_top{LengthPercentageAuto::Type::Length},
        margin_right{LengthPercentageAuto::Type::Length}, margin_bottom{LengthPercentageAuto::Type::Length},
        margin_left{LengthPercentageAuto::Type::Length};
    LengthPercentage padding_top, padding_right, padding_bottom, padding_left;
    float border_top_width = 0, border_right_width = 0, border_bottom_width = 0, border_left_width = 0;
    // Unset border colours follow `color`.
    Colourb border_top_color, border_right_color, border_bottom_color, border_left_color;
    LengthPercentage border_top_left_radius, border_top_right_radius, border_bottom_right_radius,
        border_bottom_left_radius;

    // Placement and size.
    Display display = Display::Inline;
    Position position = Position::Static;
    LengthPercentageAuto top, right, bottom, left;
    Float float_ = Float::None;
    Clear clear = Clear::None;
    BoxSizing box_sizing = BoxSizing::ContentBox;
    ZIndex z_index;
    LengthPercentageAuto width, height;
    // Auto (the initial value) is the automatic minimum size: a flex item that is not a scroll
    // container does not shrink below its content in the main axis; everywhere else it is 0.
    LengthPercentageAuto min_width, min_height;
    LengthPercentage max_width{LengthPercentage::Type::Length, kNoMaximum};
    LengthPercentage max_height{LengthPercentage::Type::Length, kNoMaximum};

    // Inline flow and clipping.
    LineHeight line_height;
    VerticalAlign vertical_align;
    Overflow overflow_x = Overflow::Visible;
    Overflow overflow_y = Overflow::Visible;
    Clip clip;
    Visibility visibility = Visibility::Visible;

    // Colours (straight alpha).
    Colourb background_color{0, 0, 0, 0};
    Colourb color{255, 255, 255, 255};
    Colourb caret_color{255, 255, 255, 255};
    Colourb image_color{255, 255, 255, 255};

    // Text.
    String font_family;
    FontStyle font_style = FontStyle::Normal;
    FontWeight font_weight = FontWeight::Auto;
    float font_size = 12.f; // pixels
    float letter_spacing = 0.f;
    TextAlign text_align = TextAlign::Left;
    TextDecoration text_decoration = TextDecoration::None;
    TextTransform text_transform = TextTransform::None;
    WhiteSpace white_space = WhiteSpace::Normal;
    WordBreak word_break = WordBreak::Normal;

    // Flexible boxes.
    LengthPercentage row_gap, column_gap;
    AlignContent align_content = AlignContent::Stretch;
    AlignItems align_items = AlignItems::Stretch;
    AlignSelf align_self = AlignSelf::Auto;
    LengthPercentageAuto flex_basis;
    FlexDirection flex_direction = FlexDirection::Row;
    float flex_grow = 0.f;
    float flex_shrink = 1.f;
    FlexWrap flex_wrap = FlexWrap::Nowrap;
    JustifyContent justify_content = JustifyContent::FlexStart;

    // Interaction.
    String cursor;
    Drag drag = Drag::None;
    TabIndex tab_index = TabIndex::None;
    Focus focus = Focus::Auto;
    PointerEvents pointer_events = PointerEvents::Auto;
    Nav nav_up, nav_right, nav_down, nav_left;
    float scrollbar_margin = 0.f;
    OverscrollBehavior overscroll_behavior = OverscrollBehavior::Auto;

    // Effects. Transform lengths are resolved to pixels except percentages, which refer to the
    // element's own border box (see Transform::GetMatrix).
    float opacity = 1.f;
    TransformPtr transform;
    LengthPercentage transform_origin_x{LengthPercentage::Type::Percentage, 50.f};
    LengthPercentage transform_origin_y{LengthPercentage::Type::Percentage, 50.f};
    float transform_origin_z = 0.f;
    float perspective = 0.f; // 0: none
    LengthPercentage perspective_origin_x{LengthPercentage::Type::Percentage, 50.f};
    LengthPercentage perspective_origin_y{LengthPercentage::Type::Percentage, 50.f};

    // The transform's matrix for a border box of the given size, about the transform origin, or
    // identity when there is no transform.
    Matrix2D GetTransformMatrix(Vector2f border_box_size) const;
};

} // namespace Style
} // namespace Rml
