// The preset editors: the shared editing frame, the draw-call, material, light and scene editors
// and the windows that host them.
#include "Lumo/preset_editors.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Lumo/debugger_window.h"
#include "Lumo/file_dialog.h"
#include "Lumo/gizmo.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/state.h"
#include "Lumo/workload.h"
#include "Lumo/workload_queue.h"

namespace Lumo {

namespace {

// Cuts the name to what the edit field holds: at most 255 bytes and the terminating zero, so a
// name of 300 bytes keeps its first 255. inspectLight relies on this to tell a shortened name from
// an edited one.
void copyName(char (&buffer)[256], const std::string& name) {
    const size_t n = std::min(name.size(), sizeof(buffer) - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
}

void label(const char* text, bool enabled) {
    if (enabled) {
        ImGui::TextUnformatted(text);
    } else {
        ImGui::TextDisabled("%s", text);
    }
}

const std::vector<FileFilter>& jsonFilters() {
    static const std::vector<FileFilter> filters = {{"JSON", "json"}};
    return filters;
}

// Names the last item for the layout recorder (tests and scripts click by these names).
template <typename... Parts> void record(const Parts&... parts) {
    // Leaves before any string is built. Call it straight after the widget, before drawing
    // anything else: LayoutRecorder::item takes the rectangle of whatever ImGui item came last.
    // That is why callers keep a button's result in a bool, record, and act on it afterwards.
    if (!LayoutRecorder::enabled()) return;
    std::string name;
    ((name += parts), ...);
    LayoutRecorder::item(name.c_str());
}

// A combo of a library's preset names with "Clear" first, recorded as `recordedAs` and its
// items as "<label>/<name>"; true when the choice changed.
template <typename Presets>
bool presetNameCombo(const char* label, const std::string& recordedAs, std::string& chosenName,
                     const Presets& presets) {
    // An empty chosenName stands for no preset, which is what Clear sets. A click on an entry
    // reports true even for the name already held.
    bool changed = false;
    const bool open = ImGui::BeginCombo(label, chosenName.c_str());
    record(recordedAs);
    if (!open) return false;
    const bool clear = ImGui::Selectable("Clear");
    record(label, "/Clear");
    if (clear) {
        chosenName.clear();
        changed = true;
    }
    for (const auto& entry : presets) {
        const std::string& name = entry.first;
        const bool selected = name == chosenName;
        const bool chosen = ImGui::Selectable(name.c_str(), selected);
        record(label, "/", name);
        if (chosen) {
            chosenName = name;
            changed = true;
        }
        if (selected) ImGui::SetItemDefaultFocus();
    }
    ImGui::EndCombo();
    return changed;
}

// A point of the 3D view on the screen, recorded as an empty rectangle there.
void recordPoint(const std::string& name, const Gizmo::Vec3& p) {
    if (!LayoutRecorder::enabled()) return;
    const Gizmo::FrameData& f = Gizmo::frameData();
    float c[4];
    for (size_t j = 0; j < 4; ++j) {
        c[j] = p.x * f.viewProjection[0][j] + p.y * f.viewProjection[1][j] + p.z * f.viewProjection[2][j] +
               f.viewProjection[3][j];
    }
    // At or behind the camera plane the division would mirror the point onto the screen, so
    // nothing is recorded; the negated test also drops a NaN.
    if (!(c[3] > 0)) return;
    // Maps -1..1 to the viewport with y turned over, as screen y grows downwards. With a 1280 x
    // 720 viewport at the origin, c = (1, 1, z, 2) gives 0.5 on both axes and lands at (960, 180).
    const ImVec2 s(f.viewportOrigin.x + (c[0] / c[3] * 0.5f + 0.5f) * f.viewportSize.x,
                   f.viewportOrigin.y + (0.5f - c[1] / c[3] * 0.5f) * f.viewportSize.y);
    LayoutRecorder::rect(name.c_str(), s, s);
}

Gizmo::Vec3 vec(const float3& v) {
    return {v.x, v.y, v.z};
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The editing frame.

PresetLibraryInspector::PresetLibraryInspector(const char* recordName) : recordName(recordName) {
    std::memset(newPresetPopupId, 0, sizeof(newPresetPopupId));
    std::memset(deletePopupId, 0, sizeof(deletePopupId));
    std::memset(nameBuffer, 0, sizeof(nameBuffer));
    // These texts serve as popup id and as the title shown. The record calls below repeat them as
    // literals, so the two should be changed together.
    std::strcpy(newPresetPopupId, "New preset name");
    std::strcpy(deletePopupId, "Delete preset");
}

// Adds Rename and Delete at the right end of a row and returns true when Rename is clicked or a
// deletion is confirmed. The library is left alone, since the caller is iterating over its map:
// the request goes into renamePending or pendingDeleteName, and inspectLibraryWindow carries it
// out after the loop. The caller must have pushed the row's name as id, because the button labels
// are the same in each row.
bool PresetLibraryInspector::inspectPresetButtons(const std::string& name) {
    bool result = false;
    ImGui::SameLine(ImGui::GetWindowWidth() - 130);
    const bool rename = ImGui::Button("Rename##preset");
    record(recordName, "/", name, "/Rename");
    if (rename) {
        // The name popup cannot be opened from here: ImGui forms popup ids from the id stack, and
        // this call sits inside the row's PushID and the list's child window, while its
        // BeginPopupModal runs outside both.
        renamePending = true;
        selectedPresetName = name;
        copyName(nameBuffer, name);
        result = true;
    }
    ImGui::SameLine();
    const bool remove = ImGui::Button("Delete##preset");
    record(recordName, "/", name, "/Delete");
    // Opened and begun in the same row scope, so each row has its own popup under the shared text,
    // and name is the preset whose button was pressed.
    if (remove) ImGui::OpenPopup(deletePopupId);
    if (ImGui::BeginPopupModal(deletePopupId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::TextUnformatted("Are you sure you want to delete this preset?");
        const bool ok = ImGui::Button("OK##deletePopup");
        record("Delete preset/OK");
        if (ok) {
            ImGui::CloseCurrentPopup();
            pendingDeleteName = name;
            result = true;
        }
        ImGui::SameLine();
        const bool cancel = ImGui::Button("Cancel##deletePopup");
        record("Delete preset/Cancel");
        if (cancel) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    return result;
}

// Draws the part below the list, shared by the four preset types. It first carries out a deletion
// the rows asked for, then draws the three buttons, then the one popup that serves for creating
// and renaming. It has to run after the row loop, because it may erase or rename entries of the
// map the loop walks over. A new preset starts as a copy of templatePreset.
template <typename T>
bool PresetLibraryInspector::inspectLibraryWindow(PresetLibrary<T>& library, const T& templatePreset) {
    bool changed = false;
    if (!pendingDeleteName.empty()) {
        library.erase(pendingDeleteName);
        if (pendingDeleteName == selectedPresetName) selectedPresetName.clear();
        pendingDeleteName.clear();
        changed = true;
    }
    ImGui::NewLine();
    const bool newPreset = ImGui::Button("New preset");
    record(recordName, "/New preset");
    ImGui::SameLine();
    const bool load = ImGui::Button("Load library");
    record(recordName, "/Load library");
    ImGui::SameLine();
    const bool save = ImGui::Button("Save library");
    record(recordName, "/Save library");
    if (newPreset) {
        ImGui::OpenPopup(newPresetPopupId);
        // The empty selection is what marks the popup as creating; a rename comes with the old
        // name in selectedPresetName and in nameBuffer.
        selectedPresetName.clear();
        nameBuffer[0] = '\0';
    }
    if (renamePending) {
        ImGui::OpenPopup(newPresetPopupId);
        renamePending = false;
    }
    if (load) {
        const std::filesystem::path path = FileDialog::openFile(jsonFilters());
        if (!path.empty()) {
            // Into a fresh library first: a file that does not load leaves this one as it was.
            PresetLibrary<T> loaded;
            if (loaded.load(path)) {
                library.presets = std::move(loaded.presets);
                changed = true;
            }
        }
    }
    if (save) {
        const std::filesystem::path path = FileDialog::saveFile(jsonFilters());
        if (!path.empty()) {
            library.save(path);
            changed = true;
        }
    }
    if (ImGui::BeginPopupModal(newPresetPopupId, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        ImGui::InputText("##newPresetName", nameBuffer, sizeof(nameBuffer));
        record("New preset name/Name");
        const std::string name = nameBuffer;
        const bool valid = !name.empty();
        // differs exempts a rename from clashing with its own old name: renaming a to a is allowed
        // and merely closes the popup, whereas a to an existing b is taken and OK is disabled.
        const bool differs = name != selectedPresetName;
        const bool taken = differs && library.presets.count(name) != 0;
        ImGui::BeginDisabled(!valid || taken);
        const bool ok = ImGui::Button("OK");
        record("New preset name/OK");
        if (ok) {
            // With a selected and b typed, the preset is renamed and the selection follows it.
            // With nothing selected the name is known to be free, so insert_or_assign overwrites
            // nothing; the new preset is not selected.
            if (differs && !selectedPresetName.empty()) {
                library.rename(selectedPresetName, name);
                selectedPresetName = name;
                changed = true;
            } else if (selectedPresetName.empty()) {
                library.presets.insert_or_assign(name, templatePreset);
                changed = true;
            }
            ImGui::CloseCurrentPopup();
        }
        ImGui::EndDisabled();
        ImGui::SameLine();
        const bool cancel = ImGui::Button("Cancel");
        record("New preset name/Cancel");
        if (cancel) ImGui::CloseCurrentPopup();
        if (!valid) {
            ImGui::TextUnformatted("Please enter a valid name.");
            record("New preset name/Please enter a valid name.");
        }
        if (taken) {
            ImGui::TextUnformatted("That name is already being used.");
            record("New preset name/That name is already being used.");
        }
        ImGui::EndPopup();
    }
    return changed;
}

// Draws one row per preset in map order. afterRow is called while the name is still ImGui's last
// item, which lets a caller scroll to it. The result tells of a toggled checkbox or a request from
// the row's buttons; selecting a row does not count as a change.
template <typename T, typename AfterRow>
bool PresetLibraryInspector::presetList(PresetLibrary<T>& library, const char* childId, AfterRow&& afterRow) {
    bool changed = false;
    // Negative height means all but 64 pixels, the strip left for the buttons of
    // inspectLibraryWindow.
    ImGui::BeginChild(childId, ImVec2(0, -64));
    for (auto& [name, preset] : library.presets) {
        ImGui::PushID(name.c_str());
        changed |= ImGui::Checkbox("##enabled", &preset.enabled);
        record(recordName, "/", name, "/enabled");
        ImGui::SameLine();
        // The selectable spans the row, so it must allow overlap for Rename and Delete on top of
        // it to receive clicks.
        const bool clicked = ImGui::Selectable(name.c_str(), name == selectedPresetName,
                                               ImGuiSelectableFlags_AllowItemOverlap);
        record(recordName, "/", name);
        if (clicked) selectedPresetName = name;
        afterRow(name);
        changed |= inspectPresetButtons(name);
        ImGui::PopID();
    }
    ImGui::EndChild();
    return changed;
}

// The template's body lives in this source file, so a further preset type used from another source
// file needs its own line here.
template bool PresetLibraryInspector::inspectLibraryWindow(PresetLibrary<PresetDrawCall>&,
                                                           const PresetDrawCall&);
template bool PresetLibraryInspector::inspectLibraryWindow(PresetLibrary<PresetMaterial>&,
                                                           const PresetMaterial&);
template bool PresetLibraryInspector::inspectLibraryWindow(PresetLibrary<PresetLights>&, const PresetLights&);
template bool PresetLibraryInspector::inspectLibraryWindow(PresetLibrary<PresetScene>&, const PresetScene&);

// ---------------------------------------------------------------------------------------------
// Draw-call presets.

DrawCallLibraryInspector::DrawCallLibraryInspector() : PresetLibraryInspector("Draw call library") {
    std::memset(windowTitle, 0, sizeof(windowTitle));
    std::strcpy(windowTitle, "Draw call library");
}

// Prepares a preset from a given draw call: the key goes into the template and the name popup is
// requested. Opening it has to wait for inspectLibrary, which runs in the right window scope. The
// window is unfolded and focused, as a collapsed one skips its contents and the popup would not
// come up.
void DrawCallLibraryInspector::promptNewPreset(const DrawCallKey& key) {
    templatePreset.key = key;
    // All mask bits are set, so the new preset begins with its sections ticked in inspectDrawCall,
    // and the user unticks what should not count.
    templatePreset.mask.otherModeL = templatePreset.mask.otherModeH = templatePreset.mask.geometryMode =
        0xFFFFFFFFu;
    templatePreset.mask.attribute = ~uint64_t(0);
    newPresetPending = true;
    ImGui::SetWindowCollapsed(windowTitle, false);
    ImGui::SetWindowFocus(windowTitle);
}

bool DrawCallLibraryInspector::inspectLibrary(DrawCallLibrary& library) {
    const bool rows = presetList(library, "##drawCallPresets", [&](const std::string& name) {
        // scrollToSelection is set by inspectDrawCall, which is drawn after the list, so the
        // scroll happens one frame later.
        if (scrollToSelection && name == selectedPresetName) {
            ImGui::SetScrollHereY(0.0f);
            scrollToSelection = false;
        }
    });
    // Same steps as the New preset button, run ahead of inspectLibraryWindow so that the popup is
    // begun in this very frame.
    if (newPresetPending) {
        ImGui::OpenPopup(newPresetPopupId);
        selectedPresetName.clear();
        nameBuffer[0] = '\0';
        newPresetPending = false;
    }
    const bool body = inspectLibraryWindow<PresetDrawCall>(library, templatePreset);
    // After a change the captured key is dropped, so the next New preset starts with a default key
    // in place of the last prompted one.
    if (body) templatePreset.key = DrawCallKey();
    // Toggling, adding, renaming or deleting a preset can change which one a draw call matches, so
    // matches remembered from before must go.
    if (body || rows) library.clearMatchCache();
    return body || rows;
}

// Edits the selected preset in place and returns whether anything in it changed. Each section
// pairs a mask bit with the key fields it governs, and the bottom lists other presets with an
// equal key, whatever their masks. A selection that is empty or no longer in the library draws
// nothing.
bool DrawCallLibraryInspector::inspectDrawCall(DrawCallLibrary& library,
                                               const PresetLibrary<PresetMaterial>& materials) {
    PresetDrawCall* preset = selectedPresetName.empty() ? nullptr : library.find(selectedPresetName);
    if (preset == nullptr) return false;
    ImGui::PushID(selectedPresetName.c_str());
    bool changed = false;
    // Unticking clears the bit and hides the fields but leaves the key values, so ticking it again
    // brings them back. PushID(text) keeps the checkboxes apart, as their label is the same in
    // each section.
    auto section = [&](const char* text, uint64_t bit, auto&& fields) {
        ImGui::PushID(text);
        bool on = (preset->mask.attribute & bit) != 0;
        const bool toggled = ImGui::Checkbox("##Checkbox", &on);
        record(recordName, "/", text);
        if (toggled) {
            preset->mask.attribute = on ? (preset->mask.attribute | bit) : (preset->mask.attribute & ~bit);
            changed = true;
        }
        ImGui::SameLine();
        label(text, on);
        if (on) fields();
        ImGui::PopID();
    };
    auto dragU32 = [&](const char* id, uint32_t& value) {
        ImGui::SameLine();
        changed |= ImGui::DragScalar(id, ImGuiDataType_U32, &value, 1.0f);
        record(recordName, "/", id);
    };
    section("Texture hashes", DrawCallMaskBits::Texture, [&] {
        ImGui::Indent();
        for (int i = 0; i < 2; ++i) {
            // Both fields are labelled Hash, so the index on the id stack is what separates them.
            ImGui::PushID(i);
            changed |= ImGui::DragScalar("Hash", ImGuiDataType_U64, &preset->key.tmemHashes[i], 1.0f);
            record(recordName, "/Hash ", i == 0 ? "0" : "1");
            ImGui::PopID();
        }
        ImGui::Unindent();
    });
    section("Combine", DrawCallMaskBits::Combine, [&] {
        dragU32("##colorCombinerL", preset->key.combineL);
        dragU32("##colorCombinerH", preset->key.combineH);
    });
    section("Other mode", DrawCallMaskBits::OtherMode, [&] {
        dragU32("##otherModeL", preset->key.otherModeL);
        dragU32("##otherModeH", preset->key.otherModeH);
    });
    section("Geometry mode", DrawCallMaskBits::GeometryMode,
            [&] { dragU32("##geometryMode", preset->key.geometryMode); });

    if (presetNameCombo("Material preset", std::string(recordName) + "/Material preset",
                        preset->materialPresetName, materials.presets))
        changed = true;

    std::string duplicate;
    bool listed = false;
    for (const auto& [name, other] : library.presets) {
        if (name == selectedPresetName || !(other.key == preset->key)) continue;
        if (!listed) {
            ImGui::NewLine();
            ImGui::TextUnformatted("Duplicate calls:");
            record(recordName, "/Duplicate calls:");
            ImGui::Indent();
            listed = true;
        }
        const bool clicked = ImGui::Selectable(name.c_str());
        record(recordName, "/Duplicate calls/", name);
        if (clicked) {
            // Applied after the loop, once the list and the id scope are closed. The break ends
            // this frame's list early, and Unindent still runs because listed is set.
            duplicate = name;
            break;
        }
    }
    if (listed) ImGui::Unindent();
    ImGui::PopID();
    if (!duplicate.empty()) {
        selectedPresetName = duplicate;
        scrollToSelection = true;
    }
    if (changed) library.clearMatchCache();
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Materials.

void inspectAttributeFloat(const char* text, uint32_t bit, float& value, uint32_t& enabledAttributes,
                           bool& changed, float speed, float minimum, float maximum) {
    // Draws one optional attribute: a checkbox for its bit and, while set, the value. The checkbox
    // has an empty label and takes its id from PushID alone, and ##value is the same in each row,
    // so text must be unique within the editor. changed is set but not reset here, which lets one
    // flag gather a whole run of calls. Unticking keeps the value.
    ImGui::PushID(text);
    bool on = (enabledAttributes & bit) != 0;
    const bool toggled = ImGui::Checkbox("", &on);
    record("Material library/", text);
    if (toggled) {
        enabledAttributes = on ? (enabledAttributes | bit) : (enabledAttributes & ~bit);
        changed = true;
    }
    ImGui::SameLine();
    label(text, on);
    if (on) {
        ImGui::SameLine();
        changed |= ImGui::DragFloat("##value", &value, speed, minimum, maximum, "%.3f");
        record("Material library/", text, "/value");
    }
    ImGui::PopID();
}

// The three-component form of inspectAttributeFloat, with the lower limit and speed fixed at 0 and
// 0.01. DragFloat3 edits three consecutive floats from value.x, so float3 must keep x, y and z
// next to each other.
void inspectAttributeFloat3(const char* text, uint32_t bit, float3& value, uint32_t& enabledAttributes,
                            bool& changed, float maximum) {
    ImGui::PushID(text);
    bool on = (enabledAttributes & bit) != 0;
    const bool toggled = ImGui::Checkbox("", &on);
    record("Material library/", text);
    if (toggled) {
        enabledAttributes = on ? (enabledAttributes | bit) : (enabledAttributes & ~bit);
        changed = true;
    }
    ImGui::SameLine();
    label(text, on);
    if (on) {
        ImGui::SameLine();
        changed |= ImGui::DragFloat3("##value", &value.x, 0.01f, 0.0f, maximum, "%.3f");
        record("Material library/", text, "/value");
    }
    ImGui::PopID();
}

bool MaterialLibraryInspector::inspectLibrary(PresetLibrary<PresetMaterial>& library) {
    presetList(library, "##materialPresets", [](const std::string&) {});
    return inspectLibraryWindow<PresetMaterial>(library, PresetMaterial());
}

// Edits the selected material in place; true tells the host window to refresh the draw-call
// library's copy. The lights library serves to offer names, and the material stores the chosen
// name, not the light preset.
bool MaterialLibraryInspector::inspectMaterial(PresetLibrary<PresetMaterial>& library,
                                               const PresetLibrary<PresetLights>& lights) {
    PresetMaterial* preset = selectedPresetName.empty() ? nullptr : library.find(selectedPresetName);
    if (preset == nullptr) return false;
    ImGui::PushID(selectedPresetName.c_str());
    bool changed = false;
    MaterialDescription& d = preset->description;
    uint32_t& bits = d.enabledAttributes;
    namespace MA = MaterialAttribute;
    // The numbers after changed are the drag speed per pixel and the lower and upper limit. Here a
    // speed of 1 over 0 to 1 makes the drag act almost like a switch, while Roughness factor at
    // 0.001 moves in fine steps.
    inspectAttributeFloat("Ignore normal factor", MA::IgnoreNormalFactor, d.ignoreNormalFactor, bits, changed,
                          1, 0, 1);
    inspectAttributeFloat("UV detail scale", MA::UVDetailScale, d.uvDetailScale, bits, changed, 0.01f, -50,
                          50);
    inspectAttributeFloat("Reflection factor", MA::ReflectionFactor, d.reflectionFactor, bits, changed, 0.01f,
                          0, 1);
    inspectAttributeFloat("Reflection fresnel factor", MA::ReflectionFresnelFactor, d.reflectionFresnelFactor,
                          bits, changed, 0.01f, 0, 1);
    inspectAttributeFloat("Roughness factor", MA::RoughnessFactor, d.roughnessFactor, bits, changed, 0.001f,
                          0, 1);
    inspectAttributeFloat("Refraction factor", MA::RefractionFactor, d.refractionFactor, bits, changed, 0.01f,
                          0, 2);
    inspectAttributeFloat("Shadow catcher factor", MA::ShadowCatcherFactor, d.shadowCatcherFactor, bits,
                          changed, 0.01f, 0, 1);
    inspectAttributeFloat3("Specular color", MA::SpecularColor, d.specularColor, bits, changed, 100);
    inspectAttributeFloat("Specular exponent", MA::SpecularExponent, d.specularExponent, bits, changed, 0.1f,
                          0, 1000);
    inspectAttributeFloat("Solid alpha multiplier", MA::SolidAlphaMultiplier, d.solidAlphaMultiplier, bits,
                          changed, 0.01f, 0, 10);
    inspectAttributeFloat("Shadow alpha multiplier", MA::ShadowAlphaMultiplier, d.shadowAlphaMultiplier, bits,
                          changed, 0.01f, 0, 10);
    inspectAttributeFloat("Depth order bias", MA::DepthOrderBias, d.depthOrderBias, bits, changed, 0.01f,
                          -10000, 10000);
    inspectAttributeFloat("Depth decal bias", MA::DepthDecalBias, d.depthDecalBias, bits, changed, 0.01f, 0,
                          1000);
    inspectAttributeFloat("Shadow ray bias", MA::ShadowRayBias, d.shadowRayBias, bits, changed, 1, 0, 1000);
    inspectAttributeFloat3("Self light", MA::SelfLight, d.selfLight, bits, changed, 10);
    {
        ImGui::PushID("Diffuse color mix");
        bool on = (bits & MA::DiffuseColorMix) != 0;
        const bool toggled = ImGui::Checkbox("", &on);
        record("Material library/Diffuse color mix");
        if (toggled) {
            bits = on ? (bits | MA::DiffuseColorMix) : (bits & ~MA::DiffuseColorMix);
            changed = true;
        }
        ImGui::SameLine();
        label("Diffuse color mix", on);
        if (on) {
            ImGui::SameLine();
            changed |= ImGui::DragFloat4("##value", &d.diffuseColorMix.x, 0.01f, 0, 1, "%.3f");
            record("Material library/Diffuse color mix/value");
        }
        ImGui::PopID();
    }
    {
        ImGui::PushID("Light group mask bits");
        bool on = (bits & MA::LightGroupMaskBits) != 0;
        const bool toggled = ImGui::Checkbox("", &on);
        record("Material library/Light group mask bits");
        if (toggled) {
            bits = on ? (bits | MA::LightGroupMaskBits) : (bits & ~MA::LightGroupMaskBits);
            changed = true;
        }
        ImGui::SameLine();
        label("Light group mask bits", on);
        if (on) {
            ImGui::SameLine();
            // All 32 bits set show as -1, and entering -2 stores 0xFFFFFFFE, which clears the
            // lowest bit alone.
            int value = int(d.lightGroupMaskBits); // edited as a signed integer, stored as its bits
            const bool edited = ImGui::InputInt("##value", &value, 1, 100);
            record("Material library/Light group mask bits/value");
            if (edited) {
                d.lightGroupMaskBits = uint32_t(value);
                changed = true;
            }
        }
        ImGui::PopID();
    }

    ImGui::NewLine();
    if (presetNameCombo("Light preset", "Material library/Light preset", preset->lightPresetName,
                        lights.presets))
        changed = true;
    // These values go with the chosen light preset, so they are offered once there is one.
    // Clearing the choice hides them but keeps what was set.
    if (!preset->lightPresetName.empty()) {
        auto row = [&](const char* text, const char* id, float& value, float speed, float maximum) {
            ImGui::TextUnformatted(text);
            ImGui::SameLine();
            changed |= ImGui::DragFloat(id, &value, speed, 0, maximum, "%.3f");
            record("Material library/", text);
        };
        row("Light scale", "##lightScale", preset->lightScale, 0.5f, FLT_MAX);
        row("Light prim color tint", "##lightPrimColorTint", preset->lightPrimColorTint, 0.01f, 1);
        row("Light prim alpha attenuation", "##lightPrimAlphaAttenuation", preset->lightPrimAlphaAttenuation,
            0.01f, 1);
        row("Light env color tint", "##lightEnvColorTint", preset->lightEnvColorTint, 0.01f, 1);
        row("Light env alpha attenuation", "##lightEnvAlphaAttenuation", preset->lightEnvAlphaAttenuation,
            0.01f, 1);
    }
    ImGui::TextUnformatted("Interpolation");
    ImGui::SameLine();
    changed |= ImGui::Checkbox("##enabled", &preset->interpolationEnabled);
    record("Material library/Interpolation");
    ImGui::PopID();
    return changed;
}

// ---------------------------------------------------------------------------------------------
// Lights.

std::string makeUniqueName(const std::map<std::string, PresetLights::Light>& lights,
                           const std::string& base) {
    // Returns a name that lights does not hold yet. A base ending in a digit is counted up until a
    // free name turns up: point_00 gives point_01, or point_02 if that is taken. Other bases get a
    // number appended: lamp gives lamp_000. The base is not tried first, so point_00 is passed
    // over even when it is free.
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (!base.empty() && isDigit(base.back())) {
        std::string candidate = base;
        for (;;) {
            size_t i = candidate.size();
            bool wrapped = false;
            // Adds one to the trailing number digit by digit, so leading zeros and numbers of any
            // length survive. Nines turn to zeros until another character stops the carry:
            // point_09 becomes point_10.
            while (i > 0 && candidate[i - 1] == '9') {
                candidate[i - 1] = '0';
                --i;
            }
            if (i > 0 && isDigit(candidate[i - 1])) {
                ++candidate[i - 1];
            } else if (i > 0) {
                // The whole number was nines and a non-digit stands before it, so a digit is put
                // in front: point_99 has become point_00 and now reads point_100.
                candidate.insert(i, 1, '1');
            } else {
                wrapped = true; // all nines: they became zeros, no digit is added
            }
            if (lights.count(candidate) == 0) return candidate;
            // A name made of digits alone has gone from 99 to 00. With that taken too, counting on
            // would repeat the same names, so the suffix loop takes over: base 99 gives 99_000.
            if (wrapped) break;
        }
    }
    for (uint64_t i = 0;; ++i) {
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), "_%03llu", static_cast<unsigned long long>(i));
        std::string candidate = base + suffix;
        if (lights.count(candidate) == 0) return candidate;
    }
}

// Scales the light's colour to unit length so that the marker shows its hue whatever its strength:
// (3, 4, 0) becomes (0.6, 0.8, 0). Black has nothing to scale, so it gives mid grey, as do lengths
// that are NaN or infinite.
float3 lightMarkerColor(const float3& d) {
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (!(length > 0) || !std::isfinite(length)) return {0.5f, 0.5f, 0.5f};
    return {d.x / length, d.y / length, d.z / length};
}

// Lists the light presets, each unfolding to its lights, and draws a clickable marker per listed
// light in the 3D view. Markers appear while the preset is unfolded and sceneView is set. The
// selection is the pair of selectedPresetName and selectedLight, which inspectLight reads later in
// the same frame.
void LightsLibraryInspector::inspectLibrary(PresetLibrary<PresetLights>& library) {
    const Gizmo::FrameData& view = Gizmo::frameData();
    const float markerPixels = 0.01f * view.viewportSize.y;
    Gizmo::pushEnableSorting(true);
    ImGui::BeginChild("##lightPresets", ImVec2(0, -64));
    for (auto& [presetName, preset] : library.presets) {
        ImGui::PushID(presetName.c_str());
        ImGui::Checkbox("##enabled", &preset.enabled);
        record(recordName, "/", presetName, "/enabled");
        ImGui::SameLine();
        const bool open = ImGui::CollapsingHeader(presetName.c_str(), ImGuiTreeNodeFlags_AllowItemOverlap);
        record(recordName, "/", presetName);
        inspectPresetButtons(presetName);
        if (open) {
            ImGui::Indent();
            for (auto& [lightName, light] : preset.lights) {
                const LightDescription& d = light.description;
                if (sceneView) {
                    const float3 color = lightMarkerColor(d.diffuseColor);
                    // The pixel size is turned into a world radius at the light's position, so
                    // markers look equally large near and far; the same radius serves for the hit
                    // test.
                    const float radius = Gizmo::pixelsToWorldSize(vec(d.position), markerPixels);
                    const bool hovered = Gizmo::intersectRaySphere(view.cursorOrigin, view.cursorDirection,
                                                                   vec(d.position), radius);
                    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
                        selectedPresetName = presetName;
                        selectedLight = lightName;
                        // Tells inspectLight to leave out the move gizmo for this frame, so the
                        // click that selects a light does not also take hold of a handle.
                        lightPicked = true;
                    }
                    Gizmo::pushColor(color.x, color.y, color.z, 1.0f);
                    Gizmo::pushAlpha(hovered ? 1.0f : 0.5f);
                    Gizmo::drawSphereFilled(vec(d.position), radius);
                    Gizmo::popAlpha();
                    Gizmo::popColor();
                    if (LayoutRecorder::enabled())
                        recordPoint("light:" + presetName + "/" + lightName, vec(d.position));
                }
                ImGui::PushID(lightName.c_str());
                ImGui::Checkbox("##enabled", &light.enabled);
                record(recordName, "/", presetName, "/", lightName, "/enabled");
                ImGui::SameLine();
                const bool selected = selectedPresetName == presetName && selectedLight == lightName;
                const bool clicked =
                    ImGui::Selectable(lightName.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick);
                record(recordName, "/", presetName, "/", lightName);
                if (clicked) {
                    selectedPresetName = presetName;
                    selectedLight = lightName;
                }
                ImGui::PopID();
            }
            const bool newLight = ImGui::Button("New##light");
            record(recordName, "/", presetName, "/New light");
            if (newLight) {
                const std::string name = makeUniqueName(preset.lights, "point_00");
                PresetLights::Light light;
                LightDescription& d = light.description;
                const Gizmo::Vec3 origin = sceneView ? view.viewOrigin : Gizmo::Vec3{0, 0, 0};
                // Without a 3D view the new light lands at (0, 0, -150).
                const Gizmo::Vec3 direction = sceneView ? view.viewDirection : Gizmo::Vec3{0, 0, -1};
                // In front of the camera, where the 3D view shows it.
                d.position = {origin.x + 150 * direction.x, origin.y + 150 * direction.y,
                              origin.z + 150 * direction.z};
                d.direction = {0, -1, 0};
                d.diffuseColor = {1, 1, 1};
                d.attenuationRadius = 500;
                d.pointRadius = 15;
                // With both cosines at 1, inspectLight does not call drawSpot for the new light.
                d.spotFalloffCosine = 1;
                d.spotMaxCosine = 1;
                d.specularColor = {0.5f, 0.5f, 0.5f};
                d.shadowOffset = 5;
                d.attenuationExponent = 1;
                d.flickerIntensity = 0;
                d.groupBits = 1;
                light.enabled = true;
                preset.lights.insert_or_assign(name, light);
                selectedPresetName = presetName;
                selectedLight = name;
            }
            // Worked out after New, so a light just added counts. Each unfolded preset has these
            // buttons, but they are enabled just in the one that holds the selected light.
            const bool ownsSelection =
                selectedPresetName == presetName && preset.lights.count(selectedLight) != 0;
            ImGui::BeginDisabled(!ownsSelection);
            ImGui::SameLine();
            const bool duplicate = ImGui::Button("Duplicate##light");
            record(recordName, "/", presetName, "/Duplicate light");
            if (duplicate && ownsSelection) {
                const std::string name = makeUniqueName(preset.lights, selectedLight);
                const PresetLights::Light copy = preset.lights.at(selectedLight);
                preset.lights.insert_or_assign(name, copy);
                selectedLight = name;
            }
            ImGui::SameLine();
            const bool remove = ImGui::Button("Delete##light");
            record(recordName, "/", presetName, "/Delete light");
            if (remove && ownsSelection) {
                preset.lights.erase(selectedLight);
                selectedPresetName.clear();
                selectedLight.clear();
            }
            ImGui::EndDisabled();
            ImGui::Unindent();
        }
        ImGui::PopID();
    }
    ImGui::EndChild();
    Gizmo::popEnableSorting();
    inspectLibraryWindow<PresetLights>(library, PresetLights());
}

// Edits the light picked in inspectLibrary and, with a 3D view, draws its gizmo and radii. A
// selection that no longer resolves, after a deletion or a load for instance, draws nothing. The
// name is handled first because a rename moves the map node that the rest of the method works on.
void LightsLibraryInspector::inspectLight(PresetLibrary<PresetLights>& library) {
    if (selectedPresetName.empty() || selectedLight.empty()) return;
    PresetLights* preset = library.find(selectedPresetName);
    if (preset == nullptr) return;
    auto it = preset->lights.find(selectedLight);
    if (it == preset->lights.end()) return;

    char buffer[256];
    copyName(buffer, it->first);
    // Drawn outside the PushID below, whose id contains the light's name: a rename takes effect
    // while typing and would otherwise change the field's id and lose the keyboard focus. ImGui
    // keeps the text of the active field itself, so a refused name stays there although buffer is
    // refilled from the old name each frame.
    ImGui::InputText("Name", buffer, sizeof(buffer));
    record(recordName, "/Name");
    const std::string text = buffer;
    // A name too long for the field shows cut; the cut text alone renames nothing.
    const bool cut = it->first.size() >= sizeof(buffer) && it->first.compare(0, text.size(), text) == 0 &&
                     text.size() == sizeof(buffer) - 1;
    if (text != it->first && !cut) {
        if (preset->lights.count(text) != 0) {
            ImGui::TextUnformatted("That name is already being used.");
            record(recordName, "/That name is already being used.");
        } else if (text.empty()) {
            ImGui::TextUnformatted("Please enter a valid name.");
            record(recordName, "/Please enter a valid name.");
        } else {
            // Renames by moving the map node, so the light is not copied. The new key was checked
            // to be free, so insert puts this node in. it and selectedLight must both follow, as
            // the code below and the next frame reach the light through them.
            auto node = preset->lights.extract(it);
            node.key() = text;
            it = preset->lights.insert(std::move(node)).position;
            selectedLight = text;
        }
    }

    // Preset and light name together keep the state of a field from passing to another light when
    // the selection changes.
    ImGui::PushID((selectedPresetName + "_" + it->first).c_str());
    LightDescription& d = it->second.description;
    // A minimum equal to the maximum, as with 0 and 0 here, tells ImGui to set no limits.
    ImGui::DragFloat3("Position", &d.position.x, 1, 0, 0, "%.3f");
    record(recordName, "/Position");
    ImGui::DragFloat3("Direction", &d.direction.x, 1, 0, 0, "%.3f");
    ImGui::DragFloat3("Diffuse color", &d.diffuseColor.x, 0.01f, 0, 0, "%.3f");
    ImGui::DragFloat("Attenuation radius", &d.attenuationRadius, 1, 0, FLT_MAX, "%.3f");
    ImGui::DragFloat("Point radius", &d.pointRadius, 1, 0, FLT_MAX, "%.3f");
    ImGui::DragFloat("Spot maximum cosine", &d.spotMaxCosine, 0.005f, -1, 1, "%.3f");
    record(recordName, "/Spot maximum cosine");
    // The falloff can be dragged up to the current maximum. The clamp after the fields is still
    // needed: lowering the maximum from 0.9 to 0.5 would leave a falloff of 0.8 above it, and at a
    // maximum of -1 the two limits are equal, which ImGui takes as unlimited.
    ImGui::DragFloat("Spot falloff cosine", &d.spotFalloffCosine, 0.005f, -1, d.spotMaxCosine, "%.3f");
    ImGui::DragFloat3("Specular color", &d.specularColor.x, 0.01f, 0, 0, "%.3f");
    ImGui::DragFloat("Shadow offset", &d.shadowOffset, 1, 0, FLT_MAX, "%.3f");
    ImGui::DragFloat("Attenuation exponent", &d.attenuationExponent, 0.01f, 0, 256, "%.3f");
    ImGui::DragFloat("Flicker intensity", &d.flickerIntensity, 0.01f, 0, 1, "%.3f");
    int groupBits = int(d.groupBits); // edited as a signed integer, stored as its bits
    if (ImGui::InputInt("Group bits", &groupBits, 1, 100)) d.groupBits = uint32_t(groupBits);
    d.spotFalloffCosine = std::min(d.spotFalloffCosine, d.spotMaxCosine);

    if (sceneView) {
        const float3 color = lightMarkerColor(d.diffuseColor);
        if (lightPicked) {
            lightPicked = false;
        } else {
            Gizmo::setAlpha(1.0f);
            Gizmo::Vec3 position = vec(d.position);
            // Kept because gizmoTranslation changes position in place; the recorded handle points
            // start from where the light stood before the call.
            const Gizmo::Vec3 before = position;
            if (Gizmo::gizmoTranslation("GizmoPosition", position))
                d.position = {position.x, position.y, position.z};
            if (LayoutRecorder::enabled()) {
                // Points on the handles (the gizmo layer draws them 80 pixels long).
                const float length = Gizmo::pixelsToWorldSize(before, 0.8f * 80.0f);
                // 0.8 of the 80 pixels, so 64, keeps the points short of the handles' ends.
                recordPoint("gizmo:x", {before.x + length, before.y, before.z});
                recordPoint("gizmo:y", {before.x, before.y + length, before.z});
                recordPoint("gizmo:z", {before.x, before.y, before.z + length});
            }
            if (d.spotFalloffCosine < 1 || d.spotMaxCosine < 1) drawSpot(d);
        }
        Gizmo::pushColor(color.x, color.y, color.z, 1.0f);
        Gizmo::drawSphere(vec(d.position), d.attenuationRadius, 64);
        Gizmo::pushAlpha(0.75f);
        Gizmo::drawSphere(vec(d.position), d.pointRadius, 64);
        Gizmo::popAlpha();
        Gizmo::pushAlpha(0.5f);
        Gizmo::drawSphere(vec(d.position), d.shadowOffset, 64);
        Gizmo::popAlpha();
        Gizmo::popColor();
    }
    ImGui::PopID();
}

// Shows where a spot light aims: a line to the tip of the direction vector, a dot there, and a
// cone for each cosine below zero. The direction is not normalized, so a longer one gives a longer
// line and cone.
void LightsLibraryInspector::drawSpot(const LightDescription& d) {
    const Gizmo::FrameData& view = Gizmo::frameData();
    const Gizmo::Vec3 position = vec(d.position);
    const Gizmo::Vec3 tip = {d.position.x + d.direction.x, d.position.y + d.direction.y,
                             d.position.z + d.direction.z};
    Gizmo::pushColor(0.6f, 0.75f, 0.9f, 1.0f);
    Gizmo::drawLine(position, tip, 5.0f);
    Gizmo::popColor();
    Gizmo::pushColor(0.9f, 0.75f, 0.6f, 1.0f);
    Gizmo::drawSphereFilled(tip, Gizmo::pixelsToWorldSize(tip, 0.01f * view.viewportSize.y));
    Gizmo::popColor();
    const float length = std::sqrt(d.direction.x * d.direction.x + d.direction.y * d.direction.y +
                                   d.direction.z * d.direction.z);
    // Builds the cone from 20 circles. Circle i lies 0.15 * i direction lengths from the light and
    // its radius grows in step, so the half-angle is acos(-c). With c = -0.5 and a unit direction
    // the angle is 60 degrees and k is about 0.26: the last circle is 2.85 away with a radius near
    // 4.94.
    auto cone = [&](float c) {
        const float k = length * std::tan(std::acos(-c)) * 0.15f;
        for (int i = 0; i < 20; ++i) {
            const float t = 0.15f * float(i);
            const Gizmo::Vec3 center = {position.x + t * d.direction.x, position.y + t * d.direction.y,
                                        position.z + t * d.direction.z};
            Gizmo::drawCircle(center, vec(d.direction), k * float(i));
        }
    };
    // The formula needs a negative cosine: at 0 the angle reaches 90 degrees, where the tangent
    // has no finite value, and beyond that it turns negative.
    if (d.spotMaxCosine < 0) {
        Gizmo::pushColor(1.0f, 0.6f, 0.6f, 1.0f);
        cone(d.spotMaxCosine);
        Gizmo::popColor();
    }
    if (d.spotFalloffCosine < 0) {
        Gizmo::pushColor(0.6f, 1.0f, 0.6f, 1.0f);
        cone(d.spotFalloffCosine);
        Gizmo::popColor();
    }
}

// ---------------------------------------------------------------------------------------------
// Scenes.

bool SceneLibraryInspector::inspectLibrary(PresetLibrary<PresetScene>& library) {
    presetList(library, "##scenePresets", [](const std::string&) {});
    return inspectLibraryWindow<PresetScene>(library, PresetScene());
}

void SceneLibraryInspector::inspectScene(PresetLibrary<PresetScene>& library) {
    PresetScene* scene = selectedPresetName.empty() ? nullptr : library.find(selectedPresetName);
    if (scene == nullptr) return;
    ImGui::PushID(selectedPresetName.c_str());
    ImGui::Checkbox("Estimate Ambient", &scene->estimateAmbientLight);
    record(recordName, "/Estimate Ambient");
    auto drag = [&](const char* text, float& value, float minimum, float maximum) {
        ImGui::DragFloat(text, &value, 0.01f, minimum, maximum, "%.3f");
        record(recordName, "/", text);
    };
    // Takes a float4 but edits x, y and z; w keeps its value.
    auto drag3 = [&](const char* text, float4& value) {
        ImGui::DragFloat3(text, &value.x, 0.01f, 0, 100, "%.3f");
        record(recordName, "/", text);
    };
    // The checkbox swaps the ambient fields: an intensity while estimating, two colours otherwise.
    // The hidden ones keep their values.
    if (scene->estimateAmbientLight) {
        drag("Ambient Intensity", scene->ambientLightIntensity, 0, FLT_MAX);
    } else {
        drag3("Ambient Base Color", scene->ambientBaseColor);
        drag3("Ambient No GI Color", scene->ambientNoGIColor);
    }
    drag3("Eye Light Diffuse Color", scene->eyeLightDiffuseColor);
    drag3("Eye Light Specular Color", scene->eyeLightSpecularColor);
    drag("GI Diffuse Strength", scene->giDiffuseStrength, 0, 100);
    drag("GI Background Strength", scene->giBackgroundStrength, 0, 100);
    drag("Exposure", scene->tonemapExposure, 0, 20);
    drag("White Point", scene->tonemapWhite, 0, 10);
    drag("Black Level", scene->tonemapBlack, 0, 10);
    drag("Eye Adaption Minimum", scene->minLuminance, -20, 20);
    drag("Eye Adaption Range", scene->luminanceRange, -20, 20);
    drag("Eye Adaption Update Time", scene->lumaUpdateTime, 0, 4);
    ImGui::PopID();
}

// ---------------------------------------------------------------------------------------------
// The host windows.

namespace {

// A host window: the library (list and body) in the upper part, the selection's editor below.
// Laid out the first time for a 1280 x 720 window with the middle of the game image left free (the
// light editor's markers and gizmo are used there); ImGui keeps them in its settings file.
template <typename Library, typename Editor>
void hostWindow(const char* title, ImVec2 position, ImVec2 size, float libraryShare, Library&& library,
                Editor&& editor) {
    ImGui::SetNextWindowPos(position, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
    // Begin returns false for a collapsed window; the contents are then skipped, but End has to be
    // called either way.
    if (ImGui::Begin(title)) {
        // The library gets at least 160 pixels: 0.3 of 400 would be 120 and is raised to 160,
        // while 0.5 of 400 gives 200. The list inside leaves 64 pixels of this height to the
        // buttons.
        const float height = std::max(160.0f, ImGui::GetContentRegionAvail().y * libraryShare);
        ImGui::BeginChild("##library", ImVec2(0, height));
        library();
        ImGui::EndChild();
        ImGui::Separator();
        editor();
    }
    ImGui::End();
}

} // namespace

// Draws the four windows. In each the library comes before the editor, so that a click in the
// list, a deletion or a rename shows in the editor in the same frame. Materials also touch the
// draw-call library, which holds cached copies of them: a change reported by the list part clears
// its cache, and an edit updates the one copy.
void inspectPresetLibraries(PresetEditors& editors, const PresetLibraries& libraries) {
    hostWindow(
        editors.drawCalls.windowTitle, ImVec2(10, 10), ImVec2(360, 300), 0.5f,
        [&] { editors.drawCalls.inspectLibrary(libraries.drawCalls); },
        [&] { editors.drawCalls.inspectDrawCall(libraries.drawCalls, libraries.materials); });
    hostWindow(
        "Material library", ImVec2(900, 10), ImVec2(370, 440), 0.3f,
        [&] {
            if (editors.materials.inspectLibrary(libraries.materials)) libraries.drawCalls.clearMatchCache();
        },
        [&] {
            if (!editors.materials.inspectMaterial(libraries.materials, libraries.lights)) return;
            // The cached copy follows the edit; light presets are looked up when applied.
            const std::string& name = editors.materials.selectedPresetName;
            if (const PresetMaterial* material = libraries.materials.find(name)) {
                libraries.drawCalls.updateMaterial(name, *material);
            }
        });
    hostWindow(
        "Light library", ImVec2(10, 320), ImVec2(360, 390), 0.5f,
        [&] { editors.lights.inspectLibrary(libraries.lights); },
        [&] { editors.lights.inspectLight(libraries.lights); });
    hostWindow(
        "Scene library", ImVec2(900, 460), ImVec2(370, 250), 0.4f,
        [&] { editors.scenes.inspectLibrary(libraries.scenes); },
        [&] { editors.scenes.inspectScene(libraries.scenes); });
}

// ---------------------------------------------------------------------------------------------
// The view of the light editor.

namespace {

// Row-by-column product for row vectors: v * multiply(a, b) applies a first, then b, so view goes
// before projection in the call below.
float4x4 multiply(const float4x4& a, const float4x4& b) {
    float4x4 r;
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            float sum = 0;
            for (size_t k = 0; k < 4; ++k)
                sum += a[i][k] * b[k][j];
            r[i][j] = sum;
        }
    }
    return r;
}

// The inverse by cofactors, in double precision; false for a singular matrix.
bool invert(const float4x4& m, float4x4& out) {
    double a[16], inv[16];
    for (size_t i = 0; i < 16; ++i)
        a[i] = m.m(i);
    const double det = adjugate4x4(a, inv);
    // A NaN determinant fails the comparison and ends here too. out is left untouched, and the
    // caller gives up on the view.
    if (!(std::fabs(det) > 0) || !std::isfinite(det)) return false;
    for (size_t i = 0; i < 16; ++i)
        out.m(i) = float(inv[i] / det);
    return true;
}

Gizmo::Vec3 normalized(const Gizmo::Vec3& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero or NaN length has no direction to keep, so the result falls back to -z.
    if (!(length > 0)) return {0, 0, -1};
    return {v.x / length, v.y / length, v.z / length};
}

} // namespace

// Derives the gizmo layer's view from the game's own matrices. It takes the first perspective
// projection of the last framebuffer pair that has one, combines view and projection, and works
// out the camera position, its direction and the cursor ray. Returns false without touching frame
// when there is no such projection, its index is out of range or a matrix cannot be inverted.
bool sceneViewFromWorkload(const Workload& workload, ImVec2 viewportOrigin, ImVec2 viewportSize, ImVec2 mouse,
                           Gizmo::FrameData& frame) {
    const Projection* found = nullptr;
    // Counts down and reads p - 1, so the unsigned index does not run below zero, and a count of 0
    // skips the loop. found in the condition ends the outer loop, as break leaves just the inner
    // one.
    for (uint32_t p = workload.fbPairCount; p > 0 && found == nullptr; --p) {
        const FramebufferPair& pair = workload.fbPairs[p - 1];
        for (uint32_t j = 0; j < pair.projectionCount; ++j) {
            if (pair.projections[j].type == Projection::Perspective) {
                found = &pair.projections[j];
                break;
            }
        }
    }
    if (found == nullptr) return false;
    const uint32_t t = found->transformsIndex;
    const DrawData& data = workload.drawData;
    if (t >= data.viewTransforms.size() || t >= data.projTransforms.size()) return false;
    const float4x4& view = data.viewTransforms[t];
    const float4x4& projection = data.projTransforms[t];
    const float4x4 viewProjection = multiply(view, projection);
    float4x4 inverseView, inverseViewProjection;
    if (!invert(view, inverseView) || !invert(viewProjection, inverseViewProjection)) return false;

    Gizmo::FrameData f;
    f.viewportOrigin = viewportOrigin;
    f.viewportSize = viewportSize;
    f.viewProjection = viewProjection;
    f.projectionScaleY = projection[1][1];
    // Row vectors: the camera's position is the inverse view's last row; it looks down -z.
    f.viewOrigin = {inverseView[3].x, inverseView[3].y, inverseView[3].z};
    f.viewDirection = normalized({-inverseView[2].x, -inverseView[2].y, -inverseView[2].z});
    // The cursor ray: from the camera through the point under the mouse (NDC, y up).
    const float x = viewportSize.x > 0 ? (mouse.x - viewportOrigin.x) / viewportSize.x * 2 - 1 : 0;
    // With a 1280 x 720 view at the origin, the mouse at (960, 180) gives x = 0.5 and y = 0.5. An
    // empty viewport would divide by zero and uses the centre.
    const float y = viewportSize.y > 0 ? 1 - (mouse.y - viewportOrigin.y) / viewportSize.y * 2 : 0;
    float4 point;
    for (size_t j = 0; j < 4; ++j) {
        // Takes the pixel back to world space at depth 0.5. The choice of depth does not steer the
        // ray, as points behind the same pixel lie on one line from the camera.
        point[j] = x * inverseViewProjection[0][j] + y * inverseViewProjection[1][j] +
                   0.5f * inverseViewProjection[2][j] + inverseViewProjection[3][j];
    }
    // w must be divided out after an inverse projection. At w = 0 the point lies at infinity, and
    // the view direction stands in.
    if (point.w != 0) {
        f.cursorOrigin = f.viewOrigin;
        f.cursorDirection =
            normalized({point.x / point.w - f.viewOrigin.x, point.y / point.w - f.viewOrigin.y,
                        point.z / point.w - f.viewOrigin.z});
    } else {
        f.cursorOrigin = f.viewOrigin;
        f.cursorDirection = f.viewDirection;
    }
    frame = f;
    return true;
}

void inspectPresetEditors(State& state) {
    PresetEditors& editors = state.presetEditors;
    // Draws once per ImGui frame; a second pass would add the same widgets to the windows again
    // under the same ids. The context is compared too, because frame counts belong to a context
    // and another one may show the same number.
    if (editors.drawnContext == ImGui::GetCurrentContext() && editors.drawnFrame == ImGui::GetFrameCount())
        return;
    editors.drawnContext = ImGui::GetCurrentContext();
    editors.drawnFrame = ImGui::GetFrameCount();
    bool scene = false;
    if (state.ext.workloadQueue != nullptr) {
        const Workload& last =
            state.ext.workloadQueue->workloads[state.lastWorkloadCursor % WorkloadQueue::RingSize];
        const ImGuiIO& io = ImGui::GetIO();
        // The 3D view covers the game's image where the window shows it (the picker of the
        // debugger places it so too); without a visible image, the whole window.
        ImVec2 origin(0, 0), size = io.DisplaySize;
        float4 rect;
        float2 scale, imageView;
        if (gameImagePlacement(state, rect, scale, imageView)) {
            // With rect 1600 wide and a widen of 1.25, the scene's part is 1280 wide and starts
            // 160 further right; the height is unchanged.
            const float widen = scale.x / scale.y; // an extended image: the scene's part is centred
            size = ImVec2(rect.z / widen, rect.w);
            origin = ImVec2(rect.x + (rect.z - size.x) / 2.0f, rect.y);
        }
        Gizmo::FrameData view;
        scene = sceneViewFromWorkload(last, origin, size, io.MousePos, view);
        if (scene) Gizmo::setFrameData(view);
    }
    // Set before the windows are drawn, as the light inspector reads it there. Without a
    // perspective view the panels still work, just without markers and gizmo.
    state.presetEditors.lights.sceneView = scene;
    inspectPresetLibraries(state.presetEditors, PresetLibraries{state.drawCallLibrary, state.lightsLibrary,
                                                                state.materialLibrary, state.sceneLibrary});
}

} // namespace Lumo
