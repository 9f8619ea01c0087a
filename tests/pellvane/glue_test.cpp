// The boot and toplevel natives, the float conversion, and the renderer switches.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Lumo/switches.hpp"
#include "child_process.hpp"
#include "pellvane/glue.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/pi.hpp"

namespace {

// Going through int32_t copies bit 31 into the upper half, the form in which a 64-bit register
// holds a 32-bit value: 0x80100000 becomes 0xFFFFFFFF80100000, while 0x10002000 stays as it is.
gpr sx(uint32_t value) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

// Gives each test new guest memory, a zeroed context and a ROM with known bytes. The member order
// matters: rdram is initialised from memory, so memory must be declared first.
class Natives : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory);
        std::vector<uint8_t> rom(0x10000);
        // Byte i holds (i * 7 + 3) mod 256, so a test can compute any expected byte from its
        // offset. As 7 is odd, the 256 bytes of one period all differ, and a copy that starts a
        // few bytes off shows at once.
        for (size_t i = 0; i < rom.size(); i++)
            rom[i] = uint8_t(i * 7 + 3);
        tavrin::set_rom_contents(std::move(rom));
    }
    tavrin::GuestMemory memory;
    uint8_t* rdram = memory.get();
    tavrin_context ctx{};
};

TEST_F(Natives, BootDmaCopiesRomBytesWhateverTheSegmentBits) {
    ctx.r4 = 0;
    ctx.r5 = sx(0xB0001000u); // uncached cartridge address: becomes 0x10001000
    ctx.r6 = sx(0x80100000u);
    ctx.r7 = 0x100;
    // A nonzero start value, so the 0 expected below has to be written by the call.
    ctx.r2 = 77;
    pellvane_boot_dma(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    for (uint32_t i = 0; i < 0x100; i++) {
        // The ROM offset is the cartridge address less 0x10000000, here 0x1000. The first byte is
        // therefore 0x7003 cut to 0x03, and the next is 0x0A.
        ASSERT_EQ(tavrin::read_u8(rdram, 0x80100000u + i), uint8_t((0x1000 + i) * 7 + 3)) << i;
    }
}

TEST_F(Natives, BootDmaRefusesWrites) {
    // The child process lets the test capture the error line. A failed expectation inside it would
    // not reach this process, so the register check is reported through exit code 3.
    const auto result = tavrin::testing::run_in_child([&] {
        tavrin_context c{};
        c.r4 = 1;
        c.r5 = sx(0x10002000u);
        c.r6 = sx(0x80100000u);
        c.r7 = 4;
        pellvane_boot_dma(rdram, &c);
        if (c.r2 != ~gpr{0}) _exit(3);
    });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "[Pellvane] Unsupported boot DMA: direction 1, address 0x10002000\n");
}

