// Loading every file of a texture pack, against the plain library call on the same bytes
// measured in the same run: stored zip entries vs memcpy, deflate entries vs zlib inflate
// of the bytes already in memory, zstd entries vs ZSTD_decompress, folder packs vs open +
// read(). The pack holds LUMO_BENCH_PACK_MIB MiB (200 by default) of PNG-like data: files
// of 1 MiB, a mix of noise and repetitive rows.
//
// Each kind is loaded twice: into the caller's buffer of the file's size (`load`, counter
// of_*), and whole into one byte vector reused from file to file as the stream threads read
// them (`loadWholeFile`, counter whole_of_*).
//
// Every benchmark writes into one destination buffer, allocated once, page-aligned and touched
// before the first one runs. The memcpy reference copies the stored archive's own entry bytes,
// from a mapping of the file, as the stored loader does: a copy's speed depends on where its
// source and destination sit (the page cache's 4 KiB pages against heap memory, the two
// addresses' offsets within a page), and with separate heap copies as the source the reference
// changed from process to process with the allocator's state, and the ratio with it.
#include "Lumo/file_system.h"
#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrin/zip/test_writer.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// The one destination of every benchmark.
uint8_t* destination() {
    static uint8_t* const buffer = [] {
        auto* bytes = static_cast<uint8_t*>(std::aligned_alloc(4096, file_size));
        std::memset(bytes, 0, file_size);
        return bytes;
    }();
    return buffer;
}

// A read-only mapping of an archive, with the offsets of its entries' data in file order (the
// local headers one after the other, as the test writer lays them out).
struct MappedArchive {
    explicit MappedArchive(const fs::path& path) {
        const int fd = ::open(path.c_str(), O_RDONLY);
        struct stat status {};
        if (fd >= 0 && ::fstat(fd, &status) == 0) {
            size = static_cast<size_t>(status.st_size);
            void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
            if (address != MAP_FAILED) bytes = static_cast<const uint8_t*>(address);
        }
        if (fd >= 0) ::close(fd);
        auto u16 = [&](size_t at) { return size_t(bytes[at]) | size_t(bytes[at + 1]) << 8; };
        auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
        for (size_t at = 0; bytes != nullptr && at + 30 <= size && u32(at) == 0x04034b50;) {
            const size_t data = at + 30 + u16(at + 26) + u16(at + 28);
            offsets.push_back(data);
            at = data + u32(at + 18);
        }
    }
    ~MappedArchive() {
        if (bytes != nullptr) ::munmap(const_cast<uint8_t*>(bytes), size);
    }
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    std::vector<size_t> offsets;
};

void loadAll(benchmark::State& state, Lumo::FileSystem& pack) {
    Fixture& f = fixture();
    uint8_t* const buffer = destination();
    // One untimed pass first: the pack's file was written moments ago by the fixture (its pages
    // may still be on their way to the disk, or already evicted on a busy machine), so the first
    // timed pass would measure the page cache's state rather than the loader; the memcpy
    // reference reads memory that is resident all along.
    for (const std::string& name : f.names)
        pack.load(name, buffer, file_size);
    for (auto _ : state) {
        for (const std::string& name : f.names) {
            if (!pack.load(name, buffer, file_size)) state.SkipWithError("load failed");
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.files * file_size));
}

void loadAllWhole(benchmark::State& state, Lumo::FileSystem& pack) {
    Fixture& f = fixture();
    std::vector<uint8_t> bytes;
    for (const std::string& name : f.names)
        Lumo::loadWholeFile(pack, name, bytes);
    for (auto _ : state) {
        for (const std::string& name : f.names) {
            if (!Lumo::loadWholeFile(pack, name, bytes) || bytes.size() != file_size)
                state.SkipWithError("load failed");
        }
        benchmark::DoNotOptimize(bytes.data());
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

void BM_ZipStoredWhole(benchmark::State& state) {
    auto pack = Lumo::FileSystemZip::create(fixture().dir / "stored.lmz", "");
    loadAllWhole(state, *pack);
}
void BM_ZipDeflateWhole(benchmark::State& state) {
    auto pack = Lumo::FileSystemZip::create(fixture().dir / "deflate.lmz", "");
    loadAllWhole(state, *pack);
}
void BM_ZipZstdWhole(benchmark::State& state) {
    auto pack = Lumo::FileSystemZip::create(fixture().dir / "zstd.lmz", "");
    loadAllWhole(state, *pack);
}
void BM_FolderWhole(benchmark::State& state) {
    Lumo::FileSystemDirectory pack(fixture().dir / "folder");
    loadAllWhole(state, pack);
}

void BM_ReferenceMemcpy(benchmark::State& state) {
    Fixture& f = fixture();
    const MappedArchive archive(f.dir / "stored.lmz");
    if (archive.offsets.size() != f.files) {
        state.SkipWithError("the stored archive's entries were not found");
        return;
    }
    uint8_t* const buffer = destination();
    // One untimed pass, as for the packs: the mapping's pages are faulted in.
    for (const size_t offset : archive.offsets)
        std::memcpy(buffer, archive.bytes + offset, file_size);
    for (auto _ : state) {
        for (const size_t offset : archive.offsets)
            std::memcpy(buffer, archive.bytes + offset, file_size);
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.files * file_size));
}

void BM_ReferenceInflate(benchmark::State& state) {
    Fixture& f = fixture();
    uint8_t* const buffer = destination();
    for (auto _ : state) {
        for (const auto& data : f.deflated) {
            z_stream stream{};
            inflateInit2(&stream, -MAX_WBITS);
            stream.next_in = const_cast<Bytef*>(data.data());
            stream.avail_in = static_cast<uInt>(data.size());
            stream.next_out = buffer;
            stream.avail_out = static_cast<uInt>(file_size);
            if (inflate(&stream, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
            inflateEnd(&stream);
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.files * file_size));
}

void BM_ReferenceZstdDecompress(benchmark::State& state) {
    Fixture& f = fixture();
    uint8_t* const buffer = destination();
    for (auto _ : state) {
        for (const auto& data : f.zstd) {
            if (ZSTD_decompress(buffer, file_size, data.data(), data.size()) != file_size) {
                state.SkipWithError("ZSTD_decompress failed");
            }
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.files * file_size));
}

void BM_ReferenceRead(benchmark::State& state) {
    Fixture& f = fixture();
    uint8_t* const buffer = destination();
    for (auto _ : state) {
        for (const std::string& name : f.names) {
            const int fd = ::open((f.dir / "folder" / name).c_str(), O_RDONLY);
            if (fd < 0 || ::read(fd, buffer, file_size) != static_cast<ssize_t>(file_size)) {
                state.SkipWithError("read failed");
            }
            ::close(fd);
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.files * file_size));
}

// Each group runs back to back: the reference first (the ratio reporter divides by it), then
// the pack's two ways of loading.
BENCHMARK(BM_ReferenceMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipStored)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipStoredWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceInflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipDeflate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipDeflateWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceZstdDecompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipZstd)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipZstdWhole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Folder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FolderWhole)->Unit(benchmark::kMillisecond);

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
        {"BM_ReferenceMemcpy", "whole_of_memcpy", "BM_ZipStoredWhole", true},
        {"BM_ReferenceInflate", "whole_of_inflate", "BM_ZipDeflateWhole", true},
        {"BM_ReferenceZstdDecompress", "whole_of_zstd", "BM_ZipZstdWhole", true},
        {"BM_ReferenceRead", "whole_of_read", "BM_FolderWhole", true},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
