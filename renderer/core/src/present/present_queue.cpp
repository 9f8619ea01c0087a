#include "Lumo/present_queue.h"

#include <algorithm>

#include "Lumo/application_window.h"
#include "Lumo/render_worker.h"
#include "Lumo/thread.h"

namespace Lumo {

PresentQueue::PresentQueue() = default;

PresentQueue::~PresentQueue() {
    stop();
    // A thread still waiting for a present id wakes on the stop; the mutex and condition it
    // waits on must outlive its wait.
    std::unique_lock<std::mutex> lock(presentedMutex_);
    presentedCondition_.wait(lock, [&] { return waiters_ == 0; });
}

void PresentQueue::stop() {
    if (!running_.exchange(false)) {
        if (thread_ && thread_->joinable()) thread_->join();
        return;
    }
    { std::lock_guard<std::mutex> lock(cursorMutex_); }
    requestCondition_.notify_all();
    freeCondition_.notify_all();
    if (thread_ && thread_->joinable()) thread_->join();
    { std::lock_guard<std::mutex> lock(presentedMutex_); }
    presentedCondition_.notify_all();
}

void PresentQueue::setup(const Handles& handles) {
    handles_ = handles;
    running_ = true;
    thread_ = std::make_unique<std::thread>([this] { threadLoop(); });
}

void PresentQueue::advanceCursor() {
    std::unique_lock<std::mutex> lock(cursorMutex_);
    const int32_t next = (writeCursor_ + 1) % RingSize;
    // At most three outstanding: wait until the present thread frees the slot after `next`.
    freeCondition_.wait(lock, [&] { return freeCursor_ != (next + 0) % RingSize || !running_; });
    writeCursor_ = next;
    lock.unlock();
    requestCondition_.notify_all();
}

void PresentQueue::skipToLatest() {
    {
        std::lock_guard<std::mutex> lock(cursorMutex_);
        readCursor_ = (writeCursor_ + RingSize - 1) % RingSize;
    }
    requestCondition_.notify_all();
}

void PresentQueue::waitForPresentId(uint64_t id, const std::function<bool()>& stopWaiting) {
    std::unique_lock<std::mutex> lock(presentedMutex_);
    ++waiters_;
    auto done = [&] { return presentedId_ >= id || !running_ || (stopWaiting && stopWaiting()); };
    while (!done())
        presentedCondition_.wait_for(lock, std::chrono::milliseconds(5));
    --waiters_;
    lock.unlock();
    presentedCondition_.notify_all();
}

void PresentQueue::waitForIdle() {
    std::lock_guard<std::mutex> lock(presentMutex_);
}

uint64_t PresentQueue::presentedId() {
    std::lock_guard<std::mutex> lock(presentedMutex_);
    return presentedId_;
}

void PresentQueue::publishPresentedId(const PresentRequest& request) {
    {
        std::lock_guard<std::mutex> lock(presentedMutex_);
        presentedId_ = request.presentId;
    }
    presentedCondition_.notify_all();
}

void PresentQueue::releaseRequest() {
    {
        std::lock_guard<std::mutex> lock(cursorMutex_);
        freeCursor_ = (freeCursor_ + 1) % RingSize;
    }
    freeCondition_.notify_all();
}

void PresentQueue::markFramesPresented() {
    SharedResources* shared = handles_.shared;
    if (shared == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(shared->recordsMutex);
        FrameProgress& record = shared->records[shared->recordIndex % SharedResources::RecordCount];
        record.framesPresented = record.framesTotal;
    }
    shared->recordsCondition.notify_all();
}

void PresentQueue::ensureReleaseSemaphores() {
    const uint32_t count = std::max<uint32_t>(1, handles_.swapChain->getTextureCount());
    while (releaseSemaphores_.size() < count)
        releaseSemaphores_.push_back(handles_.device->createCommandSemaphore());
}

void PresentQueue::resizeSwapChain(bool& swapChainValid) {
    RenderWorker* worker = handles_.presentWorker;
    // Nothing may still use the old images.
    worker->commandList->begin();
    worker->commandList->end();
    worker->execute();
    worker->wait();
    swapChainValid = handles_.swapChain->resize();
    swapChainFramebuffers_.clear();
    if (!swapChainValid) return;
    if (SharedResources* shared = handles_.shared) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        const uint32_t w = handles_.swapChain->getWidth();
        const uint32_t h = handles_.swapChain->getHeight();
        if (w != shared->swapChainWidth || h != shared->swapChainHeight) shared->swapChainSizeChanged = true;
        shared->swapChainWidth = w;
        shared->swapChainHeight = h;
    }
    ensureReleaseSemaphores();
}

