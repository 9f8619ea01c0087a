// The hand-over of finished workloads from the frame state to the GPU: a ring of four workloads with
// a write, a process and a free cursor; the "Lumo Workload" thread, which decides how many output
// frames each workload yields (frame interpolation) and renders each of them; and the "Lumo Idle"
// thread, which keeps the GPU busy between workloads when the user asks for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Lumo/frame_interpolators.h"
#include "Lumo/frame_match.h"
#include "Lumo/framebuffer_renderer.h"
#include "Lumo/render_target.h"
#include "Lumo/timing.h"
#include "Lumo/vertex_processors.h"
#include "Lumo/workload.h"
#include "Lumo/workload_processing.h"
#include "varnel/render_interface.h"

namespace Lumo {

class BufferUploader;
class Framebuffer;
class PresentQueue;
class RasterShaderCache;
class RenderWorker;
struct ShaderLibrary;
class TextureCache;
struct SharedResources;

class WorkloadQueue {
public:
    static constexpr uint32_t RingSize = 4;

    // Copied from the application at set-up; every pointer outlives the queue.
    struct Core {
        varnel::RenderDevice* device = nullptr;
        RenderWorker* worker = nullptr;                             // "Workload Graphics"
        BufferUploader* uploaders[3] = {nullptr, nullptr, nullptr}; // A (unused), B (matching), C (tiles)
        PresentQueue* presentQueue = nullptr;
        SharedResources* shared = nullptr;
        RasterShaderCache* rasterShaderCache = nullptr;
        TextureCache* textureCache = nullptr;
        // The texture table the framebuffer renderer copies; null: the texture cache's (none
        // without a texture cache).
        TextureTableSource* textureTable = nullptr;
        ShaderLibrary* shaderLibrary = nullptr;
        uint32_t graphicsAPI = 4; // none
    };
    using Handles = Core;

    struct FrameArguments;
    // When set, called on the workload thread in place of renderFrame (a GPU stand-in for
    // benchmarks and tests of the hand-over). Set before setup.
    std::function<void(const FrameArguments&)> frameRendererOverride;

    // What one output frame is rendered with.
    struct FrameArguments {
        float currentWeight = 1.0f;
        float previousWeight = 0.0f;
        const FrameMatch* current = nullptr;
        const FrameMatch* previous = nullptr;
        const uint8_t* debugBlock = nullptr;
        RenderTargetKey targetKey;
        int32_t targetPairIndex = -1;
        RenderTarget* outputTarget = nullptr;
        uint32_t outputNumber = 0;
        bool matchUploaded = false;
        bool interpolateTiles = false;
        bool interpolateLookAts = false;
    };

    // The targets of one framebuffer pair.
    struct PairTargets {
        Framebuffer* colorFramebuffer = nullptr;
        Framebuffer* depthFramebuffer = nullptr;
        RenderTarget* colorTarget = nullptr;
        RenderTarget* depthTarget = nullptr;
        uint32_t targetWidth = 0;
        uint32_t targetHeight = 0;
        float2 scale{1.0f, 1.0f};
        uint32_t downsampleMultiplier = 1;
        FramebufferKey key;
    };

    // Four reset workloads, cursors {process 0, write 0, free 3}, no thread.
    WorkloadQueue();
    // Stops and joins both threads and releases every waiter.
    ~WorkloadQueue();
    // Clears `running` and wakes every waiter (waitForWorkloadId returns false from then on); does
    // not join. The application calls it before it stops the present thread, which may be waiting
    // here for a workload.
    void requestStop();
    // requestStop, then joins the workload thread and the idle thread. Later calls do nothing.
    void stop();
    WorkloadQueue(const WorkloadQueue&) = delete;
    WorkloadQueue& operator=(const WorkloadQueue&) = delete;

    // Creates the components and starts the workload thread, then the idle thread.
    void setup(const Core& core);
    // The workload the frame state fills.
    Workload& writeWorkload() { return workloads[writeCursor_]; }
    uint32_t writeCursor() const { return writeCursor_; }
    // The most recently handed-over workload (write cursor - 1 modulo 4).
    uint32_t lastWorkloadIndex() const { return (writeCursor_ + RingSize - 1) % RingSize; }
    // Hands the workload under the write cursor to the thread and moves to the next slot, waiting
    // while that slot is still in use (at most three handed over and not yet released).
    void advanceCursor();
    // Whether advanceCursor would return at once: the slot after the write cursor is free. With
    // no thread releasing workloads, two hand-overs fit (the free cursor starts one behind).
    bool canAdvanceWithoutWaiting();
    // Renders the last handed-over workload again without handing it over again.
    void repeatLastWorkload();
    // Blocks until the processed id reaches `id`; false when the queue stopped first.
    bool waitForWorkloadId(uint64_t id);
    // Returns once the thread is between workloads.
    void waitForIdle();
    uint64_t processedWorkloadId();
    // Threads blocked in waitForWorkloadId.
    int waitingThreads();
    // Drops the framebuffer-cache entries, the fallback depth target and the renderer's dummies
    // (their sample count changed). The caller has waited for idle.
    void resetMultisampling();
    bool isRunning() const { return running_.load(); }

