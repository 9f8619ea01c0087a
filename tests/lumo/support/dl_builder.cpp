/*
 * Builds N64 display-list commands as pairs of 32-bit words, in the layouts of several graphics
 * microcodes, and collects them into lists for tests. The namespaces share names but not
 * encodings: one opcode can mean different things in two of them, so a list must keep to the set
 * its reader expects. The microcode builders pack their fields through make, while the rdp ones
 * hand over to a separate encoder. ListBuilder gathers the results in call order and gives them
 * out as host words, big-endian bytes or a copy in emulated memory.
 */
#include "dl_builder.h"

#include <cstring>

#include "rdp_encoder.h"

namespace lumo_test::gbi {

namespace {

// The mask keeps a field that is too wide out of the opcode byte: opcode 0xB1 with fields
// 0x12345678 gives 0xB1345678.
constexpr Command make(uint8_t opcode, uint32_t w0Fields, uint32_t w1) {
    return Command{(uint32_t(opcode) << 24) | (w0Fields & 0xFFFFFFu), w1};
}

// Projection is bit 0 and push bit 2 here, the opposite places to F3DEX2, so the flags must go
// through the function of the family they are sent to.
uint32_t f3dMatrixBits(uint32_t flags) {
    return ((flags & Projection) ? 0x1u : 0u) | ((flags & Load) ? 0x2u : 0u) | ((flags & Push) ? 0x4u : 0u);
}

// F3DEX2 stores the push bit inverted (the RSP XORs the byte with it again).
uint32_t f3dex2MatrixBits(uint32_t flags) {
    // Projection and Load without Push: 4 | 2 is 6, and the flip makes it 7. Push alone gives 1 ^
    // 1, which is 0.
    return (((flags & Projection) ? 0x4u : 0u) | ((flags & Load) ? 0x2u : 0u) |
            ((flags & Push) ? 0x1u : 0u)) ^
           0x1u;
}

// Going through uint16_t stops a negative low half from spreading its sign bits over the high one:
// (1, -2) packs to 0x0001FFFE.
uint32_t pack16(int32_t high, int32_t low) {
    return (uint32_t(uint16_t(high)) << 16) | uint32_t(uint16_t(low));
}

// The width is stored less one, so it must be at least 1: fmt 0, siz 2 and width 320 give
// 0x10013F.
uint32_t image(uint8_t fmt, uint8_t siz, uint16_t width) {
    return field(fmt, 21, 3) | field(siz, 19, 2) | field(uint32_t(width) - 1, 0, 12);
}

// Vertex-index triple of the F3DEX-style triangles (indices times 2 in bits 17-23, 9-15, 1-7).
uint32_t exTriple(uint32_t a, uint32_t b, uint32_t c) {
    // Vertices 1, 2, 3 give 0x020406. An index above 127 no longer fits its byte once doubled.
    return field(a * 2, 16, 8) | field(b * 2, 8, 8) | field(c * 2, 0, 8);
}

// The same in units of 10 (F3D) or 5 (variant C), one byte each.
uint32_t scaledTriple(uint32_t a, uint32_t b, uint32_t c, uint32_t unit) {
    // With unit 10, vertices 1, 2, 3 give 0x0A141E. A byte holds indices up to 25 in units of 10
    // and up to 51 in units of 5.
    return field(a * unit, 16, 8) | field(b * unit, 8, 8) | field(c * unit, 0, 8);
}

// The pair is one unit: the second command carries only data and has no opcode of its own, so
// nothing may be placed between the two.
Commands twoWords(Command first, Command second) {
    return Commands{first, second};
}

} // namespace

// Returning the builder lets calls be chained. No end command is added on its own, so the caller
// must append the one of its microcode.
ListBuilder& ListBuilder::add(Command command) {
    commands_.push_back(command);
    return *this;
}

ListBuilder& ListBuilder::add(const Commands& commands) {
    commands_.insert(commands_.end(), commands.begin(), commands.end());
    return *this;
}

// Each command becomes w0 then w1, so three commands give six words.
std::vector<uint32_t> ListBuilder::words() const {
    std::vector<uint32_t> out;
    out.reserve(commands_.size() * 2);
    for (const Command& c : commands_) {
        out.push_back(c.w0);
        out.push_back(c.w1);
    }
    return out;
}

std::vector<uint8_t> ListBuilder::consoleBytes() const {
    return toConsoleBytes(words());
}

// Copies the words in host order, which on a little-endian host is the layout placeConsoleBytes
// makes with its XOR. For the two to agree, the address must be a multiple of 4. The caller makes
// sure that rdram has room for 8 bytes per command.
void ListBuilder::place(uint8_t* rdram, uint32_t address) const {
    const std::vector<uint32_t> w = words();
    std::memcpy(rdram + address, w.data(), w.size() * sizeof(uint32_t));
}

// The shifts take the high byte first whatever the host's own order: 0x11223344 becomes 11 22 33
// 44.
std::vector<uint8_t> toConsoleBytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 4);
    for (uint32_t w : words) {
        bytes.push_back(uint8_t(w >> 24));
        bytes.push_back(uint8_t(w >> 16));
        bytes.push_back(uint8_t(w >> 8));
        bytes.push_back(uint8_t(w));
    }
    return bytes;
}

