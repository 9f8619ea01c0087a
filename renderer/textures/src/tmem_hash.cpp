// The TMEM hash: XXH3-64 of the texel rows, the palette entries and the descriptors, in that order.
// Pieces that follow each other in TMEM are merged; small pieces (palette entries, short rows) are
// gathered into a buffer on the stack, so that a stream of them is hashed at once; large pieces,
// and whatever does not fit, go through an XXH3 state (XXH3 gives the same value either way).
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <emmintrin.h>

#include <algorithm>
#include <cassert>
#include <cstring>

#include "Lumo/tmem_hash.h"

namespace Lumo {

namespace {

constexpr uint32_t TMEMSize = 4096;
constexpr uint32_t PaletteOffset = 2048;

// For 4-bit texels: the two palette entries a byte names, as bits.
struct NibbleBits {
    uint16_t bits[256];
    constexpr NibbleBits() : bits() {
        for (int b = 0; b < 256; b++)
            bits[b] = uint16_t((1u << (b & 15)) | (1u << (b >> 4)));
    }
};
constexpr NibbleBits nibbleBits;

struct TMEMHasher {
    static constexpr uint32_t BufferSize = 4096;
    // Pieces from this size on are hashed where they lie.
    static constexpr uint32_t DirectBytes = 1024;
    // Room past the end of the buffer: short pieces are copied in whole 16-byte blocks.
    static constexpr uint32_t BufferSlack = 16;
    alignas(16) uint8_t buffer[BufferSize + BufferSlack];
    uint32_t buffered = 0;
    bool streaming = false;
    // TMEM bytes appended but not yet hashed or copied: a piece that starts where the previous
    // one ended extends it, so adjacent palette entries and words are hashed as one piece.
    uint32_t pendingOffset = 0;
    uint32_t pendingCount = 0;
    XXH3_state_t state;
    const uint8_t* tmem = nullptr;
    uint32_t regionSize = TMEMSize;
    uint32_t version = 0;
    bool trackPalette = false;
    bool smallPalette = false;            // 4-bit texels: 16 entries
    uint32_t smallUsed = 0;               // entries used by 4-bit texels
    alignas(16) uint8_t paletteUsed[256]; // entries used by 8-bit texels (cleared by startPalette)
    bool paletteFull = false;             // every entry is used: the texels need not be looked at

    void startPalette() {
        if (!trackPalette || smallPalette) return;
        // Stores of 16 bytes: a string store (what the compiler makes of a plain clearing loop)
        // starts too slowly for 256 bytes.
        __m128i zero = _mm_setzero_si128();
        asm("" : "+x"(zero));
        for (uint32_t k = 0; k < 16; k++)
            _mm_store_si128(reinterpret_cast<__m128i*>(paletteUsed + k * 16), zero);
    }

    void append(uint32_t offset, uint32_t count) {
        assert(uint64_t(offset) + count <= TMEMSize);
        if (pendingCount != 0 && pendingOffset + pendingCount == offset) {
            pendingCount += count;
            return;
        }
        flushPending();
        pendingOffset = offset;
        pendingCount = count;
    }

