// Fixed-point rectangles: the reset rectangle, the set operations and the pixel rounding.
#include <gtest/gtest.h>

#include <climits>

#include "Lumo/fixed_rect.h"

namespace {

using Lumo::FixedRect;

// Checks rectangles given by two corners in quarter-pixel units. The degenerate states come first
// because the set operations produce and accept them: an intersection may be inverted, and a merge
// can start from the reset rectangle. The later tests cover rounding edges to whole pixels, which
// scaling does too.
TEST(LumoFixedRect, ResetRectangleIsNullEmptyAndNeutralForMerge) {
    FixedRect reset;
    EXPECT_EQ(reset, FixedRect(INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN));
    EXPECT_TRUE(reset.isNull());
    EXPECT_TRUE(reset.isEmpty());
    FixedRect r(4, 8, 40, 80);
    FixedRect merged;
    merged.merge(r);
    EXPECT_EQ(merged, r);
    r.reset();
    EXPECT_EQ(r, FixedRect());
}

TEST(LumoFixedRect, EmptinessAndNullness) {
    struct Case {
        FixedRect r;
        bool empty, null;
    } cases[] = {
        {{0, 0, 4, 4}, false, false}, {{0, 0, 0, 4}, true, false}, // zero width: empty, not null
        {{0, 0, 4, 0}, true, false},  {{5, 0, 4, 4}, true, true},
        {{0, 5, 4, 4}, true, true},   {{-8, -8, -4, -4}, false, false}, // signed comparisons
    };
    // Null means a lower-right edge lies before its upper-left edge; empty also takes in equal
    // edges. A null rectangle is therefore empty as well, but {0, 0, 0, 4} is empty without being
    // null.
    for (const Case& c : cases) {
        EXPECT_EQ(c.r.isEmpty(), c.empty) << c.r.ulx << "," << c.r.uly << "," << c.r.lrx << "," << c.r.lry;
        EXPECT_EQ(c.r.isNull(), c.null) << c.r.ulx << "," << c.r.uly << "," << c.r.lrx << "," << c.r.lry;
    }
}

TEST(LumoFixedRect, SetOperations) {
    struct Case {
        FixedRect a, b, intersection;
    } cases[] = {
        {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}},
        {{0, 0, 10, 10}, {20, 20, 30, 30}, {20, 20, 10, 10}}, // disjoint: null, not the reset one
        {{0, 0, 10, 10}, FixedRect(), FixedRect()},
        {FixedRect(), {0, 0, 10, 10}, FixedRect()},
        {{0, 0, 10, 10}, {10, 0, 20, 10}, {10, 0, 10, 10}}, // touching: zero area
    };
    for (const Case& c : cases) {
        // The result takes the larger upper-left and the smaller lower-right coordinates and is
        // not normalised, so callers must test it with isNull or isEmpty before using its size.
        const FixedRect i = c.a.intersection(c.b);
        EXPECT_EQ(i, c.intersection) << i.ulx << "," << i.uly << "," << i.lrx << "," << i.lry;
    }
    EXPECT_TRUE(FixedRect(0, 0, 10, 10).intersection(FixedRect(20, 20, 30, 30)).isNull());

    FixedRect m(0, 0, 10, 10);
    m.merge(FixedRect(-5, 3, 4, 30));
    EXPECT_EQ(m, FixedRect(-5, 0, 10, 30));
}

TEST(LumoFixedRect, ContainmentIsInclusive) {
    const FixedRect r(0, 0, 10, 10);
    struct Case {
        int32_t x, y;
        bool inside;
    } points[] = {{0, 0, true}, {10, 10, true}, {5, 5, true}, {11, 5, false}, {-1, 5, false}, {5, 11, false}};
    for (const Case& p : points)
        EXPECT_EQ(r.containsPoint(p.x, p.y), p.inside) << p.x << "," << p.y;
    EXPECT_FALSE(FixedRect(10, 10, 0, 0).containsPoint(5, 5));
    EXPECT_FALSE(FixedRect().containsPoint(0, 0));
    EXPECT_TRUE(r.containsRect(FixedRect(0, 0, 10, 10)));
    EXPECT_TRUE(r.containsRect(FixedRect(2, 2, 8, 8)));
    EXPECT_FALSE(r.containsRect(FixedRect(2, 2, 11, 8)));
}

TEST(LumoFixedRect, PixelRounding) {
    struct Case {
        int32_t v;
        int32_t down, up;
    } cases[] = {{5, 1, 2}, {4, 1, 1}, {0, 0, 0}, {-1, -1, 0}, {-4, -1, -1}, {-5, -2, -1}, {7, 1, 2}};
    // An edge v is v / 4 pixels, rounded down or up by the flag. Plain integer division truncates
    // toward zero, giving -1 for -5 where rounding down needs -2.
    for (const Case& c : cases) {
        const FixedRect r(c.v, c.v, c.v, c.v);
        EXPECT_EQ(r.left(false), c.down) << c.v;
        EXPECT_EQ(r.left(true), c.up) << c.v;
        EXPECT_EQ(r.top(false), c.down) << c.v;
        EXPECT_EQ(r.right(true), c.up) << c.v;
        EXPECT_EQ(r.bottom(false), c.down) << c.v;
    }
    const FixedRect r(5, 6, 21, 30);
    // The first flag rounds the near edge and the second the far one: 21 / 4 goes up to 6 and 5 /
    // 4 down to 1, so the width is 5 pixels.
    EXPECT_EQ(r.width(false, true), 6 - 1);
    EXPECT_EQ(r.height(true, false), 7 - 2);
}

TEST(LumoFixedRect, ScaledGrowsOutwardToWholePixels) {
    struct Case {
        FixedRect r;
        float sx, sy;
        FixedRect out;
    } cases[] = {
        {{1, 1, 5, 5}, 2.0f, 2.0f, {0, 0, 16, 16}},
        {{0, 0, 1280, 960}, 1.0f, 1.0f, {0, 0, 1280, 960}},
        {{4, 8, 12, 16}, 1.5f, 0.5f, {4, 4, 20, 8}},
        {{-4, -4, 4, 4}, 2.0f, 2.0f, {-8, -8, 8, 8}},
    };
    // Edges go to whole pixels before scaling and again after it. In the first case 5 rounds up to
    // 2 pixels, and twice that is 4 pixels or 16 units; scaling 5 directly would give 10 and round
    // up to just 12.
    for (const Case& c : cases) {
        const FixedRect s = c.r.scaled(c.sx, c.sy);
        EXPECT_EQ(s, c.out) << s.ulx << "," << s.uly << "," << s.lrx << "," << s.lry;
    }
    // The reset rectangle saturates instead of overflowing.
    const FixedRect s = FixedRect().scaled(4.0f, 4.0f);
    // Only the inverted order has to survive, not the exact limits; wrapped values could turn it
    // into a huge valid rectangle.
    EXPECT_TRUE(s.isNull());
}

} // namespace
