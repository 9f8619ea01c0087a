#pragma once
// Option configuration store: the model behind every settings page and every mod's
// settings, and its JSON file form.
//
// The store has no lock: callers serialise their use of one configuration. Change
// callbacks run on the thread that made the change.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavrin::config {

// Index order: nothing, u32 (enumeration value), double (number), string, bool.
using ConfigValue = std::variant<std::monostate, uint32_t, double, std::string, bool>;

enum class ConfigOptionType : int32_t {
    Enum = 1,
    Number = 2,
    String = 3,
    Bool = 4,
};

struct ConfigOptionEnumOption {
    uint32_t value = 0;
    std::string key;  // stored in the file
    std::string name; // shown on the page
};

struct ConfigOptionEnum {
    std::vector<ConfigOptionEnumOption> options;
    uint32_t default_value = 0;

    // First choice whose key equals `key`, ignoring ASCII letter case.
    std::optional<ConfigOptionEnumOption> find_option_from_key(const std::string& key) const;
    // First choice with that value.
    std::optional<ConfigOptionEnumOption> find_option_from_value(uint32_t value) const;
    // True when the list is empty, or neither the key (ignoring case) nor the value is taken.
    bool can_add_option(const std::string& key, uint32_t value) const;
};

struct ConfigOptionNumber {
    double min = 0.0;
    double max = 0.0;
    double step = 0.0;
    int32_t precision = 0; // digits after the point; 0 stores an integer
    bool percent = false;
    double default_value = 0.0;
};

struct ConfigOptionString {
    std::string default_value;
};

struct ConfigOptionBool {
    bool default_value = false;
};

using ConfigOptionVariant =
    std::variant<ConfigOptionEnum, ConfigOptionNumber, ConfigOptionString, ConfigOptionBool>;

struct ConfigOption {
    std::string id;
    std::string name;
    std::string description;
    bool hidden = false;
    ConfigOptionType type = ConfigOptionType::Bool;
    ConfigOptionVariant variant;
};

struct OptionDependencyMap {
    // source option index -> indices of the options that depend on it
    std::map<size_t, std::set<size_t>> dependents;
    // dependent option index -> the source values for which it is affected
    std::map<size_t, std::vector<ConfigValue>> dependency_values;
};

struct ConfigSchema {
    std::vector<ConfigOption> options;
    std::unordered_map<std::string, size_t> options_by_id;
    OptionDependencyMap disable_dependencies;
    OptionDependencyMap hide_dependencies;
};

enum class OptionChangeKind : int32_t {
    Loaded = 0,
    Pending = 1,
    Current = 2,
};

enum class OptionUpdateKind : uint32_t {
    Disabled = 0,
    Hidden = 1,
    DisabledReason = 2,
    EnumValues = 3,
    Value = 4,
    Description = 5,
};

struct PendingUpdate {
    size_t option_index = 0;
    std::vector<OptionUpdateKind> kinds;
};

using OptionChangeCallback =
    std::function<void(ConfigValue new_value, ConfigValue old_value, OptionChangeKind kind)>;
using OptionDeserializer = std::function<ConfigValue(const nlohmann::json& stored)>;
using OptionSerializer = std::function<nlohmann::json(const ConfigValue& value)>;
using ConfigValidator = std::function<bool(nlohmann::json& document)>;

// Registers the rule "dependent is affected while source holds one of `values`".
// Registering a dependent again replaces its value list.
void add_option_dependency(OptionDependencyMap& rules, size_t dependent_index, size_t source_index,
                           const std::vector<ConfigValue>& values);

// "true", "on" and "yes", in any ASCII case, are true; everything else is false.
bool parse_bool_word(const std::string& text);

class Config {
public:
    // A settings page's configuration, stored as "<id>.json".
    Config(std::string name, std::string id, bool requires_confirmation);
    // A mod's configuration ("Mod Config"); its id is set later.
    Config();

    void set_id(const std::string& id);
    void set_mod_version(const std::string& version);

