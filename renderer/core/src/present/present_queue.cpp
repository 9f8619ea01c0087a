/*
 * Shows finished frames on the swap chain from a thread of its own. Producers advance a write
 * cursor over a ring of requests; the present thread follows with a read cursor, and a free cursor
 * hands slots back once they are done. For each request it waits for the workload, picks a source
 * (a tracked framebuffer, interpolated targets or a raw RAM copy), draws it with the UI on top and
 * publishes progress in the shared frame record and as a present id. setup has to come before the
 * thread is needed, and the destructor stops the queue and waits until all producers and id
 * waiters have left.
 */
#include "Lumo/present_queue.h"

#include <algorithm>
#include <cmath>

#include "Lumo/application_window.h"
#include "Lumo/native_target.h"
#include "Lumo/render_target.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/thread.h"
#include "tavrin/diagnostics.hpp"

namespace Lumo {

PresentQueue::PresentQueue() : viRenderer_(std::make_unique<VIRenderer>()) {
    fallbackFramebuffer_.nativeTarget = std::make_unique<NativeTarget>();
}

PresentQueue::~PresentQueue() {
    stop();
    // A producer released by the stop leaves advanceCursor before the cursors go.
    {
        std::unique_lock<std::mutex> lock(cursorMutex_);
        freeCondition_.wait(lock, [&] { return producers_ == 0; });
    }
    // A thread still waiting for a present id wakes on the stop; the mutex and condition it
    // waits on must outlive its wait.
    std::unique_lock<std::mutex> lock(presentedMutex_);
    presentedCondition_.wait(lock, [&] { return waiters_ == 0; });
}

void PresentQueue::stop() {
    // Only the call that turns running_ off does the wake-ups; a later one, such as that from the
    // destructor, just joins a thread that is still joinable. Before setup there is no thread and
    // nothing to join.
    if (!running_.exchange(false)) {
        if (thread_ && thread_->joinable()) thread_->join();
        return;
    }
    { std::lock_guard<std::mutex> lock(cursorMutex_); }
    // The empty locked block before this closes a gap: a waiter that saw running_ still true has
    // gone to sleep by the time the mutex can be taken, so it cannot miss this notification.
    requestCondition_.notify_all();
    freeCondition_.notify_all();
    if (handles_.shared != nullptr) {
        // The frame loop's waits for interpolated frames end when the queue stops.
        { std::lock_guard<std::mutex> lock(handles_.shared->recordsMutex); }
        handles_.shared->recordsCondition.notify_all();
    }
    if (thread_ && thread_->joinable()) thread_->join();
    { std::lock_guard<std::mutex> lock(presentedMutex_); }
    presentedCondition_.notify_all();
}

void PresentQueue::setup(const Handles& handles) {
    handles_ = handles;
    viRenderer_ = std::make_unique<VIRenderer>();
    // Set before the thread starts, because threadLoop leaves its loop as soon as it finds
    // running_ false. A queue that is already running has to be stopped before setup is called
    // again: replacing a std::thread that is still joinable terminates the program.
    running_ = true;
    thread_ = std::make_unique<std::thread>([this] { threadLoop(); });
}

void PresentQueue::advanceCursor() {
    std::unique_lock<std::mutex> lock(cursorMutex_);
    ++producers_;
    // The slot at the write cursor is still being filled and those before it are submitted. One
    // slot always separates the writer from the oldest unfreed request: with the free cursor at 0
    // and the write cursor at RingSize - 1, next is 0 and the producer waits.
    const int32_t next = (writeCursor_ + 1) % RingSize;
    // At most three outstanding: wait until the present thread frees the slot after `next`.
    freeCondition_.wait(lock, [&] { return freeCursor_ != (next + 0) % RingSize || !running_; });
    // Reached on a stop as well, when the slot after the cursor may not be free; by then the
    // present thread takes no further requests.
    writeCursor_ = next;
    --producers_;
    // Under the lock: a stopped queue's destructor may go as soon as this producer has left.
    requestCondition_.notify_all();
    freeCondition_.notify_all();
}

void PresentQueue::skipToLatest() {
    {
        std::lock_guard<std::mutex> lock(cursorMutex_);
        // Leaves just the last submitted slot to be read, and presents it again if it had already
        // been read. Adding RingSize first keeps the value from going negative: a write cursor of
        // 0 gives RingSize - 1.
        readCursor_ = (writeCursor_ + RingSize - 1) % RingSize;
    }
    requestCondition_.notify_all();
}

void PresentQueue::waitForPresentId(uint64_t id, const std::function<bool()>& stopWaiting) {
    std::unique_lock<std::mutex> lock(presentedMutex_);
    ++waiters_;
    // stopWaiting runs with presentedMutex_ held, so it must not call back into anything that
    // takes this mutex, such as presentedId().
    auto done = [&] { return presentedId_ >= id || !running_ || (stopWaiting && stopWaiting()); };
    // Wakes at least every 5 ms, because a change in what stopWaiting returns does not signal this
    // condition.
    while (!done())
        presentedCondition_.wait_for(lock, std::chrono::milliseconds(5));
    --waiters_;
    // Under the lock: the destructor may go as soon as it sees no waiter left.
    presentedCondition_.notify_all();
}

// The present thread holds presentMutex_ while it works on a request, so taking it once waits out
// the one in progress. Requests still queued are not waited for.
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
        // Frees the oldest slot without naming it, which relies on requests being finished in ring
        // order.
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
        // The frames of a skipped request count as shown, so whoever follows the record does not
        // wait for frames that will never appear.
        record.framesPresented = record.framesTotal;
    }
    shared->recordsCondition.notify_all();
}

