// Cartridge DMA: the ROM store, the swizzled copies, the DMA core and the PI
// replacement bodies.
#include <gtest/gtest.h>

#include "support.hpp"
#include "tavrin/detail/console_calls.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/pi.hpp"
#include "tavrin/saves.hpp"

namespace {
// The plain byte loop with the swizzle: the reference the word path must match.
void copy_to_guest_bytewise(uint8_t* rdram, uint32_t vram, const uint8_t* src, size_t size) {
    // Going through write_u8 one byte at a time makes the alignment of source and target
    // irrelevant, which is why this loop can judge the faster copy.
    for (size_t i = 0; i < size; ++i)
        tavrin::write_u8(rdram, static_cast<uint32_t>(vram + i), src[i]);
}
} // namespace

namespace {

// The i >> 8 term keeps the pattern from repeating every 256 bytes, so a copy that is off by a
// whole 256-byte block still shows. With salt 5, byte 0 is 5 but byte 256 is 6, because 256 * 13
// is 0 modulo 256.
std::vector<uint8_t> patterned(size_t size, uint8_t salt = 0) {
    std::vector<uint8_t> b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = static_cast<uint8_t>(i * 13 + salt + (i >> 8));
    return b;
}

class Dma : public ::testing::Test {
protected:
    // The message channel outlives a single test, so leftovers are taken out first; otherwise the
    // message counts below would include completions posted by earlier tests.
    void SetUp() override { drain_external_messages(); }
    GuestBlock guest;
};

TEST_F(Dma, SixBytesLandSwizzledAndPostTheCompletion) {
    tavrin::set_rom_contents({0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7});
    tavrin::do_dma(guest.rdram(), 0x80123450, 0x80300000, 0x10000000, 6, 0);
    // Byte i of the guest range lies at host offset i ^ 3 within its word: byte 0 goes to
    // 0x300003, byte 4 to 0x300007 and byte 5 to 0x300006.
    const uint32_t offsets[6] = {0x300003, 0x300002, 0x300001, 0x300000, 0x300007, 0x300006};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(guest.host(offsets[i]), 0xA0 + i) << i;
    // After the swizzle, 0x300005 and 0x300004 hold guest bytes 6 and 7. They share a word with
    // bytes 4 and 5, so a copy that rounds its size up to whole words fails here.
    EXPECT_EQ(guest.host(0x300005), 0) << "only six bytes are copied";
    EXPECT_EQ(guest.host(0x300004), 0);
    const auto messages = drain_external_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].target_queue, 0x80123450u);
    EXPECT_EQ(messages[0].message, 0u);
    EXPECT_FALSE(messages[0].jam);
    EXPECT_TRUE(messages[0].requeue);
}

// An empty transfer copies nothing but still counts as finished, so its message must arrive like
// that of a transfer with data.
TEST_F(Dma, SizeZeroStillPostsTheCompletion) {
    tavrin::set_rom_contents({1, 2, 3, 4});
    tavrin::do_dma(guest.rdram(), 0x80001000, 0x80300000, 0x10000000, 0, 0);
    EXPECT_EQ(guest.host(0x300003), 0);
    EXPECT_EQ(drain_external_messages().size(), 1u);
}

