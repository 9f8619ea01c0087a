// The radio row: options, selection, focus and the navigation links of the row.
#include "tavrinui/radio.hpp"

#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;

constexpr uint32_t option_events =
    events(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable, EventType::Update,
           EventType::MouseButton);                                                               // 670
constexpr uint32_t radio_events = events(EventType::Focus, EventType::Enable, EventType::Update); // 148

} // namespace

// --- RadioOption ---

RadioOption::RadioOption(ResourceId id, Element* parent, std::string_view text, uint32_t index)
    : Element(id, parent, option_events, "label", true), index_(index) {
    // Creating an option needs an open context, because set_text() queues the text there. It takes
    // effect because the constructor passes true for can_set_text.
    const float w = theme::border::width;
    enable_focus();
    set_text(text);
    set_cursor(Cursor::Pointer);
    set_typography(theme::Typography::LabelSM);
    set_border_color(TC::Text, 0);
    // The border has its width from the start, and the checked and focus styles change only its
    // colour, so the row does not shift when the selection or focus moves.
    set_border_bottom_width(w, Unit::Dp);
    set_color(TC::TextInactive);
    set_padding_top(8, Unit::Dp);
    // The padding gives up the border's width, so the two together come to 8. A border of 1 would
    // leave a padding of 7.
    set_padding_bottom(8 - w, Unit::Dp);
    set_text_transform(TextTransform::Uppercase);
    set_height_auto();
    set_opacity(1.0f);

    hover_style_.set_color(TC::WhiteA80);
    checked_style_.set_color(TC::White);
    checked_style_.set_border_color(TC::Text);
    focus_style_.set_border_color(TC::SecondaryA80);
    disabled_style_.set_color(TC::TextInactive);
    disabled_style_.set_opacity(0.5f);
    disabled_style_.set_cursor(Cursor::None);

    // The styles are members registered by pointer, and the names have to match the ones used in
    // set_checked() and process_event().
    add_style(&hover_style_, "hover");
    add_style(&checked_style_, "checked");
    add_style(&focus_style_, "focus");
    add_style(&disabled_style_, "disabled");
}
RadioOption::~RadioOption() = default;

void RadioOption::set_pressed_callback(std::function<void(uint32_t)> callback) {
    pressed_callback_ = std::move(callback);
}

void RadioOption::set_focus_callback(std::function<void(bool)> callback) {
    focus_callback_ = std::move(callback);
}

// Moves the primary focus along with the checked mark, so the two stay on the same option.
void RadioOption::set_checked(bool checked) {
    set_style_enabled("checked", checked);
    set_as_primary_focus(checked);
}

void RadioOption::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        // A disabled option shows no pointer and must not change the setting it edits.
        if (is_enabled()) pressed_callback_(index_);
        break;
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        set_style_enabled("focus", active);
        // Starts the pulse. Each update then queues the next one while the focus style is enabled,
        // so the chain ends at the first update after the focus is lost.
        if (active) queue_update();
        if (focus_callback_) focus_callback_(active);
        break;
    }
    case EventType::Hover:
        set_style_enabled("hover", std::get<EventHover>(event.variant).active);
        break;
    case EventType::Enable: {
        const bool active = std::get<EventEnable>(event.variant).active;
        set_style_enabled("disabled", !active);
        set_cursor(active ? Cursor::Pointer : Cursor::None);
        set_focusable(active);
        break;
    }
    case EventType::Update:
        if (is_style_enabled("focus")) {
            focus_style_.set_color(get_pulse_color_value(750));
            // The colour was changed in focus_style_ itself, which is already enabled, so the
            // styles have to be applied again for it to show.
            apply_styles();
            queue_update();
        }
        break;
    default:
        break;
    }
}

// --- Radio ---

Radio::Radio(ResourceId id, Element* parent)
    : Container(id, parent, FlexDirection::Row, JustifyContent::FlexStart, radio_events) {
    set_gap(24, Unit::Dp);
    set_align_items(AlignItems::FlexStart);
    set_as_navigation_container(NavigationType::Horizontal);
}
Radio::~Radio() = default;

