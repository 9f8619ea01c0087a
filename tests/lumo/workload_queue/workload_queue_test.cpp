// The workload queue with a stand-in for the GPU work: the hand-over through the ring, the output
// frames and weights of consecutive workloads, repeats, the processed-id waits, shutdown while the
// workload thread waits, and the idle thread on the recording device.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/shared_resources.h"
#include "Lumo/workload_queue.h"
#include "recording_device.h"

namespace {

using namespace std::chrono_literals;
using Lumo::WorkloadQueue;

// A latch the stand-in renderer waits on, so that a test decides when workloads finish.
struct Gate {
    std::mutex mutex;
    std::condition_variable condition;
    bool open = true;
    int entered = 0;
    std::vector<std::pair<float, float>> weights;
    std::vector<uint32_t> outputs;

    void pass(const WorkloadQueue::FrameArguments& args) {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        weights.emplace_back(args.previousWeight, args.currentWeight);
        outputs.push_back(args.outputNumber);
        condition.notify_all();
        condition.wait(lock, [&] { return open; });
    }
    void set(bool value) {
        std::lock_guard<std::mutex> lock(mutex);
        open = value;
        condition.notify_all();
    }
    bool waitEntered(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return condition.wait_for(lock, 5s, [&] { return entered >= n; });
    }
};

// Fills the workload under the write cursor as the full sync would: one pair over the screen.
void fill(WorkloadQueue& queue, uint64_t id, uint32_t viRate, uint64_t presentId) {
    Lumo::Workload& w = queue.writeWorkload();
    w.reset(0);
    w.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
    w.fbPairs[0].drawColorRect = Lumo::FixedRect(0, 0, 1280, 960);
    w.fbPairCount = 1;
    w.viRate = viRate;
    w.viSize[0] = 320;
    w.viSize[1] = 240;
    w.workloadId = id;
    w.presentId = presentId;
    w.repeat = false;
}

struct QueueFixture {
    Lumo::SharedResources shared;
    Gate gate;
    std::unique_ptr<WorkloadQueue> queue = std::make_unique<WorkloadQueue>();
    // A stand-in for the present thread: presents every generated frame.
    std::atomic<bool> presenting{false};
    std::thread presenter;

    void startPresenter() {
        presenting = true;
        presenter = std::thread([this] {
            std::unique_lock<std::mutex> lock(shared.recordsMutex);
            while (presenting) {
                for (Lumo::FrameProgress& record : shared.records)
                    record.framesPresented = std::max(record.framesPresented, record.framesReady);
                shared.recordsCondition.notify_all();
                shared.recordsCondition.wait_for(lock, 1ms);
            }
        });
    }
    // Until every generated frame was presented (the next batch then never waits: no late frame).
    void waitPresented() {
        std::unique_lock<std::mutex> lock(shared.recordsMutex);
        shared.recordsCondition.wait(lock, [&] {
            for (const Lumo::FrameProgress& record : shared.records)
                if (record.framesPresented < record.framesReady) return false;
            return true;
        });
    }
    ~QueueFixture() {
        queue.reset();
        presenting = false;
        if (presenter.joinable()) presenter.join();
    }

