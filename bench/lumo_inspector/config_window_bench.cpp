// The "Game editor" window in headless ImGui frames on a frame state without a device.
// BM_GameEditorDebugger5000Draws: the whole window (with the preset editors' windows after it) with
// the "Debugger" tab selected over a workload of 5,000 draw calls in 4 pairs, every header closed,
// against the same frame over an empty workload (BM_GameEditorDebuggerEmptyReference, counter
// `vs_empty`). BM_RenderTab: the "Render" tab (plot of the ten timers' 120-sample rings, the
// averages, pool, shader and device lines) against the plot layer drawing the same ten lines alone
// in the same kind of window (BM_TenTimerLinesReference, counter `vs_plot_only`).
#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"
#include <imgui.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "Lumo/application_configurations.h"
#include "Lumo/config_window.h"
#include "Lumo/gizmo.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/plot.h"
#include "Lumo/present_queue.h"
#include "Lumo/state.h"
#include "Lumo/user_configuration.h"
#include "Lumo/workload.h"
#include "Lumo/workload_queue.h"
#include "headless_imgui.h"
#include "synthetic_workload.h"

namespace {

constexpr uint32_t Pairs = 4;
constexpr uint32_t Calls = 5000;

void makeWorkload(Lumo::Workload& w, uint32_t calls) {
    lumo_test::makeDrawCallWorkload(w, Pairs, calls);
}

// A frame state with its queues and configurations, and the ImGui, plot and gizmo contexts.
struct Editor {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(8 << 20);
    std::atomic<uint64_t> readable{8 << 20};
    uint32_t miInterrupt = 0;
    Lumo::WorkloadQueue workloads;
    Lumo::PresentQueue presents;
    Lumo::UserConfiguration userConfig;
    Lumo::EmulatorConfiguration emulatorConfig;
    Lumo::EnhancementConfiguration enhancementConfig;
    std::unique_ptr<Lumo::State> state;
    inspector_test::HeadlessImGui imgui{ImVec2(1280, 720)};
    Lumo::Plot::Context* plot = nullptr;
    Lumo::Gizmo::Context* gizmo = nullptr;

    Editor() {
        state = std::make_unique<Lumo::State>(rdram.data(), &readable, &miInterrupt, nullptr);
        Lumo::State::SetupRecord record;
        record.workloadQueue = &workloads;
        record.presentQueue = &presents;
        record.userConfig = &userConfig;
        record.emulatorConfig = &emulatorConfig;
        record.enhancementConfig = &enhancementConfig;
        record.graphicsAPI = 1;
        state->setup(record);
        // Rings of plausible frame times.
        Lumo::ProfilingTimer* timers[] = {&presents.presentTimer,   &workloads.renderTimer,
                                          &workloads.gpuTimer,      &workloads.matchingTimer,
                                          &workloads.workloadTimer, &state->displayListTimer,
                                          &state->viChangedTimer,   &state->updateScreenTimer};
        for (size_t t = 0; t < std::size(timers); ++t) {
            for (int i = 0; i < 120; ++i)
                timers[t]->addToHistory(4.0 + double(t) + std::sin(double(i) * 0.1));
        }
        plot = Lumo::Plot::createContext();
        gizmo = Lumo::Gizmo::createContext();
        Lumo::Gizmo::setCurrentContext(gizmo);
    }
    ~Editor() {
        Lumo::Gizmo::destroyContext(gizmo);
        Lumo::Plot::destroyContext(plot);
    }

