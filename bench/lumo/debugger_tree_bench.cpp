// The debugger tab with its pair tree, one inspector frame (Dear ImGui context without a window)
// over 5,000 draw calls in 4 pairs with every header closed, against the same frame over an empty
// workload (vs_empty); one frame with the open "Vertex contents" node of a 1,000-triangle draw
// (a list clipper over its rows, only the rows in view formatted and drawn) against formatting
// exactly those rows without ImGui (vs_same_lines): the node's cost over its own text.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <utility>
#include <vector>

#include "Lumo/debugger_inspector.h"
#include "Lumo/debugger_tree.h"
#include "Lumo/preset_draw_call.h"
#include "Lumo/vi.h"
#include "Lumo/workload.h"
#include "headless_imgui.h"
#include "synthetic_workload.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

constexpr uint32_t Pairs = 4;
constexpr uint32_t Calls = 5000;

void makeWorkload(Lumo::Workload& w, uint32_t calls) {
    lumo_test::makeDrawCallWorkload(w, Pairs, calls);
}

void debuggerFrames(benchmark::State& state, Lumo::Workload& w) {
    inspector_test::HeadlessImGui imgui(ImVec2(1280, 720));
    Lumo::DebuggerInspector debugger;
    Lumo::VI vi;
    Lumo::DrawCallKey key;
    bool created = false;
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(460, 700));
        ImGui::Begin("Debugger");
        debugger.inspect(vi, w, nullptr, nullptr, key, created);
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
}

void BM_DebuggerTabClosedHeaders(benchmark::State& state) {
    Lumo::Workload w;
    makeWorkload(w, Calls);
    debuggerFrames(state, w);
}

void BM_DebuggerTabEmptyWorkloadReference(benchmark::State& state) {
    Lumo::Workload w;
    makeWorkload(w, 0);
    debuggerFrames(state, w);
}

void vertexScene(Lumo::Workload& w) {
    w.reset(0);
    Lumo::DrawData& d = w.drawData;
    const size_t vertices = 3000;
    d.posFloats.assign(vertices * 3, 1.0f);
    d.tcFloats.assign(vertices * 2, 0.5f);
    d.normColBytes.assign(vertices * 4, 7);
    d.viewProjIndices.assign(vertices, 0);
    d.worldIndices.assign(vertices, 1);
    d.fogIndices.assign(vertices, 0);
    d.lightIndices.assign(vertices, 0);
    d.lightCounts.assign(vertices, 2);
    d.lookAtIndices.assign(vertices, 0);
    d.posTransformed.assign(vertices, Lumo::float4{1, 2, 3, 1});
    d.posScreen.assign(vertices, Lumo::float4{100, 50, 0.5f, 1});
    d.faceIndices.clear();
    for (uint32_t i = 0; i < vertices; ++i)
        d.faceIndices.push_back(i);
}

// The rows the open node shows: one frame as BM_VertexContentsOpenFrame draws it, recording the
// clipper's ranges (the measuring pass and the rows in view).
std::vector<std::pair<uint32_t, uint32_t>> visibleRanges(const Lumo::DrawCall& call,
                                                         const Lumo::Workload& w) {
    inspector_test::HeadlessImGui imgui(ImVec2(1280, 720));
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    ImGui::NewFrame();
    ImGui::SetNextWindowSize(ImVec2(460, 700));
    ImGui::Begin("Debugger");
    ImGuiListClipper clipper;
    clipper.Begin(int(Lumo::vertexContentRows(call, w)));
    while (clipper.Step()) {
        ranges.emplace_back(uint32_t(clipper.DisplayStart),
                            uint32_t(clipper.DisplayEnd - clipper.DisplayStart));
        for (const Lumo::DebuggerLine& line :
             Lumo::vertexContentLines(call, w, ranges.back().first, ranges.back().second))
            ImGui::TextUnformatted(line.text.c_str());
    }
    ImGui::End();
    ImGui::Render();
    return ranges;
}

// The reference: the same rows the open frame shows, formatted into lines without ImGui.
void BM_VertexContentLinesShownReference(benchmark::State& state) {
    Lumo::Workload w;
    vertexScene(w);
    Lumo::DrawCall call;
    call.status.triangleCount = 1000;
    const std::vector<std::pair<uint32_t, uint32_t>> ranges = visibleRanges(call, w);
    uint32_t rows = 0;
    for (auto [first, count] : ranges)
        rows += count;
    for (auto _ : state) {
        for (auto [first, count] : ranges) {
            std::vector<Lumo::DebuggerLine> lines = Lumo::vertexContentLines(call, w, first, count);
            benchmark::DoNotOptimize(lines.data());
        }
    }
    state.counters["rows"] = double(rows);
}

// One inspector frame with the open "Vertex contents" node as the tree draws it: a list clipper
// over the rows, only the rows in view formatted.
void BM_VertexContentsOpenFrame(benchmark::State& state) {
    Lumo::Workload w;
    vertexScene(w);
    Lumo::DrawCall call;
    call.status.triangleCount = 1000;
    inspector_test::HeadlessImGui imgui(ImVec2(1280, 720));
    for (auto _ : state) {
        ImGui::NewFrame();
        ImGui::SetNextWindowSize(ImVec2(460, 700));
        ImGui::Begin("Debugger");
        ImGuiListClipper clipper;
        clipper.Begin(int(Lumo::vertexContentRows(call, w)));
        while (clipper.Step()) {
            for (const Lumo::DebuggerLine& line :
                 Lumo::vertexContentLines(call, w, uint32_t(clipper.DisplayStart),
                                          uint32_t(clipper.DisplayEnd - clipper.DisplayStart)))
                ImGui::TextUnformatted(line.text.c_str());
        }
        ImGui::End();
        ImGui::Render();
        benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
}

// References first: each ratio divides by the reference's latest figure.
BENCHMARK(BM_DebuggerTabEmptyWorkloadReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DebuggerTabClosedHeaders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VertexContentLinesShownReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VertexContentsOpenFrame)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_DebuggerTabEmptyWorkloadReference", "vs_empty", "BM_DebuggerTabClosedHeaders"},
        {"BM_VertexContentLinesShownReference", "vs_same_lines", "BM_VertexContentsOpenFrame"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
