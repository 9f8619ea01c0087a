// The display processor's command words: every command of both handler tables decoded into the
// display processor's model, the raw table's lengths and gaps, the texture rectangles of both
// forms, full sync, the raw triangles turned back into vertices, and the extended commands that
// only touch the display processor. Commands are built with the test encoder and run from guest
// memory.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "Lumo/gbi.h"
#include "Lumo/rdp.h"
#include "Lumo/rdp_commands.h"
#include "frame_state_driver.h"
#include "rdp_encoder.h"

namespace {

namespace enc = lumo_test::rdp;
using Lumo::DisplayList;
using Lumo::FixedRect;
using Lumo::Projection;
using Lumo::RDP;

// Guest address where the test lists are written. Some checks read the encoded words back from
// here after the run, so a list must not overwrite its own start.
constexpr uint32_t ListAddress = 0x10000;
// Source for the load commands; it lies well above the lists and the colour image at 0x100000, so
// the three do not overlap.
constexpr uint32_t TextureAddress = 0x300000;
// Both bits of the cycle type field, bits 20 and 21 of the high other mode word, which selects the
// fill cycle.
constexpr uint32_t FillCycle = 0x300000;

// Holds one emulator state with both handler tables: `hle` for display lists, and the raw table
// that loadGBI gives the display processor. Tests build a new one for each case, since loads,
// draws and colours pile up in the workload and the model.
struct Fixture : lumo_test::FrameStateDriver {
    Fixture() {
        // The tests look at the recorded workload, so no rendering back into guest memory is
        // wanted.
        emulatorConfig.framebufferRenderToRAM = false;
        Lumo::GBI::setupRDPCommands(&hle, true);
        rdp().loadGBI();
        // Width 320 is relied on further down: the extended rectangle origins are scaled by it, as
        // in (320 * 512) >> 8 = 640 quarter pixels.
        rdp().setColorImage(0, 2, 320, 0x100000);
        rdp().setTextureImage(0, 2, 64, TextureAddress);
    }
    // Gives a host pointer into guest memory without a bounds check, so the caller keeps the
    // address inside `rdram`.
    DisplayList* at(uint32_t address) { return reinterpret_cast<DisplayList*>(rdram.data() + address); }
    // Runs commands through the display-list table the way the interpreter's loop does.
    void runHLE(const enc::Commands& commands) {
        const uint32_t end = enc::writeCommands(rdram.data(), ListAddress, commands);
        // The handler gets the address of `p` and leaves it on the last command it consumed; the
        // loop's own increment then steps to the next one. An opcode without a handler is passed
        // over as one command.
        for (DisplayList* p = at(ListAddress); p != nullptr && p < at(end); ++p) {
            if (Lumo::GBIHandler handler = hle.handlers[p->opcode()]) handler(&state, &p);
            // A handler ends the list by setting `p` to null. Without this break the increment
            // would make the pointer non-null again and the loop condition would miss the end.
            if (p == nullptr) break;
        }
    }
    // Runs a raw command list through the interpreter, in one call or split at word `split`.
    void runRaw(const enc::Commands& commands, uint32_t split = 0) {
        const uint32_t end = enc::writeCommands(rdram.data(), ListAddress, commands);
        // One raw word is 8 bytes, so split 14 cuts the list 112 bytes in. A split of 0 means no
        // cut, which makes `middle` equal `end` and leaves out the second call.
        const uint32_t middle = split != 0 ? ListAddress + split * 8 : end;
        interpreter.runRDPCommands(ListAddress, at(ListAddress), at(middle));
        // The second call continues at the cut, so a command that straddles it has to be pieced
        // together from both calls.
        if (middle != end) interpreter.runRDPCommands(middle, at(middle), at(end));
    }
    Lumo::DrawData& data() { return workload().drawData; }
    // Returns the newest framebuffer pair. Something must have been drawn first: with a count of 0
    // the index would wrap below zero.
    Lumo::FramebufferPair& pair() { return workload().fbPairs.at(workload().fbPairCount - 1); }
    Lumo::GBI hle;
};

// Red is the top byte and alpha the lowest, each scaled by 255: 0x336699CC gives 0.2, 0.4, 0.6,
// 0.8.
Lumo::float4 rgba(uint32_t c) {
    return {float(c >> 24) / 255.0f, float((c >> 16) & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
            float(c & 0xFF) / 255.0f};
}

void expectColor(const Lumo::float4& got, uint32_t c) {
    const Lumo::float4 want = rgba(c);
    EXPECT_FLOAT_EQ(got.x, want.x);
    EXPECT_FLOAT_EQ(got.y, want.y);
    EXPECT_FLOAT_EQ(got.z, want.z);
    EXPECT_FLOAT_EQ(got.w, want.w);
}

// The same commands are run through either table, and `check` then reads the model, so a check
// must hold for both routes.
struct Row {
    const char* name;
    enc::Commands commands;
    std::function<void(Fixture&)> check;
};

// One row per command of the table, with the model state the command's fields must leave.
std::vector<Row> commandRows() {
    return {
        {"set colour image: width is the field + 1, address masked to 24 bits",
         {enc::setColorImage(2, 1, 320, 0x81234560)},
         [](Fixture& f) {
             // The encoder is given 320 and stores 319. Reading the guest word back pins down the
             // encoding itself, so that an encoder and a decoder which both forgot the offset
             // could not cancel out.
             EXPECT_EQ(f.at(ListAddress)->bitsW0(0, 12), 319u);
             EXPECT_EQ(f.rdp().colorImage.width, 320);
             EXPECT_EQ(f.rdp().colorImage.fmt, 2);
             EXPECT_EQ(f.rdp().colorImage.siz, 1);
             EXPECT_EQ(f.rdp().colorImage.address, 0x234560u);
             EXPECT_TRUE(f.rdp().colorImageChanged);
         }},
        {"set depth image",
         {enc::setDepthImage(0x345678)},
         [](Fixture& f) { EXPECT_EQ(f.rdp().depthImageAddress, 0x345678u); }},
        {"set texture image",
         {enc::setTextureImage(3, 1, 1024, 0x400008)},
         [](Fixture& f) {
             const Lumo::RDPImage& t = f.rdp().textureImage;
             EXPECT_EQ(t.width, 1024);
             EXPECT_EQ(t.fmt, 3);
             EXPECT_EQ(t.siz, 1);
             EXPECT_EQ(t.address, 0x400008u);
         }},
        {"set combine: the whole command, first word low",
         {enc::setCombine(0x123456, 0x89ABCDEF)},
         [](Fixture& f) { EXPECT_EQ(f.rdp().currentCombine(), 0x89ABCDEFFC123456ull); }},
        {"set env colour",
         {enc::setEnvColor(0x336699CC)},
         [](Fixture& f) { expectColor(f.rdp().currentEnvColor(), 0x336699CC); }},
        {"set prim colour with minimum level and LOD fraction",
         {enc::setPrimColor(7, 0x40, 0x11223344)},
         [](Fixture& f) {
             // The two levels are stored in the opposite order to the command's arguments and on
             // different scales: x is the fraction 0x40 / 256 = 0.25, y is the minimum level 7 /
             // 32.
             expectColor(f.rdp().currentPrimColor(), 0x11223344);
             EXPECT_FLOAT_EQ(f.rdp().currentPrimLOD().x, 0.25f);
             EXPECT_FLOAT_EQ(f.rdp().currentPrimLOD().y, 7.0f / 32.0f);
         }},
        {"set blend colour",
         {enc::setBlendColor(0x01020304)},
         [](Fixture& f) { expectColor(f.rdp().currentBlendColor(), 0x01020304); }},
        {"set fog colour",
         {enc::setFogColor(0xFF8000FF)},
         [](Fixture& f) { expectColor(f.rdp().currentFogColor(), 0xFF8000FF); }},
        {"set fill colour",
         {enc::setFillColor(0xFFFE0001)},
         [](Fixture& f) { EXPECT_EQ(f.rdp().currentFillColor(), 0xFFFE0001u); }},
        {"fill rectangle: lower right in the first word",
         {enc::fillRectangle(8, 12, 400, 200)},
         [](Fixture& f) {
             // Coordinates are quarter pixels, so this rectangle runs from (2, 3) to (100, 50).
             // Outside the fill cycle the lower right comes back as given.
             EXPECT_EQ(f.state.drawStatus.rectangle, FixedRect(8, 12, 400, 200));
             // A rectangle is recorded as two triangles.
             EXPECT_EQ(f.state.drawStatus.triangleCount, 2u);
         }},
        {"set tile: every field",
         {enc::setTile(5, 2, 1, 0x1AB, 0x155, 9, 2, 0xA, 0x5, 1, 0x6, 0xC)},
         [](Fixture& f) {
             // The S and T halves carry different values (cm 1 and 2, mask 6 and 0xA, shift 0xC
             // and 5), so a decoder that swapped them would fail. 0x1AB and 0x155 both have bit 8
             // set and so need the full nine bits of their fields.
             const Lumo::TileDescriptor& t = f.rdp().tiles[5];
             EXPECT_EQ(t.fmt, 2);
             EXPECT_EQ(t.siz, 1);
             EXPECT_EQ(t.line, 0x1AB);
             EXPECT_EQ(t.tmem, 0x155);
             EXPECT_EQ(t.palette, 9);
             EXPECT_EQ(t.cmt, 2);
             EXPECT_EQ(t.maskt, 0xA);
             EXPECT_EQ(t.shiftt, 0x5);
             EXPECT_EQ(t.cms, 1);
             EXPECT_EQ(t.masks, 0x6);
             EXPECT_EQ(t.shifts, 0xC);
         }},
        {"load tile",
         {enc::loadTile(3, 4, 8, 60, 124)},
         [](Fixture& f) {
             // An assertion and not an expectation, because the next line indexes element 0 and
             // must not run on an empty list. It leaves just this lambda, not the test around it.
             ASSERT_EQ(f.data().loadOperations.size(), 1u);
             const Lumo::LoadOperation& l = f.data().loadOperations[0];
             EXPECT_EQ(l.type, Lumo::LoadOperation::Tile);
             EXPECT_EQ(l.tileIndex, 3);
             EXPECT_EQ(l.uls, 4);
             EXPECT_EQ(l.ult, 8);
             EXPECT_EQ(l.lrs, 60);
             EXPECT_EQ(l.lrtOrDxt, 124);
         }},
        {"load block: dxt in the lrt field",
         {enc::loadBlock(2, 0, 0, 255, 0x800)},
         [](Fixture& f) {
             ASSERT_EQ(f.data().loadOperations.size(), 1u);
             const Lumo::LoadOperation& l = f.data().loadOperations[0];
             EXPECT_EQ(l.type, Lumo::LoadOperation::Block);
             EXPECT_EQ(l.tileIndex, 2);
             EXPECT_EQ(l.lrs, 255);
             // For a block this member holds dxt in place of the lower edge. 0x800 is the top bit
             // of the 12-bit field, so a decode that sign-extended it would not compare equal.
             EXPECT_EQ(l.lrtOrDxt, 0x800);
         }},
        {"set tile size",
         {enc::setTileSize(6, 1, 2, 0xFFF, 0x7FF)},
         [](Fixture& f) {
             const Lumo::TileDescriptor& t = f.rdp().tiles[6];
             EXPECT_EQ(t.uls, 1);
             EXPECT_EQ(t.ult, 2);
             // All twelve bits set: the tile size fields are unsigned, so this must stay 4095.
             EXPECT_EQ(t.lrs, 0xFFF);
             EXPECT_EQ(t.lrt, 0x7FF);
         }},
        {"load TLUT",
         {enc::loadTLUT(7, 0, 0, 1020, 0)},
         [](Fixture& f) {
             ASSERT_EQ(f.data().loadOperations.size(), 1u);
             EXPECT_EQ(f.data().loadOperations[0].type, Lumo::LoadOperation::TLUT);
             EXPECT_EQ(f.data().loadOperations[0].tileIndex, 7);
             // 1020 is 255 in quarter units, the last index of a 256-entry palette.
             EXPECT_EQ(f.data().loadOperations[0].lrs, 1020);
         }},
        {"set other mode: 24 bits of the first word",
         {enc::setOtherMode(0xEF3456, 0x0F0A4000)},
         [](Fixture& f) {
             // The expected value ends at bit 23, so the opcode byte above it has to be masked
             // away.
             EXPECT_EQ(f.rdp().otherMode.high, 0xEF3456u);
             EXPECT_EQ(f.rdp().otherMode.low, 0x0F0A4000u);
         }},
        {"set prim depth",
         {enc::setPrimDepth(0x1234, 0x5678)},
         [](Fixture& f) {
             // Depth is shifted left by 3 onto the 18-bit range and divided by its maximum: 0x1234
             // is 4660, then 37280, then about 0.142. The delta takes no shift and is divided by
             // 65535.
             EXPECT_FLOAT_EQ(f.rdp().currentPrimDepth().x, float(0x1234 << 3) / 262143.0f);
             EXPECT_FLOAT_EQ(f.rdp().currentPrimDepth().y, float(0x5678) / 65535.0f);
         }},
        {"set scissor",
         {enc::setScissor(2, 16, 20, 1200, 900)},
         [](Fixture& f) {
             EXPECT_EQ(f.rdp().currentScissor(), FixedRect(16, 20, 1200, 900));
             EXPECT_EQ(f.rdp().currentScissorMode(), 2);
         }},
        {"set convert: k2 spans both words",
         {enc::setConvert(0x1FF, 0x0AA, 0x155, 0x123, 0x0F0, 0x101)},
         [](Fixture& f) {
             const DisplayList& c = *f.at(ListAddress);
             // 0x155 splits into its upper four bits, 0xA, at the bottom of the first word and its
             // lower five, 0x15, at the top of the second: (0xA << 5) | 0x15 = 0x155.
             EXPECT_EQ((c.bitsW0(0, 4) << 5) | c.bitsW1(27, 5), 0x155u);
             // The nine-bit constants are expected as stored, without sign extension: 0x1FF has to
             // come back as 511 and not as -1.
             const int32_t want[6] = {0x1FF, 0x0AA, 0x155, 0x123, 0x0F0, 0x101};
             for (int i = 0; i < 6; ++i)
                 EXPECT_EQ(f.rdp().convertK[i], want[i]) << i;
         }},
        {"set key R",
         {enc::setKeyR(0xFFF, 0x80, 0x40)},
         [](Fixture& f) {
             // Index 0 is red; green and blue follow at 1 and 2 from the other key command. The
             // width argument 0xFFF has no counterpart here because it must leave no trace in the
             // model.
             EXPECT_FLOAT_EQ(f.rdp().keyCenter[0], 128.0f / 255.0f);
             EXPECT_FLOAT_EQ(f.rdp().keyScale[0], 64.0f / 255.0f);
         }},
        {"set key GB",
         {enc::setKeyGB(0xABC, 0x123, 10, 20, 30, 40)},
         [](Fixture& f) {
             // Centre and scale alternate per channel in the command, while the model keeps them
             // in two arrays; four different values show any mix-up.
             EXPECT_FLOAT_EQ(f.rdp().keyCenter[1], 10.0f / 255.0f);
             EXPECT_FLOAT_EQ(f.rdp().keyScale[1], 20.0f / 255.0f);
             EXPECT_FLOAT_EQ(f.rdp().keyCenter[2], 30.0f / 255.0f);
             EXPECT_FLOAT_EQ(f.rdp().keyScale[2], 40.0f / 255.0f);
         }},
    };
}

TEST(LumoRdpDecode, EveryCommandReachesItsOperationInBothTables) {
    for (const bool hle : {true, false}) {
        for (const Row& row : commandRows()) {
            SCOPED_TRACE(std::string(hle ? "display list: " : "raw: ") + row.name);
            // A new fixture per row and per table, because the load rows expect exactly one load
            // operation and index the first.
            Fixture f;
            if (hle)
                f.runHLE(row.commands);
            else
                f.runRaw(row.commands);
            row.check(f);
        }
    }
}

TEST(LumoRdpDecode, TablesHoldTheirEntriesAndNothingElse) {
    Fixture f;
    const Lumo::GBI& hle = f.hle;
    const Lumo::GBI& raw = *f.rdp().gbi;
    EXPECT_NE(hle.handlers[0], nullptr);
    EXPECT_NE(raw.handlers[0], nullptr);
    // The display-list opcodes are the raw indices with the top two bits set, so the one hole at
    // 0xF1 is the raw gap 0x31.
    for (uint32_t op = 0xE4; op <= 0xFF; ++op)
        EXPECT_EQ(hle.handlers[op] != nullptr, op != 0xF1) << std::hex << op;
    for (uint32_t op = 0x01; op < 0xE4; ++op)
        EXPECT_EQ(hle.handlers[op], nullptr) << std::hex << op;
    // The raw table: triangles at 0x08 to 0x0F, the commands at 0x24 to 0x3F.
    for (uint32_t i = 0x01; i < 0x40; ++i) {
        // These same ranges are used by the gap test below, and the two conditions have to be
        // changed together.
        const bool gap = (i >= 0x01 && i <= 0x07) || (i >= 0x10 && i <= 0x23) || i == 0x31;
        EXPECT_EQ(raw.handlers[i] == nullptr, gap) << std::hex << i;
        if (gap) {
            // A gap still needs a length, since the interpreter moves forward by it; one word
            // keeps the stream in step.
            EXPECT_EQ(f.rdp().commandLengths[i], 1) << std::hex << i;
        }
    }
    // Comparing addresses shows which handler is installed. The two texture rectangle entries must
    // differ, because a display list spreads the parameters over three commands and the raw form
    // does not.
    EXPECT_EQ(raw.handlers[0x08], &Lumo::rdpRawTriangle);
    EXPECT_EQ(raw.handlers[0x24], &Lumo::rdpRawTextureRectangle);
    EXPECT_EQ(hle.handlers[0xE4], &Lumo::rdpTextureRectangle);
    // Lengths in 64-bit words: 4 for the edges, plus 8 for shade (bit 2 of the index), 8 for
    // texture (bit 1) and 2 for depth (bit 0). Index 5 is shade with depth, 4 + 8 + 2 = 14; index
    // 7 has all blocks, 22.
    const uint8_t triangleLengths[8] = {4, 6, 12, 14, 12, 14, 20, 22};
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(f.rdp().commandLengths[0x08 + i], triangleLengths[i]);
}

TEST(LumoRdpDecode, RawGapsAreSkippedByOneWordAndSyncsDoNothing) {
    Fixture f;
    // Each gap followed by a load: a gap taken for longer than one word would swallow its load.
    enc::Commands list;
    uint32_t gaps = 0;
    for (uint32_t i = 0x01; i < 0x40; ++i) {
        const bool gap = (i >= 0x01 && i <= 0x07) || (i >= 0x10 && i <= 0x23) || i == 0x31;
        if (!gap) continue;
        // The raw index is the low six bits of the opcode byte; the upper two are set as they are
        // in a display list.
        list.push_back({(0xC0u | i) << 24, 0xFFFFFFFFu});
        list.push_back(enc::loadTile(0, 0, 0, 4, 4));
        ++gaps;
    }
    f.runRaw(list);
    // 7 + 20 + 1 = 28 gaps, and as many loads must survive. One gap that took a second word would
    // lower the count by one.
    EXPECT_EQ(f.data().loadOperations.size(), gaps);
    // The syncs of both tables change nothing.
    for (const bool hle : {true, false}) {
        Fixture g;
        // Cleared after construction, so that marks left by the fixture's own setup are not put
        // down to the syncs.
        g.state.changedAttributes = 0;
        const enc::Commands syncs = {enc::tileSync(), enc::pipeSync(), enc::loadSync()};
        if (hle)
            g.runHLE(syncs);
        else
            g.runRaw(syncs);
        EXPECT_EQ(g.state.changedAttributes, 0u);
        // Setting images in the fixture opens no framebuffer pair, so the count is still 0 and
        // `pair()` may not be called here.
        EXPECT_EQ(g.workload().fbPairCount, 0u);
        EXPECT_TRUE(g.data().loadOperations.empty());
    }
}

TEST(LumoRdpDecode, KeyWidthsChangeNothing) {
    Fixture a, b;
    // The two lists differ in nothing but the widths, at their lowest and highest 12-bit values,
    // so any difference between the models would come from them.
    a.runHLE({enc::setKeyR(0, 0x80, 0x40), enc::setKeyGB(0, 0, 1, 2, 3, 4)});
    b.runHLE({enc::setKeyR(0xFFF, 0x80, 0x40), enc::setKeyGB(0xFFF, 0xFFF, 1, 2, 3, 4)});
    // Covers the fourth element too, which neither command sets, so a stray write past blue would
    // also be noticed. The comparison is exact because both sides do the same arithmetic.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.rdp().keyCenter[i], b.rdp().keyCenter[i]);
        EXPECT_EQ(a.rdp().keyScale[i], b.rdp().keyScale[i]);
    }
}

// s, t and the steps of both texture rectangle forms; the first vertex carries (s, t) / 32 and
// the second (upper right) the far s without flip, the far t with flip.
TEST(LumoRdpDecode, TextureRectanglesReadTheirParametersAndUseTheRectangleAlignment) {
    struct Case {
        const char* name;
        bool hle;
        bool flip;
    };
    for (const Case& c : {Case{"display list", true, false}, Case{"display list, flipped", true, true},
                          Case{"raw", false, false}, Case{"raw, flipped", false, true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        RDP::Alignment a;
        // One whole pixel in quarter units. Just the left side is shifted, so x goes from 40 to 44
        // while the right edge stays at 200.
        a.offsetLeft = 4;
        f.rdp().setRectAlignment(a);
        const enc::Commands commands =
            c.hle ? enc::textureRectangle(40, 48, 200, 160, 3, -32, 64, 1024, -1024, c.flip)
                  : enc::rawTextureRectangle(40, 48, 200, 160, 3, -32, 64, 1024, -1024, c.flip);
        if (c.hle)
            f.runHLE(commands);
        else
            f.runRaw(commands);
        const Lumo::DrawStatus& s = f.state.drawStatus;
        EXPECT_EQ(s.textureTile, 3);
        EXPECT_EQ(s.rectangle, FixedRect(44, 48, 200, 160)); // the alignment's left offset
        EXPECT_EQ(s.dsdx, 1024);
        EXPECT_EQ(s.dtdy, -1024);
        const std::vector<float>& tc = f.data().triTcFloats;
        // Two triangles of three vertices with two floats each.
        ASSERT_EQ(tc.size(), 12u);
        // The start values have five fraction bits: -32 / 32 = -1 and 64 / 32 = 2. Moving the left
        // edge to 44 does not shift them.
        EXPECT_FLOAT_EQ(tc[0], -1.0f);
        EXPECT_FLOAT_EQ(tc[1], 2.0f);
        if (c.flip) {
            // With flip the step along x belongs to t: s stays at its start and t falls below 2
            // because `dtdy` is negative. Without flip s rises above -1 because `dsdx` is positive
            // and t stays.
            EXPECT_FLOAT_EQ(tc[2], -1.0f);
            EXPECT_LT(tc[3], 2.0f);
        } else {
            EXPECT_GT(tc[2], -1.0f);
            EXPECT_FLOAT_EQ(tc[3], 2.0f);
        }
    }
}

TEST(LumoRdpDecode, DisplayListTextureRectangleConsumesExactlyThreeCommands) {
    Fixture f;
    enc::Commands list = enc::textureRectangle(0, 0, 64, 64, 1, 32, 32, 1024, 1024);
    // Words that would set the fill colour if the loop ran them as commands.
    list[1].w0 = 0xF7000000u;
    list[2].w0 = 0xF7000000u;
    // Stands directly after the three commands of the rectangle, so a handler that consumed a
    // fourth would leave the fill colour unset.
    list.push_back(enc::setFillColor(0xAAAA));
    f.runHLE(list);
    EXPECT_EQ(f.rdp().currentFillColor(), 0xAAAAu);
    EXPECT_EQ(f.state.drawStatus.triangleCount, 2u);
    // The start values sit in the second words of the extra commands, so replacing the first words
    // leaves them intact: 32 / 32 = 1.
    EXPECT_EQ(f.data().triTcFloats[0], 1.0f);
    // A rectangle whose extra commands are not readable ends the list and draws nothing.
    Fixture g;
    // The last 8 bytes of guest memory hold the first command alone; the two that should follow
    // would lie past the end.
    const uint32_t last = uint32_t(g.rdram.size()) - 8;
    enc::writeCommands(g.rdram.data(), last, {enc::textureRectangle(0, 0, 64, 64, 1, 0, 0, 1024, 1024)[0]});
    DisplayList* p = g.at(last);
    // The handler is called directly, so the null it stores in `p` can be examined before any loop
    // acts on it.
    Lumo::rdpTextureRectangle(&g.state, &p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g.state.drawStatus.triangleCount, 0u);
}

// The interrupt callback takes no arguments, so what it sees passes through these globals, and
// `syncFixture` must point at a live fixture whenever a full sync runs.
uint64_t observedCounter = 0;
uint32_t observedInterrupt = 0;
Fixture* syncFixture = nullptr;
// Takes a snapshot at the moment of the call. Looking after the run could not show whether the
// workload had been counted before the interrupt or after it.
void interruptCallback() {
    observedCounter = syncFixture->state.workloadCounter;
    observedInterrupt = syncFixture->miInterrupt;
}

TEST(LumoRdpDecode, FullSyncHandsTheWorkloadOverThenRaisesTheInterrupt) {
    for (const bool hle : {true, false}) {
        SCOPED_TRACE(hle ? "display list" : "raw");
        Fixture f;
        syncFixture = &f;
        f.state.checkInterrupts = interruptCallback;
        // Another interrupt bit is already pending, so the sync has to add its own 0x20 to it:
        // 0x02 | 0x20 = 0x22. A plain assignment would lose the first bit.
        f.miInterrupt = 0x02;
        observedCounter = 0;
        observedInterrupt = 0;
        // The rectangle gives the workload a framebuffer pair, so there is something to hand over.
        const enc::Commands list = {enc::setOtherMode(FillCycle, 0), enc::fillRectangle(0, 0, 1276, 956),
                                    enc::fullSync()};
        if (hle)
            f.runHLE(list);
        else
            f.runRaw(list);
        EXPECT_EQ(f.miInterrupt, 0x22u);
        EXPECT_EQ(observedCounter, 1u); // the callback saw the workload already counted
        EXPECT_EQ(observedInterrupt, 0x22u);
        EXPECT_EQ(f.queue.writeCursor(), 1u);
        // Read through the queue's first slot, because after the handover the workload that was
        // being filled is no longer the current one.
        EXPECT_EQ(f.queue.workloads[0].fbPairCount, 1u);
        // The fixture dies at the end of this pass, so the pointer is dropped before it can
        // dangle.
        syncFixture = nullptr;
    }
}

// A triangle with chosen edges and coefficients, and the vertices they stand for: top (10.0),
// bottom (30.25) and middle (20.5) rows; major edge x(y) = 95 + y / 2, middle x 50.
struct TriangleCase {
    enc::RawTriangle tri;
    // Per vertex (top, bottom, middle): x, y and every attribute's value.
    float x[3] = {100.0f, 110.125f, 50.0f};
    float y[3] = {10.0f, 30.25f, 20.5f};
    // Indexed by vertex first and channel second, in the command's 0 to 255 scale; the tests
    // divide by 255 when they compare.
    float color[3][4];
    float s[3], t[3], w[3];
    float z[3];
};

// Builds the encoded triangle and, by separate arithmetic, the vertices it should decode to. Tests
// that switch blocks off or zero coefficients change just the `tri` part, so the expected values
// keep describing the full triangle.
TriangleCase chosenTriangle() {
    TriangleCase c;
    enc::RawTriangle& t = c.tri;
    // All three blocks are on, giving the longest form of 22 words.
    t.shade = t.texture = t.depth = true;
    t.tile = 5;
    t.levels = 2;
    t.yh = 40;  // 10.0
    t.ym = 82;  // 20.5
    t.yl = 121; // 30.25
    // Start and slope of the major edge: 100 at row 10, half a pixel per row, which puts it at
    // 105.25 on the middle row.
    t.xh = enc::fixed16(100.0);
    t.dxhdy = enc::fixed16(0.5);
    // The middle vertex takes its x from here.
    t.xl = enc::fixed16(50.0);
    // The remaining edge values do not lead to the expected vertices: from 100 at 0.25 per row
    // this edge reaches 102.625 on the middle row, not 50. A decoder that used them to place a
    // corner would fail.
    t.xm = enc::fixed16(100.0);
    t.dxldy = enc::fixed16(-1.0);
    t.dxmdy = enc::fixed16(0.25);
    // Corner offsets: dyh 0, dyl 20.25, dym 10.5, dxm 50 - x(20.5) = -55.25.
    const float dy[3] = {0.0f, 20.25f, 10.5f};
    // The top and bottom vertices lie on the major edge, so they have no horizontal offset, and
    // the x steps matter for the middle vertex alone.
    const float dx[3] = {0.0f, 0.0f, -55.25f};
    struct Values {
        // The value at the top vertex, its step per pixel along a row and its step per row down
        // the major edge. Red at the middle vertex is 100 + 2 * 10.5 + 0.5 * -55.25 = 93.375, and
        // at the bottom 100 + 2 * 20.25 = 140.5.
        double value, dx, de;
    };
    const Values colors[4] = {
        {100.0, 0.5, 2.0}, {50.25, -0.75, 0.25}, {255.0, 0.0, -1.0}, {10.5, 0.125, 0.5}};
    // The third entry is W. It stays above zero at all three vertices (4, 14.125 and 9.25), so the
    // perspective tests can divide by it.
    const Values texcoords[3] = {{32.0, 0.25, 0.5}, {64.0, 0.0, 1.0}, {4.0, 0.0, 0.5}};
    for (int k = 0; k < 4; ++k) {
        // The fourth coefficient, 3.0 here, does not enter the expected values, so a decoder that
        // added it in would be off. The texture and depth blocks carry such a value as well.
        t.color[k] = {enc::fixed16(colors[k].value), enc::fixed16(colors[k].dx), enc::fixed16(colors[k].de),
                      enc::fixed16(3.0)};
        for (int v = 0; v < 3; ++v)
            c.color[v][k] = float(colors[k].value + colors[k].de * dy[v] + colors[k].dx * dx[v]);
    }
    for (int k = 0; k < 3; ++k) {
        t.texcoord[k] = {enc::fixed16(texcoords[k].value), enc::fixed16(texcoords[k].dx),
                         enc::fixed16(texcoords[k].de), enc::fixed16(-7.0)};
        for (int v = 0; v < 3; ++v) {
            const float value = float(texcoords[k].value + texcoords[k].de * dy[v] + texcoords[k].dx * dx[v]);
            (k == 0 ? c.s : k == 1 ? c.t : c.w)[v] = value;
        }
    }
    // Depth 0.25 with x step 2^-10 and edge step 2^-8 (signed 32-bit x 2^-31).
    t.z = {0x20000000, 0x200000, 0x800000, 0x12345};
    for (int v = 0; v < 3; ++v)
        c.z[v] = float(0.25 + dy[v] / 256.0 + dx[v] / 1024.0);
    return c;
}

// One vertex gathered from the three separate float arrays; the array sizes here match their
// strides of 4, 2 and 4.
struct Vertex {
    float position[4];
    float texcoord[2];
    float color[4];
};
// The last `count` vertices of the workload's RDP arrays.
std::vector<Vertex> lastVertices(Fixture& f, size_t count) {
    const Lumo::DrawData& d = f.data();
    std::vector<Vertex> out(count);
    // Counts from the end, so vertices of earlier draws are skipped. At least `count` vertices
    // must exist, or the unsigned subtraction wraps. The same index serves all three arrays, which
    // therefore have to grow in step.
    const size_t first = d.triPosFloats.size() / 4 - count;
    for (size_t i = 0; i < count; ++i) {
        for (int k = 0; k < 4; ++k) {
            out[i].position[k] = d.triPosFloats[(first + i) * 4 + k];
            out[i].color[k] = d.triColFloats[(first + i) * 4 + k];
        }
        out[i].texcoord[0] = d.triTcFloats[(first + i) * 2];
        out[i].texcoord[1] = d.triTcFloats[(first + i) * 2 + 1];
    }
    return out;
}

TEST(LumoRdpDecode, RawTrianglesBecomeTheirThreeVertices) {
    const TriangleCase c = chosenTriangle();
    for (const bool perspective : {false, true}) {
        SCOPED_TRACE(perspective ? "perspective" : "no perspective");
        Fixture f;
        // Bit 19 of the high word turns perspective texturing on. It has to be set before the
        // triangle runs, because the vertices are computed with the mode in force at that point.
        f.runRaw({enc::setOtherMode(perspective ? 1u << 19 : 0u, 0)});
        f.runRaw(enc::rawTriangle(c.tri));
        const std::vector<Vertex> v = lastVertices(f, 3);
        ASSERT_EQ(f.data().triPosFloats.size(), 12u);
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_FLOAT_EQ(v[i].position[0], c.x[i]);
            EXPECT_FLOAT_EQ(v[i].position[1], c.y[i]);
            EXPECT_FLOAT_EQ(v[i].position[2], c.z[i]);
            for (int k = 0; k < 4; ++k)
                EXPECT_FLOAT_EQ(v[i].color[k], c.color[i][k] / 255.0f) << k;
            if (perspective) {
                // For the top vertex W is 4 and s is 32, so position w is 65536000 / 4 = 16384000
                // and the s coordinate is 32 / 4 * 1024 = 8192.
                EXPECT_FLOAT_EQ(v[i].position[3], 65536000.0f / c.w[i]);
                EXPECT_FLOAT_EQ(v[i].texcoord[0], c.s[i] / c.w[i] * 1024.0f);
                EXPECT_FLOAT_EQ(v[i].texcoord[1], c.t[i] / c.w[i] * 1024.0f);
            } else {
                EXPECT_EQ(v[i].position[3], 1.0f);
                // Without perspective W is ignored and the coordinate is just scaled: 32 / 16 = 2.
                EXPECT_FLOAT_EQ(v[i].texcoord[0], c.s[i] / 16.0f);
                EXPECT_FLOAT_EQ(v[i].texcoord[1], c.t[i] / 16.0f);
            }
        }
        // Tile W[0][16..18], levels W[0][19..21] + 1.
        EXPECT_EQ(f.state.drawStatus.textureOn, 1);
        EXPECT_EQ(f.state.drawStatus.textureTile, 5);
        EXPECT_EQ(f.state.drawStatus.textureLevels, 3);
    }
}

TEST(LumoRdpDecode, BlocksFollowTheEdgesInOrderOfTheOpcodeBits) {
    const TriangleCase full = chosenTriangle();
    // Each subset of the blocks: absent blocks give colour 0, w 1, texture coordinates 0, z 0.
    for (uint32_t bits = 0; bits < 8; ++bits) {
        SCOPED_TRACE(bits);
        // Works on a copy: the switches change what is encoded, while the expected values still
        // come from the full triangle.
        TriangleCase c = full;
        c.tri.shade = (bits & 4) != 0;
        c.tri.texture = (bits & 2) != 0;
        c.tri.depth = (bits & 1) != 0;
        Fixture f;
        const enc::Commands words = enc::rawTriangle(c.tri);
        // The encoder and the length table have to agree first. With one word too few the
        // interpreter would wait for the rest, and with one too many it would run the rest as a
        // command.
        ASSERT_EQ(words.size(), f.rdp().commandLengths[0x08 | bits]);
        f.runRaw(words);
        const std::vector<Vertex> v = lastVertices(f, 3);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FLOAT_EQ(v[i].position[0], c.x[i]);
            EXPECT_FLOAT_EQ(v[i].position[1], c.y[i]);
            // A block that is missing also moves the ones behind it forward. Depth read from a
            // fixed offset would pick up other words, or none, for the shorter forms.
            EXPECT_FLOAT_EQ(v[i].position[2], c.tri.depth ? c.z[i] : 0.0f);
            EXPECT_FLOAT_EQ(v[i].color[0], c.tri.shade ? c.color[i][0] / 255.0f : 0.0f);
            EXPECT_FLOAT_EQ(v[i].color[3], c.tri.shade ? c.color[i][3] / 255.0f : 0.0f);
            EXPECT_FLOAT_EQ(v[i].texcoord[0], c.tri.texture ? c.s[i] / 16.0f : 0.0f);
            EXPECT_FLOAT_EQ(v[i].texcoord[1], c.tri.texture ? c.t[i] / 16.0f : 0.0f);
            // Perspective is not set in this test, so w is 1 even when the texture block is
            // present.
            EXPECT_EQ(v[i].position[3], 1.0f);
        }
    }
}

TEST(LumoRdpDecode, PerspectiveDivideByZeroGivesInfinities) {
    TriangleCase c = chosenTriangle();
    c.tri.texcoord[2] = {}; // W = 0 everywhere
    Fixture f;
    f.runRaw({enc::setOtherMode(1u << 19, 0)});
    f.runRaw(enc::rawTriangle(c.tri));
    const std::vector<Vertex> v = lastVertices(f, 3);
    // IEEE division of a positive number by zero gives infinity, and the decoder must let that
    // through without trapping or dropping the triangle.
    EXPECT_TRUE(std::isinf(v[0].position[3]));
    EXPECT_TRUE(std::isinf(v[0].texcoord[0]));
    EXPECT_FLOAT_EQ(v[0].position[0], c.x[0]);
    // The area comes from the finite x and y.
    EXPECT_EQ(f.pair().drawColorRect, FixedRect(200, 40, 444, 124));
}

// The issue's raw list: colour image, scissor, other mode, fill colour, a fill rectangle and a
// shaded, textured, depth-buffered triangle split across two calls.
TEST(LumoRdpDecode, RawListFillsPairProjectionsDrawsAndVertexArrays) {
    const TriangleCase c = chosenTriangle();
    Fixture f;
    // Five commands of one word each, so the triangle begins at word 5, which the split below
    // counts on.
    enc::Commands list = {enc::setColorImage(0, 2, 320, 0x200000), enc::setScissor(0, 0, 0, 1280, 960),
                          enc::setOtherMode(FillCycle | (1u << 19), 0x20), enc::setFillColor(0x00010001),
                          enc::fillRectangle(0, 0, 1276, 956)};
    const enc::Commands triangle = enc::rawTriangle(c.tri);
    ASSERT_EQ(triangle.size(), 22u);
    list.insert(list.end(), triangle.begin(), triangle.end());
    // The cut falls inside the shade block, after the 4 edge words and 5 of its 8. The first call
    // has to keep these nine words, and the second supplies the other 13.
    f.runRaw(list, 5 + 9); // the triangle's first 9 words in the first call
    // Nothing is still awaited, so the second call completed the command.
    EXPECT_EQ(f.rdp().commandBufferMissing, 0u);
    // Closes the draw still being collected; the projections and draw calls read below are
    // complete after it.
    f.state.flush();

    Lumo::Workload& w = f.workload();
    ASSERT_EQ(w.fbPairCount, 1u);
    const Lumo::FramebufferPair& pair = w.fbPairs[0];
    EXPECT_EQ(pair.colorAddress, 0x200000u);
    EXPECT_EQ(pair.colorWidth, 320);
    ASSERT_EQ(pair.projectionCount, 2u);
    EXPECT_EQ(pair.projections[0].type, Projection::Rectangle);
    EXPECT_EQ(pair.projections[1].type, Projection::Triangle);
    // The raw triangle brings finished vertices, so its projection stays at transform 0.
    EXPECT_EQ(pair.projections[1].transformsIndex, 0u);
    ASSERT_EQ(pair.projections[0].drawCallCount, 1u);
    ASSERT_EQ(pair.projections[1].drawCallCount, 1u);
    const Lumo::DrawStatus& fill = pair.projections[0].drawCalls[0].status;
    EXPECT_EQ(fill.rectangle, FixedRect(0, 0, 1280, 960)); // lower right fixed to the scissor
    EXPECT_EQ(fill.fillColor, 0x00010001u);
    const Lumo::DrawStatus& tri = pair.projections[1].drawCalls[0].status;
    EXPECT_EQ(tri.triangleCount, 1u);
    EXPECT_EQ(tri.minIndex, 0);
    EXPECT_EQ(tri.maxIndex, 0);
    EXPECT_EQ(tri.textureTile, 5);
    EXPECT_EQ(tri.textureLevels, 3);
    // The draw keeps the mode that was set before it, with the fill cycle and the perspective bit
    // together.
    EXPECT_EQ(tri.otherModeHigh, FillCycle | (1u << 19));

    // Six vertices for the fill rectangle and three for the triangle. The latter come last, which
    // is what `lastVertices` relies on.
    ASSERT_EQ(w.drawData.triPosFloats.size(), 9u * 4);
    ASSERT_EQ(w.drawData.triTcFloats.size(), 9u * 2);
    ASSERT_EQ(w.drawData.triColFloats.size(), 9u * 4);
    const std::vector<Vertex> v = lastVertices(f, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FLOAT_EQ(v[i].position[0], c.x[i]);
        EXPECT_FLOAT_EQ(v[i].position[1], c.y[i]);
        EXPECT_FLOAT_EQ(v[i].position[2], c.z[i]);
        EXPECT_FLOAT_EQ(v[i].position[3], 65536000.0f / c.w[i]);
        EXPECT_FLOAT_EQ(v[i].texcoord[0], c.s[i] / c.w[i] * 1024.0f);
        EXPECT_FLOAT_EQ(v[i].color[2], c.color[i][2] / 255.0f);
    }
    // Areas: the fill rectangle's, grown by the triangle's bounds (50..110.125 -> 200..444 wide,
    // 10..30.25 -> 40..124 high) inside the scissor; depth too (depth update).
    EXPECT_EQ(pair.drawColorRect, FixedRect(0, 0, 1280, 960));
    EXPECT_EQ(pair.drawRect, FixedRect(0, 0, 1280, 960));
}

TEST(LumoRdpDecode, FlatTriangleHasNoColourNoDepthAndUnitW) {
    Fixture f;
    enc::RawTriangle t = chosenTriangle().tri;
    // The shortest form, four words of edges. Tile and levels sit in its first word, so they must
    // still be decoded without a texture block.
    t.shade = t.texture = t.depth = false;
    t.tile = 2;
    t.levels = 0;
    // Perspective is on, yet w has to stay 1: without a texture block there is no W to divide by.
    f.runRaw({enc::setOtherMode(1u << 19, 0)});
    f.runRaw(enc::rawTriangle(t));
    for (const Vertex& v : lastVertices(f, 3)) {
        EXPECT_EQ(v.position[2], 0.0f);
        EXPECT_EQ(v.position[3], 1.0f);
        EXPECT_EQ(v.texcoord[0], 0.0f);
        EXPECT_EQ(v.texcoord[1], 0.0f);
        for (float c : v.color)
            EXPECT_EQ(c, 0.0f);
    }
    EXPECT_EQ(f.state.drawStatus.textureTile, 2);
    EXPECT_EQ(f.state.drawStatus.textureLevels, 1);
}

TEST(LumoRdpDecode, DrawTrianglesSelectsTilesOpensATriangleProjectionAndGrowsTheAreas) {
    // One triangle: (1.5, 2.25), (10.0, 2.0), (4.75, 8.5).
    const float positions[12] = {1.5f, 2.25f, 0, 1, 10.0f, 2.0f, 0, 1, 4.75f, 8.5f, 0, 1};
    const float texcoords[6] = {};
    const float colors[12] = {};
    struct Case {
        const char* name;
        FixedRect scissor;
        uint32_t otherModeLow;
        FixedRect color;
        FixedRect depth;
    };
    // A default rectangle stands for an area that nothing has touched.
    const FixedRect none;
    const Case cases[] = {
        // Bounds: trunc(4x), trunc(4y) below; ceil(x) * 4, ceil(y) * 4 above.
        {"inside the scissor", FixedRect(0, 0, 1280, 960), 0, FixedRect(6, 8, 40, 36), none},
        {"depth update grows the depth area", FixedRect(0, 0, 1280, 960), 0x20, FixedRect(6, 8, 40, 36),
         FixedRect(6, 8, 40, 36)},
        {"cut by the scissor", FixedRect(8, 0, 20, 960), 0, FixedRect(8, 8, 20, 36), none},
        {"outside the scissor", FixedRect(100, 100, 200, 200), 0x20, none, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        RDP& r = f.rdp();
        // The mode and scissor are set before the draw, because the areas are cut and grown while
        // it is recorded.
        r.setScissor(0, c.scissor.ulx, c.scissor.uly, c.scissor.lrx, c.scissor.lry);
        r.setOtherMode(0, c.otherModeLow);
        // The last two arguments are the tile and the number of levels less one, so 4 and 1 end up
        // as tile 4 with 2 levels.
        r.drawTriangles(1, positions, texcoords, colors, 4, 1);
        // This area follows the scissor, not the triangle, so it is filled in even for the
        // triangle that lies wholly outside.
        EXPECT_EQ(f.pair().drawRect, c.scissor);
        EXPECT_EQ(f.pair().drawColorRect, c.color);
        EXPECT_EQ(f.pair().drawDepthRect, c.depth);
        // A triangle outside the scissor is still recorded; just the colour and depth areas leave
        // it out.
        EXPECT_EQ(f.state.drawStatus.triangleCount, 1u);
        EXPECT_EQ(f.state.drawStatus.minIndex, 0);
        EXPECT_EQ(f.state.drawStatus.maxIndex, 0);
    }
    // A second call with the same tile selection adds to the same draw and projection; another
    // selection cuts a new draw in the same projection.
    Fixture f;
    RDP& r = f.rdp();
    r.drawTriangles(1, positions, texcoords, colors, 4, 1);
    // Cleared after the first call, so the next expectation shows whether the repeated tile
    // selection marked anything as changed.
    f.state.changedAttributes = 0;
    r.drawTriangles(1, positions, texcoords, colors, 4, 1);
    EXPECT_EQ(f.state.changedAttributes, 0u);
    EXPECT_EQ(f.state.drawStatus.triangleCount, 2u);
    // The texture bounds of the draw's tiles stay as they were.
    auto bounds = [&f] {
        // Flattens the bounds of all tile records into one list, so a single comparison covers
        // their number and their contents.
        std::vector<int32_t> v;
        for (const Lumo::TextureTileRecord& t : f.data().textureTiles)
            v.insert(v.end(), {t.minS, t.minT, t.maxS, t.maxT});
        return v;
    };
    const std::vector<int32_t> before = bounds();
    r.drawTriangles(1, positions, texcoords, colors, 4, 1);
    EXPECT_EQ(bounds(), before);
    // Other tile and level count: the pending draw, with three triangles by now, must be closed
    // before this one is added.
    r.drawTriangles(1, positions, texcoords, colors, 6, 0);
    f.state.flush();
    ASSERT_EQ(f.pair().projectionCount, 1u);
    const Projection& p = f.pair().projections[0];
    EXPECT_EQ(p.type, Projection::Triangle);
    ASSERT_EQ(p.drawCallCount, 2u);
    EXPECT_EQ(p.drawCalls[0].status.triangleCount, 3u);
    EXPECT_EQ(p.drawCalls[0].status.textureTile, 4);
    EXPECT_EQ(p.drawCalls[0].status.textureLevels, 2);
    EXPECT_EQ(p.drawCalls[1].status.textureTile, 6);
    EXPECT_EQ(p.drawCalls[1].status.textureLevels, 1);
    // A rectangle in between opens a Rectangle projection; the next triangle a new Triangle one.
    r.fillRect(0, 0, 40, 40);
    // Same tile as the last triangle, but the rectangle lies between them. Joining the earlier
    // projection would draw the two in the wrong order.
    r.drawTriangles(1, positions, texcoords, colors, 6, 0);
    f.state.flush();
    ASSERT_EQ(f.pair().projectionCount, 3u);
    EXPECT_EQ(f.pair().projections[2].type, Projection::Triangle);
}

TEST(LumoRdpDecode, TriangleScratchGrowsToOneAndAHalfTimesTheNeed) {
    Fixture f;
    f.runRaw(enc::rawTriangle(chosenTriangle().tri));
    // One triangle needs 3 * 4 = 12 floats for positions and as many for colours, and 12 * 1.5 =
    // 18. Texture coordinates need 6 and get 9.
    EXPECT_EQ(f.rdp().trianglePositions.size(), 18u);
    EXPECT_EQ(f.rdp().triangleColors.size(), 18u);
    EXPECT_EQ(f.rdp().triangleTexcoords.size(), 9u);
    // One command times one and a half is cut down to 1.
    ASSERT_EQ(f.rdp().triangleCommands.size(), 1u);
    f.runRaw(enc::rawTriangle(chosenTriangle().tri));
    EXPECT_EQ(f.rdp().trianglePositions.size(), 18u); // big enough: kept
    EXPECT_EQ(f.rdp().triangleCommands.size(), 1u);
}

// Extended commands run from guest memory; each leaves its fields in the model and steps over
// its extra words.
constexpr uint8_t Ext = 0xD0;

TEST(LumoRdpDecode, ExtendedCommandsDecodeTheirFields) {
    struct Case {
        const char* name;
        enc::Commands commands;
        Lumo::GBIHandler handler;
        std::function<void(Fixture&)> check;
    };
    RDP::Alignment rectAlign;
    rectAlign.originLeft = 512;
    rectAlign.originRight = 1024;
    rectAlign.offsetLeft = -4;
    rectAlign.offsetTop = 8;
    rectAlign.offsetRight = -12;
    rectAlign.offsetBottom = 16;
    // The scissor form has the same origins and offsets and adds four bounds, so it starts as a
    // copy.
    RDP::Alignment scissorAlign = rectAlign;
    scissorAlign.minX = 0xFFFF; // unsigned: not -1
    scissorAlign.minY = 2;
    scissorAlign.maxX = 0x8000;
    scissorAlign.maxY = 0xFFF0;
    // Several single-value rows carry bits above their field: 0xFFFFFFFF must set just flag 1, and
    // 0xFE must leave rectangle mode 2, so the excess has to be masked away.
    const Case cases[] = {
        {"2 texture rectangle",
         enc::extendedTextureRectangle(Ext, 6, 512, 1024, -40, 8, 400, 200, 64, -32, 2048, 512),
         Lumo::extendedTextureRectangle,
         [](Fixture& f) {
             const Lumo::DrawStatus& s = f.state.drawStatus;
             EXPECT_EQ(s.textureTile, 6);
             EXPECT_EQ(s.rectangleLeftOrigin, 512);
             EXPECT_EQ(s.rectangleRightOrigin, 1024);
             // Origins move x by (320 * origin) >> 8 quarter pixels; no offsets, no bounds.
             EXPECT_EQ(s.rectangle, FixedRect(-40 + 640, 8, 400 + 1280, 200));
             EXPECT_EQ(s.dsdx, 2048);
             EXPECT_EQ(s.dtdy, 512);
             EXPECT_FLOAT_EQ(f.data().triTcFloats[0], 2.0f);
             EXPECT_FLOAT_EQ(f.data().triTcFloats[1], -1.0f);
         }},
        {"3 fill rectangle", enc::extendedFillRectangle(Ext, 256, 2048, -8, -8, 1000, 100),
         Lumo::extendedFillRectangle,
         [](Fixture& f) {
             // Origin 256 moves the left edge by 320. Origin 2048 means no origin: the right edge
             // stays at 1000, where scaling would have added 2560.
             EXPECT_EQ(f.state.drawStatus.rectangle, FixedRect(-8 + 320, -8, 1000, 100));
             EXPECT_EQ(f.state.drawStatus.rectangleLeftOrigin, 256);
             EXPECT_EQ(f.state.drawStatus.rectangleRightOrigin, 2048);
         }},
        {"5 scissor", enc::extendedSetScissor(Ext, 3, 2048, 1024, -100, -200, 1280, 960),
         Lumo::extendedSetScissor,
         [](Fixture& f) {
             // Here the left origin is 2048, so -100 stays, and the right one adds 1280. The
             // negative corner shows that the coordinates are read as signed.
             EXPECT_EQ(f.rdp().currentScissor(), FixedRect(-100, -200, 1280 + 1280, 960));
             EXPECT_EQ(f.rdp().currentScissorMode(), 3);
             EXPECT_EQ(f.rdp().currentScissorOriginLeft(), 2048);
             EXPECT_EQ(f.rdp().currentScissorOriginRight(), 1024);
         }},
        {"6 rectangle alignment", enc::extendedSetRectAlign(Ext, 512, 1024, -4, 8, -12, 16),
         Lumo::extendedSetRectAlign,
         [rectAlign](Fixture& f) { EXPECT_EQ(f.rdp().rectAlignment, rectAlign); }},
        {"8 scissor alignment",
         enc::extendedSetScissorAlign(Ext, 512, 1024, -4, 8, -12, 16, 0xFFFF, 2, 0x8000, 0xFFF0),
         Lumo::extendedSetScissorAlign,
         [scissorAlign](Fixture& f) { EXPECT_EQ(f.rdp().scissorAlignment, scissorAlign); }},
        {"14 upscale",
         {enc::extended(Ext, 14, 0xFFFFFFFF)},
         Lumo::extendedSetUpscale,
         [](Fixture& f) { EXPECT_EQ(f.rdp().extendedFlags, 1); }},
        {"15 filter",
         {enc::extended(Ext, 15, 0xFFFFFFFE)},
         Lumo::extendedSetFilter,
         [](Fixture& f) { EXPECT_EQ(f.rdp().extendedFlags, 4); }},
        {"16 LOD",
         {enc::extended(Ext, 16, 1)},
         Lumo::extendedSetLOD,
         [](Fixture& f) { EXPECT_EQ(f.rdp().extendedFlags, 8); }},
        {"51 rectangle mode",
         {enc::extended(Ext, 51, 0xFE)},
         Lumo::extendedSetRectMode,
         [](Fixture& f) { EXPECT_EQ(f.rdp().rectMode, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        enc::writeCommands(f.rdram.data(), ListAddress, c.commands);
        DisplayList* p = f.at(ListAddress);
        c.handler(&f.state, &p);
        // The handler stops on its last word, not after it, because the interpreter loop adds one
        // itself. For a single command the pointer must not move.
        EXPECT_EQ(p, f.at(ListAddress) + (c.commands.size() - 1)); // past the extra words
        c.check(f);
    }
}

TEST(LumoRdpDecode, ExtendedTextureRectangleFlipIsBitSevenOfTheOriginLeftField) {
    struct Case {
        uint16_t originLeft;
        bool flip;
    };
    // 16 is the flip flag, tried alone and together with a real origin; the other values must not
    // trigger it. The right edge at 4000 stays beyond the left one even for origin 1024, which
    // moves the left to 1280.
    for (const Case c : {Case{0, false}, Case{16, true}, Case{512, false}, Case{1024, false},
                         Case{2048, false}, Case{16 | 512, true}}) {
        SCOPED_TRACE(c.originLeft);
        Fixture f;
        enc::writeCommands(
            f.rdram.data(), ListAddress,
            enc::extendedTextureRectangle(Ext, 0, c.originLeft, 2048, 0, 0, 4000, 32, 0, 0, 1024, 1024));
        DisplayList* p = f.at(ListAddress);
        Lumo::extendedTextureRectangle(&f.state, &p);
        // The flag bit is kept in the recorded origin and not stripped.
        EXPECT_EQ(f.state.drawStatus.rectangleLeftOrigin, c.originLeft);
        // The upper right vertex: far s without flip, far t with it.
        const std::vector<float>& tc = f.data().triTcFloats;
        ASSERT_EQ(tc.size(), 12u);
        // Both start values are 0 and both steps are not, so at the upper right vertex exactly one
        // coordinate is zero, and which one it is tells whether the rectangle was flipped.
        EXPECT_EQ(tc[2] == 0.0f, c.flip);
        EXPECT_EQ(tc[3] != 0.0f, c.flip);
    }
}

TEST(LumoRdpDecode, ExtendedStackCommandsPushAndPop) {
    struct Case {
        Lumo::GBIHandler push, pop;
        RDP::Stack stack;
    };
    const Case cases[] = {
        {Lumo::extendedPushScissor, Lumo::extendedPopScissor, RDP::ScissorStack},
        {Lumo::extendedPushCombine, Lumo::extendedPopCombine, RDP::CombineStack},
        {Lumo::extendedPushEnvColor, Lumo::extendedPopEnvColor, RDP::EnvColorStack},
        {Lumo::extendedPushBlendColor, Lumo::extendedPopBlendColor, RDP::BlendColorStack},
        {Lumo::extendedPushFogColor, Lumo::extendedPopFogColor, RDP::FogColorStack},
        {Lumo::extendedPushFillColor, Lumo::extendedPopFillColor, RDP::FillColorStack},
        {Lumo::extendedPushPrimColor, Lumo::extendedPopPrimColor, RDP::PrimColorStack},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.stack));
        Fixture f;
        // The stack handlers are called directly and take nothing from the command word, so one
        // placeholder command serves for all pairs.
        enc::writeCommands(f.rdram.data(), ListAddress, {enc::extended(Ext, 0)});
        DisplayList* p = f.at(ListAddress);
        c.push(&f.state, &p);
        c.push(&f.state, &p);
        // The current value counts as the first level, so depth starts at 1 and two pushes make 3.
        EXPECT_EQ(f.rdp().depths[c.stack], 3);
        c.pop(&f.state, &p);
        EXPECT_EQ(f.rdp().depths[c.stack], 2);
        EXPECT_EQ(p, f.at(ListAddress));
    }
    // The installer writes exactly the display processor's sub-ops.
    Lumo::GBIHandler table[Lumo::ExtendedCommandCount] = {};
    Lumo::installExtendedRDPCommands(table, Lumo::ExtendedCommandCount);
    for (uint32_t i = 0; i < Lumo::ExtendedCommandCount; ++i) {
        const bool rdpOnly = i == 2 || i == 3 || i == 5 || i == 6 || i == 8 || (i >= 14 && i <= 16) ||
                             i == 23 || i == 24 || i == 27 || i == 28 || (i >= 31 && i <= 40) || i == 51;
        EXPECT_EQ(table[i] != nullptr, rdpOnly) << i;
    }
    // Checks one entry by address, since the loop above cannot see handlers installed under each
    // other's numbers.
    EXPECT_EQ(table[39], &Lumo::extendedPushPrimColor);
}

TEST(LumoRdpDecode, ExtendedCommandsWhoseWordsAreNotReadableEndTheList) {
    Fixture f;
    // Room for two commands at the very end of guest memory, fewer than this extended command
    // needs.
    const uint32_t last = uint32_t(f.rdram.size()) - 16;
    enc::writeCommands(f.rdram.data(), last, {enc::extended(Ext, 8), enc::Command{0, 0}});
    DisplayList* p = f.at(last);
    Lumo::extendedSetScissorAlign(&f.state, &p);
    EXPECT_EQ(p, nullptr);
    // The alignment is still the default, so the handler has to test that its words are readable
    // before it stores any field.
    EXPECT_EQ(f.rdp().scissorAlignment, RDP::Alignment());
}

} // namespace
