// The present ring and the "Lumo Present" thread: the frame state fills one request per screen
// update and advances the write cursor; the present thread takes requests in order, skips all
// but the newest when it falls behind, and draws and presents the newest one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Lumo/framebuffer.h"
#include "Lumo/inspector.h"
#include "Lumo/shared_resources.h"
#include "Lumo/timing.h"
#include "Lumo/vi.h"
#include "Lumo/vi_renderer.h"
#include "varnel/render_interface.h"

namespace Lumo {

class ApplicationWindow;
class RenderTarget;
class RenderWorker;
class TextureCache;
struct ShaderLibrary;

struct PresentRequest {
    VI vi;
    std::vector<uint8_t> ramCopy;
    std::vector<FramebufferOperation> changes;
    uint32_t overrideAddress = 0;
    bool hasOverride = false;
    std::atomic<uint8_t> keep{0}; // re-presents an earlier frame: does not release its slot
    uint64_t presentId = 0;
    uint64_t workloadId = 0;
};

class PresentQueue {
public:
    static constexpr int32_t RingSize = 4;

    struct Handles {
        ApplicationWindow* window = nullptr; // refresh rate and moves; may be null
        varnel::RenderDevice* device = nullptr;
        varnel::RenderSwapChain* swapChain = nullptr;
        RenderWorker* presentWorker = nullptr;
        SharedResources* shared = nullptr;
        ShaderLibrary* shaderLibrary = nullptr;
        TextureCache* textureCache = nullptr; // palettes of reinterpreted tile copies; may be null
        // Blocks until the workload queue processed that workload id; false when it stopped.
        std::function<bool(uint64_t workloadId)> waitForWorkload;
        // The UI's draw hook, called inside every drawn frame.
        std::function<void(varnel::RenderCommandList*, varnel::RenderFramebuffer*)> drawHook;
        uint32_t graphicsAPI = 4; // none
    };

    PresentQueue();
    // Stops and joins the thread (waiters of present ids are released), then releases everything.
    ~PresentQueue();
    PresentQueue(const PresentQueue&) = delete;
    PresentQueue& operator=(const PresentQueue&) = delete;

    // Clears `running`, wakes the present thread's waits and joins it. Later calls do nothing.
    void stop();
    // Copies the handles and starts the present thread.
    void setup(const Handles& handles);
    // The request the producer fills next.
    PresentRequest& writeRequest() { return requests_[writeCursor_]; }
    // The request handed over last (the write cursor - 1).
    PresentRequest& latestRequest() { return requests_[latestRequestIndex()]; }
    // Waits while three requests are outstanding, then advances the write cursor and wakes the
    // present thread.
    void advanceCursor();
    void skipToLatest();
    int32_t latestRequestIndex() const { return (writeCursor_ + RingSize - 1) % RingSize; }
    // Blocks until the presented id reaches `id`, the queue stops, or `stop` (checked at least
    // every few milliseconds) returns true.
    void waitForPresentId(uint64_t id, const std::function<bool()>& stop = nullptr);
    // Returns once no present is in progress.
    void waitForIdle();
    void publishPresentedId(const PresentRequest& request);
    void releaseRequest();
    void markFramesPresented();
    uint64_t presentedId();
    bool isRunning() const { return running_.load(); }
    // Producers waiting inside advanceCursor for a free slot.
    int waitingProducers() {
        std::lock_guard<std::mutex> lock(cursorMutex_);
        return producers_;
    }

    // Held around every use of the inspector (present thread, event thread, graphics thread).
    std::recursive_mutex& inspectorMutex() { return inspectorMutex_; }

