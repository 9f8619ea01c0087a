// Moving framebuffer bytes between guest memory (host-order 32-bit words, console byte a at
// host byte a XOR 3) and console byte order.
#include <immintrin.h>

#include <cstring>

#include "Lumo/framebuffer.h"

namespace Lumo {

namespace {

// Each word passes through a local with memcpy, so neither pointer has to be aligned. Bytes 44 33
// 22 11 come out as 11 22 33 44, and zero words touch nothing.
void swapWordsScalar(uint8_t* out, const uint8_t* source, size_t words) {
    for (size_t i = 0; i < words; ++i) {
        uint32_t w;
        std::memcpy(&w, source + i * 4, 4);
        w = __builtin_bswap32(w);
        std::memcpy(out + i * 4, &w, 4);
    }
}

__attribute__((target("ssse3"))) void swapWordsSsse3(uint8_t* out, const uint8_t* source, size_t words) {
    // Each group of four indices reverses one 32-bit word: output byte 0 takes input byte 3.
    const __m128i shuffle = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    size_t i = 0;
    // A pass handles 8 words (32 bytes), and the bound keeps the loads inside the source. With 19
    // words, passes run at i = 0 and i = 8, and the last 3 words go to the scalar loop.
    for (; i + 8 <= words; i += 8) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 4));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i * 4 + 16));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4), _mm_shuffle_epi8(a, shuffle));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i * 4 + 16), _mm_shuffle_epi8(b, shuffle));
    }
    swapWordsScalar(out + i * 4, source + i * 4, words - i);
}

__attribute__((target("avx2"))) void swapWordsAvx2(uint8_t* out, const uint8_t* source, size_t words) {
    // The 256-bit shuffle picks bytes within each 128-bit lane, so the upper half repeats indices
    // 0 to 15 instead of using 16 to 31.
    const __m256i shuffle = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1, 0,
                                             7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    size_t i = 0;
    for (; i + 16 <= words; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i * 4));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i * 4 + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 4), _mm256_shuffle_epi8(a, shuffle));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i * 4 + 32), _mm256_shuffle_epi8(b, shuffle));
    }
    swapWordsScalar(out + i * 4, source + i * 4, words - i);
}

using SwapFunction = void (*)(uint8_t*, const uint8_t*, size_t);

// The widest version is tested first: a CPU with AVX2 also has SSSE3, so the opposite order would
// never reach the AVX2 code.
SwapFunction chooseSwap() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return swapWordsAvx2;
    if (__builtin_cpu_supports("ssse3")) return swapWordsSsse3;
    return swapWordsScalar;
}

} // namespace

void swapWords(uint8_t* out, const uint8_t* source, size_t words) {
    // The static local runs the CPU check once, on the first call, and C++ makes that
    // initialisation thread-safe.
    static const SwapFunction swap = chooseSwap();
    swap(out, source, words);
}

RAMImageSource RAMImageSource::fromGuest(const GuestMemoryView& rdram, uint32_t address, uint32_t length) {
    // The words that hold the range: from the word of its first byte to the word of its last.
    const uint64_t first = address & ~3u;
    // The sum is 64-bit so that a range close to 4 GiB does not wrap. Address 0x1006 with length 5
    // gives first = 0x1004 and end = 0x100C, so 8 bytes are requested and the phase is 2.
    const uint64_t end = (uint64_t(address) + length + 3) & ~uint64_t(3);
    const uint8_t* words = rdram.range(first, end - first);
    if (words == nullptr) return {};
    return RAMImageSource{words, address & 3u};
}

// Works in three steps: single bytes up to a word boundary, whole words, then the remaining bytes.
// With phase 2 and n = 9, the bytes come from words[1] and words[0], then one swapped word, then
// words[11], words[10] and words[9].
void readConsoleBytes(uint8_t* out, const RAMImageSource& source, uint32_t n) {
    const uint8_t* words = source.words;
    uint32_t a = source.phase; // console offset from `words`
    uint32_t i = 0;
    for (; i < n && (a & 3u) != 0; ++i, ++a)
        out[i] = words[a ^ 3u];
    const uint32_t whole = (n - i) / 4;
    // From a multiple of four, XOR 3 addressing over a full word is the same as reversing its
    // bytes, which is why the alignment loop must run first.
    swapWords(out + i, words + a, whole);
    i += whole * 4;
    a += whole * 4;
    for (; i < n; ++i, ++a)
        out[i] = words[a ^ 3u];
}

// The reverse of readConsoleBytes. Partial words are stored byte by byte, so their other bytes
// keep their values. The caller must make sure the whole words are writable: address 4 with n = 1
// writes base[7].
void writeConsoleBytes(uint8_t* base, uint64_t address, const uint8_t* bytes, uint32_t n) {
    uint64_t a = address;
    uint32_t i = 0;
    for (; i < n && (a & 3u) != 0; ++i, ++a)
        base[a ^ 3u] = bytes[i];
    const uint32_t whole = (n - i) / 4;
    swapWords(base + a, bytes + i, whole);
    i += whole * 4;
    a += whole * 4;
    for (; i < n; ++i, ++a)
        base[a ^ 3u] = bytes[i];
}

} // namespace Lumo
