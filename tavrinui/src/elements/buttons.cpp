// Buttons: construction, colouring by style and state, and their event handling.
#include "tavrinui/buttons.hpp"

#include "tavrinui/context.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;

// Builds three kinds of clickable element on one shared base and keeps their look in step with
// style and state. The three constructors lay out the body, create the child elements in the open
// context and end with apply_style, which writes the colours and then registers the state styles.
// At run time process_event first passes the event to handle_button_event, which runs the click
// callbacks and switches the named hover, focus and disabled styles; the two kinds that can carry
// an icon then recolour it themselves.
constexpr uint32_t button_events =
    events(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable); // 30

float w() {
    return theme::border::width;
}

int alpha_of(TC color) {
    return theme::get_theme_color(color).a;
}

// filled tells whether the body shows at rest. Basic is the one style where it is false, and its
// border and fill then start at alpha 0.
struct Colouring {
    TC color;
    bool filled;
};

// The colour and fill of a style; false for a value outside the seven.
bool colouring(ButtonStyle style, bool pill, Colouring& out) {
    // Every listed case returns, so the code after the switch runs just for other values. In that
    // case out stays unset, and callers must not read it.
    switch (style) {
    case ButtonStyle::Primary:
        out = {TC::Primary, true};
        return true;
    case ButtonStyle::Secondary:
        out = {TC::Secondary, true};
        return true;
    case ButtonStyle::Tertiary:
        // In a pill, Tertiary and Basic share the Text colour and differ in filled alone, which
        // PillButton::apply_style turns into alphas.
        out = {pill ? TC::Text : TC::Elevated, true};
        return true;
    case ButtonStyle::Success:
        out = {TC::Success, true};
        return true;
    case ButtonStyle::Warning:
        out = {TC::Warning, true};
        return true;
    case ButtonStyle::Danger:
        out = {TC::Danger, true};
        return true;
    case ButtonStyle::Basic:
        out = {pill ? TC::Text : TC::Elevated, false};
        return true;
    }
    return false;
}

// Border / fill alphas of the four states of a Button or IconButton.
struct StateAlphas {
    // state_alphas fills these by position, so the order of the fields has to match its
    // initialiser lists.
    int base_border, base_fill, hover_border, hover_fill, disabled_border, disabled_fill,
        hover_disabled_border, hover_disabled_fill;
};

// Picks the alphas by colour first: anything but Elevated takes fixed numbers, while Elevated
// takes its alphas from the theme, so they follow the theme's own settings.
StateAlphas state_alphas(const Colouring& c) {
    // The last four values are a quarter of the first four, rounded down, as the shifts below do
    // it: 204 gives 51, 13 gives 3, 255 gives 63 and 77 gives 19.
    if (c.color != TC::Elevated) return {204, 13, 255, 77, 51, 3, 63, 19};
    if (c.filled) {
        const int border = alpha_of(TC::ElevatedBorder), soft = alpha_of(TC::ElevatedSoft),
                  hard = alpha_of(TC::ElevatedBorderHard), elevated = alpha_of(TC::Elevated);
        // Just the alphas of the neighbouring theme colours are borrowed here; the caller still
        // paints with Elevated itself.
        return {border, soft, hard, elevated, border >> 2, soft >> 2, hard >> 2, elevated >> 2};
    }
    const int elevated = alpha_of(TC::Elevated);
    // Unfilled Elevated is invisible at rest and when disabled, and appears on hover with one
    // alpha for both border and fill.
    return {0, 0, elevated, elevated, 0, 0, elevated >> 2, elevated >> 2};
}

} // namespace

// --- Shared ---

ButtonBase::ButtonBase(ResourceId id, Element* parent, ButtonStyle style, int size)
    : Element(id, parent, button_events, "button", false), style_(style), size_(size) {}

// Callbacks add up and run in the order they were added; a new one does not replace an earlier
// one.
void ButtonBase::add_pressed_callback(std::function<void()> callback) {
    pressed_callbacks_.push_back(std::move(callback));
}

// Called at the end of each apply_style, once the style objects hold their colours. The flag lets
// a later change of style reuse the four registered objects instead of adding them again, while
// apply_styles runs every time.
void ButtonBase::register_state_styles() {
    if (!styles_registered_) {
        styles_registered_ = true;
        add_style(&hover_style_, "hover");
        add_style(&focus_style_, "focus");
        add_style(&disabled_style_, "disabled");
        add_style(&hover_disabled_style_, {"hover", "disabled"});
    }
    apply_styles();
}

// Shared by the icon and pill buttons. inner is the size less the borders on both edges, and half
// of it as radius gives fully round ends: an inner height of 30 gives a radius of 15.
void ButtonBase::set_round_body(float inner) {
    set_height(inner, Unit::Dp);
    set_min_height(inner, Unit::Dp);
    set_max_height(inner, Unit::Dp);
    set_border_width(w(), Unit::Dp);
    set_border_radius(inner * 0.5f, Unit::Dp);
    // A starting value that apply_style overwrites for the seven styles, so this has to run before
    // it. With any other style value the border stays transparent.
    set_border_color(TC::Transparent);
    set_cursor(Cursor::Pointer);
    set_color(TC::TextDim);
    set_tab_index_auto();
    set_opacity(1);
    hover_style_.set_color(TC::Text);
    focus_style_.set_color(TC::Text);
    disabled_style_.set_color(TC::TextDim);
    disabled_style_.set_cursor(Cursor::None);
    disabled_style_.set_opacity(0.5f);
    hover_disabled_style_.set_color(TC::TextDim);
}

