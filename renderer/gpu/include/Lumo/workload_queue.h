// The hand-over of finished workloads from the frame state to the "Lumo Workload" thread: a
// ring of four workloads with a write, a process and a free cursor. This version keeps the ring
// and its waits and marks each workload processed without rendering it; the GPU side of a
// workload (framebuffer renderer, vertex passes, frame matching) is added to the thread later.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "Lumo/workload.h"
#include "varnel/render_interface.h"

namespace Lumo {

class BufferUploader;
class PresentQueue;
class RasterShaderCache;
class RenderWorker;
struct ShaderLibrary;
class TextureCache;
struct SharedResources;

class WorkloadQueue {
public:
    static constexpr uint32_t RingSize = 4;

    struct Handles {
        varnel::RenderDevice* device = nullptr;
        RenderWorker* worker = nullptr; // "Workload Graphics"
        BufferUploader* uploaders[3] = {nullptr, nullptr, nullptr};
        PresentQueue* presentQueue = nullptr;
        SharedResources* shared = nullptr;
        RasterShaderCache* rasterShaderCache = nullptr;
        TextureCache* textureCache = nullptr;
        ShaderLibrary* shaderLibrary = nullptr;
        uint32_t graphicsAPI = 4; // none
    };

    // Four reset workloads, cursors {process 0, write 0, free 3}, no thread.
    WorkloadQueue();
    // Stops and joins the thread and releases every waiter.
    ~WorkloadQueue();
    WorkloadQueue(const WorkloadQueue&) = delete;
    WorkloadQueue& operator=(const WorkloadQueue&) = delete;

    // Copies the handles and starts the workload thread.
    void setup(const Handles& handles);
    // The workload the frame state fills.
    Workload& writeWorkload() { return workloads[writeCursor_]; }
    uint32_t writeCursor() const { return writeCursor_; }
    // The most recently handed-over workload (write cursor - 1 modulo 4).
    uint32_t lastWorkloadIndex() const { return (writeCursor_ + RingSize - 1) % RingSize; }
    // Hands the workload under the write cursor to the thread and moves to the next slot, waiting
    // while that slot is still in use (at most three handed over and not yet released).
    void advanceCursor();
    // Renders the last handed-over workload again without handing it over again.
    void repeatLastWorkload();
    // Blocks until the processed id reaches `id`; false when the queue stopped first.
    bool waitForWorkloadId(uint64_t id);
    // Returns once the thread is between workloads.
    void waitForIdle();
    uint64_t processedWorkloadId();
    // Drops the targets whose sample count changed (none are held yet).
    void resetMultisampling() {}
    bool isRunning() const { return running_.load(); }

    Workload workloads[RingSize];
    std::atomic<bool> debugSwitch{false};

private:
    void threadLoop();

    Handles handles_;
    uint32_t processCursor_ = 0;
    uint32_t writeCursor_ = 0;
    uint32_t freeCursor_ = RingSize - 1;
    std::mutex cursorMutex_;
    std::condition_variable workloadCondition_;
    std::condition_variable freeCondition_;
    uint64_t processedWorkloadId_ = 0;
    std::mutex processedMutex_;
    std::condition_variable processedCondition_;
    std::mutex processingMutex_;
    std::atomic<bool> running_{false};
    std::unique_ptr<std::thread> thread_;
};

} // namespace Lumo
