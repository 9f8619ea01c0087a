// The present thread's choice of source (tracked framebuffer, override, Skip Buffering history,
// fallback RDRAM image, nothing) and its loop over interpolated frames, on the recording device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "Lumo/native_target.h"
#include "Lumo/present_queue.h"
#include "Lumo/render_target.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "recording_device.h"

namespace {

using Lumo::Framebuffer;
using Lumo::PresentQueue;
using Lumo::RenderTarget;
using Lumo::RenderTargetKey;
using Lumo::VI;

// The images lie 0x100000 bytes apart and one 320x240 16-bit image takes 0x25800, so they cannot
// overlap. C is given to no framebuffer: it stands for an address that matches nothing.
constexpr uint32_t A = 0x100000;
constexpr uint32_t B = 0x200000;
constexpr uint32_t C = 0x300000;

// The origin is one line into the image: 320 pixels of 2 bytes make 640. The choice therefore has
// to find the framebuffer at `address` from an origin that is not equal to it. The spans hold
// start and end in their high and low halves: hStart runs from 108 to 748, 640 wide, and a scale
// of 0x200, half of 0x400, brings that to the 320 pixels the tests expect.
VI viAt(uint32_t address) {
    VI vi;
    vi.status = 0x2;
    vi.origin = address + 640;
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

// The order of the members matters: the swap chain and the worker take the device's address, so it
// is declared before them, and the queue comes last so that it is destroyed before everything its
// handles point to.
struct Fixture {
    lumo_test::RecordingInterface renderInterface;
    lumo_test::RecordingDevice device;
    lumo_test::RecordingSwapChain swapChain{&device};
    Lumo::ShaderLibrary library{false, false};
    Lumo::RenderWorker worker{&device, "Present Graphics", varnel::RenderCommandListType_DIRECT};
    Lumo::SharedResources shared;
    PresentQueue queue;

    // Only the handles are filled here. Most tests call chooseSource on their own thread; the
    // frame loop test alone goes on to call the queue's setup.
    Fixture() {
        device.recordTextures = true;
        library.setup(&renderInterface, &device);
        library.setupMultisamplingShaders(&renderInterface, &device, Lumo::MultisamplingDesc{});
        shared.framebufferManager.setNativeTargetFactory(
            [] { return std::make_unique<Lumo::NativeTarget>(); });
        PresentQueue::Handles& h = queue.handles();
        h.device = &device;
        h.swapChain = &swapChain;
        h.presentWorker = &worker;
        h.shared = &shared;
        h.shaderLibrary = &library;
    }

    // A tracked 320x240 16-bit framebuffer with a colour target that has a texture.
    Framebuffer& track(uint32_t address) {
        Framebuffer& fb = shared.framebufferManager.get(address, 2, 320, 240);
        // Nothing is drawn in these tests, so the usage that a draw would leave behind is set by
        // hand. The depth test overwrites it.
        fb.lastRenderTargetUsage = Framebuffer::UsageColor;
        RenderTarget* target = colorTarget(address);
        // resize works through the worker, so its command list is open around the call.
        worker.commandList->begin();
        target->resize(&worker, 320, 240);
        worker.commandList->end();
        return fb;
    }
    // The same key gives the same target, so tests can compare this pointer with the one in a
    // choice. The depth test differs only in the key's last value.
    RenderTarget* colorTarget(uint32_t address) {
        return shared.renderTargetManager.get(RenderTargetKey(address, 320, 2, 1), true);
    }

    // The lock goes in empty and must come back owning its mutex. It is local, so the mutex is
    // free again when this returns and a test may call choose twice. Mode 1 is the one that
    // consults the history; the default 0 does not.
    PresentQueue::SourceChoice choose(Lumo::PresentRequest& request, int32_t mode = 0) {
        PresentQueue::PresentSettings settings;
        settings.presentationMode = mode;
        std::unique_lock<std::mutex> lock;
        PresentQueue::SourceChoice choice = queue.chooseSource(request, settings, lock);
        // The chosen target is used under the shared rendering lock, whatever the choice.
        EXPECT_TRUE(lock.owns_lock());
        return choice;
    }
};

TEST(LumoPresentSources, TrackedFramebufferAndOverride) {
    struct Case {
        const char* name;
        bool hasOverride;
        uint32_t overrideAddress;
        uint32_t shown;
    };
    const Case cases[] = {
        {"the framebuffer at the VI address", false, 0, A},
        {"the override's framebuffer", true, B, B},
        {"an override without framebuffer: the VI's", true, C, A},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so that no VI history or displayed mark carries over from
        // the one before.
        Fixture f;
        f.track(A);
        f.track(B);
        Lumo::PresentRequest request;
        request.vi = viAt(A);
        request.hasOverride = c.hasOverride;
        request.overrideAddress = c.overrideAddress;
        const PresentQueue::SourceChoice choice = f.choose(request);
        ASSERT_NE(choice.shown, nullptr);
        EXPECT_EQ(choice.shown->address, c.shown);
        EXPECT_EQ(choice.target, f.colorTarget(c.shown));
        EXPECT_FALSE(choice.fallback);
        // Not drawn by the latest workload: one frame, presented directly.
        EXPECT_EQ(choice.frames, 1u);
        EXPECT_TRUE(choice.directHeld);
        EXPECT_EQ(f.queue.viHistory().current().vi, request.vi);
        EXPECT_EQ(f.queue.viHistory().current().framebufferWidth, 320u);
    }
}

TEST(LumoPresentSources, TheLatestWorkloadsFramebufferIsMarkedAndBringsItsFrames) {
    Fixture f;
    Framebuffer& a = f.track(A);
    Framebuffer& b = f.track(B);
    // B starts out marked, so the test also shows that choosing A clears an old mark and does not
    // just set a new one.
    b.displayed = true;
    // A being among these addresses is what makes it the latest workload's framebuffer: the frame
    // count then comes from the record, 3 here, where the test above got 1.
    f.shared.colorImageAddresses = {B, A};
    f.shared.records[0].framesTotal = 3;
    Lumo::PresentRequest request;
    request.vi = viAt(A);
    const PresentQueue::SourceChoice choice = f.choose(request);
    EXPECT_EQ(choice.shown, &a);
    EXPECT_TRUE(a.displayed);
    EXPECT_FALSE(b.displayed);
    EXPECT_EQ(choice.frames, 3u);
    EXPECT_FALSE(choice.directHeld);
}

TEST(LumoPresentSources, SkipBufferingTakesAFramebufferTheVIShowedMomentsAgo) {
    for (int32_t mode : {0, 1}) {
        for (bool withOverride : {false, true}) {
            SCOPED_TRACE(std::to_string(mode) + (withOverride ? " override" : ""));
            Fixture f;
            Framebuffer& a = f.track(A);
            Framebuffer& b = f.track(B);
            // The history learns that the VI showed B.
            Lumo::PresentRequest earlier;
            earlier.vi = viAt(B);
            // Called only for its effect on the history; the choice itself is dropped.
            f.choose(earlier, mode);
            f.shared.colorImageAddresses = {B, A};
            Lumo::PresentRequest request;
            request.vi = viAt(A);
            request.hasOverride = withOverride;
            // The override names the same framebuffer as the VI, so in mode 1 only the presence of
            // an override can turn the choice from B to A.
            request.overrideAddress = A;
            const PresentQueue::SourceChoice choice = f.choose(request, mode);
            const bool history = mode == 1 && !withOverride;
            EXPECT_EQ(choice.shown, history ? &b : &a);
            EXPECT_EQ(b.displayed, history);
            EXPECT_EQ(a.displayed, !history);
        }
    }
}

// Same steps as the mode 1 case without override above, which chose B. The earlier VI's scale is
// the only difference, so it alone must send the choice back to A.
TEST(LumoPresentSources, AnIncompatibleHistoryEntryDoesNotCount) {
    Fixture f;
    Framebuffer& a = f.track(A);
    f.track(B);
    Lumo::PresentRequest earlier;
    earlier.vi = viAt(B);
    earlier.vi.xScale = 0x400; // another scale: not compatible
    f.choose(earlier, 1);
    f.shared.colorImageAddresses = {B, A};
    Lumo::PresentRequest request;
    request.vi = viAt(A);
    EXPECT_EQ(f.choose(request, 1).shown, &a);
}

TEST(LumoPresentSources, AFramebufferLastDrawnAsDepthIsCopiedIntoItsColourTarget) {
    Fixture f;
    Framebuffer& a = f.track(A);
    // A second target for the same memory: address and width equal those of the colour target,
    // only the last value of the key differs.
    RenderTarget* depth = f.shared.renderTargetManager.get(RenderTargetKey(A, 320, 2, 2), true);
    f.worker.commandList->begin();
    depth->resize(&f.worker, 320, 240);
    f.worker.commandList->end();
    a.lastRenderTargetUsage = Framebuffer::UsageDepth;
    a.modifiedRect = Lumo::FixedRect(5, 6, 41, 83); // (1.25, 1.5) to (10.25, 20.75) pixels
    // Empties the log, so that the lines checked below come from the choice and not from the
    // setup.
    f.device.log.take();
    Lumo::PresentRequest request;
    request.vi = viAt(A);
    const PresentQueue::SourceChoice choice = f.choose(request);
    EXPECT_EQ(choice.target, f.colorTarget(A));
    auto& list = *static_cast<lumo_test::RecordingCommandList*>(f.worker.commandList.get());
    ASSERT_EQ(list.viewports.size(), 1u);
    // Rounded outward: (1, 1) to (11, 21).
    EXPECT_EQ(list.viewports[0].x, 1.0f);
    EXPECT_EQ(list.viewports[0].y, 1.0f);
    // Right edge 10.25 rounds up to 11, less the left edge 1, gives 10; likewise 20.75 becomes 21,
    // less 1, gives 20. Rounding inward would lose the partly covered pixels at the border.
    EXPECT_EQ(list.viewports[0].width, 10.0f);
    EXPECT_EQ(list.viewports[0].height, 20.0f);
    const std::vector<std::string> lines = f.device.log.take();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "drawInstanced 3 1 0 0"), lines.end());
    // The copy is executed and waited for inside the choice, not left to whoever uses the target.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "waitForCommandFence"), lines.end());
}

