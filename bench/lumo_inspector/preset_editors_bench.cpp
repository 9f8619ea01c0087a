// The preset editors' windows in one headless inspector frame (ImGui and gizmo layer, no device).
//
// BM_EditorWindowsEmpty: the four windows with empty libraries (the reference).
// BM_EditorWindowsFull: 1,000 draw-call presets, 200 materials, 100 light presets of 10 lights with
// every header open (their markers in view, one light selected with its gizmo) and 50 scenes;
// vs_empty_windows is its time per frame over the reference's.
//
// BM_RaySphereTests: the 1,000 markers' size and hover tests alone (the reference).
// BM_MarkersAndGizmo: the light editor's list and panel with 1,000 visible markers and one gizmo,
// the gizmo layer's drawing included; vs_ray_sphere_tests.
#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"
#include <imgui.h>

#include <cmath>
#include <string>

#include "Lumo/gizmo.h"
#include "Lumo/preset_editors.h"
#include "Lumo/workload.h"
#include "headless_imgui.h"

namespace {

// Measures what the preset editors cost per frame, once as whole windows and once for the light
// markers and gizmo. A fixture holds the ImGui and gizmo contexts, a one-camera workload, the
// preset libraries and the editors' state; its constructor derives a scene view that is reused
// unchanged for every frame. Filling the libraries is a separate step, which the empty-window
// reference leaves out. All the benchmarks run their body through the same frame wrapper, so its
// overhead is on both sides of each ratio.
Lumo::float4x4 perspective(float fovY, float aspect, float nearZ, float farZ) {
    const float f = 1.0f / std::tan(fovY / 2);
    Lumo::float4x4 p;
    p[0][0] = f / aspect;
    p[1][1] = f;
    // Row-vector layout with the camera looking down -z: clip z over w comes to -1 at z = -nearZ
    // and to 1 at z = -farZ, because w is -z.
    p[2][2] = (nearZ + farZ) / (nearZ - farZ);
    p[2][3] = -1;
    p[3][2] = 2 * nearZ * farZ / (nearZ - farZ);
    return p;
}

// Member order matters: the ImGui object is built before the constructor body creates the gizmo
// context and is destroyed after it, and `libraries` is initialised from the four libraries
// declared above it.
struct Editors {
    inspector_test::HeadlessImGui imgui{ImVec2(1280, 720)};
    Lumo::Gizmo::Context* gizmo = nullptr;
    Lumo::Workload workload;
    Lumo::DrawCallLibrary drawCalls;
    Lumo::PresetLibrary<Lumo::PresetLights> lights;
    Lumo::PresetLibrary<Lumo::PresetMaterial> materials;
    Lumo::PresetLibrary<Lumo::PresetScene> scenes;
    Lumo::PresetLibraries libraries{drawCalls, lights, materials, scenes};
    Lumo::PresetEditors editors;
    Lumo::Gizmo::FrameData view;

    Editors() {
        ImGuiIO& io = ImGui::GetIO();
        // The centre of the 1280 x 720 view. It must be set before the scene view is computed,
        // which takes the cursor position as an argument; moving the mouse later would not change
        // `view`.
        io.MousePos = ImVec2(640, 360);
        gizmo = Lumo::Gizmo::createContext();
        Lumo::Gizmo::setCurrentContext(gizmo);
        workload.addFramebufferPair(0x100000, 0, 2, 320, 0);
        workload.fbPairs[0].addProjection(0, Lumo::Projection::Perspective);
        Lumo::float4x4 camera;
        for (size_t i = 0; i < 4; ++i)
            camera[i][i] = 1;
        // The translation sits in the last row, to match the projection. It puts the world origin
        // 600 units in front of the camera.
        camera[3] = {0, 0, -600, 1};
        workload.drawData.viewTransforms.push_back(camera);
        workload.drawData.projTransforms.push_back(perspective(1.0f, 1280.0f / 720.0f, 1, 10000));
        Lumo::sceneViewFromWorkload(workload, ImVec2(0, 0), ImVec2(1280, 720), io.MousePos, view);
    }
    ~Editors() { Lumo::Gizmo::destroyContext(gizmo); }

