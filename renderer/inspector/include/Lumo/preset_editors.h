// The inspector's preset editors: the editing frame every library editor shares (preset list,
// Rename and Delete per row, "New preset", "Load library", "Save library" and their popups) and
// the editors of the draw-call, material, light and scene libraries. They draw with Dear ImGui
// (and the gizmo layer for lights) on the thread that owns the frame state, inside an inspector
// frame; `inspectPresetLibraries` hosts all four in their windows.
//
// "Load library" reads the file into a fresh library first: a missing or damaged file leaves the
// library being edited as it was.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <imgui.h>

#include "Lumo/math_types.h"
#include "Lumo/preset_draw_call.h"
#include "Lumo/preset_library.h"
#include "Lumo/preset_lights.h"
#include "Lumo/preset_material.h"
#include "Lumo/preset_scene.h"

namespace Lumo {

class State;
class Workload;
namespace Gizmo {
struct FrameData;
}

class PresetLibraryInspector {
public:
    // `recordName` prefixes the names of the items given to the layout recorder (the host
    // window's title).
    explicit PresetLibraryInspector(const char* recordName);

    // The Rename and Delete buttons of the row of preset `name` (inside the row's ID scope) and its
    // delete confirmation; true when Rename was pressed or a deletion confirmed.
    bool inspectPresetButtons(const std::string& name);
    // The window body below the list; true when the library changed (a preset deleted, added or
    // renamed, a library loaded or saved). "New preset" stores a copy of `templatePreset`.
    template <typename T> bool inspectLibraryWindow(PresetLibrary<T>& library, const T& templatePreset);

    char newPresetPopupId[32];
    char deletePopupId[32];
    std::string selectedPresetName;
    std::string pendingDeleteName;
    char nameBuffer[256];
    bool renamePending = false;
    const char* recordName;

protected:
    // The common list: child region `childId`, per preset a checkbox, a selectable row and the
    // row's buttons. `afterRow` runs right after each row's selectable. True when a row changed
    // something (its enabled flag, Rename, a confirmed delete).
    template <typename T, typename AfterRow>
    bool presetList(PresetLibrary<T>& library, const char* childId, AfterRow&& afterRow);
};

class DrawCallLibraryInspector : public PresetLibraryInspector {
public:
    DrawCallLibraryInspector();

    // A new preset from a draw call's key: the template takes the key and all-ones masks, the name
    // popup opens on the next list drawing, and the window is expanded and focused.
    void promptNewPreset(const DrawCallKey& key);
    // True when the library changed (its match cache is then empty).
    bool inspectLibrary(DrawCallLibrary& library);
    // True when the selected preset changed (its match cache is then empty).
    bool inspectDrawCall(DrawCallLibrary& library, const PresetLibrary<PresetMaterial>& materials);

    char windowTitle[32];
    PresetDrawCall templatePreset;
    bool newPresetPending = false;
    bool scrollToSelection = false;
};

class MaterialLibraryInspector : public PresetLibraryInspector {
public:
    MaterialLibraryInspector() : PresetLibraryInspector("Material library") {}
    bool inspectLibrary(PresetLibrary<PresetMaterial>& library);
    // True when anything of the selected material changed.
    bool inspectMaterial(PresetLibrary<PresetMaterial>& library, const PresetLibrary<PresetLights>& lights);
};

// One attribute row of the material editor: a checkbox for `bit` in `enabledAttributes`, the
// label, and while the bit is set a drag field "##value" ("%.3f").
void inspectAttributeFloat(const char* label, uint32_t bit, float& value, uint32_t& enabledAttributes,
                           bool& changed, float speed, float minimum, float maximum);
void inspectAttributeFloat3(const char* label, uint32_t bit, float3& value, uint32_t& enabledAttributes,
                            bool& changed, float maximum);

class LightsLibraryInspector : public PresetLibraryInspector {
public:
    LightsLibraryInspector() : PresetLibraryInspector("Light library") {}
    // The presets with the lights of open headers, their markers in the 3D view and the light
    // buttons, then the window body.
    void inspectLibrary(PresetLibrary<PresetLights>& library);
    // The property panel of the selected light with its gizmo and 3D drawing.
    void inspectLight(PresetLibrary<PresetLights>& library);

    std::string selectedLight;
    bool lightPicked = false;
    // Whether the gizmo layer's view data shows the game's 3D view this frame (the host clears it
    // when the frame has no perspective projection: no markers, no gizmo, and new lights are
    // placed from the origin looking down -z).
    bool sceneView = true;

private:
    void drawSpot(const LightDescription& light);
};

// The next free name after `base` in `lights` (never `base` itself): a trailing number is
// incremented (point_09 -> point_10, x99 -> x100, 99 -> 00), else "_000", "_001"... is appended.
std::string makeUniqueName(const std::map<std::string, PresetLights::Light>& lights, const std::string& base);
// The marker colour of a light: its diffuse colour over its length; grey for a black light.
float3 lightMarkerColor(const float3& diffuse);

class SceneLibraryInspector : public PresetLibraryInspector {
public:
    SceneLibraryInspector() : PresetLibraryInspector("Scene library") {}
    bool inspectLibrary(PresetLibrary<PresetScene>& library);
    void inspectScene(PresetLibrary<PresetScene>& library);
};

// The four editors, as the frame state owns them.
struct PresetEditors {
    DrawCallLibraryInspector drawCalls;
    LightsLibraryInspector lights;
    MaterialLibraryInspector materials;
    SceneLibraryInspector scenes;
    // The ImGui frame `inspectPresetEditors` last drew them in (once per frame).
    const ImGuiContext* drawnContext = nullptr;
    int drawnFrame = -1;
};

// The libraries the host edits.
struct PresetLibraries {
    DrawCallLibrary& drawCalls;
    PresetLibrary<PresetLights>& lights;
    PresetLibrary<PresetMaterial>& materials;
    PresetLibrary<PresetScene>& scenes;
};

// Draws the windows "Draw call library", "Material library", "Light library" and "Scene library"
// with their editors (inside an inspector frame, the gizmo layer's view data already set). A
// changed material refreshes its cached copy in the draw-call library; a changed material library
// empties the match cache.
void inspectPresetLibraries(PresetEditors& editors, const PresetLibraries& libraries);

// The four windows on the frame state's libraries and editors, in an inspector frame (once per
// frame: a second call in the same frame draws nothing): the gizmo
// layer's view comes from the workload the frame state built last, presented over the whole
// display (the presentation rectangle of the game image where the host knows it).
void inspectPresetEditors(State& state);

// The gizmo layer's view data for the light editor from the last workload: the view and
// projection estimates of the perspective projection free-camera mode would take (the first one
// of the last pair that has one), the viewport the game image is presented in, and the ray under
// `mouse`. False, with `frame` left alone, when the workload has no perspective projection.
bool sceneViewFromWorkload(const Workload& workload, ImVec2 viewportOrigin, ImVec2 viewportSize, ImVec2 mouse,
                           Gizmo::FrameData& frame);

} // namespace Lumo
