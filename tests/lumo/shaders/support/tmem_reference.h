#pragma once
// CPU reference of the TMEM decoding pass: the texel (x, y) of a tile of the console's 4096-byte
// texture memory as 8-bit RGBA.
#include <array>
#include <cstdint>

namespace Lumo::test {

using Texel = std::array<uint8_t, 4>;

struct TmemTile {
    uint32_t fmt;     // 0 RGBA, 1 YUV, 2 CI, 3 IA, 4 I
    uint32_t siz;     // 0 4-bit, 1 8-bit, 2 16-bit, 3 32-bit
    uint32_t address; // byte address in TMEM
    uint32_t stride;  // bytes per row
    uint32_t tlut;    // 0, 0x8000 RGBA16 palette, 0xC000 IA16 palette
    uint32_t palette; // palette of 4-bit indices
};

Texel decodeTmemTexel(const uint8_t* tmem, const TmemTile& tile, uint32_t x, uint32_t y);

} // namespace Lumo::test
