// The rectangle path: fill and texture rectangles become one draw call of two triangles in a
// Rectangle projection, with the rectangle, steps, origins and texture coordinates the rules give,
// the pair's draw areas and the sampled bounds of the draw's tiles.
#include <gtest/gtest.h>

#include <vector>

#include "Lumo/rdp.h"
#include "frame_state_driver.h"

namespace {

using Lumo::FixedRect;
using Lumo::Projection;
using Lumo::RDP;

// The cycle type is a two-bit field at bits 20 and 21 of the high mode word: 3 is fill and 2 is
// copy. Tests that leave it 0 draw in one-cycle mode.
constexpr uint32_t FillCycle = 0x300000;
constexpr uint32_t CopyCycle = 0x200000;

struct Fixture : lumo_test::FrameStateDriver {
    // The image is set before any rectangle is drawn, since its width of 320 scales the origins
    // and its address identifies the framebuffer pair.
    Fixture() { rdp().setColorImage(0, 2, 320, 0x100000); }
    Lumo::DrawData& data() { return workload().drawData; }
    // Needs a pair to be open: with a count of 0 the index wraps around and at() throws.
    Lumo::FramebufferPair& pair() { return workload().fbPairs.at(workload().fbPairCount - 1); }
    // The texture coordinates of the last rectangle's six vertices.
    std::vector<float> lastTexcoords() {
        const std::vector<float>& tc = data().triTcFloats;
        // Two floats per vertex make 12 for the six, so at least one rectangle must have been
        // drawn. The result is a copy and stays valid when later draws grow the array.
        return std::vector<float>(tc.end() - 12, tc.end());
    }
};

TEST(LumoRdpRect, FillRectanglesCoverTheirPixels) {
    Fixture f;
    RDP& r = f.rdp();
    r.setOtherMode(FillCycle, 0x20); // fill cycle, depth update
    r.fillRect(0, 0, 1276, 956);
    const Lumo::DrawStatus& s = f.state.drawStatus;
    // 1276 / 4 = 319 names the last pixel column, and the fill cycle covers that pixel whole: 1276
    // + 3 = 1279. Rounding 1279 / 4 up then gives the 320 pixels of width.
    EXPECT_EQ(s.rectangle, FixedRect(0, 0, 1279, 959)); // lower right inclusive
    EXPECT_EQ(s.rectangle.width(true, true), 320);
    EXPECT_EQ(s.rectangle.height(true, true), 240);
    EXPECT_EQ(s.triangleCount, 2u);
    // The six vertices are written as raw floats and not taken by index, so the index range stays
    // at 0.
    EXPECT_EQ(s.minIndex, 0);
    EXPECT_EQ(s.maxIndex, 0);
    EXPECT_EQ(f.pair().colorAddress, 0x100000u);
    EXPECT_EQ(f.pair().drawColorRect, FixedRect(0, 0, 1279, 959));
    // The depth area is filled in because the low mode word has depth update on.
    EXPECT_EQ(f.pair().drawDepthRect, FixedRect(0, 0, 1279, 959));
    EXPECT_EQ(f.pair().drawRect, FixedRect(0, 0, 8192, 8192)); // the scissor
    // One Rectangle projection with transforms index 0 for both rectangles; each its own draw.
    r.fillRect(8, 8, 100, 100);
    // The second rectangle is still the pending draw, so it is flushed before the calls are
    // counted.
    f.state.flush();
    ASSERT_EQ(f.pair().projectionCount, 1u);
    EXPECT_EQ(f.pair().projections[0].type, Projection::Rectangle);
    EXPECT_EQ(f.pair().projections[0].transformsIndex, 0u);
    EXPECT_EQ(f.pair().projections[0].drawCallCount, 2u);
    // Six vertices each: the unit square's corners, colours zero.
    const std::vector<float> positions = {-1, 1,  0, 1, 1, 1, 0, 1, -1, -1, 0, 1,
                                          1,  -1, 0, 1, 1, 1, 0, 1, -1, -1, 0, 1};
    // Two rectangles of six vertices with four floats each. The order is upper left, upper right,
    // lower left, then lower right, upper right, lower left; the corners run from -1 to 1 whatever
    // the size, and the place on screen comes from the draw status rectangle.
    ASSERT_EQ(f.data().triPosFloats.size(), 48u);
    EXPECT_EQ(std::vector<float>(f.data().triPosFloats.begin(), f.data().triPosFloats.begin() + 24),
              positions);
    EXPECT_EQ(f.data().triColFloats, std::vector<float>(48, 0.0f));
    EXPECT_EQ(f.data().triTcFloats, std::vector<float>(24, 0.0f));
}

TEST(LumoRdpRect, EmptyRectanglesProduceNothing) {
    struct Case {
        const char* name;
        FixedRect rect;
        int32_t offsetRight;
    };
    const Case cases[] = {
        {"lower right left of the upper left", FixedRect(40, 0, 36, 40), 0},
        {"lower right above the upper left", FixedRect(0, 40, 40, 36), 0},
        {"empty after alignment", FixedRect(0, 0, 40, 40), -40},
        {"zero wide", FixedRect(40, 0, 40, 40), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        RDP::Alignment a;
        // In the alignment case this takes the right edge from 40 to 0, level with the left one,
        // so the test for emptiness has to come after the alignment.
        a.offsetRight = c.offsetRight;
        f.rdp().setRectAlignment(a);
        f.rdp().fillRect(c.rect.ulx, c.rect.uly, c.rect.lrx, c.rect.lry);
        EXPECT_EQ(f.state.drawStatus.triangleCount, 0u);
        EXPECT_TRUE(f.data().triPosFloats.empty());
        EXPECT_EQ(f.workload().fbPairCount, 0u); // not even a pair was opened
    }
}

TEST(LumoRdpRect, AlignmentMovesRectanglesAndTheDrawKeepsItsOrigins) {
    Fixture f;
    RDP& r = f.rdp();
    RDP::Alignment a;
    a.originLeft = 1024;
    a.originRight = 1024;
    a.offsetTop = 8;
    a.minX = 0;
    a.maxX = 4; // bounds do not apply to rectangles
    r.setRectAlignment(a);
    r.setRectMode(2);
    // Origin 1024 on a 320-pixel image adds 1280 to both x values: -1280 becomes 0 and -640
    // becomes 640. If maxX applied here, the right edge would be cut to 4.
    r.fillRect(-1280, 0, -640, 40);
    const Lumo::DrawStatus& s = f.state.drawStatus;
    EXPECT_EQ(s.rectangle, FixedRect(0, 8, 640, 40)); // only the top moved
    EXPECT_EQ(s.rectangleLeftOrigin, 1024);
    EXPECT_EQ(s.rectangleRightOrigin, 1024);
    // The rectangle mode reaches the draw under this name.
    EXPECT_EQ(s.rectangleExtension, 2);
}

// The lower right edges snap to the scissor's from either side when 3 quarter pixels away and stay
// put at 5. A distance of exactly 4 is not covered by these cases.
TEST(LumoRdpRect, FixLRWithScissorSnapsNearEdgesOnly) {
    struct Case {
        const char* name;
        bool fix;
        int32_t lrx, lry;
        FixedRect expected;
    };
    const Case cases[] = {
        {"3 short: extended", true, 1277, 957, FixedRect(0, 0, 1280, 960)},
        {"5 short: kept", true, 1275, 955, FixedRect(0, 0, 1275, 955)},
        {"3 past: pulled back", true, 1283, 963, FixedRect(0, 0, 1280, 960)},
        {"option off", false, 1277, 957, FixedRect(0, 0, 1277, 957)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.enhancementConfig.rectFixLRWithScissor = c.fix;
        // The scissor has to be set first, as its lower right (1280, 960) is what the rectangle
        // snaps to.
        f.rdp().setScissor(0, 0, 0, 1280, 960);
        f.rdp().fillRect(0, 0, c.lrx, c.lry); // one-cycle: no inclusive edge
        EXPECT_EQ(f.state.drawStatus.rectangle, c.expected);
    }
}

TEST(LumoRdpRect, TextureRectanglesGetTheirCoordinatesAndSteps) {
    struct Case {
        const char* name;
        uint32_t cycle;
        FixedRect rect;
        // s and t count 1/32 texel and the steps 1/1024 texel per pixel, so 32 is 1.0 and 2048 is
        // 2.0.
        int16_t s, t, dsdx, dtdy;
        bool flip;
        // In the vertex order of the positions. For the offset case s runs from 32 / 32 = 1 to 1 +
        // 16 * 2 = 33, and t from 64 / 32 = 2 to 2 + 8 * 0.5 = 6.
        std::vector<float> texcoords; // six vertices
        // Copy mode gives its s step for four pixels at once, so 4096 is stored as 1024; in the
        // other rows the step is stored as given.
        int16_t storedDsdx;
    };
    // 16 x 8 pixels at the origin unless said otherwise.
    const std::vector<Case> cases = {
        {"one to one",
         0,
         FixedRect(0, 0, 64, 32),
         0,
         0,
         1024,
         1024,
         false,
         {0, 0, 16, 0, 0, 8, 16, 8, 16, 0, 0, 8},
         1024},
        {"offset start, steps 2 and 0.5",
         0,
         FixedRect(0, 0, 64, 32),
         32,
         64,
         2048,
         512,
         false,
         {1, 2, 33, 2, 1, 6, 33, 6, 33, 2, 1, 6},
         2048},
        {"flipped: the upper right gets (s0, t1)",
         0,
         FixedRect(0, 0, 64, 32),
         0,
         0,
         1024,
         1024,
         true,
         {0, 0, 0, 16, 8, 0, 8, 16, 0, 16, 8, 0},
         1024},
        {"fractional first row: half a texel further",
         0,
         FixedRect(0, 2, 64, 34),
         0,
         0,
         1024,
         512,
         false,
         {0, 0.5f, 16, 0.5f, 0, 4.5f, 16, 4.5f, 16, 0.5f, 0, 4.5f},
         1024},
        {"copy mode: step 4.0 samples 1.0",
         CopyCycle,
         FixedRect(0, 0, 60, 28),
         0,
         0,
         4096,
         1024,
         false,
         {0, 0, 16, 0, 0, 8, 16, 8, 16, 0, 0, 8},
         1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        RDP& r = f.rdp();
        r.setOtherMode(c.cycle, 0);
        r.textureRectangle(c.rect.ulx, c.rect.uly, c.rect.lrx, c.rect.lry, 3, c.s, c.t, c.dsdx, c.dtdy,
                           c.flip);
        // When flipped, s runs down the 8 rows and t along the 16 columns. In the fractional case
        // t starts at 0.5, not at 0.5 * 0.5 = 0.25: the shift is not scaled by the step.
        EXPECT_EQ(f.lastTexcoords(), c.texcoords);
        const Lumo::DrawStatus& s = f.state.drawStatus;
        EXPECT_EQ(s.dsdx, c.storedDsdx);
        EXPECT_EQ(s.dtdy, c.dtdy);
        EXPECT_EQ(s.textureOn, 1);
        EXPECT_EQ(s.textureTile, 3);
        EXPECT_EQ(s.textureLevels, 1);
        if (c.cycle == CopyCycle) {
            // Copy mode includes the lower right pixel as fill does: 60 + 3 = 63 and 28 + 3 = 31,
            // which again makes 16 x 8 pixels.
            EXPECT_EQ(s.rectangle, FixedRect(0, 0, 63, 31));
        }
    }
}

// The bounds follow from the part of the rectangle inside the scissor. With x from 32 to 64 the
// columns 8 to 16 are visible, so s spans 8 to 16 at step 1.0; flipped, the columns drive t
// instead, which spans 4 to 8 at step 0.5, and s keeps its full 0 to 16.
TEST(LumoRdpRect, TileBoundsGrowByTheVisiblePartOnly) {
    struct Case {
        const char* name;
        FixedRect scissor;
        bool flip;
        int32_t minS, minT, maxS, maxT;
    };
    // A 16 x 16 pixel rectangle at the origin, s from 0 with step 1.0 and t from 0 with step 0.5.
    const Case cases[] = {
        {"inside the scissor", FixedRect(0, 0, 8192, 8192), false, 0, 0, 16, 8},
        {"upper-left quarter visible", FixedRect(0, 0, 32, 32), false, 0, 0, 8, 4},
        {"right half visible", FixedRect(32, 0, 64, 64), false, 8, 0, 16, 8},
        {"right half visible, flipped", FixedRect(32, 0, 64, 64), true, 0, 4, 16, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        RDP& r = f.rdp();
        r.setTile(0, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0); // a tile with a line: its record is kept
        r.setOtherMode(0x10000, 0);                    // tiles from the texture state's level count
        // Set before the rectangle is drawn, because the bounds are worked out against the current
        // scissor.
        r.setScissor(0, c.scissor.ulx, c.scissor.uly, c.scissor.lrx, c.scissor.lry);
        r.textureRectangle(0, 0, 64, 64, 0, 0, 0, 1024, 512, c.flip);
        const Lumo::DrawStatus& s = f.state.drawStatus;
        // Stops here on a wrong count, since the record looked up next exists only if the draw has
        // a tile.
        ASSERT_EQ(s.tileCount, 1u);
        const Lumo::TextureTileRecord& t = f.data().textureTiles.at(s.firstTileIndex);
        EXPECT_EQ(t.minS, c.minS);
        EXPECT_EQ(t.minT, c.minT);
        EXPECT_EQ(t.maxS, c.maxS);
        EXPECT_EQ(t.maxT, c.maxT);
    }
    // Bounds are whole texels: truncated below, rounded up above.
    Fixture f;
    f.rdp().setTile(0, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    f.rdp().setOtherMode(0x10000, 0);
    f.rdp().textureRectangle(0, 0, 8, 8, 0, 16, 16, 1024, 1024, false); // from (0.5, 0.5) to (2.5, 2.5)
    const Lumo::TextureTileRecord& t = f.data().textureTiles.at(f.state.drawStatus.firstTileIndex);
    // 0.5 goes down to 0 and 2.5 up to 3, so texels that are only partly touched stay inside the
    // bounds.
    EXPECT_EQ(t.minS, 0);
    EXPECT_EQ(t.maxS, 3);
}

} // namespace