    // The output settings (from the shared configuration and a VI size).
    // Rebuilding the targets takes the shared rendering mutex: call it without.
    OutputSettings configureOutput(uint32_t viWidth, uint32_t viHeight);
    // Records, executes and waits for the GPU work of one output frame. The caller holds the shared
    // rendering mutex (the workload thread takes it around every frame).
    void renderFrame(const FrameArguments& args);
    // The targets of pair `pairIndex` of workload `w` (false: nothing to draw).
    bool setupPairTargets(Workload& w, uint32_t pairIndex, uint32_t outputNumber,
                          const RenderTarget* outputTarget, PairTargets& out);
    void acknowledgeConfigChange();

    Workload workloads[RingSize];
    std::atomic<bool> debugSwitch{false};
    std::atomic<bool> ubershadersOnly{false};
    std::atomic<bool> ubershadersVisible{false};
    std::atomic<bool> idleActive{false};
    // The debugger's limits: only pairs 0 to pairLimit are drawn, and only draw calls up to
    // drawCallLimit; negative: no limit. (The workload's debug block does not carry them.)
    std::atomic<int32_t> pairLimit{-1};
    std::atomic<int32_t> drawCallLimit{-1};

    // Components (made by setup).
    std::unique_ptr<FramebufferRenderer> fbRenderer;
    std::unique_ptr<FramebufferCache> fbCache;
    TileInterpolator tileInterpolator;
    LookAtInterpolator lookAtInterpolator;
    WorldTransformInterpolator worldTransformInterpolator;
    ViewProjectionInterpolator viewProjectionInterpolator;
    std::unique_ptr<VertexTransformProcessor> vertexTransformProcessor;
    std::unique_ptr<VertexWorldProcessor> worldProcessor;
    std::unique_ptr<RenderTarget> fallbackDepthTarget;
    std::unique_ptr<varnel::RenderQueryPool> timestampQueryPool;
    FramebufferChangePool fbChangePool;
    ProfilingTimer renderTimer{120}, gpuTimer{120}, matchingTimer{120}, workloadTimer{120};
    // The CPU side of each output frame: renderFrame's time without its waits for the GPU.
    ProfilingTimer recordTimer{120};
    FrameMatch frameMatches[2];
    uint32_t previousMatch = 1;
    uint32_t currentMatch = 0;
    // The interpolation targets (the shared resources list them for the present thread).
    std::vector<std::unique_ptr<RenderTarget>> interpolationTargets;
    // Output frames of the last workload, and how many were rendered (tests and statistics).
    uint32_t lastFrameCount = 0;
    std::vector<std::pair<float, float>> lastWeights; // (previous, current) per rendered frame
    uint64_t framesRendered = 0;
    // Idle dispatches recorded (tests).
    std::atomic<uint64_t> idleDispatches{0};

private:
    void threadLoop();
    void idleThreadLoop();
    void processWorkload(uint32_t index, OutputFramePlanner& planner);
    // Prepares a pair's colour or depth image; true when RAM rows were copied into the target.
    bool prepareImage(Workload& w, const FramebufferPair& pair, uint32_t pairIndex, bool depth,
                      Framebuffer* fb, RenderTarget* target);
    void markDrawn(const FramebufferPair& pair, const PairTargets& t, bool depthRowsCopied,
                   bool depthLastWasColor);

    Core core_;
    uint32_t processCursor_ = 0;
    uint32_t writeCursor_ = 0;
    uint32_t freeCursor_ = RingSize - 1;
    int producers_ = 0;    // threads inside advanceCursor
    bool stopped_ = false; // the destructor runs: producers are released
    std::mutex cursorMutex_;
    std::condition_variable workloadCondition_;
    uint64_t processedWorkloadId_ = 0;
    uint64_t lastPresentId_ = UINT64_MAX;
    int waiters_ = 0; // threads inside waitForWorkloadId
    std::mutex processedMutex_;
    std::condition_variable processedCondition_;
    std::mutex idleMutex_;
    std::condition_variable idleCondition_;
    std::mutex workerMutex_;
    std::mutex processingMutex_;
    std::atomic<bool> running_{false};
    std::unique_ptr<std::thread> thread_;
    std::unique_ptr<std::thread> idleThread_;
    OutputSettings settings_;
    std::vector<RenderTarget*> grown_;
};

} // namespace Lumo
