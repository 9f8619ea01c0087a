/*
 * Builds a cartridge image that is the same on every run, from fixed seeds instead of real data.
 * build fills it with noise, then writes a header, a segment table, the unpacking order and the
 * segments, each stored plain, in raw blocks or in compressed blocks. Every segment also keeps its
 * plain bytes, which unpacked appends to the image as the expected result of unpacking. Multi-byte
 * fields are written big-endian, and in_order converts a finished image to another byte order, so
 * it has to come last.
 */
#include "test_image.hpp"

#include <algorithm>
#include <cstring>

namespace test_image {

namespace {

// A xorshift generator: fast, repeatable and with no need for quality beyond that. The state must
// not be zero, as zero would map to itself for ever.
struct Rng {
    uint64_t s;
    uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
};

// Stores the high byte first whatever the host's byte order. The vector must already reach at + 4,
// as nothing is appended.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
}
// Keeps only the low 16 bits, so v has to be below 0x10000.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 8);
    b[at + 1] = static_cast<uint8_t>(v);
}

// Code-like content: words from a small vocabulary, with runs, so that packing finds
// matches at many distances.
std::vector<uint8_t> segment_content(uint32_t index, size_t size) {
    // The index is part of the seed, so segments differ from one another while each is the same in
    // every build.
    Rng rng{0x9E3779B97F4A7C15ull ^ (index * 0x100000001B3ull)};
    std::vector<uint32_t> vocabulary(48);
    for (auto& w : vocabulary)
        w = static_cast<uint32_t>(rng.next());
    std::vector<uint8_t> out;
    out.reserve(size + 8);
    while (out.size() < size) {
        const uint64_t r = rng.next();
        // One draw in sixteen gives a run of 1 to 40 equal bytes; the rest give a four-byte word.
        // The word is picked from the bits above the four tested here, so the test does not narrow
        // the choice.
        if ((r & 15) == 0) {
            out.insert(out.end(), 1 + (r >> 8) % 40, static_cast<uint8_t>(r >> 16)); // a run
        } else {
            const uint32_t w = vocabulary[(r >> 4) % vocabulary.size()];
            for (int k = 3; k >= 0; --k)
                out.push_back(static_cast<uint8_t>(w >> (k * 8)));
        }
    }
    // The last run or word can go past the requested size and is cut here.
    out.resize(size);
    return out;
}

constexpr size_t block_size = 0x2000;

// Raw blocks: header with P = 0 and the bytes from +8.
std::vector<uint8_t> pack_raw(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> out;
    for (size_t at = 0; at < plain.size();) {
        // Each block carries up to 8184 bytes after its 8-byte header. A segment of 25431 bytes
        // takes three full blocks and a fourth with 879, padded with zeros to the full block size.
        const size_t length = std::min(block_size - 8, plain.size() - at);
        std::vector<uint8_t> block(block_size, 0);
        put16(block, 2, static_cast<uint32_t>(length));
        std::memcpy(block.data() + 8, plain.data() + at, length);
        out.insert(out.end(), block.begin(), block.end());
        at += length;
    }
    return out;
}

