// The frame state's per-draw work, fed as the display-list side feeds it.
//
// BM_DrawCallCuts: 100,000 draws with one to three attribute changes each (colours, other mode,
// combine, geometry mode) into one workload: each draw cuts the previous one and refreshes the
// marked parts. The reference, BM_DrawStatusCopy, copies the draw-status block 100,000 times in
// the same run ("vs_status_copy", per draw). allocations_after_first counts heap
// allocations (a replaced operator new) during a second workload in the same slot: storage is
// kept from workload to workload.
//
// BM_DrawCompletion: 5,000 draws with two tiles each through the texture tile pass, the draw
// pass (flags, blender analysis) and the preset pass with no presets. The reference,
// BM_DrawCallsCopy, copies the 5,000 draw calls once ("vs_calls_copy", per draw).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "frame_state_driver.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {
std::atomic<uint64_t> allocations{0};
}

// GCC pairs the free below with the replaced operator new it can see: the pair is ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

constexpr int Draws = 100000;

void feedDraws(lumo_test::FrameStateDriver& d, int draws) {
    for (int i = 0; i < draws; ++i) {
        const float v = float(i & 255) / 255.0f;
        switch (i % 3) {
        case 0:
            d.primColor(v, 0, 0, 1);
            break;
        case 1:
            d.envColor(0, v, 0, 1);
            d.geometryMode(uint32_t(i));
            break;
        default:
            d.primColor(0, 0, v, 1);
            d.otherMode(uint32_t(i & 0x30) << 6, 0x30);
            d.combine(0x00FFFFFF, 0xFFFFFFFF);
            break;
        }
        d.triangles(1 + (i & 1));
    }
    d.fullSyncFlush();
}

void resetWorkload(lumo_test::FrameStateDriver& d) {
    d.workload().reset(0);
    d.workload().addFramebufferPair(0x100000, 0, 2, 320, 0);
    d.workload().fbPairs[0].addProjection(0, Lumo::Projection::Perspective);
}

void BM_DrawCallCuts(benchmark::State& state) {
    lumo_test::FrameStateDriver d;
    uint64_t counted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetWorkload(d);
        feedDraws(d, Draws); // the first workload grows the storage
        resetWorkload(d);
        const uint64_t before = allocations.load();
        state.ResumeTiming();
        feedDraws(d, Draws);
        counted = allocations.load() - before;
    }
    state.SetItemsProcessed(state.iterations() * Draws);
    state.counters["allocations_after_first"] = double(counted);
    state.counters["ns_per_cut"] = benchmark::Counter(
        double(state.iterations()) * Draws, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DrawStatusCopy(benchmark::State& state) {
    std::vector<Lumo::DrawStatus> out(1024);
    Lumo::DrawStatus status;
    for (auto _ : state) {
        for (int i = 0; i < Draws; ++i) {
            status.callIndex = uint32_t(i);
            std::memcpy(static_cast<void*>(&out[size_t(i) & 1023]), &status, sizeof(status));
            benchmark::ClobberMemory();
        }
    }
    state.SetItemsProcessed(state.iterations() * Draws);
    state.counters["ns_per_copy"] = benchmark::Counter(
        double(state.iterations()) * Draws, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

constexpr int CompletionDraws = 5000;

void feedTiledDraws(lumo_test::FrameStateDriver& d) {
    Lumo::TileDescriptor t;
    t.siz = 2;
    t.line = 8;
    t.masks = t.maskt = 5;
    t.lrs = t.lrt = 124;
    d.tile(0, t);
    d.tile(1, t);
    d.otherMode(1u << 20, 0x30);
    d.texture(1, 0, 2);
    for (int i = 0; i < CompletionDraws; ++i) {
        d.combine(0x00200000u | uint32_t(i & 15), 0xFF000000u | (7u << 15)); // texel 1: two tiles
        d.triangles(2);
    }
    d.fullSyncFlush();
}

void BM_DrawCompletion(benchmark::State& state) {
    lumo_test::FrameStateDriver d;
    for (auto _ : state) {
        state.PauseTiming();
        resetWorkload(d);
        feedTiledDraws(d);
        state.ResumeTiming();
        d.state.textureTilePass();
        d.state.drawPass(0, 0);
        d.state.presetPass();
    }
    state.SetItemsProcessed(state.iterations() * CompletionDraws);
}

void BM_DrawCallsCopy(benchmark::State& state) {
    std::vector<Lumo::DrawCall> source(CompletionDraws), target(CompletionDraws);
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(target.data()), source.data(),
                    sizeof(Lumo::DrawCall) * CompletionDraws);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * CompletionDraws);
}

// Each reference runs before its subject, as the ratio reporter needs.
BENCHMARK(BM_DrawStatusCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawCallCuts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawCallsCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawCompletion)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_DrawStatusCopy", "vs_status_copy", "BM_DrawCallCuts"},
        {"BM_DrawCallsCopy", "vs_calls_copy", "BM_DrawCompletion"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
