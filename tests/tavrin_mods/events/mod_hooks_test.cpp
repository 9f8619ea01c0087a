// Hooks on game functions: callbacks start from the hooked code's registers, entry hooks
// run in load order and return hooks in reverse, the return getters read the innermost
// running hook, and a slot past the table ends the program.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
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

// Twenty levels deep: every level still restores its own.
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

// Every register of the record in its own value: general registers, floating-point slots,
// hi, lo, the status word and the mode byte.
void fill_registers(tavrin_context& ctx, uint64_t seed) {
    gpr* gprs = &ctx.r0;
    fpr* fprs = &ctx.f0;
    for (int i = 0; i < 32; ++i) {
        gprs[i] = seed * 0x9E3779B97F4A7C15ull + static_cast<uint64_t>(i) * 0x0101010101010101ull;
        fprs[i].u64 = ~gprs[i] ^ (seed << 7);
    }
    ctx.hi = seed ^ 0x1111222233334444ull;
    ctx.lo = seed ^ 0x5555666677778888ull;
    ctx.cop0_status = static_cast<uint32_t>(seed) | 0x20000000u;
    ctx.fr_mode = static_cast<uint8_t>(seed | 1u);
}

// The differences between two records, by register name (f_odd apart).
std::vector<std::string> differences(const tavrin_context& a, const tavrin_context& b) {
    std::vector<std::string> out;
    const gpr* ga = &a.r0;
    const gpr* gb = &b.r0;
    const fpr* fa = &a.f0;
    const fpr* fb = &b.f0;
    for (int i = 0; i < 32; ++i) {
        if (ga[i] != gb[i]) out.push_back("r" + std::to_string(i));
        if (fa[i].u64 != fb[i].u64) out.push_back("f" + std::to_string(i));
    }
    if (a.hi != b.hi) out.push_back("hi");
    if (a.lo != b.lo) out.push_back("lo");
    if (a.cop0_status != b.cop0_status) out.push_back("cop0_status");
    if (a.fr_mode != b.fr_mode) out.push_back("fr_mode");
    return out;
}

struct RecordSeen {
    std::vector<std::string> differences; // from the hooked registers
    ptrdiff_t odd_offset = 0;             // f_odd, from the start of the callback's record
    uint32_t odd_f3 = 0;                  // odd single register 3 read through f_odd
};
tavrin_context hooked_registers;
std::vector<RecordSeen> records_seen;

// Reads every register of its record, then overwrites every one of them (f_odd and what it
// points at too): the next callback and the hooked code must not see any of it.
void read_then_clobber(uint8_t*, tavrin_context* ctx) {
    RecordSeen seen_here;
    seen_here.differences = differences(*ctx, hooked_registers);
    seen_here.odd_offset = reinterpret_cast<const char*>(ctx->f_odd) - reinterpret_cast<const char*>(ctx);
    seen_here.odd_f3 = ctx->f_odd[4];
    records_seen.push_back(seen_here);
    ctx->f_odd[4] = 0xDEADBEEFu;
    fill_registers(*ctx, 0xBADBADull);
    ctx->f_odd = nullptr;
}

TEST_F(ModHooks, EachCallbackReadsEveryHookedRegisterAndChangesOnlyItsOwnCopy) {
    // Odd single registers: the high half of the even slot below (32-bit register mode),
    // the low half of their own slot (64-bit mode), or a table outside the record.
    static uint32_t outside[8] = {1, 2, 3, 4, 0x0DDF3u, 6, 7, 8};
    struct Row {
        const char* name;
        ptrdiff_t odd_offset; // into the record; negative: `outside`
        uint32_t f3;          // odd single register 3 as the hooked code reads it
    };
    const tavrin_context filled = [] {
        tavrin_context c{};
        fill_registers(c, 0x5EED);
        return c;
    }();
    const Row rows[] = {
        {"32-bit mode", static_cast<ptrdiff_t>(offsetof(tavrin_context, f0) + 4), filled.f2.u32h},
        {"64-bit mode", static_cast<ptrdiff_t>(offsetof(tavrin_context, f1)), filled.f3.u32l},
        {"outside the record", -1, 0x0DDF3u},
    };
    set_hook_slot_count(1);
    register_hook_callback(0, 0, &read_then_clobber);
    register_hook_callback(0, 0, &read_then_clobber);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        tavrin_context ctx = filled;
        ctx.f_odd = row.odd_offset < 0
                        ? outside
                        : reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(&ctx) + row.odd_offset);
        ASSERT_EQ(ctx.f_odd[4], row.f3);
        hooked_registers = ctx;
        records_seen.clear();
        run_hook(memory, &ctx, 0);

        ASSERT_EQ(records_seen.size(), 2u);
        for (size_t k = 0; k < records_seen.size(); ++k) {
            const RecordSeen& r = records_seen[k];
            EXPECT_EQ(r.differences, std::vector<std::string>{}) << "callback " << k;
            // A table outside the record is shared: the second callback reads the first's write.
            EXPECT_EQ(r.odd_f3, row.odd_offset < 0 && k == 1 ? 0xDEADBEEFu : row.f3) << "callback " << k;
            if (row.odd_offset >= 0) {
                EXPECT_EQ(r.odd_offset, row.odd_offset) << "callback " << k;
            }
        }
        EXPECT_EQ(differences(ctx, hooked_registers), std::vector<std::string>{});
        EXPECT_EQ(ctx.f_odd, hooked_registers.f_odd);
        EXPECT_EQ(std::memcmp(&ctx, &hooked_registers, sizeof ctx), 0);
        if (row.odd_offset < 0) {
            EXPECT_EQ(outside[4], 0xDEADBEEFu);
            outside[4] = 0x0DDF3u;
        }
    }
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
