// Framebuffer byte transfers and RAM hashing.
//
// Byte order: guest memory -> console order (BM_ReadConsoleBytes) and back (BM_WriteConsoleBytes)
// over 150 KiB (320x240x2), 1.2 MiB (640x480x4) and 8 MiB, against memcpy of the same buffers
// (BM_Memcpy, the reference) and a scalar __builtin_bswap32 loop (BM_ScalarSwap, the floor).
// Counter of_memcpy: the transfer's bytes per second over memcpy's at the same size.
//
// RAM hashing: computeRAMHashes (XXH3-64 of each framebuffer) and checkRAMChanged over five
// framebuffers of 150 to 600 KiB (1.5 MiB), against BM_ReadBandwidthReference, which only reads
// the same bytes at the memory's pace: 16-byte loads into four independent 64-bit vector sums,
// so the reference is bound by read bandwidth, as a hash that keeps up with memory would be.
// Counter vs_read_bandwidth: the hash's time over the reference's.
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo/framebuffer_manager.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

std::vector<uint8_t> buffer(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(i * 31 + seed);
    return v;
}

void sizes(benchmark::internal::Benchmark* b) {
    b->Arg(320 * 240 * 2)->Arg(640 * 480 * 4)->Arg(8 << 20);
}

void BM_Memcpy(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    auto src = buffer(n, 1), dst = buffer(n, 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_Memcpy)->Apply(sizes);

__attribute__((noinline)) void scalarSwap(uint8_t* out, const uint8_t* in, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        uint32_t w;
        std::memcpy(&w, in + i * 4, 4);
        w = __builtin_bswap32(w);
        std::memcpy(out + i * 4, &w, 4);
        // Keeps the compiler from turning the floor into a vector loop.
        __asm__ volatile("" ::: "memory");
    }
}

void BM_ScalarSwap(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    auto src = buffer(n, 1), dst = buffer(n, 2);
    for (auto _ : state) {
        scalarSwap(dst.data(), src.data(), n / 4);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_ScalarSwap)->Apply(sizes);

void BM_ReadConsoleBytes(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    auto guest = buffer(n, 1), out = buffer(n, 2);
    for (auto _ : state) {
        Lumo::readConsoleBytes(out.data(), Lumo::RAMImageSource{guest.data(), 0}, uint32_t(n));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_ReadConsoleBytes)->Apply(sizes);

void BM_WriteConsoleBytes(benchmark::State& state) {
    const size_t n = size_t(state.range(0));
    auto guest = buffer(n, 1), image = buffer(n, 2);
    for (auto _ : state) {
        Lumo::writeConsoleBytes(guest.data(), 0, image.data(), uint32_t(n));
        benchmark::DoNotOptimize(guest.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
}
BENCHMARK(BM_WriteConsoleBytes)->Apply(sizes);

// Five framebuffers of 150 to 600 KiB, one after the other in guest memory.
struct FiveFramebuffers {
    std::vector<uint8_t> guest = buffer(4 << 20, 3);
    std::atomic<uint64_t> readable{4 << 20};
    Lumo::GuestMemoryView view{guest.data(), &readable};
    Lumo::FramebufferManager manager;
    size_t totalBytes = 0;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;

    FiveFramebuffers() {
        const uint32_t heights[5] = {240, 360, 480, 600, 960}; // 320 wide, 16-bit: 150 to 600 KiB
        uint32_t address = 0x10000;
        for (uint32_t h : heights) {
            Lumo::Framebuffer& fb = manager.get(address, 2, 320, h);
            fb.ramCheckBytes = 640 * h;
            ranges.emplace_back(address, fb.ramCheckBytes);
            totalBytes += fb.ramCheckBytes;
            address += (fb.ramCheckBytes + 0xFFF) & ~0xFFFu;
        }
    }
};

// Reads `bytes` (a multiple of 16) as fast as the memory delivers them: four independent
// accumulators of 16-byte loads, so neither the adds nor one dependency chain set the pace.
uint64_t readSum(const uint8_t* p, size_t bytes) {
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        a0 = _mm_add_epi64(a0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        a1 = _mm_add_epi64(a1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
        a2 = _mm_add_epi64(a2, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32)));
        a3 = _mm_add_epi64(a3, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48)));
    }
    for (; i + 16 <= bytes; i += 16)
        a0 = _mm_add_epi64(a0, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    const __m128i sum = _mm_add_epi64(_mm_add_epi64(a0, a1), _mm_add_epi64(a2, a3));
    uint64_t lanes[2];
    std::memcpy(lanes, &sum, sizeof(lanes));
    return lanes[0] + lanes[1];
}

void BM_ReadBandwidthReference(benchmark::State& state) {
    FiveFramebuffers f;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (auto [address, bytes] : f.ranges)
            sum += readSum(f.guest.data() + address, bytes);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.totalBytes));
}
BENCHMARK(BM_ReadBandwidthReference);

void BM_ComputeRAMHashes(benchmark::State& state) {
    FiveFramebuffers f;
    for (auto _ : state)
        f.manager.computeRAMHashes(f.view);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.totalBytes));
}
BENCHMARK(BM_ComputeRAMHashes);

void BM_CheckRAMChanged(benchmark::State& state) {
    FiveFramebuffers f;
    f.manager.computeRAMHashes(f.view);
    std::vector<Lumo::Framebuffer*> changed;
    for (auto _ : state) {
        f.manager.checkRAMChanged(f.view, changed, false);
        benchmark::DoNotOptimize(changed.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.totalBytes));
}
BENCHMARK(BM_CheckRAMChanged);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::vector<tavrin::bench::RatioRule> rules;
    for (const int64_t size : {int64_t(320 * 240 * 2), int64_t(640 * 480 * 4), int64_t(8 << 20)}) {
        const std::string n = "/" + std::to_string(size);
        rules.emplace_back("BM_Memcpy" + n, "of_memcpy", "BM_ReadConsoleBytes" + n, true);
        rules.emplace_back("BM_Memcpy" + n, "of_memcpy", "BM_WriteConsoleBytes" + n, true);
        rules.emplace_back("BM_Memcpy" + n, "of_memcpy", "BM_ScalarSwap" + n, true);
    }
    rules.emplace_back("BM_ReadBandwidthReference", "vs_read_bandwidth", "BM_ComputeRAMHashes");
    rules.emplace_back("BM_ReadBandwidthReference", "vs_read_bandwidth", "BM_CheckRAMChanged");
    tavrin::bench::RatioReporter reporter(rules);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
