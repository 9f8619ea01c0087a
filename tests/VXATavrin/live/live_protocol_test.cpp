// The protocol between finished live code and the mod system: reference-symbol and import
// patching, handler stubs, and the life of the result apart from its generator.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "VXATavrin/live_generator.hpp"
#include "tavrin/guest_memory.hpp"

namespace {

using namespace VXATavrin;
using O = OperandKind;
using U = UnaryKind;
using B = BinaryKind;

// Shared call log, static so that the plain function targets can append to it. It outlives each
// test, so SetUp has to clear it.
std::vector<std::string>& trace() {
    static std::vector<std::string> t;
    return t;
}

// Adds 1 where target_b adds 10, so the final r2 tells how often each ran: two calls of each give
// 22.
void target_a(uint8_t*, tavrin_context* ctx) {
    trace().push_back("a");
    ctx->r2 += 1;
}
void target_b(uint8_t*, tavrin_context* ctx) {
    trace().push_back("b");
    ctx->r2 += 10;
}
void do_break_stub(uint32_t) {}

// Written by handler and not reset by SetUp. A test that checks a second call must clear the value
// itself.
uint8_t* seen_base = nullptr;
tavrin_context* seen_context = nullptr;
uint64_t seen_value = 0;
void handler(uint8_t* rdram, tavrin_context* ctx, uint64_t value) {
    seen_base = rdram;
    seen_context = ctx;
    seen_value = value;
    ctx->r2 = 500;
}

LiveGeneratorParams params() {
    LiveGeneratorParams p;
    p.do_break = do_break_stub;
    return p;
}

// Reads the 64-bit call target stored inside the generated code. The copy goes through memcpy
// because the address need not be aligned for a uint64_t.
uint64_t read_target(uint64_t patch_address) {
    uint64_t v = 0;
    std::memcpy(&v, reinterpret_cast<const void*>(patch_address), sizeof v);
    return v;
}

// Function 0 makes the given reference calls, then r3 <- v0 + 1 (so a caller sees that the
// function went on after every call).
LiveGeneratedCode build_calls(const std::vector<std::pair<uint16_t, uint32_t>>& calls, size_t functions = 1) {
    const Context context;
    LiveGenerator g(functions, params());
    g.begin_function("caller", 0);
    for (const auto& [section, value] : calls) {
        // The pair's second number is passed as the third argument for an import and as the fourth
        // otherwise, with 0 in the other place. {import_section_index, 4} passes 4, 0 and {3,
        // 0x120} passes 0, 0x120.
        g.call_reference(context, section, section == import_section_index ? value : 0,
                         section == import_section_index ? 0 : value);
    }
    InstructionFields f;
    f.rs = 2;
    f.rt = 3;
    f.imm16 = 1;
    g.op_binary({B::Add32, O::Rt, {U::Identity, U::Identity}, {O::Rs, O::ImmSigned16}}, f);
    g.end_function();
    return g.finish();
}

class LiveProtocolTest : public ::testing::Test {
protected:
    // A failed memory assertion ends SetUp before the rest, and gtest then skips the test body.
    void SetUp() override {
        ASSERT_TRUE(memory);
        tavrin::reset_context(ctx);
        trace().clear();
        translator_init();
    }
    tavrin::GuestMemory memory;
    tavrin_context ctx;
};

TEST_F(LiveProtocolTest, ReferenceSymbolsInCallOrder) {
    // The result outlives its generator (build_calls destroys it before returning).
    LiveGeneratedCode code = build_calls({{3, 0x120}, {import_section_index, 0}, {0, 0x8}, {0xFFFC - 1, 0}});
    ASSERT_TRUE(code.good);
    ASSERT_EQ(code.num_reference_symbols(), 3u);
    // The key holds the section in its low bits and the offset in the upper 32, so section 3 with
    // offset 0x120 gives 0x0000012000000003.
    EXPECT_EQ(code.get_reference_symbol(0), 3u | (uint64_t{0x120} << 32));
    // Import calls take no reference symbol index: the third call in the list is symbol 1, and the
    // four calls yield three symbols.
    EXPECT_EQ(code.get_reference_symbol(1), uint64_t{0x8} << 32);
    EXPECT_EQ(split_reference_symbol_key(code.get_reference_symbol(2)),
              (std::pair<uint16_t, uint32_t>{0xFFFB, 0}));
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(read_target(code.reference_symbol_patches[i].patch_address), unpatched_reference_target);
    }
    EXPECT_EQ(read_target(code.import_patches.find(0)->second), unpatched_import_target);
    code.set_reference_symbol_pointer(0, target_a);
    code.set_reference_symbol_pointer(1, target_b);
    code.set_reference_symbol_pointer(2, target_a);
    code.set_imported_function(0, target_b);
    // In a debug build the statement dies in a child process. With NDEBUG it runs right here, so
    // the run below also checks that the extra index left the other targets alone.
    EXPECT_DEBUG_DEATH(code.set_reference_symbol_pointer(3, target_b), "out of range");
    code.functions[0](memory.get(), &ctx);
    // Symbol 0, the import, symbol 1, symbol 2, in emission order. r2 becomes 1 + 10 + 10 + 1 =
    // 22, and the closing add puts 23 in r3.
    EXPECT_EQ(trace(), (std::vector<std::string>{"a", "b", "b", "a"}));
    EXPECT_EQ(ctx.r2, 22u);
    EXPECT_EQ(ctx.r3, 23u);
}

