// One output frame of the workload thread on the machine's device (lavapipe): renderFrame of the
// widescreen_mix scene, handed over through the ring once and then rendered again. The CPU time from
// the start of the frame to its submission (the queue's record timer) against the device time of
// the same frame (its two timestamps, the queue's GPU timer), both measured in the same frames.
#include <benchmark/benchmark.h>

#include <memory>

#include "Lumo/frame_match.h"
#include "Lumo/timing.h"
#include "Lumo/workload_queue.h"
#include "render_scenes.h"
#include "varnel/render_interface.h"

namespace {

double lastSample(const Lumo::ProfilingTimer& timer) {
    const uint32_t n = timer.getSampleCount();
    return timer.getHistory()[(timer.getIndex() + n - 1) % n];
}

// Args: resolution scale, samples.
void BM_RenderFrame(benchmark::State& state) {
    std::unique_ptr<varnel::RenderInterface> renderInterface = varnel::createVulkanInterface(nullptr);
    std::unique_ptr<varnel::RenderDevice> device =
        renderInterface ? renderInterface->createDevice("") : nullptr;
    if (!device) {
        state.SkipWithError("no device");
        return;
    }
    Lumo::MultisamplingDesc multisampling;
    multisampling.sampleCount = uint32_t(state.range(1));
    multisampling.sampleLocationsEnabled = false;
    double cpu = 0, gpu = 0;
    uint64_t frames = 0;
    {
        lumo_scenes::SceneRenderer renderer(renderInterface.get(), device.get(), multisampling);
        lumo_scenes::SceneRenderer::QueueRun run;
        run.afterHandOver = [&](Lumo::WorkloadQueue& queue, Lumo::SharedResources&,
                                Lumo::Workload&) -> Lumo::RenderTarget* {
            Lumo::FrameMatch match;
            match.slots = {0};
            Lumo::WorkloadQueue::FrameArguments args;
            args.current = &match;
            for (auto _ : state) {
                queue.renderFrame(args);
                const double record = lastSample(queue.recordTimer);
                cpu += record;
                gpu += lastSample(queue.gpuTimer);
                ++frames;
                state.SetIterationTime(record / 1000.0);
            }
            return nullptr;
        };
        renderer.renderThroughQueue("widescreen_mix", float(state.range(0)), run);
    }
    if (frames == 0 || gpu <= 0) {
        state.SkipWithError("no frame timed");
        return;
    }
    state.counters["cpu_ms"] = cpu / double(frames);
    state.counters["gpu_ms"] = gpu / double(frames);
    state.counters["cpu_vs_gpu"] = cpu / gpu;
}
BENCHMARK(BM_RenderFrame)
    ->ArgsProduct({{1, 2, 4}, {1, 4}})
    ->UseManualTime()
    ->Iterations(40)
    ->Unit(benchmark::kMillisecond);

} // namespace
