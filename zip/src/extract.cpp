// Local headers and decompression of one entry: stored, raw deflate and zstd.
#include "tavrin/zip/reader.hpp"

#include "bytes.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

namespace tavrin::zip {

namespace {

constexpr uint32_t local_signature = 0x04034B50;
constexpr uint64_t local_header_size = 30;

// Pieces handed to zlib and zstd at once: zlib counts in 32-bit words.
constexpr size_t memory_piece = size_t{1} << 30;
// Chunks read from a file, and written to a streaming caller.
constexpr size_t file_chunk = size_t{256} << 10;

// The compressed bytes of one entry, handed out piece by piece: straight from memory
// when the source is in memory, else read into a chunk buffer.
class Input {
public:
    Input(const Source& source, uint64_t offset, uint64_t size)
        : source_(source), base_(source.bytes()), offset_(offset), remaining_(size) {}

    bool done() const { return remaining_ == 0; }

    // The next piece; false when it cannot be read.
    bool next(const uint8_t*& data, size_t& size) {
        size = static_cast<size_t>(std::min<uint64_t>(remaining_, base_ ? memory_piece : file_chunk));
        if (base_) {
            data = base_ + offset_;
        } else {
            // As large as the entry needs, at most a chunk: a small entry does not pay for
            // clearing a whole chunk.
            if (buffer_.size() < size) buffer_.resize(size);
            if (!source_.read_at(offset_, buffer_.data(), size)) return false;
            data = buffer_.data();
        }
        offset_ += size;
        remaining_ -= size;
        return true;
    }

private:
    const Source& source_;
    const uint8_t* base_;
    uint64_t offset_;
    uint64_t remaining_;
    std::vector<uint8_t> buffer_;
};

// Where decompressed bytes go: a window to fill, then the count that was filled.
class Output {
public:
    virtual ~Output() = default;
    virtual void window(uint8_t*& data, size_t& size, uint64_t limit) = 0;
    virtual bool commit(size_t used) = 0;
};

class BufferOutput final : public Output {
public:
    explicit BufferOutput(uint8_t* out) : out_(out) {}
    void window(uint8_t*& data, size_t& size, uint64_t limit) override {
        data = out_ + position_;
        size = static_cast<size_t>(std::min<uint64_t>(limit, memory_piece));
    }
    bool commit(size_t used) override {
        position_ += used;
        return true;
    }

private:
    uint8_t* out_;
    uint64_t position_ = 0;
};

class StreamOutput final : public Output {
public:
    explicit StreamOutput(const WriteChunk& write) : write_(write), buffer_(file_chunk) {}
    void window(uint8_t*& data, size_t& size, uint64_t limit) override {
        data = buffer_.data();
        size = static_cast<size_t>(std::min<uint64_t>(limit, buffer_.size()));
    }
    bool commit(size_t used) override { return used == 0 || write_(buffer_.data(), used); }

private:
    const WriteChunk& write_;
    std::vector<uint8_t> buffer_;
};

// How a decompression ended.
enum class Outcome {
    ok,
    damaged,    // unreadable input, a broken stream, or data cut short inside the stream
    short_data, // a complete stream that yields fewer bytes than declared
    long_data,  // a stream that yields more bytes than declared
    stopped,    // the output refused a commit
};

Outcome copy_stored(Input& in, Output& out, uint64_t expected) {
    uint64_t produced = 0;
    while (!in.done()) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!in.next(data, size)) return Outcome::damaged;
        while (size > 0) {
            uint8_t* window = nullptr;
            size_t room = 0;
            out.window(window, room, size);
            std::memcpy(window, data, room);
            if (!out.commit(room)) return Outcome::stopped;
            data += room;
            size -= room;
            produced += room;
        }
    }
    return produced == expected ? Outcome::ok : Outcome::short_data;
}

