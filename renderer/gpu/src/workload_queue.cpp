#include "Lumo/workload_queue.h"

#include "Lumo/thread.h"

namespace Lumo {

WorkloadQueue::WorkloadQueue() {
    for (Workload& workload : workloads) {
        workload.reset(0);
    }
}

WorkloadQueue::~WorkloadQueue() {
    running_ = false;
    { std::lock_guard<std::mutex> lock(cursorMutex_); }
    workloadCondition_.notify_all();
    freeCondition_.notify_all();
    if (thread_ && thread_->joinable()) thread_->join();
    { std::lock_guard<std::mutex> lock(processedMutex_); }
    processedCondition_.notify_all();
}

void WorkloadQueue::setup(const Handles& handles) {
    handles_ = handles;
    running_ = true;
    thread_ = std::make_unique<std::thread>([this] { threadLoop(); });
}

void WorkloadQueue::advanceCursor() {
    std::unique_lock<std::mutex> lock(cursorMutex_);
    const uint32_t next = (writeCursor_ + 1) % RingSize;
    // The thread releases slots in order; the slot after `next` must have been released. A
    // condition wait rather than a poll: the interpreting thread must not take a core from the
    // GPU driver while it waits.
    freeCondition_.wait(lock, [&] { return freeCursor_ != next || !running_; });
    writeCursor_ = next;
    lock.unlock();
    workloadCondition_.notify_all();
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
    processedCondition_.wait(lock, [&] { return processedWorkloadId_ >= id || !running_; });
    return processedWorkloadId_ >= id;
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
