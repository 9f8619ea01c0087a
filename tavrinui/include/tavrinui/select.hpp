#pragma once
// The drop-down list on the document library's select control: a closed box with the
// chosen value and a caret, a focus ring around it, and a list of options that opens
// under it. The change callbacks hear the option the user picked.
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "tavrinui/widgets.hpp"

namespace tavrinui {

struct SelectOption {
    std::string text;  // shown
    std::string value; // identifies the option; the form value
    int32_t data = 0;  // handed back to the change callbacks
};

class Option : public Element {
public:
    Option(ResourceId id, Element* parent, const SelectOption& option);
    ~Option() override;
    std::string_view get_type_name() override { return "Option"; }
    // `active` and the "active" style name.
    void set_active(bool active);
    bool is_active() const { return active_; }
    const SelectOption& get_option() const { return option_; }

protected:
    void process_event(const Event& event) override;

private:
    SelectOption option_;
    Style hover_style_{ResourceId::null()};
    Style focus_style_{ResourceId::null()};
    Style disabled_style_{ResourceId::null()};
    Style active_style_{ResourceId::null()};
    bool active_ = false;
};

class Select : public Element {
public:
    // Moves itself into a wrapper made under `parent`; `value` pre-selects the option with
    // that value (none when it matches nothing).
    Select(ResourceId id, Element* parent, const std::vector<SelectOption>& options,
           const std::string& value);
    ~Select() override;
    std::string_view get_type_name() override { return "Select"; }
    void add_change_callback(std::function<void(const SelectOption&, int)> callback);

    int get_selected_index() const { return selected_index_; }
    Element* get_wrapper() const { return wrapper_; }
    Svg* get_caret() const { return caret_; }
    const std::vector<Option*>& get_option_elements() const { return option_elements_; }
    bool is_list_open() const { return is_open_; }

protected:
    void process_event(const Event& event) override;

private:
    void build_options();

    int selected_index_ = -1;
    std::string value_;
    Element* wrapper_ = nullptr;
    Svg* caret_ = nullptr;
    std::vector<SelectOption> options_;
    std::vector<Option*> option_elements_;
    bool is_open_ = false;
    Style hover_style_{ResourceId::null()};
    Style focus_style_{ResourceId::null()};
    Style wrapper_focus_style_{ResourceId::null()};
    Style disabled_style_{ResourceId::null()};
    Style hover_disabled_style_{ResourceId::null()};
    std::list<std::function<void(const SelectOption&, int)>> change_callbacks_;
};

} // namespace tavrinui