TEST_F(Dma, WordPathMatchesTheByteLoopForEveryAlignment) {
    const std::vector<uint8_t> src = patterned(300, 5);
    GuestBlock fast, slow;
    for (uint32_t dst_align = 0; dst_align < 4; ++dst_align) {
        for (uint32_t src_align = 0; src_align < 4; ++src_align) {
            // The sizes cover an empty copy, unaligned heads and tails around one and two words,
            // both sides of 64 bytes, and one long run. With src_align 3 the last byte read is
            // 252, inside the 300 of src.
            for (size_t size : {0, 1, 2, 3, 4, 5, 7, 8, 9, 63, 64, 65, 250}) {
                // Guard bytes surround the target: 8 before the aligned start and 328 from it on.
                // The longest copy ends at offset 253, so the comparison of 328 bytes from -8 to
                // 320 also catches writes on either side of the range.
                std::fill_n(fast.bytes.begin() + 0x100000 - 8, 336, 0xC3);
                std::fill_n(slow.bytes.begin() + 0x100000 - 8, 336, 0xC3);
                const uint32_t vram = 0x80100000 + dst_align;
                tavrin::copy_to_guest(fast.rdram(), vram,
                                      std::span<const uint8_t>(src.data() + src_align, size));
                copy_to_guest_bytewise(slow.rdram(), vram, src.data() + src_align, size);
                ASSERT_TRUE(std::equal(fast.bytes.begin() + 0x100000 - 8, fast.bytes.begin() + 0x100000 + 320,
                                       slow.bytes.begin() + 0x100000 - 8))
                    << dst_align << " " << src_align << " " << size;
                // The extra byte is a guard behind the span handed to copy_from_guest; it also
                // gives the vector valid storage when size is 0.
                std::vector<uint8_t> back(size + 1, 0xEE);
                tavrin::copy_from_guest(fast.rdram(), vram, std::span<uint8_t>(back.data(), size));
                ASSERT_TRUE(std::equal(back.begin(), back.begin() + size, src.begin() + src_align));
                ASSERT_EQ(back[size], 0xEE);
            }
        }
    }
}

// Each byte-swapping path (word by word, SSSE3, AVX2) gives the same words, for counts
// around their block sizes and unaligned source and destination.
TEST(DmaPaths, EveryPathSwapsEveryWord) {
    const std::vector<uint8_t> src = patterned(4 * 200 + 8, 9);
    for (int path = 0; path < 3; ++path) {
        for (size_t offset : {0, 1, 3}) {
            for (size_t words : {0, 1, 3, 4, 7, 8, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, 200}) {
                // The 16 spare bytes leave at least 13 behind the last word at offset 3. Both
                // buffers start with the same filler, so comparing them whole also finds writes
                // before or after the swapped words.
                std::vector<uint8_t> got(4 * words + 16, 0xC3), expected(4 * words + 16, 0xC3);
                // A path that reports false is skipped rather than failed. The break leaves only
                // the loop over word counts, so the same path is asked again for the next offset.
                if (!tavrin::detail::swap_words_with(path, got.data() + offset, src.data() + offset, words))
                    break;
                // Each expected byte comes from the mirrored place in its own word: for k = 5 the
                // word starts at 4 and the source index is 4 + 3 - 1 = 6.
                for (size_t k = 0; k < 4 * words; ++k) {
                    expected[offset + k] = src[offset + (k & ~size_t{3}) + 3 - (k & 3)];
                }
                ASSERT_EQ(got, expected) << "path " << path << " offset " << offset << " words " << words;
            }
        }
    }
}

TEST_F(Dma, ReadsPastTheImageEndAreZero) {
    const std::vector<uint8_t> rom = patterned(10, 1);
    tavrin::set_rom_contents(std::vector<uint8_t>(rom));
    // The target area starts as 0xFF, so the zeros expected later must really have been written by
    // the transfer.
    guest.set_word(0x80200000, 0xFFFFFFFF);
    for (uint32_t vram = 0x80200004; vram < 0x80200020; vram += 4)
        guest.set_word(vram, 0xFFFFFFFF);
    // Sixteen bytes are asked for from image offset 4 of a 10-byte image: six come from rom[4] to
    // rom[9], the other ten must be zero. The target runs from 0x80200001 to 0x80200010, unaligned
    // at both ends.
    tavrin::do_dma(guest.rdram(), 0x80001000, 0x80200001, 0x10000004, 16, 0);
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(guest.byte(0x80200001 + i), i < 6 ? rom[4 + i] : 0) << i;
    }
    EXPECT_EQ(guest.byte(0x80200000), 0xFF);
    EXPECT_EQ(guest.byte(0x80200011), 0xFF);
    // Wholly beyond the image, and a word read there.
    tavrin::read_rom(guest.rdram(), 0x80200000, 0x1F000000, 8);
    EXPECT_EQ(guest.word(0x80200000), 0u);
    // Image offset 8 has only two bytes left, 0x69 and 0x76, so the word reads as 0x69760000 with
    // the missing low half zero.
    tavrin::read_rom_word(guest.rdram(), 0x80200000, 0x10000008);
    EXPECT_EQ(guest.word(0x80200000), static_cast<uint32_t>(rom[8]) << 24 | rom[9] << 16);
}