void PresentQueue::ensureReleaseSemaphores() {
    // At least one, since present() takes an index modulo the size of this list. The list grows
    // with the number of images and never shrinks.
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
    // These framebuffers refer to the old images. present() builds new ones when it finds the list
    // empty.
    swapChainFramebuffers_.clear();
    // On failure the shared size stays as it was, and threadLoop tries again with the next request
    // because swapChainValid is false.
    if (!swapChainValid) return;
    if (SharedResources* shared = handles_.shared) {
        std::lock_guard<std::mutex> lock(shared->mutex);
        const uint32_t w = handles_.swapChain->getWidth();
        const uint32_t h = handles_.swapChain->getHeight();
        // Raised only on a real change of size and not lowered here, so a resize to the same size
        // does not disturb whoever reads the flag.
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
    // The largest value stands for an unknown rate, so taking the minimum with the window's rate
    // leaves the latter in force.
    lastDisplayTimingRate_ = 0xFFFFFFFF;

    while (running_) {
        int32_t index = -1;
        bool morePending = false;
        {
            std::unique_lock<std::mutex> lock(cursorMutex_);
            requestCondition_.wait(lock, [&] { return writeCursor_ != readCursor_ || !running_; });
            // On a stop the index stays -1, and requests still in the ring are dropped without
            // being presented.
            if (running_) {
                index = readCursor_;
                readCursor_ = (readCursor_ + 1) % RingSize;
                // Tested after the step, so it tells whether a newer request is waiting. With the
                // read cursor at 1 and the write cursor at 3, slot 1 is taken and skipped, and
                // slot 2 is then taken with nothing behind it and shown.
                morePending = writeCursor_ != readCursor_;
            }
        }
        if (index < 0) break;

        // Held to the end of this pass, which is what waitForIdle relies on.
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
            // A reported rate of 0 means none is known. With a window rate of 60, a report of 0
            // gives 60, one of 120 gives 60 and one of 30 gives 30.
            if (rate == 0) rate = 0xFFFFFFFF;
            if (rate != lastDisplayTimingRate_) {
                const uint32_t windowRate =
                    handles_.window != nullptr ? uint32_t(handles_.window->getRefreshRate()) : 0xFFFFFFFFu;
                shared->displayRefreshRate = std::min(rate, windowRate);
                lastDisplayTimingRate_ = rate;
            }
        }
        const bool skip = morePending || swapChain->isEmpty();
        // A skipped request waits too, so its id is not published and its slot not freed before
        // the workload is through. A false result ends the loop and leaves the request
        // unpublished.
        if (handles_.waitForWorkload && !handles_.waitForWorkload(request.workloadId)) break;
        if (skip) {
            markFramesPresented();
            publishPresentedId(request);
        } else {
            present(request, swapChainValid);
        }
        // A kept request holds on to its slot and its changes, so skipToLatest can have it
        // presented again.
        if (!request.keep.load()) {
            if (!request.changes.empty()) {
                std::lock_guard<std::mutex> lock(ramUploadMutex_);
                // The changes of one request are given back through the pool id of the first of
                // them.
                requestChangePool_.release(request.changes[0].writeChanges.changePoolId);
                request.changes.clear();
            }
            // Last, because a producer may refill the slot as soon as the free cursor has moved.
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

// Takes a snapshot so that a whole request is presented with one set of values. The two mutexes
// are taken one after the other and never together; without shared resources the defaults are
// returned.
PresentQueue::PresentSettings PresentQueue::readSettings() {
    PresentSettings settings;
    SharedResources* shared = handles_.shared;
    if (shared == nullptr) return settings;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        settings.resolutionScale = shared->resolutionScale;
        settings.presentationMode = shared->enhancementConfig.presentationMode;
        settings.removeBlackBorders = shared->enhancementConfig.removeBlackBorders;
        settings.filtering = shared->userConfig.filtering;
        settings.gameFrameRate = shared->gameFrameRate;
        settings.targetPresentRate = shared->targetPresentRate;
    }
    {
        std::lock_guard<std::mutex> lock(shared->recordsMutex);
        settings.recordIndex = shared->recordIndex;
    }
    return settings;
}

void PresentQueue::applyRequestChanges(PresentRequest& request, const PresentSettings& settings) {
    SharedResources* shared = handles_.shared;
    if (request.changes.empty() || shared == nullptr || handles_.presentWorker == nullptr) return;
    // The request change pool is also touched when threadLoop releases a request, and this mutex
    // covers both uses.
    std::lock_guard<std::mutex> lock(ramUploadMutex_);
    RenderWorkerExecution execution(handles_.presentWorker);
    const bool highColor = handles_.shaderLibrary != nullptr && handles_.shaderLibrary->usesHDR;
    shared->framebufferManager.applyPresentChanges(
        handles_.presentWorker, requestChangePool_, nullptr, handles_.shaderLibrary, handles_.textureCache,
        request.changes, shared->renderTargetManager, settings.resolutionScale, highColor);
}

PresentQueue::SourceChoice PresentQueue::chooseSource(PresentRequest& request,
                                                      const PresentSettings& settings,
                                                      std::unique_lock<std::mutex>& renderingLock) {
    SourceChoice choice;
    SharedResources* shared = handles_.shared;
    const VI& vi = request.vi;
    if (shared == nullptr) return choice;
    // The lock belongs to the caller and is passed by reference: the chosen target has to stay
    // protected after this method returns, until present() has drawn it.
    if (!renderingLock.owns_lock()) renderingLock = std::unique_lock<std::mutex>(shared->renderingMutex);
    // An invisible VI leaves the choice without a target, so present() clears the image to black
    // and draws the UI alone.
    if (!vi.isVisible()) return choice;
    FramebufferManager& framebuffers = shared->framebufferManager;
    RenderTargetManager& targets = shared->renderTargetManager;
    RenderWorker* worker = handles_.presentWorker;
    const bool keep = request.keep.load() != 0;
    auto pushHistory = [&](uint32_t width) {
        // A kept request may be presented many times and a VI can stay unchanged; neither should
        // push older entries out of the history. Both callers push after the history has been
        // searched, so the search sees earlier states.
        if (!keep && !(viHistory_.current().vi == vi)) viHistory_.push(vi, width);
    };

    Framebuffer* atVI = nullptr;
    Framebuffer* shown = nullptr;
    // With the switch on, both pointers stay null and the code falls through to the RAM copy.
    if (!debugSwitch.load()) {
        atVI = framebuffers.find(vi.fbAddress());
        shown = atVI;
        if (request.hasOverride) {
            // An override whose address is not tracked is ignored. It also has no effect when
            // nothing is tracked at the VI's own address, since the branch below needs both.
            if (Framebuffer* overridden = framebuffers.find(request.overrideAddress)) shown = overridden;
        }
    }

    if (atVI != nullptr && shown != nullptr) {
        // The shown-this-workload mark: only the framebuffer shown now keeps it among those the
        // latest workload drew. Skip Buffering also takes a framebuffer the VI showed a moment ago.
        const bool skipBuffering =
            settings.presentationMode == EnhancementConfiguration::SkipBuffering && !request.hasOverride;
        std::unique_lock<std::mutex> marks(shared->framebufferMutex);
        // Clears marks in list order until the shown framebuffer is met, so entries after it keep
        // theirs. If it is not in the list, it keeps whatever mark it had.
        for (uint32_t address : shared->colorImageAddresses) {
            Framebuffer* fb = framebuffers.find(address);
            if (fb == nullptr) continue;
            fb->displayed = false;
            if (fb == shown) {
                fb->displayed = true;
                break;
            }
            bool matched = false;
            for (int32_t slot = 0; skipBuffering && slot < 3 && !matched; ++slot) {
                const VIHistory::Entry& entry = viHistory_.entry(slot);
                // Address, width, pixel size and a compatible VI all have to agree with one of the
                // three history entries, because an address alone may since have been reused for
                // another image.
                matched = fb->address == entry.vi.fbAddress() && fb->width == entry.framebufferWidth &&
                          fb->siz == entry.vi.pixelType() && entry.vi.compatibleWith(vi);
            }
            if (matched) {
                fb->displayed = true;
                shown = fb;
                break;
            }
        }

        const bool displayed = shown->displayed;
        marks.unlock();
        if (displayed) {
            std::lock_guard<std::mutex> lock(shared->recordsMutex);
            // A workload that announced no frames still shows its framebuffer once.
            choice.frames = std::max<uint32_t>(
                1, shared->records[settings.recordIndex % SharedResources::RecordCount].framesTotal);
        } else {
            // The latest workload did not draw this framebuffer, so the interpolated frames do not
            // belong to it and it is shown once from its own target.
            choice.frames = 1;
            choice.directHeld = true;
        }
        choice.shown = shown;

        RenderTarget* target =
            targets.get(RenderTargetKey(shown->address, shown->width, shown->siz, 1), true);
        if (target != nullptr && !target->isEmpty()) {
            choice.target = target;
            const uint32_t last = shown->lastRenderTargetUsage;
            // The newest contents were drawn through a target of another usage. The modified
            // rectangle is copied over so that the target chosen above is up to date.
            if (last != Framebuffer::UsageNone && last != Framebuffer::UsageColor && worker != nullptr) {
                RenderTarget* other =
                    targets.get(RenderTargetKey(shown->address, shown->width, shown->siz, last), true);
                const FixedRect& rect = shown->modifiedRect;
                if (other != nullptr && !other->isEmpty() && !rect.isEmpty()) {
                    // The rectangle rounded outward to whole pixels of the target.
                    const float2 s = target->resolutionScale;
                    const int64_t left = std::max<int64_t>(int64_t(std::floor(rect.left(false) * s.x)), 0);
                    const int64_t top = std::max<int64_t>(int64_t(std::floor(rect.top(false) * s.y)), 0);
                    const int64_t right =
                        std::min<int64_t>(int64_t(std::ceil(rect.right(true) * s.x)), target->width);
                    const int64_t bottom =
                        std::min<int64_t>(int64_t(std::ceil(rect.bottom(true) * s.y)), target->height);
                    // Clamping can leave nothing of a rectangle outside the target; this test also
                    // keeps the unsigned width and height passed below above zero.
                    if (right > left && bottom > top) {
                        RenderWorkerExecution execution(worker);
                        target->copyFromTarget(worker, other, uint32_t(left), uint32_t(top),
                                               uint32_t(right - left), uint32_t(bottom - top),
                                               handles_.shaderLibrary);
                    }
                }
            }
        }
        pushHistory(atVI->width);
        return choice;
    }

    // Nothing tracked at the VI's address (or the debug switch): RDRAM as it is.
    const VI::Size size = vi.viewSize();
    const uint32_t siz = vi.pixelType();
    pushHistory(size.width);
    if (size.width == 0 || size.height == 0 || siz == 0 || worker == nullptr) return choice;
    const uint32_t address = vi.fbAddress();
    choice.directHeld = true;
    choice.fallback = true;
    RenderTarget* target = targets.get(RenderTargetKey(address, size.width, siz, 1), true);
    {
        std::lock_guard<std::mutex> lock(ramUploadMutex_);
        RenderWorkerExecution execution(worker);
        target->resize(worker, size.width, size.height);
        // RAM holds one texel per pixel, so any scale left on this target by earlier use is reset.
        target->resolutionScale = float2{1.0f, 1.0f};
        target->downsampleMultiplier = 1;
        fallbackFramebuffer_.address = address;
        fallbackFramebuffer_.width = size.width;
        fallbackFramebuffer_.height = size.height;
        fallbackFramebuffer_.siz = uint8_t(siz);
        if (!fallbackFramebuffer_.nativeTarget)
            fallbackFramebuffer_.nativeTarget = std::make_unique<NativeTarget>();
        fallbackFramebuffer_.nativeTarget->resetUploadSlots();
        // Clearing first means that a RAM copy too short to upload shows a blank image and not the
        // earlier contents of the target.
        target->clearColor(worker);
        const uint32_t phase = address & 3u;
        // The copy begins at the word boundary below the address, so up to three leading bytes are
        // added. An address two bytes past a boundary with 240 rows of 640 bytes needs 2 + 153600
        // = 153602 bytes. The sum is 64-bit so that large sizes cannot wrap.
        const uint64_t needed =
            uint64_t(phase) + uint64_t(Framebuffer::rowBytes(size.width, uint8_t(siz))) * size.height;
        if (request.ramCopy.size() >= needed) {
            const FramebufferGPUContext gpu{worker, handles_.device, handles_.shaderLibrary,
                                            handles_.shaderLibrary != nullptr &&
                                                handles_.shaderLibrary->usesHDR};
            const RAMImageSource source{request.ramCopy.data(), phase};
            if (fallbackFramebuffer_.uploadRAMToPool(gpu, fallbackChangePool_, Framebuffer::UsageColor, 0,
                                                     source, 0, size.height) != nullptr) {
                target->copyFromRam(worker,
                                    static_cast<NativeTarget*>(fallbackFramebuffer_.nativeTarget.get()),
                                    size.width, size.height, 0, handles_.shaderLibrary);
            }
        }
    }
    // Outside the block, so that the worker scope around the upload has ended before the pool is
    // reused.
    fallbackChangePool_.reset();
    if (!target->isEmpty()) choice.target = target;
    return choice;
}

void PresentQueue::present(PresentRequest& request, bool& swapChainValid) {
    SharedResources* shared = handles_.shared;
    varnel::RenderSwapChain* swapChain = handles_.swapChain;
    RenderWorker* worker = handles_.presentWorker;
    PresentSettings settings = readSettings();
    // From the changes upload until the first frame is on screen (or until the present waits for
    // an interpolated frame): the framebuffers and targets are the workload thread's otherwise.
    std::unique_lock<std::mutex> renderingLock;
    if (shared != nullptr) {
        renderingLock = std::unique_lock<std::mutex>(shared->renderingMutex);
        // The sample count is read here and not in readSettings, because it belongs to the target
        // manager, which the rendering lock guards.
        settings.sampleCount = std::max<uint32_t>(shared->renderTargetManager.multisampling.sampleCount, 1);
    }
    applyRequestChanges(request, settings);
    const SourceChoice choice = chooseSource(request, settings, renderingLock);

    // Empty on the first present and after each resize. The entries follow the order of the
    // images, so the acquired texture index selects the matching one.
    if (swapChainFramebuffers_.empty()) {
        for (uint32_t i = 0; i < swapChain->getTextureCount(); ++i) {
            const varnel::RenderTexture* attachment = swapChain->getTexture(i);
            varnel::RenderFramebufferDesc desc;
            desc.colorAttachments = &attachment;
            desc.colorAttachmentsCount = 1;
            swapChainFramebuffers_.push_back(handles_.device->createFramebuffer(desc));
        }
    }

    // The record index comes from the snapshot, so all frames of this request use the same record
    // even if a newer workload moves the index on meanwhile.
    FrameProgress* record =
        shared != nullptr ? &shared->records[settings.recordIndex % SharedResources::RecordCount] : nullptr;
    // Not constant: the loop below lowers it when fewer frames arrive than were announced.
    uint32_t frames = choice.frames;
    for (uint32_t i = 0; i < frames; ++i) {
        RenderTarget* source = choice.target;
        uint32_t publishCount = 0;
        if (frames >= 2 && (settings.sampleCount >= 2 || i > 0) && record != nullptr) {
            // With multisampling every shown frame is an interpolated target; with one sample,
            // frame 0 is the framebuffer's own target and the others follow. Three frames with one
            // sample use the own target, then k = 0, then k = 1.
            const uint32_t k = settings.sampleCount >= 2 ? i : i - 1;
            // The workload thread renders this frame under the rendering lock.
            if (renderingLock.owns_lock()) renderingLock.unlock();
            std::unique_lock<std::mutex> lock(shared->recordsMutex);
            shared->recordsCondition.wait(lock, [&] {
                return record->framesReady > k || (record->framesReady == k && record->producerFinished) ||
                       !running_.load();
            });
            if (record->framesReady == k && record->producerFinished) {
                // The producer ended early, so the bound drops to k, which is never above i:
                // nothing is drawn in this pass and the loop ends. With multisampling, 4 frames
                // announced and 2 ready, i = 2 gives frames = 2, while the record is still
                // published as complete with 4.
                frames = std::min(i + 1, k);
                publishCount = record->framesTotal;
            } else {
                publishCount = record->framesPresented + 1;
            }
            // Read while recordsMutex is held; an index without a target gives null, and the frame
            // is then drawn without a source image.
            source = (i < frames && k < shared->interpolatedTargets.size()) ? shared->interpolatedTargets[k]
                                                                            : nullptr;
        } else if (frames == 1) {
            if (record != nullptr) {
                std::lock_guard<std::mutex> lock(shared->recordsMutex);
                publishCount = record->framesTotal;
            }
        }
        // frames >= 2, one sample, i = 0: the shown framebuffer's own target; nothing published.

        bool drawn = false;
        uint32_t textureIndex = 0;
        if (i < frames && swapChainValid) {
            // A failed acquire draws nothing, but the progress and the id are still published
            // below so that nobody waits forever. The swap chain is resized with the next request.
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
                varnel::RenderTexture* sourceTexture = nullptr;
                uint32_t sourceWidth = 0, sourceHeight = 0, factor = 1;
                if (source != nullptr && !source->isEmpty()) {
                    factor = std::max<uint32_t>(source->downsampleMultiplier, 1);
                    if (factor >= 2) {
                        source->downsampleTarget(worker, handles_.shaderLibrary);
                        sourceTexture = source->downsampledTexture.get();
                        // The renderer needs the size of the texture it samples: a 2560 wide
                        // target with factor 2 is read as 1280.
                        sourceWidth = source->width / factor;
                        sourceHeight = source->height / factor;
                    } else {
                        source->resolveTarget(worker, handles_.shaderLibrary);
                        sourceTexture = source->getResolvedTexture();
                        sourceWidth = source->width;
                        sourceHeight = source->height;
                    }
                }
                list->setFramebuffer(framebuffer);
                // Black is what remains visible wherever no source image is drawn.
                list->clearColor(0, varnel::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
                if (sourceTexture != nullptr) {
                    varnel::RenderTextureBarrier toRead{sourceTexture,
                                                        varnel::RenderTextureLayout_SHADER_READ};
                    list->barriers(varnel::RenderBarrierStage_GRAPHICS, nullptr, 0, &toRead, 1);
                    VIRendererParams params;
                    params.device = handles_.device;
                    params.commandList = list;
                    params.texture = sourceTexture;
                    params.targetWidth = swapChain->getWidth();
                    params.targetHeight = swapChain->getHeight();
                    params.shaderLibrary = handles_.shaderLibrary;
                    params.sampleCount = source->multisampling.sampleCount;
                    params.resolutionScale = source->resolutionScale;
                    params.downsampleFactor = factor;
                    params.textureWidth = sourceWidth;
                    params.textureHeight = sourceHeight;
                    params.filtering = settings.filtering;
                    params.vi = request.vi;
                    params.removeBlackBorders = settings.removeBlackBorders;
                    viRenderer_->render(params);
                }
                if (framesDrawn_ == 0)
                    tavrin::diagnostics::startup_mark("present: first frame recording (before the UI)");
                // Runs without a source image too, so the UI stays visible over black while there
                // is nothing else to show.
                if (handles_.drawHook) handles_.drawHook(list, framebuffer);
                if (framesDrawn_ == 0) tavrin::diagnostics::startup_mark("present: UI recorded");
                // The inspector's recorded data lives until the list has run.
                std::lock_guard<std::recursive_mutex> inspectorLock(inspectorMutex_);
                if (inspector) inspector->draw(list);
                varnel::RenderTextureBarrier toPresent{texture, varnel::RenderTextureLayout_PRESENT};
                list->barriers(varnel::RenderBarrierStage_NONE, nullptr, 0, &toPresent, 1);
                list->end();
                // The GPU starts once the image has been acquired and signals the semaphore
                // belonging to this image, on which the present call below waits.
                varnel::RenderCommandSemaphore* wait[] = {acquireSemaphore_.get()};
                varnel::RenderCommandSemaphore* signal[] = {
                    releaseSemaphores_[textureIndex % releaseSemaphores_.size()].get()};
                const varnel::RenderCommandList* lists[] = {list};
                worker->commandQueue->executeCommandLists(lists, 1, wait, 1, signal, 1,
                                                          worker->commandFence.get());
                // The worker has a single command list, which the next frame records again, so its
                // execution has to be finished first. It also ends the use of the source target
                // before the rendering lock is released.
                worker->wait();
                if (framesDrawn_ == 0) tavrin::diagnostics::startup_mark("present: first frame executed");
                drawn = true;
            }
        }
        if (renderingLock.owns_lock()) renderingLock.unlock();
        // Zero means there is nothing to report, as with the first of several frames on one
        // sample, which is not an interpolated one.
        if (publishCount != 0 && record != nullptr) {
            {
                std::lock_guard<std::mutex> lock(shared->recordsMutex);
                record->framesPresented = publishCount;
            }
            shared->recordsCondition.notify_all();
        }
        // The frame counts as drawn before its id is published: whoever waits for the id sees
        // the frame counted.
        if (drawn) framesDrawn_ += 1;
        // Published with the first frame, even if it could not be drawn, and before the pacing
        // sleep, so waiters are not held back by the remaining frames.
        if (i == 0) publishPresentedId(request);
        if (drawn) {
            // Frames are spaced out only when more are shown than the game makes. A target rate of
            // 120 puts the next present 1000000000 / 120 = 8333333 after the last one; the very
            // first present has no predecessor and does not sleep.
            if (lastPresentTime_ != 0 && settings.targetPresentRate != 0 &&
                settings.targetPresentRate > settings.gameFrameRate) {
                Thread::preciseSleepUntil(lastPresentTime_ + 1000000000ull / settings.targetPresentRate);
            }
            if (presentWaitSupported_) swapChain->wait();
            // Taken after the sleep and the wait, so the next interval is measured from the moment
            // this frame is really handed over.
            lastPresentTime_ = Timestamp::now();
            varnel::RenderCommandSemaphore* wait[] = {
                releaseSemaphores_[textureIndex % releaseSemaphores_.size()].get()};
            // A failure here also stops the drawing of the remaining frames of this request, while
            // their progress is still published.
            swapChainValid = swapChain->present(textureIndex, wait, 1);
            presentTimer.log();
            if (!firstFramePresented_) {
                tavrin::diagnostics::startup_mark("present: first frame presented");
                firstFramePresented_ = true;
            }
        }
    }
}

} // namespace Lumo
