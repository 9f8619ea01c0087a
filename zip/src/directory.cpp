// End records and the central directory.
#include "tavrin/zip/reader.hpp"

#include "bytes.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::zip {

namespace {

// Turns the raw bytes at the end of an archive into a checked list of entries with a name index.
// The search starts from the end record, switches to the zip64 record when a locator precedes it,
// and yields bounds proven to lie inside the source. The directory walk relies on those bounds for
// its pointer arithmetic, then checks each record against what is left. Both kinds of source serve
// this path: memory is read in place, while a file goes through positioned reads and reuses the
// tail already fetched.
constexpr uint32_t end_signature = 0x06054B50;
constexpr uint32_t zip64_locator_signature = 0x07064B50;
constexpr uint32_t zip64_end_signature = 0x06064B50;
constexpr uint32_t central_signature = 0x02014B50;

constexpr size_t end_record_size = 22;
constexpr size_t zip64_locator_size = 20;
constexpr size_t zip64_end_size = 56;
constexpr size_t central_record_size = 46;
// The comment length is a 16-bit field, so this bounds how far back the end record can start.
constexpr size_t max_comment = 0xFFFF;

constexpr uint16_t zip64_extra_id = 0x0001;

// Offsets here are absolute within the source. The values come from the plain end record first and
// are replaced as a group when a zip64 record is found.
struct DirectoryBounds {
    uint64_t offset = 0;
    uint64_t size = 0;
    uint64_t count = 0;
    uint64_t limit = 0; // the directory must end at or before this offset
    // The file's tail as read while searching (empty for a source in memory): the
    // directory is taken from it when it lies inside.
    std::vector<uint8_t> tail;
    uint64_t tail_start = 0;
};

// Finds the end record (searching back through a possible comment) and, when a zip64
// locator stands right before it, the zip64 end record.
std::optional<DirectoryBounds> find_directory(const Source& source) {
    DirectoryBounds bounds;
    const uint64_t size = source.size();
    if (size < end_record_size) return std::nullopt;

    // The tail holds the end record, its comment, and room for the zip64 records.
    const uint64_t tail_size = std::min<uint64_t>(size, end_record_size + max_comment + zip64_locator_size);
    // A 100000-byte archive gives a tail of 22 + 65535 + 20 = 65577 bytes, starting at offset
    // 34423.
    const uint64_t tail_start = size - tail_size;
    std::vector<uint8_t>& tail_copy = bounds.tail;
    bounds.tail_start = tail_start;
    const uint8_t* tail = nullptr;
    if (const uint8_t* all = source.bytes()) {
        tail = all + tail_start;
    } else {
        tail_copy.resize(tail_size);
        if (!source.read_at(tail_start, tail_copy.data(), tail_size)) return std::nullopt;
        tail = tail_copy.data();
    }

    // The last record whose comment ends inside the file.
    std::optional<uint64_t> found;
    // With a full tail this is 20, which leaves the locator's 20 bytes readable in front of even
    // the earliest candidate. A shorter tail is the whole source, so the search goes down to 0.
    const uint64_t lowest =
        tail_size >= end_record_size + max_comment ? tail_size - end_record_size - max_comment : 0;
    // The decrement happens inside the test, so the first position tried is `tail_size - 22` and
    // `lowest` itself is included, without an unsigned wrap when it is 0.
    for (uint64_t pos = tail_size - end_record_size + 1; pos-- > lowest;) {
        const uint8_t* p = tail + pos;
        if (le32(p) != end_signature) continue;
        // The signature bytes can also occur by chance, for instance inside a comment. A candidate
        // whose comment would run past the end is passed over and the search continues backwards.
        if (pos + end_record_size + le16(p + 20) > tail_size) continue;
        found = pos;
        break;
    }
    if (!found) return std::nullopt;

    const uint8_t* end = tail + *found;
    bounds.count = le16(end + 10);
    bounds.size = le32(end + 12);
    bounds.offset = le32(end + 16);
    bounds.limit = tail_start + *found;
    if (le16(end + 8) != bounds.count) return std::nullopt; // split archives are not read

    // The position test comes first because the locator is read at a negative distance from the
    // end record. A record within the first 20 bytes has no room for one.
    if (*found >= zip64_locator_size && le32(end - zip64_locator_size) == zip64_locator_signature) {
        const uint64_t record_offset = le64(end - zip64_locator_size + 8);
        uint8_t record[zip64_end_size];
        uint64_t record_end = 0;
        if (add_overflows(record_offset, zip64_end_size, record_end) || record_end > bounds.limit) {
            return std::nullopt;
        }
        if (!source.read_at(record_offset, record, sizeof(record))) return std::nullopt;
        if (le32(record) != zip64_end_signature) return std::nullopt;
        // The same split-archive test as above, on the 64-bit counts.
        if (le64(record + 24) != le64(record + 32)) return std::nullopt;
        bounds.count = le64(record + 32);
        bounds.size = le64(record + 40);
        bounds.offset = le64(record + 48);
        // The zip64 record follows the directory, so the limit moves down from the end record to
        // it.
        bounds.limit = record_offset;
    }
    uint64_t directory_end = 0;
    // Once this passes, offset plus size is at most the limit and so within the source; the caller
    // indexes memory and sizes its buffer on that basis.
    if (add_overflows(bounds.offset, bounds.size, directory_end) || directory_end > bounds.limit) {
        return std::nullopt;
    }
    // Every record takes at least its fixed part: a count that cannot fit is corrupt.
    if (bounds.count > bounds.size / central_record_size) return std::nullopt;
    return bounds;
}

// Applies a zip64 extended-information field: the 64-bit values follow in a fixed order,
// present only for the fields whose 32-bit value is saturated.
bool apply_zip64_extra(const uint8_t* extra, size_t length, Entry& entry, bool need_uncompressed,
                       bool need_compressed, bool need_offset) {
    size_t pos = 0;
    // Each field is a 2-byte id and a 2-byte length followed by its data. Fewer than 4 leftover
    // bytes are ignored, but a field longer than the remainder rejects the record, whatever its
    // id.
    while (pos + 4 <= length) {
        const uint16_t id = le16(extra + pos);
        const uint16_t field_size = le16(extra + pos + 2);
        pos += 4;
        if (field_size > length - pos) return false;
        if (id == zip64_extra_id) {
            const uint8_t* field = extra + pos;
            size_t used = 0;
            // Advances only past values that are present. If just the uncompressed size and the
            // offset are needed, they sit at bytes 0 and 8, and a field of 8 bytes fails on the
            // second.
            auto take = [&](uint64_t& value) {
                if (used + 8 > field_size) return false;
                value = le64(field + used);
                used += 8;
                return true;
            };
            if (need_uncompressed && !take(entry.uncompressed_size)) return false;
            if (need_compressed && !take(entry.compressed_size)) return false;
            if (need_offset && !take(entry.local_header_offset)) return false;
            // The first zip64 field settles the result; later fields are not looked at.
            return true;
        }
        pos += field_size;
    }
    // Saturated values without their zip64 field cannot be trusted.
    return !(need_uncompressed || need_compressed || need_offset);
}

} // namespace