    explicit QueueFixture(uint32_t refresh = 0) {
        shared.userConfig.refreshRate = refresh != 0 ? Lumo::UserConfiguration::RefreshRate::Manual
                                                     : Lumo::UserConfiguration::RefreshRate::Original;
        shared.userConfig.refreshRateTarget = int32_t(refresh);
        shared.userConfig.resolution = Lumo::UserConfiguration::Resolution::Original;
        shared.userConfigChanged = false;
        shared.userConfigNeedsRebuild = false;
        // The framebuffer the present thread showed: the interpolation target.
        shared.framebufferManager.get(0x100000, 2, 320, 240).displayed = true;
        queue->frameRendererOverride = [this](const WorkloadQueue::FrameArguments& args) { gate.pass(args); };
        WorkloadQueue::Core core;
        core.shared = &shared;
        queue->setup(core);
    }
};

TEST(LumoWorkloadQueue, TheConstructorStartsStopped) {
    WorkloadQueue queue;
    EXPECT_FALSE(queue.isRunning());
    EXPECT_EQ(queue.writeCursor(), 0u);
    EXPECT_EQ(queue.lastWorkloadIndex(), 3u);
    EXPECT_EQ(queue.previousMatch, 1u);
    EXPECT_EQ(queue.currentMatch, 0u);
    // Not running: any id returns at once, unreached.
    EXPECT_FALSE(queue.waitForWorkloadId(5));
}

TEST(LumoWorkloadQueue, AFullRingHoldsTheProducerUntilASlotIsReleased) {
    QueueFixture f;
    f.gate.set(false);
    fill(*f.queue, 1, 0, 0);
    f.queue->advanceCursor(); // slot 0 handed over; the thread holds it
    ASSERT_TRUE(f.gate.waitEntered(1));
    fill(*f.queue, 2, 0, 0);
    f.queue->advanceCursor(); // slot 1 queued
    fill(*f.queue, 3, 0, 0);
    std::atomic<bool> returned{false};
    std::thread producer([&] {
        f.queue->advanceCursor(); // slot 2: the next slot (3) is the free cursor's
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(returned.load());
    EXPECT_EQ(f.queue->processedWorkloadId(), 0u); // published once the first frame is done
    f.gate.set(true);
    producer.join();
    EXPECT_TRUE(returned.load());
    EXPECT_TRUE(f.queue->waitForWorkloadId(3));
    f.queue->waitForIdle();
    EXPECT_EQ(f.queue->processedWorkloadId(), 3u);
    // Ids at or below the processed one return at once.
    EXPECT_TRUE(f.queue->waitForWorkloadId(2));
}

TEST(LumoWorkloadQueue, InterpolationGivesTwoFramesPerWorkloadWithThePinnedWeights) {
    QueueFixture f(60);
    f.startPresenter();
    for (uint64_t id = 1; id <= 3; ++id) {
        fill(*f.queue, id, 30, id);
        f.queue->advanceCursor();
        ASSERT_TRUE(f.queue->waitForWorkloadId(id));
        f.queue->waitForIdle();
        f.waitPresented();
        EXPECT_EQ(f.queue->lastFrameCount, 2u) << id;
    }
    ASSERT_EQ(f.gate.weights.size(), 6u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(f.gate.weights[2 * i].first, 0.0f);
        EXPECT_FLOAT_EQ(f.gate.weights[2 * i].second, 0.5f);
        EXPECT_FLOAT_EQ(f.gate.weights[2 * i + 1].first, 0.5f);
        EXPECT_FLOAT_EQ(f.gate.weights[2 * i + 1].second, 1.0f);
        // One sample: the first frame into the game's framebuffer, the second into target 1.
        EXPECT_EQ(f.gate.outputs[2 * i], 0u);
        EXPECT_EQ(f.gate.outputs[2 * i + 1], 1u);
    }
    // The record of the last batch: two frames, one generated into a target.
    std::lock_guard<std::mutex> lock(f.shared.recordsMutex);
    const Lumo::FrameProgress& record =
        f.shared.records[f.shared.recordIndex % Lumo::SharedResources::RecordCount];
    EXPECT_EQ(record.framesTotal, 2u);
    EXPECT_EQ(record.framesReady, 1u);
    EXPECT_EQ(f.shared.interpolatedTargets.size(), 1u);
    EXPECT_EQ(f.shared.gameFrameRate, 30u);
}

TEST(LumoWorkloadQueue, WithoutARefreshTargetOrTargetOneFrame) {
    QueueFixture f(60);
    f.shared.framebufferManager.find(0x100000)->displayed = false; // no interpolation target
    fill(*f.queue, 1, 30, 1);
    f.queue->advanceCursor();
    ASSERT_TRUE(f.queue->waitForWorkloadId(1));
    f.queue->waitForIdle();
    EXPECT_EQ(f.queue->lastFrameCount, 1u);
    ASSERT_EQ(f.gate.weights.size(), 1u);
    EXPECT_EQ(f.gate.weights[0], std::make_pair(0.0f, 1.0f));
}

TEST(LumoWorkloadQueue, ARepeatRendersTheLastWorkloadAgainWithoutReleasingIt) {
    QueueFixture f;
    fill(*f.queue, 1, 30, 1);
    f.queue->advanceCursor();
    ASSERT_TRUE(f.queue->waitForWorkloadId(1));
    f.queue->waitForIdle();
    // The paused re-render: rewrite the last workload and render it again.
    Lumo::Workload& last = f.queue->workloads[f.queue->lastWorkloadIndex()];
    last.workloadId = 2;
    last.repeat = true;
    last.interpolationWeight = 0.25f;
    f.queue->repeatLastWorkload();
    ASSERT_TRUE(f.queue->waitForWorkloadId(2));
    f.queue->waitForIdle();
    ASSERT_EQ(f.gate.weights.size(), 2u);
    EXPECT_FLOAT_EQ(f.gate.weights[1].first, 0.75f);
    EXPECT_FLOAT_EQ(f.gate.weights[1].second, 0.25f);
    // The slot was not released again: two more hand-overs go through, a third would wait.
    for (uint64_t id = 3; id <= 4; ++id) {
        fill(*f.queue, id, 30, id);
        f.queue->advanceCursor();
    }
    EXPECT_TRUE(f.queue->waitForWorkloadId(4));
}

TEST(LumoWorkloadQueue, ShutdownWhileTheThreadWaitsForThePresentThread) {
    QueueFixture f(60);
    // First batch: two frames, the second generated into a target and never presented.
    fill(*f.queue, 1, 30, 7);
    f.queue->advanceCursor();
    ASSERT_TRUE(f.queue->waitForWorkloadId(1));
    // Same present id: the thread waits until the batch was presented, which never happens.
    fill(*f.queue, 2, 30, 7);
    f.queue->advanceCursor();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(f.queue->processedWorkloadId(), 1u);
    // The destructor must wake the waiting thread: a hang here ends in the test's timeout.
    f.queue.reset();
}

TEST(LumoWorkloadQueue, WaitersAreReleasedByTheDestructor) {
    auto queue = std::make_unique<WorkloadQueue>();
    queue->frameRendererOverride = [](const WorkloadQueue::FrameArguments&) {};
    queue->setup(WorkloadQueue::Core());
    std::atomic<bool> reached{true};
    std::thread waiter([&] { reached = queue->waitForWorkloadId(100); });
    while (queue->waitingThreads() == 0)
        std::this_thread::yield();
    queue.reset();
    waiter.join();
    EXPECT_FALSE(reached.load());
}

// The idle thread dispatches the library's idle pipeline while idle work is on, nothing while off.
TEST(LumoWorkloadQueue, TheIdleThreadDispatchesOnlyWhenAsked) {
    for (bool idleWork : {false, true}) {
        lumo_test::RecordingDevice device;
        Lumo::RenderWorker worker(&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT);
        Lumo::ShaderLibrary library(false, false);
        library.idleLayout = device.createPipelineLayout({});
        library.idlePipeline = device.createComputePipeline(varnel::RenderComputePipelineDesc());
        Lumo::SharedResources shared;
        shared.userConfig.idleWorkActive = idleWork;
        shared.userConfigChanged = false;
        shared.userConfigNeedsRebuild = false;
        WorkloadQueue queue;
        queue.frameRendererOverride = [](const WorkloadQueue::FrameArguments&) {};
        WorkloadQueue::Core core;
        core.worker = &worker;
        core.shaderLibrary = &library;
        core.shared = &shared;
        queue.setup(core);
        // The configuration reaches the idle switch with the next workload.
        fill(queue, 1, 0, 0);
        queue.advanceCursor();
        ASSERT_TRUE(queue.waitForWorkloadId(1));
        queue.waitForIdle();
        EXPECT_EQ(queue.idleActive.load(), idleWork);
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (idleWork && queue.idleDispatches.load() < 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        if (idleWork) {
            EXPECT_GE(queue.idleDispatches.load(), 3u);
        } else {
            std::this_thread::sleep_for(20ms);
            EXPECT_EQ(queue.idleDispatches.load(), 0u);
        }
        // The configuration change was applied.
        std::lock_guard<std::mutex> lock(shared.mutex);
        EXPECT_TRUE(shared.userConfigApplied);
        EXPECT_FALSE(shared.workloadSideFlag);
    }
}

} // namespace
