// Guest memory: the block, the addressing rules, and the memory and arithmetic names
// of the translated-code header.
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "tavrin/arithmetic.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/translated.h"

namespace {

using tavrin::testing::run_in_child;

// rdram is declared after memory because members are initialised in that order; swapped, it would
// be taken from an object not yet built. gtest makes a new fixture for each test, so a test sees
// no writes of another.
class GuestMemoryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(memory) << "cannot reserve guest memory"; }
    tavrin::GuestMemory memory;
    uint8_t* rdram = memory.get();
};

// A register holds a console address sign-extended; code may also hold it zero-extended.
gpr sign_extended(uint32_t v) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(v))); }

// The block keeps 32-bit words in host order, so smaller accesses flip the low address bits: a
// byte goes to offset XOR 3, a halfword to offset XOR 2, a word stays. Byte 0x8019F275 gives
// 0x19F275 ^ 3 = 0x19F276, and halfword 0x80000002 gives offset 0.
TEST_F(GuestMemoryTest, AccessesLandOnTheSwizzledHostOffset) {
    struct Case {
        uint32_t vram;
        int width;
        size_t host_offset;
    };
    const Case cases[] = {
        {0x8019F274, 1, 0x19F277}, {0x8019F275, 1, 0x19F276}, {0x8019F277, 1, 0x19F274},
        {0x80000002, 2, 0x0},      {0x80000000, 2, 0x2},      {0x80000004, 4, 0x4},
        {0x9FFFFFFC, 4, 0x1FFFFFFC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << "vram 0x" << c.vram);
        // Both register forms of the address and both argument orders reach the same place.
        for (gpr base : {sign_extended(c.vram), gpr{c.vram}}) {
            // Clears the whole word around the target, or the second register form could pass on
            // the value the first one left there.
            std::memset(rdram + (c.host_offset & ~size_t{3}), 0, 4);
            if (c.width == 1) {
                MEM_B(base, 0) = 0x5A;
                EXPECT_EQ(rdram[c.host_offset], 0x5A);
                EXPECT_EQ(MEM_BU(0, base), 0x5A);
            } else if (c.width == 2) {
                MEM_H(0, base) = 0x1234;
                uint16_t host;
                std::memcpy(&host, rdram + c.host_offset, 2);
                EXPECT_EQ(host, 0x1234);
                EXPECT_EQ(MEM_HU(base, 0), 0x1234);
            } else {
                MEM_W(0, base) = 0x11223344;
                uint32_t host;
                std::memcpy(&host, rdram + c.host_offset, 4);
                EXPECT_EQ(host, 0x11223344u);
            }
        }
        // guest_pointer does not swizzle. The expected value undoes the swizzle by taking the
        // word's start and adding the address's low two bits, so 0x8019F275 gives 0x19F274 + 1 =
        // 0x19F275.
        EXPECT_EQ(tavrin::guest_pointer(rdram, c.vram) - rdram, static_cast<ptrdiff_t>(c.host_offset & ~size_t{3}) +
                                                                   static_cast<ptrdiff_t>(c.vram & 3u));
    }
}

// The address is base plus offset cut to 32 bits. The stored value has its top bit clear, so the
// signed result of MEM_W compares equal to the literal.
TEST_F(GuestMemoryTest, EffectiveAddressesWrapToThirtyTwoBits) {
    // 0x7FFFFFF0 + 0x20 is console address 0x80000010, not 4 GiB past the base.
    MEM_W(0x20, gpr{0x7FFFFFF0}) = 0x0BADCAFE;
    EXPECT_EQ(tavrin::read_u32(rdram, 0x80000010), 0x0BADCAFEu);
    // A negative offset from a sign-extended base, and a huge 64-bit offset that only
    // its low word counts for.
    EXPECT_EQ(MEM_W(sign_extended(0x80000020), -0x10), 0x0BADCAFE);
    EXPECT_EQ(MEM_W(gpr{0xFFFFFFFF00000000ull}, gpr{0x80000010}), 0x0BADCAFE);
}

