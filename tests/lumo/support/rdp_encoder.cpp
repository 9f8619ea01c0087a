/*
 * Packs display processor commands field by field into pairs of 32-bit words and stores them,
 * along with two sprite records, in guest memory. Single-command builders end in make, which sets
 * the opcode above a 24-bit payload; image and tileRange hold the layouts that several commands
 * share. Longer forms start with such a command and append pairs that are pure operands. The
 * builders keep no state, so a test can join their results in any order and hand them to
 * writeCommands, whose returned address is where a following list can start.
 */
#include "rdp_encoder.h"

#include <cstring>

namespace lumo_test::rdp {

namespace {

// Masks before shifting, so an oversized value loses its high bits instead of spilling into the
// next field: bits(0x1005, 12, 12) gives 0x5000. The width has to stay below 32, since 1u << 32 is
// undefined.
constexpr uint32_t bits(uint32_t value, uint32_t shift, uint32_t width) {
    return (value & ((1u << width) - 1u)) << shift;
}

// w0 is cut to 24 bits so that it cannot disturb the opcode in the top byte; w1 passes through
// whole.
Command make(uint8_t opcode, uint32_t w0, uint32_t w1) {
    return Command{(uint32_t(opcode) << 24) | (w0 & 0xFFFFFFu), w1};
}

// The width field is 12 bits of width - 1, so 320 is stored as 0x13F. A width of 0 wraps around
// and is masked to 0xFFF, the same field as 4096.
Command image(uint8_t opcode, uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    return make(opcode, bits(fmt, 21, 3) | bits(siz, 19, 2) | bits(uint32_t(width) - 1u, 0, 12), address);
}

// Upper-left corner in the first word, tile and lower-right corner in the second. loadBlock passes
// its dxt in the lrt position, so it is held to 12 bits too.
Command tileRange(uint8_t opcode, uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    return make(opcode, bits(uls, 12, 12) | bits(ult, 0, 12),
                bits(tile, 24, 3) | bits(lrs, 12, 12) | bits(lrt, 0, 12));
}

// The casts drop sign extension: without the one on low, a negative value would fill the high half
// with ones. pair16(3, -2) is 0x0003FFFE.
uint32_t pair16(int32_t high, int32_t low) {
    return (uint32_t(uint16_t(high)) << 16) | uint16_t(low);
}

// Four signed 16-bit operands with no opcode, so the pair has meaning only behind the command that
// introduces it.
Command rectangleWord(int16_t ulx, int16_t uly, int16_t lrx, int16_t lry) {
    return Command{pair16(ulx, uly), pair16(lrx, lry)};
}

} // namespace

Command setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    return image(SetColorImageOp, fmt, siz, width, address);
}
Command setDepthImage(uint32_t address) {
    return make(SetDepthImageOp, 0, address);
}
Command setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    return image(SetTextureImageOp, fmt, siz, width, address);
}
Command setCombine(uint32_t high24, uint32_t low32) {
    return make(SetCombineOp, high24, low32);
}
Command setEnvColor(uint32_t rgba) {
    return make(SetEnvColorOp, 0, rgba);
}
// lodFraction needs no mask: a uint8_t fills exactly bits 0 to 7, and minLevel starts at bit 8.
Command setPrimColor(uint8_t minLevel, uint8_t lodFraction, uint32_t rgba) {
    return make(SetPrimColorOp, bits(minLevel, 8, 5) | lodFraction, rgba);
}
Command setBlendColor(uint32_t rgba) {
    return make(SetBlendColorOp, 0, rgba);
}
Command setFogColor(uint32_t rgba) {
    return make(SetFogColorOp, 0, rgba);
}
Command setFillColor(uint32_t color) {
    return make(SetFillColorOp, 0, color);
}
// The lower-right corner goes first here, the reverse of setScissor and the tile ranges. A corner
// at pixel (320, 240) is (1280, 960) in 10.2 and gives the payload 0x5003C0.
Command fillRectangle(uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry) {
    return make(FillRectangleOp, bits(lrx, 12, 12) | bits(lry, 0, 12), bits(ulx, 12, 12) | bits(uly, 0, 12));
}
// line and tmem have 9 bits each, so 512 wraps to 0. In the second word the t fields sit above the
// s fields, matching the parameter order.
Command setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette,
                uint8_t cmt, uint8_t maskt, uint8_t shiftt, uint8_t cms, uint8_t masks, uint8_t shifts) {
    return make(SetTileOp, bits(fmt, 21, 3) | bits(siz, 19, 2) | bits(line, 9, 9) | bits(tmem, 0, 9),
                bits(tile, 24, 3) | bits(palette, 20, 4) | bits(cmt, 18, 2) | bits(maskt, 14, 4) |
                    bits(shiftt, 10, 4) | bits(cms, 8, 2) | bits(masks, 4, 4) | bits(shifts, 0, 4));
}
Command loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    return tileRange(LoadTileOp, tile, uls, ult, lrs, lrt);
}
Command loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
    return tileRange(LoadBlockOp, tile, uls, ult, lrs, dxt);
}
Command setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    return tileRange(SetTileSizeOp, tile, uls, ult, lrs, lrt);
}
Command loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    return tileRange(LoadTLUTOp, tile, uls, ult, lrs, lrt);
}
Command setOtherMode(uint32_t high, uint32_t low) {
    return make(SetOtherModeOp, high, low);
}
Command setPrimDepth(uint16_t z, uint16_t dz) {
    return make(SetPrimDepthOp, 0, pair16(z, dz));
}
Command setScissor(uint8_t mode, uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry) {
    return make(SetScissorOp, bits(ulx, 12, 12) | bits(uly, 0, 12),
                bits(mode, 24, 2) | bits(lrx, 12, 12) | bits(lry, 0, 12));
}
// k2 straddles the two words: its upper four bits end the first and its lower five begin the
// second. 0x155 splits into 0xA and 0x15.
Command setConvert(uint16_t k0, uint16_t k1, uint16_t k2, uint16_t k3, uint16_t k4, uint16_t k5) {
    return make(SetConvertOp, bits(k0, 13, 9) | bits(k1, 4, 9) | bits(uint32_t(k2) >> 5, 0, 4),
                bits(k2, 27, 5) | bits(k3, 18, 9) | bits(k4, 9, 9) | bits(k5, 0, 9));
}
Command setKeyR(uint16_t width, uint8_t center, uint8_t scale) {
    return make(SetKeyROp, 0, bits(width, 16, 12) | bits(center, 8, 8) | scale);
}
Command setKeyGB(uint16_t widthG, uint16_t widthB, uint8_t centerG, uint8_t scaleG, uint8_t centerB,
                 uint8_t scaleB) {
    return make(SetKeyGBOp, bits(widthG, 12, 12) | bits(widthB, 0, 12),
                bits(centerG, 24, 8) | bits(scaleG, 16, 8) | bits(centerB, 8, 8) | scaleB);
}
Command fullSync() {
    return make(FullSyncOp, 0, 0);
}
Command tileSync() {
    return make(TileSyncOp, 0, 0);
}
Command pipeSync() {
    return make(PipeSyncOp, 0, 0);
}
Command loadSync() {
    return make(LoadSyncOp, 0, 0);
}