// Blocks of at most 0x1000 unpacked bytes: control bits (1 literal, 0 pair), pairs of
// (length - 3) << 12 | (distance - 1), literals.
std::vector<uint8_t> pack_lz(const std::vector<uint8_t>& plain) {
    std::vector<uint8_t> out;
    // The latest position of each three-byte hash, -1 when there is none. It is kept across
    // blocks, so a pair can refer to plain bytes that belong to an earlier block.
    std::vector<int64_t> last(1 << 16, -1);
    // Reads three bytes from i, so callers first check that i + 3 is within the data. Different
    // bytes may share a key; the comparison below then simply finds a shorter match or none.
    auto key = [&](size_t i) {
        return (plain[i] * 2654435761u ^ plain[i + 1] * 40503u ^ plain[i + 2]) & 0xFFFF;
    };
    for (size_t at = 0; at < plain.size();) {
        const size_t length = std::min<size_t>(0x1000, plain.size() - at);
        std::vector<uint32_t> control;
        std::vector<uint8_t> pairs, literals;
        uint32_t bits = 0;
        auto push_bit = [&](uint32_t bit) {
            // A new word starts every 32 bits, and bits fill it from the top: the first goes to
            // bit 31.
            if (bits % 32 == 0) control.push_back(0);
            control.back() |= bit << (31 - bits % 32);
            ++bits;
        };
        size_t i = at;
        const size_t block_end = at + length;
        while (i < block_end) {
            size_t best_length = 0, best_distance = 0;
            if (i + 3 <= block_end) {
                const uint32_t k = key(i);
                const int64_t candidate = last[k];
                // The distance is stored less one in 12 bits, so 4096 is the farthest that fits.
                if (candidate >= 0 && i - static_cast<size_t>(candidate) <= 4096) {
                    size_t m = 0;
                    // The length is stored less three in 4 bits, so 18 is the longest. The match
                    // also stops at the block's end, because each block records its own unpacked
                    // length.
                    while (m < 18 && i + m < block_end && plain[candidate + m] == plain[i + m])
                        ++m;
                    if (m >= 3) {
                        best_length = m;
                        best_distance = i - static_cast<size_t>(candidate);
                    }
                }
            }
            if (best_length == 0 && i > at && plain[i - 1] == plain[i]) {
                // A run: distance 1, copies overlapping their own output.
                size_t m = 0;
                while (m < 18 && i + m < block_end && plain[i - 1] == plain[i + m])
                    ++m;
                if (m >= 3) {
                    best_length = m;
                    best_distance = 1;
                }
            }
            if (best_length >= 3) {
                push_bit(0);
                // Length 5 at distance 3 gives 2 << 12 | 2 = 0x2002, written as the bytes 0x20 and
                // 0x02.
                const uint32_t code = static_cast<uint32_t>((best_length - 3) << 12 | (best_distance - 1));
                pairs.push_back(static_cast<uint8_t>(code >> 8));
                pairs.push_back(static_cast<uint8_t>(code));
                // Positions inside the match are recorded too, so that later matches can begin in
                // the middle of it.
                for (size_t j = 0; j < best_length; ++j) {
                    if (i + j + 3 <= plain.size()) last[key(i + j)] = static_cast<int64_t>(i + j);
                }
                i += best_length;
            } else {
                push_bit(1);
                literals.push_back(plain[i]);
                if (i + 3 <= plain.size()) last[key(i)] = static_cast<int64_t>(i);
                ++i;
            }
        }
        // The fixed size is enough even if nothing matches: 4096 literals need 128 control words,
        // and 8 + 512 + 4096 = 4616 bytes is below 8192.
        std::vector<uint8_t> block(block_size, 0);
        // Offsets from the start of the block: control words at 8, pairs at p, literals at d. With
        // 40 control bits there are two words and p is 16. p is never 0 here, which tells these
        // blocks from the raw ones.
        const size_t p = 8 + control.size() * 4;
        const size_t d = p + pairs.size();
        put16(block, 2, static_cast<uint32_t>(length));
        put16(block, 4, static_cast<uint32_t>(p));
        put16(block, 6, static_cast<uint32_t>(d));
        for (size_t c = 0; c < control.size(); ++c)
            put32(block, 8 + c * 4, control[c]);
        std::copy(pairs.begin(), pairs.end(), block.begin() + p);
        std::copy(literals.begin(), literals.end(), block.begin() + d);
        out.insert(out.end(), block.begin(), block.end());
        at += length;
    }
    return out;
}

} // namespace

