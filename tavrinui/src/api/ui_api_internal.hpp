#pragma once
// The argument, result and guest-memory side shared by the mod UI exports: one `ModCall`
// per export call, built from the guest memory base and the calling thread's registers.
// Every guest range is checked against the guest memory mapped now before it is read or
// written; outside it the call ends through the fatal path under the export's name.
#include <cstdint>
#include <cstring>
#include <string>

#include "tavrin/translated.h"
#include "tavrinui/color.hpp"
#include "tavrinui/ui_keys.hpp"

namespace tavrinui::api {

inline constexpr const char* out_of_guest_memory_message =
    "Fatal error in mod - attempted to access memory outside of guest memory";

class ModCall {
public:
    // `function` is the export's name and `file` the source path the fatal exit reports.
    ModCall(uint8_t* rdram, tavrin_context* ctx, const char* function, const char* file)
        : rdram_(rdram), ctx_(ctx), function_(function), file_(file) {}

    // --- Arguments ---
    // a0 to a3 (index 0 to 3): the low 32 bits of r4 to r7.
    uint32_t word(int index) const { return static_cast<uint32_t>((&ctx_->r4)[index]); }
    int32_t id(int index) const { return static_cast<int32_t>(word(index)); }
    bool flag(int index) const { return word(index) != 0; }
    float real(int index) const {
        const uint32_t bits = word(index);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Argument `index` (4 and up) from the guest stack at sp + 4 * index, a whole word.
    uint32_t stack_word(int index) const;
    float stack_real(int index) const {
        const uint32_t bits = stack_word(index);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

    // --- Results ---
    void set_result(int32_t value) const { ctx_->r2 = static_cast<gpr>(static_cast<int64_t>(value)); }
    void set_result_float(float value) const { ctx_->f0.fl = value; }

    // --- Guest data ---
    // Host offset of `count` bytes at a console address, ended through the fatal path when
    // any of them lies outside the guest memory mapped now.
    uint32_t require_range(uint32_t vram, uint64_t count, int line) const;
    // A NUL-terminated guest string (byte i at (address + i) XOR 3).
    std::string string(uint32_t vram) const;
    // A 32-bit word (host order, no swizzle) at a console address.
    uint32_t guest_word(uint32_t vram) const;
    // A guest colour record r, g, b, a.
    Color color(uint32_t vram) const;
    uint8_t* rdram() const { return rdram_; }

    // --- Fatal path ---
    // The message box, then the fatal exit under this export's name and the line given.
    [[noreturn]] void fatal(const char* message, int line) const;

    // --- Resources ---
    // The parent of a created element: -1 none, -2 the root of the context in a0, else an
    // element of the open context.
    Element* creation_parent(int32_t parent) const;
    // -2 the root of the open context, else the resource looked up in it (-1 included).
    Style* target(int32_t resource) const;
    // An element target: -1 rejected with `message` before the lookup, then the target,
    // then the element test, each failure with `message` at `line`.
    Element* element(int32_t resource, const char* message, int line) const;

private:
    uint8_t* rdram_;
    tavrin_context* ctx_;
    const char* function_;
    const char* file_;
};

// Copies `count` guest bytes at host offset `offset` into `out` with the byte rule (the
// range must have been checked).
void copy_guest_bytes(const uint8_t* rdram, uint32_t offset, char* out, size_t count);
// The guest string at a console address (byte rule) into `out`; false when it starts or
// runs outside the guest memory mapped now.
bool read_guest_string(const uint8_t* rdram, uint32_t vram, std::string& out);
// The length of the guest string at host offset `offset`, or -1 when no zero byte comes
// before `limit` (the end of the readable guest memory).
int64_t guest_string_length(const uint8_t* rdram, uint32_t offset, uint64_t limit);

} // namespace tavrinui::api
