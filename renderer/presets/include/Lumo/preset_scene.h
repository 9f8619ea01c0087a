// Scene presets: the scene-wide lighting and tone-mapping parameters. The renderer's own scene
// records are default-constructed ones; the scene library is edited, saved and loaded by the
// inspector.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "Lumo/math_types.h"
#include "Lumo/preset_base.h"

namespace Lumo {

class PresetScene : public PresetBase {
public:
    PresetScene() = default;
    PresetScene(const PresetScene&) = default;
    PresetScene& operator=(const PresetScene&) = default;
    ~PresetScene() override = default;

    // Every field is overwritten: an absent key reads as estimateAmbientLight true,
    // ambientLightIntensity 0.03 and 0 for every other value (colours included). Colours are
    // three-number arrays; their fourth component is 0 after every read and never written.
    bool readJson(const nlohmann::json& j) override;
    bool writeJson(nlohmann::json& j) const override;

    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    float4 ambientBaseColor{0.03f, 0.03f, 0.03f, 0};
    float4 ambientNoGIColor{0.03f, 0.03f, 0.03f, 0};
    float4 eyeLightDiffuseColor{0.008f, 0.008f, 0.008f, 0};
    float4 eyeLightSpecularColor{0.004f, 0.004f, 0.004f, 0};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0;
    float minLuminance = 0.3f;
    float luminanceRange = 0;
    float lumaUpdateTime = 1.1f;
};

} // namespace Lumo
