// The rows of the mod list: the entry button, its view and the spacers between rows.
#include <algorithm>
#include <cmath>

#include "tavrinui/context.hpp"
#include "tavrinui/mod_menu.hpp"
#include "tavrinui/tavrinui.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;

constexpr uint32_t pulse_period_ms = 750;
// The gap, in dp, below which a spacer counts as arrived. Without a tolerance, rounding in the
// float steps could keep the animation from ending.
constexpr float animation_epsilon = 0.01f;

} // namespace

// --- ModEntryView ---

ModEntryView::ModEntryView(ResourceId id, Element* parent)
    : Element(id, parent, events(EventType::Update), "div", false) {
    const ContextId context = get_current_context();
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_width(100, Unit::Percent);
    set_height_auto();
    set_padding(4, Unit::Dp);
    set_border_left_width(2, Unit::Dp);
    set_border_color(TC::WhiteA5);
    set_background_color(TC::WhiteA5);
    set_cursor(Cursor::Pointer);
    set_color(TC::Text);

    checked_style_.set_border_color(TC::BorderSolid);
    checked_style_.set_color(TC::White);
    checked_style_.set_background_color(TC::WhiteA20);
    hover_style_.set_border_color(TC::BorderHard);
    checked_hover_style_.set_border_color(TC::Text);
    focus_style_.set_border_color(TC::SecondaryA80);
    // The styles are handed over by address, so they have to be members that live as long as the
    // row. This also lets process_event recolor focus_style_ in place.
    add_style(&checked_style_, "checked");
    add_style(&hover_style_, "hover");
    // Applies to a row that is both selected and hovered, giving it a border distinct from either
    // state alone.
    add_style(&checked_hover_style_, {"checked", "hover"});
    add_style(&focus_style_, "focus");

    thumbnail_ = context.create_element<Image>(this, "");
    thumbnail_->set_width(120, Unit::Dp);
    thumbnail_->set_height(120, Unit::Dp);
    // The minimum sizes keep the thumbnail at 120 by 120 dp in a narrow row, where a flex item
    // could otherwise be shrunk below its width.
    thumbnail_->set_min_width(120, Unit::Dp);
    thumbnail_->set_min_height(120, Unit::Dp);
    thumbnail_->set_background_color(TC::BGOverlay);

    body_ = context.create_element<Element>(this, 0u, "div", false);
    body_->set_width_auto();
    body_->set_margin_left(16, Unit::Dp);
    body_->set_padding_top(8, Unit::Dp);
    body_->set_padding_bottom(8, Unit::Dp);
    // The cap equals the thumbnail's height, and with hidden overflow a long description is
    // clipped instead of making the row taller.
    body_->set_max_height(120, Unit::Dp);
    body_->set_overflow_y(Overflow::Hidden);

    name_label_ = context.create_element<Label>(body_, LabelStyle::Large);
    description_label_ = context.create_element<Label>(body_, LabelStyle::Normal);
    description_label_->set_margin_top(4, Unit::Dp);
    description_label_->set_color(TC::TextDim);
}

ModEntryView::~ModEntryView() = default;

void ModEntryView::set_mod_details(const tavrin::mods::ModDetails& details) {
    name_label_->set_text(details.display_name);
    description_label_->set_text(details.short_description);
}

void ModEntryView::set_mod_thumbnail(const std::string& source) {
    thumbnail_->set_src(source);
}

// Only dims the row: a disabled mod is drawn at half opacity, and its button still takes focus,
// hover and drag events.
void ModEntryView::set_mod_enabled(bool enabled) {
    set_opacity(enabled ? 1.0f : 0.5f);
}

void ModEntryView::set_selected(bool selected) {
    set_style_enabled("checked", selected);
}

// Switches the style only. The color pulse also needs an Update event to start, which
// ModEntryButton::set_focus queues right after this call.
void ModEntryView::set_focus(bool focus) {
    set_style_enabled("focus", focus);
}

// Drives the focus pulse. Each Update recolors the style and queues the next one, so the loop
// sustains itself while the "focus" style is on.
void ModEntryView::process_event(const Event& event) {
    if (event.type != EventType::Update) return;
    // Runs only while it has work: a row that lost focus stops here.
    if (!is_style_enabled("focus")) return;
    focus_style_.set_color(get_pulse_color_value(pulse_period_ms));
    // Changing the style object alone does not redraw the row, so the styles are applied again
    // after the new color is set.
    apply_styles();
    queue_update();
}

// --- ModEntryButton ---

