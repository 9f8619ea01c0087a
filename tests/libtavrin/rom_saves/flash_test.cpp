// Flash save memory: identification, erase, page writes and reads through the
// replacement bodies.
#include <gtest/gtest.h>

#include "support.hpp"
#include "tavrin/detail/console_calls.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/saves.hpp"

namespace {

// Drives the flash replacement bodies the way translated code would: arguments go into the
// registers of a fake context and onto a guest stack, and results come back in r2, guest memory
// and the external message queue. Save contents are checked separately through region(), which
// reads the save buffer directly. Each test starts with a fresh directory and guest block, but the
// message queue and save settings are global, so SetUp has to reset them.
class Flash : public ::testing::Test {
protected:
    void SetUp() override {
        // Messages left by an earlier test would upset the exact counts checked below.
        drain_external_messages();
        tavrin::set_config_path(dir.path());
        tavrin::set_save_type(static_cast<uint32_t>(tavrin::SaveType::FlashRam));
        tavrin::init_saves(guest.rdram(), "flash.game");
        // r29 is the guest stack pointer; the read tests place their stack arguments relative to
        // this address.
        ctx.r29 = sign_extended(0x80010000);
    }
    // The writer has to finish before the dir member is destroyed, since the save file lives under
    // it.
    void TearDown() override { tavrin::join_save_writer(); }
    std::vector<uint8_t> region(uint32_t offset, uint32_t count) {
        std::vector<uint8_t> b(count);
        tavrin::save_read_bytes(b.data(), offset, count);
        return b;
    }
    TempDir dir;
    GuestBlock guest;
    FakeContext ctx{};
};

TEST_F(Flash, InitAndIdentification) {
    tavrin::detail::flash_init(guest.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, sign_extended(0x808000B8));
    EXPECT_EQ(guest.word(0x808000B8 + 0xC), 0u) << "the handle address is returned, not written";
    ctx.r4 = sign_extended(0x80100000);
    ctx.r5 = sign_extended(0x80100004);
    tavrin::detail::flash_read_id(guest.rdram(), &ctx);
    EXPECT_EQ(guest.word(0x80100000), 0x11118001u);
    EXPECT_EQ(guest.word(0x80100004), 0x00C2001Eu);
    // A nonzero byte is planted first so that the zero below proves a write, here at an odd
    // address.
    guest.set_byte(0x80100009, 0x55);
    ctx.r4 = sign_extended(0x80100009);
    tavrin::detail::flash_read_status(guest.rdram(), &ctx);
    EXPECT_EQ(guest.byte(0x80100009), 0);
}

TEST_F(Flash, UnwrittenFlashIsZeroUntilErased) {
    EXPECT_EQ(region(0, 131072), std::vector<uint8_t>(131072, 0));
    // Page 1023 starts at 1023 * 128 = 0x1FF80, so exactly the last 0x80 bytes turn to 0xFF and
    // everything before them stays zero.
    ctx.r4 = 1023;
    tavrin::detail::flash_sector_erase_call(guest.rdram(), &ctx, "osFlashSectorErase_tavrin");
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(region(0x1FF80, 0x80), std::vector<uint8_t>(0x80, 0xFF));
    EXPECT_EQ(region(0, 0x1FF80), std::vector<uint8_t>(0x1FF80, 0));

    // 1024 is the first page number out of range: the call returns -1 and leaves the contents
    // alone.
    ctx.r4 = 1024;
    tavrin::detail::flash_sector_erase_call(guest.rdram(), &ctx, "osFlashSectorEraseThrough_tavrin");
    EXPECT_EQ(ctx.r2, sign_extended(0xFFFFFFFF));
    EXPECT_EQ(region(0, 0x1FF80), std::vector<uint8_t>(0x1FF80, 0));

    tavrin::detail::flash_all_erase_call(guest.rdram(), &ctx, "osFlashAllErase_tavrin");
    EXPECT_EQ(region(0, 131072), std::vector<uint8_t>(131072, 0xFF));
}

TEST_F(Flash, PageWriteAndReadRoundTrip) {
    for (uint32_t i = 0; i < 128; ++i)
        guest.set_byte(0x80200000 + i, static_cast<uint8_t>(i ^ 0x5A));
    ctx.r6 = sign_extended(0x80200000);
    ctx.r7 = sign_extended(0x80003000);
    // Writing takes two calls: this one takes the 128 source bytes from r6 and posts a message to
    // the queue in r7, then flash_write_array_call commits them to the page in r4.
    tavrin::detail::flash_write_buffer_call(guest.rdram(), &ctx);
    auto messages = drain_external_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].target_queue, 0x80003000u);
    EXPECT_TRUE(messages[0].requeue);

    ctx.r4 = 7;
    tavrin::detail::flash_write_array_call(guest.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    const auto page = region(7 * 128, 128);
    for (uint32_t i = 0; i < 128; ++i)
        ASSERT_EQ(page[i], i ^ 0x5A);

    // Read pages 6..8 back to an address that is not word aligned.
    guest.set_word(0x80010010, 3);
    // The page count and the queue are the fifth and sixth arguments, so they are passed on the
    // stack at r29 + 0x10 and r29 + 0x14.
    guest.set_word(0x80010014, 0x80004000);
    ctx.r6 = 6;
    ctx.r7 = sign_extended(0x80300002);
    tavrin::detail::flash_read_array_call(guest.rdram(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    for (uint32_t i = 0; i < 3 * 128; ++i) {
        // Page 7 occupies bytes 128..255 of the result, so i = 130 expects 2 ^ 0x5A; pages 6 and 8
        // were not written and read as zero.
        ASSERT_EQ(guest.byte(0x80300002 + i), (i >= 128 && i < 256) ? ((i - 128) ^ 0x5A) : 0) << i;
    }
    messages = drain_external_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].target_queue, 0x80004000u);
}

