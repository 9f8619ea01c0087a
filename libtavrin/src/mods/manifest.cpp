// "mod.json": the manifest parser, the dependency strings and the option schema.
#include "tavrin/mods/manifest.hpp"

#include <nlohmann/json.hpp>

#include "tavrin/config.hpp"

namespace tavrin::mods {

namespace {

using config::ConfigOption;
using config::ConfigOptionType;
using config::ConfigValue;
using nlohmann::json;

// Compares with literal ranges rather than calling isalpha, so the answer does not depend on the C
// locale and a negative char is simply outside both ranges.
bool ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

// An id is either one of the two whole-string specials "*" and ".", or an identifier: a letter or
// underscore, then letters, digits and underscores. "my_mod2" passes, while "2mod", "my-mod" and
// the empty string fail.
bool valid_dependency_id(const std::string& id) {
    if (id == "*" || id == ".") return true;
    if (id.empty() || !(ascii_letter(id[0]) || id[0] == '_')) return false;
    for (char c : id) {
        if (!(ascii_letter(c) || ascii_digit(c) || c == '_')) return false;
    }
    return true;
}

// An optional key of one option: absent leaves `out` alone.
template <typename Check, typename Take>
ModOpenError read_option_key(const json& option, const char* key, Check is_type, Take take,
                             std::string& error_param) {
    // The type check runs before `take`, so `take` can call get<T>() without a type exception. A
    // key that is present but null counts as present and fails the check. On a wrong type the key
    // name goes into error_param and the target keeps its value.
    const auto it = option.find(key);
    if (it == option.end()) return ModOpenError::Good;
    if (!is_type(*it)) {
        error_param = key;
        return ModOpenError::IncorrectConfigSchemaType;
    }
    take(*it);
    return ModOpenError::Good;
}

// Tells a missing key from a key of the wrong type by the error code, and names the key in
// error_param in both cases. `out` is written only on success.
ModOpenError required_option_string(const json& option, const char* key, std::string& out,
                                    std::string& error_param) {
    const auto it = option.find(key);
    if (it == option.end()) {
        error_param = key;
        return ModOpenError::MissingConfigSchemaField;
    }
    if (!it->is_string()) {
        error_param = key;
        return ModOpenError::IncorrectConfigSchemaType;
    }
    out = it->get<std::string>();
    return ModOpenError::Good;
}

// Type checks handed to read_option_key. is_number accepts both integers and fractions, so a whole
// number is fine where a double is stored.
const auto is_string = [](const json& v) { return v.is_string(); };
const auto is_number = [](const json& v) { return v.is_number(); };
const auto is_bool = [](const json& v) { return v.is_boolean(); };

// The choices are collected before the default is read, because the default is looked up among
// them. Values are numbered by position: ["Low", "High"] gives Low 0 and High 1, so reordering the
// list in a manifest changes the numbers.
ModOpenError parse_enum(const json& option, ConfigOption& out, std::string& error_param) {
    config::ConfigOptionEnum data;
    const auto choices = option.find("options");
    if (choices != option.end()) {
        if (!choices->is_array()) {
            error_param = "options";
            return ModOpenError::IncorrectConfigSchemaType;
        }
        // A separate pass checks the types first. The second pass can then use get_ref, which
        // throws on a non-string, and a wrong type wins over a duplicate: ["a", "a", 3] reports
        // IncorrectConfigSchemaType, not DuplicateEnumStrings.
        for (const json& choice : *choices) {
            if (!choice.is_string()) {
                error_param = "options";
                return ModOpenError::IncorrectConfigSchemaType;
            }
        }
        for (const json& choice : *choices) {
            const std::string& text = choice.get_ref<const std::string&>();
            // The count before the push is the index the new choice will have, so the first choice
            // gets 0.
            const auto value = static_cast<uint32_t>(data.options.size());
            // Asked before the push, so a choice is compared with the earlier ones and not with
            // itself.
            if (!data.can_add_option(text, value)) {
                error_param = "options";
                return ModOpenError::DuplicateEnumStrings;
            }
            // The manifest gives one string per choice, so that string fills both text fields of
            // the entry.
            data.options.push_back({value, text, text});
        }
    }
    const auto fallback = option.find("default");
    // Without a "default" key, default_value stays as ConfigOptionEnum initialises it.
    if (fallback != option.end()) {
        if (!fallback->is_string()) {
            error_param = "default";
            return ModOpenError::IncorrectConfigSchemaType;
        }
        // The manifest names the default by its text, but the option stores the number. With
        // ["Low", "High"] and "High" as default, default_value becomes 1. A text that is not found
        // is an error of its own, apart from a wrong type.
        const auto entry = data.find_option_from_key(fallback->get<std::string>());
        if (!entry) {
            error_param = "default";
            return ModOpenError::InvalidConfigSchemaDefault;
        }
        data.default_value = entry->value;
    }
    // Reached only when the choices and the default have passed, so a failed parse leaves
    // out.variant alone.
    out.variant = std::move(data);
    return ModOpenError::Good;
}

// Each key is optional, and an absent one keeps the value ConfigOptionNumber starts with. The keys
// are read in a fixed order, so with several wrong types the first in that order is the one
// reported.
ModOpenError parse_number(const json& option, ConfigOption& out, std::string& error_param) {
    config::ConfigOptionNumber data;
    // Makes a setter bound by reference to one double. The setter is used at once while `data` is
    // alive; it must not be kept longer than that.
    const auto number_into = [](double& field) {
        return [&field](const json& v) { field = v.get<double>(); };
    };
    // The pairs point into `data`, so the loop writes straight to the fields and the three keys
    // share one error path.
    for (const auto& [key, field] :
         {std::pair<const char*, double*>{"min", &data.min}, {"max", &data.max}, {"step", &data.step}}) {
        if (auto e = read_option_key(option, key, is_number, number_into(*field), error_param);
            e != ModOpenError::Good) {
            return e;
        }
    }
    // Only JSON integers; their low 32 bits, as a signed number.
    const auto is_integer = [](const json& v) { return v.is_number_integer(); };
    // A non-negative integer is parsed as unsigned and may exceed the int64_t range, so the two
    // kinds are fetched separately before the cut. 4294967295 becomes -1, 4294967298 becomes 2,
    // and -5 stays -5.
    const auto take_precision = [&](const json& v) {
        const uint64_t bits =
            v.is_number_unsigned() ? v.get<uint64_t>() : static_cast<uint64_t>(v.get<int64_t>());
        data.precision = static_cast<int32_t>(static_cast<uint32_t>(bits));
    };
    // Unlike the other numbers, the precision must be written as an integer: 2 is accepted, 2.0 is
    // a type error.
    if (auto e = read_option_key(option, "precision", is_integer, take_precision, error_param);
        e != ModOpenError::Good) {
        return e;
    }
    if (auto e = read_option_key(
            option, "percent", is_bool, [&](const json& v) { data.percent = v.get<bool>(); }, error_param);
        e != ModOpenError::Good) {
        return e;
    }
    if (auto e = read_option_key(option, "default", is_number, number_into(data.default_value), error_param);
        e != ModOpenError::Good) {
        return e;
    }
    // A plain copy, made after the last key has been read without an error.
    out.variant = data;
    return ModOpenError::Good;
}

// Reads the keys shared by the option types, then lets "type" choose how the rest is read. On an
// error `out` may be half filled; parse_config_schema drops it in that case. Keys that the chosen
// type does not use are ignored.
ModOpenError parse_option(const json& option, ConfigOption& out, std::string& error_param) {
    // An element that is not an object has none of the required keys.
    static const json no_keys = json::object();
    const json& keys = option.is_object() ? option : no_keys;
    if (auto e = required_option_string(keys, "id", out.id, error_param); e != ModOpenError::Good) return e;
    if (auto e = required_option_string(keys, "name", out.name, error_param); e != ModOpenError::Good)
        return e;
    if (auto e = read_option_key(
            keys, "description", is_string, [&](const json& v) { out.description = v.get<std::string>(); },
            error_param);
        e != ModOpenError::Good) {
        return e;
    }
    std::string type;
    if (auto e = required_option_string(keys, "type", type, error_param); e != ModOpenError::Good) return e;
    // An option starts out not hidden. The "hidden_from" rules do not touch this field;
    // parse_config_schema adds them to the config later.
    out.hidden = false;
    // The type names are compared exactly, so "enum" or "ENUM" falls through to the error at the
    // end.
    if (type == "Enum") {
        out.type = ConfigOptionType::Enum;
        return parse_enum(keys, out, error_param);
    }
    if (type == "Number") {
        out.type = ConfigOptionType::Number;
        return parse_number(keys, out, error_param);
    }
    if (type == "String") {
        out.type = ConfigOptionType::String;
        config::ConfigOptionString data;
        const auto e = read_option_key(
            keys, "default", is_string, [&](const json& v) { data.default_value = v.get<std::string>(); },
            error_param);
        // The variant is stored even when `e` is an error; the caller returns on that error before
        // it uses the option.
        out.variant = std::move(data);
        return e;
    }
    if (type == "Bool") {
        out.type = ConfigOptionType::Bool;
        config::ConfigOptionBool data;
        const auto e = read_option_key(
            keys, "default", is_bool, [&](const json& v) { data.default_value = v.get<bool>(); },
            error_param);
        out.variant = data;
        return e;
    }
    // An unknown type name ends here. The key exists and holds a string, yet it is reported with
    // the same code as a wrong JSON type, with "type" as the detail.
    error_param = "type";
    return ModOpenError::IncorrectConfigSchemaType;
}

// "disabled_from" or "hidden_from" of one option: {"id": source option, "matches": ...}.
bool read_option_rule(const json& rule, const config::Config& config, std::string& source_id,
                      std::vector<ConfigValue>& values) {
    // A rule is accepted only if its source option exists and "matches" yields at least one value
    // of the source's type. The caller gets no detail beyond false and picks the error code
    // itself.
    if (!rule.is_object()) return false;
    const auto id = rule.find("id");
    const auto matches = rule.find("matches");
    if (id == rule.end() || !id->is_string() || matches == rule.end()) return false;
    source_id = id->get<std::string>();
    // The lookup goes to the config, not to the JSON, so the options must have been added before.
    // That also lets a rule name an option that stands later in the list.
    if (!config.has_option(source_id)) return false;
    const ConfigOption& source = config.get_option_by_id(source_id);
    values.clear();
    // The source's type decides the shape of "matches": a single boolean for Bool, an array of
    // choice texts for Enum.
    switch (source.type) {
    case ConfigOptionType::Bool:
        if (!matches->is_boolean()) return false;
        values.emplace_back(matches->get<bool>());
        break;
    case ConfigOptionType::Enum: {
        if (!matches->is_array()) return false;
        const auto& entries = std::get<config::ConfigOptionEnum>(source.variant);
        for (const json& match : *matches) {
            // An entry that is not a string, or not one of the source's choices, ends the reading,
            // and the values before it still count. With choices Low and High, ["Low", "Other",
            // "High"] gives just Low.
            if (!match.is_string()) break;
            const auto entry = entries.find_option_from_key(match.get<std::string>());
            if (!entry) break;
            // Choice texts are turned into the numbers parse_enum gave them, since an enum's value
            // is held as a number.
            values.emplace_back(entry->value);
        }
        break;
    }
    // No match can be written for these types, so `values` stays empty and the rule is refused
    // below.
    case ConfigOptionType::Number:
    case ConfigOptionType::String:
        break;
    }
    // Empty here means a Number or String source, an empty array, or an array whose first entry
    // was not usable.
    return !values.empty();
}

// Works in two passes: the first parses each option and adds it to the config, the second reads
// the rules between options. `config` may be null; then the options are still checked but nothing
// is stored.
ModOpenError parse_config_schema(const json& schema, std::string& error_param, config::Config* config) {
    if (!schema.is_object()) {
        error_param = "config_schema";
        return ModOpenError::IncorrectManifestFieldType;
    }
    // A manifest may leave out the whole schema, but a schema without "options" is an error. An
    // empty array is fine and gives no options.
    const auto options = schema.find("options");
    if (options == schema.end()) {
        error_param = "options";
        return ModOpenError::MissingConfigSchemaField;
    }
    if (!options->is_array()) {
        error_param = "options";
        return ModOpenError::IncorrectManifestFieldType;
    }
    for (const json& element : *options) {
        ConfigOption option;
        if (auto e = parse_option(element, option, error_param); e != ModOpenError::Good) return e;
        // Options go in one by one, so an error in a later element leaves the earlier ones in the
        // config.
        if (config) config->add_option(option);
    }
    // The rules are checked against the options held by the config, so without one they are not
    // looked at and a bad rule goes unreported.
    if (!config) return ModOpenError::Good;

    for (const json& element : *options) {
        // Neither at() nor get_ref can throw here: the first pass returned early unless each
        // element was an object with a string "id".
        const std::string& dependent = element.at("id").get_ref<const std::string&>();
        struct Rule {
            const char* key;
            ModOpenError error;
            bool hide;
        };
        // Both rules have the same JSON shape and differ in key, error code and target call.
        // "disabled_from" is read first, so its error is the one reported when both are bad.
        for (const Rule& rule : {Rule{"disabled_from", ModOpenError::InvalidDisableOptionDependency, false},
                                 Rule{"hidden_from", ModOpenError::InvalidHideOptionDependency, true}}) {
            const auto value = element.find(rule.key);
            if (value == element.end()) continue;
            std::string source;
            std::vector<ConfigValue> values;
            if (!read_option_rule(*value, *config, source, values)) {
                error_param = rule.key;
                return rule.error;
            }
            if (rule.hide) {
                config->add_option_hide_dependency(dependent, source, values);
            } else {
                config->add_option_disable_dependency(dependent, source, values);
            }
        }
    }
    return ModOpenError::Good;
}

// Called once for the required and once for the optional dependencies; both append to the same
// list and differ in the `optional` flag. An absent key means no dependencies. For a malformed
// entry, error_param carries the entry's text instead of the key.
ModOpenError read_dependencies(const json& object, const std::string& key, bool optional,
                               ModManifest& manifest, std::string& error_param) {
    std::vector<std::string> entries;
    if (auto e = read_manifest_string_array(object, key, entries, false, error_param);
        e != ModOpenError::Good) {
        return e;
    }
    for (const std::string& entry : entries) {
        Dependency dependency;
        if (!parse_dependency_string(entry, dependency)) {
            error_param = entry;
            return ModOpenError::InvalidDependencyString;
        }
        dependency.optional = optional;
        // Must come before the push_back: the size is then the index the new entry will get (2 for
        // the third entry), and mod_id has not been moved out yet.
        manifest.dependencies_by_id.emplace(dependency.mod_id, manifest.dependencies.size());
        manifest.dependencies.push_back(std::move(dependency));
    }
    return ModOpenError::Good;
}

// Expects an object that maps a library name to an array of symbol names, such as {"helper":
// ["start", "stop"]}. Any wrong type, at whichever level, reports "native_libraries". A library is
// appended once its whole symbol list has been checked, so earlier libraries stay in the manifest
// after an error.
ModOpenError read_native_libraries(const json& object, ModManifest& manifest, std::string& error_param) {
    const auto libraries = object.find("native_libraries");
    if (libraries == object.end()) return ModOpenError::Good;
    const auto wrong = [&] {
        error_param = "native_libraries";
        return ModOpenError::IncorrectManifestFieldType;
    };
    if (!libraries->is_object()) return wrong();
    for (const auto& [name, exports] : libraries->items()) {
        if (!exports.is_array()) return wrong();
        NativeLibraryManifest library{name, {}};
        for (const json& symbol : exports) {
            if (!symbol.is_string()) return wrong();
            library.exports.push_back(symbol.get<std::string>());
        }
        manifest.native_libraries.push_back(std::move(library));
    }
    return ModOpenError::Good;
}

} // namespace

// The switch has no default, so compilers that check enum switches can warn when a new
// ModOpenError has no text here.
std::string error_message(ModOpenError error) {
    switch (error) {
    case ModOpenError::Good:
        return "Good";
    case ModOpenError::DoesNotExist:
        return "Mod does not exist";
    case ModOpenError::NotAFileOrFolder:
        return "Mod is not a file or folder";
    case ModOpenError::FileError:
        return "Error reading mod file(s)";
    case ModOpenError::InvalidZip:
        return "Mod is an invalid zip file";
    case ModOpenError::NoManifest:
        return "Mod is missing a mod.json";
    case ModOpenError::FailedToParseManifest:
        return "Failed to parse mod's mod.json";
    case ModOpenError::InvalidManifestSchema:
        return "Mod's mod.json has an invalid schema";
    case ModOpenError::IncorrectManifestFieldType:
        return "Incorrect type for field in mod.json";
    case ModOpenError::MissingConfigSchemaField:
        return "Missing required field in config schema in mod.json";
    case ModOpenError::IncorrectConfigSchemaType:
        return "Incorrect type for field in config schema in mod.json";
    case ModOpenError::InvalidConfigSchemaDefault:
        return "Invalid default for option in config schema in mod.json";
    case ModOpenError::InvalidVersionString:
        return "Invalid version string in mod.json";
    case ModOpenError::InvalidMinimumTavrinVersionString:
        return "Invalid minimum tavrin version string in mod.json";
    case ModOpenError::InvalidDependencyString:
        return "Invalid dependency string in mod.json";
    case ModOpenError::MissingManifestField:
        return "Missing required field in mod.json";
    case ModOpenError::DuplicateMod:
        return "Duplicate mod found";
    case ModOpenError::DifferentGame:
        return "Mod is for a different game";
    case ModOpenError::InvalidDisableOptionDependency:
        return "Invalid disable option dependency in mod.json";
    case ModOpenError::InvalidHideOptionDependency:
        return "Invalid hidden option dependency in mod.json";
    case ModOpenError::DuplicateEnumStrings:
        return "Duplicate enum strings found in mod.json (enum strings are case insensitive)";
    }
    // Reached for a number that matches no case above, for example one cast from an integer. The
    // number is put in the text so that it can still be traced.
    return "Unknown mod opening error: " + std::to_string(static_cast<int32_t>(error));
}

// Refuses ids that would act as a path rather than as one name: empty, ".", "..", or with a slash,
// backslash or zero byte in them. Dots inside a longer name are allowed, so "my.mod" passes.
bool is_safe_mod_id(const std::string& mod_id) {
    if (mod_id.empty() || mod_id == "." || mod_id == "..") return false;
    // The length 3 is needed: without it the string would end at the zero byte, and that byte
    // would not be searched for.
    return mod_id.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// Accepts "id" or "id:version", so "trees:1.2.0" gives the id "trees" and version 1.2.0. The
// result is built in a local and copied over only on success, so a false return leaves
// `dependency` as it was. The `optional` flag is left to the caller.
bool parse_dependency_string(const std::string& text, Dependency& dependency) {
    if (text.empty()) return false;
    // Only the first colon splits the text. Without one, find gives npos, and substr(0, npos)
    // takes the whole text as the id.
    const size_t colon = text.find(':');
    Dependency parsed;
    parsed.mod_id = text.substr(0, colon);
    if (colon == std::string::npos) {
        // An entry without a version gets 0.0.0, the lowest plain version number.
        parsed.version = Version{0, 0, 0, {}};
    } else if (!Version::from_string(text.substr(colon + 1), parsed.version)) {
        return false;
    }
    // Also catches an entry such as ":1.0.0", whose id part is empty.
    if (!valid_dependency_id(parsed.mod_id)) return false;
    dependency.mod_id = std::move(parsed.mod_id);
    dependency.version = std::move(parsed.version);
    return true;
}

// The default stands in for an absent key, not for a bad one: a null or a number under the key is
// a type error even when the field is optional. On an error `out` is left unchanged.
ModOpenError read_manifest_string(const json& object, const std::string& key, std::string& out, bool required,
                                  const std::string& default_value, std::string& error_param) {
    const auto it = object.find(key);
    if (it == object.end()) {
        if (required) {
            error_param = key;
            return ModOpenError::MissingManifestField;
        }
        out = default_value;
        return ModOpenError::Good;
    }
    if (!it->is_string()) {
        error_param = key;
        return ModOpenError::IncorrectManifestFieldType;
    }
    out = it->get<std::string>();
    return ModOpenError::Good;
}

// The key is always required. The caller passes the error for an unreadable version, because the
// mod's own version and the minimum tavrin version have separate codes.
ModOpenError read_manifest_version(const json& object, const std::string& key, Version& out,
                                   ModOpenError invalid_error, std::string& error_param) {
    std::string text;
    if (auto e = read_manifest_string(object, key, text, true, {}, error_param); e != ModOpenError::Good)
        return e;
    if (!Version::from_string(text, out)) {
        // The detail is the rejected text, not the key; the error code already tells which field
        // it was.
        error_param = text;
        return invalid_error;
    }
    return ModOpenError::Good;
}

// An absent optional key leaves `out` as it was, unlike the string and bool readers, which assign
// a default. Callers that want an empty list must pass one in, as read_dependencies does.
ModOpenError read_manifest_string_array(const json& object, const std::string& key,
                                        std::vector<std::string>& out, bool required,
                                        std::string& error_param) {
    const auto it = object.find(key);
    if (it == object.end()) {
        if (!required) return ModOpenError::Good;
        error_param = key;
        return ModOpenError::MissingManifestField;
    }
    // Empties the list as well, so that a wrong element in the middle does not leave the strings
    // before it behind.
    const auto wrong = [&] {
        out.clear();
        error_param = key;
        return ModOpenError::IncorrectManifestFieldType;
    };
    if (!it->is_array()) return wrong();
    // The array replaces what the caller had in the list; it is not appended.
    out.clear();
    out.reserve(it->size());
    for (const json& element : *it) {
        if (!element.is_string()) return wrong();
        out.push_back(element.get<std::string>());
    }
    return ModOpenError::Good;
}

// Only JSON true and false are taken: 1 or "true" is a type error.
ModOpenError read_manifest_bool(const json& object, const std::string& key, bool& out, bool required,
                                bool default_value, std::string& error_param) {
    const auto it = object.find(key);
    if (it == object.end()) {
        if (required) {
            error_param = key;
            return ModOpenError::MissingManifestField;
        }
        out = default_value;
        return ModOpenError::Good;
    }
    if (!it->is_boolean()) {
        error_param = key;
        return ModOpenError::IncorrectManifestFieldType;
    }
    out = it->get<bool>();
    return ModOpenError::Good;
}

// Stops at the first error, with the fields read so far left in the manifest. game_ids,
// dependencies and native_libraries are appended to, so the caller must pass a fresh manifest. A
// null `config` checks the option schema without storing it.
ModOpenError parse_mod_json(std::span<const char> bytes, ModManifest& manifest, std::string& error_param,
                            config::Config* config) {
    // With exceptions off, a syntax error comes back as a discarded value, which is tested next.
    // Comments in the JSON count as syntax errors.
    const json document = json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false,
                                      /*ignore_comments=*/false);
    if (document.is_discarded()) return ModOpenError::FailedToParseManifest;
    // Valid JSON of another kind, such as an array, stops here. The key lookups below expect an
    // object.
    if (!document.is_object()) return ModOpenError::InvalidManifestSchema;

// Leaves the enclosing function with the first error. The do/while wrapper makes a use of it one
// statement, which the brace-less `if` before config_schema relies on.
#define TAVRIN_READ(call)                                                                                    \
    do {                                                                                                     \
        if (const ModOpenError e = (call); e != ModOpenError::Good) return e;                                \
    } while (false)

    std::string game_id;
    TAVRIN_READ(read_manifest_string(document, "game_id", game_id, true, {}, error_param));
    // The manifest names a single game, but the field is a list, so it gets one entry here.
    manifest.game_ids.push_back(std::move(game_id));
    TAVRIN_READ(read_manifest_string(document, "id", manifest.mod_id, true, {}, error_param));
    // Tested right after it is read, so an id like "../other" ends the parse before the later
    // fields are looked at.
    if (!is_safe_mod_id(manifest.mod_id)) {
        error_param = "id";
        return ModOpenError::InvalidManifestSchema;
    }
    TAVRIN_READ(read_manifest_string(document, "display_name", manifest.display_name, true, {}, error_param));
    TAVRIN_READ(read_manifest_string(document, "description", manifest.description, false, {}, error_param));
    TAVRIN_READ(read_manifest_string(document, "short_description", manifest.short_description, false, {},
                                     error_param));
    TAVRIN_READ(read_manifest_version(document, "version", manifest.version,
                                      ModOpenError::InvalidVersionString, error_param));
    TAVRIN_READ(read_manifest_string_array(document, "authors", manifest.authors, true, error_param));
    TAVRIN_READ(read_manifest_version(document, "minimum_tavrin_version", manifest.minimum_tavrin_version,
                                      ModOpenError::InvalidMinimumTavrinVersionString, error_param));
    // The two flags have opposite defaults: a mod that says nothing is enabled by default but is
    // not a custom game mode.
    TAVRIN_READ(read_manifest_bool(document, "enabled_by_default", manifest.enabled_by_default, false, true,
                                   error_param));
    TAVRIN_READ(
        read_manifest_bool(document, "custom_gamemode", manifest.custom_gamemode, false, false, error_param));
    // The required dependencies go first, so they take the lower indexes in the shared list.
    TAVRIN_READ(read_dependencies(document, "dependencies", false, manifest, error_param));
    TAVRIN_READ(read_dependencies(document, "optional_dependencies", true, manifest, error_param));
    TAVRIN_READ(read_native_libraries(document, manifest, error_param));
    const auto schema = document.find("config_schema");
    // Read last, so an error in another field returns before the config has been touched.
    if (schema != document.end()) TAVRIN_READ(parse_config_schema(*schema, error_param, config));
#undef TAVRIN_READ
    return ModOpenError::Good;
}

} // namespace tavrin::mods
