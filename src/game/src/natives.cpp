// Natives of the boot and toplevel code: cartridge reads, a hardware register read,
// a float conversion and fixed-result stubs.
#include <cmath>
#include <cstdio>

#include "pellvane/glue.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/pi.hpp"

namespace pellvane {
namespace {

// Registers are 64 bits wide and hold 32-bit results sign-extended: 0x80000000 becomes
// 0xFFFFFFFF80000000.
gpr sign_extend(uint32_t value) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

// Keeps the low 28 bits and sets the top digit to 1, so a plain offset 0x1000 and the address
// 0xB0001000 both become 0x10001000.
uint32_t cartridge_address(gpr address) {
    return (static_cast<uint32_t>(address) & 0x0FFFFFFFu) | 0x10000000u;
}

} // namespace

uint64_t float_to_u64(float value) {
    // 2^64 as a float; anything at or above it saturates, NaN and negatives give 0.
    constexpr float two_to_64 = 18446744073709551616.0f;
    // Both range checks must come before the cast, which is undefined in C++ for NaN and for
    // values that do not fit. NaN needs its own test because every ordered comparison with it is
    // false.
    if (std::isnan(value) || value <= 0.0f) return 0;
    if (value >= two_to_64) return UINT64_MAX;
    return static_cast<uint64_t>(value);
}

} // namespace pellvane

using pellvane::cartridge_address;
using pellvane::sign_extend;

// Takes the direction in a0, the cartridge address in a1, and passes a2 and a3 on to read_rom.
// Only direction 0 is carried out; any other value is logged and answered with -1, and guest
// memory stays untouched.
extern "C" void pellvane_boot_dma(uint8_t* rdram, tavrin_context* ctx) {
    const uint32_t direction = static_cast<uint32_t>(ctx->r4);
    const uint32_t cart = cartridge_address(ctx->r5);
    if (direction == 0) {
        tavrin::read_rom(rdram, static_cast<uint32_t>(ctx->r6), cart, static_cast<uint32_t>(ctx->r7));
        ctx->r2 = 0;
        return;
    }
    std::fprintf(stderr, "[Pellvane] Unsupported boot DMA: direction %u, address 0x%08X\n", direction, cart);
    ctx->r2 = sign_extend(0xFFFFFFFFu);
}

// Here the cartridge address is in a0 and the guest destination in a1. The word goes to memory; v0
// holds only the status 0.
extern "C" void pellvane_rom_read_word(uint8_t* rdram, tavrin_context* ctx) {
    tavrin::read_rom_word(rdram, static_cast<uint32_t>(ctx->r5), cartridge_address(ctx->r4));
    ctx->r2 = 0;
}

extern "C" void pellvane_arts_rom_read_word(uint8_t* rdram, tavrin_context* ctx) {
    pellvane_rom_read_word(rdram, ctx);
}

// The address in a0 is ignored: whichever register is asked for, the word at a1 becomes 0.
extern "C" void pellvane_io_read_zero(uint8_t* rdram, tavrin_context* ctx) {
    tavrin::write_u32(rdram, static_cast<uint32_t>(ctx->r5), 0);
    ctx->r2 = 0;
}

// The 64-bit result is split with the high half in v0 and the low half in v1: 4294967296.0 gives 1
// and 0.
extern "C" void pellvane_float_to_u64(uint8_t*, tavrin_context* ctx) {
    const uint64_t value = pellvane::float_to_u64(ctx->f12.fl);
    ctx->r2 = sign_extend(static_cast<uint32_t>(value >> 32));
    ctx->r3 = sign_extend(static_cast<uint32_t>(value));
}

extern "C" void pellvane_stub_return_0(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = 0;
}

extern "C" void pellvane_stub_nop(uint8_t*, tavrin_context*) {}

extern "C" void pellvane_stub_return_1(uint8_t*, tavrin_context* ctx) {
    ctx->r2 = 1;
}

extern "C" void pellvane_stub_nop_2(uint8_t*, tavrin_context*) {}
