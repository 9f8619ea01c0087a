// Encoders of the display processor's command words, one function per command, for tests that
// build display lists and raw command lists by hand. Every function returns the 64-bit command
// words in list order (most commands are one word; the texture rectangles are three words in a
// display list and two in a raw list, the raw triangles 4 to 22). Coordinates are 10.2 fixed
// point, texture coordinates s10.5 and steps s5.10, as the commands carry them.
//
// Also here: writers of the sprite microcode's object texture and background records, which
// tests place in guest memory in the console's layout.
#pragma once

#include <cstdint>
#include <vector>

#include "Lumo/display_list.h"

namespace lumo_test::rdp {

using Command = Lumo::DisplayList;
using Commands = std::vector<Lumo::DisplayList>;

// Full opcodes of the display-list tables; a raw list reads opcode & 0x3F.
enum Opcode : uint8_t {
    TextureRectangleOp = 0xE4,
    TextureRectangleFlipOp = 0xE5,
    LoadSyncOp = 0xE6,
    PipeSyncOp = 0xE7,
    TileSyncOp = 0xE8,
    FullSyncOp = 0xE9,
    SetKeyGBOp = 0xEA,
    SetKeyROp = 0xEB,
    SetConvertOp = 0xEC,
    SetScissorOp = 0xED,
    SetPrimDepthOp = 0xEE,
    SetOtherModeOp = 0xEF,
    LoadTLUTOp = 0xF0,
    SetTileSizeOp = 0xF2,
    LoadBlockOp = 0xF3,
    LoadTileOp = 0xF4,
    SetTileOp = 0xF5,
    FillRectangleOp = 0xF6,
    SetFillColorOp = 0xF7,
    SetFogColorOp = 0xF8,
    SetBlendColorOp = 0xF9,
    SetPrimColorOp = 0xFA,
    SetEnvColorOp = 0xFB,
    SetCombineOp = 0xFC,
    SetTextureImageOp = 0xFD,
    SetDepthImageOp = 0xFE,
    SetColorImageOp = 0xFF,
};

// Images: `width` in pixels (the command carries width - 1).
Command setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
Command setDepthImage(uint32_t address);
Command setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);
// The combiner's two 24- and 32-bit halves as the command holds them.
Command setCombine(uint32_t high24, uint32_t low32);
Command setEnvColor(uint32_t rgba);
Command setPrimColor(uint8_t minLevel, uint8_t lodFraction, uint32_t rgba);
Command setBlendColor(uint32_t rgba);
Command setFogColor(uint32_t rgba);
Command setFillColor(uint32_t color);
Command fillRectangle(uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry);
Command setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem, uint8_t palette,
                uint8_t cmt, uint8_t maskt, uint8_t shiftt, uint8_t cms, uint8_t masks, uint8_t shifts);
Command loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
Command loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);
Command setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
Command loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);
// `high`: the 24 mode bits of the first word.
Command setOtherMode(uint32_t high, uint32_t low);
Command setPrimDepth(uint16_t z, uint16_t dz);
Command setScissor(uint8_t mode, uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry);
// k0 to k5 are 9-bit values.
Command setConvert(uint16_t k0, uint16_t k1, uint16_t k2, uint16_t k3, uint16_t k4, uint16_t k5);
Command setKeyR(uint16_t width, uint8_t center, uint8_t scale);
Command setKeyGB(uint16_t widthG, uint16_t widthB, uint8_t centerG, uint8_t scaleG, uint8_t centerB,
                 uint8_t scaleB);
Command fullSync();
Command tileSync();
Command pipeSync();
Command loadSync();
// The display-list form: the command and two more whose second words carry s, t and the steps.
Commands textureRectangle(uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry, uint8_t tile, int16_t s,
                          int16_t t, int16_t dsdx, int16_t dtdy, bool flip = false);
// The raw form: two words, the second holding s, t, dsdx, dtdy.
Commands rawTextureRectangle(uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry, uint8_t tile, int16_t s,
                             int16_t t, int16_t dsdx, int16_t dtdy, bool flip = false);

