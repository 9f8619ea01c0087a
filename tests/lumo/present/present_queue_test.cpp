// The present ring and the "Lumo Present" thread, driven through their real waits: a stalled
// consumer (the workload wait held shut), queued requests, an empty swap chain, failed
// acquires. A watchdog ends the process when a test hangs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "Lumo/present_queue.h"
#include "Lumo/render_worker.h"
#include "recording_device.h"

namespace {

using Strings = std::vector<std::string>;

// Fails the whole run when a test does not finish in time (a hang, not a slow machine).
class Watchdog {
public:
    Watchdog() {
        thread_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!condition_.wait_for(lock, std::chrono::seconds(60), [this] { return done_; })) {
                std::fprintf(stderr, "present queue test hung\n");
                std::_Exit(3);
            }
        });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        condition_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool done_ = false;
    std::thread thread_;
};

// A gate the present thread's workload wait blocks on until opened.
struct Gate {
    std::mutex mutex;
    std::condition_variable condition;
    bool open = true;
    std::atomic<int> waiting{0};

    bool pass() {
        std::unique_lock<std::mutex> lock(mutex);
        waiting++;
        condition.wait(lock, [this] { return open; });
        waiting--;
        return true;
    }
    void set(bool value) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = value;
        }
        condition.notify_all();
    }
};

int threadsNamed(const std::string& wanted) {
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == wanted;
    }
    return n;
}

struct Fixture {
    Watchdog watchdog;
    lumo_test::RecordingDevice device;
    lumo_test::RecordingSwapChain swapChain{&device};
    Lumo::RenderWorker worker{&device, "Present Graphics", varnel::RenderCommandListType_DIRECT};
    Lumo::SharedResources shared;
    Gate gate;
    std::atomic<int> hookCalls{0};
    std::unique_ptr<Lumo::PresentQueue> queue = std::make_unique<Lumo::PresentQueue>();
    uint64_t nextId = 1;

    void start() {
        Lumo::PresentQueue::Handles h;
        h.device = &device;
        h.swapChain = &swapChain;
        h.presentWorker = &worker;
        h.shared = &shared;
        h.waitForWorkload = [this](uint64_t) { return gate.pass(); };
        h.drawHook = [this](varnel::RenderCommandList* list, varnel::RenderFramebuffer*) {
            hookCalls++;
            list->clearColor(0, varnel::RenderColor{1, 0, 0, 1}, nullptr, 1);
        };
        queue->setup(h);
    }
    uint64_t post() {
        Lumo::PresentRequest& r = queue->writeRequest();
        const uint64_t id = nextId++;
        r.presentId = id;
        r.workloadId = 0;
        queue->advanceCursor(); // the queue may be gone once a stop released this
        return id;
    }
    void waitUntilBlocked() {
        while (gate.waiting.load() == 0)
            std::this_thread::yield();
    }
};

TEST(LumoPresentQueue, OneFrameIsClearedDrawnOverAndPresented) {
    Fixture f;
    f.start();
    const uint64_t id = f.post();
    f.queue->waitForPresentId(id);
    f.queue->waitForIdle();
    Strings frame;
    bool in = false;
    for (const std::string& line : f.device.log.snapshot()) {
        if (line.rfind("acquireTexture", 0) == 0) in = true;
        if (in) frame.push_back(line);
    }
    EXPECT_EQ(
        frame,
        (Strings{"acquireTexture -> 0", "begin", "barriers stages 1 textures 1", "setFramebuffer",
                 "clearColor 0 0", "clearColor 0 1", "barriers stages 0 textures 1", "end",
                 "executeCommandLists 1 wait 1 signal 1 fence", "waitForCommandFence", "present 0 wait 1"}));
    EXPECT_EQ(f.hookCalls.load(), 1);
    EXPECT_EQ(threadsNamed("Lumo Present"), 1);
    f.queue.reset();
    EXPECT_EQ(threadsNamed("Lumo Present"), 0);
    // After the loop: one acquire and a barrier, nothing presented.
    const Strings tail = f.device.log.snapshot();
    EXPECT_EQ(tail.back(), "waitForCommandFence");
    EXPECT_EQ(f.swapChain.presents.load(), 1u);
}

// Whoever waits for a present id finds that frame counted as drawn: the count is raised before
// the id is published. The present pace (one frame a second against no game rate) makes the
// thread sleep between publishing the second id and presenting, which is where a count raised
// after the present would still be missing.
TEST(LumoPresentQueue, AFrameIsCountedBeforeItsIdIsPublished) {
    Fixture f;
    f.shared.targetPresentRate = 1;
    f.shared.gameFrameRate = 0;
    f.start();
    for (uint64_t expected = 1; expected <= 2; ++expected) {
        const uint64_t id = f.post();
        f.queue->waitForPresentId(id);
        EXPECT_EQ(f.queue->framesDrawn(), expected);
    }
    f.queue->waitForIdle();
}

