/*
 * Builds ZIP archives, compressed streams and sample data in memory for tests, leaving header
 * fields under the test's control. The add helpers append to a growing vector, whose current size
 * is the offset of the next record. write_zip goes through the entries twice, first for local
 * headers and payloads, then for the central directory, carrying offsets, sizes and CRCs from the
 * first pass to the second. It reports record positions in a Layout, and the put functions can
 * then patch the finished bytes at such offsets. The file functions and TempDir take the bytes to
 * and from disk.
 */
#include "tavrin/zip/test_writer.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <zlib.h>
#include <zstd.h>

namespace tavrin::zip::testing {

namespace {

// Puts the low byte first whatever the host's byte order. add32 and add64 are built on it, so
// 0x04034B50 comes out as 50 4B 03 04.
void add16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}
void add32(std::vector<uint8_t>& out, uint32_t value) {
    add16(out, static_cast<uint16_t>(value));
    add16(out, static_cast<uint16_t>(value >> 16));
}
void add64(std::vector<uint8_t>& out, uint64_t value) {
    add32(out, static_cast<uint32_t>(value));
    add32(out, static_cast<uint32_t>(value >> 32));
}
void add_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void add_text(std::vector<uint8_t>& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// All ones in a 32-bit field tells a ZIP reader to look in the zip64 data. The flag forces that
// marker even on small values: 10 stays 10 without it and becomes 0xFFFFFFFF with it.
uint32_t saturate32(uint64_t value, bool zip64) {
    return zip64 || value >= 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(value);
}

} // namespace

std::vector<uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

// The same seed gives the same bytes, and a shorter result is a prefix of a longer one, because
// size plays no part in the state.
std::vector<uint8_t> sample_bytes(size_t size, uint32_t seed, bool compressible) {
    std::vector<uint8_t> out(size);
    uint32_t state = seed * 2654435761u + 1;
    static const char words[] = "texture pack tile image pixel alpha ";
    for (size_t i = 0; i < size; ++i) {
        // Both forms use the high bits, since the low bits of a generator modulo 2^32 repeat
        // quickly. With seed 0 the first new state is 1015568748: the compressible form shifts by
        // 3 and picks 't', the other form gives 60.
        state = state * 1664525u + 1013904223u;
        out[i] = compressible ? static_cast<uint8_t>(words[(i + (state >> 28)) % (sizeof(words) - 1)])
                              : static_cast<uint8_t>(state >> 24);
    }
    return out;
}

std::vector<uint8_t> raw_deflate(const std::vector<uint8_t>& data, int level) {
    z_stream stream{};
    // Negative window bits select a bare deflate stream without the zlib header and checksum,
    // which is the form ZIP method 8 stores.
    if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2");
    }
    // One deflate call with Z_FINISH has to consume everything, so the buffer is sized for the
    // worst case up front.
    std::vector<uint8_t> out(deflateBound(&stream, data.size()) + 16);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Released before the result is tested, so that the throw below does not leak the stream's
    // state.
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

std::vector<uint8_t> zstd_frame(const std::vector<uint8_t>& data, int level) {
    std::vector<uint8_t> out(ZSTD_compressBound(data.size()));
    const size_t size = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), level);
    // The return value is either a length or an error code in the same type, so it must be tested
    // before it is used as a size.
    if (ZSTD_isError(size)) throw std::runtime_error("ZSTD_compress");
    out.resize(size);
    return out;
}

