// Translated kernels over guest memory give the results of the same C natively and on
// a MIPS CPU (the C run under qemu-mips-static): the header's memory, arithmetic, branch
// and float names together, on real compiler output.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernels.h"
#include "tavrin/guest_memory.hpp"

namespace {

using Digests = std::map<std::string, uint32_t>;

// The copy target is odd on purpose, so the byte copy also runs on an unaligned address. The gaps
// limit the sizes: a_vram has 0x10000 bytes before b_vram, room for 1024 matrices of 64 bytes.
constexpr uint32_t bytes_vram = 0x80400000u, copy_vram = 0x80500001u, a_vram = 0x80600000u,
                   b_vram = 0x80610000u, out_vram = 0x80620000u, words_vram = 0x80700000u;

// The seed is fixed, so every instance holds the same data. All four arrays draw from one
// sequence, so changing their order or lengths changes everything drawn later. The program run
// under qemu is given no input by the test and must arrive at the same values itself.
struct Inputs {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(KERNELS_BYTES);
    std::vector<float> a = std::vector<float>(16 * KERNELS_MATRICES), b = std::vector<float>(16);
    std::vector<int> words = std::vector<int>(KERNELS_WORDS);
    Inputs() {
        uint32_t seed = 1;
        for (auto& x : bytes)
            x = static_cast<uint8_t>(kernels_next(&seed));
        // Values run from -15.625 to 15.625 in steps of 1/64, and those of b from -62.5 to 62.5 in
        // steps of 1/16. Each is exact in a float, and so is a product of the two, at most
        // 1,000,000 steps of 1/1024.
        for (auto& x : a)
            x = static_cast<float>(static_cast<int>(kernels_next(&seed) % 2001) - 1000) / 64.0f;
        for (auto& x : b)
            x = static_cast<float>(static_cast<int>(kernels_next(&seed) % 2001) - 1000) / 16.0f;
        // The multiplication wraps and the cast can give negative numbers: a draw of 1 becomes
        // -1640531535.
        for (auto& x : words)
            x = static_cast<int>(kernels_next(&seed) * 2654435761u);
    }
};

// Folds the words in order from the start value, which is also the result for an empty list.
uint32_t digest_words(const std::vector<uint32_t>& words) {
    uint32_t d = KERNELS_DIGEST_START;
    for (uint32_t w : words)
        d = kernels_digest(d, w);
    return d;
}

Digests run_native(const Inputs& in) {
    unsigned table[256];
    native_crc32_init(table);
    Digests d;
    d["crc"] = native_crc32(table, in.bytes.data(), KERNELS_BYTES, 0);
    std::vector<uint8_t> copy(KERNELS_BYTES);
    native_byte_copy(copy.data(), in.bytes.data(), KERNELS_BYTES);
    // A correct copy gives the same value as "crc", because both cover the same bytes.
    d["copy"] = native_crc32(table, copy.data(), KERNELS_BYTES, 0);
    std::vector<float> out(16 * KERNELS_MATRICES);
    native_mat4_mul(out.data(), in.a.data(), in.b.data(), KERNELS_MATRICES);
    std::vector<uint32_t> bits(out.size());
    // The digest covers bit patterns, so even 0.0 and -0.0 count as different.
    std::memcpy(bits.data(), out.data(), out.size() * 4);
    d["matrix"] = digest_words(bits);
    std::vector<int> words = in.words;
    native_insertion_sort(words.data(), KERNELS_WORDS);
    d["sort"] = digest_words(std::vector<uint32_t>(words.begin(), words.end()));
    return d;
}

// Repeats the steps of run_native with the same digest names, but passes data through guest memory
// and arguments through r4 to r7. The argument registers are set again before each kernel, since
// translated code may overwrite them.
Digests run_translated(const Inputs& in) {
    tavrin::GuestMemory memory;
    uint8_t* rdram = memory.get();
    unsigned table[256];
    // The CRC table is built natively and must be in guest memory before the first kernel runs.
    native_crc32_init(table);
    for (unsigned i = 0; i < 256; ++i)
        tavrin::write_u32(rdram, KERNEL_CRC32_TABLE + 4 * i, table[i]);
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    // Gives the sign-extended form of an address that the registers hold: 0x80400000 becomes
    // 0xFFFFFFFF80400000.
    auto reg = [](uint32_t vram) { return tavrin::guest_vram_register(tavrin::guest_offset(vram)); };
    Digests d;

    tavrin::copy_to_guest(rdram, bytes_vram, in.bytes);
    ctx.r4 = reg(bytes_vram);
    ctx.r5 = KERNELS_BYTES;
    ctx.r6 = 0;
    func_80010000(rdram, &ctx);
    d["crc"] = static_cast<uint32_t>(ctx.r2);

    ctx.r4 = reg(copy_vram);
    ctx.r5 = reg(bytes_vram);
    ctx.r6 = KERNELS_BYTES;
    func_8001004C(rdram, &ctx);
    std::vector<uint8_t> copy(KERNELS_BYTES);
    tavrin::copy_from_guest(rdram, copy_vram, copy);
    // The native CRC is used here so that this digest depends on the translated copy alone.
    d["copy"] = native_crc32(table, copy.data(), KERNELS_BYTES, 0);

    auto put_floats = [&](uint32_t vram, const std::vector<float>& v) {
        for (size_t i = 0; i < v.size(); ++i) {
            uint32_t bits;
            std::memcpy(&bits, &v[i], 4);
            tavrin::write_u32(rdram, vram + 4 * static_cast<uint32_t>(i), bits);
        }
    };
    put_floats(a_vram, in.a);
    put_floats(b_vram, in.b);
    ctx.r4 = reg(out_vram);
    ctx.r5 = reg(a_vram);
    ctx.r6 = reg(b_vram);
    ctx.r7 = KERNELS_MATRICES;
    func_80010070(rdram, &ctx);
    std::vector<uint32_t> bits(16 * KERNELS_MATRICES);
    for (size_t i = 0; i < bits.size(); ++i)
        bits[i] = tavrin::read_u32(rdram, out_vram + 4 * static_cast<uint32_t>(i));
    d["matrix"] = digest_words(bits);

    for (size_t i = 0; i < in.words.size(); ++i)
        tavrin::write_u32(rdram, words_vram + 4 * static_cast<uint32_t>(i),
                          static_cast<uint32_t>(in.words[i]));
    ctx.r4 = reg(words_vram);
    ctx.r5 = KERNELS_WORDS;
    // Sorts in place, so the result is read back from the input address.
    func_80010104(rdram, &ctx);
    std::vector<uint32_t> sorted(KERNELS_WORDS);
    for (size_t i = 0; i < sorted.size(); ++i)
        sorted[i] = tavrin::read_u32(rdram, words_vram + 4 * static_cast<uint32_t>(i));
    d["sort"] = digest_words(sorted);
    return d;
}

TEST(TranslatedKernels, MatchTheNativeBuildOfTheirSource) {
    const Inputs in;
    const Digests native = run_native(in);
    const Digests translated = run_translated(in);
    // Without the count, two equally incomplete maps would compare equal.
    ASSERT_EQ(native.size(), 4u);
    EXPECT_EQ(translated, native);
}

TEST(TranslatedKernels, MatchTheSourceRunOnAMipsCpu) {
#ifndef TAVRIN_MIPS_KERNELS
    GTEST_SKIP() << "mips-linux-gnu-gcc or qemu-mips-static not installed";
#else
    const std::string command = std::string(TAVRIN_QEMU_MIPS) + " " + TAVRIN_MIPS_KERNELS;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    Digests reference;
    char name[32];
    unsigned value;
    // The width 31 leaves room for the terminator in name. Reading stops at the first entry that
    // is not a name and a hexadecimal number.
    while (std::fscanf(pipe, "%31s %x", name, &value) == 2)
        reference[name] = value;
    // Waits for the program and checks its status first, so a failed start is reported as such and
    // not as a digest mismatch.
    ASSERT_EQ(pclose(pipe), 0) << command;
    ASSERT_EQ(reference.size(), 4u) << "unexpected output of " << command;
    EXPECT_EQ(run_translated(Inputs{}), reference);
#endif
}

} // namespace
