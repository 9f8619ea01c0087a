// Translated code over guest memory against the same C compiled natively. Each pair
// runs the same work on the same data; compare the Native and Translated rows.
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "kernels.h"
#include "tavrin/guest_memory.hpp"

namespace {

// Runs four kernels (CRC, byte copy, matrix multiply, sort) as native C on host vectors and as
// translated functions on guest memory. One shared fixture holds the inputs in both forms. A
// translated run loads its arguments into context registers, calls the function with the guest
// memory and context, and after timing checks its result against the native kernel, so a wrong
// translation is reported as an error instead of a speed. The matrix run borrows the input area
// and must put the bytes back, since the CRC and copy runs read them.
constexpr uint32_t data_vram = 0x80400000u;   // 1 MiB of input
constexpr uint32_t output_vram = 0x80600000u; // 1 MiB of output
constexpr unsigned crc_bytes = 1u << 20;
constexpr int matrix_count = 4096;
constexpr int sort_words = 10000;

struct Fixture {
    tavrin::GuestMemory memory;
    // Members are initialised in declaration order, so this must stay below memory, whose get() it
    // calls.
    uint8_t* rdram = memory.get();
    std::vector<uint8_t> bytes = std::vector<uint8_t>(crc_bytes);
    std::vector<uint8_t> copy_target = std::vector<uint8_t>(crc_bytes);
    unsigned table[256];
    std::vector<float> matrices_a = std::vector<float>(16 * matrix_count), matrix_b = std::vector<float>(16),
                       matrices_out = std::vector<float>(16 * matrix_count);
    std::vector<int> words = std::vector<int>(sort_words);

    Fixture() {
        std::mt19937 random(5);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(random());
        // Values run from 0 to 9.99 (a remainder of 123 gives 1.23), which keeps the products far
        // from overflow.
        for (auto& f : matrices_a)
            f = static_cast<float>(random() % 1000) / 100.0f;
        for (auto& f : matrix_b)
            f = static_cast<float>(random() % 1000) / 100.0f;
        // Draws above the int range turn negative, so the sort sees both signs.
        for (auto& w : words)
            w = static_cast<int>(random());
        // The table has to be computed before the loop below copies it to the guest, word by word,
        // so that both sides hold the same entries.
        native_crc32_init(table);
        for (unsigned i = 0; i < 256; ++i)
            tavrin::write_u32(rdram, KERNEL_CRC32_TABLE + 4 * i, table[i]);
        tavrin::copy_to_guest(rdram, data_vram, bytes);
    }
    // Pointer arguments go into registers in this form: the address becomes a guest offset first,
    // then the register value for it.
    gpr reg(uint32_t vram) const { return tavrin::guest_vram_register(tavrin::guest_offset(vram)); }
};

// Built on first use and shared by every benchmark here, so whatever one of them leaves in guest
// memory is what the next one finds.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void Crc32_Native(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(native_crc32(f.table, f.bytes.data(), crc_bytes, 0));
    state.SetBytesProcessed(int64_t{state.iterations()} * crc_bytes);
}

void Crc32_Translated(benchmark::State& state) {
    Fixture& f = fixture();
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    for (auto _ : state) {
        // Arguments are set again for each call because the translated function works on the same
        // context and may leave other values in these registers.
        ctx.r4 = f.reg(data_vram);
        ctx.r5 = crc_bytes;
        ctx.r6 = 0;
        func_80010000(f.rdram, &ctx);
        benchmark::DoNotOptimize(ctx.r2);
    }
    // The CRC is 32 bits wide, so only the low word of the result register counts. The native
    // value is computed here afresh, outside the timed loop.
    if (static_cast<uint32_t>(ctx.r2) != native_crc32(f.table, f.bytes.data(), crc_bytes, 0))
        state.SkipWithError("translated CRC differs from the native one");
    state.SetBytesProcessed(int64_t{state.iterations()} * crc_bytes);
}

void ByteCopy_Native(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        native_byte_copy(f.copy_target.data(), f.bytes.data(), crc_bytes);
        // The copy's output is not read in the loop; this makes the compiler treat it as observed,
        // so the writes are kept.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t{state.iterations()} * crc_bytes);
}

void ByteCopy_Translated(benchmark::State& state) {
    Fixture& f = fixture();
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    for (auto _ : state) {
        ctx.r4 = f.reg(output_vram + 1); // misaligned against the source, as byte loops often are
        ctx.r5 = f.reg(data_vram);
        ctx.r6 = crc_bytes;
        func_8001004C(f.rdram, &ctx);
        benchmark::ClobberMemory();
    }
    std::vector<uint8_t> back(crc_bytes);
    tavrin::copy_from_guest(f.rdram, output_vram + 1, back);
    if (back != f.bytes) state.SkipWithError("translated copy differs");
    state.SetBytesProcessed(int64_t{state.iterations()} * crc_bytes);
}