    void frame(Lumo::Workload* workload) {
        ImGui::NewFrame();
        Lumo::Gizmo::newFrame(Lumo::Gizmo::FrameData{});
        benchmark::DoNotOptimize(Lumo::inspectGameEditor(*state, workload));
        Lumo::Gizmo::endFrame();
        ImGui::Render();
    }
    // Selects a tab of the window by clicking its header (found through the layout recorder).
    void selectTab(const char* name, Lumo::Workload* workload) {
        namespace Layout = Lumo::LayoutRecorder;
        Layout::setEnabled(true);
        // The tab bar lays its tabs out in its second frame.
        for (int i = 0; i < 2; ++i) {
            frame(workload);
            Layout::endFrame();
        }
        ImVec2 at(0, 0);
        for (const Layout::Entry& e : Layout::lastFrame()) {
            if (e.name == name) at = ImVec2(e.x + e.w / 2, e.y + e.h / 2);
        }
        Layout::setEnabled(false);
        ImGuiIO& io = ImGui::GetIO();
        for (bool down : {false, true, false}) {
            io.MousePos = at;
            io.MouseDown[0] = down;
            frame(workload);
        }
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        frame(workload);
        if (at.x == 0 && at.y == 0) fprintf(stderr, "No tab %s.\n", name);
    }
};

void debuggerFrames(benchmark::State& bench, uint32_t calls) {
    Editor editor;
    Lumo::Workload workload;
    makeWorkload(workload, calls);
    editor.selectTab("tab:Debugger", &workload);
    for (auto _ : bench)
        editor.frame(&workload);
}

void BM_GameEditorDebuggerEmptyReference(benchmark::State& bench) {
    debuggerFrames(bench, 0);
}
BENCHMARK(BM_GameEditorDebuggerEmptyReference)->Unit(benchmark::kMicrosecond);

void BM_GameEditorDebugger5000Draws(benchmark::State& bench) {
    debuggerFrames(bench, Calls);
}
BENCHMARK(BM_GameEditorDebugger5000Draws)->Unit(benchmark::kMicrosecond);

// The same window and tab bar around either body.
template <typename Body> void renderTabFrame(Body&& body) {
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(510, 700));
    if (ImGui::Begin("Game editor") && ImGui::BeginTabBar("##tabs")) {
        if (ImGui::BeginTabItem("Render")) {
            body();
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    ImGui::End();
    ImGui::Render();
}

void BM_TenTimerLinesReference(benchmark::State& bench) {
    Editor editor;
    const Lumo::ProfilingTimer* timers[10] = {
        &editor.presents.presentTimer,   &editor.workloads.renderTimer,    &editor.workloads.gpuTimer,
        &editor.workloads.matchingTimer, &editor.workloads.workloadTimer,  &editor.state->displayListTimer,
        &editor.state->displayListTimer, &editor.state->updateScreenTimer, &editor.state->viChangedTimer,
        &editor.state->updateScreenTimer};
    std::vector<float> values(120);
    for (auto _ : bench) {
        renderTabFrame([&] {
            if (Lumo::Plot::beginPlot("Frametimes", ImVec2(-1, 0))) {
                Lumo::Plot::setupYAxis("ms", true);
                Lumo::Plot::setupYLimits(0, 20, Lumo::Plot::Cond::Once);
                for (int t = 0; t < 10; ++t) {
                    for (int i = 0; i < 120; ++i)
                        values[size_t(i)] = float(timers[t]->getHistory()[i]);
                    Lumo::Plot::plotLine(Lumo::frametimeLineNames[t], values.data(), 120, 1.0, 0.0,
                                         int(timers[t]->getIndex()));
                }
                Lumo::Plot::endPlot();
            }
        });
    }
}
BENCHMARK(BM_TenTimerLinesReference)->Unit(benchmark::kMicrosecond);

void BM_RenderTab(benchmark::State& bench) {
    Editor editor;
    for (auto _ : bench)
        renderTabFrame([&] { Lumo::inspectRenderTab(*editor.state); });
}
BENCHMARK(BM_RenderTab)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tavrin::bench::RatioReporter reporter(
        {{"BM_GameEditorDebuggerEmptyReference", "vs_empty", "BM_GameEditorDebugger5000Draws"},
         {"BM_TenTimerLinesReference", "vs_plot_only", "BM_RenderTab"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
