// Rectangle auto-alignment over hand-built framebuffer pairs.
#include <gtest/gtest.h>

#include "Lumo/switches.hpp"
#include "frame_state_driver.h"

namespace {

using Lumo::DrawCall;
using Lumo::FixedRect;
using Lumo::FramebufferPair;
using Lumo::Projection;

// Pixels to 10.2.
FixedRect px(int32_t l, int32_t t, int32_t r, int32_t b) {
    // Pixel 10 becomes 40. Edges are therefore multiples of 4, and finer positions need FixedRect
    // directly.
    return FixedRect(l * 4, t * 4, r * 4, b * 4);
}

// Builds a framebuffer pair without the driver, so that alignRectangles can be called on it alone.
// projection() must come before draw(), since draw() looks at the last projection to choose the
// field it fills. An origin of 2048 in the tests means not anchored, 0 anchored to the left edge
// and 1024 to the right edge.
struct Pair {
    FramebufferPair pair;
    Pair() { pair.reset(); }
    void projection(int32_t type) { pair.addProjection(0, type); }
    // A draw with its rectangle (Rectangle projections) or bounds (Orthographic ones).
    void draw(const FixedRect& rect, FixedRect scissor = px(0, 0, 320, 240)) {
        DrawCall call;
        // Only Orthographic draws get bounds; Perspective and Triangle draws store the rectangle
        // as well.
        if (pair.lastProjection().type == Projection::Orthographic) {
            call.status.bounds = rect;
        } else {
            call.status.rectangle = rect;
        }
        call.status.scissor = scissor;
        pair.addDrawCall(call);
    }
    // Indices follow the order of the projection() and draw() calls, and draws count from 0 within
    // each projection.
    const Lumo::DrawStatus& status(uint32_t projection, uint32_t draw) {
        return pair.projections[projection].drawCalls[draw].status;
    }
};

TEST(LumoRectAlignment, GroupsAnchorToTheirThird) {
    lumo_test::FrameStateDriver d;
    struct Case {
        const char* name;
        FixedRect a, b;
        uint16_t originA, originB;
    };
    // At width 320 the thirds end at about 106.7 and 213.3 pixels, and a group's centre decides:
    // 250 to 300 has centre 275 and goes right, 100 to 130 has centre 115 and stays in the middle.
    // Joined, 10 to 316 has centre 163; apart, its left part has centre 55 and anchors left, while
    // the right part has centre 210.5 and just stays in the middle.
    const Case cases[] = {
        {"left third", px(10, 10, 40, 20), px(145, 100, 175, 110), 0, 2048},
        {"right third", px(250, 10, 300, 20), px(100, 100, 130, 110), 1024, 2048},
        {"4 px apart join: centre of both", px(10, 10, 100, 20), px(104, 10, 316, 20), 2048, 2048},
        {"5 px apart: judged alone", px(10, 10, 100, 20), px(105, 10, 316, 20), 0, 2048},
        {"4 px apart vertically join", px(10, 10, 40, 20), px(10, 24, 40, 30), 0, 0},
        {"full width never anchored", px(2, 10, 318, 20), px(250, 100, 300, 110), 2048, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        p.projection(Projection::Rectangle);
        p.draw(c.a);
        p.draw(c.b);
        d.state.alignRectangles(p.pair, 320);
        EXPECT_EQ(p.status(0, 0).rectangleLeftOrigin, c.originA);
        EXPECT_EQ(p.status(0, 0).rectangleRightOrigin, c.originA);
        EXPECT_EQ(p.status(0, 1).rectangleLeftOrigin, c.originB);
    }
}

TEST(LumoRectAlignment, CentresOnTheThirdsStayUnanchored) {
    lumo_test::FrameStateDriver d;
    // Width 300: W = 1200, thirds at 400 and 800 quarter pixels.
    for (int32_t centre : {400, 800, 399, 801}) {
        SCOPED_TRACE(centre);
        Pair p;
        p.projection(Projection::Rectangle);
        // Given in quarter pixels because px() can only produce even centres, and 399 and 801 are
        // needed to step just past each third.
        p.draw(FixedRect(centre - 40, 40, centre + 40, 80));
        d.state.alignRectangles(p.pair, 300);
        // Both comparisons are strict: a centre exactly on a third belongs to the middle.
        const uint16_t expected = centre == 399 ? 0 : centre == 801 ? 1024 : 2048;
        EXPECT_EQ(p.status(0, 0).rectangleLeftOrigin, expected);
    }
}

TEST(LumoRectAlignment, OnlyDrawsAfterTheLastPerspectiveTakePart) {
    lumo_test::FrameStateDriver d;
    Pair p;
    p.projection(Projection::Orthographic);
    p.draw(px(10, 10, 40, 20));
    p.projection(Projection::Perspective);
    p.draw(px(10, 10, 40, 20));
    p.projection(Projection::Orthographic);
    p.draw(px(10, 10, 40, 20), px(0, 0, 320, 240)); // full-width scissor
    p.projection(Projection::Triangle);
    p.draw(px(10, 10, 40, 20));
    d.state.alignRectangles(p.pair, 320);
    // Lies before the Perspective projection, so it stays unanchored although its bounds equal
    // those of the draw anchored below.
    EXPECT_EQ(p.status(0, 0).geometryOrigin, 2048);
    EXPECT_EQ(p.status(2, 0).geometryOrigin, 0);
    // A full-width scissor gets a different origin for each edge, left for the left one and right
    // for the right one, so it keeps spanning the whole width.
    EXPECT_EQ(p.status(2, 0).scissorLeftOrigin, 0);
    EXPECT_EQ(p.status(2, 0).scissorRightOrigin, 1024);
    // Comes after the Perspective projection, but a Triangle projection takes no part.
    EXPECT_EQ(p.status(3, 0).geometryOrigin, 2048);

    // A pair whose last projection is Perspective, and width 0: nothing changes.
    Pair q;
    q.projection(Projection::Rectangle);
    q.draw(px(10, 10, 40, 20));
    q.projection(Projection::Perspective);
    q.draw(px(10, 10, 40, 20));
    d.state.alignRectangles(q.pair, 320);
    EXPECT_EQ(q.status(0, 0).rectangleLeftOrigin, 2048);
    Pair r;
    r.projection(Projection::Rectangle);
    r.draw(px(10, 10, 40, 20));
    d.state.alignRectangles(r.pair, 0);
    EXPECT_EQ(r.status(0, 0).rectangleLeftOrigin, 2048);
}

TEST(LumoRectAlignment, DrawsWithOriginsOrNullRectanglesAndNarrowScissorsAreLeft) {
    lumo_test::FrameStateDriver d;
    Pair p;
    p.projection(Projection::Rectangle);
    p.draw(px(10, 10, 40, 20), px(0, 0, 160, 240)); // scissor not full width
    p.draw(FixedRect());                            // null
    p.draw(px(10, 100, 40, 120));
    // Written through the pair because status() returns a const reference. The rectangle itself
    // lies in the left third, so only the origin already set can hold it back.
    p.pair.projections[0].drawCalls[2].status.rectangleLeftOrigin = 1024; // already has one
    d.state.alignRectangles(p.pair, 320);
    // The narrow scissor does not stop the rectangle from being anchored; just the scissor's own
    // origins stay as they were.
    EXPECT_EQ(p.status(0, 0).rectangleLeftOrigin, 0);
    EXPECT_EQ(p.status(0, 0).scissorLeftOrigin, 2048);
    EXPECT_EQ(p.status(0, 1).rectangleLeftOrigin, 2048);
    EXPECT_EQ(p.status(0, 2).rectangleLeftOrigin, 1024);
    // The right origin stays unset too: one origin already present excludes the whole rectangle,
    // not only that edge.
    EXPECT_EQ(p.status(0, 2).rectangleRightOrigin, 2048);
}

TEST(LumoRectAlignment, RunsWhenAPairClosesWithTheSwitchOn) {
    for (int on : {0, 1}) {
        SCOPED_TRACE(on);
        lumo_test::FrameStateDriver d;
        d.emulatorConfig.framebufferRenderToRAM = false;
        Lumo::setRectAutoAlignment(on);
        d.colorImage(0x100000);
        d.projection(Projection::Rectangle);
        d.rectangle();
        // Set before the flush, so the recorded draw carries it. Its centre at pixel 25 is in the
        // left third of any image wider than 75 pixels.
        d.state.drawStatus.rectangle = px(10, 10, 40, 20);
        d.fullSyncFlush();
        // Closing the pair is what triggers the alignment here; the test never calls
        // alignRectangles itself.
        d.state.submitFramebufferPair(FramebufferPair::ColorImageChanged);
        EXPECT_EQ(d.workload().fbPairs[0].projections[0].drawCalls[0].status.rectangleLeftOrigin,
                  on ? 0 : 2048);
    }
    // The switch is not part of the driver, so it would stay on for later tests. The check above
    // is an EXPECT, so a failure still reaches this line.
    Lumo::setRectAutoAlignment(0);
}

} // namespace
