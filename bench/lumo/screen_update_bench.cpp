// The screen update of a visible 16-bit 320x240 video interface whose RAM image changed, with the
// present thread idle (no thread: the request only enters the ring), against its floor: a memcpy
// of the same 150 KiB and an XXH3-64 of the copy (BM_CopyAndHashReference, same run).
#include <benchmark/benchmark.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "Lumo/application_configurations.h"
#include "Lumo/present_queue.h"
#include "Lumo/state.h"
#include "Lumo/workload_queue.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

// Used as an offset into the 4 MiB buffer: 0x100000 + 153,600 = 1,202,176, well below 4,194,304.
constexpr uint32_t Address = 0x100000;
constexpr size_t ImageBytes = 320 * 240 * 2;

void BM_CopyAndHashReference(benchmark::State& state) {
    std::vector<uint8_t> rdram(4 << 20, 0x11);
    std::vector<uint8_t> copy;
    uint32_t i = 0;
    for (auto _ : state) {
        // Flips one bit at an offset that moves on by one byte each time and wraps after 153,600,
        // so every pass hashes an image that differs from the one before.
        rdram[Address + (i++ % ImageBytes)] ^= 1;
        copy.assign(rdram.begin() + Address, rdram.begin() + Address + ImageBytes);
        benchmark::DoNotOptimize(XXH3_64bits(copy.data(), copy.size()));
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_UpdateScreenChangedRAM(benchmark::State& state) {
    std::vector<uint8_t> rdram(4 << 20, 0x11);
    // Matches the size of rdram; the two must change together.
    std::atomic<uint64_t> readable{4 << 20};
    uint32_t mi = 0;
    Lumo::EnhancementConfiguration enhancement;
    Lumo::WorkloadQueue workloads;
    Lumo::PresentQueue presents;
    // The state is given pointers to the objects above and to the queues below. They are all
    // locals declared before it, so they are destroyed after it.
    Lumo::State frameState(rdram.data(), &readable, &mi, nullptr);
    Lumo::State::SetupRecord record;
    record.workloadQueue = &workloads;
    record.presentQueue = &presents;
    record.enhancementConfig = &enhancement;
    frameState.setup(record);
    Lumo::VI vi;
    vi.status = 0x2;
    // 640 bytes is one row of 320 pixels at 2 bytes each.
    vi.origin = Address + 640;
    vi.width = 320;
    // Start is in the high half and end in the low half: 0x2EC - 0x6C = 640 columns. An xScale of
    // 0x200 is one half in 2.10 fixed point, which gives 320 source pixels.
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    uint32_t i = 0;
    for (auto _ : state) {
        // The same change as in the reference, so both sides see one new byte per iteration.
        rdram[Address + (i++ % ImageBytes)] ^= 1;
        frameState.updateScreen(vi, false);
    }
    // An update that was skipped would be timed as very fast work, so fewer requests than
    // iterations is an error.
    if (frameState.screenUpdateRequests < uint64_t(state.iterations()))
        state.SkipWithError("an update sent nothing");
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_CopyAndHashReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateScreenChangedRAM)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(
        std::vector<tavrin::bench::RatioRule>{{"BM_CopyAndHashReference", "vs_copy_and_hash"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