// In 80 F0 FF 7F the first byte, the first halfword and the word are negative and the last byte is
// positive. Results go through the 64-bit r because the widening under test happens in that
// assignment.
TEST_F(GuestMemoryTest, LoadsExtendBySignedness) {
    tavrin::write_u32(rdram, 0x80000100, 0x80F0FF7Fu);
    gpr r;
    r = MEM_B(sign_extended(0x80000100), 0);
    EXPECT_EQ(r, 0xFFFFFFFFFFFFFF80ull);
    r = MEM_BU(sign_extended(0x80000100), 0);
    EXPECT_EQ(r, 0x80u);
    r = MEM_B(sign_extended(0x80000103), 0);
    EXPECT_EQ(r, 0x7Fu);
    r = MEM_H(sign_extended(0x80000100), 0);
    EXPECT_EQ(r, 0xFFFFFFFFFFFF80F0ull);
    r = MEM_HU(sign_extended(0x80000100), 0);
    EXPECT_EQ(r, 0x80F0u);
    r = MEM_W(sign_extended(0x80000100), 0);
    EXPECT_EQ(r, 0xFFFFFFFF80F0FF7Full);
    r = MEM_WU(sign_extended(0x80000100), 0);
    EXPECT_EQ(r, 0x80F0FF7Full);
}

// A doubleword is two words, the high one first, each in host order. A plain 64-bit store on a
// little-endian host would put 05060708 at 0x80000208 instead.
TEST_F(GuestMemoryTest, DoublewordsKeepTheHighWordAtTheLowerAddress) {
    SD(0x0102030405060708ull, 0x8, sign_extended(0x80000200));
    EXPECT_EQ(tavrin::read_u32(rdram, 0x80000208), 0x01020304u);
    EXPECT_EQ(tavrin::read_u32(rdram, 0x8000020C), 0x05060708u);
    EXPECT_EQ(LD(sign_extended(0x80000200), 0x8), 0x0102030405060708ull);
    EXPECT_EQ(tavrin::read_u8(rdram, 0x80000208), 0x01);
    EXPECT_EQ(tavrin::read_u64(rdram, 0x80000208), 0x0102030405060708ull);
}

// The console's unaligned loads and stores, modelled on a big-endian byte array.
struct ByteModel {
    std::array<uint8_t, 16> bytes;
    // The lowest index becomes the highest byte: A0 A1 A2 A3 reads as 0xA0A1A2A3. There is no
    // bounds check, so at + n must stay within 16; read(8, 8) reaches the end exactly.
    uint64_t read(uint32_t at, int n) const {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | bytes[at + i];
        return v;
    }
};