ModEntryButton::ModEntryButton(ResourceId id, Element* parent, int mod_index)
    : Element(id, parent, events(EventType::Click, EventType::Focus, EventType::Hover, EventType::Drag),
              "div", false),
      mod_index_(mod_index) {
    set_drag(Drag::Drag);
    enable_focus();
    // The button takes the input and the view draws the row: selection, focus and hover are passed
    // on to it as named styles.
    view_ = get_current_context().create_element<ModEntryView>(this);
}

ModEntryButton::~ModEntryButton() = default;

void ModEntryButton::set_mod_selected_callback(std::function<void(int)> callback) {
    selected_callback_ = std::move(callback);
}

// The callback gets this row's mod_index_ together with the drag event, so one handler can serve a
// whole list of rows.
void ModEntryButton::set_mod_drag_callback(std::function<void(int, const EventDrag&)> callback) {
    drag_callback_ = std::move(callback);
}

void ModEntryButton::set_selected(bool selected) {
    view_->set_selected(selected);
    set_as_primary_focus(selected);
}

// The queued update starts the pulse when focus arrives. When focus leaves, that update finds the
// style off and queues nothing more. Only a row gaining focus is scrolled into view.
void ModEntryButton::set_focus(bool focus) {
    view_->set_focus(focus);
    view_->queue_update();
    if (focus) scroll_into_view(false);
}

void ModEntryButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus:
        // Selection follows keyboard, controller and mouse focus.
        if (selected_callback_) selected_callback_(mod_index_);
        set_focus(std::get<EventFocus>(event.variant).active);
        break;
    case EventType::Hover:
        view_->set_style_enabled("hover", std::get<EventHover>(event.variant).active);
        break;
    case EventType::Drag:
        if (drag_callback_) drag_callback_(mod_index_, std::get<EventDrag>(event.variant));
        break;
    default:
        break;
    }
}

// --- ModEntrySpacer ---

ModEntrySpacer::ModEntrySpacer(ResourceId id, Element* parent)
    : Element(id, parent, events(EventType::Update), "div", false) {
    // The border is present from the start, merely transparent, so highlighting the spacer later
    // changes colors and not the layout.
    set_border_width(theme::border::width, Unit::Dp);
    set_border_color(TC::Transparent);
}

void ModEntrySpacer::apply_height() {
    set_height(current_height_, Unit::Dp);
}

// Without animation the height jumps at once. With it, the height moves from wherever it is now,
// so a new target given halfway through continues smoothly.
void ModEntrySpacer::set_target_height(bool animate, float height) {
    target_height_ = height;
    if (!animate) {
        current_height_ = height;
        apply_height();
        return;
    }
    // The clock restarts here. Otherwise the first step would cover all the time since the last
    // animation and could jump straight to the target.
    last_time_ = get_ui_time();
    continue_animation();
}

// Either ends the animation or asks for one more Update. Ending sets the exact target, so a
// leftover of, say, 0.005 dp does not remain in the height.
void ModEntrySpacer::continue_animation() {
    if (std::fabs(target_height_ - current_height_) < animation_epsilon) {
        current_height_ = target_height_;
        apply_height();
    } else {
        queue_update();
    }
}

void ModEntrySpacer::set_highlighted(bool highlighted) {
    highlighted_ = highlighted;
    if (highlighted) {
        set_border_color(TC::PrimaryL);
        set_background_color(TC::PrimaryL, 63);
    } else {
        set_border_color(TC::Transparent);
        set_background_color(TC::Transparent);
    }
}

void ModEntrySpacer::process_event(const Event& event) {
    if (event.type != EventType::Update) return;
    const uint64_t now = get_ui_time();
    // The UI time is in nanoseconds and dt in seconds. The comparison comes first because the
    // values are unsigned: a time that had not advanced past last_time_ could otherwise wrap to a
    // huge step.
    const float dt = now > last_time_ ? float(double(now - last_time_) / 1e9) : 0.0f;
    last_time_ = now;
    const float remaining = target_height_ - current_height_;
    // The step is limited to what remains, so the height cannot overshoot. With 10 dp to grow and
    // speed times dt at 16, the step is 10; with 3 dp to shrink it is max(-3, -16) = -3.
    const float step = current_height_ > target_height_ ? std::max(remaining, -speed_dp_per_second * dt)
                                                        : std::min(remaining, speed_dp_per_second * dt);
    current_height_ += step;
    apply_height();
    continue_animation();
}

} // namespace tavrinui
