// Present throughput of 1280x720 frames: acquire, clear, present.
//
// BM_BareRhiPresent is the reference: the loop written directly on the hardware interface's
// swap chain, command list, semaphores and fence. BM_WindowPresentPath sends the same frames
// through the application window and the swap chain's upkeep (resize checks, window-move and
// refresh-rate detection, the event-filter check, empty-window skip, present wait when the
// device has it). Both present to the same window and swap chain, vertical sync off where the
// surface allows it. Compare the two times of one run (path / reference); needs a display
// (run under xvfb-run). Counter vs_bare_present: the path's wall time per frame over the
// reference's.
//
// Times are wall-clock times (UseRealTime): most of a frame's work happens outside the calling
// thread (the driver's rendering threads, the X server's copy of the image), so the thread's CPU
// time is a small, varying fraction of a frame, and a minimum time counted in it made the run
// go on for many minutes, spent waiting on the frame's fence. The reference's framebuffers are
// remade whenever the presenter has remade the swap chain: the images they named are gone
// then, and recording into them is undefined (on lavapipe it could leave the fence unsignalled).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "tavrin/bench/ratio_reporter.hpp"
#include "window_presenter.h"

namespace {

struct Context {
    SDL_Window* window = nullptr;
    std::unique_ptr<lumo_demo::WindowPresenter> presenter;
    // The reference's own objects on the presenter's device.
    std::unique_ptr<varnel::RenderCommandQueue> queue;
    std::unique_ptr<varnel::RenderCommandList> commandList;
    std::unique_ptr<varnel::RenderCommandFence> fence;
    std::unique_ptr<varnel::RenderCommandSemaphore> acquireSemaphore;
    std::vector<std::unique_ptr<varnel::RenderCommandSemaphore>> releaseSemaphores;
    std::vector<std::unique_ptr<varnel::RenderFramebuffer>> framebuffers;
    uint32_t framebuffersResizes = ~0u; // the presenter's resize count they were made for

    Context() {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            return;
        }
        window = SDL_CreateWindow("Lumo present bench", 0, 0, 1280, 720, SDL_WINDOW_VULKAN);
        if (window == nullptr) {
            return;
        }
        lumo_demo::PresenterOptions options;
        options.textureCount = 3;
        options.vsync = false;
        presenter = std::make_unique<lumo_demo::WindowPresenter>(window, options);
        if (!presenter->ready() || !presenter->presentFrame({0.0f, 0.0f, 0.0f, 1.0f})) {
            presenter.reset();
            return;
        }
        varnel::RenderDevice* device = presenter->device();
        queue = device->createCommandQueue(varnel::RenderCommandListType_DIRECT);
        commandList = queue->createCommandList();
        fence = device->createCommandFence();
        acquireSemaphore = device->createCommandSemaphore();
    }

    ~Context() {
        if (presenter) {
            presenter->waitIdle();
        }
        framebuffers.clear();
        releaseSemaphores.clear();
        acquireSemaphore.reset();
        fence.reset();
        commandList.reset();
        queue.reset();
        presenter.reset();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
        }
        SDL_Quit();
    }

    // The reference frame: nothing but the interface calls.
    bool bareFrame(varnel::RenderColor color) {
        varnel::RenderSwapChain* swapChain = presenter->swapChain();
        if (framebuffersResizes != presenter->resizes() ||
            framebuffers.size() != swapChain->getTextureCount()) {
            presenter->waitIdle();
            framebuffers.clear();
            framebuffers.resize(swapChain->getTextureCount());
            framebuffersResizes = presenter->resizes();
        }
        while (releaseSemaphores.size() < swapChain->getTextureCount()) {
            releaseSemaphores.push_back(presenter->device()->createCommandSemaphore());
        }
        uint32_t index = 0;
        if (!swapChain->acquireTexture(acquireSemaphore.get(), &index)) {
            return false;
        }
        varnel::RenderTexture* texture = swapChain->getTexture(index);
        if (!framebuffers[index]) {
            const varnel::RenderTexture* attachments[] = {texture};
            varnel::RenderFramebufferDesc desc;
            desc.colorAttachments = attachments;
            desc.colorAttachmentsCount = 1;
            framebuffers[index] = presenter->device()->createFramebuffer(desc);
        }
        commandList->begin();
        varnel::RenderTextureBarrier toColor = {texture, varnel::RenderTextureLayout_COLOR_WRITE};
        commandList->barriers(varnel::RenderBarrierStage_GRAPHICS, nullptr, 0, &toColor, 1);
        commandList->setFramebuffer(framebuffers[index].get());
        commandList->clearColor(0, color);
        varnel::RenderTextureBarrier toPresent = {texture, varnel::RenderTextureLayout_PRESENT};
        commandList->barriers(varnel::RenderBarrierStage_NONE, nullptr, 0, &toPresent, 1);
        commandList->end();
        const varnel::RenderCommandList* lists[] = {commandList.get()};
        varnel::RenderCommandSemaphore* waits[] = {acquireSemaphore.get()};
        varnel::RenderCommandSemaphore* signals[] = {releaseSemaphores[index].get()};
        queue->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        queue->waitForCommandFence(fence.get());
        return swapChain->present(index, signals, 1);
    }
};

// Made on first use and destroyed by main before exit handlers run (the driver and SDL tear
// down their own state at exit).
std::unique_ptr<Context> contextInstance;

Context& context() {
    if (!contextInstance) {
        contextInstance = std::make_unique<Context>();
    }
    return *contextInstance;
}

varnel::RenderColor colourOf(int64_t frame) {
    const float v = static_cast<float>(frame % 16) / 15.0f;
    return {v, 1.0f - v, 0.5f, 1.0f};
}

void BM_BareRhiPresent(benchmark::State& state) {
    Context& c = context();
    if (!c.presenter || !c.commandList) {
        state.SkipWithError("no display or no Vulkan device");
        return;
    }
    int64_t frame = 0;
    for (auto _ : state) {
        if (!c.bareFrame(colourOf(frame++))) {
            // An out-of-date swap chain: the presenter remakes it (untimed), then one more try.
            state.PauseTiming();
            const bool healed =
                c.presenter->presentFrame(colourOf(frame)) && c.presenter->swapChain()->getWidth() != 0;
            state.ResumeTiming();
            if (!healed || !c.bareFrame(colourOf(frame++))) {
                state.SkipWithError("acquire or present failed");
                break;
            }
        }
    }
    c.presenter->waitIdle();
    state.SetItemsProcessed(frame);
}

void BM_WindowPresentPath(benchmark::State& state) {
    Context& c = context();
    if (!c.presenter) {
        state.SkipWithError("no display or no Vulkan device");
        return;
    }
    int64_t frame = 0;
    for (auto _ : state) {
        if (!c.presenter->presentFrame(colourOf(frame++))) {
            state.SkipWithError("present path failed");
            break;
        }
    }
    c.presenter->waitIdle();
    state.SetItemsProcessed(frame);
    state.counters["skipped"] = c.presenter->framesSkipped();
}

// Run with --benchmark_enable_random_interleaving=true to keep slow drifts of a shared
// machine out of the ratio.
BENCHMARK(BM_BareRhiPresent)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0)->Repetitions(3);
BENCHMARK(BM_WindowPresentPath)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0)->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_BareRhiPresent", "vs_bare_present", "BM_WindowPresentPath", false, true}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    contextInstance.reset();
    return 0;
}