TEST_F(Natives, RomWordReadsAndZeroRegister) {
    ctx.r4 = sx(0x90000010u); // -> 0x10000010
    ctx.r5 = sx(0x80200000u);
    pellvane_rom_read_word(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    // The inner casts wrap each byte before it is shifted. Offsets 0x10 to 0x13 hold 0x73, 0x7A,
    // 0x81 and 0x88, so the big-endian word is 0x737A8188.
    const uint32_t expected = uint32_t(uint8_t(0x10 * 7 + 3)) << 24 | uint32_t(uint8_t(0x11 * 7 + 3)) << 16 |
                              uint32_t(uint8_t(0x12 * 7 + 3)) << 8 | uint8_t(0x13 * 7 + 3);
    EXPECT_EQ(tavrin::read_u32(rdram, 0x80200000u), expected);

    // Only the destination changes: r4 still holds the cartridge address, so this call relies on
    // the first one having left it alone.
    ctx.r5 = sx(0x80200004u);
    ctx.r2 = 9;
    pellvane_arts_rom_read_word(rdram, &ctx);
    EXPECT_EQ(tavrin::read_u32(rdram, 0x80200004u), expected);

    // Filled with ones first, so that the zero read back must come from the native and not from
    // untouched memory.
    tavrin::write_u32(rdram, 0x80200008u, 0xFFFFFFFFu);
    ctx.r5 = sx(0x80200008u);
    ctx.r2 = 9;
    pellvane_io_read_zero(rdram, &ctx);
    EXPECT_EQ(tavrin::read_u32(rdram, 0x80200008u), 0u);
    EXPECT_EQ(ctx.r2, 0u);
}

TEST_F(Natives, Stubs) {
    ctx.r2 = 5;
    pellvane_stub_return_0(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    pellvane_stub_return_1(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 1u);
    // The whole context is compared with this copy, so a change to any register fails the test,
    // not only one to r2.
    const tavrin_context before = ctx;
    pellvane_stub_nop(rdram, &ctx);
    pellvane_stub_nop_2(rdram, &ctx);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

// The conversion truncates toward zero and clamps: negative values and NaN give 0, and 2^64 or
// more gives UINT64_MAX. A plain C++ cast is undefined for such inputs, so the expected results
// are written out.
TEST(FloatToU64, SaturatesAndNeverLeavesTheRange) {
    struct Case {
        float in;
        uint64_t out;
    };
    const Case cases[] = {
        {0.0f, 0},
        {1.75f, 1},
        {-1.0f, 0},
        {-0.0f, 0},
        {4294967296.0f, 4294967296ull},
        {9223372036854775808.0f, 9223372036854775808ull},   // 2^63
        {18446742974197923840.0f, 18446742974197923840ull}, // largest float below 2^64
        {18446744073709551616.0f, UINT64_MAX},              // 2^64
        {1e30f, UINT64_MAX},
        {std::numeric_limits<float>::infinity(), UINT64_MAX},
        {-std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pellvane::float_to_u64(c.in), c.out) << c.in;
}

TEST(FloatToU64, NativeSplitsIntoSignExtendedHalves) {
    tavrin_context ctx{};
    ctx.f12.fl = 9223372036854775808.0f; // 0x80000000'00000000
    // The null memory pointer means the native may work on the context alone.
    pellvane_float_to_u64(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80000000ull);
    EXPECT_EQ(ctx.r3, 0u);
    // 3 * 2^32 + 4096 is exact as a float: at this size neighbouring floats are 1024 apart, and
    // 4096 is a multiple of that.
    ctx.f12.fl = 4294967296.0f * 3.0f + 4096.0f; // 0x00000003'00001000
    pellvane_float_to_u64(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 3u);
    EXPECT_EQ(ctx.r3, 0x1000u);
    ctx.f12.fl = std::numeric_limits<float>::quiet_NaN();
    pellvane_float_to_u64(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(ctx.r3, 0u);
    ctx.f12.fl = 1e30f;
    pellvane_float_to_u64(nullptr, &ctx);
    // UINT64_MAX splits into two halves of 0xFFFFFFFF, and sign extension turns each into 64 one
    // bits.
    EXPECT_EQ(ctx.r2, ~gpr{0});
    EXPECT_EQ(ctx.r3, ~gpr{0});
}

TEST(RendererSwitches, StartOffAndOnlyBitZeroAligns) {
    // Nothing in this process set them yet.
    EXPECT_FALSE(Lumo::isAlwaysWriteFramebufferRAMChangesEnabled());
    EXPECT_FALSE(Lumo::isRectAutoAlignmentEnabled());
    // 2 is binary 10, with bit 0 clear, so alignment stays off; 3 is binary 11 and turns it on.
    Lumo::setRectAutoAlignment(2);
    EXPECT_FALSE(Lumo::isRectAutoAlignmentEnabled());
    Lumo::setRectAutoAlignment(3);
    EXPECT_TRUE(Lumo::isRectAutoAlignmentEnabled());
    Lumo::setRectAutoAlignment(0);
    EXPECT_FALSE(Lumo::isRectAutoAlignmentEnabled());
    Lumo::setAlwaysWriteFramebufferRAMChanges(true);
    EXPECT_TRUE(Lumo::isAlwaysWriteFramebufferRAMChangesEnabled());
    Lumo::setAlwaysWriteFramebufferRAMChanges(false);
    EXPECT_FALSE(Lumo::isAlwaysWriteFramebufferRAMChangesEnabled());
}

} // namespace