// The XOR works on the whole address, so any start will do: address 5 lands on host byte 6. A
// single byte at address 4 lands on 7, so the buffer must reach the end of the last word touched.
void placeConsoleBytes(uint8_t* rdram, uint32_t address, const std::vector<uint8_t>& bytes) {
    // Console byte k of a word lives at host byte k XOR 3.
    for (size_t i = 0; i < bytes.size(); ++i)
        rdram[(address + i) ^ 3u] = bytes[i];
}

namespace f3d {
Command extendedControl(uint32_t sub, uint32_t value) {
    return make(0x00, ExtendedMagic, field(sub, 28, 4) | field(value, 0, 28));
}
Command matrix(uint32_t address, uint32_t flags) {
    return make(0x01, field(f3dMatrixBits(flags), 16, 8), address);
}
// The index alone names the target in this family; viewport, lookAt, light and forceMatrix are
// this command with their own indices.
Command moveMemory(uint8_t index, uint32_t address) {
    return make(0x03, field(index, 16, 8), address);
}
Command viewport(uint32_t address) {
    return moveMemory(0x80, address);
}
Command lookAt(uint32_t which, uint32_t address) {
    // The order runs backwards: 0 picks the higher index, 0x84, and anything else 0x82.
    return moveMemory(which == 0 ? 0x84 : 0x82, address);
}
Command light(uint32_t slot, uint32_t address) {
    // Indices step by 2: slot 0 is 0x86 and slot 1 is 0x88. Slot 12 would reach 0x9E, the index of
    // forceMatrix.
    return moveMemory(uint8_t(0x86 + 2 * slot), address);
}
Command forceMatrix(uint32_t address) {
    return moveMemory(0x9E, address);
}
Command vertex(uint32_t address, uint32_t count, uint32_t first) {
    // The count is stored less one and again as a length of 16 per vertex, so it must be 1 to 16.
    // Sixteen vertices from slot 0 give 0x04F00100.
    return make(0x04, field(count - 1, 20, 4) | field(first, 16, 4) | field(count * 16, 0, 16), address);
}
Command displayList(uint32_t address, bool branch) {
    // A 1 in this byte makes the command a jump with no return; a 0 makes it a call that comes
    // back at the end command.
    return make(0x06, field(branch ? 1 : 0, 16, 8), address);
}
Command reserved09() {
    return make(0x09, 0, 0);
}
Command half2(uint32_t value) {
    return make(0xB3, 0, value);
}
Command half1(uint32_t value) {
    return make(0xB4, 0, value);
}
Command quadrangle(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // The first index goes in the top byte of w1, which triangle leaves at 0: (0, 1, 2, 3) gives
    // 0x000A141E.
    return make(0xB5, 0, field(a * 10, 24, 8) | scaledTriple(b, c, d, 10));
}
Command clearGeometryMode(uint32_t bits) {
    return make(0xB6, 0, bits);
}
Command setGeometryMode(uint32_t bits) {
    return make(0xB7, 0, bits);
}
Command endDisplayList() {
    return make(0xB8, 0, 0);
}
Command setOtherModeL(uint32_t shift, uint32_t length, uint32_t data) {
    return make(0xB9, field(shift, 8, 8) | field(length, 0, 8), data);
}
Command setOtherModeH(uint32_t shift, uint32_t length, uint32_t data) {
    return make(0xBA, field(shift, 8, 8) | field(length, 0, 8), data);
}
Command texture(uint32_t tile, uint32_t level, uint32_t on, uint16_t scaleS, uint16_t scaleT) {
    // The on field starts at bit 0 here but at bit 1 in F3DEX2, so a value of 1 makes the low byte
    // 0x01 here and 0x02 there.
    return make(0xBB, field(level, 11, 3) | field(tile, 8, 3) | field(on, 0, 8), pack16(scaleS, scaleT));
}
Command moveWord(uint8_t index, uint16_t offset, uint32_t value) {
    // The offset sits above the index, in bits 8 to 23. F3DEX2 has the two the other way round.
    return make(0xBC, field(offset, 8, 16) | field(index, 0, 8), value);
}
Command lightCount(uint32_t count) {
    // Counts one entry more than asked, at 32 each: 2 lights give 96.
    return moveWord(2, 0, (count + 1) * 32);
}
Command clipRatio(uint16_t offset, int16_t value) {
    // The cast keeps a negative value within the low 16 bits: -2 is sent as 0xFFFE.
    return moveWord(4, offset, uint16_t(value));
}
Command segment(uint32_t index, uint32_t base) {
    return moveWord(6, uint16_t(index * 4), base);
}
Command fog(int16_t multiplier, int16_t offset) {
    return moveWord(8, 0, pack16(multiplier, offset));
}
Command lightColor(uint32_t slot, uint32_t color) {
    return moveWord(10, uint16_t(slot * 32), color);
}
Command modifyVertex(uint32_t entry, uint32_t where, uint32_t value) {
    // Vertices are 40 apart in this family, so entry 2 with where 0x10 is offset 96.
    // cullDisplayList scales by the same 40.
    return moveWord(12, uint16_t(entry * 40 + where), value);
}
Command popMatrix(uint32_t w1) {
    return make(0xBD, 0, w1);
}
Command cullDisplayList(uint32_t first, uint32_t last) {
    return make(0xBE, field(first * 40, 0, 24), last * 40);
}
Command triangle(uint32_t a, uint32_t b, uint32_t c) {
    return make(0xBF, 0, scaledTriple(a, b, c, 10));
}
Command noOp() {
    return make(0xC0, 0, 0);
}
Command setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    return make(0xFD, image(fmt, siz, width), address);
}
Command setDepthImage(uint32_t address) {
    return make(0xFE, 0, address);
}
Command setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    return make(0xFF, image(fmt, siz, width), address);
}
} // namespace f3d

