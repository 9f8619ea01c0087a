#pragma once
// A small read-only zip reader on zlib and libzstd.
//
// Every byte of an archive is outside input: the end records, the central directory and
// each local header are bounds-checked against the source before they are read, sizes
// and offsets are added with overflow checks, and an entry is only reported as read when
// its data decompressed to exactly the size its directory record declares.
//
// An archive is read through a `Source`: bytes in memory (a mapping or a caller's
// buffer, never copied) or a file read with positioned reads. Decompression state lives
// on the stack of each call, so several threads may extract from one source at once.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace tavrin::zip {

// Compression methods of the zip format that this reader decompresses.
inline constexpr uint16_t method_stored = 0;
inline constexpr uint16_t method_deflate = 8;
inline constexpr uint16_t method_zstd = 93;

// One record of the central directory, with the zip64 extra field applied.
struct Entry {
    std::string name; // as stored: no slash conversion, may hold any byte
    uint64_t local_header_offset = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint32_t crc32 = 0; // kept, never checked
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t version_made_by = 0;
    uint32_t external_attributes = 0;

    // A name ending in a slash, or the MS-DOS directory attribute on an entry made there.
    bool is_directory() const;
};

// Where the bytes of an archive come from.
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // The whole archive when it is in memory, else null.
    virtual const uint8_t* bytes() const { return nullptr; }
    // Reads exactly `count` bytes at `offset`; false when the range leaves the source or
    // the read comes back short.
    virtual bool read_at(uint64_t offset, void* out, size_t count) const = 0;
};

// An archive already in memory. The bytes are not copied: they must outlive the source.
class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : data_(bytes) {}
    uint64_t size() const override { return data_.size(); }
    const uint8_t* bytes() const override { return data_.data(); }
    bool read_at(uint64_t offset, void* out, size_t count) const override;

private:
    std::span<const uint8_t> data_;
};

// An archive file read with pread. The size is taken when the file is opened; a file that
// shrinks later makes reads fail instead of raising signals.
class FileSource final : public Source {
public:
    // Called with the offset and byte count of every read (tests count them).
    using ReadHook = std::function<void(uint64_t offset, size_t count)>;

    // Null, with `error` set, when the file cannot be opened or is not a regular file.
    static std::unique_ptr<FileSource> open(const std::filesystem::path& path, std::error_code& error);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t size() const override { return size_; }
    bool read_at(uint64_t offset, void* out, size_t count) const override;
    void set_read_hook(ReadHook hook) { hook_ = std::move(hook); }

private:
    FileSource(int fd, uint64_t size) : fd_(fd), size_(size) {}
    int fd_ = -1;
    uint64_t size_ = 0;
    ReadHook hook_;
};

// Reads the end records (zip64 ones included) and walks the central directory. False when
// the source is not a zip archive or its directory does not fit the source; `entries` then
// holds nothing.
// `directory_offset`, when given, receives where the central directory starts.
bool read_central_directory(const Source& source, std::vector<Entry>& entries,
                            uint64_t* directory_offset = nullptr);

// Offset of the entry's data: the local header must lie inside the source with the right
// signature, and its name, extra field and `compressed_size` bytes of data after it.
std::optional<uint64_t> locate_data(const Source& source, const Entry& entry);

// Whether an entry's declared uncompressed size is one its data can yield.
enum class SizeCheck {
    fits,
    outside_archive, // the compressed data alone is larger than the archive
    beyond_ratio,    // more than the method can expand the compressed data to
    over_cap,        // more than the caller allows for an entry of its kind
};

// Deflate expands at most 1032:1. A zstd block holds at most 128 KiB and takes at least
// four bytes (a run-length block), so a conforming frame expands at most 32768:1. Stored
// data expands not at all. Unknown methods give 0.
inline constexpr uint64_t deflate_max_ratio = 1032;
inline constexpr uint64_t zstd_max_ratio = 32768;
uint64_t max_uncompressed_size(const Entry& entry);

// The largest JSON document (a pack's database, a mod's manifest) read whole from an
// archive; real ones are well under it.
inline constexpr uint64_t json_file_cap = uint64_t{64} << 20;

// Checks an entry's declared sizes against an archive of `archive_size` bytes and the
// caller's `cap` for entries of its kind, reading nothing. Run before allocating room for
// an entry: a small damaged directory may claim any size.
SizeCheck check_declared_size(const Entry& entry, uint64_t archive_size, uint64_t cap);

// The one message for a refused entry: "<archive>: entry \"<name>\" declares N bytes, <why>;
// refused". `name` is the entry's name as the caller shows it.
std::string size_refusal_message(std::string_view archive, std::string_view name, const Entry& entry,
                                 SizeCheck check, uint64_t cap);

// Decompresses the entry into `out`, which has room for `capacity` bytes: false when the
// capacity is below `uncompressed_size`, the method is not stored, deflate or zstd, the
// data lies outside the source, a stored entry's two sizes differ, or the data does not
// decompress to exactly `uncompressed_size` bytes. Only that many bytes are written.
bool extract(const Source& source, const Entry& entry, uint8_t* out, uint64_t capacity);