// The variant must hold the payload that belongs to event.type, since std::get throws on a
// mismatch.
void ButtonBase::handle_button_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        // Enabled state is checked at the moment of the click, so a disabled button swallows it
        // without running any callback.
        if (is_enabled()) {
            for (const auto& callback : pressed_callbacks_)
                callback();
        }
        break;
    case EventType::Focus:
        set_style_enabled("focus", std::get<EventFocus>(event.variant).active);
        break;
    case EventType::Hover:
        // A disabled button does not take on hover when the pointer enters, but leaving always
        // clears it.
        set_style_enabled("hover", std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable: {
        const bool active = std::get<EventEnable>(event.variant).active;
        // Hover is left as it is here. A button disabled under the pointer therefore has both
        // names switched on, which is the pair that hover_disabled_style_ is registered for.
        set_style_enabled("disabled", !active);
        set_cursor(active ? Cursor::Pointer : Cursor::None);
        set_focusable(active);
        break;
    }
    default:
        break;
    }
}

// --- Button ---

Button::Button(ResourceId id, Element* parent, const std::string& text, ButtonStyle style, int size)
    : ButtonBase(id, parent, style, size) {
    enable_focus();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    // Sizes 32 and 48 get the narrow side padding. With a border width of 1 that is 12 - 2 = 10,
    // and 24 - 2 = 22 for other sizes.
    const float side = (size == 32 || size == 48 ? 12.0f : 24.0f) - 2 * w();
    set_padding_left(side, Unit::Dp);
    set_padding_right(side, Unit::Dp);
    set_width_auto();
    // The border is taken off both edges, and the same value goes to height, minimum and maximum
    // so that the content cannot stretch the button.
    const float inner = float(size) - 2 * w();
    set_height(inner, Unit::Dp);
    set_min_height(inner, Unit::Dp);
    set_max_height(inner, Unit::Dp);
    set_border_width(w(), Unit::Dp);
    set_border_radius(theme::border::radius_md, Unit::Dp);
    // Child elements are created through the context that is open now, so the button has to be
    // constructed while its own context is open.
    const ContextId context = get_current_context();
    FocusBorder* ring = context.create_element<FocusBorder>(this, true);
    ring->set_border_radius(4 * w() + theme::border::radius_md, Unit::Dp);
    const LabelStyle label_style = size == 32   ? LabelStyle::Small
                                   : size == 48 ? LabelStyle::Normal
                                                : LabelStyle::Large;
    // Created even for an empty text, which is why set_text can use label_ without a null check.
    label_ = context.create_element<Label>(this, text, label_style);
    set_cursor(Cursor::Pointer);
    set_color(TC::Text);
    set_tab_index_auto();
    hover_style_.set_color(TC::Text);
    focus_style_.set_color(TC::Text);
    disabled_style_.set_color(TC::TextDim, 128);
    hover_disabled_style_.set_color(TC::Text, 128);
    // Last, because it registers and applies the state styles that the lines above have filled in.
    apply_style(style);
}
Button::~Button() = default;

void Button::set_text(std::string_view text) {
    label_->set_text(text);
}

// Can be called again at any time to restyle the button. It touches border and background alone;
// the text colours set in the constructor stay.
void Button::apply_style(ButtonStyle style) {
    style_ = style;
    Colouring c;
    // A value outside the seven keeps the colours, but the state styles are registered all
    // the same: hover, focus and disabled must show on every button.
    if (colouring(style, false, c)) {
        const StateAlphas a = state_alphas(c);
        set_border_color(c.color, a.base_border);
        set_background_color(c.color, a.base_fill);
        // Focus borrows the hover alphas, so keyboard focus and the pointer highlight the button
        // alike.
        for (Style* state : {&hover_style_, &focus_style_}) {
            state->set_border_color(c.color, a.hover_border);
            state->set_background_color(c.color, a.hover_fill);
        }
        disabled_style_.set_border_color(c.color, a.disabled_border);
        disabled_style_.set_background_color(c.color, a.disabled_fill);
        hover_disabled_style_.set_border_color(c.color, a.hover_disabled_border);
        hover_disabled_style_.set_background_color(c.color, a.hover_disabled_fill);
    }
    register_state_styles();
}

void Button::process_event(const Event& event) {
    handle_button_event(event);
}

// --- IconButton ---

