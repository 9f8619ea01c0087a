// The display processor's images, tiles and texture memory: image setters and framebuffer pairs,
// load recording with its warnings and refusals, the TMEM bytes of replayed loads (compared with
// bytes worked out by hand), the framebuffer bookkeeping of loads and the replacement key.
#include <gtest/gtest.h>

#include <xxhash.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Lumo/rdp.h"
#include "Lumo/texture_cache.h"
#include "frame_state_driver.h"

namespace {

using Lumo::DrawAttribute;
using Lumo::FixedRect;
using Lumo::FramebufferPair;
using Lumo::LoadOperation;

constexpr uint8_t Untouched = 0xEE;
using TMEM = std::array<uint8_t, 4096>;

uint32_t bit(DrawAttribute a) {
    return 1u << uint32_t(a);
}

struct Fixture : lumo_test::FrameStateDriver {
    Fixture() { emulatorConfig.framebufferRenderToRAM = false; }
    // Console byte `value` at guest address `address` (guest words are held in host order).
    void poke(uint32_t address, uint8_t value) { rdram[address ^ 3] = value; }
    // Console bytes first, first + 1, ... at [address, address + count).
    void pokeRun(uint32_t address, uint32_t count, uint8_t first) {
        for (uint32_t i = 0; i < count; ++i)
            poke(address + i, uint8_t(first + i));
    }
    std::vector<LoadOperation>& loads() { return workload().drawData.loadOperations; }
    // TMEM after replaying the last recorded load over a TMEM filled with `Untouched`.
    TMEM replayLast() {
        std::memset(rdp().tmem, Untouched, sizeof(rdp().tmem));
        rdp().replayLoad(loads().back());
        TMEM out;
        std::memcpy(out.data(), rdp().tmem, out.size());
        return out;
    }
    void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem) {
        rdp().setTile(tile, fmt, siz, line, tmem, 0, 0, 0, 0, 0, 0, 0);
    }
    // A pair over `address` (RGBA16, 320 wide) with rows [0, rows) drawn.
    void drawRows(uint32_t address, int32_t rows) {
        rdp().setColorImage(0, 2, 320, address);
        rdp().fillRect(0, 0, 1276, rows * 4 - 4);
    }
};

TMEM untouchedTMEM() {
    TMEM t;
    t.fill(Untouched);
    return t;
}

