#include "vireomodern/rsp.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
alignas(16) uint8_t tavrin_rsp_dmem[0x1000];
uint16_t tavrin_rsp_reciprocal_table[512];
uint16_t tavrin_rsp_inverse_sqrt_table[512];
}

namespace tavrin::rsp {

namespace {
callbacks_t host_callbacks;
}

void set_callbacks(const callbacks_t& callbacks) {
    host_callbacks = callbacks;
}

void init_tables() {
    // Entries are 16 bits wide: the 17th bit of the formulas is dropped.
    tavrin_rsp_reciprocal_table[0] = 0xFFFF;
    for (uint64_t k = 1; k < 512; k++) {
        const uint64_t r = ((uint64_t{1} << 34) / (k + 512) + 1) >> 8;
        tavrin_rsp_reciprocal_table[k] = static_cast<uint16_t>(r);
    }
    for (uint64_t i = 0; i < 512; i++) {
        const uint64_t a = (i | 512) >> (i & 1);
        // The smallest x >= 0x20001 with a * x * x >= 2^44.
        uint64_t x =
            static_cast<uint64_t>(std::sqrt(static_cast<double>(uint64_t{1} << 44) / static_cast<double>(a)));
        if (x > 2) x -= 2;
        while (a * x * x < (uint64_t{1} << 44))
            x++;
        if (x < 0x20001) x = 0x20001;
        tavrin_rsp_inverse_sqrt_table[i] = static_cast<uint16_t>((x - 1) >> 1);
    }
}

} // namespace tavrin::rsp

namespace tavrin {

bool run_rsp_task(uint8_t* rdram, const OSTask* task) {
    rsp::ucode_func_t* routine =
        rsp::host_callbacks.get_rsp_microcode ? rsp::host_callbacks.get_rsp_microcode(task) : nullptr;
    if (routine == nullptr) {
        std::fprintf(stderr, "No registered RSP ucode for %u (returned `nullptr`)\n", task->type);
        return false;
    }
    // Both sides keep words in host order, so a word copy puts every byte at its
    // swizzled place (the ucode data address is a multiple of 8).
    std::memcpy(tavrin_rsp_dmem + 0xFC0, task, sizeof(OSTask));
    std::memcpy(tavrin_rsp_dmem, rdram + (task->ucode_data & 0xFFFFF8u), 0xF80);
    const int exit_reason = routine(rdram, task->ucode);
    if (exit_reason != 1) {
        std::fprintf(stderr, "RSP ucode %u exited unexpectedly. exit_reason: %i\n", task->type, exit_reason);
        return false;
    }
    return true;
}

} // namespace tavrin

namespace vireomodern::rsp {

callbacks_t& registered_callbacks() {
    static callbacks_t callbacks;
    return callbacks;
}

void set_callbacks(const callbacks_t& callbacks) {
    registered_callbacks() = callbacks;
}

callbacks_t default_callbacks() {
    return callbacks_t{tavrin::rsp::init_tables, tavrin::run_rsp_task};
}

} // namespace vireomodern::rsp