    void flushPending() {
        if (pendingCount == 0) return;
        const uint32_t count = pendingCount;
        pendingCount = 0;
        const uint8_t* bytes = tmem + pendingOffset;
        if (count < DirectBytes && buffered + count <= BufferSize &&
            pendingOffset + ((count + 15) & ~15u) <= TMEMSize) {
            // Whole 16-byte blocks, all inside TMEM; the last may run into the slack.
            uint8_t* out = buffer + buffered;
            for (uint32_t i = 0; i < count; i += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
            buffered += count;
            return;
        }
        appendBytes(bytes, count);
    }

    void startStreaming() {
        if (!streaming) {
            XXH3_INITSTATE(&state);
            XXH3_64bits_reset(&state);
            streaming = true;
        }
        if (buffered != 0) XXH3_64bits_update(&state, buffer, buffered);
        buffered = 0;
    }

    void appendBytes(const uint8_t* bytes, uint32_t count) {
        flushPending();
        const bool direct = count >= DirectBytes;
        if (direct || buffered + count > BufferSize) {
            startStreaming();
            if (direct) {
                XXH3_64bits_update(&state, bytes, count);
                return;
            }
        }
        std::memcpy(buffer + buffered, bytes, count);
        buffered += count;
    }

    uint64_t digest() {
        flushPending();
        if (!streaming) return XXH3_64bits(buffer, buffered);
        XXH3_64bits_update(&state, buffer, buffered);
        return XXH3_64bits_digest(&state);
    }

    void appendTexels(uint32_t offset, uint32_t count) {
        if (!trackPalette || paletteFull) {
            append(offset, count);
            return;
        }
        const uint8_t* bytes = tmem + offset;
        uint32_t i = 0;
        if (smallPalette) {
            append(offset, count);
            // In blocks of 64 bytes, until every one of the 16 entries is used.
            while (i < count) {
                const uint32_t end = std::min(count, i + 64);
                uint32_t a = 0, b = 0, c = 0, d = 0;
                for (; i + 4 <= end; i += 4) {
                    a |= nibbleBits.bits[bytes[i]];
                    b |= nibbleBits.bits[bytes[i + 1]];
                    c |= nibbleBits.bits[bytes[i + 2]];
                    d |= nibbleBits.bits[bytes[i + 3]];
                }
                for (; i < end; i++)
                    a |= nibbleBits.bits[bytes[i]];
                smallUsed |= a | b | c | d;
                if (smallUsed == 0xFFFF) {
                    paletteFull = true;
                    return;
                }
            }
            return;
        }
        append(offset, count);
        markEntries(bytes, count);
    }

    // Marks the entries 8-bit texels use: a store per texel, and from time to time a look at
    // what is still unused. Once few entries are, the texels are compared with those entries
    // instead (up to MaxMissing compares per 16 texels cost less than their 16 stores); once none
    // is, the texels need not be looked at. A look that finds no entry newly used waits twice as
    // long for the next one (a texture of few colours).
    static constexpr uint32_t FirstCheck = 768;
    static constexpr uint32_t MaxMissing = 16;
    uint32_t untilCheck = FirstCheck; // texels to mark before the next look
    uint32_t checkInterval = 256;
    uint32_t lastUnused = 256;
    uint32_t missingCount = 0; // nonzero: the entries in `missing` are the only unused ones
    uint8_t missing[MaxMissing];
    __m128i missingBytes[MaxMissing]; // each listed entry in every byte

    void markEntries(const uint8_t* bytes, uint32_t count) {
        uint32_t i = 0;
        while (i < count) {
            if (missingCount != 0) {
                findMissing(bytes + i, count - i);
                return;
            }
            const uint32_t end = i + std::min(count - i, untilCheck);
            untilCheck -= end - i;
            for (; i + 8 <= end; i += 8) {
                uint64_t v;
                std::memcpy(&v, bytes + i, 8);
                paletteUsed[v & 255] = 1;
                paletteUsed[(v >> 8) & 255] = 1;
                paletteUsed[(v >> 16) & 255] = 1;
                paletteUsed[(v >> 24) & 255] = 1;
                paletteUsed[(v >> 32) & 255] = 1;
                paletteUsed[(v >> 40) & 255] = 1;
                paletteUsed[(v >> 48) & 255] = 1;
                paletteUsed[v >> 56] = 1;
            }
            for (; i < end; i++)
                paletteUsed[bytes[i]] = 1;
            if (untilCheck == 0) {
                // Hashing what is pending first gives the marks time to be stored.
                flushPending();
                checkMissing();
                if (paletteFull) return;
                untilCheck = checkInterval;
            }
        }
    }

    // Counts the unused entries; lists them when there are few.
    void checkMissing() {
        const Entries used = usedEntries();
        uint32_t unused = 0;
        for (uint64_t bits : used.bits)
            unused += bitCount(~bits);
        if (unused == 0) {
            paletteFull = true;
            return;
        }
        if (unused == lastUnused) checkInterval = std::min(checkInterval * 2, TMEMSize);
        lastUnused = unused;
        if (unused > MaxMissing) return;
        missingCount = 0;
        for (uint32_t w = 0; w < 4; w++) {
            for (uint64_t bits = ~used.bits[w]; bits != 0; bits &= bits - 1) {
                missing[missingCount] = uint8_t(w * 64 + uint32_t(__builtin_ctzll(bits)));
                missingBytes[missingCount] = _mm_set1_epi8(char(missing[missingCount]));
                missingCount++;
            }
        }
    }

    // Without a population-count instruction in the base instruction set.
    static uint32_t bitCount(uint64_t x) {
        x = x - ((x >> 1) & 0x5555555555555555ull);
        x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
        x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
        return uint32_t((x * 0x0101010101010101ull) >> 56);
    }

    // Looks for the listed entries among the texels, 64 at a time; marks and drops each found.
    void findMissing(const uint8_t* bytes, uint32_t count) {
        uint32_t i = 0;
        for (; i + 64 <= count && missingCount != 0; i += 64) {
            const __m128i* block = reinterpret_cast<const __m128i*>(bytes + i);
            const __m128i v0 = _mm_loadu_si128(block), v1 = _mm_loadu_si128(block + 1);
            const __m128i v2 = _mm_loadu_si128(block + 2), v3 = _mm_loadu_si128(block + 3);
            for (uint32_t k = 0; k < missingCount;) {
                const __m128i entry = missingBytes[k];
                const __m128i hits =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v0, entry), _mm_cmpeq_epi8(v1, entry)),
                                 _mm_or_si128(_mm_cmpeq_epi8(v2, entry), _mm_cmpeq_epi8(v3, entry)));
                if (_mm_movemask_epi8(hits) != 0) {
                    foundMissing(k);
                } else {
                    k++;
                }
            }
        }
        for (; i < count && missingCount != 0; i++) {
            for (uint32_t k = 0; k < missingCount; k++) {
                if (bytes[i] == missing[k]) {
                    foundMissing(k);
                    break;
                }
            }
        }
        if (missingCount == 0) paletteFull = true;
    }

