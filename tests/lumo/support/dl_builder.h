// Display-list builder: one function per command of every microcode family, of the extended
// command set and of the display processor, each returning the command's 64-bit words with the
// fields where the microcode reads them. A `ListBuilder` strings commands together and places
// them in guest memory (32-bit words in host order) or as console bytes (big-endian).
//
// Fields are taken as the command stores them unless a parameter says otherwise: vertex indices
// are entry numbers (the builder applies each family's scale), matrix parameters are the
// family-neutral flags below, and other-mode fields are (shift, length) as the RDP sees them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "Lumo/display_list.h"

namespace lumo_test::gbi {

using Command = Lumo::DisplayList;
using Commands = std::vector<Command>;

// `value` & (2^width - 1) at `shift`.
constexpr uint32_t field(uint32_t value, uint32_t shift, uint32_t width) {
    return (value & (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u))) << shift;
}

class ListBuilder {
public:
    ListBuilder& add(Command command);
    ListBuilder& add(const Commands& commands);
    ListBuilder& operator<<(Command command) { return add(command); }
    ListBuilder& operator<<(const Commands& commands) { return add(commands); }

    const Commands& commands() const { return commands_; }
    size_t size() const { return commands_.size(); }
    // Bytes the list takes (8 per command).
    uint32_t bytes() const { return uint32_t(commands_.size() * 8); }
    // The 32-bit words w0, w1, w0, ... in host order, as guest memory holds them.
    std::vector<uint32_t> words() const;
    // The same in console byte order (each word big-endian).
    std::vector<uint8_t> consoleBytes() const;
    // Copies the list into a guest memory block at `address`.
    void place(uint8_t* rdram, uint32_t address) const;

private:
    Commands commands_;
};

// Console byte order of host words, and guest placement of console bytes (each 32-bit word
// swapped into host order), for records the commands point to.
std::vector<uint8_t> toConsoleBytes(const std::vector<uint32_t>& words);
void placeConsoleBytes(uint8_t* rdram, uint32_t address, const std::vector<uint8_t>& bytes);

// Matrix parameters, mapped to each family's bits.
enum MatrixFlags : uint32_t { ModelView = 0, Projection = 1, Load = 2, Multiply = 0, Push = 4, NoPush = 0 };

// The extended control command's magic "LUd" in w0 bits 0-23.
constexpr uint32_t ExtendedMagic = 0x4C5564;

// F3D (also the base of the three variants, F3DEX and S2DEX).
namespace f3d {
Command extendedControl(uint32_t sub, uint32_t value); // 0x00
Command matrix(uint32_t address, uint32_t flags);      // 0x01
Command moveMemory(uint8_t index, uint32_t address);   // 0x03
Command viewport(uint32_t address);                    // 0x03 index 0x80
Command lookAt(uint32_t which, uint32_t address);      // 0x03 0x84 (X) or 0x82 (Y)
Command light(uint32_t slot, uint32_t address);        // 0x03 0x86 + 2 slot
// 0x03 0x9E: the matrix at `address`; the three following commands are its data and are skipped.
Command forceMatrix(uint32_t address);
Command vertex(uint32_t address, uint32_t count, uint32_t first);      // 0x04, count 1-16, first 0-15
Command displayList(uint32_t address, bool branch = false);            // 0x06
Command reserved09();                                                  // 0x09
Command half2(uint32_t value);                                         // 0xB3
Command half1(uint32_t value);                                         // 0xB4
Command quadrangle(uint32_t a, uint32_t b, uint32_t c, uint32_t d);    // 0xB5
Command clearGeometryMode(uint32_t bits);                              // 0xB6
Command setGeometryMode(uint32_t bits);                                // 0xB7
Command endDisplayList();                                              // 0xB8
Command setOtherModeL(uint32_t shift, uint32_t length, uint32_t data); // 0xB9
Command setOtherModeH(uint32_t shift, uint32_t length, uint32_t data); // 0xBA
Command texture(uint32_t tile, uint32_t level, uint32_t on, uint16_t scaleS, uint16_t scaleT); // 0xBB
Command moveWord(uint8_t index, uint16_t offset, uint32_t value);                              // 0xBC
Command lightCount(uint32_t count);                                                            // 0xBC 2
Command clipRatio(uint16_t offset, int16_t value);                                             // 0xBC 4
Command segment(uint32_t index, uint32_t base);                                                // 0xBC 6
Command fog(int16_t multiplier, int16_t offset);                                               // 0xBC 8
Command lightColor(uint32_t slot, uint32_t color);                    // 0xBC 10, offset slot * 32
Command modifyVertex(uint32_t entry, uint32_t where, uint32_t value); // 0xBC 12
Command popMatrix(uint32_t w1 = 0);                                   // 0xBD
Command cullDisplayList(uint32_t first, uint32_t last);               // 0xBE
Command triangle(uint32_t a, uint32_t b, uint32_t c);                 // 0xBF
Command noOp();                                                       // 0xC0
Command setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address); // 0xFD
Command setDepthImage(uint32_t address);                                             // 0xFE
Command setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);   // 0xFF
} // namespace f3d

