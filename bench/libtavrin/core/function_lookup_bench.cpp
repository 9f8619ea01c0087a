// Indirect-call lookup: console address -> host function, over 6795 addresses laid out
// like the game module's sections. Lookups per item; compare with a direct call and
// with std::unordered_map, in hot (address) order and in random order.
#include <algorithm>
#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include <benchmark/benchmark.h>

#include "tavrin/function_table.hpp"
#include "tavrin/overlays.hpp"

namespace {

// Measures the cost of turning a console address into a host function and calling it, in four
// ways: no lookup at all, a flat table, a standard hash map and the runtime's own registry. All of
// them walk one address list, built once before timing and kept in generated and shuffled order,
// and end in the same small function, so differences between rows come from the lookup. The call
// must stay out of line, or the direct-call baseline would shrink to an addition.
__attribute__((noinline)) void target(uint8_t*, tavrin_context* ctx) {
    ctx->r2 += 1;
}

struct Addresses {
    std::vector<uint32_t> hot, random;
    Addresses() {
        struct Row {
            uint32_t vram, size, count;
        };
        const Row rows[] = {
            {0x80061600, 0x60, 1},       {0x80061660, 0x6D00, 46},   {0x8006A8A0, 0x2E9F0, 485},
            {0x800F9B30, 0xD0F0, 310},   {0x8010A880, 0x413C0, 883}, {0x8014C3C0, 0xACED0, 1817},
            {0x801F9290, 0x609F0, 1432}, {0x801B0930, 0x1560, 23},   {0x801B1E90, 0x16D0, 20},
            {0x80259C80, 0x7BE90, 1501}, {0x802D5B10, 0x74C0, 167},  {0x802DCFD0, 0xA710, 110}};
        std::mt19937 rng(9);
        for (const Row& r : rows) {
            // Function lengths vary: each function starts somewhere in its share of the
            // section (word-aligned), the first at the section's start.
            const uint32_t share = r.size / 4 / r.count;
            // Each function gets its own share of the section, so starts within a row are
            // distinct. The 0x6D00 row has 0x6D00 / 4 / 46 = 151 words per share, so function 1
            // starts 151 to 301 words in. A row needs at least one word per function, or the
            // remainder would divide by zero.
            for (uint32_t i = 0; i < r.count; ++i)
                hot.push_back(r.vram + 4 * (i * share + (i == 0 ? 0 : rng() % share)));
        }
        // Same addresses in another order, so hot and random runs do equal work and differ in
        // access pattern alone.
        random = hot;
        std::shuffle(random.begin(), random.end(), rng);
    }
};

const Addresses& addresses() {
    static Addresses a;
    return a;
}

template <bool Random> const std::vector<uint32_t>& order() {
    return Random ? addresses().random : addresses().hot;
}

template <bool Random> void DirectCall(benchmark::State& state) {
    const auto& list = order<Random>();
    tavrin_context ctx{};
    for (auto _ : state) {
        for (uint32_t a : list) {
            // The call ignores the address; this forces the list to be read anyway, as the lookup
            // variants must.
            benchmark::DoNotOptimize(a);
            target(nullptr, &ctx);
        }
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * static_cast<int64_t>(list.size()));
}

template <bool Random> void FlatTable(benchmark::State& state) {
    const auto& list = order<Random>();
    tavrin::FunctionTable table;
    // Filled in hot order for both variants, so that Random changes the order of queries and not
    // how the table was built.
    for (uint32_t a : addresses().hot)
        table.insert_or_assign(a, target);
    tavrin_context ctx{};
    for (auto _ : state) {
        for (uint32_t a : list)
            table.find(a)(nullptr, &ctx);
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * static_cast<int64_t>(list.size()));
}

template <bool Random> void UnorderedMap(benchmark::State& state) {
    const auto& list = order<Random>();
    std::unordered_map<uint32_t, tavrin_func_t*> map;
    for (uint32_t a : addresses().hot)
        map.emplace(a, target);
    tavrin_context ctx{};
    for (auto _ : state) {
        // The iterator is used without a check against end(), which holds because every queried
        // address was inserted above.
        for (uint32_t a : list)
            map.find(a)->second(nullptr, &ctx);
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * static_cast<int64_t>(list.size()));
}

// The runtime's own path, as translated code takes it (LOOKUP_FUNC).
template <bool Random> void GetFunction(benchmark::State& state) {
    const auto& list = order<Random>();
    // The registries are global and outlive this function, so they are emptied before filling and
    // again after the loop.
    tavrin::reset_section_registries();
    for (uint32_t a : addresses().hot)
        tavrin::add_loaded_function(a, target);
    auto context = std::make_unique<tavrin_context>();
    tavrin_context& ctx = *context;
    for (auto _ : state) {
        for (uint32_t a : list)
            LOOKUP_FUNC(a)(nullptr, &ctx);
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * static_cast<int64_t>(list.size()));
    tavrin::reset_section_registries();
}

BENCHMARK(DirectCall<false>)->Name("DirectCall/hot");
BENCHMARK(DirectCall<true>)->Name("DirectCall/random");
BENCHMARK(FlatTable<false>)->Name("FlatTable/hot");
BENCHMARK(FlatTable<true>)->Name("FlatTable/random");
BENCHMARK(UnorderedMap<false>)->Name("UnorderedMap/hot");
BENCHMARK(UnorderedMap<true>)->Name("UnorderedMap/random");
BENCHMARK(GetFunction<false>)->Name("GetFunction/hot");
BENCHMARK(GetFunction<true>)->Name("GetFunction/random");

} // namespace