    void foundMissing(uint32_t k) {
        paletteUsed[missing[k]] = 1;
        missingCount--;
        missing[k] = missing[missingCount];
        missingBytes[k] = missingBytes[missingCount];
    }

    struct Entries {
        uint64_t bits[4];
    };

    // The entries 8-bit texels used, as bits (16 bytes of marks at a time).
    Entries usedEntries() const {
        Entries e = {{0, 0, 0, 0}};
        const __m128i zero = _mm_setzero_si128();
        for (uint32_t k = 0; k < 16; k++) {
            const __m128i marks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(paletteUsed + k * 16));
            const uint32_t unused = uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(marks, zero)));
            e.bits[k >> 2] |= uint64_t(~unused & 0xFFFFu) << ((k & 3) * 16);
        }
        return e;
    }

    // Rows with gaps between them. A row that lies whole inside the region and is one piece
    // (an even row, or an odd one of whole 8-byte groups) is copied straight into the buffer
    // when no palette entries are looked for; the others go through range.
    void rows(uint32_t start, uint32_t o, uint32_t stride, uint32_t rowBytes, uint32_t height) {
        const uint32_t mask = regionSize - 1;
        const uint32_t blocks = (rowBytes + 15) & ~15u;
        const bool oddRowsSplit = version >= 4 && (rowBytes & 7) != 0;
        flushPending();
        for (uint32_t row = 0; row < height; row++) {
            const uint32_t s = (start + row * stride) & mask;
            const bool odd = (row & 1) != 0;
            if ((trackPalette && !paletteFull) || (odd && oddRowsSplit) || s + rowBytes > regionSize ||
                rowBytes >= DirectBytes || buffered + rowBytes > BufferSize || (s | o) + blocks > TMEMSize) {
                range(s, o, rowBytes, odd);
                flushPending();
                continue;
            }
            const uint8_t* bytes = tmem + (s | o);
            uint8_t* out = buffer + buffered;
            for (uint32_t i = 0; i < rowBytes; i += 16)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
            buffered += rowBytes;
        }
    }

    // One texel range: start s in the region, half offset o, length n (which may exceed the
    // region: the excess wraps to 0 and is cut at the range's start), odd TMEM row or not.
    // Starts are multiples of 8, so the swapped halves of an odd row's last group lie inside.
    void range(uint32_t s, uint32_t o, uint64_t n, bool oddRow) {
        if (uint64_t(s) + n > regionSize) {
            const uint32_t first = regionSize - s;
            appendTexels(s | o, first);
            n = std::min<uint64_t>(n - first, s);
            s = 0;
        }
        uint32_t count = static_cast<uint32_t>(n);
        if (!oddRow || version < 4) {
            appendTexels(s | o, count);
            return;
        }
        if (count >= 8) {
            const uint32_t whole = count & ~7u;
            appendTexels(s | o, whole);
            s += whole;
            count &= 7;
        }
        if (count >= 5) {
            appendTexels(s | o, count - 4);
            appendTexels((s + 4) | o, 4);
        } else if (count >= 1) {
            appendTexels((s + 4) | o, count);
        }
    }
};

} // namespace