// The four-triangle command of variants A and B (0xB1): triangle i is (nibbles 2i and 2i + 1 of
// w1, nibble i of w0).
namespace f3dVariantA {
Command fourTriangles(uint32_t w0Nibbles, uint32_t w1Bytes);      // raw fields
Command moveWord(uint8_t index, uint16_t offset, uint32_t value); // 0xBD
} // namespace f3dVariantA
namespace f3dVariantB {
Command fourTriangles(uint32_t w0Nibbles, uint32_t w1Bytes);
Command vertexColorIndexed(uint32_t address, uint32_t count, uint32_t first); // 0x04
Command vertexColorBase(uint32_t address);                                    // 0x07
} // namespace f3dVariantB
namespace f3dVariantC {
Command vertex(uint32_t address, uint32_t count, uint32_t first);                                   // 0x04
Command twoTriangles(uint32_t a0, uint32_t b0, uint32_t c0, uint32_t a1, uint32_t b1, uint32_t c1); // 0xB1
Command half2(uint32_t value);                                                                      // 0xB2
Command half1(uint32_t value);                                                                      // 0xB3
Command quadrangle(uint32_t a, uint32_t b, uint32_t c, uint32_t d);                                 // 0xB5
Command triangle(uint32_t a, uint32_t b, uint32_t c);                                               // 0xBF
} // namespace f3dVariantC

namespace f3dex {
Command vertex(uint32_t address, uint32_t count, uint32_t first); // 0x04
// 0xAF; the data segment comes from the first auxiliary word (half1 before it).
Command loadMicrocode(uint32_t textAddress, uint32_t dataSize = 0x7FF);
// 0xB0; the target address comes from the first auxiliary word.
Command branchZ(uint32_t entry, uint32_t z);
Command twoTriangles(uint32_t a0, uint32_t b0, uint32_t c0, uint32_t a1, uint32_t b1, uint32_t c1); // 0xB1
Command modifyVertex(uint32_t entry, uint32_t where, uint32_t value);                               // 0xB2
Command quadrangle(uint32_t a, uint32_t b, uint32_t c, uint32_t d);                                 // 0xB5
Command triangle(uint32_t a, uint32_t b, uint32_t c);                                               // 0xBF
} // namespace f3dex

