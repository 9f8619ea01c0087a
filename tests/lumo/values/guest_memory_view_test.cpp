// The bounded view of guest memory: ranges are checked against the readable size read at each
// call, with the end summed in 64 bits.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "Lumo/guest_memory_view.h"

namespace {

TEST(LumoGuestMemoryView, RangesAgainstTheReadableSize) {
    std::vector<uint8_t> block(0x1000);
    std::atomic<uint64_t> size{0x800};
    const Lumo::GuestMemoryView view(block.data(), &size);
    struct Case {
        uint64_t address, length;
        bool inside;
    } cases[] = {
        {0, 0x800, true},           {0x7FC, 4, true},
        {0x7FD, 4, false},                                             // one byte past
        {0x800, 0, true},                                              // empty range at the end
        {0x801, 0, false},          {0x7FFFFFFF, 4, false},            // an extended display-list address
        {0xFFFFFFFF, 1, false},     {4, 0xFFFFFFFFFFFFFFFFull, false}, // a sum that wraps 64 bits
        {0x10, 0xFFFFFFF0u, false},                                    // a sum that wraps 32 bits
    };
    for (const Case& c : cases) {
        uint8_t* p = view.range(c.address, c.length);
        EXPECT_EQ(p != nullptr, c.inside) << std::hex << c.address << "+" << c.length;
        if (p) {
            EXPECT_EQ(p, block.data() + c.address);
        }
    }
    // The cell is read at every check: raising it (the game's memory mirror) opens more.
    EXPECT_EQ(view.range(0x900, 4), nullptr);
    size.store(0x1000);
    EXPECT_EQ(view.range(0x900, 4), block.data() + 0x900);
    EXPECT_EQ(view.readableSize(), 0x1000u);
}

TEST(LumoGuestMemoryView, EmptyViewRefusesEverything) {
    const Lumo::GuestMemoryView view;
    EXPECT_FALSE(view);
    EXPECT_EQ(view.range(0, 0), nullptr);
    EXPECT_EQ(view.range(0, 4), nullptr);
    EXPECT_EQ(view.readableSize(), 0u);
}

} // namespace
