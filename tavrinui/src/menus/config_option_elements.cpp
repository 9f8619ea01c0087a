// The option elements of an options page: name, control, and for enumerations a reason
// line. They read the configuration only while the page holds the settings lock (the
// page builds them and calls their updates under it).
#include <utility>

#include "tavrinui/config_options.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/theme.hpp"

namespace tavrinui {

namespace {
using tavrin::config::ConfigOptionEnumOption;
using tavrin::config::ConfigValue;
} // namespace

// --- ConfigOptionElement ---

ConfigOptionElement::ConfigOptionElement(ResourceId id, Element* parent, std::string option_id,
                                         size_t option_index, const tavrin::config::Config* config,
                                         ConfigChangeCallback on_change, ConfigHoverCallback on_hover)
    : Element(id, parent, events(EventType::Focus, EventType::Hover), "div", false),
      option_id_(std::move(option_id)), option_index_(option_index), config_(config),
      on_change_callback_(std::move(on_change)), on_hover_callback_(std::move(on_hover)) {
    // The part shared by the option elements: a full-width column with the name label created
    // first. The derived constructors run after this one and add their control, so they can rely
    // on name_label_, the callbacks and config_ being set.
    set_display(Display::Flex);
    set_position(Position::Relative);
    set_flex_direction(FlexDirection::Column);
    set_align_items(AlignItems::FlexStart);
    set_justify_content(JustifyContent::FlexStart);
    set_padding(12, Unit::Dp);
    set_height_auto();
    set_width(100, Unit::Percent);
    set_as_navigation_container(NavigationType::Auto);

    const ContextId context = get_current_context();
    const std::string& name = option().name;
    if (!name.empty()) {
        name_label_ = context.create_element<Label>(this, std::string_view(name), theme::Typography::LabelMD);
        name_label_->set_margin_bottom(8, Unit::Dp);
    } else {
        // An unnamed option still gets a label, so name_label_ is set on both paths; the enum,
        // string and bool constructors change its margin without a null check. With no text to
        // show, the top padding of 12 Dp is dropped too.
        name_label_ = context.create_element<Label>(this, theme::Typography::LabelMD);
        set_padding_top(0, Unit::Dp);
    }
    // Runs last because it may replace the Flex display set above with None, so an option that
    // starts hidden is hidden as soon as it is built.
    update_visibility();
}

ConfigOptionElement::~ConfigOptionElement() = default;

// Display and enabled state change together, so a hidden option takes no room in the column and is
// also disabled. This acts on the element itself. The enabled state of its control comes from the
// option's disabled flag and is set separately, so hiding and disabling stay independent.
void ConfigOptionElement::update_visibility() {
    const bool hidden = config_->is_option_hidden(option_index_);
    set_display(hidden ? Display::None : Display::Flex);
    set_enabled(!hidden);
}

// Focus and hover both end in the hover callback, so reaching an option without the mouse shows
// its description as well. Only the start of either is reported; the page handles the end of a
// hover itself.
void ConfigOptionElement::process_event(const Event& event) {
    switch (event.type) {
    case EventType::Focus:
        if (std::get<EventFocus>(event.variant).active) {
            if (on_hover_callback_) on_hover_callback_(option_id_);
            // Only focus scrolls: it can move to an option outside the visible part of the list,
            // while a hovered option is already under the pointer.
            scroll_into_view(false);
        }
        break;
    case EventType::Hover:
        if (std::get<EventHover>(event.variant).active && on_hover_callback_) on_hover_callback_(option_id_);
        break;
    default:
        break;
    }
}

// Where changes wait for confirmation, the control shows the temporary value, so an edit that is
// not yet applied stays visible. Each update_value() takes one type out of the result with
// std::get, which throws std::bad_variant_access if the option holds another type than its control
// expects.
ConfigValue ConfigOptionElement::shown_value() const {
    return config_->get_requires_confirmation() ? config_->get_temp_option_value(option_id_)
                                                : config_->get_option_value(option_id_);
}

// Looked up by index on each call and not cached. The reference comes from the configuration, so
// use it within the same hold of the settings lock and do not store it.
const tavrin::config::ConfigOption& ConfigOptionElement::option() const {
    return config_->get_option(option_index_);
}

bool ConfigOptionElement::option_disabled() const {
    return config_->is_option_disabled(option_index_);
}

// --- ConfigOptionEnum ---

ConfigOptionEnum::ConfigOptionEnum(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                                   const tavrin::config::Config* config, ConfigChangeCallback on_change,
                                   ConfigHoverCallback on_hover)
    : ConfigOptionElement(id, parent, std::move(option_id), option_index, config, std::move(on_change),
                          std::move(on_hover)) {
    name_label_->set_margin_bottom(4, Unit::Dp);
    const ContextId context = get_current_context();
    // The row puts the radio and the reason label side by side, while the name stays above them as
    // a child of the outer column.
    Element* row = context.create_element<Element>(this, 0u, "div", false);
    row->set_display(Display::Flex);
    row->set_flex_direction(FlexDirection::Row);
    row->set_align_items(AlignItems::Center);
    row->set_justify_content(JustifyContent::FlexStart);
    row->set_width(100, Unit::Percent);
    row->set_gap(12, Unit::Dp);

    radio_ = context.create_element<Radio>(row);
    // The radio has a focus of its own, so it reports to the same hover callback as the
    // surrounding element and the description follows focus on either.
    radio_->set_focus_callback([this](bool active) {
        if (active && on_hover_callback_) on_hover_callback_(option_id_);
    });
    // One copied list feeds both the values vector and the radio buttons below, which keeps them
    // in the same order: button i stands for values[i].
    const std::vector<ConfigOptionEnumOption> entries =
        std::get<tavrin::config::ConfigOptionEnum>(option().variant).options;
    std::vector<uint32_t> values;
    for (const ConfigOptionEnumOption& entry : entries)
        values.push_back(entry.value);
    // The radio reports a position, the configuration stores a value. With entry values 0, 2 and
    // 5, picking the third button gives index 2 and reports 5. The values are captured by copy, so
    // the callback reads nothing from the configuration. The bound check drops the
    // one-past-the-end index that update_value() uses for an unknown value.
    radio_->add_index_changed_callback([this, values](uint32_t index) {
        if (index < values.size() && on_change_callback_)
            on_change_callback_(option_id_, ConfigValue{values[index]});
    });
    reason_label_ = context.create_element<Label>(row, theme::Typography::LabelXSM);
    reason_label_->set_color(theme::Color::Primary);
    for (const ConfigOptionEnumOption& entry : entries)
        radio_->add_option(entry.name);
    // These three need the buttons and the reason label to exist, since they address buttons by
    // position and write the label's text.
    update_value();
    update_disabled_reason();
    update_value_availability();
}

ConfigOptionEnum::~ConfigOptionEnum() = default;

// The reverse of the callback's mapping, from value to position; the first match wins if a value
// occurs twice. With entry values 0, 2 and 5, a stored 2 gives index 1, while a stored 4 matches
// nothing and gives 3, the entry count.
void ConfigOptionEnum::update_value() {
    const auto& entries = std::get<tavrin::config::ConfigOptionEnum>(option().variant).options;
    const uint32_t value = std::get<uint32_t>(shown_value());
    uint32_t index = static_cast<uint32_t>(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].value == value) {
            index = static_cast<uint32_t>(i);
            break;
        }
    }
    radio_->set_index(index);
}

