// Decoder throughput, in words per second, next to two references measured in the same run:
// copying the same words (memory bandwidth for the input) and a loop that only extracts the
// primary opcode of every word (the least any decoder must do). Compare the items_per_second
// figures of one run; absolute numbers depend on the machine.
#include "VXATavrin/decoder.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

using namespace VXATavrin;

namespace {

constexpr std::size_t word_count = 1 << 16;

// A compiler-like mix: mostly integer arithmetic, loads and stores, some branches, calls and
// FPU operations. Each template has the fields it takes at random; everything decodes.
std::vector<uint32_t> code_like_words() {
    struct Template {
        uint32_t base;
        uint32_t random;
    };
    constexpr uint32_t rs_rt_imm = 0x03FFFFFF, rs_rt_rd = 0x03FFF800, rt_rd_sa = 0x001FFFC0;
    constexpr uint32_t fpu3 = 0x001FFFC0, fpu2 = 0x0000FFC0;
    const Template templates[] = {
        {0x24000000, rs_rt_imm},  {0x24000000, rs_rt_imm},  {0x8C000000, rs_rt_imm},
        {0x8C000000, rs_rt_imm},  {0x8C000000, rs_rt_imm},  {0xAC000000, rs_rt_imm},
        {0xAC000000, rs_rt_imm},  {0x3C000000, 0x001FFFFF}, {0x00000021, rs_rt_rd},
        {0x00000025, rs_rt_rd},   {0x00000000, 0},          {0x10000000, rs_rt_imm},
        {0x14000000, rs_rt_imm},  {0x0C000000, 0x03FFFFFF}, {0x03E00008, 0},
        {0x00000000, rt_rd_sa},   {0x00000023, rs_rt_rd},   {0x0000002B, rs_rt_rd},
        {0x28000000, rs_rt_imm},  {0x30000000, rs_rt_imm},  {0x90000000, rs_rt_imm},
        {0xA0000000, rs_rt_imm},  {0xC4000000, rs_rt_imm},  {0xE4000000, rs_rt_imm},
        {0x46000000, fpu3},       {0x46000002, fpu3},       {0x46000032, 0x001FF800},
        {0x45000000, 0x0001FFFF}, {0x00000018, 0x03FF0000}, {0x00000012, 0x0000F800},
        {0x44800000, 0x001FF800}, {0x46800020, fpu2},
    };
    std::mt19937 rng(42);
    std::vector<uint32_t> words(word_count);
    for (auto& w : words) {
        const Template& t = templates[rng() % std::size(templates)];
        w = t.base | (rng() & t.random);
    }
    return words;
}

std::vector<uint32_t> random_words() {
    std::mt19937 rng(43);
    std::vector<uint32_t> words(word_count);
    for (auto& w : words)
        w = rng();
    return words;
}

void run_decode(benchmark::State& state, const std::vector<uint32_t>& words) {
    for (auto _ : state) {
        uint32_t sum = 0;
        uint32_t vram = 0x80000400;
        for (uint32_t w : words) {
            const Instruction in = decode(w, vram);
            sum += static_cast<uint32_t>(in.id);
            vram += 4;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

void BM_Decode_CodeLike(benchmark::State& state) {
    run_decode(state, code_like_words());
}
void BM_Decode_Random(benchmark::State& state) {
    run_decode(state, random_words());
}

// Decoding plus the queries the jump-table analysis and the translation make per word.
void BM_DecodeAndQuery_CodeLike(benchmark::State& state) {
    const auto words = code_like_words();
    for (auto _ : state) {
        uint32_t sum = 0;
        uint32_t vram = 0x80000400;
        for (uint32_t w : words) {
            const Instruction in = decode(w, vram);
            sum += in.writes_rd() + in.writes_rt() * 2 + in.is_branch() * 4 + in.target();
            vram += 4;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

// The comment text of every instruction (what the C output writes per word).
void BM_Disassemble_CodeLike(benchmark::State& state) {
    const auto words = code_like_words();
    for (auto _ : state) {
        std::size_t length = 0;
        uint32_t vram = 0x80000400;
        for (uint32_t w : words) {
            length += decode(w, vram).disassemble().size();
            vram += 4;
        }
        benchmark::DoNotOptimize(length);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

// Reference: copying the words.
void BM_Reference_Copy(benchmark::State& state) {
    const auto words = code_like_words();
    std::vector<uint32_t> copy(words.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), words.data(), words.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

// Reference: one table lookup by primary opcode per word, not vectorised.
void BM_Reference_OpcodeLookup(benchmark::State& state) {
    const auto words = code_like_words();
    uint16_t table[64];
    for (int i = 0; i < 64; ++i)
        table[i] = static_cast<uint16_t>(i * 7);
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t w : words) {
            benchmark::DoNotOptimize(w);
            sum += table[w >> 26];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

} // namespace

BENCHMARK(BM_Reference_Copy);
BENCHMARK(BM_Reference_OpcodeLookup);
BENCHMARK(BM_Decode_CodeLike);
BENCHMARK(BM_Decode_Random);
BENCHMARK(BM_DecodeAndQuery_CodeLike);
BENCHMARK(BM_Disassemble_CodeLike);