// flip changes nothing but the opcode; s, t and both steps keep their places.
Commands textureRectangle(uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry, uint8_t tile, int16_t s,
                          int16_t t, int16_t dsdx, int16_t dtdy, bool flip) {
    const uint8_t op = flip ? TextureRectangleFlipOp : TextureRectangleOp;
    return {make(op, bits(lrx, 12, 12) | bits(lry, 0, 12),
                 bits(tile, 24, 3) | bits(ulx, 12, 12) | bits(uly, 0, 12)),
            Command{0xB4000000u, pair16(s, t)}, Command{0xB3000000u, pair16(dsdx, dtdy)}};
}

// The first command equals the display-list form's; the operands then share one pair without
// opcodes of their own.
Commands rawTextureRectangle(uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry, uint8_t tile, int16_t s,
                             int16_t t, int16_t dsdx, int16_t dtdy, bool flip) {
    const uint8_t op = flip ? TextureRectangleFlipOp : TextureRectangleOp;
    return {make(op, bits(lrx, 12, 12) | bits(lry, 0, 12),
                 bits(tile, 24, 3) | bits(ulx, 12, 12) | bits(uly, 0, 12)),
            Command{pair16(s, t), pair16(dsdx, dtdy)}};
}

// Eight edge words, then 16 for shade, 16 for texture and 4 for depth. Each part is even, which
// the pairing loop at the end relies on; with all of them it is 44 words, or 22 commands.
Commands rawTriangle(const RawTriangle& tri) {
    std::vector<uint32_t> w;
    // These become the low three bits of the opcode: shade and depth without texture give 0x08 | 5
    // = 0x0D.
    const uint32_t flags = (tri.shade ? 4u : 0u) | (tri.texture ? 2u : 0u) | (tri.depth ? 1u : 0u);
    // The cast on yl keeps the sign bits of a negative y out of the tile and level fields above
    // it.
    w.push_back(((0x08u | flags) << 24) | (tri.leftMajor ? 1u << 23 : 0u) | bits(tri.levels, 19, 3) |
                bits(tri.tile, 16, 3) | uint16_t(tri.yl));
    w.push_back(pair16(tri.ym, tri.yh));
    // Edges go low, high, middle, each x before its slope, unlike the y values, which go low,
    // middle, high.
    for (int32_t v : {tri.xl, tri.dxldy, tri.xh, tri.dxhdy, tri.xm, tri.dxmdy})
        w.push_back(uint32_t(v));
    // Integer halves at the top of each half of the block, fractions four words later.
    auto block = [&w](const RawTriangle::Coefficient* c, int count) {
        // Must start zeroed: put ORs halves in, and texture coordinates fill three of the four
        // slots while the block keeps its 16 words.
        uint32_t words[16] = {};
        // Even indices take the upper half of a word, odd ones the lower. For 1.5 (0x00018000) at
        // group 0, index 1, the low half of word 0 gets 0x0001 and that of word 4 gets 0x8000.
        auto put = [&words](int group, int index, int32_t value) {
            const int word = group + index / 2;
            const int shift = (index % 2 == 0) ? 16 : 0;
            words[word] |= uint32_t(uint16_t(uint32_t(value) >> 16)) << shift;
            words[word + 4] |= uint32_t(uint16_t(uint32_t(value) & 0xFFFF)) << shift;
        };
        // Groups 0 and 2 have their fractions in words 4 to 7, groups 8 and 10 in 12 to 15, so no
        // two groups overlap.
        for (int i = 0; i < count; ++i) {
            put(0, i, c[i].value);
            put(2, i, c[i].dx);
            put(8, i, c[i].de);
            put(10, i, c[i].dy);
        }
        w.insert(w.end(), std::begin(words), std::end(words));
    };
    // An absent block leaves no gap, so the opcode flags are what tells a reader where the next
    // one starts.
    if (tri.shade) block(tri.color, 4);
    if (tri.texture) block(tri.texcoord, 3);
    // Depth values stay whole 32-bit words, not split into integer and fraction halves.
    if (tri.depth)
        for (int32_t v : {tri.z.value, tri.z.dx, tri.z.de, tri.z.dy})
            w.push_back(uint32_t(v));
    Commands commands;
    for (size_t i = 0; i < w.size(); i += 2)
        commands.push_back(Command{w[i], w[i + 1]});
    return commands;
}

