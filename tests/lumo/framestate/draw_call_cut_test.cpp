// Draw-call cuts of the frame state: when pending triangles become a draw call, what the call
// carries, the pair's bookkeeping, S2D groups, the projection light accumulator and the
// extended draw mode, driven as short display-list sequences.
#include <gtest/gtest.h>

#include <cmath>

#include "frame_state_driver.h"

namespace {

using Lumo::DrawAttribute;
using lumo_test::FrameStateDriver;

constexpr uint32_t Bit(DrawAttribute a) {
    return 1u << uint32_t(a);
}

TEST(LumoFrameStateCuts, DrawCallsAreCutExactlyWhenMarksMeetNewTriangles) {
    struct Case {
        const char* name;
        void (*run)(FrameStateDriver&);
        std::vector<uint32_t> triangles; // per draw call, after a final flush
    };
    const Case cases[] = {
        {"marks alone draw nothing", [](FrameStateDriver& d) { d.primColor(1, 0, 0, 1); }, {}},
        {"one run of triangles", [](FrameStateDriver& d) { d.triangles(3); }, {3}},
        {"triangles without changes merge",
         [](FrameStateDriver& d) {
             d.triangles(1);
             d.triangles(2);
             d.rectangle();
         },
         {5}},
        {"a change between draws cuts",
         [](FrameStateDriver& d) {
             d.triangles(1);
             d.primColor(1, 0, 0, 1);
             d.triangles(2);
         },
         {1, 2}},
        {"several marks make one cut",
         [](FrameStateDriver& d) {
             d.triangles(1);
             d.primColor(1, 0, 0, 1);
             d.envColor(0, 1, 0, 1);
             d.geometryMode(4);
             d.triangles(1);
         },
         {1, 1}},
        {"marks after the last draw make no call",
         [](FrameStateDriver& d) {
             d.triangles(4);
             d.primColor(1, 0, 0, 1);
         },
         {4}},
        {"a direct flush cuts without marks",
         [](FrameStateDriver& d) {
             d.triangles(1);
             d.state.flush();
             d.triangles(1);
         },
         {1, 1}},
        {"flushing nothing twice adds nothing",
         [](FrameStateDriver& d) {
             d.state.flush();
             d.triangles(2);
             d.state.flush();
             d.state.flush();
         },
         {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameStateDriver d;
        d.colorImage(0x100000);
        d.projection(Lumo::Projection::Perspective);
        c.run(d);
        d.fullSyncFlush();
        std::vector<uint32_t> triangles;
        for (const Lumo::DrawCall& call : d.drawCalls())
            triangles.push_back(call.status.triangleCount);
        EXPECT_EQ(triangles, c.triangles);
    }
}

TEST(LumoFrameStateCuts, AResetRefreshesEveryPartAtTheFirstDraw) {
    FrameStateDriver d;
    d.rdp().keyCenter[0] = 0.25f;
    d.rdp().convertK[2] = 42;
    d.rdp().combine[0] = 0x12345678;
    d.rdp().fillColor[0] = 0xFFFE;
    d.rsp().geometryMode = 0x205;
    // Set without marks: only the reset's full mask brings them in.
    d.triangles(1);
    d.fullSyncFlush();
    const Lumo::DrawStatus s = d.drawCalls().at(0).status;
    EXPECT_EQ(s.keyCenter[0], 0.25f);
    EXPECT_EQ(s.convertK[2], 42);
    EXPECT_EQ(s.combine[0], 0x12345678u);
    EXPECT_EQ(s.fillColor, 0xFFFEu);
    EXPECT_EQ(s.geometryMode, 0x205u);
    EXPECT_EQ(s.attributesChanged, 0u); // cut by the full sync, nothing marked since
    EXPECT_EQ(d.state.changedAttributes, 0u);

    // A value changed without its mark stays out of the next call.
    // The mask a call records is the one that cut it.
    d.triangles(1);
    d.rdp().fillColor[0] = 0x1;
    d.primColor(1, 1, 1, 1);
    d.triangles(1);
    d.fullSyncFlush();
    const std::vector<Lumo::DrawCall> calls = d.drawCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].status.attributesChanged, Bit(DrawAttribute::PrimColor));
    EXPECT_EQ(calls[2].status.fillColor, 0xFFFEu);
    EXPECT_EQ(calls[2].status.primColor.x, 1.0f);
}

TEST(LumoFrameStateCuts, FlushRecordsTheCallAndKeepsThePairsBookkeeping) {
    FrameStateDriver d;
    d.colorImage(0x200000);
    d.projection(Lumo::Projection::Rectangle);
    d.rsp().noN = 1;
    d.rsp().cullBothMask = 0x600;
    d.rsp().smoothShadingMask = 0x200000;
    d.otherMode(0x300000 | (2u << 6), 0x10); // fill cycle, dither mode 2; Z compare
    d.rectangle();
    d.state.drawStatus.dsdx = 1024; // the rectangle command's steps
    d.state.drawStatus.minWorldIndex = 3;
    d.state.drawStatus.maxWorldIndex = 5;
    d.fullSyncFlush();

    Lumo::Workload& w = d.workload();
    ASSERT_EQ(w.fbPairCount, 1u);
    const Lumo::FramebufferPair& pair = w.fbPairs[0];
    EXPECT_EQ(pair.colorAddress, 0x200000u);
    EXPECT_TRUE(pair.depthRead);
    EXPECT_FALSE(pair.depthWrite);
    EXPECT_TRUE(pair.allDrawsAreFillRectangles);
    EXPECT_EQ(pair.ditherCounters[2], 1u);
    EXPECT_EQ(pair.drawCallCount, 1u);
    const Lumo::DrawStatus& s = pair.projections[0].drawCalls[0].status;
    EXPECT_EQ(s.noN, 1);
    EXPECT_EQ(s.cullMask, 0x600u);
    EXPECT_EQ(s.smoothShadingMask, 0x200000u);
    EXPECT_EQ(s.callIndex, 0u);
    EXPECT_EQ(s.triangleCount, 2u);
    EXPECT_EQ(s.dsdx, 1024);
    // The pending part is back to its start.
    EXPECT_EQ(d.state.drawStatus.triangleCount, 0u);
    EXPECT_EQ(d.state.drawStatus.dsdx, 0);
    EXPECT_EQ(d.state.drawStatus.minIndex, 0xFFFF);
    EXPECT_EQ(d.state.drawStatus.maxIndex, 0);
    EXPECT_EQ(s.minWorldIndex, 3);
    EXPECT_EQ(s.maxWorldIndex, 5);
    EXPECT_EQ(d.state.drawStatus.minWorldIndex, 0xFFFF);
    EXPECT_EQ(d.state.drawStatus.maxWorldIndex, 0);

    // Call indices follow the workload's counter across pairs; a Z-update draw in a perspective
    // projection ends the pair's all-fill-rectangles run.
    d.otherMode(0, 0x20);
    d.triangles(1);
    d.colorImage(0x300000);
    d.triangles(1);
    d.fullSyncFlush();
    EXPECT_EQ(w.drawCallCount, 3u);
    EXPECT_TRUE(w.fbPairs[0].depthWrite);
    EXPECT_EQ(w.fbPairs[0].projections[0].drawCalls[1].status.callIndex, 1u);
    ASSERT_EQ(w.fbPairCount, 2u);
    EXPECT_EQ(w.fbPairs[1].projections[0].drawCalls[0].status.callIndex, 2u);
    // The new pair's first draw refreshed on the framebuffer change: no other part was marked.
    EXPECT_EQ(d.state.changedAttributes, 0u);
}

TEST(LumoFrameStateCuts, TrianglesBeforeAnyColourImageGetAPairAndAProjection) {
    FrameStateDriver d;
    d.rdp().colorImage = {0x80000, 0, 2, 320};
    d.triangles(2); // no colour image command, no projection
    d.fullSyncFlush();
    Lumo::Workload& w = d.workload();
    ASSERT_EQ(w.fbPairCount, 1u);
    EXPECT_EQ(w.fbPairs[0].colorAddress, 0x80000u);
    ASSERT_EQ(w.fbPairs[0].projectionCount, 1u);
    EXPECT_EQ(w.fbPairs[0].projections[0].type, Lumo::Projection::Triangle);
    EXPECT_EQ(w.fbPairs[0].projections[0].drawCallCount, 1u);
}

TEST(LumoFrameStateCuts, S2DGroupsRecordTheirDrawCalls) {
    FrameStateDriver d;
    d.colorImage(0x100000);
    d.projection(Lumo::Projection::Rectangle);
    d.rectangle();
    // A new command flushes what was pending; the same key again does not.
    d.state.beginS2DCommand(0x1234);
    EXPECT_EQ(d.workload().drawCallCount, 1u);
    d.rectangle();
    d.state.beginS2DCommand(0x1234);
    EXPECT_EQ(d.state.drawStatus.triangleCount, 2u);
    d.primColor(1, 0, 0, 1);
    d.rectangle();
    d.state.endS2DCommand();
    // A group that made no draw call is not recorded, also under key 0; ending twice is harmless.
    d.state.beginS2DCommand(0);
    d.state.flush();
    d.state.endS2DCommand();
    d.state.endS2DCommand();
    // Key 0 still opens a group.
    d.state.beginS2DCommand(0);
    d.rectangle();
    d.state.endS2DCommand();

    const std::vector<Lumo::S2DCommandRecord>& records = d.workload().s2dCommands;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pairIndex, 0u);
    EXPECT_EQ(records[0].projectionIndex, 0u);
    EXPECT_EQ(records[0].firstDrawCall, 1u);
    EXPECT_EQ(records[0].drawCallCount, 2u);
    EXPECT_EQ(records[0].command, reinterpret_cast<const void*>(uintptr_t(0x1234)));
    EXPECT_EQ(records[1].firstDrawCall, 3u);
    EXPECT_EQ(records[1].drawCallCount, 1u);
    EXPECT_EQ(records[1].command, nullptr);
}

