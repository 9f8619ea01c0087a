// Layout and text elements, borders and the focus ring, the text field and the SVG icon.
#include "tavrinui/widgets.hpp"

#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"

namespace tavrinui {

namespace {

// Provides the building blocks of the UI: flex containers, text, images, scroll areas, a page with
// header, body and footer, borders, a text field and an icon. Constructors set the layout and
// build child elements through the current context. ConfigPage makes its two bars up front, and
// later calls just show or hide them. FocusBorder is the part that keeps running: on its updates
// it watches the parent's focus style and recolours itself. TextInput keeps a copy of the typed
// text and passes it to its callbacks.
constexpr theme::Typography label_typographies[] = {theme::Typography::LabelXSM, theme::Typography::Body,
                                                    theme::Typography::LabelMD, theme::Typography::Header3};

void apply_label_style(Element& label, LabelStyle style) {
    const auto index = static_cast<uint32_t>(style);
    // The enumerator is the index, so the table's order must follow LabelStyle; a value past the
    // fourth leaves the element's typography as it was.
    if (index < 4) label.set_typography(label_typographies[index]);
}

} // namespace

// --- Layout ---

Container::Container(ResourceId id, Element* parent, FlexDirection direction, JustifyContent justify,
                     uint32_t events)
    : Element(id, parent, events, "div", false) {
    set_display(Display::Flex);
    set_flex_direction(direction);
    set_justify_content(justify);
}
Container::~Container() = default;

Label::Label(ResourceId id, Element* parent, LabelStyle style) : Element(id, parent, 0, "div", true) {
    apply_label_style(*this, style);
}
Label::Label(ResourceId id, Element* parent, const std::string& text, LabelStyle style)
    : Element(id, parent, 0, "div", true) {
    apply_label_style(*this, style);
    set_text(text);
}
Label::Label(ResourceId id, Element* parent, theme::Typography typography)
    : Element(id, parent, 0, "div", true) {
    set_typography(typography);
}
Label::Label(ResourceId id, Element* parent, std::string_view text, theme::Typography typography)
    : Element(id, parent, 0, "div", true) {
    set_typography(typography);
    set_text(text);
}
Label::~Label() = default;

Span::Span(ResourceId id, Element* parent) : Element(id, parent, 0, "span", true) {
    set_font_style(FontStyle::Normal);
}
Span::Span(ResourceId id, Element* parent, const std::string& text) : Span(id, parent) {
    set_text(text);
}
Span::~Span() = default;

Image::Image(ResourceId id, Element* parent, std::string_view src) : Element(id, parent, 0, "img", false) {
    set_src(src);
}
Image::~Image() = default;

ScrollContainer::ScrollContainer(ResourceId id, Element* parent, ScrollDirection direction)
    : Element(id, parent, 0, "div", false) {
    set_flex(1, 1, 100, Unit::Percent);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    // The limit on the scrolling axis gives Overflow::Auto something to act on: without it the
    // container could grow with its content. The other axis is left alone.
    if (direction == ScrollDirection::Horizontal) {
        set_max_width(100, Unit::Percent);
        set_overflow_x(Overflow::Auto);
    } else if (direction == ScrollDirection::Vertical) {
        set_max_height(100, Unit::Percent);
        set_overflow_y(Overflow::Auto);
    }
}
ScrollContainer::~ScrollContainer() = default;

ConfigHeaderFooter::ConfigHeaderFooter(ResourceId id, Element* parent, bool is_header)
    : Element(id, parent, 0, "div", false) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100, Unit::Percent);
    set_height_auto();
    set_as_navigation_container(NavigationType::Horizontal);
    set_padding_top(20, Unit::Dp);
    set_padding_bottom(20, Unit::Dp);
    set_padding_left(20, Unit::Dp);
    set_padding_right(20, Unit::Dp);
    set_background_color(theme::Color::BGShadow);
    if (is_header) {
        set_border_bottom_width(theme::border::width, Unit::Dp);
        set_border_bottom_color(theme::Color::BorderSoft);
    } else {
        set_border_top_width(theme::border::width, Unit::Dp);
        set_border_top_color(theme::Color::BorderSoft);
        set_border_bottom_left_radius(theme::border::radius_lg, Unit::Dp);
        set_border_bottom_right_radius(theme::border::radius_lg, Unit::Dp);
    }
    const ContextId context = get_current_context();
    // Creates the left group first and then the right, which fixes their order in the row; the
    // outer SpaceBetween pushes them to opposite ends. side points to the member, so left and
    // right are set before the constructor returns.
    for (auto [side, justify] :
         {std::pair{&left, JustifyContent::FlexStart}, {&right, JustifyContent::FlexEnd}}) {
        Container* group = context.create_element<Container>(this, FlexDirection::Row, justify, 0u);
        group->set_align_items(AlignItems::Center);
        group->set_width_auto();
        group->set_height_auto();
        group->set_flex_basis_auto();
        group->set_gap(8, Unit::Dp);
        group->set_as_navigation_container(NavigationType::Horizontal);
        *side = group;
    }
}
ConfigHeaderFooter::~ConfigHeaderFooter() = default;

