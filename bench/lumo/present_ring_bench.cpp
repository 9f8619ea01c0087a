// Present ring hand-off: a producer posting 10,000 requests as fast as it can into a ring of
// four (at most three outstanding), against a present thread that skips all but the newest
// request and spends 1 ms on each one it draws.
//
// The reference (BM_RingHandOff/spin) is the producer wait written as a poll: lock the cursor
// mutex, read the free cursor, unlock, try again at once. The measured path
// (BM_RingHandOff/condition) waits on a condition variable that the present thread signals
// when it frees a slot, as `Lumo::PresentQueue::advanceCursor` does. Both run on the same ring
// code in the same run; the counters of each:
//   producer_cpu_per_blocked_s  producer CPU seconds per second spent blocked on the full ring
//   p50_handoff_us, p99_handoff_us  time from a slot's release to the producer's return
//   drawn                       requests drawn (the rest were skipped)
// Compare the condition run's figures with the spin run's (condition / spin).
// BM_PresentQueueProducer drives the real `Lumo::PresentQueue` on the recording device with a
// draw hook that takes 1 ms and reports its producer CPU per blocked second the same way, and
// the queue's own hand-off latency: p50_handoff_us and p99_handoff_us, from the swap chain's
// present of a frame (the present thread releases the frame's slot right after it) to the
// return of a producer that was blocked on the full ring, over the waits that such a present
// ended. These two are the row's figures; the Ring runs above are a model of the two waits.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Lumo/present_queue.h"
#include "Lumo/render_worker.h"
#include "Lumo/timing.h"
#include "recording_device.h"

namespace {

constexpr int RingSize = 4;
constexpr int Requests = 10000;

uint64_t threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

struct Ring {
    bool spin = false;
    std::mutex cursorMutex;
    std::condition_variable requestCondition;
    std::condition_variable freeCondition;
    int readCursor = 0;
    int writeCursor = 0;
    int freeCursor = 0;
    uint64_t lastRelease = 0; // stamp of the latest release
    bool running = true;
    uint64_t drawn = 0;

    // The producer's hand-off; returns whether it had to wait.
    bool advance() {
        const int next = (writeCursor + 1) % RingSize;
        bool waited = false;
        if (spin) {
            for (;;) {
                std::lock_guard<std::mutex> lock(cursorMutex);
                if (freeCursor != next) break;
                waited = true;
            }
        } else {
            std::unique_lock<std::mutex> lock(cursorMutex);
            waited = freeCursor == next;
            freeCondition.wait(lock, [&] { return freeCursor != next; });
        }
        {
            std::lock_guard<std::mutex> lock(cursorMutex);
            writeCursor = next;
        }
        requestCondition.notify_all();
        return waited;
    }

    void consume() {
        for (;;) {
            bool morePending = false;
            {
                std::unique_lock<std::mutex> lock(cursorMutex);
                requestCondition.wait(lock, [&] { return writeCursor != readCursor || !running; });
                if (!running && writeCursor == readCursor) return;
                readCursor = (readCursor + 1) % RingSize;
                morePending = writeCursor != readCursor;
            }
            if (!morePending) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the slowed present
                ++drawn;
            }
            {
                std::lock_guard<std::mutex> lock(cursorMutex);
                freeCursor = (freeCursor + 1) % RingSize;
                lastRelease = Lumo::Timestamp::now();
            }
            freeCondition.notify_all();
        }
    }
};