namespace f3dex2 {
Command vertex(uint32_t address, uint32_t count, uint32_t first);     // 0x01
Command modifyVertex(uint32_t entry, uint32_t where, uint32_t value); // 0x02
Command cullDisplayList(uint32_t first, uint32_t last);               // 0x03
Command branchZ(uint32_t entry, uint32_t z);                          // 0x04
Command branchW(uint32_t entry, uint32_t w);                          // 0x04 (F3DZEX2)
Command triangle(uint32_t a, uint32_t b, uint32_t c);                 // 0x05
Command twoTriangles(uint32_t a0, uint32_t b0, uint32_t c0, uint32_t a1, uint32_t b1, uint32_t c1); // 0x06
Command quadrangle(uint32_t a, uint32_t b, uint32_t c, uint32_t d); // 0x07: (a, b, c), (a, c, d)
Command line(uint32_t a, uint32_t b);                               // 0x08
Command special1(uint8_t parameter);                                // 0xD5
Command memoryTransfer();                                           // 0xD6
Command texture(uint32_t tile, uint32_t level, uint32_t on, uint16_t scaleS, uint16_t scaleT); // 0xD7
Command popMatrix(uint32_t count);                                                             // 0xD8
Command geometryMode(uint32_t clearBits, uint32_t setBits);                                    // 0xD9
Command matrix(uint32_t address, uint32_t flags);                                              // 0xDA
Command moveWord(uint8_t index, uint16_t offset, uint32_t value);                              // 0xDB
Command lightCount(uint32_t count);                                                            // 0xDB 2
Command clipRatio(uint16_t offset, int16_t value);                                             // 0xDB 4
Command segment(uint32_t index, uint32_t base);                                                // 0xDB 6
Command fog(int16_t multiplier, int16_t offset);                                               // 0xDB 8
Command lightColor(uint32_t slot, uint32_t color);                        // 0xDB 10, offset slot * 24
Command mvpChanged(bool changed);                                         // 0xDB 12 (w1 0 marks it changed)
Command moveMemory(uint8_t index, uint8_t offsetField, uint32_t address); // 0xDC
Command viewport(uint32_t address);                                       // 0xDC 8
Command lookAt(uint32_t which, uint32_t address);                         // 0xDC 10, offset 24 * which
Command light(uint32_t slot, uint32_t address);                           // 0xDC 10, offset 24 * (slot + 2)
Command forceMatrix(uint32_t address);                                    // 0xDC 14
Command loadMicrocode(uint32_t textAddress, uint32_t dataSize = 0x7FF);   // 0xDD
Command displayList(uint32_t address, bool branch = false);               // 0xDE
Command endDisplayList();                                                 // 0xDF
Command extendedControl(uint32_t sub, uint32_t value);                    // 0xE0
Command half1(uint32_t value);                                            // 0xE1
Command setOtherModeL(uint32_t shift, uint32_t length, uint32_t data);    // 0xE2
Command setOtherModeH(uint32_t shift, uint32_t length, uint32_t data);    // 0xE3
Command setOtherMode(uint32_t high, uint32_t low);                        // 0xEF
Command half2(uint32_t value);                                            // 0xF1
} // namespace f3dex2

namespace s2dex {
Command scaledBackground(uint32_t address); // 0x01
Command copyBackground(uint32_t address);   // 0x02
Command objRenderMode(uint32_t mode);       // 0xB1
// 0xC1 + kind (0 to 3); w0 carries the record's length - 1 (what the command copies).
Command objectTexture(uint32_t kind, uint32_t address, uint32_t recordBytes = 24);
} // namespace s2dex

namespace s2dex2 {
// 0x05 + kind (0 to 3), the record's length - 1 in w0.
Command objectTexture(uint32_t kind, uint32_t address, uint32_t recordBytes = 24);
Command scaledBackground(uint32_t address); // 0x09
Command copyBackground(uint32_t address);   // 0x0A
Command objRenderMode(uint32_t mode);       // 0x0B
} // namespace s2dex2