    // Call once, before the timed loop and outside a frame, since it runs a frame of its own at
    // the end. The names tie the presets together: "draw call 207" gets hash 7 and "material 7",
    // and every material refers to "lights 0", which the third loop creates.
    void fill() {
        for (int i = 0; i < 200; ++i) {
            Lumo::PresetMaterial& m = materials.presets["material " + std::to_string(i)];
            m.description.enabledAttributes = 0x7EFFF;
            m.lightPresetName = "lights 0";
        }
        for (int i = 0; i < 1000; ++i) {
            Lumo::PresetDrawCall& p = drawCalls.presets["draw call " + std::to_string(i)];
            // 50 distinct hashes over 1,000 presets, so each one is shared by 20 of them.
            p.key.tmemHashes[0] = uint64_t(i % 50);
            p.mask.attribute = 0xB80;
            p.materialPresetName = "material " + std::to_string(i % 200);
        }
        for (int i = 0; i < 100; ++i) {
            Lumo::PresetLights& preset = lights.presets["lights " + std::to_string(i)];
            for (int l = 0; l < 10; ++l) {
                Lumo::LightDescription& d = preset.lights["light " + std::to_string(l)].description;
                // A 10 x 10 x 10 grid: x from -270 to 270, y from -180 to 180, z from 0 to -180.
                // At 600 units the view reaches about 583 units sideways and 328 up or down, so
                // the whole grid fits. The markers nearest the view's axis are at x = ±30, y =
                // ±20, about 36 units off it.
                d.position = {float(i % 10) * 60 - 270, float(l) * 40 - 180, float(i / 10) * -20};
                d.spotMaxCosine = -0.5f;
                d.spotFalloffCosine = -0.7f;
            }
        }
        for (int i = 0; i < 50; ++i)
            scenes.presets["scene " + std::to_string(i)];
        editors.drawCalls.selectedPresetName = "draw call 7";
        editors.materials.selectedPresetName = "material 7";
        editors.scenes.selectedPresetName = "scene 7";
        editors.lights.selectedPresetName = "lights 5";
        editors.lights.selectedLight = "light 5";
        // Every light preset's header open.
        frame([&] {
            // ImGui derives ids from the window and the id stack, so the window names and the
            // PushID here have to mirror the light editor's. With a different path the stored 1
            // would go to an id that no header reads, and the headers would keep their default
            // state.
            ImGui::SetNextWindowPos(ImVec2(10, 360));
            ImGui::SetNextWindowSize(ImVec2(400, 350));
            ImGui::Begin("Light library");
            ImGui::BeginChild("##library");
            ImGui::BeginChild("##lightPresets");
            for (const auto& [name, preset] : lights.presets) {
                ImGui::PushID(name.c_str());
                ImGui::GetStateStorage()->SetInt(ImGui::GetID(name.c_str()), 1);
                ImGui::PopID();
            }
            ImGui::EndChild();
            ImGui::EndChild();
            ImGui::End();
        });
    }

    // The gizmo frame is nested in the ImGui frame: it starts after NewFrame and ends before
    // Render, which closes the draw lists. The body may therefore use both layers.
    template <typename Body> void frame(Body&& body) {
        ImGui::NewFrame();
        Lumo::Gizmo::newFrame(view);
        body();
        Lumo::Gizmo::endFrame();
        ImGui::Render();
    }
};

void BM_EditorWindowsEmpty(benchmark::State& state) {
    Editors e;
    for (auto _ : state)
        e.frame([&] { Lumo::inspectPresetLibraries(e.editors, e.libraries); });
}
BENCHMARK(BM_EditorWindowsEmpty)->Unit(benchmark::kMicrosecond);

void BM_EditorWindowsFull(benchmark::State& state) {
    Editors e;
    e.fill();
    for (auto _ : state)
        e.frame([&] { Lumo::inspectPresetLibraries(e.editors, e.libraries); });
    // Read after the loop, so this is the count of the last frame and not a sum or a mean.
    state.counters["primitives"] = double(Lumo::Gizmo::lastFrameStats().primitives);
}
BENCHMARK(BM_EditorWindowsFull)->Unit(benchmark::kMicrosecond);

void BM_RaySphereTests(benchmark::State& state) {
    Editors e;
    e.fill();
    const Lumo::Gizmo::FrameData& view = e.view;
    for (auto _ : state) {
        e.frame([&] {
            // Counts the hits of 1,000 tests. The sum is handed to DoNotOptimize so that the
            // compiler cannot drop the loop.
            int hovered = 0;
            for (const auto& [name, preset] : e.lights.presets) {
                for (const auto& [lightName, light] : preset.lights) {
                    const Lumo::float3& p = light.description.position;
                    const Lumo::Gizmo::Vec3 center{p.x, p.y, p.z};
                    const float radius = Lumo::Gizmo::pixelsToWorldSize(center, 7.2f);
                    hovered += Lumo::Gizmo::intersectRaySphere(view.cursorOrigin, view.cursorDirection,
                                                               center, radius);
                }
            }
            benchmark::DoNotOptimize(hovered);
        });
    }
}
BENCHMARK(BM_RaySphereTests)->Unit(benchmark::kMicrosecond);

void BM_MarkersAndGizmo(benchmark::State& state) {
    Editors e;
    e.fill();
    for (auto _ : state) {
        e.frame([&] {
            // The same window and child names as in fill(), so the header states stored there
            // apply. The list is drawn inside the child, and the panel for the selected "light 5"
            // below it in the window itself.
            ImGui::Begin("Light library");
            ImGui::BeginChild("##library");
            e.editors.lights.inspectLibrary(e.lights);
            ImGui::EndChild();
            e.editors.lights.inspectLight(e.lights);
            ImGui::End();
        });
    }
    state.counters["primitives"] = double(Lumo::Gizmo::lastFrameStats().primitives);
}
BENCHMARK(BM_MarkersAndGizmo)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Each rule names its reference, the counter and the benchmark that gets it. The strings must
    // match the registered function names, and each reference is registered just ahead of the
    // benchmark it is compared with.
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_EditorWindowsEmpty", "vs_empty_windows", "BM_EditorWindowsFull"},
        {"BM_RaySphereTests", "vs_ray_sphere_tests", "BM_MarkersAndGizmo"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
