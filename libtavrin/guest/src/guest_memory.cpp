/*
 * Reserves the guest's address space and copies or fills ranges of it. Guest memory holds each
 * big-endian guest word as a host word, so bulk copies reverse the bytes of every word, using the
 * widest routine the processor offers. Copies and fills handle single bytes up to a word boundary,
 * then whole words, then the remaining bytes. Guest addresses are cut to 32 bits, so a range
 * running past the top continues at address 0.
 */
#include "tavrin/guest_memory.hpp"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <sys/mman.h>

namespace tavrin {

uint8_t* reserve_guest_memory() {
    void* block =
        mmap(nullptr, guest_reservation_size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (block == MAP_FAILED) return nullptr;
    if (mprotect(block, guest_writable_size, PROT_READ | PROT_WRITE) != 0) {
        // A failed mprotect gives the reservation back, so null means that nothing is left mapped.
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
    // Unmaps the full reservation, so the pointer must be the one reserve_guest_memory returned.
    // Null counts as success.
    return munmap(rdram, guest_reservation_size) == 0;
}

namespace {

// Whole big-endian words of `src` into host words at `dst` (one byte swap per word):
// 32 or 16 bytes per step with byte shuffles where the processor has them, else word by
// word. `dst` and `src` do not overlap.
using SwapWordsFn = void (*)(uint8_t* dst, const uint8_t* src, size_t words);

void swap_words_scalar(uint8_t* dst, const uint8_t* src, size_t words) {
    for (size_t k = 0; k < words; ++k) {
        uint32_t be;
        // memcpy allows either pointer to be unaligned.
        std::memcpy(&be, src + 4 * k, 4);
        be = __builtin_bswap32(be);
        std::memcpy(dst + 4 * k, &be, 4);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The target attribute lets this function use SSSE3 whatever the build flags are, so it may run
// only after a check of the processor.
__attribute__((target("ssse3"))) void swap_words_ssse3(uint8_t* dst, const uint8_t* src, size_t words) {
    const __m128i reverse = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    size_t k = 0;
    // Sixteen words per pass, then four, then the scalar routine for the rest: 23 words split into
    // 16, 4 and 3.
    for (; k + 16 <= words; k += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * k));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * k + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * k + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * k + 48));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * k), _mm_shuffle_epi8(a, reverse));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * k + 16), _mm_shuffle_epi8(b, reverse));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * k + 32), _mm_shuffle_epi8(c, reverse));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * k + 48), _mm_shuffle_epi8(d, reverse));
    }
    for (; k + 4 <= words; k += 4) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * k));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * k), _mm_shuffle_epi8(a, reverse));
    }
    swap_words_scalar(dst + 4 * k, src + 4 * k, words - k);
}

__attribute__((target("avx2"))) void swap_words_avx2(uint8_t* dst, const uint8_t* src, size_t words) {
    // The AVX2 shuffle works within each 16-byte half separately, so the same pattern is given
    // twice.
    const __m256i reverse = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, //
                                             3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    size_t k = 0;
    for (; k + 32 <= words; k += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * k));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * k + 32));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * k + 64));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * k + 96));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * k), _mm256_shuffle_epi8(a, reverse));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * k + 32), _mm256_shuffle_epi8(b, reverse));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * k + 64), _mm256_shuffle_epi8(c, reverse));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * k + 96), _mm256_shuffle_epi8(d, reverse));
    }
    // For 43 words the loop above takes 32, this one takes 8, and the scalar routine takes the
    // last 3.
    for (; k + 8 <= words; k += 8) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * k));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + 4 * k), _mm256_shuffle_epi8(a, reverse));
    }
    swap_words_scalar(dst + 4 * k, src + 4 * k, words - k);
}
#endif

SwapWordsFn choose_swap_words() {
#if defined(__x86_64__) || defined(__i386__)
    // Fills in the processor data that the checks below read. The widest routine is tested first,
    // as a processor with AVX2 also has SSSE3.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return swap_words_avx2;
    if (__builtin_cpu_supports("ssse3")) return swap_words_ssse3;
#endif
    return swap_words_scalar;
}

