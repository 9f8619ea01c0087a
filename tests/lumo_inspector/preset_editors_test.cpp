// The preset editors in their host windows, driven headless: ImGui frames with the mouse and
// typed text as a user gives them, items found through the layout recorder, the file dialogs
// answered through the native-UI seam, and a game camera for the light markers and the gizmo.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Lumo/file_dialog.h"
#include "Lumo/gizmo.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/preset_editors.h"
#include "Lumo/workload.h"
#include "frame_state_driver.h"
#include "headless_imgui.h"
#include "tavrinui/native_ui.hpp"

namespace {

namespace native = tavrinui::native_ui;
namespace Layout = Lumo::LayoutRecorder;

// The path comes from a macro that the build has to define.
const std::filesystem::path Fixtures = LUMO_PRESETS_FIXTURES;

// A perspective projection for row vectors (clip = p x P), depth -1 to 1, looking down -z.
Lumo::float4x4 perspective(float fovY, float aspect, float nearZ, float farZ) {
    // The cotangent of half the vertical angle. For fovY 1 it is about 1.83, and at 16:9 the x
    // scale becomes 1.83 / 1.78, about 1.03.
    const float f = 1.0f / std::tan(fovY / 2);
    // The entries not set below must be zero, so this relies on the default-constructed matrix.
    Lumo::float4x4 p;
    p[0][0] = f / aspect;
    p[1][1] = f;
    // With near 1 and far 10000, z = -1 ends at depth -1 and z = -10000 at depth 1 after the
    // division by w.
    p[2][2] = (nearZ + farZ) / (nearZ - farZ);
    // Makes w equal to -z, which is positive for points in front of the camera.
    p[2][3] = -1;
    p[3][2] = 2 * nearZ * farZ / (nearZ - farZ);
    return p;
}

// Fixture that runs the four library windows over a workload with one perspective camera. frame()
// draws a whole inspector frame and closes the layout recording; find(), shown() and click() then
// look items up by their recorded "window/item" name. Tests act through these helpers and check
// the libraries and `editors` directly, or change them directly and run a frame to see the result
// drawn.
class PresetEditorsTest : public testing::Test {
protected:
    // The display has to hold the windows, which end at x 1695, and the 3D view, which spans x
    // 1720 to 2360.
    PresetEditorsTest() : imgui(ImVec2(2400, 1200)) {
        gizmo = Lumo::Gizmo::createContext();
        Lumo::Gizmo::setCurrentContext(gizmo);
        // click() and shown() depend on the recorder: with it off no item would be found.
        Layout::setEnabled(true);
        Lumo::FileDialog::init();
        // The game's camera at (0, 0, 300) looking down -z.
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0);
        workload.fbPairs[0].addProjection(0, Lumo::Projection::Perspective);
        Lumo::float4x4 view;
        for (size_t i = 0; i < 4; ++i)
            view[i][i] = 1;
        // Row vectors keep the translation in the fourth row, so the world point (0, 0, 300) maps
        // to the view origin.
        view[3] = {0, 0, -300, 1};
        workload.drawData.viewTransforms.push_back(view);
        workload.drawData.projTransforms.push_back(perspective(1.0f, 640.0f / 360.0f, 1, 10000));
    }
    ~PresetEditorsTest() override {
        // The provider set by answerDialogs() captures `this`, so it must be gone before the
        // fixture is.
        native::set_dialog_provider({});
        Lumo::FileDialog::quit();
        Layout::setEnabled(false);
        Lumo::Gizmo::destroyContext(gizmo);
    }

    // One inspector frame of the four windows (after `before`, when given).
    void frame(const std::function<void()>& before = {}) {
        ImGui::NewFrame();
        // Runs after NewFrame() so that `before` may make ImGui calls, such as opening a popup.
        if (before) before();
        Lumo::Gizmo::FrameData view;
        // Without a perspective projection this returns false, and the gizmo frame then starts
        // from the default view.
        const bool scene = Lumo::sceneViewFromWorkload(workload, ViewportOrigin, ViewportSize,
                                                       ImGui::GetIO().MousePos, view);
        editors.lights.sceneView = scene;
        Lumo::Gizmo::newFrame(view);
        if (!laidOut) {
            // Room for every item: the four windows side by side, the 3D view to their right.
            const char* titles[] = {"Draw call library", "Material library", "Light library",
                                    "Scene library"};
            for (int i = 0; i < 4; ++i) {
                // The windows start at x 0, 425, 850 and 1275. ImGui keeps position and size by
                // window title, so placing them in the first frame is enough.
                ImGui::SetNextWindowPos(ImVec2(float(i) * 425, 0));
                ImGui::SetNextWindowSize(ImVec2(420, 1190));
                ImGui::Begin(titles[i]);
                ImGui::End();
            }
            laidOut = true;
        }
        Lumo::inspectPresetLibraries(editors, libraries);
        gizmoPrimitives = 0;
        Lumo::Gizmo::endFrame();
        // Read after endFrame(), so the count covers all that the editors drew in this frame.
        gizmoPrimitives = Lumo::Gizmo::lastFrameStats().primitives;
        ImGui::Render();
        // Closes the recording, so that lastFrame() holds the frame just drawn when the test looks
        // for items.
        Layout::endFrame();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            frame();
    }

