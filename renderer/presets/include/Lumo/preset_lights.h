// Light presets: named sets of named point lights (with an optional spot cone). A material that
// names a light preset appends its enabled lights to the workload's point-light list, placed
// relative to each draw it is applied to.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Lumo/math_types.h"
#include "Lumo/preset_base.h"

namespace Lumo {

// One light; also the record of the workload's point-light list (80 bytes). Member defaults are
// the values a file's description takes for absent keys.
struct LightDescription {
    float3 position;
    float3 direction{0, -10, 0};
    float3 diffuseColor{1, 1, 1};
    float attenuationRadius = 500;
    float pointRadius = 5;
    float spotFalloffCosine = 1;
    float spotMaxCosine = 1;
    float3 specularColor{0.5f, 0.5f, 0.5f};
    float shadowOffset = 5;
    float attenuationExponent = 1;
    float flickerIntensity = 0;
    uint32_t groupBits = 1;
};
static_assert(sizeof(LightDescription) == 80);

// Float keys take numbers and booleans; "groupBits" takes numbers only (truncated, low 32 bits).
void to_json(nlohmann::json& j, const LightDescription& description);
void from_json(const nlohmann::json& j, LightDescription& description);

class PresetLights : public PresetBase {
public:
    struct Light {
        LightDescription description;
        bool enabled = true;
    };

    PresetLights() = default;
    PresetLights(const PresetLights&) = default;
    PresetLights& operator=(const PresetLights&) = default;
    ~PresetLights() override = default;

    // "lights": an array of {"name", "description", "enabled"} (all three required; an empty name
    // skips the light, a later one of the same name wins) or null. Without "lights" the entry is
    // skipped (false).
    bool readJson(const nlohmann::json& j) override;
    // Always writes "lights", an empty array for a preset without lights, so it survives a round
    // trip.
    bool writeJson(nlohmann::json& j) const override;

    std::map<std::string, Light> lights;
};

} // namespace Lumo
