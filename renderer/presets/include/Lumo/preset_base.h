// Presets: the renderer's retuning of classes of draw calls (draw-call presets), the materials
// they apply, the lights a material brings and the scene parameters. Every kind derives from
// PresetBase, which gives it an enabled flag and its JSON form as one object; the vector types
// of colours, positions and directions are written as arrays of numbers.
//
// Preset files are edited by hand and shared with mods, so every fault in one is reported as a
// PresetJsonError that names where in the object it was found; the library loader turns it into
// one line on standard error.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "Lumo/math_types.h"

namespace Lumo {

// A fault in a preset's JSON: a value of the wrong type, an array that is too short, a number
// that does not fit. `path` is where it was found below the preset's entry object
// ("description.groupBits", "lights[\"lamp\"].enabled"); empty when it is the entry itself.
class PresetJsonError : public std::runtime_error {
public:
    PresetJsonError(std::string path, const std::string& message);
    const std::string& path() const { return path_; }
    const std::string& message() const { return message_; }
    // Adds an object key or an array element in front of the path.
    void prependKey(std::string_view key);
    void prependIndex(size_t index);
    // The preset the fault is in, when known (the path is then below its entry object).
    const std::string& preset() const { return preset_; }
    void setPreset(std::string name) { preset_ = std::move(name); }
    // 'preset "x", key a.b: message', 'key a.b: message' or the message alone.
    std::string describe() const;

private:
    std::string preset_;
    std::string path_;
    std::string message_;
};

class PresetBase {
public:
    PresetBase() = default;
    PresetBase(const PresetBase&) = default;
    PresetBase& operator=(const PresetBase&) = default;
    virtual ~PresetBase() = default;

    // Reads "enabled" (absent: false) from the entry object. Throws PresetJsonError when j is not
    // an object or "enabled" is not a boolean. Derived kinds read their own keys after it and
    // return false for an entry the library skips.
    virtual bool readJson(const nlohmann::json& j);
    // Writes "enabled" (a null j becomes an object first). Derived kinds add their keys.
    virtual bool writeJson(nlohmann::json& j) const;

    bool enabled = true;
};

// Vectors as arrays of numbers. Writing widens each component to double, so 0.1f is written
// 0.10000000149011612 and reads back as the same float. Reading takes the first three (four)
// elements, each a number or a boolean; a shorter array, another type or a number beyond the
// float range is a PresetJsonError.
void to_json(nlohmann::json& j, const float3& v);
void to_json(nlohmann::json& j, const float4& v);
void from_json(const nlohmann::json& j, float3& v);
void from_json(const nlohmann::json& j, float4& v);

} // namespace Lumo
