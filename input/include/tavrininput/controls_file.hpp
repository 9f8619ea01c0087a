#pragma once
// The controls file ("controls.json" in the application folder): every profile and
// controller entry, version 3; the older layout with a "keyboard" and a "controller"
// mapping object is still read. Writes go through "<path>.temp" and keep the previous
// file as "<path>.bak"; reads fall back to the backup.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "tavrininput/bindings.hpp"
#include "tavrininput/profiles.hpp"

namespace tavrininput {

// Reads the file (or its backup) into the profiles and controller entries. The
// single-player profiles always end up with bindings: those the file does not fill take
// the built-in defaults. False when no file could be used or a version 3 file lacks its
// "profiles" or "controllers" array. Never throws for the file's content.
bool load_controls_config(const std::filesystem::path& path);
// Writes every profile and controller entry; false (with the file and its backup as
// they were) when the write fails.
bool save_controls_config(const std::filesystem::path& path);

// Reads the mapping object at `parent[key]` into the profile; inputs the object lacks
// take the defaults of `device`. False, with nothing changed, when there is no such
// member. Throws nlohmann::json exceptions for values of the wrong kind.
bool load_mapping_object(const nlohmann::json& parent, int profile, InputDevice device,
                         const std::string& key);

bool read_json_with_backup(const std::filesystem::path& path, nlohmann::json& out);
bool save_json_with_backup(const std::filesystem::path& path, const nlohmann::json& document);

void to_json(nlohmann::json& out, const InputField& field);
void to_json(nlohmann::json& out, const InputDevice& device);
void from_json(const nlohmann::json& in, InputDevice& device);
void to_json(nlohmann::json& out, const ControllerGUID& guid);
void from_json(const nlohmann::json& in, ControllerGUID& guid);

} // namespace tavrininput