IconButton::IconButton(ResourceId id, Element* parent, const std::string& svg_src, ButtonStyle style,
                       int size)
    : ButtonBase(id, parent, style, size) {
    enable_focus();
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    const float inner = float(size) - 2 * w();
    set_width(inner, Unit::Dp);
    set_min_width(inner, Unit::Dp);
    set_max_width(inner, Unit::Dp);
    // Sets height and radius from the same inner value as the width above, which makes the body a
    // circle.
    set_round_body(inner);
    // Sizes other than 20, 32 and 72 fall through to a 32 icon.
    const float icon = size == 20 ? 16.0f : size == 32 ? 24.0f : size == 72 ? 40.0f : 32.0f;
    const ContextId context = get_current_context();
    FocusBorder* ring = context.create_element<FocusBorder>(this, true);
    ring->set_border_radius(float(size) + 4 * w(), Unit::Dp);
    svg_ = context.create_element<Svg>(this, svg_src);
    svg_->set_width(icon, Unit::Dp);
    svg_->set_color(TC::TextDim);
    apply_style(style);
}
IconButton::~IconButton() = default;

// Sets no colours on the disabled styles, unlike Button: here the disabled look comes from the dim
// text colour and the 0.5 opacity given by set_round_body.
void IconButton::apply_style(ButtonStyle style) {
    style_ = style;
    Colouring c;
    // Outside the seven: colours kept, state styles registered all the same.
    if (colouring(style, false, c)) {
        const StateAlphas a = state_alphas(c);
        set_border_color(c.color, a.base_border);
        set_background_color(c.color, a.base_fill);
        for (Style* state : {&hover_style_, &focus_style_}) {
            state->set_border_color(c.color, a.hover_border);
            state->set_background_color(c.color, a.hover_fill);
        }
    }
    register_state_styles();
}

// The icon has a colour of its own, outside the state styles, so it is changed by hand after the
// shared handling.
void IconButton::process_event(const Event& event) {
    handle_button_event(event);
    switch (event.type) {
    case EventType::Focus:
        svg_->set_color(std::get<EventFocus>(event.variant).active ? TC::Text : TC::TextDim);
        break;
    case EventType::Hover:
        svg_->set_color(std::get<EventHover>(event.variant).active && is_enabled() ? TC::Text : TC::TextDim);
        break;
    case EventType::Enable:
        svg_->set_color(TC::TextDim);
        break;
    default:
        break;
    }
}

// --- PillButton ---

PillButton::PillButton(ResourceId id, Element* parent, const std::string& text, const std::string& svg_src,
                       ButtonStyle style, int size)
    : ButtonBase(id, parent, style, size) {
    enable_focus();
    set_display(Display::Flex);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    const float inner = float(size) - 2 * w();
    set_min_width(inner, Unit::Dp);
    set_width_auto();
    // The padding grows with the size: 2 for 20, 6 for 32 and 16 for any other.
    const float side = size == 20 ? 2.0f : size == 32 ? 6.0f : 16.0f;
    set_padding_left(side, Unit::Dp);
    set_padding_right(side, Unit::Dp);
    set_round_body(inner);
    const ContextId context = get_current_context();
    FocusBorder* ring = context.create_element<FocusBorder>(this, true);
    ring->set_border_radius(inner * 0.5f + 4 * w(), Unit::Dp);
    // Icon and label are both optional. Without an icon source no Svg is created, and
    // process_event relies on icon_ being null then.
    if (!svg_src.empty()) {
        const float icon = size == 20 ? 16.0f : size == 32 ? 12.0f : size == 72 ? 40.0f : 32.0f;
        icon_ = context.create_element<Svg>(this, svg_src);
        icon_->set_height(icon, Unit::Dp);
        icon_->set_image_color(TC::TextDim);
    }
    if (!text.empty()) {
        Label* label = context.create_element<Label>(this, text, LabelStyle::Large);
        // The gap is needed just when an icon stands before the label.
        if (icon_ != nullptr) label->set_margin_left(8, Unit::Dp);
    }
    apply_style(style);
}
PillButton::~PillButton() = default;

void PillButton::apply_style(ButtonStyle style) {
    style_ = style;
    Colouring c;
    // Outside the seven: colours kept, state styles registered all the same.
    if (colouring(style, true, c)) {
        // Pills use their own alphas instead of state_alphas: a filled pill rests at 204 and 13,
        // an unfilled one at 0 and 0.
        set_border_color(c.color, c.filled ? 204 : 0);
        set_background_color(c.color, c.filled ? 13 : 0);
        for (Style* state : {&hover_style_, &focus_style_}) {
            // On hover and focus both kinds get fill 77, and the border alone still tells them
            // apart: 255 when filled, 77 when not.
            state->set_border_color(c.color, c.filled ? 255 : 77);
            state->set_background_color(c.color, 77);
        }
    }
    register_state_styles();
}

void PillButton::process_event(const Event& event) {
    handle_button_event(event);
    // The shared handling is complete at this point; what follows concerns the icon alone.
    if (icon_ == nullptr) return;
    switch (event.type) {
    case EventType::Focus:
        icon_->set_image_color(std::get<EventFocus>(event.variant).active ? TC::Text : TC::TextDim);
        break;
    case EventType::Hover:
        icon_->set_image_color(std::get<EventHover>(event.variant).active && is_enabled() ? TC::Text
                                                                                          : TC::TextDim);
        break;
    case EventType::Enable:
        icon_->set_image_color(TC::TextDim);
        break;
    default:
        break;
    }
}

} // namespace tavrinui
