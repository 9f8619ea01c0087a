// Shared pieces of the live generator tests: a guest memory and context, recorders for the
// runtime functions of the params, and one-function builds run as native code.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VXATavrin/live_generator.hpp"
#include "tavrin/guest_memory.hpp"

namespace live_test {

// The transform pair that leaves both operands as they are.
constexpr std::array<VXATavrin::UnaryKind, 2> none{VXATavrin::UnaryKind::Identity,
                                                   VXATavrin::UnaryKind::Identity};
// A 32-bit value sign-extended, as the guest's 64-bit registers hold it.
constexpr uint64_t sx(uint32_t v) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

// One call of a runtime function as a recorder saw it.
struct Call {
    std::string what;
    uint64_t a = 0;
    uint64_t b = 0;
    uint64_t c = 0;
    bool operator==(const Call&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Call& c) {
    return os << c.what << "(" << c.a << ", " << c.b << ", " << c.c << ")";
}

inline std::vector<Call>& calls() {
    static std::vector<Call> c;
    return c;
}

inline uint8_t* recorded_base = nullptr;

inline void record_break(uint32_t vram) {
    calls().push_back({"do_break", vram});
}
inline void record_cop0_write(tavrin_context*, uint32_t value) {
    calls().push_back({"cop0_status_write", value});
}
inline gpr record_cop0_read(tavrin_context*) {
    calls().push_back({"cop0_status_read"});
    return 0xFFFFFFFF80001234ull;
}
inline void record_pause(uint8_t* rdram) {
    calls().push_back({"pause_self", static_cast<uint64_t>(rdram == recorded_base)});
}
inline void record_event(uint8_t* rdram, tavrin_context*, uint32_t index) {
    calls().push_back({"trigger_event", index, static_cast<uint64_t>(rdram == recorded_base)});
}
inline void record_syscall(uint8_t*, tavrin_context*, uint32_t vram) {
    calls().push_back({"syscall", vram});
}
inline void record_hook(uint8_t* rdram, tavrin_context* ctx, size_t slot) {
    calls().push_back({"run_hook", slot, static_cast<uint64_t>(rdram == recorded_base), ctx->r4});
}
// A translated function found by get_function: records what the context's a0 held.
inline void looked_up(uint8_t* rdram, tavrin_context* ctx) {
    calls().push_back({"looked_up", ctx->r4, static_cast<uint64_t>(rdram == recorded_base)});
    ctx->r2 = 77;
}
inline tavrin_func_t* record_get_function(uint32_t vram) {
    calls().push_back({"get_function", vram});
    return looked_up;
}
inline void imported_a(uint8_t* rdram, tavrin_context* ctx) {
    calls().push_back({"imported_a", ctx->r4, static_cast<uint64_t>(rdram == recorded_base)});
    ctx->r2 = ctx->r4 + 1;
}

// Params whose runtime functions are the recorders.
inline VXATavrin::LiveGeneratorParams recording_params() {
    VXATavrin::LiveGeneratorParams p;
    p.base_event_index = 100;
    p.cop0_status_write = record_cop0_write;
    p.cop0_status_read = record_cop0_read;
    p.switch_error = switch_error;
    p.do_break = record_break;
    p.get_function = record_get_function;
    p.syscall_handler = record_syscall;
    p.pause_self = record_pause;
    p.trigger_event = record_event;
    p.run_hook = record_hook;
    return p;
}

class LiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory);
        tavrin::reset_context(ctx);
        calls().clear();
        recorded_base = memory.get();
        params = recording_params();
    }

    // Builds one function from `emit` (between begin_function and end_function).
    VXATavrin::LiveGeneratedCode build(const std::function<void(VXATavrin::LiveGenerator&)>& emit) {
        VXATavrin::LiveGenerator g(1, params);
        g.begin_function("test_function", 0);
        emit(g);
        g.end_function();
        return g.finish();
    }

    // Builds and runs it once on the fixture's memory and context; false when not good.
    bool run(const std::function<void(VXATavrin::LiveGenerator&)>& emit) {
        VXATavrin::LiveGeneratedCode code = build(emit);
        if (!code.good) {
            return false;
        }
        code.functions[0](memory.get(), &ctx);
        return true;
    }

    gpr& r(int n) { return (&ctx.r0)[n]; }
    fpr& f(int n) { return (&ctx.f0)[n]; }
    uint8_t* rdram() { return memory.get(); }

    tavrin::GuestMemory memory;
    tavrin_context ctx;
    VXATavrin::LiveGeneratorParams params;
};

} // namespace live_test
