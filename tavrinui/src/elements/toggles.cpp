// Clickable areas, the on/off toggle with its sliding knob, and the icon toggle.
#include "tavrinui/toggles.hpp"

#include <cmath>

#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;

// Turns pointer and focus events into callbacks and style changes for three controls. Clickable
// passes click, press and drag positions to its lists of callbacks. Toggle sends a click through
// set_checked, which flips the state, starts the slide and notifies listeners; later Update events
// move the knob until it arrives. Its look lives in styles_, filled by apply_colors and switched
// by name on the body, the outline and the knob together, so those parts must exist before either
// runs. IconToggle adds two icons whose opacity follows the same state.
constexpr uint32_t clickable_events =
    events(EventType::Click, EventType::Hover, EventType::Enable, EventType::MouseButton); // 538
constexpr uint32_t toggle_events =
    events(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable); // 30

// The inset equals the gap above and below the centred knob, (72 - 56) / 2 = 8 and (36 - 24) / 2 =
// 6, so the knob sits evenly in the rounded end. Change height, knob and inset together.
struct ToggleSize {
    float width, height, knob, inset;
};
constexpr ToggleSize large_size{144, 72, 56, 8};
constexpr ToggleSize small_size{64, 36, 24, 6};

const ToggleSize& size_of(bool large) {
    return large ? large_size : small_size;
}

// apply_colors reads these by position: 0 colours the border and outline, 1 the body under hover
// or focus, 2 the knob and 3 the disabled knob.
constexpr TC toggle_off_colors[4] = {TC::BW50, TC::WhiteA5, TC::TextDim, TC::TextDim};
constexpr TC toggle_on_colors[4] = {TC::Primary, TC::PrimaryA30, TC::Primary, TC::PrimaryD};
constexpr TC icon_toggle_off_colors[4] = {TC::Secondary, TC::SecondaryA30, TC::Secondary, TC::SecondaryD};

// Names of the toggle's styles in registration order: [kind] for the unchecked state
// (its base is the element's own style), then every kind of the checked state.
constexpr std::string_view hover_name = "hover";
constexpr std::string_view focus_name = "focus";
constexpr std::string_view disabled_name = "disabled";
constexpr std::string_view checked_name = "checked";

} // namespace

// --- Clickable ---

Clickable::Clickable(ResourceId id, Element* parent, bool draggable)
    : Element(id, parent, clickable_events | (draggable ? event_bit(EventType::Drag) : 0u), "div", false) {
    set_cursor(Cursor::Pointer);
    // The Drag bit is in the event mask just for draggable areas, so drag callbacks need an area
    // built with draggable set.
    if (draggable) set_drag(Drag::Block);
}
Clickable::~Clickable() = default;

// Callbacks are appended and run in the order of registration. One must not add to the list that
// is calling it, since push_back may move the vector being walked.
void Clickable::add_pressed_callback(std::function<void(float x, float y)> callback) {
    pressed_callbacks_.push_back(std::move(callback));
}

void Clickable::add_mouse_down_callback(std::function<void(float x, float y)> callback) {
    mouse_down_callbacks_.push_back(std::move(callback));
}

void Clickable::add_dragged_callback(std::function<void(float x, float y, DragPhase phase)> callback) {
    dragged_callbacks_.push_back(std::move(callback));
}

void Clickable::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled()) {
            const EventClick& click = std::get<EventClick>(event.variant);
            for (const auto& callback : pressed_callbacks_)
                callback(click.x, click.y);
        }
        break;
    case EventType::MouseButton: {
        const EventMouseButton& button = std::get<EventMouseButton>(event.variant);
        if (is_enabled() && button.button == MouseButton::Left && button.pressed) {
            for (const auto& callback : mouse_down_callbacks_)
                callback(button.x, button.y);
        }
        break;
    }
    case EventType::Drag:
        if (is_enabled()) {
            const EventDrag& drag = std::get<EventDrag>(event.variant);
            for (const auto& callback : dragged_callbacks_)
                callback(drag.x, drag.y, drag.phase);
        }
        break;
    case EventType::Hover:
        set_style_enabled("hover", std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable: {
        const bool active = std::get<EventEnable>(event.variant).active;
        set_style_enabled("disabled", !active);
        set_cursor(active ? Cursor::Pointer : Cursor::None);
        set_focusable(active);
        break;
    }
    default:
        break;
    }
}

// --- Toggle ---

