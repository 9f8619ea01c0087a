// The display processor's command words: the table entries of every microcode family and of raw
// command lists, each decoding its fields and calling one operation of the display processor's
// model; the full sync that ends a frame's work; and the extended commands that only touch the
// display processor.
#include "Lumo/rdp_commands.h"

#include <utility>

#include "Lumo/gbi.h"
#include "Lumo/rdp.h"
#include "Lumo/state.h"

namespace Lumo {

namespace {

// Whether the command at `p` and the `extra` words after it lie inside readable guest memory. A
// display list only guarantees the command itself; the words a long command reads after it are
// checked here.
bool wordsReadable(const State* state, const DisplayList* p, uint32_t extra) {
    // Both addresses become integers before the subtraction, so a pointer below the start of guest
    // memory wraps to a huge offset instead of a small negative one.
    const uint64_t offset =
        uint64_t(reinterpret_cast<uintptr_t>(p) - reinterpret_cast<uintptr_t>(state->rdram.base()));
    // The command itself is counted too: with extra = 2 the test covers three entries, from the
    // command to its second follower.
    return state->rdram.contains(offset, uint64_t(extra + 1) * sizeof(DisplayList));
}

// A long command whose extra words are not readable ends the list where it stands.
bool takeWords(State* state, DisplayList** position, uint32_t extra) {
    // Success leaves the position alone. The caller reads the extra entries through it first and
    // steps over them afterwards.
    if (wordsReadable(state, *position, extra)) return true;
    *position = nullptr;
    // After false the position is null, so a caller must return at once, without reading through
    // it or adding to it.
    return false;
}

// Going through uint16_t and then int16_t keeps the sign of the half word: 0xFFFC0008 gives -4
// here and 8 from low16.
int16_t high16(uint32_t w) {
    return int16_t(uint16_t(w >> 16));
}
int16_t low16(uint32_t w) {
    return int16_t(uint16_t(w));
}

RDP& rdpOf(State* state) {
    return *state->rdp;
}

// Stands in the tables where a command needs no work. It leaves the position untouched, as the
// other one-entry commands do.
void noOp(State*, DisplayList**) {}

void setColorImage(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // The width field holds the width minus one, so 319 in the low twelve bits becomes 320.
    rdpOf(state).setColorImage(uint8_t(c.bitsW0(21, 3)), uint8_t(c.bitsW0(19, 2)),
                               uint16_t(c.bitsW0(0, 12) + 1), c.w1);
}

void setDepthImage(State* state, DisplayList** position) {
    rdpOf(state).setDepthImage((*position)->w1);
}

void setTextureImage(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    rdpOf(state).setTextureImage(uint8_t(c.bitsW0(21, 3)), uint8_t(c.bitsW0(19, 2)),
                                 uint16_t(c.bitsW0(0, 12) + 1), c.w1);
}

void setCombine(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // The second word goes in the upper half and the first in the lower, command byte included.
    // RDP::setCombine compares and stores the whole 64-bit value, so this packing must match
    // whatever unpacks it.
    rdpOf(state).setCombine((uint64_t(c.w1) << 32) | c.w0);
}

void setEnvColor(State* state, DisplayList** position) {
    rdpOf(state).setEnvColor((*position)->w1);
}

void setPrimColor(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // The field widths fit the divisors in RDP::setPrimColor: eight bits of LOD fraction over 256,
    // five bits of minimum level over 32.
    rdpOf(state).setPrimColor(uint8_t(c.bitsW0(0, 8)), uint8_t(c.bitsW0(8, 5)), c.w1);
}

void setBlendColor(State* state, DisplayList** position) {
    rdpOf(state).setBlendColor((*position)->w1);
}

void setFogColor(State* state, DisplayList** position) {
    rdpOf(state).setFogColor((*position)->w1);
}

void setFillColor(State* state, DisplayList** position) {
    rdpOf(state).setFillColor((*position)->w1);
}

void fillRectangle(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // The lower right corner sits in the first word and the upper left in the second, so the words
    // are read in reverse to pass the upper left first. Coordinates are unsigned quarter pixels, 0
    // to 4095, or up to 1023.75 pixels.
    rdpOf(state).fillRect(int32_t(c.bitsW1(12, 12)), int32_t(c.bitsW1(0, 12)), int32_t(c.bitsW0(12, 12)),
                          int32_t(c.bitsW0(0, 12)));
}

void setTile(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // The last six arguments are three pairs, wrap mode, mask and shift, with T before S in each
    // pair. They have the same type in pairs, so a swap would compile and silently exchange the
    // axes.
    rdpOf(state).setTile(uint8_t(c.bitsW1(24, 3)), uint8_t(c.bitsW0(21, 3)), uint8_t(c.bitsW0(19, 2)),
                         uint16_t(c.bitsW0(9, 9)), uint16_t(c.bitsW0(0, 9)), uint8_t(c.bitsW1(20, 4)),
                         uint8_t(c.bitsW1(18, 2)), uint8_t(c.bitsW1(8, 2)), uint8_t(c.bitsW1(14, 4)),
                         uint8_t(c.bitsW1(4, 4)), uint8_t(c.bitsW1(10, 4)), uint8_t(c.bitsW1(0, 4)));
}

// The fields the load and tile-size commands share: uls, ult; tile, lrs and lrt (or dxt).
struct TileRange {
    uint8_t tile;
    uint16_t uls, ult, lrs, lrt;
};
TileRange tileRange(const DisplayList& c) {
    // The braces fill the struct in declaration order: tile, uls, ult, lrs, lrt. Reordering the
    // members of TileRange would need the same change here.
    return {uint8_t(c.bitsW1(24, 3)), uint16_t(c.bitsW0(12, 12)), uint16_t(c.bitsW0(0, 12)),
            uint16_t(c.bitsW1(12, 12)), uint16_t(c.bitsW1(0, 12))};
}

void loadTile(State* state, DisplayList** position) {
    const TileRange r = tileRange(**position);
    rdpOf(state).loadTile(r.tile, r.uls, r.ult, r.lrs, r.lrt);
}

void loadBlock(State* state, DisplayList** position) {
    const TileRange r = tileRange(**position);
    // For a block load the last field is dxt, the step that tells when a new texture line begins,
    // not a lower coordinate. It travels in lrt only because it has the same bits.
    rdpOf(state).loadBlock(r.tile, r.uls, r.ult, r.lrs, r.lrt);
}

void setTileSize(State* state, DisplayList** position) {
    const TileRange r = tileRange(**position);
    rdpOf(state).setTileSize(r.tile, r.uls, r.ult, r.lrs, r.lrt);
}

void loadTLUT(State* state, DisplayList** position) {
    const TileRange r = tileRange(**position);
    rdpOf(state).loadTLUT(r.tile, r.uls, r.ult, r.lrs, r.lrt);
}

void setOtherMode(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // Only the low 24 bits of the first word are mode bits. Dropping the command byte keeps it out
    // of the comparison RDP::setOtherMode uses to ignore repeated modes.
    rdpOf(state).setOtherMode(c.bitsW0(0, 24), c.w1);
}

void setPrimDepth(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // Depth is the upper half of the word and its delta the lower half.
    rdpOf(state).setPrimDepth(uint16_t(c.w1 >> 16), uint16_t(c.w1));
}

void setScissor(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // Unlike the fill rectangle, the scissor has its upper left corner in the first word and its
    // lower right in the second, beside the two mode bits.
    rdpOf(state).setScissor(uint8_t(c.bitsW1(24, 2)), int32_t(c.bitsW0(12, 12)), int32_t(c.bitsW0(0, 12)),
                            int32_t(c.bitsW1(12, 12)), int32_t(c.bitsW1(0, 12)));
}

void setConvert(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // K2 straddles the two words: the low four bits of the first are its upper bits and the top
    // five of the second its lower ones. With 0x3 and 0x0A it is (3 << 5) | 10 = 106.
    const int32_t k2 = int32_t((c.bitsW0(0, 4) << 5) | c.bitsW1(27, 5));
    rdpOf(state).setConvert(int32_t(c.bitsW0(13, 9)), int32_t(c.bitsW0(4, 9)), k2, int32_t(c.bitsW1(18, 9)),
                            int32_t(c.bitsW1(9, 9)), int32_t(c.bitsW1(0, 9)));
}

void setKeyR(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    rdpOf(state).setKeyR(uint8_t(c.bitsW1(8, 8)), uint8_t(c.bitsW1(0, 8)), uint16_t(c.bitsW1(16, 12)));
}

void setKeyGB(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    rdpOf(state).setKeyGB(uint8_t(c.bitsW1(24, 8)), uint8_t(c.bitsW1(16, 8)), uint16_t(c.bitsW0(12, 12)),
                          uint8_t(c.bitsW1(8, 8)), uint8_t(c.bitsW1(0, 8)));
}

// The rectangle fields of both texture rectangle forms' first word.
void textureRectangle(State* state, const DisplayList& c, uint32_t stw0, uint32_t stw1, bool flip) {
    // The callers differ only in where they find stw0 and stw1. The first carries s and t, the
    // second the steps dsdx and dtdy, and the four are signed halves, while the corners are
    // unsigned twelve-bit fields.
    rdpOf(state).textureRectangle(int32_t(c.bitsW1(12, 12)), int32_t(c.bitsW1(0, 12)),
                                  int32_t(c.bitsW0(12, 12)), int32_t(c.bitsW0(0, 12)),
                                  uint8_t(c.bitsW1(24, 3)), high16(stw0), low16(stw0), high16(stw1),
                                  low16(stw1), flip);
}

// In display lists the texture coordinates arrive in the second words of the two entries that
// follow; their first words are not read. The position ends on the last entry used, just as a
// one-entry command leaves it on itself, so the step to the next command is the same for both.
void hleTextureRectangle(State* state, DisplayList** position, bool flip) {
    if (!takeWords(state, position, 2)) return;
    const DisplayList* c = *position;
    textureRectangle(state, c[0], c[1].w1, c[2].w1, flip);
    *position += 2;
}

// The raw form packs both coordinate words into the single entry after the command, s and t in w0
// and the steps in w1.
void rawTextureRectangle(State* state, DisplayList** position, bool flip) {
    const DisplayList* c = *position;
    textureRectangle(state, c[0], c[1].w0, c[1].w1, flip);
}

// An alignment of the extended commands: the two origins, no offsets, the widest bounds.
RDP::Alignment originAlignment(uint32_t originLeft, uint32_t originRight) {
    // Offsets and bounds keep the defaults of Alignment. An origin of 2048 or more means none, so
    // such a value leaves that side where its coordinates put it.
    RDP::Alignment a;
    a.originLeft = uint16_t(originLeft);
    a.originRight = uint16_t(originRight);
    return a;
}

// Origins and offsets of the rectangle and scissor alignment commands.
RDP::Alignment offsetAlignment(const DisplayList* c) {
    // The left origin is in the low twelve bits and the right one in the next twelve. The offsets
    // are signed quarter pixels, so 0xFFF8 is -8 and moves an edge two pixels left or up.
    RDP::Alignment a = originAlignment(c[0].bitsW1(0, 12), c[0].bitsW1(12, 12));
    a.offsetLeft = high16(c[1].w0);
    a.offsetTop = low16(c[1].w0);
    a.offsetRight = high16(c[1].w1);
    a.offsetBottom = low16(c[1].w1);
    return a;
}

} // namespace

// The sync runs before the interrupt, because the interrupt tells the game that the display
// processor has finished.
void rdpFullSync(State* state, DisplayList**) {
    state->fullSync();
    state->raiseDPInterrupt();
}

// A handler has no room for a flip argument, so each form needs two entry points that fix it.
void rdpTextureRectangle(State* state, DisplayList** position) {
    hleTextureRectangle(state, position, false);
}
void rdpTextureRectangleFlip(State* state, DisplayList** position) {
    hleTextureRectangle(state, position, true);
}
void rdpRawTextureRectangle(State* state, DisplayList** position) {
    rawTextureRectangle(state, position, false);
}
void rdpRawTextureRectangleFlip(State* state, DisplayList** position) {
    rawTextureRectangle(state, position, true);
}

void GBI::setupRDPCommands(GBI* gbi, bool hle) {
    // Entry 0 is a no-op in both kinds of table.
    gbi->handlers[0] = noOp;
    // Full opcodes in the display-list tables; the low six bits in raw command lists.
    const uint32_t mask = hle ? 0xFFu : 0x3Fu;
    // The opcodes below are written in full once, and the mask fits them to the table: 0xE4 stays
    // 0xE4 in a display-list table and becomes 0x24 in a raw one.
    auto put = [gbi, mask](uint32_t opcode, GBIHandler handler) { gbi->handlers[opcode & mask] = handler; };
    put(0xFF, setColorImage);
    put(0xFE, setDepthImage);
    put(0xFD, setTextureImage);
    put(0xFC, setCombine);
    put(0xFB, setEnvColor);
    put(0xFA, setPrimColor);
    put(0xF9, setBlendColor);
    put(0xF8, setFogColor);
    put(0xF7, setFillColor);
    put(0xF6, fillRectangle);
    put(0xF5, setTile);
    put(0xF4, loadTile);
    put(0xF3, loadBlock);
    put(0xF2, setTileSize);
    // 0xF1 is skipped, so that entry keeps what the table held before.
    put(0xF0, loadTLUT);
    put(0xEF, setOtherMode);
    put(0xEE, setPrimDepth);
    put(0xED, setScissor);
    put(0xEC, setConvert);
    put(0xEB, setKeyR);
    put(0xEA, setKeyGB);
    put(0xE9, rdpFullSync);
    put(0xE8, noOp); // tile sync
    put(0xE7, noOp); // pipe sync
    put(0xE6, noOp); // load sync
    // The two forms find s, t and the steps in different words, so a table must get the pair that
    // matches its source.
    if (hle) {
        put(0xE5, rdpTextureRectangleFlip);
        put(0xE4, rdpTextureRectangle);
    } else {
        put(0xE5, rdpRawTextureRectangleFlip);
        put(0xE4, rdpRawTextureRectangle);
        // The eight raw triangle codes go in raw tables only. In a display-list table the same low
        // codes belong to the microcode.
        for (uint32_t op = 0x08; op <= 0x0F; ++op)
            put(op, rdpRawTriangle);
    }
}

// Extended commands.

void extendedTextureRectangle(State* state, DisplayList** position) {
    // The command takes three entries: origins and tile, then the corners, then the texture
    // coordinates.
    if (!takeWords(state, position, 2)) return;
    const DisplayList* c = *position;
    // Bit 7 lies inside the origin-left field and doubles as the flip bit.
    const bool flip = (c[0].w1 & 0x80u) != 0;
    // The tile takes the lowest three bits, which shifts the origin fields to bits 3 and 15, where
    // the fill command has them at 0 and 12.
    const RDP::Alignment a = originAlignment(c[0].bitsW1(3, 12), c[0].bitsW1(15, 12));
    // Corners are signed sixteen-bit quarter pixels here, so a rectangle can start left of zero,
    // which the twelve-bit fields cannot express. Passing the alignment explicitly bypasses the
    // one set by extendedSetRectAlign.
    rdpOf(state).textureRectangle(high16(c[1].w0), low16(c[1].w0), high16(c[1].w1), low16(c[1].w1),
                                  uint8_t(c[0].bitsW1(0, 3)), high16(c[2].w0), low16(c[2].w0),
                                  high16(c[2].w1), low16(c[2].w1), flip, a);
    *position += 2;
}

void extendedFillRectangle(State* state, DisplayList** position) {
    if (!takeWords(state, position, 1)) return;
    const DisplayList* c = *position;
    // These origins serve this one rectangle and leave the stored rectangle alignment as it is.
    const RDP::Alignment a = originAlignment(c[0].bitsW1(0, 12), c[0].bitsW1(12, 12));
    rdpOf(state).fillRect(high16(c[1].w0), low16(c[1].w0), high16(c[1].w1), low16(c[1].w1), a);
    *position += 1;
}

void extendedSetScissor(State* state, DisplayList** position) {
    if (!takeWords(state, position, 1)) return;
    const DisplayList* c = *position;
    // The scissor mode occupies the two lowest bits, so the origins begin at bits 2 and 14.
    const RDP::Alignment a = originAlignment(c[0].bitsW1(2, 12), c[0].bitsW1(14, 12));
    rdpOf(state).setScissor(uint8_t(c[0].bitsW1(0, 2)), high16(c[1].w0), low16(c[1].w0), high16(c[1].w1),
                            low16(c[1].w1), a);
    *position += 1;
}

void extendedSetRectAlign(State* state, DisplayList** position) {
    if (!takeWords(state, position, 1)) return;
    // This alignment stays in force for later rectangles that bring none of their own, until it is
    // set again or resetExtended clears it.
    rdpOf(state).setRectAlignment(offsetAlignment(*position));
    *position += 1;
}

void extendedSetScissorAlign(State* state, DisplayList** position) {
    if (!takeWords(state, position, 2)) return;
    const DisplayList* c = *position;
    // The first two entries give origins and offsets as for rectangles; the third gives the box
    // that later scissors are clamped to. Its halves are widened without sign, so 0xFFFF is 65535,
    // where high16 would make it -1.
    RDP::Alignment a = offsetAlignment(c);
    // The bounds are unsigned.
    a.minX = int32_t(c[2].w0 >> 16);
    a.minY = int32_t(c[2].w0 & 0xFFFFu);
    a.maxX = int32_t(c[2].w1 >> 16);
    a.maxY = int32_t(c[2].w1 & 0xFFFFu);
    rdpOf(state).setScissorAlignment(a);
    *position += 2;
}

void extendedSetUpscale(State* state, DisplayList** position) {
    rdpOf(state).setExtendedUpscale((*position)->bitsW1(0, 1) != 0);
}
void extendedSetFilter(State* state, DisplayList** position) {
    rdpOf(state).setExtendedFilter(uint8_t((*position)->bitsW1(0, 2)));
}
void extendedSetLOD(State* state, DisplayList** position) {
    rdpOf(state).setExtendedLOD((*position)->bitsW1(0, 1) != 0);
}
void extendedSetRectMode(State* state, DisplayList** position) {
    // The mode, 0 to 3, is not applied here; drawRect copies it into the draw status of later
    // rectangles.
    rdpOf(state).setRectMode(uint8_t((*position)->bitsW1(0, 2)));
}

// The push and pop commands from here on carry no operands. A push keeps the current value in
// force, and the matching pop restores it after changes in between.
void extendedPushScissor(State* state, DisplayList**) {
    rdpOf(state).pushScissor();
}
void extendedPopScissor(State* state, DisplayList**) {
    rdpOf(state).popScissor();
}
void extendedPushCombine(State* state, DisplayList**) {
    rdpOf(state).pushCombine();
}
void extendedPopCombine(State* state, DisplayList**) {
    rdpOf(state).popCombine();
}
void extendedPushEnvColor(State* state, DisplayList**) {
    rdpOf(state).pushEnvColor();
}
void extendedPopEnvColor(State* state, DisplayList**) {
    rdpOf(state).popEnvColor();
}
void extendedPushBlendColor(State* state, DisplayList**) {
    rdpOf(state).pushBlendColor();
}
void extendedPopBlendColor(State* state, DisplayList**) {
    rdpOf(state).popBlendColor();
}
void extendedPushFogColor(State* state, DisplayList**) {
    rdpOf(state).pushFogColor();
}
void extendedPopFogColor(State* state, DisplayList**) {
    rdpOf(state).popFogColor();
}
void extendedPushFillColor(State* state, DisplayList**) {
    rdpOf(state).pushFillColor();
}
void extendedPopFillColor(State* state, DisplayList**) {
    rdpOf(state).popFillColor();
}
void extendedPushPrimColor(State* state, DisplayList**) {
    rdpOf(state).pushPrimColor();
}
void extendedPopPrimColor(State* state, DisplayList**) {
    rdpOf(state).popPrimColor();
}

// The table belongs to the caller, and entries not listed here keep their contents.
void installExtendedRDPCommands(GBIHandler* table, uint32_t count) {
    const std::pair<uint32_t, GBIHandler> entries[] = {
        {2, extendedTextureRectangle}, {3, extendedFillRectangle},   {5, extendedSetScissor},
        {6, extendedSetRectAlign},     {8, extendedSetScissorAlign}, {14, extendedSetUpscale},
        {15, extendedSetFilter},       {16, extendedSetLOD},         {23, extendedPushScissor},
        {24, extendedPopScissor},      {27, extendedPushCombine},    {28, extendedPopCombine},
        {31, extendedPushEnvColor},    {32, extendedPopEnvColor},    {33, extendedPushBlendColor},
        {34, extendedPopBlendColor},   {35, extendedPushFogColor},   {36, extendedPopFogColor},
        {37, extendedPushFillColor},   {38, extendedPopFillColor},   {39, extendedPushPrimColor},
        {40, extendedPopPrimColor},    {51, extendedSetRectMode},
    };
    // The count guards against writing past a shorter table: with 40 entries, commands 40 and 51
    // are left out.
    for (const auto& [index, handler] : entries)
        if (index < count) table[index] = handler;
}

} // namespace Lumo
