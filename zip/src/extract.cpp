// Local headers and decompression of one entry: stored, raw deflate and zstd.
#include "tavrin/zip/reader.hpp"

#include "bytes.hpp"

#include <algorithm>
#include <cstring>
#include <zlib.h>
#include <zstd.h>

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

bool copy_stored(Input& in, Output& out, uint64_t expected) {
    uint64_t produced = 0;
    while (!in.done()) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!in.next(data, size)) return false;
        while (size > 0) {
            uint8_t* window = nullptr;
            size_t room = 0;
            out.window(window, room, size);
            std::memcpy(window, data, room);
            if (!out.commit(room)) return false;
            data += room;
            size -= room;
            produced += room;
        }
    }
    return produced == expected;
}

// Raw deflate (no zlib header). The stream must end exactly after `expected` bytes: once
// they are out, a one-byte probe window catches a stream that would give more.
bool inflate_entry(Input& in, Output& out, uint64_t expected) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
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
            if (!in.next(data, size)) return false;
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
            if (used != 0) return false;
        } else {
            produced += used;
            if (!out.commit(used)) return false;
        }
        if (result == Z_STREAM_END) return produced == expected;
        if (result == Z_BUF_ERROR) {
            // No progress: either the input ran out for good, or the window was full.
            if (stream.avail_in == 0 && in.done()) return false;
        } else if (result != Z_OK) {
            return false;
        }
    }
}

struct DctxFree {
    void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// zstd frames; the data must end with a complete frame after exactly `expected` bytes.
bool zstd_entry(Input& in, Output& out, uint64_t expected) {
    std::unique_ptr<ZSTD_DCtx, DctxFree> context(ZSTD_createDCtx());
    if (!context) return false;

    uint64_t produced = 0;
    uint8_t probe = 0;
    size_t last = 1; // non-zero while a frame is unfinished
    ZSTD_inBuffer input{nullptr, 0, 0};
    for (;;) {
        if (input.pos == input.size && !in.done()) {
            const uint8_t* data = nullptr;
            size_t size = 0;
            if (!in.next(data, size)) return false;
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
        if (ZSTD_isError(result)) return false;
        if (probing) {
            if (output.pos != 0) return false;
        } else {
            produced += output.pos;
            if (!out.commit(output.pos)) return false;
        }
        // Out of input with an unfinished frame and nothing more coming: truncated.
        if (exhausted && output.pos == 0 && input.pos == consumed_before) return false;
        last = result;
    }
    return produced == expected;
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

bool decompress(Input& in, Output& out, const Entry& entry) {
    switch (entry.method) {
    case method_stored:
        return copy_stored(in, out, entry.uncompressed_size);
    case method_deflate:
        return inflate_entry(in, out, entry.uncompressed_size);
    case method_zstd:
        return zstd_entry(in, out, entry.uncompressed_size);
    default:
        return false;
    }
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
    return decompress(in, sink, entry);
}

bool extract_streamed(const Source& source, const Entry& entry, const WriteChunk& write) {
    const std::optional<uint64_t> data = check_entry(source, entry);
    if (!data) return false;
    Input in(source, *data, entry.compressed_size);
    StreamOutput sink(write);
    return decompress(in, sink, entry);
}

} // namespace tavrin::zip