Toggle::Toggle(ResourceId id, Element* parent, bool large)
    : Element(id, parent, toggle_events, "button", false), large_(large) {
    const ToggleSize& size = size_of(large);
    const float w = theme::border::width;
    enable_focus();
    set_position(Position::Relative);
    set_width(size.width, Unit::Dp);
    set_height(size.height, Unit::Dp);
    set_border_radius(size.height / 2, Unit::Dp);
    set_opacity(0.9f);
    set_cursor(Cursor::Pointer);
    set_background_color(TC::Transparent);

    // The seven styles of an element of the toggle, registered under the same names on
    // the toggle, the inner outline and the knob.
    auto register_styles = [&](Element* element, int part) {
        element->add_style(&styles_[0][part][Hover], hover_name);
        element->add_style(&styles_[0][part][Focus], focus_name);
        element->add_style(&styles_[0][part][Disabled], disabled_name);
        element->add_style(&styles_[1][part][Base], checked_name);
        element->add_style(&styles_[1][part][Hover], {checked_name, hover_name});
        element->add_style(&styles_[1][part][Focus], {checked_name, focus_name});
        element->add_style(&styles_[1][part][Disabled], {checked_name, disabled_name});
    };
    // The styles are still empty here. They are registered by address, and apply_colors fills them
    // once the outline and the knob exist.
    register_styles(this, ToggleBody);

    const ContextId context = get_current_context();
    focus_border_ = context.create_element<FocusBorder>(this, false);
    // Follows the size of the ring: its width of 2 * w plus a spacing of 2 * w push it out by 4 *
    // w on both sides, so it is 8 * w taller. At w = 1.1 the large size gives (72 + 8.8) / 2 =
    // 40.4.
    focus_border_->set_border_radius((size.height + 8 * w) / 2, Unit::Dp);
    pseudo_border_ = context.create_element<PseudoBorder>(this, true, 0.0f, 0.0f);
    // The outline was given width 0, which PseudoBorder replaces by the theme width, and it lies
    // that far inside. Its height is 2 * w less, giving a radius of 34.9 for the large size at w =
    // 1.1.
    pseudo_border_->set_border_radius((size.height - 2 * w) / 2, Unit::Dp);
    register_styles(pseudo_border_, Outline);
    floater_ = context.create_element<Element>(this, 0u, "div", false);
    floater_->set_position(Position::Absolute);
    floater_->set_top(50, Unit::Percent);
    floater_->set_translate_2D(0, -50, Unit::Percent);
    floater_->set_width(size.knob, Unit::Dp);
    floater_->set_height(size.knob, Unit::Dp);
    floater_->set_border_radius(size.knob / 2, Unit::Dp);
    register_styles(floater_, Knob);

    apply_colors(false);
    apply_colors(true);
    // force gets past the test for an unchanged state, so the knob is placed even if checked_ is
    // already false. Nothing slides and no callback runs during construction.
    Toggle::set_checked(false, false, true, false);
}
Toggle::~Toggle() = default;

const theme::Color* Toggle::get_off_colors() {
    return toggle_off_colors;
}

const theme::Color* Toggle::get_on_colors() {
    return toggle_on_colors;
}

// Left edge of the knob in Dp. Large: 8 when off, 144 - 56 - 8 = 80 when on; small: 6 and 64 - 24
// - 6 = 34.
float Toggle::knob_position(bool checked) const {
    const ToggleSize& size = size_of(large_);
    return checked ? size.width - size.knob - size.inset : size.inset;
}

// Fills one half of styles_. The unchecked base goes right onto the elements because no style is
// registered for it, while the checked base goes into its own style. Hover and focus leave the
// knob's colour alone.
void Toggle::apply_colors(bool checked) {
    const theme::Color* c = checked ? get_on_colors() : get_off_colors();
    auto& state = styles_[checked ? 1 : 0];
    if (checked) {
        state[ToggleBody][Base].set_border_color(c[0]);
        state[Knob][Base].set_background_color(c[2]);
        state[Outline][Base].set_border_color(c[0]);
    } else {
        set_border_color(c[0]);
        floater_->set_background_color(c[2]);
        pseudo_border_->set_border_color(c[0]);
    }
    for (Kind kind : {Hover, Focus}) {
        state[ToggleBody][kind].set_border_color(c[0]);
        state[ToggleBody][kind].set_background_color(c[1]);
        state[Outline][kind].set_border_color(c[0]);
    }
    state[ToggleBody][Disabled].set_border_color(c[0], 128);
    state[Outline][Disabled].set_border_color(c[0], 128);
    state[Knob][Disabled].set_background_color(c[3], 128);
    // Styles that apply now show their new colours at once.
    apply_styles();
    pseudo_border_->apply_styles();
    floater_->apply_styles();
}

// The three parts hold separate styles under the same names; switching one without the others
// would leave a mixed state on screen.
void Toggle::set_style_on_parts(std::string_view name, bool enabled) {
    set_style_enabled(name, enabled);
    pseudo_border_->set_style_enabled(name, enabled);
    floater_->set_style_enabled(name, enabled);
}

