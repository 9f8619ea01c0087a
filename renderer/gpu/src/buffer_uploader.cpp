/*
 * Moves CPU data into GPU buffers in two stages: a dedicated thread copies each changed range into
 * an upload buffer, and recorded commands copy the same range on to the GPU buffer. Submitting
 * stores the list, creates or grows buffers on the calling thread and wakes the copying thread.
 * The record methods walk that stored list, so they belong after submit. Source pointers are read
 * on the copying thread, so the data must stay in place until wait returns.
 */
#include "Lumo/buffer_uploader.h"

#include <cstring>

#include "Lumo/render_worker.h"
#include "Lumo/thread.h"

namespace Lumo {

// Adds half again as room to grow, then rounds up to a multiple of 256: 1000 bytes become 1500,
// then 1536. Zero bytes still give 256.
uint64_t BufferUploader::allocationSize(uint64_t bytes) {
    uint64_t size = bytes * 3 / 2;
    if (size < 257) size = 256;
    return (size + 255) & ~uint64_t(255);
}

void BufferUploader::Upload::copyToUploadBuffer() const {
    if (!needsCopy() || target == nullptr || !target->uploadBuffer) return;
    void* mapped = target->uploadBuffer->map(0, nullptr);
    if (mapped == nullptr) return;
    // Source and target use the same offset, so data points at element zero and not at the first
    // changed element.
    const uint64_t begin = first * stride;
    const uint64_t endByte = end * stride;
    std::memcpy(static_cast<uint8_t*>(mapped) + begin, static_cast<const uint8_t*>(data) + begin,
                endByte - begin);
    const varnel::RenderRange written{begin, endByte};
    target->uploadBuffer->unmap(0, &written);
}

BufferUploader::BufferUploader(varnel::RenderDevice* device) : device_(device) {
    thread_ = std::make_unique<std::thread>([this] { threadLoop(); });
}

BufferUploader::~BufferUploader() {
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        running_ = false;
    }
    workCondition_.notify_all();
    thread_->join();
}

void BufferUploader::submit(RenderWorker* worker, const std::vector<Upload>& uploads) {
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        uploads_ = uploads;
        // Has to finish before the pending flag is set, because the copying thread maps the upload
        // buffers created here.
        prepareBuffers(worker);
        pending_ = true;
    }
    workCondition_.notify_all();
}

void BufferUploader::wait() {
    std::unique_lock<std::mutex> lock(doneMutex_);
    doneCondition_.wait(lock, [this] { return !pending_.load(); });
}

void BufferUploader::prepareBuffers(RenderWorker* worker) {
    varnel::RenderDevice* device = worker != nullptr ? worker->device : device_;
    for (Upload& upload : uploads_) {
        BufferPair* pair = upload.target;
        if (pair == nullptr) continue;
        const uint64_t needed = upload.end * upload.stride;
        // A buffer that is larger than needed is kept, so a pair grows but does not shrink.
        const bool rebuild = !pair->gpuBuffer || (upload.needsCopy() && pair->size < needed);
        if (!rebuild) continue;
        pair->views.clear();
        const uint64_t size = allocationSize(needed);
        pair->size = size;
        pair->uploadBuffer =
            device->createBuffer(varnel::RenderBufferDesc{size, varnel::RenderHeapType_UPLOAD, 0, false});
        pair->gpuBuffer = device->createBuffer(
            varnel::RenderBufferDesc{size, varnel::RenderHeapType_DEFAULT, upload.bufferFlags, false});
        if (!pair->uploadBuffer || !pair->gpuBuffer) {
            // Left unprepared: the next submit tries again, and this upload records nothing.
            pair->uploadBuffer.reset();
            pair->gpuBuffer.reset();
            pair->size = 0;
            continue;
        }
        pair->views.reserve(upload.formats.size());
        for (uint32_t format : upload.formats) {
            pair->views.push_back(pair->gpuBuffer->createBufferFormattedView(varnel::RenderFormat(format)));
        }
        // New buffers hold none of the earlier contents, so the copy must start at element zero.
        // Only the stored upload changes, not the caller's.
        upload.first = 0;
    }
}

void BufferUploader::recordBarriers(RenderWorker* worker, uint32_t access,
                                    varnel::RenderBarrierStages stages) {
    thread_local std::vector<varnel::RenderBufferBarrier> barriers;
    barriers.clear();
    for (const Upload& upload : uploads_) {
        if (!upload.needsCopy() || upload.target == nullptr || !upload.target->gpuBuffer) continue;
        barriers.push_back(varnel::RenderBufferBarrier{upload.target->gpuBuffer.get(), access});
    }
    if (!barriers.empty()) {
        worker->commandList->barriers(stages, barriers.data(), uint32_t(barriers.size()), nullptr, 0);
    }
}

void BufferUploader::recordBarriersBeforeCopy(RenderWorker* worker) {
    recordBarriers(worker, 2, varnel::RenderBarrierStage_COPY);
}

void BufferUploader::recordCopies(RenderWorker* worker) {
    for (const Upload& upload : uploads_) {
        if (!upload.needsCopy() || upload.target == nullptr || !upload.target->gpuBuffer) continue;
        const uint64_t offset = upload.first * upload.stride;
        worker->commandList->copyBufferRegion(
            varnel::RenderBufferReference(upload.target->gpuBuffer.get(), offset),
            varnel::RenderBufferReference(upload.target->uploadBuffer.get(), offset),
            (upload.end - upload.first) * upload.stride);
    }
}

void BufferUploader::recordBarriersAfterCopy(RenderWorker* worker) {
    recordBarriers(worker, 1,
                   varnel::RenderBarrierStage_GRAPHICS | varnel::RenderBarrierStage_COMPUTE |
                       varnel::RenderBarrierStage_COPY);
}

void BufferUploader::threadLoop() {
    Thread::setCurrentThreadName("Lumo Buffer");
    while (running_) {
        std::unique_lock<std::mutex> work(workMutex_);
        workCondition_.wait(work, [this] { return !running_ || pending_; });
        if (running_) {
            for (const Upload& upload : uploads_)
                upload.copyToUploadBuffer();
        }
        {
            // Cleared under the mutex wait uses, so a waiter cannot test the flag and then miss
            // the notification. This also happens on shutdown, which releases a waiter without a
            // copy.
            std::lock_guard<std::mutex> done(doneMutex_);
            pending_ = false;
        }
        doneCondition_.notify_all();
    }
}

} // namespace Lumo
