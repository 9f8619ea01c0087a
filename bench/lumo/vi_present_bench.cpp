// Present throughput of 1280x720 frames whose source is the fallback RDRAM image (a 320x240
// RGBA5551 picture uploaded, drawn into its render target and scaled into the window by the VI
// renderer), each frame one screen update of a changed image through the application's present
// thread (BM_FallbackPresentPath), against what a bare implementation of that frame must do at
// least, written on the hardware interface on the same device and swap chain
// (BM_BareUploadClearPresent, same run): copy the 150 KiB image into an upload buffer, copy that
// into a device buffer, read a 4-byte count back through a readback buffer (the renderer reads its
// change count back), clear the acquired image (a full-screen write, where the renderer's VI pass
// draws the scaled picture) and present, waiting for the frame's fence. The reference has no
// shader pass: vs_bare_present is the renderer's logic plus its draw of the image and its VI pass
// over the transfers and the present any implementation pays. Wall-clock times (the work runs on
// the driver's threads and the X server). Needs a display (xvfb-run).
//
// The present thread's frame with the inspector open: BM_PresentThreadInspectorOpen builds the
// inspector's frame (its game editor window) before each screen update, outside the measured
// time, and measures from the request's hand-over to its present (the present thread's whole
// frame: the image upload, its draw, the VI pass, the inspector's draw lists recorded into the
// frame, and the present), against BM_PresentThreadInspectorClosed: the same frames and the same
// measurement with the inspector closed (vs_inspector_closed, same run).
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/present_queue.h"
#include "Lumo/render_worker.h"
#include "Lumo/state.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

constexpr uint32_t Address = 0x100000;
constexpr uint64_t ImageBytes = 320 * 240 * 2;

struct Context {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(8 << 20);
    std::atomic<uint64_t> readable{8 << 20};
    uint8_t header[64] = {};
    uint8_t dmem[4096] = {};
    uint8_t imem[4096] = {};
    uint32_t cells[23] = {};
    std::unique_ptr<Lumo::Application> app;
    std::unique_ptr<varnel::RenderCommandQueue> queue;
    std::unique_ptr<varnel::RenderCommandList> list;
    std::unique_ptr<varnel::RenderCommandFence> fence;
    std::unique_ptr<varnel::RenderCommandSemaphore> acquire;
    std::vector<std::unique_ptr<varnel::RenderCommandSemaphore>> release;
    std::vector<std::unique_ptr<varnel::RenderFramebuffer>> framebuffers;
    uint32_t framebuffersWidth = 0, framebuffersHeight = 0;
    std::unique_ptr<varnel::RenderBuffer> upload, image, readback;

    static void checkInterrupts() {}

    Context() {
        for (uint32_t i = 0; i < 320 * 240; ++i) {
            const uint16_t pixel = uint16_t(((i % 320) / 40) * 0x1111u | 1);
            std::memcpy(&rdram[(Address + i * 2) ^ 2], &pixel, 2);
        }
        Lumo::Application::Core core;
        core.header = header;
        core.rdram = rdram.data();
        core.dmem = dmem;
        core.imem = imem;
        uint32_t** c = &core.MI_INTR_REG;
        for (int i = 0; i < 23; ++i)
            c[i] = &cells[i];
        core.checkInterrupts = &checkInterrupts;
        core.rdramReadableSize = &readable;
        *core.VI_STATUS_REG = 0x2;
        *core.VI_ORIGIN_REG = Address + 640;
        *core.VI_WIDTH_REG = 320;
        *core.VI_H_START_REG = 0x006C02EC;
        *core.VI_V_START_REG = 0x002501FF;
        *core.VI_X_SCALE_REG = 0x200;
        *core.VI_Y_SCALE_REG = 0x400;
        Lumo::ApplicationConfiguration configuration;
        configuration.useConfigurationFile = false;
        app = std::make_unique<Lumo::Application>(core, configuration);
        app->userConfig.displayBuffering = 1;
        if (app->setup() != Lumo::SetupResult::Success) {
            app.reset();
            return;
        }
        // One frame through the present thread first: it sizes the swap chain.
        app->updateScreen();
        app->presentQueue->waitForPresentId(app->state->presentCounter);
        app->presentQueue->waitForIdle();
        varnel::RenderDevice* device = app->device.get();
        queue = device->createCommandQueue(varnel::RenderCommandListType_DIRECT);
        list = queue->createCommandList();
        fence = device->createCommandFence();
        acquire = device->createCommandSemaphore();
        upload = device->createBuffer(varnel::RenderBufferDesc::UploadBuffer(ImageBytes));
        image = device->createBuffer(varnel::RenderBufferDesc::DefaultBuffer(ImageBytes));
        readback = device->createBuffer(varnel::RenderBufferDesc::ReadbackBuffer(4));
    }
    ~Context() {
        framebuffers.clear();
        readback.reset();
        image.reset();
        upload.reset();
        release.clear();
        acquire.reset();
        fence.reset();
        list.reset();
        queue.reset();
        if (app) app->end();
        app.reset();
        SDL_Quit();
    }