void Radio::add_option(std::string_view text) {
    const uint32_t index = static_cast<uint32_t>(options_.size());
    RadioOption* option = get_current_context().create_element<RadioOption>(this, text, index);
    // The option takes the focus before the selection is reported. A click on the option already
    // selected still focuses it, but select_with_notification() then returns without calling
    // anyone.
    option->set_pressed_callback([this, option](uint32_t i) {
        option->focus();
        select_with_notification(i);
    });
    option->set_focus_callback([this](bool active) {
        if (focus_callback_) focus_callback_(active);
    });
    options_.push_back(option);
    // The first option is checked directly, since set_index(0) would return early if index_ were
    // already 0. Later options start unchecked, so set the index after all options have been
    // added.
    if (index == 0) {
        option->set_checked(true);
        index_ = 0;
    } else {
        RadioOption* previous = options_[index - 1];
        // Links neighbours in both directions. With three options, 0 and 1 are linked and so are 1
        // and 2; the left of 0 and the right of 2 are left to forward_nav().
        previous->Style::set_nav(NavDirection::Right, option);
        option->Style::set_nav(NavDirection::Left, previous);
    }
}

// Changes the selection without calling the callbacks. An index past the end is kept but leaves no
// option checked: with three options, going from 0 to 5 unchecks option 0, and a later 1 just
// checks option 1.
void Radio::set_index(uint32_t index) {
    if (index == index_) return;
    if (index_ < options_.size()) options_[index_]->set_checked(false);
    if (index < options_.size()) options_[index]->set_checked(true);
    index_ = index;
}

// The callbacks run after the new index is in place, and not at all if it is unchanged.
void Radio::select_with_notification(uint32_t index) {
    if (index == index_) return;
    set_index(index);
    for (const auto& callback : index_changed_callbacks_)
        callback(index);
}

void Radio::add_index_changed_callback(std::function<void(uint32_t)> callback) {
    index_changed_callbacks_.push_back(std::move(callback));
}

void Radio::set_focus_callback(std::function<void(bool)> callback) {
    focus_callback_ = std::move(callback);
}

// Goes through set_index(), so a value set from outside is not reported back to the callbacks.
// Floating-point values are saturated to the unsigned range; other types are ignored.
void Radio::set_input_value(const ElementValue& value) {
    if (const uint32_t* u = std::get_if<uint32_t>(&value))
        set_index(*u);
    else if (const float* f = std::get_if<float>(&value))
        set_index(saturate_to_u32(*f));
    else if (const double* d = std::get_if<double>(&value))
        set_index(saturate_to_u32(*d));
}

// Applies a link to the row and to the options at its edge: with three options, Right goes to
// option 2, Left to option 0, and Up and Down to all three. The links between options stay as they
// are. Options added later are not covered, so add them first.
template <class Apply> void Radio::forward_nav(NavDirection direction, Apply apply) {
    apply(static_cast<Style&>(*this));
    if (options_.empty()) return;
    switch (direction) {
    case NavDirection::Up:
    case NavDirection::Down:
        for (RadioOption* option : options_)
            apply(static_cast<Style&>(*option));
        break;
    case NavDirection::Right:
        apply(static_cast<Style&>(*options_.back()));
        break;
    case NavDirection::Left:
        apply(static_cast<Style&>(*options_.front()));
        break;
    }
}

void Radio::set_nav_auto(NavDirection direction) {
    // The Style:: qualifier keeps the call from coming back to Radio's own version, which would
    // call forward_nav() again. The other three setters do the same.
    forward_nav(direction, [&](Style& s) { s.Style::set_nav_auto(direction); });
}

void Radio::set_nav_none(NavDirection direction) {
    forward_nav(direction, [&](Style& s) { s.Style::set_nav_none(direction); });
}

void Radio::set_nav(NavDirection direction, Element* target) {
    forward_nav(direction, [&](Style& s) { s.Style::set_nav(direction, target); });
}

void Radio::set_nav_manual(NavDirection direction, std::string_view target) {
    forward_nav(direction, [&](Style& s) { s.Style::set_nav_manual(direction, target); });
}

void Radio::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus:
        // This is the same callback the options report to, so it can be called for the row as well
        // as for a single option.
        if (!options_.empty() && focus_callback_) focus_callback_(std::get<EventFocus>(event.variant).active);
        break;
    case EventType::Enable: {
        const bool active = std::get<EventEnable>(event.variant).active;
        // Passes the row's state on to its options, since clicks are accepted or refused by each
        // option itself.
        for (RadioOption* option : options_)
            option->set_enabled(active);
        break;
    }
    default:
        break;
    }
}

} // namespace tavrinui
