// Light presets: the description's JSON form and the preset entry with its lights.
#include "Lumo/preset_lights.h"

#include "preset_json.h"

namespace Lumo {

using namespace presetjson;

// Replaces whatever j held with a fresh object. The keys must stay the same as those from_json
// looks up, because a key renamed on one side only would load as its default.
void to_json(json& j, const LightDescription& d) {
    j = json::object();
    j["position"] = d.position;
    j["direction"] = d.direction;
    j["attenuationRadius"] = number(d.attenuationRadius);
    j["pointRadius"] = number(d.pointRadius);
    j["spotFalloffCosine"] = number(d.spotFalloffCosine);
    j["spotMaxCosine"] = number(d.spotMaxCosine);
    j["diffuseColor"] = d.diffuseColor;
    j["specularColor"] = d.specularColor;
    j["shadowOffset"] = number(d.shadowOffset);
    j["attenuationExponent"] = number(d.attenuationExponent);
    j["flickerIntensity"] = number(d.flickerIntensity);
    j["groupBits"] = d.groupBits;
}

void from_json(const json& j, LightDescription& d) {
    requireObject(j);
    // Fallbacks for absent keys come from a default-constructed description, so changing a
    // member's initialiser also changes what a file without that key loads as.
    const LightDescription defaults;
    LightDescription r;
    r.position = vectorKey(j, "position", defaults.position);
    r.direction = vectorKey(j, "direction", defaults.direction);
    r.attenuationRadius = floatKey(j, "attenuationRadius", defaults.attenuationRadius);
    r.pointRadius = floatKey(j, "pointRadius", defaults.pointRadius);
    r.spotFalloffCosine = floatKey(j, "spotFalloffCosine", defaults.spotFalloffCosine);
    r.spotMaxCosine = floatKey(j, "spotMaxCosine", defaults.spotMaxCosine);
    r.diffuseColor = vectorKey(j, "diffuseColor", defaults.diffuseColor);
    r.specularColor = vectorKey(j, "specularColor", defaults.specularColor);
    r.shadowOffset = floatKey(j, "shadowOffset", defaults.shadowOffset);
    r.attenuationExponent = floatKey(j, "attenuationExponent", defaults.attenuationExponent);
    r.flickerIntensity = floatKey(j, "flickerIntensity", defaults.flickerIntensity);
    readKey(j, "groupBits", [&](const json& v) { r.groupBits = readUint32Number(v); });
    // Assigned last, so an exception from one of the reads above leaves d as the caller passed it.
    d = r;
}

namespace {

// A required key of a light entry.
const json& requiredKey(const json& light, const char* key) {
    const auto it = light.find(key);
    // The path stays empty here because this function does not know which light it is looking at;
    // readJson prepends the name once it has one.
    if (it == light.end()) throw PresetJsonError({}, "the light has no \"" + std::string(key) + "\"");
    return *it;
}

} // namespace

// Merges the list into the lights already held: with A and B present, a list of B and C leaves the
// old A, the new B and C. A missing "lights" key returns false, while malformed content throws.
bool PresetLights::readJson(const json& j) {
    if (!PresetBase::readJson(j)) return false;
    const auto list = j.find("lights");
    if (list == j.end()) return false;
    // An explicit null counts as success and changes no light, unlike an absent key.
    if (list->is_null()) return true;
    // The work is done on a copy, so an exception at the third entry does not leave the first two
    // applied.
    std::map<std::string, Light> read = lights;
    inKey("lights", [&] {
        if (!list->is_array()) throwTypeError("array", *list);
        for (size_t i = 0; i < list->size(); ++i) {
            const json& element = (*list)[i];
            std::string name;
            inElement(i, [&] {
                requireObject(element);
                name = readString(requiredKey(element, "name"));
            });
            // An unnamed entry is skipped before its other keys are looked up, so lacking them is
            // no error.
            if (name.empty()) continue;
            Light light;
            try {
                const json& description = requiredKey(element, "description");
                const json& enabled = requiredKey(element, "enabled");
                inKey("description", [&] { from_json(description, light.description); });
                inKey("enabled", [&] { light.enabled = readBool(enabled); });
            } catch (PresetJsonError& e) {
                // With the name known, errors are located by it rather than by index, as in
                // ["sun"]; the bare throw passes on this same, amended exception.
                e.prependKey("[\"" + name + "\"]");
                throw;
            }
            // When a name occurs twice in the list, its last entry wins.
            read.insert_or_assign(std::move(name), light);
        }
    });
    lights = std::move(read);
    return true;
}

// Writes an array of named entries, the shape readJson expects. No lights give an empty array,
// which on reading removes nothing.
bool PresetLights::writeJson(json& j) const {
    if (!PresetBase::writeJson(j)) return false;
    json list = json::array();
    for (const auto& [name, light] : lights) {
        json entry = json::object();
        entry["name"] = name;
        entry["description"] = light.description;
        entry["enabled"] = light.enabled;
        list.push_back(std::move(entry));
    }
    j["lights"] = std::move(list);
    return true;
}

} // namespace Lumo
