#pragma once
// Guest memory: the host block that stands for the console's memory, and the runtime's
// side of the addressing rules that translated code follows (see tavrin/translated.h).
//
// Console address A (a 32-bit KSEG0 address) is host address base + (uint32_t)(A -
// 0x80000000): 0x80000000 is base + 0. Words are stored in host order, a halfword at
// A lives at offset ^ 2 and a byte at offset ^ 3.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "tavrin/translated.h"

namespace tavrin {

// Address space reserved for guest memory: every 32-bit console address lands inside.
inline constexpr uint64_t guest_reservation_size = 0x1'0000'0000ull;
// Its readable and writable part (console 0x80000000 to 0x9FFFFFFF).
inline constexpr uint32_t guest_writable_size = 0x2000'0000u;
// Console address of guest offset 0.
inline constexpr uint32_t guest_kseg0_base = 0x8000'0000u;

// Reserves the guest memory block: 4 GiB of address space with no access, the first
// 512 MiB readable and writable (zero-filled). Null when the reservation or the
// protection change fails (nothing stays mapped then).
uint8_t* reserve_guest_memory();
// How many bytes from the block's base are readable now: guest_writable_size once the block
// is reserved; the game glue raises it when it maps more behind that (its uncached mirror).
// One cell for the process, read anew at every check by code that follows addresses taken
// from guest data (the renderer's bounded view of guest memory).
std::atomic<uint64_t>& guest_readable_size();
// Unmaps a block from reserve_guest_memory. False when the unmap fails.
bool release_guest_memory(uint8_t* rdram);

// Owning handle of a guest memory block, for code that is not the runtime's start.
class GuestMemory {
public:
    GuestMemory() : rdram_(reserve_guest_memory()) {}
    ~GuestMemory() {
        if (rdram_) release_guest_memory(rdram_);
    }
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;

    explicit operator bool() const { return rdram_ != nullptr; }
    uint8_t* get() const { return rdram_; }

private:
    uint8_t* rdram_;
};

// Host offset from the base of a console address (a 32-bit value, wrapped).
constexpr uint32_t guest_offset(uint32_t vram) { return vram - guest_kseg0_base; }
// Console address of a host offset, as translated code holds it in a register
// (sign-extended to 64 bits).
constexpr gpr guest_vram_register(uint32_t offset) {
    return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(offset + guest_kseg0_base)));
}

inline uint8_t* guest_pointer(uint8_t* rdram, uint32_t vram) { return rdram + guest_offset(vram); }

inline uint32_t read_u32(const uint8_t* rdram, uint32_t vram) {
    return *reinterpret_cast<const tavrin_mem_u32*>(rdram + guest_offset(vram));
}
inline uint16_t read_u16(const uint8_t* rdram, uint32_t vram) {
    return *reinterpret_cast<const tavrin_mem_u16*>(rdram + (guest_offset(vram) ^ 2u));
}
inline uint8_t read_u8(const uint8_t* rdram, uint32_t vram) { return rdram[guest_offset(vram) ^ 3u]; }
inline uint64_t read_u64(const uint8_t* rdram, uint32_t vram) {
    return (static_cast<uint64_t>(read_u32(rdram, vram)) << 32) | read_u32(rdram, vram + 4);
}
inline void write_u32(uint8_t* rdram, uint32_t vram, uint32_t value) {
    *reinterpret_cast<tavrin_mem_u32*>(rdram + guest_offset(vram)) = value;
}
inline void write_u16(uint8_t* rdram, uint32_t vram, uint16_t value) {
    *reinterpret_cast<tavrin_mem_u16*>(rdram + (guest_offset(vram) ^ 2u)) = value;
}
inline void write_u8(uint8_t* rdram, uint32_t vram, uint8_t value) { rdram[guest_offset(vram) ^ 3u] = value; }
inline void write_u64(uint8_t* rdram, uint32_t vram, uint64_t value) {
    write_u32(rdram, vram, static_cast<uint32_t>(value >> 32));
    write_u32(rdram, vram + 4, static_cast<uint32_t>(value));
}

// Copies between a byte-ordered buffer (cartridge image, save memory, a C string) and
// guest memory at a console address, applying the byte swizzle. Any alignment.
void copy_to_guest(uint8_t* rdram, uint32_t vram, std::span<const uint8_t> bytes);
void copy_from_guest(const uint8_t* rdram, uint32_t vram, std::span<uint8_t> bytes);
// Sets `size` guest bytes from `vram` on to `value`. Any alignment.
void fill_guest(uint8_t* rdram, uint32_t vram, uint8_t value, size_t size);

// A context as a console thread starts with it: every field zero, 32-bit FPU register
// mode (odd registers in the high halves of the even slots).
void reset_context(tavrin_context& ctx);

} // namespace tavrin
