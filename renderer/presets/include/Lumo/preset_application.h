// Applying material presets to the draw calls of a workload at full sync.
#pragma once

#include "Lumo/draw_completion.h"
#include "Lumo/math_types.h"
#include "Lumo/preset_library.h"
#include "Lumo/preset_lights.h"
#include "Lumo/preset_material.h"

namespace Lumo {

struct DrawCall;
class Workload;

// The translation of a draw call's model matrix: the workload's model matrix at the draw's
// lowest model-matrix index (fourth row). (0, 0, 0) for a draw without one (lowest index above
// the highest, or past the list).
float3 modelTranslation(const DrawCall& call, const Workload& workload);

// Applies one material to a draw call: its enabled attributes to the material block, its
// interpolation flag to the draw, and every enabled light of its light preset (in light-name
// order) to the workload's point-light list, placed at position x lightScale + the model
// translation, its attenuation radius scaled by lightScale and by the draw's prim and env alpha,
// its colours tinted by the draw's prim and env colours. The material's and the light preset's own
// enabled flags are not consulted.
void applyMaterialPreset(const PresetMaterial& material, const PresetLibrary<PresetLights>& lightLibrary,
                         Workload& workload, DrawCall& call, Material& block);

} // namespace Lumo