namespace f3dVariantA {
Command fourTriangles(uint32_t w0Nibbles, uint32_t w1Bytes) {
    // The caller packs the indices beforehand; make keeps only the low 24 bits of w0Nibbles.
    return make(0xB1, w0Nibbles, w1Bytes);
}
Command moveWord(uint8_t index, uint16_t offset, uint32_t value) {
    // Same layout as f3d::moveWord, but under 0xBD, which is popMatrix in f3d.
    return make(0xBD, field(offset, 8, 16) | field(index, 0, 8), value);
}
} // namespace f3dVariantA

namespace f3dVariantB {
Command fourTriangles(uint32_t w0Nibbles, uint32_t w1Bytes) {
    return make(0xB1, w0Nibbles, w1Bytes);
}
Command vertexColorIndexed(uint32_t address, uint32_t count, uint32_t first) {
    // Like f3d::vertex but with no length, so the low half stays 0. The count still has to be 1 to
    // 16.
    return make(0x04, field(count - 1, 20, 4) | field(first, 16, 4), address);
}
Command vertexColorBase(uint32_t address) {
    return make(0x07, 0, address);
}
} // namespace f3dVariantB

namespace f3dVariantC {
Command vertex(uint32_t address, uint32_t count, uint32_t first) {
    // The count is stored as it is, from bit 9, and first in units of 5: 8 vertices from slot 2
    // give 0x040A1000.
    return make(0x04, field(first * 5, 16, 8) | field(count, 9, 7), address);
}
Command twoTriangles(uint32_t a0, uint32_t b0, uint32_t c0, uint32_t a1, uint32_t b1, uint32_t c1) {
    return make(0xB1, scaledTriple(a0, b0, c0, 5), scaledTriple(a1, b1, c1, 5));
}
Command half2(uint32_t value) {
    // The half opcodes sit one lower than in f3d: 0xB3 is half1 here but half2 there.
    return make(0xB2, 0, value);
}
Command half1(uint32_t value) {
    return make(0xB3, 0, value);
}
Command quadrangle(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return make(0xB5, 0, field(a * 5, 24, 8) | scaledTriple(b, c, d, 5));
}
Command triangle(uint32_t a, uint32_t b, uint32_t c) {
    return make(0xBF, 0, scaledTriple(a, b, c, 5));
}
} // namespace f3dVariantC

