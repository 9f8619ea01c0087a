// The debugger's frame pass over 5,000 draw calls with "View Native Samplers" on, against a loop
// that writes 0 into every highlight colour; the draw-call picker's right click over 100,000
// triangles in 5,000 draw calls, against summing the same 300,000 screen positions.
#include <benchmark/benchmark.h>

#include "Lumo/debugger_inspector.h"
#include "Lumo/draw_call_views.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/workload.h"

namespace {

// Times two debugger operations on one synthetic scene, each beside a plain loop over comparable
// data that shows the cost of memory access alone. The scene is built on first use and shared by
// all four benchmarks. The frame pass and its reference write highlight colours into it, while the
// picker and its reference only read it through a const reference. Setup is done before the timed
// loops.
constexpr uint32_t Calls = 5000;
constexpr uint32_t TrianglesPerCall = 20;

// One pair, one Perspective projection of 5,000 draw calls with two tiles each (native in a mix),
// 20 triangles per call spread over a 320x240 screen, and a separate vertex for every corner.
Lumo::Workload& scene() {
    static Lumo::Workload* w = [] {
        auto* workload = new Lumo::Workload;
        workload->reset(0);
        Lumo::DrawData& d = workload->drawData;
        // Emptied so that the first tile, face and position get index 0, as the start indexes
        // stored in the calls are taken from the array sizes.
        d.posScreen.clear();
        d.faceIndices.clear();
        d.rdpTiles.clear();
        workload->addFramebufferPair(0x100000, 0, 2, 320, 0);
        workload->fbPairs[0].addProjection(0, Lumo::Projection::Perspective);
        // A fixed seed gives the same scene in every run.
        uint32_t seed = 1;
        for (uint32_t c = 0; c < Calls; ++c) {
            Lumo::DrawCall call;
            call.status.triangleCount = TrianglesPerCall;
            // Read before this call's tiles are appended, so it points at the first of them; the
            // face start below works the same way.
            call.status.firstTileIndex = uint32_t(d.rdpTiles.size());
            call.status.tileCount = 2;
            call.transformedFaceStart = uint32_t(d.faceIndices.size());
            for (uint32_t t = 0; t < 2; ++t) {
                Lumo::RDPTile tile;
                // Calls 0, 1 and 2 give tile 0 native, none, and tile 1 native, then the pattern
                // repeats: two calls in three have one native tile and none has two.
                tile.nativeSampler = (c + t) % 3 == 0;
                d.rdpTiles.push_back(tile);
            }
            for (uint32_t t = 0; t < TrianglesPerCall; ++t) {
                const float x = float(Lumo::nextRandom(seed) * 300.0f);
                const float y = float(Lumo::nextRandom(seed) * 220.0f);
                for (uint32_t v = 0; v < 3; ++v) {
                    // The index is taken before its position is appended, so it names the vertex
                    // added next.
                    d.faceIndices.push_back(uint32_t(d.posScreen.size()));
                    // A right triangle with 20-pixel legs from (x, y). The scales of 300 and 220
                    // leave room for them within 320x240.
                    d.posScreen.push_back(
                        {x + (v == 1 ? 20.0f : 0.0f), y + (v == 2 ? 20.0f : 0.0f), 0.5f, 1.0f});
                }
            }
            workload->fbPairs[0].addDrawCall(call);
            workload->drawCallCount += 1;
        }
        return workload;
    }();
    return *w;
}

void BM_FramePassNativeSamplers(benchmark::State& state) {
    Lumo::Workload& w = scene();
    Lumo::DebuggerInspector debugger;
    debugger.viewNativeSamplers = true;
    for (auto _ : state) {
        debugger.framePass(w);
        // Reading the last call's colour makes the result of the pass count as used.
        benchmark::DoNotOptimize(w.fbPairs[0].projections[0].drawCalls[Calls - 1].status.highlightColor);
    }
}
BENCHMARK(BM_FramePassNativeSamplers)->Unit(benchmark::kMicrosecond);

void BM_ClearHighlightColorsReference(benchmark::State& state) {
    Lumo::Workload& w = scene();
    for (auto _ : state) {
        for (Lumo::FramebufferPair& pair : w.fbPairs) {
            for (uint32_t j = 0; j < pair.projectionCount; ++j) {
                Lumo::Projection& p = pair.projections[j];
                for (uint32_t k = 0; k < p.drawCallCount; ++k)
                    p.drawCalls[k].status.highlightColor = 0;
            }
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClearHighlightColorsReference)->Unit(benchmark::kMicrosecond);

void BM_PickerRightClick(benchmark::State& state) {
    const Lumo::Workload& w = scene();
    for (auto _ : state) {
        // The hit list is created anew each time, so its allocation is part of the measured click.
        std::vector<Lumo::DrawCallIndex> hits = Lumo::drawCallsAt(w, Lumo::float2{160.0f, 120.0f});
        benchmark::DoNotOptimize(hits.data());
    }
}
BENCHMARK(BM_PickerRightClick)->Unit(benchmark::kMicrosecond);

void BM_SumScreenPositionsReference(benchmark::State& state) {
    const Lumo::Workload& w = scene();
    const Lumo::DrawData& d = w.drawData;
    for (auto _ : state) {
        float sx = 0, sy = 0, sz = 0;
        // Goes through the face indices instead of straight over the positions, to include the
        // same indirection: 5000 * 20 * 3 = 300,000 reads.
        for (uint32_t face : d.faceIndices) {
            const Lumo::float4& p = d.posScreen[face];
            sx += p.x;
            sy += p.y;
            sz += p.z;
        }
        benchmark::DoNotOptimize(sx + sy + sz);
    }
}
BENCHMARK(BM_SumScreenPositionsReference)->Unit(benchmark::kMicrosecond);

} // namespace
