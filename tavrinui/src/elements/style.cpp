// The style setters: each turns a typed value into library properties and hands them
// to `set_property` one by one, in a fixed order.
#include "tavrinui/style.hpp"

#include <memory>
#include <string>

#include <RmlUi/Core/Transform.h>

#include "tavrinui/element.hpp"

namespace tavrinui {

using Rml::PropertyId;

namespace {

// Keyword 0 of width, height, the margins and flex-basis is "auto".
constexpr int auto_length_keyword = 0;
// The keyword lists of nav-*, tab-index, focus and pointer-events.
constexpr int nav_none_keyword = 0;
constexpr int nav_auto_keyword = 1;
constexpr int none_keyword = 0;
constexpr int auto_keyword = 1;

// Display values run from 0 to 13 and match the library's keyword numbers, so set_display and
// get_display convert by a cast alone.
constexpr uint32_t display_count = 14;

// The last return is reached only by a value cast from outside the four directions. Callers test
// for Invalid before they write, so such a value makes no entry.
PropertyId nav_property(NavDirection direction) {
    switch (direction) {
    case NavDirection::Up:
        return PropertyId::NavUp;
    case NavDirection::Right:
        return PropertyId::NavRight;
    case NavDirection::Down:
        return PropertyId::NavDown;
    case NavDirection::Left:
        return PropertyId::NavLeft;
    }
    return PropertyId::Invalid;
}

// An alpha of -1 keeps the theme's own; any other value replaces it by its lowest 8 bits, so 128
// is about half opaque and 256 wraps to 0.
Color theme_rgba(theme::Color color, int alpha) {
    Color value = theme::get_theme_color(color);
    if (alpha != -1) value.a = static_cast<uint8_t>(alpha & 0xFF);
    return value;
}

} // namespace

Rml::Unit to_rml_unit(Unit unit) {
    switch (unit) {
    case Unit::Px:
        return Rml::Unit::PX;
    case Unit::Dp:
        return Rml::Unit::DP;
    case Unit::Percent:
        return Rml::Unit::PERCENT;
    }
    return Rml::Unit::UNKNOWN;
}

namespace {

// Every field the same: the recorded copy may stay in place.
bool same_property(const Rml::Property& a, const Rml::Property& b) {
    // A field left out here would let set_property skip a real change: a property that differs
    // only in that field would not be stored.
    return a.unit == b.unit && a.specificity == b.specificity && a.definition == b.definition &&
           a.parser_index == b.parser_index && a.source == b.source && a.value == b.value;
}

} // namespace

// The setters below store through this method. version_ rises only if an entry is added or
// differs: writing the same width twice raises it once. A reader that remembers the number can
// tell from it whether the style has changed.
void Style::set_property(PropertyId id, const Rml::Property& property) {
    auto [entry, added] = properties_.try_emplace(id, property);
    if (!added) {
        if (same_property(entry->second, property)) return;
        entry->second = property;
    }
    ++version_;
}

void Style::clear_property(PropertyId id) {
    if (properties_.erase(id) != 0) ++version_;
}

void Style::set_length(PropertyId id, float value, Unit unit) {
    set_property(id, Rml::Property(value, to_rml_unit(unit)));
}

// keyword is the library's number for a keyword of this one property; the same number means
// something else for another, as 1 is relative for position and auto for tab-index. The range is
// not checked here, so callers must do it.
void Style::set_keyword(PropertyId id, int keyword) {
    set_property(id, Rml::Property(keyword, Rml::Unit::KEYWORD));
}

void Style::set_colour(PropertyId id, const Color& color) {
    set_property(id, Rml::Property(Rml::Colourb(color.r, color.g, color.b, color.a), Rml::Unit::COLOUR));
}

// --- Navigation ---

// A direction outside the four names no property: nothing is written.
void Style::set_nav_auto(NavDirection direction) {
    const PropertyId id = nav_property(direction);
    if (id != PropertyId::Invalid) set_keyword(id, nav_auto_keyword);
}

void Style::set_nav_none(NavDirection direction) {
    const PropertyId id = nav_property(direction);
    if (id != PropertyId::Invalid) set_keyword(id, nav_none_keyword);
}

// Stores the id as text, such as #next for an element with the id next. A later change of the id
// is not followed. A null target leaves the earlier entry in place; set_nav_auto or set_nav_none
// is the way to end a link.
void Style::set_nav(NavDirection direction, Element* target) {
    const PropertyId id = nav_property(direction);
    if (id != PropertyId::Invalid && target != nullptr)
        set_property(id, Rml::Property("#" + target->get_id(), Rml::Unit::STRING));
}

// The text is stored as it comes, with no # put before it as set_nav does, so an id needs its #
// from the caller.
void Style::set_nav_manual(NavDirection direction, std::string_view target) {
    const PropertyId id = nav_property(direction);
    if (id != PropertyId::Invalid) set_property(id, Rml::Property(std::string(target), Rml::Unit::STRING));
}

// --- Placement and box ---

void Style::set_visibility(Visibility visibility) {
    // An unknown value keeps the earlier entry here, as in set_flex_wrap, set_font_style and
    // set_pointer_events; setters such as set_overflow_x fall back to keyword 0 instead.
    if (static_cast<uint32_t>(visibility) > 1) return;
    set_keyword(PropertyId::Visibility, static_cast<int>(visibility));
}

// Only relative and absolute can be asked for; static and fixed have no case, and any other value
// writes nothing.
void Style::set_position(Position position) {
    // The library's list is static, relative, absolute, fixed.
    switch (position) {
    case Position::Absolute:
        set_keyword(PropertyId::Position, 2);
        break;
    case Position::Relative:
        set_keyword(PropertyId::Position, 1);
        break;
    }
}

void Style::set_left(float value, Unit unit) {
    set_length(PropertyId::Left, value, unit);
}
void Style::set_top(float value, Unit unit) {
    set_length(PropertyId::Top, value, unit);
}
void Style::set_right(float value, Unit unit) {
    set_length(PropertyId::Right, value, unit);
}
void Style::set_bottom(float value, Unit unit) {
    set_length(PropertyId::Bottom, value, unit);
}
// Taking the entry out differs from writing 0: the style then says nothing about this side and
// another source decides. The same holds for the other unset methods.
void Style::unset_left() {
    clear_property(PropertyId::Left);
}
void Style::unset_top() {
    clear_property(PropertyId::Top);
}
void Style::unset_right() {
    clear_property(PropertyId::Right);
}
void Style::unset_bottom() {
    clear_property(PropertyId::Bottom);
}

// Pins all four sides by separate entries, so one side can be changed or unset afterwards: an
// inset of 0 followed by unset_bottom leaves three.
void Style::set_inset(float value, Unit unit) {
    set_top(value, unit);
    set_left(value, unit);
    set_right(value, unit);
    set_bottom(value, unit);
}

void Style::set_width(float value, Unit unit) {
    set_length(PropertyId::Width, value, unit);
}
void Style::set_height(float value, Unit unit) {
    set_length(PropertyId::Height, value, unit);
}
// Length and auto share one entry, so the later call wins: auto after a width of 100% drops the
// 100%.
void Style::set_width_auto() {
    set_keyword(PropertyId::Width, auto_length_keyword);
}
void Style::set_height_auto() {
    set_keyword(PropertyId::Height, auto_length_keyword);
}
void Style::set_min_width(float value, Unit unit) {
    set_length(PropertyId::MinWidth, value, unit);
}
void Style::set_min_height(float value, Unit unit) {
    set_length(PropertyId::MinHeight, value, unit);
}
void Style::set_max_width(float value, Unit unit) {
    set_length(PropertyId::MaxWidth, value, unit);
}
void Style::set_max_height(float value, Unit unit) {
    set_length(PropertyId::MaxHeight, value, unit);
}

// Writes the four sides one at a time; a single side must be set after this call, or it is
// overwritten. 12 for all and then 8 for the left leaves 8 on the left and 12 elsewhere.
void Style::set_padding(float value, Unit unit) {
    set_padding_left(value, unit);
    set_padding_top(value, unit);
    set_padding_right(value, unit);
    set_padding_bottom(value, unit);
}
void Style::set_padding_left(float value, Unit unit) {
    set_length(PropertyId::PaddingLeft, value, unit);
}
void Style::set_padding_top(float value, Unit unit) {
    set_length(PropertyId::PaddingTop, value, unit);
}
void Style::set_padding_right(float value, Unit unit) {
    set_length(PropertyId::PaddingRight, value, unit);
}
void Style::set_padding_bottom(float value, Unit unit) {
    set_length(PropertyId::PaddingBottom, value, unit);
}

void Style::set_margin(float value, Unit unit) {
    set_margin_left(value, unit);
    set_margin_top(value, unit);
    set_margin_right(value, unit);
    set_margin_bottom(value, unit);
}
void Style::set_margin_left(float value, Unit unit) {
    set_length(PropertyId::MarginLeft, value, unit);
}
void Style::set_margin_top(float value, Unit unit) {
    set_length(PropertyId::MarginTop, value, unit);
}
void Style::set_margin_right(float value, Unit unit) {
    set_length(PropertyId::MarginRight, value, unit);
}
void Style::set_margin_bottom(float value, Unit unit) {
    set_length(PropertyId::MarginBottom, value, unit);
}
void Style::set_margin_auto() {
    set_margin_left_auto();
    set_margin_top_auto();
    set_margin_right_auto();
    set_margin_bottom_auto();
}
void Style::set_margin_left_auto() {
    set_keyword(PropertyId::MarginLeft, auto_length_keyword);
}
void Style::set_margin_top_auto() {
    set_keyword(PropertyId::MarginTop, auto_length_keyword);
}
void Style::set_margin_right_auto() {
    set_keyword(PropertyId::MarginRight, auto_length_keyword);
}
void Style::set_margin_bottom_auto() {
    set_keyword(PropertyId::MarginBottom, auto_length_keyword);
}

void Style::set_border_width(float value, Unit unit) {
    set_border_top_width(value, unit);
    set_border_bottom_width(value, unit);
    set_border_left_width(value, unit);
    set_border_right_width(value, unit);
}
void Style::set_border_left_width(float value, Unit unit) {
    set_length(PropertyId::BorderLeftWidth, value, unit);
}
void Style::set_border_top_width(float value, Unit unit) {
    set_length(PropertyId::BorderTopWidth, value, unit);
}
void Style::set_border_right_width(float value, Unit unit) {
    set_length(PropertyId::BorderRightWidth, value, unit);
}
void Style::set_border_bottom_width(float value, Unit unit) {
    set_length(PropertyId::BorderBottomWidth, value, unit);
}

void Style::set_border_radius(float value, Unit unit) {
    set_border_top_left_radius(value, unit);
    set_border_top_right_radius(value, unit);
    set_border_bottom_left_radius(value, unit);
    set_border_bottom_right_radius(value, unit);
}
void Style::set_border_top_left_radius(float value, Unit unit) {
    set_length(PropertyId::BorderTopLeftRadius, value, unit);
}
void Style::set_border_top_right_radius(float value, Unit unit) {
    set_length(PropertyId::BorderTopRightRadius, value, unit);
}
void Style::set_border_bottom_left_radius(float value, Unit unit) {
    set_length(PropertyId::BorderBottomLeftRadius, value, unit);
}
void Style::set_border_bottom_right_radius(float value, Unit unit) {
    set_length(PropertyId::BorderBottomRightRadius, value, unit);
}

// --- Colours ---

void Style::set_background_color(const Color& color) {
    set_colour(PropertyId::BackgroundColor, color);
}
void Style::set_border_color(const Color& color) {
    set_border_top_color(color);
    set_border_bottom_color(color);
    set_border_left_color(color);
    set_border_right_color(color);
}
void Style::set_border_left_color(const Color& color) {
    set_colour(PropertyId::BorderLeftColor, color);
}
void Style::set_border_top_color(const Color& color) {
    set_colour(PropertyId::BorderTopColor, color);
}
void Style::set_border_right_color(const Color& color) {
    set_colour(PropertyId::BorderRightColor, color);
}
void Style::set_border_bottom_color(const Color& color) {
    set_colour(PropertyId::BorderBottomColor, color);
}
void Style::set_color(const Color& color) {
    set_colour(PropertyId::Color, color);
}
void Style::set_image_color(const Color& color) {
    set_colour(PropertyId::ImageColor, color);
}

// The theme colour is turned into plain RGBA when the setter is called, here and in the overloads
// below. The entry keeps no link to the theme, so after a change of theme the setters must run
// again.
void Style::set_background_color(theme::Color color, int alpha) {
    set_background_color(theme_rgba(color, alpha));
}
void Style::set_border_color(theme::Color color, int alpha) {
    set_border_color(theme_rgba(color, alpha));
}
void Style::set_border_left_color(theme::Color color, int alpha) {
    set_border_left_color(theme_rgba(color, alpha));
}
void Style::set_border_top_color(theme::Color color, int alpha) {
    set_border_top_color(theme_rgba(color, alpha));
}
void Style::set_border_right_color(theme::Color color, int alpha) {
    set_border_right_color(theme_rgba(color, alpha));
}
void Style::set_border_bottom_color(theme::Color color, int alpha) {
    set_border_bottom_color(theme_rgba(color, alpha));
}
void Style::set_color(theme::Color color, int alpha) {
    set_color(theme_rgba(color, alpha));
}
void Style::set_image_color(theme::Color color, int alpha) {
    set_image_color(theme_rgba(color, alpha));
}

// --- Display, flex ---

void Style::set_cursor(Cursor cursor) {
    // None writes an entry as well and does not clear the old one, so a disabled style can replace
    // the pointer of the base style.
    switch (cursor) {
    case Cursor::None:
        set_property(PropertyId::Cursor, Rml::Property(std::string(), Rml::Unit::STRING));
        break;
    case Cursor::Pointer:
        set_property(PropertyId::Cursor, Rml::Property(std::string("pointer"), Rml::Unit::STRING));
        break;
    }
}

void Style::set_opacity(float opacity) {
    set_property(PropertyId::Opacity, Rml::Property(opacity, Rml::Unit::NUMBER));
}

void Style::set_display(Display display) {
    const uint32_t value = static_cast<uint32_t>(display);
    // A value of 14 or more is written as keyword 1, which is block.
    set_keyword(PropertyId::Display, value < display_count ? static_cast<int>(value) : 1);
    // None is left out, so hiding through this setter does not lose the mode that unhide restores.
    if (display != Display::None) saved_display_ = display;
}

// Reads the recorded entry only, not what the library computes. No entry counts as Block, the same
// as a number out of range; an entry that cannot be read as a number counts as None.
Display Style::get_display() const {
    auto entry = properties_.find(PropertyId::Display);
    if (entry == properties_.end()) return Display::Block;
    int value = 0;
    if (!entry->second.value.GetInto(value)) return Display::None;
    if (value < 0 || static_cast<uint32_t>(value) >= display_count) return Display::Block;
    return static_cast<Display>(value);
}

// Saves the mode and then writes None: Flex becomes None and unhide gives Flex back. The early
// return matters on a second call, which would otherwise save None and leave unhide nothing to
// show.
void Style::hide() {
    const Display current = get_display();
    if (current == Display::None) return;
    saved_display_ = current;
    set_display(Display::None);
}

void Style::unhide() {
    set_display(saved_display_);
}

void Style::set_justify_content(JustifyContent value) {
    // The cast to unsigned makes a negative value huge, so one comparison catches both ends of the
    // range. Anything outside 0 to 5 becomes keyword 0; the other setters of this form work alike
    // with their own limit.
    const uint32_t v = static_cast<uint32_t>(value);
    set_keyword(PropertyId::JustifyContent, v > 5 ? 0 : static_cast<int>(v));
}

void Style::set_align_items(AlignItems value) {
    const uint32_t v = static_cast<uint32_t>(value);
    set_keyword(PropertyId::AlignItems, v > 4 ? 0 : static_cast<int>(v));
}

void Style::set_flex_grow(float value) {
    set_property(PropertyId::FlexGrow, Rml::Property(value, Rml::Unit::NUMBER));
}
void Style::set_flex_shrink(float value) {
    set_property(PropertyId::FlexShrink, Rml::Property(value, Rml::Unit::NUMBER));
}
void Style::set_flex_basis(float value, Unit unit) {
    set_length(PropertyId::FlexBasis, value, unit);
}
void Style::set_flex_basis_auto() {
    set_keyword(PropertyId::FlexBasis, auto_length_keyword);
}
// An auto basis starts from the item's own size before growing or shrinking. The slider's bar uses
// 1 and 0: it takes the free width and does not shrink.
void Style::set_flex(float grow, float shrink) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    set_flex_basis_auto();
}
void Style::set_flex(float grow, float shrink, float basis, Unit unit) {
    set_flex_grow(grow);
    set_flex_shrink(shrink);
    set_flex_basis(basis, unit);
}

