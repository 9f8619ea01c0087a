// The JSON file form of option configurations.
#include "tavrin/config.hpp"
#include "tavrin/files.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/version.hpp"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <limits>

namespace tavrin::config {

using nlohmann::json;

namespace {

// Truncation toward zero into int32, saturating: values outside the range (and the
// infinities) clamp to its ends, NaN becomes 0.
int32_t truncate_to_int32(double value) {
    if (std::isnan(value)) return 0;
    if (value >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (value <= double(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

json value_to_json(const ConfigOption& option, const ConfigValue& value) {
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const auto& choices = std::get<ConfigOptionEnum>(option.variant);
        auto choice = choices.find_option_from_value(std::get<uint32_t>(value));
        if (!choice) return json(json::value_t::discarded);
        return choice->key;
    }
    case ConfigOptionType::Number: {
        const auto& number = std::get<ConfigOptionNumber>(option.variant);
        double v = std::get<double>(value);
        if (number.precision == 0) return truncate_to_int32(v);
        return v;
    }
    case ConfigOptionType::String:
        return std::get<std::string>(value);
    case ConfigOptionType::Bool:
        return std::get<bool>(value);
    }
    return json(json::value_t::discarded);
}

enum class DocumentRead { Ok, Missing, Unreadable, Invalid };

// Reads and parses one file. A file that does not exist is Missing, silently; one that
// exists but cannot be read (a folder of that name, no permission, an I/O error) is
// Unreadable, one that does not parse Invalid; for both one line naming the file goes
// to standard error.
DocumentRead read_document(const std::filesystem::path& path, json& out) {
    std::string text;
    std::error_code error;
    switch (tavrin::read_whole_file(path, text, error)) {
    case FileReadResult::Missing:
        return DocumentRead::Missing;
    case FileReadResult::Error:
        std::fprintf(stderr, "Could not read the settings file %s: %s\n", path.c_str(),
                     error.message().c_str());
        return DocumentRead::Unreadable;
    case FileReadResult::Ok:
        break;
    }
    json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded()) {
        std::fprintf(stderr, "The settings file %s is not valid JSON; it is not used\n", path.c_str());
        return DocumentRead::Invalid;
    }
    out = std::move(parsed);
    return DocumentRead::Ok;
}

} // namespace

std::filesystem::path Config::get_config_folder() const {
    std::filesystem::path folder = get_config_path();
    if (is_mod_config) folder /= "mod_config";
    return folder;
}

json Config::values_to_json() const {
    json values = json::object();
    for (const ConfigOption& option : schema.options) {
        ConfigValue value = stored_or_default(option_values, option);
        if (auto it = option_serializers.find(option.id); it != option_serializers.end() && it->second) {
            values[option.id] = it->second(value);
            continue;
        }
        json stored = value_to_json(option, value);
        if (!stored.is_discarded()) values[option.id] = std::move(stored);
    }
    return values;
}

json Config::to_json() const {
    if (!is_mod_config) return values_to_json();
    json document = json::object();
    document["mod_id"] = id;
    document["mod_version"] = mod_version;
    document["storage"] = values_to_json();
    document["tavrin_version"] = get_project_version().to_string();
    return document;
}

ConfigValue Config::value_from_json(const json& stored, const ConfigOption& option) {
    ConfigValue fallback = option_default_value(option);
    switch (option.type) {
    case ConfigOptionType::Number: {
        if (!stored.is_number()) return fallback;
        double value = stored.get<double>();
        const auto& number = std::get<ConfigOptionNumber>(option.variant);
        if (std::isnan(value)) return fallback;
        // Hand-edited files must not carry values the pages and their users never expect
        // (a refresh rate of 0, a negative volume): keep stored numbers inside the range.
        if (number.min <= number.max) value = std::clamp(value, number.min, number.max);
        return value;
    }
    case ConfigOptionType::String:
        if (!stored.is_string()) return fallback;
        return stored.get<std::string>();
    case ConfigOptionType::Bool:
        if (!stored.is_boolean()) return fallback;
        return stored.get<bool>();
    case ConfigOptionType::Enum: {
        if (!stored.is_string()) return fallback;
        auto choice =
            std::get<ConfigOptionEnum>(option.variant).find_option_from_key(stored.get<std::string>());
        if (!choice) return fallback;
        return choice->value;
    }
    }
    return std::monostate{};
}

bool Config::load(const ConfigValidator& validator) {
    const std::filesystem::path path = get_config_folder() / file_name;

    json document;
    const DocumentRead main_read = read_document(path, document);
    bool have_document = main_read == DocumentRead::Ok;
    if (!have_document) have_document = read_document(backup_path_of(path), document) == DocumentRead::Ok;

    if (!have_document) {
        if (requires_confirmation) revert_pending();
        // A file that exists but cannot be read is left as it is (the save would be
        // refused anyway); a broken one becomes the backup of the defaults.
        if (!is_mod_config && main_read != DocumentRead::Unreadable) save();
        for (size_t i = 0; i < schema.options.size(); i++)
            evaluate_rules(i);
        pending_updates.clear();
        return true;
    }

    if (validator && !validator(document)) return false;

    // Anything but an object (a null, array, string, number or bool at the top, or a
    // mod file whose "storage" is not an object) gives every option its default.
    static const json no_members = json::object();
    const json* values = &document;
    if (is_mod_config) {
        auto it = document.is_object() ? document.find("storage") : document.end();
        values = (it != document.end()) ? &*it : &no_members;
    }
    if (!values->is_object()) values = &no_members;

    for (size_t i = 0; i < schema.options.size(); i++) {
        const ConfigOption& option = schema.options[i];
        auto member = values->find(option.id);
        const json stored = member != values->end() ? *member : json();
        ConfigValue value;
        if (auto it = option_deserializers.find(option.id); it != option_deserializers.end() && it->second) {
            value = it->second(stored);
        } else {
            value = value_from_json(stored, option);
        }
        option_values[option.id] = value;
        if (requires_confirmation) temp_option_values[option.id] = value;
        run_change_callback(i, value, value, OptionChangeKind::Loaded);
    }
    if (requires_confirmation) modified_options.clear();

    for (size_t i = 0; i < schema.options.size(); i++)
        evaluate_rules(i);
    pending_updates.clear();
    if (load_callback) load_callback();
    return true;
}

bool Config::save_json(const json& document) {
    const std::filesystem::path path = get_config_folder() / file_name;
    bool result = false;
    std::error_code error;
    {
        std::ofstream out = open_output_file_with_backup(path);
        if (out.is_open()) {
            out << std::setw(4) << document;
            out.close();
            // A short write (full disk, file size limit) must never replace the good file.
            if (out.fail()) {
                error = std::make_error_code(std::errc::io_error);
                discard_output_file_with_backup(path);
            } else {
                result = finalize_output_file_with_backup(path, error);
            }
        } else {
            error = std::error_code(errno, std::generic_category());
        }
    }
    if (!result) {
        std::fprintf(stderr, "Could not save the settings file %s: %s\n", path.c_str(),
                     error.message().c_str());
    }
    if (save_callback) save_callback();
    return result;
}

bool Config::save() {
    if (requires_confirmation) {
        for (size_t i = 0; i < schema.options.size(); i++)
            commit_index(i);
        modified_options.clear();
    }
    return save_json(to_json());
}

} // namespace tavrin::config
