// The debugger tab with its pair tree, one inspector frame (Dear ImGui context without a window)
// over 5,000 draw calls in 4 pairs with every header closed, against the same frame over an empty
// workload; the "Vertex contents" lines of a 1,000-triangle draw formatted without ImGui.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include "Lumo/debugger_inspector.h"
#include "Lumo/debugger_tree.h"
#include "Lumo/preset_draw_call.h"
#include "Lumo/vi.h"
#include "Lumo/workload.h"
#include "headless_imgui.h"
#include "synthetic_workload.h"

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
BENCHMARK(BM_DebuggerTabClosedHeaders)->Unit(benchmark::kMicrosecond);

void BM_DebuggerTabEmptyWorkloadReference(benchmark::State& state) {
    Lumo::Workload w;
    makeWorkload(w, 0);
    debuggerFrames(state, w);
}
BENCHMARK(BM_DebuggerTabEmptyWorkloadReference)->Unit(benchmark::kMicrosecond);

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

// The reference: every line of the node formatted into a buffer.
void BM_VertexContentLines1000Reference(benchmark::State& state) {
    Lumo::Workload w;
    vertexScene(w);
    Lumo::DrawCall call;
    call.status.triangleCount = 1000;
    for (auto _ : state) {
        std::vector<Lumo::DebuggerLine> lines = Lumo::vertexContentLines(call, w);
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(BM_VertexContentLines1000Reference)->Unit(benchmark::kMicrosecond);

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
BENCHMARK(BM_VertexContentsOpenFrame)->Unit(benchmark::kMicrosecond);

} // namespace
