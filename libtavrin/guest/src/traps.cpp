// Services that translated code calls: traps, the coprocessor-0 status register and
// the FPU rounding mode.
#include <cfenv>
#include <cstdio>
#include <cstdlib>

#include "tavrin/translated.h"

extern "C" {

void switch_error(const char* function, uint32_t jr_vram, uint32_t table_vram) {
    std::printf("Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", function, jr_vram,
                table_vram);
    std::fflush(stdout);
    std::exit(1);
}

void do_break(uint32_t vram) {
    std::printf("Encountered break at original vram 0x%08X\n", vram);
    std::fflush(stdout);
    std::exit(1);
}

void cop0_status_write(tavrin_context* ctx, uint32_t value) {
    uint32_t changed = value ^ ctx->cop0_status;
    if (changed & TAVRIN_STATUS_FR) {
        const uint32_t fr = (value & TAVRIN_STATUS_FR) ? 1u : 0u;
        // FR 0: odd registers are the high halves of the even slots (f0 + 4);
        // FR 1: each register has its own slot (f1's low half, f0 + 8).
        ctx->f_odd = reinterpret_cast<uint32_t*>(&ctx->f0) + 1 + fr;
        ctx->fr_mode = static_cast<uint8_t>(fr);
        changed &= ~TAVRIN_STATUS_FR;
    }
    if (changed != 0) {
        std::printf("Unhandled status register bits changed: 0x%08X\n", changed);
        std::fflush(stdout);
        std::exit(1);
    }
    ctx->cop0_status = value;
}

gpr cop0_status_read(tavrin_context* ctx) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(ctx->cop0_status)));
}

namespace {
// The console's rounding-mode codes 0..3, in order.
constexpr int rounding_modes[4] = {FE_TONEAREST, FE_TOWARDZERO, FE_UPWARD, FE_DOWNWARD};
} // namespace

uint32_t get_cop1_cs(void) {
    const int mode = std::fegetround();
    for (uint32_t code = 0; code < 4; ++code) {
        if (rounding_modes[code] == mode) return code;
    }
    return 0;
}

void set_cop1_cs(uint32_t value) {
    std::fesetround(rounding_modes[value & 3u]);
}

} // extern "C"