// The display-processor commands, as the families' tables and raw lists carry them (the display
// processor's own encoder, rdp_encoder.h, under the builder's names; raw triangles are there).
namespace rdp {
Command setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address);   // 0xFF
Command setDepthImage(uint32_t address);                                             // 0xFE
Command setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address); // 0xFD
Command setCombine(uint64_t combine);                                                // 0xFC, w0 = high half
Command setEnvColor(uint32_t rgba);                                                  // 0xFB
Command setPrimColor(uint8_t minLevel, uint8_t lodFraction, uint32_t rgba);          // 0xFA
Command setBlendColor(uint32_t rgba);                                                // 0xF9
Command setFogColor(uint32_t rgba);                                                  // 0xF8
Command setFillColor(uint32_t color);                                                // 0xF7
// Corners in 10.2 fixed point.
Command fillRect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry); // 0xF6
struct Tile {
    uint8_t fmt = 0, siz = 0;
    uint16_t line = 0, tmem = 0;
    uint8_t tile = 0, palette = 0, cmt = 0, maskt = 0, shiftt = 0, cms = 0, masks = 0, shifts = 0;
};
Command setTile(const Tile& tile);                                                          // 0xF5
Command loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);     // 0xF4
Command loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt);    // 0xF3
Command setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);  // 0xF2
Command loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt);     // 0xF0
Command setOtherMode(uint32_t high, uint32_t low);                                          // 0xEF
Command setPrimDepth(uint16_t z, uint16_t dz);                                              // 0xEE
Command setScissor(uint8_t mode, uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry);   // 0xED
Command setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5); // 0xEC
Command setKeyR(uint16_t width, uint8_t center, uint8_t scale);                             // 0xEB
Command setKeyGB(uint16_t widthG, uint16_t widthB, uint8_t centerG, uint8_t scaleG, uint8_t centerB,
                 uint8_t scaleB); // 0xEA
Command fullSync();               // 0xE9
Command tileSync();               // 0xE8
Command pipeSync();               // 0xE7
Command loadSync();               // 0xE6
// 0xE4 (0xE5 flipped) in the three-command form of the display-list tables: s, t in the second
// command's w1, dsdx, dtdy in the third's.
// `f3dex2Halves`: the two auxiliary-word commands of the F3DEX2-style families (0xE1, 0xF1)
// rather than those of the F3D-style ones (0xB4, 0xB3).
Commands textureRectangle(uint8_t tile, uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry, int16_t s,
                          int16_t t, int16_t dsdx, int16_t dtdy, bool flip = false,
                          bool f3dex2Halves = false);
// The two-word form of raw lists: s, t in the second word's w0, dsdx, dtdy in its w1.
Commands rawTextureRectangle(uint8_t tile, uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry, int16_t s,
                             int16_t t, int16_t dsdx, int16_t dtdy, bool flip = false);
} // namespace rdp

