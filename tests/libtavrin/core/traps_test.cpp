// The fatal paths of translated code and of the section registry: each prints its
// fixed text on its stream and ends the process with status 1.
#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "fixture_game.h"
#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"
#include "vireomodern/error_handling.hpp"

namespace {

using tavrin::testing::run_in_child;

// Runs `body` on the fixture module (resident section loaded, ovl_a at its address).
void with_fixture(const std::function<void(uint8_t*, tavrin_context&)>& body) {
    // Used inside child processes only, so the registry is left as it is at the end and disappears
    // with the process. Both sections are loaded before the body runs, because the trap cases
    // start from a working module.
    tavrin::GuestMemory memory;
    tavrin::reset_section_registries();
    tavrin::register_overlays(fixture_game_sections, fixture_game_overlays);
    tavrin::init_overlays();
    tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
    tavrin::load_overlays(FIXTURE_ROM_OVL_A, FIXTURE_VRAM_OVERLAY, FIXTURE_SIZE_OVL_A);
    fixture_game_setup_data(memory.get());
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    ctx.r29 = tavrin::guest_vram_register(0x10000);
    body(memory.get(), ctx);
}

// out and err are the complete expected contents of the two streams, so an extra line on either
// one fails the case.
struct TrapCase {
    const char* name;
    std::function<void(uint8_t*, tavrin_context&)> body;
    const char* out;
    const char* err;
};

// Stands in for the host's message box.
void show_message(const char* text) {
    // Prints to stdout, which makes the callback's text part of the expected out.
    std::printf("message box: %s\n", text);
}

// Leaves the result in ctx.r2 for the caller to read.
void call(uint8_t* rdram, tavrin_context& ctx, uint32_t vram, gpr a0, gpr a1 = 0) {
    ctx.r4 = a0;
    ctx.r5 = a1;
    get_function(vram)(rdram, &ctx);
}

TEST(Traps, EachTrapPrintsItsTextAndExitsWithStatusOne) {
    // The first and third entries share an address. Their functions are equal too, so a repeated
    // address is an error even when both entries agree.
    const ManualPatchSymbol duplicated[] = {{0x8F000010, fixture_native_magic},
                                            {0x8F000020, fixture_native_magic},
                                            {0x8F000010, fixture_native_magic},
                                            {0, nullptr}};
    // Each case is one step past something valid. The switch has cases 0 to 3, so index 4 reaches
    // its default branch. The division runs before the zero test, so the host must get through it
    // for the break to be reported. In the status case only the extra bit is printed, not FR. The
    // lookup uses an address 4 bytes into a function.
    const TrapCase cases[] = {
        {"jump-table index equal to the table length",
         [](uint8_t* rdram, tavrin_context& ctx) { call(rdram, ctx, FIXTURE_CLASSIFY, 4); },
         "Switch-case out of bounds in func_8010002C at 0x80100040 for jump table at 0x80100300\n", ""},
        {"division by zero reaches the game's break",
         [](uint8_t* rdram, tavrin_context& ctx) { call(rdram, ctx, FIXTURE_DIVIDE, 10, 0); },
         "Encountered break at original vram 0x8010001C\n", ""},
        {"unhandled status bit next to FR",
         [](uint8_t*, tavrin_context& ctx) { cop0_status_write(&ctx, TAVRIN_STATUS_FR | 1u); },
         "Unhandled status register bits changed: 0x00000001\n", ""},
        {"lookup inside a function",
         [](uint8_t* rdram, tavrin_context& ctx) { call(rdram, ctx, FIXTURE_ADD_OP + 4, 0); }, "",
         "Failed to find function at 0x80100004\n"},
        {"indirect call to an overlay that is not loaded",
         [](uint8_t* rdram, tavrin_context& ctx) {
             // With ovl_a gone, the caller itself is still mapped; its run-time lookup of
             // 0x80200000 is what fails.
             tavrin::unload_overlays(FIXTURE_VRAM_OVERLAY, FIXTURE_SIZE_OVL_A);
             call(rdram, ctx, FIXTURE_CALL_OVERLAY, 0);
         },
         "", "Failed to find function at 0x80200000\n"},
        {"partial unload",
         [](uint8_t*, tavrin_context&) { tavrin::unload_overlays(FIXTURE_VRAM_OVERLAY + 0x10, 0x100); }, "",
         "Cannot partially unload section\n  rom: 0x00002000 size: 0x00000020 loaded_addr: 0x80200000\n"
         "  unloaded_ram: 0x80200010 unloaded_size : 0x00000100\n"},
        {"duplicate manual patch symbol (the fatal path, with the message box)",
         [&duplicated](uint8_t*, tavrin_context&) {
             // Set inside the child, so the callback does not reach the other cases. The expected
             // stderr text includes a source position in the registry, so edits there can change
             // it.
             vireomodern::error_handling::set_callbacks({show_message});
             tavrin::register_manual_patch_symbols(duplicated);
         },
         "Duplicate manual patch symbol address: 8F000010\n"
         "message box: Duplicate manual patch symbol address (syms.ld)!\n",
         "Duplicate manual patch symbol address (syms.ld)!\n"
         "Exiting with exit status '1'. Function register_manual_patch_symbols, at file "
         "libtavrin/src/overlays:323\n"},
    };
    for (const TrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case ends its process, so each one needs a child and a fixture of its own.
        auto result = run_in_child([&c] { with_fixture(c.body); });
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

// The counterpart of the trap cases: the nearest valid inputs must return normally and print
// nothing. Each failed check leaves with its own exit code, 10 to 13 for the switch and 20 to 22
// for the rest, which tells the parent what went wrong.
TEST(Traps, InBoundsPathsDoNotTrap) {
    auto result = run_in_child([] {
        with_fixture([](uint8_t* rdram, tavrin_context& ctx) {
            const int32_t expected[] = {17, 4, 99, -5};
            for (uint32_t i = 0; i < 4; ++i) {
                call(rdram, ctx, FIXTURE_CLASSIFY, i);
                // The detour through int64_t sign-extends the value, so -5 is compared as
                // 0xFFFFFFFFFFFFFFFB.
                if (ctx.r2 != static_cast<gpr>(static_cast<int64_t>(expected[i])))
                    std::exit(10 + static_cast<int>(i));
            }
            call(rdram, ctx, FIXTURE_DIVIDE, static_cast<gpr>(-9), 2);
            // Division truncates toward zero: -9 / 2 is -4, not -5.
            if (ctx.r2 != static_cast<gpr>(-4)) std::exit(20);
            // The most negative word over -1 does not fault the host either.
            call(rdram, ctx, FIXTURE_DIVIDE, 0xFFFFFFFF80000000ull, ~0ull);
            // The true quotient 2147483648 does not fit in a signed word, so the result wraps back
            // to the dividend.
            if (ctx.r2 != 0xFFFFFFFF80000000ull) std::exit(21);
            // FR alone is an accepted status change.
            cop0_status_write(&ctx, TAVRIN_STATUS_FR);
            // A range that ends exactly where a loaded section starts is outside it.
            tavrin::unload_overlays(FIXTURE_VRAM_OVERLAY - 0x100, 0x100);
            call(rdram, ctx, FIXTURE_CALL_OVERLAY, 0);
            // 0xA1 from ovl_a plus 1 from the caller shows that the overlay is still mapped after
            // the unload next to it.
            if (ctx.r2 != 0xA2) std::exit(22);
        });
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

} // namespace