Command extended(uint8_t opcode, uint32_t subop, uint32_t w1) {
    return make(opcode, subop, w1);
}

// Coordinates keep all 16 bits and their sign here, unlike the 12-bit fields of textureRectangle.
// rectangleWord also serves for s, t and the steps, which have the same shape.
Commands extendedTextureRectangle(uint8_t opcode, uint8_t tile, uint16_t originLeft, uint16_t originRight,
                                  int16_t ulx, int16_t uly, int16_t lrx, int16_t lry, int16_t s, int16_t t,
                                  int16_t dsdx, int16_t dtdy) {
    return {extended(opcode, 2, bits(tile, 0, 3) | bits(originLeft, 3, 12) | bits(originRight, 15, 12)),
            rectangleWord(ulx, uly, lrx, lry), rectangleWord(s, t, dsdx, dtdy)};
}

Commands extendedFillRectangle(uint8_t opcode, uint16_t originLeft, uint16_t originRight, int16_t ulx,
                               int16_t uly, int16_t lrx, int16_t lry) {
    return {extended(opcode, 3, bits(originLeft, 0, 12) | bits(originRight, 12, 12)),
            rectangleWord(ulx, uly, lrx, lry)};
}

// The mode takes the two lowest bits, so the origins start at bits 2 and 14, not at 0 and 12 as in
// the fill and align commands.
Commands extendedSetScissor(uint8_t opcode, uint8_t mode, uint16_t originLeft, uint16_t originRight,
                            int16_t ulx, int16_t uly, int16_t lrx, int16_t lry) {
    return {extended(opcode, 5, bits(mode, 0, 2) | bits(originLeft, 2, 12) | bits(originRight, 14, 12)),
            rectangleWord(ulx, uly, lrx, lry)};
}

