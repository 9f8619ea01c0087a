// The raster shader cache's compilation threads on the machine's device: 200 distinct
// descriptions submitted at once, until all are compiled, with 1 thread (the reference) and with
// n / 2 threads for n processors. `vs_one_thread` is the time over the one-thread time in the same
// run: 1 / (n / 2) is linear scaling.
#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"

#include <memory>
#include <thread>
#include <vector>

#include "Lumo/raster_shader_cache.h"
#include "Lumo/shader_library.h"

namespace {

using namespace varnel;

struct Shared {
    std::unique_ptr<RenderInterface> renderInterface = createVulkanInterface(nullptr);
    std::unique_ptr<RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
    std::unique_ptr<Lumo::ShaderLibrary> library;
    Shared() {
        if (device) {
            library = std::make_unique<Lumo::ShaderLibrary>(false, false);
            library->setup(renderInterface.get(), device.get());
        }
    }
};

Shared& shared() {
    static Shared s;
    return s;
}

uint32_t submissionRound = 0;

void BM_CompileDescriptions(benchmark::State& state) {
    Shared& s = shared();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    const uint32_t threads = uint32_t(state.range(0));
    constexpr uint32_t Count = 200;
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = std::make_unique<Lumo::RasterShaderCache>(threads, 1);
        cache->setup(s.device.get(), RenderShaderFormat_SPIRV, *s.library, Lumo::MultisamplingDesc{});
        cache->getUber()->waitForPipelineCreation();
        cache->discardPendingAndWait();
        submissionRound++;
        state.ResumeTiming();
        for (uint32_t i = 0; i < Count; ++i) {
            // Distinct combiner words; every other one in two-cycle mode.
            cache->submit(Lumo::ShaderDescription{i * 0x9E3779B1u + submissionRound, i * 7919u, 0x30,
                                                  (i & 1u) << 20, 8});
        }
        while (cache->specializedCount() < Count) {
            std::this_thread::yield();
        }
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * Count);
}

BENCHMARK(BM_CompileDescriptions)
    ->Arg(1)
    ->Arg(std::max(1u, std::thread::hardware_concurrency() / 2))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(
        std::vector<tavrin::bench::RatioRule>{{"BM_CompileDescriptions/1/", "vs_one_thread"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