// Raw deflate (no zlib header). The stream must end exactly after `expected` bytes: once
// they are out, a one-byte probe window catches a stream that would give more.
Outcome inflate_entry(Input& in, Output& out, uint64_t expected) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return Outcome::damaged;
    struct End {
        z_stream& s;
        ~End() { inflateEnd(&s); }
    } end{stream};

    uint64_t produced = 0;
    uint8_t probe = 0;
    for (;;) {
        if (stream.avail_in == 0 && !in.done()) {
            const uint8_t* data = nullptr;
            size_t size = 0;
            if (!in.next(data, size)) return Outcome::damaged;
            stream.next_in = const_cast<Bytef*>(data);
            stream.avail_in = static_cast<uInt>(size);
        }
        const bool probing = produced == expected;
        uint8_t* window = &probe;
        size_t room = 1;
        if (!probing) out.window(window, room, expected - produced);
        stream.next_out = window;
        stream.avail_out = static_cast<uInt>(room);

        const int result = inflate(&stream, Z_NO_FLUSH);
        const size_t used = room - stream.avail_out;
        if (probing) {
            if (used != 0) return Outcome::long_data;
        } else {
            produced += used;
            if (!out.commit(used)) return Outcome::stopped;
        }
        if (result == Z_STREAM_END) return produced == expected ? Outcome::ok : Outcome::short_data;
        if (result == Z_BUF_ERROR) {
            // No progress: either the input ran out for good, or the window was full.
            if (stream.avail_in == 0 && in.done()) return Outcome::damaged;
        } else if (result != Z_OK) {
            return Outcome::damaged;
        }
    }
}

struct DctxFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// zstd frames; the data must end with a complete frame after exactly `expected` bytes.
Outcome zstd_entry(Input& in, Output& out, uint64_t expected) {
    std::unique_ptr<ZSTD_DCtx, DctxFree> context(ZSTD_createDCtx());
    if (!context) return Outcome::damaged;

    uint64_t produced = 0;
    uint8_t probe = 0;
    size_t last = 1; // non-zero while a frame is unfinished
    ZSTD_inBuffer input{nullptr, 0, 0};
    for (;;) {
        if (input.pos == input.size && !in.done()) {
            const uint8_t* data = nullptr;
            size_t size = 0;
            if (!in.next(data, size)) return Outcome::damaged;
            input = ZSTD_inBuffer{data, size, 0};
        }
        const bool exhausted = input.pos == input.size && in.done();
        if (exhausted && last == 0) break;

        const bool probing = produced == expected;
        uint8_t* window = &probe;
        size_t room = 1;
        if (!probing) out.window(window, room, expected - produced);
        ZSTD_outBuffer output{window, room, 0};
        const size_t consumed_before = input.pos;
        const size_t result = ZSTD_decompressStream(context.get(), &output, &input);
        if (ZSTD_isError(result)) return Outcome::damaged;
        if (probing) {
            if (output.pos != 0) return Outcome::long_data;
        } else {
            produced += output.pos;
            if (!out.commit(output.pos)) return Outcome::stopped;
        }
        // Out of input with an unfinished frame and nothing more coming: truncated.
        if (exhausted && output.pos == 0 && input.pos == consumed_before) return Outcome::damaged;
        last = result;
    }
    return produced == expected ? Outcome::ok : Outcome::short_data;
}

// Common checks of `extract` and `extract_streamed`; the data offset when they pass.
std::optional<uint64_t> check_entry(const Source& source, const Entry& entry) {
    if (entry.method != method_stored && entry.method != method_deflate && entry.method != method_zstd) {
        return std::nullopt;
    }
    if (entry.method == method_stored && entry.compressed_size != entry.uncompressed_size)
        return std::nullopt;
    return locate_data(source, entry);
}

Outcome decompress(Input& in, Output& out, const Entry& entry) {
    switch (entry.method) {
    case method_stored:
        return copy_stored(in, out, entry.uncompressed_size);
    case method_deflate:
        return inflate_entry(in, out, entry.uncompressed_size);
    case method_zstd:
        return zstd_entry(in, out, entry.uncompressed_size);
    default:
        return Outcome::damaged;
    }
}

// Runs the caller's head check on the first bytes; false (with the reason kept) when it
// refuses them.
bool head_passes(const ReadOptions& options, const uint8_t* bytes, uint64_t available, uint64_t declared,
                 ReadResult& result) {
    if (!options.check_head) return true;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(options.head_size, available));
    result.reason = options.check_head(std::span<const uint8_t>(bytes, size), declared);
    return result.reason.empty();
}

