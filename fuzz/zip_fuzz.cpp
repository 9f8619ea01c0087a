// The zip reader over an archive in memory: the end records and the central directory, each
// entry's local header, and its data through every way out (streamed, into a buffer of its
// declared size, into a buffer one byte short). Stored, deflate and zstd entries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tavrin/zip/reader.hpp"

namespace {

// What one input may make the harness hold or stream: larger declared sizes are read only
// through the streamed path, which stops there.
constexpr uint64_t BufferLimit = uint64_t(1) << 20;
constexpr uint64_t StreamLimit = uint64_t(64) << 20;
constexpr size_t EntryLimit = 256;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace zip = tavrin::zip;
    const std::unique_ptr<zip::Archive> archive =
        zip::Archive::open_memory(std::span<const uint8_t>(data, size));
    if (archive == nullptr) return 0;
    static std::vector<uint8_t> buffer(BufferLimit + 1);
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
    }
    return 0;
}