    // Schema building, in the order the page shows the options.
    void add_option(const ConfigOption& option);
    void add_enum_option(const std::string& id, const std::string& name, const std::string& description,
                         const std::vector<ConfigOptionEnumOption>& choices, uint32_t default_value,
                         bool hidden = false);
    void add_number_option(const std::string& id, const std::string& name, const std::string& description,
                           double min, double max, double step, int32_t precision, bool percent,
                           double default_value, bool hidden = false);
    void add_percent_option(const std::string& id, const std::string& name, const std::string& description,
                            bool hidden, double default_value);
    void add_string_option(const std::string& id, const std::string& name, const std::string& description,
                           const std::string& default_value, bool hidden = false);
    void add_bool_option(const std::string& id, const std::string& name, const std::string& description,
                         bool default_value, bool hidden = false);
    void add_option_disable_dependency(const std::string& dependent_id, const std::string& source_id,
                                       const std::vector<ConfigValue>& values);
    void add_option_hide_dependency(const std::string& dependent_id, const std::string& source_id,
                                    const std::vector<ConfigValue>& values);
    void set_option_serializer(const std::string& id, OptionSerializer serializer);
    void set_option_deserializer(const std::string& id, OptionDeserializer deserializer);
    void add_option_change_callback(const std::string& id, OptionChangeCallback callback);
    void set_load_callback(std::function<void()> callback) { load_callback = std::move(callback); }
    void set_save_callback(std::function<void()> callback) { save_callback = std::move(callback); }

    // Reading.
    const ConfigSchema& get_config_schema() const { return schema; }
    const ConfigOption& get_option(size_t index) const;
    const ConfigOption& get_option_by_id(const std::string& id) const;
    bool has_option(const std::string& id) const;
    ConfigValue get_option_default_value(const std::string& id) const;
    ConfigValue get_option_value(const std::string& id) const;
    ConfigValue get_temp_option_value(const std::string& id) const;
    bool has_pending_changes() const { return !modified_options.empty(); }
    bool is_option_disabled(size_t index) const;
    bool is_option_hidden(size_t index) const;
    std::string get_option_disabled_reason(size_t index) const;
    bool is_enum_option_value_disabled(size_t index, uint32_t value) const;

    const std::string& get_name() const { return name; }
    const std::string& get_id() const { return id; }
    const std::string& get_file_name() const { return file_name; }
    const std::string& get_mod_version() const { return mod_version; }
    bool get_requires_confirmation() const { return requires_confirmation; }
    bool get_is_mod_config() const { return is_mod_config; }

    // Changing values and presentation.
    void set_option_value(const std::string& id, const ConfigValue& value);
    void update_option_value(const std::string& id, const ConfigValue& value);
    void commit_option(const std::string& id);
    void revert_pending();
    void set_option_disabled(const std::string& id, bool disabled);
    void set_option_disabled(size_t index, bool disabled);
    void set_option_hidden(const std::string& id, bool hidden);
    void set_option_hidden(size_t index, bool hidden);
    void set_option_disabled_reason(const std::string& id, const std::string& reason);
    void set_option_description(const std::string& id, const std::string& description);
    void set_enum_option_value_disabled(const std::string& id, uint32_t value, bool disabled);

    // The presentation-update queue the settings page drains.
    const std::vector<PendingUpdate>& get_pending_updates() const { return pending_updates; }
    void clear_pending_updates() { pending_updates.clear(); }

    // Files.
    nlohmann::json to_json() const;
    bool save_json(const nlohmann::json& document);
    bool save();
    bool load(const ConfigValidator& validator = {});

    // The plain form of the values; one stored value to an option value; the folder
    // that holds this configuration's file.
    nlohmann::json values_to_json() const;
    static ConfigValue value_from_json(const nlohmann::json& stored, const ConfigOption& option);
    std::filesystem::path get_config_folder() const;

private:
    void run_change_callback(size_t index, const ConfigValue& new_value, const ConfigValue& old_value,
                             OptionChangeKind kind);
    void evaluate_rules(size_t source_index);
    void queue_update(size_t index, OptionUpdateKind kind);
    std::optional<size_t> index_of(const std::string& id) const;
    ConfigValue stored_or_default(const std::unordered_map<std::string, ConfigValue>& store,
                                  const ConfigOption& option) const;
    void commit_index(size_t index);

    std::string name;
    std::string id;
    bool requires_confirmation = false;
    std::set<size_t> modified_options;
    bool is_mod_config = false;
    std::string file_name;
    std::string mod_version;
    ConfigSchema schema;
    std::map<size_t, std::string> disabled_reasons;
    std::unordered_map<std::string, ConfigValue> option_values;
    std::unordered_map<std::string, ConfigValue> temp_option_values;
    std::map<size_t, OptionChangeCallback> option_change_callbacks;
    std::function<void()> load_callback;
    std::function<void()> save_callback;
    std::vector<PendingUpdate> pending_updates;
    std::set<size_t> disabled_options;
    std::set<size_t> hidden_options;
    std::map<size_t, std::set<uint32_t>> disabled_enum_values;
    std::unordered_map<std::string, OptionDeserializer> option_deserializers;
    std::unordered_map<std::string, OptionSerializer> option_serializers;
};

// The default value of an option as a ConfigValue of its type.
ConfigValue option_default_value(const ConfigOption& option);

} // namespace tavrin::config
