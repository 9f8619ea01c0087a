// Image check, byte-order normalisation, cartridge DMA copies, BPS application and the
// save writer's gathering. Each group has a memcpy reference of the same size, measured
// in the same run, to read the results as ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

#include <xxhash.h>
#include <zlib.h>

#include "tavrin/bps.hpp"
#include "tavrin/game_registry.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/saves.hpp"
#include "test_image.hpp"

namespace {
// The plain byte loop with the swizzle: the reference the word path must match.
void copy_to_guest_bytewise(uint8_t* rdram, uint32_t vram, const uint8_t* src, size_t size) {
    // Works at any alignment because each byte is placed by its own address. The sum is done in
    // size_t and narrowed back to a 32-bit guest address.
    for (size_t i = 0; i < size; ++i)
        tavrin::write_u8(rdram, static_cast<uint32_t>(vram + i), src[i]);
}
} // namespace

namespace fs = std::filesystem;

namespace {

constexpr size_t mib = 1 << 20;

// Built once and shared by the benchmarks below; one that alters the image has to work on its own
// copy.
std::vector<uint8_t>& image16() {
    static std::vector<uint8_t> image = test_image::build().bytes;
    return image;
}

void reference_memcpy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    // Filling both buffers here touches their pages before timing starts, so the loop measures
    // copying and not first-access page faults.
    std::vector<uint8_t> src(size, 1), dst(size);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), size);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
// The sizes pair with the groups below: 4 KiB, 64 KiB and 1 MiB with the DMA copies, 16 MiB with
// the image, 19 MiB with the patched output.
BENCHMARK(reference_memcpy)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Arg(16 << 20)->Arg(19 << 20);

// ---- image check -------------------------------------------------------------------

void image_hash_xxh3(benchmark::State& state) {
    const auto& image = image16();
    for (auto _ : state)
        benchmark::DoNotOptimize(XXH3_64bits(image.data(), image.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}
BENCHMARK(image_hash_xxh3);

void image_normalise(benchmark::State& state) {
    const auto order =
        state.range(0) == 0 ? tavrin::RomByteOrder::HalfwordSwapped : tavrin::RomByteOrder::WordReversed;
    // A private copy, as the conversion is in place. It is not restored between iterations: the
    // order is passed in, not detected, so each pass converts the same number of bytes whatever
    // the buffer holds.
    std::vector<uint8_t> image = image16();
    for (auto _ : state) {
        tavrin::normalize_rom_byte_order(image, order);
        benchmark::ClobberMemory();
    }
    state.SetLabel(state.range(0) == 0 ? "halfword swap" : "word reverse");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * image.size()));
}
BENCHMARK(image_normalise)->Arg(0)->Arg(1);

