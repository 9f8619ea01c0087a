// Translated kernels (the C generator's text of the -O2 console build, compiled at -O2)
// against the same C compiled natively at -O2. Each iteration runs the translated kernel
// and then the native one on the same seed; the reported time is the translated run's, and
// the counter "ratio" is translated time over native time, both measured in this run.
// 1.0 is the limit; words and crc32 are word-heavy, bytes and unaligned byte-heavy.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "diff_kernels.h"
#include "translated_module.hpp"

extern "C" {
#define DIFF_DECLARE_TRANSLATED(name) void tr_O2_dk_##name(uint8_t* rdram, tavrin_context* ctx);
DIFF_KERNELS(DIFF_DECLARE_TRANSLATED)
#undef DIFF_DECLARE_TRANSLATED
extern const vxa_image_section tr_O2_image_sections[];
extern const size_t tr_O2_image_section_count;
extern SectionTableData tr_O2_section_table;
}

namespace {

uint8_t* guest() {
    static tavrin::GuestMemory memory;
    static bool loaded = false;
    if (!loaded) {
        vxa_kernels::load_module(memory.get(), tr_O2_image_sections, tr_O2_image_section_count,
                                 tr_O2_section_table);
        loaded = true;
    }
    return memory.get();
}

void run_kernel(benchmark::State& state, tavrin_func_t* translated, uint32_t (*native)(uint32_t)) {
    uint8_t* rdram = guest();
    using clock = std::chrono::steady_clock;
    clock::duration translated_time{}, native_time{};
    uint32_t seed = 1;
    for (auto _ : state) {
        const auto t0 = clock::now();
        const uint32_t a = vxa_kernels::call(rdram, translated, {seed});
        const auto t1 = clock::now();
        const uint32_t b = native(seed);
        const auto t2 = clock::now();
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        if (a != b) {
            state.SkipWithError("translated and native results differ");
            break;
        }
        translated_time += t1 - t0;
        native_time += t2 - t1;
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        seed = seed * 747796405u + 2891336453u;
    }
    if (native_time.count() > 0) {
        state.counters["ratio"] =
            static_cast<double>(translated_time.count()) / static_cast<double>(native_time.count());
        state.counters["native_us"] =
            benchmark::Counter(std::chrono::duration<double, std::micro>(native_time).count(),
                               benchmark::Counter::kAvgIterations);
    }
}

#define DIFF_BENCH(name)                                                                                     \
    void BM_##name(benchmark::State& state) {                                                                \
        run_kernel(state, tr_O2_dk_##name, dk_##name);                                                       \
    }                                                                                                        \
    BENCHMARK(BM_##name)->Name("translated_vs_native/" #name)->UseManualTime()->Unit(benchmark::kMicrosecond);
DIFF_KERNELS(DIFF_BENCH)
#undef DIFF_BENCH

} // namespace
