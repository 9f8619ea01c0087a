// Command handlers shared by several microcode families.
#include "gbi_command_handlers.h"

#include <cstdio>
#include <cstring>

#include "Lumo/interpreter.h"
#include "Lumo/rsp.h"
#include "Lumo/state.h"

namespace Lumo::gbi_handlers {

namespace {

// "LUd", first character in bits 16-23.
constexpr uint32_t ExtendedMagic = (uint32_t('L') << 16) | (uint32_t('U') << 8) | uint32_t('d');

// Keeps the low 16 bits and reads them as two's complement, so 0xFFFE becomes -2.
int16_t signed16(uint32_t value) {
    return int16_t(uint16_t(value));
}

// The move-word indices both layouts share.
void moveWordCommon(State* state, uint32_t index, uint32_t offset, const DisplayList& c, bool ex2) {
    RSP& rsp = *state->rsp;
    switch (index) {
    case 0:
        // Only the EX2 layout edits a matrix here; the older one ignores index 0.
        if (ex2) rsp.modifyMatrix(offset, c.w1);
        break;
    case 2:
        // EX2 sends 24 bytes per light, so 48 gives 2. The older layout sends 32 x (lights + 1),
        // so 0x80000040 gives 2 - 1 = 1, the mask dropping what bit 31 leaves behind.
        rsp.setLightCount(ex2 ? (c.w1 / 24) & 0xFF : ((c.w1 >> 5) - 1) & 0xFF);
        break;
    case 4:
        // Offsets 4, 12, 20 and 28 select ratios 0 to 3. An offset below 4 wraps round and gives
        // index 255.
        rsp.setClipRatio(((offset - 4) >> 3) & 0xFF, signed16(c.bitsW1(0, 16)));
        break;
    case 6:
        // Both forms take bits 2 to 5 of the offset, which starts at bit 0 of w0 in EX2 and at bit
        // 8 in the older layout: offset 0x18 names segment 6.
        rsp.setSegment(ex2 ? c.bitsW0(2, 4) : c.bitsW0(10, 4), c.w1);
        break;
    case 8:
        rsp.setFog(signed16(c.bitsW1(16, 16)), signed16(c.bitsW1(0, 16)));
        break;
    case 10:
        // Light records are 24 bytes apart in EX2 and 32 in the older layout. The division drops
        // the position inside the record, so EX2 offsets 24 and 28 both give slot 1.
        rsp.setLightColor(ex2 ? (offset / 24) & 0xFF : (offset >> 5) & 0xFF, c.w1);
        break;
    case 12:
        if (ex2) {
            // A zero word asks for the product to be rebuilt from the stacks; any other value
            // keeps the current one.
            rsp.setModelViewProjectionChanged(c.w1 == 0);
        } else {
            // The offset packs a vertex entry and a field inside its 40-byte record: 96 gives
            // entry 2, field 16.
            rsp.modifyVertex(offset / 40, offset % 40, c.w1);
        }
        break;
    default:
        break;
    }
}

void moveWordOld(State* state, DisplayList** position, bool skipFog) {
    const DisplayList& c = **position;
    const uint32_t index = c.bitsW0(0, 8);
    if (skipFog && index == 8) return;
    moveWordCommon(state, index, c.bitsW0(8, 16), c, false);
}

void moveWordEX2(State* state, DisplayList** position, bool skipFog) {
    const DisplayList& c = **position;
    const uint32_t index = c.bitsW0(16, 8);
    if (skipFog && index == 8) return;
    moveWordCommon(state, index, c.bitsW0(0, 16), c, true);
}

} // namespace

void noOp(State*, DisplayList**) {}

void reportIgnored(State* state, const char* command, uint32_t address) {
    if (state->developerMode())
        std::fprintf(stderr, "[Lumo] %s: address 0x%08X is outside guest memory; command ignored\n", command,
                     address);
}

bool redirect(State* state, DisplayList** position, uint32_t segmented, bool call, const char* command) {
    // Aligned as the RSP's DMA reads it (a direct address keeps its low bits until here).
    const uint32_t address = state->rsp->fromSegmented(segmented) & ~7u;
    uint8_t* target = state->fromRDRAM(address, sizeof(DisplayList));
    if (target == nullptr) {
        reportIgnored(state, command, address);
        return false;
    }
    // Pushed only once the target is known to be readable, so a failed call leaves the return
    // stack unchanged.
    if (call) state->pushReturnAddress(reinterpret_cast<const uint8_t*>(*position));
    // The loop steps one command forward after the handler.
    *position = reinterpret_cast<DisplayList*>(target) - 1;
    return true;
}

void displayList(State* state, DisplayList** position) {
    const bool branch = (*position)->bitsW0(16, 1) != 0;
    redirect(state, position, (*position)->w1, !branch, "Display list");
}

// The popped position is that of the calling command itself; the loop's step then reaches the
// command after it.
void endDisplayList(State* state, DisplayList** position) {
    *position = reinterpret_cast<DisplayList*>(const_cast<uint8_t*>(state->popReturnAddress()));
}

void setHalf1(State* state, DisplayList** position) {
    state->rdpHalf1 = (*position)->w1;
}

void setHalf2(State* state, DisplayList** position) {
    state->rdpHalf2 = (*position)->w1;
}

void loadMicrocode(State* state, DisplayList** position) {
    if (state->ext.interpreter == nullptr) return;
    // Uses the word stored by an earlier `setHalf1`, so that command has to come first.
    state->ext.interpreter->loadUCodeGBI((*position)->w1, state->rdpHalf1, false);
}

void moveWordF3D(State* state, DisplayList** position) {
    moveWordOld(state, position, false);
}
void moveWordS2DEX(State* state, DisplayList** position) {
    moveWordOld(state, position, true);
}
void moveWordF3DEX2(State* state, DisplayList** position) {
    moveWordEX2(state, position, false);
}
void moveWordS2DEX2(State* state, DisplayList** position) {
    moveWordEX2(state, position, true);
}

void extendedControl(State* state, DisplayList** position) {
    const DisplayList& c = **position;
    if (c.bitsW0(0, 24) != ExtendedMagic) return;
    const uint32_t sub = c.bitsW1(28, 4);
    // The operation takes the top four bits, leaving 28 for an address: segment number in bits 24
    // to 27, offset below.
    const uint32_t value = c.bitsW1(0, 28);
    switch (sub) {
    case 0: {
        const uint32_t address = state->rsp->fromSegmented(value);
        uint8_t* flag = state->fromRDRAM(address, sizeof(uint32_t));
        if (flag == nullptr) {
            reportIgnored(state, "Extended flag write", address);
            break;
        }
        const uint32_t one = 1;
        // Copied bytewise because the address has not been aligned.
        std::memcpy(flag, &one, sizeof(one));
        break;
    }
    case 1:
        state->setExtendedOpcode(uint8_t(value & 0xFF));
        break;
    case 2:
        state->disableExtendedOpcode();
        break;
    case 3:
        redirect(state, position, value, true, "Extended call");
        break;
    case 4:
        redirect(state, position, value, false, "Extended branch");
        break;
    default:
        break;
    }
}

} // namespace Lumo::gbi_handlers