// The enum is mapped case by case, so its order need not match the library's. A value outside the
// four leaves the entry alone.
void Style::set_flex_direction(FlexDirection direction) {
    // The library's list is row, row-reverse, column, column-reverse.
    switch (direction) {
    case FlexDirection::Row:
        set_keyword(PropertyId::FlexDirection, 0);
        break;
    case FlexDirection::Column:
        set_keyword(PropertyId::FlexDirection, 2);
        break;
    case FlexDirection::RowReverse:
        set_keyword(PropertyId::FlexDirection, 1);
        break;
    case FlexDirection::ColumnReverse:
        set_keyword(PropertyId::FlexDirection, 3);
        break;
    }
}

void Style::set_flex_wrap(FlexWrap wrap) {
    if (static_cast<uint32_t>(wrap) > 2) return;
    set_keyword(PropertyId::FlexWrap, static_cast<int>(wrap));
}

void Style::set_overflow(Overflow overflow) {
    set_overflow_x(overflow);
    set_overflow_y(overflow);
}
void Style::set_overflow_x(Overflow overflow) {
    const uint32_t v = static_cast<uint32_t>(overflow);
    set_keyword(PropertyId::OverflowX, v > 3 ? 0 : static_cast<int>(v));
}
void Style::set_overflow_y(Overflow overflow) {
    const uint32_t v = static_cast<uint32_t>(overflow);
    set_keyword(PropertyId::OverflowY, v > 3 ? 0 : static_cast<int>(v));
}

