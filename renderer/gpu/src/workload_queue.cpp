/*
 * Runs a ring of workloads between a producer and a render thread, and draws one or more output
 * frames for each. advanceCursor publishes the slot just filled, threadLoop claims it, and
 * processWorkload chooses the displayed image, plans frames and weights, and calls renderFrame for
 * each frame that is not dropped. Progress reaches the present thread through the shared frame
 * records and other waiters through processedWorkloadId_. A second thread issues small dispatches
 * while idle work is on and shares the render worker under workerMutex_. setup starts both
 * threads, and the destructor joins them before it frees GPU objects.
 */
#include "Lumo/workload_queue.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "Lumo/framebuffer_manager.h"
#include "Lumo/native_target.h"
#include "Lumo/present_queue.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/shared_resources.h"
#include "Lumo/texture_cache.h"
#include "Lumo/thread.h"
#include "tavrin/diagnostics.hpp"

namespace Lumo {

using namespace varnel;

// Gives each slot its default entries before a producer first writes to it. No thread runs until
// setup.
WorkloadQueue::WorkloadQueue() {
    for (Workload& workload : workloads) {
        workload.reset(0);
    }
}

// Wakes everything that could be blocked on this queue without joining, so it returns at once.
// running_ ends the loops and the waits, while stopped_ releases a producer held up by a full
// ring. The two differ because running_ is also false before setup, when a full ring must still
// block.
void WorkloadQueue::requestStop() {
    {
        std::lock_guard<std::mutex> lock(cursorMutex_);
        running_ = false;
        stopped_ = true;
    }
    workloadCondition_.notify_all();
    { std::lock_guard<std::mutex> lock(idleMutex_); }
    idleCondition_.notify_all();
    { std::lock_guard<std::mutex> lock(processedMutex_); }
    processedCondition_.notify_all();
    if (core_.shared != nullptr) {
        // Waits on the presentation records end when the queue stops.
        std::lock_guard<std::mutex> lock(core_.shared->recordsMutex);
        core_.shared->recordsCondition.notify_all();
    }
}

// Can be called again, since a joined thread is no longer joinable. It must not be called from
// either of the two threads, because a thread cannot join itself.
void WorkloadQueue::stop() {
    requestStop();
    if (thread_ && thread_->joinable()) thread_->join();
    if (idleThread_ && idleThread_->joinable()) idleThread_->join();
}

// Threads outside the queue may still be inside its methods, so members go only after waiters_ and
// producers_ have both reached zero. GPU objects are released after the render thread has been
// joined.
WorkloadQueue::~WorkloadQueue() {
    stop();
    {
        // Waiters of processed ids leave before their mutex goes.
        std::unique_lock<std::mutex> lock(processedMutex_);
        processedCondition_.notify_all();
        processedCondition_.wait(lock, [&] { return waiters_ == 0; });
    }
    if (core_.shared != nullptr) {
        std::lock_guard<std::mutex> lock(core_.shared->recordsMutex);
        // The shared list holds raw pointers to interpolationTargets, so it is emptied before
        // those targets are destroyed below.
        core_.shared->interpolatedTargets.clear();
    }
    // A producer released by the stop leaves advanceCursor before the cursors go.
    while (true) {
        {
            std::lock_guard<std::mutex> lock(cursorMutex_);
            if (producers_ == 0) break;
        }
        std::this_thread::yield();
    }
    timestampQueryPool.reset();
    fallbackDepthTarget.reset();
    worldProcessor.reset();
    vertexTransformProcessor.reset();
    fbCache.reset();
    // Uploads in progress may still use the renderer's resources, so they have to finish before it
    // is destroyed.
    if (fbRenderer) fbRenderer->waitForUploads();
    fbRenderer.reset();
    interpolationTargets.clear();
}

// Copies the core pointers, creates the GPU helpers and starts both threads. Without a device or a
// shader library the helpers stay null, and renderFrame then returns without drawing while the
// cursors and ids still move on. Threads from an earlier call must have been joined first, since
// replacing a joinable std::thread ends the program.
void WorkloadQueue::setup(const Core& core) {
    core_ = core;
    // Textured draws sample the texture cache unless a table of their own is given.
    if (core_.textureTable == nullptr) core_.textureTable = core_.textureCache;
    if (core_.device != nullptr && core_.shaderLibrary != nullptr) {
        vertexTransformProcessor = std::make_unique<VertexTransformProcessor>(core_.device);
        worldProcessor = std::make_unique<VertexWorldProcessor>(core_.device);
        fbRenderer = std::make_unique<FramebufferRenderer>(core_.device, core_.shaderLibrary);
        // Frees the old cache before the new one is built, so that the two do not exist at the
        // same time.
        fbCache.reset();
        fbCache = std::make_unique<FramebufferCache>(core_.device);
        timestampQueryPool = core_.device->createQueryPool(2);
        viewProjectionInterpolator.setup(core_.device);
        worldTransformInterpolator.setup(core_.device);
        tileInterpolator.setup(core_.device);
        lookAtInterpolator.setup(core_.device);
    }
    {
        std::lock_guard<std::mutex> lock(cursorMutex_);
        // Must be set before the threads start. Both loops test it first and would return at once
        // if it were still false.
        running_ = true;
    }
    thread_ = std::make_unique<std::thread>([this] { threadLoop(); });
    idleThread_ = std::make_unique<std::thread>([this] { idleThreadLoop(); });
}

// Publishes the slot at writeCursor_ and waits until the next one can be filled. The ring is full
// when the next slot equals freeCursor_: with four slots and slot 0 not yet freed, publishing slot
// 3 waits. One slot is thus always held by the producer. The cursor is read without the lock, so
// only one thread may produce.
void WorkloadQueue::advanceCursor() {
    const uint32_t w = writeCursor_;
    const uint32_t next = (w + 1) % RingSize;
    // Lock, read, unlock; a yield first, then short sleeps, so that a full ring does not take a core
    // from the GPU driver. The destructor releases a waiting producer.
    {
        std::lock_guard<std::mutex> lock(cursorMutex_);
        // Counts this thread as being inside, which keeps the destructor from ending while the
        // loop below still uses the mutex and the cursors.
        ++producers_;
    }
    for (uint32_t attempt = 0;; ++attempt) {
        {
            std::lock_guard<std::mutex> lock(cursorMutex_);
            // A stopped queue lets the producer through even when the ring is full, as no thread
            // is left to free a slot.
            if (freeCursor_ != next || stopped_) break;
        }
        if (attempt < 64) {
            std::this_thread::yield();
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    {
        std::lock_guard<std::mutex> lock(cursorMutex_);
        writeCursor_ = next;
        --producers_;
        // Under the lock: a stopped queue's destructor may go as soon as this producer has left.
        workloadCondition_.notify_all();
    }
}

// Makes the same test as the wait in advanceCursor. With a single producer the answer cannot turn
// from true to false before that producer advances, since other threads only free slots.
bool WorkloadQueue::canAdvanceWithoutWaiting() {
    std::lock_guard<std::mutex> lock(cursorMutex_);
    return freeCursor_ != (writeCursor_ + 1) % RingSize || stopped_;
}

// Steps processCursor_ back to the slot published last, so the render thread finds the cursors
// unequal and draws it again: with writeCursor_ at 2 it takes slot 1. The workload's repeat flag
// must be set beforehand, or its slot would be freed a second time.
void WorkloadQueue::repeatLastWorkload() {
    {
        std::lock_guard<std::mutex> lock(cursorMutex_);
        processCursor_ = (writeCursor_ + RingSize - 1) % RingSize;
    }
    workloadCondition_.notify_all();
}

// Returns true once a workload with this id or a higher one has been processed, and false if the
// queue stopped first or was not running. The id is published after the first output frame, so
// interpolated frames of the same workload may still be in progress.
bool WorkloadQueue::waitForWorkloadId(uint64_t id) {
    std::unique_lock<std::mutex> lock(processedMutex_);
    ++waiters_;
    processedCondition_.wait(lock, [&] { return processedWorkloadId_ >= id || !running_; });
    const bool reached = processedWorkloadId_ >= id;
    --waiters_;
    processedCondition_.notify_all(); // under the lock: the destructor may be waiting for this
    return reached;
}

int WorkloadQueue::waitingThreads() {
    std::lock_guard<std::mutex> lock(processedMutex_);
    return waiters_;
}

// Waits for the workload being processed, if there is one, by taking the mutex held during its
// processing. Workloads that are published but not yet claimed are not waited for.
void WorkloadQueue::waitForIdle() {
    std::lock_guard<std::mutex> lock(processingMutex_);
}

uint64_t WorkloadQueue::processedWorkloadId() {
    std::lock_guard<std::mutex> lock(processedMutex_);
    return processedWorkloadId_;
}

// Drops whatever was created for the old sample count; renderFrame builds the fallback depth
// target again when it next needs it. No lock is taken here, so the call must not overlap with a
// frame being rendered.
void WorkloadQueue::resetMultisampling() {
    if (fbCache) fbCache->destroyAll();
    fallbackDepthTarget.reset();
    if (fbRenderer) fbRenderer->releaseDummyTargets();
}

// Runs at the start of each workload, so settings change between workloads and not between the
// output frames of one. Without shared resources the default configuration is used and no window
// size is known.
OutputSettings WorkloadQueue::configureOutput(uint32_t viWidth, uint32_t viHeight) {
    SharedResources* shared = core_.shared;
    if (shared == nullptr) {
        OutputInputs in;
        in.viWidth = viWidth;
        in.viHeight = viHeight;
        settings_ = computeOutputSettings(UserConfiguration(), in);
        return settings_;
    }
    bool changedForTargets = false, rebuild = false, changedForWorkload = false;
    bool idleWork = false;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        changedForTargets = shared->userConfigChanged;
        // Cleared in the same locked section that reads the settings. A change that arrives during
        // the rebuild sets it again and is picked up by the next workload.
        shared->userConfigChanged = false;
        OutputInputs in;
        in.viWidth = viWidth;
        in.viHeight = viHeight;
        in.swapChainWidth = shared->swapChainWidth;
        in.swapChainHeight = shared->swapChainHeight;
        in.displayRefreshRate = shared->displayRefreshRate.load();
        in.ditherNoise = shared->emulatorConfig.ditherPostBlendNoise;
        in.ditherNoiseNegative = shared->emulatorConfig.ditherPostBlendNoiseNegative;
        settings_ = computeOutputSettings(shared->userConfig, in);
        shared->resolutionScale = settings_.resolutionScale;
        shared->targetPresentRate = settings_.refreshTarget;
        rebuild = shared->userConfigNeedsRebuild;
        changedForWorkload = shared->workloadSideFlag;
        idleWork = shared->userConfig.idleWorkActive;
    }
    // Tears down the render targets in two steps with separate locks. The batch in progress is
    // first shown to its end, because its frames live in targets about to be destroyed, and the
    // shared list is emptied. The framebuffer cache then goes before the targets it was built on.
    if (changedForTargets || rebuild) {
        {
            // The active batch is presented before its targets go.
            std::unique_lock<std::mutex> lock(shared->recordsMutex);
            FrameProgress& record = shared->records[shared->recordIndex % SharedResources::RecordCount];
            shared->recordsCondition.wait(
                lock, [&] { return record.framesPresented >= record.framesReady || !running_.load(); });
            shared->interpolatedTargets.clear();
        }
        {
            // The present thread shows these targets under the rendering lock.
            std::lock_guard<std::mutex> rendering(shared->renderingMutex);
            if (fbCache) fbCache->destroyAll();
            shared->renderTargetManager.destroyAll();
            shared->framebufferManager.clear();
            interpolationTargets.clear();
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        // Cleared only after the rebuild is complete, unlike userConfigChanged.
        shared->userConfigNeedsRebuild = false;
    }
    if (changedForWorkload) {
        {
            std::lock_guard<std::mutex> lock(idleMutex_);
            // Written under the mutex of the idle thread's wait, so a switch to active cannot slip
            // in between that thread's test and its sleep.
            idleActive = idleWork;
        }
        idleCondition_.notify_all();
    }
    return settings_;
}

// Called at the end of a workload, so userConfigApplied reports that output was produced after the
// new settings were read, not just that they were seen. configureOutput reads the flag but leaves
// it set for this step.
void WorkloadQueue::acknowledgeConfigChange() {
    if (core_.shared == nullptr) return;
    std::lock_guard<std::mutex> lock(core_.shared->mutex);
    if (core_.shared->workloadSideFlag) {
        core_.shared->userConfigApplied = true;
        core_.shared->workloadSideFlag = false;
    }
}

void WorkloadQueue::threadLoop() {
    Thread::setCurrentThreadName("Lumo Workload");
    // The planner lives as long as the thread because its totals carry fractions of a frame from
    // one workload to the next.
    OutputFramePlanner planner;
    while (running_) {
        uint32_t index = RingSize;
        {
            std::unique_lock<std::mutex> lock(cursorMutex_);
            workloadCondition_.wait(lock, [&] { return writeCursor_ != processCursor_ || !running_; });
            if (!running_) break;
            index = processCursor_;
            // The slot is claimed before it is processed. While it is being rendered, writeCursor_
            // differs from processCursor_ only if another workload is waiting, and processWorkload
            // uses that to cut a batch short. The slot returns to the producer later, through
            // freeCursor_.
            processCursor_ = (processCursor_ + 1) % RingSize;
        }
        std::lock_guard<std::mutex> processing(processingMutex_);
        processWorkload(index, planner);
    }
}

// Handles one workload from settings to freed slot. It waits its turn, updates the match records,
// finds the displayed image, plans the output frames, and then renders them in order while
// reporting each to the present thread. At most one mutex of the shared state is held at a time,
// apart from what renderFrame takes while the rendering mutex is held.
void WorkloadQueue::processWorkload(uint32_t index, OutputFramePlanner& planner) {
    Workload& workload = workloads[index];
    SharedResources* shared = core_.shared;
    // Wait until the request that precedes this workload was presented (stops with the queue).
    if (core_.presentQueue != nullptr) {
        core_.presentQueue->waitForPresentId(workload.presentId, [this] { return !running_.load(); });
        if (!running_) return;
    }
    // Started after the wait above, so time spent waiting for the presenter does not count against
    // the frame budget.
    const Timestamp start;
    workloadTimer.start();
    configureOutput(workload.viSize[0], workload.viSize[1]);

    // The frame-match records: the current one becomes the previous one.
    FrameMatch& currentRecord = frameMatches[currentMatch];
    // Two records take turns as current and previous. A repeat of the slot already held by the
    // current record keeps both in place, since swapping would match the workload against itself.
    // A new workload, or a repeat of a different slot, moves the current record to previous.
    const bool switchRecords =
        !workload.repeat || (!currentRecord.slots.empty() && currentRecord.slots.front() != index);
    if (switchRecords) {
        previousMatch = currentMatch;
        currentMatch ^= 1u;
    }
    Workload* ring[RingSize] = {&workloads[0], &workloads[1], &workloads[2], &workloads[3]};
    frameMatches[currentMatch].reset(ring, RingSize, &index, 1);

    // The displayed framebuffers and the interpolation target.
    RenderTargetKey targetKey;
    int32_t targetPairIndex = -1;
    if (shared != nullptr) {
        // The present thread writes the displayed marks and reads the list under this lock.
        std::lock_guard<std::mutex> lock(shared->framebufferMutex);
        std::vector<uint32_t> interpolatable;
        std::unordered_set<uint32_t> drawn;
        // Goes from the last pair to the first so that the latest drawing to an address decides.
        // Earlier pairs with the same address are skipped through drawn, even if the latest one
        // cannot be presented. The first presentable pair whose framebuffer is marked as displayed
        // becomes the interpolation target.
        for (int32_t p = int32_t(workload.fbPairCount) - 1; p >= 0; --p) {
            const FramebufferPair& pair = workload.fbPairs[size_t(p)];
            if (pair.drawColorRect.isEmpty() || drawn.count(pair.colorAddress) != 0) continue;
            const bool canInterpolate = pair.isPresentable();
            if (canInterpolate) interpolatable.push_back(pair.colorAddress);
            drawn.insert(pair.colorAddress);
            if (canInterpolate && targetPairIndex < 0) {
                Framebuffer* fb = shared->framebufferManager.find(pair.colorAddress);
                if (fb != nullptr && fb->displayed) {
                    targetKey = RenderTargetKey(pair.colorAddress, pair.colorWidth, pair.colorSiz, 1);
                    targetPairIndex = p;
                }
            }
        }
        shared->colorImageAddresses = std::move(interpolatable);
    }

    // The output frames.
    const uint32_t r = workload.viRate;
    const uint32_t v = settings_.refreshTarget;
    bool matchUploaded = false, tilesMoved = false, lookAtsMatched = false;
    // Matching is needed only for interpolation, and a refresh target of 0 turns that off, so its
    // cost is saved.
    if (v != 0) {
        matchingTimer.start();
        frameMatches[currentMatch].match(core_.worker, ring, RingSize, frameMatches[previousMatch],
                                         core_.uploaders[1], matchUploaded, tilesMoved, lookAtsMatched);
        matchingTimer.end();
        matchingTimer.addToHistory();
        matchingTimer.clear();
    }
    const OutputFramePlanner::Decision decision = planner.decide(r, v, workload.repeat, !targetKey.isEmpty());
    const bool interpolate = decision.interpolate;
    const uint32_t f = decision.frames;
    lastFrameCount = f;
    lastWeights.clear();
    const uint32_t samples =
        shared != nullptr ? std::max<uint32_t>(shared->renderTargetManager.multisampling.sampleCount, 1) : 1;

    uint32_t previousGenerated = 0;
    bool newBatch = false;
    if (shared != nullptr) {
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->gameFrameRate = r;
        }
        std::unique_lock<std::mutex> lock(shared->recordsMutex);
        // A new present id starts a new batch in the next record, and the frame count of the old
        // one is kept because its targets may still be on screen. With the same id the record is
        // used again, so before an interpolated batch overwrites it the presenter must have shown
        // all that was ready.
        if (workload.presentId != lastPresentId_) {
            previousGenerated =
                shared->records[shared->recordIndex % SharedResources::RecordCount].framesReady;
            shared->recordIndex = (shared->recordIndex + 1) % SharedResources::RecordCount;
            lastPresentId_ = workload.presentId;
            newBatch = true;
        } else if (interpolate) {
            FrameProgress& active = shared->records[shared->recordIndex % SharedResources::RecordCount];
            shared->recordsCondition.wait(lock, [&] {
                return active.framesPresented >= active.framesReady || active.framesReady == 0 ||
                       !running_.load();
            });
        }
        shared->records[shared->recordIndex % SharedResources::RecordCount] = FrameProgress{0, 0, f, false};
        // Interpolation targets: one per frame, less the first one drawn into the game's framebuffer.
        const uint32_t needed = interpolate ? (samples < 2 ? f - 1 : f) : 0;
        // Targets are added but not removed here, so the list may be longer than this batch needs.
        // The published pointers stay valid until a rebuild or the destructor empties both lists.
        while (interpolationTargets.size() < needed) {
            MultisamplingDesc one;
            interpolationTargets.push_back(std::make_unique<RenderTarget>(
                targetKey.address, RenderTarget::UsageColor, one, shared->renderTargetManager.usesHDR));
        }
        shared->interpolatedTargets.clear();
        for (auto& target : interpolationTargets)
            shared->interpolatedTargets.push_back(target.get());
    }

    // Render them.
    const double budgetMicroseconds = r != 0 ? 1000000.0 / double(r) : 0.0;
    const double spentBefore = double(start.elapsedMicroseconds());
    // Shares the remaining time among the frames. At 20 game frames per second the budget is 50000
    // microseconds; with 5000 already spent and three frames, each gets 15000. If the budget is
    // used up the share is negative, and every frame after the first is dropped.
    const double perFrame = f != 0 ? (budgetMicroseconds - spentBefore) / double(f) : 0.0;
    const Timestamp loopStart;
    double renderedTotal = 0.0;
    uint32_t rendered = 0, j = 0;
    bool dropped = false, cutShort = false;
    for (uint32_t k = 0; k < f && running_; ++k) {
        if (r != 0 && k != 0) {
            const double spent = double(loopStart.elapsedMicroseconds());
            const double average = rendered != 0 ? renderedTotal / rendered : 0.0;
            if (OutputFramePlanner::dropFrame(k, f, spent, average, perFrame)) {
                // A dropped frame does not reach weights, which would have moved the planner on,
                // so the skip is reported here to keep later frames at their right position in
                // time.
                planner.skipFrames(1);
                dropped = true;
                continue;
            }
        }
        FrameArguments args;
        planner.weights(interpolate, workload.repeat, workload.interpolationWeight, args.previousWeight,
                        args.currentWeight);
        lastWeights.emplace_back(args.previousWeight, args.currentWeight);
        args.current = &frameMatches[currentMatch];
        args.previous = &frameMatches[previousMatch];
        args.debugBlock = workload.debugBlock;
        args.targetKey = targetKey;
        args.targetPairIndex = targetPairIndex;
        args.matchUploaded = matchUploaded;
        args.interpolateTiles = tilesMoved;
        args.interpolateLookAts = lookAtsMatched;
        // Without multisampling the first frame is drawn straight into the game's own target, and
        // the others go to interpolation targets.
        const bool toTarget = interpolate && (k != 0 || samples >= 2);
        if (toTarget && j < interpolationTargets.size()) {
            if (shared != nullptr && newBatch && previousGenerated != 0 && j < previousGenerated) {
                // The present thread may still show this target from the previous batch.
                std::unique_lock<std::mutex> lock(shared->recordsMutex);
                const uint32_t previousIndex =
                    (shared->recordIndex + SharedResources::RecordCount - 1) % SharedResources::RecordCount;
                FrameProgress& previous = shared->records[previousIndex];
                // Target j can be drawn over once the previous batch has had more than j frames
                // presented. Having to wait means the renderer is ahead of the display, and the
                // late flag makes the planner leave out a frame soon.
                const bool waited = !(previous.framesPresented > j);
                shared->recordsCondition.wait(
                    lock, [&] { return previous.framesPresented > j || !running_.load(); });
                planner.late = planner.late || waited;
            }
            args.outputTarget = interpolationTargets[j].get();
            // Starts at 1, so 0 keeps meaning the game's own target. setupPairTargets puts the
            // number into the framebuffer key to keep the cached framebuffers of different targets
            // apart.
            args.outputNumber = j + 1;
            // Counts the targets in use and not the frames planned. Dropped frames leave no gap,
            // so the present thread finds the finished ones side by side.
            ++j;
        }
        const Timestamp frameStart;
        {
            // The whole frame: the present thread reads the same framebuffers and targets.
            std::unique_lock<std::mutex> rendering;
            if (shared != nullptr) rendering = std::unique_lock<std::mutex>(shared->renderingMutex);
            if (frameRendererOverride) {
                frameRendererOverride(args);
            } else {
                renderFrame(args);
            }
        }
        ++framesRendered;
        ++rendered;
        if (k == 0) {
            {
                std::lock_guard<std::mutex> lock(processedMutex_);
                // Published after the first frame so that waiters are not held up by interpolated
                // ones. Taking the maximum keeps the id from going back when an older workload is
                // repeated.
                processedWorkloadId_ = std::max(processedWorkloadId_, workload.workloadId);
            }
            processedCondition_.notify_all();
        }
        if (toTarget && shared != nullptr) {
            bool waiting;
            {
                std::lock_guard<std::mutex> lock(cursorMutex_);
                // Read in its own block so that the cursor mutex is released before the records
                // mutex is taken.
                waiting = writeCursor_ != processCursor_;
            }
            {
                std::lock_guard<std::mutex> lock(shared->recordsMutex);
                FrameProgress& active = shared->records[shared->recordIndex % SharedResources::RecordCount];
                cutShort = OutputFramePlanner::cutShort(k, f, waiting);
                // Set together with the count, under one lock, so the presenter cannot see the
                // last frame without also learning that no more will follow.
                active.producerFinished = cutShort;
                active.framesReady += 1;
            }
            shared->recordsCondition.notify_all();
            if (cutShort) {
                // Accounts for the frames that will not be drawn: stopping after k = 1 of four
                // skips 4 - 1 - 1 = 2.
                planner.skipFrames(f - k - 1);
                break;
            }
        }
        renderedTotal += double(frameStart.elapsedMicroseconds());
    }
    // With dropped frames the ready count stays below the number announced, so the presenter has
    // to be told that the batch is over. A batch that was cut short has already said so.
    if (dropped && !cutShort && shared != nullptr) {
        {
            std::lock_guard<std::mutex> lock(shared->recordsMutex);
            shared->records[shared->recordIndex % SharedResources::RecordCount].producerFinished = true;
        }
        shared->recordsCondition.notify_all();
    }
    if (rendered == 0) {
        // Every frame dropped or the queue stopped: the workload still counts as processed.
        {
            std::lock_guard<std::mutex> lock(processedMutex_);
            processedWorkloadId_ = std::max(processedWorkloadId_, workload.workloadId);
        }
        processedCondition_.notify_all();
    }

    acknowledgeConfigChange();
    // A repeated workload was freed when it was first processed. Freeing again would hand the
    // producer a slot that may still be in use. The waiting producer polls this cursor, so no
    // notification is needed.
    if (!workload.repeat) {
        std::lock_guard<std::mutex> lock(cursorMutex_);
        freeCursor_ = (freeCursor_ + 1) % RingSize;
    }
    workloadTimer.end();
    workloadTimer.addToHistory();
    workloadTimer.clear();
}

// Sleeps until idle work is switched on, then issues a tiny dispatch about once per millisecond
// whenever the worker is free.
void WorkloadQueue::idleThreadLoop() {
    Thread::setCurrentThreadName("Lumo Idle");
    while (running_) {
        {
            std::unique_lock<std::mutex> lock(idleMutex_);
            idleCondition_.wait(lock, [&] { return !running_.load() || idleActive.load(); });
        }
        if (!running_) break;
        if (core_.worker != nullptr && core_.shaderLibrary != nullptr && core_.shaderLibrary->idlePipeline) {
            // Only tries the lock, so this thread does not queue up behind a frame being recorded;
            // it skips the turn instead. The lock covers recording, execution and the wait,
            // because renderFrame records into the same command list.
            std::unique_lock<std::mutex> worker(workerMutex_, std::try_to_lock);
            if (worker.owns_lock()) {
                RenderCommandList* list = core_.worker->commandList.get();
                list->begin();
                list->setPipeline(core_.shaderLibrary->idlePipeline.get());
                list->setComputePipelineLayout(core_.shaderLibrary->idleLayout.get());
                list->dispatch(1, 1, 1);
                list->end();
                core_.worker->execute();
                core_.worker->wait();
                ++idleDispatches;
            }
        }
        Thread::sleepMilliseconds(1);
    }
}

// Finds the framebuffers, render targets, scale and size for one pair, and returns false when the
// pair draws nothing or has no shared resources to draw into. It only computes the size, and
// resizing is left to renderFrame. Framebuffer records are created when absent, so the pointers in
// t hold only until framebuffers are removed from the manager.
bool WorkloadQueue::setupPairTargets(Workload& w, uint32_t pairIndex, uint32_t outputNumber,
                                     const RenderTarget* outputTarget, PairTargets& t) {
    t = PairTargets();
    t.scale = settings_.resolutionScale;
    t.downsampleMultiplier = settings_.downsampleMultiplier;
    if (pairIndex >= w.fbPairs.size()) return false;
    const FramebufferPair& pair = w.fbPairs[pairIndex];
    if (pair.drawColorRect.isEmpty()) return false;
    SharedResources* shared = core_.shared;
    if (shared == nullptr) return false;
    const uint32_t W = pair.colorWidth;
    const uint32_t height = uint32_t(std::max(pair.drawColorRect.bottom(true), 0));
    t.targetWidth = W;
    t.targetHeight = height;
    // May halve the scale for tall images, so it has to run before the scaled size is computed.
    // The pair then differs from the scale in settings_, and later steps must use t.scale.
    highResolutionScale(height, w.viSize[1], t.scale, t.downsampleMultiplier);
    // With this flag the pair's colour address is itself the depth image. The pair then has a
    // depth framebuffer at that address and no colour framebuffer.
    const bool colorAsDepth = (pair.flags & 1u) != 0;
    FramebufferManager& framebuffers = shared->framebufferManager;
    if (pair.depthRead || pair.depthWrite || colorAsDepth) {
        Framebuffer& depth =
            framebuffers.get(colorAsDepth ? pair.colorAddress : pair.depthAddress, 2, W, height);
        depth.usedAsDepth = true;
        t.depthFramebuffer = &depth;
    }
    if (!colorAsDepth) {
        t.colorFramebuffer = &framebuffers.get(pair.colorAddress, pair.colorSiz, W, height);
    }
    RenderTargetManager& targets = shared->renderTargetManager;
    if (t.colorFramebuffer != nullptr) {
        const RenderTargetKey key(pair.colorAddress, W, pair.colorSiz, RenderTarget::UsageColor);
        t.colorTarget = targets.get(key);
        t.key.colorKey = key;
        // An override set by renderFrame makes the lookup return the interpolation target. The
        // output number then separates its cached framebuffer from the one for the game's own
        // target, which has the same colour key.
        if (outputTarget != nullptr && t.colorTarget == outputTarget) t.key.extra = outputNumber;
    }
    RenderTarget::makeEvenScaledWidth(W, t.scale);
    uint32_t misalignment = 0;
    RenderTarget::computeScaledSize(W, height, t.scale, t.targetWidth, t.targetHeight, misalignment);
    if (t.depthFramebuffer != nullptr) {
        const RenderTargetKey key(t.depthFramebuffer->address, W, 2, RenderTarget::UsageDepth);
        t.depthTarget = targets.get(key);
        t.key.depthKey = key;
        if (t.depthTarget != nullptr) {
            t.depthTarget->resolutionScale = t.scale;
            // Takes the larger of the computed size and the present size of each attachment.
            // Targets therefore do not shrink from pair to pair, and colour and depth end up with
            // a common size.
            t.targetWidth = std::max(t.targetWidth, t.depthTarget->width);
            t.targetHeight = std::max(t.targetHeight, t.depthTarget->height);
        }
    }
    if (t.colorTarget != nullptr) {
        t.targetWidth = std::max(t.targetWidth, t.colorTarget->width);
        t.targetHeight = std::max(t.targetHeight, t.colorTarget->height);
    }
    RenderTarget* main = t.colorTarget != nullptr ? t.colorTarget : t.depthTarget;
    if (main != nullptr) {
        main->resolutionScale = t.scale;
        main->downsampleMultiplier = t.downsampleMultiplier;
        main->misalignX = int32_t(misalignment);
        // The rest of one scaled pixel: a vertical scale of 5 with a misalignment of 2 leaves 3.
        // With no misalignment the value is 0 and not the whole scale.
        main->downsampleMisalignX =
            misalignment != 0 ? int32_t(std::lroundf(t.scale.y)) - int32_t(misalignment) : 0;
    }
    return true;
}

// Brings a target up to date before the pair draws on it: clear it if the old contents are
// discarded, otherwise fetch them from the target of the other usage, then add rows that came from
// RAM. The RAM rows come last so that they land on top. Returns true when such rows were copied,
// which markDrawn needs for depth.
bool WorkloadQueue::prepareImage(Workload& w, const FramebufferPair& pair, uint32_t pairIndex, bool depth,
                                 Framebuffer* fb, RenderTarget* target) {
    if (fb == nullptr || target == nullptr || core_.shared == nullptr) return false;
    // The discard flag: the pair's colour flag, or for the depth image its depth flag when the pair
    // has a colour framebuffer.
    const bool hasColorFramebuffer = (pair.flags & 1u) == 0;
    const bool discard = depth && hasColorFramebuffer ? pair.depthChanged : pair.colorChanged;
    const uint32_t usage = depth ? RenderTarget::UsageDepth : RenderTarget::UsageColor;
    if (discard) {
        fb->clearLastUsage();
        if (depth) {
            target->clearDepth(core_.worker);
        } else {
            target->clearColor(core_.worker);
        }
        // The clear also removed rows loaded earlier, so all of them are due again below.
        fb->loadedRows = 0;
    } else if (fb->lastUsageDiffers(usage)) {
        // The same memory was last drawn with the other usage, colour instead of depth or the
        // reverse, and its newest contents are in that other target. Only the modified area is
        // copied, and the usage is then cleared so that the copy is not repeated.
        RenderTarget* other = core_.shared->renderTargetManager.get(
            RenderTargetKey(fb->address, fb->width, fb->siz, fb->lastRenderTargetUsage));
        if (other != nullptr && !other->isEmpty()) {
            // This rectangle is already in target pixels because markDrawn stores it scaled, so it
            // is used without applying the scale again.
            const FixedRect& r = fb->modifiedRect;
            if (!r.isNull()) {
                target->copyFromTarget(core_.worker, other, uint32_t(std::max(r.left(false), 0)),
                                       uint32_t(std::max(r.top(false), 0)),
                                       uint32_t(std::max(r.width(false, true), 0)),
                                       uint32_t(std::max(r.height(false, true), 0)), core_.shaderLibrary);
            }
            fb->clearLastUsage();
        }
    }
    // The rows RAM holds that the target has not received yet, as the display list saw them.
    bool copied = false;
    if (fb->height > fb->loadedRows) {
        // With 240 rows of which 200 are loaded, 40 rows from row 200 on are copied. renderFrame
        // sets loadedRows to 0 after a resize, which makes the whole image load again.
        const uint32_t firstRow = fb->loadedRows;
        const uint32_t rows = fb->height - firstRow;
        auto* native = static_cast<NativeTarget*>(fb->nativeTarget.get());
        if (native != nullptr) {
            const FramebufferGPUContext gpu{core_.worker, core_.device, core_.shaderLibrary,
                                            core_.shared->renderTargetManager.usesHDR};
            const uint8_t fmt = depth ? NativeTarget::DepthFormat : pair.colorFmt;
            FramebufferChangePool::Entry* entry = fb->uploadFromRAMBuffer(
                gpu, w.ramSnapshots, fbChangePool, usage, fmt, pairIndex, firstRow, rows);
            if (entry != nullptr) {
                copied =
                    target->copyFromRam(core_.worker, native, fb->width, rows, firstRow, core_.shaderLibrary);
            }
        }
        // Recorded even when there was nothing to copy, so the same rows are not tried again for
        // each following pair.
        fb->loadedRows = fb->height;
    }
    return copied;
}

// Records that the pair's images now hold newer contents in their render targets. It must follow
// prepareImage, which still needs the earlier usage and rectangle. Both images of a pair share one
// stamp, so neither counts as newer than the other.
void WorkloadQueue::markDrawn(const FramebufferPair& pair, const PairTargets& t, bool depthRowsCopied,
                              bool depthLastWasColor) {
    if (core_.shared == nullptr) return;
    const uint64_t stamp = core_.shared->framebufferManager.nextWriteStamp();
    if (t.colorFramebuffer != nullptr) {
        t.colorFramebuffer->modifiedRect.merge(pair.drawColorRect.scaled(t.scale.x, t.scale.y));
        t.colorFramebuffer->lastRenderTargetUsage = Framebuffer::UsageColor;
        t.colorFramebuffer->fmt = pair.colorFmt;
        t.colorFramebuffer->modificationStamp = stamp;
    }
    if (t.depthFramebuffer != nullptr) {
        const FixedRect rect = t.colorFramebuffer != nullptr ? pair.drawDepthRect : pair.drawColorRect;
        // Depth that was merely tested has not changed and keeps its old record. It counts as
        // modified when the pair wrote it, when it is the pair's only image, when RAM rows were
        // copied in, or when its contents came over from a colour target.
        if (!rect.isNull() &&
            (pair.depthWrite || t.colorFramebuffer == nullptr || depthRowsCopied || depthLastWasColor)) {
            t.depthFramebuffer->modifiedRect.merge(rect.scaled(t.scale.x, t.scale.y));
            t.depthFramebuffer->lastRenderTargetUsage = Framebuffer::UsageDepth;
            t.depthFramebuffer->fmt = NativeTarget::DepthFormat;
            t.depthFramebuffer->modificationStamp = stamp;
        }
    }
}

// Draws one output frame: interpolate transforms for the given weights, set up and size all
// targets, prepare every pass on the CPU, then record operations and passes pair by pair, execute,
// and wait for the GPU. Sizes have to be settled before passes are prepared, because the cached
// framebuffers depend on them. processWorkload calls this with the rendering mutex held.
void WorkloadQueue::renderFrame(const FrameArguments& args) {
    SharedResources* shared = core_.shared;
    RenderWorker* worker = core_.worker;
    if (shared == nullptr || worker == nullptr || fbRenderer == nullptr || args.current == nullptr) return;
    renderTimer.start();
    recordTimer.start();
    RenderTargetManager& targets = shared->renderTargetManager;
    FramebufferManager& framebuffers = shared->framebufferManager;
    FramebufferManagerTileCopies tileCopies(&framebuffers);
    const uint32_t S = std::max<uint32_t>(targets.multisampling.sampleCount, 1);
    const bool highColor = targets.usesHDR;
    Workload* ring[RingSize] = {&workloads[0], &workloads[1], &workloads[2], &workloads[3]};
    const bool previousComputed = args.previous != nullptr && args.previous->matched;

    // Interpolation passes.
    InterpolationParams ip;
    ip.worker = worker;
    ip.workloads = ring;
    ip.workloadCount = RingSize;
    ip.currentMatch = args.current;
    ip.previousMatch = args.previous;
    ip.curFrameWeight = args.currentWeight;
    ip.prevFrameWeight = args.previousWeight;
    ip.aspectScale = settings_.aspectScale;
    std::vector<BufferUploader*> interpolatorUploaders;
    const bool cameraOverride = args.current->usesFreeCamera(ring, RingSize);
    // Each interpolator that ran adds its uploader to the list, so that recordUploads includes its
    // data in the command list. One that was skipped adds nothing.
    auto run = [&](FrameInterpolator& interpolator, bool when) {
        if (!when) return;
        interpolator.process(ip);
        interpolator.upload(ip);
        if (interpolator.bufferUploader() != nullptr)
            interpolatorUploaders.push_back(interpolator.bufferUploader());
    };
    // Runs even without a matched previous frame when the aspect ratio was changed or a free
    // camera is in use, since both alter the view and projection matrices of a single frame. The
    // world transforms need a real match.
    run(viewProjectionInterpolator,
        std::fabs(settings_.aspectScale - 1.0f) > 0.000001f || previousComputed || cameraOverride);
    run(worldTransformInterpolator, previousComputed);
    run(tileInterpolator, args.interpolateTiles);
    run(lookAtInterpolator, args.interpolateLookAts);

    framebuffers.resetTracking();
    // Without multisampling the game's target key is redirected to the interpolation target for
    // this frame, and the pairs then draw into it unchanged. With multisampling the pairs draw to
    // the usual target and the result is resolved into the output.
    const bool overrideTarget = args.outputTarget != nullptr && S <= 1;
    if (overrideTarget) targets.setOverride(args.targetKey, args.outputTarget);

    for (uint32_t slot : args.current->slots) {
        if (slot >= RingSize) continue;
        Workload& w = workloads[slot];
        // Vertex passes (a workload without vertex inputs has had its vertices written already).
        if (vertexTransformProcessor && !w.drawData.posFloats.empty()) {
            // The outputs depend on this frame's weights, so results of the previous output frame
            // must not count as already written.
            w.resetVertexOutputs();
            vertexTransformProcessor->process(w.drawData, w.drawBuffers, w.outputBuffers, args.previousWeight,
                                              args.currentWeight);
        }
        const bool worldPass = previousComputed && worldProcessor && !w.drawData.posFloats.empty();
        if (worldPass) {
            w.resetWorldOutputs();
            worldProcessor->process(w.drawData, w.drawBuffers, w.outputBuffers, args.previousWeight,
                                    args.currentWeight);
        }

        const int32_t pairLimit = this->pairLimit.load();
        // A negative limit draws all pairs. A limit of 2 draws pairs 0 to 2, and never more than
        // the workload has.
        const uint32_t N =
            std::min<uint32_t>(pairLimit >= 0 ? uint32_t(pairLimit) + 1 : w.fbPairCount, w.fbPairCount);
        std::vector<PairTargets> pairTargets(N);
        std::vector<bool> hasTargets(N, false);
        std::vector<std::pair<RenderTarget*, RenderTarget*>> colorDepth;
        grown_.clear();
        // Keeps each resized target once. Cached framebuffers refer to the textures the targets
        // had before, so those of every target listed here are removed below.
        auto addGrown = [&](RenderTarget* t) {
            if (std::find(grown_.begin(), grown_.end(), t) == grown_.end()) grown_.push_back(t);
        };
        // The workload's framebuffer operations are in the pair records; setupOperations runs on an
        // open list, so the worker's list is begun here and executed with the frame.
        std::unique_lock<std::mutex> workerLock(workerMutex_);
        RenderCommandList* list = worker->commandList.get();
        const bool firstFrame = framesRendered == 0;
        if (firstFrame) tavrin::diagnostics::startup_mark("workload: first frame recording");
        list->begin();
        // First pass over the pairs, which only looks up and sizes targets. All resizing happens
        // here because a later pair may enlarge a target that an earlier pair also uses.
        for (uint32_t p = 0; p < N; ++p) {
            PairTargets& t = pairTargets[p];
            hasTargets[p] = setupPairTargets(w, p, args.outputNumber, args.outputTarget, t);
            if (hasTargets[p]) {
                for (Framebuffer* fb : {t.colorFramebuffer, t.depthFramebuffer})
                    if (fb != nullptr && fb->nativeTarget) fb->nativeTarget->resetUploadSlots();
                if (t.colorTarget != nullptr &&
                    t.colorTarget->resize(worker, t.targetWidth, t.targetHeight)) {
                    addGrown(t.colorTarget);
                    if (t.colorFramebuffer != nullptr) t.colorFramebuffer->loadedRows = 0;
                }
                if (t.depthFramebuffer != nullptr) {
                    if (t.depthTarget != nullptr) {
                        if (t.colorTarget != nullptr) colorDepth.emplace_back(t.colorTarget, t.depthTarget);
                        if (t.depthTarget->resize(worker, t.targetWidth, t.targetHeight)) {
                            addGrown(t.depthTarget);
                            // A resized target needs its RAM contents again, so all rows are
                            // marked as not loaded.
                            t.depthFramebuffer->loadedRows = 0;
                        }
                    }
                } else {
                    // Passes are prepared with a depth target even if the pair does not use depth.
                    // One fallback target serves all such pairs and has no framebuffer behind it.
                    if (fallbackDepthTarget == nullptr) {
                        fallbackDepthTarget = std::make_unique<RenderTarget>(
                            0, RenderTarget::UsageDepth, targets.multisampling, highColor);
                        fallbackDepthTarget->setupDepth(worker, t.targetWidth, t.targetHeight);
                    }
                    if (fallbackDepthTarget->resize(worker, t.targetWidth, t.targetHeight))
                        addGrown(fallbackDepthTarget.get());
                    if (t.colorTarget != nullptr)
                        colorDepth.emplace_back(t.colorTarget, fallbackDepthTarget.get());
                }
            }
            const FramebufferPair& pair = w.fbPairs[p];
            framebuffers.setupOperations(worker, pair.startOperations.data(), pair.startOperations.size(),
                                         t.scale, targets, grown_, highColor);
            framebuffers.setupOperations(worker, pair.endOperations.data(), pair.endOperations.size(),
                                         t.scale, targets, grown_, highColor);
        }
        // A colour target may have grown for a later pair after its depth partner was sized. This
        // second round brings the partners to the final size, and it can only run once all pairs
        // have been seen.
        for (auto& [color, depth] : colorDepth) {
            if (depth->resize(worker, color->width, color->height)) addGrown(depth);
        }
        for (RenderTarget* t : grown_)
            fbCache->removeTarget(t);

        const int32_t drawCallLimit = this->drawCallLimit.load();
        // Works like the pair limit but counts draw calls across the whole workload.
        const uint32_t D = drawCallLimit >= 0 ? uint32_t(drawCallLimit) + 1 : w.drawCallCount;
        if (core_.textureCache != nullptr) core_.textureCache->incrementLock();
        fbRenderer->snapshotTextureCache(core_.textureTable);
        // Pairs have not been prepared yet, and their framebuffer pointers may now be gone. Until
        // the targets are set up again in the recording loop, only the render target pointers in
        // pairTargets may be used.
        for (uint32_t p = 0; p < N; ++p)
            framebuffers.removeFramebuffers(w.fbPairs[p].discardedFramebuffers);
        fbChangePool.reset();
        framebuffers.resetReinterpretationPool();
        fbRenderer->begin(worker, ubershadersVisible.load(), targets.multisampling, w.ditherNoiseStrength);
        uint32_t callsBefore = 0;
        std::vector<FramebufferCache::Entry*> entries(N, nullptr);
        for (uint32_t p = 0; p < N; ++p) {
            const FramebufferPair& pair = w.fbPairs[p];
            // Shares out the draw call limit in order. With a limit of 10 in total and pairs of 6
            // and 8 calls, the first gets 6, the second 4 and later ones 0.
            const uint32_t allowed = callsBefore >= D ? 0 : std::min(pair.drawCallCount, D - callsBefore);
            callsBefore += pair.drawCallCount;
            if (!hasTargets[p]) continue;
            PairTargets& t = pairTargets[p];
            RenderTarget* depth = t.depthTarget != nullptr ? t.depthTarget : fallbackDepthTarget.get();
            if (depth == nullptr || depth->isEmpty()) {
                hasTargets[p] = false;
                continue;
            }
            FramebufferCache::Entry& entry = fbCache->get(t.key, t.colorTarget, depth);
            entries[p] = &entry;
            FramebufferRenderer::DrawParams params;
            params.worker = worker;
            params.framebuffer = &entry;
            params.workload = &w;
            params.pairIndex = p;
            params.screenWidth = pair.colorWidth;
            params.targetWidth = t.targetWidth;
            params.targetHeight = t.targetHeight;
            params.rasterShaderCache = core_.rasterShaderCache;
            params.resolutionScale = t.scale;
            params.sourceAspectRatio = settings_.sourceAspect;
            params.targetAspectRatio = settings_.targetAspect;
            params.originWeight = settings_.extensionStrength;
            params.horizontalMisalignment =
                float(t.colorTarget != nullptr ? t.colorTarget->misalignX : depth->misalignX);
            params.ubershadersOnly = ubershadersOnly.load();
            params.postBlendNoise = settings_.ditherNoise;
            params.postBlendNoiseNegative = settings_.ditherNoiseNegative;
            params.maxDrawCalls = allowed;
            fbRenderer->preparePass(params);
        }
        std::vector<BufferUploader*> uploaders;
        // Tiles are filled in after the passes are prepared and before anything is recorded. They
        // go to buffer pair 18, the one drawDataUploads leaves out.
        if (!w.drawData.gpuTiles.empty() && core_.uploaders[2] != nullptr) {
            fbRenderer->fillGPUTiles(w.drawData.textureTiles.data(), uint32_t(w.drawData.gpuTiles.size()),
                                     w.drawData.gpuTiles.data(), &tileCopies, core_.textureTable,
                                     w.textureTimestamp);
            std::vector<BufferUploader::Upload> upload(1);
            upload[0].data = w.drawData.gpuTiles.data();
            upload[0].end = w.drawData.gpuTiles.size();
            upload[0].stride = sizeof(GPUTile);
            upload[0].bufferFlags = RenderBufferFlag_STORAGE;
            upload[0].target = &w.drawBuffers.pairs[18];
            core_.uploaders[2]->submit(worker, upload);
            uploaders.push_back(core_.uploaders[2]);
        }
        if (args.matchUploaded && core_.uploaders[1] != nullptr) uploaders.push_back(core_.uploaders[1]);
        uploaders.insert(uploaders.end(), interpolatorUploaders.begin(), interpolatorUploaders.end());

        if (timestampQueryPool) {
            list->resetQueryPool(timestampQueryPool.get(), 0, 2);
            list->writeTimestamp(timestampQueryPool.get(), 0);
        }
        fbRenderer->upload(worker, w.drawBuffers, w.outputBuffers);
        fbRenderer->recordUploads(worker, uploaders, vertexTransformProcessor.get(),
                                  worldPass ? worldProcessor.get() : nullptr, w.outputBuffers);
        // Numbers the prepared passes and not the pairs. preparePass ran only for pairs with
        // targets, so this counter has to advance for the same pairs in the same order.
        uint32_t pass = 0;
        for (uint32_t p = 0; p < N; ++p) {
            const FramebufferPair& pair = w.fbPairs[p];
            // The records the first set-up returned may be gone: the retirement above erases the
            // framebuffers the game overwrote, and a pair usually draws the one it retires. The pair
            // is set up again, which takes its framebuffers afresh from the manager (a retired one
            // as a new record that loads its RAM rows). This resizes nothing and finds the same
            // render targets (the render-target manager's, which the retirement leaves alone) and
            // the same scale as the pass was prepared with.
            if (hasTargets[p])
                hasTargets[p] = setupPairTargets(w, p, args.outputNumber, args.outputTarget, pairTargets[p]);
            const float2 scale = pairTargets[p].scale;
            framebuffers.performOperations(worker, w.fbChangePool, &w.ramSnapshots, core_.shaderLibrary,
                                           core_.textureCache, pair.startOperations.data(),
                                           pair.startOperations.size(), targets, scale, p, highColor);
            if (hasTargets[p]) {
                PairTargets& t = pairTargets[p];
                // Read before prepareImage, which clears the last usage after copying. markDrawn
                // needs the earlier value to know that the depth contents came from a colour
                // target.
                const bool depthLastWasColor =
                    t.depthFramebuffer != nullptr &&
                    t.depthFramebuffer->lastRenderTargetUsage == Framebuffer::UsageColor;
                prepareImage(w, pair, p, false, t.colorFramebuffer, t.colorTarget);
                const bool depthRowsCopied =
                    prepareImage(w, pair, p, true, t.depthFramebuffer, t.depthTarget);
                fbRenderer->recordPass(worker, pass);
                RenderTextureBarrier barriers[2];
                uint32_t count = 0;
                // Moves both images to a readable layout after the pass, so later tile copies, the
                // resolve and presentation can sample them.
                if (t.colorTarget != nullptr && t.colorTarget->texture)
                    barriers[count++] = {t.colorTarget->texture.get(), RenderTextureLayout_SHADER_READ};
                if (t.depthTarget != nullptr && t.depthTarget->texture)
                    barriers[count++] = {t.depthTarget->texture.get(), RenderTextureLayout_SHADER_READ};
                if (count != 0) list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, barriers, count);
                // Only the displayed pair is resolved, and right after its own pass, so later
                // pairs that draw to the same target do not affect the output image.
                if (int32_t(p) == args.targetPairIndex && S >= 2 && args.outputTarget != nullptr &&
                    t.colorTarget != nullptr) {
                    args.outputTarget->resize(worker, t.colorTarget->width, t.colorTarget->height);
                    args.outputTarget->resolveFromTarget(worker, t.colorTarget, core_.shaderLibrary);
                }
                markDrawn(pair, t, depthRowsCopied, depthLastWasColor);
                ++pass;
            }
            framebuffers.performOperations(worker, w.fbChangePool, &w.ramSnapshots, core_.shaderLibrary,
                                           core_.textureCache, pair.endOperations.data(),
                                           pair.endOperations.size(), targets, scale, p, highColor);
        }
        if (timestampQueryPool) list->writeTimestamp(timestampQueryPool.get(), 1);
        list->end();
        // Uploads have to be complete before the list is executed, because the recorded commands
        // read the uploaded data.
        fbRenderer->waitForUploads();
        // Recording time leaves out execution: the timer stops here and starts again once the GPU
        // has finished.
        recordTimer.end();
        if (firstFrame) tavrin::diagnostics::startup_mark("workload: first frame recorded");
        worker->execute();
        // Blocking here lets the command list and the buffers be used again for the next frame,
        // and the timestamps below can be read only after it. The worker lock is then released so
        // the idle thread gets a turn.
        worker->wait();
        if (firstFrame) tavrin::diagnostics::startup_mark("workload: first frame executed");
        recordTimer.start();
        workerLock.unlock();
        if (timestampQueryPool) {
            timestampQueryPool->queryResults();
            const uint64_t* t = timestampQueryPool->getResults();
            if (t != nullptr) gpuTimer.addToHistory(double(t[1] - t[0]) / 1000000.0);
        }
        // Matches the increment made before the passes were prepared. It comes after the GPU wait,
        // so the cache stays locked as long as its textures are in use.
        if (core_.textureCache != nullptr) core_.textureCache->decrementLock();
    }
    // The override belongs to this frame alone. If it stayed, the next frame meant for the game's
    // own target would be drawn into the interpolation target.
    if (overrideTarget) targets.removeOverride(args.targetKey);
    fbRenderer->advanceFrame();
    renderTimer.end();
    renderTimer.addToHistory();
    renderTimer.clear();
    recordTimer.end();
    recordTimer.addToHistory();
    recordTimer.clear();
}

} // namespace Lumo
