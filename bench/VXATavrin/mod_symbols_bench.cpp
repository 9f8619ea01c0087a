// Symbol file parsing throughput, against memcpy of the same bytes measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "VXATavrin/mod_symbols.hpp"

using namespace VXATavrin;

namespace {

// One parser input: the serialized symbol file and the code bytes its sections refer to. Both
// count towards the byte totals, so parse and memcpy rates share the same denominator.
struct Input {
    std::vector<uint8_t> symbols;
    std::vector<uint8_t> blob;
};

// About 10 MB of symbol file: many sections of small functions with dense relocations,
// a few imports, exports and events.
const Input& synthetic_input() {
    // Built on first use and then shared by both benchmarks, so they measure identical bytes and
    // the construction cost stays outside their timed loops.
    static const Input input = [] {
        Input in;
        Context c;
        c.add_dependency("*");
        for (int i = 0; i < 64; i++) {
            c.add_import_symbol("import_" + std::to_string(i), 0);
        }
        c.add_declared_event("tick");
        constexpr uint32_t sections = 48;
        constexpr uint32_t functions_per_section = 4000;
        constexpr uint32_t function_size = 64;
        constexpr uint32_t relocs_per_function = 3;
        uint32_t rom = 0;
        for (uint32_t n = 0; n < sections; n++) {
            Section s;
            s.rom_offset = rom;
            // Sections lie back to back in ROM and in guest memory. Each is 4000 * 64 = 256000
            // bytes (0x3E800), so section 1 starts at vram 0x8103E800.
            s.vram = 0x81000000 + rom;
            s.size = functions_per_section * function_size;
            s.relocatable = true;
            // The slot for section n must exist before the inner loop indexes
            // section_function_indices[n].
            c.section_function_indices.emplace_back();
            for (uint32_t i = 0; i < functions_per_section; i++) {
                Function f;
                f.vram = s.vram + i * function_size;
                f.rom = s.rom_offset + i * function_size;
                f.words.resize(function_size / 4);
                f.section_index = static_cast<uint16_t>(n);
                // functions.size() is this function's index only until the push_back below; the
                // export list and the generated name depend on the same order.
                c.section_function_indices[n].push_back(c.functions.size());
                // One function in 16 is named and exported, 250 per section and 12000 in all; the
                // others keep an empty name.
                if (i % 16 == 0) {
                    f.name = "fn_" + std::to_string(c.functions.size());
                    c.export_function_indices.push_back(c.functions.size());
                }
                c.functions.push_back(std::move(f));
                for (uint32_t r = 0; r < relocs_per_function; r++) {
                    Reloc reloc;
                    // The three relocations sit at offsets 0, 8 and 16 of the 64-byte function, so
                    // addresses ascend through the section.
                    reloc.address = s.vram + i * function_size + r * 8;
                    reloc.type = r == 2 ? reloc_mips_26 : static_cast<uint8_t>(reloc_mips_hi16 + r);
                    // In every eighth function the jump relocation goes to an import instead of a
                    // section. As i is then a multiple of 8, symbol_index takes the values 0, 8,
                    // up to 56.
                    if (i % 8 == 0 && r == 2) {
                        reloc.target_section = import_section_index;
                        reloc.symbol_index = i % 64;
                        reloc.reference_symbol = true;
                    } else {
                        // r = 0 targets the function's own section, and higher r the following
                        // ones, wrapping from section 47 to 0.
                        reloc.target_section = static_cast<uint16_t>((n + r) % sections);
                        // The offset is always the start of a function inside the section: i = 400
                        // gives 5200 % 4000 = 1200, times 64 = 76800.
                        reloc.target_section_offset = (i * 13 % functions_per_section) * function_size;
                    }
                    s.relocs.push_back(reloc);
                }
            }
            rom += s.size;
            c.sections.push_back(std::move(s));
        }
        in.symbols = write_mod_symbols(c);
        // After the loop rom is the sum of all section sizes, 12288000 bytes, so every section's
        // ROM range lies within the blob.
        in.blob.resize(rom);
        for (size_t i = 0; i < in.blob.size(); i++) {
            in.blob[i] = static_cast<uint8_t>(i * 31);
        }
        return in;
    }();
    return input;
}

// Best-of-several memcpy time of the symbol file and the blob, in seconds.
double memcpy_seconds(const Input& in) {
    // The vector zero-fills its storage, so the destination pages are already touched before the
    // first timed copy.
    std::vector<uint8_t> dst(in.symbols.size() + in.blob.size());
    double best = 1e9;
    for (int rep = 0; rep < 20; rep++) {
        const auto start = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), in.symbols.data(), in.symbols.size());
        std::memcpy(dst.data() + in.symbols.size(), in.blob.data(), in.blob.size());
        // Exposing the pointer and clobbering memory makes the copied bytes observable; otherwise
        // the compiler could drop the copies.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void BM_ParseModSymbols(benchmark::State& state) {
    const Input& in = synthetic_input();
    const std::unordered_map<uint32_t, uint16_t> game_sections;
    const double reference = memcpy_seconds(in);
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A fresh Context per iteration means the parser cannot reuse storage from the previous
        // run; its construction is inside the measured time.
        Context out;
        const ModSymbolsError error = parse_mod_symbols(in.symbols, in.blob, game_sections, out);
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (error != ModSymbolsError::Good) {
            state.SkipWithError("parse failed");
            break;
        }
        benchmark::DoNotOptimize(out.functions.data());
        // out would otherwise be destroyed at the end of the iteration, after timing resumes, so
        // its contents are moved into an object that dies while the timer is paused.
        state.PauseTiming();
        { Context drop(std::move(out)); } // freeing is not part of parsing
        state.ResumeTiming();
    }
    const double bytes = static_cast<double>(in.symbols.size() + in.blob.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["symbol_file_MB"] = static_cast<double>(in.symbols.size()) / 1e6;
    state.counters["memcpy_GBps"] = bytes / reference / 1e9;
    // Uses the fastest iteration, unlike the framework's bytes per second, which averages them.
    // With equal bytes the ratio below reduces to times: 2 ms for memcpy against 8 ms for parsing
    // gives 0.25.
    state.counters["parse_GBps"] = bytes / best / 1e9;
    // Parse bandwidth as a fraction of memcpy bandwidth on the same bytes (best runs of each).
    state.counters["ratio_to_memcpy"] = reference / best;
}
BENCHMARK(BM_ParseModSymbols)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Reports the same two copies as a row of their own, averaged by the framework, whereas
// memcpy_seconds keeps the best of 20.
void BM_MemcpySameBytes(benchmark::State& state) {
    const Input& in = synthetic_input();
    std::vector<uint8_t> dst(in.symbols.size() + in.blob.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), in.symbols.data(), in.symbols.size());
        std::memcpy(dst.data() + in.symbols.size(), in.blob.data(), in.blob.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dst.size()));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

} // namespace
