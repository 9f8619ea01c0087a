// Transfers of framebuffer bytes between guest memory and console byte order, checked against
// the runtime's own byte-by-byte copies, with guard bytes around every write.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <vector>

#include "Lumo/framebuffer.h"
#include "fake_native_target.h"
#include "tavrin/guest_memory.hpp"

namespace {

using Lumo::Framebuffer;
using lumo_test::NativeTargetLog;

// The runtime's copy functions take virtual addresses in the directly mapped KSEG0 segment, while
// the Lumo functions take plain offsets into guest memory. Adding this base makes both name the
// same byte.
constexpr uint32_t Kseg0 = 0x80000000u;

// A fixed seed gives the same bytes on every run, so a failure can be reproduced.
std::vector<uint8_t> patterned(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (uint8_t& b : v)
        b = uint8_t(rng());
    return v;
}

TEST(LumoRamTransfer, WordSwapMatchesAScalarSwapAtEverySize) {
    // Zero must write nothing, and the sizes on both sides of 8, 16 and 32 exercise block
    // boundaries and leftover words.
    for (size_t words : {0, 1, 3, 7, 8, 15, 16, 17, 31, 32, 33, 100, 1000}) {
        // The three spare bytes leave room for reading from an odd source offset.
        const auto source = patterned(words * 4 + 3, uint32_t(words));
        for (size_t offset : {0, 1, 3}) {
            std::vector<uint8_t> out(words * 4 + 8, 0xEE);
            // The destination starts at 0, 1 or 3 and the source at 0, 1 or 1, so neither pointer
            // may be assumed aligned, nor the two equally misaligned.
            Lumo::swapWords(out.data() + offset, source.data() + offset % 2, words);
            for (size_t i = 0; i < words * 4; ++i) {
                // i ^ 3 reverses the bytes within each group of four: 0 pairs with 3, and 1 with
                // 2. The offset is added after the xor because words are counted from the pointers
                // given, not from aligned addresses.
                ASSERT_EQ(out[offset + i], source[offset % 2 + (i ^ 3)]) << words << " " << i;
            }
            for (size_t i = 0; i < offset; ++i)
                EXPECT_EQ(out[i], 0xEE);
            for (size_t i = offset + words * 4; i < out.size(); ++i)
                EXPECT_EQ(out[i], 0xEE);
        }
    }
    // In place.
    auto v = patterned(64, 9);
    // The swap overwrites its own input, so the original has to be kept for the comparison.
    const auto copy = v;
    Lumo::swapWords(v.data(), v.data(), 16);
    for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(v[i], copy[i ^ 3]);
}

// Guest memory holds each word byte-reversed, so the console byte at address a sits at index a ^
// 3. Eight addresses cover every alignment twice, and lengths from 0 to 41 cover partial words at
// either end.
TEST(LumoRamTransfer, ReadsAndWritesFollowTheConsoleAddressOfEveryByte) {
    const auto guest = patterned(256, 1);
    for (uint32_t address = 16; address < 24; ++address) {
        for (uint32_t n = 0; n <= 41; ++n) {
            // Read: console bytes from guest memory.
            std::vector<uint8_t> expected(n), got(n + 1, 0xEE);
            tavrin::copy_from_guest(guest.data(), Kseg0 + address, expected);
            // The source is given as a word-aligned pointer plus a lead of 0 to 3 bytes. For
            // address 18 that is guest + 16 with lead 2, and the first console byte lies at index
            // 17, below the address itself, which is why the pointer is rounded down.
            Lumo::readConsoleBytes(got.data(),
                                   Lumo::RAMImageSource{guest.data() + (address & ~3u), address & 3u}, n);
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), got.begin())) << address << "+" << n;
            EXPECT_EQ(got[n], 0xEE);

            // Write: only [address, address + n) changes, every byte at its console address.
            const auto bytes = patterned(n, address * 100 + n);
            auto reference = guest;
            auto written = guest;
            tavrin::copy_to_guest(reference.data(), Kseg0 + address, bytes);
            Lumo::writeConsoleBytes(written.data(), address, bytes.data(), n);
            // Comparing the whole block also catches stray writes before or after the range.
            ASSERT_EQ(written, reference) << address << "+" << n;
        }
    }
}