// Each load replayed on its own; the expected bytes follow from the rules for TMEM writes: console
// bytes in order, odd rows (and every whole 2048 of a block's dxt) with the two 32-bit halves of
// each word swapped, 32-bit RGBA split into a red-green and a blue-alpha half, TLUT entries four
// times each.
TEST(LumoRdpTmem, ReplayedLoadsWriteTheBytesTheRulesGive) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> commands;
        std::function<void(TMEM&)> expected;
    };
    const std::vector<Case> cases = {
        {"16-bit tile over two rows",
         [](Fixture& f) {
             f.pokeRun(0x1000, 16, 0x10);
             f.rdp().setTextureImage(0, 2, 4, 0x1000); // 8 bytes a row
             f.setTile(0, 0, 2, 1, 0);
             f.rdp().loadTile(0, 0, 0, 3 << 2, 1 << 2); // 4 x 2 texels
         },
         [](TMEM& t) {
             const std::vector<std::pair<int, uint8_t>> bytes = {
                 {0, 0x10},  {1, 0x11},  {2, 0x12},  {3, 0x13}, {4, 0x14},  {5, 0x15},
                 {6, 0x16},  {7, 0x17},  {8, 0x1C},  {9, 0x1D}, {10, 0x1E}, {11, 0x1F},
                 {12, 0x18}, {13, 0x19}, {14, 0x1A}, {15, 0x1B}};
             for (auto [at, value] : bytes)
                 t[at] = value;
         }},
        {"16-bit tile of 8 x 2 texels: two words a row",
         [](Fixture& f) {
             f.pokeRun(0x1100, 32, 0x80);
             f.rdp().setTextureImage(0, 2, 8, 0x1100); // 16 bytes a row
             f.setTile(0, 0, 2, 2, 4);
             f.rdp().loadTile(0, 0, 0, 7 << 2, 1 << 2);
         },
         [](TMEM& t) {
             const uint8_t bytes[32] = {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,  // row 0 from word 4
                                        0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F,  //
                                        0x94, 0x95, 0x96, 0x97, 0x90, 0x91, 0x92, 0x93,  // row 1 swapped
                                        0x9C, 0x9D, 0x9E, 0x9F, 0x98, 0x99, 0x9A, 0x9B}; //
             std::memcpy(t.data() + 32, bytes, sizeof(bytes));
         }},
        {"8-bit tile from an odd texel: an unaligned source",
         [](Fixture& f) {
             f.pokeRun(0x5000, 16, 0x20);
             f.rdp().setTextureImage(0, 1, 16, 0x5000);
             f.setTile(0, 0, 1, 1, 0);
             f.rdp().loadTile(0, 1 << 2, 0, 8 << 2, 0); // texels 1 to 8: one word from 0x5001
         },
         [](TMEM& t) {
             for (int i = 0; i < 8; ++i)
                 t[i] = uint8_t(0x21 + i);
         }},
        {"32-bit RGBA tile of 2 x 1 texels",
         [](Fixture& f) {
             const uint8_t texels[8] = {0xA0, 0xA1, 0xA2, 0xA3, 0xB0, 0xB1, 0xB2, 0xB3}; // R G B A, R G B A
             for (uint32_t i = 0; i < 8; ++i)
                 f.poke(0x2000 + i, texels[i]);
             f.rdp().setTextureImage(0, 3, 2, 0x2000);
             f.setTile(1, 0, 3, 1, 0);
             f.rdp().loadTile(1, 0, 0, 1 << 2, 0);
         },
         [](TMEM& t) {
             const std::vector<std::pair<int, uint8_t>> bytes = {
                 {0x000, 0xA0}, {0x001, 0xA1}, {0x002, 0xB0}, {0x003, 0xB1},  // R G of both texels
                 {0x800, 0xA2}, {0x801, 0xA3}, {0x802, 0xB2}, {0x803, 0xB3}}; // B A at the same offsets
             for (auto [at, value] : bytes)
                 t[at] = value;
         }},
        {"block with dxt 0",
         [](Fixture& f) {
             f.pokeRun(0x3000, 32, 0x40);
             f.rdp().setTextureImage(0, 2, 16, 0x3000);
             f.setTile(2, 0, 2, 0, 8);
             f.rdp().loadBlock(2, 0, 0, 15, 0); // 16 texels: 4 words
         },
         [](TMEM& t) {
             for (int i = 0; i < 32; ++i)
                 t[64 + i] = uint8_t(0x40 + i); // contiguous from word 8, no swap
         }},
        {"block with dxt 2048",
         [](Fixture& f) {
             f.pokeRun(0x3000, 32, 0x40);
             f.rdp().setTextureImage(0, 2, 16, 0x3000);
             f.setTile(2, 0, 2, 0, 8);
             f.rdp().loadBlock(2, 0, 0, 15, 2048);
         },
         [](TMEM& t) {
             const uint8_t bytes[32] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47,  // word 0
                                        0x4C, 0x4D, 0x4E, 0x4F, 0x48, 0x49, 0x4A, 0x4B,  // word 1 swapped
                                        0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57,  // word 2
                                        0x5C, 0x5D, 0x5E, 0x5F, 0x58, 0x59, 0x5A, 0x5B}; // word 3 swapped
             std::memcpy(t.data() + 64, bytes, sizeof(bytes));
         }},
        {"16-entry TLUT with line 0",
         [](Fixture& f) {
             f.pokeRun(0x4000, 32, 0x60);
             f.rdp().setTextureImage(0, 2, 16, 0x4000);
             f.setTile(3, 0, 0, 0, 256);
             f.rdp().loadTLUT(3, 0, 0, 15 << 2, 0);
         },
         [](TMEM& t) {
             for (int entry = 0; entry < 16; ++entry) {
                 for (int k = 0; k < 8; ++k)
                     t[2048 + entry * 8 + k] = uint8_t(0x60 + entry * 2 + (k & 1)); // E0 E1 four times
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.commands(f);
        ASSERT_EQ(f.loads().size(), 1u);
        TMEM expected = untouchedTMEM();
        c.expected(expected);
        const TMEM got = f.replayLast();
        for (size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i], expected[i]) << "TMEM byte " << i;
        }
        // The load table keeps the replayed record at its descriptor's tmem.
        const LoadOperation& load = f.loads().back();
        EXPECT_EQ(std::memcmp(&f.rdp().tmemLoads[load.tile.tmem], &load, sizeof(load)), 0);
    }
}

