// The memory view set up at boot: the uncached view shares the first 8 MiB of guest
// memory, the rest of that segment is usable, and guard regions lie below.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include "child_process.hpp"
#include "pellvane/glue.hpp"
#include "tavrin/guest_memory.hpp"

namespace {

// Volatile accesses: the two views are one memory, which the compiler cannot know.
uint32_t load(uint8_t* rdram, uint32_t vram) {
    return *reinterpret_cast<volatile uint32_t*>(rdram + tavrin::guest_offset(vram));
}
void store(uint8_t* rdram, uint32_t vram, uint32_t value) {
    *reinterpret_cast<volatile uint32_t*>(rdram + tavrin::guest_offset(vram)) = value;
}

TEST(Mirror, UncachedViewSharesRdramAndGuardsLieBelow) {
    // In a child: the mappings stay for the life of the process.
    const auto result = tavrin::testing::run_in_child([] {
        tavrin::GuestMemory memory;
        if (!memory) _exit(2);
        uint8_t* rdram = memory.get();
        for (uint32_t i = 0; i < 0x800000; i += 0x1000)
            store(rdram, 0x80000000u + i, i ^ 0x5A5A5A5Au);

        pellvane_on_init(rdram, nullptr);

        // Contents survive, and both views show the same memory.
        for (uint32_t i = 0; i < 0x800000; i += 0x1000) {
            if (load(rdram, 0x80000000u + i) != (i ^ 0x5A5A5A5Au)) _exit(3);
            if (load(rdram, 0xA0000000u + i) != (i ^ 0x5A5A5A5Au)) _exit(4);
        }
        store(rdram, 0xA0001234u, 0xCAFEF00Du);
        if (load(rdram, 0x80001234u) != 0xCAFEF00Du) _exit(5);
        store(rdram, 0x807FFFFCu, 0x12345678u);
        if (load(rdram, 0xA07FFFFCu) != 0x12345678u) _exit(6);
        // The rest of the uncached segment is ordinary memory, separate from RDRAM.
        store(rdram, 0xA0800000u, 1);
        store(rdram, 0xBFFFFFFCu, 2);
        if (load(rdram, 0x80800000u) == 1 && load(rdram, 0xA0800000u) != 1) _exit(7);
        // The region just below RDRAM is taken by a guard: a no-replace mapping fails.
        void* below = rdram - pellvane::guard_region_size;
        void* got = mmap(below, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (got != MAP_FAILED) _exit(8);

        // A second boot attempt maps the views again; the guards are already there.
        pellvane_on_init(rdram, nullptr);
        if (load(rdram, 0xA07FFFFCu) != 0x12345678u) _exit(9);
    });
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // Usually all 128 regions of 16 MiB fit below the 4 GiB reservation.
    EXPECT_TRUE(result.err.starts_with("[Pellvane] Guarded ")) << result.err;
    EXPECT_NE(result.err.find(" MB below RDRAM\n[Pellvane] Guarded 0 MB below RDRAM\n"), std::string::npos)
        << result.err;
    unsigned long first = 0;
    ASSERT_EQ(std::sscanf(result.err.c_str(), "[Pellvane] Guarded %lu MB", &first), 1);
    EXPECT_GT(first, 0u);
    EXPECT_LE(first, 2048u);
    EXPECT_EQ(first % 16, 0u);
}

} // namespace
