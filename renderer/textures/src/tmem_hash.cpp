// The TMEM hash: XXH3-64 of the texel rows, the palette entries and the descriptors, in that order.
// Small pieces (palette entries, short rows) are gathered into a buffer on the stack, so that a
// stream of them is hashed at once; large pieces, and whatever does not fit, go through an XXH3
// state (XXH3 gives the same value either way).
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
    uint8_t buffer[BufferSize];
    uint32_t buffered = 0;
    bool streaming = false;
    XXH3_state_t state;
    const uint8_t* tmem = nullptr;
    uint32_t regionSize = TMEMSize;
    uint32_t version = 0;
    bool trackPalette = false;
    bool smallPalette = false;     // 4-bit texels: 16 entries
    uint32_t smallUsed = 0;        // entries used by 4-bit texels
    uint8_t paletteUsed[256] = {}; // entries used by 8-bit texels
    bool paletteFull = false;      // every entry is used: the texels need not be looked at

    void append(uint32_t offset, uint32_t count) {
        assert(uint64_t(offset) + count <= TMEMSize);
        appendBytes(tmem + offset, count);
    }

    void appendBytes(const uint8_t* bytes, uint32_t count) {
        const bool direct = count >= DirectBytes;
        if (direct || buffered + count > BufferSize) {
            if (!streaming) {
                XXH3_INITSTATE(&state);
                XXH3_64bits_reset(&state);
                streaming = true;
            }
            if (buffered != 0) XXH3_64bits_update(&state, buffer, buffered);
            buffered = 0;
            if (direct) {
                XXH3_64bits_update(&state, bytes, count);
                return;
            }
        }
        std::memcpy(buffer + buffered, bytes, count);
        buffered += count;
    }

    uint64_t digest() {
        if (!streaming) return XXH3_64bits(buffer, buffered);
        XXH3_64bits_update(&state, buffer, buffered);
        return XXH3_64bits_digest(&state);
    }

    void appendTexels(uint32_t offset, uint32_t count) {
        append(offset, count);
        if (!trackPalette || paletteFull) return;
        const uint8_t* bytes = tmem + offset;
        uint32_t i = 0;
        if (smallPalette) {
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
        } else {
            // In blocks of 256 bytes, until every one of the 256 entries is used.
            while (i < count) {
                const uint32_t end = std::min(count, i + 256);
                for (; i + 4 <= end; i += 4) {
                    paletteUsed[bytes[i]] = 1;
                    paletteUsed[bytes[i + 1]] = 1;
                    paletteUsed[bytes[i + 2]] = 1;
                    paletteUsed[bytes[i + 3]] = 1;
                }
                for (; i < end; i++)
                    paletteUsed[bytes[i]] = 1;
                if (usedEntries() == AllEntries) {
                    paletteFull = true;
                    return;
                }
            }
        }
    }

    struct Entries {
        uint64_t bits[4];
        bool operator==(const Entries& o) const {
            return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2] &&
                   bits[3] == o.bits[3];
        }
    };
    static constexpr Entries AllEntries = {{~uint64_t(0), ~uint64_t(0), ~uint64_t(0), ~uint64_t(0)}};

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

    // Texels.
    if (version < 2 || stride <= rowBytes) {
        const uint32_t length = stride * (uint32_t(height) - 1u) + rowBytes; // 32-bit, as stored
        hasher.range(start, 0, length, false);
        if (rgba32) hasher.range(start, 2048, length, false);
    } else if (height != 0) {
        for (int half = 0; half < (rgba32 ? 2 : 1); half++) {
            const uint32_t halfOffset = half != 0 ? 2048u : 0u;
            for (uint32_t row = 0; row < height; row++) {
                hasher.range((start + row * stride) & mask, halfOffset, rowBytes, (row & 1) != 0);
            }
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
