// Material presets on the draw calls of a workload.
#include "Lumo/preset_application.h"

#include <array>
#include <cstring>

#include "Lumo/draw_call.h"
#include "Lumo/workload.h"

namespace Lumo {

// Puts a material preset on one draw call of a workload. The shading parameters and the
// interpolation flag are set first, whether or not a light preset is named. If the named light
// preset is found, its enabled lights are then scaled, moved to the draw's model position, tinted
// by the draw's colours and appended to the workload as raw records.
float3 modelTranslation(const DrawCall& call, const Workload& workload) {
    const DrawStatus& s = call.status;
    const std::vector<float4x4>& matrices = workload.drawData.worldTransforms;
    // Without a usable index range the lights stay around the default origin. A draw that spans
    // several matrices uses just the first.
    if (s.minWorldIndex > s.maxWorldIndex || s.minWorldIndex >= matrices.size()) return {};
    const float4& row = matrices[s.minWorldIndex][3];
    return {row.x, row.y, row.z};
}

void applyMaterialPreset(const PresetMaterial& material, const PresetLibrary<PresetLights>& lightLibrary,
                         Workload& workload, DrawCall& call, Material& block) {
    material.description.applyTo(block);
    call.interpolationEnabled = material.interpolationEnabled ? 1 : 0;
    if (material.lightPresetName.empty()) return;
    const PresetLights* preset = lightLibrary.find(material.lightPresetName);
    if (preset == nullptr) return;

    const DrawStatus& s = call.status;
    const float3 origin = modelTranslation(call, workload);
    const float scale = material.lightScale;
    const bool primTint = material.lightPrimColorTint > 0;
    const bool envTint = material.lightEnvColorTint > 0;
    float primFactor[3], envFactor[3];
    for (size_t i = 0; i < 3; ++i) {
        // The tint blends from 1 (no change) to the draw's colour: 0.5 with a tint of 0.5 gives
        // 0.75.
        primFactor[i] = 1 + (s.primColor[i] - 1) * material.lightPrimColorTint;
        envFactor[i] = 1 + (s.envColor[i] - 1) * material.lightEnvColorTint;
    }
    const bool primAttenuation = material.lightPrimAlphaAttenuation > 0;
    const bool envAttenuation = material.lightEnvAlphaAttenuation > 0;
    const float primAlphaFactor = 1 + (s.primColor.w - 1) * material.lightPrimAlphaAttenuation;
    const float envAlphaFactor = 1 + (s.envColor.w - 1) * material.lightEnvAlphaAttenuation;

    for (const auto& [name, light] : preset->lights) {
        if (!light.enabled) continue;
        // Work on a copy, since the library's light serves other draws too.
        LightDescription d = light.description;
        for (size_t i = 0; i < 3; ++i) {
            // Scale before moving: position 2, scale 3 and origin 10 give 16.
            d.position[i] = d.position[i] * scale + origin[i];
            if (primTint) {
                d.diffuseColor[i] *= primFactor[i];
                d.specularColor[i] *= primFactor[i];
            }
            if (envTint) {
                d.diffuseColor[i] *= envFactor[i];
                d.specularColor[i] *= envFactor[i];
            }
        }
        d.attenuationRadius *= scale;
        if (primAttenuation) d.attenuationRadius *= primAlphaFactor;
        if (envAttenuation) d.attenuationRadius *= envAlphaFactor;
        // Records are appended, so applying a preset twice adds its lights twice.
        std::array<uint8_t, sizeof(LightDescription)>& record = workload.projectionExtras.emplace_back();
        std::memcpy(record.data(), &d, sizeof(d));
    }
}

} // namespace Lumo
