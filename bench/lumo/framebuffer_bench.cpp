// Framebuffer byte transfers and RAM hashing.
//
// Byte order: guest memory -> console order (BM_ReadConsoleBytes) and back (BM_WriteConsoleBytes)
// over 150 KiB (320x240x2), 1.2 MiB (640x480x4) and 8 MiB, against memcpy of the same buffers
// (BM_Memcpy, the reference) and a scalar __builtin_bswap32 loop (BM_ScalarSwap, the floor).
// Compare bytes_per_second of one run: transfer / memcpy.
//
// RAM hashing: computeRAMHashes and checkRAMChanged over five framebuffers of 150 to 600 KiB
// (1.5 MiB), against a plain summing loop over the same bytes (BM_SumFramebuffers).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "Lumo/framebuffer_manager.h"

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

void BM_SumFramebuffers(benchmark::State& state) {
    FiveFramebuffers f;
    for (auto _ : state) {
        uint64_t sum = 0;
        for (auto [address, bytes] : f.ranges) {
            const uint8_t* p = f.guest.data() + address;
            uint64_t s = 0;
            for (uint32_t i = 0; i < bytes; i += 8) {
                uint64_t w;
                std::memcpy(&w, p + i, 8);
                s += w;
            }
            sum += s;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.totalBytes));
}
BENCHMARK(BM_SumFramebuffers);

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