TEST(LumoPresentQueue, AtMostThreeOutstandingAndOlderRequestsSkipped) {
    Fixture f;
    f.gate.set(false);
    f.start();
    const uint64_t first = f.post();
    f.waitUntilBlocked(); // the thread holds the first request and waits for its workload
    f.post();
    const uint64_t third = f.post();
    // The ring is full: a fourth request waits until the first slot is released.
    std::atomic<bool> fourthPosted{false};
    std::thread producer([&] {
        f.post();
        fourthPosted = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fourthPosted.load());
    EXPECT_EQ(f.queue->presentedId(), 0u);
    f.gate.set(true);
    producer.join();
    f.queue->waitForPresentId(third + 1);
    f.queue->waitForIdle();
    // The first was presented; of the rest, only the newest is drawn, the older ones only published.
    EXPECT_GE(f.queue->presentedId(), third + 1);
    EXPECT_GE(f.swapChain.presents.load(), 2u);
    EXPECT_LE(f.swapChain.presents.load(), 3u);
    EXPECT_LT(f.swapChain.presents.load(), 4u);
    (void)first;
}

TEST(LumoPresentQueue, EmptySwapChainSkipsButPublishesProgress) {
    Fixture f;
    f.swapChain.empty = true;
    f.shared.records[0].framesTotal = 3;
    f.start();
    uint64_t last = 0;
    for (int i = 0; i < 10; ++i)
        last = f.post(); // never blocked for good
    f.queue->waitForPresentId(last);
    f.queue->waitForIdle();
    EXPECT_EQ(f.queue->presentedId(), last);
    EXPECT_EQ(f.swapChain.presents.load(), 0u);
    EXPECT_EQ(f.hookCalls.load(), 0);
    std::lock_guard<std::mutex> lock(f.shared.recordsMutex);
    EXPECT_EQ(f.shared.records[0].framesPresented, 3u);
}

TEST(LumoPresentQueue, FailedAcquireOrPresentResizesOnTheNextRequest) {
    for (bool failPresent : {false, true}) {
        SCOPED_TRACE(failPresent ? "present" : "acquire");
        Fixture f;
        (failPresent ? f.swapChain.failPresents : f.swapChain.failAcquires) = 1;
        f.start();
        const uint64_t a = f.post();
        f.queue->waitForPresentId(a);
        f.queue->waitForIdle();
        EXPECT_EQ(f.queue->presentedId(), a);
        f.device.log.take();
        const uint64_t b = f.post();
        f.queue->waitForPresentId(b);
        f.queue->waitForIdle();
        const Strings log = f.device.log.take();
        const auto resize = std::find(log.begin(), log.end(), "resize");
        ASSERT_NE(resize, log.end());
        // After the resize the next frame is acquired and presented.
        const bool presentedAfter = std::any_of(resize, log.end(), [](const std::string& line) {
            return line.rfind("present ", 0) == 0 && line.find("failed") == std::string::npos;
        });
        EXPECT_TRUE(presentedAfter);
        std::lock_guard<std::mutex> lock(f.shared.mutex);
        EXPECT_EQ(f.shared.swapChainWidth, 640u);
        EXPECT_TRUE(f.shared.swapChainSizeChanged);
    }
}

TEST(LumoPresentQueue, WaitsEndWhenTheQueueStops) {
    Fixture f;
    f.start();
    std::atomic<bool> returned{false};
    std::atomic<bool> waiting{false};
    Lumo::PresentQueue* queue = f.queue.get();
    std::thread waiter([&] {
        // Never comes; the predicate only tells the test that the wait has begun.
        queue->waitForPresentId(1000, [&] {
            waiting = true;
            return false;
        });
        returned = true;
    });
    while (!waiting)
        std::this_thread::yield();
    // A caller can end its own wait too.
    std::atomic<bool> stopMine{false};
    std::thread stoppable([&] { f.queue->waitForPresentId(2000, [&] { return stopMine.load(); }); });
    stopMine = true;
    stoppable.join();
    f.queue.reset(); // stops and joins; releases the waiter
    waiter.join();
    EXPECT_TRUE(returned.load());
}

TEST(LumoPresentQueue, KeptRequestsDoNotReleaseTheirSlot) {
    Fixture f;
    f.start();
    // Three kept requests fill the ring for good; skipToLatest re-presents the newest.
    for (int i = 0; i < 3; ++i) {
        f.queue->writeRequest().keep = 1;
        f.post();
    }
    f.queue->waitForPresentId(3);
    std::atomic<bool> fourthPosted{false};
    std::thread producer([&] {
        f.queue->writeRequest().keep = 0;
        f.post();
        fourthPosted = true;
    });
    // Destroying the queue before the producer waits in it would pull it from under the producer.
    while (f.queue->waitingProducers() == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(fourthPosted.load());
    EXPECT_EQ(f.queue->latestRequestIndex(), 2);
    f.queue.reset(); // stopping releases the producer
    producer.join();
    EXPECT_TRUE(fourthPosted.load());
}

} // namespace