    // Returns a copy, because the next frame replaces the recorded list. If a name occurs twice,
    // the first entry wins.
    std::optional<Layout::Entry> find(const std::string& name) {
        for (const Layout::Entry& entry : Layout::lastFrame()) {
            if (entry.name == name) return entry;
        }
        return std::nullopt;
    }
    bool shown(const std::string& name) { return find(name).has_value(); }

    // Moves the mouse onto the item, presses and releases it (the frames ImGui needs).
    void click(const std::string& name) {
        const std::optional<Layout::Entry> entry = find(name);
        // A failed ASSERT leaves only this helper. The test goes on, so one missing item can cause
        // more failures further down.
        ASSERT_TRUE(entry.has_value()) << name << " is not drawn";
        const ImVec2 at(entry->x + entry->w / 2, entry->y + entry->h / 2);
        // The mouse arrives with the button up, so the item is already hovered when the press
        // comes. ImGui buttons fire on release, which therefore needs a frame of its own.
        imgui.setMouse(at, false);
        frame();
        imgui.setMouse(at, true);
        frame();
        imgui.setMouse(at, false);
        frame();
        frames(2); // popups opened by the click appear and size themselves
    }
    void type(const char* text) {
        // The characters go to whichever field has the keyboard focus, so a test clicks the field
        // first. The frames that follow let the field take the text and the popup redraw its
        // messages.
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frames(2);
    }
    // Answers every dialog with `path` (empty: cancelled), counting the requests.
    void answerDialogs(const std::string& path) {
        // `path` is captured by value because the provider outlives this call. A later call
        // replaces the provider, but dialogRequests keeps growing across calls.
        native::set_dialog_provider([this, path](const native::DialogRequest& request) {
            dialogRequests.push_back(request);
            if (path.empty()) return native::DialogAnswer{native::DialogResult::Cancel, {}};
            return native::DialogAnswer{native::DialogResult::Okay, {path}};
        });
    }

    inspector_test::HeadlessImGui imgui;
    Lumo::Gizmo::Context* gizmo = nullptr;
    Lumo::Workload workload;
    Lumo::DrawCallLibrary drawCalls;
    Lumo::PresetLibrary<Lumo::PresetLights> lights;
    Lumo::PresetLibrary<Lumo::PresetMaterial> materials;
    Lumo::PresetLibrary<Lumo::PresetScene> scenes;
    // Refers to the four libraries above, so what the windows change can be checked in those
    // members directly.
    Lumo::PresetLibraries libraries{drawCalls, lights, materials, scenes};
    Lumo::PresetEditors editors;
    std::vector<native::DialogRequest> dialogRequests;
    int gizmoPrimitives = 0;
    bool laidOut = false;
    const ImVec2 ViewportOrigin{1720, 100};
    const ImVec2 ViewportSize{640, 360};
};

} // namespace