TEST(LumoPresentSources, WithoutATrackedFramebufferRDRAMIsShownThroughTheFallback) {
    struct Case {
        const char* name;
        bool debugSwitch;
        bool tracked;
    };
    for (const Case& c : {Case{"no framebuffer", false, false}, Case{"debug switch", true, true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // With the debug switch the framebuffer is tracked and would normally be shown, so the
        // fallback there is due to the switch alone.
        if (c.tracked) f.track(A);
        f.queue.debugSwitch = c.debugSwitch;
        Lumo::PresentRequest request;
        request.vi = viAt(A);
        // One whole image, 320 x 240 pixels of 2 bytes, 153600 bytes.
        request.ramCopy.assign(320 * 240 * 2, 0x5A);
        f.device.log.take();
        const PresentQueue::SourceChoice choice = f.choose(request);
        EXPECT_EQ(choice.shown, nullptr);
        EXPECT_TRUE(choice.fallback);
        EXPECT_TRUE(choice.directHeld);
        EXPECT_EQ(choice.frames, 1u);
        ASSERT_EQ(choice.target, f.colorTarget(A));
        // At least the image's size: the target may be larger, but its scale has to be 1 because
        // the RAM image is at native resolution.
        EXPECT_GE(choice.target->width, 320u);
        EXPECT_GE(choice.target->height, 240u);
        EXPECT_EQ(choice.target->resolutionScale, (Lumo::float2{1.0f, 1.0f}));
        EXPECT_EQ(choice.target->downsampleMultiplier, 1u);
        const std::vector<std::string> lines = f.device.log.take();
        // Cleared, then the RAM image drawn into it, in one execution.
        const auto clear = std::find(lines.begin(), lines.end(), "clearColor 0 0");
        ASSERT_NE(clear, lines.end());
        // The search starts at the clear, so a draw recorded before it would not satisfy the
        // check.
        EXPECT_NE(std::find(clear, lines.end(), "drawInstanced 3 1 0 0"), lines.end());
        EXPECT_EQ(f.queue.viHistory().current().framebufferWidth, 320u);
    }
}

TEST(LumoPresentSources, NothingToShow) {
    VI invisible = viAt(A);
    invisible.hStart = 0; // start 0: not visible
    VI zeroView = viAt(A);
    // Start and end are both 0x25, a span of zero lines.
    zeroView.vStart = 0x00250025;
    VI inverted = viAt(A);
    // Start 511, end 37: the difference is negative and, taken as unsigned, would become a huge
    // height.
    inverted.vStart = 0x01FF0025;
    VI blank = viAt(A);
    blank.status = 0x1;
    struct Case {
        const char* name;
        VI vi;
    };
    for (const Case& c : {Case{"invisible", invisible}, Case{"zero view", zeroView},
                          Case{"inverted spans", inverted}, Case{"blank pixel type", blank}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Lumo::PresentRequest request;
        request.vi = c.vi;
        // The RAM image is there in full, so it is the VI state and not missing data that leaves
        // nothing to show.
        request.ramCopy.assign(320 * 240 * 2, 0x5A);
        f.device.log.take();
        const PresentQueue::SourceChoice choice = f.choose(request);
        EXPECT_EQ(choice.target, nullptr);
        EXPECT_FALSE(choice.fallback);
        EXPECT_EQ(choice.frames, 1u);
        // Nothing uploaded or grown.
        for (const std::string& line : f.device.log.take()) {
            // rfind with position 0 can match only at the start of the line, so this is a prefix
            // test.
            EXPECT_EQ(line.rfind("createTexture", 0), std::string::npos) << line;
            EXPECT_EQ(line.rfind("executeCommandLists", 0), std::string::npos) << line;
        }
    }
}

// The present thread over a workload with interpolated frames: a scripted producer raises
// the frames ready (late, with pauses) or finishes early.
TEST(LumoPresentSources, FrameLoopFollowsTheProducer) {
    struct Case {
        const char* name;
        uint32_t samples;
        uint32_t total;
        uint32_t readyBeforeFinish; // frames the producer makes before it finishes
        // With one sample this is readyBeforeFinish + 1, since frame 0 needs no slot: 2 ready give
        // 3 presents. With several samples it is readyBeforeFinish itself.
        uint32_t presents;
        // The final framesPresented. It counts interpolated slots, so 3 frames with one sample end
        // at 2; when the producer finishes early it ends at the total instead, 4 although only 2
        // were presented.
        uint32_t published;
    };
    const Case cases[] = {
        // One sample: frame 0 is the shown framebuffer, then interpolated slots 0 and 1.
        {"all frames, late", 1, 3, 2, 3, 2},
        {"producer finishes early", 1, 4, 1, 2, 4},
        // Several samples: every frame is an interpolated slot.
        {"multisampled, all frames", 4, 3, 3, 3, 3},
        {"multisampled, finishes early", 4, 3, 1, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Framebuffer& a = f.track(A);
        (void)a;
        f.shared.renderTargetManager.multisampling.sampleCount = c.samples;
        // Without this, A would not count as drawn by the latest workload and the request would be
        // a single frame.
        f.shared.colorImageAddresses = {A};
        // Three slots cover every case: a total of 4 with one sample uses slots 0 to 2, and so
        // does a total of 3 with several.
        RenderTarget* slots[3];
        for (uint32_t k = 0; k < 3; ++k) {
            slots[k] = f.shared.renderTargetManager.get(RenderTargetKey(0x400000 + k, 320, 2, 1), true);
            f.worker.commandList->begin();
            slots[k]->resize(&f.worker, 320, 240);
            f.worker.commandList->end();
            f.shared.interpolatedTargets.push_back(slots[k]);
        }
        {
            // The record is complete before the request is posted below, so the present thread
            // cannot read an old total.
            std::lock_guard<std::mutex> lock(f.shared.recordsMutex);
            f.shared.records[0] = Lumo::FrameProgress{0, 0, c.total, false};
        }
        PresentQueue::Handles h = f.queue.handles();
        f.queue.setup(h);
        Lumo::PresentRequest& request = f.queue.writeRequest();
        request.vi = viAt(A);
        request.presentId = 1;
        // The request has to be filled in before this call, which hands it to the present thread.
        f.queue.advanceCursor();
        std::thread producer([&] {
            for (uint32_t ready = 1; ready <= c.readyBeforeFinish; ++ready) {
                // The pause gives the present thread time to run out of ready frames and wait for
                // the next one.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                {
                    // The count changes under the mutex that goes with the condition, so a waiter
                    // cannot check the old value and then miss the notification.
                    std::lock_guard<std::mutex> lock(f.shared.recordsMutex);
                    f.shared.records[0].framesReady = ready;
                }
                f.shared.recordsCondition.notify_all();
            }
            // This follows the last ready frame without a pause, so the present thread may see
            // both at once. The expected counts still include that frame: finishing must not drop
            // what is already ready.
            std::lock_guard<std::mutex> lock(f.shared.recordsMutex);
            f.shared.records[0].producerFinished = true;
            f.shared.recordsCondition.notify_all();
        });
        f.queue.waitForPresentId(1);
        f.queue.waitForIdle();
        // Joined before the checks, and in any case before the thread object goes: destroying a
        // joinable std::thread ends the program.
        producer.join();
        EXPECT_EQ(f.swapChain.presents.load(), c.presents);
        // Declared after the fixture, so the mutex is released before the queue and the shared
        // resources are destroyed.
        std::lock_guard<std::mutex> lock(f.shared.recordsMutex);
        EXPECT_EQ(f.shared.records[0].framesPresented, c.published);
    }
}

} // namespace
