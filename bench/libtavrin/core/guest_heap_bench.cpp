// Guest heap against glibc malloc/free: with N live blocks of 16..4096 bytes (N = 1k,
// 10k, 100k: the arena filling up), each step frees a random live block and allocates a
// new one in its place. Items are operations (a step is two).
#include <cstdlib>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "tavrin/guest_memory.hpp"
#include "tavrin/heap.hpp"

namespace {

constexpr size_t max_live_blocks = 100000;

struct Workload {
    std::vector<uint32_t> sizes; // cycled through
    std::vector<uint32_t> slots; // which live block to replace
    Workload() {
        std::mt19937 rng(3);
        for (int i = 0; i < (1 << 20); ++i) {
            sizes.push_back(16 + rng() % (4096 - 16 + 1));
            slots.push_back(rng() % max_live_blocks);
        }
    }
};

const Workload& workload() {
    static Workload w;
    return w;
}

template <typename Alloc, typename Free> void run(benchmark::State& state, Alloc alloc, Free release) {
    const Workload& w = workload();
    const size_t live_blocks = static_cast<size_t>(state.range(0));
    std::vector<void*> live(live_blocks);
    size_t k = 0;
    for (auto& p : live)
        p = alloc(w.sizes[k++ % w.sizes.size()]);
    for (auto _ : state) {
        const size_t i = k % w.sizes.size();
        void*& slot = live[w.slots[i] % live_blocks];
        release(slot);
        slot = alloc(w.sizes[i]);
        benchmark::DoNotOptimize(slot);
        ++k;
    }
    for (void* p : live)
        release(p);
    state.SetItemsProcessed(int64_t{state.iterations()} * 2); // one free + one allocation
}

void GuestHeap(benchmark::State& state) {
    static tavrin::GuestMemory memory;
    tavrin::heap::Instance* heap =
        tavrin::heap::initialise(memory.get() + 0x100000, tavrin::guest_writable_size - 0x100000);
    run(
        state, [heap](uint32_t n) { return tavrin::heap::allocate(heap, n); },
        [heap](void* p) { tavrin::heap::release(heap, p); });
    state.counters["arena_MiB"] = tavrin::heap::diagnostics(heap).max_in_use / 1048576.0;
    state.counters["failed"] = static_cast<double>(tavrin::heap::diagnostics(heap).failed_requests);
}

void GlibcMalloc(benchmark::State& state) {
    run(
        state, [](uint32_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}

BENCHMARK(GuestHeap)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(GlibcMalloc)->Arg(1000)->Arg(10000)->Arg(100000);

} // namespace
