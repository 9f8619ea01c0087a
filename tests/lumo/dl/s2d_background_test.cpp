// The sprite microcode's object texture loads and backgrounds on hand-built records: the object
// status words, the texture image, tile 7 and the load each record type names; the copy
// background's strips; the scaled background's cut into TMEM-sized strips; the framebuffer fast
// path; and records that would divide by zero, loop for ever or read outside guest memory.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Lumo/rdp.h"
#include "Lumo/rdp_commands.h"
#include "Lumo/rsp.h"
#include "Lumo/texture_cache.h"
#include "frame_state_driver.h"
#include "rdp_encoder.h"

namespace {

namespace enc = lumo_test::rdp;
using Lumo::DisplayList;
using Lumo::FixedRect;
using Lumo::LoadOperation;

constexpr uint32_t CommandAddress = 0x10000;
constexpr uint32_t RecordAddress = 0x20000;
constexpr uint32_t ImageAddress = 0x300000;
constexpr uint32_t CopyCycle = 0x200000;

struct Fixture : lumo_test::FrameStateDriver {
    Fixture() {
        emulatorConfig.framebufferRenderToRAM = false;
        enhancementConfig.s2dexFramebufferFastPath = false;
        enhancementConfig.rectFixLRWithScissor = false; // rectangles exactly as drawn
        rdp().setColorImage(0, 2, 320, 0x100000);
        rdp().setScissor(0, 0, 0, 1280, 960);
        for (uint32_t i = 0; i < 0x100000; ++i)
            rdram[ImageAddress + i] = uint8_t(i * 7 + (i >> 9));
    }
    // Runs a handler on one command in guest memory.
    void run(Lumo::GBIHandler handler, uint32_t w0, uint32_t w1) {
        enc::writeCommands(rdram.data(), CommandAddress, {enc::Command{w0, w1}});
        DisplayList* p = reinterpret_cast<DisplayList*>(rdram.data() + CommandAddress);
        handler(&state, &p);
    }
    void objectTexture(const enc::ObjectTextureRecord& record, uint32_t address = RecordAddress) {
        enc::writeObjectTexture(rdram.data(), address, record);
        run(Lumo::s2dObjectLoadTexture, 0xC1000000u | (enc::ObjectTextureRecordBytes - 1), address);
    }
    void copyBackground(const enc::BackgroundRecord& record) {
        enc::writeBackground(rdram.data(), RecordAddress, record);
        run(Lumo::s2dCopyBackground, 0x0A000000u, RecordAddress);
    }
    void scaledBackground(const enc::BackgroundRecord& record) {
        enc::writeBackground(rdram.data(), RecordAddress, record);
        run(Lumo::s2dScaledBackground, 0x09000000u, RecordAddress);
    }
    const std::vector<LoadOperation>& loads() { return workload().drawData.loadOperations; }
    // The rectangles drawn, in order.
    std::vector<Lumo::DrawStatus> rectangles() {
        state.flush();
        std::vector<Lumo::DrawStatus> out;
        for (const Lumo::DrawCall& call : drawCalls())
            out.push_back(call.status);
        return out;
    }
};

enc::ObjectTextureRecord objectRecord(uint32_t type, uint16_t tsize, uint16_t tline, uint16_t tmem) {
    enc::ObjectTextureRecord r;
    r.type = type;
    r.image = ImageAddress;
    r.tmem = tmem;
    r.tsize = tsize;
    r.tline = tline;
    r.sid = 0;
    r.flag = 0x11;
    r.mask = 0xFFFFFFFF;
    return r;
}

TEST(LumoS2dBackground, ObjectTextureRecordsLoadAsTheirTypeSays) {
    struct Case {
        const char* name;
        enc::ObjectTextureRecord record;
        uint8_t fmt, siz;
        uint16_t line, tmem;
        bool loads;
        int32_t type;
        uint16_t lrs, lrt;
    };
    const Case cases[] = {
        {"block: 16-bit, line 0, dxt from tline", objectRecord(0x00001033, 0x7F, 0x0800, 0x100), 0, 2, 0,
         0x100, true, LoadOperation::Block, 0x1FC, 0x800},
        {"tile: row width masked by the type's signed byte", objectRecord(0x00FC1034, 63, 0x307C, 0), 0, 2,
         16, 0, true, LoadOperation::Tile, 0xFF, 0x07C},
        {"TLUT: siz 0", objectRecord(0x00000030, 15, 0, 0x100), 0, 0, 0, 0x100, true, LoadOperation::TLUT, 60,
         0},
        {"other type: no load", objectRecord(0x00001020, 15, 0, 0), 0, 2, 0, 0, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.userConfig.developerMode = true;
        f.objectTexture(c.record);
        // The record is copied into the object buffer as guest memory holds it.
        EXPECT_EQ(std::memcmp(f.state.objectTextures.buffer, f.rdram.data() + RecordAddress, 24), 0);
        EXPECT_EQ(f.state.objectTextures.status[0], 0x11u);
        const Lumo::RDPImage& image = f.rdp().textureImage;
        EXPECT_EQ(image.address, ImageAddress);
        EXPECT_EQ(image.fmt, 0);
        EXPECT_EQ(image.siz, 2);
        EXPECT_EQ(image.width, c.record.tsize + 1);
        const Lumo::TileDescriptor& t = f.rdp().tiles[7];
        EXPECT_EQ(t.fmt, c.fmt);
        EXPECT_EQ(t.siz, c.siz);
        EXPECT_EQ(t.line, c.line);
        EXPECT_EQ(t.tmem, c.tmem);
        ASSERT_EQ(f.loads().size(), c.loads ? 1u : 0u);
        if (c.loads) {
            const LoadOperation& l = f.loads()[0];
            EXPECT_EQ(l.type, c.type);
            EXPECT_EQ(l.tileIndex, 7);
            EXPECT_EQ(l.uls, 0);
            EXPECT_EQ(l.ult, 0);
            EXPECT_EQ(l.lrs, c.lrs);
            EXPECT_EQ(l.lrtOrDxt, c.lrt);
        }
        EXPECT_TRUE(f.workload().warnings.empty()); // the TLUT's siz 0 raises no size warning
    }
}

TEST(LumoS2dBackground, ObjectStatusWordsSkipLoadedTextures) {
    Fixture f;
    enc::ObjectTextureRecord r = objectRecord(0x00001033, 0x7F, 0x0800, 0);
    f.objectTexture(r);
    f.objectTexture(r);
    EXPECT_EQ(f.loads().size(), 1u); // the same sid, flag and mask: loaded once
    r.flag = 0x22;
    f.objectTexture(r);
    EXPECT_EQ(f.loads().size(), 2u);
    EXPECT_EQ(f.state.objectTextures.status[0], 0x22u);

    // The slot is (sid >> 2) & 0x3F; only the bits of the mask change.
    struct Case {
        uint16_t sid;
        int slot; // -1: beyond the four words
    };
    for (const Case c : {Case{4, 1}, Case{6, 1}, Case{8, 2}, Case{12, 3}, Case{15, 3}, Case{16, -1},
                         Case{0xFC, -1}, Case{0xFFFF, -1}}) {
        SCOPED_TRACE(c.sid);
        Fixture g;
        const uint32_t before[4] = {0xF0F0F0F0u, 0xF0F0F0F0u, 0xF0F0F0F0u, 0xF0F0F0F0u};
        std::memcpy(g.state.objectTextures.status, before, sizeof(before));
        enc::ObjectTextureRecord s = objectRecord(0x00001033, 0x7F, 0x0800, 0);
        s.sid = c.sid;
        s.flag = 0x12;
        s.mask = 0xFF;
        g.objectTexture(s);
        g.objectTexture(s);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(g.state.objectTextures.status[i], i == c.slot ? 0xF0F0F012u : before[i]) << i;
        // Without a status word the texture loads every time.
        EXPECT_EQ(g.loads().size(), c.slot < 0 ? 2u : 1u);
    }
}

TEST(LumoS2dBackground, ObjectRecordOutsideGuestMemoryDoesNothing) {
    Fixture f;
    f.readable = 0x400000;
    enc::ObjectTextureRecord r = objectRecord(0x00001033, 0x7F, 0x0800, 0);
    enc::writeObjectTexture(f.rdram.data(), 0x3FFFF0, r);
    f.run(Lumo::s2dObjectLoadTexture, 0xC1000017u, 0x3FFFF0); // 24 bytes from 0x3FFFF0
    EXPECT_TRUE(f.loads().empty());
    EXPECT_EQ(f.state.objectTextures.status[0], 0u);
    EXPECT_EQ(f.state.objectTextures.buffer[0], 0);
}

enc::BackgroundRecord copyRecord(uint16_t widthPx, uint16_t heightPx, uint16_t rowsPerLoad, uint8_t fmt = 0,
                                 uint8_t siz = 2) {
    enc::BackgroundRecord r;
    r.imageW = uint16_t(widthPx * 4);
    r.imageH = uint16_t(heightPx * 4);
    r.frameW = uint16_t(widthPx * 4);
    r.frameH = uint16_t(heightPx * 4);
    r.image = ImageAddress;
    r.imageFmt = fmt;
    r.imageSiz = siz;
    r.imagePal = 0x1234;
    r.scaleH = rowsPerLoad;
    return r;
}

TEST(LumoS2dBackground, CopyBackgroundDrawsOneStripPerLoad) {
    Fixture f;
    f.rdp().setOtherMode(CopyCycle, 0);
    f.copyBackground(copyRecord(320, 240, 24 * 4));
    EXPECT_EQ(f.rdp().textureImage.address, ImageAddress);
    EXPECT_EQ(f.rdp().textureImage.width, 320);
    for (int tile : {7, 0}) {
        const Lumo::TileDescriptor& t = f.rdp().tiles[tile];
        EXPECT_EQ(t.fmt, 0);
        EXPECT_EQ(t.siz, 2);
        EXPECT_EQ(t.line, 80);
        EXPECT_EQ(t.tmem, 0);
        EXPECT_EQ(t.palette, 0x34); // the palette's low byte
    }
    EXPECT_EQ(f.rdp().tiles[0].lrs, 1276);
    EXPECT_EQ(f.rdp().tiles[0].lrt, 92);
    ASSERT_EQ(f.loads().size(), 10u);
    const std::vector<Lumo::DrawStatus> rects = f.rectangles();
    ASSERT_EQ(rects.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.loads()[i].ult, 96 * i);
        EXPECT_EQ(f.loads()[i].lrtOrDxt, 96 * i + 92);
        EXPECT_EQ(f.loads()[i].lrs, 1276);
        // Copy cycle: lower right inclusive, dsdx 4096 taken as one texel a pixel.
        EXPECT_EQ(rects[i].rectangle, FixedRect(0, 96 * i, 1279, 96 * i + 95));
        EXPECT_EQ(rects[i].dsdx, 1024);
        EXPECT_EQ(rects[i].dtdy, 1024);
    }
    EXPECT_TRUE(f.workload().s2dCommands.empty()); // no group without the fast path
}

TEST(LumoS2dBackground, CopyBackgroundLineRowsAndRemainders) {
    struct Case {
        const char* name;
        enc::BackgroundRecord record;
        uint16_t line;
        size_t strips;
        int32_t lastBottom; // of the last strip (copy cycle, inclusive)
    };
    const Case cases[] = {
        {"4-bit", copyRecord(320, 240, 96, 0, 0), 320, 10, 959},
        {"8-bit", copyRecord(320, 240, 96, 0, 1), 160, 10, 959},
        {"32-bit", copyRecord(160, 240, 96, 0, 3), 40, 10, 959},
        {"colour-indexed: rows halved", copyRecord(320, 240, 96, 2, 1), 160, 20, 959},
        {"height not a multiple of the rows: the rest undrawn", copyRecord(320, 250, 96), 80, 10, 959},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.rdp().setOtherMode(CopyCycle, 0);
        f.copyBackground(c.record);
        EXPECT_EQ(f.rdp().tiles[7].line, c.line);
        const std::vector<Lumo::DrawStatus> rects = f.rectangles();
        ASSERT_EQ(rects.size(), c.strips);
        EXPECT_EQ(rects.back().rectangle.lry, c.lastBottom);
    }
}

TEST(LumoS2dBackground, CopyBackgroundWithoutRowsPerLoadDrawsNothing) {
    struct Case {
        const char* name;
        enc::BackgroundRecord record;
    };
    const Case cases[] = {
        {"rows 0", copyRecord(320, 240, 0)},
        {"colour-indexed rows 1", copyRecord(320, 240, 1, 2, 1)},
        {"rows 2: every strip ends above its start", copyRecord(320, 240, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.enhancementConfig.s2dexFramebufferFastPath = true; // opens the group, which must close
        f.copyBackground(c.record);
        EXPECT_TRUE(f.rectangles().empty());
        EXPECT_FALSE(f.state.s2dRunning);
    }
}

TEST(LumoS2dBackground, BackgroundRecordOutsideGuestMemoryDoesNothing) {
    for (const bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "copy");
        Fixture f;
        f.readable = 0x400000;
        const uint32_t address = 0x400000 - 24; // the record runs past the readable end
        enc::BackgroundRecord r = copyRecord(320, 240, 96);
        r.scaleW = r.scaleH = 1024;
        enc::writeBackground(f.rdram.data(), address, r);
        f.run(scaled ? Lumo::s2dScaledBackground : Lumo::s2dCopyBackground, 0x0A000000u, address);
        EXPECT_TRUE(f.loads().empty());
        EXPECT_TRUE(f.rectangles().empty());
        EXPECT_EQ(f.rdp().tiles[7].line, 0);
    }
}

enc::BackgroundRecord scaledRecord(uint16_t widthPx, uint16_t heightPx, uint8_t fmt = 0, uint8_t siz = 2) {
    enc::BackgroundRecord r = copyRecord(widthPx, heightPx, 0, fmt, siz);
    r.scaleW = 1024;
    r.scaleH = 1024;
    return r;
}

TEST(LumoS2dBackground, ScaledBackgroundCutsTheImageIntoTMEMStrips) {
    Fixture f;
    f.scaledBackground(scaledRecord(320, 240));
    // 320 16-bit texels a row: 81 words a line, 6 rows a load.
    EXPECT_EQ(f.rdp().tiles[7].line, 81);
    EXPECT_EQ(f.rdp().tiles[7].siz, 2);
    const Lumo::TileDescriptor& t0 = f.rdp().tiles[0];
    EXPECT_EQ(t0.line, 81);
    EXPECT_EQ(t0.cms, 1);
    EXPECT_EQ(t0.cmt, 1);
    EXPECT_EQ(t0.masks, 15);
    EXPECT_EQ(t0.maskt, 15);
    EXPECT_EQ(t0.palette, 0x34);
    // The frame is cut to the scaled image (1276 x 956): 239 rows, 40 loads of 6 rows.
    ASSERT_EQ(f.loads().size(), 40u);
    for (size_t i = 0; i < f.loads().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.loads()[i].lrs, (81 << 4) - 16);
        EXPECT_EQ(f.loads()[i].lrtOrDxt, 6 * 4 - 1);
        EXPECT_EQ(f.loads()[i].texture.address, ImageAddress + 640u * 6 * i);
        EXPECT_EQ(f.loads()[i].texture.width, 320);
    }
    const std::vector<Lumo::DrawStatus> rects = f.rectangles();
    ASSERT_EQ(rects.size(), 40u);
    EXPECT_EQ(rects[0].rectangle, FixedRect(0, 0, 1276, 24));
    EXPECT_EQ(rects[1].rectangle, FixedRect(0, 24, 1276, 48));
    EXPECT_EQ(rects[39].rectangle, FixedRect(0, 234 * 4, 1276, 239 * 4));
    EXPECT_EQ(rects[0].dsdx, 1024);
    EXPECT_EQ(rects[0].dtdy, 1024);
    EXPECT_FALSE(f.state.s2dRunning);
}

// Strips that reach the bottom of the image take their rest from its top; a row that crosses the
// right edge of the image is loaded in two parts. Odd row counts start one row early, keeping
// each row on its TMEM row parity.
TEST(LumoS2dBackground, ScaledBackgroundStripsWrapAtTheImageEdges) {
    struct Expected {
        size_t index;
        uint32_t address;
        uint16_t lrs, lrt, tmem;
    };
    constexpr uint32_t Row = 640; // 320 16-bit texels
    struct Case {
        const char* name;
        uint16_t imageX, imageY, heightPx;
        std::vector<Expected> loads;
    };
    const Case cases[] = {
        // From row 100: 2 rows, then 23 loads of 6 leave 3 rows above the bottom of a 243-row
        // image; the next 6 come as 4 rows from row -1 (3 of them the top rows) at TMEM row 2 and
        // the 3 bottom rows at row 0.
        {"bottom, odd rows left",
         0,
         3200,
         243,
         {{0, ImageAddress + 100 * Row, 1280, 7, 0},
          {23, ImageAddress + 234 * Row, 1280, 23, 0},
          {24, ImageAddress - Row, 1280, 15, 2 * 81},
          {25, ImageAddress + 240 * Row, 1280, 11, 0},
          {26, ImageAddress + 3 * Row, 1280, 23, 0}}},
        // From texel 100: the 6 rows of the last load hold the crossing row (its left part from
        // the row below the start of the image, its right part in place) and 5 rows before it.
        {"right edge",
         3200,
         0,
         240,
         {{0, ImageAddress + 200, 1280, 23, 0},
          {39, ImageAddress - Row, (26 << 4) - 16, 7, 4 * 81 + 55},
          {40, ImageAddress + 200 + 238 * Row, (55 << 4) - 16, 7, 4 * 81},
          {41, ImageAddress + 200 + 234 * Row, 1280, 19, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        enc::BackgroundRecord r = scaledRecord(320, c.heightPx);
        r.imageX = c.imageX;
        r.imageY = c.imageY;
        f.scaledBackground(r);
        for (const Expected& e : c.loads) {
            SCOPED_TRACE(e.index);
            ASSERT_LT(e.index, f.loads().size());
            const LoadOperation& l = f.loads()[e.index];
            EXPECT_EQ(l.texture.address, e.address);
            EXPECT_EQ(l.lrs, e.lrs);
            EXPECT_EQ(l.lrtOrDxt, e.lrt);
            EXPECT_EQ(l.tile.tmem, e.tmem);
        }
    }
}

TEST(LumoS2dBackground, ScaledBackgroundOutsideTheScissorDrawsNothingAndOpensNoGroup) {
    Fixture f;
    f.enhancementConfig.s2dexFramebufferFastPath = true;
    enc::BackgroundRecord r = scaledRecord(320, 240);
    r.frameX = 1400;
    f.scaledBackground(r);
    EXPECT_TRUE(f.loads().empty());
    EXPECT_TRUE(f.rectangles().empty());
    EXPECT_EQ(f.rdp().tiles[7].line, 0);
    EXPECT_FALSE(f.state.s2dRunning);
    EXPECT_TRUE(f.workload().s2dCommands.empty());
    EXPECT_EQ(f.state.s2dKey, 0u);
}

TEST(LumoS2dBackground, FlippedScaledBackgroundStartsAtMinusTheUsedWidth) {
    Fixture f;
    enc::BackgroundRecord r = scaledRecord(320, 240);
    r.imageFlip = 1;
    f.scaledBackground(r);
    // s0 = -(usedW + 0), usedW = (1276 * 1024) >> 7 = 10208 (10.5): -319 texels.
    ASSERT_FALSE(f.workload().drawData.triTcFloats.empty());
    EXPECT_FLOAT_EQ(f.workload().drawData.triTcFloats[0], -319.0f);
    // The frame is padded on the left instead.
    EXPECT_EQ(f.rectangles()[0].rectangle.ulx, 4);
}

TEST(LumoS2dBackground, ScaledBackgroundWithoutRowsPerLoadDrawsNothing) {
    struct Case {
        const char* name;
        enc::BackgroundRecord record;
        bool bilinear;
    };
    const Case cases[] = {
        {"16-bit, 2050 texels wide: rows 0", scaledRecord(2050, 240), false},
        {"CI8, 1100 texels wide, bilinear: rows 0", scaledRecord(1100, 240, 2, 1), true},
        {"CI8, 2100 texels wide, bilinear: rows -1", scaledRecord(2100, 240, 2, 1), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool fastPath : {false, true}) {
            Fixture f;
            f.enhancementConfig.s2dexFramebufferFastPath = fastPath;
            if (c.bilinear) {
                f.rsp().objRenderMode = 0x8;
                f.rdp().setOtherMode(0x2000, 0); // bilinear filter
            }
            f.scaledBackground(c.record);
            EXPECT_TRUE(f.loads().empty());
            EXPECT_TRUE(f.rectangles().empty());
            EXPECT_FALSE(f.state.s2dRunning);
        }
    }
}

TEST(LumoS2dBackground, ScaleZeroIsTakenAsOne) {
    Fixture f;
    enc::BackgroundRecord r = scaledRecord(64, 64);
    r.scaleW = r.scaleH = 0;
    f.scaledBackground(r);
    const std::vector<Lumo::DrawStatus> rects = f.rectangles();
    ASSERT_EQ(rects.size(), 1u); // one texel covers the whole frame
    EXPECT_EQ(rects[0].dsdx, 1);
    EXPECT_EQ(rects[0].dtdy, 1);
    EXPECT_EQ(rects[0].rectangle, FixedRect(0, 0, 256, 256));
}

// The fast path: a background in a framebuffer, or with a replacement, is one load and one
// rectangle drawn with its key on tile 0, inside an S2D group closed at the end of the command.
TEST(LumoS2dBackground, FastPathDrawsOneRectangleForAFramebufferImage) {
    for (const bool scaled : {false, true}) {
        SCOPED_TRACE(scaled ? "scaled" : "copy");
        Fixture f;
        f.enhancementConfig.s2dexFramebufferFastPath = true;
        f.emulatorConfig.framebufferCopyWithGPU = true;
        f.state.framebufferManager.get(ImageAddress, 2, 320, 240);
        if (scaled)
            f.scaledBackground(scaledRecord(320, 240));
        else
            f.copyBackground(copyRecord(320, 240, 96));
        ASSERT_EQ(f.loads().size(), 1u);
        EXPECT_EQ(f.loads()[0].lrs, scaled ? 1280 : 1276);
        EXPECT_EQ(f.loads()[0].lrtOrDxt, scaled ? 960 : 956);
        const std::vector<Lumo::DrawStatus> rects = f.rectangles();
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].textureTile, 0);
        EXPECT_EQ(f.rdp().tileTextures[0], 0u); // cleared after the rectangle
        EXPECT_FALSE(f.state.s2dRunning);
        ASSERT_EQ(f.workload().s2dCommands.size(), 1u);
        EXPECT_EQ(f.workload().s2dCommands[0].drawCallCount, 1u);
        EXPECT_NE(f.workload().s2dCommands[0].command, nullptr); // the image's replacement key
    }
}

TEST(LumoS2dBackground, FastPathDrawsOneRectangleForAReplacedImage) {
    // The key comes from a first run, where the image has no replacement and strips are drawn
    // inside the group opened under the key.
    uint64_t key = 0;
    {
        Fixture f;
        f.enhancementConfig.s2dexFramebufferFastPath = true;
        f.copyBackground(copyRecord(320, 240, 96));
        EXPECT_EQ(f.rectangles().size(), 10u);
        ASSERT_EQ(f.workload().s2dCommands.size(), 1u);
        EXPECT_EQ(f.workload().s2dCommands[0].drawCallCount, 10u);
        key = uint64_t(reinterpret_cast<uintptr_t>(f.workload().s2dCommands[0].command));
        ASSERT_NE(key, 0u);
    }
    Fixture f;
    f.enhancementConfig.s2dexFramebufferFastPath = true;
    Lumo::TextureCache cache(nullptr, nullptr, 0, nullptr);
    cache.textureMap.replacementMap.resolvedPathMaps.emplace_back()[key] = {};
    f.state.ext.textureCache = &cache;
    f.copyBackground(copyRecord(320, 240, 96));
    EXPECT_EQ(f.loads().size(), 1u);
    EXPECT_EQ(f.rectangles().size(), 1u);
    ASSERT_EQ(f.workload().s2dCommands.size(), 1u);
    EXPECT_EQ(uint64_t(reinterpret_cast<uintptr_t>(f.workload().s2dCommands[0].command)), key);
    EXPECT_EQ(f.rdp().tileTextures[0], 0u);
}

TEST(LumoS2dBackground, FastPathKeyOutsideGuestMemoryMeansNoReplacement) {
    Fixture f;
    f.enhancementConfig.s2dexFramebufferFastPath = true;
    f.readable = 0x400000;
    enc::BackgroundRecord r = copyRecord(320, 240, 96);
    r.image = 0x400000 - 0x8000; // the image runs past the readable end
    f.copyBackground(r);
    // No key (0), the strip path: the strips whose rows are readable are loaded.
    ASSERT_EQ(f.workload().s2dCommands.size(), 1u);
    EXPECT_EQ(f.workload().s2dCommands[0].command, nullptr);
    EXPECT_EQ(f.rectangles().size(), 10u);
    EXPECT_LT(f.loads().size(), 10u);
}

} // namespace
