// The inspector's frame on this machine's Vulkan device (lavapipe) and an SDL window (run under a
// display, e.g. xvfb-run -a -s "-screen 0 1280x720x24"):
//   - building the demo's test window, newFrame to endFrame (BM_TestWindowFrame), against an empty
//     inspector frame (BM_EmptyFrame): `vs_empty_frame`;
//   - recording a frame's draw into a command list after the present's clear
//     (BM_InspectorRecording), against recording the clear alone (BM_ClearRecording): `vs_clear`;
//   - handleEvent on a mouse motion with the inspector open, its mutex included (BM_HandleMotion),
//     against one uncontended lock and unlock of a std::mutex (BM_LockUnlock): `vs_lock`.
// The absolute times are the figures the budget names (0.5 ms to build, 0.2 ms to record, 1 us per
// event).
#include "varnel/vulkan_device.h"
// After the Vulkan headers, so that SDL uses their handle types.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <memory>
#include <mutex>

#include "Lumo/inspector.h"
#include "inspector_test_window.h"
#include "tavrin/bench/ratio_reporter.hpp"
#include "varnel/render_interface.h"

namespace {

using namespace varnel;

constexpr uint32_t Width = 1280, Height = 720;

// One window, device, swap chain and open inspector for every benchmark of the run.
struct Scene {
    SDL_Window* window = nullptr;
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<Lumo::Inspector> inspector;
    Lumo::InspectorTestWindow testWindow;
    const char* error = nullptr;

    Scene() {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            error = "no display";
            return;
        }
        window = SDL_CreateWindow("Lumo", 0, 0, Width, Height, SDL_WINDOW_VULKAN);
        if (window != nullptr) renderInterface = createVulkanInterface(window);
        if (renderInterface != nullptr) device = renderInterface->createDevice("");
        if (device == nullptr) {
            error = "no Vulkan device";
            return;
        }
        queue = device->createCommandQueue(RenderCommandListType_DIRECT);
        RenderSwapChainDesc swapDesc;
        swapDesc.window = window;
        swapDesc.format = RenderFormat_B8G8R8A8_UNORM;
        swapDesc.textureCount = 2;
        swapChain = queue->createSwapChain(swapDesc);
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension_TEXTURE_2D;
        desc.width = Width;
        desc.height = Height;
        desc.depth = desc.mipLevels = desc.arraySize = 1;
        desc.format = RenderFormat_B8G8R8A8_UNORM;
        desc.flags = RenderTextureFlag_RENDER_TARGET;
        target = device->createTexture(desc);
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = attachments;
        framebufferDesc.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(framebufferDesc);
        list = queue->createCommandList();
        inspector = std::make_unique<Lumo::Inspector>(device.get(), swapChain.get(),
                                                      Lumo::Inspector::GraphicsAPIVulkan, window);
        ImGui::GetIO().IniFilename = nullptr;
        testWindow.printClicks = false;
        if (!inspector->drawsWithVulkan()) error = "the inspector has no Vulkan back end";
    }
    ~Scene() {
        inspector.reset();
        list.reset();
        framebuffer.reset();
        target.reset();
        swapChain.reset();
        queue.reset();
        device.reset();
        renderInterface.reset();
        if (window != nullptr) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void buildFrame() {
        inspector->newFrame();
        testWindow.draw();
        inspector->endFrame();
    }

    void record(bool withInspector) {
        list->begin();
        RenderTextureBarrier toWrite{target.get(), RenderTextureLayout_COLOR_WRITE};
        list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toWrite, 1);
        list->setFramebuffer(framebuffer.get());
        list->clearColor(0, RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
        if (withInspector) inspector->draw(list.get());
        list->end();
    }
};

Scene* scene(benchmark::State& state) {
    static Scene value;
    if (value.error != nullptr) {
        state.SkipWithError(value.error);
        return nullptr;
    }
    return &value;
}

void BM_EmptyFrame(benchmark::State& state) {
    Scene* s = scene(state);
    if (s == nullptr) return;
    for (auto _ : state) {
        s->inspector->newFrame();
        s->inspector->endFrame();
    }
}

void BM_TestWindowFrame(benchmark::State& state) {
    Scene* s = scene(state);
    if (s == nullptr) return;
    for (auto _ : state) {
        s->buildFrame();
    }
}

void BM_ClearRecording(benchmark::State& state) {
    Scene* s = scene(state);
    if (s == nullptr) return;
    for (auto _ : state) {
        s->record(false);
    }
}

void BM_InspectorRecording(benchmark::State& state) {
    Scene* s = scene(state);
    if (s == nullptr) return;
    s->buildFrame();
    for (auto _ : state) {
        s->record(true);
    }
}

void BM_LockUnlock(benchmark::State& state) {
    std::mutex mutex;
    for (auto _ : state) {
        mutex.lock();
        mutex.unlock();
        benchmark::ClobberMemory();
    }
}

void BM_HandleMotion(benchmark::State& state) {
    Scene* s = scene(state);
    if (s == nullptr) return;
    s->buildFrame();
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.windowID = SDL_GetWindowID(s->window);
    int i = 0;
    for (auto _ : state) {
        event.motion.x = 600 + (i & 63);
        event.motion.y = 300;
        ++i;
        benchmark::DoNotOptimize(s->inspector->handleEvent(&event));
    }
}

BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TestWindowFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClearRecording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InspectorRecording)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LockUnlock);
BENCHMARK(BM_HandleMotion)->Iterations(1000000);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tavrin::bench::RatioReporter reporter({{"BM_EmptyFrame", "vs_empty_frame", "BM_TestWindowFrame"},
                                           {"BM_ClearRecording", "vs_clear", "BM_InspectorRecording"},
                                           {"BM_LockUnlock", "vs_lock", "BM_HandleMotion"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
