// A code mod built from C (fixtures/mips/e2e.c) loaded through the live generator by the
// test loader: imports reach host natives, the game call reaches its target, events and
// hooks reach the mod system's callbacks, jump tables dispatch and trap.
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>

#include "live_loader.hpp"

namespace {

using vxa_live_loader::LoadedMod;
using vxa_live_loader::LoaderOptions;

// One logged callback. Fields a callback doesn't fill stay 0, so an expected entry may leave them
// out: {"host_log", 5} equals a record whose b and c are 0. A value that really is 0 therefore
// looks the same as one never recorded.
struct Record {
    std::string what;
    int64_t a = 0;
    int64_t b = 0;
    int64_t c = 0;
    bool operator==(const Record&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << r.what << "(" << r.a << ", " << r.b << ", " << r.c << ")";
}

// The host functions receive just guest memory and a context, with no room for a test object, so
// they share this one log. It outlives each test, which is why the fixture clears it.
std::vector<Record>& records() {
    static std::vector<Record> r;
    return r;
}

// Reads argument n by indexing from r4, so it depends on the context laying out r4 and the
// registers after it side by side. The low 32 bits are sign-extended: a register holding
// 0xFFFFFFFF gives -1.
int64_t arg(const tavrin_context* ctx, int n) {
    return static_cast<int32_t>((&ctx->r4)[n]);
}
// Cuts the result to 32 bits and sign-extends it into the 64-bit register, the form a MIPS 32-bit
// result takes: 0x80000000 is stored as 0xFFFFFFFF80000000.
void set_v0(tavrin_context* ctx, int64_t v) {
    ctx->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(v)));
}

void host_add(uint8_t*, tavrin_context* ctx) {
    records().push_back({"host_add", arg(ctx, 0), arg(ctx, 1)});
    set_v0(ctx, arg(ctx, 0) + arg(ctx, 1));
}
void host_log(uint8_t*, tavrin_context* ctx) {
    records().push_back({"host_log", arg(ctx, 0)});
}
void host_scale(uint8_t*, tavrin_context* ctx) {
    records().push_back({"host_scale", arg(ctx, 0)});
    set_v0(ctx, arg(ctx, 0) * 100);
}
// For use_game(2) this returns 1002, while the test expects 1003 from the caller, so the game
// function's result has to come back into the mod's code and be used there.
void game_bonus(uint8_t*, tavrin_context* ctx) {
    records().push_back({"game_bonus", arg(ctx, 0)});
    set_v0(ctx, arg(ctx, 0) + 1000);
}
void trigger_event(uint8_t*, tavrin_context*, uint32_t index) {
    records().push_back({"trigger_event", index});
}
// Logs a0 and v0 as they stand when the hook runs, which tells an entry hook (v0 not computed yet)
// from a return hook (v0 already the result).
void run_hook(uint8_t*, tavrin_context* ctx, size_t slot) {
    records().push_back({"run_hook", static_cast<int64_t>(slot), arg(ctx, 0), static_cast<int32_t>(ctx->r2)});
}

// Returned by value, so a test can spoil its own copy without affecting the others.
LoaderOptions options() {
    LoaderOptions o;
    o.imports = {{"host_add", host_add}, {"host_log", host_log}, {"host_scale", host_scale}};
    // Section 2, offset 0x40: the same pair that GameCallEventAndHooks splits back out of the
    // reference symbol key.
    o.game_functions = {{"game_bonus", 2, 0x40, game_bonus}};
    o.game_section_addresses = {0x80200000, 0x80210000, 0x80220000};
    o.base_event_index = 40;
    o.trigger_event = trigger_event;
    o.run_hook = run_hook;
    o.entry_hooks = {{"add3", 5}};
    o.return_hooks = {{"use_game", 6}};
    return o;
}

class LiveModTest : public ::testing::Test {
protected:
    // The log is cleared before the load to drop the previous test's records and again after it,
    // so expected lists start at the test's first call. A failed load is fatal here, and the test
    // body is then skipped.
    void SetUp() override {
        records().clear();
        std::string error;
        ASSERT_TRUE(mod.load(VXA_E2E_MOD, options(), error)) << error;
        records().clear();
    }
    // A call without a result marks the test failed but goes on with 0. Otherwise v0 is read as a
    // signed 32-bit number, so negative results compare directly with int.
    int64_t call(const std::string& name, std::initializer_list<uint32_t> args) {
        const std::optional<uint64_t> v0 = mod.call(name, args);
        EXPECT_TRUE(v0.has_value()) << name;
        return v0 ? static_cast<int32_t>(*v0) : 0;
    }
    LoadedMod mod;
};

TEST_F(LiveModTest, ImportsReachTheirHostNatives) {
    // The two host_add records below return 15 and 25, which add up to the 40 expected here.
    EXPECT_EQ(call("use_imports", {5}), 40);
    EXPECT_EQ(call("tail_import", {3}), 400);
    const std::vector<Record> expected = {
        {"host_log", 5}, {"host_add", 5, 10}, {"host_add", 5, 20}, {"host_scale", 4}};
    EXPECT_EQ(records(), expected);
}

