#include "Lumo/workload_queue.h"

#include "Lumo/thread.h"

namespace Lumo {

WorkloadQueue::WorkloadQueue() {
    for (Workload& workload : workloads) {
        workload.reset(0);
    }
}

WorkloadQueue::~WorkloadQueue() {
    {
        std::lock_guard<std::mutex> lock(cursorMutex_);
        running_ = false;
        stopped_ = true;
    }
    workloadCondition_.notify_all();
    freeCondition_.notify_all();
    if (thread_ && thread_->joinable()) thread_->join();
    {
        // Waiters of processed ids leave before their mutex goes.
        std::unique_lock<std::mutex> lock(processedMutex_);
        processedCondition_.notify_all();
        processedCondition_.wait(lock, [&] { return waiters_ == 0; });
    }
    // A producer released by the stop leaves advanceCursor before the cursors go.
    std::unique_lock<std::mutex> lock(cursorMutex_);
    freeCondition_.wait(lock, [&] { return producers_ == 0; });
}

void WorkloadQueue::setup(const Handles& handles) {
    handles_ = handles;
    running_ = true;
    thread_ = std::make_unique<std::thread>([this] { threadLoop(); });
}

void WorkloadQueue::advanceCursor() {
    std::unique_lock<std::mutex> lock(cursorMutex_);
    ++producers_;
    const uint32_t next = (writeCursor_ + 1) % RingSize;
    // The thread releases slots in order; the slot after `next` must have been released. A
    // condition wait rather than a poll: the interpreting thread must not take a core from the
    // GPU driver while it waits. A stopped queue releases the producer.
    freeCondition_.wait(lock, [&] { return freeCursor_ != next || stopped_; });
    writeCursor_ = next;
    --producers_;
    // Under the lock: a stopped queue's destructor may go as soon as this producer has left.
    workloadCondition_.notify_all();
    freeCondition_.notify_all();
}

void WorkloadQueue::repeatLastWorkload() {
    {
        std::lock_guard<std::mutex> lock(cursorMutex_);
        processCursor_ = (writeCursor_ + RingSize - 1) % RingSize;
    }
    workloadCondition_.notify_all();
}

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

void WorkloadQueue::waitForIdle() {
    std::lock_guard<std::mutex> lock(processingMutex_);
}

uint64_t WorkloadQueue::processedWorkloadId() {
    std::lock_guard<std::mutex> lock(processedMutex_);
    return processedWorkloadId_;
}

void WorkloadQueue::threadLoop() {
    Thread::setCurrentThreadName("Lumo Workload");
    while (running_) {
        uint32_t index = RingSize;
        {
            std::unique_lock<std::mutex> lock(cursorMutex_);
            workloadCondition_.wait(lock, [&] { return writeCursor_ != processCursor_ || !running_; });
            if (!running_) break;
            index = processCursor_;
            processCursor_ = (processCursor_ + 1) % RingSize;
        }
        std::lock_guard<std::mutex> processing(processingMutex_);
        Workload& workload = workloads[index];
        {
            std::lock_guard<std::mutex> lock(processedMutex_);
            processedWorkloadId_ = workload.workloadId;
        }
        processedCondition_.notify_all();
        if (!workload.repeat) {
            {
                std::lock_guard<std::mutex> lock(cursorMutex_);
                freeCursor_ = (freeCursor_ + 1) % RingSize;
            }
            freeCondition_.notify_all();
        }
    }
}

} // namespace Lumo
