#pragma once
// Writes zip archives for tests: stored, deflate and zstd entries, any method number, any
// name, zip64 records on request, and a layout of where every structure landed so that
// tests can corrupt single fields.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::zip::testing {

std::vector<uint8_t> bytes_of(const std::string& text);
// Deterministic filler: compressible text-like bytes, or noise that does not compress.
std::vector<uint8_t> sample_bytes(size_t size, uint32_t seed, bool compressible = true);

std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& data, int level = 6);
std::vector<uint8_t> zstd_frame(const std::vector<uint8_t>& data, int level = 3);
// A zstd frame of `prefix` followed by zeros up to `size` bytes, written by hand: the prefix in
// raw blocks, the zeros in run-length blocks of 4 bytes per 128 KiB, so that gigabytes take a
// few kilobytes and no memory to make. With `content_size` the frame header holds `size`.
std::vector<uint8_t> zstd_zero_frame(uint64_t size, const std::vector<uint8_t>& prefix = {},
                                     bool content_size = true);
// A skippable zstd frame of `size` payload bytes: data that decompresses to nothing.
std::vector<uint8_t> zstd_skippable_frame(size_t size);

struct WriterEntry {
    std::string name = {};
    std::vector<uint8_t> data = {}; // the uncompressed content
    uint16_t method = 0;            // 0 stored, 8 deflate, 93 zstd; others store `data` as is
    // Bytes written as the entry's data instead of compressing `data`.
    std::optional<std::vector<uint8_t>> raw = std::nullopt;
    // Sizes written into both headers instead of the real ones.
    std::optional<uint64_t> declared_compressed = std::nullopt;
    std::optional<uint64_t> declared_uncompressed = std::nullopt;
    uint16_t version_made_by = 0x031E; // Unix
    uint32_t external_attributes = 0;
    bool zip64 = false; // sizes and offset through the zip64 extra field
};

struct Layout {
    std::vector<uint64_t> local_headers;   // one per entry
    std::vector<uint64_t> central_records; // one per entry
    uint64_t central_directory = 0;
    uint64_t central_directory_size = 0;
    uint64_t zip64_end = 0; // 0 when not written
    uint64_t end_record = 0;
};

struct ArchiveOptions {
    std::string comment = {};
    bool zip64 = false; // write the zip64 end record and locator
};

std::vector<uint8_t> write_zip(const std::vector<WriterEntry>& entries, Layout* layout = nullptr,
                               const ArchiveOptions& options = {});

void put16(std::vector<uint8_t>& bytes, uint64_t offset, uint16_t value);
void put32(std::vector<uint8_t>& bytes, uint64_t offset, uint32_t value);
void put64(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value);

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::filesystem::path& path);

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& child) const { return path_ / child; }

private:
    std::filesystem::path path_;
};

} // namespace tavrin::zip::testing
