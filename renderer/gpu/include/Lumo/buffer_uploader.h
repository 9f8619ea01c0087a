// Moves host arrays into device-local GPU buffers in two halves: a background "Lumo Buffer"
// thread copies the bytes into host-visible upload buffers, and the caller records the GPU
// copies from those into the device-local buffers on its own command list.
//
// Calling order for one batch: submit; begin a worker's list; recordBarriersBeforeCopy,
// recordCopies, recordBarriersAfterCopy (each step over every uploader involved before the
// next); record the work that reads the buffers; end the list; wait on every uploader
// involved; execute the list.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "varnel/render_interface.h"

namespace Lumo {

class RenderWorker;

// The destination of uploads: an upload buffer and a device-local buffer of equal size, plus
// formatted views on the device-local one. Only grows.
struct BufferPair {
    std::unique_ptr<varnel::RenderBuffer> uploadBuffer;
    std::unique_ptr<varnel::RenderBuffer> gpuBuffer;
    std::vector<std::unique_ptr<varnel::RenderBufferFormattedView>> views;
    uint64_t size = 0;
};

class BufferUploader {
public:
    struct Upload {
        const void* data = nullptr; // element 0 of the host array; null: nothing to copy
        uint64_t first = 0;
        uint64_t end = 0; // one past the last element; also the element count the pair holds
        uint64_t stride = 0;
        uint32_t bufferFlags = 0;
        std::vector<uint32_t> formats; // formatted views to create, in this order
        BufferPair* target = nullptr;

        bool needsCopy() const { return data != nullptr && end > first; }
        // Copies elements [first, end) into the target's upload buffer. A failed map copies
        // nothing (the hardware interface has reported it).
        void copyToUploadBuffer() const;
    };

    // The size a pair is rebuilt at for `bytes`: 3/2 of it, at least 256, rounded up to 256.
    static uint64_t allocationSize(uint64_t bytes);

    explicit BufferUploader(varnel::RenderDevice* device);
    // A batch not started is dropped, one in progress is finished; a waiter is released.
    ~BufferUploader();
    BufferUploader(const BufferUploader&) = delete;
    BufferUploader& operator=(const BufferUploader&) = delete;

    // Hands a batch to the thread (waits while the previous one is being copied). Grows the
    // target pairs on the worker's device first.
    void submit(RenderWorker* worker, const std::vector<Upload>& uploads);
    // Blocks while a batch is pending.
    void wait();
    void recordBarriersBeforeCopy(RenderWorker* worker);
    void recordCopies(RenderWorker* worker);
    void recordBarriersAfterCopy(RenderWorker* worker);

    bool isPending() const { return pending_.load(); }
    // The uploader's copy of the current batch (after the growth step).
    const std::vector<Upload>& batch() const { return uploads_; }

private:
    void prepareBuffers(RenderWorker* worker);
    void recordBarriers(RenderWorker* worker, uint32_t access, varnel::RenderBarrierStages stages);
    void threadLoop();

    std::unique_ptr<std::thread> thread_;
    std::atomic<bool> running_{true};
    std::atomic<bool> pending_{false};
    std::mutex workMutex_;
    std::mutex doneMutex_;
    std::condition_variable workCondition_;
    std::condition_variable doneCondition_;
    varnel::RenderDevice* device_;
    std::vector<Upload> uploads_;
};

} // namespace Lumo