ConfigBody::ConfigBody(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex(1, 1);
    // The body may shrink below its content (its panes scroll); header and footer keep theirs.
    set_min_height(0, Unit::Dp);
    set_flex_direction(FlexDirection::Row);
    set_width(100, Unit::Percent);
    const ContextId context = get_current_context();
    for (Element** side : {&left, &right}) {
        Element* pane = context.create_element<Element>(this, 0u, "div", false);
        // Both panes ask for 100 percent and shrink at the same rate, so they share the row
        // evenly: a width of 800 gives 400 each, as far as their content allows.
        pane->set_flex(1, 1, 100, Unit::Percent);
        pane->set_width_auto();
        pane->set_height_auto();
        pane->set_padding(16, Unit::Dp);
        *side = pane;
    }
    // The description beside a page's options scrolls when the window is too short for it,
    // instead of running over the footer.
    right->set_overflow_y(Overflow::Auto);
}
ConfigBody::~ConfigBody() = default;

ConfigPage::ConfigPage(ResourceId id, Element* parent, uint32_t events)
    : Element(id, parent, events, "div", false) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex(1, 1, 100, Unit::Percent);
    set_flex_direction(FlexDirection::Column);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100, Unit::Percent);
    set_height(100, Unit::Percent);
    const ContextId context = get_current_context();
    // Creation order is the order in the column: header, body, footer. Both bars exist from the
    // start and are merely hidden, so add_header and add_footer can be called again and return the
    // same pointers.
    header = context.create_element<ConfigHeaderFooter>(this, true);
    header->set_display(Display::None);
    body = context.create_element<ConfigBody>(this);
    set_border_bottom_left_radius(theme::border::radius_lg, Unit::Dp);
    set_border_bottom_right_radius(theme::border::radius_lg, Unit::Dp);
    footer = context.create_element<ConfigHeaderFooter>(this, false);
    footer->set_display(Display::None);
}
ConfigPage::~ConfigPage() = default;

ConfigHeaderFooter* ConfigPage::add_header() {
    header->set_display(Display::Flex);
    return header;
}

// Hides the bar and keeps its groups with what was put in them, so a later add_header shows the
// old content again.
void ConfigPage::remove_header() {
    header->set_display(Display::None);
}

ConfigHeaderFooter* ConfigPage::add_footer() {
    footer->set_display(Display::Flex);
    // The visible footer has rounded lower corners of its own, so the page gives up its rounding
    // until remove_footer restores it.
    set_border_bottom_left_radius(0, Unit::Dp);
    set_border_bottom_right_radius(0, Unit::Dp);
    return footer;
}

void ConfigPage::remove_footer() {
    footer->set_display(Display::None);
    set_border_bottom_left_radius(theme::border::radius_lg, Unit::Dp);
    set_border_bottom_right_radius(theme::border::radius_lg, Unit::Dp);
}

// --- Borders ---

PseudoBorder::PseudoBorder(ResourceId id, Element* parent, bool inside, float width, float spacing)
    : Element(id, parent, 0, "div", false) {
    // The negated test catches zero, negative widths and NaN alike.
    if (!(width > 0)) width = theme::border::width;
    set_border_width(width, Unit::Dp);
    set_position(Position::Absolute);
    set_pointer_events(PointerEvents::None);
    // A positive inset moves the frame inwards, a negative one outwards past the parent's edge.
    // Inside, spacing has no effect. At a theme width of 1.1 a FocusBorder gets -(2.2 + 2.2) =
    // -4.4, or -(2.2 + 4.4) = -6.6 when wide.
    set_inset(inside ? width : -(width + spacing), Unit::Dp);
}
PseudoBorder::~PseudoBorder() = default;

