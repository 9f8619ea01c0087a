// The native target's RAM comparison on the machine's device: `copyRamToNative` of an unchanged
// 320x240 16-bit image (upload, counter reset, comparing pass, one submit and wait, and the count
// read back) against a CPU `memcmp` of the same two images in the same run. `vs_memcmp` tells what
// a CPU check that answers 0 for identical bytes before any GPU work would save on a CPU driver.
#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"

#include <cstring>
#include <memory>
#include <vector>

#include "Lumo/native_target.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "change_record.h"

namespace {

using namespace varnel;

constexpr uint32_t Width = 320;
constexpr uint32_t Height = 240;

std::vector<uint8_t> image() {
    std::vector<uint8_t> bytes(Width * Height * 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t(i * 131 + (i >> 9));
    }
    return bytes;
}

struct Device {
    std::unique_ptr<RenderInterface> renderInterface = createVulkanInterface(nullptr);
    std::unique_ptr<RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
};

Device& shared() {
    static Device d;
    return d;
}

void BM_MemcmpReference(benchmark::State& state) {
    const std::vector<uint8_t> previous = image();
    const std::vector<uint8_t> next = image();
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(previous.data(), next.data(), next.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_CopyRamToNativeUnchanged(benchmark::State& state) {
    Device& d = shared();
    if (!d.device) {
        state.SkipWithError("no device");
        return;
    }
    {
        Lumo::ShaderLibrary library(false, true);
        library.setup(d.renderInterface.get(), d.device.get());
        Lumo::RenderWorker worker(d.device.get(), "Native Target Bench", RenderCommandListType_DIRECT);
        lumo_test::TestChangeRecord record(*d.device, Width, Height);
        Lumo::NativeTarget native;
        const std::vector<uint8_t> bytes = image();
        worker.commandList->begin();
        native.copyRamToNative(&worker, record.view(), Width, Height, 0, 2, 0, bytes.data(), false, &library);
        uint32_t changed = 0;
        for (auto _ : state) {
            native.resetUploadSlots();
            changed += native.copyRamToNative(&worker, record.view(), Width, Height, 0, 2, 0, bytes.data(),
                                              false, &library);
        }
        worker.commandList->end();
        worker.execute();
        worker.wait();
        if (changed != 0) {
            state.SkipWithError("an unchanged image reported changes");
        }
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MemcmpReference)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyRamToNativeUnchanged)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(
        std::vector<tavrin::bench::RatioRule>{{"BM_MemcmpReference", "vs_memcmp"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