// --- Text ---

void Style::set_font_size(float value, Unit unit) {
    set_length(PropertyId::FontSize, value, unit);
}
void Style::set_letter_spacing(float value, Unit unit) {
    set_length(PropertyId::LetterSpacing, value, unit);
}
void Style::set_line_height(float value, Unit unit) {
    set_length(PropertyId::LineHeight, value, unit);
}

void Style::set_font_style(FontStyle style) {
    if (static_cast<uint32_t>(style) > 1) return;
    set_keyword(PropertyId::FontStyle, static_cast<int>(style));
}

// The weight itself is stored as the keyword number, so 700 stays 700. Only the low 16 bits are
// kept: 65936 would become 400.
void Style::set_font_weight(uint32_t weight) {
    set_keyword(PropertyId::FontWeight, static_cast<int>(weight & 0xFFFFu));
}

// Replaces five text properties at once, so a size or weight of one's own must be set after it.
// The style number from the table passes through the check in set_font_style; outside 0 and 1 the
// earlier font style stays.
void Style::set_typography(theme::Typography typography) {
    const theme::TypographyStyle& entry = theme::get_typography(typography);
    set_font_size(entry.font_size, Unit::Dp);
    set_letter_spacing(entry.letter_spacing, Unit::Dp);
    set_line_height(entry.line_height, Unit::Dp);
    set_font_weight(entry.font_weight);
    set_font_style(static_cast<FontStyle>(entry.font_style));
}