TEST_F(Dma, UnknownRegionWarnsAndPostsNothing) {
    tavrin::set_rom_contents({1, 2, 3, 4});
    testing::internal::CaptureStderr();
    tavrin::do_dma(guest.rdram(), 0x80001000, 0x80300000, 0x04000000, 4, 0);
    tavrin::do_dma(guest.rdram(), 0x80001000, 0x80300000, 0x0000ABCD, 4, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    // Comparing the whole captured text pins the eight-digit, zero-padded address and the separate
    // wording for each direction, and shows that nothing else was printed.
    EXPECT_EQ(err, "[WARN] PI DMA read from unknown region, phys address 0x04000000\n"
                   "[WARN] PI DMA write to unknown region, phys address 0x0000ABCD\n");
    EXPECT_TRUE(drain_external_messages().empty());
    EXPECT_EQ(guest.word(0x80300000), 0u);
}

class SramDma : public Dma {
protected:
    // The order matters: the folder and the save type have to be set before init_saves, which
    // prepares the save buffer and its file for them.
    void SetUp() override {
        Dma::SetUp();
        tavrin::set_config_path(dir.path());
        tavrin::set_save_type(static_cast<uint32_t>(tavrin::SaveType::Sram));
        tavrin::init_saves(guest.rdram(), "sram.game");
    }
    // TearDown runs before the fixture's members are destroyed, so the writer has finished with
    // its files before dir goes away.
    void TearDown() override { tavrin::join_save_writer(); }
    TempDir dir;
};

TEST_F(SramDma, WriteThenReadBackThroughTheSaveBuffer) {
    const std::vector<uint8_t> data = patterned(37, 3);
    tavrin::copy_to_guest(guest.rdram(), 0x80200001, std::span<const uint8_t>(data.data(), data.size()));
    // Direction 1 copies from guest memory to the device, and device address 0x08000100 is offset
    // 0x100 of the save buffer.
    tavrin::do_dma(guest.rdram(), 0x80001000, 0x80200001, 0x08000100, 37, 1);
    std::vector<uint8_t> saved(37);
    tavrin::save_read_bytes(saved.data(), 0x100, 37);
    EXPECT_EQ(saved, data);

    // Reading back to another address with another alignment proves that the bytes come from the
    // save buffer and not from what the first copy left in guest memory.
    tavrin::do_dma(guest.rdram(), 0x80001000, 0x80400002, 0x08000100, 37, 0);
    for (uint32_t i = 0; i < 37; ++i)
        ASSERT_EQ(guest.byte(0x80400002 + i), data[i]);
    EXPECT_EQ(drain_external_messages().size(), 2u);
    // The file is written in the background, so it can be read reliably only after the join. It
    // holds the full 32768 bytes although just 37 were transferred.
    tavrin::join_save_writer();
    const auto file = read_bytes(tavrin::get_save_file_path());
    ASSERT_EQ(file.size(), 32768u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), file.begin() + 0x100));
}

