/*
 * Holds a set of typed options with their values, and the disabled and hidden state that follows
 * from those values. Options are added first, because dependencies and change callbacks refer to
 * them by index. set_option_value writes to the current map, or to the pending map when
 * confirmation is required, then runs the option's change callback and lets evaluate_rules refresh
 * its dependents. Pending values become current through commit_index and are dropped by
 * revert_pending. Changes in what is presented collect in pending_updates, one entry per option.
 */
#include "tavrin/config.hpp"

#include <algorithm>
#include <stdexcept>

namespace tavrin::config {

namespace {

// Does not depend on the locale and passes every byte outside A to Z through, so UTF-8 sequences
// survive. 'Q' is 16 past 'A' and becomes 'q', 16 past 'a'.
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool equals_ignoring_ascii_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

} // namespace

// ---- Enumeration choices -------------------------------------------------------------

std::optional<ConfigOptionEnumOption> ConfigOptionEnum::find_option_from_key(const std::string& key) const {
    // Letter case is ignored, so a stored "high" finds a choice declared as "High". If several
    // keys match, the first in declaration order wins.
    for (const auto& option : options) {
        if (equals_ignoring_ascii_case(option.key, key)) return option;
    }
    return std::nullopt;
}

std::optional<ConfigOptionEnumOption> ConfigOptionEnum::find_option_from_value(uint32_t value) const {
    for (const auto& option : options) {
        if (option.value == value) return option;
    }
    return std::nullopt;
}

// Key and value must both be new, since lookups run in both directions. With "Low" = 0 present,
// "LOW" = 5 is refused for its key and "Mid" = 0 for its value.
bool ConfigOptionEnum::can_add_option(const std::string& key, uint32_t value) const {
    if (options.empty()) return true;
    return !find_option_from_key(key) && !find_option_from_value(value);
}

// Text other than these three words counts as false, including an empty string and "1"; "ON" is
// true because case is ignored.
bool parse_bool_word(const std::string& text) {
    return equals_ignoring_ascii_case(text, "true") || equals_ignoring_ascii_case(text, "on") ||
           equals_ignoring_ascii_case(text, "yes");
}

// Stores a rule from both ends: the source leads to its dependents, and the dependent leads to the
// source values that trigger it. evaluate_rules walks the first map and looks in the second.
void add_option_dependency(OptionDependencyMap& rules, size_t dependent_index, size_t source_index,
                           const std::vector<ConfigValue>& values) {
    rules.dependents[source_index].insert(dependent_index);
    rules.dependency_values[dependent_index] = values;
}

// The variant must hold the record that matches the type, otherwise std::get throws. The empty
// value at the end is reached only by a type outside the four cases.
ConfigValue option_default_value(const ConfigOption& option) {
    switch (option.type) {
    case ConfigOptionType::Enum:
        return std::get<ConfigOptionEnum>(option.variant).default_value;
    case ConfigOptionType::Number:
        return std::get<ConfigOptionNumber>(option.variant).default_value;
    case ConfigOptionType::String:
        return std::get<ConfigOptionString>(option.variant).default_value;
    case ConfigOptionType::Bool:
        return std::get<ConfigOptionBool>(option.variant).default_value;
    }
    return std::monostate{};
}

// ---- Construction and schema ---------------------------------------------------------

Config::Config(std::string name_, std::string id_, bool requires_confirmation_)
    : name(std::move(name_)), id(std::move(id_)), requires_confirmation(requires_confirmation_),
      file_name(id + ".json") {}

Config::Config() : name("Mod Config"), is_mod_config(true) {}

// The id and the file name change together, so later loads and saves use the new file. A file
// already written under the old id is not renamed.
void Config::set_id(const std::string& new_id) {
    id = new_id;
    file_name = new_id + ".json";
}

void Config::set_mod_version(const std::string& version) {
    mod_version = version;
}

void Config::add_option(const ConfigOption& option) {
    // Validates that the type and the per-type record agree (throws bad_variant_access).
    ConfigValue default_value = option_default_value(option);
    // The default was read before this point, so a mismatched record throws while the schema and
    // the value maps are still untouched.
    schema.options.push_back(option);
    // The index is taken after the push: the first option gets 1 - 1 = 0.
    schema.options_by_id[option.id] = schema.options.size() - 1;
    option_values[option.id] = default_value;
    // Starting the pending value equal to the current one means a new option does not count as
    // modified.
    if (requires_confirmation) temp_option_values[option.id] = default_value;
}

void Config::add_enum_option(const std::string& option_id, const std::string& option_name,
                             const std::string& description,
                             const std::vector<ConfigOptionEnumOption>& choices, uint32_t default_value,
                             bool hidden) {
    add_option(ConfigOption{option_id, option_name, description, hidden, ConfigOptionType::Enum,
                            ConfigOptionEnum{choices, default_value}});
}

void Config::add_number_option(const std::string& option_id, const std::string& option_name,
                               const std::string& description, double min, double max, double step,
                               int32_t precision, bool percent, double default_value, bool hidden) {
    add_option(ConfigOption{option_id, option_name, description, hidden, ConfigOptionType::Number,
                            ConfigOptionNumber{min, max, step, precision, percent, default_value}});
}

// The range is 0 to 100 in steps of 1. Precision 0 also makes saving truncate to an integer, so
// 62.7 is written as 62.
void Config::add_percent_option(const std::string& option_id, const std::string& option_name,
                                const std::string& description, bool hidden, double default_value) {
    add_number_option(option_id, option_name, description, 0, 100, 1, 0, true, default_value, hidden);
}

void Config::add_string_option(const std::string& option_id, const std::string& option_name,
                               const std::string& description, const std::string& default_value,
                               bool hidden) {
    add_option(ConfigOption{option_id, option_name, description, hidden, ConfigOptionType::String,
                            ConfigOptionString{default_value}});
}

void Config::add_bool_option(const std::string& option_id, const std::string& option_name,
                             const std::string& description, bool default_value, bool hidden) {
    add_option(ConfigOption{option_id, option_name, description, hidden, ConfigOptionType::Bool,
                            ConfigOptionBool{default_value}});
}

// Both options must already be in the schema, because at() throws std::out_of_range for an unknown
// id. The rule first takes effect when the source is next evaluated, not here.
void Config::add_option_disable_dependency(const std::string& dependent_id, const std::string& source_id,
                                           const std::vector<ConfigValue>& values) {
    add_option_dependency(schema.disable_dependencies, schema.options_by_id.at(dependent_id),
                          schema.options_by_id.at(source_id), values);
}

void Config::add_option_hide_dependency(const std::string& dependent_id, const std::string& source_id,
                                        const std::vector<ConfigValue>& values) {
    add_option_dependency(schema.hide_dependencies, schema.options_by_id.at(dependent_id),
                          schema.options_by_id.at(source_id), values);
}

// Serializers and deserializers are keyed by id, not by index, so they can be set before the
// option itself is added. An empty function falls back to the built-in conversion.
void Config::set_option_serializer(const std::string& option_id, OptionSerializer serializer) {
    option_serializers[option_id] = std::move(serializer);
}

void Config::set_option_deserializer(const std::string& option_id, OptionDeserializer deserializer) {
    option_deserializers[option_id] = std::move(deserializer);
}

// Each option has one callback, and a later call replaces it. The option must exist first, as an
// unknown id is ignored without an error.
void Config::add_option_change_callback(const std::string& option_id, OptionChangeCallback callback) {
    if (auto index = index_of(option_id)) option_change_callbacks[*index] = std::move(callback);
}

// ---- Reading -------------------------------------------------------------------------

std::optional<size_t> Config::index_of(const std::string& option_id) const {
    auto it = schema.options_by_id.find(option_id);
    if (it == schema.options_by_id.end()) return std::nullopt;
    return it->second;
}

const ConfigOption& Config::get_option(size_t index) const {
    if (index >= schema.options.size()) {
        throw std::out_of_range("Option index out of range: " + std::to_string(index));
    }
    return schema.options[index];
}

const ConfigOption& Config::get_option_by_id(const std::string& option_id) const {
    auto index = index_of(option_id);
    if (!index) throw std::out_of_range("Option ID not found: " + option_id);
    return schema.options[*index];
}

bool Config::has_option(const std::string& option_id) const {
    return index_of(option_id).has_value();
}

ConfigValue Config::get_option_default_value(const std::string& option_id) const {
    auto index = index_of(option_id);
    if (!index) return std::monostate{};
    return option_default_value(schema.options[*index]);
}

// Looks up with find, so reading a missing value yields the default without adding an entry to the
// store.
ConfigValue Config::stored_or_default(const std::unordered_map<std::string, ConfigValue>& store,
                                      const ConfigOption& option) const {
    auto it = store.find(option.id);
    if (it != store.end()) return it->second;
    return option_default_value(option);
}

ConfigValue Config::get_option_value(const std::string& option_id) const {
    auto index = index_of(option_id);
    // An empty value marks an unknown id, which callers can tell apart from a known option at its
    // default.
    if (!index) return std::monostate{};
    return stored_or_default(option_values, schema.options[*index]);
}

// Meaningful when confirmation is required. Otherwise the pending map is not filled, and a known
// option gives its default.
ConfigValue Config::get_temp_option_value(const std::string& option_id) const {
    auto index = index_of(option_id);
    if (!index) return std::monostate{};
    return stored_or_default(temp_option_values, schema.options[*index]);
}

bool Config::is_option_disabled(size_t index) const {
    return disabled_options.contains(index);
}

// An option is hidden either permanently by its schema flag or for now through hidden_options. The
// bounds check lets an index past the end skip the flag.
bool Config::is_option_hidden(size_t index) const {
    if (index < schema.options.size() && schema.options[index].hidden) return true;
    return hidden_options.contains(index);
}

std::string Config::get_option_disabled_reason(size_t index) const {
    auto it = disabled_reasons.find(index);
    return it == disabled_reasons.end() ? std::string() : it->second;
}

bool Config::is_enum_option_value_disabled(size_t index, uint32_t value) const {
    auto it = disabled_enum_values.find(index);
    return it != disabled_enum_values.end() && it->second.contains(value);
}

// ---- Changing values -----------------------------------------------------------------

void Config::run_change_callback(size_t index, const ConfigValue& new_value, const ConfigValue& old_value,
                                 OptionChangeKind kind) {
    auto it = option_change_callbacks.find(index);
    if (it == option_change_callbacks.end() || !it->second) return;
    // Loading passes the same value as old and new, so it must bypass the equality test or its
    // callbacks would not run. For other kinds the test also stops a callback that sets its own
    // option to the same value again.
    if (kind != OptionChangeKind::Loaded && new_value == old_value) return;
    it->second(new_value, old_value, kind);
}

// The value is stored as given, without a range check. It must hold the alternative for the
// option's type, since saving reads it with std::get, which throws on a mismatch.
void Config::set_option_value(const std::string& option_id, const ConfigValue& value) {
    // Unknown ids are ignored so that the value maps only ever hold the schema's options.
    auto index = index_of(option_id);
    if (!index) return;
    auto& store = requires_confirmation ? temp_option_values : option_values;

    // Stays empty when the store has no entry yet, so the first real value differs from it and the
    // callback runs.
    ConfigValue previous;
    if (auto it = store.find(option_id); it != store.end()) previous = it->second;
    store[option_id] = value;

    const ConfigOption& option = schema.options[*index];
    if (requires_confirmation) {
        // Modified means different from the current value, not merely touched. With 50 current,
        // setting 80 marks the option and setting 50 again unmarks it.
        if (stored_or_default(temp_option_values, option) != stored_or_default(option_values, option)) {
            modified_options.insert(*index);
        } else {
            modified_options.erase(*index);
        }
        run_change_callback(*index, value, previous, OptionChangeKind::Pending);
    } else {
        run_change_callback(*index, value, previous, OptionChangeKind::Current);
    }
    // Runs after the store is updated, because evaluate_rules reads the value back from there.
    evaluate_rules(*index);
}

void Config::update_option_value(const std::string& option_id, const ConfigValue& value) {
    set_option_value(option_id, value);
    // Only this path queues a Value update; set_option_value alone leaves that out, which suits a
    // caller that already displays the new value.
    if (auto index = index_of(option_id)) queue_update(*index, OptionUpdateKind::Value);
}

// The index must be valid, as it is not checked. With 50 current and 80 pending, 80 is stored
// first and the callback then gets (80, 50, Current), so it can already read the new value. The
// same change was reported earlier as Pending.
void Config::commit_index(size_t index) {
    const ConfigOption& option = schema.options[index];
    ConfigValue committed = stored_or_default(temp_option_values, option);
    ConfigValue previous = stored_or_default(option_values, option);
    option_values[option.id] = committed;
    run_change_callback(index, committed, previous, OptionChangeKind::Current);
    modified_options.erase(index);
}

void Config::commit_option(const std::string& option_id) {
    if (auto index = index_of(option_id)) commit_index(*index);
}

void Config::revert_pending() {
    if (!requires_confirmation) return;
    modified_options.clear();
    // Callbacks run while the loop is still going, so one that reads a later option's pending
    // value can still see the value about to be dropped.
    for (size_t i = 0; i < schema.options.size(); i++) {
        const ConfigOption& option = schema.options[i];
        ConfigValue current = stored_or_default(option_values, option);
        ConfigValue previous = stored_or_default(temp_option_values, option);
        temp_option_values[option.id] = current;
        run_change_callback(i, current, previous, OptionChangeKind::Pending);
    }
    for (size_t i = 0; i < schema.options.size(); i++)
        queue_update(i, OptionUpdateKind::Value);
    // Rules wait until every pending value is restored, so the disabled and hidden states match
    // the values that were kept.
    for (size_t i = 0; i < schema.options.size(); i++)
        evaluate_rules(i);
}

// Compares the source's value with each dependent's trigger list, using the pending value when
// confirmation is required. With the list {false}, setting the source to false disables the
// dependent and setting it to true enables it again. Only values count, not the source's own
// disabled or hidden state, so effects do not cascade.
void Config::evaluate_rules(size_t source_index) {
    if (source_index >= schema.options.size()) return;
    const ConfigOption& source = schema.options[source_index];
    ConfigValue effective = requires_confirmation ? stored_or_default(temp_option_values, source)
                                                  : stored_or_default(option_values, source);

    auto affected = [&](const OptionDependencyMap& rules, size_t dependent) {
        auto it = rules.dependency_values.find(dependent);
        if (it == rules.dependency_values.end()) return false;
        // Variant equality needs the same type as well as the same value: a uint32_t 1 in the list
        // does not match a double 1.0.
        return std::find(it->second.begin(), it->second.end(), effective) != it->second.end();
    };

    if (auto it = schema.disable_dependencies.dependents.find(source_index);
        it != schema.disable_dependencies.dependents.end()) {
        for (size_t dependent : it->second) {
            set_option_disabled(dependent, affected(schema.disable_dependencies, dependent));
        }
    }
    if (auto it = schema.hide_dependencies.dependents.find(source_index);
        it != schema.hide_dependencies.dependents.end()) {
        for (size_t dependent : it->second) {
            set_option_hidden(dependent, affected(schema.hide_dependencies, dependent));
        }
    }
}

// ---- Presentation state --------------------------------------------------------------

void Config::queue_update(size_t index, OptionUpdateKind kind) {
    for (auto& entry : pending_updates) {
        if (entry.option_index == index) {
            entry.kinds.push_back(kind);
            return;
        }
    }
    pending_updates.push_back(PendingUpdate{index, {kind}});
}

void Config::set_option_disabled(size_t index, bool disabled) {
    // insert and erase report whether the set really changed, so evaluating a rule again with the
    // same outcome queues nothing.
    bool changed = disabled ? disabled_options.insert(index).second : disabled_options.erase(index) > 0;
    if (changed) queue_update(index, OptionUpdateKind::Disabled);
}

// Shares its state with the disable rules, so for an option that has one, the next evaluation of
// its source overrides what is set here.
void Config::set_option_disabled(const std::string& option_id, bool disabled) {
    if (auto index = index_of(option_id)) set_option_disabled(*index, disabled);
}

void Config::set_option_hidden(size_t index, bool hidden) {
    // The schema flag wins: such an option cannot be shown by a rule or a call, so there is
    // nothing to record or queue.
    if (index < schema.options.size() && schema.options[index].hidden) return;
    bool changed = hidden ? hidden_options.insert(index).second : hidden_options.erase(index) > 0;
    if (changed) queue_update(index, OptionUpdateKind::Hidden);
}

void Config::set_option_hidden(const std::string& option_id, bool hidden) {
    if (auto index = index_of(option_id)) set_option_hidden(*index, hidden);
}

void Config::set_option_disabled_reason(const std::string& option_id, const std::string& reason) {
    auto index = index_of(option_id);
    if (!index) return;
    disabled_reasons[*index] = reason;
    queue_update(*index, OptionUpdateKind::DisabledReason);
}

// Overwrites the text in the schema itself, so the earlier description is not kept.
void Config::set_option_description(const std::string& option_id, const std::string& description) {
    auto index = index_of(option_id);
    if (!index) return;
    schema.options[*index].description = description;
    queue_update(*index, OptionUpdateKind::Description);
}

void Config::set_enum_option_value_disabled(const std::string& option_id, uint32_t value, bool disabled) {
    auto index = index_of(option_id);
    if (!index) return;
    // Creates an empty set if there is none, which reads the same as no disabled values. The
    // update is queued even when the set ends up unchanged.
    auto& values = disabled_enum_values[*index];
    if (disabled) {
        values.insert(value);
    } else {
        values.erase(value);
    }
    queue_update(*index, OptionUpdateKind::EnumValues);
}

} // namespace tavrin::config
