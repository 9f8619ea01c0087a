// A framebuffer drawn by one pair and sampled as a texture by the next, the whole way on the
// device: the load of the first image becomes a tile copy of its render target, and a texture
// rectangle of the second pair samples that copy. The tile's upper-left coordinate is subtracted
// from the rectangle's texture coordinate before the copy is addressed, so it scales with the copy
// at every resolution. Pictures land in $LUMO_TEST_PNG_DIR.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display_list_pixels.h"

namespace {

using namespace lumo_pixels;
using namespace lumo_test::gbi;
using Lumo::GBIUCode;

constexpr uint32_t Source = 0x300000; // the first pair's image, 320 wide, 16-bit
constexpr uint32_t StripeWidth = 4;
constexpr uint32_t Stripes = 16;
constexpr uint32_t CopyWidth = StripeWidth * Stripes; // texels loaded
constexpr uint32_t CopyHeight = 8;

// RGBA 5551 of stripe k: red rises, green falls, blue alternates; opaque.
uint16_t stripeColor(uint32_t k) {
    const uint32_t r = 2 * k, g = 31 - 2 * k, b = (k % 2) != 0 ? 31 : 4;
    return uint16_t(r << 11 | g << 6 | b << 1 | 1);
}
std::array<int, 3> expand(uint16_t c) {
    auto e = [](uint32_t v) { return int((v << 3) | (v >> 2)); };
    return {e((c >> 11) & 31), e((c >> 6) & 31), e((c >> 1) & 31)};
}

// Texel 0 alone in both cycles; alpha one.
constexpr uint64_t TexelOnly = uint64_t(15u << 20 | 31u << 15 | 7u << 12 | 7u << 9 | 15u << 5 | 31u) << 32 |
                               uint64_t(15u << 28 | 15u << 24 | 7u << 21 | 7u << 18 | 1u << 15 | 7u << 12 |
                                        6u << 9 | 1u << 6 | 7u << 3 | 6u);

struct UpperLeftCase {
    const char* name;
    uint32_t uls; // the draw tile's upper-left S, in texels
    uint32_t s;   // the rectangle's first S, in texels
};
const UpperLeftCase UpperLeftCases[] = {
    {"upper left at 0", 0, 0},
    {"upper left 8 texels, rectangle from texel 8", 8, 8},
    {"upper left 8 texels, rectangle from texel 12", 8, 12},
    {"upper left 20 texels, rectangle from texel 20", 20, 20},
};

constexpr uint32_t RectLeft = 100, RectTop = 60;

// Pair 1 draws 16 stripes, 4 pixels each, into the first rows of Source; pair 2 loads those rows
// (64 texels from column 0) and draws them with a one-cycle, point-sampled texture rectangle whose
// tile's upper left is `uls` and whose S starts at `s`: rectangle column i shows texel s + i - uls.
ListBuilder tileCopyList(const UpperLeftCase& c, uint32_t columns) {
    ListBuilder list;
    list << rdp::setColorImage(0, 2, ScreenWidth, Source)
         << rdp::setScissor(0, 0, 0, ScreenWidth << 2, ScreenHeight << 2)
         << rdp::setOtherMode(0x300000, 0); // fill cycle
    for (uint32_t k = 0; k < Stripes; ++k) {
        list << rdp::setFillColor(uint32_t(stripeColor(k)) * 0x10001u)
             << rdp::fillRect(k * StripeWidth << 2, 0, ((k + 1) * StripeWidth - 1) << 2,
                              (CopyHeight - 1) << 2);
    }
    list << rdp::pipeSync() << rdp::setColorImage(0, 2, ScreenWidth, Image) << rdp::setFillColor(0x00010001u)
         << rdp::fillRect(0, 0, (ScreenWidth - 1) << 2, (ScreenHeight - 1) << 2) << rdp::pipeSync();
    const uint16_t line = uint16_t(CopyWidth * 2 / 8);
    list << rdp::setTextureImage(0, 2, ScreenWidth, Source) << rdp::setTile(rdp::Tile{0, 2, line, 0, 7})
         << rdp::loadSync()
         << rdp::loadTile(7, 0, 0, uint16_t((CopyWidth - 1) << 2), uint16_t((CopyHeight - 1) << 2))
         << rdp::pipeSync() << rdp::setTile(rdp::Tile{0, 2, line, 0, 0})
         << rdp::setTileSize(0, uint16_t(c.uls << 2), 0, uint16_t((c.uls + CopyWidth - 1) << 2),
                             uint16_t((CopyHeight - 1) << 2))
         << rdp::setOtherMode(0, 0) // one cycle, point sampling, no blending
         << rdp::setCombine(TexelOnly)
         << rdp::textureRectangle(0, uint16_t(RectLeft << 2), uint16_t(RectTop << 2),
                                  uint16_t((RectLeft + columns) << 2), uint16_t((RectTop + CopyHeight) << 2),
                                  int16_t(c.s << 5), 0, 1 << 10, 1 << 10, false, true)
         << rdp::fullSync();
    return list;
}

class TileCopyPixels : public DisplayListPixels {};

TEST_F(TileCopyPixels, ARectangleSamplesTheCopyFromTheTilesUpperLeft) {
    for (const float scale : {1.0f, 2.0f}) {
        for (const UpperLeftCase& c : UpperLeftCases) {
            SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(int(scale)));
            const uint32_t columns = CopyWidth - (c.s - c.uls); // every column reads a loaded texel
            const Frame frame = draw(GBIUCode::F3DEX2, tileCopyList(c, columns), Memory(), scale);
            ASSERT_EQ(frame.width, uint32_t(ScreenWidth * scale));
            const int s = int(scale);
            if (c.uls == 8 && c.s == 12)
                frame.save(std::string("tile_copy_upper_left_") + std::to_string(s) + "x");
            // Every column of the middle row, away from the stripes' edges: its stripe's colour.
            const int y = int(RectTop + CopyHeight / 2) * s;
            for (uint32_t i = 0; i < columns; ++i) {
                const uint32_t texel = c.s + i - c.uls;
                if (texel % StripeWidth == 0 || texel % StripeWidth == StripeWidth - 1) continue;
                const std::array<int, 3> want = expand(stripeColor(texel / StripeWidth));
                for (int sub = 0; sub < s; ++sub) {
                    const std::array<int, 4> p = frame.at(int(RectLeft + i) * s + sub, y);
                    for (int k = 0; k < 3; ++k)
                        ASSERT_NEAR(p[k], want[k], 2) << "column " << i << ", texel " << texel << ", channel "
                                                      << k << ": " << p[0] << ", " << p[1] << ", " << p[2];
                }
            }
            // Nothing drawn left of the rectangle.
            const std::array<int, 4> outside = frame.at(int(RectLeft - 1) * s, y);
            EXPECT_LT(outside[0] + outside[1] + outside[2], 24);
        }
    }
}

} // namespace
