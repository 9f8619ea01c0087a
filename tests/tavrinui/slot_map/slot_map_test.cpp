// The paged generational slot map behind context and resource keys.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tavrinui/slot_map.hpp"
#include "tavrinui_testing.hpp"

namespace {

using tavrinui::SlotMap;

// Counts live instances, so that every construction has its destruction.
struct Tracked {
    // Shared by all instances. Only the int constructor raises it while the destructor lowers it,
    // so the counts hold only when the map builds values in place from an int and makes no copies
    // of them.
    static inline int live = 0;
    int value;
    explicit Tracked(int v = 0) : value(v) { ++live; }
    ~Tracked() { --live; }
};

// A key holds the slot index in its low 20 bits and the generation from bit 20 up. The first key
// is generation 1 of slot 0, and index 4096 is 0x1000, the first slot of page 1, as a page has
// 4096 slots.
TEST(SlotMapKeys, FreshKeysCountUpPageByPage) {
    SlotMap<int> map;
    EXPECT_EQ(map.insert(1), 0x00100000u);
    EXPECT_EQ(map.insert(2), 0x00100001u);
    for (int i = 2; i < 4096; ++i)
        map.insert(i);
    EXPECT_EQ(map.page_count(), 1u);
    EXPECT_EQ(map.insert(4096), 0x00101000u); // the 4097th opens page 1
    EXPECT_EQ(map.page_count(), 2u);
    EXPECT_EQ(*map.find(0x00101000u), 4096);
    EXPECT_EQ(*map.find(0x00100001u), 2);
}

TEST(SlotMapKeys, EraseQueuesTheNextGeneration) {
    SlotMap<int> map;
    const uint32_t first = map.insert(7);
    EXPECT_TRUE(map.erase(first));
    EXPECT_EQ(map.queued_key_count(), 1u);
    EXPECT_EQ(map.find(first), nullptr);
    EXPECT_EQ(map.find(0x00200000u), nullptr); // queued, not live
    EXPECT_FALSE(map.erase(first));
    EXPECT_FALSE(map.erase(0x00200000u));
    // The queued key is the one handed out once it is reused: 64 more make 65 queued.
    for (int i = 0; i < 64; ++i)
        map.erase(map.insert(i));
    // Slot 0 was queued first, so it is the oldest. Each insert in the loop saw at most 64 queued
    // keys and took a fresh slot; with 65 queued this one gets slot 0 back as generation 2.
    EXPECT_EQ(map.insert(99), 0x00200000u);
}

TEST(SlotMapKeys, ReuseWaitsForMoreThan64QueuedKeys) {
    SlotMap<int> map;
    std::vector<uint32_t> keys;
    for (int i = 0; i < 65; ++i)
        keys.push_back(map.insert(i));
    for (int i = 0; i < 64; ++i)
        map.erase(keys[i]);
    ASSERT_EQ(map.queued_key_count(), 64u);
    EXPECT_EQ(map.insert(100), 65u | (1u << 20)); // fresh slot 65
    map.erase(keys[64]);
    ASSERT_EQ(map.queued_key_count(), 65u);
    EXPECT_EQ(map.insert(101), keys[0] + (1u << 20)); // the oldest queued key, generation 2
    EXPECT_EQ(map.queued_key_count(), 64u);
    EXPECT_EQ(*map.find(keys[0] + (1u << 20)), 101);
}

TEST(SlotMapKeys, ClearStartsOver) {
    SlotMap<Tracked> map;
    for (int i = 0; i < 5000; ++i)
        map.insert(i);
    map.erase(0x00100003u);
    EXPECT_EQ(Tracked::live, 4999);
    map.clear();
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(map.page_count(), 0u);
    EXPECT_EQ(map.queued_key_count(), 0u);
    // Generations start over too. This is the same key the first insert got before the clear, so a
    // key kept from before a clear can match a new value.
    EXPECT_EQ(map.insert(1), 0x00100000u);
}

TEST(SlotMapKeys, FlagBitsAreIgnoredAndLiveKeysAreInIndexOrder) {
    SlotMap<int> map;
    const uint32_t a = map.insert(1);
    const uint32_t b = map.insert(2);
    const uint32_t c = map.insert(3);
    EXPECT_EQ(map.find(b | 0x40000000u), map.find(b));
    EXPECT_EQ(map.find(b | 0x80000000u), map.find(b));
    EXPECT_EQ(map.find(b | 0xC0000000u), map.find(b));
    map.erase(b);
    EXPECT_EQ(map.live_keys(), (std::vector<uint32_t>{a, c}));
    for (int i = 0; i < 64; ++i)
        map.erase(map.insert(i)); // 65 queued: b's slot comes back next
    const uint32_t b2 = map.insert(4);
    EXPECT_EQ(b2 & 0xFFFFF, b & 0xFFFFF);
    // b2 is 0x00200001 and c is 0x00100002. b2 comes first because its index is lower, although
    // the whole key is larger.
    EXPECT_EQ(map.live_keys(), (std::vector<uint32_t>{a, b2, c}));
    EXPECT_TRUE(SlotMap<int>().live_keys().empty());
}

TEST(SlotMapKeys, InvalidKeysFindNothing) {
    SlotMap<int> empty;
    SlotMap<int> map;
    for (int i = 0; i < 10; ++i)
        map.insert(i);
    struct Case {
        const char* what;
        SlotMap<int>* map;
        uint32_t key;
    };
    // With the flag bits masked off, -1 is generation 1023 of index 0xFFFFF, far past the one page
    // in use. 0x0010000A is index 10, one past the ten values, and 0x00200001 names live slot 1
    // with a generation it has not reached.
    const Case cases[] = {
        {"-1", &map, 0xFFFFFFFFu},
        {"-2", &map, 0xFFFFFFFEu},
        {"index 0 in an empty map", &empty, 0x00100000u},
        {"index above the highest", &map, 0x0010000Au},
        {"page beyond the last", &map, 0x00101000u},
        {"generation 0", &map, 0x00000001u},
        {"wrong generation", &map, 0x00200001u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.map->find(c.key), nullptr) << c.what;
        EXPECT_FALSE(c.map->erase(c.key)) << c.what;
    }
}

TEST(SlotMapKeys, ASlotIsRetiredBeforeItsGenerationWraps) {
    SlotMap<int> map;
    uint32_t key = map.insert(0);
    ASSERT_EQ(key, 0x00100000u);
    // Keep 65 other keys queued so that every insert reuses the oldest one.
    std::vector<uint32_t> others;
    for (int i = 0; i < 65; ++i)
        others.push_back(map.insert(i));
    map.erase(key);
    for (uint32_t other : others)
        map.erase(other);
    int erasures = 0;
    bool saw_generation_zero = false;
    // Slot 0 comes round once in 66 inserts, so its 1022 returns take about 67,500 rounds, well
    // inside the limit. The erasure bound is one above the expected count, so that one return too
    // many would show.
    for (int round = 0; round < 200000 && erasures < 1023; ++round) {
        const uint32_t next = map.insert(round);
        if ((next & 0x3FF00000u) == 0) saw_generation_zero = true;
        if ((next & 0xFFFFF) == 0) {
            ++erasures;
            key = next;
        }
        map.erase(next);
    }
    EXPECT_FALSE(saw_generation_zero);
    // Slot 0 came back with generations 2..1023 and was erased each time; then retired.
    EXPECT_EQ(erasures, 1022);
    // 1023 fills the ten generation bits. One more step would carry into the flag bits and leave
    // generation 0, so the slot is not queued again.
    EXPECT_EQ(key >> 20, 1023u);
    for (int i = 0; i < 100000; ++i) {
        const uint32_t next = map.insert(i);
        ASSERT_NE(next & 0x3FF00000u, 0u);
        ASSERT_NE(next & 0xFFFFF, 0u) << "the retired slot came back";
        map.erase(next);
    }
}

TEST(SlotMapPages, ValuesNeverMoveAndPagesAreOneAlignedBlock) {
    SlotMap<std::string> map;
    const uint32_t first = map.insert("first");
    std::string* address = map.find(first);
    // With the first value this makes 12,289, three full pages and one value on a fourth. The
    // address must hold while the later pages are added.
    for (int i = 0; i < 3 * 4096; ++i)
        map.insert(std::to_string(i));
    EXPECT_EQ(map.find(first), address);
    EXPECT_EQ(*address, "first");
    ASSERT_EQ(map.page_count(), 4u);
    for (size_t p = 0; p < map.page_count(); ++p) {
        const auto& page = map.page(p);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(page.block) % 16, 0u);
        EXPECT_EQ(static_cast<void*>(page.values), page.block);
        EXPECT_EQ(reinterpret_cast<const unsigned char*>(page.meta),
                  reinterpret_cast<const unsigned char*>(page.block) + 4096 * sizeof(std::string));
    }
    EXPECT_EQ(map.page(3).count, 1u);
}