TEST_F(GuestMemoryTest, UnalignedLoadsAndStoresFollowBigEndianSemantics) {
    const uint32_t base = 0x80000400;
    ByteModel model;
    for (int i = 0; i < 16; ++i) model.bytes[i] = static_cast<uint8_t>(0xA0 + i);
    // Neither register is zero, so the bytes a partial load must keep can be told from cleared
    // ones.
    const gpr old = 0x1122334455667788ull;
    const gpr value = 0xC1C2C3C4C5C6C7C8ull;

    for (uint32_t k = 0; k < 8; ++k) {
        SCOPED_TRACE(::testing::Message() << "byte offset " << k);
        tavrin::copy_to_guest(rdram, base, model.bytes);
        const gpr at = sign_extended(base);
        if (k < 4) {
            // lwl: bytes k..3 of the word into the top of the register; lwr: bytes 0..k
            // into the bottom. Both sign-extend the 32-bit result.
            uint32_t lwl = static_cast<uint32_t>(old);
            uint32_t lwr = static_cast<uint32_t>(old);
            // With k = 1, A1 A2 A3 go to shifts 24, 16 and 8 and the register's low byte 88 stays:
            // 0xA1A2A388, sign-extended to 0xFFFFFFFFA1A2A388.
            for (uint32_t i = k; i < 4; ++i) {
                const uint32_t shift = (3 - (i - k)) * 8;
                lwl = (lwl & ~(0xFFu << shift)) | (uint32_t{model.bytes[i]} << shift);
            }
            // With k = 1, A0 and A1 land in the low half and 5566 stays above them: 0x5566A0A1.
            // The upper 32 bits of old are lost here too, replaced by the sign.
            for (uint32_t i = 0; i <= k; ++i) {
                const uint32_t shift = (k - i) * 8;
                lwr = (lwr & ~(0xFFu << shift)) | (uint32_t{model.bytes[i]} << shift);
            }
            EXPECT_EQ(do_lwl(rdram, old, at, k), sign_extended(lwl));
            EXPECT_EQ(do_lwr(rdram, old, k, at), sign_extended(lwr));

            ByteModel swl = model, swr = model;
            // With k = 1, swl writes C5 C6 C7 to bytes 1 to 3, giving A0C5C6C7, and swr writes C7
            // C8 to bytes 0 and 1, giving C7C8A2A3.
            for (uint32_t i = k; i < 4; ++i) swl.bytes[i] = static_cast<uint8_t>(value >> ((3 - (i - k)) * 8));
            for (uint32_t i = 0; i <= k; ++i) swr.bytes[i] = static_cast<uint8_t>(value >> ((k - i) * 8));
            do_swl(rdram, k, at, value);
            EXPECT_EQ(tavrin::read_u32(rdram, base), swl.read(0, 4));
            // Puts the original bytes back so that swr is not judged on what swl left.
            tavrin::copy_to_guest(rdram, base, model.bytes);
            do_swr(rdram, at, k, value);
            EXPECT_EQ(tavrin::read_u32(rdram, base), swr.read(0, 4));
            tavrin::copy_to_guest(rdram, base, model.bytes);
        }
        // The same rule over eight bytes, with no sign extension as the result fills the register.
        // With k = 5, ldl gives 0xA5A6A74455667788 and ldr gives 0x1122A0A1A2A3A4A5.
        uint64_t ldl = old, ldr = old;
        for (uint32_t i = k; i < 8; ++i) {
            const uint32_t shift = (7 - (i - k)) * 8;
            ldl = (ldl & ~(0xFFull << shift)) | (uint64_t{model.bytes[i]} << shift);
        }
        for (uint32_t i = 0; i <= k; ++i) {
            const uint32_t shift = (k - i) * 8;
            ldr = (ldr & ~(0xFFull << shift)) | (uint64_t{model.bytes[i]} << shift);
        }
        EXPECT_EQ(do_ldl(rdram, old, at, k), ldl);
        EXPECT_EQ(do_ldr(rdram, old, at, k), ldr);

        ByteModel sdl = model, sdr = model;
        for (uint32_t i = k; i < 8; ++i) sdl.bytes[i] = static_cast<uint8_t>(value >> ((7 - (i - k)) * 8));
        for (uint32_t i = 0; i <= k; ++i) sdr.bytes[i] = static_cast<uint8_t>(value >> ((k - i) * 8));
        do_sdl(rdram, at, k, value);
        EXPECT_EQ(tavrin::read_u64(rdram, base), sdl.read(0, 8));
        tavrin::copy_to_guest(rdram, base, model.bytes);
        do_sdr(rdram, at, k, value);
        EXPECT_EQ(tavrin::read_u64(rdram, base), sdr.read(0, 8));
        // The neighbouring doubleword is never touched.
        EXPECT_EQ(tavrin::read_u64(rdram, base + 8), model.read(8, 8));
    }

    // The usual lwl/lwr pair reads a big-endian word at any address.
    tavrin::copy_to_guest(rdram, base, model.bytes);
    // With k = 1, lwl at base + 1 takes A1 A2 A3 and lwr at base + 4 supplies A4, together
    // 0xA1A2A3A4. At k = 0 and k = 4 either one loads the whole word.
    for (uint32_t k = 0; k < 8; ++k) {
        gpr r = 0;
        r = do_lwl(rdram, r, sign_extended(base + k), 0);
        r = do_lwr(rdram, r, sign_extended(base + k), 3);
        EXPECT_EQ(r, sign_extended(static_cast<uint32_t>(model.read(k, 4)))) << "at +" << k;
    }
}

