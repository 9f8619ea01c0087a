// FPU register modes, rounding modes and conversions of translated code.
#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "fixture_game.h"
#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"
#include "tavrin/translated.h"

namespace {

// Keeps the host rounding mode of the test thread as it was.
class RoundingModeTest : public ::testing::Test {
protected:
    void TearDown() override { std::fesetround(saved); }
    int saved = std::fegetround();
};

TEST_F(RoundingModeTest, ControlRegisterSelectsTheHostRoundingMode) {
    struct Case {
        uint32_t written;
        uint32_t read_back;
        int32_t from_2_5, from_minus_2_5;
    };
    const Case cases[] = {
        {0, 0, 2, -2}, // to nearest (even)
        {1, 1, 2, -2}, // toward zero
        {2, 2, 3, -2}, // toward plus infinity
        {3, 3, 2, -3}, // toward minus infinity
        {6, 2, 3, -2}, // only the low two bits count
        {0xFFFFFFFC, 0, 2, -2},
    };
    uint32_t fpu_mode = 0; // the conversion macros' ordering token, as in translated code
    for (const Case& c : cases) {
        set_cop1_cs(c.written);
        TAVRIN_FPU_MODE_MAY_CHANGE(fpu_mode);
        EXPECT_EQ(get_cop1_cs(), c.read_back) << c.written;
        volatile float up = 2.5f, down = -2.5f;
        EXPECT_EQ(CVT_W_S(up), c.from_2_5) << c.written;
        EXPECT_EQ(CVT_W_S(down), c.from_minus_2_5) << c.written;
        volatile double d = 2.5;
        EXPECT_EQ(CVT_L_D(d), c.from_2_5) << c.written;
        // Truncation ignores the mode.
        EXPECT_EQ(TRUNC_W_S(down), -2) << c.written;
    }
}

TEST(FpuConversions, OutOfRangeAndNanGiveTheIntegerIndefinite) {
    const uint32_t fpu_mode = 0;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(TRUNC_W_S(nan), INT32_MIN);
    EXPECT_EQ(TRUNC_W_S(3e9f), INT32_MIN);
    EXPECT_EQ(TRUNC_W_D(-2147483648.9), INT32_MIN);
    EXPECT_EQ(TRUNC_W_D(2147483647.9), INT32_MAX);
    EXPECT_EQ(TRUNC_L_D(1e19), INT64_MIN);
    EXPECT_EQ(TRUNC_L_S(-1.75f), -1);
    EXPECT_EQ(CVT_W_D(std::nan("")), INT32_MIN);
    EXPECT_EQ(CVT_L_S(1e30f), INT64_MIN);
    EXPECT_EQ(CVT_S_W(0xFFFFFFFFu), -1.0f);
    EXPECT_EQ(CVT_D_L(0xFFFFFFFFFFFFFFFEull), -2.0);
}

TEST(FpuRegisterMode, StatusFrBitMovesOddRegisters) {
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    ctx.f0.u64 = 0x1111111122222222ull;
    ctx.f1.u64 = 0x3333333344444444ull;
    // 32-bit mode: odd register 1 is the high half of f0.
    EXPECT_EQ(ctx.f_odd[(1 - 1) * 2], 0x11111111u);
    ctx.f_odd[(3 - 1) * 2] = 0xABCD; // odd register 3 is the high half of f2
    EXPECT_EQ(ctx.f2.u32h, 0xABCDu);

    cop0_status_write(&ctx, TAVRIN_STATUS_FR);
    EXPECT_EQ(ctx.fr_mode, 1);
    EXPECT_EQ(ctx.cop0_status, TAVRIN_STATUS_FR);
    EXPECT_EQ(ctx.f_odd[(1 - 1) * 2], 0x44444444u); // the low half of f1
    ctx.f_odd[(3 - 1) * 2] = 0x5555;
    EXPECT_EQ(ctx.f3.u32l, 0x5555u);

    cop0_status_write(&ctx, 0);
    EXPECT_EQ(ctx.fr_mode, 0);
    EXPECT_EQ(ctx.f_odd[(1 - 1) * 2], 0x11111111u);
    EXPECT_EQ(cop0_status_read(&ctx), 0u);

    // Writing the same value again changes nothing; reads are sign-extended.
    ctx.cop0_status = 0x80000000u;
    cop0_status_write(&ctx, 0x80000000u);
    EXPECT_EQ(cop0_status_read(&ctx), 0xFFFFFFFF80000000ull);
}

class FixtureFloatTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory);
        tavrin::reset_section_registries();
        tavrin::register_overlays(fixture_game_sections, fixture_game_overlays);
        tavrin::init_overlays();
        tavrin::load_overlays(FIXTURE_ROM_MAIN, FIXTURE_VRAM_MAIN, FIXTURE_SIZE_MAIN);
        fixture_game_setup_data(memory.get());
        tavrin::reset_context(ctx);
    }
    tavrin::GuestMemory memory;
    tavrin_context ctx;
};

TEST_F(FixtureFloatTest, TranslatedFloatFunctions) {
    float three_halves = 1.5f;
    uint32_t bits;
    std::memcpy(&bits, &three_halves, 4);
    ctx.r4 = static_cast<gpr>(-7);
    ctx.r5 = bits;
    get_function(FIXTURE_SCALE)(memory.get(), &ctx);
    EXPECT_EQ(ctx.f0.fl, -7 * 1.5f + 0.5f);

    struct Case {
        float in;
        gpr out;
    };
    for (Case c :
         {Case{-2.75f, static_cast<gpr>(-2)}, Case{1e10f, 0xFFFFFFFF80000000ull}, Case{41.99f, 41}}) {
        ctx.f12.fl = c.in;
        get_function(FIXTURE_TO_INT)(memory.get(), &ctx);
        EXPECT_EQ(ctx.r2, c.out) << c.in;
    }
}

} // namespace