// The extended set. `op` is the opcode the list enabled it under (control command sub 1).
namespace ext {
// The control command under the family's no-operation opcode (0x00 or 0xE0).
Command control(uint8_t familyOpcode, uint32_t sub, uint32_t value);
Command enable(uint8_t familyOpcode, uint8_t op);
Command disable(uint8_t familyOpcode);
Command writeFlag(uint8_t familyOpcode, uint32_t address);
Command call(uint8_t familyOpcode, uint32_t address);
Command branch(uint8_t familyOpcode, uint32_t address);
// Any command by number, first word only.
Command command(uint8_t op, uint32_t id, uint32_t w1 = 0);

struct Alignment {
    uint16_t originLeft = 0, originRight = 0;
    int16_t offsetLeft = 0, offsetTop = 0, offsetRight = 0, offsetBottom = 0;
};
struct GroupFields {
    uint8_t flag = 0, position = 0, rotation = 0, scale = 0, skew = 0, perspective = 0, vertex = 0, tile = 0,
            order = 0, editable = 0, aspect = 0, texcoord = 0, lookAt = 0;
};

Commands textureRectangleAligned(uint8_t op, uint8_t tile, uint16_t originLeft, uint16_t originRight,
                                 int16_t ulx, int16_t uly, int16_t lrx, int16_t lry, int16_t s, int16_t t,
                                 int16_t dsdx, int16_t dtdy); // 2
Commands fillRectAligned(uint8_t op, uint16_t originLeft, uint16_t originRight, int16_t ulx, int16_t uly,
                         int16_t lrx, int16_t lry);                      // 3
Commands viewportAligned(uint8_t op, uint16_t origin, uint32_t address); // 4
Commands scissorAligned(uint8_t op, uint8_t mode, uint16_t originLeft, uint16_t originRight, int16_t ulx,
                        int16_t uly, int16_t lrx, int16_t lry);                        // 5
Commands rectAlignment(uint8_t op, const Alignment& alignment);                        // 6
Commands viewportAlign(uint8_t op, uint16_t origin, int16_t offsetX, int16_t offsetY); // 7
Commands scissorAlignment(uint8_t op, const Alignment& alignment, uint16_t minX, uint16_t minY, uint16_t maxX,
                          uint16_t maxY);                                                             // 8
Command framerate(uint8_t op, uint16_t rate);                                                         // 9
Command vertexTest(uint8_t op, uint8_t entry);                                                        // 10
Command endVertexTest(uint8_t op);                                                                    // 11
Commands matrixGroup(uint8_t op, uint32_t id, bool push, bool projection, const GroupFields& fields); // 12
Command popMatrixGroups(uint8_t op, uint8_t count, bool projection = false);                          // 13
Command upscale(uint8_t op, bool on);                                                                 // 14
Command filter(uint8_t op, uint8_t filter);                                                           // 15
Command lod(uint8_t op, bool on);                                                                     // 16
Command forceBranch(uint8_t op, bool on);                                                             // 17
Command renderToRAM(uint8_t op, bool on);                                                             // 18
Commands editMatrixGroup(uint8_t op, uint32_t address, bool projection, const GroupFields& fields);   // 19
Commands extendedVertices(uint8_t op, uint32_t address, uint8_t count, uint8_t first);                // 20
Command pushViewport(uint8_t op);                                                                     // 21
Command popViewport(uint8_t op);                                                                      // 22
Command pushScissor(uint8_t op);                                                                      // 23
Command popScissor(uint8_t op);                                                                       // 24
Command pushOtherMode(uint8_t op);                                                                    // 25
Command popOtherMode(uint8_t op);                                                                     // 26
Command pushCombine(uint8_t op);                                                                      // 27
Command popCombine(uint8_t op);                                                                       // 28
Command pushProjectionMatrix(uint8_t op);                                                             // 29
Command popProjectionMatrix(uint8_t op);                                                              // 30
Command pushEnvColor(uint8_t op);                                                                     // 31
Command popEnvColor(uint8_t op);                                                                      // 32
Command pushBlendColor(uint8_t op);                                                                   // 33
Command popBlendColor(uint8_t op);                                                                    // 34
Command pushFogColor(uint8_t op);                                                                     // 35
Command popFogColor(uint8_t op);                                                                      // 36
Command pushFillColor(uint8_t op);                                                                    // 37
Command popFillColor(uint8_t op);                                                                     // 38
Command pushPrimColor(uint8_t op);                                                                    // 39
Command popPrimColor(uint8_t op);                                                                     // 40
Command pushGeometryMode(uint8_t op);                                                                 // 41
Command popGeometryMode(uint8_t op);                                                                  // 42
Command ditherNoiseStrength(uint8_t op, uint16_t strength1024);                                       // 43
Command extendedAddressing(uint8_t op, bool on);                                                      // 44
Command extendedMatrixB(uint8_t op, uint32_t address);                                                // 45
Command extendedMatrixA(uint8_t op, uint32_t address);                                                // 46
Command nearClipping(uint8_t op, bool on);                                                            // 47
// `parameterByte` as stored: the RSP XORs it with the current family's push bit.
Commands floatMatrix(uint8_t op, uint32_t address, uint8_t parameterByte); // 48
Commands extendedVertexSource(uint8_t op, uint32_t slot, bool enabled, uint32_t floatsAddress,
                              uint32_t baseAddress);                  // 49
Command texcoordWrap(uint8_t op, int16_t periodS4, int16_t periodT4); // 50 (quarter units)
Command rectMode(uint8_t op, uint8_t mode);                           // 51
} // namespace ext

} // namespace lumo_test::gbi