Image build() {
    Image image;
    std::vector<uint8_t>& b = image.bytes;
    b.resize(image_size);
    Rng rng{0x5EED5EED12345678ull};
    // Writes 8 bytes at a time, so image_size must be a multiple of 8.
    for (size_t i = 0; i < b.size(); i += 8) {
        const uint64_t r = rng.next();
        std::memcpy(b.data() + i, &r, 8);
    }
    // Header.
    std::memset(b.data(), 0, 0x40);
    put32(b, 0x00, 0x80371240);
    put32(b, 0x04, 0x0000000F);
    put32(b, 0x08, 0x80061600); // entry point
    put32(b, 0x0C, 0x00001449);
    put32(b, 0x10, 0x2D1A4C3B); // checksums
    put32(b, 0x14, 0x77E0F5A9);
    // Copies exactly 20 bytes, so internal_name must be at least that long, padding included.
    std::memcpy(b.data() + 32, internal_name, 20);
    std::memcpy(b.data() + 0x3B, game_code, 4);

    // Segment table and the unpacking order: the first segment number at 0x77B8, then
    // nine pairs at 0x77E8 + 0x30 * k.
    std::vector<uint32_t> order;
    // Nineteen numbers in all: the last segment, then 0 to 17. Segments are stored and listed in
    // this order too.
    order.push_back(segment_count - 1);
    for (uint32_t k = 0; k < 9; ++k) {
        order.push_back(2 * k);
        order.push_back(2 * k + 1);
    }
    std::memset(b.data() + segment_table_offset, 0, 0x77B8 - segment_table_offset);
    // The last pair, k = 8, starts at 0x77E8 + 0x180 = 0x7968 and takes 8 bytes, which is where
    // the cleared range ends.
    std::memset(b.data() + 0x77B8, 0, 0x7968 + 8 - 0x77B8);
    put32(b, 0x77B8, order[0]);
    for (uint32_t k = 0; k < 9; ++k) {
        put32(b, 0x77E8 + 0x30 * k, order[1 + 2 * k]);
        put32(b, 0x77E8 + 0x30 * k + 4, order[2 + 2 * k]);
    }

    size_t data_at = 0x400000;
    for (uint32_t s : order) {
        Segment seg;
        seg.number = s;
        seg.plain = segment_content(s, 0x5000 + s * 0x1357);
        std::vector<uint8_t> stored;
        // The segment number picks the storage form, so all three occur. For packed segments kind
        // is the unpacked size, at least 0x5000, and so cannot be confused with the 0 or 1 of a
        // plain one.
        switch (s % 3) {
        case 0: // stored as it is; kind 0 or 1
            stored = seg.plain;
            seg.kind = (s / 3) % 2;
            break;
        case 1:
            stored = pack_raw(seg.plain);
            seg.kind = static_cast<uint32_t>(seg.plain.size());
            break;
        default:
            stored = pack_lz(seg.plain);
            seg.kind = static_cast<uint32_t>(seg.plain.size());
            break;
        }
        seg.start = static_cast<uint32_t>(data_at);
        seg.end = static_cast<uint32_t>(data_at + stored.size());
        std::copy(stored.begin(), stored.end(), b.begin() + static_cast<std::ptrdiff_t>(data_at));
        // Rounds up to the next multiple of 16: after an end of 0x41AC1E the next segment starts
        // at 0x41AC20. The recorded end leaves this padding out.
        data_at = (data_at + stored.size() + 0xF) & ~size_t{0xF};
        // The row is chosen by segment number, not by position in the order, at 12 bytes a row.
        put32(b, segment_table_offset + 12 * s, seg.start);
        put32(b, segment_table_offset + 12 * s + 4, seg.end);
        put32(b, segment_table_offset + 12 * s + 8, seg.kind);
        // seg is moved from here, so its fields must be written to the table first.
        image.segments.push_back(std::move(seg));
    }
    return image;
}

std::vector<uint8_t> unpacked(const Image& image) {
    std::vector<uint8_t> out = image.bytes;
    for (const Segment& s : image.segments)
        out.insert(out.end(), s.plain.begin(), s.plain.end());
    return out;
}

// The header word 80 37 12 40 becomes 37 80 40 12 with halfwords swapped and 40 12 37 80 with
// words reversed. Each swap undoes itself when applied twice. Up to three bytes left over at the
// end stay as they are.
std::vector<uint8_t> in_order(const std::vector<uint8_t>& big_endian, Order order) {
    std::vector<uint8_t> out = big_endian;
    for (size_t i = 0; i + 4 <= out.size(); i += 4) {
        const uint8_t b0 = big_endian[i], b1 = big_endian[i + 1], b2 = big_endian[i + 2],
                      b3 = big_endian[i + 3];
        switch (order) {
        case Order::BigEndian:
            break;
        case Order::HalfwordSwapped:
            out[i] = b1, out[i + 1] = b0, out[i + 2] = b3, out[i + 3] = b2;
            break;
        case Order::WordReversed:
            out[i] = b3, out[i + 1] = b2, out[i + 2] = b1, out[i + 3] = b0;
            break;
        }
    }
    return out;
}

// On an unknown name out is left untouched, so the caller's default survives.
bool parse_order(const std::string& text, Order& out) {
    if (text == "z64")
        out = Order::BigEndian;
    else if (text == "v64")
        out = Order::HalfwordSwapped;
    else if (text == "n64")
        out = Order::WordReversed;
    else
        return false;
    return true;
}

} // namespace test_image