void PresentQueue::threadLoop() {
    Thread::setCurrentThreadName("Lumo Present");
    varnel::RenderSwapChain* swapChain = handles_.swapChain;
    SharedResources* shared = handles_.shared;
    acquireSemaphore_ = handles_.device->createCommandSemaphore();
    ensureReleaseSemaphores();
    presentWaitSupported_ = handles_.device->getCapabilities().presentWait;
    displayTimingSupported_ = handles_.device->getCapabilities().displayTiming;
    bool swapChainValid = !swapChain->needsResize();
    lastDisplayTimingRate_ = 0xFFFFFFFF;

    while (running_) {
        int32_t index = -1;
        bool morePending = false;
        {
            std::unique_lock<std::mutex> lock(cursorMutex_);
            requestCondition_.wait(lock, [&] { return writeCursor_ != readCursor_ || !running_; });
            if (running_) {
                index = readCursor_;
                readCursor_ = (readCursor_ + 1) % RingSize;
                morePending = writeCursor_ != readCursor_;
            }
        }
        if (index < 0) break;

        std::unique_lock<std::mutex> presentLock(presentMutex_);
        PresentRequest& request = requests_[index];
        bool refreshRate = false;
        if (swapChain->needsResize() || !swapChainValid) {
            resizeSwapChain(swapChainValid);
            refreshRate = true;
        } else if (handles_.window != nullptr && handles_.window->detectWindowMoved()) {
            refreshRate = true;
        }
        if (refreshRate && handles_.window != nullptr && shared != nullptr) {
            handles_.window->detectRefreshRate();
            const uint32_t windowRate = uint32_t(handles_.window->getRefreshRate());
            shared->displayRefreshRate = std::min(windowRate, lastDisplayTimingRate_);
        }
        if (displayTimingSupported_ && shared != nullptr) {
            uint32_t rate = swapChain->getRefreshRate();
            if (rate == 0) rate = 0xFFFFFFFF;
            if (rate != lastDisplayTimingRate_) {
                const uint32_t windowRate =
                    handles_.window != nullptr ? uint32_t(handles_.window->getRefreshRate()) : 0xFFFFFFFFu;
                shared->displayRefreshRate = std::min(rate, windowRate);
                lastDisplayTimingRate_ = rate;
            }
        }
        const bool skip = morePending || swapChain->isEmpty();
        if (handles_.waitForWorkload && !handles_.waitForWorkload(request.workloadId)) break;
        if (skip) {
            markFramesPresented();
            publishPresentedId(request);
        } else {
            present(request, swapChainValid);
        }
        if (!request.keep.load()) {
            if (!request.changes.empty()) {
                std::lock_guard<std::mutex> lock(ramUploadMutex_);
                requestChangePool_.release(request.changes[0].writeChanges.changePoolId);
                request.changes.clear();
            }
            releaseRequest();
        }
    }

    // Leave the swap chain's next image in a drawable layout; nothing is presented.
    uint32_t textureIndex = 0;
    if (!swapChain->isEmpty() && swapChain->acquireTexture(acquireSemaphore_.get(), &textureIndex)) {
        RenderWorker* worker = handles_.presentWorker;
        worker->commandList->begin();
        varnel::RenderTextureBarrier barrier{swapChain->getTexture(textureIndex),
                                             varnel::RenderTextureLayout_COLOR_WRITE};
        worker->commandList->barriers(varnel::RenderBarrierStage_NONE, nullptr, 0, &barrier, 1);
        worker->commandList->end();
        varnel::RenderCommandSemaphore* wait[] = {acquireSemaphore_.get()};
        const varnel::RenderCommandList* lists[] = {worker->commandList.get()};
        worker->commandQueue->executeCommandLists(lists, 1, wait, 1, nullptr, 0, worker->commandFence.get());
        worker->wait();
    }
}