TEST_F(GuestMemoryTest, ByteCopiesApplyTheSwizzleAtAnyAlignment) {
    std::vector<uint8_t> source(37);
    // Values run from 1 to 36 * 7 + 1 = 253 without wrapping, so they are distinct, and none
    // equals the filler 0xEE (238).
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
    for (uint32_t start : {0x80001000u, 0x80001001u, 0x80001003u}) {
        std::memset(rdram + 0x1000, 0xEE, 64);
        tavrin::copy_to_guest(rdram, start, source);
        for (size_t i = 0; i < source.size(); ++i) {
            ASSERT_EQ(MEM_BU(start, static_cast<uint32_t>(i)), source[i]) << "byte " << i << " from " << std::hex << start;
        }
        // For the aligned start the byte before it, 0x80000FFF, lies outside the filled range, so
        // it is compared with itself; for the other two it must still be filler.
        EXPECT_EQ(MEM_BU(start - 1, 0), start > 0x80001000u ? 0xEE : MEM_BU(start - 1, 0));
        EXPECT_EQ(MEM_BU(start, static_cast<uint32_t>(source.size())), 0xEE);
        std::vector<uint8_t> back(source.size());
        tavrin::copy_from_guest(rdram, start, back);
        EXPECT_EQ(back, source);
    }
}

TEST_F(GuestMemoryTest, OnlyTheFirst512MiBAreWritable) {
    // Host offset 0x1FFFFFFF is the last writable byte; through the swizzle it belongs to guest
    // address 0x9FFFFFFC, not 0x9FFFFFFF.
    rdram[tavrin::guest_writable_size - 1] = 1;
    EXPECT_EQ(tavrin::read_u8(rdram, 0x9FFFFFFC), 1);
    // The write is meant to kill the process, hence the child; volatile keeps the compiler from
    // dropping the store.
    auto child = run_in_child([this] { *static_cast<volatile uint8_t*>(rdram + tavrin::guest_writable_size) = 1; });
    // A fault: SIGSEGV, or, under the address sanitizer, its report and a failing exit.
    if (child.exited) {
        EXPECT_NE(child.exit_code, 0);
        EXPECT_NE(child.err.find("SEGV"), std::string::npos) << child.err;
    } else {
        EXPECT_EQ(child.signal, SIGSEGV);
    }
}

TEST(GuestContext, FreshContextIsZeroInThirtyTwoBitFpuMode) {
    tavrin_context ctx;
    std::memset(&ctx, 0xCD, sizeof ctx);
    tavrin::reset_context(ctx);
    EXPECT_EQ(ctx.r29, 0u);
    EXPECT_EQ(ctx.cop0_status, 0u);
    EXPECT_EQ(ctx.fr_mode, 0);
    // f_odd points into the context itself, four bytes past f0, so a bytewise copy of a context
    // would still refer to the original's registers.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(ctx.f_odd), reinterpret_cast<uint8_t*>(&ctx.f0) + 4);
}

TEST(TranslatedArithmetic, ThirtyTwoBitOperationsWrapAndSignExtend) {
    struct Case {
        gpr value;
        gpr expected;
    };
    // The conversion to gpr sign-extends the signed 32-bit results: 0x7FFFFFFF + 1 wraps to
    // 0x80000000 and fills the upper half with ones. Shifting U32 right by 4 brings in zeros,
    // 0x08000000, while S32 copies the sign, 0xF8000000.
    const Case cases[] = {
        {static_cast<gpr>(ADD32(gpr{0x7FFFFFFF}, 1)), 0xFFFFFFFF80000000ull},
        {static_cast<gpr>(ADD32(gpr{0xFFFFFFFF80000000ull}, -1)), 0x7FFFFFFFull},
        {static_cast<gpr>(ADD32(gpr{0x12345678ABCDEF00ull}, 0)), 0xFFFFFFFFABCDEF00ull},
        {static_cast<gpr>(SUB32(gpr{0}, gpr{1})), ~0ull},
        {static_cast<gpr>(S32(gpr{0x00000000FFFF0000ull} << 16)), 0},
        {static_cast<gpr>(S32(0X8010 << 16)), 0xFFFFFFFF80100000ull},
        {static_cast<gpr>(S32(U32(gpr{0xFFFFFFFF80000000ull}) >> 4)), 0x08000000ull},
        {static_cast<gpr>(S32(S32(gpr{0xFFFFFFFF80000000ull}) >> 4)), 0xFFFFFFFFF8000000ull},
        {static_cast<gpr>(SIGNED(gpr{0xFFFFFFFFFFFFFFF0ull}) < 0 ? 1 : 0), 1},
    };
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].value, cases[i].expected) << "case " << i;
}