TEST(PresetEditorNames, MakeUniqueName) {
    auto only = [](std::initializer_list<const char*> names) {
        // Only the keys matter here; the lights keep their default values.
        std::map<std::string, Lumo::PresetLights::Light> lights;
        for (const char* n : names)
            lights[n];
        return lights;
    };
    struct Case {
        std::map<std::string, Lumo::PresetLights::Light> lights;
        const char* base;
        const char* expected;
    };
    // Digits at the end count up and keep their width (point_09 gives point_10) or grow (x99 gives
    // x100). A name that does not end in digits gets "_000". A name of digits alone wraps from 99
    // to 00, and falls back to 99_000 when 00 is taken. The base itself need not exist: with no
    // lights, point_00 still gives point_01.
    const Case cases[] = {
        {only({"point_00"}), "point_00", "point_01"},
        {only({"point_09"}), "point_09", "point_10"},
        {only({"x99"}), "x99", "x100"},
        {only({"lamp"}), "lamp", "lamp_000"},
        {only({"99"}), "99", "00"},
        {only({"lamp", "lamp_000"}), "lamp", "lamp_001"},
        {only({"lamp_000", "lamp_001"}), "lamp_000", "lamp_002"},
        {only({"99", "00"}), "99", "99_000"},
        {only({"99", "00", "99_000"}), "99", "99_001"},
        {only({}), "point_00", "point_01"},
        {only({"a9z"}), "a9z", "a9z_000"},
        {only({"light_9"}), "light_9", "light_10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lumo::makeUniqueName(c.lights, c.base), c.expected) << c.base;

    // A marker never has a NaN colour.
    EXPECT_EQ(Lumo::lightMarkerColor({0, 0, 0}), (Lumo::float3{0.5f, 0.5f, 0.5f}));
    // The colour is scaled to length 1: (3, 0, 4) has length 5, giving (0.6, 0, 0.8). Black has
    // length 0 and gets grey instead of a division by zero.
    EXPECT_EQ(Lumo::lightMarkerColor({3, 0, 4}), (Lumo::float3{0.6f, 0, 0.8f}));
}

TEST_F(PresetEditorsTest, NewRenameAndDeletePresets) {
    // The first frame places the windows, the second draws the items where the clicks will look
    // for them.
    frames(2);
    click("Material library/New preset");
    ASSERT_TRUE(shown("New preset name/OK"));
    EXPECT_TRUE(shown("New preset name/Please enter a valid name."));
    click("New preset name/OK"); // disabled while the name is empty
    EXPECT_TRUE(materials.presets.empty());
    click("New preset name/Name");
    type("glossy");
    EXPECT_FALSE(shown("New preset name/Please enter a valid name."));
    click("New preset name/OK");
    ASSERT_EQ(materials.presets.size(), 1u);
    const Lumo::PresetMaterial& glossy = materials.presets.at("glossy");
    EXPECT_TRUE(glossy.enabled);
    EXPECT_EQ(glossy.description.enabledAttributes, 0u);
    EXPECT_EQ(glossy.lightScale, 1.0f);
    EXPECT_TRUE(glossy.interpolationEnabled);
    EXPECT_FALSE(shown("New preset name/OK"));
    // Creating a preset does not select it, unlike renaming one.
    EXPECT_TRUE(editors.materials.selectedPresetName.empty());

    // A taken name.
    materials.presets["matte"].lightScale = 4;
    frames(1);
    click("Material library/New preset");
    click("New preset name/Name");
    type("matte");
    EXPECT_TRUE(shown("New preset name/That name is already being used."));
    click("New preset name/OK");
    EXPECT_EQ(materials.presets.at("matte").lightScale, 4.0f);
    click("New preset name/Cancel");
    EXPECT_FALSE(shown("New preset name/OK"));

    // Rename keeps the values and the enabled flag and moves the selection.
    materials.presets.at("matte").enabled = false;
    click("Material library/matte/Rename");
    EXPECT_EQ(std::string(editors.materials.nameBuffer), "matte");
    ASSERT_TRUE(shown("New preset name/OK"));
    EXPECT_FALSE(shown("New preset name/That name is already being used.")); // its own name
    click("New preset name/Name");
    // The popup opens with the old name in its buffer, so the typed "2" extends it to "matte2".
    type("2");
    click("New preset name/OK");
    ASSERT_EQ(materials.presets.count("matte2"), 1u);
    EXPECT_EQ(materials.presets.count("matte"), 0u);
    EXPECT_FALSE(materials.presets.at("matte2").enabled);
    EXPECT_EQ(materials.presets.at("matte2").lightScale, 4.0f);
    EXPECT_EQ(editors.materials.selectedPresetName, "matte2");

    // Renaming to its own name only closes the popup.
    click("Material library/matte2/Rename");
    click("New preset name/OK");
    EXPECT_FALSE(shown("New preset name/OK"));
    // The two presets are "glossy" and "matte2".
    EXPECT_EQ(materials.presets.size(), 2u);

    // Delete asks first; Cancel keeps it, OK removes it and clears the selection.
    click("Material library/matte2/Delete");
    ASSERT_TRUE(shown("Delete preset/OK"));
    click("Delete preset/Cancel");
    EXPECT_EQ(materials.presets.size(), 2u);
    click("Material library/matte2/Delete");
    click("Delete preset/OK");
    EXPECT_EQ(materials.presets.count("matte2"), 0u);
    EXPECT_TRUE(editors.materials.selectedPresetName.empty());
}

TEST_F(PresetEditorsTest, LoadAndSaveThroughTheDialogs) {
    // A marker value: as long as "unsaved" is there with 9, the library was not touched.
    materials.presets["unsaved"].lightScale = 9;
    frames(2);
    // Cancelled dialogs change nothing.
    answerDialogs("");
    click("Material library/Load library");
    click("Material library/Save library");
    ASSERT_EQ(dialogRequests.size(), 2u);
    EXPECT_EQ(dialogRequests[0].kind, native::DialogKind::OpenFile);
    EXPECT_EQ(dialogRequests[1].kind, native::DialogKind::SaveFile);
    for (const native::DialogRequest& request : dialogRequests) {
        ASSERT_EQ(request.filters.size(), 1u);
        EXPECT_EQ(request.filters[0].name, "JSON");
        EXPECT_EQ(request.filters[0].extensions, "json");
    }
    EXPECT_EQ(materials.presets.size(), 1u);

    // A damaged file, a wrongly typed one and a missing one: the message, the library as it was.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("preset-editors-" + std::to_string(getpid()));
    // The process id in the name keeps test runs that overlap in time out of each other's folder.
    std::filesystem::create_directories(dir);
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the editor opens the file.
        std::ofstream(dir / "truncated.json") << "{\"presets\": [";
        // This one is well-formed JSON, but `enabled` holds a number, so loading has to fail on
        // the types and not in the parser.
        std::ofstream(dir / "typed.json")
            << R"({"presets": [{"name": "x", "enabled": 1, "description": {}}]})";
    }
    for (const char* file : {"truncated.json", "typed.json", "missing.json"}) {
        answerDialogs((dir / file).string());
        // Capturing starts right before the click, so the text checked for the file name comes
        // from this load attempt.
        testing::internal::CaptureStderr();
        click("Material library/Load library");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find((dir / file).string()), std::string::npos) << file;
        ASSERT_EQ(materials.presets.size(), 1u) << file;
        EXPECT_EQ(materials.presets.at("unsaved").lightScale, 9.0f) << file;
    }

    // A good file replaces the library (only the file's presets remain) and empties the cache.
    Lumo::DrawCallKey key;
    // Fills the match cache with one key. Without this, finding seenKeys empty after the load
    // would prove nothing; the later tests prepare the cache in the same way.
    drawCalls.findMaterials(key, materials);
    answerDialogs((Fixtures / "material.json").string());
    click("Material library/Load library");
    EXPECT_EQ(materials.presets.count("unsaved"), 0u);
    EXPECT_EQ(materials.presets.size(), 3u);
    EXPECT_TRUE(drawCalls.seenKeys.empty());

    // Saving writes the library; into a missing folder it fails with the message.
    answerDialogs((dir / "saved.json").string());
    click("Material library/Save library");
    // A separate library reads the file back, so the check covers what was written and not what is
    // in memory.
    Lumo::PresetLibrary<Lumo::PresetMaterial> back;
    ASSERT_TRUE(back.load(dir / "saved.json"));
    EXPECT_EQ(back.presets.size(), 3u);
    // The folder "nowhere" is never created, so the file cannot be opened for writing.
    answerDialogs((dir / "nowhere" / "saved.json").string());
    testing::internal::CaptureStderr();
    click("Material library/Save library");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to save file to " + (dir / "nowhere" / "saved.json").string() + ".\n");
    std::filesystem::remove_all(dir);
}