    bool bareFrame() {
        varnel::RenderSwapChain* swapChain = app->swapChain.get();
        if (framebuffers.size() != swapChain->getTextureCount() ||
            framebuffersWidth != swapChain->getWidth() || framebuffersHeight != swapChain->getHeight()) {
            framebuffers.clear();
            framebuffers.resize(swapChain->getTextureCount());
            framebuffersWidth = swapChain->getWidth();
            framebuffersHeight = swapChain->getHeight();
        }
        while (release.size() < swapChain->getTextureCount())
            release.push_back(app->device->createCommandSemaphore());
        uint32_t index = 0;
        if (!swapChain->acquireTexture(acquire.get(), &index)) return false;
        varnel::RenderTexture* texture = swapChain->getTexture(index);
        if (!framebuffers[index]) {
            const varnel::RenderTexture* attachments[] = {texture};
            varnel::RenderFramebufferDesc desc;
            desc.colorAttachments = attachments;
            desc.colorAttachmentsCount = 1;
            framebuffers[index] = app->device->createFramebuffer(desc);
        }
        void* mapped = upload->map();
        if (mapped == nullptr) return false;
        std::memcpy(mapped, &rdram[Address], ImageBytes);
        upload->unmap();
        list->begin();
        list->copyBufferRegion(image.get(), upload.get(), ImageBytes);
        varnel::RenderBufferBarrier imageBarrier = {image.get()};
        list->barriers(varnel::RenderBarrierStage_COPY, &imageBarrier, 1, nullptr, 0);
        list->copyBufferRegion(readback.get(), image.get(), 4);
        varnel::RenderTextureBarrier toColor = {texture, varnel::RenderTextureLayout_COLOR_WRITE};
        list->barriers(varnel::RenderBarrierStage_GRAPHICS, nullptr, 0, &toColor, 1);
        list->setFramebuffer(framebuffers[index].get());
        list->clearColor(0, varnel::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
        varnel::RenderTextureBarrier toPresent = {texture, varnel::RenderTextureLayout_PRESENT};
        list->barriers(varnel::RenderBarrierStage_NONE, nullptr, 0, &toPresent, 1);
        list->end();
        const varnel::RenderCommandList* lists[] = {list.get()};
        varnel::RenderCommandSemaphore* waits[] = {acquire.get()};
        varnel::RenderCommandSemaphore* signals[] = {release[index].get()};
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        queue->waitForCommandFence(fence.get());
        uint32_t count = 0;
        if (void* back = readback->map()) {
            std::memcpy(&count, back, 4);
            readback->unmap();
        }
        benchmark::DoNotOptimize(count);
        return swapChain->present(index, signals, 1);
    }
};

std::unique_ptr<Context> contextInstance;

Context& context() {
    if (!contextInstance) contextInstance = std::make_unique<Context>();
    return *contextInstance;
}

void BM_BareUploadClearPresent(benchmark::State& state) {
    Context& c = context();
    if (!c.app) {
        state.SkipWithError("no display or no Vulkan device");
        return;
    }
    c.app->presentQueue->waitForIdle();
    for (auto _ : state) {
        if (!c.bareFrame()) {
            state.SkipWithError("acquire or present failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_FallbackPresentPath(benchmark::State& state) {
    Context& c = context();
    if (!c.app) {
        state.SkipWithError("no display or no Vulkan device");
        return;
    }
    uint32_t i = 0;
    for (auto _ : state) {
        c.rdram[(Address + (i++ % (320 * 240 * 2))) ^ 3] ^= 0x80; // a changed image: one request each
        c.app->updateScreen();
        c.app->presentQueue->waitForPresentId(c.app->state->presentCounter);
    }
    c.app->presentQueue->waitForIdle();
    state.SetItemsProcessed(state.iterations());
    state.counters["drawn"] = double(c.app->presentQueue->framesDrawn());
}

// One screen update of a changed image, timed from the hand-over to the present.
void presentThreadFrames(benchmark::State& state, bool inspectorOpen) {
    Context& c = context();
    if (!c.app) {
        state.SkipWithError("no display or no Vulkan device");
        return;
    }
    c.app->userConfig.developerMode = true;
    const auto inspectorShown = [&] {
        std::lock_guard<std::recursive_mutex> lock(c.app->presentQueue->inspectorMutex());
        return c.app->presentQueue->inspector != nullptr;
    };
    if (inspectorShown() != inspectorOpen) c.app->processDebugCommand(0); // F1: opens or closes it
    if (inspectorShown() != inspectorOpen) {
        state.SkipWithError("the inspector did not open");
        return;
    }
    c.app->presentQueue->waitForIdle();
    uint32_t i = 0;
    for (auto _ : state) {
        c.app->state->inspect(); // nothing without an inspector
        c.rdram[(Address + (i++ % (320 * 240 * 2))) ^ 3] ^= 0x80;
        const auto start = std::chrono::steady_clock::now();
        c.app->updateScreen();
        c.app->presentQueue->waitForPresentId(c.app->state->presentCounter);
        c.app->presentQueue->waitForIdle();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (inspectorShown()) c.app->processDebugCommand(0);
    c.app->userConfig.developerMode = false;
}

void BM_PresentThreadInspectorClosed(benchmark::State& state) {
    presentThreadFrames(state, false);
}

void BM_PresentThreadInspectorOpen(benchmark::State& state) {
    presentThreadFrames(state, true);
}

BENCHMARK(BM_BareUploadClearPresent)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FallbackPresentPath)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PresentThreadInspectorClosed)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_PresentThreadInspectorOpen)->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_BareUploadClearPresent", "vs_bare_present", "BM_FallbackPresentPath"},
        {"BM_PresentThreadInspectorClosed", "vs_inspector_closed", "BM_PresentThreadInspectorOpen"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    contextInstance.reset();
    return 0;
}
