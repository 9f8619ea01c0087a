// The controls page's mapping rows: the row, its binding buttons and the scroll margin box.
#include "tavrinui/game_input_row.hpp"

#include <cmath>

#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;
using tavrininput::GameInput;
using tavrininput::InputField;

// Builds one line of the controls page: a name, two buttons that show and re-record bindings, and
// a button that clears or resets the input. Presses travel outward through the callbacks given to
// GameInputRow, and new bindings return through update_bindings, which ends recording and
// refreshes changed glyphs. BindingButton keeps its own recording state and animates by queueing
// one Update after another while it records or has focus. ScrollBuffer is an oversized box that
// the row scrolls to in its own place, so space around the row comes into view too.
constexpr uint32_t row_events = events(EventType::Focus, EventType::Hover);
constexpr uint32_t binding_events =
    events(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable);

constexpr uint64_t dot_period_ms = 1500;

// Centres an absolutely placed child on its parent.
void centre(Element* element) {
    element->set_position(Position::Absolute);
    // The 50% offsets put the child's top-left corner on the parent's centre. The translation is
    // measured against the child's own size and pulls it back by half, which is 18 dp each way for
    // the 36 dp ring box.
    element->set_top(50, Unit::Percent);
    element->set_left(50, Unit::Percent);
    element->set_translate_2D(-50, -50, Unit::Percent);
}

} // namespace

// Swings the scale around 0.85. At t_ms = 375 the sine is about 1 and the result about 0.925; at
// 1125 it is about 0.775; at 1500 the remainder is 0 and the cycle restarts at 0.85. Taking the
// remainder on the integer, before the conversion to double, keeps the phase exact however large
// the time grows.
float recording_dot_scale(uint64_t t_ms) {
    const double t = static_cast<double>(t_ms % dot_period_ms);
    return static_cast<float>(0.85 +
                              0.075 * std::sin(2.0 * 3.14159 * t / static_cast<double>(dot_period_ms)));
}

// --- ScrollBuffer ---

ScrollBuffer::ScrollBuffer(ResourceId id, Element* parent, float size)
    : Element(id, parent, 0, "div", false) {
    set_position(Position::Absolute);
    // The negative inset pushes each side outward, so a size of 16 reaches 16 dp past the parent's
    // edges. That area can overlap neighbouring rows, so pointer events are turned off to leave
    // their clicks and hovers alone.
    set_inset(-size, Unit::Dp);
    set_pointer_events(PointerEvents::None);
}
ScrollBuffer::~ScrollBuffer() = default;

// --- BindingButton ---

BindingButton::BindingButton(ResourceId id, Element* parent, const std::string& glyph)
    : Element(id, parent, binding_events, "button", false) {
    const float w = theme::border::width;
    enable_focus();

    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex(1, 1, 100, Unit::Percent);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::Center);
    set_width(100, Unit::Percent);
    set_height(56 - 2 * w, Unit::Dp);
    set_padding(8, Unit::Dp);
    set_border_width(w, Unit::Dp);
    set_border_radius(theme::border::radius_sm, Unit::Dp);
    set_border_color(TC::ElevatedSoft);
    set_background_color(TC::ElevatedSoft);
    set_color(TC::TextDim);
    set_cursor(Cursor::Pointer);

    focus_style_.set_border_color(TC::ElevatedBorderHard);
    focus_style_.set_background_color(TC::Elevated);
    focus_style_.set_color(TC::TextActive);
    hover_style_.set_border_color(TC::ElevatedBorder);
    hover_style_.set_background_color(TC::Elevated);
    hover_style_.set_color(TC::Text);
    disabled_style_.set_color(TC::TextDim);
    disabled_style_.set_opacity(0.5f);
    disabled_style_.set_cursor(Cursor::None);
    // The styles are members handed over by address, which lets Update recolour focus_style_ in
    // place. The names are the keys process_event passes to set_style_enabled, so both places must
    // change together.
    add_style(&hover_style_, "hover");
    add_style(&focus_style_, "focus");
    add_style(&disabled_style_, "disabled");

    const ContextId context = get_current_context();
    glyph_label_ = context.create_element<Element>(this, 0u, "div", true);
    centre(glyph_label_);
    glyph_label_->set_font_family("promptfont");
    glyph_label_->set_font_size(32, Unit::Dp);
    glyph_label_->set_font_style(FontStyle::Normal);
    glyph_label_->set_font_weight(400);
    glyph_label_->set_line_height(32, Unit::Dp);
    glyph_label_->set_opacity(1);

    unknown_icon_ = context.create_element<Svg>(this, "icons/Question.svg");
    unknown_icon_->set_width(32, Unit::Dp);
    unknown_icon_->set_height(32, Unit::Dp);
    centre(unknown_icon_);

    // Must follow the creation of both the label and the icon, because set_glyph writes to both
    // whichever glyph it gets.
    set_glyph(glyph);

    // Covers the button and is shown or hidden by opacity alone, so starting a recording shifts no
    // layout. The dot is centred by this flex box while the ring is placed absolutely, so the two
    // overlap, and the dot can be scaled without the ring.
    recording_indicator_ = context.create_element<Element>(this, 0u, "div", false);
    recording_indicator_->set_display(Display::Flex);
    recording_indicator_->set_position(Position::Absolute);
    recording_indicator_->set_inset(0, Unit::Dp);
    recording_indicator_->set_align_items(AlignItems::Center);
    recording_indicator_->set_justify_content(JustifyContent::Center);
    recording_indicator_->set_opacity(0);

    recording_dot_ = context.create_element<Element>(recording_indicator_, 0u, "div", false);
    recording_dot_->set_width(24, Unit::Dp);
    recording_dot_->set_height(24, Unit::Dp);
    recording_dot_->set_border_radius(12, Unit::Dp);
    recording_dot_->set_background_color(TC::Danger);

    recording_ring_box_ = context.create_element<Element>(recording_indicator_, 0u, "div", false);
    centre(recording_ring_box_);
    recording_ring_box_->set_width(36, Unit::Dp);
    recording_ring_box_->set_height(36, Unit::Dp);
    recording_ring_ = context.create_element<Svg>(recording_ring_box_, "icons/RecordBorder.svg");
    recording_ring_->set_width(36, Unit::Dp);
    recording_ring_->set_height(36, Unit::Dp);
    recording_ring_->set_image_color(TC::Danger);
}
BindingButton::~BindingButton() = default;