TEST_F(PresetEditorsTest, DrawCallEditor) {
    materials.presets["Ma"];
    materials.presets["Mb"];
    frames(2);
    // A preset from a picked draw call: key, all masks all ones, every attribute tested.
    Lumo::DrawCallKey key;
    // Nonzero fields, so the picked key differs from the default key that the template must return
    // to.
    key.tmemHashes[0] = 0xABC;
    key.combineL = 0x11;
    key.otherModeL = 0x30;
    frame([&] { editors.drawCalls.promptNewPreset(key); }); // from the configuration window, in a frame
    frames(2);
    ASSERT_TRUE(shown("New preset name/Name"));
    click("New preset name/Name");
    type("picked");
    drawCalls.findMaterials(key, materials);
    click("New preset name/OK");
    ASSERT_EQ(drawCalls.presets.count("picked"), 1u);
    const Lumo::PresetDrawCall& picked = drawCalls.presets.at("picked");
    EXPECT_EQ(picked.key, key);
    EXPECT_EQ(picked.mask.otherModeL, 0xFFFFFFFFu);
    EXPECT_EQ(picked.mask.otherModeH, 0xFFFFFFFFu);
    EXPECT_EQ(picked.mask.geometryMode, 0xFFFFFFFFu);
    EXPECT_EQ(picked.mask.attribute, ~uint64_t(0));
    EXPECT_TRUE(picked.enabled);
    EXPECT_TRUE(picked.materialPresetName.empty());
    EXPECT_TRUE(drawCalls.seenKeys.empty()) << "a library change empties the match cache";
    // After the preset is made, the template's key is reset while its mask stays all ones. The
    // preset "plain" further down shows the effect.
    EXPECT_EQ(editors.drawCalls.templatePreset.key, Lumo::DrawCallKey());
    EXPECT_EQ(editors.drawCalls.templatePreset.mask.attribute, ~uint64_t(0));

    // The sections: unticking Combine clears its bit only and hides its fields.
    click("Draw call library/picked");
    ASSERT_TRUE(shown("Draw call library/##colorCombinerL"));
    ASSERT_TRUE(shown("Draw call library/Hash 0"));
    drawCalls.findMaterials(key, materials);
    click("Draw call library/Combine");
    // The Combine bit is 0x80, so the mask becomes 0xFFFFFFFFFFFFFF7F. The key keeps its 0x11:
    // unticking stops the test of the field but does not erase its value.
    EXPECT_EQ(drawCalls.presets.at("picked").mask.attribute, ~uint64_t(0x80));
    EXPECT_EQ(drawCalls.presets.at("picked").key.combineL, 0x11u);
    EXPECT_FALSE(shown("Draw call library/##colorCombinerL"));
    EXPECT_TRUE(drawCalls.seenKeys.empty());

    // The material combo: a material, then "Clear".
    click("Draw call library/Material preset");
    ASSERT_TRUE(shown("Material preset/Clear"));
    // An open combo records its rows under its own label, not under the window that holds it.
    click("Material preset/Mb");
    EXPECT_EQ(drawCalls.presets.at("picked").materialPresetName, "Mb");
    drawCalls.findMaterials(key, materials);
    click("Draw call library/Material preset");
    click("Material preset/Clear");
    EXPECT_TRUE(drawCalls.presets.at("picked").materialPresetName.empty());
    EXPECT_TRUE(drawCalls.seenKeys.empty());

    // "New preset" without a prompt: an all-zero key and mask.
    click("Draw call library/New preset");
    click("New preset name/Name");
    type("plain");
    click("New preset name/OK");
    EXPECT_EQ(drawCalls.presets.at("plain").key, Lumo::DrawCallKey());
    // Only the key starts from zero here; the attribute mask is the all-ones one left in the
    // template.
    EXPECT_EQ(drawCalls.presets.at("plain").mask.attribute, ~uint64_t(0)) << "the template's mask stays";

    // Duplicates: equal keys list each other; clicking one selects it (no change).
    drawCalls.presets["twin"].key = drawCalls.presets.at("picked").key;
    frames(1);
    click("Draw call library/picked");
    EXPECT_TRUE(shown("Draw call library/Duplicate calls:"));
    ASSERT_TRUE(shown("Draw call library/Duplicate calls/twin"));
    EXPECT_FALSE(shown("Draw call library/Duplicate calls/plain"));
    drawCalls.findMaterials(key, materials);
    click("Draw call library/Duplicate calls/twin");
    EXPECT_EQ(editors.drawCalls.selectedPresetName, "twin");
    // The flag asks the list to scroll once. It is cleared in the frames that click() runs after
    // the selection.
    EXPECT_FALSE(editors.drawCalls.scrollToSelection) << "the list scrolled to it";
    // The key added just before is still there; a change to the library would have emptied the
    // cache.
    EXPECT_EQ(drawCalls.seenKeys.size(), 1u) << "selecting a duplicate is no change";
    click("Draw call library/plain");
    EXPECT_FALSE(shown("Draw call library/Duplicate calls:"));

    // A row's enabled checkbox empties the cache.
    drawCalls.findMaterials(key, materials);
    click("Draw call library/twin/enabled");
    EXPECT_FALSE(drawCalls.presets.at("twin").enabled);
    EXPECT_TRUE(drawCalls.seenKeys.empty());
}

