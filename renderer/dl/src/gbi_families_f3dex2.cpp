// The F3DEX2-style families: F3DEX2, F3DZEX2 and L3DEX2, and the two 2D-object families S2DEX and
// S2DEX2. Opcodes a set-up does not write keep the display-processor entries of the record.
#include <cstdint>

#include "Lumo/gbi.h"
#include "Lumo/interpreter.h"
#include "Lumo/rdp_commands.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"
#include "gbi_command_handlers.h"

namespace Lumo {

using namespace gbi_handlers;

namespace {

// Unlike the F3D-style reset, this touches neither look-at nor fog. It serves as both the task and
// the load callback of its families.
void resetF3DEX2Style(State* state) {
    state->rsp->setClipRatioAll(2);
}

void resetS2DEX(State* state) {
    state->rsp->setObjRenderMode(0);
}

void resetS2DEX2(State* state) {
    state->rsp->setObjRenderMode(0);
    clearObjectState(state);
}

void vertexF3DEX2(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    const uint32_t count = c.bitsW0(12, 8);
    // The command stores the end of the vertex range, not its start, and holds it doubled from bit
    // 0. With a count of 4 and an end of 10, loading starts at 10 - 4 = 6.
    state->rsp->setVertex(c.w1, count, c.bitsW0(1, 7) - count);
}

void specialCommand1(State* state, DisplayList** position) {
    if ((*position)->bitsW0(0, 8) != 1) return;
    const Interpreter* interpreter = state->ext.interpreter;
    if (interpreter == nullptr || interpreter->currentGBI == nullptr) return;
    // The HBuild flag belongs to the descriptor identified last, not to the family, so it is
    // looked up when the command runs. Without it the command has no effect.
    if (interpreter->currentGBI->flags[GBI::HBuild] != 0) state->rsp->computeModelViewProjection();
}

void textureF3DEX2(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    state->rsp->setTexture(uint8_t(c.bitsW0(8, 3)), uint8_t(c.bitsW0(11, 3)), uint8_t(c.bitsW0(1, 7)),
                           uint16_t(c.bitsW1(16, 16)), uint16_t(c.bitsW1(0, 16)));
}

void popMatrixF3DEX2(State* state, DisplayList** position) {
    // The operand is a byte count and a matrix takes 64 bytes, so 128 pops two matrices and a
    // value below 64 pops none.
    state->rsp->popMatrix((*position)->w1 >> 6);
}

void geometryModeF3DEX2(State* state, DisplayList** position) {
    // One command carries both operands, 24 bits of the first word and the whole second word,
    // where the F3D families use separate clear and set commands.
    state->rsp->modifyGeometryMode((*position)->bitsW0(0, 24), (*position)->w1);
}

void matrixF3DEX2(State* state, DisplayList** position) {
    RSP& rsp = *state->rsp;
    // The XOR inverts the push bit, whose sense in this command is opposite to the one rsp.matrix
    // takes. The remaining bits pass unchanged.
    rsp.matrix((*position)->w1, (*position)->bitsW0(0, 8) ^ rsp.pushMatrixBit);
}

void moveMemoryF3DEX2(State* state, DisplayList** position) {
    RSP& rsp = *state->rsp;
    const DisplayList& c = **position;
    switch (c.bitsW0(0, 8)) {
    case 8:
        rsp.setViewport(c.w1);
        break;
    case 10: {
        // The field counts units of 8 bytes, and each look-at or light slot is 24 bytes long. A
        // field of 9 gives offset 72 and slot 3, which is light 1. The mask keeps the low eight
        // bits, so a field of 32 wraps to offset 0.
        const uint32_t offset = (c.bitsW0(8, 8) * 8) & 0xFF;
        const uint32_t slot = offset / 24;
        // Offsets below 48 are the two look-at slots, 0 and 1. Lights begin at offset 48, slot 2,
        // hence the subtraction of 2 below.
        if ((offset & 0xF0) < 0x30) {
            rsp.setLookAt(slot, c.w1);
        } else {
            // Offsets 240 and 248 name a ninth slot, which the RSP ignores.
            rsp.setLight(slot - 2, c.w1);
        }
        break;
    }
    // The matrix comes from the address in this one command, so the position stays put, unlike the
    // 0x9E case of moveMemoryF3D.
    case 14:
        rsp.forceMatrix(c.w1);
        break;
    default:
        break;
    }
}

void branchW(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // The value in rdpHalf1 has to be in place before this command runs. The position is handed
    // over by pointer so that a taken branch can redirect the stream.
    state->rsp->branchW(state->rdpHalf1, c.bitsW0(1, 7), c.w1, position);
}

void objRenderMode(State* state, DisplayList** position) {
    state->rsp->setObjRenderMode((*position)->w1);
}

// The display-list texture rectangle, which S2DEX and S2DEX2 run only when the command after it
// carries the first auxiliary word (0xB4 and 0xE1).
void textureRectangleIfFollowed(State* state, DisplayList** position, uint8_t next) {
    const DisplayList* following = *position + 1;
    const uint64_t offset = uint64_t(reinterpret_cast<const uint8_t*>(following) - state->rdramBase);
    // The next command may lie past the end of readable memory, so this test has to come before
    // its opcode is read.
    if (!state->rdram.contains(offset, sizeof(DisplayList))) return;
    // On a mismatch the rectangle is dropped and the position is left alone, so the following
    // command still runs in its turn.
    if (following->opcode() != next) return;
    rdpTextureRectangle(state, position);
}

void textureRectangleS2DEX(State* state, DisplayList** position) {
    // The opcode given here must stay the one setupS2DEX assigns to setHalf1; the S2DEX2 wrapper
    // depends on setupS2DEX2 in the same way.
    textureRectangleIfFollowed(state, position, 0xB4);
}

void textureRectangleS2DEX2(State* state, DisplayList** position) {
    textureRectangleIfFollowed(state, position, 0xE1);
}

} // namespace

void gbi_handlers::branchZ(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // The vertex index sits doubled in the low bits, as in branchW, but is 11 bits wide instead of
    // 7.
    state->rsp->branchZ(state->rdpHalf1, c.bitsW0(1, 11), c.w1, position);
}

void gbi_handlers::modifyVertexEX(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // A low half-word of 0x0014 names vertex 10, since bit 0 is skipped.
    state->rsp->modifyVertex(c.bitsW0(1, 15), c.bitsW0(16, 8), c.w1);
}

// F3DZEX2 and L3DEX2 start from this table, so an entry changed here changes in them too unless
// they replace it.
void setupF3DEX2(GBI* gbi) {
    setFamilyConstants(gbi, true);
    GBIHandler* h = gbi->handlers;
    h[0x01] = vertexF3DEX2;
    h[0x02] = modifyVertexEX;
    h[0x03] = noOp;
    h[0x04] = branchZ;
    h[0x08] = noOp;
    h[0xD5] = specialCommand1;
    h[0xD6] = noOp;
    h[0xD7] = textureF3DEX2;
    h[0xD8] = popMatrixF3DEX2;
    h[0xD9] = geometryModeF3DEX2;
    h[0xDA] = matrixF3DEX2;
    h[0xDB] = moveWordF3DEX2;
    h[0xDC] = moveMemoryF3DEX2;
    h[0xDD] = loadMicrocode;
    h[0xDE] = displayList;
    h[0xDF] = endDisplayList;
    h[0xE0] = extendedControl;
    h[0xE1] = setHalf1;
    h[0xF1] = setHalf2;
    installTrianglesF3DEX2(gbi);
    installOtherModeF3DEX2(gbi);
    installImageCommands(gbi);
    gbi->resetFromTask = resetF3DEX2Style;
    gbi->resetFromLoad = resetF3DEX2Style;
}

void setupF3DZEX2(GBI* gbi) {
    setupF3DEX2(gbi);
    // The branch on depth gives way to branchW at the same opcode; this is the one entry in which
    // the family departs from F3DEX2.
    gbi->handlers[0x04] = branchW;
}

void setupL3DEX2(GBI* gbi) {
    setupF3DEX2(gbi);
    // The line command of this microcode draws nothing here either.
    gbi->handlers[0x08] = noOp;
}

// This set-up does not build on setupF3D, so that family's vertex, matrix and geometry-mode
// handlers are not in its table. It shares only the other-mode and image installers with it.
void setupS2DEX(GBI* gbi) {
    setFamilyConstants(gbi, false);
    GBIHandler* h = gbi->handlers;
    h[0x00] = extendedControl;
    h[0x06] = displayList;
    h[0xAF] = loadMicrocode;
    h[0xB1] = objRenderMode;
    h[0xB3] = setHalf2;
    h[0xB4] = setHalf1;
    h[0xB8] = endDisplayList;
    h[0xBC] = moveWordS2DEX;
    h[0xE4] = textureRectangleS2DEX;
    installOtherModeF3D(gbi);
    installImageCommands(gbi);
    installObjectCommands(gbi, false);
    gbi->resetFromTask = resetS2DEX;
    gbi->resetFromLoad = nullptr;
}

void setupS2DEX2(GBI* gbi) {
    setFamilyConstants(gbi, true);
    GBIHandler* h = gbi->handlers;
    h[0x0B] = objRenderMode;
    h[0xDB] = moveWordS2DEX2;
    h[0xDD] = loadMicrocode;
    h[0xDE] = displayList;
    h[0xDF] = endDisplayList;
    h[0xE0] = extendedControl;
    h[0xE1] = setHalf1;
    h[0xF1] = setHalf2;
    h[0xE4] = textureRectangleS2DEX2;
    installOtherModeF3DEX2(gbi);
    installImageCommands(gbi);
    installObjectCommands(gbi, true);
    gbi->resetFromTask = resetS2DEX2;
    // A microcode load clears the object state as a new task does, whereas S2DEX has no load
    // callback at all.
    gbi->resetFromLoad = resetS2DEX2;
}

} // namespace Lumo
