#pragma once
// The one-of-many choice: a row of uppercase text options, one of them checked (its
// bottom border lit), the focused one pulsing. Enumerated settings and mods use it; its
// input value is the selected index.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "tavrinui/widgets.hpp"

namespace tavrinui {

class RadioOption : public Element {
public:
    RadioOption(ResourceId id, Element* parent, std::string_view text, uint32_t index);
    ~RadioOption() override;
    std::string_view get_type_name() override { return "LabelRadioOption"; }
    void set_pressed_callback(std::function<void(uint32_t)> callback);
    void set_focus_callback(std::function<void(bool)> callback);
    // The "checked" style name and primary focus, both to the value.
    void set_checked(bool checked);
    uint32_t get_index() const { return index_; }

protected:
    void process_event(const Event& event) override;

private:
    Style hover_style_{ResourceId::null()};
    Style checked_style_{ResourceId::null()};
    Style focus_style_{ResourceId::null()}; // its text colour pulses while focused
    Style disabled_style_{ResourceId::null()};
    std::function<void(uint32_t)> pressed_callback_;
    std::function<void(bool)> focus_callback_;
    uint32_t index_;
};

class Radio : public Container {
public:
    Radio(ResourceId id, Element* parent);
    ~Radio() override;
    std::string_view get_type_name() override { return "LabelRadio"; }

    void add_option(std::string_view text);
    // Selects without calling the index-changed callbacks; an index beyond the options is
    // stored with no option checked.
    void set_index(uint32_t index);
    uint32_t get_index() const { return index_; }
    void add_index_changed_callback(std::function<void(uint32_t)> callback);
    void set_focus_callback(std::function<void(bool)> callback);
    const std::vector<RadioOption*>& get_options() const { return options_; }

    ElementValue get_input_value() override { return index_; }
    // An integer is the index; a float or double is truncated toward zero, NaN and
    // negatives giving 0 and values beyond the range 4294967295; nothing: ignored.
    void set_input_value(const ElementValue& value) override;

    // Each applies to the Radio, then to its options: Up and Down to every option, Right to
    // the last one and Left to the first one (the links between options stay).
    void set_nav_auto(NavDirection direction) override;
    void set_nav_none(NavDirection direction) override;
    void set_nav(NavDirection direction, Element* target) override;
    void set_nav_manual(NavDirection direction, std::string_view target) override;

protected:
    void process_event(const Event& event) override;

private:
    // As `set_index`, then the callbacks, unless the index is the selected one already.
    void select_with_notification(uint32_t index);
    template <class Apply> void forward_nav(NavDirection direction, Apply apply);

    std::vector<RadioOption*> options_;
    uint32_t index_ = 0;
    std::vector<std::function<void(uint32_t)>> index_changed_callbacks_;
    std::function<void(bool)> focus_callback_;
};

} // namespace tavrinui