TEST(TranslatedArithmetic, MultipliesFillHiAndLo) {
    uint64_t lo = 0, hi = 0;
    // -3 * 2^62 is -2^64 + 2^62, so hi is -1 and lo is 2^62.
    DMULT(-3, 0x4000000000000000ll, &lo, &hi);
    EXPECT_EQ(lo, 0x4000000000000000ull);
    EXPECT_EQ(hi, ~0ull);
    DMULTU(~0ull, 2, &lo, &hi);
    EXPECT_EQ(lo, ~0ull - 1);
    EXPECT_EQ(hi, 1u);
}

TEST(TranslatedArithmetic, DivisionsNeverFaultAndGiveTheConsoleResults) {
    struct Case {
        const char* op;
        uint64_t a, b, lo, hi;
    };
    const uint64_t min64 = 0x8000000000000000ull;
    // The columns are the operands, then quotient and remainder. ~0ull - n stands for -(n + 1), so
    // ~0ull - 1 is -2. A zero divisor gives all ones, or 1 for a negative signed dividend, and
    // leaves the dividend as remainder. The 32-bit forms sign-extend both results, even divu:
    // 0x80000000 / 0 leaves 0xFFFFFFFF80000000 in hi.
    const Case cases[] = {
        {"ddiv", 7, ~0ull - 1, ~0ull - 2, 1},                      // 7 / -2 = -3 rem 1
        {"ddiv", ~0ull - 6, 2, ~0ull - 2, ~0ull},                  // -7 / 2 = -3 rem -1
        {"ddiv", 5, 0, ~0ull, 5},                                  // zero divisor, dividend >= 0
        {"ddiv", ~0ull - 4, 0, 1, ~0ull - 4},                      // zero divisor, negative dividend
        {"ddiv", min64, ~0ull, min64, 0},                          // most negative / -1
        {"ddivu", 5, 0, ~0ull, 5},
        {"ddivu", ~0ull, 2, 0x7FFFFFFFFFFFFFFFull, 1},
        {"div", 0xFFFFFFFF80000000ull, ~0ull, 0xFFFFFFFF80000000ull, 0},  // INT32_MIN / -1
        {"div", 0x1234500000000007ull, 0x00000001FFFFFFFEull, ~0ull - 2, 1},  // only low words count
        {"div", 9, 0, ~0ull, 9},
        {"div", 0xFFFFFFFFFFFFFFF7ull, 0, 1, 0xFFFFFFFFFFFFFFF7ull},
        {"divu", 0xFFFFFFFFFFFFFFFFull, 2, 0x7FFFFFFF, 1},
        {"divu", 0x80000000ull, 0, ~0ull, 0xFFFFFFFF80000000ull},
    };
    for (const Case& c : cases) {
        // Start values that no case expects, so a result left unwritten fails the comparison.
        uint64_t lo = 0xDEAD, hi = 0xBEEF;
        const std::string op = c.op;
        if (op == "ddiv") DDIV(S64(c.a), S64(c.b), &lo, &hi);
        if (op == "ddivu") DDIVU(U64(c.a), U64(c.b), &lo, &hi);
        if (op == "div") DIV32(c.a, c.b, &lo, &hi);
        if (op == "divu") DIVU32(c.a, c.b, &lo, &hi);
        EXPECT_EQ(lo, c.lo) << op << " " << std::hex << c.a << " / " << c.b;
        EXPECT_EQ(hi, c.hi) << op << " " << std::hex << c.a << " % " << c.b;
    }
}