void ConfigOptionEnum::update_disabled_reason() {
    reason_label_->set_text(config_->get_option_disabled_reason(option_index_));
}

// A button is enabled only if neither the whole option nor its own value is disabled. Values that
// are disabled singly therefore stay off when the option as a whole is enabled again.
void ConfigOptionEnum::update_value_availability() {
    const auto& entries = std::get<tavrin::config::ConfigOptionEnum>(option().variant).options;
    const bool disabled = option_disabled();
    const std::vector<RadioOption*>& buttons = radio_->get_options();
    for (size_t i = 0; i < buttons.size() && i < entries.size(); ++i) {
        // Disabled values are kept by value, so entries are asked by their value.
        buttons[i]->set_enabled(!disabled &&
                                !config_->is_enum_option_value_disabled(option_index_, entries[i].value));
    }
}

// --- ConfigOptionNumber ---

ConfigOptionNumber::ConfigOptionNumber(ResourceId id, Element* parent, std::string option_id,
                                       size_t option_index, const tavrin::config::Config* config,
                                       ConfigChangeCallback on_change, ConfigHoverCallback on_hover)
    : ConfigOptionElement(id, parent, std::move(option_id), option_index, config, std::move(on_change),
                          std::move(on_hover)) {
    const auto& number = std::get<tavrin::config::ConfigOptionNumber>(option().variant);
    slider_ = get_current_context().create_element<Slider>(this, number.percent ? SliderType::Percent
                                                                                : SliderType::Double);
    slider_->set_width(100, Unit::Percent);
    slider_->set_max_width(512, Unit::Dp);
    // Range, step and precision are set before update_value() below, so the first value meets the
    // option's own limits and not the slider's defaults.
    slider_->set_min_value(number.min);
    slider_->set_max_value(number.max);
    slider_->set_step_value(number.step);
    slider_->set_precision(number.precision);
    // The value is passed on as a double, the same type that update_value() takes out again.
    slider_->add_value_changed_callback([this](double value) {
        if (on_change_callback_) on_change_callback_(option_id_, ConfigValue{value});
    });
    slider_->set_focus_callback([this](bool active) {
        if (active && on_hover_callback_) on_hover_callback_(option_id_);
    });
    update_value();
    update_availability();
}

