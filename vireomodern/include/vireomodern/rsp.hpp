#pragma once
// The signal processor as the runtime models it: a 4 KiB data memory shared with the
// translated microcode (byte i at i XOR 3, like guest memory), the two lookup tables
// the microcode uses, and the task runner.
#include <cstdint>

#include "vireomodern/os_task.hpp"

extern "C" {
// Data memory, in the same byte-swizzled layout as guest memory.
extern uint8_t tavrin_rsp_dmem[0x1000];
// Reciprocal and inverse square-root lookup tables (16-bit entries).
extern uint16_t tavrin_rsp_reciprocal_table[512];
extern uint16_t tavrin_rsp_inverse_sqrt_table[512];
}

namespace tavrin::rsp {

// A translated microcode routine: (rdram, ucode address) -> exit reason, 1 = normal end.
using ucode_func_t = int(uint8_t* rdram, uint32_t ucode_address);

// The host's record: which translated microcode runs a task.
struct callbacks_t {
    using get_rsp_microcode_t = ucode_func_t*(const OSTask* task);
    get_rsp_microcode_t* get_rsp_microcode = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);

// Fills both lookup tables.
void init_tables();

} // namespace tavrin::rsp

namespace tavrin {
// Runs a non-graphics task: task at data memory 0xFC0, 0xF80 bytes of ucode data from 0,
// then the microcode. False (with a line on standard error) when no microcode is
// registered for the task or it ends abnormally.
bool run_rsp_task(uint8_t* rdram, const OSTask* task);
} // namespace tavrin

namespace vireomodern::rsp {
// The runtime-internal record the SP task thread and the Gfx thread use.
struct callbacks_t {
    using init_t = void();
    using run_task_t = bool(uint8_t* rdram, const OSTask* task);
    init_t* init = nullptr;         // Gfx thread, once the renderer is valid
    run_task_t* run_task = nullptr; // SP task thread
};
void set_callbacks(const callbacks_t& callbacks);
// The record filled with the table set-up and `tavrin::run_rsp_task`.
callbacks_t default_callbacks();
// The record the service threads use.
callbacks_t& registered_callbacks();
} // namespace vireomodern::rsp
