#pragma once
// A mod's manifest, "mod.json" at the root of its folder or package, and the results of
// opening a mod.
//
// "mod.json" is outside input: the parser never throws for malformed text, reports the
// first problem with a detail naming the key, value or id at fault, and refuses a mod id
// that would act as a path (the id names the mod's settings file and save folder).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tavrin/version.hpp"

namespace tavrin::config {
class Config;
}

namespace tavrin::mods {

// Result of opening one mod (the texts come from error_message).
enum class ModOpenError : int32_t {
    Good = 0,
    DoesNotExist = 1,
    NotAFileOrFolder = 2,
    FileError = 3,
    InvalidZip = 4,
    NoManifest = 5,
    FailedToParseManifest = 6,
    InvalidManifestSchema = 7,
    IncorrectManifestFieldType = 8,
    MissingConfigSchemaField = 9,
    IncorrectConfigSchemaType = 10,
    InvalidConfigSchemaDefault = 11,
    InvalidVersionString = 12,
    InvalidMinimumTavrinVersionString = 13,
    InvalidDependencyString = 14,
    MissingManifestField = 15,
    DuplicateMod = 16,
    DifferentGame = 17,
    InvalidDisableOptionDependency = 18,
    InvalidHideOptionDependency = 19,
    DuplicateEnumStrings = 20,
};

std::string error_message(ModOpenError error);

struct Dependency {
    std::string mod_id;
    Version version; // the oldest version accepted
    bool optional = false;
};

struct NativeLibraryManifest {
    std::string name; // base name, without extension
    std::vector<std::string> exports;
};

// Read access to the files of one mod: a zip package or a folder. Paths are relative to
// the mod's root with "/" between components.
class ModFileHandle {
public:
    ModFileHandle() = default;
    virtual ~ModFileHandle() = default;
    ModFileHandle(const ModFileHandle&) = delete;
    ModFileHandle& operator=(const ModFileHandle&) = delete;

    // The whole file; `exists` false (and nothing returned) when it is absent or cannot be
    // read whole.
    virtual std::vector<char> read_file(const std::string& path, bool& exists) = 0;
    virtual bool file_exists(const std::string& path) = 0;
};

struct ModManifest {
    std::filesystem::path mod_root_path;
    std::vector<std::string> game_ids;
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies;
    std::unordered_map<std::string, size_t> dependencies_by_id; // first entry of an id
    Version minimum_tavrin_version{-1, -1, -1, {}};
    Version version{-1, -1, -1, {}};
    bool enabled_by_default = false;
    bool custom_gamemode = false;
    std::vector<NativeLibraryManifest> native_libraries;
    std::unique_ptr<ModFileHandle> file_handle;
};

// Parses the whole content of "mod.json" into `manifest` (its path and file handle are
// left alone). With a configuration, the options of "config_schema" are added to it and
// their disable and hide rules registered; without one (the installer) they are only
// checked. Returns Good or the first failure, with its detail in `error_param`.
ModOpenError parse_mod_json(std::span<const char> bytes, ModManifest& manifest, std::string& error_param,
                            config::Config* config);

// One entry of "dependencies": "<id>" or "<id>:<version>". `dependency` is written only
// on success.
bool parse_dependency_string(const std::string& text, Dependency& dependency);

// Field readers of the parser: Good, MissingManifestField for a required key that is
// absent (defaults stored otherwise; the array reader then leaves its output alone), or
// IncorrectManifestFieldType for a key of the wrong JSON type; the detail is the key.
ModOpenError read_manifest_string(const nlohmann::json& object, const std::string& key, std::string& out,
                                  bool required, const std::string& default_value, std::string& error_param);
// Required; a text that is no version gives `invalid_error` with the text as detail.
ModOpenError read_manifest_version(const nlohmann::json& object, const std::string& key, Version& out,
                                   ModOpenError invalid_error, std::string& error_param);
// An array is of the right type only when every element is a string; `out` is cleared
// when one is not.
ModOpenError read_manifest_string_array(const nlohmann::json& object, const std::string& key,
                                        std::vector<std::string>& out, bool required,
                                        std::string& error_param);
ModOpenError read_manifest_bool(const nlohmann::json& object, const std::string& key, bool& out,
                                bool required, bool default_value, std::string& error_param);

// Whether a manifest's "id" may name the mod's settings file and save folder: not empty,
// not "." or "..", and without "/", "\" or NUL.
bool is_safe_mod_id(const std::string& mod_id);

} // namespace tavrin::mods
