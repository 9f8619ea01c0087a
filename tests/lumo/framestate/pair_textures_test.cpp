// The textures of a pair at full sync: TMEM loads replayed, tiles uploaded or used by hash, and
// reinterpretations of tile copies keyed and deduplicated.
#include <gtest/gtest.h>

#include "Lumo/texture_manager.h"
#include "Lumo/tmem_hash.h"
#include "frame_state_driver.h"

namespace {

using Lumo::TextureTileRecord;

// Drives loadPairTextures over one hand-built framebuffer pair and checks the requests, tile
// records and start operations it leaves behind. The constructor records the draws and fills TMEM
// with a known pattern; a test then appends tiles, points the draws' index ranges at them and
// calls run(). The tests count tiles from 0, so the fixture's own draws must not record any. Keys
// are written back into the tile records the test supplied, so results are read through tileAt()
// after run(), not from the local copies.
struct Fixture : lumo_test::FrameStateDriver {
    Lumo::FramebufferPair* pair = nullptr;

    // One pair with `draws` rectangle draws.
    explicit Fixture(int draws = 1) {
        colorImage(0x100000);
        projection(Lumo::Projection::Rectangle);
        // Flushed one at a time so that rectangle i ends up as drawCalls[i] of projection 0, which
        // draw(i) indexes without a check.
        for (int i = 0; i < draws; ++i) {
            rectangle();
            fullSyncFlush();
            mark(Lumo::DrawAttribute::OtherMode);
        }
        pair = &workload().fbPairs[0];
        // i * 13 alone repeats every 256 bytes; adding i >> 8 makes the pages differ (byte 0 is 0,
        // byte 256 is 1), so a hash taken at the wrong page does not match by accident.
        for (uint32_t i = 0; i < 4096; ++i)
            rdp().tmem[i] = uint8_t(i * 13 + (i >> 8));
    }
    Lumo::DrawStatus& draw(uint32_t i) { return pair->projections[0].drawCalls[i].status; }
    // Returns the index to store in firstTileIndex. A draw's tiles are a contiguous range, so its
    // further tiles must be added directly after its first one.
    uint32_t addTile(const TextureTileRecord& t) {
        workload().drawData.textureTiles.push_back(t);
        return uint32_t(workload().drawData.textureTiles.size() - 1);
    }
    TextureTileRecord& tileAt(uint32_t i) { return workload().drawData.textureTiles[i]; }
    void run() {
        // Both cursors restart because the tests lay out their loads and tiles from index 0.
        state.loadRecordCursor = 0;
        state.drawTileCursor = 0;
        state.loadPairTextures(*pair);
    }
};

// A tile backed by TMEM alone: the framebuffer fields and the hash stay zero, so its key has to be
// computed from the TMEM bytes.
TextureTileRecord plainTile(uint16_t tmemWord, uint16_t lineWords, uint16_t height) {
    TextureTileRecord t{};
    t.tile.tmem = tmemWord;
    t.tile.line = lineWords;
    t.valid = 1;
    t.sampleWidth = 16;
    t.sampleHeight = height;
    return t;
}

// A tile backed by a framebuffer tile copy, where hashOrCopyId holds the copy's id instead of a
// hash. tileSiz is the size it is sampled with and copySiz the size the copy was made with; the
// two differ where a test wants a conversion.
TextureTileRecord copyTile(uint64_t copyId, uint8_t tileSiz, uint8_t copySiz) {
    TextureTileRecord t{};
    t.valid = 1;
    t.framebuffer = 1;
    t.framebufferFlag = 1;
    t.hashOrCopyId = copyId;
    t.tile.siz = tileSiz;
    t.copySiz = copySiz;
    t.copyWidth = 64;
    t.copyHeight = 32;
    return t;
}

TEST(LumoPairTextures, LoadsAreReplayedAndTilesUploadedOrUsed) {
    Fixture f(2);
    f.workload().drawData.loadOperations.resize(3);
    for (uint16_t i = 0; i < 3; ++i)
        f.workload().drawData.loadOperations[i].tile.tmem = uint16_t(100 + i); // one TMEM word each
    // The two draws split the three loads into ranges 0-1 and 2, so the last load is replayed only
    // if the second draw is visited too.
    f.draw(0).firstLoadIndex = 0;
    f.draw(0).loadCount = 2;
    f.draw(1).firstLoadIndex = 2;
    f.draw(1).loadCount = 1;
    // A non-zero hash means the key is already known, so this tile should yield a use and no
    // upload.
    TextureTileRecord known = plainTile(0, 4, 8);
    known.hashOrCopyId = 0x1234;
    TextureTileRecord exceeds = plainTile(0, 4, 8);
    exceeds.exceedsTMEM = 1;
    TextureTileRecord invalid = plainTile(0, 4, 8);
    invalid.valid = 0;
    f.draw(0).firstTileIndex = f.addTile(known);
    f.draw(0).tileCount = 2;
    f.addTile(plainTile(16, 4, 8)); // 4 words a row, 8 rows from word 16
    f.draw(1).firstTileIndex = f.addTile(exceeds);
    f.draw(1).tileCount = 2;
    f.addTile(invalid);
    f.run();
    // Each load's tmem doubles as its tag: load i must land in slot 100 + i of the table, which is
    // indexed by TMEM word.
    for (uint16_t i = 0; i < 3; ++i)
        EXPECT_EQ(f.rdp().tmemLoads[100 + i].tile.tmem, 100 + i); // replayed into the load table
    const auto& r = f.state.textureRequests;
    ASSERT_EQ(r.uses.size(), 1u);
    EXPECT_EQ(r.uses[0].hash, 0x1234u);
    // Uploads come in draw order: first the plain tile of draw 0, then the oversized tile of draw
    // 1.
    ASSERT_EQ(r.uploads.size(), 2u);
    // Decoded by the cache: the TMEM key of the tile (current version).
    EXPECT_EQ(r.uploads[0].tmemOffset, 128u);
    // 4 words of 8 bytes times 8 rows; the size follows the line length and not the 16 texels
    // sampled. The offset is likewise 16 words * 8 = 128.
    EXPECT_EQ(r.uploads[0].bytes, 256u);
    EXPECT_FALSE(r.uploads[0].raw);
    EXPECT_EQ(r.uploads[0].hash, Lumo::hashTMEM(f.rdp().tmem, f.tileAt(1).tile, 16, 8, 0, 5));
    EXPECT_EQ(f.tileAt(1).hashOrCopyId, r.uploads[0].hash);
    EXPECT_EQ(f.tileAt(1).textureFlag, 0);
    // Sampled raw by the shader from the whole TMEM image.
    EXPECT_EQ(r.uploads[1].tmemOffset, 0u);
    EXPECT_EQ(r.uploads[1].bytes, 4096u);
    EXPECT_TRUE(r.uploads[1].raw);
    EXPECT_EQ(r.uploads[1].hash, Lumo::TextureManager::rawTMEMHash(f.rdp().tmem, 0, 4096));
    EXPECT_EQ(f.tileAt(2).hashOrCopyId, r.uploads[1].hash);
    EXPECT_EQ(f.tileAt(2).textureFlag, 1);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(f.tileAt(i).used, 1) << i; // the GPU side fills records of used tiles only
    EXPECT_EQ(f.tileAt(3).used, 0);
    EXPECT_EQ(f.tileAt(3).hashOrCopyId, 0u); // invalid: untouched
    // Every key went through the texture manager once (no cache here: nothing queued).
    EXPECT_TRUE(f.state.textureManager->uploaded(0x1234));
    EXPECT_TRUE(f.state.textureManager->uploaded(r.uploads[0].hash));
    EXPECT_TRUE(f.state.textureManager->uploaded(r.uploads[1].hash));
}

TEST(LumoPairTextures, ReinterpretationsAreKeyedOncePerWorkload) {
    Fixture f(1);
    TextureTileRecord a = copyTile(7, 1, 2);
    TextureTileRecord b = a;
    // Differs from the first tile in the copy's format alone, which must be enough to give it a
    // separate destination.
    TextureTileRecord other = a;
    other.copyFmt = 3;
    // Same size as its copy and no framebufferFlag, so it samples the copy directly and keeps id
    // 7.
    TextureTileRecord asIs = copyTile(7, 2, 2);
    asIs.framebufferFlag = 0;
    f.draw(0).firstTileIndex = f.addTile(a);
    f.addTile(b);
    f.addTile(other);
    f.addTile(asIs);
    f.draw(0).tileCount = 4;
    f.run();
    // Four tiles give two operations: the first two share one, the third has its own and the last
    // needs none.
    ASSERT_EQ(f.pair->startOperations.size(), 2u);
    const auto& op = f.pair->startOperations[0].reinterpretTile;
    EXPECT_EQ(f.pair->startOperations[0].kind, Lumo::FramebufferOperation::ReinterpretTile);
    EXPECT_EQ(op.sourceId, 7u);
    EXPECT_EQ(op.sourceSiz, 2);
    EXPECT_EQ(op.destinationSiz, 1);
    EXPECT_EQ(f.tileAt(0).hashOrCopyId, op.destinationId);
    EXPECT_EQ(f.tileAt(1).hashOrCopyId, op.destinationId);
    EXPECT_NE(f.tileAt(2).hashOrCopyId, op.destinationId);
    EXPECT_EQ(f.tileAt(3).hashOrCopyId, 7u);
}

TEST(LumoPairTextures, ScaledReadsOfAWiderCopyGetShiftMaskAndULScale) {
    // dsdx counts 1024 as one texel per pixel and uls is in quarter texels, so 2048 is a step of
    // 2.0 and uls 12 is texel 3.
    struct Case {
        int16_t dsdx;
        uint16_t uls;
        bool fixULS;
        uint32_t shift, mask;
        uint8_t ulScale;
    };
    const Case cases[] = {
        {2048, 8, true, 0, uint32_t(-2), 0},  // 2.0, two texels: 1 << 1 >= 2
        {2048, 12, true, 1, uint32_t(-2), 1}, // three texels: 2 < 3
        {2048, 8, false, 0, uint32_t(-2), 1}, // fix off
        {4096, 20, true, 1, uint32_t(-4), 1}, // 4.0, five texels
        {3072, 8, true, 0, ~0u, 1},           // 3.0: not a power of two
        {1024, 8, true, 0, ~0u, 1},           // 1.0: below 2.0
        {2048, 9, true, 0, ~0u, 1},           // not a whole texel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dsdx) + " " + std::to_string(c.uls));
        Fixture f(1);
        // The switch matters only where the step is a power of two of at least 2.0 and uls is a
        // whole texel; the first and third cases differ in nothing else.
        f.enhancementConfig.framebufferReinterpretationFixULS = c.fixULS;
        TextureTileRecord t = copyTile(3, 1, 2);
        t.tile.uls = c.uls;
        f.draw(0).dsdx = c.dsdx;
        f.draw(0).firstTileIndex = f.addTile(t);
        f.draw(0).tileCount = 1;
        f.run();
        ASSERT_EQ(f.pair->startOperations.size(), 1u);
        const auto& op = f.pair->startOperations[0].reinterpretTile;
        // The mask clears the low bits of the texel coordinate, and the shift is the part of the
        // left edge that this would lose: 3 mod 2 = 1 for uls 12, 5 mod 4 = 1 for uls 20.
        EXPECT_EQ(op.texelShift[0], c.shift);
        EXPECT_EQ(op.texelMask[0], c.mask);
        // Drops to 0 only when the left edge is no further in than the width ratio of the two
        // sizes, here 1 << (2 - 1) = 2 texels.
        EXPECT_EQ(op.ulScaleS, c.ulScale);
        // Only dsdx and uls vary, so the T axis keeps its scale of 1 and a full mask throughout.
        EXPECT_EQ(op.ulScaleT, 1);
        EXPECT_EQ(op.texelMask[1], ~0u);
    }
}

TEST(LumoPairTextures, PaletteHashesStopAtTheEndOfTMEM) {
    struct Case {
        uint8_t siz, palette;
        uint32_t offset, bytes;
    };
    for (const Case& c :
         {Case{0, 0, 2048, 256}, Case{0, 14, 3840, 256}, Case{0, 15, 3968, 128}, Case{1, 15, 2048, 2048}}) {
        SCOPED_TRACE(int(c.palette));
        Fixture f(1);
        TextureTileRecord t = copyTile(3, c.siz, 2);
        t.tile.palette = c.palette;
        t.tlutType = 0x8000;
        f.draw(0).firstTileIndex = f.addTile(t);
        f.draw(0).tileCount = 1;
        f.run();
        ASSERT_EQ(f.state.textureRequests.tluts.size(), 1u);
        const auto& tlut = f.state.textureRequests.tluts[0];
        // With siz 0 each palette starts 128 bytes after the previous one, from 2048: palette 14
        // is at 2048 + 14 * 128 = 3840 and its 256 bytes end exactly at 4096, while palette 15 at
        // 3968 has 128 bytes left. With siz 1 the whole upper half is hashed whatever the palette.
        EXPECT_EQ(tlut.tmemOffset, c.offset);
        EXPECT_EQ(tlut.bytes, c.bytes);
        EXPECT_EQ(tlut.hash,
                  Lumo::TextureManager::rawTMEMHash(f.rdp().tmem, uint16_t(c.offset), uint16_t(c.bytes)));
        ASSERT_EQ(f.pair->startOperations.size(), 1u);
        EXPECT_EQ(f.pair->startOperations[0].reinterpretTile.paletteHash, tlut.hash);
        // The index is passed on unchanged even with siz 1, where it has no effect on the hashed
        // range.
        EXPECT_EQ(f.pair->startOperations[0].reinterpretTile.paletteIndex, int32_t(c.palette));
    }
}

} // namespace