TEST_F(PresetEditorsTest, MaterialEditor) {
    // A reference into the library: edits made by the window show through it. It must not be used
    // once the preset is erased near the end of the test.
    Lumo::PresetMaterial& m = materials.presets["m"];
    m.description.rspLightDiffuseMix = 0.25f;
    // None of the rows below stands for this attribute, so it shows whether a checkbox disturbs
    // bits that are not its own.
    m.description.enabledAttributes = Lumo::MaterialAttribute::RSPLightDiffuseMix;
    lights.presets["lamps"];
    // Ties the material to a draw call preset that matches the default key, so findMaterials()
    // caches a copy of "m" to compare with.
    drawCalls.presets["all"].materialPresetName = "m";
    frames(2);
    click("Material library/m");

    // Every row: its checkbox sets its bit and shows its field, and clears both again.
    struct Row {
        const char* label;
        uint32_t bit;
    };
    // The bits do not follow the row order: "Depth decal bias" is 0x40000 but sits between 0x800
    // and 0x2000. They are written out so that a changed constant is noticed.
    const Row rows[] = {
        {"Ignore normal factor", 0x1},      {"UV detail scale", 0x2},           {"Reflection factor", 0x4},
        {"Reflection fresnel factor", 0x8}, {"Roughness factor", 0x10},         {"Refraction factor", 0x20},
        {"Shadow catcher factor", 0x40},    {"Specular color", 0x80},           {"Specular exponent", 0x100},
        {"Solid alpha multiplier", 0x200},  {"Shadow alpha multiplier", 0x400}, {"Depth order bias", 0x800},
        {"Depth decal bias", 0x40000},      {"Shadow ray bias", 0x2000},        {"Self light", 0x4000},
        {"Diffuse color mix", 0x10000},     {"Light group mask bits", 0x8000},
    };
    Lumo::DrawCallKey key;
    for (const Row& row : rows) {
        const std::string name = std::string("Material library/") + row.label;
        ASSERT_TRUE(shown(name)) << row.label;
        EXPECT_FALSE(shown(name + "/value")) << row.label;
        drawCalls.findMaterials(key, materials);
        click(name);
        EXPECT_EQ(m.description.enabledAttributes, Lumo::MaterialAttribute::RSPLightDiffuseMix | row.bit)
            << row.label;
        EXPECT_TRUE(shown(name + "/value")) << row.label;
        // The cached copy of the material follows the edit.
        ASSERT_EQ(drawCalls.materials.size(), 1u);
        EXPECT_EQ(drawCalls.materials[0].description.enabledAttributes, m.description.enabledAttributes)
            << row.label;
        click(name);
        EXPECT_EQ(m.description.enabledAttributes, Lumo::MaterialAttribute::RSPLightDiffuseMix) << row.label;
    }
    // The checkboxes change bits, not values, so the number set at the start is still there.
    EXPECT_EQ(m.description.rspLightDiffuseMix, 0.25f);

    // The light rows show only with a light preset; the interpolation checkbox.
    EXPECT_FALSE(shown("Material library/Light scale"));
    click("Material library/Light preset");
    click("Light preset/lamps");
    EXPECT_EQ(m.lightPresetName, "lamps");
    for (const char* text : {"Light scale", "Light prim color tint", "Light prim alpha attenuation",
                             "Light env color tint", "Light env alpha attenuation"}) {
        EXPECT_TRUE(shown(std::string("Material library/") + text)) << text;
    }
    // Set away from the default, so the check below shows that clearing the light preset hides the
    // row but keeps its value.
    m.lightScale = 3;
    click("Material library/Light preset");
    click("Light preset/Clear");
    EXPECT_TRUE(m.lightPresetName.empty());
    EXPECT_FALSE(shown("Material library/Light scale"));
    EXPECT_EQ(m.lightScale, 3.0f);
    click("Material library/Interpolation");
    EXPECT_FALSE(m.interpolationEnabled);

    // A selection whose preset was deleted draws nothing.
    materials.presets.erase("m");
    frames(1);
    EXPECT_FALSE(shown("Material library/Interpolation"));
}