TEST(SlotMapPages, EveryValueIsDestroyedOnce) {
    Tracked::live = 0;
    {
        SlotMap<Tracked> map;
        std::vector<uint32_t> keys;
        for (int i = 0; i < 300; ++i)
            keys.push_back(map.insert(i));
        for (int i = 0; i < 300; i += 3)
            map.erase(keys[i]);
        EXPECT_EQ(Tracked::live, 200);
        SlotMap<std::unique_ptr<Tracked>> owners;
        owners.insert(std::make_unique<Tracked>(1));
        // An empty owner takes a slot but creates no Tracked, so the count rises from 200 to 201
        // only.
        owners.insert();
        EXPECT_EQ(Tracked::live, 201);
    }
    EXPECT_EQ(Tracked::live, 0);
}

TEST(SlotMapPages, APageBeyondTheLastIndexEndsInTheContextError) {
    // Only a map of a million live values reaches the limit: insert 1,048,574 keys.
    auto result = tavrinui::testing::run_fatal([] {
        auto* map = new SlotMap<uint8_t>();
        for (uint32_t i = 0; i < 0xFFFFE; ++i)
            map->insert(uint8_t(0));
        // Flushed before the last insert, because that one ends the process. The text shows that
        // the 1,048,574 inserts before it went through.
        std::printf("filled\n");
        std::fflush(stdout);
        map->insert(uint8_t(0));
    });
    EXPECT_EQ(result.out.substr(0, 7), "filled\n");
    EXPECT_EQ(result.out.substr(7), tavrinui::testing::context_error_output(20));
    EXPECT_EQ(result.exit_code, 1);
}

} // namespace
