// The host's dummy fill workload through the display processor and the frame state, with render
// to RAM off: one pair over the 320 x 240 buffer, submitted as its own workload.
#include <gtest/gtest.h>

#include "Lumo/rdp.h"
#include "frame_state_driver.h"

namespace {

using Lumo::FramebufferPair;
using Lumo::Projection;

constexpr uint32_t Buffer = 0x200000;

struct Driver : lumo_test::FrameStateDriver {
    Driver() { emulatorConfig.framebufferRenderToRAM = false; }
    Lumo::VI viAt(uint32_t address) const {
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
};

TEST(LumoDummyFill, OneFillPairIsSubmittedAndItsImageKept) {
    Driver d;
    Lumo::runDummyFillWorkload(d.state, Buffer);
    const Lumo::Workload& w = d.queue.workloads[0];
    ASSERT_EQ(w.fbPairCount, 1u);
    const FramebufferPair& pair = w.fbPairs[0];
    EXPECT_EQ(pair.colorAddress, Buffer);
    EXPECT_EQ(pair.colorWidth, 320);
    EXPECT_EQ(pair.colorSiz, 2);
    ASSERT_EQ(pair.projectionCount, 1u);
    EXPECT_EQ(pair.projections[0].type, Projection::Rectangle);
    ASSERT_EQ(pair.projections[0].drawCallCount, 1u);
    const Lumo::DrawStatus& draw = pair.projections[0].drawCalls[0].status;
    EXPECT_EQ(draw.rectangle, Lumo::FixedRect(0, 0, 1279, 959));
    EXPECT_EQ(draw.triangleCount, 2u);
    EXPECT_EQ(draw.otherModeHigh, 0x382C30u);
    EXPECT_EQ(pair.flushReason, uint32_t(FramebufferPair::AllDisplayListsProcessed));
    EXPECT_EQ(w.workloadId, 1u);
    EXPECT_EQ(d.queue.writeCursor(), 1u);
    const Lumo::Framebuffer* fb = d.state.framebufferManager.find(Buffer);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->width, 320u);
    EXPECT_EQ(fb->height, 240u);
    EXPECT_EQ(fb->ramCheckBytes, 153600u); // 320 x 240 x 2: not one row more
    // The VI shows the buffer: the first update presents, and the zeroed RDRAM under the image the
    // GPU drew is not written over it.
    const Lumo::VI vi = d.viAt(Buffer);
    for (int i = 0; i < 4; ++i)
        d.state.updateScreen(vi, false);
    EXPECT_EQ(d.state.screenUpdateRequests, 1u);
    const Lumo::PresentRequest& request = d.presents.latestRequest();
    EXPECT_EQ(request.workloadId, 1u);
    EXPECT_TRUE(request.changes.empty());
    // The next dummy workload is the second, again one pair.
    Lumo::runDummyFillWorkload(d.state, Buffer);
    EXPECT_EQ(d.queue.workloads[1].workloadId, 2u);
    EXPECT_EQ(d.queue.workloads[1].fbPairCount, 1u);
}

TEST(LumoDummyFill, ThePlaceholderBuffersAreMaskedAndDoNotTouchEachOther) {
    // The host alternates 0x80700000 and 0x80725800: KSEG addresses, 320 x 240 x 2 bytes apart.
    Driver d;
    Lumo::runDummyFillWorkload(d.state, 0x80700000);
    Lumo::runDummyFillWorkload(d.state, 0x80725800);
    EXPECT_EQ(d.queue.workloads[0].fbPairs[0].colorAddress, 0x700000u);
    EXPECT_EQ(d.queue.workloads[1].fbPairs[0].colorAddress, 0x725800u);
    const Lumo::Framebuffer* first = d.state.framebufferManager.find(0x700000);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->endAddress, 0x725800u);
}

} // namespace
