// Render to RAM on the machine's device: full syncs of the dummy fill workload (one 320x240 16-bit
// fill) and of a three-pair fixture (three fills over two 320x240 images, one of them drawn twice),
// with render to RAM on against the same full syncs with it off, in the same run. On lavapipe the
// device's work is CPU time; the ratio `vs_off` is what drawing the pairs once more and writing
// them back costs the display-list thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Lumo/buffer_uploader.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "frame_state_driver.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

using Lumo::FixedRect;
using namespace varnel;

struct Device {
    std::unique_ptr<RenderInterface> renderInterface = createVulkanInterface(nullptr);
    std::unique_ptr<RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
};

Device& shared() {
    static Device d;
    return d;
}

template <class R = Lumo::RDP> void setFillColor(lumo_test::FrameStateDriver& d, uint32_t color) {
    R& r = d.rdp();
    if constexpr (requires(R & x) { x.setFillColor(color); })
        r.setFillColor(color);
    else
        r.fillColor = color;
    d.mark(Lumo::DrawAttribute::FillColor);
}

template <class R = Lumo::RDP> void wholeScissor(lumo_test::FrameStateDriver& d) {
    R& r = d.rdp();
    if constexpr (requires(R & x) { x.setScissor(uint8_t(0), 0, 0, 8192, 8192); })
        r.setScissor(uint8_t(0), 0, 0, 8192, 8192);
    else
        r.scissor = FixedRect(0, 0, 8192, 8192);
    d.mark(Lumo::DrawAttribute::Scissor);
}

// The frame state on the shared device, with the resources render to RAM draws with.
struct Fixture {
    explicit Fixture(RenderDevice* device) {
        Lumo::MultisamplingDesc single;
        single.sampleCount = 1;
        library = std::make_unique<Lumo::ShaderLibrary>(false, true);
        library->setup(shared().renderInterface.get(), device);
        library->setupMultisamplingShaders(shared().renderInterface.get(), device, single);
        cache = std::make_unique<Lumo::RasterShaderCache>(1, 1);
        cache->setup(device, RenderShaderFormat_SPIRV, *library, single);
        worker = std::make_unique<Lumo::RenderWorker>(device, "Display List Graphics",
                                                      RenderCommandListType_DIRECT);
        for (auto& u : uploaders)
            u = std::make_unique<Lumo::BufferUploader>(device);
        d = std::make_unique<lumo_test::FrameStateDriver>();
        d->queue.setup(Lumo::WorkloadQueue::Handles{});
        Lumo::State::SetupRecord record = d->state.ext;
        record.device = device;
        record.framebufferWorker = worker.get();
        record.shaderLibrary = library.get();
        record.rasterShaderCache = cache.get();
        record.uploaders[0] = uploaders[0].get();
        record.uploaders[1] = uploaders[1].get();
        d->state.setup(record);
        wholeScissor(*d);
    }
    ~Fixture() {
        d.reset();
        for (auto& u : uploaders)
            u.reset();
        worker.reset();
        cache.reset();
        library.reset();
    }

    void fill(uint32_t address, uint32_t color, const FixedRect& rect) {
        d->colorImage(address, 0, 2, 320);
        d->otherMode(0x382C30, 0);
        setFillColor(*d, color);
        d->fillRectangle(rect);
    }
    // One frame of the fixture, ending in the full sync.
    void frame(bool threePairs) {
        d->state.checkFramebufferRAMChanges();
        fill(0x200000, 0xF801F801, FixedRect(0, 0, 1280, 960));
        if (threePairs) {
            fill(0x300000, 0x07C107C1, FixedRect(0, 0, 1280, 960));
            fill(0x200000, 0x003F003F, FixedRect(160, 120, 1120, 840));
        }
        d->state.fullSync();
    }

    std::unique_ptr<Lumo::ShaderLibrary> library;
    std::unique_ptr<Lumo::RasterShaderCache> cache;
    std::unique_ptr<Lumo::RenderWorker> worker;
    std::unique_ptr<Lumo::BufferUploader> uploaders[2];
    std::unique_ptr<lumo_test::FrameStateDriver> d;
};

// range(0): 0 the dummy fill workload, 1 the three-pair fixture.
void run(benchmark::State& state, bool renderToRAM) {
    Device& device = shared();
    if (!device.device) {
        state.SkipWithError("no device");
        return;
    }
    Fixture f(device.device.get());
    f.d->emulatorConfig.framebufferRenderToRAM = renderToRAM;
    const bool threePairs = state.range(0) != 0;
    f.frame(threePairs); // targets and framebuffers exist from here on
    for (auto _ : state)
        f.frame(threePairs);
    state.SetItemsProcessed(state.iterations());
    state.counters["batches"] = double(f.d->state.renderToRAMBatches);
    state.SetLabel(threePairs ? "three pairs" : "dummy fill");
}

void BM_FullSyncRenderToRAMOff(benchmark::State& state) {
    run(state, false);
}

void BM_FullSyncRenderToRAMOn(benchmark::State& state) {
    run(state, true);
}

BENCHMARK(BM_FullSyncRenderToRAMOff)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FullSyncRenderToRAMOn)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(
        std::vector<tavrin::bench::RatioRule>{{"BM_FullSyncRenderToRAMOff/0/real_time", "vs_off",
                                               "BM_FullSyncRenderToRAMOn/0/real_time", false, true},
                                              {"BM_FullSyncRenderToRAMOff/1/real_time", "vs_off",
                                               "BM_FullSyncRenderToRAMOn/1/real_time", false, true}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