// Larger tiles against every row written word by word, as the rules say: rows that TMEM
// wrap-around overwrites are skipped without changing the result, rows and words wrap in TMEM
// (or its half), and wide rows come out as narrow ones do.
TEST(LumoRdpTmem, LargeTilesLeaveWhatWritingEveryWordLeaves) {
    struct Case {
        const char* name;
        bool split;
        uint32_t words; // per row
        uint32_t rows;
        uint16_t line;
        uint16_t tmem;
    };
    const Case cases[] = {
        {"one word a row, 600 rows", false, 1, 600, 1, 3},
        {"one split word a row, 600 rows", true, 1, 600, 1, 3},
        {"eight words a row, 4 rows", false, 8, 4, 8, 16},
        {"eight words a row, 4 rows, wrapping", false, 8, 4, 8, 500},
        {"six words a row, 300 rows", false, 6, 300, 6, 0},
        {"six words a row, line 7, 60 rows", false, 6, 60, 7, 0},
        {"four split words a row, 100 rows", true, 4, 100, 2, 9},
        {"line 0: every row at the same place", false, 2, 5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        constexpr uint32_t Address = 0x10000;
        const uint32_t stride = c.words * 8;
        auto at = [](uint32_t a) { return uint8_t(a * 7 + (a >> 8)); };
        for (uint32_t i = 0; i < c.rows * stride; ++i)
            f.poke(Address + i, at(i));
        const uint8_t siz = c.split ? 3 : 2;
        const uint16_t texels = uint16_t(c.words * (c.split ? 2 : 4)); // one row of the image
        f.rdp().setTextureImage(0, siz, texels, Address);
        f.setTile(0, 0, siz, c.line, c.tmem);
        f.rdp().loadTile(0, 0, 0, uint16_t((texels - 1) << 2), uint16_t((c.rows - 1) << 2));
        const TMEM got = f.replayLast();
        TMEM expected = untouchedTMEM();
        const uint32_t halfMask = c.split ? 0x7FF : 0xFFF;
        for (uint32_t r = 0; r < c.rows; ++r) {
            const uint32_t odd = (r & 1) * 4;
            uint32_t p = (c.tmem * 8 + r * c.line * 8) & (c.split ? 0x7F8 : 0xFF8) & halfMask;
            for (uint32_t w = 0; w < c.words; ++w) {
                const uint32_t source = r * stride + w * 8;
                if (!c.split) {
                    for (uint32_t k = 0; k < 8; ++k)
                        expected[(p + k) ^ odd] = at(source + k);
                    p = (p + 8) & 0xFFF;
                } else {
                    const uint32_t low[4] = {0, 1, 4, 5}, high[4] = {2, 3, 6, 7};
                    for (uint32_t k = 0; k < 4; ++k) {
                        expected[(p + k) ^ odd] = at(source + low[k]);
                        expected[((p + k) ^ odd) | 0x800] = at(source + high[k]);
                    }
                    p = (p + 4) & 0x7FF;
                }
            }
        }
        size_t first = 0;
        while (first < got.size() && got[first] == expected[first])
            ++first;
        EXPECT_EQ(first, got.size()) << "first differing TMEM byte";
    }
}

TEST(LumoRdpTmem, ImageAddressesAreMaskedByTheAddressingMode) {
    struct Case {
        uint32_t address;
        bool extended;
        uint32_t stored;
    };
    const Case cases[] = {
        {0x80123456, false, 0x123456},
        {0x81123456, false, 0x123456},
        {0x81123456, true, 0x01123456},
        {0x01123456, true, 0x123456}, // bit 31 clear: 24 bits even with extended addressing
    };
    for (const Case& c : cases) {
        Fixture f;
        f.state.extended.directAddressing = c.extended;
        f.rdp().setColorImage(0, 2, 320, c.address);
        f.rdp().setDepthImage(c.address);
        f.rdp().setTextureImage(0, 2, 320, c.address);
        EXPECT_EQ(f.rdp().colorImage.address, c.stored) << std::hex << c.address;
        EXPECT_EQ(f.rdp().depthImageAddress, c.stored);
        EXPECT_EQ(f.rdp().textureImage.address, c.stored);
    }
}

TEST(LumoRdpTmem, ImageSettersRaiseFlagsOnChangeAndOnlyTheTextureImageMarks) {
    Fixture f;
    Lumo::RDP& r = f.rdp();
    f.state.changedAttributes = 0;
    r.colorImageChanged = r.depthImageChanged = false;
    r.setColorImage(0, 2, 320, 0x100000);
    r.setDepthImage(0x180000);
    EXPECT_TRUE(r.colorImageChanged);
    EXPECT_TRUE(r.depthImageChanged);
    EXPECT_EQ(f.state.changedAttributes, 0u);
    r.colorImageChanged = r.depthImageChanged = false;
    // The same values again: no flag.
    r.setColorImage(0, 2, 320, 0x80100000);
    r.setDepthImage(0x180000);
    EXPECT_FALSE(r.colorImageChanged);
    EXPECT_FALSE(r.depthImageChanged);
    // Each field of the colour image counts.
    for (auto set : std::vector<std::function<void()>>{
             [&] { r.setColorImage(3, 2, 320, 0x100000); }, [&] { r.setColorImage(3, 1, 320, 0x100000); },
             [&] { r.setColorImage(3, 1, 640, 0x100000); }, [&] { r.setColorImage(3, 1, 640, 0x100008); }}) {
        r.colorImageChanged = false;
        set();
        EXPECT_TRUE(r.colorImageChanged);
    }
    EXPECT_EQ(f.state.changedAttributes, 0u);
    // The texture image is stored every time and marks Texture.
    r.setTextureImage(2, 1, 64, 0x200000);
    EXPECT_EQ(f.state.changedAttributes, bit(DrawAttribute::Texture));
    f.state.changedAttributes = 0;
    r.setTextureImage(2, 1, 64, 0x200000);
    EXPECT_EQ(f.state.changedAttributes, bit(DrawAttribute::Texture));
}

TEST(LumoRdpTmem, AChangedImageOpensAPairAtTheNextDraw) {
    Fixture f;
    Lumo::RDP& r = f.rdp();
    f.drawRows(0x100000, 10);
    ASSERT_EQ(f.workload().fbPairCount, 1u);
    EXPECT_FALSE(r.colorImageChanged);
    // The depth image alone: reason 4; then the colour image: reason 3.
    r.setDepthImage(0x300000);
    f.state.changedAttributes = 0;
    r.updateFramebufferPair();
    ASSERT_EQ(f.workload().fbPairCount, 2u);
    EXPECT_EQ(f.workload().fbPairs[0].flushReason, uint32_t(FramebufferPair::DepthImageChanged));
    EXPECT_EQ(f.workload().fbPairs[1].depthAddress, 0x300000u);
    EXPECT_EQ(f.state.changedAttributes, bit(DrawAttribute::FramebufferChange));
    EXPECT_FALSE(r.colorImageChanged || r.depthImageChanged);
    r.fillRect(0, 0, 40, 40);
    r.setColorImage(0, 2, 320, 0x140000);
    r.setDepthImage(0x340000);
    r.updateFramebufferPair();
    ASSERT_EQ(f.workload().fbPairCount, 3u);
    EXPECT_EQ(f.workload().fbPairs[1].flushReason, uint32_t(FramebufferPair::ColorImageChanged));
    EXPECT_EQ(f.workload().fbPairs[2].colorAddress, 0x140000u);
    // Nothing changed: nothing happens.
    f.state.changedAttributes = 0;
    r.updateFramebufferPair();
    EXPECT_EQ(f.workload().fbPairCount, 3u);
    EXPECT_EQ(f.state.changedAttributes, 0u);
}

TEST(LumoRdpTmem, ALoadOfTheRowsDrawnSoFarClosesThePairFirst) {
    struct Case {
        const char* name;
        uint32_t source; // the texture image
        uint32_t reason; // 0: the pair stays open
        bool depthWrite = false;
    };
    // Colour at 0x100000, 640 bytes a row, rows 0 to 9 drawn (the depth image, with depth
    // writes, likewise at 0x180000).
    const Case cases[] = {
        {"row 5 of the colour image", 0x100000 + 640 * 5, FramebufferPair::SamplesColorImage},
        {"just past row 9", 0x100000 + 640 * 10, 0},
        {"ending at the first byte", 0x100000 - 16, 0},
        {"ending one byte into it", 0x100000 - 15, FramebufferPair::SamplesColorImage},
        {"the depth rows drawn", 0x180000 + 640 * 2, FramebufferPair::SamplesDepthImage, true},
        {"the depth image without depth writes", 0x180000 + 640 * 2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Lumo::RDP& r = f.rdp();
        r.setDepthImage(0x180000);
        r.setOtherMode(0x300000, c.depthWrite ? 0x20 : 0); // fill cycle, depth update or not
        f.drawRows(0x100000, 10);
        r.setTextureImage(0, 2, 8, c.source); // 16 bytes a row
        f.setTile(0, 0, 2, 2, 0);
        r.loadTile(0, 0, 0, 7 << 2, 0); // 8 texels, 16 bytes
        const FramebufferPair& pair = f.workload().fbPairs[0];
        EXPECT_EQ(pair.flushReason, c.reason);
        // A closed pair leaves the image flags raised for the next draw.
        EXPECT_EQ(r.colorImageChanged, c.reason != 0);
        ASSERT_EQ(f.loads().size(), 1u); // recorded after the pair closed
        if (c.reason != 0) {
            // The next draw opens a new pair for the same image.
            r.fillRect(0, 0, 40, 40);
            EXPECT_EQ(f.workload().fbPairCount, 2u);
            EXPECT_EQ(f.workload().fbPairs[1].colorAddress, 0x100000u);
        }
    }
}

TEST(LumoRdpTmem, LoadsAreRecordedWithTheirCommandValuesAndWarnings) {
    const std::string tileText = "Load Operation #1: RDP::loadTile called with texture image siz 2 and tile "
                                 "descriptor #4 with siz 1. Pixel size mismatch might not work correctly.";
    const std::string blockText =
        "Load Operation #1: RDP::loadBlock called with texture image siz 2 and tile "
        "descriptor #4 with siz 1. Pixel size mismatch might not work correctly.";
    const std::string tlutImageText =
        "Load Operation #1: RDP::loadTLUT called with incorrect texture image siz 1. "
        "Loading TLUTs that don't use 16-bit formats might not work correctly.";
    const std::string tlutTileText =
        "Load Operation #1: RDP::loadTLUT called with incorrect tile descriptor #4 "
        "with siz 1. Loading TLUTs that don't use 4-bit formats as their tile size "
        "might not work correctly.";
    struct Case {
        const char* name;
        int32_t type;
        uint8_t imageSiz;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        {"tile, siz mismatch", LoadOperation::Tile, 2, {tileText}},
        {"tile, same siz", LoadOperation::Tile, 1, {}},
        {"block, siz mismatch", LoadOperation::Block, 2, {blockText}},
        {"TLUT, both wrong", LoadOperation::TLUT, 1, {tlutImageText, tlutTileText}},
        {"TLUT, 16-bit image", LoadOperation::TLUT, 2, {tlutTileText}},
    };
    for (const Case& c : cases) {
        for (const bool developer : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (developer ? ", developer mode" : ""));
            Fixture f;
            f.userConfig.developerMode = developer;
            Lumo::RDP& r = f.rdp();
            f.loads().push_back({}); // one load already: the new one is #1
            r.setTextureImage(0, c.imageSiz, 64, 0x1000);
            f.setTile(4, 0, 1, 8, 0);
            f.state.changedAttributes = 0;
            if (c.type == LoadOperation::Tile) r.loadTile(4, 4, 8, 60, 64);
            if (c.type == LoadOperation::Block) r.loadBlock(4, 4, 8, 60, 1024);
            if (c.type == LoadOperation::TLUT) r.loadTLUT(4, 4, 8, 60, 64);
            ASSERT_EQ(f.loads().size(), 2u);
            const LoadOperation& load = f.loads()[1];
            EXPECT_EQ(load.type, c.type);
            EXPECT_EQ(load.tileIndex, 4);
            EXPECT_EQ(load.uls, 4);
            EXPECT_EQ(load.ult, 8);
            EXPECT_EQ(load.lrs, 60);
            EXPECT_EQ(load.lrtOrDxt, c.type == LoadOperation::Block ? 1024 : 64);
            EXPECT_EQ(load.tile.uls, 4); // the descriptor as the command left it
            EXPECT_EQ(load.tile.lrt, load.lrtOrDxt);
            EXPECT_EQ(load.texture.address, 0x1000u);
            EXPECT_EQ(f.state.changedAttributes, bit(DrawAttribute::Texture));
            std::vector<std::string> texts;
            for (const Lumo::Warning& w : f.workload().warnings) {
                EXPECT_EQ(w.kind, Lumo::Warning::LoadOperation);
                EXPECT_EQ(w.index, 1u);
                texts.push_back(w.message);
            }
            EXPECT_EQ(texts, developer ? c.warnings : std::vector<std::string>{});
        }
    }
}

TEST(LumoRdpTmem, RefusedLoadsKeepTheirCoordinatesAndRecordNothing) {
    struct Case {
        const char* name;
        int32_t type;
        uint16_t uls, ult, lrs, lrt;
        uint32_t address = 0x1000;
        bool warns = false; // in developer mode
    };
    const Case cases[] = {
        {"tile with uls > lrs", LoadOperation::Tile, 8, 0, 4, 4},
        {"tile with ult > lrt", LoadOperation::Tile, 0, 8, 4, 4},
        {"block with uls > lrs", LoadOperation::Block, 8, 0, 4, 0},
        {"block with lrs > 2047", LoadOperation::Block, 0, 0, 2048, 0},
        {"TLUT with uls > lrs", LoadOperation::TLUT, 8, 0, 4, 4},
        {"TLUT with ult > lrt", LoadOperation::TLUT, 0, 8, 4, 4},
        {"tile beyond readable memory", LoadOperation::Tile, 0, 0, 60, 60, 0x7FFF00, true},
        {"block beyond readable memory", LoadOperation::Block, 0, 0, 255, 0, 0xFFFF00, true},
        {"TLUT beyond readable memory", LoadOperation::TLUT, 0, 0, 60, 0, 0x800000, true},
        {"tile at an extended address", LoadOperation::Tile, 0, 0, 4, 4, 0xC0000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.userConfig.developerMode = true;
        f.state.extended.directAddressing = true;
        Lumo::RDP& r = f.rdp();
        r.setTextureImage(0, 2, 64, c.address);
        f.setTile(1, 0, 2, 16, 0);
        f.state.changedAttributes = 0;
        if (c.type == LoadOperation::Tile) r.loadTile(1, c.uls, c.ult, c.lrs, c.lrt);
        if (c.type == LoadOperation::Block) r.loadBlock(1, c.uls, c.ult, c.lrs, c.lrt);
        if (c.type == LoadOperation::TLUT) r.loadTLUT(1, c.uls, c.ult, c.lrs, c.lrt);
        EXPECT_TRUE(f.loads().empty());
        EXPECT_EQ(f.state.changedAttributes, 0u);
        EXPECT_EQ(r.tiles[1].uls, c.uls);
        EXPECT_EQ(r.tiles[1].ult, c.ult);
        EXPECT_EQ(r.tiles[1].lrs, c.lrs);
        EXPECT_EQ(r.tiles[1].lrt, c.lrt);
        ASSERT_EQ(f.workload().warnings.size(), c.warns ? 1u : 0u);
        if (c.warns) {
            EXPECT_EQ(f.workload().warnings[0].message.rfind("Load Operation #0: RDP::", 0), 0u);
            EXPECT_NE(f.workload().warnings[0].message.find("outside the readable guest memory"),
                      std::string::npos);
        }
    }
    // A recorded load whose memory became unreadable writes nothing at the replay.
    Fixture f;
    f.rdp().setTextureImage(0, 2, 64, 0x1000);
    f.setTile(0, 0, 2, 16, 0);
    f.rdp().loadTile(0, 0, 0, 60, 60);
    ASSERT_EQ(f.loads().size(), 1u);
    f.loads()[0].texture.address = 0x7FFFF0;
    EXPECT_TRUE(f.replayLast() == untouchedTMEM());
}

// A framebuffer's pixels loaded into TMEM: the words are handed to the framebuffer manager with a
// tile of the framebuffer and one tile copy per distinct tile while the framebuffer is unchanged.
TEST(LumoRdpTmem, FramebufferLoadsShareTileCopiesUntilTheFramebufferChanges) {
    Fixture f;
    Lumo::FramebufferManager& manager = f.state.framebufferManager;
    Lumo::Framebuffer& fb = manager.get(0x100000, 2, 320, 240);
    fb.modificationStamp = manager.nextWriteStamp();
    Lumo::RDP& r = f.rdp();
    r.setTextureImage(0, 2, 320, 0x100000);
    f.setTile(0, 0, 2, 4, 0);
    auto load = [&] { r.loadTile(0, 16 << 2, 8 << 2, 31 << 2, 15 << 2); }; // 16 x 8 texels at (16, 8)
    load();
    ASSERT_EQ(f.state.pendingOperations.size(), 1u);
    const Lumo::FramebufferOperation& op = f.state.pendingOperations[0];
    EXPECT_EQ(op.kind, Lumo::FramebufferOperation::CreateTileCopy);
    const Lumo::FramebufferTile tile = op.createTileCopy.tile;
    EXPECT_EQ(tile.address, 0x100000u);
    EXPECT_EQ(tile.left, 16u);
    EXPECT_EQ(tile.top, 8u);
    EXPECT_EQ(tile.right, 32u);
    EXPECT_EQ(tile.bottom, 16u);
    const uint64_t id = op.createTileCopy.tileCopyId;
    const auto key = XXH3_64bits_withSeed(&tile, sizeof(tile), 0);
    ASSERT_EQ(fb.tileCopies.count(key), 1u);
    EXPECT_EQ(fb.tileCopies[key], id);
    // The TMEM words: 7 rows of 4 words plus 16 texels, stamped with the tile and the copy id.
    ASSERT_EQ(r.insertedTMEMNodes.size(), 1u);
    EXPECT_EQ(r.insertedTMEMNodes[0]->start, 0u);
    EXPECT_EQ(r.insertedTMEMNodes[0]->end, 32u);
    EXPECT_EQ(r.insertedTMEMNodes[0]->tileCopyId, id);
    EXPECT_TRUE(r.insertedTMEMNodes[0]->tile == tile);
    // The same tile again: the same copy, no new operation.
    load();
    EXPECT_EQ(f.state.pendingOperations.size(), 1u);
    EXPECT_EQ(manager.tmemRanges().back().tileCopyId, id);
    // The framebuffer was drawn again: a new copy.
    fb.modificationStamp = manager.nextWriteStamp();
    load();
    ASSERT_EQ(f.state.pendingOperations.size(), 2u);
    EXPECT_EQ(f.state.pendingOperations[1].createTileCopy.tileCopyId, manager.tmemRanges().back().tileCopyId);
    // With "Copy with GPU" off nothing is handed over, and TLUT loads never make copies.
    Fixture g;
    g.emulatorConfig.framebufferCopyWithGPU = false;
    g.state.framebufferManager.get(0x100000, 2, 320, 240);
    g.rdp().setTextureImage(0, 2, 320, 0x100000);
    g.setTile(0, 0, 2, 4, 0);
    g.rdp().loadTile(0, 16 << 2, 8 << 2, 31 << 2, 15 << 2);
    EXPECT_TRUE(g.state.framebufferManager.tmemRanges().empty());
    Fixture h;
    h.state.framebufferManager.get(0x100000, 2, 320, 240);
    h.rdp().setTextureImage(0, 2, 320, 0x100000);
    h.setTile(0, 0, 0, 0, 256);
    h.rdp().loadTLUT(0, 0, 0, 15 << 2, 0);
    EXPECT_TRUE(h.state.pendingOperations.empty());
    ASSERT_EQ(h.state.framebufferManager.tmemRanges().size(), 1u);
    EXPECT_EQ(h.state.framebufferManager.tmemRanges().front().start, 256u);
    EXPECT_EQ(h.state.framebufferManager.tmemRanges().front().end, 256u + 16u);
}

TEST(LumoRdpTmem, TileFramebufferCheckNeedsCopyWithGPUAndAFramebuffer) {
    Fixture f;
    f.state.framebufferManager.get(0x100000, 2, 320, 240);
    Lumo::RDP& r = f.rdp();
    f.setTile(0, 0, 2, 4, 0);
    r.setTextureImage(0, 2, 320, 0x100000);
    EXPECT_TRUE(r.checkTileFramebuffer(0, 0, 0, 31 << 2, 7 << 2));
    EXPECT_FALSE(r.checkTileFramebuffer(0, 8, 0, 4, 0)); // lrs < uls
    r.setTextureImage(0, 2, 320, 0x400000);
    EXPECT_FALSE(r.checkTileFramebuffer(0, 0, 0, 31 << 2, 7 << 2)); // no framebuffer there
    r.setTextureImage(0, 2, 320, 0x100000);
    f.emulatorConfig.framebufferCopyWithGPU = false;
    EXPECT_FALSE(r.checkTileFramebuffer(0, 0, 0, 31 << 2, 7 << 2));
}

// The replacement key: XXH3-64 (seed 0) of the image rows as guest memory holds them, then siz,
// fmt, load and palette (little-endian).
TEST(LumoRdpTmem, ReplacementKeyHashesTheImageBytesAndTheTileFields) {
    Fixture f;
    Lumo::TextureCache cache(nullptr, nullptr, 0, nullptr);
    f.state.ext.textureCache = &cache;
    for (uint32_t i = 0; i < 0x1000; ++i)
        f.rdram[0x20000 + i] = uint8_t(i * 3 + 1);
    Lumo::RDP& r = f.rdp();
    r.setTextureImage(0, 2, 32, 0x20000); // 64 bytes a row
    f.setTile(5, 0, 2, 4, 0);
    // Texels (2, 1) to (9, 4): from 0x20000 + 4 + 64, 3 rows of 64 bytes plus (7 >> 2) words + 8.
    std::vector<uint8_t> expected(f.rdram.begin() + 0x20000 + 68,
                                  f.rdram.begin() + 0x20000 + 68 + 64 * 3 + 16);
    const uint8_t tail[6] = {2, 3, 0x34, 0x12, 0x01, 0x00};
    expected.insert(expected.end(), tail, tail + 6);
    const uint64_t want = XXH3_64bits_withSeed(expected.data(), expected.size(), 0);
    uint64_t key = 7;
    Lumo::RDP::ReplacementInfo info{2, 3, 0x1234, 1, &key};
    EXPECT_FALSE(r.checkTileReplacement(5, 2 << 2, 1 << 2, 9 << 2, 4 << 2, info));
    EXPECT_EQ(key, want);
    cache.addReplacementKey(want);
    key = 0;
    EXPECT_TRUE(r.checkTileReplacement(5, 2 << 2, 1 << 2, 9 << 2, 4 << 2, info));
    EXPECT_EQ(key, want);
    // An inverted range or a range beyond readable memory: false, the key untouched.
    key = 7;
    EXPECT_FALSE(r.checkTileReplacement(5, 9 << 2, 1 << 2, 2 << 2, 4 << 2, info));
    r.setTextureImage(0, 2, 32, 0x7FFFC0);
    EXPECT_FALSE(r.checkTileReplacement(5, 2 << 2, 1 << 2, 9 << 2, 4 << 2, info));
    EXPECT_EQ(key, 7u);
}

} // namespace
