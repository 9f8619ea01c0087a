// Hooks on game functions: callbacks start from the hooked code's registers, entry hooks
// run in load order and return hooks in reverse, the return getters read the innermost
// running hook, and a slot past the table ends the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_process.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/mod_events.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/overlays.hpp"

using namespace tavrin::mods;
using namespace tavrin::mods::testing;

namespace {

std::vector<std::string> calls;
uint8_t memory[16];

class ModHooks : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        reset_hooks();
    }
    void TearDown() override { reset_hooks(); }
};

void entry_a(uint8_t*, tavrin_context*) {
    calls.push_back("A entry");
}
void entry_b(uint8_t*, tavrin_context*) {
    calls.push_back("B entry");
}
void return_a(uint8_t*, tavrin_context* ctx) {
    tavrinhook_get_return_s32(nullptr, ctx);
    calls.push_back("A return " + std::to_string(static_cast<int64_t>(ctx->r2)));
    ctx->r2 = 0; // restored for the next callback and the caller
}
void return_b(uint8_t*, tavrin_context* ctx) {
    tavrinhook_get_return_s32(nullptr, ctx);
    calls.push_back("B return " + std::to_string(static_cast<int64_t>(ctx->r2)));
}

// A hooked function as the retranslated code runs it: slot 0 at its entry, slot 1 at its
// return.
void hooked_function(tavrin_context* ctx) {
    run_hook(memory, ctx, 0);
    calls.push_back("function");
    ctx->r2 = static_cast<gpr>(-5);
    run_hook(memory, ctx, 1);
}

TEST_F(ModHooks, ReturnHooksNestInsideEntryHooks) {
    TestApp app;
    write_mod_folder(app.mods / "a", manifest("a"));
    write_mod_folder(app.mods / "b", manifest("b"));
    app.scan();
    ModContext& c = app.context();
    c.move_mod_in_order("", "a", 0);
    size_t a = 0, b = 0;
    for (size_t i = 0; i < c.mod_count(); ++i)
        (c.get_mod_id(i) == "a" ? a : b) = i;

    set_hook_slot_count(2);
    EXPECT_EQ(get_hook_slot_count(), 2u);
    set_hook_slot_flag(1, 1);
    register_hook_callback(0, b, &entry_b);
    register_hook_callback(0, a, &entry_a);
    register_hook_callback(1, a, &return_a);
    register_hook_callback(1, b, &return_b);
    sort_hook_callbacks(c);

    tavrin_context ctx{};
    ctx.r4 = 3;
    hooked_function(&ctx);
    EXPECT_EQ(calls,
              (std::vector<std::string>{"A entry", "B entry", "function", "B return -5", "A return -5"}));
    EXPECT_EQ(ctx.r2, static_cast<gpr>(-5));
    EXPECT_EQ(ctx.r4, 3u);
}

struct GetterRow {
    const char* name;
    tavrin_func_t* getter;
    uint64_t v0;
    uint64_t v1;
};

tavrin_context saved_for_getters() {
    tavrin_context saved{};
    saved.r2 = 0x12345678FFFFFFFBull; // -5 in the low word
    saved.r3 = 0x0000000180000001ull;
    saved.f0.u64 = 0x400921FB54442D18ull;
    saved.f1.u64 = 0x1122334455667788ull;
    return saved;
}

std::vector<tavrin_context> seen;

void read_all_getters(uint8_t*, tavrin_context*) {
    const tavrin_func_t* getters[] = {
        &tavrinhook_get_return_s32,   &tavrinhook_get_return_u32,   &tavrinhook_get_return_ptr,
        &tavrinhook_get_return_s16,   &tavrinhook_get_return_u16,   &tavrinhook_get_return_s8,
        &tavrinhook_get_return_u8,    &tavrinhook_get_return_s64,   &tavrinhook_get_return_u64,
        &tavrinhook_get_return_float, &tavrinhook_get_return_double};
    for (const tavrin_func_t* getter : getters) {
        tavrin_context out{};
        out.f0.u64 = 0xAAAAAAAAAAAAAAAAull;
        getter(nullptr, &out);
        seen.push_back(out);
    }
}