void Matrix_Native(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        native_mat4_mul(f.matrices_out.data(), f.matrices_a.data(), f.matrix_b.data(), matrix_count);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * matrix_count);
}

void Matrix_Translated(benchmark::State& state) {
    Fixture& f = fixture();
    // The single right-hand matrix sits directly behind the 4096 others: 16 * 4 * 4096 = 0x40000
    // bytes, so b is 0x80440000.
    const uint32_t a = data_vram, b = data_vram + 16 * 4 * matrix_count, out = output_vram;
    for (size_t i = 0; i < f.matrices_a.size(); ++i) {
        uint32_t bits;
        // Takes the bit pattern, not the converted value: 1.0f is stored as 0x3F800000.
        std::memcpy(&bits, &f.matrices_a[i], 4);
        tavrin::write_u32(f.rdram, a + 4 * static_cast<uint32_t>(i), bits);
    }
    for (size_t i = 0; i < 16; ++i) {
        uint32_t bits;
        std::memcpy(&bits, &f.matrix_b[i], 4);
        tavrin::write_u32(f.rdram, b + 4 * static_cast<uint32_t>(i), bits);
    }
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    for (auto _ : state) {
        ctx.r4 = f.reg(out);
        ctx.r5 = f.reg(a);
        ctx.r6 = f.reg(b);
        ctx.r7 = matrix_count;
        func_80010070(f.rdram, &ctx);
        benchmark::ClobberMemory();
    }
    // Computed here and not taken from Matrix_Native, which a benchmark filter may have left out.
    // The comparison is on bits, so even a difference in rounding fails.
    native_mat4_mul(f.matrices_out.data(), f.matrices_a.data(), f.matrix_b.data(), matrix_count);
    for (size_t i = 0; i < f.matrices_out.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &f.matrices_out[i], 4);
        if (tavrin::read_u32(f.rdram, out + 4 * static_cast<uint32_t>(i)) != bits) {
            state.SkipWithError("translated matrices differ");
            break;
        }
    }
    // Restore the input bytes that the matrices overwrote.
    tavrin::copy_to_guest(f.rdram, data_vram, f.bytes);
    state.SetItemsProcessed(int64_t{state.iterations()} * matrix_count);
}

void Sort_Native(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<int> v;
    for (auto _ : state) {
        // The sort works in place, so each iteration needs the unsorted words back; a second pass
        // over sorted data would do almost no moves. The pause keeps this copy out of the result.
        state.PauseTiming();
        v = f.words;
        state.ResumeTiming();
        native_insertion_sort(v.data(), sort_words);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * sort_words);
}

void Sort_Translated(benchmark::State& state) {
    Fixture& f = fixture();
    const uint32_t at = output_vram;
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    for (auto _ : state) {
        state.PauseTiming();
        // The words go to the output area, which leaves the input bytes for CRC and copy
        // untouched.
        for (int i = 0; i < sort_words; ++i)
            tavrin::write_u32(f.rdram, at + 4 * static_cast<uint32_t>(i), static_cast<uint32_t>(f.words[i]));
        state.ResumeTiming();
        ctx.r4 = f.reg(at);
        ctx.r5 = sort_words;
        func_80010104(f.rdram, &ctx);
        benchmark::ClobberMemory();
    }
    std::vector<int> expected = f.words;
    native_insertion_sort(expected.data(), sort_words);
    for (int i = 0; i < sort_words; ++i) {
        if (static_cast<int>(tavrin::read_u32(f.rdram, at + 4 * static_cast<uint32_t>(i))) != expected[i]) {
            state.SkipWithError("translated sort differs");
            break;
        }
    }
    state.SetItemsProcessed(int64_t{state.iterations()} * sort_words);
}

BENCHMARK(Crc32_Native);
BENCHMARK(Crc32_Translated);
BENCHMARK(ByteCopy_Native);
BENCHMARK(ByteCopy_Translated);
BENCHMARK(Matrix_Native);
BENCHMARK(Matrix_Translated);
// An insertion sort of 10000 random words shifts about n * n / 4 = 25 million elements, hence
// milliseconds.
BENCHMARK(Sort_Native)->Unit(benchmark::kMillisecond);
BENCHMARK(Sort_Translated)->Unit(benchmark::kMillisecond);

} // namespace
