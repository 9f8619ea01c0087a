// The set of resource keys behind a context's queued updates, against a plain model, and the
// steady state of a frame of updates: elements that ask for an update every frame cost no heap
// allocation once the queue has grown.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "tavrinui/context.hpp"
#include "tavrinui/resource_key_set.hpp"
#include "tavrinui_testing.hpp"

namespace {

std::atomic<uint64_t> allocations{0};

using namespace tavrinui;

std::vector<uint32_t> keys_of(const ResourceKeySet& set) {
    std::vector<uint32_t> keys;
    for (ResourceId id : set)
        keys.push_back(id.key);
    return keys;
}

// Random inserts, clears and swaps over a small key space (keys that differ only in their
// generation bits, their element flag or far above the slot index share table positions),
// checked after every step against a vector in first-insertion order.
TEST(ResourceKeySet, MatchesAnInsertionOrderedModel) {
    const uint32_t shapes[] = {0x00000000u, 0x40000000u, 0x00100000u, 0x40300000u, 0x3FF00000u, 0x7FFFF000u};
    std::mt19937 random(97);
    ResourceKeySet sets[2];
    std::vector<uint32_t> models[2];
    for (int step = 0; step < 20000; ++step) {
        const int which = int(random() % 2);
        ResourceKeySet& set = sets[which];
        std::vector<uint32_t>& model = models[which];
        const uint32_t roll = random() % 100;
        if (roll < 2) {
            set.clear();
            model.clear();
        } else if (roll < 3) {
            sets[0].swap(sets[1]);
            models[0].swap(models[1]);
        } else {
            // Up to 600 distinct keys: the table grows several times between clears.
            const uint32_t key = shapes[random() % 6] | (random() % 100);
            const bool fresh = std::find(model.begin(), model.end(), key) == model.end();
            EXPECT_EQ(set.insert(ResourceId{key}), fresh) << "step " << step;
            if (fresh) model.push_back(key);
        }
        ASSERT_EQ(keys_of(set), model) << "step " << step;
        ASSERT_EQ(set.size(), model.size());
        ASSERT_EQ(set.empty(), model.empty());
        const uint32_t probe = shapes[random() % 6] | (random() % 100);
        ASSERT_EQ(set.count(ResourceId{probe}),
                  size_t(std::find(model.begin(), model.end(), probe) != model.end()))
            << "step " << step;
    }
}

TEST(ResourceKeySet, EmptyMovedFromAndClearedSetsHoldNothing) {
    ResourceKeySet empty;
    EXPECT_EQ(empty.count(ResourceId{0}), 0u);
    EXPECT_EQ(empty.count(ResourceId::null()), 0u);
    EXPECT_TRUE(empty.empty());

    ResourceKeySet full;
    for (uint32_t key = 0; key < 100; ++key)
        full.insert(ResourceId{key | 0x40000000u});
    ResourceKeySet taken = std::move(full);
    EXPECT_EQ(taken.size(), 100u);
    EXPECT_EQ(full.count(ResourceId{0x40000000u}), 0u); // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(full.insert(ResourceId{0x40000000u}));
    EXPECT_EQ(full.size(), 1u);

    // The null key and key 0 are keys like any other; a clear forgets both.
    taken.clear();
    EXPECT_TRUE(taken.insert(ResourceId::null()));
    EXPECT_TRUE(taken.insert(ResourceId{0}));
    EXPECT_FALSE(taken.insert(ResourceId::null()));
    EXPECT_EQ(keys_of(taken), (std::vector<uint32_t>{0xFFFFFFFFu, 0u}));
    taken.clear();
    EXPECT_EQ(taken.count(ResourceId::null()), 0u);
    EXPECT_EQ(taken.count(ResourceId{0}), 0u);
}

// An element that asks for its next Update from every Update it gets.
class Requeuing : public Element {
public:
    Requeuing(ResourceId id, Element* parent) : Element(id, parent, 0, "div", false) {}
    std::string_view get_type_name() override { return "Requeuing"; }
    int updates = 0;

protected:
    void process_event(const Event& event) override {
        if (event.type != EventType::Update) return;
        ++updates;
        queue_update();
    }
};

class UpdateQueue : public tavrinui::testing::HeadlessUiTest {};

TEST_F(UpdateQueue, FramesOfRequeuedUpdatesAllocateNothingOnceWarm) {
    const ContextId id = create_context();
    id.open();
    Element* root = id.get_root_element();
    std::vector<Requeuing*> elements;
    for (int i = 0; i < 40; ++i)
        elements.push_back(id.create_element<Requeuing>(root));
    id.apply_queued_updates(); // the first frame: the queue and its spare reach their size
    id.apply_queued_updates();
    const uint64_t before = allocations.load();
    for (int frame = 0; frame < 10; ++frame)
        id.apply_queued_updates();
    EXPECT_EQ(allocations.load() - before, 0u);
    for (Requeuing* element : elements)
        EXPECT_EQ(element->updates, 12);
    EXPECT_EQ(opened_context_data->pending_updates.size(), 40u);
    id.close();
    id.destroy();
}

} // namespace

// Counts every allocation of the program; the test above reads the count around its frames.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    allocations++;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}