namespace f3dex {
Command vertex(uint32_t address, uint32_t count, uint32_t first) {
    // The length is stored less one, so count must be at least 1. Thirty-two vertices from slot 0
    // give 32 << 10 plus 511, so 0x040081FF.
    return make(0x04, field(first * 2, 16, 8) | field(count, 10, 6) | field(count * 16 - 1, 0, 10), address);
}
Command loadMicrocode(uint32_t textAddress, uint32_t dataSize) {
    return make(0xAF, field(dataSize, 0, 16), textAddress);
}
Command branchZ(uint32_t entry, uint32_t z) {
    return make(0xB0, field(entry * 5, 12, 12) | field(entry * 2, 1, 11), z);
}
Command twoTriangles(uint32_t a0, uint32_t b0, uint32_t c0, uint32_t a1, uint32_t b1, uint32_t c1) {
    return make(0xB1, exTriple(a0, b0, c0), exTriple(a1, b1, c1));
}
Command modifyVertex(uint32_t entry, uint32_t where, uint32_t value) {
    // The vertex is named by its doubled index and not by an offset as in f3d: entry 3 with where
    // 0x10 gives 0xB2100006.
    return make(0xB2, field(where, 16, 8) | field(entry * 2, 0, 16), value);
}
Command quadrangle(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return make(0xB5, 0, field(a * 2, 24, 8) | exTriple(b, c, d));
}
Command triangle(uint32_t a, uint32_t b, uint32_t c) {
    return make(0xBF, 0, exTriple(a, b, c));
}
} // namespace f3dex

namespace f3dex2 {
Command vertex(uint32_t address, uint32_t count, uint32_t first) {
    // The low byte holds the end of the range, not its start: 4 vertices from slot 8 give (8 + 4)
    // * 2, so 0x01004018. A reader gets first back by subtracting the count.
    return make(0x01, field(count, 12, 8) | field((first + count) * 2, 0, 8), address);
}
Command modifyVertex(uint32_t entry, uint32_t where, uint32_t value) {
    return make(0x02, field(where, 16, 8) | field(entry * 2, 0, 16), value);
}
Command cullDisplayList(uint32_t first, uint32_t last) {
    return make(0x03, field(first * 2, 0, 16), last * 2);
}
Command branchZ(uint32_t entry, uint32_t z) {
    return make(0x04, field(entry * 5, 12, 12) | field(entry * 2, 1, 11), z);
}
Command branchW(uint32_t entry, uint32_t w) {
    return make(0x04, field(entry * 5, 12, 12) | field(entry * 2, 0, 8), w);
}
Command triangle(uint32_t a, uint32_t b, uint32_t c) {
    // A lone triangle goes in w0 and leaves w1 at 0; the f3dex form puts it in w1.
    return make(0x05, exTriple(a, b, c), 0);
}
Command twoTriangles(uint32_t a0, uint32_t b0, uint32_t c0, uint32_t a1, uint32_t b1, uint32_t c1) {
    return make(0x06, exTriple(a0, b0, c0), exTriple(a1, b1, c1));
}
Command quadrangle(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // Splits the quad along the diagonal from a to c, with both triangles starting at a.
    return make(0x07, exTriple(a, b, c), exTriple(a, c, d));
}
Command line(uint32_t a, uint32_t b) {
    return make(0x08, exTriple(a, b, a), 0);
}
Command special1(uint8_t parameter) {
    return make(0xD5, parameter, 0);
}
Command memoryTransfer() {
    return make(0xD6, 0, 0);
}
Command texture(uint32_t tile, uint32_t level, uint32_t on, uint16_t scaleS, uint16_t scaleT) {
    return make(0xD7, field(level, 11, 3) | field(tile, 8, 3) | field(on, 1, 7), pack16(scaleS, scaleT));
}
Command popMatrix(uint32_t count) {
    // Matrices are popped by size, 64 bytes each: a count of 2 gives 128.
    return make(0xD8, 0x380002, count * 64);
}
Command geometryMode(uint32_t clearBits, uint32_t setBits) {
    // The first word carries the bits to keep, so clearBits goes in inverted: clearing 0x1 gives
    // 0xD9FFFFFE, and 0 clears nothing. One command does the work of the clear and set pair in
    // f3d.
    return make(0xD9, ~clearBits & 0xFFFFFFu, setBits);
}
Command matrix(uint32_t address, uint32_t flags) {
    return make(0xDA, 0x380000 | field(f3dex2MatrixBits(flags), 0, 8), address);
}
Command moveWord(uint8_t index, uint16_t offset, uint32_t value) {
    return make(0xDB, field(index, 16, 8) | field(offset, 0, 16), value);
}
Command lightCount(uint32_t count) {
    // Entries are 24 apart and no extra one is counted, unlike in f3d: 2 lights give 48.
    return moveWord(2, 0, count * 24);
}
Command clipRatio(uint16_t offset, int16_t value) {
    return moveWord(4, offset, uint16_t(value));
}
Command segment(uint32_t index, uint32_t base) {
    return moveWord(6, uint16_t(index * 4), base);
}
Command fog(int16_t multiplier, int16_t offset) {
    return moveWord(8, 0, pack16(multiplier, offset));
}
Command lightColor(uint32_t slot, uint32_t color) {
    return moveWord(10, uint16_t(slot * 24), color);
}
Command mvpChanged(bool changed) {
    // The value is inverted: 0 is sent for changed and 1 for unchanged.
    return moveWord(12, 0, changed ? 0 : 1);
}
Command moveMemory(uint8_t index, uint8_t offsetField, uint32_t address) {
    return make(0xDC, field(offsetField, 8, 8) | field(index, 0, 8), address);
}
Command viewport(uint32_t address) {
    return moveMemory(8, 0, address);
}
Command lookAt(uint32_t which, uint32_t address) {
    return moveMemory(10, uint8_t(which * 3), address);
}
Command light(uint32_t slot, uint32_t address) {
    // Light entries share index 10 with lookAt, whose two entries take offsets 0 and 3, so light 0
    // begins at 6.
    return moveMemory(10, uint8_t((slot + 2) * 3), address);
}
Command forceMatrix(uint32_t address) {
    return moveMemory(14, 0, address);
}
Command loadMicrocode(uint32_t textAddress, uint32_t dataSize) {
    return make(0xDD, field(dataSize, 0, 16), textAddress);
}
Command displayList(uint32_t address, bool branch) {
    return make(0xDE, field(branch ? 1 : 0, 16, 8), address);
}
Command endDisplayList() {
    return make(0xDF, 0, 0);
}
Command extendedControl(uint32_t sub, uint32_t value) {
    return make(0xE0, ExtendedMagic, field(sub, 28, 4) | field(value, 0, 28));
}
Command half1(uint32_t value) {
    return make(0xE1, 0, value);
}
Command setOtherModeL(uint32_t shift, uint32_t length, uint32_t data) {
    // The shift is stored as the distance from the top and the length less one: shift 3 with
    // length 29 gives 0 and 28, so 0xE200001C. The length must be at least 1 and the sum of both
    // at most 32, or the subtraction wraps.
    return make(0xE2, field(32 - shift - length, 8, 8) | field(length - 1, 0, 8), data);
}
Command setOtherModeH(uint32_t shift, uint32_t length, uint32_t data) {
    // Same transform as setOtherModeL: shift 20 with length 2 gives 10 and 1, so 0xE3000A01.
    return make(0xE3, field(32 - shift - length, 8, 8) | field(length - 1, 0, 8), data);
}
Command setOtherMode(uint32_t high, uint32_t low) {
    return make(0xEF, high, low);
}
Command half2(uint32_t value) {
    return make(0xF1, 0, value);
}
} // namespace f3dex2