// Decompressed bytes into a caller's vector that grows with them (see `read_entry`). Until
// the head is checked, windows stop at its end.
template <class Byte> class GrowingOutput final : public Output {
public:
    GrowingOutput(std::vector<Byte>& out, uint64_t declared, uint64_t first_room, const ReadOptions& options,
                  ReadResult& result)
        : out_(out), declared_(declared), first_room_(std::max<uint64_t>(first_room, 1)),
          head_(std::min<uint64_t>(options.head_size, declared)), options_(options), result_(result),
          checked_(!options.check_head) {}

    void window(uint8_t*& data, size_t& size, uint64_t limit) override {
        if (position_ == out_.size()) grow();
        uint64_t room = std::min<uint64_t>(out_.size() - position_, limit);
        if (!checked_) room = std::min(room, head_ - position_);
        data = bytes() + position_;
        size = static_cast<size_t>(std::min<uint64_t>(room, memory_piece));
    }
    bool commit(size_t used) override {
        position_ += used;
        return checked_ || position_ < head_ || check();
    }

    // Checks the head now: when it is complete, or before anything when it is empty, or when
    // the data ended before it.
    bool check() {
        checked_ = true;
        return head_passes(options_, bytes(), position_, declared_, result_);
    }
    bool head_pending() const { return !checked_ && position_ >= head_; }
    bool checked() const { return checked_; }
    uint64_t position() const { return position_; }

private:
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(out_.data()); }

    // Room for the next bytes: the first room, then twice what there is, never more than the
    // entry declares. Exactly that much is taken (reserve first: a vector resized past its
    // capacity may take up to twice the size).
    void grow() {
        const uint64_t size = out_.size();
        const uint64_t next = std::min(declared_, size == 0 ? first_room_ : std::max(size * 2, first_room_));
        out_.reserve(static_cast<size_t>(next));
        out_.resize(static_cast<size_t>(next));
    }

    std::vector<Byte>& out_;
    const uint64_t declared_;
    const uint64_t first_room_;
    const uint64_t head_;
    const ReadOptions& options_;
    ReadResult& result_;
    bool checked_;
    uint64_t position_ = 0;
};

// The room taken at once for an entry: all of it when the declared size is within what its
// compressed bytes plausibly expand to, else that much to start with.
uint64_t trusted_room(const Entry& entry) {
    uint64_t scaled = 0;
    if (__builtin_mul_overflow(entry.compressed_size, trusted_ratio, &scaled)) scaled = UINT64_MAX;
    return std::max(trusted_floor, scaled);
}

ReadStatus status_of(Outcome outcome) {
    switch (outcome) {
    case Outcome::ok:
        return ReadStatus::ok;
    case Outcome::short_data:
        return ReadStatus::short_data;
    case Outcome::long_data:
        return ReadStatus::long_data;
    case Outcome::stopped:
        return ReadStatus::head_refused;
    case Outcome::damaged:
        break;
    }
    return ReadStatus::unreadable;
}

// The sum of the content sizes that the frames' headers give: ZSTD_CONTENTSIZE_UNKNOWN when
// a frame gives none, ZSTD_CONTENTSIZE_ERROR when the frames do not parse. Reads only the
// frame and block headers. Skippable frames count 0.
unsigned long long zstd_content_size(const uint8_t* data, uint64_t size) {
    unsigned long long total = 0;
    bool unknown = false;
    while (size > 0) {
        const unsigned long long content = ZSTD_getFrameContentSize(data, size);
        if (content == ZSTD_CONTENTSIZE_ERROR) return ZSTD_CONTENTSIZE_ERROR;
        const size_t frame = ZSTD_findFrameCompressedSize(data, size);
        if (ZSTD_isError(frame) || frame == 0 || frame > size) return ZSTD_CONTENTSIZE_ERROR;
        if (content == ZSTD_CONTENTSIZE_UNKNOWN) {
            unknown = true;
        } else if (__builtin_add_overflow(total, content, &total)) {
            return ZSTD_CONTENTSIZE_ERROR;
        }
        data += frame;
        size -= frame;
    }
    return unknown ? ZSTD_CONTENTSIZE_UNKNOWN : total;
}

// zstd frames in memory with room for the whole entry: the library's one-shot call.
Outcome zstd_one_shot(const uint8_t* data, uint64_t size, uint8_t* out, uint64_t declared,
                      ReadResult& result) {
    const size_t produced = ZSTD_decompress(out, declared, data, size);
    if (ZSTD_isError(produced)) {
        return ZSTD_getErrorCode(produced) == ZSTD_error_dstSize_tooSmall ? Outcome::long_data
                                                                          : Outcome::damaged;
    }
    if (produced == declared) return Outcome::ok;
    result.yielded = produced;
    return Outcome::short_data;
}