void BM_RingHandOff(benchmark::State& state) {
    const bool spin = state.range(0) == 0;
    state.SetLabel(spin ? "spin" : "condition");
    double cpuPerBlocked = 0, p50 = 0, p99 = 0;
    uint64_t drawn = 0;
    for (auto _ : state) {
        Ring ring;
        ring.spin = spin;
        std::thread consumer([&] { ring.consume(); });
        std::vector<double> handoffs;
        handoffs.reserve(Requests);
        uint64_t blockedNs = 0;
        const uint64_t cpuStart = threadCpuNs();
        for (int i = 0; i < Requests; ++i) {
            const uint64_t t0 = Lumo::Timestamp::now();
            const bool waited = ring.advance();
            const uint64_t t1 = Lumo::Timestamp::now();
            if (waited) {
                blockedNs += t1 - t0;
                uint64_t release;
                {
                    std::lock_guard<std::mutex> lock(ring.cursorMutex);
                    release = ring.lastRelease;
                }
                handoffs.push_back(double(t1 - std::min(release, t1)) / 1000.0);
            }
        }
        const uint64_t cpu = threadCpuNs() - cpuStart;
        {
            std::lock_guard<std::mutex> lock(ring.cursorMutex);
            ring.running = false;
        }
        ring.requestCondition.notify_all();
        consumer.join();
        std::sort(handoffs.begin(), handoffs.end());
        if (!handoffs.empty()) {
            p50 = handoffs[handoffs.size() / 2];
            p99 = handoffs[std::min(handoffs.size() - 1, handoffs.size() * 99 / 100)];
        }
        cpuPerBlocked = blockedNs != 0 ? double(cpu) / double(blockedNs) : 0.0;
        drawn = ring.drawn;
    }
    state.counters["producer_cpu_per_blocked_s"] = cpuPerBlocked;
    state.counters["p50_handoff_us"] = p50;
    state.counters["p99_handoff_us"] = p99;
    state.counters["drawn"] = double(drawn);
}
BENCHMARK(BM_RingHandOff)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

std::atomic<uint64_t> hookDraws{0};

// The recording swap chain, stamping the end of each present.
class StampingSwapChain final : public lumo_test::RecordingSwapChain {
public:
    using RecordingSwapChain::RecordingSwapChain;
    bool present(uint32_t textureIndex, varnel::RenderCommandSemaphore** waitSemaphores,
                 uint32_t waitSemaphoreCount) override {
        const bool presented = RecordingSwapChain::present(textureIndex, waitSemaphores, waitSemaphoreCount);
        lastPresent.store(Lumo::Timestamp::now());
        return presented;
    }
    std::atomic<uint64_t> lastPresent{0};
};

void BM_PresentQueueProducer(benchmark::State& state) {
    double cpuPerBlocked = 0;
    std::vector<double> handoffs;
    handoffs.reserve(Requests);
    for (auto _ : state) {
        lumo_test::RecordingDevice device;
        Lumo::RenderWorker worker(&device, "Present Graphics", varnel::RenderCommandListType_DIRECT);
        StampingSwapChain swapChain(&device);
        Lumo::PresentQueue queue;
        Lumo::PresentQueue::Handles handles;
        handles.device = &device;
        handles.swapChain = &swapChain;
        handles.presentWorker = &worker;
        handles.drawHook = [](varnel::RenderCommandList*, varnel::RenderFramebuffer*) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            hookDraws.fetch_add(1);
        };
        queue.setup(handles);
        uint64_t blockedNs = 0;
        const uint64_t cpuStart = threadCpuNs();
        for (int i = 0; i < Requests; ++i) {
            Lumo::PresentRequest& request = queue.writeRequest();
            request.presentId = uint64_t(i + 1);
            const uint64_t t0 = Lumo::Timestamp::now();
            queue.advanceCursor();
            const uint64_t t1 = Lumo::Timestamp::now();
            if (t1 - t0 > 20000) { // a return after more than 20 us waited
                blockedNs += t1 - t0;
                const uint64_t presented = swapChain.lastPresent.load();
                if (presented > t0 && presented <= t1) handoffs.push_back(double(t1 - presented) / 1000.0);
            }
        }
        const uint64_t cpu = threadCpuNs() - cpuStart;
        queue.waitForPresentId(Requests);
        cpuPerBlocked = blockedNs != 0 ? double(cpu) / double(blockedNs) : 0.0;
    }
    std::sort(handoffs.begin(), handoffs.end());
    if (!handoffs.empty()) {
        state.counters["p50_handoff_us"] = handoffs[handoffs.size() / 2];
        state.counters["p99_handoff_us"] =
            handoffs[std::min(handoffs.size() - 1, handoffs.size() * 99 / 100)];
    }
    state.counters["handoffs"] = double(handoffs.size());
    state.counters["producer_cpu_per_blocked_s"] = cpuPerBlocked;
    state.counters["drawn"] = double(hookDraws.exchange(0));
}
BENCHMARK(BM_PresentQueueProducer)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
