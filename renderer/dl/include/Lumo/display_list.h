// One display-list command as the game stores it in guest memory, and the handler signature of
// every command table.
#pragma once

#include <cstdint>

namespace Lumo {

class State;

// Two 32-bit words, w0 then w1, 8 bytes per command, commands back to back. Guest memory keeps
// 32-bit words in host order, so each word reads as it is; the opcode is the top byte of w0.
struct DisplayList {
    uint32_t w0;
    uint32_t w1;

    uint8_t opcode() const { return uint8_t(w0 >> 24); }
    // Bits shift to shift + width - 1; width is 1 to 31.
    uint32_t bitsW0(uint32_t shift, uint32_t width) const { return (w0 >> shift) & ((1u << width) - 1u); }
    uint32_t bitsW1(uint32_t shift, uint32_t width) const { return (w1 >> shift) & ((1u << width) - 1u); }
};
static_assert(sizeof(DisplayList) == 8);

// A command handler. `*position` points at the command being run; the handler may write null
// there to end the list, or the address one command before the command that is to run next
// (the loop always steps by one command after a handler returns).
using GBIHandler = void (*)(State* state, DisplayList** position);
// A family's reset callback, run when its microcode is selected.
using GBIResetCallback = void (*)(State* state);

} // namespace Lumo
