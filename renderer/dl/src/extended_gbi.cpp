// The extended command set: the process-wide table of its 52 commands and their dispatcher, and
// the handlers of the commands that act on the RSP and the frame state. A command of 16 or 24
// bytes steps the position over its extra words itself.
#include <cstdint>

#include "Lumo/gbi.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"
#include "gbi_command_handlers.h"

namespace Lumo {

namespace {

int16_t signed16(uint32_t value) {
    return int16_t(uint16_t(value));
}

// The next 8-byte word of a longer command: the position moves onto it. Null (and the position
// unchanged) when it does not lie inside readable guest memory; the list then ends there.
const DisplayList* nextWord(State* state, DisplayList** position) {
    const DisplayList* next = *position + 1;
    const uint64_t offset = uint64_t(reinterpret_cast<const uint8_t*>(next) - state->rdramBase);
    if (!state->rdram.contains(offset, sizeof(DisplayList))) return nullptr;
    *position += 1;
    return next;
}

// The extended commands that read a record or a matrix there: a record outside readable guest
// memory leaves the command without effect (the RSP checks), a diagnostic says so.
bool readable(State* state, uint32_t segmented, uint32_t length, const char* command) {
    const uint32_t address = state->rsp->fromSegmented(segmented);
    if (state->fromRDRAM(address, length) != nullptr) return true;
    gbi_handlers::reportIgnored(state, command, address);
    return false;
}

void viewportAligned(State* state, DisplayList** position) {
    const uint16_t origin = uint16_t((*position)->bitsW1(0, 12));
    const DisplayList* second = nextWord(state, position);
    if (second == nullptr) return;
    if (!readable(state, second->w1, 16, "Extended viewport")) return;
    state->rsp->setViewportAligned(second->w1, origin, 0, 0);
}

void viewportAlign(State* state, DisplayList** position) {
    const uint16_t origin = uint16_t((*position)->bitsW1(0, 12));
    const DisplayList* second = nextWord(state, position);
    if (second == nullptr) return;
    state->rsp->setViewportAlign(origin, signed16(second->bitsW0(16, 16)), signed16(second->bitsW0(0, 16)));
}

void framerate(State* state, DisplayList** position) {
    state->setRefreshRateOverride(uint16_t((*position)->bitsW1(0, 16)));
}

TransformGroup groupFields(const DisplayList& c) {
    TransformGroup g;
    g.flag = uint8_t(c.bitsW0(2, 1));
    g.pos = uint8_t(c.bitsW0(3, 2));
    g.rot = uint8_t(c.bitsW0(5, 2));
    g.sca = uint8_t(c.bitsW0(7, 2));
    g.skew = uint8_t(c.bitsW0(9, 2));
    g.persp = uint8_t(c.bitsW0(11, 2));
    g.vert = uint8_t(c.bitsW0(13, 2));
    g.tile = uint8_t(c.bitsW0(15, 2));
    g.order = uint8_t(c.bitsW0(17, 2));
    g.edit = uint8_t(c.bitsW0(19, 1));
    g.aspect = uint8_t(c.bitsW0(20, 2));
    g.tc = uint8_t(c.bitsW0(22, 2));
    g.lookAt = uint8_t(c.bitsW0(24, 2));
    return g;
}

void matrixGroup(State* state, DisplayList** position, bool edit) {
    const uint32_t id = (*position)->w1;
    const DisplayList* second = nextWord(state, position);
    if (second == nullptr) return;
    state->rsp->setMatrixGroup(id, second->bitsW0(0, 1) != 0, second->bitsW0(1, 1) != 0, groupFields(*second),
                               edit);
}

void setMatrixGroup(State* state, DisplayList** position) {
    matrixGroup(state, position, false);
}

void editMatrixGroup(State* state, DisplayList** position) {
    matrixGroup(state, position, true);
}

void popMatrixGroups(State* state, DisplayList** position) {
    // w1: the count in bits 0-7 and the projection flag in bit 8, beside it (w0 holds nothing but
    // the command number).
    state->rsp->popMatrixGroups((*position)->bitsW1(0, 8), (*position)->bitsW1(8, 1) != 0);
}

void forceBranch(State* state, DisplayList** position) {
    state->rsp->setForceBranch((*position)->bitsW1(0, 1) != 0);
}

void renderToRAM(State* state, DisplayList** position) {
    state->setRenderToRAMOverride(int8_t((*position)->bitsW1(0, 1)));
}

void extendedVertices(State* state, DisplayList** position) {
    const uint32_t count = (*position)->bitsW1(8, 8);
    const uint32_t first = (*position)->bitsW1(0, 8);
    const DisplayList* second = nextWord(state, position);
    if (second == nullptr) return;
    state->rsp->setExtendedVertices(second->w1, count, first);
}

void pushViewport(State* state, DisplayList**) {
    state->rsp->pushViewport();
}
void popViewport(State* state, DisplayList**) {
    state->rsp->popViewport();
}
void pushProjectionMatrix(State* state, DisplayList**) {
    state->rsp->pushProjectionMatrix();
}
void popProjectionMatrix(State* state, DisplayList**) {
    state->rsp->popProjectionMatrix();
}
void pushGeometryMode(State* state, DisplayList**) {
    state->rsp->pushGeometryMode();
}
void popGeometryMode(State* state, DisplayList**) {
    state->rsp->popGeometryMode();
}

void ditherNoiseStrength(State* state, DisplayList** position) {
    state->setDitherNoiseStrength(float((*position)->bitsW1(0, 16)) / 1024.0f);
}

void extendedAddressing(State* state, DisplayList** position) {
    state->setDirectAddressing((*position)->bitsW1(0, 1) != 0);
}

void extendedMatrixB(State* state, DisplayList** position) {
    if (!readable(state, (*position)->w1, 64, "Extended matrix B")) return;
    state->rsp->setExtendedMatrixB((*position)->w1);
}

void extendedMatrixA(State* state, DisplayList** position) {
    if (!readable(state, (*position)->w1, 64, "Extended matrix A")) return;
    state->rsp->setExtendedMatrixA((*position)->w1);
}

void nearClipping(State* state, DisplayList** position) {
    state->rsp->setNoN((*position)->bitsW1(0, 1) == 0);
}

void floatMatrix(State* state, DisplayList** position) {
    RSP& rsp = *state->rsp;
    const uint32_t parameters = (*position)->bitsW1(0, 8) ^ rsp.pushMatrixBit;
    const DisplayList* second = nextWord(state, position);
    if (second == nullptr) return;
    if (!readable(state, second->w1, 64, "Extended float matrix")) return;
    rsp.matrixFloat(second->w1, parameters);
}

void extendedVertexSource(State* state, DisplayList** position) {
    const uint32_t slot = (*position)->bitsW1(1, 4);
    const bool enabled = (*position)->bitsW1(0, 1) != 0;
    const DisplayList* second = nextWord(state, position);
    if (second == nullptr) return;
    // The RSP keeps two sources; a larger slot names none.
    if (slot > 1) return;
    state->rsp->setExtendedVertexSource(enabled, slot, second->w0, second->w1);
}

void texcoordWrap(State* state, DisplayList** position) {
    state->setScreenVector(signed16((*position)->bitsW1(16, 16)), signed16((*position)->bitsW1(0, 16)));
}

} // namespace

GBIHandler extendedCommandTable[ExtendedCommandCount] = {};

void setupExtendedCommands() {
    GBIHandler* t = extendedCommandTable;
    for (uint32_t id = 0; id < ExtendedCommandCount; ++id)
        t[id] = gbi_handlers::noOp;
    // The display-processor commands of the set (2, 3, 5, 6, 8, 14 to 16, 23, 24, 27, 28, 31 to
    // 40 and 51) are the display-processor decoder's.
    gbi_handlers::installExtendedDisplayProcessorCommands(t);
    t[4] = viewportAligned;
    t[7] = viewportAlign;
    t[9] = framerate;
    gbi_handlers::installExtendedDrawCommands(t);
    t[12] = setMatrixGroup;
    t[13] = popMatrixGroups;
    t[17] = forceBranch;
    t[18] = renderToRAM;
    t[19] = editMatrixGroup;
    t[20] = extendedVertices;
    t[21] = pushViewport;
    t[22] = popViewport;
    t[29] = pushProjectionMatrix;
    t[30] = popProjectionMatrix;
    t[41] = pushGeometryMode;
    t[42] = popGeometryMode;
    t[43] = ditherNoiseStrength;
    t[44] = extendedAddressing;
    t[45] = extendedMatrixB;
    t[46] = extendedMatrixA;
    t[47] = nearClipping;
    t[48] = floatMatrix;
    t[49] = extendedVertexSource;
    t[50] = texcoordWrap;
}

void dispatchExtendedCommand(State* state, DisplayList** position) {
    const uint32_t id = (*position)->bitsW0(0, 24);
    if (id >= ExtendedCommandCount) return;
    if (GBIHandler handler = extendedCommandTable[id]) handler(state, position);
}

} // namespace Lumo
