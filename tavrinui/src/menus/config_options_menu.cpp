// The options page: a scrolling column of option elements, the description panel and,
// for configurations that wait for confirmation, the Apply footer. It writes edits into
// the configuration at once and drains the configuration's interface-update queue on
// every frame, all under the settings lock.
#include <cstdio>
#include <mutex>
#include <utility>

#include "tavrinui/config.hpp"
#include "tavrinui/config_options.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/theme.hpp"

namespace tavrinui {

namespace {
using tavrin::config::Config;
using tavrin::config::ConfigOptionType;
using tavrin::config::ConfigValue;
using tavrin::config::OptionUpdateKind;

// The events the page asks for: Hover for the description panel, Update for the work on every
// frame, and MenuAction for applying without the button.
constexpr uint32_t page_events = events(EventType::Hover, EventType::Update, EventType::MenuAction);
} // namespace

ConfigPageOptionsMenu::ConfigPageOptionsMenu(ResourceId id, Element* parent, Config* config,
                                             bool markup_descriptions)
    : ConfigPage(id, parent, page_events), config_(config), markup_descriptions_(markup_descriptions) {
    set_as_navigation_container(NavigationType::Vertical);
    // Held for the whole build, because the option elements read values, names and flags from the
    // configuration in their constructors.
    std::lock_guard lock(config::settings_mutex());
    render_config_options();
    // Created after the option elements, so on_option_hover() finds no description element while
    // the column is being built.
    description_element_ = get_current_context().create_element<Element>(body->right, 0u, "p", true);
    description_element_->set_typography(theme::Typography::Body);
    description_element_->set_line_height(28, Unit::Dp);
    description_element_->set_padding(8, Unit::Dp);
    show_description("");
    if (config_->get_requires_confirmation()) {
        // The footer must exist before the button is placed in it. Without confirmation neither is
        // created, and apply_button_ stays null, which refresh_apply_button() checks.
        add_footer();
        render_confirmation_footer();
    }
}

ConfigPageOptionsMenu::~ConfigPageOptionsMenu() = default;

// Rebuilds the left column from the schema. The caller must hold the settings lock, since this
// reads the configuration without taking it.
void ConfigPageOptionsMenu::render_config_options() {
    const ContextId context = get_current_context();
    Element* left = body->left;
    left->clear_children();
    left->set_padding(0, Unit::Dp);
    left->set_display(Display::Block);
    left->set_position(Position::Relative);
    left->set_height(100, Unit::Percent);

    Element* list = context.create_element<Element>(left, 0u, "div", false);
    list->set_display(Display::Block);
    list->set_width(100, Unit::Percent);
    list->set_min_height(100, Unit::Percent);
    list->set_max_height(100, Unit::Percent);
    list->set_padding(16, Unit::Dp);
    list->set_overflow_y(Overflow::Auto);
    list->set_as_navigation_container(NavigationType::Vertical);

    // These are plain pointers to children of the list, and the old ones went with
    // clear_children() above, so they must not be kept.
    option_elements_.clear();
    // Set before the loop, because each element receives its own copy of both callbacks when it is
    // created.
    on_hover_callback_ = [this](const std::string& option_id) { on_option_hover(option_id); };
    on_change_callback_ = [this](const std::string& option_id, ConfigValue value) {
        on_option_change(option_id, std::move(value));
    };

    const tavrin::config::ConfigSchema schema = config_->get_config_schema();
    for (size_t i = 0; i < schema.options.size(); ++i) {
        const tavrin::config::ConfigOption& option = schema.options[i];
        ConfigOptionElement* element = nullptr;
        switch (option.type) {
        case ConfigOptionType::Enum:
            element = context.create_element<ConfigOptionEnum>(list, option.id, i, config_,
                                                               on_change_callback_, on_hover_callback_);
            break;
        case ConfigOptionType::Number:
            element = context.create_element<ConfigOptionNumber>(list, option.id, i, config_,
                                                                 on_change_callback_, on_hover_callback_);
            break;
        case ConfigOptionType::String:
            element = context.create_element<ConfigOptionString>(list, option.id, i, config_,
                                                                 on_change_callback_, on_hover_callback_);
            break;
        case ConfigOptionType::Bool:
            element = context.create_element<ConfigOptionBool>(list, option.id, i, config_,
                                                               on_change_callback_, on_hover_callback_);
            break;
        }
        // An option whose type has no case above gets no element, so later positions in
        // option_elements_ fall behind the schema's. With options A, B and C where B is skipped, C
        // is option 2 but element 1. drain_updates() allows for this.
        if (element == nullptr) continue;
        // The elements leave part of their state to the page: the string and bool constructors,
        // for example, do not apply the disabled flag themselves.
        element->update_availability();
        element->update_visibility();
        option_elements_.push_back(element);
    }
}

void ConfigPageOptionsMenu::render_confirmation_footer() {
    footer->set_as_navigation_container(NavigationType::Horizontal);
    apply_button_ = get_current_context().create_element<Button>(footer->right, std::string("Apply"),
                                                                 ButtonStyle::Secondary);
    // Starts disabled; refresh_apply_button() enables it once there is something to apply.
    apply_button_->set_enabled(false);
    apply_button_->set_as_primary_focus(true);
    apply_button_->add_pressed_callback([this] { apply(); });
}

// A linear search by id, returning null if the option has no element. drain_updates() needs it
// only when the index does not lead straight to the right element.
ConfigOptionElement* ConfigPageOptionsMenu::find_option_element(const std::string& option_id) const {
    for (ConfigOptionElement* element : option_elements_)
        if (element->get_option_id() == option_id) return element;
    return nullptr;
}

// The one place that writes the panel, so the choice between markup and plain text holds for
// hovers and for changed descriptions alike. With markup_descriptions_ set, the text is passed on
// as markup, so it must be well formed.
void ConfigPageOptionsMenu::show_description(const std::string& text) {
    if (markup_descriptions_)
        description_element_->set_text_unsafe(text);
    else
        description_element_->set_text(text);
}

void ConfigPageOptionsMenu::on_option_hover(const std::string& option_id) {
    // Checked before the lock is taken: the constructor holds that lock while it builds the
    // elements, and a hover reported at that time ends here.
    if (description_element_ == nullptr) return;
    std::lock_guard lock(config::settings_mutex());
    if (!config_->has_option(option_id)) return;
    // Remembered so that drain_updates() can tell whether a changed description is the one on
    // show.
    hovered_option_id_ = option_id;
    show_description(config_->get_option_by_id(option_id).description);
}

void ConfigPageOptionsMenu::on_option_change(const std::string& option_id, ConfigValue value) {
    // A value writer takes over completely: the page then neither stores nor publishes the value,
    // and the button is left to the next Update event.
    if (value_writer_) {
        value_writer_(option_id, value);
        return;
    }
    {
        // Storing and publishing share one hold, so no other holder of the lock sees the new value
        // before it is published. The block ends before refresh_apply_button(), which takes the
        // same lock itself.
        std::lock_guard lock(config::settings_mutex());
        config_->set_option_value(option_id, value);
        config::publish_config(*config_);
    }
    if (config_->get_requires_confirmation()) refresh_apply_button();
}

// Reached from the button and from the menu action. Call it without the settings lock, as
// refresh_apply_button() takes it.
void ConfigPageOptionsMenu::apply() {
    // Reports a failure itself, once the settings lock is released.
    last_save_failed_ = !config::save_and_report(*config_);
    refresh_apply_button();
}

void ConfigPageOptionsMenu::refresh_apply_button() {
    if (apply_button_ == nullptr) return;
    bool enable;
    {
        std::lock_guard lock(config::settings_mutex());
        // A failed save keeps the button enabled even when no changes are pending, so the user can
        // try again.
        enable = config_->has_pending_changes() || last_save_failed_;
    }
    // This runs on every Update event, so the button is touched only when its state really
    // changes.
    if (apply_button_->own_enabled() != enable) apply_button_->set_enabled(enable);
}

// Brings the elements up to date with changes queued in the configuration. The lock is held to the
// end, because the elements read the configuration again as they update.
void ConfigPageOptionsMenu::drain_updates() {
    std::lock_guard lock(config::settings_mutex());
    if (config_->get_pending_updates().empty()) return;
    // Copied and cleared in one hold: nothing can be appended in between.
    drained_ = config_->get_pending_updates();
    config_->clear_pending_updates();
    const tavrin::config::ConfigSchema& schema = config_->get_config_schema();
    for (const tavrin::config::PendingUpdate& record : drained_) {
        // An index beyond the schema gives an empty id instead of an invalid access. Both cases
        // produce a temporary string, which the reference keeps alive for this pass of the loop.
        const std::string& option_id = record.option_index < schema.options.size()
                                           ? schema.options[record.option_index].id
                                           : std::string();
        ConfigOptionElement* element = nullptr;
        // The index is tried first and confirmed by id, since skipped options shift the elements.
        // With A, B and C where B has no element, record 2 is past the two elements and C is found
        // by id; record 1 meets C, whose id differs, and the search for B finds nothing.
        if (record.option_index < option_elements_.size() &&
            option_elements_[record.option_index]->get_option_id() == option_id)
            element = option_elements_[record.option_index];
        else if (!option_id.empty())
            element = find_option_element(option_id);
        if (element == nullptr) {
            std::printf("Failed to update conf option: '%s'\n", option_id.c_str());
            continue;
        }
        ++applied_records_;
        applied_kinds_ += record.kinds.size();
        // Null for other option types, so the two kinds that concern only enumerations are ignored
        // for them.
        auto* enum_element = dynamic_cast<ConfigOptionEnum*>(element);
        for (OptionUpdateKind kind : record.kinds) {
            switch (kind) {
            case OptionUpdateKind::Disabled:
                element->update_availability();
                break;
            case OptionUpdateKind::Hidden:
                element->update_visibility();
                break;
            case OptionUpdateKind::DisabledReason:
                if (enum_element != nullptr) enum_element->update_disabled_reason();
                break;
            case OptionUpdateKind::EnumValues:
                if (enum_element != nullptr) enum_element->update_value_availability();
                break;
            case OptionUpdateKind::Value:
                element->update_value();
                break;
            case OptionUpdateKind::Description:
                // Other options' descriptions are read from the configuration when they are
                // hovered, so only the last hovered one needs to be shown again.
                if (option_id == hovered_option_id_ && description_element_ != nullptr)
                    show_description(schema.options[record.option_index].description);
                break;
            default:
                break;
            }
        }
    }
    drained_.clear();
}

void ConfigPageOptionsMenu::process_event(const Event& event) {
    switch (event.type) {
    case EventType::MenuAction:
        // Without confirmation, edits are stored as they are made and there is nothing to apply,
        // so the action is ignored.
        if (std::get<EventMenuAction>(event.variant).action == MenuAction::Apply &&
            config_->get_requires_confirmation())
            apply();
        break;
    case EventType::Update:
        // This takes and releases the settings lock before drain_updates() takes it again.
        // queue_update() requests the next Update event, which keeps the page polling.
        refresh_apply_button();
        queue_update();
        drain_updates();
        break;
    case EventType::Hover:
        if (!std::get<EventHover>(event.variant).active && description_element_ != nullptr)
            show_description("");
        break;
    default:
        break;
    }
}

} // namespace tavrinui
