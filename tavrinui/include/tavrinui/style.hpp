#pragma once
// `Style`: the typed front end to the document library's style properties. Every
// widget, menu page and mod-made screen styles its elements only through it. A setter
// turns a typed value into one or more library properties and hands each to the
// virtual `set_property`: a stand-alone style only records them (to be applied later
// as a named style of an element); an element also writes them to its library element.
#include <cstdint>
#include <map>
#include <string_view>

#include <RmlUi/Core/Property.h>

#include "tavrinui/color.hpp"
#include "tavrinui/theme.hpp"
#include "tavrinui/ui_keys.hpp"

namespace tavrinui {

// Lengths: Px and Dp, or a percentage of the reference the property uses. Any other
// value writes the property without a unit the library accepts (kept, no effect).
enum class Unit : uint32_t { Px = 0, Dp = 1, Percent = 2 };

enum class Position : uint32_t { Absolute = 0, Relative = 1 };
enum class Visibility : uint32_t { Visible = 0, Hidden = 1 };
enum class Cursor : uint32_t { None = 0, Pointer = 1 };
enum class FontStyle : uint32_t { Normal = 0, Italic = 1 };
enum class PointerEvents : uint32_t { None = 0, Auto = 1 };
enum class TabIndex : uint32_t { None = 0, Auto = 1 };
enum class Display : uint32_t {
    None = 0,
    Block = 1,
    Inline = 2,
    InlineBlock = 3,
    FlowRoot = 4,
    Flex = 5,
    InlineFlex = 6,
    Table = 7,
    InlineTable = 8,
    TableRow = 9,
    TableRowGroup = 10,
    TableColumn = 11,
    TableColumnGroup = 12,
    TableCell = 13,
};
enum class JustifyContent : uint32_t {
    FlexStart = 0,
    FlexEnd = 1,
    Center = 2,
    SpaceBetween = 3,
    SpaceAround = 4,
    SpaceEvenly = 5,
};
enum class AlignItems : uint32_t { FlexStart = 0, FlexEnd = 1, Center = 2, Baseline = 3, Stretch = 4 };
enum class FlexDirection : uint32_t { Row = 0, Column = 1, RowReverse = 2, ColumnReverse = 3 };
enum class FlexWrap : uint32_t { NoWrap = 0, Wrap = 1, WrapReverse = 2 };
enum class Overflow : uint32_t { Visible = 0, Hidden = 1, Auto = 2, Scroll = 3 };
enum class TextAlign : uint32_t { Left = 0, Right = 1, Center = 2, Justify = 3 };
enum class WhiteSpace : uint32_t { Normal = 0, Pre = 1, NoWrap = 2, PreWrap = 3, PreLine = 4 };
enum class TextTransform : uint32_t { None = 0, Capitalize = 1, Uppercase = 2, Lowercase = 3 };
enum class Drag : uint32_t { None = 0, Drag = 1, DragDrop = 2, Block = 3, Clone = 4 };
enum class NavDirection : uint32_t { Up = 0, Right = 1, Down = 2, Left = 3 };

class Element;

class Style {
public:
    explicit Style(ResourceId resource_id) : resource_id_(resource_id) {}
    Style(const Style&) = delete;
    Style& operator=(const Style&) = delete;

    // Stores a copy of the property under its id, replacing an earlier one.
    virtual void set_property(Rml::PropertyId id, const Rml::Property& property);
    virtual void clear_property(Rml::PropertyId id);
    virtual ~Style() = default;
    // Navigation targets of one direction: nav-up / -right / -down / -left. A direction
    // outside 0 to 3 names no property and writes nothing.
    virtual void set_nav_auto(NavDirection direction);
    virtual void set_nav_none(NavDirection direction);
    // "#" and the target's id.
    virtual void set_nav(NavDirection direction, Element* target);
    virtual void set_nav_manual(NavDirection direction, std::string_view target);
    virtual bool is_element() const { return false; }

    ResourceId get_resource_id() const { return resource_id_; }
    // The recorded properties in ascending property id: the order they are applied in.
    const std::map<Rml::PropertyId, Rml::Property>& get_properties() const { return properties_; }
    // Counts the changes of the recorded properties (on a stand-alone style, a property set to
    // the value it already holds, or cleared while absent, changes nothing; an element counts
    // each of its writes).
    uint64_t get_version() const { return version_; }