TEST_F(LiveModTest, GameCallEventAndHooks) {
    EXPECT_EQ(call("add3", {1, 2, 3}), 6);
    EXPECT_EQ(call("use_game", {2}), 1003);
    EXPECT_EQ(call("score", {4}), 8);
    const std::vector<Record> expected = {
        {"run_hook", 5, 1, 0},    // add3's entry: a0 = 1, nothing computed yet
        {"game_bonus", 2},        // the reference call
        {"run_hook", 6, 2, 1003}, // use_game before its return: v0 = 1003
        {"trigger_event", 40},    // the declared event 0 plus the base event index
    };
    EXPECT_EQ(records(), expected);
    // Fatal on a mismatch, because the next check reads symbol 0.
    ASSERT_EQ(mod.code().num_reference_symbols(), 1u);
    EXPECT_EQ(VXATavrin::split_reference_symbol_key(mod.code().get_reference_symbol(0)),
              (std::pair<uint16_t, uint32_t>{2, 0x40}));
}

TEST_F(LiveModTest, LocalCallsJumpTablesAndRelocatedData) {
    // With the value 10 the seven cases give 21, 30, 3, 40, 95, 5 and -11. No two are equal, so an
    // index sent to the wrong case shows up.
    const int classify[] = {10 + 11, 10 * 3, 10 - 7, 10 << 2, 10 ^ 0x55, 10 >> 1, ~10};
    for (uint32_t i = 0; i < 7; i++) {
        EXPECT_EQ(call("classify", {i, 10}), classify[i]) << i;
    }
    const int weekday[] = {9 & 7, 9 | 0x100, 81, 403 - 9, 19, -9};
    for (uint32_t i = 0; i < 6; i++) {
        EXPECT_EQ(call("weekday", {i, 9}), weekday[i]) << i;
    }
    EXPECT_EQ(call("pick", {0, 3, 4}), 3 + 4 + 2 + 1); // through a function pointer in data
    // Entry 1 gives 25 where entry 0 gives 10, so picking the wrong pointer can't pass.
    EXPECT_EQ(call("pick", {1, 3, 4}), 3 * 4 * 2 + 1);
    EXPECT_EQ(call("use_local", {3}), 12);
    EXPECT_EQ(call("greeting_char", {}), 'o');
    // One switch-error stub per table, each naming its own function.
    ASSERT_EQ(mod.code().name_copies.size(), 2u);
    EXPECT_STREQ(mod.code().name_copies[0].get(), "classify");
    EXPECT_STREQ(mod.code().name_copies[1].get(), "weekday");
    EXPECT_EQ(mod.code().jump_tables.size(), 2u);
}

TEST_F(LiveModTest, SwitchIndexPastEachTableEndsTheProcess) {
    // switch_error prints on standard output: the child sends it to standard error.
    const auto past = [this](const char* name, uint32_t index) {
        std::fflush(stdout);
        if (std::freopen("/dev/stderr", "w", stdout) == nullptr) {
            // A code other than the expected 1, so a failed redirection isn't taken for the switch
            // error.
            std::_Exit(3);
        }
        mod.call(name, {index, 1});
    };
    // classify handles indexes 0 to 6 and weekday 0 to 5, so 7 and 6 are the first ones past each
    // table.
    EXPECT_EXIT(past("classify", 7), ::testing::ExitedWithCode(1),
                "Switch-case out of bounds in classify at 0x[0-9A-F]+ for jump table at 0x[0-9A-F]+");
    EXPECT_EXIT(past("weekday", 6), ::testing::ExitedWithCode(1),
                "Switch-case out of bounds in weekday at 0x[0-9A-F]+ for jump table at 0x[0-9A-F]+");
}

TEST(LiveModLoader, UnusableModsAreReported) {
    struct Case {
        const char* name;
        const char* folder;
        LoaderOptions options;
        const char* error;
    };
    LoaderOptions no_import = options();
    no_import.imports.erase("host_scale");
    LoaderOptions no_game = options();
    // The entry stays in the list with its section and offset; just its function is null, which is
    // why the error can still quote offset 0x40.
    no_game.game_functions[0].function = nullptr;
    const Case cases[] = {
        {"an import without a host function", VXA_E2E_MOD, no_import,
         "no host function for import host_scale"},
        {"a game function that cannot be resolved", VXA_E2E_MOD, no_game, "no game function at offset 0x40"},
        {"a function that fails in the driver", VXA_FAILURE_MOD, options(),
         "read_count_register did not translate"},
        {"no mod files", "/nonexistent", options(), "cannot read the mod files"},
    };
    for (const Case& c : cases) {
        // A new mod for each case, so nothing left by one failed load can affect the next.
        LoadedMod mod;
        std::string error;
        EXPECT_FALSE(mod.load(c.folder, c.options, error)) << c.name;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
        EXPECT_FALSE(mod.code().good) << c.name;
        // add3 exists in the end-to-end mod, yet a failed load must not hand out its address.
        EXPECT_EQ(mod.function("add3"), nullptr) << c.name;
    }
}

} // namespace