namespace s2dex {
Command scaledBackground(uint32_t address) {
    return make(0x01, 0, address);
}
Command copyBackground(uint32_t address) {
    return make(0x02, 0, address);
}
Command objRenderMode(uint32_t mode) {
    return make(0xB1, 0, mode);
}
Command objectTexture(uint32_t kind, uint32_t address, uint32_t recordBytes) {
    // The mask keeps kind within opcodes 0xC1 to 0xC4. The record size is stored less one, so 24
    // bytes give 0x17.
    return make(uint8_t(0xC1 + (kind & 3)), field(recordBytes - 1, 0, 8), address);
}
} // namespace s2dex

namespace s2dex2 {
Command objectTexture(uint32_t kind, uint32_t address, uint32_t recordBytes) {
    // Opcodes run from 0x05 to 0x08; without the mask, a kind of 4 would turn into 0x09, the
    // scaled background.
    return make(uint8_t(0x05 + (kind & 3)), field(recordBytes - 1, 0, 8), address);
}
Command scaledBackground(uint32_t address) {
    return make(0x09, 0, address);
}
Command copyBackground(uint32_t address) {
    return make(0x0A, 0, address);
}
Command objRenderMode(uint32_t mode) {
    return make(0x0B, 0, mode);
}
} // namespace s2dex2

