#pragma once
// Builds synthetic game images in the layout the image preprocessing reads: the game
// code "NQRE" at 0x3B, a segment table at 0x68B8, the segment order words, and segments
// either stored or packed in 0x2000-byte blocks (control bits, match pairs, literals).
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pellvane::testing {

inline void put_be32(std::vector<uint8_t>& image, size_t offset, uint32_t value) {
    image[offset] = uint8_t(value >> 24);
    image[offset + 1] = uint8_t(value >> 16);
    image[offset + 2] = uint8_t(value >> 8);
    image[offset + 3] = uint8_t(value);
}

inline void put_be16(std::vector<uint8_t>& image, size_t offset, uint32_t value) {
    image[offset] = uint8_t(value >> 8);
    image[offset + 1] = uint8_t(value);
}

// Packs `data` into blocks of 0x2000 bytes. Matches reach back at most 4096 bytes and
// are 3 to 18 bytes long; they never reach before the start of `data`.
inline std::vector<uint8_t> pack_segment(const std::vector<uint8_t>& data) {
    constexpr size_t block_size = 0x2000;
    std::vector<uint8_t> packed;
    std::vector<int32_t> head(1 << 16, -1);
    std::vector<int32_t> chain(data.size(), -1);
    auto hash = [&](size_t i) {
        return (uint32_t(data[i]) << 8 ^ uint32_t(data[i + 1]) << 4 ^ data[i + 2]) & 0xFFFF;
    };
    size_t in = 0;
    while (in < data.size()) {
        std::vector<uint32_t> controls;
        std::vector<uint8_t> pairs, literals;
        uint32_t bits = 0;
        int used = 0;
        const size_t block_start = in;
        auto block_bytes = [&] { return 8 + 4 * (controls.size() + 1) + pairs.size() + literals.size(); };
        while (in < data.size() && block_bytes() + 2 <= block_size && in - block_start < 0xFFE0) {
            size_t best_len = 0, best_dist = 0;
            if (in + 3 <= data.size()) {
                for (int32_t cand = head[hash(in)], tries = 0; cand >= 0 && tries < 32;
                     cand = chain[cand], tries++) {
                    const size_t dist = in - size_t(cand);
                    if (dist > 4096) break;
                    size_t len = 0;
                    while (len < 18 && in + len < data.size() && data[size_t(cand) + len] == data[in + len])
                        len++;
                    if (len > best_len) {
                        best_len = len;
                        best_dist = dist;
                    }
                }
            }
            const size_t step = best_len >= 3 ? best_len : 1;
            if (best_len >= 3) {
                pairs.push_back(uint8_t((best_len - 3) << 4 | (best_dist - 1) >> 8));
                pairs.push_back(uint8_t(best_dist - 1));
            } else {
                bits |= 1u << (31 - used);
                literals.push_back(data[in]);
            }
            for (size_t k = 0; k < step; k++) {
                if (in + 3 <= data.size()) {
                    chain[in] = head[hash(in)];
                    head[hash(in)] = int32_t(in);
                }
                in++;
            }
            if (++used == 32) {
                controls.push_back(bits);
                bits = 0;
                used = 0;
            }
        }
        if (used) controls.push_back(bits);
        const size_t length = in - block_start;
        std::vector<uint8_t> block(block_size, 0);
        const size_t pair_offset = 8 + 4 * controls.size();
        const size_t literal_offset = pair_offset + pairs.size();
        put_be16(block, 2, uint32_t(length));
        // A block without pairs still needs a non-zero pair offset to be read as packed.
        put_be16(block, 4, uint32_t(pair_offset));
        put_be16(block, 6, uint32_t(literal_offset));
        for (size_t i = 0; i < controls.size(); i++)
            put_be32(block, 8 + 4 * i, controls[i]);
        std::memcpy(block.data() + pair_offset, pairs.data(), pairs.size());
        std::memcpy(block.data() + literal_offset, literals.data(), literals.size());
        packed.insert(packed.end(), block.begin(), block.end());
    }
    return packed;
}

struct SyntheticRom {
    std::vector<uint8_t> image;
    std::vector<uint8_t> expected; // what preprocessing must give
};

// An image with 19 segments (numbered 0 to 18, unpacked in that order): `segments[i]`
// is stored when `packed[i]` is false.
inline SyntheticRom build_rom(const std::vector<std::vector<uint8_t>>& segments,
                              const std::vector<bool>& packed) {
    SyntheticRom rom;
    rom.image.assign(0x1000000, 0);
    std::memcpy(rom.image.data() + 0x3B, "NQRE", 4);
    size_t cursor = 0x100000;
    std::vector<uint32_t> order(19);
    for (uint32_t i = 0; i < 19; i++)
        order[i] = i;
    put_be32(rom.image, 0x77B8, order[0]);
    for (size_t k = 0; k < 9; k++) {
        put_be32(rom.image, 0x77E8 + 0x30 * k, order[1 + 2 * k]);
        put_be32(rom.image, 0x77E8 + 0x30 * k + 4, order[2 + 2 * k]);
    }
    for (uint32_t s = 0; s < 19; s++) {
        const std::vector<uint8_t>& data = segments.at(s);
        const size_t entry = 0x68B8 + 12 * s;
        if (packed.at(s)) {
            std::vector<uint8_t> blob = pack_segment(data);
            std::memcpy(rom.image.data() + cursor, blob.data(), blob.size());
            put_be32(rom.image, entry, uint32_t(cursor));
            put_be32(rom.image, entry + 4, uint32_t(cursor + blob.size()));
            put_be32(rom.image, entry + 8, uint32_t(data.size()));
            cursor += blob.size();
        } else {
            std::memcpy(rom.image.data() + cursor, data.data(), data.size());
            put_be32(rom.image, entry, uint32_t(cursor));
            put_be32(rom.image, entry + 4, uint32_t(cursor + data.size()));
            put_be32(rom.image, entry + 8, 0);
            cursor += data.size();
        }
    }
    rom.expected = rom.image;
    for (const auto& data : segments)
        rom.expected.insert(rom.expected.end(), data.begin(), data.end());
    return rom;
}

// Code-like data: repeated instruction-shaped words with some variation, which packs
// to about half its size or less.
inline std::vector<uint8_t> code_like(size_t size, uint32_t seed) {
    std::vector<uint8_t> data(size);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i += 4) {
        state = state * 1664525u + 1013904223u;
        const uint32_t kind = (state >> 28) & 7;
        uint32_t word = kind < 3 ? 0x27BDFFE8u : kind < 5 ? 0x8FBF0014u : kind < 6 ? 0x00000000u : state;
        for (size_t b = 0; b < 4 && i + b < size; b++)
            data[i + b] = uint8_t(word >> (24 - 8 * b));
    }
    return data;
}

} // namespace pellvane::testing
