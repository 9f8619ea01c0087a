// The replacements of game routines named by their addresses: each answers 0, 1 or leaves
// v0 as it was, and the VI scale call takes a float and changes nothing.
#include <gtest/gtest.h>

#include "pellvane/console_stubs.h"

namespace {

TEST(GameStubs, Answers) {
    const struct {
        tavrin_func_t* f;
        int64_t v0; // -1: left as it was
    } stubs[] = {
        {stub_return_0_80061E90_tavrin, 0}, {stub_return_0_80062E10_tavrin, 0},
        {stub_return_0_8007E120_tavrin, 0}, {stub_return_1_8007FD80_tavrin, 1},
        {stub_return_1_80080530_tavrin, 1}, {stub_return_1_80080C4C_tavrin, 1},
        {stub_return_1_80081070_tavrin, 1}, {stub_return_1_80081360_tavrin, 1},
        {stub_return_1_80081520_tavrin, 1}, {stub_return_1_800817C0_tavrin, 1},
        {stub_800619E0_tavrin, -1},         {stub_80061A90_tavrin, -1},
        {stub_80061B30_tavrin, -1},         {stub_80061B60_tavrin, -1},
        {stub_80062D30_tavrin, -1},         {stub_80062E30_tavrin, -1},
        {stub_80063A20_tavrin, -1},         {stub_80063A40_tavrin, -1},
        {stub_80065090_tavrin, -1},         {stub_8007DF2C_tavrin, -1},
        {stub_8007E100_tavrin, -1},         {stub_8007E220_tavrin, -1},
        {stub_80087C80_tavrin, -1},
    };
    uint8_t rdram[16] = {};
    int index = 0;
    for (const auto& s : stubs) {
        tavrin_context ctx{};
        ctx.r4 = 0xFFFFFFFF80000000ull;
        ctx.r5 = 1;
        ctx.r6 = 2;
        ctx.r7 = 3;
        ctx.r2 = 0x5555;
        s.f(rdram, &ctx);
        EXPECT_EQ(ctx.r2, s.v0 < 0 ? 0x5555u : static_cast<uint64_t>(s.v0)) << "stub " << index;
        index++;
    }
    tavrin_context ctx{};
    ctx.f12.fl = 0.5f;
    ctx.r2 = 0x5555;
    stub_vi_scale_8007E820_tavrin(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0x5555u);
    EXPECT_EQ(ctx.f12.fl, 0.5f);
}

} // namespace