TEST_F(Flash, PagesBeyondTheLastStayInsideTheBuffer) {
    for (uint32_t i = 0; i < 128; ++i)
        guest.set_byte(0x80200000 + i, 0x77);
    ctx.r6 = sign_extended(0x80200000);
    tavrin::detail::flash_write_buffer_call(guest.rdram(), &ctx);
    // 1024 is just past the end, and 0xFFFFFFFF * 128 wraps in 32 bits to 0xFFFFFF80, so the page
    // number itself needs a range check.
    for (uint32_t page : {1024u, 5000u, 0xFFFFFFFFu}) {
        ctx.r4 = page;
        tavrin::detail::flash_write_array_call(guest.rdram(), &ctx);
        EXPECT_EQ(ctx.r2, sign_extended(0xFFFFFFFF));
    }
    EXPECT_EQ(region(0, 131072), std::vector<uint8_t>(131072, 0));

    // A read from page 1022 for 0x10000 pages delivers the two pages that exist.
    tavrin::flash_sector_erase(1023);
    // The 0x99 fill shows where the read stops: 128 zeros from page 1022, 128 bytes of 0xFF from
    // the erased page 1023, then untouched guest memory.
    for (uint32_t i = 0; i < 0x200; ++i)
        guest.set_byte(0x80300000 + i, 0x99);
    guest.set_word(0x80010010, 0x10000);
    guest.set_word(0x80010014, 0x80004000);
    ctx.r6 = 1022;
    ctx.r7 = sign_extended(0x80300000);
    tavrin::detail::flash_read_array_call(guest.rdram(), &ctx);
    for (uint32_t i = 0; i < 0x200; ++i)
        ASSERT_EQ(guest.byte(0x80300000 + i), i < 128 ? 0 : (i < 256 ? 0xFF : 0x99)) << i;
    ctx.r6 = 0xFFFFFFFF;
    tavrin::detail::flash_read_array_call(guest.rdram(), &ctx);
    // One message comes from the buffer write and one from each read, so even a read that starts
    // out of range still reports completion to its queue.
    EXPECT_EQ(drain_external_messages().size(), 3u);
}

TEST_F(Flash, WritesReachTheSaveFile) {
    tavrin::flash_all_erase();
    // The file is written in the background, so it can be compared only after the join.
    tavrin::join_save_writer();
    EXPECT_EQ(read_bytes(tavrin::get_save_file_path()), std::vector<uint8_t>(131072, 0xFF));
}

using FlashDeathTest = Flash;

TEST_F(FlashDeathTest, OtherSaveTypeEndsTheProgram) {
    // The threadsafe style runs the test again from the start in a child process, so SetUp selects
    // FlashRam there too before the switch to Sram.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    tavrin::set_save_type(static_cast<uint32_t>(tavrin::SaveType::Sram));
    EXPECT_EXIT(
        tavrin::detail::flash_init(guest.rdram(), &ctx), ::testing::ExitedWithCode(1),
        "Attempted to use FlashRAM saving with other save type\nExiting with exit status '1'. Function "
        "osFlashInit_tavrin, at file libtavrin/src/flash:");
}

} // namespace
