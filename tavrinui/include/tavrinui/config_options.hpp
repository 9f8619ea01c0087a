#pragma once
// The options page of one option configuration and its option elements. The page shows
// the configuration's options as a scrolling column of elements (name, control, and for
// enumerations a reason line) beside a description panel, and, when the configuration's
// changes wait for confirmation, an "Apply" footer. Every edit goes into the configuration
// at once (as a pending value when confirmation is required); the elements redraw from the
// configuration's queue of interface updates, which the page drains on every frame.
//
// The settings modal builds one page per configuration tab each time the tab is shown;
// the mod menu builds one for a mod's settings. Every access to the configuration from a
// page holds `tavrinui::config::settings_mutex()`.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tavrin/config.hpp"
#include "tavrinui/buttons.hpp"
#include "tavrinui/radio.hpp"
#include "tavrinui/slider.hpp"
#include "tavrinui/toggles.hpp"
#include "tavrinui/widgets.hpp"

namespace tavrinui {

using ConfigChangeCallback =
    std::function<void(const std::string& option_id, tavrin::config::ConfigValue value)>;
using ConfigHoverCallback = std::function<void(const std::string& option_id)>;

// One option of a configuration: its name and the control that edits it. Edits are
// reported through `on_change`, focus and hover through `on_hover`; the element never
// writes the configuration. The value shown is the pending value when the configuration
// requires confirmation, else the current value.
class ConfigOptionElement : public Element {
public:
    ConfigOptionElement(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                        const tavrin::config::Config* config, ConfigChangeCallback on_change,
                        ConfigHoverCallback on_hover);
    ~ConfigOptionElement() override;
    std::string_view get_type_name() override { return "ConfigOptionElement"; }

    // Shows the option's value from the configuration (no change is reported).
    virtual void update_value() = 0;
    // Shows the option's disabled state (and, for enumerations, each value's).
    virtual void update_availability() = 0;
    // Hidden options take no room and are disabled, so they cannot be focused.
    void update_visibility();

    const std::string& get_option_id() const { return option_id_; }
    size_t get_option_index() const { return option_index_; }
    Label* get_name_label() const { return name_label_; }

protected:
    void process_event(const Event& event) override;
    tavrin::config::ConfigValue shown_value() const;
    const tavrin::config::ConfigOption& option() const;
    bool option_disabled() const;

    std::string option_id_;
    size_t option_index_;
    const tavrin::config::Config* config_;
    ConfigChangeCallback on_change_callback_;
    ConfigHoverCallback on_hover_callback_;
    Label* name_label_ = nullptr;
};

// An enumeration: one radio button per entry and a reason line after them.
class ConfigOptionEnum : public ConfigOptionElement {
public:
    ConfigOptionEnum(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                     const tavrin::config::Config* config, ConfigChangeCallback on_change,
                     ConfigHoverCallback on_hover);
    ~ConfigOptionEnum() override;
    std::string_view get_type_name() override { return "ConfigOptionEnum"; }
    // A value that matches no entry checks no button (index = entry count).
    void update_value() override;
    void update_availability() override { update_value_availability(); }
    // The reason line shows the option's disabled reason (plain text; empty when none).
    void update_disabled_reason();
    // All buttons greyed while the option is disabled, else those whose value is disabled.
    void update_value_availability();
    Radio* get_radio() const { return radio_; }
    Label* get_reason_label() const { return reason_label_; }

private:
    Radio* radio_ = nullptr;
    Label* reason_label_ = nullptr;
};

// A number: a slider (a percentage for percent options).
class ConfigOptionNumber : public ConfigOptionElement {
public:
    ConfigOptionNumber(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                       const tavrin::config::Config* config, ConfigChangeCallback on_change,
                       ConfigHoverCallback on_hover);
    ~ConfigOptionNumber() override;
    std::string_view get_type_name() override { return "ConfigOptionNumber"; }
    void update_value() override;
    void update_availability() override;
    Slider* get_slider() const { return slider_; }

private:
    Slider* slider_ = nullptr;
};

// A text: a visible text field.
class ConfigOptionString : public ConfigOptionElement {
public:
    ConfigOptionString(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                       const tavrin::config::Config* config, ConfigChangeCallback on_change,
                       ConfigHoverCallback on_hover);
    ~ConfigOptionString() override;
    std::string_view get_type_name() override { return "ConfigOptionString"; }
    void update_value() override;
    void update_availability() override;
    TextInput* get_text_input() const { return text_input_; }

private:
    TextInput* text_input_ = nullptr;
};

// A switch: the small toggle.
class ConfigOptionBool : public ConfigOptionElement {
public:
    ConfigOptionBool(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                     const tavrin::config::Config* config, ConfigChangeCallback on_change,
                     ConfigHoverCallback on_hover);
    ~ConfigOptionBool() override;
    std::string_view get_type_name() override { return "ConfigOptionBool"; }
    // No animation and no notification.
    void update_value() override;
    void update_availability() override;
    Toggle* get_toggle() const { return toggle_; }

private:
    Toggle* toggle_ = nullptr;
};

class ConfigPageOptionsMenu : public ConfigPage {
public:
    // `markup_descriptions`: descriptions are shown as markup (the settings modal), else as
    // escaped text (mods' own descriptions).
    ConfigPageOptionsMenu(ResourceId id, Element* parent, tavrin::config::Config* config,
                          bool markup_descriptions);
    ~ConfigPageOptionsMenu() override;
    std::string_view get_type_name() override { return "ConfigPageOptionsMenu"; }

    const std::vector<ConfigOptionElement*>& get_option_elements() const { return option_elements_; }
    // The element of the option with that id, or null.
    ConfigOptionElement* find_option_element(const std::string& option_id) const;
    Element* get_description_element() const { return description_element_; }
    const std::string& get_hovered_option_id() const { return hovered_option_id_; }
    // Null when the configuration needs no confirmation.
    Button* get_apply_button() const { return apply_button_; }
    // Where edits go instead of the configuration's own setter (a mod's options: through
    // the mod system, under the lock its readers take). Called without the settings lock.
    void set_value_writer(
        std::function<void(const std::string& option_id, const tavrin::config::ConfigValue& value)> writer) {
        value_writer_ = std::move(writer);
    }
    // The update records, and their kinds, applied by the drains so far.
    size_t applied_update_records() const { return applied_records_; }
    size_t applied_update_kinds() const { return applied_kinds_; }

protected:
    void process_event(const Event& event) override;

private:
    void render_config_options();
    void render_confirmation_footer();
    void on_option_hover(const std::string& option_id);
    void on_option_change(const std::string& option_id, tavrin::config::ConfigValue value);
    void show_description(const std::string& text);
    // Saves (under the settings lock) and reports a failure; Apply stays enabled until a
    // save succeeds.
    void apply();
    void refresh_apply_button();
    void drain_updates();

    tavrin::config::Config* config_;
    bool markup_descriptions_;
    std::vector<ConfigOptionElement*> option_elements_;
    Element* description_element_ = nullptr;
    std::string hovered_option_id_;
    Button* apply_button_ = nullptr;
    ConfigHoverCallback on_hover_callback_;
    ConfigChangeCallback on_change_callback_;
    std::function<void(const std::string&, const tavrin::config::ConfigValue&)> value_writer_;
    bool last_save_failed_ = false;
    size_t applied_records_ = 0;
    size_t applied_kinds_ = 0;
    std::vector<tavrin::config::PendingUpdate> drained_; // reused between frames
};

} // namespace tavrinui
