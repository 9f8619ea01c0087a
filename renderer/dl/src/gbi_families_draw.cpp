// The family constants and the entries that reach the drawing side: images, other mode,
// triangles and the 2D-object commands, by the field layout of each family.
#include <initializer_list>
#include <utility>

#include "Lumo/gbi.h"
#include "Lumo/rdp_commands.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"
#include "gbi_command_handlers.h"

namespace Lumo::gbi_handlers {

namespace {

using ConstantList = std::initializer_list<std::pair<const uint32_t, uint32_t>>;

// Key: 1 projection, 3 load and 5 push matrix parameter bits; 7 smooth shading; 8 front-face
// and 10 both-faces culling; the other keys are carried but not read.
constexpr ConstantList F3DStyleConstants = {{0, 0},      {1, 0x1},    {2, 0},      {3, 0x2},
                                            {4, 0},      {5, 0x4},    {6, 0x2},    {7, 0x200},
                                            {8, 0x1000}, {9, 0x2000}, {10, 0x3000}};
// Against the F3D-style list, the projection and push bits trade places (0x1 and 0x4), load stays
// 0x2, smooth shading moves from bit 9 to bit 21 and the culling bits from 12-13 to 9-10. In both
// lists key 10 is the OR of keys 8 and 9.
constexpr ConstantList F3DEX2StyleConstants = {{0, 0},     {1, 0x4},   {2, 0},     {3, 0x2},
                                               {4, 0},     {5, 0x1},   {6, 0},     {7, 0x200000},
                                               {8, 0x200}, {9, 0x400}, {10, 0x600}};

} // namespace

void setFamilyConstants(GBI* gbi, bool f3dex2Style) {
    // Copying an initializer_list copies no elements; the copy refers to the constant arrays
    // above, which live for the whole run.
    const ConstantList list = f3dex2Style ? F3DEX2StyleConstants : F3DStyleConstants;
    // The clear must come first: insert leaves a key that is already present unchanged, so a
    // refill would otherwise keep the previous family's values.
    gbi->constants.clear();
    gbi->constants.insert(list.begin(), list.end());
}

namespace {

// fmt in bits 21-23, siz in 19-20, width - 1 in 0-11 of w0; the segmented address in w1.
void setColorImage(State* state, DisplayList** position) {
    // The stored width is one less than the real one, so 0x13F gives 320 and the largest field,
    // 0xFFF, gives 4096, which still fits the 16-bit argument. The address is passed on still
    // segmented.
    const DisplayList& c = **position;
    state->rsp->setColorImage(uint8_t(c.bitsW0(21, 3)), uint8_t(c.bitsW0(19, 2)),
                              uint16_t(c.bitsW0(0, 12) + 1), c.w1);
}

void setDepthImage(State* state, DisplayList** position) {
    state->rsp->setDepthImage((*position)->w1);
}

void setTextureImage(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    state->rsp->setTextureImage(uint8_t(c.bitsW0(21, 3)), uint8_t(c.bitsW0(19, 2)),
                                uint16_t(c.bitsW0(0, 12) + 1), c.w1);
}

// F3D layout: length in bits 0-7, shift in bits 8-15.
void setOtherModeLF3D(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    state->rsp->setOtherModeL(c.bitsW0(0, 8), c.bitsW0(8, 8), c.w1);
}

void setOtherModeHF3D(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    state->rsp->setOtherModeH(c.bitsW0(0, 8), c.bitsW0(8, 8), c.w1);
}

// F3DEX2 layout: a = length - 1 in bits 0-7, s = 32 - shift - length in bits 8-15.
void otherModeFieldF3DEX2(const DisplayList& c, uint32_t& length, uint32_t& shift) {
    // Signed, because a + s can exceed 31 and the difference below must be able to go negative.
    // For a 2-bit field at shift 3 the command holds a = 1 and s = 27, which gives length 2 and
    // shift 31 - 1 - 27 = 3. With a = 31 and s = 8 the result is -8, clamped to 0.
    const int32_t a = int32_t(c.bitsW0(0, 8));
    const int32_t s = int32_t(c.bitsW0(8, 8));
    length = uint32_t(a + 1);
    const int32_t computed = 31 - a - s;
    shift = computed > 0 ? uint32_t(computed) : 0u;
}

void setOtherModeLF3DEX2(State* state, DisplayList** position) {
    uint32_t length, shift;
    otherModeFieldF3DEX2(**position, length, shift);
    state->rsp->setOtherModeL(length, shift, (*position)->w1);
}

void setOtherModeHF3DEX2(State* state, DisplayList** position) {
    uint32_t length, shift;
    otherModeFieldF3DEX2(**position, length, shift);
    state->rsp->setOtherModeH(length, shift, (*position)->w1);
}

void setOtherModeF3DEX2(State* state, DisplayList** position) {
    // Needs no length or shift: the low 24 bits of w0, without the opcode byte, and the whole of
    // w1 go over in one call.
    state->rsp->setOtherMode((*position)->bitsW0(0, 24), (*position)->w1);
}

void pushOtherMode(State* state, DisplayList**) {
    state->rsp->pushOtherMode();
}

void popOtherMode(State* state, DisplayList**) {
    state->rsp->popOtherMode();
}

// Every triangle and quadrangle handler here ends in this call, with plain vertex indices already
// unscaled. The decoders bound them by field width: 0-25 for units of 10, 0-51 for units of 5,
// 0-15 for nibbles and 0-127 for seven-bit fields.
void draw(State* state, uint32_t a, uint32_t b, uint32_t c) {
    state->rsp->drawIndexedTri(a, b, c);
}

// F3D: indices in units of 10, one byte each.
void triangleF3D(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // For w1 = 0x000A141E the bytes 10, 20 and 30 give vertices 1, 2 and 3; the top byte is not
    // read.
    draw(state, c.bitsW1(16, 8) / 10, c.bitsW1(8, 8) / 10, c.bitsW1(0, 8) / 10);
}

void quadrangleF3D(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    const uint32_t a = c.bitsW1(24, 8) / 10, b = c.bitsW1(16, 8) / 10, d = c.bitsW1(8, 8) / 10,
                   e = c.bitsW1(0, 8) / 10;
    // The quadrangle is split along the diagonal from its first to its third corner, so both
    // halves keep the same winding: corners 0, 1, 2, 3 become (0, 1, 2) and (0, 2, 3).
    draw(state, a, b, d);
    draw(state, a, d, e);
}

// Variants A and B: one triangle per byte of w1 up to its highest non-zero byte, the third
// index from the matching nibble of w0.
void fourTriangles(State* state, DisplayList** position) {
    uint32_t a = (*position)->w1;
    uint32_t b = (*position)->w0;
    // The loop draws before it tests, so without this check an empty w1 would still produce one
    // triangle.
    if (a == 0) return;
    for (;;) {
        // With w1 = 0x4310 and the low byte of w0 = 0x52, the passes draw (0, 1, 2) and then (3,
        // 4, 5). A zero byte below a non-zero one is still drawn. At most four passes run, so only
        // the low 16 bits of w0 are used and the opcode is never reached.
        draw(state, a & 0xF, (a >> 4) & 0xF, b & 0xF);
        if (a < 256) break;
        a >>= 8;
        b >>= 4;
    }
}

// Variant C: indices in units of 5.
void triangleVariantC(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    draw(state, c.bitsW1(16, 8) / 5, c.bitsW1(8, 8) / 5, c.bitsW1(0, 8) / 5);
}

void twoTrianglesVariantC(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // The first triangle sits in the three bytes of w0 below the opcode, the second in the same
    // three bytes of w1.
    draw(state, c.bitsW0(16, 8) / 5, c.bitsW0(8, 8) / 5, c.bitsW0(0, 8) / 5);
    draw(state, c.bitsW1(16, 8) / 5, c.bitsW1(8, 8) / 5, c.bitsW1(0, 8) / 5);
}

void quadrangleVariantC(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    const uint32_t a = c.bitsW1(24, 8) / 5, b = c.bitsW1(16, 8) / 5, d = c.bitsW1(8, 8) / 5,
                   e = c.bitsW1(0, 8) / 5;
    draw(state, a, b, d);
    draw(state, a, d, e);
}

// F3DEX and F3DEX2: seven-bit indices in bits 17-23, 9-15 and 1-7.
void triangleOfWord(State* state, uint32_t word) {
    // Each index is stored doubled, so bit 0 of its byte is skipped: 0x00020406 gives 1, 2, 3.
    // Bits 24-31 are masked off, which lets the same decoder take w0 with its opcode as well as
    // w1.
    draw(state, (word >> 17) & 0x7F, (word >> 9) & 0x7F, (word >> 1) & 0x7F);
}

void twoTrianglesF3DEX(State* state, DisplayList** position) {
    triangleOfWord(state, (*position)->w0);
    triangleOfWord(state, (*position)->w1);
}

void quadrangleF3DEX(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // The fourth index uses the top byte of w1, which is free because the opcode is in w0.
    const uint32_t a = c.bitsW1(25, 7), b = c.bitsW1(17, 7), d = c.bitsW1(9, 7), e = c.bitsW1(1, 7);
    draw(state, a, b, d);
    draw(state, a, d, e);
}

void triangleF3DEX(State* state, DisplayList** position) {
    triangleOfWord(state, (*position)->w1);
}

void triangleF3DEX2(State* state, DisplayList** position) {
    // Unlike F3DEX, the single triangle is in w0 here.
    triangleOfWord(state, (*position)->w0);
}

void twoTrianglesF3DEX2(State* state, DisplayList** position) {
    triangleOfWord(state, (*position)->w0);
    triangleOfWord(state, (*position)->w1);
}

void vertexTest(State* state, DisplayList** position) {
    state->rsp->vertexTestZ((*position)->bitsW1(0, 8));
}

void endVertexTest(State* state, DisplayList**) {
    state->rsp->endVertexTestZ();
}

} // namespace

void installImageCommands(GBI* gbi) {
    gbi->handlers[0xFD] = setTextureImage;
    gbi->handlers[0xFE] = setDepthImage;
    gbi->handlers[0xFF] = setColorImage;
}

void installOtherModeF3D(GBI* gbi) {
    gbi->handlers[0xB9] = setOtherModeLF3D;
    gbi->handlers[0xBA] = setOtherModeHF3D;
}

void installOtherModeF3DEX2(GBI* gbi) {
    gbi->handlers[0xE2] = setOtherModeLF3DEX2;
    gbi->handlers[0xE3] = setOtherModeHF3DEX2;
    gbi->handlers[0xEF] = setOtherModeF3DEX2;
}
void installTrianglesF3D(GBI* gbi) {
    gbi->handlers[0xB5] = quadrangleF3D;
    gbi->handlers[0xBF] = triangleF3D;
}

void installFourTriangles(GBI* gbi) {
    // Variant C and F3DEX claim 0xB1 too, so the last installer called for a table decides its
    // handler.
    gbi->handlers[0xB1] = fourTriangles;
}

void installTrianglesVariantC(GBI* gbi) {
    gbi->handlers[0xB1] = twoTrianglesVariantC;
    gbi->handlers[0xB5] = quadrangleVariantC;
    gbi->handlers[0xBF] = triangleVariantC;
}

void installTrianglesF3DEX(GBI* gbi) {
    gbi->handlers[0xB1] = twoTrianglesF3DEX;
    gbi->handlers[0xB5] = quadrangleF3DEX;
    gbi->handlers[0xBF] = triangleF3DEX;
}

void installTrianglesF3DEX2(GBI* gbi) {
    gbi->handlers[0x05] = triangleF3DEX2;
    gbi->handlers[0x06] = twoTrianglesF3DEX2;
    // 0x07 carries two complete triangles in the same layout as 0x06, so no corner splitting is
    // needed.
    gbi->handlers[0x07] = twoTrianglesF3DEX2;
}

void installObjectCommands(GBI* gbi, bool s2dex2) {
    GBIHandler* h = gbi->handlers;
    if (s2dex2) {
        // 0x05 to 0x07 are also the F3DEX2 triangle opcodes; installing both sets on one table
        // leaves the later one in place.
        for (uint32_t op = 0x05; op <= 0x08; ++op)
            h[op] = s2dObjectLoadTexture;
        h[0x09] = s2dScaledBackground;
        h[0x0A] = s2dCopyBackground;
    } else {
        h[0x01] = s2dScaledBackground;
        h[0x02] = s2dCopyBackground;
        for (uint32_t op = 0xC1; op <= 0xC4; ++op)
            h[op] = s2dObjectLoadTexture;
    }
}

void clearObjectState(State* state) {
    state->objectTextures.clear();
}

void installExtendedDisplayProcessorCommands(GBIHandler* table) {
    // The table must have room for ExtendedCommandCount entries, as that is the size reported to
    // the installer.
    installExtendedRDPCommands(table, ExtendedCommandCount);
}

void installExtendedDrawCommands(GBIHandler* table) {
    table[10] = vertexTest;
    table[11] = endVertexTest;
    table[25] = pushOtherMode;
    table[26] = popOtherMode;
}

} // namespace Lumo::gbi_handlers