// One frame without a source: the output is cleared to black, then the UI draws over it. The
// frame sources (tracked framebuffers, RAM fallback, interpolated frames) come with the VI
// renderer.
void PresentQueue::present(PresentRequest& request, bool& swapChainValid) {
    SharedResources* shared = handles_.shared;
    varnel::RenderSwapChain* swapChain = handles_.swapChain;
    RenderWorker* worker = handles_.presentWorker;
    uint32_t targetRate = 0, gameRate = 0;
    if (shared != nullptr) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        targetRate = shared->targetPresentRate;
        gameRate = shared->gameFrameRate;
    }
    if (swapChainFramebuffers_.empty()) {
        for (uint32_t i = 0; i < swapChain->getTextureCount(); ++i) {
            const varnel::RenderTexture* attachment = swapChain->getTexture(i);
            varnel::RenderFramebufferDesc desc;
            desc.colorAttachments = &attachment;
            desc.colorAttachmentsCount = 1;
            swapChainFramebuffers_.push_back(handles_.device->createFramebuffer(desc));
        }
    }

    // One frame: everything the workload produced counts as presented with it.
    uint32_t publishCount = 0;
    if (shared != nullptr) {
        std::lock_guard<std::mutex> lock(shared->recordsMutex);
        publishCount = shared->records[shared->recordIndex % SharedResources::RecordCount].framesTotal;
    }
    bool drawn = false;
    uint32_t textureIndex = 0;
    if (swapChainValid) {
        swapChainValid = swapChain->acquireTexture(acquireSemaphore_.get(), &textureIndex);
        if (swapChainValid) {
            varnel::RenderCommandList* list = worker->commandList.get();
            varnel::RenderTexture* texture = swapChain->getTexture(textureIndex);
            varnel::RenderFramebuffer* framebuffer = textureIndex < swapChainFramebuffers_.size()
                                                         ? swapChainFramebuffers_[textureIndex].get()
                                                         : nullptr;
            list->begin();
            varnel::RenderTextureBarrier toColor{texture, varnel::RenderTextureLayout_COLOR_WRITE};
            list->barriers(varnel::RenderBarrierStage_GRAPHICS, nullptr, 0, &toColor, 1);
            list->setFramebuffer(framebuffer);
            list->clearColor(0, varnel::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
            if (handles_.drawHook) handles_.drawHook(list, framebuffer);
            // The inspector's recorded data lives until the list has run.
            std::lock_guard<std::recursive_mutex> inspectorLock(inspectorMutex_);
            if (inspector) inspector->draw(list);
            varnel::RenderTextureBarrier toPresent{texture, varnel::RenderTextureLayout_PRESENT};
            list->barriers(varnel::RenderBarrierStage_NONE, nullptr, 0, &toPresent, 1);
            list->end();
            varnel::RenderCommandSemaphore* wait[] = {acquireSemaphore_.get()};
            varnel::RenderCommandSemaphore* signal[] = {
                releaseSemaphores_[textureIndex % releaseSemaphores_.size()].get()};
            const varnel::RenderCommandList* lists[] = {list};
            worker->commandQueue->executeCommandLists(lists, 1, wait, 1, signal, 1,
                                                      worker->commandFence.get());
            worker->wait();
            drawn = true;
        }
    }
    if (publishCount != 0 && shared != nullptr) {
        {
            std::lock_guard<std::mutex> lock(shared->recordsMutex);
            shared->records[shared->recordIndex % SharedResources::RecordCount].framesPresented =
                publishCount;
        }
        shared->recordsCondition.notify_all();
    }
    publishPresentedId(request);
    if (drawn) {
        if (lastPresentTime_ != 0 && targetRate != 0 && targetRate > gameRate) {
            Thread::preciseSleepUntil(lastPresentTime_ + 1000000000ull / targetRate);
        }
        if (presentWaitSupported_) swapChain->wait();
        lastPresentTime_ = Timestamp::now();
        varnel::RenderCommandSemaphore* wait[] = {
            releaseSemaphores_[textureIndex % releaseSemaphores_.size()].get()};
        swapChainValid = swapChain->present(textureIndex, wait, 1);
        presentTimer.log();
    }
}

} // namespace Lumo