bool Entry::is_directory() const {
    if (!name.empty() && name.back() == '/') return true;
    constexpr uint16_t host_msdos = 0;
    constexpr uint32_t msdos_directory = 0x10;
    // The high byte names the host system: 0x0014 gives 0 and the attribute bit counts, while
    // 0x0314 gives 3 and the bit is ignored.
    return (version_made_by >> 8) == host_msdos && (external_attributes & msdos_directory) != 0;
}

bool MemorySource::read_at(uint64_t offset, void* out, size_t count) const {
    uint64_t end = 0;
    if (add_overflows(offset, count, end) || end > data_.size()) return false;
    // An empty read may come with null pointers, which `memcpy` does not accept even for zero
    // bytes.
    if (count != 0) std::memcpy(out, data_.data() + offset, count);
    return true;
}

std::unique_ptr<FileSource> FileSource::open(const std::filesystem::path& path, std::error_code& error) {
    error.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::error_code(errno, std::generic_category());
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        // The error is saved before closing, since `close` may overwrite `errno`.
        error = std::error_code(errno, std::generic_category());
        ::close(fd);
        return nullptr;
    }
    // A directory can be opened read-only without an error, so the type is tested explicitly.
    if (!S_ISREG(info.st_mode)) {
        error = std::make_error_code(std::errc::invalid_argument);
        ::close(fd);
        return nullptr;
    }
    // The constructor is private, which rules out `std::make_unique`.
    return std::unique_ptr<FileSource>(new FileSource(fd, static_cast<uint64_t>(info.st_size)));
}

FileSource::~FileSource() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileSource::read_at(uint64_t offset, void* out, size_t count) const {
    uint64_t end = 0;
    if (add_overflows(offset, count, end) || end > size_) return false;
    // Runs once per accepted call, before the loop, so a read completed in several pieces is still
    // reported as one.
    if (hook_) hook_(offset, count);
    auto* dst = static_cast<uint8_t*>(out);
    while (count > 0) {
        // `pread` leaves the shared file position alone, so concurrent calls do not disturb each
        // other. The offset fits `off_t` because it is below a size that came from `fstat`.
        const ssize_t got = ::pread(fd_, dst, count, static_cast<off_t>(offset));
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false; // the file shrank
        dst += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<size_t>(got);
    }
    return true;
}

