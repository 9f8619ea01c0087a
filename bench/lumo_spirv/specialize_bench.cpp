// Specialisation of a template-sized module (about 16,000 instructions, 300 switches on five
// SpecIds; or the module LUMO_SPECIALIZE_MODULE names) with 200 random descriptions: the renderer's
// specializer on one and on four threads, against SPIRV-Tools' optimizer on the same module and values. Each
// of our benchmarks reports `vs_optimizer` and `vs_optimizer_ccp`, its throughput divided by that of the two
// reference runs measured before it (higher is better), and the heap allocations per call on a warm thread.
#include "Lumo/spirv_module.h"
#include "template_module.h"

#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"
#include <spirv-tools/optimizer.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <unordered_map>

namespace {

std::atomic<uint64_t> allocations{0};

constexpr uint32_t Sections = 300;
constexpr size_t DescriptionCount = 200;

// The module: the synthetic template, or the SPIR-V file named by LUMO_SPECIALIZE_MODULE (for example a
// raster pixel template as the build leaves it in build/renderer/gpu/shaders/shaders/).
std::vector<uint32_t> moduleWords() {
    if (const char* path = std::getenv("LUMO_SPECIALIZE_MODULE")) {
        std::vector<uint32_t> words;
        if (FILE* file = std::fopen(path, "rb")) {
            uint32_t word;
            while (std::fread(&word, 4, 1, file) == 1) {
                words.push_back(word);
            }
            std::fclose(file);
        }
        return words;
    }
    return Lumo::bench::makeTemplateModule(Sections);
}

struct Workload {
    Workload() : words(moduleWords()) {
        if (!module.parse(words.data(), words.size() * 4)) {
            std::abort();
        }
        std::mt19937 random(1234);
        for (size_t i = 0; i < DescriptionCount; ++i) {
            std::vector<Lumo::SpecConstant> description;
            for (uint32_t specId = 0; specId < 5; ++specId) {
                description.push_back({specId, {uint32_t(random())}});
            }
            descriptions.push_back(std::move(description));
        }
    }
    std::vector<uint32_t> words;
    Lumo::SpirvModule module;
    std::vector<std::vector<Lumo::SpecConstant>> descriptions;
};

const Workload& workload() {
    static const Workload instance;
    return instance;
}

// The passes named for the job. On a module whose bit fields are computed by ordinary integer
// instructions (as the compiler emits them from the templates), they fold no branch: the
// constant-propagation variant adds CCP before the dead-branch pass, so that it does the job.
void runOptimizer(benchmark::State& state, bool propagateConstants) {
    const Workload& w = workload();
    std::vector<std::unique_ptr<spvtools::Optimizer>> optimizers;
    for (const auto& description : w.descriptions) {
        std::unordered_map<uint32_t, std::string> values;
        for (const Lumo::SpecConstant& constant : description) {
            values[constant.specId] = std::to_string(constant.values[0]);
        }
        auto optimizer = std::make_unique<spvtools::Optimizer>(SPV_ENV_VULKAN_1_1);
        optimizer->RegisterPass(spvtools::CreateSetSpecConstantDefaultValuePass(values))
            .RegisterPass(spvtools::CreateFreezeSpecConstantValuePass())
            .RegisterPass(spvtools::CreateFoldSpecConstantOpAndCompositePass());
        if (propagateConstants) {
            optimizer->RegisterPass(spvtools::CreateCCPPass());
        }
        optimizer->RegisterPass(spvtools::CreateDeadBranchElimPass())
            .RegisterPass(spvtools::CreateAggressiveDCEPass());
        optimizers.push_back(std::move(optimizer));
    }
    spvtools::OptimizerOptions options;
    options.set_run_validator(false);
    std::vector<uint32_t> output;
    size_t i = 0;
    for (auto _ : state) {
        if (!optimizers[i]->Run(w.words.data(), w.words.size(), &output, options)) {
            state.SkipWithError("the optimizer failed");
            break;
        }
        benchmark::DoNotOptimize(output.data());
        i = (i + 1) % optimizers.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["output_words"] = double(output.size());
    state.counters["input_words"] = double(w.words.size());
}

void BM_SpirvToolsOptimizer(benchmark::State& state) {
    runOptimizer(state, false);
}
void BM_SpirvToolsOptimizerWithCCP(benchmark::State& state) {
    runOptimizer(state, true);
}

void BM_Specialize(benchmark::State& state) {
    const Workload& w = workload();
    std::vector<uint8_t> output;
    size_t i = size_t(state.thread_index()) * 37;
    // Warm the thread's working state and the output vector.
    const auto& first = w.descriptions[i % DescriptionCount];
    w.module.specialize(first.data(), first.size(), output, true);
    const uint64_t allocationsBefore = allocations.load();
    for (auto _ : state) {
        const auto& description = w.descriptions[i % DescriptionCount];
        if (!w.module.specialize(description.data(), description.size(), output, true)) {
            state.SkipWithError("specialisation failed");
            break;
        }
        benchmark::DoNotOptimize(output.data());
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        state.counters["output_words"] = double(output.size() / 4);
        if (state.threads() == 1) {
            state.counters["allocs_per_call"] = double(allocations.load() - allocationsBefore) /
                                                double(std::max<int64_t>(state.iterations(), 1));
        }
    }
}

// Adds to each of our runs its throughput against the reference's, measured in the same run.

BENCHMARK(BM_SpirvToolsOptimizer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SpirvToolsOptimizerWithCCP)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Specialize)->Unit(benchmark::kMicrosecond)->UseRealTime()->Threads(1)->Threads(4);

} // namespace

// Every heap allocation of the process is counted, to show that a warm thread makes none.
// (GCC takes the free() of a replaced operator delete for a mismatch.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* pointer = std::malloc(size == 0 ? 1 : size)) {
        return pointer;
    }
    throw std::bad_alloc();
}
void operator delete(void* pointer) noexcept {
    std::free(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    std::free(pointer);
}

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_SpirvToolsOptimizer", "vs_optimizer", "", true},
        {"BM_SpirvToolsOptimizerWithCCP", "vs_optimizer_ccp", "", true}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
