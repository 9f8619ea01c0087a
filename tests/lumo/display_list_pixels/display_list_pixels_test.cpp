// Display lists of the F3DEX2 and F3D families drawn the whole way on the device and read back:
// where triangle edges land (the console covers a pixel when its top-left sample lies inside the
// triangle, left and top edges included, with screen positions in quarter pixels), at native
// resolution and twice it; the shade inputs of triangles drawn with and without shade in the
// geometry mode; and a textured, shaded scene whose quad sits on whole-pixel corners. Pictures
// land in $LUMO_TEST_PNG_DIR.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "display_list_pixels.h"

namespace {

using namespace lumo_pixels;
using namespace lumo_test::gbi;
using Lumo::GBIUCode;

constexpr uint32_t ProjectionAddress = RecordAddress;
constexpr uint32_t IdentityAddress = RecordAddress + 0x40;
constexpr uint32_t ViewportAddress = RecordAddress + 0x80;
constexpr uint32_t VertexAddress = RecordAddress + 0x100;
constexpr uint32_t Shade = 0x4;
constexpr uint16_t Black = 0x0001; // the screen fill

// Combiner words with the same inputs in both cycles: colour (a - b) c + d, alpha likewise.
uint64_t combine(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac,
                 uint32_t ad) {
    const uint32_t high = a << 20 | c << 15 | aa << 12 | ac << 9 | a << 5 | c;
    const uint32_t low =
        b << 28 | b << 24 | aa << 21 | ac << 18 | d << 15 | ab << 12 | ad << 9 | d << 6 | ab << 3 | ad;
    return uint64_t(high) << 32 | low;
}
// Zero codes: colour a and b 15, c 31, d 7; alpha 7. One: colour d and alpha d 6.
const uint64_t PrimitiveColor = combine(15, 15, 31, 3, 7, 7, 7, 6);
const uint64_t TexelTimesShade = combine(1, 15, 4, 7, 7, 7, 7, 6);
const uint64_t ShadeAlone = combine(15, 15, 31, 4, 7, 7, 7, 4);
const uint64_t PrimitiveTimesShadeAlpha = combine(3, 15, 11, 7, 7, 7, 7, 6);

// Orthographic projections, y down, from model units to [-1, 1]: "game" has entries a hair larger
// than 2/320 and 2/240, as games store them (410 and 547 in s15.16); "exact" is 1/128 on both axes.
const int32_t GameOrtho[4][4] = {{410, 0, 0, 0}, {0, -547, 0, 0}, {0, 0, 0, 0}, {-65536, 65536, 0, 65536}};
const int32_t ExactOrtho[4][4] = {{512, 0, 0, 0}, {0, -512, 0, 0}, {0, 0, 0, 0}, {-65536, 65536, 0, 65536}};
const int32_t Identity[4][4] = {{65536, 0, 0, 0}, {0, 65536, 0, 0}, {0, 0, 65536, 0}, {0, 0, 0, 65536}};

struct Family {
    const char* name;
    GBIUCode ucode;
};
const Family Families[] = {{"F3DEX2", GBIUCode::F3DEX2}, {"F3D", GBIUCode::F3D}};

bool isF3DEX2(GBIUCode ucode) {
    return ucode == GBIUCode::F3DEX2;
}

// The signal-processor part of a frame: geometry mode (shade and smooth shading as asked), the
// projection at ProjectionAddress, an identity modelview, the viewport, texture state, and the
// vertices at VertexAddress drawn as quads (four vertices each) or triangles (three each).
struct Geometry {
    bool shade = true;
    bool textured = false;
    uint32_t vertexCount = 4;
    bool triangles = false;
};
void appendGeometry(ListBuilder& list, GBIUCode ucode, const Geometry& g) {
    const bool ex2 = isF3DEX2(ucode);
    const uint32_t smooth = ex2 ? 0x200000 : 0x200;
    const uint32_t modes = smooth | (g.shade ? Shade : 0);
    if (ex2) {
        list << f3dex2::geometryMode(0xFFFFFF, modes) << f3dex2::matrix(ProjectionAddress, Projection | Load)
             << f3dex2::matrix(IdentityAddress, ModelView | Load) << f3dex2::viewport(ViewportAddress)
             << f3dex2::texture(0, 0, g.textured ? 1 : 0, 0x8000, 0x8000);
    } else {
        list << f3d::clearGeometryMode(0xFFFFFFFF) << f3d::setGeometryMode(modes)
             << f3d::matrix(ProjectionAddress, Projection | Load)
             << f3d::matrix(IdentityAddress, ModelView | Load) << f3d::viewport(ViewportAddress)
             << f3d::texture(0, 0, g.textured ? 1 : 0, 0x8000, 0x8000);
    }
    const uint32_t perShape = g.triangles ? 3 : 4;
    for (uint32_t first = 0; first < g.vertexCount; first += 16) {
        const uint32_t count = std::min<uint32_t>(16, g.vertexCount - first);
        const uint32_t address = VertexAddress + first * 16;
        list << (ex2 ? f3dex2::vertex(address, count, 0) : f3d::vertex(address, count, 0));
        for (uint32_t v = 0; v + perShape <= count; v += perShape) {
            if (g.triangles) {
                list << (ex2 ? f3dex2::triangle(v, v + 1, v + 2) : f3d::triangle(v, v + 1, v + 2));
            } else if (ex2) {
                list << f3dex2::quadrangle(v, v + 1, v + 2, v + 3);
            } else {
                list << f3d::triangle(v, v + 1, v + 2) << f3d::triangle(v, v + 2, v + 3);
            }
        }
    }
    list << rdp::fullSync();
}

// Scale and translate (640, 480) in quarter pixels: the whole 320 x 240 screen.
std::vector<uint8_t> screenViewport() {
    return viewportRecord(640, 480, 511, 640, 480, 511);
}

std::vector<Vertex> quad(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t r = 255, uint8_t g = 255,
                         uint8_t b = 255, uint8_t a = 255) {
    return {{x0, y0, 0, 0, 0, r, g, b, a},
            {x1, y0, 0, 0, 0, r, g, b, a},
            {x1, y1, 0, 0, 0, r, g, b, a},
            {x0, y1, 0, 0, 0, r, g, b, a}};
}

bool isBackground(const std::array<int, 4>& p) {
    return p[0] + p[1] + p[2] < 24;
}

// Coverage of an edge at screen position q (console pixels, already on the quarter grid) at scale
// s: the first pixel whose top-left sample lies at or right of it.
int firstCovered(double q, float scale) {
    return int(std::ceil(q * scale));
}

// Screen positions in console pixels: the model edges through the game projection land off the
// grid (80.078, 240.234, ...); the console snaps them down to the quarter pixel, the values below.
struct CoverageCase {
    const char* name;
    bool triangle;             // right triangle (x0, y0), (x1, y0), (x0, y1): left and top edges checked
    int16_t x0, y0, x1, y1;    // model units
    double qx0, qy0, qx1, qy1; // their screen positions on the quarter grid
    const int32_t (*projection)[4];
};
const CoverageCase CoverageCases[] = {
    // 80.078..240.234 x 40.063..200.317: pixels 80..239 x 40..200.
    {"game quad", false, 80, 40, 240, 200, 80.0, 40.0, 240.0, 200.25, GameOrtho},
    {"game quad, small", false, 13, 101, 57, 139, 13.0, 101.0, 57.0, 139.0, GameOrtho},
    {"game quad, right edge at a quarter", false, 161, 7, 299, 29, 161.0, 7.0, 299.25, 29.0, GameOrtho},
    {"game quad, lower right at quarters", false, 250, 150, 311, 231, 250.0, 150.0, 311.25, 231.25,
     GameOrtho},
    // Exact projection: x lands on 1.25 x, y on 0.9375 y (floored to the quarter).
    {"exact quad at quarter pixels", false, 9, 10, 11, 30, 11.25, 9.25, 13.75, 28.0, ExactOrtho},
    {"exact quad at half pixels", false, 42, 66, 62, 82, 52.5, 61.75, 77.5, 76.75, ExactOrtho},
    {"game triangle", true, 120, 60, 200, 180, 120.0, 60.0, 200.0, 180.25, GameOrtho},
};

class DisplayListCoverage : public DisplayListPixels {};

TEST_F(DisplayListCoverage, EdgesLandWhereTheConsoleCoversPixels) {
    for (const Family& family : Families) {
        for (const float scale : {1.0f, 2.0f}) {
            for (const CoverageCase& c : CoverageCases) {
                SCOPED_TRACE(std::string(family.name) + ", scale " + std::to_string(int(scale)) + ", " +
                             c.name);
                Memory memory;
                memory.put(ProjectionAddress,
                           fixedMatrix(*reinterpret_cast<const int32_t(*)[4][4]>(c.projection)));
                memory.put(IdentityAddress, fixedMatrix(Identity));
                memory.put(ViewportAddress, screenViewport());
                std::vector<Vertex> vertices = quad(c.x0, c.y0, c.x1, c.y1);
                if (c.triangle) vertices = {vertices[0], vertices[1], vertices[3]};
                memory.put(VertexAddress, vertexRecords(vertices));
                ListBuilder list;
                beginFrame(list, Black, PrimitiveColor);
                list << rdp::setPrimColor(0, 0, 0xFF8020FF);
                Geometry g;
                g.vertexCount = uint32_t(vertices.size());
                g.triangles = c.triangle;
                appendGeometry(list, family.ucode, g);
                const Frame frame = draw(family.ucode, list, memory, scale);
                ASSERT_EQ(frame.width, uint32_t(ScreenWidth * scale));
                ASSERT_EQ(frame.height, uint32_t(ScreenHeight * scale));
                const int left = firstCovered(c.qx0, scale), top = firstCovered(c.qy0, scale);
                const int right = firstCovered(c.qx1, scale) - 1, bottom = firstCovered(c.qy1, scale) - 1;
                // Rows and columns inside, away from a triangle's diagonal.
                const int midY = c.triangle ? top + (bottom - top) / 4 : (top + bottom) / 2;
                const int midX = c.triangle ? left + (right - left) / 4 : (left + right) / 2;
                EXPECT_TRUE(isBackground(frame.at(left - 1, midY))) << "left of the left edge";
                EXPECT_FALSE(isBackground(frame.at(left, midY))) << "first column " << left;
                EXPECT_TRUE(isBackground(frame.at(midX, top - 1))) << "above the top edge";
                EXPECT_FALSE(isBackground(frame.at(midX, top))) << "first row " << top;
                EXPECT_FALSE(isBackground(frame.at(left, top))) << "upper left pixel";
                if (!c.triangle) {
                    EXPECT_FALSE(isBackground(frame.at(right, midY))) << "last column " << right;
                    EXPECT_TRUE(isBackground(frame.at(right + 1, midY))) << "right of the right edge";
                    EXPECT_FALSE(isBackground(frame.at(midX, bottom))) << "last row " << bottom;
                    EXPECT_TRUE(isBackground(frame.at(midX, bottom + 1))) << "below the bottom edge";
                    EXPECT_FALSE(isBackground(frame.at(right, bottom))) << "lower right pixel";
                    EXPECT_TRUE(isBackground(frame.at(right + 1, bottom + 1))) << "past the lower right";
                }
                if (c.x0 == 80 && !c.triangle)
                    frame.save(std::string("display_list_coverage_") + family.name + "_" +
                               std::to_string(int(scale)) + "x");
            }
        }
    }
}

} // namespace