TEST(LumoFrameStateCuts, LightsAccumulatePerProjection) {
    FrameStateDriver d;
    d.colorImage(0x100000);
    d.projection(Lumo::Projection::Perspective);
    // Two lights from one direction, one point light, then the ambient light.
    d.light(0, 255, 0, 0, 127, 0, 0);
    d.light(1, 0, 255, 0, 127, 0, 0);
    d.light(2, 255, 255, 255, 0, 127, 0, true);
    d.light(3, 51, 102, 153, 0, 0, 0);
    d.lightCount(3);
    d.triangles(1);
    d.fullSyncFlush();
    Lumo::Projection& projection = d.workload().fbPairs[0].projections[0];
    ASSERT_EQ(projection.lightAccumulator.size(), 2u);
    const Lumo::Projection::LightEntry& merged = projection.lightAccumulator[0];
    EXPECT_FLOAT_EQ(merged.direction[0], 1.0f);
    EXPECT_FLOAT_EQ(merged.weight, 2.0f);
    EXPECT_FLOAT_EQ(merged.colorSum[0], 1.0f);
    EXPECT_FLOAT_EQ(merged.colorSum[1], 1.0f);
    EXPECT_FLOAT_EQ(projection.lightAccumulator[1].weight, 3.0f); // the point light, not skipped
    EXPECT_FLOAT_EQ(projection.ambientSum[0], 0.2f);
    EXPECT_FLOAT_EQ(projection.ambientSum[2], 0.6f);
    EXPECT_EQ(projection.ambientCount, 1u);

    // Point lighting on (microcode and geometry mode bit 0x00400000): point lights are skipped.
    d.rsp().pointLightingAllowed = true;
    d.geometryMode(0x00400000);
    d.triangles(1);
    d.fullSyncFlush();
    ASSERT_EQ(projection.lightAccumulator.size(), 2u);
    EXPECT_FLOAT_EQ(projection.lightAccumulator[0].weight, 4.0f);
    EXPECT_FLOAT_EQ(projection.lightAccumulator[1].weight, 3.0f);
    EXPECT_EQ(projection.ambientCount, 2u);

    // No lights: nothing accumulates.
    d.lightCount(0);
    d.triangles(1);
    d.fullSyncFlush();
    EXPECT_EQ(projection.ambientCount, 2u);
}

TEST(LumoFrameStateCuts, ExtendedDrawModeCountsTestedVertices) {
    FrameStateDriver d;
    d.colorImage(0x100000);
    d.projection(Lumo::Projection::Perspective);
    auto mode = [&](uint8_t m) {
        d.rsp().extendedDrawMode = m;
        d.mark(DrawAttribute::Extended);
    };
    d.triangles(5); // mode 0 before any run: nothing
    mode(1);
    d.triangles(2); // starts the run
    mode(0);
    d.triangles(3); // counted: 9
    d.primColor(1, 0, 0, 1);
    d.triangles(1); // counted: 3
    mode(2);
    d.triangles(4); // ends the run
    mode(0);
    d.triangles(6);
    d.fullSyncFlush();
    EXPECT_EQ(d.workload().testZIndexCount, 12u);
}

} // namespace
