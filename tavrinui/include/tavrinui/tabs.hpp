#pragma once
// The tab bar: a row of tab buttons of which one is active (checked, with a bar under its
// title). The tabbed modal adds one tab per page and moves the active tab with the menu
// actions; a focused tab pulses.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "tavrinui/widgets.hpp"

namespace tavrinui {

class Tab : public Element {
public:
    Tab(ResourceId id, Element* parent, int index, std::string_view text, std::function<void(int)> callback);
    ~Tab() override;
    std::string_view get_type_name() override { return "Tab"; }
    // `checked`, primary focus, the "checked" style name and the bar.
    void set_checked(bool checked);
    // Enabled, focusable and shown (display block) or hidden (display none, not primary focus).
    void set_visible(bool visible);
    bool is_checked() const { return checked_; }
    bool is_visible() const { return visible_; }
    int get_index() const { return index_; }
    Label* get_label() const { return label_; }
    Element* get_indicator() const { return indicator_; }

protected:
    void process_event(const Event& event) override;

private:
    // The bar: solid while the tab is checked and enabled.
    void update_indicator();

    Style hover_style_{ResourceId::null()};
    Style checked_style_{ResourceId::null()};
    Style focus_style_{ResourceId::null()}; // its text colour pulses while focused
    Style disabled_style_{ResourceId::null()};
    int index_;
    bool checked_ = false;
    std::function<void(int)> pressed_callback_;
    Label* label_ = nullptr;
    Element* indicator_ = nullptr;
    bool visible_ = true;
};

class TabSet : public Element {
public:
    TabSet(ResourceId id, Element* parent);
    ~TabSet() override;
    std::string_view get_type_name() override { return "TabSet"; }
    // Returns the new tab's index; the first tab becomes active without notification.
    int add_tab(std::string_view text);
    void set_tab_changed_callback(std::function<void(int)> callback);
    // Nothing for an index at or beyond the count or equal to the active one; a negative
    // index unchecks every tab.
    void set_active_tab(int index, bool notify);
    void focus_active_tab();
    // The next visible tab from `from` in steps of `step` (wrapping), at most one round:
    // -1 when no tab is visible; `from` itself when it is the only visible one.
    int find_visible_tab(int from, int step) const;
    // Indices out of range are ignored; hiding the active tab activates the next visible
    // one (with notification).
    void set_tab_visible(int index, bool visible);
    int get_active_tab() const { return active_tab_; }
    const std::vector<Tab*>& get_tabs() const { return tabs_; }

private:
    std::vector<Tab*> tabs_;
    std::function<void(int)> tab_changed_callback_;
    int active_tab_ = -1;
};

} // namespace tavrinui