template <class Byte>
ReadResult read_entry_into(const Source& source, const Entry& entry, std::vector<Byte>& out,
                           const ReadOptions& options) {
    ReadResult result;
    const auto fail = [&](ReadStatus status) {
        out = std::vector<Byte>();
        result.status = status;
        return result;
    };
    out.clear();
    result.size_check = check_declared_size(entry, source.size(), options.cap);
    if (result.size_check != SizeCheck::fits) return fail(ReadStatus::size_refused);
    const std::optional<uint64_t> data = check_entry(source, entry);
    if (!data) return fail(ReadStatus::unreadable);

    const uint64_t declared = entry.uncompressed_size;
    const uint8_t* const base = source.bytes();
    const bool zstd_in_memory = base != nullptr && entry.method == method_zstd;
    const bool whole = entry.method == method_stored || declared <= trusted_room(entry);
    if (zstd_in_memory && !whole) {
        // The frames' own content sizes, read from their headers: frames that say they hold
        // fewer or more bytes than the entry declares are refused before room is taken for them.
        const unsigned long long content = zstd_content_size(base + *data, entry.compressed_size);
        if (content == ZSTD_CONTENTSIZE_ERROR) return fail(ReadStatus::unreadable);
        if (content != ZSTD_CONTENTSIZE_UNKNOWN && content != declared) {
            result.yielded = content;
            return fail(content < declared ? ReadStatus::short_data : ReadStatus::long_data);
        }
    }
    try {
        Outcome outcome = Outcome::ok;
        if (entry.method == method_stored) {
            // The bytes lie in the archive as they are: checked in place when it is in
            // memory, then copied (or read) whole.
            if (base != nullptr && !head_passes(options, base + *data, declared, declared, result))
                return fail(ReadStatus::head_refused);
            out.reserve(static_cast<size_t>(declared));
            out.resize(static_cast<size_t>(declared));
            auto* bytes = reinterpret_cast<uint8_t*>(out.data());
            if (declared != 0) {
                if (base != nullptr) {
                    std::memcpy(bytes, base + *data, declared);
                } else if (!source.read_at(*data, bytes, declared)) {
                    return fail(ReadStatus::unreadable);
                }
            }
            if (base == nullptr && !head_passes(options, bytes, declared, declared, result))
                outcome = Outcome::stopped;
        } else if (whole && zstd_in_memory) {
            out.reserve(static_cast<size_t>(declared));
            out.resize(static_cast<size_t>(declared));
            auto* bytes = reinterpret_cast<uint8_t*>(out.data());
            outcome = zstd_one_shot(base + *data, entry.compressed_size, bytes, declared, result);
            if (outcome == Outcome::ok && !head_passes(options, bytes, declared, declared, result))
                outcome = Outcome::stopped;
        } else {
            GrowingOutput<Byte> sink(out, declared, whole ? declared : trusted_room(entry), options, result);
            if (sink.head_pending() && !sink.check()) return fail(ReadStatus::head_refused);
            Input in(source, *data, entry.compressed_size);
            outcome = decompress(in, sink, entry);
            if (outcome == Outcome::short_data) result.yielded = sink.position();
            // An entry shorter than the head is checked whole once it has been read.
            if (outcome == Outcome::ok && !sink.checked() && !sink.check()) outcome = Outcome::stopped;
        }
        if (outcome != Outcome::ok) return fail(status_of(outcome));
    } catch (const std::bad_alloc&) {
        return fail(ReadStatus::no_memory);
    } catch (const std::length_error&) {
        return fail(ReadStatus::no_memory);
    }
    out.resize(static_cast<size_t>(declared));
    return result;
}

} // namespace

uint64_t max_uncompressed_size(const Entry& entry) {
    const auto scaled = [&](uint64_t ratio) {
        uint64_t result = 0;
        return __builtin_mul_overflow(entry.compressed_size, ratio, &result) ? UINT64_MAX : result;
    };
    switch (entry.method) {
    case method_stored:
        return entry.compressed_size;
    case method_deflate:
        return scaled(deflate_max_ratio);
    case method_zstd:
        return scaled(zstd_max_ratio);
    default:
        return 0;
    }
}

SizeCheck check_declared_size(const Entry& entry, uint64_t archive_size, uint64_t cap) {
    if (entry.compressed_size > archive_size) return SizeCheck::outside_archive;
    if (entry.uncompressed_size > max_uncompressed_size(entry)) return SizeCheck::beyond_ratio;
    if (entry.uncompressed_size > cap) return SizeCheck::over_cap;
    return SizeCheck::fits;
}

