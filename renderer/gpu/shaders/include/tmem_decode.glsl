// Texel decoding from the console's texture memory (TMEM, 4096 bytes), as the display processor
// reads a tile: shared by the TMEM decoding pass and the raster pixel program. The including
// file defines `uint tmemByte(uint address)` (address 0 to 4095) before including this.
#ifndef TMEM_DECODE_GLSL
#define TMEM_DECODE_GLSL

struct TmemTile {
    uint fmt;     // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I.
    uint siz;     // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit.
    uint address; // Byte address of the tile.
    uint stride;  // Bytes per texel row.
    uint tlut;    // 0 none, 0x8000 RGBA16 palette, 0xC000 IA16 palette.
    uint palette; // Palette of 4-bit indices, 0 to 15.
};

// The TMEM address of byte offset q of the tile on row y: odd rows swap the two 32-bit words of
// every 64-bit word. A stride of 0 keeps every row at the tile's start.
uint tmemAddress(TmemTile tile, uint y, uint q, uint mask, uint upper) {
    uint address;
    if ((y & 1u) == 0u) {
        address = tile.address + q;
    } else {
        const uint row = tile.stride == 0u ? 0u : (q / tile.stride) * tile.stride;
        const uint column = tile.stride == 0u ? q : q % tile.stride;
        address = tile.address + row + (((column >> 2) ^ 1u) << 2) + (q & 3u);
    }
    return ((address & mask) | upper) & 4095u;
}

uvec4 rgba5551(uint v) {
    uvec3 c = uvec3((v >> 11) & 31u, (v >> 6) & 31u, (v >> 1) & 31u);
    c = (c << 3) | (c >> 2);
    return uvec4(c, (v & 1u) != 0u ? 255u : 0u);
}

// The texel (x, y) of a tile as 8-bit channels.
uvec4 decodeTmemTexel(TmemTile tile, uint x, uint y) {
    const bool rgba32 = tile.fmt == 0u && tile.siz == 3u;
    const uint s = rgba32 ? 2u : tile.siz;
    const uint mask = (rgba32 || tile.tlut != 0u) ? 2047u : 4095u;
    const uint o = y * tile.stride + ((x << s) >> 1);
    const uint b0 = tmemByte(tmemAddress(tile, y, o, mask, 0u));
    const uint b1 = tmemByte(tmemAddress(tile, y, o + 1u, mask, 0u));
    const uint n = (x & 1u) == 0u ? b0 >> 4 : b0 & 15u;

    if (tile.tlut != 0u) {
        const uint e = tile.siz == 0u ? 2048u + tile.palette * 128u + n * 8u : 2048u + b0 * 8u;
        const uint v = (tmemByte(e & 4095u) << 8) | tmemByte((e + 1u) & 4095u);
        if (tile.tlut == 0x8000u) {
            return rgba5551(v);
        }
        if (tile.tlut == 0xC000u) {
            return uvec4(v >> 8, v >> 8, v >> 8, v & 255u);
        }
        return uvec4(0u, 0u, 0u, 255u);
    }

    uint b2;
    uint b3;
    if (rgba32) {
        b2 = tmemByte(tmemAddress(tile, y, o, mask, 2048u));
        b3 = tmemByte(tmemAddress(tile, y, o + 1u, mask, 2048u));
    } else {
        b2 = tmemByte(tmemAddress(tile, y, o + 2u, mask, 0u));
        b3 = tmemByte(tmemAddress(tile, y, o + 3u, mask, 0u));
    }

    switch (tile.siz) {
    case 0u:
        if (tile.fmt == 0u || tile.fmt == 4u) {
            return uvec4(n * 17u);
        }
        if (tile.fmt == 3u) {
            const uint k = n & 14u;
            const uint i = (k << 4) | (k << 1) | (k >> 2);
            return uvec4(i, i, i, (n & 1u) != 0u ? 255u : 0u);
        }
        if (tile.fmt == 2u) {
            return uvec4((tile.palette << 4) | n);
        }
        break;
    case 1u:
        if (tile.fmt == 3u) {
            return uvec4(uvec3((b0 >> 4) * 17u), (b0 & 15u) * 17u);
        }
        if (tile.fmt == 0u || tile.fmt == 2u || tile.fmt == 4u) {
            return uvec4(b0);
        }
        break;
    case 2u:
        if (tile.fmt == 0u) {
            return rgba5551((b0 << 8) | b1);
        }
        if (tile.fmt == 3u) {
            return uvec4(b0, b0, b0, b1);
        }
        if (tile.fmt == 2u || tile.fmt == 4u) {
            return uvec4(b0, b1, b0, b1);
        }
        break;
    case 3u:
        if (tile.fmt == 0u) {
            return uvec4(b0, b1, b2, b3);
        }
        if (tile.fmt == 2u || tile.fmt == 3u || tile.fmt == 4u) {
            return (x & 1u) != 0u ? uvec4(b0, b1, b0, b1) : uvec4(b2, b3, b2, b3);
        }
        break;
    default:
        break;
    }
    return uvec4(0u, 0u, 0u, 255u);
}

#endif
