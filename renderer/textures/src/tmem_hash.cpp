// The TMEM hash, fed piece by piece into one XXH3 state on the stack.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <cassert>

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
    XXH3_state_t state;
    const uint8_t* tmem = nullptr;
    uint32_t regionSize = TMEMSize;
    uint32_t version = 0;
    bool trackPalette = false;
    bool smallPalette = false;     // 4-bit texels: 16 entries
    uint32_t smallUsed = 0;        // entries used by 4-bit texels
    uint8_t paletteUsed[256] = {}; // entries used by 8-bit texels

    void append(uint32_t offset, uint32_t count) {
        assert(uint64_t(offset) + count <= TMEMSize);
        XXH3_64bits_update(&state, tmem + offset, count);
    }

    void appendTexels(uint32_t offset, uint32_t count) {
        append(offset, count);
        if (!trackPalette) return;
        const uint8_t* bytes = tmem + offset;
        uint32_t i = 0;
        if (smallPalette) {
            uint32_t a = 0, b = 0, c = 0, d = 0;
            for (; i + 4 <= count; i += 4) {
                a |= nibbleBits.bits[bytes[i]];
                b |= nibbleBits.bits[bytes[i + 1]];
                c |= nibbleBits.bits[bytes[i + 2]];
                d |= nibbleBits.bits[bytes[i + 3]];
            }
            for (; i < count; i++)
                a |= nibbleBits.bits[bytes[i]];
            smallUsed |= a | b | c | d;
        } else {
            for (; i + 4 <= count; i += 4) {
                paletteUsed[bytes[i]] = 1;
                paletteUsed[bytes[i + 1]] = 1;
                paletteUsed[bytes[i + 2]] = 1;
                paletteUsed[bytes[i + 3]] = 1;
            }
            for (; i < count; i++)
                paletteUsed[bytes[i]] = 1;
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
    XXH3_INITSTATE(&hasher.state);
    XXH3_64bits_reset(&hasher.state);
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
                for (uint32_t entry = 0; entry < 256; entry++) {
                    if (hasher.paletteUsed[entry] != 0) used[entry >> 6] |= uint64_t(1) << (entry & 63);
                }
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
    XXH3_64bits_update(&hasher.state, descriptors, sizeof(descriptors));
    return XXH3_64bits_digest(&hasher.state);
}

} // namespace Lumo