bool read_central_directory(const Source& source, std::vector<Entry>& entries, uint64_t* directory_offset) {
    entries.clear();
    const std::optional<DirectoryBounds> bounds = find_directory(source);
    if (!bounds) return false;

    std::vector<uint8_t> copy;
    const uint8_t* directory = nullptr;
    if (const uint8_t* all = source.bytes()) {
        directory = all + bounds->offset;
    } else if (bounds->offset >= bounds->tail_start) {
        // The directory ends before the end record, which is in the tail, so a start inside the
        // tail means all of it is there. The pointer borrows from `bounds`, which must stay alive
        // through the walk.
        directory = bounds->tail.data() + (bounds->offset - bounds->tail_start);
    } else {
        copy.resize(bounds->size);
        if (!source.read_at(bounds->offset, copy.data(), copy.size())) return false;
        directory = copy.data();
    }

    // Records collect here and move to `entries` only after the last one parses, so a failure
    // midway leaves the caller's vector empty.
    std::vector<Entry> parsed;
    // The count was checked against the directory size: 460 bytes allow at most 10 records.
    parsed.reserve(bounds->count);
    uint64_t pos = 0;
    for (uint64_t i = 0; i < bounds->count; ++i) {
        // `pos` never passes `size`, so the subtraction cannot wrap. The fixed part must be
        // present before the lengths in it are read.
        if (bounds->size - pos < central_record_size) return false;
        const uint8_t* record = directory + pos;
        if (le32(record) != central_signature) return false;
        const uint64_t name_length = le16(record + 28);
        const uint64_t extra_length = le16(record + 30);
        const uint64_t comment_length = le16(record + 32);
        const uint64_t record_size = central_record_size + name_length + extra_length + comment_length;
        // Covers the variable parts before the name and extra field are touched.
        if (bounds->size - pos < record_size) return false;

        Entry entry;
        entry.version_made_by = le16(record + 4);
        entry.flags = le16(record + 8);
        entry.method = le16(record + 10);
        entry.crc32 = le32(record + 16);
        entry.compressed_size = le32(record + 20);
        entry.uncompressed_size = le32(record + 24);
        entry.external_attributes = le32(record + 38);
        entry.local_header_offset = le32(record + 42);
        entry.name.assign(reinterpret_cast<const char*>(record + central_record_size), name_length);
        constexpr uint32_t saturated = 0xFFFFFFFF;
        // The three flags are computed from the 32-bit values before the call overwrites any of
        // them.
        if (!apply_zip64_extra(record + central_record_size + name_length, extra_length, entry,
                               entry.uncompressed_size == saturated, entry.compressed_size == saturated,
                               entry.local_header_offset == saturated)) {
            return false;
        }
        parsed.push_back(std::move(entry));
        pos += record_size;
    }
    entries = std::move(parsed);
    if (directory_offset) *directory_offset = bounds->offset;
    return true;
}

std::unique_ptr<Archive> Archive::open(std::shared_ptr<const Source> source) {
    if (!source) return nullptr;
    std::unique_ptr<Archive> archive(new Archive());
    if (!read_central_directory(*source, archive->entries_, &archive->directory_offset_)) return nullptr;
    archive->source_ = std::move(source);
    archive->by_name_.reserve(archive->entries_.size());
    for (size_t i = 0; i < archive->entries_.size(); ++i) {
        // The keys are views into the names held by `entries_`, so that vector must not change
        // after this. `emplace` keeps an existing key, which leaves the first index in place and
        // reveals the repeat.
        if (!archive->by_name_.emplace(archive->entries_[i].name, i).second) archive->repeated_names_ = true;
    }
    return archive;
}

std::unique_ptr<Archive> Archive::open_file(const std::filesystem::path& path, std::error_code& error) {
    std::shared_ptr<FileSource> source = FileSource::open(path, error);
    // A null result with `error` set means the file could not be opened; null with `error` clear
    // means it opened but is not a readable zip archive.
    if (!source) return nullptr;
    return open(std::move(source));
}

std::unique_ptr<Archive> Archive::open_memory(std::span<const uint8_t> bytes) {
    // The span is held, not copied, so the bytes must outlive the archive.
    return open(std::make_shared<MemorySource>(bytes));
}

const Entry* Archive::find(std::string_view name) const {
    const auto it = by_name_.find(name);
    // The pointer refers into `entries_` and is valid only while the archive lives.
    return it == by_name_.end() ? nullptr : &entries_[it->second];
}

bool Archive::extract_to_vector(const Entry& entry, std::vector<uint8_t>& out, uint64_t cap) const {
    ReadOptions options;
    options.cap = cap;
    // No head check is set, and the reason for a failure is dropped; `read` returns it.
    return read_entry(*source_, entry, out, options).ok();
}

} // namespace tavrin::zip
