// The full sync with render to RAM off, and rectangle auto-alignment.
//
// BM_FullSync: the 5,000-draw, two-tile fixture of the frame state's benchmark through fullSync
// (pair close, completion passes, texture resolution, submission to the stand-in workload queue,
// whose thread releases each workload). Reference BM_CompletionPasses: the texture tile pass,
// the draw pass and the preset pass alone over the same fixture (same run).
//
// BM_AlignRectangles: one pair of 500 candidate 2D draws. Reference BM_BoxOverlaps: the
// 500 x 500 box-overlap tests of the same rectangles in a plain loop.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "frame_state_driver.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

constexpr int CompletionDraws = 5000;
constexpr int Candidates = 500;

void feedTiledDraws(lumo_test::FrameStateDriver& d) {
    Lumo::TileDescriptor t;
    t.siz = 2;
    t.line = 8;
    t.masks = t.maskt = 5;
    t.lrs = t.lrt = 124;
    d.colorImage(0x100000);
    d.tile(0, t);
    d.tile(1, t);
    d.otherMode(1u << 20, 0x30);
    d.texture(1, 0, 2);
    d.projection(Lumo::Projection::Perspective);
    for (int i = 0; i < CompletionDraws; ++i) {
        d.combine(0x00200000u | uint32_t(i & 15), 0xFF000000u | (7u << 15)); // texel 1: two tiles
        d.triangles(2);
    }
}

void BM_CompletionPasses(benchmark::State& state) {
    lumo_test::FrameStateDriver d;
    for (auto _ : state) {
        state.PauseTiming();
        d.workload().reset(0);
        feedTiledDraws(d);
        d.fullSyncFlush();
        state.ResumeTiming();
        d.state.textureTilePass();
        d.state.drawPass(0, 0);
        d.state.presetPass();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FullSync(benchmark::State& state) {
    lumo_test::FrameStateDriver d;
    d.emulatorConfig.framebufferRenderToRAM = false;
    d.queue.setup(Lumo::WorkloadQueue::Handles{});
    for (auto _ : state) {
        state.PauseTiming();
        feedTiledDraws(d);
        state.ResumeTiming();
        d.state.fullSync();
    }
    state.SetItemsProcessed(state.iterations());
}

std::vector<Lumo::FixedRect> rectangles() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> x(0, 300 * 4), y(0, 220 * 4), size(4, 80);
    std::vector<Lumo::FixedRect> out;
    for (int i = 0; i < Candidates; ++i) {
        const int32_t l = x(random), t = y(random);
        out.emplace_back(l, t, l + size(random), t + size(random));
    }
    return out;
}

void BM_BoxOverlaps(benchmark::State& state) {
    const std::vector<Lumo::FixedRect> rects = rectangles();
    for (auto _ : state) {
        uint32_t overlaps = 0;
        for (int i = 0; i < Candidates; ++i) {
            const Lumo::FixedRect& a = rects[size_t(i)];
            for (int j = i + 1; j < Candidates; ++j) {
                const Lumo::FixedRect& b = rects[size_t(j)];
                overlaps +=
                    b.lrx + 16 >= a.ulx && a.lrx + 16 >= b.ulx && b.lry + 16 >= a.uly && a.lry + 16 >= b.uly;
            }
        }
        benchmark::DoNotOptimize(overlaps);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_AlignRectangles(benchmark::State& state) {
    lumo_test::FrameStateDriver d;
    const std::vector<Lumo::FixedRect> rects = rectangles();
    Lumo::FramebufferPair pair;
    pair.reset();
    pair.addProjection(0, Lumo::Projection::Rectangle);
    for (const Lumo::FixedRect& r : rects) {
        Lumo::DrawCall call;
        call.status.rectangle = r;
        pair.addDrawCall(call);
    }
    for (auto _ : state) {
        state.PauseTiming();
        for (uint32_t k = 0; k < pair.projections[0].drawCallCount; ++k) {
            Lumo::DrawStatus& s = pair.projections[0].drawCalls[k].status;
            s.rectangleLeftOrigin = s.rectangleRightOrigin = 2048;
        }
        state.ResumeTiming();
        d.state.alignRectangles(pair, 320);
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CompletionPasses)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullSync)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoxOverlaps)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AlignRectangles)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(
        std::vector<tavrin::bench::RatioRule>{{"BM_CompletionPasses", "vs_completion_passes", "BM_FullSync"},
                                              {"BM_BoxOverlaps", "vs_box_overlaps", "BM_AlignRectangles"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