uint64_t hashTMEM(const uint8_t* TMEM, const LoadTile& loadTile, uint16_t width, uint16_t height,
                  uint32_t tlutMode, uint32_t version) {
    TMEMHasher hasher;
    hasher.tmem = TMEM;
    hasher.version = version;

    const bool rgba32 = loadTile.fmt == 0 && loadTile.siz == 3;
    // The console's size field has two bits and its palette field four: wider values of a
    // damaged descriptor must not shift or index outside.
    const uint32_t shift = rgba32 ? 2u : (loadTile.siz & 3u);
    const bool lowHalfOnly = rgba32 || (tlutMode != 0 && version >= 3);
    hasher.regionSize = lowHalfOnly ? 2048u : 4096u;
    const uint32_t mask = hasher.regionSize - 1;
    const uint32_t rowBytes = std::max(1u, (uint32_t(width) << shift) >> 1);
    const uint32_t stride = uint32_t(loadTile.line) * 8u;
    const uint32_t start = (uint32_t(loadTile.tmem) * 8u) & mask;
    const uint32_t paletteBase =
        loadTile.siz == 0 ? PaletteOffset + (loadTile.palette & 15u) * 128u : PaletteOffset;
    hasher.trackPalette = version >= 5 && tlutMode != 0;
    hasher.smallPalette = loadTile.siz == 0;
    hasher.startPalette();

    // Texels.
    if (version < 2 || stride <= rowBytes) {
        const uint32_t length = stride * (uint32_t(height) - 1u) + rowBytes; // 32-bit, as stored
        hasher.range(start, 0, length, false);
        if (rgba32) hasher.range(start, 2048, length, false);
    } else if (height != 0) {
        for (int half = 0; half < (rgba32 ? 2 : 1); half++) {
            const uint32_t halfOffset = half != 0 ? 2048u : 0u;
            hasher.rows(start, halfOffset, stride, rowBytes, height);
        }
    }

    // Palette.
    if (tlutMode != 0) {
        if (version < 5) {
            hasher.append(paletteBase, loadTile.siz == 0 ? 128 : 2048);
        } else {
            uint64_t used[4] = {hasher.smallUsed, 0, 0, 0};
            if (loadTile.siz != 0) {
                const TMEMHasher::Entries entries = hasher.usedEntries();
                std::copy(std::begin(entries.bits), std::end(entries.bits), used);
            }
            if (loadTile.siz == 0 && used[0] == 0xFFFF) {
                hasher.append(paletteBase, 128);
            } else {
                const uint32_t words = loadTile.siz == 0 ? 1 : 4;
                for (uint32_t i = 0; i < words; i++) {
                    const uint32_t wordBase = paletteBase + i * 512;
                    if (used[i] == ~uint64_t(0)) {
                        hasher.append(wordBase, 512);
                        continue;
                    }
                    for (uint64_t bits = used[i]; bits != 0; bits &= bits - 1) {
                        hasher.append(wordBase + uint32_t(__builtin_ctzll(bits)) * 8, 8);
                    }
                }
            }
        }
    }

    // Descriptors, little endian.
    const uint8_t descriptors[12] = {
        uint8_t(width),
        uint8_t(width >> 8),
        uint8_t(height),
        uint8_t(height >> 8),
        uint8_t(tlutMode),
        uint8_t(tlutMode >> 8),
        uint8_t(tlutMode >> 16),
        uint8_t(tlutMode >> 24),
        uint8_t(loadTile.line),
        uint8_t(loadTile.line >> 8),
        loadTile.siz,
        loadTile.fmt,
    };
    hasher.appendBytes(descriptors, sizeof(descriptors));
    return hasher.digest();
}

} // namespace Lumo