    void set_visibility(Visibility visibility);
    void set_position(Position position);
    void set_left(float value, Unit unit);
    void set_top(float value, Unit unit);
    void set_right(float value, Unit unit);
    void set_bottom(float value, Unit unit);
    void unset_left();
    void unset_top();
    void unset_right();
    void unset_bottom();
    void set_inset(float value, Unit unit);
    void set_width(float value, Unit unit);
    void set_height(float value, Unit unit);
    void set_width_auto();
    void set_height_auto();
    void set_min_width(float value, Unit unit);
    void set_min_height(float value, Unit unit);
    void set_max_width(float value, Unit unit);
    void set_max_height(float value, Unit unit);
    void set_padding(float value, Unit unit);
    void set_padding_left(float value, Unit unit);
    void set_padding_top(float value, Unit unit);
    void set_padding_right(float value, Unit unit);
    void set_padding_bottom(float value, Unit unit);
    void set_margin(float value, Unit unit);
    void set_margin_left(float value, Unit unit);
    void set_margin_top(float value, Unit unit);
    void set_margin_right(float value, Unit unit);
    void set_margin_bottom(float value, Unit unit);
    void set_margin_auto();
    void set_margin_left_auto();
    void set_margin_top_auto();
    void set_margin_right_auto();
    void set_margin_bottom_auto();
    void set_border_width(float value, Unit unit);
    void set_border_left_width(float value, Unit unit);
    void set_border_top_width(float value, Unit unit);
    void set_border_right_width(float value, Unit unit);
    void set_border_bottom_width(float value, Unit unit);
    void set_border_radius(float value, Unit unit);
    void set_border_top_left_radius(float value, Unit unit);
    void set_border_top_right_radius(float value, Unit unit);
    void set_border_bottom_left_radius(float value, Unit unit);
    void set_border_bottom_right_radius(float value, Unit unit);

    void set_background_color(const Color& color);
    void set_border_color(const Color& color);
    void set_border_left_color(const Color& color);
    void set_border_top_color(const Color& color);
    void set_border_right_color(const Color& color);
    void set_border_bottom_color(const Color& color);
    void set_color(const Color& color);
    void set_image_color(const Color& color);
    // Theme forms: the theme colour, its alpha replaced by the low 8 bits of `alpha`
    // unless that is -1.
    void set_background_color(theme::Color color, int alpha = -1);
    void set_border_color(theme::Color color, int alpha = -1);
    void set_border_left_color(theme::Color color, int alpha = -1);
    void set_border_top_color(theme::Color color, int alpha = -1);
    void set_border_right_color(theme::Color color, int alpha = -1);
    void set_border_bottom_color(theme::Color color, int alpha = -1);
    void set_color(theme::Color color, int alpha = -1);
    void set_image_color(theme::Color color, int alpha = -1);

    void set_cursor(Cursor cursor);
    void set_opacity(float opacity);
    // Writes the value (block from 14 on) and remembers it, unless None, for `unhide`.
    void set_display(Display display);
    // From this style's own properties: Block when unset or 14 and above, None when the
    // stored value is not an integer.
    Display get_display() const;
    void hide();
    void unhide();
    void set_justify_content(JustifyContent value);
    void set_align_items(AlignItems value);
    void set_flex_grow(float value);
    void set_flex_shrink(float value);
    void set_flex_basis(float value, Unit unit);
    void set_flex_basis_auto();
    void set_flex(float grow, float shrink);
    void set_flex(float grow, float shrink, float basis, Unit unit);
    void set_flex_direction(FlexDirection direction);
    void set_flex_wrap(FlexWrap wrap);
    void set_overflow(Overflow overflow);
    void set_overflow_x(Overflow overflow);
    void set_overflow_y(Overflow overflow);
    void set_font_size(float value, Unit unit);
    void set_letter_spacing(float value, Unit unit);
    void set_line_height(float value, Unit unit);
    void set_font_style(FontStyle style);
    void set_font_weight(uint32_t weight);
    void set_typography(theme::Typography typography);
    void set_text_align(TextAlign align);
    void set_white_space(WhiteSpace white_space);
    void set_text_transform(TextTransform transform);
    void set_font_family(std::string_view family);
    void set_gap(float value, Unit unit);
    void set_row_gap(float value, Unit unit);
    void set_column_gap(float value, Unit unit);
    void set_drag(Drag drag);
    void set_tab_index(TabIndex index);
    void set_tab_index_auto();
    void set_tab_index_none();
    void set_focusable(bool focusable);
    void set_pointer_events(PointerEvents events);
    // Transform primitives: a new one replaces every primitive of its kind in the
    // style's transform, else it is appended.
    void set_translate_2D(float x, float y, Unit unit);
    void set_scale_2D(float x, float y);
    void set_rotation(float degrees);
    void unset_transform();

protected:
    // Stores the property without comparing it with the one held (the version moves anyway):
    // for writers that pass every property on at once.
    void record_property(Rml::PropertyId id, const Rml::Property& property) {
        properties_.insert_or_assign(id, property);
        ++version_;
    }

    std::map<Rml::PropertyId, Rml::Property> properties_;
    uint64_t version_ = 0;
    Display saved_display_ = Display::Block;
    ResourceId resource_id_;

private:
    void set_length(Rml::PropertyId id, float value, Unit unit);
    void set_keyword(Rml::PropertyId id, int keyword);
    void set_colour(Rml::PropertyId id, const Color& color);
    void add_transform_primitive(const Rml::TransformPrimitive& primitive);
};

// The library unit of a `Unit` (unknown for values outside the enumeration).
Rml::Unit to_rml_unit(Unit unit);

} // namespace tavrinui
