#include "tavrin/guest_memory.hpp"

#include <cstring>
#include <sys/mman.h>

namespace tavrin {

uint8_t* reserve_guest_memory() {
    void* block = mmap(nullptr, guest_reservation_size, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    if (mprotect(block, guest_writable_size, PROT_READ | PROT_WRITE) != 0) {
        munmap(block, guest_reservation_size);
        return nullptr;
    }
    guest_readable_size().store(guest_writable_size, std::memory_order_release);
    return static_cast<uint8_t*>(block);
}

std::atomic<uint64_t>& guest_readable_size() {
    static std::atomic<uint64_t> size{guest_writable_size};
    return size;
}

bool release_guest_memory(uint8_t* rdram) {
    if (rdram == nullptr) return true;
    return munmap(rdram, guest_reservation_size) == 0;
}

void copy_to_guest(uint8_t* rdram, uint32_t vram, std::span<const uint8_t> bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    // Leading bytes up to a word boundary, then whole words (a big-endian word of the
    // buffer is one host word of guest memory), then the tail.
    for (; i < n && ((vram + i) & 3u) != 0; ++i) write_u8(rdram, static_cast<uint32_t>(vram + i), bytes[i]);
    for (; i + 4 <= n; i += 4) {
        uint32_t be;
        std::memcpy(&be, bytes.data() + i, 4);
        write_u32(rdram, static_cast<uint32_t>(vram + i), __builtin_bswap32(be));
    }
    for (; i < n; ++i) write_u8(rdram, static_cast<uint32_t>(vram + i), bytes[i]);
}

void copy_from_guest(const uint8_t* rdram, uint32_t vram, std::span<uint8_t> bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    for (; i < n && ((vram + i) & 3u) != 0; ++i) bytes[i] = read_u8(rdram, static_cast<uint32_t>(vram + i));
    for (; i + 4 <= n; i += 4) {
        uint32_t be = __builtin_bswap32(read_u32(rdram, static_cast<uint32_t>(vram + i)));
        std::memcpy(bytes.data() + i, &be, 4);
    }
    for (; i < n; ++i) bytes[i] = read_u8(rdram, static_cast<uint32_t>(vram + i));
}

void fill_guest(uint8_t* rdram, uint32_t vram, uint8_t value, size_t size) {
    size_t i = 0;
    for (; i < size && ((vram + i) & 3u) != 0; ++i) write_u8(rdram, static_cast<uint32_t>(vram + i), value);
    const uint32_t word = 0x01010101u * value;
    for (; i + 4 <= size; i += 4) write_u32(rdram, static_cast<uint32_t>(vram + i), word);
    for (; i < size; ++i) write_u8(rdram, static_cast<uint32_t>(vram + i), value);
}

void reset_context(tavrin_context& ctx) {
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.f_odd = &ctx.f0.u32h;
}

} // namespace tavrin