TEST_F(SramDma, TransfersBeyondTheSaveSizeAreClamped) {
    // Guest-controlled offsets and sizes must never reach outside the 32 KiB buffer.
    std::vector<uint8_t> data = patterned(64, 9);
    tavrin::copy_to_guest(guest.rdram(), 0x80200000, std::span<const uint8_t>(data.data(), data.size()));
    testing::internal::CaptureStderr();
    // The write starts at save offset 32752, so only the first 16 of its 64 bytes fit.
    tavrin::do_dma(guest.rdram(), 0x80001000, 0x80200000, 0x08000000 + 32768 - 16, 64, 1);
    // This one lies wholly outside: its offset 0x07FFFFF0 is far past the buffer, yet the address
    // still counts as SRAM and gets its completion.
    tavrin::do_dma(guest.rdram(), 0x80001000, 0x80200000, 0x0FFFFFF0, 64, 1);
    for (uint32_t vram = 0x80300000; vram < 0x80300040; vram += 4)
        guest.set_word(vram, 0xFFFFFFFF);
    tavrin::do_dma(guest.rdram(), 0x80001000, 0x80300000, 0x08000000 + 32768 - 16, 64, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[WARN] SRAM DMA write outside the save memory"), std::string::npos);
    EXPECT_NE(err.find("[WARN] SRAM DMA read outside the save memory"), std::string::npos);
    // The clamped read returns the 16 stored bytes and fills the other 48 with zeros, replacing
    // the 0xFF set beforehand.
    for (uint32_t i = 0; i < 64; ++i)
        EXPECT_EQ(guest.byte(0x80300000 + i), i < 16 ? data[i] : 0) << i;
    EXPECT_EQ(drain_external_messages().size(), 3u) << "the game still gets its completions";
}

// Replacement bodies, over a stand-in context.
class PiCalls : public Dma {
protected:
    FakeContext ctx{};
    // Under the MIPS o32 convention the first four arguments travel in r4 to r7 and the fifth lies
    // at stack pointer + 0x10, which is why the words start at 0x80010010. Addresses in 64-bit
    // registers are held sign-extended.
    void stack_args(std::initializer_list<uint32_t> words) {
        ctx.r29 = sign_extended(0x80010000);
        uint32_t at = 0x80010010;
        for (uint32_t w : words) {
            guest.set_word(at, w);
            at += 4;
        }
    }
};

TEST_F(PiCalls, HandlesAreWrittenAtTheirFixedAddresses) {
    tavrin::detail::cart_rom_init(guest.rdram(), &ctx);
    // The handle's address comes back in r2. It sits just above the first 8 MiB of guest memory,
    // within the 9 MiB that GuestBlock provides.
    EXPECT_EQ(ctx.r2, sign_extended(0x80800000));
    EXPECT_EQ(guest.byte(0x80800004), 0);
    EXPECT_EQ(guest.byte(0x80800009), 0);
    EXPECT_EQ(guest.word(0x8080000C), 0xB0000000u);
    tavrin::detail::drive_rom_init(guest.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, sign_extended(0x8080005C));
    EXPECT_EQ(guest.byte(0x8080005C + 4), 1);
    EXPECT_EQ(guest.byte(0x8080005C + 9), 0);
    EXPECT_EQ(guest.word(0x8080005C + 0xC), 0xA6000000u);
}

TEST_F(PiCalls, PiStartDmaAlwaysReadsTheRom) {
    // Cartridge address 0x08000000 is ROM physical 0x18000000, not SRAM.
    std::vector<uint8_t> rom(0x08000000 + 8, 0);
    for (int i = 0; i < 8; ++i)
        rom[0x08000000 + i] = static_cast<uint8_t>(0x60 + i);
    tavrin::set_rom_contents(std::move(rom));
    tavrin::set_save_type(0); // an SRAM access would be fatal
    ctx.r6 = 0;
    ctx.r7 = sign_extended(0x08000000);
    // The arguments that no longer fit in registers are the guest address, the size and the queue
    // for the completion, in that order.
    stack_args({0x80200000, 8, 0x80005000});
    tavrin::detail::pi_start_dma(guest.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(guest.byte(0x80200000 + i), 0x60 + i);
    const auto messages = drain_external_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].target_queue, 0x80005000u);
    // The ROM store outlives the test, so the image of more than 128 MiB is released here.
    tavrin::set_rom_contents({});
}