TEST_F(ModHooks, ReturnGettersConvertTheSavedRegisters) {
    set_hook_slot_count(1);
    register_hook_callback(0, 0, &read_all_getters);
    tavrin_context ctx = saved_for_getters();
    seen.clear();
    run_hook(memory, &ctx, 0);
    ASSERT_EQ(seen.size(), 11u);
    const uint64_t minus5 = 0xFFFFFFFFFFFFFFFBull;
    const uint64_t v0[] = {minus5, minus5, minus5, minus5, 0xFFFB, minus5, 0xFB, minus5, minus5};
    for (size_t i = 0; i < 9; ++i)
        EXPECT_EQ(seen[i].r2, v0[i]) << i;
    EXPECT_EQ(seen[7].r3, 0xFFFFFFFF80000001ull);
    EXPECT_EQ(seen[8].r3, 0xFFFFFFFF80000001ull);
    EXPECT_EQ(seen[9].f0.u32l, 0x54442D18u);
    EXPECT_EQ(seen[9].f0.u32h, 0xAAAAAAAAu); // only the single-precision half
    EXPECT_EQ(seen[10].f0.u64, 0x400921FB54442D18ull);
    EXPECT_EQ(seen[10].f1.u64, 0x1122334455667788ull);

    // Outside any hook: the zero record.
    tavrin_context out{};
    out.r2 = 9;
    out.f0.u64 = 9;
    tavrinhook_get_return_u32(nullptr, &out);
    tavrinhook_get_return_double(nullptr, &out);
    EXPECT_EQ(out.r2, 0u);
    EXPECT_EQ(out.f0.d, 0.0);
}

std::vector<int64_t> outer_reads;

void inner_callback(uint8_t*, tavrin_context*) {}

// Calls a hooked function (slot 1) from inside a hook (slot 0), then reads the getter.
void outer_callback(uint8_t*, tavrin_context* ctx) {
    tavrin_context inner{};
    inner.r2 = 42;
    run_hook(memory, &inner, 1);
    tavrinhook_get_return_s32(nullptr, ctx);
    outer_reads.push_back(static_cast<int64_t>(ctx->r2));
}

TEST_F(ModHooks, AfterANestedHookTheOuterRecordIsReadAgain) {
    set_hook_slot_count(2);
    register_hook_callback(0, 0, &outer_callback);
    register_hook_callback(1, 0, &inner_callback);
    tavrin_context ctx{};
    ctx.r2 = static_cast<gpr>(-7);
    outer_reads.clear();
    run_hook(memory, &ctx, 0);
    EXPECT_EQ(outer_reads, std::vector<int64_t>{-7});
}

// Deeper than the reserved room: the stack grows and every level still restores its own.
int depth = 0;
void recursive(uint8_t*, tavrin_context* ctx) {
    if (++depth < 20) {
        tavrin_context inner = *ctx;
        inner.r4 = static_cast<gpr>(depth);
        run_hook(memory, &inner, 0);
    }
    ctx->r4 = 1000;
}

TEST_F(ModHooks, DeepNestingRestoresEveryLevel) {
    set_hook_slot_count(1);
    register_hook_callback(0, 0, &recursive);
    register_hook_callback(0, 0, &inner_callback);
    tavrin_context ctx{};
    ctx.r4 = 77;
    depth = 0;
    run_hook(memory, &ctx, 0);
    EXPECT_EQ(depth, 20);
    EXPECT_EQ(ctx.r4, 77u);
}

TEST_F(ModHooks, NewSlotsAreEmptyEntrySlotsAndTheGettersAreExported) {
    set_hook_slot_count(1);
    tavrin_context ctx{};
    ctx.r4 = 1;
    run_hook(memory, &ctx, 0);
    EXPECT_EQ(ctx.r4, 1u);
    register_hook_return_exports();
    EXPECT_EQ(tavrin::get_base_export("tavrinhook_get_return_u8"), &tavrinhook_get_return_u8);
    EXPECT_EQ(tavrin::get_base_export("tavrinhook_get_return_double"), &tavrinhook_get_return_double);
}

TEST_F(ModHooks, ASlotPastTheTableEndsTheProgram) {
    set_hook_slot_count(3);
    const auto result = tavrin::testing::run_in_child([] {
        tavrin_context ctx{};
        tavrin::mods::run_hook(memory, &ctx, 3);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "Hook slot 3 triggered, but only 3 hook slots have been registered!\n");
    EXPECT_NE(result.err.find("Encountered an error with loaded mods: hook slot out of bounds"),
              std::string::npos);
    EXPECT_NE(result.err.find("run_hook"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("mod_hooks"), std::string::npos) << result.err;
}

} // namespace
