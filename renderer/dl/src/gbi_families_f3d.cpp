// The F3D-style families: F3D, its three variants and F3DEX. Opcodes a set-up does not write keep
// the display-processor entries of the record.
#include <cstdint>

#include "Lumo/gbi.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"
#include "gbi_command_handlers.h"

namespace Lumo {

using namespace gbi_handlers;

namespace {

// F3D-style reset: the default look-at directions and fog.
void resetF3DStyle(State* state) {
    state->rsp->setLookAtVectors(float3{0.0f, 1.0f, 0.0f}, float3{1.0f, 0.0f, 0.0f});
    state->rsp->setFog(256, 0);
}

// The parameter byte goes to the RSP exactly as the command holds it, whereas matrixF3DEX2 first
// flips the bits of pushMatrixBit.
void matrixF3D(State* state, DisplayList** position) {
    state->rsp->matrix((*position)->w1, (*position)->bitsW0(16, 8));
}

void moveMemoryF3D(State* state, DisplayList** position) {
    RSP& rsp = *state->rsp;
    const uint32_t index = (*position)->bitsW0(16, 8);
    const uint32_t address = (*position)->w1;
    switch (index) {
    case 0x80:
        rsp.setViewport(address);
        break;
    // The two look-at slots come in reverse order: 0x82 fills slot 1 and 0x84 fills slot 0.
    case 0x82:
        rsp.setLookAt(1, address);
        break;
    case 0x84:
        rsp.setLookAt(0, address);
        break;
    case 0x86:
    case 0x88:
    case 0x8A:
    case 0x8C:
    case 0x8E:
    case 0x90:
    case 0x92:
    case 0x94:
        // Light indices are even and start at 0x86, so 0x86 gives light 0 and 0x94 gives (0x94 -
        // 0x86) / 2 = 7. Odd values in between fall to the default and change nothing.
        rsp.setLight((index - 0x86) / 2, address);
        break;
    case 0x9E:
        rsp.forceMatrix(address);
        // The matrix takes four commands: the three after this one are its data.
        *position += 3;
        break;
    default:
        break;
    }
}

void vertexF3D(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // The count is stored less one, so four bits cover 1 to 16 vertices. A byte of 0x72 in bits 16
    // to 23 loads 7 + 1 = 8 vertices from slot 2 on.
    state->rsp->setVertex(c.w1, c.bitsW0(20, 4) + 1, c.bitsW0(16, 4));
}

void clearGeometryMode(State* state, DisplayList** position) {
    state->rsp->clearGeometryMode((*position)->w1);
}

void setGeometryMode(State* state, DisplayList** position) {
    state->rsp->setGeometryMode((*position)->w1);
}

void textureF3D(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    state->rsp->setTexture(uint8_t(c.bitsW0(8, 3)), uint8_t(c.bitsW0(11, 3)), uint8_t(c.bitsW0(0, 8)),
                           uint16_t(c.bitsW1(16, 16)), uint16_t(c.bitsW1(0, 16)));
}

void popMatrixF3D(State* state, DisplayList** position) {
    // Only a zero second word pops, and then exactly one matrix; popMatrixF3DEX2 reads a count
    // from that word instead.
    if ((*position)->w1 == 0) state->rsp->popMatrix(1);
}

// Variant B.
void vertexColorIndexed(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    state->rsp->setVertexColorIndexed(c.w1, c.bitsW0(20, 4) + 1, c.bitsW0(16, 4));
}

void vertexColorBase(State* state, DisplayList** position) {
    state->rsp->setVertexColorBase((*position)->w1);
}

// Variant C: vertex indices in units of 5.
void vertexVariantC(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // The count is stored as it is here, without the one that vertexF3D adds. The division undoes
    // the scaling: a byte of 35 names vertex 7.
    state->rsp->setVertex(c.w1, c.bitsW0(9, 7), c.bitsW0(16, 8) / 5);
}

// F3DEX.
void vertexF3DEX(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    // The first index starts at bit 17, so the byte at bit 16 holds twice the index: 0x14 names
    // vertex 10.
    state->rsp->setVertex(c.w1, c.bitsW0(10, 6), c.bitsW0(17, 7));
}

} // namespace

// The other four set-ups in this group call this one first and then replace entries, so a change
// here reaches all of them. It runs after setupRDPCommands has filled the record.
void setupF3D(GBI* gbi) {
    gbi_handlers::setFamilyConstants(gbi, false);
    GBIHandler* h = gbi->handlers;
    h[0x00] = extendedControl;
    h[0x01] = matrixF3D;
    h[0x03] = moveMemoryF3D;
    h[0x04] = vertexF3D;
    h[0x06] = displayList;
    h[0x09] = noOp;
    h[0xB3] = setHalf2;
    h[0xB4] = setHalf1;
    h[0xB6] = clearGeometryMode;
    h[0xB7] = setGeometryMode;
    h[0xB8] = endDisplayList;
    h[0xBB] = textureF3D;
    h[0xBC] = moveWordF3D;
    h[0xBD] = popMatrixF3D;
    h[0xBE] = noOp;
    h[0xC0] = noOp;
    installOtherModeF3D(gbi);
    installTrianglesF3D(gbi);
    installImageCommands(gbi);
    gbi->resetFromTask = resetF3DStyle;
    // With no load callback, loadUCodeGBI leaves the RSP's look-at and fog alone when a display
    // list, not a task, selects this family.
    gbi->resetFromLoad = nullptr;
}

void setupF3DVariantA(GBI* gbi) {
    setupF3D(gbi);
    installFourTriangles(gbi);
    // The move-word handler takes the entry that setupF3D gave to popMatrixF3D, so this must
    // follow that call.
    gbi->handlers[0xBD] = moveWordF3D;
}

void setupF3DVariantB(GBI* gbi) {
    setupF3D(gbi);
    gbi->handlers[0x04] = vertexColorIndexed;
    gbi->handlers[0x07] = vertexColorBase;
    installFourTriangles(gbi);
}

void setupF3DVariantC(GBI* gbi) {
    setupF3D(gbi);
    GBIHandler* h = gbi->handlers;
    h[0x04] = vertexVariantC;
    installTrianglesVariantC(gbi);
    // Both half-word commands move down by one opcode. The entry setupF3D left at 0xB4 has to be
    // emptied, or it would still run setHalf1; runDisplayList steps over null entries.
    h[0xB4] = nullptr;
    h[0xB3] = setHalf1;
    h[0xB2] = setHalf2;
}

void setupF3DEX(GBI* gbi) {
    setupF3D(gbi);
    GBIHandler* h = gbi->handlers;
    h[0x04] = vertexF3DEX;
    h[0xAF] = loadMicrocode;
    // This handler and modifyVertexEX are shared with F3DEX2 and defined beside it, so a change to
    // their bit fields affects both families.
    h[0xB0] = branchZ;
    h[0xB2] = modifyVertexEX;
    installTrianglesF3DEX(gbi);
    gbi->resetFromLoad = resetF3DStyle;
}

} // namespace Lumo