TEST_F(PresetEditorsTest, LightEditor) {
    lights.presets["street"];
    // Gives the second preset a light of its own, so a wrongly aimed duplicate or delete would
    // change its count.
    lights.presets["other"].lights["x"];
    frames(2);
    click("Light library/street");
    ASSERT_TRUE(shown("Light library/street/New light"));
    for (int i = 0; i < 10; ++i)
        click("Light library/street/New light");
    const auto& street = lights.presets.at("street").lights;
    ASSERT_EQ(street.size(), 10u);
    // The first name is point_01 because counting starts from point_00, as in the name cases
    // above. Zero padding keeps the sorted map in creation order, so the last key is point_10.
    EXPECT_EQ(street.begin()->first, "point_01");
    EXPECT_EQ(street.rbegin()->first, "point_10");
    EXPECT_EQ(editors.lights.selectedLight, "point_10");
    const Lumo::LightDescription& made = street.at("point_10").description;
    EXPECT_NEAR(made.position.x, 0, 1e-3);
    EXPECT_NEAR(made.position.y, 0, 1e-3);
    EXPECT_NEAR(made.position.z, 150, 1e-3); // view origin (0, 0, 300) + 150 x view direction (0, 0, -1)
    EXPECT_EQ(made.direction, (Lumo::float3{0, -1, 0}));
    EXPECT_EQ(made.pointRadius, 15.0f);
    EXPECT_EQ(made.attenuationRadius, 500.0f);
    EXPECT_EQ(made.groupBits, 1u);

    // Duplicate and Delete act only on a selection in their own preset.
    click("Light library/other");
    click("Light library/other/Duplicate light");
    click("Light library/other/Delete light");
    EXPECT_EQ(lights.presets.at("other").lights.size(), 1u);
    EXPECT_EQ(street.size(), 10u);
    // The selected point_10 is copied as point_11, which becomes the selection, so the delete that
    // follows removes the copy and not the original.
    click("Light library/street/Duplicate light");
    EXPECT_EQ(editors.lights.selectedLight, "point_11");
    click("Light library/street/Delete light");
    EXPECT_EQ(street.count("point_11"), 0u);
    EXPECT_TRUE(editors.lights.selectedLight.empty());
    EXPECT_TRUE(editors.lights.selectedPresetName.empty());
    EXPECT_FALSE(shown("Light library/Name"));

    // Picking a marker in the 3D view selects its light; the next panel has no gizmo, the one after
    // has. Markers are drawn only for open headers.
    // Into the camera's view: point_03 in the middle, the others to the side.
    for (auto& [name, light] : lights.presets.at("street").lights) {
        // The origin projects to the centre of the 3D view, at (2040, 280). At distance 300, x =
        // 120 lands about 132 pixels to the right (120 x 1.03 / 300 x 320), so the other markers
        // do not cover point_03.
        light.description.position = name == "point_03" ? Lumo::float3{0, 0, 0} : Lumo::float3{120, 0, 0};
    }
    lights.presets.at("other").lights.at("x").description.position = {-120, 0, 0};
    frames(1);
    EXPECT_TRUE(shown("light:other/x"));
    click("Light library/other"); // closes its header
    EXPECT_FALSE(shown("light:other/x"));
    ASSERT_TRUE(shown("light:street/point_03"));
    click("light:street/point_03");
    EXPECT_EQ(editors.lights.selectedPresetName, "street");
    EXPECT_EQ(editors.lights.selectedLight, "point_03");
    EXPECT_TRUE(shown("Light library/Name"));
    // The flag lasts for one panel. The extra frames in click() have already used it up, which is
    // why the gizmo is visible again.
    EXPECT_FALSE(editors.lights.lightPicked);
    EXPECT_TRUE(shown("gizmo:x"));

    // The gizmo drags the light along x only.
    const std::optional<Layout::Entry> handle = find("gizmo:x");
    ASSERT_TRUE(handle.has_value());
    const Lumo::float3 before = street.at("point_03").description.position;
    imgui.setMouse(ImVec2(handle->x, handle->y), false);
    frame();
    imgui.setMouse(ImVec2(handle->x, handle->y), true);
    frame();
    for (int step = 1; step <= 10; ++step) {
        // The button is held over ten moves of 10 pixels, so the drag runs over several frames as
        // with a real mouse.
        imgui.setMouse(ImVec2(handle->x + 10.0f * float(step), handle->y), true);
        frame();
    }
    imgui.setMouse(ImVec2(handle->x + 100, handle->y), false);
    frame();
    const Lumo::float3 after = street.at("point_03").description.position;
    // At this distance 100 pixels are about 91 world units, so 10 is a loose lower bound. y and z
    // are compared exactly, since a drag along x must leave them untouched.
    EXPECT_GT(after.x, before.x + 10);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.z, before.z);

    // A picked frame: no gizmo, only the radius spheres.
    imgui.setMouse(ImVec2(2390, 1195), false);
    frames(1);
    // The frame is built by hand so that the flag can be set just before the panel, and so that
    // only this light's panel adds primitives.
    ImGui::NewFrame();
    Lumo::Gizmo::FrameData view;
    Lumo::sceneViewFromWorkload(workload, ViewportOrigin, ViewportSize, ImVec2(5, 5), view);
    Lumo::Gizmo::newFrame(view);
    editors.lights.lightPicked = true;
    // A cosine of -0.5 makes the light a spot, which gives the full panel a cone to draw. It is
    // set before both hand-built frames, so the picked flag alone accounts for their difference.
    lights.presets.at("street").lights.at("point_03").description.spotMaxCosine = -0.5f;
    ImGui::Begin("Light library");
    editors.lights.inspectLight(lights);
    ImGui::End();
    Lumo::Gizmo::endFrame();
    // Culled primitives are added, so the count does not depend on what happens to be inside the
    // view.
    const int pickedPrimitives =
        Lumo::Gizmo::lastFrameStats().primitives + Lumo::Gizmo::lastFrameStats().culled;
    ImGui::Render();
    Layout::endFrame();
    EXPECT_FALSE(editors.lights.lightPicked);
    EXPECT_FALSE(shown("gizmo:x"));
    ImGui::NewFrame();
    // The same view as before, but inspectLight() has cleared the flag by now, so this panel draws
    // the gizmo too.
    Lumo::Gizmo::newFrame(view);
    ImGui::Begin("Light library");
    editors.lights.inspectLight(lights);
    ImGui::End();
    Lumo::Gizmo::endFrame();
    const int fullPrimitives =
        Lumo::Gizmo::lastFrameStats().primitives + Lumo::Gizmo::lastFrameStats().culled;
    ImGui::Render();
    Layout::endFrame();
    EXPECT_TRUE(shown("gizmo:x"));
    EXPECT_EQ(pickedPrimitives, 3);                       // three sphere outlines
    // With three outlines in the picked frame, the full panel has to exceed 29.
    EXPECT_GT(fullPrimitives, pickedPrimitives + 6 + 20); // + handles, spot line and tip, cone circles

    // Names: taken, empty (typed), too long for the field.
    frames(1);
    click("Light library/Name");
    type("!");
    // The rename takes effect while typing, without Enter: the map key changes and the selection
    // moves with it.
    EXPECT_EQ(editors.lights.selectedLight, "point_03!");
    EXPECT_EQ(street.count("point_03!"), 1u);
    // A click outside every window ends the typing.
    imgui.setMouse(ImVec2(2390, 1195), false);
    frame();
    // The field has to lose the focus first, since an active ImGui text field keeps its own buffer
    // and would not show the name set below.
    imgui.setMouse(ImVec2(2390, 1195), true);
    frame();
    imgui.setMouse(ImVec2(2390, 1195), false);
    frames(2);
    const std::string longName(300, 'n');
    // Copied before the erase, which destroys the original. The light then goes in under the long
    // name and the selection is pointed at it by hand.
    Lumo::PresetLights::Light light = street.at("point_03!");
    lights.presets.at("street").lights.erase("point_03!");
    lights.presets.at("street").lights[longName] = light;
    editors.lights.selectedLight = longName;
    // The field can hold only part of the 300 characters, so its text differs from the key. That
    // difference must not count as an edit, or just showing the light would rename it.
    frames(2);
    EXPECT_EQ(editors.lights.selectedLight, longName) << "the cut text renames nothing";
    EXPECT_EQ(street.count(longName), 1u);
    EXPECT_FALSE(shown("Light library/That name is already being used."));
}

