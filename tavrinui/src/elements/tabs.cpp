// Tabs and the tab bar: looks, the active tab, visibility and the walk over visible tabs.
#include "tavrinui/tabs.hpp"

#include "tavrinui/context.hpp"
#include "tavrinui/tavrinui.hpp"

namespace tavrinui {

namespace {

using TC = theme::Color;

// Builds tab buttons and the bar that holds them, and tracks which tab is active. A click runs the
// callback the bar gave the tab, which lands in set_active_tab; that stores the index, checks one
// tab, unchecks the rest and then tells the outside listener. Hiding the active tab goes the same
// way once find_visible_tab has picked a replacement. A tab keeps the index it got when added, so
// tabs_ must keep its order. The mask's 30 is 2 + 4 + 8 + 16, one bit for each named event.
constexpr uint32_t tab_events =
    events(EventType::Click, EventType::Focus, EventType::Hover, EventType::Enable); // 30

} // namespace

// --- Tab ---

Tab::Tab(ResourceId id, Element* parent, int index, std::string_view text, std::function<void(int)> callback)
    : Element(id, parent, tab_events, "button", false), index_(index),
      pressed_callback_(std::move(callback)) {
    set_position(Position::Relative);
    set_margin(0, Unit::Dp);
    set_padding_top(20, Unit::Dp);
    set_padding_bottom(20, Unit::Dp);
    set_padding_left(24, Unit::Dp);
    set_padding_right(24, Unit::Dp);
    set_focusable(true);
    set_tab_index_auto();
    set_cursor(Cursor::Pointer);
    set_color(TC::TextInactive);
    set_background_color(TC::Transparent);
    set_opacity(1.0f);

    hover_style_.set_color(TC::WhiteA80);
    checked_style_.set_color(TC::White);
    focus_style_.set_color(TC::WhiteA80);
    disabled_style_.set_cursor(Cursor::None);
    disabled_style_.set_color(TC::TextDim);
    disabled_style_.set_opacity(0.5f);

    const ContextId context = get_current_context();
    label_ = context.create_element<Label>(this, text, theme::Typography::Header3);
    // The bar is absolute with left and right at 0, so it spans the tab's full width; that works
    // because the tab itself is Position::Relative. It is hidden by a transparent colour, not by
    // display.
    indicator_ = context.create_element<Element>(this, 0u, "div", false);
    indicator_->set_display(Display::Block);
    indicator_->set_position(Position::Absolute);
    indicator_->set_height(2, Unit::Dp);
    indicator_->set_bottom(2, Unit::Dp);
    indicator_->set_left(0, Unit::Dp);
    indicator_->set_right(0, Unit::Dp);
    indicator_->set_background_color(TC::Transparent);

    // Registered by address: process_event later recolours focus_style_ in place, so these members
    // must live as long as the tab uses them.
    add_style(&hover_style_, "hover");
    add_style(&checked_style_, "checked");
    add_style(&focus_style_, "focus");
    add_style(&disabled_style_, "disabled");
    set_visible(true);
}
Tab::~Tab() = default;

void Tab::update_indicator() {
    indicator_->set_background_color(checked_ && is_enabled() ? TC::BorderSolid : TC::Transparent);
}

void Tab::set_checked(bool checked) {
    checked_ = checked;
    set_as_primary_focus(checked);
    set_style_enabled("checked", checked);
    update_indicator();
}

// Hiding also disables the tab, makes it unfocusable and gives up primary focus, so navigation
// does not land on something unseen. Showing does not take primary focus back; set_checked grants
// it.
void Tab::set_visible(bool visible) {
    visible_ = visible;
    set_enabled(visible);
    set_focusable(visible);
    if (visible) {
        set_display(Display::Block);
    } else {
        set_display(Display::None);
        set_as_primary_focus(false);
    }
}

void Tab::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Click:
        pressed_callback_(index_);
        break;
    case EventType::Focus: {
        const bool active = std::get<EventFocus>(event.variant).active;
        set_style_enabled("focus", active);
        if (active)
            queue_update();
        else
            update_indicator(); // the bar leaves the pulse colour with the focus
        break;
    }
    case EventType::Hover:
        set_style_enabled("hover", std::get<EventHover>(event.variant).active);
        break;
    case EventType::Enable:
        set_style_enabled("disabled", !std::get<EventEnable>(event.variant).active);
        // The bar follows the checked state here too: a tab shown again does not look active.
        update_indicator();
        break;
    case EventType::Update:
        // The pulse keeps itself alive: while the focus style is on, an update recolours and
        // queues the next one. Once focus is lost the chain ends here, and the Focus case has
        // already restored the bar.
        if (is_style_enabled("focus")) {
            const Color pulse = get_pulse_color_value(750);
            focus_style_.set_color(pulse);
            if (checked_)
                indicator_->set_background_color(pulse);
            else
                indicator_->set_background_color(TC::Transparent);
            apply_styles();
            queue_update();
        }
        break;
    default:
        break;
    }
}

