// Shader library set-up on the machine's device: `setup` followed by `setupMultisamplingShaders` with
// 4 samples, and a sample-count change alone, each as time per pipeline, against creating the `idle`
// pipeline (layout, shader, pipeline) alone in the same run. The ratio `vs_idle_pipeline` bounds the
// start-up cost and the cost of a sample-count change.
#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"

#include <memory>

#include "Lumo/shader_bank.h"
#include "Lumo/shader_library.h"
#include "varnel/render_descriptor_set_base.h"

namespace {

using namespace varnel;

struct Device {
    std::unique_ptr<RenderInterface> renderInterface = createVulkanInterface(nullptr);
    std::unique_ptr<RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
};

Device& shared() {
    static Device d;
    return d;
}

Lumo::MultisamplingDesc fourSamples() {
    Lumo::MultisamplingDesc desc;
    desc.sampleCount = 4;
    return desc;
}

void BM_IdlePipeline(benchmark::State& state) {
    Device& d = shared();
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        auto layout = RenderPipelineLayoutBuilder().create(d.device.get());
        auto shader = d.device->createShader(Lumo::shaders::idleCS, Lumo::shaders::idleCSSize, "CSMain",
                                             RenderShaderFormat_SPIRV);
        RenderComputePipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.computeShader = shader.get();
        auto pipeline = d.device->createComputePipeline(desc);
        benchmark::DoNotOptimize(pipeline.get());
    }
    state.SetItemsProcessed(state.iterations());
}

// All 36 pairs.
void BM_SetupAndFourSamples(benchmark::State& state) {
    Device& d = shared();
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    for (auto _ : state) {
        Lumo::ShaderLibrary library(false, false);
        library.setup(d.renderInterface.get(), d.device.get());
        library.setupMultisamplingShaders(d.renderInterface.get(), d.device.get(), fourSamples());
    }
    state.SetItemsProcessed(state.iterations() * 36);
}

// The 11 pairs a 4-sample configuration creates.
void BM_SampleCountChange(benchmark::State& state) {
    Device& d = shared();
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    Lumo::ShaderLibrary library(false, false);
    library.setup(d.renderInterface.get(), d.device.get());
    for (auto _ : state) {
        library.setupMultisamplingShaders(d.renderInterface.get(), d.device.get(), fourSamples());
    }
    state.SetItemsProcessed(state.iterations() * 11);
}

BENCHMARK(BM_IdlePipeline)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SetupAndFourSamples)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SampleCountChange)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(
        std::vector<tavrin::bench::RatioRule>{{"BM_IdlePipeline", "vs_idle_pipeline"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
