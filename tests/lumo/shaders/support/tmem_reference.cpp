// CPU reference of the TMEM decoding rules, written from the rules themselves, for the tests and
// the benchmark of the GPU decoder.
#include "tmem_reference.h"

namespace Lumo::test {

namespace {

// Odd rows read the two 4-byte halves of each 8-byte group swapped. With a stride the swap counts
// from the row's start: for stride 8, y = 1, q = 8 the offset becomes 8 + 4 = 12. The mask is
// applied before `upper`, so a wrapped address stays in the half that `upper` selects.
uint32_t tmemAddress(const TmemTile& t, uint32_t y, uint32_t q, uint32_t mask, uint32_t upper) {
    uint32_t address;
    if (y % 2 == 0) {
        address = t.address + q;
    } else if (t.stride == 0) {
        address = t.address + ((q / 4) ^ 1) * 4 + (q & 3);
    } else {
        address = t.address + (q / t.stride) * t.stride + ((q % t.stride) / 4 ^ 1) * 4 + (q & 3);
    }
    return ((address & mask) | upper) & 4095;
}

// Repeating the top bits in the low ones maps 31 to 255 and 0 to 0.
Texel rgba5551(uint32_t v) {
    auto widen = [](uint32_t c) { return uint8_t((c << 3) | (c >> 2)); };
    return {widen((v >> 11) & 31), widen((v >> 6) & 31), widen((v >> 1) & 31), uint8_t(v & 1 ? 255 : 0)};
}

} // namespace

Texel decodeTmemTexel(const uint8_t* tmem, const TmemTile& t, uint32_t x, uint32_t y) {
    const bool rgba32 = t.fmt == 0 && t.siz == 3;
    const uint32_t s = rgba32 ? 2 : t.siz;
    // Palettes start at byte 2048, so indexed texels wrap within the lower half, as do both halves
    // of a 32-bit RGBA texel.
    const uint32_t mask = rgba32 || t.tlut != 0 ? 2047 : 4095;
    // Doubling before halving lets 4-bit texels share a byte: x = 5 gives 2.
    const uint32_t o = y * t.stride + ((x << s) >> 1);
    const uint8_t b0 = tmem[tmemAddress(t, y, o, mask, 0)];
    const uint8_t b1 = tmem[tmemAddress(t, y, o + 1, mask, 0)];
    const uint32_t n = x % 2 == 0 ? b0 >> 4 : b0 & 15;
    auto grey = [](uint32_t i) { return Texel{uint8_t(i), uint8_t(i), uint8_t(i), uint8_t(i)}; };
    if (t.tlut != 0) {
        // Entries are 8 bytes apart, 16 to a 4-bit palette: palette 2, index 3 reads at 2048 + 256
        // + 24 = 2328. Larger sizes index with b0 and ignore the palette number.
        const uint32_t e = t.siz == 0 ? 2048 + t.palette * 128 + n * 8 : 2048 + b0 * 8u;
        const uint32_t v = (uint32_t(tmem[e & 4095]) << 8) | tmem[(e + 1) & 4095];
        if (t.tlut == 0x8000) return rgba5551(v);
        if (t.tlut == 0xC000) return {uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v >> 8), uint8_t(v & 255)};
        return {0, 0, 0, 255};
    }
    // 32-bit RGBA keeps red and green in the lower half, blue and alpha at the same offset in the
    // upper.
    const uint8_t b2 =
        rgba32 ? tmem[tmemAddress(t, y, o, mask, 2048)] : tmem[tmemAddress(t, y, o + 2, mask, 0)];
    const uint8_t b3 =
        rgba32 ? tmem[tmemAddress(t, y, o + 1, mask, 2048)] : tmem[tmemAddress(t, y, o + 3, mask, 0)];
    switch (t.siz) {
    case 0:
        if (t.fmt == 0 || t.fmt == 4) return grey(n * 17);
        if (t.fmt == 3) {
            const uint32_t k = n & 14;
            // Three intensity bits repeat to fill eight: n = 10 gives 160 + 20 + 2 = 182, with
            // alpha 0.
            const uint8_t i = uint8_t((k << 4) | (k << 1) | (k >> 2));
            return {i, i, i, uint8_t(n & 1 ? 255 : 0)};
        }
        if (t.fmt == 2) return grey((t.palette << 4) | n);
        break;
    case 1:
        if (t.fmt == 3) {
            const uint8_t i = uint8_t((b0 >> 4) * 17);
            return {i, i, i, uint8_t((b0 & 15) * 17)};
        }
        if (t.fmt == 0 || t.fmt == 2 || t.fmt == 4) return grey(b0);
        break;
    case 2:
        if (t.fmt == 0) return rgba5551((uint32_t(b0) << 8) | b1);
        if (t.fmt == 3) return {b0, b0, b0, b1};
        if (t.fmt == 2 || t.fmt == 4) return {b0, b1, b0, b1};
        break;
    case 3:
        if (t.fmt == 0) return {b0, b1, b2, b3};
        if (t.fmt >= 2 && t.fmt <= 4) return x % 2 ? Texel{b0, b1, b0, b1} : Texel{b2, b3, b2, b3};
        break;
    }
    // YUV without a palette ends here, as opaque black.
    return {0, 0, 0, 255};
}

} // namespace Lumo::test