Commands extendedSetRectAlign(uint8_t opcode, uint16_t originLeft, uint16_t originRight, int16_t offsetLeft,
                              int16_t offsetTop, int16_t offsetRight, int16_t offsetBottom) {
    return {extended(opcode, 6, bits(originLeft, 0, 12) | bits(originRight, 12, 12)),
            rectangleWord(offsetLeft, offsetTop, offsetRight, offsetBottom)};
}

Commands extendedSetScissorAlign(uint8_t opcode, uint16_t originLeft, uint16_t originRight,
                                 int16_t offsetLeft, int16_t offsetTop, int16_t offsetRight,
                                 int16_t offsetBottom, uint16_t minX, uint16_t minY, uint16_t maxX,
                                 uint16_t maxY) {
    // The bounds are unsigned, so they go through pair16 directly rather than through
    // rectangleWord's int16_t parameters.
    return {extended(opcode, 8, bits(originLeft, 0, 12) | bits(originRight, 12, 12)),
            rectangleWord(offsetLeft, offsetTop, offsetRight, offsetBottom),
            Command{pair16(minX, minY), pair16(maxX, maxY)}};
}

void writeU32(uint8_t* memory, uint32_t address, uint32_t value) {
    std::memcpy(memory + address, &value, 4);
}
// Flipping bit 1 swaps the halves of a word: offset 8 lands at 10 and 10 at 8. The address has to
// be even.
void writeU16(uint8_t* memory, uint32_t address, uint16_t value) {
    std::memcpy(memory + (address ^ 2), &value, 2);
}
void writeU8(uint8_t* memory, uint32_t address, uint8_t value) {
    memory[address ^ 3] = value;
}

// The record has to start on a multiple of 4: the 16-bit writes flip bits of the absolute address,
// and only then stay within their own word.
void writeObjectTexture(uint8_t* memory, uint32_t address, const ObjectTextureRecord& r) {
    writeU32(memory, address + 0, r.type);
    writeU32(memory, address + 4, r.image);
    writeU16(memory, address + 8, r.tmem);
    writeU16(memory, address + 10, r.tsize);
    writeU16(memory, address + 12, r.tline);
    writeU16(memory, address + 14, r.sid);
    writeU32(memory, address + 16, r.flag);
    writeU32(memory, address + 20, r.mask);
}

// Needs the same 4-byte alignment. In the word at 20, imageLoad lands at host offset 22, imageFmt
// at 21 and imageSiz at 20.
void writeBackground(uint8_t* memory, uint32_t address, const BackgroundRecord& r) {
    writeU16(memory, address + 0, r.imageX);
    writeU16(memory, address + 2, r.imageW);
    writeU16(memory, address + 4, uint16_t(r.frameX));
    writeU16(memory, address + 6, r.frameW);
    writeU16(memory, address + 8, r.imageY);
    writeU16(memory, address + 10, r.imageH);
    writeU16(memory, address + 12, uint16_t(r.frameY));
    writeU16(memory, address + 14, r.frameH);
    writeU32(memory, address + 16, r.image);
    writeU16(memory, address + 20, r.imageLoad);
    writeU8(memory, address + 22, r.imageFmt);
    writeU8(memory, address + 23, r.imageSiz);
    writeU16(memory, address + 24, r.imagePal);
    writeU16(memory, address + 26, r.imageFlip);
    writeU16(memory, address + 28, r.scaleW);
    writeU16(memory, address + 30, r.scaleH);
    writeU32(memory, address + 32, uint32_t(r.imageYorig));
    // Clears the last word, so all BackgroundRecordBytes are defined whatever the memory held
    // before.
    writeU32(memory, address + 36, 0);
}

// Three commands written at 0x1000 return 0x1018; an empty list returns the address unchanged.
uint32_t writeCommands(uint8_t* memory, uint32_t address, const Commands& commands) {
    for (const Command& c : commands) {
        writeU32(memory, address, c.w0);
        writeU32(memory, address + 4, c.w1);
        address += 8;
    }
    return address;
}

} // namespace lumo_test::rdp