void select_rom_warm(benchmark::State& state) {
    // The process id keeps two runs at the same time from sharing a directory.
    const fs::path dir = fs::temp_directory_path() / ("tavrin-bench-" + std::to_string(getpid()));
    fs::create_directories(dir / "app");
    // The file is stored word-reversed while the registered hash is that of the image in normal
    // order, so a match requires the byte order to be converted too.
    const auto word_reversed = test_image::in_order(image16(), test_image::Order::WordReversed);
    {
        // The enclosing block closes the stream, so the file is complete on disk before select_rom
        // opens it.
        std::ofstream out(dir / "image.n64", std::ios::binary);
        out.write(reinterpret_cast<const char*>(word_reversed.data()),
                  static_cast<std::streamsize>(word_reversed.size()));
    }
    tavrin::GameEntry entry;
    entry.game_id = "bench.game";
    entry.display_name = "Bench";
    entry.internal_name = test_image::internal_name;
    entry.rom_hash = tavrin::rom_digest(image16());
    tavrin::register_game(entry);
    tavrin::set_config_path(dir / "app");
    // Warm: the input is in the page cache and a stored copy already exists.
    tavrin::select_rom(dir / "image.n64", entry.game_id);
    for (auto _ : state) {
        // SkipWithError does not leave the loop by itself, hence the break; the directory is still
        // removed below.
        if (tavrin::select_rom(dir / "image.n64", entry.game_id) != tavrin::RomValidationError::Good) {
            state.SkipWithError("select_rom failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * word_reversed.size()));
    fs::remove_all(dir);
}
// Real time, because waiting for files does not show up in CPU time.
BENCHMARK(select_rom_warm)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- cartridge DMA -----------------------------------------------------------------

void dma_copy(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    const uint32_t misalign = static_cast<uint32_t>(state.range(1));
    const bool bytewise = state.range(2) != 0;
    // The slack covers shifted copies: 65536 bytes at misalignment 3 reach offset 65538, past the
    // plain size.
    std::vector<uint8_t> guest(size + 64);
    const auto& rom = image16();
    // Source and destination are shifted by the same amount, so they stay aligned relative to each
    // other and the unaligned cases add partial words at the ends.
    const uint32_t vram = 0x80000000u + misalign;
    for (auto _ : state) {
        if (bytewise) {
            copy_to_guest_bytewise(guest.data(), vram, rom.data() + 0x1000 + misalign, size);
        } else {
            tavrin::copy_to_guest(guest.data(), vram,
                                  std::span<const uint8_t>(rom.data() + 0x1000 + misalign, size));
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::string(misalign ? "unaligned" : "aligned") + (bytewise ? ", byte loop" : ""));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
// Arguments are size, misalignment and byte-loop flag. The last row repeats the first one with the
// byte loop, which gives the gain of the word path.
BENCHMARK(dma_copy)
    ->Args({1 << 20, 0, 0})
    ->Args({1 << 20, 1, 0})
    ->Args({65536, 0, 0})
    ->Args({65536, 3, 0})
    ->Args({4096, 0, 0})
    ->Args({4096, 2, 0})
    ->Args({1 << 20, 0, 1});

// ---- BPS ---------------------------------------------------------------------------

struct BpsCase {
    // The target is not kept: the patch itself carries its size and checksum.
    std::vector<uint8_t> source, patch;
};

// Writes the variable-length number of the BPS format, seven bits at a time from the low end, with
// 0x80 marking the last byte. 300 leaves 0x2C and 2; the 2 is reduced to 1 and ends as 0x81, so
// the bytes are 2C 81.
void put_number(std::vector<uint8_t>& b, uint64_t v) {
    while (true) {
        const uint8_t x = v & 0x7F;
        v >>= 7;
        if (v == 0) {
            b.push_back(0x80 | x);
            return;
        }
        b.push_back(x);
        // A continued number has already ruled out the shorter forms, so one is taken off. Without
        // it 0 could be written both as 80 and as 00 80.
        --v;
    }
}

// 16 MiB to 19 MiB: source reads and copies for the image, and 3 MiB appended mostly by
// target copies of earlier output (short and long distances), a few literal runs.
const BpsCase& bps_case() {
    // The target is grown along with the patch, since later copies refer to its bytes and its
    // checksum goes into the footer.
    static BpsCase c = [] {
        BpsCase out;
        out.source = image16();
        std::vector<uint8_t> target;
        auto& p = out.patch;
        p = {'B', 'P', 'S', '1'};
        put_number(p, out.source.size());
        const size_t target_size = 19 * mib;
        put_number(p, target_size);
        // Length of the metadata block, which is empty; the actions follow directly.
        put_number(p, 0);
        std::mt19937 rng(7);
        // Most of the image read as it is, a few patched words.
        for (size_t at = 0; at < out.source.size();) {
            const size_t length = std::min<size_t>(256 * 1024, out.source.size() - at);
            // An action holds length - 1 above a two-bit kind. Kind 0 reads the source at the
            // current output position, which is why at has to stay equal to the target's size.
            put_number(p, (length - 1) << 2 | 0);
            target.insert(target.end(), out.source.begin() + at, out.source.begin() + at + length);
            at += length;
            if (at < out.source.size()) {
                // Kind 1 takes literal bytes from the patch: (4 - 1) << 2 | 1 = 13, written as
                // 0x8D. They replace four source bytes, so at moves on by four as well.
                put_number(p, (4 - 1) << 2 | 1);
                for (int i = 0; i < 4; ++i)
                    p.push_back(static_cast<uint8_t>(rng()));
                target.insert(target.end(), p.end() - 4, p.end());
                at += 4;
            }
        }
        // Target copies are coded relative to the end of the previous one. This starts at 0, so
        // the first copy has to jump far forward.
        int64_t target_pos = 0;
        while (target.size() < target_size) {
            // Capped to what is left, so the target ends at exactly 19 MiB.
            const size_t length = std::min<size_t>(64 + rng() % 4096, target_size - target.size());
            const uint64_t distance = (rng() % 2) ? 1 + rng() % 16 : 1 + rng() % (8 * mib);
            const int64_t to =
                static_cast<int64_t>(target.size() - std::min<uint64_t>(distance, target.size()));
            put_number(p, (length - 1) << 2 | 3);
            const int64_t rel = to - target_pos;
            // The sign goes into the lowest bit below the magnitude: +5 becomes 10 and -5 becomes
            // 11.
            put_number(p, static_cast<uint64_t>(rel < 0 ? -rel : rel) << 1 | (rel < 0 ? 1 : 0));
            // One byte at a time, because the range may run into bytes this loop has just
            // appended: a distance of 1 repeats the last byte for the whole length.
            for (size_t i = 0; i < length; ++i)
                target.push_back(target[to + i]);
            target_pos = to + static_cast<int64_t>(length);
        }
        auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                p.push_back(static_cast<uint8_t>(v >> (8 * i)));
        };
        // The order is fixed: source, target, then the patch itself. The last checksum covers
        // everything before it, including the two others.
        put32(static_cast<uint32_t>(crc32_z(0, out.source.data(), out.source.size())));
        put32(static_cast<uint32_t>(crc32_z(0, target.data(), target.size())));
        put32(static_cast<uint32_t>(crc32_z(0, p.data(), p.size())));
        return out;
    }();
    return c;
}

void bps_apply(benchmark::State& state) {
    const BpsCase& c = bps_case();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        if (tavrin::apply_bps_patch(c.source.data(), c.source.size(), c.patch.data(), c.patch.size(), out) !=
            0) {
            state.SkipWithError("patch failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The rate is based on the 19 MiB written, not on the size of the patch.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 19 * mib));
}
BENCHMARK(bps_apply)->Unit(benchmark::kMillisecond);

// ---- save writer -------------------------------------------------------------------

// 1000 flash page writes in bursts of 100, 5 ms apart inside a burst, 40 ms of quiet
// between bursts. Reports the console-side time per page write and the file writes per
// burst (one is the goal).
void save_writer_bursts(benchmark::State& state) {
    const fs::path dir = fs::temp_directory_path() / ("tavrin-bench-saves-" + std::to_string(getpid()));
    fs::create_directories(dir);
    tavrin::set_config_path(dir);
    tavrin::set_save_type(static_cast<uint32_t>(tavrin::SaveType::FlashRam));
    tavrin::init_saves(nullptr, "bench.game");
    std::vector<uint8_t> page(128, 0x5A);
    double console_ns = 0, max_gap_ms = 0;
    uint64_t pages = 0, bursts = 0;
    // The counter is global, so the result is taken as the difference from this value.
    const uint64_t writes_before = tavrin::save_file_write_count();
    for (auto _ : state) {
        for (int burst = 0; burst < 10; ++burst) {
            auto last = std::chrono::steady_clock::now();
            for (int i = 0; i < 100; ++i) {
                page[0] = static_cast<uint8_t>(i);
                const auto t0 = std::chrono::steady_clock::now();
                // Gaps above 10 ms (a loaded machine oversleeping) split a burst legitimately.
                if (i > 0)
                    max_gap_ms =
                        std::max(max_gap_ms, std::chrono::duration<double, std::milli>(t0 - last).count());
                last = t0;
                // Ten bursts of 100 use page indexes 0 to 999, so the modulo does not wrap and no
                // page is written twice. The last write ends at byte 128000.
                tavrin::save_write_bytes(page.data(), static_cast<uint32_t>((burst * 100 + i) % 1024) * 128,
                                         128);
                // Covers the call alone; the sleeps that space the writes are left out.
                console_ns +=
                    std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
                ++pages;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ++bursts;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    }
    // Waits for the writer, so that its last file write is counted below and nothing is still
    // being written when the directory goes.
    tavrin::join_save_writer();
    state.counters["console_ns_per_page"] = console_ns / static_cast<double>(pages);
    state.counters["max_gap_in_burst_ms"] = max_gap_ms;
    state.counters["file_writes_per_burst"] =
        static_cast<double>(tavrin::save_file_write_count() - writes_before) / static_cast<double>(bursts);
    fs::remove_all(dir);
}
// One iteration already sleeps at least 1000 * 5 + 10 * 40 = 5400 ms, so the count is fixed at
// one.
BENCHMARK(save_writer_bursts)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