    // What a present draws, chosen from the request and the tracked framebuffers.
    struct SourceChoice {
        Framebuffer* shown = nullptr;   // the tracked framebuffer shown, when one is
        RenderTarget* target = nullptr; // null: nothing drawn (cleared to black)
        uint32_t frames = 1;
        bool fallback = false;   // RDRAM contents through the fallback framebuffer
        bool directHeld = false; // shown directly: one frame, not an interpolated batch
    };
    // The settings a present copies under the shared mutex.
    struct PresentSettings {
        float2 resolutionScale{1.0f, 1.0f};
        int32_t presentationMode = 0;
        bool removeBlackBorders = false;
        UserConfiguration::Filtering filtering = UserConfiguration::Filtering::Linear;
        uint32_t gameFrameRate = 0;
        uint32_t targetPresentRate = 0;
        uint32_t sampleCount = 1;
        uint32_t recordIndex = 0;
    };

    // Present steps on the present thread; public so tests can drive them on their own thread
    // while no present thread runs (setup not called) or the queue is idle.
    PresentSettings readSettings();
    // Applies the request's RAM changes to the shared framebuffer manager's targets; the caller
    // holds the shared rendering mutex.
    void applyRequestChanges(PresentRequest& request, const PresentSettings& settings);
    // Chooses the source. Takes the shared rendering mutex into `renderingLock` unless it holds it
    // already, and returns with it held: the chosen target may be used only under it.
    SourceChoice chooseSource(PresentRequest& request, const PresentSettings& settings,
                              std::unique_lock<std::mutex>& renderingLock);
    // The handles as given (tests that drive the steps themselves set them here).
    Handles& handles() { return handles_; }
    const VIHistory& viHistory() const { return viHistory_; }
    const VIRenderer& viRenderer() const { return *viRenderer_; }
    // Guards the change pools, shared with the frame state's screen update.
    std::mutex& ramUploadMutex() { return ramUploadMutex_; }
    FramebufferChangePool& requestChangePool() { return requestChangePool_; }
    // Frames drawn since the start (all requests): a frame counts once its drawing has run, before
    // its present id is published and before it is presented.
    uint64_t framesDrawn() const { return framesDrawn_.load(); }

    std::atomic<bool> debugSwitch{false};
    ProfilingTimer presentTimer{120};
    // Drawn over every presented frame; created and deleted by the application.
    std::unique_ptr<Inspector> inspector;

private:
    void threadLoop();
    void present(PresentRequest& request, bool& swapChainValid);
    void resizeSwapChain(bool& swapChainValid);
    void ensureReleaseSemaphores();

    Handles handles_;
    PresentRequest requests_[RingSize];
    int32_t readCursor_ = 0;
    int32_t writeCursor_ = 0;
    int32_t freeCursor_ = 0;
    int producers_ = 0; // threads inside advanceCursor; the destructor lets them leave first
    std::mutex cursorMutex_;
    std::condition_variable requestCondition_;
    std::condition_variable freeCondition_;
    uint64_t presentedId_ = 0;
    int waiters_ = 0; // threads inside waitForPresentId; the destructor lets them leave first
    std::mutex presentedMutex_;
    std::condition_variable presentedCondition_;
    std::unique_ptr<std::thread> thread_;
    std::mutex presentMutex_;
    std::atomic<bool> running_{false};
    std::recursive_mutex inspectorMutex_;
    std::mutex ramUploadMutex_;
    FramebufferChangePool requestChangePool_;
    FramebufferChangePool fallbackChangePool_;
    Framebuffer fallbackFramebuffer_;
    std::unique_ptr<VIRenderer> viRenderer_;
    std::atomic<uint64_t> framesDrawn_{0};
    std::vector<std::unique_ptr<varnel::RenderFramebuffer>> swapChainFramebuffers_;
    std::unique_ptr<varnel::RenderCommandSemaphore> acquireSemaphore_;
    std::vector<std::unique_ptr<varnel::RenderCommandSemaphore>> releaseSemaphores_;
    uint64_t lastPresentTime_ = 0;
    VIHistory viHistory_;
    bool presentWaitSupported_ = false;
    bool displayTimingSupported_ = false;
    bool firstFramePresented_ = false; // the present thread's own
    uint32_t lastDisplayTimingRate_ = 0xFFFFFFFF;
};

} // namespace Lumo
