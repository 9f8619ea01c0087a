// Framebuffer pairs and projections, dither modes, operation records and the RAM image buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "Lumo/framebuffer.h"

namespace {

using Lumo::DrawCall;
using Lumo::FixedRect;
using Lumo::FramebufferPair;
using Lumo::Projection;

// Only the two mode words and the scissor are set. Everything else keeps its default, so the tests
// below depend on nothing but these bits and on the projection that is current when the draw is
// added.
DrawCall drawCall(uint32_t otherModeLow, uint32_t otherModeHigh, FixedRect scissor = FixedRect()) {
    DrawCall d;
    d.status.otherModeLow = otherModeLow;
    d.status.otherModeHigh = otherModeHigh;
    d.status.scissor = scissor;
    return d;
}

// Every list and most scalar fields are dirtied first, so a field that reset() forgot would still
// hold its old value in the checks below.
TEST(LumoFramebufferPair, ResetClearsTheBookkeepingButKeepsStorage) {
    FramebufferPair pair;
    pair.colorAddress = 0x100000;
    pair.addProjection(3, Projection::Perspective);
    // Low bits 0x30 set both depth flags, and a fill-cycle draw under a perspective projection
    // turns allDrawsAreFillRectangles off. All three flags therefore have to flip back on reset.
    pair.addDrawCall(drawCall(0x30, 0x300000));
    pair.discardedFramebuffers.reserve(8);
    pair.discardedFramebuffers.push_back(0x200000);
    pair.startOperations.push_back(Lumo::FramebufferOperation::makeWriteChanges(1, 2));
    pair.endOperations.push_back(Lumo::FramebufferOperation::makeWriteChanges(1, 2));
    pair.flags = 1;
    pair.flushReason = 3;
    pair.displayListAddress = 0x1234;
    pair.displayListCounter = 99;
    pair.syncRequired = true;
    pair.drawRect = FixedRect(0, 0, 4, 4);
    // projections.size() counts stored slots, not live ones. It must outlast the reset so the
    // slots can be reused, while projectionCount says how many are valid.
    const size_t projectionStorage = pair.projections.size();
    const size_t discardedCapacity = pair.discardedFramebuffers.capacity();

    pair.reset();
    EXPECT_EQ(pair.flags, 0);
    EXPECT_EQ(pair.flushReason, 0u);
    EXPECT_EQ(pair.displayListAddress, 0u);
    EXPECT_EQ(pair.displayListCounter, 0u);
    EXPECT_EQ(pair.projectionCount, 0u);
    EXPECT_EQ(pair.drawCallCount, 0u);
    EXPECT_FALSE(pair.depthRead);
    EXPECT_FALSE(pair.depthWrite);
    EXPECT_FALSE(pair.syncRequired);
    EXPECT_TRUE(pair.allDrawsAreFillRectangles);
    // The draw had bits 6 and 7 of the high word clear, so counter 0 stood at 1 before the reset.
    for (uint32_t c : pair.ditherCounters)
        EXPECT_EQ(c, 0u);
    EXPECT_EQ(pair.drawRect, FixedRect());
    EXPECT_EQ(pair.drawColorRect, FixedRect());
    EXPECT_EQ(pair.drawDepthRect, FixedRect());
    EXPECT_TRUE(pair.discardedFramebuffers.empty());
    EXPECT_TRUE(pair.startOperations.empty());
    EXPECT_TRUE(pair.endOperations.empty());
    EXPECT_EQ(pair.projections.size(), projectionStorage);
    EXPECT_EQ(pair.discardedFramebuffers.capacity(), discardedCapacity);
    EXPECT_EQ(pair.colorAddress, 0x100000u); // set by the workload's pair append, not here
    EXPECT_TRUE(pair.isEmpty());
}

// Each case adds one draw to a new pair, so every flag and counter comes from that draw alone. The
// dither mode is read from bits 6 and 7 of the high word: 0xC0 gives 3, 0x40 gives 1 and 0x80
// gives 2. A draw counts as a fill rectangle only when the fill cycle bits (0x300000) and a
// Rectangle projection come together; the copy and perspective cases each miss one half.
TEST(LumoFramebufferPair, DrawCallBookkeeping) {
    struct Case {
        const char* what;
        int32_t projectionType;
        uint32_t low, high;
        bool depthRead, depthWrite, allFill;
        uint32_t ditherMode;
    } cases[] = {
        {"fill rectangle", Projection::Rectangle, 0, 0x3000C0, false, false, true, 3},
        {"copy rectangle", Projection::Rectangle, 0, 0x2000C0, false, false, false, 3},
        {"fill cycle, perspective", Projection::Perspective, 0, 0x300000, false, false, false, 0},
        {"z compare", Projection::Perspective, 0x10, 0x40, true, false, false, 1},
        {"z update", Projection::Triangle, 0x20, 0x80, false, true, false, 2},
        {"both", Projection::Orthographic, 0x30, 0, true, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FramebufferPair pair;
        pair.reset();
        // A projection has to exist before a draw is added, because addDrawCall files the draw
        // under the last one and takes the projection type from there.
        pair.addProjection(0, c.projectionType);
        pair.addDrawCall(drawCall(c.low, c.high));
        EXPECT_EQ(pair.depthRead, c.depthRead);
        EXPECT_EQ(pair.depthWrite, c.depthWrite);
        EXPECT_EQ(pair.allDrawsAreFillRectangles, c.allFill);
        EXPECT_EQ(pair.drawCallCount, 1u);
        EXPECT_EQ(pair.ditherCounters[c.ditherMode], 1u);
        EXPECT_FALSE(pair.isEmpty());
    }
    // Once a draw is not a fill rectangle, the flag stays false.
    FramebufferPair pair;
    pair.addProjection(0, Projection::Rectangle);
    // The non-fill draw comes first on purpose. If the flag were simply overwritten by each draw,
    // the fill rectangle that follows would set it back to true.
    pair.addDrawCall(drawCall(0, 0));
    pair.addDrawCall(drawCall(0, 0x300000));
    EXPECT_FALSE(pair.allDrawsAreFillRectangles);
    EXPECT_EQ(pair.drawCallCount, 2u);
}

TEST(LumoFramebufferPair, ProjectionsGrowByDoublingAndScissorUnionSkipsNull) {
    FramebufferPair pair;
    // With no projections there is no last one to compare with, so the answer is false even for
    // type None.
    EXPECT_FALSE(pair.isLastProjection(0, Projection::None));
    for (uint32_t i = 0; i < 5; ++i) {
        // The return value is the slot of the new projection. Here it equals the transforms index
        // passed in only because both count up from zero.
        EXPECT_EQ(pair.addProjection(i, Projection::Perspective), i);
        EXPECT_GE(pair.projections.capacity(), pair.projectionCount);
    }
    EXPECT_EQ(pair.projections.size(), 5u);
    // Index and type must both match, and only the newest projection is considered: index 3 exists
    // with the right type but is no longer last.
    EXPECT_TRUE(pair.isLastProjection(4, Projection::Perspective));
    EXPECT_FALSE(pair.isLastProjection(4, Projection::Orthographic));
    EXPECT_FALSE(pair.isLastProjection(3, Projection::Perspective));

    // This reference points into the projections list. Adding draws leaves that list alone, but
    // another addProjection could reallocate it and leave p dangling.
    Projection& p = pair.lastProjection();
    pair.addDrawCall(drawCall(0, 0, FixedRect(0, 0, 40, 40)));
    pair.addDrawCall(drawCall(0, 0, FixedRect(100, 100, 50, 50))); // null scissor: ignored
    pair.addDrawCall(drawCall(0, 0, FixedRect(20, 10, 60, 30)));
    // Left and top take the minimum, right and bottom the maximum: (0, 0, 40, 40) with (20, 10,
    // 60, 30) gives (0, 0, 60, 40). Had the null scissor taken part, the bottom would be 50. Its
    // draw is still counted, hence three draws.
    EXPECT_EQ(p.scissorUnion, FixedRect(0, 0, 60, 40));
    EXPECT_EQ(p.drawCallCount, 3u);
    // Like projections, drawCalls may hold more slots than are live, so drawCallCount is the bound
    // to use when walking it.
    EXPECT_GE(p.drawCalls.size(), 3u);

    // A reused projection starts clean.
    pair.reset();
    pair.addProjection(7, Projection::Rectangle);
    // The reset put the count back to zero, so this add takes over an existing slot instead of
    // appending a sixth. The old transforms index and type must be overwritten.
    EXPECT_EQ(pair.projections.size(), 5u);
    const Projection& q = pair.lastProjection();
    EXPECT_EQ(q.drawCallCount, 0u);
    EXPECT_EQ(q.scissorUnion, FixedRect());
    EXPECT_EQ(q.transformsIndex, 7u);
    EXPECT_EQ(q.type, Projection::Rectangle);
    EXPECT_FALSE(q.usesViewport());
    pair.addProjection(8, Projection::Orthographic);
    // The last projection is fetched again because q still refers to the slot before it.
    EXPECT_TRUE(pair.lastProjection().usesViewport());
}

// A pair without draws still counts as non-empty when it carries start or end operations, so code
// that skips empty pairs does not lose them. The end list is cleared before the start list is
// filled, so each one is tested alone.
TEST(LumoFramebufferPair, EmptinessIgnoresDiscardedAddresses) {
    FramebufferPair pair;
    pair.discardedFramebuffers.push_back(0x100);
    EXPECT_TRUE(pair.isEmpty());
    pair.endOperations.push_back(Lumo::FramebufferOperation::makeWriteChanges(0, 1));
    EXPECT_FALSE(pair.isEmpty());
    pair.endOperations.clear();
    pair.startOperations.push_back(Lumo::FramebufferOperation::makeWriteChanges(0, 1));
    EXPECT_FALSE(pair.isEmpty());
}

// The largest count wins and a tie goes to the lowest mode: {1, 2, 2, 2} gives 1 and {1, 2, 3, 3}
// gives 2. With no counts at all the answer is 0.
TEST(LumoFramebuffer, DominantDitherModeAndFlags) {
    struct Case {
        uint32_t c[4];
        uint32_t mode;
    } cases[] = {
        {{0, 0, 0, 0}, 0}, {{0, 0, 0, 1}, 3}, {{5, 5, 5, 5}, 0}, {{1, 2, 2, 2}, 1},
        {{1, 2, 3, 3}, 2}, {{4, 0, 0, 3}, 0}, {{0, 1, 0, 0}, 1}, {{2, 1, 3, 0}, 2},
    };
    for (const Case& c : cases) {
        Lumo::Framebuffer fb;
        fb.addDitherCounts(c.c);
        EXPECT_EQ(fb.dominantDitherMode(), c.mode) << c.c[0] << c.c[1] << c.c[2] << c.c[3];
    }
    Lumo::Framebuffer fb;
    fb.address = 0x1000;
    fb.endAddress = 0x2000;
    // Ranges are half-open, with endAddress excluded. The full range is therefore contained, while
    // a range ending at 0x1000 or starting at 0x2000 touches the framebuffer without overlapping
    // it.
    EXPECT_TRUE(fb.contains(0x1000, 0x2000));
    EXPECT_FALSE(fb.contains(0xFFF, 0x1800));
    EXPECT_FALSE(fb.contains(0x1800, 0x2001));
    EXPECT_TRUE(fb.overlaps(0xF00, 0x1001));
    EXPECT_FALSE(fb.overlaps(0xF00, 0x1000));
    EXPECT_FALSE(fb.overlaps(0x2000, 0x3000));
    fb.lastRenderTargetUsage = 1;
    fb.modifiedRect = FixedRect(0, 0, 8, 8);
    EXPECT_TRUE(fb.lastUsageDiffers(2));
    EXPECT_FALSE(fb.lastUsageDiffers(1));
    fb.clearLastUsage();
    // After clearing there is no earlier usage to differ from, so even usage 2 reports no
    // difference. The modified rectangle is dropped in the same call.
    EXPECT_FALSE(fb.lastUsageDiffers(2));
    EXPECT_EQ(fb.modifiedRect, FixedRect());
    fb.widthChanged = fb.sizChanged = fb.modifiedByOverlap = fb.displayed = true;
    fb.clearChangeFlags();
    EXPECT_FALSE(fb.widthChanged || fb.sizChanged || fb.modifiedByOverlap);
    // Being displayed is not a change flag, so it has to survive the clearing.
    EXPECT_TRUE(fb.displayed);
    EXPECT_EQ(fb.imageRowBytes(320), 160u); // siz 0: 4-bit
    fb.siz = 2;
    // Each step of siz doubles the bits per pixel from 4, so 320 pixels take 160 bytes at siz 0
    // and 640 at siz 2.
    EXPECT_EQ(fb.imageRowBytes(320), 640u);
    fb.siz = 3;
    EXPECT_EQ(fb.imageRowBytes(321), 1284u);
}

TEST(LumoFramebufferRecords, OperationsAndTiles) {
    Lumo::FramebufferTile tile;
    const uint8_t zero[32] = {};
    // Comparing raw memory covers any padding as well, which a check field by field would miss.
    EXPECT_EQ(std::memcmp(&tile, zero, 32), 0);
    EXPECT_FALSE(tile.isValid());
    tile.address = 0x100000;
    tile.siz = 2;
    tile.right = 4;
    tile.bottom = 2;
    EXPECT_TRUE(tile.isValid());
    // Left now equals right, so the tile has no width and stops being valid.
    tile.left = 4;
    EXPECT_FALSE(tile.isValid());

    const auto w = Lumo::FramebufferOperation::makeWriteChanges(0x1234, 7);
    EXPECT_EQ(w.kind, Lumo::FramebufferOperation::WriteChanges);
    EXPECT_EQ(w.writeChanges.address, 0x1234u);
    EXPECT_EQ(w.writeChanges.changePoolId, 7u);
    // The tile is still the zero-width one from above: the maker copies it as given and does not
    // check it, so validity is up to the caller.
    const auto c = Lumo::FramebufferOperation::makeCreateTileCopy(0x100000, 3, tile);
    EXPECT_EQ(c.kind, Lumo::FramebufferOperation::CreateTileCopy);
    EXPECT_EQ(c.createTileCopy.tileCopyId, 3u);
    EXPECT_EQ(c.createTileCopy.tile, tile);
    const auto r =
        Lumo::FramebufferOperation::makeReinterpretTile(1, 2, 0, 5, 1, 2, 1, 0, 3, 4, 5, 6, 0xABCD, -1);
    EXPECT_EQ(r.kind, Lumo::FramebufferOperation::ReinterpretTile);
    // The maker takes a long row of plain numbers, and swapped arguments would still compile.
    // These checks pin the order: 3 and 4 fill texelShift, then 5 and 6 fill texelMask.
    EXPECT_EQ(r.reinterpretTile.sourceId, 1u);
    EXPECT_EQ(r.reinterpretTile.sourceSiz, 2);
    EXPECT_EQ(r.reinterpretTile.destinationId, 5u);
    EXPECT_EQ(r.reinterpretTile.destinationFmt, 2);
    EXPECT_EQ(r.reinterpretTile.ulScaleS, 1);
    EXPECT_EQ(r.reinterpretTile.texelShift[1], 4u);
    EXPECT_EQ(r.reinterpretTile.texelMask[0], 5u);
    EXPECT_EQ(r.reinterpretTile.paletteHash, 0xABCDu);
    EXPECT_EQ(r.reinterpretTile.paletteIndex, -1);
}

// Images are packed one after another, so positions run 0, 8, 12, 16. Storage grows only when an
// image does not fit, to one and a half times the bytes then needed.
TEST(LumoFramebufferRecords, RAMBufferAppendAndFind) {
    Lumo::FramebufferRAMBuffer buffer;
    const uint8_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t b[4] = {9, 9, 9, 9};
    buffer.append(0, 0x1000, a, 8);
    EXPECT_EQ(buffer.capacityBytes(), 12u); // (0 + 8) * 3 / 2
    buffer.append(2, 0x1000, b, 4);
    EXPECT_EQ(buffer.capacityBytes(), 12u); // fits exactly: no growth
    buffer.append(1, 0x2000, a, 4);
    EXPECT_EQ(buffer.capacityBytes(), 24u); // (12 + 4) * 3 / 2
    buffer.append(5, 0x1000, a + 4, 4);

    struct Case {
        uint32_t index, address;
        bool found;
        uint32_t position;
    } cases[] = {
        {0, 0x1000, true, 0},  {1, 0x1000, true, 0},  {2, 0x1000, true, 8},
        {4, 0x1000, true, 8},  {5, 0x1000, true, 16}, {9, 0x1000, true, 16},
        {0, 0x2000, false, 0}, {1, 0x2000, true, 12}, {9, 0x3000, false, 0},
    };
    // find() returns the image of that exact address with the highest index not above the one
    // asked for. Index 4 at 0x1000 gets the image stored at 2, while index 0 at 0x2000 finds
    // nothing because that image was only stored at index 1.
    for (const Case& c : cases) {
        const auto e = buffer.find(c.index, c.address);
        ASSERT_EQ(e.has_value(), c.found) << c.index << " " << std::hex << c.address;
        if (e) {
            EXPECT_EQ(e->position, c.position) << c.index;
        }
    }
    const auto e = buffer.find(2, 0x1000);
    // Both images were stored before the buffer grew from 12 to 24 bytes, so this also shows that
    // growth carries the contents over.
    EXPECT_EQ(std::memcmp(buffer.bytes(*e), b, 4), 0);
    EXPECT_EQ(std::memcmp(buffer.bytes(*buffer.find(0, 0x1000)), a, 8), 0);
    buffer.clear();
    EXPECT_FALSE(buffer.find(9, 0x1000));
    // Clearing forgets the images but keeps the storage for the next use.
    EXPECT_EQ(buffer.capacityBytes(), 24u);
}

} // namespace
