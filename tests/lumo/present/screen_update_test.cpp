// The frame state's screen update: when a present request goes out and what it carries, the CPU
// write check of the displayed framebuffer, Present Early and the debugger pause. The present
// and workload queues run no threads here, so every request stays in the ring for inspection.
#include <gtest/gtest.h>

#include <cstring>

#include "Lumo/application_configurations.h"
#include "Lumo/native_target.h"
#include "Lumo/present_queue.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/state.h"
#include "Lumo/user_configuration.h"
#include "Lumo/workload_queue.h"
#include "recording_device.h"

namespace {

using Lumo::VI;

constexpr uint32_t A = 0x100000;

VI viAt(uint32_t address, uint32_t status = 0x2) {
    VI vi;
    vi.status = status;
    vi.origin = address + (status == 0x3 ? 1280 : 640);
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

struct Fixture {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(4 << 20);
    std::atomic<uint64_t> readable{4 << 20};
    uint32_t mi = 0;
    lumo_test::RecordingInterface renderInterface;
    lumo_test::RecordingDevice device;
    Lumo::ShaderLibrary library{false, false};
    Lumo::RenderWorker worker{&device, "Framebuffer Graphics", varnel::RenderCommandListType_DIRECT};
    Lumo::EnhancementConfiguration enhancement;
    Lumo::UserConfiguration user;
    Lumo::WorkloadQueue workloads;
    Lumo::PresentQueue presents;
    Lumo::State state{rdram.data(), &readable, &mi, nullptr};

    Fixture() {
        device.recordTextures = true;
        library.setup(&renderInterface, &device);
        Lumo::State::SetupRecord record;
        record.device = &device;
        record.framebufferWorker = &worker;
        record.shaderLibrary = &library;
        record.workloadQueue = &workloads;
        record.presentQueue = &presents;
        record.enhancementConfig = &enhancement;
        record.userConfig = &user;
        state.setup(record);
        state.framebufferManager.setNativeTargetFactory(
            [] { return std::make_unique<Lumo::NativeTarget>(); });
        enhancement.presentationMode = Lumo::EnhancementConfiguration::SkipBuffering;
    }

    // Updates the screen; true when a request went out (it is then the latest request).
    bool update(const VI& vi, bool presentEarly = false) {
        const uint64_t before = state.screenUpdateRequests;
        state.updateScreen(vi, presentEarly);
        return state.screenUpdateRequests != before;
    }
    void poke(uint32_t address, uint8_t value) { rdram[address ^ 3] = value; }
};

TEST(LumoScreenUpdate, RequestsGoOutWhenSomethingChanged) {
    Fixture f;
    const VI vi = viAt(A);
    EXPECT_TRUE(f.update(vi)); // the VI changed (from nothing)
    Lumo::PresentRequest& first = f.presents.latestRequest();
    EXPECT_EQ(first.vi, vi);
    EXPECT_EQ(first.presentId, 1u);
    EXPECT_EQ(first.ramCopy.size(), 320u * 240u * 2u);
    EXPECT_FALSE(f.update(vi)); // same VI, same RAM, no workload
    f.poke(A + 1000, 0x77);
    EXPECT_TRUE(f.update(vi)); // the RAM image changed
    EXPECT_EQ(f.presents.latestRequest().presentId, 2u);
    uint8_t copied = 0;
    std::memcpy(&copied, &f.presents.latestRequest().ramCopy[1000 ^ 3], 1);
    EXPECT_EQ(copied, 0x77);
    EXPECT_FALSE(f.update(vi));
    f.state.workloadCounter += 1; // a new workload alone presents nothing new
    EXPECT_FALSE(f.update(vi));
    EXPECT_TRUE(f.update(vi, true)); // present early is always sent
    const VI vi32 = viAt(A, 0x3);
    EXPECT_TRUE(f.update(vi32)); // the VI changed
    EXPECT_EQ(f.presents.latestRequest().ramCopy.size(), 320u * 240u * 4u);
}

TEST(LumoScreenUpdate, AnInvisibleVIReadsNoRAM) {
    Fixture f;
    VI vi = viAt(A);
    vi.hStart = 0;
    EXPECT_TRUE(f.update(vi));
    EXPECT_TRUE(f.presents.latestRequest().ramCopy.empty());
    f.poke(A + 8, 1);
    EXPECT_FALSE(f.update(vi));
}

TEST(LumoScreenUpdate, PresentEarlySkipsEightUpdatesAfterANewWorkload) {
    Fixture f;
    f.enhancement.presentationMode = Lumo::EnhancementConfiguration::PresentEarly;
    const VI vi = viAt(A);
    f.state.workloadCounter = 1;
    EXPECT_FALSE(f.update(vi)); // the full sync presented it
    for (int i = 1; i < 8; ++i) {
        f.poke(A + 4 * i, uint8_t(i));
        EXPECT_FALSE(f.update(vi)) << i;
    }
    f.poke(A + 64, 9);
    EXPECT_TRUE(f.update(vi)); // the eighth update without a new workload presents normally
    // With the present queue's debug switch the early presents are not in effect.
    f.presents.debugSwitch = true;
    f.state.workloadCounter = 2;
    f.poke(A + 68, 9);
    EXPECT_TRUE(f.update(vi));
}

TEST(LumoScreenUpdate, ACPUWriteIntoTheDisplayedFramebufferBecomesAWriteChanges) {
    struct Case {
        const char* name;
        uint32_t width;
        uint8_t siz;
        bool checked;
    };
    for (const Case& c : {Case{"matching", 320, 2, true}, Case{"other width", 640, 2, false},
                          Case{"other pixel size", 320, 3, false}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Lumo::Framebuffer& fb = f.state.framebufferManager.get(A, c.siz, c.width, 240);
        fb.ramCheckBytes = Lumo::Framebuffer::rowBytes(c.width, c.siz) * 240;
        f.state.framebufferManager.computeRAMHashes(f.state.rdram);
        const VI vi = viAt(A);
        f.update(vi);
        EXPECT_TRUE(f.presents.latestRequest().changes.empty());
        f.poke(A + 40, 0x12); // the CPU draws into the displayed image
        const uint64_t before = fb.ramHash;
        EXPECT_TRUE(f.update(vi));
        const Lumo::PresentRequest& request = f.presents.latestRequest();
        if (c.checked) {
            ASSERT_EQ(request.changes.size(), 1u);
            EXPECT_EQ(request.changes[0].kind, Lumo::FramebufferOperation::WriteChanges);
            EXPECT_EQ(request.changes[0].writeChanges.address, A);
            EXPECT_NE(f.presents.requestChangePool().find(request.changes[0].writeChanges.changePoolId),
                      nullptr);
            EXPECT_NE(fb.ramHash, before);
        } else {
            EXPECT_TRUE(request.changes.empty());
            EXPECT_EQ(fb.ramHash, before);
        }
    }
}

TEST(LumoScreenUpdate, DebuggerPauseRequeuesTheLastEntriesWithNewIds) {
    Fixture f;
    f.state.debugger.paused = true;
    // Nothing queued yet: the waits return at once and the empty slots before the cursors repeat.
    f.state.updateScreen(viAt(A), false);
    EXPECT_EQ(f.state.workloadCounter, 1u);
    EXPECT_EQ(f.state.presentCounter, 1u);
    const Lumo::Workload& workload = f.workloads.workloads[f.workloads.lastWorkloadIndex()];
    EXPECT_EQ(f.workloads.lastWorkloadIndex(), 3u);
    EXPECT_EQ(workload.workloadId, 1u);
    EXPECT_TRUE(workload.repeat);
    const Lumo::PresentRequest& request = f.presents.latestRequest();
    EXPECT_EQ(f.presents.latestRequestIndex(), 3);
    EXPECT_EQ(request.presentId, 1u);
    EXPECT_EQ(request.workloadId, 1u);
    EXPECT_EQ(request.keep.load(), 1u);
    EXPECT_EQ(f.state.screenUpdateRequests, 0u); // still paused: nothing new
    // Present early ignores the pause.
    EXPECT_TRUE(f.update(viAt(A), true));
}

} // namespace
