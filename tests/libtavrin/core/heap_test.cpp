// The guest heap: placement, fragment sizes, coalescing, diagnostics, the exports.
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/heap.hpp"
#include "tavrin/overlays.hpp"

namespace {

namespace heap = tavrin::heap;

// An allocator on a host buffer, for tests that need a small arena.
struct LocalHeap {
    // The alignment of 16 is needed because initialise refuses a start that is only 8-aligned.
    // Tests pass 160 plus a power of two: 160 bytes go to the instance, and the rest is an arena
    // of exactly that power.
    explicit LocalHeap(size_t size)
        : storage(static_cast<uint8_t*>(std::aligned_alloc(16, size))), size(size) {
        instance = heap::initialise(storage, size);
    }
    // Only the buffer is freed and the instance gets no teardown call, so neither it nor its
    // blocks may be used after this object is gone.
    ~LocalHeap() { std::free(storage); }
    uint8_t* storage;
    size_t size;
    heap::Instance* instance;
};

TEST(GuestHeapAllocator, InitialiseRefusesUnusableRegions) {
    alignas(16) static uint8_t buffer[512];
    EXPECT_EQ(heap::initialise(nullptr, 512), nullptr);
    // The range buffer + 8 to buffer + 264 lies within the array and is large enough, so alignment
    // is the only ground for refusal.
    EXPECT_EQ(heap::initialise(buffer + 8, 256), nullptr);
    // The smallest usable region is 192 bytes, 160 for the instance and one 32-byte fragment, so
    // one byte less must fail.
    EXPECT_EQ(heap::initialise(buffer, 191), nullptr);
    heap::Instance* h = heap::initialise(buffer, 192);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(heap::diagnostics(h).arena_size, 32u);
    EXPECT_TRUE(heap::check_invariants(h));
    // 511 bytes: (511 - 160) rounded down to a multiple of 32.
    EXPECT_EQ(heap::diagnostics(heap::initialise(buffer, 511)).arena_size, 320u);
}

// A fragment holds the request plus 16 bytes, rounded up to a power of two and at least 32. For
// example 48 + 16 = 64 fits exactly, while 49 + 16 = 65 needs 128.
TEST(GuestHeapAllocator, RequestsTakePowerOfTwoFragments) {
    struct Case {
        uint32_t amount, fragment;
    };
    for (Case c : {Case{1, 32}, Case{16, 32}, Case{17, 64}, Case{48, 64}, Case{49, 128}, Case{100, 128},
                   Case{4080, 4096}, Case{4081, 8192}}) {
        // Each case gets a fresh heap, so in_use and largest_request describe this one request
        // alone.
        LocalHeap local(160 + 65536);
        void* p = heap::allocate(local.instance, c.amount);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        const auto d = heap::diagnostics(local.instance);
        EXPECT_EQ(d.in_use, c.fragment) << c.amount;
        EXPECT_EQ(d.largest_request, c.amount);
        EXPECT_EQ(heap::fragment_size_for(c.amount), c.fragment);
        EXPECT_TRUE(heap::check_invariants(local.instance));
    }
}

TEST(GuestHeapAllocator, FreedNeighboursMergeBackIntoOneFragment) {
    // The middle block is released second in both orders, so merging is tried starting from either
    // end of the used range.
    for (bool reverse : {false, true}) {
        LocalHeap local(160 + 4096);
        heap::Instance* h = local.instance;
        void* a = heap::allocate(h, 100);
        void* b = heap::allocate(h, 1000);
        void* c = heap::allocate(h, 10);
        ASSERT_TRUE(a && b && c);
        heap::release(h, reverse ? c : a);
        heap::release(h, b);
        heap::release(h, reverse ? a : c);
        EXPECT_EQ(heap::diagnostics(h).in_use, 0u);
        // The peak stays after the releases. With 16 bytes added, the requests of 100, 1000 and 10
        // take 128, 1024 and 32, all live at once.
        EXPECT_EQ(heap::diagnostics(h).max_in_use, 128u + 1024u + 32u);
        EXPECT_TRUE(heap::check_invariants(h));
        // Only a single fragment of the whole capacity serves this request.
        void* all = heap::allocate(h, 4096 - 16);
        // A fragment of the whole capacity can only begin at the start of the arena, which is also
        // where the first block was placed.
        EXPECT_EQ(all, a) << (reverse ? "reverse" : "forward");
    }
}

TEST(GuestHeapAllocator, ZeroAndOversizedRequestsFail) {
    LocalHeap local(160 + 4096);
    heap::Instance* h = local.instance;
    EXPECT_EQ(heap::allocate(h, 0), nullptr);
    // A zero request returns null but does not count as a failure, unlike the two requests below.
    EXPECT_EQ(heap::diagnostics(h).failed_requests, 0u);
    // This asks for 4081 bytes, and 4081 + 16 = 4097 is one more than the arena holds.
    EXPECT_EQ(heap::allocate(h, 4096 - 15), nullptr);
    // Adding 16 to this amount in 32 bits would wrap to 15 and look like a tiny request, so it
    // must be refused before any such wrap.
    EXPECT_EQ(heap::allocate(h, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(heap::diagnostics(h).failed_requests, 2u);
    // The largest request is recorded even when it could not be served.
    EXPECT_EQ(heap::diagnostics(h).largest_request, 0xFFFFFFFFu);
    EXPECT_TRUE(heap::check_invariants(h));
    // Exhaustion.
    void* half = heap::allocate(h, 2048 - 16);
    ASSERT_NE(half, nullptr);
    // The first block took a 2048-byte fragment. This one needs 2048 + 16 = 2064, hence a 4096
    // fragment, and only half the arena is left.
    EXPECT_EQ(heap::allocate(h, 2048), nullptr);
    EXPECT_EQ(heap::diagnostics(h).failed_requests, 3u);
}

TEST(GuestHeapAllocator, ForeignAndDoubleFreesAreRefused) {
    LocalHeap local(160 + 4096);
    heap::Instance* h = local.instance;
    uint8_t* a = static_cast<uint8_t*>(heap::allocate(h, 40));
    uint8_t* b = static_cast<uint8_t*>(heap::allocate(h, 40));
    // Releasing null happens before stderr is captured, so the message check below says nothing
    // about it.
    heap::release(h, nullptr);
    heap::release(h, a);
    testing::internal::CaptureStderr();
    heap::release(h, a);                    // twice
    heap::release(h, b + 16);               // inside a block
    heap::release(h, local.storage + 8192); // past the heap
    // Only the presence of some message is checked, not its wording or how many there were.
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    // Requests of 40 take 64-byte fragments. The first is free and the second is still in use, so
    // a refused release must not lower this count.
    EXPECT_EQ(heap::diagnostics(h).in_use, 64u);
    EXPECT_TRUE(heap::check_invariants(h));
    // Getting the same address again shows that the second release of it did not disturb the list
    // of free fragments.
    EXPECT_EQ(heap::allocate(h, 40), a);
}

TEST(GuestHeapAllocator, RandomTrafficKeepsBlocksDisjointAndIntact) {
    LocalHeap local(160 + (1u << 20));
    heap::Instance* h = local.instance;
    std::mt19937 random(77);
    struct Block {
        uint32_t size;
        uint8_t fill;
    };
    // Keyed by address, so the neighbours of a new block can be found by an ordered lookup.
    std::map<uint8_t*, Block> live;
    auto verify = [&](uint8_t* p, const Block& b) {
        for (uint32_t i = 0; i < b.size; ++i)
            if (p[i] != b.fill) return false;
        return true;
    };
    for (int step = 0; step < 20000; ++step) {
        // Allocation is chosen 55 times in 100, so the number of live blocks tends to grow while
        // holes keep appearing between them. An empty map forces an allocation, as there is
        // nothing to release.
        if (live.empty() || random() % 100 < 55) {
            // About one request in eight may reach 16384 bytes and the others stop at 256. The
            // added 1 keeps zero out, since a zero request returns null by design.
            const uint32_t size = 1 + random() % (random() % 8 == 0 ? 16384 : 256);
            auto* p = static_cast<uint8_t*>(heap::allocate(h, size));
            // Null is a legal answer when no fragment is large enough, so the step is skipped
            // rather than failed.
            if (!p) continue;
            const Block b{size, static_cast<uint8_t>(random())};
            std::memset(p, b.fill, size);
            // Neighbours in address order do not overlap the new block.
            auto next = live.lower_bound(p);
            // The new block is not in the map yet, so this is the first live block at or above it.
            // If the same address were handed out twice, the check would fail too.
            if (next != live.end()) {
                ASSERT_LE(p + size, next->first);
            }
            if (next != live.begin()) {
                ASSERT_LE(std::prev(next)->first + std::prev(next)->second.size, p);
            }
            live.emplace(p, b);
        } else {
            auto it = live.begin();
            std::advance(it, random() % live.size());
            // The fill is checked just before release, so damage done by any allocation or release
            // since the block was filled shows here.
            ASSERT_TRUE(verify(it->first, it->second)) << "block overwritten at step " << step;
            heap::release(h, it->first);
            live.erase(it);
        }
        if (step % 2000 == 0) {
            ASSERT_TRUE(heap::check_invariants(h)) << step;
        }
    }
    for (auto& [p, b] : live) {
        ASSERT_TRUE(verify(p, b));
        heap::release(h, p);
    }
    EXPECT_EQ(heap::diagnostics(h).in_use, 0u);
    // The request plus 16 is exactly the arena size, so it succeeds only if no split is left.
    EXPECT_NE(heap::allocate(h, (1u << 20) - 16), nullptr) << "everything merged back";
}

class GuestHeapTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(memory); }
    tavrin::GuestMemory memory;
    // Initialised from the member above, so the declaration order of the two must stay.
    uint8_t* rdram = memory.get();
};

TEST_F(GuestHeapTest, PlacedAfterTheModCodeUpToTheWritableEnd) {
    testing::internal::CaptureStdout();
    // The start is rounded up to 16 and counted from 0x80000000, giving 0x01234570. Adding the
    // printed size 0x1EDCBA90 reaches 0x20000000, the end of the writable range.
    ASSERT_TRUE(tavrin::init_heap(rdram, 0x81234567));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Initializing tavrin heap at offset 0x01234570 with size 0x1EDCBA90\n");
    EXPECT_EQ(tavrin::heap_start_offset(), 0x01234570u);
    EXPECT_EQ(tavrin::heap_diagnostics(rdram).arena_size, (0x1EDCBA90u - 160u) & ~31u);

    void* p = tavrin::alloc(rdram, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(static_cast<uint8_t*>(p), rdram + 0x01234570 + 160);
    EXPECT_EQ(tavrin::heap_diagnostics(rdram).in_use, 128u);
    EXPECT_EQ(tavrin::heap_diagnostics(rdram).largest_request, 100u);
    tavrin::free(rdram, p);
    tavrin::free(rdram, nullptr);
    EXPECT_EQ(tavrin::heap_diagnostics(rdram).in_use, 0u);
}

TEST_F(GuestHeapTest, AStartPastTheWritableMemoryFailsClearly) {
    // The cases are the exact end, a start with only 16 bytes left, one whose rounding up to 16
    // would wrap past 32 bits to zero, and one below 0x80000000.
    for (uint32_t vram : {0xA0000000u, 0x9FFFFFF0u, 0xFFFFFFF8u, 0x7FFFFFF0u}) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(tavrin::init_heap(rdram, vram)) << std::hex << vram;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_NE(testing::internal::GetCapturedStderr().find("Cannot place the tavrin heap"),
                  std::string::npos);
        EXPECT_EQ(tavrin::alloc(rdram, 16), nullptr);
    }
    // The last start that still holds the instance and one fragment.
    testing::internal::CaptureStdout();
    // From here to 0xA0000000 there are 0xC0 = 192 bytes, 160 for the instance and 32 for a
    // fragment, which the 16-byte request below fills completely.
    EXPECT_TRUE(tavrin::init_heap(rdram, 0x9FFFFF40));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(tavrin::alloc(rdram, 16), nullptr);
}

TEST_F(GuestHeapTest, ExportsSpeakConsoleAddresses) {
    // An export name keeps the first function registered for it, so leftovers must be cleared
    // before registering.
    tavrin::reset_section_registries();
    tavrin::register_heap_exports();
    tavrin_func_t* alloc_export = tavrin::get_base_export("tavrin_alloc");
    tavrin_func_t* free_export = tavrin::get_base_export("tavrin_free");
    ASSERT_TRUE(alloc_export && free_export);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(tavrin::init_heap(rdram, 0x81000000));
    testing::internal::GetCapturedStdout();

    tavrin_context ctx;
    tavrin::reset_context(ctx);
    ctx.r4 = 0xFFFFFFFF00000020ull; // only the low word is the size
    alloc_export(rdram, &ctx);
    const gpr block = ctx.r2;
    EXPECT_EQ(block >> 32, 0xFFFFFFFFu) << "sign-extended console address";
    EXPECT_EQ(block % 16, 0u);
    EXPECT_GT(static_cast<uint32_t>(block), 0x81000000u + 160);
    MEM_W(block, 0) = 0x1234; // translated code can use it
    // The low word asks for 32 bytes, and 32 + 16 = 48 rounds up to 64. Using the full register
    // would have asked for far more.
    EXPECT_EQ(tavrin::heap_diagnostics(rdram).in_use, 64u);

    ctx.r4 = 0;
    alloc_export(rdram, &ctx);
    // A failed request must give address 0, not a host null converted into some console address.
    EXPECT_EQ(ctx.r2, 0u);
    ctx.r4 = 0;
    // Address 0 must likewise be taken as null and ignored, not converted into a pointer into
    // guest memory.
    free_export(rdram, &ctx);
    ctx.r4 = block;
    free_export(rdram, &ctx);
    EXPECT_EQ(tavrin::heap_diagnostics(rdram).in_use, 0u);
    EXPECT_EQ(tavrin::heap_diagnostics(rdram).failed_requests, 0u);
    tavrin::reset_section_registries();
}

} // namespace