// --- TabSet ---

TabSet::TabSet(ResourceId id, Element* parent) : Element(id, parent, 0u, "div", false) {
    set_display(Display::Flex);
    set_flex_direction(FlexDirection::Row);
    set_justify_content(JustifyContent::FlexStart);
    set_align_items(AlignItems::Stretch);
    set_gap(0, Unit::Dp);
    set_as_navigation_container(NavigationType::Horizontal);
}
TabSet::~TabSet() = default;

int TabSet::add_tab(std::string_view text) {
    const ContextId context = get_current_context();
    const int index = static_cast<int>(tabs_.size());
    Tab* tab = context.create_element<Tab>(this, index, text, [this](int i) { set_active_tab(i, true); });
    tabs_.push_back(tab);
    if (active_tab_ < 0) {
        active_tab_ = 0;
        tab->set_checked(true);
    } else {
        tab->set_checked(false);
    }
    return static_cast<int>(tabs_.size()) - 1;
}

void TabSet::set_tab_changed_callback(std::function<void(int)> callback) {
    tab_changed_callback_ = std::move(callback);
}

void TabSet::set_active_tab(int index, bool notify) {
    // Choosing the active tab again returns early, without a callback. A negative index passes: -1
    // from find_visible_tab unchecks every tab and reaches the callback, meaning that none is
    // active.
    if (index >= static_cast<int>(tabs_.size()) || index == active_tab_) return;
    active_tab_ = index;
    for (size_t i = 0; i < tabs_.size(); ++i)
        tabs_[i]->set_checked(static_cast<int>(i) == index);
    if (notify && tab_changed_callback_) tab_changed_callback_(active_tab_);
}

void TabSet::focus_active_tab() {
    if (active_tab_ >= 0 && active_tab_ < static_cast<int>(tabs_.size())) tabs_[size_t(active_tab_)]->focus();
}

// Made for steps of 1 and -1, which wrap at the ends. With three tabs, from 2 and step 1 the walk
// tries 0, then 1, and stops on reaching 2. From -1, step 1 begins at 0 and step -1 at 2.
int TabSet::find_visible_tab(int from, int step) const {
    const int count = static_cast<int>(tabs_.size());
    if (count == 0) return -1;
    // At most one round, from any start (a valid one or -1): a walk that meets no
    // visible tab ends instead of circling for ever.
    int current = from;
    for (int walked = 0; walked < count; ++walked) {
        current += step;
        if (current < 0)
            current = count - 1;
        else if (current >= count)
            current = 0;
        if (current == from) break;
        if (tabs_[size_t(current)]->is_visible()) return current;
    }
    if (from >= 0 && from < count && tabs_[size_t(from)]->is_visible()) return from;
    return -1;
}

void TabSet::set_tab_visible(int index, bool visible) {
    if (index < 0 || index >= static_cast<int>(tabs_.size())) return;
    tabs_[size_t(index)]->set_visible(visible);
    // The tab is already hidden when the search starts, so it cannot come back as its own
    // replacement; with no other visible tab the result is -1.
    if (!visible && index == active_tab_) set_active_tab(find_visible_tab(index, 1), true);
}

} // namespace tavrinui