void BindingButton::add_pressed_callback(std::function<void()> callback) {
    pressed_callbacks_.push_back(std::move(callback));
}

void BindingButton::set_glyph(const std::string& glyph) {
    glyph_ = glyph;
    // "UNKNOWN" is a marker for the icon, not text to draw. Only the display mode changes here;
    // opacity belongs to set_recording, so a glyph set during a recording stays invisible until it
    // ends.
    if (glyph == "UNKNOWN") {
        glyph_label_->set_text("");
        glyph_label_->set_display(Display::None);
        unknown_icon_->set_display(Display::Block);
    } else {
        glyph_label_->set_text(glyph);
        glyph_label_->set_display(Display::Block);
        unknown_icon_->set_display(Display::None);
    }
}

void BindingButton::set_recording(bool recording) {
    // The look follows `recording_` alone: nothing to write when it stays.
    if (recording == recording_) return;
    recording_ = recording;
    const float content = recording ? 0.0f : 1.0f;
    glyph_label_->set_opacity(content);
    unknown_icon_->set_opacity(content);
    recording_indicator_->set_opacity(1.0f - content);
    // Starts the dot's animation. Each Update queues the next while recording_ holds, so clearing
    // the flag is enough to stop it.
    if (recording) queue_update();
}

void BindingButton::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        if (!is_enabled()) break;
        // Callbacks run in the order they were added and before the toggle, so they see the state
        // from before the click. They must not add callbacks to this button, since growing the
        // vector would invalidate this loop's iterators.
        for (const auto& callback : pressed_callbacks_)
            callback();
        set_recording(!recording_);
        break;
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        set_style_enabled("focus", active);
        if (active) queue_update();
        break;
    }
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
    case EventType::Update:
        if (recording_) {
            queue_update();
            // The division gives the milliseconds recording_dot_scale expects: 375'000'000 becomes
            // 375, where the dot is largest.
            const float scale = recording_dot_scale(get_ui_time() / 1'000'000);
            recording_dot_->set_scale_2D(scale, scale);
        }
        // Independent of the recording branch: each queues its own follow-up, so the updates end
        // once the button neither records nor has focus.
        if (is_style_enabled("focus")) {
            const Color pulse = get_pulse_color_value(750);
            focus_style_.set_color(pulse);
            focus_style_.set_border_color(pulse);
            apply_styles();
            queue_update();
        }
        break;
    default:
        break;
    }
}

// --- GameInputRow ---