namespace rdp {
namespace e = lumo_test::rdp;
Command setColorImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    return e::setColorImage(fmt, siz, width, address);
}
Command setDepthImage(uint32_t address) {
    return e::setDepthImage(address);
}
Command setTextureImage(uint8_t fmt, uint8_t siz, uint16_t width, uint32_t address) {
    return e::setTextureImage(fmt, siz, width, address);
}
Command setCombine(uint64_t combine) {
    // Bits 32 to 55 go to the first word and the low 32 to the second, and the top byte is
    // dropped: 0x00123456789ABCDE splits into 0x123456 and 0x789ABCDE.
    return e::setCombine(uint32_t(combine >> 32) & 0xFFFFFFu, uint32_t(combine));
}
Command setEnvColor(uint32_t rgba) {
    return e::setEnvColor(rgba);
}
Command setPrimColor(uint8_t minLevel, uint8_t lodFraction, uint32_t rgba) {
    return e::setPrimColor(minLevel, lodFraction, rgba);
}
Command setBlendColor(uint32_t rgba) {
    return e::setBlendColor(rgba);
}
Command setFogColor(uint32_t rgba) {
    return e::setFogColor(rgba);
}
Command setFillColor(uint32_t color) {
    return e::setFillColor(color);
}
Command fillRect(uint32_t ulx, uint32_t uly, uint32_t lrx, uint32_t lry) {
    return e::fillRectangle(uint16_t(ulx), uint16_t(uly), uint16_t(lrx), uint16_t(lry));
}
Command setTile(const Tile& t) {
    return e::setTile(t.tile, t.fmt, t.siz, t.line, t.tmem, t.palette, t.cmt, t.maskt, t.shiftt, t.cms,
                      t.masks, t.shifts);
}
Command loadTile(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    return e::loadTile(tile, uls, ult, lrs, lrt);
}
Command loadBlock(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t dxt) {
    return e::loadBlock(tile, uls, ult, lrs, dxt);
}
Command setTileSize(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    return e::setTileSize(tile, uls, ult, lrs, lrt);
}
Command loadTLUT(uint8_t tile, uint16_t uls, uint16_t ult, uint16_t lrs, uint16_t lrt) {
    return e::loadTLUT(tile, uls, ult, lrs, lrt);
}
Command setOtherMode(uint32_t high, uint32_t low) {
    return e::setOtherMode(high, low);
}
Command setPrimDepth(uint16_t z, uint16_t dz) {
    return e::setPrimDepth(z, dz);
}
Command setScissor(uint8_t mode, uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry) {
    return e::setScissor(mode, ulx, uly, lrx, lry);
}
Command setConvert(int32_t k0, int32_t k1, int32_t k2, int32_t k3, int32_t k4, int32_t k5) {
    // Each coefficient is cut to 9-bit two's complement, which holds -256 to 255: -43 becomes
    // 0x1D5.
    return e::setConvert(uint16_t(k0 & 0x1FF), uint16_t(k1 & 0x1FF), uint16_t(k2 & 0x1FF),
                         uint16_t(k3 & 0x1FF), uint16_t(k4 & 0x1FF), uint16_t(k5 & 0x1FF));
}
Command setKeyR(uint16_t width, uint8_t center, uint8_t scale) {
    return e::setKeyR(width, center, scale);
}
Command setKeyGB(uint16_t widthG, uint16_t widthB, uint8_t centerG, uint8_t scaleG, uint8_t centerB,
                 uint8_t scaleB) {
    return e::setKeyGB(widthG, widthB, centerG, scaleG, centerB, scaleB);
}
Command fullSync() {
    return e::fullSync();
}
Command tileSync() {
    return e::tileSync();
}
Command pipeSync() {
    return e::pipeSync();
}
Command loadSync() {
    return e::loadSync();
}
Commands textureRectangle(uint8_t tile, uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry, int16_t s,
                          int16_t t, int16_t dsdx, int16_t dtdy, bool flip, bool f3dex2Halves) {
    // The tile comes first in this signature but after the corners in the encoder's, so the
    // arguments are reordered here and in rawTextureRectangle.
    Commands words = e::textureRectangle(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip);
    if (f3dex2Halves && words.size() == 3) {
        // The two data halves keep their values and change only their opcodes, to those of
        // f3dex2::half1 and half2. A result of any other size is left as it was.
        words[1].w0 = (words[1].w0 & 0xFFFFFFu) | (0xE1u << 24);
        words[2].w0 = (words[2].w0 & 0xFFFFFFu) | (0xF1u << 24);
    }
    return words;
}
Commands rawTextureRectangle(uint8_t tile, uint16_t ulx, uint16_t uly, uint16_t lrx, uint16_t lry, int16_t s,
                             int16_t t, int16_t dsdx, int16_t dtdy, bool flip) {
    return e::rawTextureRectangle(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip);
}
} // namespace rdp