namespace {

// Shade inputs with and without shade in the geometry mode: the quad's vertices carry the colour
// (200, 100, 50) and alpha 128 (64 for the blender case); without shade its shade is (0, 0, 0, 0).
struct ShadeCase {
    const char* name;
    uint64_t combine;
    uint32_t otherModeLow;
    std::array<int, 3> withShade, withoutShade;
};
// Blender in both cycles: P = combined colour, A = shade alpha (2), M = memory (1), B = 1 - A, with
// forced blending (0x4000).
constexpr uint32_t BlendShadeAlpha = 2u << 26 | 2u << 24 | 1u << 22 | 1u << 20 | 0x4000;
constexpr uint16_t Blue16 = 0x003F;
const ShadeCase ShadeCases[] = {
    {"texel 0 x shade", TexelTimesShade, 0, {200, 100, 50}, {0, 0, 0}},
    {"shade alone", ShadeAlone, 0, {200, 100, 50}, {0, 0, 0}},
    // Primitive (240, 240, 240) x shade alpha 128 / 255.
    {"primitive x shade alpha", PrimitiveTimesShadeAlpha, 0, {120, 120, 120}, {0, 0, 0}},
    // Primitive (240, 240, 240) over the blue fill with shade alpha 64 / 255; without shade the
    // blender's first factor is zero: the memory colour alone.
    {"blender shade alpha", PrimitiveColor, BlendShadeAlpha, {60, 60, 252}, {0, 0, 255}},
};

// A 4 x 4 white texture (16-bit, opaque) at TextureAddress.
std::vector<uint8_t> whiteTexture() {
    return std::vector<uint8_t>(4 * 4 * 2, 0xFF);
}

void appendTextureLoad(ListBuilder& list, uint16_t size, uint8_t mask) {
    const uint16_t line = uint16_t(size * 2 / 8);
    list << rdp::setTextureImage(0, 2, size, TextureAddress) << rdp::setTile(rdp::Tile{0, 2, line, 0, 7})
         << rdp::loadSync() << rdp::loadTile(7, 0, 0, uint16_t((size - 1) << 2), uint16_t((size - 1) << 2))
         << rdp::pipeSync() << rdp::setTile(rdp::Tile{0, 2, line, 0, 0, 0, 0, mask, 0, 0, mask, 0})
         << rdp::setTileSize(0, 0, 0, uint16_t((size - 1) << 2), uint16_t((size - 1) << 2));
}

TEST_F(DisplayListCoverage, ShadeReadsZeroWithoutShadeInTheGeometryMode) {
    for (const Family& family : Families) {
        for (const ShadeCase& c : ShadeCases) {
            for (const bool shade : {true, false}) {
                for (const bool uberOnly : {true, false}) {
                    SCOPED_TRACE(std::string(family.name) + ", " + c.name +
                                 (shade ? ", shade" : ", no shade") +
                                 (uberOnly ? ", ubershader" : ", specialised"));
                    Memory memory;
                    memory.put(ProjectionAddress, fixedMatrix(GameOrtho));
                    memory.put(IdentityAddress, fixedMatrix(Identity));
                    memory.put(ViewportAddress, screenViewport());
                    const uint8_t alpha = c.otherModeLow != 0 ? 64 : 128;
                    memory.put(VertexAddress, vertexRecords(quad(80, 40, 240, 200, 200, 100, 50, alpha)));
                    memory.put(TextureAddress, whiteTexture());
                    ListBuilder list;
                    beginFrame(list, c.otherModeLow != 0 ? Blue16 : Black, c.combine, c.otherModeLow);
                    list << rdp::setPrimColor(0, 0, 0xF0F0F0FF);
                    appendTextureLoad(list, 4, 2);
                    Geometry g;
                    g.shade = shade;
                    g.textured = true;
                    appendGeometry(list, family.ucode, g);
                    const Frame frame = uberOnly ? draw(family.ucode, list, memory, 1.0f, true)
                                                 : drawSpecialised(family.ucode, list, memory, 1.0f);
                    ASSERT_FALSE(frame.pixels.empty());
                    const std::array<int, 4> p = frame.at(160, 120);
                    const std::array<int, 3>& want = shade ? c.withShade : c.withoutShade;
                    for (int k = 0; k < 3; ++k)
                        EXPECT_NEAR(p[k], want[k], 9)
                            << "channel " << k << ": " << p[0] << ", " << p[1] << ", " << p[2];
                }
            }
        }
    }
}

// A checker texture of two light colours, 16 x 16, 16-bit.
std::vector<uint8_t> checkerTexture() {
    std::vector<uint8_t> bytes(16 * 16 * 2);
    for (uint32_t v = 0; v < 16; ++v) {
        for (uint32_t u = 0; u < 16; ++u) {
            const bool light = ((u / 4) + (v / 4)) % 2 == 0;
            const uint16_t c = light ? 0xFFFF : 0xC631; // white, or (24, 24, 24) of 31, opaque
            bytes[(v * 16 + u) * 2] = uint8_t(c >> 8);
            bytes[(v * 16 + u) * 2 + 1] = uint8_t(c);
        }
    }
    return bytes;
}

// The picture: a textured, shaded F3DEX2 quad on whole-pixel corners (64, 48) to (256, 192), its
// texture repeated four times across, its corners tinted red, green, blue and white, at native
// resolution and twice it. Every edge is where the corners say: columns 64..255, rows 48..191
// (times two at twice the resolution).
TEST_F(DisplayListCoverage, ATexturedShadedSceneOnWholePixelCorners) {
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        Memory memory;
        // The exact projection with a viewport of scale 512 and translate (640, 480) quarter pixels:
        // screen = (x + 32, y - 8).
        memory.put(ProjectionAddress, fixedMatrix(ExactOrtho));
        memory.put(IdentityAddress, fixedMatrix(Identity));
        memory.put(ViewportAddress, viewportRecord(512, 512, 511, 640, 480, 511));
        constexpr int16_t S = 64 * 64; // 64 texels at scale one half, in S10.5
        memory.put(VertexAddress, vertexRecords({{32, 56, 0, 0, 0, 255, 96, 96, 255},
                                                 {224, 56, 0, S, 0, 96, 255, 96, 255},
                                                 {224, 200, 0, S, S * 3 / 4, 96, 96, 255, 255},
                                                 {32, 200, 0, 0, S * 3 / 4, 255, 255, 255, 255}}));
        memory.put(TextureAddress, checkerTexture());
        ListBuilder list;
        beginFrame(list, Black, TexelTimesShade);
        appendTextureLoad(list, 16, 4);
        Geometry g;
        g.textured = true;
        appendGeometry(list, GBIUCode::F3DEX2, g);
        const Frame frame = draw(GBIUCode::F3DEX2, list, memory, scale);
        ASSERT_FALSE(frame.pixels.empty());
        frame.save(scale == 1.0f ? "display_list_scene_native" : "display_list_scene_2x");
        const int s = int(scale);
        const int left = 64 * s, right = 256 * s - 1, top = 48 * s, bottom = 192 * s - 1;
        for (int y : {top, (top + bottom) / 2, bottom}) {
            EXPECT_TRUE(isBackground(frame.at(left - 1, y))) << "row " << y;
            EXPECT_FALSE(isBackground(frame.at(left, y))) << "row " << y;
            EXPECT_FALSE(isBackground(frame.at(right, y))) << "row " << y;
            EXPECT_TRUE(isBackground(frame.at(right + 1, y))) << "row " << y;
        }
        for (int x : {left, (left + right) / 2, right}) {
            EXPECT_TRUE(isBackground(frame.at(x, top - 1))) << "column " << x;
            EXPECT_FALSE(isBackground(frame.at(x, top))) << "column " << x;
            EXPECT_FALSE(isBackground(frame.at(x, bottom))) << "column " << x;
            EXPECT_TRUE(isBackground(frame.at(x, bottom + 1))) << "column " << x;
        }
        // Shaded: the upper left is reddish, the upper right greenish.
        const auto ul = frame.at(left + 2 * s, top + 2 * s), ur = frame.at(right - 2 * s, top + 2 * s);
        EXPECT_GT(ul[0], ul[1] + 60);
        EXPECT_GT(ur[1], ur[0] + 60);
    }
}

} // namespace