// Set during static initialisation, so the copy functions must not be called before this file's
// statics are ready.
const SwapWordsFn swap_words = choose_swap_words();

} // namespace

// Runs one chosen routine: 0 is scalar, 1 is SSSE3, 2 is AVX2. A false result means the path is
// unknown or unsupported here, and dst has not been touched.
bool detail::swap_words_with(int path, uint8_t* dst, const uint8_t* src, size_t words) {
    switch (path) {
    case 0:
        swap_words_scalar(dst, src, words);
        return true;
#if defined(__x86_64__) || defined(__i386__)
    case 1:
        if (!__builtin_cpu_supports("ssse3")) return false;
        swap_words_ssse3(dst, src, words);
        return true;
    case 2:
        if (!__builtin_cpu_supports("avx2")) return false;
        swap_words_avx2(dst, src, words);
        return true;
#endif
    default:
        return false;
    }
}

void copy_to_guest(uint8_t* rdram, uint32_t vram, std::span<const uint8_t> bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    // Leading bytes up to a word boundary, then whole words (a big-endian word of the
    // buffer is one host word of guest memory), then the tail.
    for (; i < n && ((vram + i) & 3u) != 0; ++i)
        write_u8(rdram, static_cast<uint32_t>(vram + i), bytes[i]);
    // The words in runs that are contiguous in guest memory: a run ends only where the
    // guest address wraps around the top of the address space.
    while (n - i >= 4) {
        const uint32_t at = static_cast<uint32_t>(vram + i);
        // Computed in 64 bits because 2^32 does not fit in 32. At 0xFFFFFFF8 it is 8, so the run
        // stops after two words and the next starts at address 0. The address is word-aligned
        // here, so at least one word is copied on each pass and the loop ends.
        const uint64_t until_wrap = (uint64_t{1} << 32) - at;
        const size_t words = static_cast<size_t>(std::min<uint64_t>((n - i) / 4, until_wrap / 4));
        swap_words(rdram + guest_offset(at), bytes.data() + i, words);
        i += 4 * words;
    }
    for (; i < n; ++i)
        write_u8(rdram, static_cast<uint32_t>(vram + i), bytes[i]);
}

void copy_from_guest(const uint8_t* rdram, uint32_t vram, std::span<uint8_t> bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    // Single bytes go through read_u8 because their order inside a host word need not match guest
    // order.
    for (; i < n && ((vram + i) & 3u) != 0; ++i)
        bytes[i] = read_u8(rdram, static_cast<uint32_t>(vram + i));
    // Swapping the bytes of each word is its own inverse: the same runs as above.
    while (n - i >= 4) {
        const uint32_t at = static_cast<uint32_t>(vram + i);
        const uint64_t until_wrap = (uint64_t{1} << 32) - at;
        const size_t words = static_cast<size_t>(std::min<uint64_t>((n - i) / 4, until_wrap / 4));
        swap_words(bytes.data() + i, rdram + guest_offset(at), words);
        i += 4 * words;
    }
    for (; i < n; ++i)
        bytes[i] = read_u8(rdram, static_cast<uint32_t>(vram + i));
}

void fill_guest(uint8_t* rdram, uint32_t vram, uint8_t value, size_t size) {
    size_t i = 0;
    for (; i < size && ((vram + i) & 3u) != 0; ++i)
        write_u8(rdram, static_cast<uint32_t>(vram + i), value);
    // Multiplying repeats the byte in all four places: 0xAB gives 0xABABABAB. With equal bytes,
    // the word needs no swap.
    const uint32_t word = 0x01010101u * value;
    for (; i + 4 <= size; i += 4)
        write_u32(rdram, static_cast<uint32_t>(vram + i), word);
    for (; i < size; ++i)
        write_u8(rdram, static_cast<uint32_t>(vram + i), value);
}

void reset_context(tavrin_context& ctx) {
    std::memset(&ctx, 0, sizeof(ctx));
    // Must follow the memset, which would clear it. The pointer refers into this same context, so
    // a plain copy of the struct would still point at the original's f0.
    ctx.f_odd = &ctx.f0.u32h;
}

} // namespace tavrin