namespace ext {
Command control(uint8_t familyOpcode, uint32_t sub, uint32_t value) {
    // Same encoding as the extendedControl builders, with the opcode passed in: 0x00 matches f3d
    // and 0xE0 f3dex2. The sub-operation takes the top 4 bits of w1, which leaves 28 for the
    // value: sub 3 with 0x1000 gives 0x30001000.
    return make(familyOpcode, ExtendedMagic, field(sub, 28, 4) | field(value, 0, 28));
}
Command enable(uint8_t familyOpcode, uint8_t op) {
    return control(familyOpcode, 1, op);
}
Command disable(uint8_t familyOpcode) {
    return control(familyOpcode, 2, 0);
}
Command writeFlag(uint8_t familyOpcode, uint32_t address) {
    return control(familyOpcode, 0, address);
}
Command call(uint8_t familyOpcode, uint32_t address) {
    return control(familyOpcode, 3, address);
}
Command branch(uint8_t familyOpcode, uint32_t address) {
    return control(familyOpcode, 4, address);
}
Command command(uint8_t op, uint32_t id, uint32_t w1) {
    // The command number goes in the low bits of w0 and its data in w1, so an address or id passed
    // as data keeps all 32 bits.
    return make(op, id, w1);
}

namespace {
uint32_t groupBits(const GroupFields& g) {
    // The fields fill bits 2 to 25 without gaps; bits 0 and 1 are left for the callers' push and
    // projection flags. A position of 1 with an order of 1 gives 0x20008.
    return field(g.flag, 2, 1) | field(g.position, 3, 2) | field(g.rotation, 5, 2) | field(g.scale, 7, 2) |
           field(g.skew, 9, 2) | field(g.perspective, 11, 2) | field(g.vertex, 13, 2) | field(g.tile, 15, 2) |
           field(g.order, 17, 2) | field(g.editable, 19, 1) | field(g.aspect, 20, 2) |
           field(g.texcoord, 22, 2) | field(g.lookAt, 24, 2);
}
} // namespace

Commands textureRectangleAligned(uint8_t op, uint8_t tile, uint16_t originLeft, uint16_t originRight,
                                 int16_t ulx, int16_t uly, int16_t lrx, int16_t lry, int16_t s, int16_t t,
                                 int16_t dsdx, int16_t dtdy) {
    return lumo_test::rdp::extendedTextureRectangle(op, tile, originLeft, originRight, ulx, uly, lrx, lry, s,
                                                    t, dsdx, dtdy);
}
Commands fillRectAligned(uint8_t op, uint16_t originLeft, uint16_t originRight, int16_t ulx, int16_t uly,
                         int16_t lrx, int16_t lry) {
    return lumo_test::rdp::extendedFillRectangle(op, originLeft, originRight, ulx, uly, lrx, lry);
}
Commands viewportAligned(uint8_t op, uint16_t origin, uint32_t address) {
    // The origin travels in w1 of the first command and the address in w1 of the second, whose w0
    // stays 0.
    return twoWords(command(op, 4, field(origin, 0, 12)), Command{0, address});
}
Commands scissorAligned(uint8_t op, uint8_t mode, uint16_t originLeft, uint16_t originRight, int16_t ulx,
                        int16_t uly, int16_t lrx, int16_t lry) {
    return lumo_test::rdp::extendedSetScissor(op, mode, originLeft, originRight, ulx, uly, lrx, lry);
}
Commands rectAlignment(uint8_t op, const Alignment& a) {
    return lumo_test::rdp::extendedSetRectAlign(op, a.originLeft, a.originRight, a.offsetLeft, a.offsetTop,
                                                a.offsetRight, a.offsetBottom);
}
Commands viewportAlign(uint8_t op, uint16_t origin, int16_t offsetX, int16_t offsetY) {
    return twoWords(command(op, 7, field(origin, 0, 12)), Command{pack16(offsetX, offsetY), 0});
}
Commands scissorAlignment(uint8_t op, const Alignment& a, uint16_t minX, uint16_t minY, uint16_t maxX,
                          uint16_t maxY) {
    return lumo_test::rdp::extendedSetScissorAlign(op, a.originLeft, a.originRight, a.offsetLeft, a.offsetTop,
                                                   a.offsetRight, a.offsetBottom, minX, minY, maxX, maxY);
}
Command framerate(uint8_t op, uint16_t rate) {
    return command(op, 9, rate);
}
Command vertexTest(uint8_t op, uint8_t entry) {
    return command(op, 10, entry);
}
Command endVertexTest(uint8_t op) {
    return command(op, 11);
}
Commands matrixGroup(uint8_t op, uint32_t id, bool push, bool projection, const GroupFields& fields) {
    return twoWords(
        command(op, 12, id),
        Command{field(push ? 1 : 0, 0, 1) | field(projection ? 1 : 0, 1, 1) | groupBits(fields), 0});
}
Command popMatrixGroups(uint8_t op, uint8_t count, bool projection) {
    // Two projection groups give 0x102: the count in the low byte and the projection flag in bit
    // 8.
    return command(op, 13, field(count, 0, 8) | field(projection ? 1 : 0, 8, 1));
}
Command upscale(uint8_t op, bool on) {
    return command(op, 14, on ? 1 : 0);
}
Command filter(uint8_t op, uint8_t value) {
    return command(op, 15, value & 3u);
}
Command lod(uint8_t op, bool on) {
    return command(op, 16, on ? 1 : 0);
}
Command forceBranch(uint8_t op, bool on) {
    return command(op, 17, on ? 1 : 0);
}
Command renderToRAM(uint8_t op, bool on) {
    return command(op, 18, on ? 1 : 0);
}
Commands editMatrixGroup(uint8_t op, uint32_t address, bool projection, const GroupFields& fields) {
    // Bit 0, the push flag in matrixGroup, stays clear, and the group is named by address instead
    // of by id.
    return twoWords(command(op, 19, address),
                    Command{field(projection ? 1 : 0, 1, 1) | groupBits(fields), 0});
}
Commands extendedVertices(uint8_t op, uint32_t address, uint8_t count, uint8_t first) {
    // The low byte is the first slot itself, not the end of the range as in f3dex2::vertex: 4
    // vertices from slot 2 give 0x0402.
    return twoWords(command(op, 20, field(count, 8, 8) | field(first, 0, 8)), Command{0, address});
}
Command pushViewport(uint8_t op) {
    // From here to popGeometryMode each push has an odd number and its pop the next even one, from
    // 21 and 22 up to 41 and 42.
    return command(op, 21);
}
Command popViewport(uint8_t op) {
    return command(op, 22);
}
Command pushScissor(uint8_t op) {
    return command(op, 23);
}
Command popScissor(uint8_t op) {
    return command(op, 24);
}
Command pushOtherMode(uint8_t op) {
    return command(op, 25);
}
Command popOtherMode(uint8_t op) {
    return command(op, 26);
}
Command pushCombine(uint8_t op) {
    return command(op, 27);
}
Command popCombine(uint8_t op) {
    return command(op, 28);
}
Command pushProjectionMatrix(uint8_t op) {
    return command(op, 29);
}
Command popProjectionMatrix(uint8_t op) {
    return command(op, 30);
}
Command pushEnvColor(uint8_t op) {
    return command(op, 31);
}
Command popEnvColor(uint8_t op) {
    return command(op, 32);
}
Command pushBlendColor(uint8_t op) {
    return command(op, 33);
}
Command popBlendColor(uint8_t op) {
    return command(op, 34);
}
Command pushFogColor(uint8_t op) {
    return command(op, 35);
}
Command popFogColor(uint8_t op) {
    return command(op, 36);
}
Command pushFillColor(uint8_t op) {
    return command(op, 37);
}
Command popFillColor(uint8_t op) {
    return command(op, 38);
}
Command pushPrimColor(uint8_t op) {
    return command(op, 39);
}
Command popPrimColor(uint8_t op) {
    return command(op, 40);
}
Command pushGeometryMode(uint8_t op) {
    return command(op, 41);
}
Command popGeometryMode(uint8_t op) {
    return command(op, 42);
}
Command ditherNoiseStrength(uint8_t op, uint16_t strength1024) {
    return command(op, 43, strength1024);
}
Command extendedAddressing(uint8_t op, bool on) {
    return command(op, 44, on ? 1 : 0);
}
Command extendedMatrixB(uint8_t op, uint32_t address) {
    // The numbers run against the letters: B is 45 and A is 46.
    return command(op, 45, address);
}
Command extendedMatrixA(uint8_t op, uint32_t address) {
    return command(op, 46, address);
}
Command nearClipping(uint8_t op, bool on) {
    // Bit 0 set: near clipping on (the RSP's noN off).
    return command(op, 47, on ? 1 : 0);
}
Commands floatMatrix(uint8_t op, uint32_t address, uint8_t parameterByte) {
    // The parameter byte goes out as given, without the push flip that f3dex2::matrix applies, so
    // the caller must supply the final bits.
    return twoWords(command(op, 48, parameterByte), Command{0, address});
}
Commands extendedVertexSource(uint8_t op, uint32_t slot, bool enabled, uint32_t floatsAddress,
                              uint32_t baseAddress) {
    // The slot starts at bit 1 to leave bit 0 for the enable flag: slot 3 enabled gives 7. Four
    // bits limit it to 0 to 15. Both words of the second command are addresses, so its top byte is
    // not an opcode.
    return twoWords(command(op, 49, field(slot, 1, 4) | field(enabled ? 1 : 0, 0, 1)),
                    Command{floatsAddress, baseAddress});
}
Command texcoordWrap(uint8_t op, int16_t periodS4, int16_t periodT4) {
    // S goes in the high half and T in the low one; pack16 keeps a negative T from changing S.
    return command(op, 50, pack16(periodS4, periodT4));
}
Command rectMode(uint8_t op, uint8_t mode) {
    // Only the low two bits are kept, so a mode of 4 is sent as 0.
    return command(op, 51, mode & 3u);
}
} // namespace ext

} // namespace lumo_test::gbi