void Style::set_text_align(TextAlign align) {
    const uint32_t v = static_cast<uint32_t>(align);
    set_keyword(PropertyId::TextAlign, v > 3 ? 0 : static_cast<int>(v));
}

void Style::set_white_space(WhiteSpace white_space) {
    const uint32_t v = static_cast<uint32_t>(white_space);
    set_keyword(PropertyId::WhiteSpace, v > 4 ? 0 : static_cast<int>(v));
}

void Style::set_text_transform(TextTransform transform) {
    const uint32_t v = static_cast<uint32_t>(transform);
    set_keyword(PropertyId::TextTransform, v > 3 ? 0 : static_cast<int>(v));
}

// A string_view does not own its text, so the entry gets a copy of its own.
void Style::set_font_family(std::string_view family) {
    set_property(PropertyId::FontFamily, Rml::Property(std::string(family), Rml::Unit::STRING));
}

void Style::set_gap(float value, Unit unit) {
    set_row_gap(value, unit);
    set_column_gap(value, unit);
}
void Style::set_row_gap(float value, Unit unit) {
    set_length(PropertyId::RowGap, value, unit);
}
void Style::set_column_gap(float value, Unit unit) {
    set_length(PropertyId::ColumnGap, value, unit);
}

// --- Interaction ---

