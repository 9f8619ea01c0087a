// The workload thread and the present thread on the same framebuffers (recording device): an
// output frame and the present's first frame hold the shared rendering lock; both threads run
// together over two framebuffers the video interface flips between, with target rebuilds in the
// middle (what `./dev tsan` runs under ThreadSanitizer); and the end of both while the present
// thread waits for a workload. A watchdog ends a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Lumo/native_target.h"
#include "Lumo/present_queue.h"
#include "Lumo/render_target.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/shared_resources.h"
#include "Lumo/workload_queue.h"
#include "recording_device.h"
#include "thread_watch.h"

namespace {

using Lumo::Framebuffer;
using Lumo::PresentQueue;
using Lumo::RenderTarget;
using Lumo::RenderTargetKey;
using Lumo::WorkloadQueue;

constexpr uint32_t Images[2] = {0x100000, 0x200000};

Lumo::VI viAt(uint32_t address) {
    Lumo::VI vi;
    vi.status = 0x2;
    vi.origin = address + 640;
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// A latch a thread blocks in until the test opens it; `inside` tells the test it got there.
struct Latch {
    std::mutex mutex;
    std::condition_variable condition;
    bool open = false;
    bool inside = false;

    void pass() {
        std::unique_lock<std::mutex> lock(mutex);
        inside = true;
        condition.notify_all();
        condition.wait(lock, [&] { return open; });
    }
    void waitInside() {
        std::unique_lock<std::mutex> lock(mutex);
        condition.wait(lock, [&] { return inside; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        condition.notify_all();
    }
};

// The recording device, a present and a workload worker, the shared resources and the two queues
// wired as the application wires them.
struct Rig {
    lumo_test::Watchdog watchdog{"renderer threads test"};
    lumo_test::RecordingInterface renderInterface;
    lumo_test::RecordingDevice device;
    lumo_test::RecordingSwapChain swapChain{&device};
    Lumo::ShaderLibrary library{false, false};
    Lumo::RenderWorker presentWorker{&device, "Present Graphics", varnel::RenderCommandListType_DIRECT};
    Lumo::RenderWorker workloadWorker{&device, "Workload Graphics", varnel::RenderCommandListType_DIRECT};
    Lumo::SharedResources shared;
    std::unique_ptr<WorkloadQueue> workloads = std::make_unique<WorkloadQueue>();
    std::unique_ptr<PresentQueue> presents = std::make_unique<PresentQueue>();
    uint64_t workloadCounter = 0;
    uint64_t presentCounter = 0;

    Rig() {
        device.recordTextures = true;
        library.setup(&renderInterface, &device);
        library.setupMultisamplingShaders(&renderInterface, &device, Lumo::MultisamplingDesc{});
        shared.framebufferManager.setNativeTargetFactory(
            [] { return std::make_unique<Lumo::NativeTarget>(); });
        shared.userConfig.resolution = Lumo::UserConfiguration::Resolution::Original;
        shared.userConfigChanged = false;
        shared.userConfigNeedsRebuild = false;
    }
    ~Rig() { end(); }

    // The application's order: the present thread is released from its workload wait and joined
    // first, then the workload thread.
    void end() {
        if (workloads) workloads->requestStop();
        if (presents) presents->stop();
        if (workloads) workloads->stop();
        workloads.reset();
        presents.reset();
    }

    void
    start(const std::function<void(const WorkloadQueue::FrameArguments&)>& frame,
          const std::function<void(varnel::RenderCommandList*, varnel::RenderFramebuffer*)>& hook = nullptr) {
        workloads->frameRendererOverride = frame;
        WorkloadQueue::Core core;
        core.shared = &shared;
        core.presentQueue = presents.get();
        workloads->setup(core);
        PresentQueue::Handles h;
        h.device = &device;
        h.swapChain = &swapChain;
        h.presentWorker = &presentWorker;
        h.shared = &shared;
        h.shaderLibrary = &library;
        WorkloadQueue* queue = workloads.get();
        h.waitForWorkload = [queue](uint64_t id) { return queue->waitForWorkloadId(id); };
        h.drawHook = hook;
        presents->setup(h);
    }

    // The frame state's full sync: one pair drawing `image`.
    void handOver(uint32_t image) {
        Lumo::Workload& w = workloads->writeWorkload();
        w.reset(0);
        w.addFramebufferPair(image, 0, 2, 320, 0);
        w.fbPairs[0].drawColorRect = Lumo::FixedRect(0, 0, 1280, 960);
        w.fbPairCount = 1;
        w.viRate = 60;
        w.viSize[0] = 320;
        w.viSize[1] = 240;
        w.workloadId = ++workloadCounter;
        w.presentId = presentCounter;
        w.repeat = false;
        workloads->advanceCursor();
    }
    // The frame state's screen update: the VI shows `image`.
    uint64_t present(uint32_t image) {
        Lumo::PresentRequest& r = presents->writeRequest();
        r.vi = viAt(image);
        r.presentId = ++presentCounter;
        r.workloadId = workloadCounter;
        presents->advanceCursor();
        return presentCounter;
    }

    // What renderFrame does to the shared framebuffers and targets: looks the pair's framebuffer
    // up (inserting it), grows its colour target and marks it drawn.
    void drawLikeAFrame(uint32_t image) {
        Framebuffer& fb = shared.framebufferManager.get(image, 2, 320, 240);
        RenderTarget* target = shared.renderTargetManager.get(RenderTargetKey(image, 320, 2, 1));
        workloadWorker.commandList->begin();
        target->resize(&workloadWorker, 320, 240);
        workloadWorker.commandList->end();
        fb.modifiedRect.merge(Lumo::FixedRect(0, 0, 1280, 960));
        fb.lastRenderTargetUsage = Framebuffer::UsageColor;
        fb.modificationStamp = shared.framebufferManager.nextWriteStamp();
    }
};

TEST(LumoRendererThreads, AnOutputFrameHoldsTheSharedRenderingLock) {
    Rig rig;
    Latch latch;
    rig.start([&](const WorkloadQueue::FrameArguments&) { latch.pass(); });
    rig.handOver(Images[0]);
    latch.waitInside();
    // The present thread's reads of the framebuffers wait for the frame.
    EXPECT_FALSE(rig.shared.renderingMutex.try_lock());
    latch.release();
    EXPECT_TRUE(rig.workloads->waitForWorkloadId(1));
}

TEST(LumoRendererThreads, ThePresentsFirstFrameIsDrawnUnderTheRenderingLock) {
    // The framebuffer the latest workload drew and the VI shows: a batch of one frame, which used
    // to be drawn without any lock while the workload thread went on.
    for (const bool drawnByTheLatestWorkload : {false, true}) {
        SCOPED_TRACE(drawnByTheLatestWorkload);
        Rig rig;
        rig.drawLikeAFrame(Images[0]);
        if (drawnByTheLatestWorkload) {
            rig.shared.colorImageAddresses = {Images[0]};
            rig.shared.records[0].framesTotal = 1;
        }
        Latch latch;
        rig.start([](const WorkloadQueue::FrameArguments&) {},
                  [&](varnel::RenderCommandList*, varnel::RenderFramebuffer*) { latch.pass(); });
        const uint64_t id = rig.present(Images[0]);
        latch.waitInside();
        EXPECT_FALSE(rig.shared.renderingMutex.try_lock());
        latch.release();
        rig.presents->waitForPresentId(id);
        EXPECT_EQ(rig.presents->presentedId(), id);
    }
}

TEST(LumoRendererThreads, PresentAndWorkloadThreadsOnTheSameFramebuffers) {
    // The producer hands workloads over and posts present requests as the frame state does; the
    // VI flips between two images; every 25th workload rebuilds every target (a resolution
    // change). Under ThreadSanitizer this is the race check of the two threads' shared state.
    Rig rig;
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> hooks{0};
    rig.start(
        [&](const WorkloadQueue::FrameArguments& args) {
            const auto& slots = args.current->slots;
            const uint32_t slot = slots.empty() ? 0 : slots.front();
            rig.drawLikeAFrame(rig.workloads->workloads[slot].fbPairs[0].colorAddress);
            frames.fetch_add(1);
        },
        [&](varnel::RenderCommandList*, varnel::RenderFramebuffer*) { hooks.fetch_add(1); });
    constexpr int Count = 300;
    uint64_t last = 0;
    for (int i = 0; i < Count; ++i) {
        const uint32_t image = Images[i & 1];
        if (i % 25 == 24) {
            std::lock_guard<std::mutex> lock(rig.shared.mutex);
            rig.shared.userConfigNeedsRebuild = true;
        }
        rig.handOver(image);
        last = rig.present(image);
    }
    rig.presents->waitForPresentId(last);
    EXPECT_EQ(rig.presents->presentedId(), last);
    EXPECT_TRUE(rig.workloads->waitForWorkloadId(Count));
    EXPECT_GE(frames.load(), uint64_t(Count));
    EXPECT_GT(hooks.load(), 0u);
    rig.end();
    EXPECT_EQ(lumo_test::countThreads("Lumo Present"), 0);
    EXPECT_EQ(lumo_test::countThreads("Lumo Workload"), 0);
}

TEST(LumoRendererThreads, EndingWhileThePresentThreadWaitsForAWorkload) {
    // The present thread waits inside the workload queue for a workload that never comes: the end
    // releases it, joins it, and only then the workload queue goes.
    for (int round = 0; round < 20; ++round) {
        Rig rig;
        rig.start([](const WorkloadQueue::FrameArguments&) {});
        Lumo::PresentRequest& r = rig.presents->writeRequest();
        r.vi = viAt(Images[0]);
        r.presentId = 1;
        r.workloadId = 1000;
        rig.presents->advanceCursor();
        while (rig.workloads->waitingThreads() == 0)
            std::this_thread::yield();
        rig.end();
        EXPECT_EQ(lumo_test::countThreads("Lumo Present"), 0);
    }
}

} // namespace
