// Combiner input decoding, the texel-usage test and the texture step of the draw-status
// refresh: tile counts, the draw tile and RDPTile records, TMEM limits, native samplers and
// the draws' load ranges.
#include <gtest/gtest.h>

#include "Lumo/combiner_inputs.h"
#include "frame_state_driver.h"

namespace {

using Lumo::CombinerInput;
using lumo_test::FrameStateDriver;

struct FieldPlace {
    int word, shift, bits;
};
// Where each colour input of each cycle lives (ccL = word 0, ccH = word 1).
constexpr FieldPlace ColorPlaces[4][2] = {
    {{0, 20, 4}, {0, 5, 4}}, {{1, 28, 4}, {1, 24, 4}}, {{0, 15, 5}, {0, 0, 5}}, {{1, 15, 3}, {1, 6, 3}}};
constexpr FieldPlace AlphaPlaces[4][2] = {
    {{0, 12, 3}, {1, 21, 3}}, {{1, 12, 3}, {1, 3, 3}}, {{0, 9, 3}, {1, 18, 3}}, {{1, 9, 3}, {1, 0, 3}}};

void place(uint32_t combine[2], const FieldPlace& f, uint32_t value) {
    const uint32_t mask = ((1u << f.bits) - 1u) << f.shift;
    combine[f.word] = (combine[f.word] & ~mask) | ((value << f.shift) & mask);
}

// Every input reads zero: colour A, B 15, C 31, D 7; alpha inputs 7.
void neutral(uint32_t combine[2]) {
    combine[0] = combine[1] = 0;
    for (int cycle = 0; cycle < 2; ++cycle) {
        place(combine, ColorPlaces[0][cycle], 15);
        place(combine, ColorPlaces[1][cycle], 15);
        place(combine, ColorPlaces[2][cycle], 31);
        place(combine, ColorPlaces[3][cycle], 7);
        for (const auto& a : AlphaPlaces)
            place(combine, a[cycle], 7);
    }
}

TEST(LumoCombinerInputs, ColourAndAlphaInputsDecodeByTheirTables) {
    // Expected colour code per raw value, per input.
    std::vector<uint32_t> a(16, 20), b(16, 20), c(32, 20), d(8, 20);
    for (uint32_t v = 0; v <= 5; ++v)
        a[v] = b[v] = c[v] = d[v] = v;
    a[6] = 19, a[7] = 16;
    b[6] = 6, b[7] = 17;
    for (uint32_t v = 6; v <= 14; ++v)
        c[v] = v + 1;
    c[15] = 18;
    d[6] = 19;
    const std::vector<uint32_t>* colour[4] = {&a, &b, &c, &d};
    const uint32_t alphaABD[8] = {0, 1, 2, 3, 4, 5, 8, 9};
    const uint32_t alphaC[8] = {6, 1, 2, 3, 4, 5, 7, 9};
    for (int input = 0; input < 4; ++input) {
        for (uint32_t cycle = 0; cycle < 2; ++cycle) {
            for (uint32_t v = 0; v < colour[input]->size(); ++v) {
                // Neighbouring fields hold all ones, so a wrong shift or mask shows.
                uint32_t combine[2] = {0xFFFFFFFF, 0xFFFFFFFF};
                place(combine, ColorPlaces[input][cycle], v);
                EXPECT_EQ(Lumo::decodeColorInput(combine, CombinerInput(input), cycle), (*colour[input])[v])
                    << "colour input " << input << " cycle " << cycle << " value " << v;
            }
            for (uint32_t v = 0; v < 8; ++v) {
                uint32_t combine[2] = {0xFFFFFFFF, 0xFFFFFFFF};
                place(combine, AlphaPlaces[input][cycle], v);
                EXPECT_EQ(Lumo::decodeAlphaInput(combine, CombinerInput(input), cycle),
                          input == 2 ? alphaC[v] : alphaABD[v])
                    << "alpha input " << input << " cycle " << cycle << " value " << v;
            }
        }
    }
}

TEST(LumoCombinerInputs, TexelUsageFollowsTheCycleType) {
    constexpr uint32_t OneCycle = 0, TwoCycle = 1u << 20, Copy = 2u << 20, Fill = 3u << 20;
    struct Case {
        const char* name;
        uint32_t cycleType;
        bool colour; // colour or alpha input
        int input, cycle;
        uint32_t value;
        bool force;
        bool texel0, texel1;
    };
    const Case cases[] = {
        {"copy reads texel 0 only", Copy, true, 0, 0, 15, false, true, false},
        {"fill reads nothing", Fill, true, 0, 1, 1, false, false, false},
        {"nothing read", OneCycle, true, 0, 0, 15, false, false, false},
        {"one cycle, texel 0 in C", OneCycle, true, 2, 1, 1, false, true, false},
        {"one cycle, texel 1 counts as texel 0", OneCycle, true, 0, 1, 2, false, true, false},
        {"one cycle, texel 1 alpha in C", OneCycle, true, 2, 1, 9, false, true, false},
        {"one cycle, alpha texel 0", OneCycle, false, 1, 1, 1, false, true, false},
        {"one cycle ignores the first cycle", OneCycle, true, 0, 0, 1, false, false, false},
        {"two cycle, first cycle A texel 0", TwoCycle, true, 0, 0, 1, false, true, false},
        {"two cycle, first cycle B texel 1", TwoCycle, true, 1, 0, 2, false, false, true},
        {"two cycle, second cycle swaps", TwoCycle, true, 0, 1, 1, false, false, true},
        {"two cycle, second cycle D texel 1 is texel 0", TwoCycle, true, 3, 1, 2, false, true, false},
        {"two cycle, C texel 0 alpha", TwoCycle, true, 2, 0, 8, false, true, false},
        {"two cycle, alpha C texel 1", TwoCycle, false, 2, 0, 2, false, false, true},
        {"two cycle, A beyond its inputs", TwoCycle, true, 0, 0, 9, false, false, false},
        {"force: second cycle unswapped", OneCycle, true, 0, 1, 2, true, false, true},
        {"force: first cycle ignored", OneCycle, true, 0, 0, 1, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t combine[2];
        neutral(combine);
        place(combine, c.colour ? ColorPlaces[c.input][c.cycle] : AlphaPlaces[c.input][c.cycle], c.value);
        EXPECT_EQ(Lumo::usesTexel(combine, c.cycleType, 0, c.force), c.texel0);
        EXPECT_EQ(Lumo::usesTexel(combine, c.cycleType, 1, c.force), c.texel1);
    }
}

Lumo::TileDescriptor tileOf(uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem) {
    Lumo::TileDescriptor t;
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmem;
    return t;
}

// A combine that reads texel 0 in one-cycle mode (second cycle C = texel 0).
void readTexel0(FrameStateDriver& d) {
    uint32_t combine[2];
    neutral(combine);
    place(combine, ColorPlaces[2][1], 1);
    d.combine(combine[0], combine[1]);
}

// Without shade every input that reads shade or shade alpha reads zero after the rewrite, and
// every other input decodes as before; the blender's shade alpha (first factor 2) becomes zero.
TEST(LumoCombinerInputs, ShadeInputsAreRewrittenToZero) {
    uint32_t seed = 99;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed;
    };
    constexpr CombinerInput Inputs[4] = {CombinerInput::A, CombinerInput::B, CombinerInput::C,
                                         CombinerInput::D};
    constexpr uint32_t ShadeColor = 4, ShadeAlphaColor = 12, ShadeAlpha = 4;
    for (int round = 0; round < 2000; ++round) {
        // Every other round forces many shade codes in.
        uint32_t combine[2] = {next() & 0xFFFFFFu, next()};
        if (round % 2 == 0) {
            combine[0] =
                (combine[0] & ~(0xFu << 20 | 0x1Fu << 15 | 0x7u << 9)) | 4u << 20 | 11u << 15 | 4u << 9;
            combine[1] = (combine[1] & ~(0xFu << 28 | 0x7u << 15 | 0x7u)) | 4u << 28 | 4u << 15 | 4u;
        }
        uint32_t rewritten[2] = {combine[0], combine[1]};
        uint32_t otherMode = next();
        const uint32_t otherModeBefore = otherMode;
        Lumo::zeroShadeInputs(rewritten, otherMode);
        for (uint32_t cycle = 0; cycle < 2; ++cycle) {
            for (CombinerInput input : Inputs) {
                const uint32_t before = Lumo::decodeColorInput(combine, input, cycle);
                const uint32_t after = Lumo::decodeColorInput(rewritten, input, cycle);
                const bool shade = before == ShadeColor || before == ShadeAlphaColor;
                EXPECT_EQ(after, shade ? Lumo::ColorCode::Zero : before) << round << " colour " << int(input);
                const uint32_t alphaBefore = Lumo::decodeAlphaInput(combine, input, cycle);
                const uint32_t alphaAfter = Lumo::decodeAlphaInput(rewritten, input, cycle);
                EXPECT_EQ(alphaAfter, alphaBefore == ShadeAlpha ? 9u : alphaBefore) << round << " alpha";
            }
        }
        for (const uint32_t shift : {24u, 26u}) {
            const uint32_t a = (otherModeBefore >> shift) & 3u;
            EXPECT_EQ((otherMode >> shift) & 3u, a == 2u ? 3u : a);
        }
        EXPECT_EQ(otherMode & ~(0xFu << 24), otherModeBefore & ~(0xFu << 24));
    }
}

TEST(LumoTextureTiles, TileCountFollowsLODOrTheCombiner) {
    struct Case {
        const char* name;
        uint32_t high;
        int useTexel; // -1 none, 0 texel 0, 1 both (two-cycle)
        uint32_t expected;
    };
    const Case cases[] = {
        {"no texel", 0, -1, 0},
        {"texel 0", 0, 0, 1},
        {"texel 1 in two-cycle mode", 1u << 20, 1, 2},
        {"LOD on takes the levels", 0x10000, -1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameStateDriver d;
        uint32_t combine[2];
        neutral(combine);
        if (c.useTexel == 0) place(combine, ColorPlaces[2][1], 1);
        if (c.useTexel == 1) place(combine, ColorPlaces[0][0], 2);
        d.combine(combine[0], combine[1]);
        d.otherMode(c.high, 0);
        d.texture(1, 0, 3);
        d.triangles(1);
        EXPECT_EQ(d.state.drawStatus.tileCount, c.expected);
        EXPECT_EQ(d.state.drawStatus.firstTileIndex, 0u);
        EXPECT_EQ(d.workload().drawData.rdpTiles.size(), c.expected);
        EXPECT_EQ(d.workload().drawData.textureTiles.size(), c.expected);
    }
}

TEST(LumoTextureTiles, TheFirstDrawAfterAFullSyncRecordsItsTilesInTheNewWorkload) {
    // A task goes on after a full sync with the texture state it had: the new workload's first
    // draw must carry its own tile records, not indices into the workload that was submitted.
    FrameStateDriver d;
    readTexel0(d);
    d.otherMode(0, 0);
    d.texture(1, 0, 1);
    d.triangles(1);
    ASSERT_EQ(d.workload().drawData.textureTiles.size(), 1u);
    d.state.fullSync();
    ASSERT_EQ(d.workload().drawData.textureTiles.size(), 0u);
    d.triangles(1);
    EXPECT_EQ(d.state.drawStatus.tileCount, 1u);
    EXPECT_EQ(d.state.drawStatus.firstTileIndex, 0u);
    EXPECT_EQ(d.workload().drawData.textureTiles.size(), 1u);
    EXPECT_EQ(d.workload().drawData.rdpTiles.size(), 1u);
}

TEST(LumoTextureTiles, RecordsOfOneTile) {
    FrameStateDriver d;
    readTexel0(d);
    d.otherMode(0, 0);
    // Slot 6 (texture tile 6): 16-bit RGBA, 8 words per line, masks 5 / clamp in T with lr < ul.
    Lumo::TileDescriptor t = tileOf(0, 2, 8, 0x40);
    t.masks = 5;
    t.shifts = 1;
    t.shiftt = 12;
    t.cms = 1; // mirror
    t.cmt = 2; // clamp
    t.maskt = 4;
    t.uls = 0;
    t.lrs = 124; // 31.0
    t.ult = 40;
    t.lrt = 20; // lr below ul
    d.tile(6, t);
    d.texture(1, 6, 1);
    d.triangles(1);
    const Lumo::TextureTileRecord& r = d.workload().drawData.textureTiles.at(0);
    const Lumo::RDPTile& g = d.workload().drawData.rdpTiles.at(0);
    EXPECT_EQ(r.valid, 1);
    EXPECT_EQ(r.tile.tmem, 0x40);
    EXPECT_EQ(r.lineTexels, 32u); // 8 << (4 - 2)
    EXPECT_EQ(r.sampleWidth, 32); // mask 5, no clamp: 1 << 5
    EXPECT_EQ(r.sampleHeight, 1); // clamp with lr < ul
    EXPECT_EQ(r.exceedsTMEM, 0);
    EXPECT_EQ(r.minS, INT32_MAX);
    EXPECT_EQ(r.maxT, INT32_MIN);
    EXPECT_EQ(g.stride, 64);
    EXPECT_EQ(g.address, 0x200);
    EXPECT_EQ(g.masks, 32);
    EXPECT_EQ(g.maskt, 16);
    EXPECT_EQ(g.shifts, 0.5f);
    EXPECT_EQ(g.shiftt, 16.0f);
    EXPECT_EQ(g.lrs, 124.0f);
    EXPECT_EQ(g.cms, 1);
    EXPECT_EQ(g.cmt, 2);
    // T clamps with an extent (20/4 + 1 - 40/4 = -4) other than its mask size: no native sampler.
    EXPECT_EQ(g.nativeSampler, 0u);

    // Texture off: lower-right repeats upper-left and both axes clamp; native sampler clamp/clamp
    // needs clamp extents equal to the masks, so make T fit: (60 div 4) + 1 - 0 = 16.
    t.ult = 0;
    t.lrt = 60;
    d.tile(6, t);
    d.texture(0, 6, 1);
    d.triangles(1);
    const Lumo::RDPTile& off = d.workload().drawData.rdpTiles.at(1);
    EXPECT_EQ(off.lrs, 0.0f);
    EXPECT_EQ(off.lrt, 0.0f);
    EXPECT_EQ(off.cms, 3);
    EXPECT_EQ(off.cmt, 2);
    EXPECT_EQ(off.nativeSampler, 1u + 3 * 1 + 2); // mirror in S, clamp in T
}

// A tile whose TMEM words were loaded from a framebuffer samples that load's tile copy. Only a
// 32-bit RGBA tile reads both halves of TMEM, so only its copy must be in both.
TEST(LumoTextureTiles, TilesFindTheTileCopyTheirTMEMWordsCameFrom) {
    struct Case {
        const char* what;
        uint8_t siz;
        bool upperHalf;
        bool found;
    } cases[] = {
        {"16-bit tile, one node", 2, false, true},
        {"16-bit tile, both halves", 2, true, true},
        {"32-bit RGBA tile, both halves", 3, true, true},
        {"32-bit RGBA tile, lower half only", 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameStateDriver d;
        d.emulatorConfig.framebufferCopyWithGPU = true;
        Lumo::FramebufferTile copy;
        copy.address = 0x200000;
        copy.siz = c.siz;
        copy.right = 32;
        copy.bottom = 8;
        copy.lineWidth = 32;
        d.state.framebufferManager.insertTileToTMEM(5, 0, 0x40, 0x1FF, c.upperHalf, copy, 8, nullptr);
        readTexel0(d);
        d.otherMode(0, 0);
        Lumo::TileDescriptor t = tileOf(0, c.siz, 8, 0);
        t.cms = t.cmt = 2;
        t.lrs = 31 << 2;
        t.lrt = 7 << 2;
        d.tile(0, t);
        d.texture(1, 0, 1);
        d.triangles(1);
        const Lumo::TextureTileRecord& r = d.workload().drawData.textureTiles.at(0);
        EXPECT_EQ(r.readsFramebuffer, c.found ? 1 : 0);
        EXPECT_EQ(r.framebuffer, c.found ? 1 : 0);
        EXPECT_EQ(r.hashOrCopyId, c.found ? 5u : 0u);
    }
}

TEST(LumoTextureTiles, ShiftFactorsAndTMEMLimits) {
    const float factors[16] = {
        1.0f,        0.5f,         0.25f,         0.125f, 0.0625f, 0.03125f, 0.015625f, 0.0078125f,
        0.00390625f, 0.001953125f, 0.0009765625f, 32,     16,      8,        4,         2};
    for (uint8_t s = 0; s < 16; ++s) {
        FrameStateDriver d;
        readTexel0(d);
        d.otherMode(0, 0);
        Lumo::TileDescriptor t = tileOf(0, 2, 4, 0);
        t.shifts = s;
        d.tile(0, t);
        d.texture(1, 0, 1);
        d.triangles(1);
        EXPECT_EQ(d.workload().drawData.rdpTiles.at(0).shifts, factors[s]) << int(s);
    }
    struct Case {
        const char* name;
        uint8_t fmt, siz;
        uint16_t line;
        uint8_t masks, maskt;
        uint32_t tlut;
        uint8_t exceeds;
    };
    // needed = (width << min(siz, 2)) / 2 + (height * 8 - 8) * line.
    const Case cases[] = {
        {"16-bit at 4096", 0, 2, 16, 6, 5, 0, 0},    // 128 + 31 * 128 = 4096
        {"16-bit above 4096", 0, 2, 16, 6, 6, 0, 1}, // 128 + 63 * 128 = 8192
        {"32-bit RGBA above 2048", 0, 3, 16, 4, 5, 0, 1},
        {"32-bit RGBA within 2048", 0, 3, 8, 4, 4, 0, 0}, // 32 + 15 * 64 = 992
        {"TLUT at 2048", 2, 1, 8, 6, 5, 0x8000, 0},       // 64 + 31 * 64 = 2048
        {"TLUT above 2048", 2, 1, 8, 6, 6, 0x8000, 1},    // 64 + 63 * 64 = 4096
        {"the same without TLUT", 2, 1, 8, 6, 6, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameStateDriver d;
        readTexel0(d);
        d.otherMode(c.tlut, 0);
        Lumo::TileDescriptor t = tileOf(c.fmt, c.siz, c.line, 0);
        t.masks = c.masks;
        t.maskt = c.maskt;
        d.tile(0, t);
        d.texture(1, 0, 1);
        d.triangles(1);
        const Lumo::TextureTileRecord& r = d.workload().drawData.textureTiles.at(0);
        const uint64_t needed = (uint64_t(r.sampleWidth) << std::min<uint32_t>(c.siz, 2)) / 2 +
                                (uint64_t(r.sampleHeight) * 8 - 8) * c.line;
        EXPECT_EQ(r.exceedsTMEM, c.exceeds) << "needs " << needed;
        EXPECT_EQ(r.tlutType, c.tlut);
    }
}

TEST(LumoTextureTiles, ALineOfZeroReservesAnInvalidTile) {
    FrameStateDriver d;
    uint32_t combine[2];
    neutral(combine);
    place(combine, ColorPlaces[0][0], 2); // texel 1: two tiles
    d.combine(combine[0], combine[1]);
    d.otherMode(1u << 20, 0);
    d.tile(7, tileOf(0, 2, 4, 0));
    d.tile(0, tileOf(0, 2, 0, 0)); // wraps to slot 0, no line
    d.texture(1, 7, 1);
    d.triangles(1);
    const auto& tiles = d.workload().drawData.textureTiles;
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(tiles[0].valid, 1);
    EXPECT_EQ(tiles[1].valid, 0);
    EXPECT_EQ(d.state.drawStatus.tileCount, 2u);
}

TEST(LumoTextureTiles, LoadRangesCoverTheLoadsSinceThePreviousRefresh) {
    FrameStateDriver d;
    readTexel0(d);
    d.otherMode(0, 0);
    d.tile(0, tileOf(0, 2, 4, 0));
    d.texture(1, 0, 1);
    d.load();
    d.load();
    d.triangles(1);
    EXPECT_EQ(d.state.drawStatus.firstLoadIndex, 0u);
    EXPECT_EQ(d.state.drawStatus.loadCount, 2u);
    d.load();
    d.triangles(1); // cut: the first draw keeps loads 0 and 1
    EXPECT_EQ(d.state.drawStatus.firstLoadIndex, 2u);
    EXPECT_EQ(d.state.drawStatus.loadCount, 1u);
    d.fullSyncFlush();
    const std::vector<Lumo::DrawCall> calls = d.drawCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].status.loadCount, 2u);
    EXPECT_EQ(calls[1].status.firstLoadIndex, 2u);
    EXPECT_EQ(calls[1].status.loadCount, 1u);
    // Two refreshes before one draw (a load, a combine change): the range keeps both loads.
    d.load();
    d.triangles(1);
    d.load();
    d.state.drawStatus.triangleCount = 0; // as if the pending draw were empty
    d.combine(uint32_t(d.rdp().combine[0]), uint32_t(d.rdp().combine[0] >> 32));
    d.triangles(1);
    EXPECT_EQ(d.state.drawStatus.firstLoadIndex, 3u);
    EXPECT_EQ(d.state.drawStatus.loadCount, 2u);
}

} // namespace