void Style::set_drag(Drag drag) {
    const uint32_t v = static_cast<uint32_t>(drag);
    set_keyword(PropertyId::Drag, v > 4 ? 0 : static_cast<int>(v));
}

void Style::set_tab_index(TabIndex index) {
    set_keyword(PropertyId::TabIndex, index == TabIndex::Auto ? auto_keyword : none_keyword);
}
void Style::set_tab_index_auto() {
    set_keyword(PropertyId::TabIndex, auto_keyword);
}
void Style::set_tab_index_none() {
    set_keyword(PropertyId::TabIndex, none_keyword);
}

// Writes the focus property, which is separate from tab-index: an element taken out of the tab
// order can still get the focus in other ways.
void Style::set_focusable(bool focusable) {
    set_keyword(PropertyId::Focus, focusable ? auto_keyword : none_keyword);
}

void Style::set_pointer_events(PointerEvents events) {
    if (static_cast<uint32_t>(events) > 1) return;
    set_keyword(PropertyId::PointerEvents, static_cast<int>(events));
}

// --- Transforms ---

void Style::add_transform_primitive(const Rml::TransformPrimitive& primitive) {
    // A new transform is built instead of changing the recorded one, because that is held by
    // shared pointer and others may still use it.
    auto transform = std::make_shared<Rml::Transform>();
    Rml::TransformPtr current;
    auto entry = properties_.find(PropertyId::Transform);
    if (entry != properties_.end() && entry->second.value.GetType() == Rml::Variant::TRANSFORMPTR)
        entry->second.value.GetInto(current);
    bool replaced = false;
    if (current) {
        for (const Rml::TransformPrimitive& existing : current->GetPrimitives()) {
            // A primitive of the same type is replaced in its old place, others are kept. After a
            // translation, rotations of 180 and then 0 give translation, rotation 0. The place
            // matters, as the order of the primitives changes the result.
            if (existing.type == primitive.type) {
                transform->AddPrimitive(primitive);
                replaced = true;
            } else {
                transform->AddPrimitive(existing);
            }
        }
    }
    if (!replaced) transform->AddPrimitive(primitive);
    set_property(PropertyId::Transform,
                 Rml::Property(Rml::TransformPtr(std::move(transform)), Rml::Unit::TRANSFORM));
}

// One unit serves both axes. Percent refers to the element's own size, which is what centring by
// -50 relies on.
void Style::set_translate_2D(float x, float y, Unit unit) {
    add_transform_primitive(Rml::Transforms::Translate2D(x, y, to_rml_unit(unit)));
}

void Style::set_scale_2D(float x, float y) {
    add_transform_primitive(Rml::Transforms::Scale2D(x, y));
}

// The angle is absolute, not added to the last one: 180 followed by 0 turns the element back.
void Style::set_rotation(float degrees) {
    add_transform_primitive(Rml::Transforms::Rotate2D(degrees));
}

// Drops translation, scale and rotation together; to undo a single kind, set it to its neutral
// value, such as a rotation of 0.
void Style::unset_transform() {
    clear_property(PropertyId::Transform);
}

} // namespace tavrinui
