// Unpacking a synthetic game image whose 19 segments unpack to about 3 MiB (what fits
// the 19 MiB reserve after the 16 MiB image).
// Reference, in the same run: copying the same number of bytes with memcpy (the least
// any unpacker must do to produce its output), and copying the 16 MiB image alone.
#include <benchmark/benchmark.h>

#include <cstring>

#include "pellvane/glue.hpp"
#include "rom_builder.hpp"

namespace {

const pellvane::testing::SyntheticRom& rom() {
    static const pellvane::testing::SyntheticRom value = [] {
        std::vector<std::vector<uint8_t>> segments;
        std::vector<bool> packed;
        for (uint32_t s = 0; s < 19; s++) {
            segments.push_back(pellvane::testing::code_like(0x24000 + 0x400 * s, s + 1));
            packed.push_back(s != 3); // one stored segment, as images have
        }
        return pellvane::testing::build_rom(segments, packed);
    }();
    return value;
}

size_t packed_bytes() {
    size_t total = 0;
    for (uint32_t s = 0; s < 19; s++) {
        auto word = [&](size_t at) {
            const auto& img = rom().image;
            return uint32_t(img[at]) << 24 | uint32_t(img[at + 1]) << 16 | uint32_t(img[at + 2]) << 8 |
                   img[at + 3];
        };
        total += word(0x68B8 + 12 * s + 4) - word(0x68B8 + 12 * s);
    }
    return total;
}

void BM_Preprocess(benchmark::State& state) {
    const auto& image = rom().image;
    size_t out_size = 0;
    for (auto _ : state) {
        std::vector<uint8_t> out = pellvane::preprocess_rom(image);
        out_size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    if (out_size != rom().expected.size()) state.SkipWithError("wrong output");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out_size - image.size()));
    state.counters["packed_MiB"] = double(packed_bytes()) / (1 << 20);
    state.counters["unpacked_MiB"] = double(out_size - image.size()) / (1 << 20);
}
BENCHMARK(BM_Preprocess)->Unit(benchmark::kMillisecond);

// The same output size produced by memcpy into a fresh buffer of the same reserve.
void BM_CopyReference(benchmark::State& state) {
    const auto& expected = rom().expected;
    const size_t segments = expected.size() - 0x1000000;
    for (auto _ : state) {
        std::vector<uint8_t> out(pellvane::preprocessed_reserve);
        std::memcpy(out.data(), expected.data(), expected.size());
        out.resize(expected.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(segments));
}
BENCHMARK(BM_CopyReference)->Unit(benchmark::kMillisecond);

} // namespace