std::string size_refusal_message(std::string_view archive, std::string_view name, const Entry& entry,
                                 SizeCheck check, uint64_t cap) {
    std::string why;
    switch (check) {
    case SizeCheck::fits:
        why = "which fits";
        break;
    case SizeCheck::outside_archive:
        why = "but its " + std::to_string(entry.compressed_size) + " compressed bytes do not fit the archive";
        break;
    case SizeCheck::beyond_ratio:
        why = "more than its " + std::to_string(entry.compressed_size) + " compressed bytes can yield";
        break;
    case SizeCheck::over_cap:
        why = "more than the " + std::to_string(cap) + " bytes allowed for such a file";
        break;
    }
    std::string message(archive);
    message += ": entry \"";
    message += name;
    message += "\" declares " + std::to_string(entry.uncompressed_size) + " bytes, " + why + "; refused";
    return message;
}

std::optional<uint64_t> locate_data(const Source& source, const Entry& entry) {
    // The fixed header must fit before anything of it is read.
    uint64_t header_end = 0;
    if (add_overflows(entry.local_header_offset, local_header_size, header_end) ||
        header_end > source.size()) {
        return std::nullopt;
    }
    uint8_t header[local_header_size];
    if (!source.read_at(entry.local_header_offset, header, sizeof(header))) return std::nullopt;
    if (le32(header) != local_signature) return std::nullopt;
    const uint64_t name_length = le16(header + 26);
    const uint64_t extra_length = le16(header + 28);
    const uint64_t data = header_end + name_length + extra_length;
    uint64_t data_end = 0;
    if (add_overflows(data, entry.compressed_size, data_end) || data_end > source.size()) return std::nullopt;
    return data;
}

bool extract(const Source& source, const Entry& entry, uint8_t* out, uint64_t capacity) {
    if (capacity < entry.uncompressed_size) return false;
    const std::optional<uint64_t> data = check_entry(source, entry);
    if (!data) return false;

    // The common cases straight from memory, as the libraries' one-shot calls would do.
    if (const uint8_t* base = source.bytes()) {
        if (entry.method == method_stored) {
            if (entry.uncompressed_size != 0) std::memcpy(out, base + *data, entry.uncompressed_size);
            return true;
        }
        if (entry.method == method_zstd) {
            const size_t result =
                ZSTD_decompress(out, entry.uncompressed_size, base + *data, entry.compressed_size);
            return !ZSTD_isError(result) && result == entry.uncompressed_size;
        }
    } else if (entry.method == method_stored) {
        return source.read_at(*data, out, entry.uncompressed_size);
    }
    Input in(source, *data, entry.compressed_size);
    BufferOutput sink(out);
    return decompress(in, sink, entry) == Outcome::ok;
}

bool extract_streamed(const Source& source, const Entry& entry, const WriteChunk& write) {
    const std::optional<uint64_t> data = check_entry(source, entry);
    if (!data) return false;
    Input in(source, *data, entry.compressed_size);
    StreamOutput sink(write);
    return decompress(in, sink, entry) == Outcome::ok;
}

ReadResult read_entry(const Source& source, const Entry& entry, std::vector<uint8_t>& out,
                      const ReadOptions& options) {
    return read_entry_into(source, entry, out, options);
}

ReadResult read_entry(const Source& source, const Entry& entry, std::vector<char>& out,
                      const ReadOptions& options) {
    return read_entry_into(source, entry, out, options);
}

std::string read_refusal_message(std::string_view archive, std::string_view name, const Entry& entry,
                                 const ReadResult& result, uint64_t cap) {
    std::string why;
    switch (result.status) {
    case ReadStatus::size_refused:
        return size_refusal_message(archive, name, entry, result.size_check, cap);
    case ReadStatus::head_refused:
        why = result.reason;
        break;
    case ReadStatus::short_data:
        why = "but its data yields only " + std::to_string(result.yielded);
        break;
    case ReadStatus::long_data:
        why = "but its data yields more";
        break;
    case ReadStatus::ok:
    case ReadStatus::unreadable:
    case ReadStatus::no_memory:
        return {};
    }
    std::string message(archive);
    message += ": entry \"";
    message += name;
    message += "\" declares " + std::to_string(entry.uncompressed_size) + " bytes, " + why + "; refused";
    return message;
}

} // namespace tavrin::zip
