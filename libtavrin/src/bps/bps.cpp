#include "tavrin/bps.hpp"

#include <algorithm>
#include <cstring>
#include <future>
#include <new>
#include <thread>

#include <zlib.h>

namespace tavrin {

namespace {

// Outputs are game images: a declared target size above four times the largest
// cartridge is no image, and every action is checked against the declared size, so the
// work a patch can cause is bounded by it (a short hostile patch cannot make the
// application run for seconds and take gigabytes before it is found malformed).
constexpr uint64_t target_size_limit = 64ull << 20;

struct Reader {
    const uint8_t* data;
    size_t pos;
    size_t end;

    // A variable-length number of at most 10 bytes that must fit in 64 bits.
    bool number(uint64_t& out) {
        uint64_t value = 0;
        uint64_t shift = 1;
        for (int i = 0; i < 10; ++i) {
            if (pos >= end) return false;
            const uint8_t b = data[pos++];
            uint64_t part;
            if (__builtin_mul_overflow(static_cast<uint64_t>(b & 0x7F), shift, &part) ||
                __builtin_add_overflow(value, part, &value)) {
                return false;
            }
            if (b & 0x80) {
                out = value;
                return true;
            }
            if (__builtin_mul_overflow(shift, uint64_t{128}, &shift) ||
                __builtin_add_overflow(value, shift, &value)) {
                return false;
            }
        }
        return false;
    }
};

uint32_t read_le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// CRC-32 of large buffers in parallel pieces, joined with the CRC combination rule.
uint32_t crc32_of(const uint8_t* data, size_t length) {
    constexpr size_t piece_minimum = 4u << 20;
    const size_t threads = std::min<size_t>(std::max(1u, std::thread::hardware_concurrency()), 4);
    if (length < 2 * piece_minimum || threads < 2) return static_cast<uint32_t>(crc32_z(0, data, length));
    const size_t pieces = std::min(threads, length / piece_minimum);
    const size_t piece = length / pieces;
    std::vector<std::future<uLong>> parts;
    for (size_t i = 1; i < pieces; ++i) {
        const size_t begin = i * piece;
        const size_t size = i + 1 == pieces ? length - begin : piece;
        parts.push_back(std::async(std::launch::async, [=] { return crc32_z(0, data + begin, size); }));
    }
    uLong crc = crc32_z(0, data, piece);
    for (size_t i = 1; i < pieces; ++i) {
        const size_t size = i + 1 == pieces ? length - i * piece : piece;
        crc = crc32_combine64(crc, parts[i - 1].get(), static_cast<z_off64_t>(size));
    }
    return static_cast<uint32_t>(crc);
}

// Moves a position by a signed relative number; the result must lie in [0, limit].
bool move_position(uint64_t& position, uint64_t encoded, uint64_t limit) {
    const uint64_t delta = encoded >> 1;
    if (encoded & 1) {
        if (delta > position) return false;
        position -= delta;
    } else {
        if (delta > limit - position) return false;
        position += delta;
    }
    return true;
}

// Runs the actions from the reader's position up to the footer into `out`.
int apply_actions(const uint8_t* source, size_t source_length, const uint8_t* patch, Reader& r,
                  uint64_t target_size, std::vector<uint8_t>& out) {
    const size_t footer = r.end;
    out.reserve(static_cast<size_t>(target_size));
    uint64_t source_position = 0;
    uint64_t target_position = 0;
    while (r.pos < footer) {
        uint64_t n;
        if (!r.number(n)) return BpsMalformed;
        const uint64_t length = (n >> 2) + 1;
        if (length > target_size - out.size()) return BpsMalformed; // past the declared end
        const size_t at = out.size();
        switch (n & 3) {
        case 0: // SourceRead
            if (length > source_length || at > source_length - length) return BpsMalformed;
            out.insert(out.end(), source + at, source + at + length);
            break;
        case 1: // TargetRead
            if (length > r.end - r.pos) return BpsMalformed;
            out.insert(out.end(), patch + r.pos, patch + r.pos + length);
            r.pos += length;
            break;
        case 2: { // SourceCopy
            uint64_t delta;
            if (!r.number(delta) || !move_position(source_position, delta, source_length))
                return BpsMalformed;
            if (length > source_length - source_position) return BpsMalformed;
            out.insert(out.end(), source + source_position, source + source_position + length);
            source_position += length;
            break;
        }
        case 3: { // TargetCopy: may read bytes it has just written
            uint64_t delta;
            if (!r.number(delta) || !move_position(target_position, delta, at) || target_position >= at) {
                return BpsMalformed;
            }
            out.resize(at + length);
            uint8_t* base = out.data();
            const size_t distance = at - target_position;
            size_t done = 0;
            if (distance == 1) {
                std::memset(base + at, base[at - 1], length);
                done = length;
            }
            // Byte p of the copy equals byte p - k * distance for any k: copy from a
            // whole number of periods back, a span that grows as the copy proceeds.
            while (done < length) {
                const size_t behind = (distance + done) / distance * distance;
                const size_t step = std::min<size_t>(behind, length - done);
                std::memcpy(base + at + done, base + at + done - behind, step);
                done += step;
            }
            target_position += length;
            break;
        }
        }
    }
    return r.pos == footer && out.size() == target_size ? BpsSuccess : BpsMalformed;
}

int apply(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
          std::vector<uint8_t>& output) {
    if (patch_length < 4 || std::memcmp(patch, "BPS1", 4) != 0) return BpsMalformed;
    if (patch_length < 4 + 12) return BpsMalformed;
    const size_t footer = patch_length - 12;

    Reader r{patch, 4, patch_length};
    uint64_t source_size, target_size, metadata_size;
    if (!r.number(source_size) || !r.number(target_size) || !r.number(metadata_size)) return BpsMalformed;
    if (metadata_size >= patch_length - r.pos) return BpsMalformed;
    r.pos += metadata_size;
    if (source_size != source_length) return BpsWrongSource;
    if (target_size > target_size_limit) return BpsMalformed; // no image is that large
    r.end = footer;                                           // actions never reach into the footer

    const uint32_t source_crc = read_le32(patch + footer);
    const uint32_t target_crc = read_le32(patch + footer + 4);
    const uint32_t patch_crc = read_le32(patch + footer + 8);
    auto input_checksums = [=] {
        if (crc32_of(patch, patch_length - 4) != patch_crc) return BpsMalformed;
        if (crc32_of(source, source_length) != source_crc) return BpsWrongSource;
        return BpsSuccess;
    };

    // Large inputs: the patch and source checksums are computed while the actions run.
    // Either way they are judged first, then the actions, then the target checksum.
    std::vector<uint8_t> out;
    int checks, actions;
    if (source_length + patch_length >= (8u << 20)) {
        auto pending = std::async(std::launch::async, input_checksums);
        actions = apply_actions(source, source_length, patch, r, target_size, out);
        checks = pending.get();
    } else {
        checks = input_checksums();
        actions =
            checks == BpsSuccess ? apply_actions(source, source_length, patch, r, target_size, out) : checks;
    }
    if (checks != BpsSuccess) return checks;
    if (actions != BpsSuccess) return actions;
    if (crc32_of(out.data(), out.size()) != target_crc) return BpsMalformed;
    output = std::move(out);
    return BpsSuccess;
}

} // namespace

int apply_bps_patch(const uint8_t* source, size_t source_length, const uint8_t* patch, size_t patch_length,
                    std::vector<uint8_t>& output) {
    try {
        return apply(source, source_length, patch, patch_length, output);
    } catch (const std::bad_alloc&) {
        return BpsMalformed;
    }
}

} // namespace tavrin
