// The drop-down select: wrapper, focus ring and caret, the styled parts of the library's
// control, the options and the change reports.
#include "tavrinui/select.hpp"

#include <cstdio>

#include "tavrinui/context.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;

constexpr uint32_t select_events =
    events(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable, EventType::Text); // 94
constexpr uint32_t option_events =
    events(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable); // 30

// Shared by Option and Select for their Enable events. Look, cursor and focus change together
// here, or a disabled element could still take the focus or show the pointer.
void apply_enabled_state(Element& element, bool enabled) {
    element.set_style_enabled("disabled", !enabled);
    element.set_cursor(enabled ? Cursor::Pointer : Cursor::None);
    element.set_focusable(enabled);
}

} // namespace

// --- Option ---

Option::Option(ResourceId id, Element* parent, const SelectOption& option)
    : Element(id, parent, option_events, "option", false), option_(option) {
    set_input_text(option_.value);
    set_position(Position::Relative);
    Label* label = get_current_context().create_element<Label>(this, std::string_view(option_.text),
                                                               theme::Typography::LabelXSM);
    label->set_padding_left(8, Unit::Dp);
    // The bar on the left is 4 dp wide in each state and the state styles change only its colour,
    // so hover or selection does not shift the text.
    set_border_left_width(4, Unit::Dp);
    set_border_left_color(TC::Transparent);
    set_color(TC::TextDim);
    set_padding(12, Unit::Dp);
    set_height_auto();
    set_width_auto();
    set_overflow(Overflow::Hidden);
    set_min_width(128, Unit::Dp);
    set_typography(theme::Typography::LabelXSM);
    set_background_color(TC::Transparent);
    set_cursor(Cursor::Pointer);

    for (Style* state : {&hover_style_, &focus_style_}) {
        state->set_color(TC::TextActive);
        state->set_background_color(TC::Elevated);
        state->set_border_left_color(TC::Elevated);
    }
    disabled_style_.set_color(TC::TextDim, 128);
    disabled_style_.set_background_color(TC::Transparent);
    disabled_style_.set_border_left_color(TC::Transparent);
    disabled_style_.set_cursor(Cursor::None);
    active_style_.set_border_left_color(TC::PrimaryL);
    active_style_.set_color(TC::PrimaryL);

    add_style(&hover_style_, "hover");
    add_style(&focus_style_, "focus");
    add_style(&disabled_style_, "disabled");
    add_style(&active_style_, "active");
}
Option::~Option() = default;

// Marks the option as chosen, in look and in active_. It leaves the other options alone, so Select
// calls it on each of them to keep the marking consistent.
void Option::set_active(bool active) {
    active_ = active;
    set_style_enabled("active", active);
}

void Option::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus:
        set_style_enabled("focus", std::get<EventFocus>(event.variant).active);
        break;
    case EventType::Hover: {
        std::printf("Option hovered: %s\n", option_.text.c_str());
        std::fflush(stdout);
        // The hover look starts only on an enabled option, but a leave event clears it in either
        // case, since active is then false.
        set_style_enabled("hover", std::get<EventHover>(event.variant).active && is_enabled());
        break;
    }
    case EventType::Enable:
        apply_enabled_state(*this, std::get<EventEnable>(event.variant).active);
        break;
    default:
        break;
    }
}

// --- Select ---