// Section addresses of relocatable text (patch and mod code), as its own table.
uint32_t section_addresses[2] = {0x80400000, 0x8040FFF0};

// addiu sign-extends its low half, so the high half must be one larger when bit 15 of the address
// is set. Section 0 with offset 0x8010 is 0x80408010: the low half counts as -0x7FF0, the high
// half is 0x8041, and 0x80410000 - 0x7FF0 = 0x80408010.
TEST(TranslatedArithmetic, RelocatedHalvesRebuildTheAddress) {
    for (uint32_t section : {0u, 1u}) {
        for (uint32_t offset : {0x0u, 0x10u, 0x7FF0u, 0x8000u, 0x8010u}) {
            // lui + addiu, as the text writes them.
            const gpr upper = static_cast<gpr>(S32(RELOC_HI16(section, offset) << 16));
            const gpr address = static_cast<gpr>(ADD32(upper, (int16_t)RELOC_LO16(section, offset)));
            EXPECT_EQ(address, sign_extended(section_addresses[section] + offset)) << section << " + " << offset;
        }
    }
}

} // namespace

namespace {

// The console library's 64-bit division helpers, replaced by the runtime.
TEST(TranslatedArithmetic, SixtyFourBitDivisionReplacements) {
    struct Case {
        tavrin_func_t* function;
        uint64_t dividend, divisor, result;
    };
    const uint64_t min64 = 0x8000000000000000ull;
    const Case cases[] = {
        {u64_div_tavrin, 0x123456789ull, 0x10, 0x12345678},
        {u64_div_tavrin, ~0ull, 0, ~0ull},
        {u64_rem_tavrin, 0x123456789ull, 0x10, 9},
        {u64_rem_tavrin, 77, 0, 77},
        {s64_div_tavrin, static_cast<uint64_t>(-100), 7, static_cast<uint64_t>(-14)},
        {s64_div_tavrin, min64, ~0ull, min64},
        {s64_div_tavrin, static_cast<uint64_t>(-5), 0, 1},
        {s64_div_tavrin, 5, 0, ~0ull},
    };
    for (const Case& c : cases) {
        tavrin_context ctx;
        tavrin::reset_context(ctx);
        // Register pairs, high word first, each word sign-extended as registers hold them.
        ctx.r4 = sign_extended(static_cast<uint32_t>(c.dividend >> 32));
        ctx.r5 = sign_extended(static_cast<uint32_t>(c.dividend));
        ctx.r6 = sign_extended(static_cast<uint32_t>(c.divisor >> 32));
        ctx.r7 = sign_extended(static_cast<uint32_t>(c.divisor));
        // nullptr is passed for guest memory, so these functions may use the registers alone:
        // operands in r4 to r7, result in r2 (high) and r3 (low). For -14, r2 is all ones and r3
        // is 0xFFFFFFFFFFFFFFF2.
        c.function(nullptr, &ctx);
        EXPECT_EQ(ctx.r2, sign_extended(static_cast<uint32_t>(c.result >> 32))) << c.dividend << " / " << c.divisor;
        EXPECT_EQ(ctx.r3, sign_extended(static_cast<uint32_t>(c.result))) << c.dividend << " / " << c.divisor;
    }
}

// The readable size starts at the writable part of a fresh block; only a later mapping (the
// game glue's mirror) raises it.
TEST_F(GuestMemoryTest, ReadableSizeIsTheWritablePartOfAFreshBlock) {
    EXPECT_EQ(tavrin::guest_readable_size().load(), uint64_t{tavrin::guest_writable_size});
    // The size is one value shared by all blocks, not a part of one. Raising it first shows that
    // building another block sets it back, which also leaves it as it was for later tests.
    tavrin::guest_readable_size().store(0x4000'0000u);
    tavrin::GuestMemory another;
    ASSERT_TRUE(another);
    EXPECT_EQ(tavrin::guest_readable_size().load(), uint64_t{tavrin::guest_writable_size});
}

} // namespace