TEST_F(PresetEditorsTest, LightsWithoutAGameCamera) {
    // Takes away the only perspective projection, so no scene view can be built from the workload.
    workload.fbPairs[0].projections[0].type = Lumo::Projection::Orthographic;
    lights.presets["street"].lights["l"].description.diffuseColor = {0, 0, 0};
    frames(2);
    click("Light library/street");
    EXPECT_FALSE(shown("light:street/l"));
    click("Light library/street/New light");
    // The same rule as with a camera, but from the default view: (0, 0, 0) + 150 x (0, 0, -1).
    EXPECT_EQ(lights.presets.at("street").lights.at("point_01").description.position,
              (Lumo::float3{0, 0, -150}));
    // The light can still be edited by its fields; what goes away is the drawing in the 3D view.
    EXPECT_TRUE(shown("Light library/Name"));
    EXPECT_FALSE(shown("gizmo:x"));
    EXPECT_EQ(gizmoPrimitives, 0);
}

TEST_F(PresetEditorsTest, SceneEditor) {
    frames(2);
    click("Scene library/New preset");
    click("New preset name/Name");
    type("evening");
    click("New preset name/OK");
    ASSERT_EQ(scenes.presets.count("evening"), 1u);
    const Lumo::PresetScene& scene = scenes.presets.at("evening");
    EXPECT_TRUE(scene.enabled);
    EXPECT_EQ(scene.tonemapExposure, 0.35f);
    click("Scene library/evening");
    EXPECT_TRUE(shown("Scene library/Ambient Intensity"));
    // The intensity row and the two colour rows exclude each other, and "Estimate Ambient" chooses
    // between them. A new scene has it ticked.
    EXPECT_FALSE(shown("Scene library/Ambient Base Color"));
    EXPECT_FALSE(shown("Scene library/Ambient No GI Color"));
    click("Scene library/Estimate Ambient");
    EXPECT_FALSE(scene.estimateAmbientLight);
    EXPECT_FALSE(shown("Scene library/Ambient Intensity"));
    EXPECT_TRUE(shown("Scene library/Ambient Base Color"));
    EXPECT_TRUE(shown("Scene library/Ambient No GI Color"));
    // Hiding the intensity row leaves its value as it was.
    EXPECT_EQ(scene.ambientLightIntensity, 0.03f);
    // These rows are expected with the estimate switched off, so they do not depend on that
    // checkbox.
    for (const char* text : {"Eye Light Diffuse Color", "Eye Light Specular Color", "GI Diffuse Strength",
                             "GI Background Strength", "Exposure", "White Point", "Black Level",
                             "Eye Adaption Minimum", "Eye Adaption Range", "Eye Adaption Update Time"}) {
        EXPECT_TRUE(shown(std::string("Scene library/") + text)) << text;
    }
}

