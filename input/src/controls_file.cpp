/*
 * Loads and saves the input profiles and the controller-to-profile links as JSON. Loading runs in
 * two stages: the parse functions turn the text into a DocumentPlan and throw on a value of the
 * wrong kind, and the apply functions then write that plan to the profile store, so a bad value is
 * found before any binding changes. Reading falls back to a backup file, and then to the default
 * bindings. Saving walks the same store, builds one document and writes it through a temporary
 * file. The single-player profiles have to exist before a plan is applied, which is why
 * load_controls_config creates them first.
 */
#include <array>
#include <cmath>
#include <fstream>
#include <optional>
#include <system_error>

#include "tavrin/files.hpp"
#include "tavrininput/controls_file.hpp"

namespace tavrininput {
namespace {

using nlohmann::json;

// A number the file may hold where the system stores a 32-bit integer: integers of
// either sign wrap to 32 bits, floating point truncates toward zero, true and false read
// as 1 and 0 where `booleans` allows. Anything else is a value of the wrong kind.
int64_t read_number(const json& value, bool booleans) {
    // With `booleans` false, a boolean falls through the tests below and ends in the type error.
    if (value.is_boolean() && booleans) return value.get<bool>() ? 1 : 0;
    // The library counts unsigned values as integers too, so this test comes first. A value above
    // the signed range wraps here, which does no harm because both callers keep just the low 32
    // bits.
    if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
    if (value.is_number_integer()) return value.get<int64_t>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Written as a negated range test so that NaN, which fails both comparisons, is refused
        // too. The bounds lie just inside the 64-bit range, because casting a double that does not
        // fit is undefined behaviour.
        if (!(number > -9.2e18 && number < 9.2e18)) {
            throw json::out_of_range::create(406, "number out of range", &value);
        }
        // Drops the fraction: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int64_t>(number);
    }
    throw json::type_error::create(302, "type must be number, but is " + std::string(value.type_name()),
                                   &value);
}

// Keeps the low 32 bits and reads them as signed: 4294967295 becomes -1, and -1 stays -1.
int32_t read_int32(const json& value, bool booleans) {
    return static_cast<int32_t>(static_cast<uint32_t>(read_number(value, booleans)));
}

// The same cut read as unsigned: -1 becomes 4294967295.
uint32_t read_uint32(const json& value, bool booleans) {
    return static_cast<uint32_t>(read_number(value, booleans));
}

// One mapping object as read, before anything is applied.
struct MappingPlan {
    // Two slots per input. An empty optional means the file gave nothing for that slot, and
    // apply_mapping then leaves the slot as it is.
    std::array<std::array<std::optional<InputField>, 2>, game_input_count> bindings;
    // Set for an input the mapping does not list as an array; its slots come from the device
    // defaults instead.
    std::array<bool, game_input_count> use_defaults{};
};

// Reads one mapping without touching the profile store. A mapping that is not an object is treated
// as one with no members, so each input is marked for its defaults. A binding that lacks a member
// or holds one of the wrong kind throws, and the caller drops the whole plan.
MappingPlan parse_mapping(const json& mapping) {
    MappingPlan plan;
    for (size_t e = 0; e < game_input_count; e++) {
        const std::string& name = get_input_enum_name(static_cast<GameInput>(e));
        const auto member = mapping.is_object() ? mapping.find(name) : mapping.end();
        // The end test has to come first, since the iterator may be dereferenced only when the
        // member was found.
        if (member == mapping.end() || !member->is_array()) {
            plan.use_defaults[e] = true;
            continue;
        }
        // Entries past the second are ignored. An empty array gives a count of 0: no bindings, but
        // no defaults either.
        const size_t count = std::min<size_t>(member->size(), 2);
        for (size_t i = 0; i < count; i++) {
            const json& binding = (*member)[i];
            // A boolean is accepted for the id, as 0 or 1, but not for the type.
            plan.bindings[e][i] =
                InputField{static_cast<InputType>(read_uint32(binding.at("input_type"), false)),
                           read_int32(binding.at("input_id"), true)};
        }
    }
    return plan;
}

// Writes a parsed mapping into an existing profile. The device matters just for inputs that take
// defaults, because it selects which default table is read.
void apply_mapping(const MappingPlan& plan, int profile, InputDevice device) {
    for (size_t e = 0; e < game_input_count; e++) {
        const auto input = static_cast<GameInput>(e);
        if (plan.use_defaults[e]) {
            const std::vector<InputField>& defaults = get_default_mapping(device, input);
            // A default list may be shorter than two; slots beyond its end are not written.
            for (size_t i = 0; i < 2 && i < defaults.size(); i++) {
                set_input_binding(profile, input, static_cast<int>(i), defaults[i]);
            }
            continue;
        }
        for (size_t i = 0; i < 2; i++) {
            if (plan.bindings[e][i])
                set_input_binding(profile, input, static_cast<int>(i), *plan.bindings[e][i]);
        }
    }
}

void reset_from_defaults(int profile, InputDevice device) {
    for (size_t e = 0; e < game_input_count; e++)
        reset_input_bindings(profile, device, static_cast<GameInput>(e));
}

// One element of the "profiles" array. An empty `mappings` means the member was absent, and the
// profile then gets the defaults of its device.
struct ProfilePlan {
    std::string key;
    std::string name;
    InputDevice device = InputDevice::None;
    bool custom = false;
    std::optional<MappingPlan> mappings;
};

// Links a controller to a profile by key, not by index, as the index is known only once the
// profiles have been added.
struct ControllerPlan {
    ControllerGUID guid;
    std::string profile_key;
};

// The whole file as read. Parsing it throws for values of the wrong kind, so a file is
// either used whole or not at all.
struct DocumentPlan {
    // True for a document without a "version" member. Then just `keyboard` and `controller` are
    // used, and they go to the two single-player profiles.
    bool legacy = false;
    std::optional<MappingPlan> keyboard;
    std::optional<MappingPlan> controller;
    // Tells a missing or non-array "profiles" member from an empty array; apply_document reports
    // failure for the first but not for the second.
    bool has_profiles = false;
    std::vector<ProfilePlan> profiles;
    bool has_controllers = false;
    std::vector<ControllerPlan> controllers;
};

// Gives nullopt when the parent is no object or lacks the key. A member that is present but not an
// object still yields a plan, one made up of defaults.
std::optional<MappingPlan> parse_member_mapping(const json& parent, const std::string& key) {
    if (!parent.is_object()) return std::nullopt;
    const auto member = parent.find(key);
    if (member == parent.end()) return std::nullopt;
    return parse_mapping(*member);
}

// An absent member reads as an empty string, while a present one that is not a string throws.
std::string optional_string(const json& object, const char* key) {
    const auto member = object.find(key);
    return member == object.end() ? std::string() : member->get<std::string>();
}

// Builds the plan from either layout. Some faults throw and reject the file, such as a profile
// that is not an object; others just skip an element, such as a controller entry without a "guid"
// object.
DocumentPlan parse_document(const json& document) {
    DocumentPlan plan;
    if (!document.is_object() || !document.contains("version")) {
        plan.legacy = true;
        plan.keyboard = parse_member_mapping(document, "keyboard");
        plan.controller = parse_member_mapping(document, "controller");
        return plan;
    }
    const auto profiles = document.find("profiles");
    if (profiles == document.end() || !profiles->is_array()) return plan;
    plan.has_profiles = true;
    for (const json& element : *profiles) {
        if (!element.is_object()) {
            throw json::type_error::create(
                302, "profile must be an object, but is " + std::string(element.type_name()), &element);
        }
        ProfilePlan profile;
        profile.key = optional_string(element, "key");
        profile.name = optional_string(element, "name");
        if (const auto device = element.find("device"); device != element.end())
            profile.device = device->get<InputDevice>();
        if (const auto custom = element.find("custom"); custom != element.end())
            profile.custom = custom->get<bool>();
        // The device is still None here only if the member was absent, since from_json yields
        // Keyboard or Controller. A skipped profile has had its simple members checked already,
        // but its mappings are not parsed and so cannot reject the file.
        if (profile.key.empty() || profile.name.empty() || profile.device == InputDevice::None) continue;
        profile.mappings = parse_member_mapping(element, "mappings");
        plan.profiles.push_back(std::move(profile));
    }
    const auto controllers = document.find("controllers");
    if (controllers == document.end() || !controllers->is_array()) return plan;
    plan.has_controllers = true;
    for (const json& element : *controllers) {
        if (!element.is_object()) continue;
        const auto guid = element.find("guid");
        const auto profile = element.find("profile");
        if (guid == element.end() || !guid->is_object() || profile == element.end() || !profile->is_string())
            continue;
        plan.controllers.push_back({guid->get<ControllerGUID>(), profile->get<std::string>()});
    }
    return plan;
}

// Catches the library's base exception, so broken syntax, a missing member and a value of the
// wrong kind all end as nullopt.
std::optional<DocumentPlan> read_plan(std::istream& in) {
    try {
        return parse_document(json::parse(in));
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

// The file, else its backup, as long as it parses and holds values of the right kinds.
std::optional<DocumentPlan> read_plan_with_backup(const std::filesystem::path& path) {
    if (std::ifstream in(path); in.is_open()) {
        // A main file that opens but gives no plan falls through to the backup, just like one that
        // does not open.
        if (auto plan = read_plan(in)) return plan;
    }
    if (std::ifstream in = tavrin::open_input_backup_file(path); in.is_open()) return read_plan(in);
    return std::nullopt;
}

// Returns true when the document was complete. A false result does not mean that nothing happened:
// profiles that were read have been applied, and unfilled single-player profiles have been reset.
bool apply_document(const DocumentPlan& plan) {
    const int keyboard_sp = get_sp_keyboard_profile_index();
    const int controller_sp = get_sp_controller_profile_index();
    if (plan.legacy) {
        // In this layout each device stands alone: a file with only "keyboard" sets those bindings
        // and resets the controller ones.
        if (plan.keyboard) {
            apply_mapping(*plan.keyboard, keyboard_sp, InputDevice::Keyboard);
        } else {
            reset_from_defaults(keyboard_sp, InputDevice::Keyboard);
        }
        if (plan.controller) {
            apply_mapping(*plan.controller, controller_sp, InputDevice::Controller);
        } else {
            reset_from_defaults(controller_sp, InputDevice::Controller);
        }
        return true;
    }

    bool keyboard_filled = false;
    bool controller_filled = false;
    for (const ProfilePlan& profile : plan.profiles) {
        const int index = add_input_profile(profile.key, profile.name, profile.device, profile.custom);
        if (profile.mappings) {
            apply_mapping(*profile.mappings, index, profile.device);
        } else {
            reset_from_defaults(index, profile.device);
        }
        // A profile from the file counts as the single-player one when add_input_profile returns
        // that profile's index.
        keyboard_filled = keyboard_filled || index == keyboard_sp;
        controller_filled = controller_filled || index == controller_sp;
    }
    // A single-player profile the file did not fill takes its defaults: the player must
    // never be left without a way to reach the menus.
    if (!keyboard_filled) reset_from_defaults(keyboard_sp, InputDevice::Keyboard);
    if (!controller_filled) reset_from_defaults(controller_sp, InputDevice::Controller);
    // Checked after the defaults are in place, so the player has working bindings even when the
    // document is reported as incomplete.
    if (!plan.has_profiles || !plan.has_controllers) return false;

    // Runs after the profiles are added, so that their keys can be found. A link to an unknown key
    // gets a negative index and is dropped.
    for (const ControllerPlan& controller : plan.controllers) {
        const int profile = get_input_profile_by_key(controller.profile_key);
        if (profile >= 0) set_controller_profile(controller.guid, profile);
    }
    return true;
}

} // namespace

void to_json(json& out, const InputField& field) {
    out = json{{"input_type", static_cast<uint32_t>(field.input_type)}, {"input_id", field.input_id}};
}

void to_json(json& out, const InputDevice& device) {
    out = device == InputDevice::Keyboard ? "Keyboard" : "Controller";
}

void from_json(const json& in, InputDevice& device) {
    // Any value other than "Keyboard" reads as a controller and raises no error.
    device = in == "Keyboard" ? InputDevice::Keyboard : InputDevice::Controller;
}

void to_json(json& out, const ControllerGUID& guid) {
    out = json{{"serial", guid.serial},
               {"vendor", guid.vendor},
               {"product", guid.product},
               {"version", guid.version},
               {"crc16", guid.crc16}};
}

// Members are required, and a missing one throws. The hash is not in the file; it is computed last
// because it is derived from the fields set above.
void from_json(const json& in, ControllerGUID& guid) {
    guid.serial = in.at("serial").get<std::string>();
    guid.vendor = read_uint32(in.at("vendor"), true);
    guid.product = read_uint32(in.at("product"), true);
    guid.version = read_uint32(in.at("version"), true);
    guid.crc16 = read_uint32(in.at("crc16"), true);
    guid.hash = hash_controller_guid(guid);
}

// Applies one mapping held under `key`. Returns false and changes nothing when the key is absent.
// Values of the wrong kind throw out of this function, but before the first binding is set.
bool load_mapping_object(const json& parent, int profile, InputDevice device, const std::string& key) {
    const std::optional<MappingPlan> plan = parse_member_mapping(parent, key);
    if (!plan) return false;
    apply_mapping(*plan, profile, device);
    return true;
}

// Unlike read_plan_with_backup, this judges syntax alone: a main file that parses is accepted
// whatever it holds. `out` is assigned only after a successful parse, so it keeps its old value
// when false is returned.
bool read_json_with_backup(const std::filesystem::path& path, json& out) {
    if (std::ifstream in(path); in.is_open()) {
        try {
            out = json::parse(in);
            return true;
        } catch (const json::parse_error&) {
        }
    }
    std::ifstream in = tavrin::open_input_backup_file(path);
    if (!in.is_open()) return false;
    try {
        out = json::parse(in);
        return true;
    } catch (const json::parse_error&) {
        return false;
    }
}

// Turns the document into text before opening a file, so a failure there leaves the disk
// untouched. The text goes to a temporary file, which takes the place of the real one in the last
// step.
bool save_json_with_backup(const std::filesystem::path& path, const json& document) {
    std::string text;
    try {
        // A controller serial is stored as SDL reports it; bytes that are not UTF-8 are
        // written as U+FFFD rather than failing every later save.
        text = document.dump(4, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception&) {
        return false;
    }
    std::ofstream out = tavrin::open_output_file_with_backup(path);
    if (!out.is_open()) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // Buffered data can still fail to reach the disk on close, so the stream state is tested both
    // after the flush and after the close.
    bool written = out.good();
    out.close();
    written = written && !out.fail();
    if (!written) {
        // Never commit a partial file: the file and its backup stay as they were.
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing; the result is false either
        // way.
        std::filesystem::remove(tavrin::temp_path_of(path), ignored);
        return false;
    }
    return tavrin::finalize_output_file_with_backup(path);
}

// Returns true if a complete document was applied. Otherwise the single-player profiles still end
// up with bindings, from the file or from the defaults.
bool load_controls_config(const std::filesystem::path& path) {
    create_sp_profiles();
    try {
        if (const std::optional<DocumentPlan> plan = read_plan_with_backup(path))
            return apply_document(*plan);
    } catch (const std::exception&) {
        // Reading the files themselves failed (not their content); fall through to the defaults.
    }
    reset_from_defaults(get_sp_keyboard_profile_index(), InputDevice::Keyboard);
    reset_from_defaults(get_sp_controller_profile_index(), InputDevice::Controller);
    return false;
}

// Writes both slots of each input for each profile, so a later load sets them from the file
// instead of from defaults.
bool save_controls_config(const std::filesystem::path& path) {
    json profiles = json::array();
    const int count = get_input_profile_count();
    for (int index = 0; index < count; index++) {
        const InputProfile& profile = get_input_profile(index);
        json mappings = json::object();
        for (size_t e = 0; e < game_input_count; e++) {
            const auto input = static_cast<GameInput>(e);
            mappings[get_input_enum_name(input)] =
                json::array({load_input_binding(index, input, 0), load_input_binding(index, input, 1)});
        }
        profiles.push_back(json{{"key", profile.key},
                                {"name", profile.name},
                                {"device", profile.device},
                                {"custom", profile.custom},
                                {"mappings", std::move(mappings)}});
    }
    json controllers = json::array();
    const int entries = get_controller_entry_count();
    for (int index = 0; index < entries; index++) {
        const ControllerProfileEntry entry = get_controller_profile_entry(index);
        // An entry whose profile index lies outside the current list has no key to store, so it is
        // left out.
        if (entry.profile < 0 || entry.profile >= count) continue;
        controllers.push_back(json{{"guid", entry.guid}, {"profile", get_input_profile(entry.profile).key}});
    }
    // The presence of "version" is what makes parse_document choose this layout; it does not
    // compare the number.
    const json document{
        {"version", 3}, {"profiles", std::move(profiles)}, {"controllers", std::move(controllers)}};
    return save_json_with_backup(path, document);
}

} // namespace tavrininput
