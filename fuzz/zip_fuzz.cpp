// The zip reader over an archive in memory: the end records and the central directory, each
// entry's local header, and its data through every way out (streamed, into a buffer of its
// declared size, into a buffer one byte short, whole into a vector that grows with the data,
// from memory and from a file, with a check of its first bytes). Stored, deflate and zstd
// entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fuzz_files.hpp"
#include "tavrin/zip/reader.hpp"

namespace {

// What one input may make the harness hold or stream: larger declared sizes are read only
// through the streamed path, which stops there.
constexpr uint64_t BufferLimit = uint64_t(1) << 20;
constexpr uint64_t StreamLimit = uint64_t(64) << 20;
constexpr size_t EntryLimit = 256;

// A check as an image reader makes one: the first bytes decide, here by the first byte's
// lowest bit.
std::string oddFirstByte(std::span<const uint8_t> head, uint64_t) {
    return !head.empty() && (head[0] & 1) != 0 ? "but it starts with an odd byte" : std::string();
}

void readWhole(const tavrin::zip::Archive& archive, const tavrin::zip::Entry& entry) {
    namespace zip = tavrin::zip;
    // Whole reads are capped as the streamed path stops: an honest frame of zeros really
    // yields what it declares.
    zip::ReadOptions plain;
    plain.cap = StreamLimit;
    zip::ReadOptions checked = plain;
    checked.head_size = entry.name.size() % 200;
    checked.check_head = &oddFirstByte;
    static std::vector<uint8_t> reused;
    std::vector<char> fresh;
    const zip::ReadResult first = archive.read(entry, reused, plain);
    const zip::ReadResult second = archive.read(entry, fresh, checked);
    if (first.ok() && reused.size() != entry.uncompressed_size) __builtin_trap();
    if (!first.ok() && reused.capacity() != 0) __builtin_trap();
    (void)zip::read_refusal_message("fuzz.zip", entry.name, entry, first, plain.cap);
    (void)zip::read_refusal_message("fuzz.zip", entry.name, entry, second, checked.cap);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace zip = tavrin::zip;
    const std::unique_ptr<zip::Archive> archive =
        zip::Archive::open_memory(std::span<const uint8_t>(data, size));
    if (archive == nullptr) return 0;
    static std::vector<uint8_t> buffer(BufferLimit + 1);
    const std::filesystem::path file = tavrin_fuzz::scratch_folder("zip") / "archive.zip";
    tavrin_fuzz::write_file(file, data, size);
    std::error_code error;
    const std::unique_ptr<zip::Archive> fromFile = zip::Archive::open_file(file, error);
    if (fromFile == nullptr || fromFile->entry_count() != archive->entry_count()) __builtin_trap();
    const size_t count = std::min(archive->entry_count(), EntryLimit);
    for (size_t i = 0; i < count; i++) {
        const zip::Entry& entry = archive->entry(i);
        (void)entry.is_directory();
        (void)archive->find(entry.name);
        if (!zip::locate_data(archive->source(), entry).has_value()) continue;
        uint64_t streamed = 0;
        (void)archive->extract_streamed(entry, [&](const uint8_t*, size_t chunk) {
            streamed += chunk;
            return streamed <= StreamLimit;
        });
        if (entry.uncompressed_size <= BufferLimit) {
            (void)archive->extract(entry, buffer.data(), entry.uncompressed_size);
            if (entry.uncompressed_size > 0)
                (void)archive->extract(entry, buffer.data(), entry.uncompressed_size - 1);
        }
        readWhole(*archive, entry);
        readWhole(*fromFile, fromFile->entry(i));
    }
    return 0;
}