struct Guest {
    std::vector<uint8_t> block = patterned(0x10000, 7);
    // Only the first half of the block counts as readable. Accesses past 0x8000 still land in real
    // storage, so a missed limit shows up as a failed check instead of a crash.
    std::atomic<uint64_t> readable{0x8000};
    // The view points at the two members above. Members are initialised in declaration order, so
    // it has to stay last.
    Lumo::GuestMemoryView view{block.data(), &readable};
};

// The framebuffer owns the fake target, and the test keeps its own share of the log to inspect the
// calls afterwards.
std::unique_ptr<Framebuffer> framebufferWithFake(std::shared_ptr<NativeTargetLog> log, uint32_t address,
                                                 uint8_t siz, uint32_t width, uint32_t height) {
    auto fb = std::make_unique<Framebuffer>();
    fb->address = address;
    fb->siz = siz;
    fb->width = width;
    fb->height = height;
    // The end address is exclusive: three 16-bit pixels by 8 rows at 0x1000 is 6 * 8 = 48 bytes,
    // ending at 0x1030.
    fb->endAddress = address + Framebuffer::rowBytes(width, siz) * height;
    fb->nativeTarget = std::make_unique<lumo_test::FakeNativeTarget>(log);
    return fb;
}

TEST(LumoRamTransfer, WriteToRAMChangesExactlyTheRowsWritten) {
    struct Case {
        const char* what;
        uint32_t address;
        uint8_t siz;
        uint32_t width, firstRow, endRow;
    } cases[] = {
        {"two 16-bit pixels: one word", 0x1000, 2, 2, 0, 1},
        {"one 16-bit pixel: half a word", 0x1000, 2, 1, 0, 1},
        {"one 16-bit pixel at an odd row", 0x1000, 2, 1, 3, 4},
        {"odd width, odd first row (unaligned start)", 0x1000, 2, 3, 1, 4},
        {"odd width, length 4k + 2", 0x1000, 2, 5, 0, 1},
        {"32-bit rows", 0x2000, 3, 7, 2, 9},
        {"8-bit odd width", 0x3001, 1, 13, 1, 6},
        {"unaligned framebuffer address", 0x4002, 2, 9, 0, 3},
        {"320 x 8 rows at 16 bits", 0x5000, 2, 320, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Guest g;
        auto log = std::make_shared<NativeTargetLog>();
        auto fb = framebufferWithFake(log, c.address, c.siz, c.width, c.endRow);
        const uint32_t rb = Framebuffer::rowBytes(c.width, c.siz);
        // For width 3 at 16 bits and rows 1 to 4, a row is 6 bytes and n is 18. The write then
        // starts at 0x1006, in the middle of a word.
        const uint32_t n = rb * (c.endRow - c.firstRow);
        std::vector<uint8_t> readback(n);
        // The fake's bytes depend on their position from row 0, so a read-back starting at the
        // wrong row would give different data.
        for (uint32_t i = 0; i < n; ++i)
            readback[i] = NativeTargetLog::readbackByte(c.firstRow * rb + i);
        auto reference = g.block;
        tavrin::copy_to_guest(reference.data(), Kseg0 + c.address + c.firstRow * rb, readback);
        ASSERT_TRUE(fb->writeToRAM(g.view, c.address, c.width, c.firstRow, c.endRow));
        EXPECT_EQ(g.block, reference);
        // The last pixel written holds the read-back bytes.
        const uint32_t last = c.address + c.firstRow * rb + n - 1;
        // For a single 16-bit pixel at 0x1000 the last console byte is 0x1001, which is stored at
        // index 0x1002.
        EXPECT_EQ(g.block[last ^ 3u], readback.back());
    }
}

TEST(LumoRamTransfer, WriteToRAMRefusesWhatItCannotWrite) {
    Guest g;
    const auto before = g.block;
    auto log = std::make_shared<NativeTargetLog>();
    auto fb = framebufferWithFake(log, 0x7F00, 2, 64, 4); // 128 bytes a row: rows 2.. pass 0x8000
    // Two rows end exactly at 0x8000, which is still allowed because the limit is exclusive.
    EXPECT_TRUE(fb->writeToRAM(g.view, 0x7F00, 64, 0, 2));
    // The snapshot is taken after the accepted write, so the later comparison covers the refused
    // ones alone.
    auto afterTwoRows = g.block;
    // Rows 1 and 2 would end at 0x8080, so the whole request is refused.
    EXPECT_FALSE(fb->writeToRAM(g.view, 0x7F00, 64, 1, 3));
    EXPECT_FALSE(fb->writeToRAM(g.view, 0x7FFFFFF0u, 64, 0, 1)); // an extended display-list address
    EXPECT_FALSE(fb->writeToRAM(g.view, 0x7F00, 64, 2, 2));      // no rows
    EXPECT_EQ(g.block, afterTwoRows);
    Framebuffer bare;
    bare.siz = 2;
    EXPECT_FALSE(bare.writeToRAM(g.view, 0x100, 4, 0, 1)); // no native target
    // This shows that the accepted write did change memory, so the equality above is not met by a
    // function that does nothing.
    EXPECT_NE(before, afterTwoRows);
}

TEST(LumoRamTransfer, UploadsHandOverConsoleByteOrder) {
    Guest g;
    auto log = std::make_shared<NativeTargetLog>();
    Lumo::FramebufferGPUContext gpu;
    Lumo::FramebufferChangePool pool;

    // From guest memory: an odd-width 16-bit framebuffer from an odd row (unaligned start).
    auto fb = framebufferWithFake(log, 0x1000, 2, 3, 8);
    const uint32_t rb = 6;
    // Row 3 starts at 0x1012, two bytes into a word, so the source carries a lead of 2.
    const auto source = Lumo::RAMImageSource::fromGuest(g.view, 0x1000 + 3 * rb, rb * 4);
    ASSERT_TRUE(source);
    // This is the change count the fake reports for the upload. A non-zero count makes
    // uploadRAMToPool return the pool entry it filled.
    log->scriptedCounts = {5};
    auto* entry = fb->uploadRAMToPool(gpu, pool, Framebuffer::UsageColor, 0, source, 3, 4);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(log->uploads.size(), 1u);
    const auto& up = log->uploads[0];
    EXPECT_EQ(up.image.size(), rb * 4);
    std::vector<uint8_t> expected(rb * 4);
    tavrin::copy_from_guest(g.block.data(), Kseg0 + 0x1000 + 3 * rb, expected);
    EXPECT_EQ(up.image, expected);
    // uploadRAMToPool asks for a full upload by itself, whereas uploadRAMImage further down takes
    // that flag from its caller.
    EXPECT_TRUE(up.forceFull);
    EXPECT_EQ(up.firstRow, 3u);
    EXPECT_EQ(up.height, 4u);
    EXPECT_FALSE(up.change.depth);
    EXPECT_EQ(entry->requestedHeight, 4u);

    // A report of no change gives no entry.
    log->scriptedCounts = {0};
    EXPECT_EQ(fb->uploadRAMToPool(gpu, pool, Framebuffer::UsageDepth, 5, source, 3, 4), nullptr);
    // The upload itself still took place. Only its result was dropped, and the usage decided that
    // it went out as depth.
    EXPECT_TRUE(log->uploads.back().change.depth);

    // Beyond the readable part there is no source at all.
    EXPECT_FALSE(Lumo::RAMImageSource::fromGuest(g.view, 0x7FF0, 0x20));
    EXPECT_EQ(fb->uploadRAMToPool(gpu, pool, Framebuffer::UsageColor, 0, Lumo::RAMImageSource{}, 0, 1),
              nullptr);

    // From a workload's RAM image buffer, including an unaligned framebuffer address.
    for (uint32_t address : {0x2000u, 0x2002u}) {
        SCOPED_TRACE(address);
        auto f = framebufferWithFake(log, address, 2, 3, 5);
        Lumo::FramebufferRAMBuffer buffer;
        // As the manager copies it: the whole words holding the image.
        const uint32_t first = address & ~3u;
        // Five rows of 6 bytes make 30. Both addresses come to 32 bytes: (0 + 33) and (2 + 33),
        // each rounded down to a multiple of four.
        const uint32_t bytes = ((address & 3u) + 30 + 3) & ~3u;
        // The entry keeps the exact address while the bytes start at the rounded one, so the low
        // two address bits tell where the image begins in the first word.
        buffer.append(2, address, g.block.data() + first, bytes);
        log->scriptedCounts = {1};
        ASSERT_NE(f->uploadFromRAMBuffer(gpu, buffer, pool, Framebuffer::UsageColor, 0, 4, 0, 5), nullptr);
        std::vector<uint8_t> want(30);
        tavrin::copy_from_guest(g.block.data(), Kseg0 + address, want);
        EXPECT_EQ(log->uploads.back().image, want);
        // An earlier operation index, a later first row, or more rows than stored: nothing.
        EXPECT_EQ(f->uploadFromRAMBuffer(gpu, buffer, pool, Framebuffer::UsageColor, 0, 1, 0, 5), nullptr);
        EXPECT_EQ(f->uploadFromRAMBuffer(gpu, buffer, pool, Framebuffer::UsageColor, 0, 4, 1, 4), nullptr);
        // Six rows need 36 bytes, more than the 32 stored.
        EXPECT_EQ(f->uploadFromRAMBuffer(gpu, buffer, pool, Framebuffer::UsageColor, 0, 4, 0, 6), nullptr);
    }

    // uploadRAMImage passes the flag and the pool entry's view through, and returns the count.
    Lumo::FramebufferChangePool::Entry* e = pool.use(nullptr, false, 3, 8, false);
    log->scriptedCounts = {17};
    EXPECT_EQ(fb->uploadRAMImage(gpu, *e, source, 3, 4, 2, false), 17u);
    EXPECT_FALSE(log->uploads.back().forceFull);
    EXPECT_EQ(log->uploads.back().fmt, 2);

    // Read-back passes the framebuffer's siz and dominant dither mode.
    fb->ditherCounters[3] = 4;
    // Read-back takes a first and an end row, here 1 and 7, whereas the uploads above take a first
    // row and a number of rows.
    fb->readBack(gpu, nullptr, 3, 1, 7, 0, 99);
    ASSERT_EQ(log->readbacks.size(), 1u);
    EXPECT_EQ(log->readbacks[0].siz, 2);
    EXPECT_EQ(log->readbacks[0].ditherPattern, 3u);
    EXPECT_EQ(log->readbacks[0].ditherSeed, 99u);
    EXPECT_EQ(log->readbacks[0].firstRow, 1u);
    EXPECT_EQ(log->readbacks[0].endRow, 7u);
}

// Entries are matched by allocated size, rounded up to multiples of 32, and by kind. They stay in
// the pool when released, so ids never go back and reuse needs no new allocation.
TEST(LumoFramebufferChangePool, ReuseBookkeeping) {
    Lumo::FramebufferChangePool pool;
    EXPECT_EQ(Lumo::FramebufferChangePool::allocationSize(1), 32u);
    EXPECT_EQ(Lumo::FramebufferChangePool::allocationSize(32), 32u);
    EXPECT_EQ(Lumo::FramebufferChangePool::allocationSize(33), 64u);
    // A zero width or height gives no entry and uses up no id: the first real entry below still
    // gets id 1.
    EXPECT_EQ(pool.use(nullptr, false, 0, 10, false), nullptr);
    EXPECT_EQ(pool.use(nullptr, false, 10, 0, false), nullptr);

    auto* a = pool.use(nullptr, false, 300, 230, false);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->id, 1u);
    EXPECT_EQ(a->allocatedWidth, 320u);
    EXPECT_EQ(a->allocatedHeight, 256u);
    auto* b = pool.use(nullptr, false, 320, 240, false); // a is in use
    EXPECT_EQ(b->id, 2u);
    pool.release(1);
    pool.release(77); // unknown: nothing
    auto* c = pool.use(nullptr, false, 320, 240, false);
    // 300 x 230 and 320 x 240 both round to 320 x 256, so the released entry fits. Only its
    // requested size is updated. The pointer still matches, so adding b did not move a.
    EXPECT_EQ(c, a);
    EXPECT_EQ(c->requestedHeight, 240u);
    auto* d = pool.use(nullptr, true, 320, 240, false); // depth: another entry
    EXPECT_EQ(d->id, 3u);
    EXPECT_EQ(pool.find(3), d);
    EXPECT_EQ(pool.find(4), nullptr);
    pool.reset();
    // reset() frees every entry without removing it, so the ids can still be found.
    for (uint64_t id = 1; id <= 3; ++id)
        EXPECT_FALSE(pool.find(id)->inUse);
    // Scanned in id order: the first free entry of that size is the lowest id.
    EXPECT_EQ(pool.use(nullptr, false, 310, 250, false)->id, 1u);
    EXPECT_EQ(pool.use(nullptr, false, 310, 250, false)->id, 2u);
    // Both requests were served from the existing colour entries, so the pool did not grow.
    EXPECT_EQ(pool.size(), 3u);
}

} // namespace
