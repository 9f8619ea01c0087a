// The UI core's keyed stores against their references measured in the same run:
// the slot map against std::unordered_map, opening a context against plain lock pairs,
// and applying deferred updates against parsing the same texts directly.
#include <algorithm>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <RmlUi/Core.h>
#include <benchmark/benchmark.h>

#include "headless_ui.hpp"

#include "tavrinui/context.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

constexpr int key_count = 100000;

// Takes the keys by value, so the caller's vector keeps its insertion order for the erase pass.
// The fixed seed gives the same permutation for every list of the same length, so both containers
// are probed in the same order.
std::vector<uint32_t> shuffled(std::vector<uint32_t> keys) {
    std::mt19937 random(1234);
    std::shuffle(keys.begin(), keys.end(), random);
    return keys;
}

// Times the whole life of a map: filling, finding in random order and erasing in insertion order.
// Filling the key vector and shuffling are timed too, but the reference benchmark does the same,
// so the two stay comparable.
void SlotMapInsertEraseFind(benchmark::State& state) {
    for (auto _ : state) {
        tavrinui::SlotMap<uint64_t> map;
        std::vector<uint32_t> keys;
        keys.reserve(key_count);
        for (int i = 0; i < key_count; ++i)
            keys.push_back(map.insert(uint64_t(i)));
        uint64_t sum = 0;
        // The result of find is dereferenced unchecked, which holds because nothing is erased
        // until the next loop.
        for (uint32_t key : shuffled(keys))
            sum += *map.find(key);
        for (uint32_t key : keys)
            map.erase(key);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(SlotMapInsertEraseFind)->Unit(benchmark::kMicrosecond);

void UnorderedMapInsertEraseFind(benchmark::State& state) {
    for (auto _ : state) {
        std::unordered_map<uint32_t, uint64_t> map;
        std::vector<uint32_t> keys;
        keys.reserve(key_count);
        for (int i = 0; i < key_count; ++i) {
            // Every index is below 100,000 and so below 2^20 (1,048,576). Setting bit 20 therefore
            // never overlaps the index bits and the keys stay unique: index 5 becomes 1,048,581.
            const uint32_t key = uint32_t(i) | (1u << 20);
            map.emplace(key, uint64_t(i));
            keys.push_back(key);
        }
        uint64_t sum = 0;
        for (uint32_t key : shuffled(keys))
            sum += map.find(key)->second;
        for (uint32_t key : keys)
            map.erase(key);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(UnorderedMapInsertEraseFind)->Unit(benchmark::kMicrosecond);

// Random-order finds alone, per find.
template <class Map>
void random_finds(benchmark::State& state, Map& map, const std::vector<uint32_t>& order) {
    // The sum runs across all iterations and is consumed once after the loop, which keeps the
    // finds alive without adding a barrier to the timed part.
    uint64_t sum = 0;
    for (auto _ : state) {
        for (uint32_t key : order)
            sum += *map(key);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(order.size()));
}

void SlotMapFindRandom(benchmark::State& state) {
    tavrinui::SlotMap<uint64_t> map;
    std::vector<uint32_t> keys;
    for (int i = 0; i < key_count; ++i)
        keys.push_back(map.insert(uint64_t(i)));
    const auto order = shuffled(keys);
    // random_finds expects a callable that returns a pointer to the value, so each container's
    // find is wrapped to that shape.
    auto find = [&](uint32_t key) { return map.find(key); };
    random_finds(state, find, order);
}
BENCHMARK(SlotMapFindRandom);

void UnorderedMapFindRandom(benchmark::State& state) {
    std::unordered_map<uint32_t, uint64_t> map;
    std::vector<uint32_t> keys;
    for (int i = 0; i < key_count; ++i) {
        map.emplace(uint32_t(i) | (1u << 20), uint64_t(i));
        keys.push_back(uint32_t(i) | (1u << 20));
    }
    const auto order = shuffled(keys);
    // Turns the iterator into a pointer to the mapped value. Every key in the order was inserted
    // above, so the end iterator never comes up.
    auto find = [&](uint32_t key) { return &map.find(key)->second; };
    random_finds(state, find, order);
}
BENCHMARK(UnorderedMapFindRandom);

struct HeadlessUi {
    HeadlessUi() : context(tavrinui_bench::make_headless_context(640, 480)) {}
    Rml::Context* context;
};
// The static builds the headless context on the first call, and every later benchmark in this
// program shares it.
HeadlessUi& headless_ui() {
    static HeadlessUi ui;
    return ui;
}

// The headless UI is set up before the context is created, and creating and destroying the context
// stay outside the timed loop, which holds only the open and close pair.
void ContextOpenClose(benchmark::State& state) {
    headless_ui();
    const tavrinui::ContextId id = tavrinui::create_context();
    for (auto _ : state) {
        id.open();
        id.close();
    }
    id.destroy();
}
BENCHMARK(ContextOpenClose);

// One recursive and one plain mutex, each locked and released in turn on a single thread, so the
// figure is the uncontended cost of two pairs.
void TwoLockPairs(benchmark::State& state) {
    std::recursive_mutex store;
    std::mutex context;
    for (auto _ : state) {
        store.lock();
        store.unlock();
        context.lock();
        context.unlock();
    }
}
BENCHMARK(TwoLockPairs);

// 1,000 update requests over 500 elements and 100 texts, then one apply.
void DeferredUpdatesApply(benchmark::State& state) {
    headless_ui();
    const tavrinui::ContextId id = tavrinui::create_context();
    // The context stays open for the whole run, so the loop measures queuing and applying without
    // the locking that ContextOpenClose measures.
    id.open();
    tavrinui::Element* shim = tavrinui::ResourceId{0x00100000u}.get_element();
    std::vector<tavrinui::Element*> elements;
    for (int i = 0; i < 500; ++i)
        elements.push_back(id.create_element<tavrinui::Element>(shim, 0u, "div", true));
    // Applies whatever creating the elements queued, so the first timed iteration does not pay for
    // it.
    id.apply_queued_updates();
    for (auto _ : state) {
        // Each element is requested twice per iteration: element 7 at i = 7 and again at i = 507.
        for (int i = 0; i < 1000; ++i)
            elements[size_t(i % 500)]->queue_update();
        // These are the first 100 of the elements queued above, so they have both an update
        // request and a text waiting when the apply runs. The ampersand is passed raw here, while
        // InnerRmlParse has to escape it because its string is parsed as markup.
        for (int i = 0; i < 100; ++i)
            elements[size_t(i)]->set_text("Option " + std::to_string(i) + " & more");
        id.apply_queued_updates();
    }
    id.close();
    id.destroy();
}
BENCHMARK(DeferredUpdatesApply)->Unit(benchmark::kMicrosecond);

// The document library's own inner-RML parsing of the same 100 texts.
void InnerRmlParse(benchmark::State& state) {
    headless_ui();
    Rml::ElementDocument* document = headless_ui().context->CreateDocument("body");
    // AppendChild hands each element to the document and returns a plain pointer, so these
    // pointers are usable only while the document exists.
    std::vector<Rml::Element*> elements;
    for (int i = 0; i < 100; ++i)
        elements.push_back(document->AppendChild(document->CreateElement("div")));
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i)
            elements[size_t(i)]->SetInnerRML("Option " + std::to_string(i) + " &amp; more");
    }
    document->Close();
}
BENCHMARK(InnerRmlParse)->Unit(benchmark::kMicrosecond);

} // namespace