// The frame state's own libraries and editors, viewed from the workload it built last.
TEST(PresetEditorsOfTheFrameState, ViewFromTheLastWorkload) {
    inspector_test::HeadlessImGui imgui(ImVec2(1280, 720));
    Lumo::Gizmo::Context* gizmo = Lumo::Gizmo::createContext();
    Lumo::Gizmo::setCurrentContext(gizmo);
    Layout::setEnabled(true);
    lumo_test::FrameStateDriver d;
    d.state.lightsLibrary.presets["street"].lights["bulb"].description.position = {0, 0, 0};
    // The selection is set directly, so the light's panel is open from the first frame without any
    // clicks.
    d.state.presetEditors.lights.selectedPresetName = "street";
    d.state.presetEditors.lights.selectedLight = "bulb";
    auto frame = [&] {
        ImGui::NewFrame();
        // Starts from a default view on purpose: inspectPresetEditors() has to replace it with the
        // one from the workload, which the checks on frameData() confirm.
        Lumo::Gizmo::newFrame(Lumo::Gizmo::FrameData());
        Lumo::inspectPresetEditors(d.state);
        Lumo::Gizmo::endFrame();
        ImGui::Render();
        Layout::endFrame();
    };
    auto shown = [](const char* name) {
        for (const Layout::Entry& entry : Layout::lastFrame()) {
            if (entry.name == name) return true;
        }
        return false;
    };
    frame();
    EXPECT_TRUE(shown("Light library/Name"));
    EXPECT_FALSE(d.state.presetEditors.lights.sceneView) << "no perspective projection yet";
    EXPECT_FALSE(shown("gizmo:x"));

    // A reference to the workload at the state's own cursor, so the camera added here is the one
    // the editors look up.
    Lumo::Workload& w = d.queue.workloads[d.state.lastWorkloadCursor];
    w.addFramebufferPair(0x100000, 0, 2, 320, 0);
    w.fbPairs[0].addProjection(0, Lumo::Projection::Orthographic);
    // The perspective projection comes second, with its matrices at index 1. Taking the first
    // projection, or matrices at index 0, would not give the camera expected below.
    w.fbPairs[0].addProjection(1, Lumo::Projection::Perspective);
    Lumo::float4x4 view;
    for (size_t i = 0; i < 4; ++i)
        view[i][i] = 1;
    view[3] = {0, 0, -300, 1};
    w.drawData.viewTransforms = {Lumo::float4x4(), view};
    w.drawData.projTransforms = {Lumo::float4x4(), perspective(1.0f, 1280.0f / 720.0f, 1, 10000)};
    frame();
    frame();
    EXPECT_TRUE(d.state.presetEditors.lights.sceneView);
    EXPECT_TRUE(shown("gizmo:x"));
    const Lumo::Gizmo::FrameData& f = Lumo::Gizmo::frameData();
    // The view matrix moves the world by -300 in z, so the camera found by inverting it sits at
    // +300 and looks down -z.
    EXPECT_NEAR(f.viewOrigin.z, 300, 1e-3);
    EXPECT_NEAR(f.viewDirection.z, -1, 1e-6);
    // Without a visible image the 3D view is the whole window.
    EXPECT_EQ(f.viewportOrigin.x, 0.0f);
    // The width of the headless display given at the top of the test.
    EXPECT_EQ(f.viewportSize.x, 1280.0f);

    // A 320 x 240 image shown at its own 4:3 aspect in the 16:9 window: the 3D view, its markers
    // and its picking, cover the image's 960 x 720 rectangle at x 160, where the game is drawn.
    Lumo::VI vi;
    vi.status = 0x2;
    vi.origin = 0x100000 + 640;
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    // Handing over a visible image changes the 3D view from the next frame on.
    d.state.lastScreenVI = vi;
    frame();
    const Lumo::Gizmo::FrameData& g = Lumo::Gizmo::frameData();
    // The height limits the fit: 720 x 4 / 3 = 960 pixels wide, and (1280 - 960) / 2 = 160 is left
    // on each side.
    EXPECT_FLOAT_EQ(g.viewportOrigin.x, 160.0f);
    EXPECT_FLOAT_EQ(g.viewportOrigin.y, 0.0f);
    EXPECT_FLOAT_EQ(g.viewportSize.x, 960.0f);
    EXPECT_FLOAT_EQ(g.viewportSize.y, 720.0f);
    // This test has no fixture to clean up after it, and the recorder would otherwise stay on for
    // the tests that follow.
    Layout::setEnabled(false);
    Lumo::Gizmo::destroyContext(gizmo);
}