Select::Select(ResourceId id, Element* parent, const std::vector<SelectOption>& options,
               const std::string& value)
    : Element(id, parent, select_events, "select", false), value_(value), options_(options) {
    const float w = theme::border::width;
    const ContextId context = get_current_context();
    // The wrapper takes the place under parent and the select moves inside it. Ring and caret hang
    // on the wrapper rather than on the select, because build_options clears the select's children
    // and would remove them.
    wrapper_ = context.create_element<Element>(parent, 0u, "div", false);
    set_parent(wrapper_);
    wrapper_->set_display(Display::Block);
    wrapper_->set_height(48, Unit::Dp);
    wrapper_->set_width(100, Unit::Percent);
    wrapper_->set_position(Position::Relative);

    FocusBorder* ring = context.create_element<FocusBorder>(wrapper_, true);
    ring->set_border_radius(4 * w + theme::border::radius_md, Unit::Dp);

    set_display(Display::Block);
    set_text_align(TextAlign::Left);
    set_position(Position::Relative);
    set_padding_right(16, Unit::Dp);
    set_padding_left(16, Unit::Dp);
    set_height(48, Unit::Dp);
    set_width(100, Unit::Percent);
    set_min_width(192, Unit::Dp);
    set_border_width(w, Unit::Dp);
    set_border_radius(theme::border::radius_md, Unit::Dp);
    set_border_color(TC::ElevatedBorder);
    set_typography(theme::Typography::Body);
    set_focusable(true);
    set_color(TC::Text);
    set_background_color(TC::Transparent);
    set_cursor(Cursor::Pointer);
    for (NavDirection direction :
         {NavDirection::Up, NavDirection::Right, NavDirection::Down, NavDirection::Left})
        set_nav_auto(direction);

    hover_style_.set_color(TC::TextActive);
    hover_style_.set_background_color(TC::Elevated);
    hover_style_.set_border_color(TC::ElevatedBorder);
    focus_style_.set_color(TC::TextActive);
    focus_style_.set_background_color(TC::Elevated);
    focus_style_.set_border_color(TC::ElevatedBorderHard);
    // A quarter of the theme's alpha, rounded down: 200 gives 50, 255 gives 63. The shift cannot
    // yield -1, which the colour setters read as keeping the theme's alpha.
    const int dim_border = theme::get_theme_color(TC::ElevatedBorder).a >> 2;
    // A select can be disabled while the pointer is over it, which leaves both "hover" and
    // "disabled" on. The combined style repeats the disabled look for that case.
    for (Style* state : {&disabled_style_, &hover_disabled_style_}) {
        state->set_color(TC::TextDim, 128);
        state->set_background_color(TC::Transparent);
        state->set_border_color(TC::ElevatedBorder, dim_border);
        state->set_cursor(Cursor::None);
    }

    // The control's own parts, as they should look.
    Element list_box(this, "selectbox");
    list_box.set_margin_top(4, Unit::Dp);
    list_box.set_width_auto();
    list_box.set_padding_top(8, Unit::Dp);
    list_box.set_padding_bottom(8, Unit::Dp);
    list_box.set_background_color(TC::Background3);
    list_box.set_border_width(w, Unit::Dp);
    list_box.set_border_radius(theme::border::radius_sm, Unit::Dp);
    list_box.set_border_color(TC::BorderSoft);
    Element shown_value(this, "selectvalue");
    shown_value.set_display(Display::Block);
    shown_value.set_position(Position::Absolute);
    // Vertical centring in two steps: the top edge goes to the middle, then the part moves up by
    // half its own height. Text 20 high in a box 48 high starts at 24 - 10 = 14. The caret below
    // is placed the same way.
    shown_value.set_top(50, Unit::Percent);
    shown_value.set_left(16, Unit::Dp);
    shown_value.set_width_auto();
    shown_value.set_height_auto();
    shown_value.set_translate_2D(0, -50, Unit::Percent);
    Element arrow(this, "selectarrow");
    arrow.set_display(Display::None); // the caret replaces it

    build_options();

    caret_ = context.create_element<Svg>(wrapper_, "icons/Caret.svg");
    caret_->set_display(Display::Block);
    caret_->set_position(Position::Absolute);
    caret_->set_top(50, Unit::Percent);
    caret_->set_right(16, Unit::Dp);
    caret_->set_translate_2D(0, -50, Unit::Percent);
    caret_->set_width(24, Unit::Dp);
    caret_->set_height(24, Unit::Dp);
    caret_->set_color(TC::TextDim);
    // The caret lies over the select; without this it would catch the clicks meant for the control
    // beneath it.
    caret_->set_pointer_events(PointerEvents::None);

    add_style(&hover_style_, "hover");
    add_style(&focus_style_, "focus");
    add_style(&disabled_style_, "disabled");
    add_style(&hover_disabled_style_, {"hover", "disabled"});
    wrapper_->add_style(&wrapper_focus_style_, "focus");
}
Select::~Select() = default;

// Rebuilds the option elements from options_. Both lists keep the same order, so index i means the
// same option in each; process_event relies on that. The old pointers are dropped right after the
// children are cleared. selected_index_ stays as it is when no value matches.
void Select::build_options() {
    clear_children();
    option_elements_.clear();
    const ContextId context = get_current_context();
    for (size_t i = 0; i < options_.size(); ++i) {
        Option* option = context.create_element<Option>(this, options_[i]);
        option_elements_.push_back(option);
        // An empty value_ selects nothing, even if an option's value is empty too. With equal
        // values in several options each becomes active and the last index stays.
        if (!value_.empty() && value_ == options_[i].value) {
            set_select_value(value_);
            selected_index_ = static_cast<int>(i);
            option->set_active(true);
        }
    }
}

void Select::add_change_callback(std::function<void(const SelectOption&, int)> callback) {
    change_callbacks_.push_back(std::move(callback));
}

void Select::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        set_style_enabled("focus", active);
        wrapper_->set_style_enabled("focus", active);
        break;
    }
    case EventType::Hover:
        set_style_enabled("hover", std::get<EventHover>(event.variant).active && is_enabled());
        break;
    case EventType::Enable:
        apply_enabled_state(*this, std::get<EventEnable>(event.variant).active);
        break;
    case EventType::Text: {
        const std::string& text = std::get<EventText>(event.variant).text;
        const size_t count = std::min(options_.size(), option_elements_.size());
        int matched = -1;
        for (size_t i = 0; i < count; ++i) {
            // Each option is set, on or off, so the former choice loses its mark. For values a, b,
            // b and the text b, options 1 and 2 become active and matched ends at 2.
            const bool match = options_[i].value == text;
            option_elements_[i]->set_active(match);
            if (match) matched = static_cast<int>(i);
        }
        // Text that matches no option keeps selected_index_ and reports nothing. The index is
        // stored before the callbacks run, so it is current when they do.
        if (matched >= 0) {
            selected_index_ = matched;
            for (const auto& callback : change_callbacks_)
                callback(options_[size_t(matched)], selected_index_);
        }
        break;
    }
    case EventType::Update: {
        // The library marks the shown value as checked while the list is open. That state is
        // polled here, with each Update queuing the next, and is_open_ limits the rotation to real
        // changes.
        const bool open = Element(this, "selectvalue").is_pseudo_class_set("checked");
        if (open != is_open_) {
            is_open_ = open;
            // Rotation and the centring translation are different transform primitives, so turning
            // the caret keeps its place.
            caret_->set_rotation(open ? 180.0f : 0.0f);
        }
        queue_update();
        break;
    }
    default:
        break;
    }
}

} // namespace tavrinui