TEST_F(PiCalls, EPiStartDmaUsesTheIoMessageAndTheHandleBase) {
    tavrin::set_rom_contents(patterned(0x3000, 2));
    // This fills the handle that r4 names below. Its base 0xB0000000 plus devAddr 0x1000 is
    // physical 0x10001000, which is image offset 0x1000.
    tavrin::detail::cart_rom_init(guest.rdram(), &ctx);
    const uint32_t mb = 0x80006000;
    guest.set_word(mb + 0x4, 0x80007000); // retQueue
    guest.set_word(mb + 0x8, 0x80210000); // dramAddr
    guest.set_word(mb + 0xC, 0x00001000); // devAddr, relative to the handle's base
    guest.set_word(mb + 0x10, 0x20);      // size
    ctx.r4 = sign_extended(0x80800000);
    ctx.r5 = sign_extended(mb);
    ctx.r6 = 0;
    tavrin::detail::epi_start_dma(guest.rdram(), &ctx);
    const auto rom = tavrin::get_rom();
    for (uint32_t i = 0; i < 0x20; ++i)
        EXPECT_EQ(guest.byte(0x80210000 + i), rom[0x1000 + i]);
    const auto messages = drain_external_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].target_queue, 0x80007000u);
}

TEST_F(PiCalls, EPiReadIoServesOnlyRomWords) {
    tavrin::set_rom_contents({0x80, 0x37, 0x12, 0x40, 5, 6, 7, 8});
    guest.set_word(0x80800000 + 0xC, 0); // a handle with base 0
    ctx.r4 = sign_extended(0x80800000);
    ctx.r5 = 0x10000000;
    ctx.r6 = sign_extended(0x80220000);
    tavrin::detail::epi_read_io(guest.rdram(), &ctx);
    EXPECT_EQ(guest.word(0x80220000), 0x80371240u);
    EXPECT_EQ(ctx.r2, 0u);
    // Marker values in the target word and in r2 tell the two effects apart: a non-ROM address
    // must leave the word alone but still set the result to 0.
    guest.set_word(0x80220000, 0x11111111);
    ctx.r5 = 0x08000000;
    ctx.r2 = 7;
    tavrin::detail::epi_read_io(guest.rdram(), &ctx);
    EXPECT_EQ(guest.word(0x80220000), 0x11111111u);
    EXPECT_EQ(ctx.r2, 0u);
}

using PiDeathTest = Dma;

TEST_F(PiDeathTest, FatalPaths) {
    // The threadsafe style runs the test binary again for each death check, so the setup above the
    // check is repeated in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tavrin::set_rom_contents({1, 2, 3, 4});
    tavrin::set_save_type(static_cast<uint32_t>(tavrin::SaveType::FlashRam));
    EXPECT_EXIT(
        tavrin::do_dma(guest.rdram(), 0x80001000, 0x80300000, 0x08000000, 4, 0), ::testing::ExitedWithCode(1),
        "Attempted to use SRAM saving with other save type\nExiting with exit status '1'. Function do_dma, "
        "at file libtavrin/src/pi:");
    // Writes to the cartridge end the program through the one fatal path, status 1.
    EXPECT_EXIT(tavrin::do_dma(guest.rdram(), 0x80001000, 0x80300000, 0x10000000, 4, 1),
                ::testing::ExitedWithCode(1),
                "ROM DMA write unimplemented\nExiting with exit status '1'. Function do_dma, at file "
                "libtavrin/src/pi:");
    // The stub reports the name it is given as the failing function. The middle of the pattern
    // accepts whatever is printed between the first line and the closing one.
    EXPECT_EXIT(
        tavrin::raw_dma_stub("osPiRawStartDma_tavrin"), ::testing::ExitedWithCode(1),
        "Stub `osPiRawStartDma_tavrin` function called!\n(.|\n)*The application will close now, bye and "
        "good luck!\nExiting with exit status '1'. Function osPiRawStartDma_tavrin, at file "
        "libtavrin/src/pi:");
}

} // namespace