FocusBorder::FocusBorder(ResourceId id, Element* parent, bool wide)
    : PseudoBorder(id, parent, false, 2 * theme::border::width,
                   2 * theme::border::width * (wide ? 2.0f : 1.0f)) {
    set_border_color(theme::Color::PrimaryL, 0);
}
FocusBorder::~FocusBorder() = default;

// An update queues the next one, so the ring keeps going whether focused or not, and the two
// caches below spare the idle frames. The parent is asked for a style by the name focus, so it
// must switch that name to light the ring.
void FocusBorder::process_event(const Event& event) {
    if (event.type != EventType::Update) return;
    // The parent's enabled names rarely change: read its focus again only when they did.
    if (parent_ != focus_parent_ ||
        (parent_ != nullptr && parent_->get_style_changes() != focus_parent_changes_)) {
        // The parent is remembered along with its change counter, since the counter alone could
        // match by chance after a move to another parent.
        focus_parent_ = parent_;
        focus_parent_changes_ = parent_ != nullptr ? parent_->get_style_changes() : 0;
        parent_focused_ = parent_ != nullptr && parent_->is_style_enabled("focus");
    }
    Color color;
    if (parent_focused_) {
        color = get_pulse_color_value(750);
    } else {
        color = theme::get_theme_color(theme::Color::PrimaryL);
        // color is a copy, so clearing its alpha leaves the theme table as it is.
        color.a = 0;
    }
    // Most frames of most rings repeat the colour they already show: skip those writes. The
    // colour last seen held still is while this style's properties are unchanged.
    const bool known = held_known_ && held_version_ == get_version() && held_color_ == color;
    if (!known) {
        // The cache did not settle it, so the stored property is compared. The top colour stands
        // for all four sides, which holds while the sides are set together. A matching value is
        // remembered without a write.
        auto held = properties_.find(Rml::PropertyId::BorderTopColor);
        if (held == properties_.end() ||
            held->second !=
                Rml::Property(Rml::Colourb(color.r, color.g, color.b, color.a), Rml::Unit::COLOUR))
            set_border_color(color);
        held_color_ = color;
        // Read after the write, which may have changed the version; an earlier reading would make
        // the next frame miss the cache.
        held_version_ = get_version();
        held_known_ = true;
    }
    queue_update();
}

// --- Text field and icon ---

TextInput::TextInput(ResourceId id, Element* parent, bool text_visible)
    : Element(id, parent, events(EventType::Focus, EventType::Text), "input", false) {
    if (!text_visible) set_attribute("type", "password");
    set_min_width(60, Unit::Dp);
    set_border_color(theme::Color::TextA50);
    set_border_width(theme::border::width, Unit::Dp);
    // Border and padding add up to 8, as in 1.1 + 6.9. A thicker theme border takes its room from
    // the padding, so the text stays put as long as the border is not wider than 8.
    set_padding(8 - theme::border::width, Unit::Dp);
    set_border_radius(theme::border::radius_sm, Unit::Dp);
    set_focusable(true);
    set_nav_auto(NavDirection::Up);
    set_nav_auto(NavDirection::Down);
    set_tab_index_auto();
    focus_style_.set_border_color(theme::Color::Primary);
    add_style(&focus_style_, "focus");
}
TextInput::~TextInput() = default;

void TextInput::set_text(std::string_view text) {
    // Copied, so the caller's view may end after the call. The text callbacks are not run from
    // here.
    text_ = std::string(text);
    set_attribute("value", text_);
}

void TextInput::add_text_changed_callback(std::function<void(const std::string&)> callback) {
    text_changed_callbacks_.push_back(std::move(callback));
}

// Holds a single callback that a new one replaces, unlike the text callbacks, which add up.
void TextInput::set_focus_callback(std::function<void(bool)> callback) {
    focus_callback_ = std::move(callback);
}

void TextInput::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        // The listener runs before the focus style is switched. An empty function is skipped, as
        // calling it would throw.
        if (focus_callback_) focus_callback_(active);
        set_style_enabled("focus", active);
        break;
    }
    case EventType::Text:
        // Stored first, so text_ is current when the callbacks run.
        text_ = std::get<EventText>(event.variant).text;
        for (const auto& callback : text_changed_callbacks_)
            callback(text_);
        break;
    default:
        break;
    }
}

Svg::Svg(ResourceId id, Element* parent, std::string_view src) : Element(id, parent, 0, "svg", false) {
    set_src(src);
}
Svg::~Svg() = default;

} // namespace tavrinui