// Makes a frame that expands to the prefix followed by zeros up to size, at very little cost in
// bytes. The prefix goes into raw blocks and each run of zeros into a one-byte repeat block.
// Without content_size a decoder cannot learn the length from the frame header.
std::vector<uint8_t> zstd_zero_frame(uint64_t size, const std::vector<uint8_t>& prefix, bool content_size) {
    if (prefix.size() > size) throw std::runtime_error("zstd_zero_frame: prefix longer than the frame");
    constexpr uint32_t block = 128 << 10;
    std::vector<uint8_t> out;
    add32(out, 0xFD2FB528);
    out.push_back(content_size ? 0xC0 : 0x00); // 8-byte content size or none; a window descriptor
    out.push_back(7 << 3);                     // window of 2^17 bytes
    if (content_size) add64(out, size);
    auto block_header = [&](uint32_t type, uint32_t length, bool last) {
        // Bit 0 marks the last block, bits 1 and 2 hold the type (0 raw, 1 repeated byte) and the
        // length starts at bit 3. A final repeat block of 131072 bytes gives 0x100003, stored as
        // 03 00 10.
        const uint32_t header = (last ? 1u : 0u) | type << 1 | length << 3;
        out.push_back(static_cast<uint8_t>(header));
        out.push_back(static_cast<uint8_t>(header >> 8));
        out.push_back(static_cast<uint8_t>(header >> 16));
    };
    uint64_t remaining = size;
    for (size_t at = 0; at < prefix.size();) {
        const uint32_t length = static_cast<uint32_t>(std::min<size_t>(block, prefix.size() - at));
        remaining -= length;
        block_header(0, length, remaining == 0);
        out.insert(out.end(), prefix.begin() + static_cast<std::ptrdiff_t>(at),
                   prefix.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    // A frame needs a block with the last flag even when it holds no data; neither loop would emit
    // one for size 0.
    if (size == 0) block_header(0, 0, true);
    // For size 300000 and no prefix this writes blocks of 131072, 131072 and 37856. They take four
    // bytes each, so the frame is 26 bytes long with its content size.
    while (remaining > 0) {
        const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(block, remaining));
        remaining -= length;
        block_header(1, length, remaining == 0);
        out.push_back(0);
    }
    return out;
}

// Skippable frames carry a length and arbitrary content, here zeros; a decoder steps over them and
// produces no output.
std::vector<uint8_t> zstd_skippable_frame(size_t size) {
    std::vector<uint8_t> out;
    add32(out, 0x184D2A50);
    add32(out, static_cast<uint32_t>(size));
    out.resize(out.size() + size, 0);
    return out;
}

// layout may be null. Otherwise it is cleared first, so a Layout can be reused, and its offsets
// count from the start of the returned bytes.
std::vector<uint8_t> write_zip(const std::vector<WriterEntry>& entries, Layout* layout,
                               const ArchiveOptions& options) {
    Layout local;
    Layout& where = layout ? *layout : local;
    where = Layout{};
    std::vector<uint8_t> out;
    struct Written {
        uint64_t offset, compressed, uncompressed;
        uint32_t crc;
    };
    std::vector<Written> written;

    for (const WriterEntry& entry : entries) {
        std::vector<uint8_t> payload;
        // Raw bytes take the place of the payload without being compressed or checked, while the
        // CRC and the default uncompressed size still come from entry.data. A method other than 8
        // or 93 stores the data as it is.
        if (entry.raw) {
            payload = *entry.raw;
        } else if (entry.method == 8) {
            payload = raw_deflate(entry.data);
        } else if (entry.method == 93) {
            payload = zstd_frame(entry.data);
        } else {
            payload = entry.data;
        }
        const uint32_t crc =
            static_cast<uint32_t>(crc32(0, entry.data.data(), static_cast<uInt>(entry.data.size())));
        // Declared sizes change the headers alone: the payload is written in full, and later
        // offsets follow the real bytes.
        const uint64_t compressed = entry.declared_compressed.value_or(payload.size());
        const uint64_t uncompressed = entry.declared_uncompressed.value_or(entry.data.size());
        written.push_back({out.size(), compressed, uncompressed, crc});
        where.local_headers.push_back(out.size());

        std::vector<uint8_t> extra;
        // The zip64 field has id 1 and a fixed order, uncompressed before compressed, so two
        // 8-byte values make 16. The central record adds the local header offset, which makes 24.
        if (entry.zip64) {
            add16(extra, 1);
            add16(extra, 16);
            add64(extra, uncompressed);
            add64(extra, compressed);
        }
        add32(out, 0x04034B50);
        add16(out, entry.zip64 ? 45 : 20);
        add16(out, 0);
        add16(out, entry.method);
        add32(out, 0); // time and date
        add32(out, crc);
        add32(out, saturate32(compressed, entry.zip64));
        add32(out, saturate32(uncompressed, entry.zip64));
        add16(out, static_cast<uint16_t>(entry.name.size()));
        add16(out, static_cast<uint16_t>(extra.size()));
        add_text(out, entry.name);
        add_bytes(out, extra);
        add_bytes(out, payload);
    }

    where.central_directory = out.size();
    // Uses the same index as the first pass, so written must hold one element per entry in entry
    // order.
    for (size_t i = 0; i < entries.size(); ++i) {
        const WriterEntry& entry = entries[i];
        const Written& w = written[i];
        where.central_records.push_back(out.size());
        std::vector<uint8_t> extra;
        if (entry.zip64) {
            add16(extra, 1);
            add16(extra, 24);
            add64(extra, w.uncompressed);
            add64(extra, w.compressed);
            add64(extra, w.offset);
        }
        add32(out, 0x02014B50);
        add16(out, entry.version_made_by);
        add16(out, entry.zip64 ? 45 : 20);
        add16(out, 0);
        add16(out, entry.method);
        add32(out, 0);
        add32(out, w.crc);
        add32(out, saturate32(w.compressed, entry.zip64));
        add32(out, saturate32(w.uncompressed, entry.zip64));
        add16(out, static_cast<uint16_t>(entry.name.size()));
        add16(out, static_cast<uint16_t>(extra.size()));
        add16(out, 0); // comment
        add16(out, 0); // disk
        add16(out, 0); // internal attributes
        add32(out, entry.external_attributes);
        add32(out, saturate32(w.offset, entry.zip64));
        add_text(out, entry.name);
        add_bytes(out, extra);
    }
    where.central_directory_size = out.size() - where.central_directory;

    if (options.zip64) {
        where.zip64_end = out.size();
        add32(out, 0x06064B50);
        // The record's own size leaves out the signature and this field: 2 + 2 + 4 + 4 and four
        // 8-byte values make 44.
        add64(out, 44);
        add16(out, 45);
        add16(out, 45);
        add32(out, 0);
        add32(out, 0);
        add64(out, entries.size());
        add64(out, entries.size());
        add64(out, where.central_directory_size);
        add64(out, where.central_directory);
        // The locator has to stand directly before the end record, because readers find it by
        // stepping back from there.
        add32(out, 0x07064B50);
        add32(out, 0);
        add64(out, where.zip64_end);
        add32(out, 1);
    }
    where.end_record = out.size();
    add32(out, 0x06054B50);
    add16(out, 0);
    add16(out, 0);
    const uint16_t count = options.zip64 ? 0xFFFF : static_cast<uint16_t>(entries.size());
    add16(out, count);
    add16(out, count);
    add32(out, saturate32(where.central_directory_size, options.zip64));
    add32(out, saturate32(where.central_directory, options.zip64));
    add16(out, static_cast<uint16_t>(options.comment.size()));
    add_text(out, options.comment);
    return out;
}

// Overwrites in place and does not grow the vector; at() throws when the offset is past the end.
// For example, put32 at a local header's offset plus 14 replaces its CRC.
void put16(std::vector<uint8_t>& bytes, uint64_t offset, uint16_t value) {
    bytes.at(offset) = static_cast<uint8_t>(value);
    bytes.at(offset + 1) = static_cast<uint8_t>(value >> 8);
}
void put32(std::vector<uint8_t>& bytes, uint64_t offset, uint32_t value) {
    put16(bytes, offset, static_cast<uint16_t>(value));
    put16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}
void put64(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value) {
    put32(bytes, offset, static_cast<uint32_t>(value));
    put32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

void write_file(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers both the
    // open and the write.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-zip-XXXXXX").string();
    // mkdtemp replaces the X characters inside the buffer, so the string must be writable and
    // holds the real name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code error;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, error);
}

} // namespace tavrin::zip::testing
