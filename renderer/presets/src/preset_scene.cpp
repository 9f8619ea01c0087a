// Scene presets: the entry's JSON form.
#include "Lumo/preset_scene.h"

#include "preset_json.h"

namespace Lumo {

using namespace presetjson;

namespace {

// A colour is three numbers in the file; the fourth component is set to 0. An absent key gives all
// zeros.
float4 colorKey(const json& j, const char* key) {
    const float3 c = vectorKey(j, key, float3{});
    return float4{c.x, c.y, c.z, 0};
}

// Drops the fourth component, so a value held there is not saved and comes back as 0 through
// colorKey.
json color(const float4& c) {
    return float3{c.x, c.y, c.z};
}

} // namespace

// Requires no key of its own: once the base accepts the object, absent scene keys take the
// defaults given here. Values are gathered in a fresh preset, so an exception midway leaves the
// current scene settings in place.
bool PresetScene::readJson(const json& j) {
    if (!PresetBase::readJson(j)) return false;
    PresetScene r;
    r.estimateAmbientLight = boolKey(j, "estimateAmbientLight", true);
    r.ambientLightIntensity = floatKey(j, "ambientLightIntensity", 0.03f);
    r.ambientBaseColor = colorKey(j, "ambientBaseColor");
    r.ambientNoGIColor = colorKey(j, "ambientNoGIColor");
    r.eyeLightDiffuseColor = colorKey(j, "eyeLightDiffuseColor");
    r.eyeLightSpecularColor = colorKey(j, "eyeLightSpecularColor");
    r.giDiffuseStrength = floatKey(j, "giDiffuseStrength", 0);
    r.giBackgroundStrength = floatKey(j, "giBackgroundStrength", 0);
    r.tonemapExposure = floatKey(j, "tonemapExposure", 0);
    r.tonemapWhite = floatKey(j, "tonemapWhite", 0);
    r.tonemapBlack = floatKey(j, "tonemapBlack", 0);
    r.minLuminance = floatKey(j, "minLuminance", 0);
    r.luminanceRange = floatKey(j, "luminanceRange", 0);
    r.lumaUpdateTime = floatKey(j, "lumaUpdateTime", 0);
    // The next statement overwrites the whole object, so the current enabled state has to be
    // carried over; without this line it would revert to the value of a new preset. Any other
    // member not read above would need the same treatment.
    r.enabled = enabled;
    *this = r;
    return true;
}

bool PresetScene::writeJson(json& j) const {
    if (!PresetBase::writeJson(j)) return false;
    j["estimateAmbientLight"] = estimateAmbientLight;
    j["ambientLightIntensity"] = number(ambientLightIntensity);
    // Goes through color to produce the three numbers that colorKey reads back.
    j["ambientBaseColor"] = color(ambientBaseColor);
    j["ambientNoGIColor"] = color(ambientNoGIColor);
    j["eyeLightDiffuseColor"] = color(eyeLightDiffuseColor);
    j["eyeLightSpecularColor"] = color(eyeLightSpecularColor);
    j["giDiffuseStrength"] = number(giDiffuseStrength);
    j["giBackgroundStrength"] = number(giBackgroundStrength);
    j["tonemapExposure"] = number(tonemapExposure);
    j["tonemapWhite"] = number(tonemapWhite);
    j["tonemapBlack"] = number(tonemapBlack);
    j["minLuminance"] = number(minLuminance);
    j["luminanceRange"] = number(luminanceRange);
    j["lumaUpdateTime"] = number(lumaUpdateTime);
    return true;
}

} // namespace Lumo
