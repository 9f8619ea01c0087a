// The plot layer: ten lines of 120 ring samples with a legend in one headless ImGui frame
// (BM_PlotTenLines), against ten ImDrawList::AddPolyline calls of the same points in the same kind
// of frame (BM_PolylinesOnly, measured before it). BM_PlotTenLines reports `vs_polylines`, its time
// per frame divided by the reference's.
#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"
#include <imgui.h>

#include <cmath>
#include <string>
#include <vector>

#include "Lumo/plot.h"
#include "headless_imgui.h"

namespace {

// Times a full chart against bare polylines, both fed by the same ten sine lines. Each benchmark
// builds its own fixture before its timed loop, so creating the contexts and samples is not
// measured. An iteration is one whole ImGui frame holding a 600 x 400 window. The plot context is
// created after the ImGui member and destroyed before it.
struct Frame {
    inspector_test::HeadlessImGui imgui{ImVec2(1280, 720)};
    Lumo::Plot::Context* plot;
    std::vector<std::vector<float>> rings;
    std::vector<std::string> names;

    Frame() {
        plot = Lumo::Plot::createContext();
        for (int line = 0; line < 10; ++line) {
            std::vector<float> ring(120);
            for (int i = 0; i < 120; ++i) {
                // Values stay between 4 (5 + 0 - 1) and 15 (5 + 9 + 1), inside the 0 to 20 axis
                // that the plot benchmark sets. Adding the line number to the angle gives each
                // line its own phase.
                ring[size_t(i)] = 5.0f + float(line) + std::sin(float(i) * 0.1f + float(line));
            }
            rings.push_back(std::move(ring));
            names.push_back("Timer " + std::to_string(line));
        }
    }
    ~Frame() { Lumo::Plot::destroyContext(plot); }
};

void BM_PolylinesOnly(benchmark::State& state) {
    Frame f;
    std::vector<ImVec2> points(120);
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("Render");
        ImDrawList* draw = ImGui::GetWindowDrawList();
        for (const std::vector<float>& ring : f.rings) {
            for (int i = 0; i < 120; ++i) {
                // A fixed mapping stands in for the plot's axes: samples 0 and 119 land at x 60
                // and 536, values 15 and 4 at y 150 and 260.
                points[size_t(i)] = ImVec2(60.0f + float(i) * 4.0f, 300.0f - ring[size_t(i)] * 10.0f);
            }
            draw->AddPolyline(points.data(), 120, IM_COL32_WHITE, 0, 1.0f);
        }
        ImGui::End();
        ImGui::Render();
    }
}

void BM_PlotTenLines(benchmark::State& state) {
    Frame f;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(600, 400));
        ImGui::Begin("Render");
        if (Lumo::Plot::beginPlot("Frametimes", ImVec2(-1, 0))) {
            Lumo::Plot::setupYAxis("ms", true);
            Lumo::Plot::setupYLimits(0, 20, Lumo::Plot::Cond::Once);
            for (size_t line = 0; line < f.rings.size(); ++line) {
                // The last argument runs from 0 to 63 in steps of 7, so it stays below the 120
                // samples of a ring.
                Lumo::Plot::plotLine(f.names[line].c_str(), f.rings[line].data(), 120, 1.0, 0.0,
                                     int(line * 7));
            }
            Lumo::Plot::endPlot();
        }
        ImGui::End();
        ImGui::Render();
    }
}

// Benchmarks run in the order they are registered, so the reference has to stay first.
BENCHMARK(BM_PolylinesOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlotTenLines)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tavrin::bench::RatioReporter reporter(
        {{"BM_PolylinesOnly", "vs_polylines", "BM_PlotTenLines", false, true}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