// A raw triangle. Edge values: y in s11.2 (quarter lines), x and slopes in s15.16. Each
// coefficient is s15.16 as well: its value, its x step, its edge step and its y step.
struct RawTriangle {
    bool shade = false;
    bool texture = false;
    bool depth = false;
    bool leftMajor = false;
    uint8_t tile = 0;
    uint8_t levels = 0;
    int16_t yl = 0, ym = 0, yh = 0;
    int32_t xl = 0, dxldy = 0, xh = 0, dxhdy = 0, xm = 0, dxmdy = 0;
    struct Coefficient {
        int32_t value = 0, dx = 0, de = 0, dy = 0;
    };
    Coefficient color[4];    // R, G, B, A
    Coefficient texcoord[3]; // S, T, W
    Coefficient z;
};
// The 32-bit words W[0..] of the command (4 to 22 64-bit words).
Commands rawTriangle(const RawTriangle& triangle);
// 16.16 of a value.
constexpr int32_t fixed16(double v) {
    return int32_t(v * 65536.0 + (v < 0 ? -0.5 : 0.5));
}

// Extended commands (under the opcode the list enabled them with), sub-op in w0[0..23].
Command extended(uint8_t opcode, uint32_t subop, uint32_t w1 = 0);
Commands extendedTextureRectangle(uint8_t opcode, uint8_t tile, uint16_t originLeft, uint16_t originRight,
                                  int16_t ulx, int16_t uly, int16_t lrx, int16_t lry, int16_t s, int16_t t,
                                  int16_t dsdx, int16_t dtdy);
Commands extendedFillRectangle(uint8_t opcode, uint16_t originLeft, uint16_t originRight, int16_t ulx,
                               int16_t uly, int16_t lrx, int16_t lry);
Commands extendedSetScissor(uint8_t opcode, uint8_t mode, uint16_t originLeft, uint16_t originRight,
                            int16_t ulx, int16_t uly, int16_t lrx, int16_t lry);
Commands extendedSetRectAlign(uint8_t opcode, uint16_t originLeft, uint16_t originRight, int16_t offsetLeft,
                              int16_t offsetTop, int16_t offsetRight, int16_t offsetBottom);
Commands extendedSetScissorAlign(uint8_t opcode, uint16_t originLeft, uint16_t originRight,
                                 int16_t offsetLeft, int16_t offsetTop, int16_t offsetRight,
                                 int16_t offsetBottom, uint16_t minX, uint16_t minY, uint16_t maxX,
                                 uint16_t maxY);

// Console records in guest memory (words in host order: a 16-bit field at console offset A lives
// at host offset A ^ 2, a byte at A ^ 3). `memory` is guest address 0.
void writeU32(uint8_t* memory, uint32_t address, uint32_t value);
void writeU16(uint8_t* memory, uint32_t address, uint16_t value);
void writeU8(uint8_t* memory, uint32_t address, uint8_t value);

struct ObjectTextureRecord {
    uint32_t type = 0;  // 0x30 TLUT, 0x33 block, 0x34 tile (low 6 bits)
    uint32_t image = 0; // segmented
    uint16_t tmem = 0;
    uint16_t tsize = 0;
    uint16_t tline = 0;
    uint16_t sid = 0;
    uint32_t flag = 0;
    uint32_t mask = 0;
};
constexpr uint32_t ObjectTextureRecordBytes = 24;
void writeObjectTexture(uint8_t* memory, uint32_t address, const ObjectTextureRecord& record);

struct BackgroundRecord {
    uint16_t imageX = 0; // 10.5
    uint16_t imageW = 0; // 10.2
    int16_t frameX = 0;  // 10.2
    uint16_t frameW = 0;
    uint16_t imageY = 0; // 10.5
    uint16_t imageH = 0;
    int16_t frameY = 0;
    uint16_t frameH = 0;
    uint32_t image = 0; // segmented
    uint16_t imageLoad = 0;
    uint8_t imageFmt = 0;
    uint8_t imageSiz = 0;
    uint16_t imagePal = 0;
    uint16_t imageFlip = 0;
    uint16_t scaleW = 0;    // scaled: 5.10; copy: unused
    uint16_t scaleH = 0;    // scaled: 5.10; copy: rows per load (10.2)
    int32_t imageYorig = 0; // 10.5
};
constexpr uint32_t BackgroundRecordBytes = 40;
void writeBackground(uint8_t* memory, uint32_t address, const BackgroundRecord& record);

// Writes commands into guest memory from `address` on (8 bytes each); returns the address after.
uint32_t writeCommands(uint8_t* memory, uint32_t address, const Commands& commands);

} // namespace lumo_test::rdp