TEST_F(LiveProtocolTest, ImportPatchesFollowTheirIndex) {
    struct Case {
        std::vector<size_t> calls; // import index of each call, in order
        size_t patched;            // the one import given a target
        size_t reached;            // calls that reach it
    };
    // In order: a repeated import whose calls must both be patched, a mix where import 2 stays
    // unpatched, an index that no call uses, and a function without calls.
    const Case cases[] = {{{4, 4}, 4, 2}, {{1, 2, 1}, 1, 2}, {{1}, 9, 0}, {{}, 0, 0}};
    for (const Case& c : cases) {
        std::vector<std::pair<uint16_t, uint32_t>> calls;
        for (size_t i : c.calls) {
            calls.push_back({import_section_index, static_cast<uint32_t>(i)});
        }
        LiveGeneratedCode code = build_calls(calls);
        ASSERT_TRUE(code.good);
        // There is one entry per call, not per distinct import: {1, 2, 1} gives three entries, two
        // of them under index 1.
        EXPECT_EQ(code.import_patches.size(), c.calls.size());
        code.set_imported_function(c.patched, target_a);
        size_t reached = 0;
        // The targets are only read, never called, since some entries still hold
        // unpatched_import_target.
        for (const auto& [index, at] : code.import_patches) {
            const uint64_t target = read_target(at);
            EXPECT_EQ(target,
                      index == c.patched ? reinterpret_cast<uint64_t>(&target_a) : unpatched_import_target);
            reached += target == reinterpret_cast<uint64_t>(&target_a) ? 1 : 0;
        }
        EXPECT_EQ(reached, c.reached);
    }
}

TEST_F(LiveProtocolTest, HandlerStubTailCallsItsHandler) {
    HandlerStub stub(handler, 7);
    ASSERT_NE(stub.function, nullptr);
    // Called directly, and as the target of an import call: the handler's return goes
    // straight back to the stub's caller, which carries on.
    stub.function(memory.get(), &ctx);
    EXPECT_EQ(seen_base, memory.get());
    EXPECT_EQ(seen_context, &ctx);
    EXPECT_EQ(seen_value, 7u);
    LiveGeneratedCode code = build_calls({{import_section_index, 0}});
    ASSERT_TRUE(code.good);
    code.set_imported_function(0, stub.function);
    // seen_value is still 7 from the direct call, so without this reset the check below would pass
    // even if the handler never ran.
    seen_value = 0;
    ctx.r2 = 0;
    code.functions[0](memory.get(), &ctx);
    EXPECT_EQ(seen_value, 7u);
    EXPECT_EQ(ctx.r3, 501u);

    // Both 32-bit halves are nonzero, so a stub that kept only the low half would deliver 1 and
    // fail.
    HandlerStub big(handler, 0xFFFFFFFF00000001ull);
    ASSERT_NE(big.function, nullptr);
    big.function(memory.get(), &ctx);
    EXPECT_EQ(seen_value, 0xFFFFFFFF00000001ull);
}

TEST_F(LiveProtocolTest, NoExecutableMemory) {
    fail_next_code_allocations(1);
    HandlerStub stub(handler, 7);
    EXPECT_EQ(stub.function, nullptr);
    EXPECT_EQ(stub.code, nullptr);
    // The stub above used up the one armed failure, so it is armed again for the generator.
    fail_next_code_allocations(1);
    LiveGeneratedCode code = build_calls({});
    EXPECT_FALSE(code.good);
    // After a failed build there is no functions[0], so callers must test good before indexing.
    EXPECT_TRUE(code.functions.empty());
    fail_next_code_allocations(0);
    HandlerStub after(handler, 1);
    EXPECT_NE(after.function, nullptr);
}

TEST_F(LiveProtocolTest, EmptyContextAndTheEntryPoints) {
    translator_init(); // a second call changes nothing
    EXPECT_TRUE(translator_initialized());
    const Context empty;
    // Sized for zero functions, so index 0 is already out of range for the translate call below,
    // which reports false.
    LiveGenerator g(empty.functions.size(), params());
    std::vector<std::vector<uint32_t>> statics;
    EXPECT_FALSE(translate_function_live(g, empty, 0, nullptr, statics, true)); // no function 0
    LiveGeneratedCode code = g.finish();
    // An empty result still counts as good, so good alone does not promise that functions has an
    // entry.
    EXPECT_TRUE(code.good);
    EXPECT_TRUE(code.functions.empty());
    EXPECT_EQ(code.num_reference_symbols(), 0u);
    // An index past the end reads as 0, which is also the key of section 0 with offset 0. Only
    // num_reference_symbols tells the two apart.
    EXPECT_EQ(code.get_reference_symbol(0), 0u);
}

TEST_F(LiveProtocolTest, MovedResultKeepsItsCode) {
    LiveGeneratedCode first = build_calls({{import_section_index, 2}});
    ASSERT_TRUE(first.good);
    LiveGeneratedCode moved = std::move(first);
    // The moved-from object is inspected on purpose: it must have given up its code pointer,
    // leaving moved as the sole holder.
    EXPECT_FALSE(first.good);
    EXPECT_EQ(first.code, nullptr);
    moved.set_imported_function(2, target_b);
    moved.functions[0](memory.get(), &ctx);
    // Patching through the moved object reaches the same code: target_b raises r2 from 0 to 10,
    // and the closing add gives 11.
    EXPECT_EQ(ctx.r3, 11u);
    // Placed after the run because with NDEBUG the call executes in this process instead of dying.
    EXPECT_DEBUG_DEATH(moved.set_imported_function(2, nullptr), "never to null");
}

} // namespace