// Streams the entry's decompressed bytes to `write` in chunks; false under the same
// conditions as `extract`, or when `write` answers false. Bytes already passed on stay
// passed on: callers discard them on failure.
using WriteChunk = std::function<bool(const uint8_t* data, size_t size)>;
bool extract_streamed(const Source& source, const Entry& entry, const WriteChunk& write);

// Reading an entry whole into a byte vector that grows with what the data really yields.
//
// The vector never holds more than the entry declares, and the room taken ahead of the
// decompressed bytes is bounded by the archive: room for the whole entry is taken at once
// only when the declared size is at most `trusted_ratio` times the compressed size (or at
// most `trusted_floor`), the ratio real files reach. A larger declared size (a frame of
// zeros declares its size honestly) gets that much room first, then twice as much each time
// it fills. Stored entries are copied whole: their bytes lie in the archive. An entry that
// yields a different size than it declares is refused; for zstd frames in memory that do not
// get room for the whole entry at once, their own content sizes are compared with the
// declared size before anything is decompressed. (Those frames are decompressed as a stream,
// which takes windows up to the library's default limit of 128 MiB; the frames that zip
// writers make stay within it.)
//
// `check_head` sees the entry's first `head_size` bytes (all of a shorter entry) before more
// than that is decompressed, and may refuse the entry: a caller that knows what a file of
// its kind starts with (an image header, say) refuses a declared size the header cannot
// match before room for it is taken.
inline constexpr uint64_t trusted_ratio = 8;
inline constexpr uint64_t trusted_floor = uint64_t{1} << 20;

// A check of an entry's first bytes: empty when they fit the declared size, else the
// reason, worded to follow "declares N bytes, " in the refusal message.
using HeadCheck = std::function<std::string(std::span<const uint8_t> head, uint64_t declared)>;

struct ReadOptions {
    uint64_t cap = UINT64_MAX; // the caller's cap for `check_declared_size`
    size_t head_size = 0;
    HeadCheck check_head = {}; // may be empty
};

enum class ReadStatus : uint8_t {
    ok,
    unreadable,   // unknown method, data outside the source, or damaged data
    size_refused, // the declared size fails `check_declared_size` (see `size_check`)
    head_refused, // the head check refused the first bytes (see `reason`)
    short_data,   // the data ends before the declared size (`yielded` bytes came out)
    long_data,    // the data goes on past the declared size
    no_memory,
};

struct ReadResult {
    ReadStatus status = ReadStatus::ok;
    SizeCheck size_check = SizeCheck::fits;
    uint64_t yielded = 0;
    std::string reason;
    bool ok() const { return status == ReadStatus::ok; }
};

// The entry whole into `out` (its old contents dropped, its room reused). On any failure
// `out` is left empty with its memory released.
ReadResult read_entry(const Source& source, const Entry& entry, std::vector<uint8_t>& out,
                      const ReadOptions& options = {});
ReadResult read_entry(const Source& source, const Entry& entry, std::vector<char>& out,
                      const ReadOptions& options = {});

// The one message for a refusal of `read_entry` (the size checks' message for a refused
// size), or an empty text for a result that is not reported (read, unreadable, no memory).
std::string read_refusal_message(std::string_view archive, std::string_view name, const Entry& entry,
                                 const ReadResult& result, uint64_t cap);

// An opened archive: its source, its directory, and a lookup by exact stored name (the
// first entry of a repeated name).
class Archive {
public:
    // Null when the source is not a zip archive (see `read_central_directory`).
    static std::unique_ptr<Archive> open(std::shared_ptr<const Source> source);
    static std::unique_ptr<Archive> open_file(const std::filesystem::path& path, std::error_code& error);
    static std::unique_ptr<Archive> open_memory(std::span<const uint8_t> bytes);

    const Source& source() const { return *source_; }
    size_t entry_count() const { return entries_.size(); }
    const Entry& entry(size_t index) const { return entries_[index]; }
    const std::vector<Entry>& entries() const { return entries_; }

    // Byte-for-byte, case-sensitive lookup of a whole stored name.
    const Entry* find(std::string_view name) const;
    // Whether two entries share one stored name.
    bool has_repeated_names() const { return repeated_names_; }
    // Where the central directory starts: every entry's data lies before it.
    uint64_t directory_offset() const { return directory_offset_; }

    bool extract(const Entry& entry, uint8_t* out, uint64_t capacity) const {
        return zip::extract(*source_, entry, out, capacity);
    }
    // The entry whole through `read_entry`; false (and `out` empty) when it cannot be read,
    // and, before anything is allocated, when its declared size fails `check_declared_size`
    // against this archive and `cap`.
    bool extract_to_vector(const Entry& entry, std::vector<uint8_t>& out, uint64_t cap = UINT64_MAX) const;
    ReadResult read(const Entry& entry, std::vector<uint8_t>& out, const ReadOptions& options = {}) const {
        return read_entry(*source_, entry, out, options);
    }
    ReadResult read(const Entry& entry, std::vector<char>& out, const ReadOptions& options = {}) const {
        return read_entry(*source_, entry, out, options);
    }
    bool extract_streamed(const Entry& entry, const WriteChunk& write) const {
        return zip::extract_streamed(*source_, entry, write);
    }

private:
    Archive() = default;
    std::shared_ptr<const Source> source_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string_view, size_t> by_name_;
    bool repeated_names_ = false;
    uint64_t directory_offset_ = 0;
};

} // namespace tavrin::zip