ConfigOptionNumber::~ConfigOptionNumber() = default;

void ConfigOptionNumber::update_value() {
    slider_->set_value(std::get<double>(shown_value()));
}

void ConfigOptionNumber::update_availability() {
    slider_->set_enabled(!option_disabled());
}

// --- ConfigOptionString ---

ConfigOptionString::ConfigOptionString(ResourceId id, Element* parent, std::string option_id,
                                       size_t option_index, const tavrin::config::Config* config,
                                       ConfigChangeCallback on_change, ConfigHoverCallback on_hover)
    : ConfigOptionElement(id, parent, std::move(option_id), option_index, config, std::move(on_change),
                          std::move(on_hover)) {
    name_label_->set_margin_bottom(4, Unit::Dp);
    text_input_ = get_current_context().create_element<TextInput>(this, true);
    text_input_->set_width(100, Unit::Percent);
    text_input_->set_max_width(100, Unit::Percent);
    update_value();
    // Attached after the first value is shown, so that showing it reports no edit.
    text_input_->add_text_changed_callback([this](const std::string& text) {
        // A copy of the text goes into the ConfigValue, so the receiver does not depend on the
        // input's own string.
        if (on_change_callback_) on_change_callback_(option_id_, ConfigValue{text});
    });
    text_input_->set_focus_callback([this](bool active) {
        if (active && on_hover_callback_) on_hover_callback_(option_id_);
    });
}

ConfigOptionString::~ConfigOptionString() = default;

void ConfigOptionString::update_value() {
    text_input_->set_text(std::get<std::string>(shown_value()));
}

// The constructor does not call this; the page does so right after creating the element, and again
// for each Disabled record in the update queue.
void ConfigOptionString::update_availability() {
    text_input_->set_enabled(!option_disabled());
}

// --- ConfigOptionBool ---

ConfigOptionBool::ConfigOptionBool(ResourceId id, Element* parent, std::string option_id, size_t option_index,
                                   const tavrin::config::Config* config, ConfigChangeCallback on_change,
                                   ConfigHoverCallback on_hover)
    : ConfigOptionElement(id, parent, std::move(option_id), option_index, config, std::move(on_change),
                          std::move(on_hover)) {
    name_label_->set_margin_bottom(4, Unit::Dp);
    toggle_ = get_current_context().create_element<Toggle>(this, false); // the small one
    // The first value is shown before the callback is attached, so building the element reports no
    // edit.
    update_value();
    toggle_->add_checked_callback([this](bool checked) {
        if (on_change_callback_) on_change_callback_(option_id_, ConfigValue{checked});
    });
}

ConfigOptionBool::~ConfigOptionBool() = default;

void ConfigOptionBool::update_value() {
    toggle_->set_checked(std::get<bool>(shown_value()), false, false, false);
}

void ConfigOptionBool::update_availability() {
    toggle_->set_enabled(!option_disabled());
}

} // namespace tavrinui