GameInputRow::GameInputRow(ResourceId id, Element* parent, const GameInputContext& context,
                           std::function<void()> on_hover, std::function<void(GameInput, int)> on_bind,
                           std::function<void(GameInput, bool)> on_clear)
    : Element(id, parent, row_events, "div", false), input_(context.input), on_hover_(std::move(on_hover)) {
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Row);
    set_align_items(AlignItems::Center);
    set_justify_content(JustifyContent::SpaceBetween);
    set_width(100, Unit::Percent);
    set_height(64, Unit::Dp);
    set_padding_top(4, Unit::Dp);
    set_padding_right(16, Unit::Dp);
    set_padding_bottom(4, Unit::Dp);
    set_padding_left(20, Unit::Dp);
    set_border_radius(theme::border::radius_sm, Unit::Dp);
    set_background_color(TC::Transparent);
    active_style_.set_background_color(TC::ElevatedSoft);
    add_style(&active_style_, "cont_opt_active");
    set_debug_name("GameInputRow (" + context.name + ")");

    const ContextId open = get_current_context();
    Label* name =
        open.create_element<Label>(this, std::string_view(context.name), theme::Typography::LabelMD);
    name->set_flex(2, 1, 300, Unit::Percent);
    name->set_height_auto();

    Element* box = open.create_element<Element>(this, 0u, "div", false);
    box->set_display(Display::Flex);
    box->set_position(Position::Relative);
    box->set_flex(2, 1, 400, Unit::Percent);
    box->set_flex_direction(FlexDirection::Row);
    box->set_align_items(AlignItems::Center);
    box->set_justify_content(JustifyContent::SpaceBetween);
    box->set_width(100, Unit::Percent);
    box->set_height(56, Unit::Dp);
    box->set_padding_right(12, Unit::Dp);
    box->set_padding_left(4, Unit::Dp);
    box->set_gap(4, Unit::Dp);
    for (int i = 0; i < 2; ++i) {
        BindingButton* button = open.create_element<BindingButton>(box, std::string());
        // The local copy lets the lambda hold the input by value instead of reaching through the
        // row. on_bind is copied rather than moved because both buttons need it, and i tells the
        // receiver which button was pressed, 0 or 1.
        const GameInput input = input_;
        button->add_pressed_callback([on_bind, input, i] {
            if (on_bind) on_bind(input, i);
        });
        button->set_debug_name("BindingButton (" + context.name + " Binding " + std::to_string(i) + ")");
        binding_buttons_.push_back(button);
    }
    binding_buttons_[0]->set_as_primary_focus(true);

    // An input that can't be cleared offers a reset instead. The same flag picks the icon and
    // style and is passed to on_clear, so clearable = false gives the reset icon and
    // on_clear(input, true).
    const bool reset = !context.clearable;
    clear_button_ = open.create_element<IconButton>(this, reset ? "icons/Reset.svg" : "icons/Trash.svg",
                                                    reset ? ButtonStyle::Warning : ButtonStyle::Danger, 56);
    const GameInput input = input_;
    clear_button_->add_pressed_callback([on_clear, input, reset] {
        if (on_clear) on_clear(input, reset);
    });

    // Must hold as many entries as there are binding buttons: update_bindings bounds its index by
    // the fields and the buttons, not by this vector.
    bindings_.assign(2, InputField{});
    scroll_buffer_ = open.create_element<ScrollBuffer>(this, 16.0f);
}
GameInputRow::~GameInputRow() = default;

void GameInputRow::update_bindings(const std::vector<InputField>& fields) {
    // Extra fields are ignored, and buttons beyond the end of a short list keep their glyph and
    // recording state. With one field, only button 0 is touched.
    for (size_t i = 0; i < fields.size() && i < binding_buttons_.size(); ++i) {
        BindingButton* button = binding_buttons_[i];
        // Comes before the comparison so that recording also ends when the same binding was chosen
        // again and the glyph needs no change.
        button->set_recording(false);
        if (!(fields[i] == bindings_[i])) {
            button->set_glyph(tavrininput::get_input_field_glyph(fields[i]));
            bindings_[i] = fields[i];
        }
    }
}

void GameInputRow::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Hover: {
        const bool active = std::get<EventHover>(event.variant).active;
        set_style_enabled("cont_opt_active", active);
        if (active && on_hover_) on_hover_();
        break;
    }
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        set_style_enabled("cont_opt_active", active);
        if (active && on_hover_) on_hover_();
        // Scrolling to the buffer rather than the row brings its 16 dp margin into view as well.
        scroll_buffer_->scroll_into_view(false);
        break;
    }
    default:
        break;
    }
}

} // namespace tavrinui
