// The preset pass's 5,000-draw case, shared by the presets benchmark and the whole-frame
// benchmark so that both time the same work: `draws` one-triangle draws cut by 16 distinct
// geometry modes under a perspective projection, one full sync, and libraries with two draw-call
// presets, two materials (a specular one, a self-lit one) and four lights.
#pragma once

#include <string>

#include "Lumo/preset_draw_call.h"
#include "Lumo/preset_lights.h"
#include "Lumo/preset_material.h"
#include "frame_state_driver.h"

namespace lumo_bench {

inline void setUpPresetPassCase(lumo_test::FrameStateDriver& d, int draws) {
    d.colorImage(0x100000);
    d.projection(Lumo::Projection::Perspective);
    for (int i = 0; i < draws; ++i) {
        d.geometryMode(uint32_t(i % 16) << 4); // a cut per draw, 16 distinct keys
        d.triangles(1);
    }
    d.fullSyncFlush();
    Lumo::Workload& w = d.workload();
    w.drawData.worldTransforms.resize(1);
    w.drawData.worldTransforms[0][3] = {10, 20, 30, 1};

    Lumo::State& s = d.state;
    s.drawCallLibrary.presets["a"].materialPresetName = "glossy";
    s.drawCallLibrary.presets["b"].materialPresetName = "lit";
    Lumo::PresetMaterial& glossy = s.materialLibrary.presets["glossy"];
    glossy.description.specularExponent = 40;
    glossy.description.enabledAttributes = Lumo::MaterialAttribute::SpecularExponent;
    Lumo::PresetMaterial& lit = s.materialLibrary.presets["lit"];
    lit.description.enabledAttributes = Lumo::MaterialAttribute::SelfLight;
    lit.lightPresetName = "four";
    lit.lightScale = 2;
    lit.lightPrimColorTint = 0.5f;
    lit.lightEnvAlphaAttenuation = 0.5f;
    for (int i = 0; i < 4; ++i)
        s.lightsLibrary.presets["four"].lights["light " + std::to_string(i)];
}

} // namespace lumo_bench
