// Loading every file of a texture pack, against the plain library call on the same bytes
// measured in the same run: stored zip entries vs memcpy, deflate entries vs zlib inflate
// of the bytes already in memory, zstd entries vs ZSTD_decompress, folder packs vs open +
// read(). The pack holds LUMO_BENCH_PACK_MIB MiB (200 by default) of PNG-like data: files
// of 1 MiB, a mix of noise and repetitive rows.
#include "Lumo/file_system.h"
#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrin/zip/test_writer.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>

namespace {

using namespace tavrin::zip::testing;
namespace fs = std::filesystem;

constexpr size_t file_size = size_t{1} << 20;

std::vector<uint8_t> png_like(uint32_t seed) {
    // Rows of noise (already-compressed image data) between runs of repeated rows.
    std::vector<uint8_t> bytes = sample_bytes(file_size, seed, false);
    const std::vector<uint8_t> rows = sample_bytes(file_size, seed + 1, true);
    for (size_t row = 0; row < file_size / 4096; row += 2) {
        std::memcpy(bytes.data() + row * 4096, rows.data() + row * 4096, 4096);
    }
    return bytes;
}

struct Fixture {
    TempDir dir;
    size_t files = 0;
    std::vector<std::vector<uint8_t>> contents;
    std::vector<std::vector<uint8_t>> deflated;
    std::vector<std::vector<uint8_t>> zstd;
    std::vector<std::string> names;

    Fixture() {
        const char* mib = std::getenv("LUMO_BENCH_PACK_MIB");
        files = mib ? std::max(1, std::atoi(mib)) : 200;
        std::vector<WriterEntry> stored, deflate, zstdEntries;
        for (size_t i = 0; i < files; ++i) {
            names.push_back("textures/" + std::to_string(i) + ".png");
            contents.push_back(png_like(static_cast<uint32_t>(i)));
            deflated.push_back(raw_deflate(contents.back(), 1));
            zstd.push_back(zstd_frame(contents.back(), 1));
            write_file(dir / "folder" / names.back(), contents.back());
            stored.push_back({.name = names.back(), .data = contents.back(), .method = 0});
            deflate.push_back(
                {.name = names.back(), .data = contents.back(), .method = 8, .raw = deflated.back()});
            zstdEntries.push_back(
                {.name = names.back(), .data = contents.back(), .method = 93, .raw = zstd.back()});
        }
        write_file(dir / "stored.lmz", write_zip(stored));
        write_file(dir / "deflate.lmz", write_zip(deflate));
        write_file(dir / "zstd.lmz", write_zip(zstdEntries));
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

void loadAll(benchmark::State& state, Lumo::FileSystem& pack) {
    Fixture& f = fixture();
    std::vector<uint8_t> buffer(file_size);
    // One untimed pass first: the pack's file was written moments ago by the fixture (its pages
    // may still be on their way to the disk, or already evicted on a busy machine), so the first
    // timed pass would measure the page cache's state rather than the loader; the memcpy
    // reference reads memory that is resident all along.
    for (const std::string& name : f.names)
        pack.load(name, buffer.data(), buffer.size());
    for (auto _ : state) {
        for (const std::string& name : f.names) {
            if (!pack.load(name, buffer.data(), buffer.size())) state.SkipWithError("load failed");
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.files * file_size));
}

void BM_ZipStored(benchmark::State& state) {
    auto pack = Lumo::FileSystemZip::create(fixture().dir / "stored.lmz", "");
    loadAll(state, *pack);
}
void BM_ZipDeflate(benchmark::State& state) {
    auto pack = Lumo::FileSystemZip::create(fixture().dir / "deflate.lmz", "");
    loadAll(state, *pack);
}
void BM_ZipZstd(benchmark::State& state) {
    auto pack = Lumo::FileSystemZip::create(fixture().dir / "zstd.lmz", "");
    loadAll(state, *pack);
}
void BM_Folder(benchmark::State& state) {
    Lumo::FileSystemDirectory pack(fixture().dir / "folder");
    loadAll(state, pack);
}

void BM_ReferenceMemcpy(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> buffer(file_size);
    for (auto _ : state) {
        for (const auto& content : f.contents)
            std::memcpy(buffer.data(), content.data(), content.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.files * file_size));
}

void BM_ReferenceInflate(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> buffer(file_size);
    for (auto _ : state) {
        for (const auto& data : f.deflated) {
            z_stream stream{};
            inflateInit2(&stream, -MAX_WBITS);
            stream.next_in = const_cast<Bytef*>(data.data());
            stream.avail_in = static_cast<uInt>(data.size());
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            if (inflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
            inflateEnd(&stream);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.files * file_size));
}

void BM_ReferenceZstdDecompress(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> buffer(file_size);
    for (auto _ : state) {
        for (const auto& data : f.zstd) {
            if (ZSTD_decompress(buffer.data(), buffer.size(), data.data(), data.size()) != file_size) {
                state.SkipWithError("ZSTD_decompress failed");
            }
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.files * file_size));
}

void BM_ReferenceRead(benchmark::State& state) {
    Fixture& f = fixture();
    std::vector<uint8_t> buffer(file_size);
    for (auto _ : state) {
        for (const std::string& name : f.names) {
            const int fd = ::open((f.dir / "folder" / name).c_str(), O_RDONLY);
            if (fd < 0 || ::read(fd, buffer.data(), buffer.size()) != static_cast<ssize_t>(file_size)) {
                state.SkipWithError("read failed");
            }
            ::close(fd);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.files * file_size));
}

// Each pair runs back to back: the reference first (the ratio reporter divides by it), then
// the pack.
BENCHMARK(BM_ReferenceMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipStored)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceZstdDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipZstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Folder)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // of_*: the pack's bytes per second over its reference's (higher is better).
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_ReferenceMemcpy", "of_memcpy", "BM_ZipStored", true},
        {"BM_ReferenceInflate", "of_inflate", "BM_ZipDeflate", true},
        {"BM_ReferenceZstdDecompress", "of_zstd", "BM_ZipZstd", true},
        {"BM_ReferenceRead", "of_read", "BM_Folder", true},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
