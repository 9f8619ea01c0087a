// The workload queue's hand-over with a stand-in for the GPU work (the workload thread records
// nothing): workloads per second through the ring against a condition-variable ping-pong between two
// threads (same run), and the CPU time of a producer held on a full ring for a while, as a share of
// the wall time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

#include "Lumo/workload_queue.h"

namespace {

using Lumo::WorkloadQueue;

void BM_HandOver(benchmark::State& state) {
    WorkloadQueue queue;
    queue.frameRendererOverride = [](const WorkloadQueue::FrameArguments&) {};
    queue.setup(WorkloadQueue::Core());
    uint64_t id = 0;
    for (auto _ : state) {
        Lumo::Workload& w = queue.writeWorkload();
        w.workloadId = ++id;
        w.repeat = false;
        queue.advanceCursor();
        queue.waitForWorkloadId(id);
    }
    state.SetItemsProcessed(int64_t(id));
}
BENCHMARK(BM_HandOver)->UseRealTime();

// One round trip between two threads through a mutex and condition variables.
void BM_PingPong(benchmark::State& state) {
    std::mutex mutex;
    std::condition_variable condition;
    uint64_t sent = 0, answered = 0;
    bool stop = false;
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            condition.wait(lock, [&] { return sent != answered || stop; });
            if (stop) return;
            answered = sent;
            condition.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock<std::mutex> lock(mutex);
        ++sent;
        condition.notify_all();
        condition.wait(lock, [&] { return answered == sent; });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        stop = true;
    }
    condition.notify_all();
    other.join();
    state.SetItemsProcessed(int64_t(sent));
}
BENCHMARK(BM_PingPong)->UseRealTime();

// A producer on a full ring for `hold` milliseconds: its CPU time over the wall time.
void BM_BlockedProducerCpuShare(benchmark::State& state) {
    const auto hold = std::chrono::milliseconds(state.range(0));
    double share = 0;
    for (auto _ : state) {
        WorkloadQueue queue;
        std::mutex gateMutex;
        std::condition_variable gate;
        bool open = false;
        queue.frameRendererOverride = [&](const WorkloadQueue::FrameArguments&) {
            std::unique_lock<std::mutex> lock(gateMutex);
            gate.wait(lock, [&] { return open; });
        };
        queue.setup(WorkloadQueue::Core());
        std::atomic<double> cpu{0};
        std::thread producer([&] {
            timespec a, b;
            for (uint64_t id = 1; id <= 3; ++id) {
                if (id == 3) clock_gettime(CLOCK_THREAD_CPUTIME_ID, &a);
                queue.writeWorkload().workloadId = id;
                queue.advanceCursor(); // the third waits for the first release
            }
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &b);
            cpu = double(b.tv_sec - a.tv_sec) + double(b.tv_nsec - a.tv_nsec) * 1e-9;
        });
        std::this_thread::sleep_for(hold);
        {
            std::lock_guard<std::mutex> lock(gateMutex);
            open = true;
        }
        gate.notify_all();
        producer.join();
        share = cpu.load() / std::chrono::duration<double>(hold).count();
    }
    state.counters["cpu_share"] = share;
}
BENCHMARK(BM_BlockedProducerCpuShare)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
