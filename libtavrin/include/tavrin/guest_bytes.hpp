#pragma once
// Byte copies between byte-ordered buffers (cartridge image, save memory) and guest
// memory. Guest memory holds 32-bit words in host order, so the byte at console
// address A lives at host offset (A ^ 3) - 0x80000000 from the base.
// These small helpers stand alone so that the cartridge and save code do not depend on
// the guest-memory module; they follow the same addressing rule.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavrin::guest_bytes {

inline uint32_t offset_of(uint32_t vram) { return vram - 0x80000000u; }
inline uint8_t* byte_ptr(uint8_t* rdram, uint32_t vram) { return rdram + offset_of(vram ^ 3u); }

inline uint32_t read_word(const uint8_t* rdram, uint32_t vram) {
    uint32_t v;
    std::memcpy(&v, rdram + offset_of(vram), 4);
    return v;
}
inline void write_word(uint8_t* rdram, uint32_t vram, uint32_t value) {
    std::memcpy(rdram + offset_of(vram), &value, 4);
}
inline void write_byte(uint8_t* rdram, uint32_t vram, uint8_t value) { *byte_ptr(rdram, vram) = value; }
inline uint8_t read_byte(const uint8_t* rdram, uint32_t vram) { return rdram[offset_of(vram ^ 3u)]; }

// Copies `size` bytes from `src` to guest memory from console address `vram` on: byte i
// lands at (vram + i) ^ 3. Whole words go through a byte-reversed word copy.
void copy_to_guest(uint8_t* rdram, uint32_t vram, const uint8_t* src, size_t size);
// Fills `size` guest bytes from `vram` on with `value`.
void fill_guest(uint8_t* rdram, uint32_t vram, uint8_t value, size_t size);
// Copies `size` bytes from guest memory at `vram` into `dst`: byte i comes from (vram + i) ^ 3.
void copy_from_guest(uint8_t* dst, const uint8_t* rdram, uint32_t vram, size_t size);

// The plain byte loop with the swizzle (the reference for the word path).
void copy_to_guest_bytewise(uint8_t* rdram, uint32_t vram, const uint8_t* src, size_t size);

} // namespace tavrin::guest_bytes
