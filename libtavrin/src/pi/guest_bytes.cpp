/*
 * Copies and fills between plain byte buffers and guest memory, where each 32-bit word is stored
 * with its bytes reversed. The faster routines go byte by byte up to a word boundary, handle whole
 * words at once and finish the tail byte by byte.
 */
#include "tavrin/guest_bytes.hpp"

namespace tavrin::guest_bytes {

void copy_to_guest_bytewise(uint8_t* rdram, uint32_t vram, const uint8_t* src, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        // XOR with 3 mirrors the position within a word: guest bytes 0, 1, 2, 3 are stored at 3,
        // 2, 1, 0.
        rdram[offset_of((vram + static_cast<uint32_t>(i)) ^ 3u)] = src[i];
    }
}

void copy_to_guest(uint8_t* rdram, uint32_t vram, const uint8_t* src, size_t size) {
    // Leading bytes up to a word boundary.
    while (size > 0 && (vram & 3u) != 0) {
        write_byte(rdram, vram++, *src++);
        --size;
    }
    // Whole words: four cartridge bytes b0 b1 b2 b3 are the host word b3 b2 b1 b0.
    uint8_t* dst = rdram + offset_of(vram);
    // Seven bytes to an address ending in 2 split into two leading bytes, one word and one tail
    // byte.
    const size_t words = size / 4;
    for (size_t w = 0; w < words; ++w) {
        uint32_t v;
        std::memcpy(&v, src + w * 4, 4);
        v = __builtin_bswap32(v);
        std::memcpy(dst + w * 4, &v, 4);
    }
    vram += static_cast<uint32_t>(words * 4);
    src += words * 4;
    size -= words * 4;
    while (size > 0) {
        write_byte(rdram, vram++, *src++);
        --size;
    }
}

void fill_guest(uint8_t* rdram, uint32_t vram, uint8_t value, size_t size) {
    while (size > 0 && (vram & 3u) != 0) {
        write_byte(rdram, vram++, value);
        --size;
    }
    const size_t aligned = size & ~size_t{3};
    // Equal bytes need no swap, so memset serves whole words; partial words still need the
    // mirrored positions.
    std::memset(rdram + offset_of(vram), value, aligned);
    vram += static_cast<uint32_t>(aligned);
    size -= aligned;
    while (size > 0) {
        write_byte(rdram, vram++, value);
        --size;
    }
}

void copy_from_guest(uint8_t* dst, const uint8_t* rdram, uint32_t vram, size_t size) {
    while (size > 0 && (vram & 3u) != 0) {
        *dst++ = read_byte(rdram, vram++);
        --size;
    }
    const uint8_t* src = rdram + offset_of(vram);
    const size_t words = size / 4;
    for (size_t w = 0; w < words; ++w) {
        uint32_t v;
        std::memcpy(&v, src + w * 4, 4);
        // Swapping again restores the byte order, since the swap is its own inverse.
        v = __builtin_bswap32(v);
        std::memcpy(dst + w * 4, &v, 4);
    }
    vram += static_cast<uint32_t>(words * 4);
    dst += words * 4;
    size -= words * 4;
    while (size > 0) {
        *dst++ = read_byte(rdram, vram++);
        --size;
    }
}

} // namespace tavrin::guest_bytes
