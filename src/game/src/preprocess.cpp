// Unpacking of the game image's compressed code segments.
//
// Every position the image gives (segment numbers, segment bounds, block headers, pair,
// literal and control-word positions) is checked against the image before it is read,
// and the output never grows past the 19 MiB reserve: a damaged or hand-made image gives
// an empty result, never a read outside the image.
#include <algorithm>
#include <cstring>

#include "pellvane/glue.hpp"

namespace pellvane {
namespace {

constexpr size_t max_copy = 18;

class Unpacker {
public:
    explicit Unpacker(std::span<const uint8_t> image) : img(image.data()), size(image.size()) {}

    std::vector<uint8_t> run() {
        // Reserved whole, filled only as far as written.
        out.reserve(preprocessed_reserve);
        out.assign(img, img + size);
        pos = size;

        uint32_t first = 0;
        if (!word(segment_order_offset, first) || !segment(first)) return {};
        for (size_t offset : segment_pair_offsets) {
            uint32_t a = 0, b = 0;
            if (!word(offset, a) || !segment(a)) return {};
            if (!word(offset + 4, b) || !segment(b)) return {};
        }
        out.resize(pos);
        return std::move(out);
    }

private:
    bool word(uint64_t offset, uint32_t& value) const {
        if (offset + 4 > size) return false;
        const uint8_t* p = img + offset;
        value = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        return true;
    }

    uint32_t half(uint64_t offset) const { return uint32_t(img[offset]) << 8 | img[offset + 1]; }

    bool segment(uint32_t number) {
        const uint64_t entry = segment_table_offset + uint64_t{12} * number;
        uint32_t start = 0, end = 0, kind = 0;
        if (!word(entry, start) || !word(entry + 4, end) || !word(entry + 8, kind)) return false;

        if (kind < 2) {
            if (start > end || end > size || end - start > preprocessed_reserve - pos) return false;
            out.resize(pos + (end - start));
            std::memcpy(out.data() + pos, img + start, end - start);
            pos += end - start;
            return true;
        }
        if (start >= end || end > size || kind > preprocessed_reserve - pos) return false;
        // Room for the segment and for the last copy running past it (which fails the
        // segment, but is written first), within the reserve.
        out.resize(std::min(preprocessed_reserve, pos + kind + max_copy));
        const size_t first = pos;
        for (uint64_t block = start; block < end; block += packed_block_size) {
            if (!unpack_block(block)) return false;
        }
        return pos - first == kind;
    }

    bool unpack_block(uint64_t block) {
        if (block + 8 > size) return false;
        const uint32_t length = half(block + 2);
        const uint32_t pairs_offset = half(block + 4);
        const uint32_t literals_offset = half(block + 6);
        const size_t limit = out.size();

        if (pairs_offset == 0) {
            if (block + 8 + length > size || length > limit - pos) return false;
            std::memcpy(out.data() + pos, img + block + 8, length);
            pos += length;
            return true;
        }

        uint64_t control = block + 8;
        uint64_t pair = block + pairs_offset;
        uint64_t literal = block + literals_offset;
        uint8_t* dst = out.data();
        const size_t block_end = pos + length;
        uint32_t bits = 0;
        uint32_t left = 0;
        while (pos < block_end) {
            if (left == 0) {
                if (!word(control, bits)) return false;
                control += 4;
                left = 32;
            }
            const bool is_literal = (bits & 0x80000000u) != 0;
            bits <<= 1;
            left--;
            if (is_literal) {
                if (literal >= size || pos >= limit) return false;
                dst[pos++] = img[literal++];
                continue;
            }
            if (pair + 2 > size) return false;
            const uint8_t b0 = img[pair];
            const uint8_t b1 = img[pair + 1];
            pair += 2;
            const size_t count = (b0 >> 4) + 3;
            const size_t distance = (size_t(b0 & 0xF) << 8 | b1) + 1;
            if (count > limit - pos || distance > pos) return false;
            const uint8_t* from = dst + pos - distance;
            uint8_t* to = dst + pos;
            if (distance >= count) {
                std::memcpy(to, from, count);
            } else {
                for (size_t i = 0; i < count; i++)
                    to[i] = from[i];
            }
            pos += count;
        }
        return true;
    }

    const uint8_t* img;
    size_t size;
    std::vector<uint8_t> out;
    size_t pos = 0;
};

} // namespace

std::vector<uint8_t> preprocess_rom(std::span<const uint8_t> image) {
    if (image.size() != image_size) return {};
    if (std::memcmp(image.data() + game_code_offset, "NQRE", 4) != 0) return {};
    return Unpacker(image).run();
}

} // namespace pellvane