void Toggle::set_checked(bool checked, bool animate, bool force, bool notify) {
    if (checked_ == checked && !force) return;
    checked_ = checked;
    if (animate) {
        // Time starts at this moment, or the first step would count the idle time since the last
        // slide and jump. floater_left_ stays as it is, so a toggle clicked mid-slide turns round
        // from there.
        last_update_time_ = get_ui_time();
        queue_update();
    } else {
        // Placing the knob at its target also ends a slide in progress: the next step finds no
        // distance left and queues nothing.
        floater_left_ = knob_position(checked);
    }
    floater_->set_left(floater_left_, Unit::Dp);
    if (notify) {
        for (const auto& callback : checked_callbacks_)
            callback(checked);
    }
    set_style_on_parts(checked_name, checked);
}

void Toggle::add_checked_callback(std::function<void(bool)> callback) {
    checked_callbacks_.push_back(std::move(callback));
}

// Moves by elapsed time, so the speed does not depend on the frame rate. Nanoseconds become
// seconds through 1e9, and knob_speed is in Dp per second. A full slide covers 72 Dp on the large
// size and 28 on the small one.
void Toggle::animation_step() {
    const uint64_t now = get_ui_time();
    // A clock that went backwards moves nothing.
    const double dt = now > last_update_time_ ? static_cast<double>(now - last_update_time_) / 1e9 : 0.0;
    last_update_time_ = now;
    const float target = knob_position(checked_);
    const float distance = target - floater_left_;
    const float reach = static_cast<float>(knob_speed * dt);
    // Lands on the target instead of passing it: at 75 with target 80, a reach of 10 gives 80 and
    // a reach of 3 gives 78.
    if (std::fabs(distance) <= reach)
        floater_left_ = target;
    else
        floater_left_ += distance > 0 ? reach : -reach;
    if (std::fabs(target - floater_left_) < 0.0001f) {
        floater_left_ = target;
        floater_->set_left(floater_left_, Unit::Dp);
        return;
    }
    floater_->set_left(floater_left_, Unit::Dp);
    queue_update();
}

void Toggle::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (is_enabled()) set_checked(!checked_, true, false, true);
        break;
    case EventType::Focus:
        set_style_on_parts(focus_name, std::get<EventFocus>(event.variant).active);
        queue_update();
        break;
    case EventType::Hover:
        set_style_on_parts(hover_name, std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable: {
        const bool active = std::get<EventEnable>(event.variant).active;
        set_style_on_parts(disabled_name, !active);
        set_cursor(active ? Cursor::Pointer : Cursor::None);
        set_focusable(active);
        break;
    }
    case EventType::Update:
        animation_step();
        break;
    default:
        break;
    }
}

// --- IconToggle ---

IconToggle::IconToggle(ResourceId id, Element* parent, std::string_view off_svg, bool large,
                       std::string_view on_svg)
    : Toggle(id, parent, large) {
    // The Toggle's constructor coloured the off state before this class's colours existed.
    apply_colors(false);
    const ToggleSize& size = size_of(large);
    // Leaves one inset free around the icon within the knob: 56 - 16 = 40 or 24 - 12 = 12. Placed
    // 2 * inset from its edge, an icon is centred over one resting place of the knob; on the large
    // size the knob rests at 8 to 64 when off and the icon lies at 16 to 56.
    const float icon = size.knob - 2 * size.inset;
    const ContextId context = get_current_context();
    auto make_icon = [&](std::string_view src, bool left) {
        Svg* svg = context.create_element<Svg>(this, src);
        svg->set_position(Position::Absolute);
        svg->set_width(icon, Unit::Dp);
        svg->set_height(icon, Unit::Dp);
        svg->set_top(50, Unit::Percent);
        svg->set_translate_2D(0, -50, Unit::Percent);
        if (left)
            svg->set_left(2 * size.inset, Unit::Dp);
        else
            svg->set_right(2 * size.inset, Unit::Dp);
        svg->set_image_color(TC::White);
        // Clicks on an icon have to go to the toggle behind it.
        svg->set_pointer_events(PointerEvents::None);
        return svg;
    };
    off_icon_ = make_icon(off_svg, true);
    on_icon_ = make_icon(on_svg, false);
    // A new toggle shows its (unchecked) state on its icons too.
    apply_icon_opacities();
}
IconToggle::~IconToggle() = default;

const theme::Color* IconToggle::get_off_colors() {
    return icon_toggle_off_colors;
}

void IconToggle::apply_icon_opacities() {
    off_icon_->set_opacity(checked_ ? 0.5f : 1.0f);
    on_icon_->set_opacity(checked_ ? 1.0f : 0.5f);
}

void IconToggle::set_checked(bool checked, bool animate, bool force, bool notify) {
    // Kept because the base call overwrites checked_. The icons are updated after a real or a
    // forced change, and the null test covers a call made before the constructor has created them.
    const bool old = checked_;
    Toggle::set_checked(checked, animate, force, notify);
    if ((force || old != checked_) && off_icon_ != nullptr) apply_icon_opacities();
}

} // namespace tavrinui
