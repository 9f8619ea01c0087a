// The raster pixel program on lavapipe, one table of cases: each case is one rectangle or pair of
// triangles drawn into a 16x16 target with a description, its RDP parameters, tiles, textures or
// texture memory and a decal background, once with the specialised pipeline and once with the
// ubershader. Both drawings must equal the expected pixels, which come from the program's rules
// worked out per case (texture-memory texels from the CPU reference decoder). The texture-slot form
// runs here: lavapipe has no descriptor indexing.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/raster_shader_cache.h"
#include "Lumo/shader_library.h"
#include "raster_draw.h"
#include "readback.h"
#include "tmem_reference.h"
#include "vulkan_test_support.h"

namespace {

using namespace varnel;
using Lumo::ShaderDescription;
using lumo_test::floatWord;
using lumo_test::RasterScene;

constexpr uint32_t Size = 16;
using Pixel = std::array<int, 4>;

// Description flags.
constexpr uint32_t Rect = 1u << 0, Clamp = 1u << 1, Smooth = 1u << 3, Bilinear = 1u << 4, Tmem = 1u << 8;
constexpr uint32_t Texel0 = 1u << 17, Texel1 = 1u << 18, Upscaled = 1u << 27;
constexpr uint32_t RectFlags = Rect | Clamp | Smooth | Upscaled;
constexpr uint32_t FourSamples = 2u << 30;
// Other-mode fields.
constexpr uint32_t TwoCycle = 1u << 20, CopyMode = 2u << 20, Perspective = 1u << 19, TextureLod = 1u << 16;
constexpr uint32_t ZSourcePrim = 1u << 2, ZModeDecal = 3u << 10, CvgTimesAlpha = 1u << 12,
                   ForceBlend = 1u << 14;
constexpr uint32_t CvgWrap = 1u << 8, CvgSave = 3u << 8;
// GPUTile flags.
constexpr uint32_t TileRawDecode = 1u << 3, TileHardware = 1u << 4;

// Combiner words: one cycle (the second-cycle fields) or the first cycle of two.
struct Combiner {
    uint32_t ccL = 0, ccH = 0;
};
Combiner second(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac,
                uint32_t ad) {
    return {(a << 5) | c, (b << 24) | (d << 6) | (aa << 21) | (ab << 3) | (ac << 18) | ad};
}
Combiner first(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t aa, uint32_t ab, uint32_t ac,
               uint32_t ad) {
    return {(a << 20) | (c << 15) | (aa << 12) | (ac << 9), (b << 28) | (d << 15) | (ab << 12) | (ad << 9)};
}
Combiner both(Combiner one, Combiner two) {
    return {one.ccL | two.ccL, one.ccH | two.ccH};
}
// RGB = D and alpha = Ad.
Combiner output(uint32_t d, uint32_t ad) {
    return second(15, 15, 31, d, 7, 7, 7, ad);
}
// Blender fields of the first cycle (P, A, M, B) and the second.
uint32_t blender1(uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
    return (p << 30) | (a << 26) | (m << 22) | (b << 18);
}
uint32_t blender2(uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
    return (p << 28) | (a << 24) | (m << 20) | (b << 16);
}

struct Tile {
    int fmt = 0, siz = 2, stride = 0, address = 0, palette = 0, masks = 0, maskt = 0;
    float shifts = 1, shiftt = 1, uls = 0, ult = 0, lrs = 0, lrt = 0;
    int cms = 0, cmt = 0;
    uint32_t nativeSampler = 0;
    float tcScale = 1;
    std::array<float, 3> dims{1, 1, 1};
    uint32_t flags = 0;
};

void addTile(RasterScene& s, const Tile& t) {
    const uint32_t rdp[16] = {uint32_t(t.fmt),     uint32_t(t.siz),   uint32_t(t.stride), uint32_t(t.address),
                              uint32_t(t.palette), uint32_t(t.masks), uint32_t(t.maskt),  floatWord(t.shifts),
                              floatWord(t.shiftt), floatWord(t.uls),  floatWord(t.ult),   floatWord(t.lrs),
                              floatWord(t.lrt),    uint32_t(t.cms),   uint32_t(t.cmt),    t.nativeSampler};
    s.rdpTiles.insert(s.rdpTiles.end(), rdp, rdp + 16);
    const uint32_t gpu[13] = {floatWord(1),
                              floatWord(1),
                              floatWord(t.tcScale),
                              floatWord(t.tcScale),
                              0,
                              0,
                              ~0u,
                              ~0u,
                              uint32_t(s.rdpTileCount),
                              floatWord(t.dims[0]),
                              floatWord(t.dims[1]),
                              floatWord(t.dims[2]),
                              t.flags};
    s.gpuTiles.insert(s.gpuTiles.end(), gpu, gpu + 13);
    ++s.rdpTileCount;
}

void setColor(RasterScene& s, uint32_t word, const std::array<float, 4>& c) {
    for (uint32_t i = 0; i < 4; ++i) {
        s.rdp[word + i] = floatWord(c[i]);
    }
}
constexpr uint32_t PrimWord = 0, PrimLodWord = 4, PrimDepthWord = 6, EnvWord = 8, FogWord = 12,
                   BlendWord = 16;

int unorm(double v) {
    return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// A full-target rectangle with texture coordinates equal to pixel coordinates (texel centres).
RasterScene rectangleScene(const ShaderDescription& d, std::array<float, 4> color = {0.2f, 0.4f, 0.6f, 1.0f},
                           float z = 0.0f) {
    RasterScene s;
    s.desc = d;
    lumo_test::addRectangle(s, 0, 0, Size, Size, z, color, {0, 0}, {float(Size), float(Size)});
    return s;
}

lumo_test::RasterTexture patternTexture(uint32_t w, uint32_t h, uint32_t seed) {
    lumo_test::RasterTexture t;
    t.width = w;
    t.height = h;
    std::mt19937 random(seed);
    for (uint32_t i = 0; i < w * h * 4; ++i) {
        t.rgba.push_back(uint8_t(random()));
    }
    return t;
}

Pixel texelOf(const lumo_test::RasterTexture& t, int x, int y) {
    const uint8_t* p = &t.rgba[(size_t(y) * t.width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

uint32_t teaFirstWord(uint32_t v0, uint32_t v1) {
    const uint32_t key[4] = {0xA341316C, 0xC8013EA4, 0xAD90777D, 0x7E95761E};
    uint32_t sum = 0;
    for (int i = 0; i < 16; ++i) {
        sum += 0x9E3779B9u;
        v0 += ((v1 << 4) + key[0]) ^ (v1 + sum) ^ ((v1 >> 5) + key[1]);
        v1 += ((v0 << 4) + key[2]) ^ (v0 + sum) ^ ((v0 >> 5) + key[3]);
    }
    return v0;
}

struct PixelCase {
    std::string name;
    RasterScene scene;
    std::function<Pixel(int x, int y)> expected;
    uint32_t samples = 1;
};

// The texture-memory rows: fmt, siz, TLUT kind (omH bits 14-15), bytes per row of 16 texels.
struct TmemRow {
    const char* name;
    int fmt, siz;
    uint32_t tlutField;
};
const TmemRow TmemRows[] = {
    {"rgba32", 0, 3, 0},
    {"ia32", 3, 3, 0},
    {"rgba16", 0, 2, 0},
    {"ia16", 3, 2, 0},
    {"i16", 4, 2, 0},
    {"ia8", 3, 1, 0},
    {"i8", 4, 1, 0},
    {"ci8_raw", 2, 1, 0},
    {"i4", 4, 0, 0},
    {"ia4", 3, 0, 0},
    {"ci4_raw", 2, 0, 0},
    {"yuv16", 1, 2, 0},
    {"ci8_tlut_rgba16", 2, 1, 2},
    {"ci4_tlut_ia16", 2, 0, 3},
};

std::vector<PixelCase> buildCases() {
    std::vector<PixelCase> cases;
    auto add = [&](std::string name, RasterScene scene, std::function<Pixel(int, int)> expected,
                   uint32_t samples = 1) {
        cases.push_back({std::move(name), std::move(scene), std::move(expected), samples});
    };
    const Combiner shade = output(4, 4);

    // The shade colour passes through; the output alpha is the clamped coverage (7/255).
    add("shade", rectangleScene({shade.ccL, shade.ccH, 0, 0, RectFlags}), [](int, int) {
        return Pixel{51, 102, 153, 7};
    });

    // Without texel bits no texture is read: texel 0 is (0, 0, 0) and texel 1's alpha is 1, though
    // slot 0 holds a texture. RGB = (1 - 0) * texel1.a + texel0.
    {
        const Combiner c = second(6, 15, 9, 1, 7, 7, 7, 6);
        RasterScene s = rectangleScene({c.ccL, c.ccH, 0, 0, RectFlags});
        s.textures.push_back(patternTexture(4, 4, 1));
        addTile(s, Tile{});
        add("no_texel_bits", s, [](int, int) { return Pixel{255, 255, 255, 7}; });
    }

    // Texture-memory decoding, row by row: colour, and alpha as grey, at texel centres.
    {
        std::vector<uint8_t> tmem(4096);
        std::mt19937 random(7);
        for (uint8_t& b : tmem)
            b = uint8_t(random());
        for (const TmemRow& row : TmemRows) {
            for (const bool alpha : {false, true}) {
                const bool rgba32 = row.fmt == 0 && row.siz == 3;
                const int stride = (Size << (rgba32 ? 2 : row.siz)) >> 1;
                // Near the end of the addressable half for the masked layouts: addresses wrap.
                const int address = (rgba32 || row.tlutField != 0) ? 0x780 : 0xF40;
                const Combiner c = alpha ? second(6, 15, 8, 7, 7, 7, 7, 6) : output(1, 6);
                ShaderDescription d{c.ccL, c.ccH, 0, row.tlutField << 14, RectFlags | Texel0 | Tmem};
                RasterScene s = rectangleScene(d);
                s.tmem.push_back(tmem);
                Tile t;
                t.fmt = row.fmt;
                t.siz = row.siz;
                t.stride = stride;
                t.address = address;
                t.palette = 5;
                t.flags = TileRawDecode;
                addTile(s, t);
                const Lumo::test::TmemTile ref{uint32_t(row.fmt),
                                               uint32_t(row.siz),
                                               uint32_t(address),
                                               uint32_t(stride),
                                               row.tlutField == 2 ? 0x8000u
                                                                  : (row.tlutField == 3 ? 0xC000u : 0u),
                                               5};
                add(std::string("tmem_") + row.name + (alpha ? "_alpha" : ""), s,
                    [tmem, ref, alpha](int x, int y) {
                        const auto texel = Lumo::test::decodeTmemTexel(tmem.data(), ref, x, y);
                        if (alpha) return Pixel{texel[3], texel[3], texel[3], 7};
                        return Pixel{texel[0], texel[1], texel[2], 7};
                    });
            }
        }
    }

    // Emulated addressing on a decoded texture: mirror with a mask of 4 and clamp at 3 texels (lrs 12
    // in 10.2); wrap with masks of 8 and 2.
    {
        const lumo_test::RasterTexture texture = patternTexture(16, 16, 3);
        const Combiner c = output(1, 6);
        struct Mode {
            const char* name;
            int cms, masks, cmt, maskt;
            float lrs, lrt;
            std::function<int(int)> s, t;
        };
        const Mode modes[] = {
            {"address_mirror_clamp", 1, 4, 2, 0, 0, 12, [](int x) { return x % 8 >= 4 ? 3 - x % 4 : x % 4; },
             [](int y) { return std::min(y, 3); }},
            {"address_wrap_mask", 0, 8, 0, 2, 0, 0, [](int x) { return x % 8; }, [](int y) { return y % 2; }},
        };
        for (const Mode& m : modes) {
            RasterScene s = rectangleScene({c.ccL, c.ccH, 0, 0, RectFlags | Texel0});
            s.textures.push_back(texture);
            Tile t;
            t.cms = m.cms;
            t.cmt = m.cmt;
            t.masks = m.masks;
            t.maskt = m.maskt;
            t.lrs = m.lrs;
            t.lrt = m.lrt;
            t.dims = {16, 16, 1};
            addTile(s, t);
            s.desc.flags |= (uint32_t(m.cms) << 9) | (uint32_t(m.cmt) << 11);
            auto fs = m.s, ft = m.t;
            add(m.name, s, [texture, fs, ft](int x, int y) {
                Pixel p = texelOf(texture, fs(x), ft(y));
                p[3] = 7;
                return p;
            });
        }
    }

    // Filters on a decoded texture, clamped at its last texel (lrs 60): filter field 3 at texel
    // centres averages the four taps; three-point and bilinear a quarter texel in.
    {
        const lumo_test::RasterTexture texture = patternTexture(16, 16, 4);
        const Combiner c = output(1, 6);
        auto tapAt = [texture](int x, int y) { return texelOf(texture, std::min(x, 15), std::min(y, 15)); };
        struct Filter {
            const char* name;
            uint32_t omH, flags;
            float offset;
        };
        const Filter filters[] = {{"filter_average_at_centre", 3u << 12, 0, 0.0f},
                                  {"filter_three_point", 2u << 12, 0, -0.25f},
                                  {"filter_bilinear", 2u << 12, Bilinear, -0.25f}};
        for (const Filter& f : filters) {
            RasterScene s;
            s.desc = {c.ccL, c.ccH, 0, f.omH, RectFlags | Texel0 | f.flags | (2u << 9) | (2u << 11)};
            lumo_test::addRectangle(s, 0, 0, Size, Size, 0, {1, 1, 1, 1}, {f.offset, f.offset},
                                    {Size + f.offset, Size + f.offset});
            s.textures.push_back(texture);
            Tile t;
            t.cms = t.cmt = 2;
            t.lrs = t.lrt = 60;
            t.dims = {16, 16, 1};
            addTile(s, t);
            const std::string name = f.name;
            add(name, s, [tapAt, name](int x, int y) {
                const Pixel t0 = tapAt(x, y), t1 = tapAt(x, y + 1), t2 = tapAt(x + 1, y),
                            t3 = tapAt(x + 1, y + 1);
                Pixel p{0, 0, 0, 7};
                for (int i = 0; i < 3; ++i) {
                    double v;
                    if (name == "filter_average_at_centre") {
                        v = (t0[i] + t1[i] + t2[i] + t3[i]) / 4.0;
                    } else if (name == "filter_three_point") {
                        v = t0[i] + (t2[i] - t0[i]) * 0.25 + (t1[i] - t0[i]) * 0.25;
                    } else {
                        const double top = t0[i] + (t2[i] - t0[i]) * 0.25,
                                     bottom = t1[i] + (t3[i] - t1[i]) * 0.25;
                        v = top + (bottom - top) * 0.25;
                    }
                    p[i] = unorm(v / 255.0);
                }
                return p;
            });
        }
    }

    // A triangle without perspective correction samples at half its coordinate.
    {
        const lumo_test::RasterTexture texture = patternTexture(16, 16, 5);
        const Combiner c = output(1, 6);
        RasterScene s = rectangleScene({c.ccL, c.ccH, 0, 0, Clamp | Smooth | Upscaled | Texel0});
        s.textures.push_back(texture);
        Tile t;
        t.dims = {16, 16, 1};
        addTile(s, t);
        add("triangle_half_coordinate", s, [texture](int x, int y) {
            Pixel p = texelOf(texture, x / 2, y / 2);
            p[3] = 7;
            return p;
        });
        s.desc.omH |= Perspective;
        add("triangle_perspective_coordinate", s, [texture](int x, int y) {
            Pixel p = texelOf(texture, x, y);
            p[3] = 7;
            return p;
        });
    }

    // Depth range: a triangle at 0.999 is beyond 0.998046875 and discarded; a rectangle is kept.
    {
        const std::array<float, 4> red{1, 0, 0, 1};
        RasterScene triangle =
            rectangleScene({shade.ccL, shade.ccH, 0, 0, Clamp | Smooth | Upscaled}, red, 0.999f);
        triangle.clearColor = {0, 0, 1, 1};
        add("depth_range_triangle_discarded", triangle, [](int, int) { return Pixel{0, 0, 255, 255}; });
        RasterScene rectangle = rectangleScene({shade.ccL, shade.ccH, 0, 0, RectFlags}, red, 0.999f);
        add("depth_range_rectangle_kept", rectangle, [](int, int) { return Pixel{255, 0, 0, 7}; });
    }

    // Decal depth against a background of 0.25 (e = 0, tolerance 0.0005) and 0.5 (e = 1, 0.00025),
    // and with the primitive's dz (Z source primitive) of 0.2. Single-sample and four samples.
    for (const uint32_t samples : {1u, 4u}) {
        struct Decal {
            const char* name;
            float background, z;
            bool kept;
            uint32_t omL;
        };
        const Decal decals[] = {{"decal_kept_e0", 0.25f, 0.2504f, true, 0},
                                {"decal_discarded_e0", 0.25f, 0.2507f, false, 0},
                                {"decal_kept_e1", 0.5f, 0.5002f, true, 0},
                                {"decal_discarded_e1", 0.5f, 0.5004f, false, 0},
                                {"decal_kept_primitive_dz", 0.5f, 0.6f, true, ZSourcePrim}};
        for (const Decal& d : decals) {
            RasterScene s = rectangleScene(
                {shade.ccL, shade.ccH, ZModeDecal | d.omL, 0, RectFlags | (samples > 1 ? FourSamples : 0)},
                {0, 1, 0, 1}, d.z);
            s.backgroundDepth = d.background;
            s.rdp[PrimDepthWord] = floatWord(d.z); // the primitive depth the vertex module puts in z
            s.rdp[PrimDepthWord + 1] = floatWord(0.2f);
            s.clearColor = {0, 0, 0, 1};
            const bool kept = d.kept;
            add(
                std::string(d.name) + (samples > 1 ? "_ms4" : ""), s,
                [kept](int, int) {
                    return kept ? Pixel{0, 255, 0, 7} : Pixel{0, 0, 0, 255};
                },
                samples);
        }
    }

    // Two cycles: a first cycle of 1.6 (1 + 1 x 0.6) wraps to 1.6 - 512/255 before the second,
    // which adds 1 (C = environment alpha 1): 0.592 -> 151.
    {
        const Combiner c = both(first(6, 15, 10, 6, 7, 7, 7, 6), second(0, 15, 12, 6, 7, 7, 7, 6));
        RasterScene s = rectangleScene({c.ccL, c.ccH, 0, TwoCycle, RectFlags});
        setColor(s, PrimWord, {0, 0, 0, 0.6f});
        setColor(s, EnvWord, {0, 0, 0, 1});
        add("two_cycle_wrap", s, [](int, int) { return Pixel{151, 151, 151, 7}; });
    }

    // Two cycles with two tiles (slots 0 and 1): texel 1 uses tile 1 without level of detail, and the
    // second cycle sees the texels exchanged.
    {
        lumo_test::RasterTexture a, b;
        a.rgba = {255, 0, 0, 255};
        b.rgba = {0, 0, 255, 255};
        for (const bool swapped : {false, true}) {
            // First cycle: texel 0. Second: texel 0 (texel 1 of the draw) or the combined colour.
            const Combiner one = first(15, 15, 31, 1, 7, 7, 7, 6);
            const Combiner two = second(15, 15, 31, swapped ? 1 : 0, 7, 7, 7, 6);
            const Combiner cc = both(one, two);
            RasterScene s = rectangleScene({cc.ccL, cc.ccH, 0, TwoCycle, RectFlags | Texel0 | Texel1});
            s.textures = {a, b};
            addTile(s, Tile{});
            addTile(s, Tile{});
            add(swapped ? "two_cycle_texel1_from_tile1" : "two_cycle_combined_is_texel0", s,
                [swapped](int, int) {
                    return swapped ? Pixel{0, 0, 255, 7} : Pixel{255, 0, 0, 7};
                });
        }
    }

    // Level of detail: a coordinate step of 3 per pixel gives tile 1 with fraction 0.5 (three
    // tiles); a constant coordinate (l = 0) gives tile 0 and fraction 0. Shown as RGB = the LOD
    // fraction, and as texel 0 of the chosen tile (slot k holds a texture of one colour).
    {
        lumo_test::RasterTexture t0, t1, t2;
        t0.rgba = {255, 0, 0, 255};
        t1.rgba = {0, 255, 0, 255};
        t2.rgba = {0, 0, 255, 255};
        for (const bool fraction : {true, false}) {
            for (const float step : {3.0f, 0.0f}) {
                const Combiner c = fraction ? second(6, 15, 13, 7, 7, 7, 7, 6) : output(1, 6);
                RasterScene s;
                s.desc = {c.ccL, c.ccH, 0, TextureLod, RectFlags | Texel0 | (2u << 9) | (2u << 11)};
                lumo_test::addRectangle(s, 0, 0, Size, Size, 0, {1, 1, 1, 1}, {0.5f, 0.5f},
                                        {0.5f + step * Size, 0.5f + step * Size});
                s.textures = {t0, t1, t2};
                for (int i = 0; i < 3; ++i) {
                    Tile t;
                    t.cms = t.cmt = 2;
                    addTile(s, t);
                }
                const bool far = step > 0;
                const std::string name =
                    std::string(fraction ? "lod_fraction" : "lod_tile") + (far ? "_step3" : "_l0");
                add(name, s, [fraction, far](int, int) {
                    if (fraction) return far ? Pixel{128, 128, 128, 7} : Pixel{0, 0, 0, 7};
                    return far ? Pixel{0, 255, 0, 7} : Pixel{255, 0, 0, 7};
                });
            }
        }
    }

    // Alpha compare (threshold): shade alpha 0.5 equal to the blend alpha is kept, below is not.
    for (const bool equal : {true, false}) {
        RasterScene s = rectangleScene({shade.ccL, shade.ccH, 1, 0, RectFlags}, {1, 1, 0, 0.5f});
        setColor(s, BlendWord, {0, 0, 0, equal ? 0.5f : 0.5001f});
        s.clearColor = {0, 0, 0, 1};
        add(equal ? "alpha_compare_equal_kept" : "alpha_compare_below_discarded", s, [equal](int, int) {
            return equal ? Pixel{255, 255, 0, 7} : Pixel{0, 0, 0, 255};
        });
    }

    // Coverage: coverage times alpha with alpha 0.5 writes 4/255 (wrap); alpha 0.1 (below 1/8) is
    // discarded; "CVG_DST_SAVE" writes 0, which the additive alpha blend turns into the kept
    // framebuffer alpha. Single-sample and four samples.
    for (const uint32_t samples : {1u, 4u}) {
        const uint32_t ms = samples > 1 ? FourSamples : 0;
        const std::string suffix = samples > 1 ? "_ms4" : "";
        RasterScene half = rectangleScene({shade.ccL, shade.ccH, CvgTimesAlpha | CvgWrap, 0, RectFlags | ms},
                                          {0, 1, 1, 0.5f});
        half.clearColor = {0, 0, 0, 0};
        add(
            "coverage_times_alpha" + suffix, half,
            [](int, int) {
                return Pixel{0, 255, 255, 4};
            },
            samples);
        RasterScene low =
            rectangleScene({shade.ccL, shade.ccH, CvgTimesAlpha, 0, RectFlags | ms}, {0, 1, 1, 0.1f});
        low.clearColor = {1, 0, 0, 1};
        add(
            "coverage_below_an_eighth" + suffix, low,
            [](int, int) {
                return Pixel{255, 0, 0, 255};
            },
            samples);
        RasterScene save = rectangleScene({shade.ccL, shade.ccH, CvgSave, 0, RectFlags | ms}, {1, 0, 1, 1});
        save.clearColor = {0, 0, 0, 0.5f};
        add(
            "coverage_save" + suffix, save,
            [](int, int) {
                return Pixel{255, 0, 255, 128};
            },
            samples);
    }

    // The blender.
    {
        const std::array<float, 4> shadeColor{1, 0, 0, 0.25f};
        auto blendScene = [&](uint32_t omL, uint32_t flags = RectFlags, uint32_t omH = 0) {
            const Combiner c = output(3, 4); // prim RGB, shade alpha
            RasterScene s = rectangleScene({c.ccL, c.ccH, omL, omH, flags}, shadeColor);
            setColor(s, PrimWord, {1, 0, 0, 1});
            setColor(s, FogWord, {0, 1, 0, 0.5f});
            setColor(s, BlendWord, {0, 0, 0, 0});
            s.clearColor = {0, 0, 1, 1};
            return s;
        };
        // Classic transparency: combined RGB over the framebuffer by its alpha.
        add("blend_transparency", blendScene(blender1(0, 0, 1, 0) | ForceBlend), [](int, int) {
            return Pixel{64, 0, 191, 7};
        });
        // The fog mix in the shader: fog x shade alpha + combined x (1 - shade alpha), factor 1.
        add("blend_fog", blendScene(blender1(3, 2, 0, 0) | ForceBlend), [](int, int) {
            return Pixel{191, 64, 0, 7};
        });
        // One cycle without force-blend: P (the fog colour).
        add("blend_one_cycle_p", blendScene(blender1(3, 2, 0, 0)), [](int, int) {
            return Pixel{0, 255, 0, 7};
        });
        // Overrides: 1 gives the combined RGB with factor alpha^2; 3 gives colour and factor 0.
        add("blend_override_alpha_squared",
            blendScene(blender1(0, 0, 1, 0) | ForceBlend, RectFlags | (1u << 5)), [](int, int) {
                return Pixel{unorm(0.0625), 0, unorm(0.9375), 7};
            });
        add("blend_override_zero", blendScene(blender1(0, 0, 1, 0) | ForceBlend, RectFlags | (3u << 5)),
            [](int, int) {
                return Pixel{0, 0, 255, 7};
            });
        // Two cycles: the fog mix, then transparency over the framebuffer by the combined alpha.
        add("blend_two_cycle_fog_then_transparency",
            blendScene(blender1(3, 2, 0, 0) | blender2(0, 0, 1, 0) | ForceBlend, RectFlags, TwoCycle),
            [](int, int) {
                // Combined: two-cycle combiner runs the first-cycle fields (zero) then D = prim.
                const double fogMix[3] = {0.75, 0.25, 0.0};
                return Pixel{unorm(fogMix[0] * 0.25), unorm(fogMix[1] * 0.25), unorm(fogMix[2] * 0.25 + 0.75),
                             7};
            });
    }

    // Copy mode: texel 0 with the coverage alpha.
    {
        const lumo_test::RasterTexture texture = patternTexture(16, 16, 9);
        RasterScene s = rectangleScene({0, 0, 0, CopyMode, RectFlags | Texel0});
        s.textures.push_back(texture);
        Tile t;
        t.dims = {16, 16, 1};
        addTile(s, t);
        add("copy_mode", s, [texture](int x, int y) {
            Pixel p = texelOf(texture, x, y);
            p[3] = 7;
            return p;
        });
    }

    // A replacement sampled by the hardware (native sampler 9: linear, clamp/clamp). The linear
    // samplers filter anisotropically, and lavapipe's filter mixes texels around the sample even at
    // texel centres with zero gradients, so the texture has one colour: the case shows that the path
    // reads the tile's texture through its sampler, not where.
    {
        lumo_test::RasterTexture texture;
        texture.width = texture.height = 32;
        for (int i = 0; i < 32 * 32; ++i) {
            texture.rgba.insert(texture.rgba.end(), {200, 40, 90, 255});
        }
        const Combiner c = output(1, 6);
        RasterScene s = rectangleScene({c.ccL, c.ccH, 0, 0, RectFlags | Texel0 | (9u << 19)});
        s.textures.push_back(texture);
        Tile t;
        t.tcScale = 2;
        t.dims = {32, 32, 1};
        t.flags = TileHardware;
        addTile(s, t);
        add("replacement_linear_sampler", s, [](int, int) { return Pixel{200, 40, 90, 7}; });
    }

    // The random source: A = noise, the same for every pixel of instance 0 (seed 0 x y x).
    {
        const Combiner c = second(7, 15, 12, 7, 7, 7, 7, 6);
        RasterScene s = rectangleScene({c.ccL, c.ccH, 0, 0, RectFlags});
        setColor(s, EnvWord, {0, 0, 0, 1});
        s.frameCount = 12345;
        const uint32_t x = 1664525u * teaFirstWord(12345, 0) + 1013904223u;
        const int v = unorm(double(x & 0xFFFFFF) / 16777216.0);
        add("noise_input", s, [v](int, int) { return Pixel{v, v, v, 7}; });
    }

    // The inspector's highlight: mixed towards its colour by its alpha (0xFF: fully).
    {
        RasterScene s = rectangleScene({shade.ccL, shade.ccH, 0, 0, RectFlags});
        s.highlightColor = 0x00FF80FF;
        add("highlight", s, [](int, int) { return Pixel{0, 255, 128, 255}; });
    }
    return cases;
}

class PixelCases : public test::ValidatedVulkanTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(PixelCases, SpecialisedAndUbershaderDrawTheExpectedPixels) {
    const uint32_t samples = GetParam();
    createDevice();
    Lumo::MultisamplingDesc multisampling;
    multisampling.sampleCount = samples;
    multisampling.sampleLocationsEnabled = false;
    Lumo::ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    Lumo::RasterShaderCache cache(2, 2);
    cache.setup(device.get(), RenderShaderFormat_SPIRV, library, multisampling);
    Lumo::RasterShaderUber* uber = cache.getUber();
    ASSERT_NE(uber, nullptr);

    std::vector<PixelCase> cases;
    for (PixelCase& c : buildCases()) {
        if (c.samples == samples) {
            cases.push_back(std::move(c));
        }
    }
    ASSERT_FALSE(cases.empty());
    for (const PixelCase& c : cases) {
        cache.submit(c.scene.desc);
    }
    uber->waitForPipelineCreation();
    for (const PixelCase& c : cases) {
        while (cache.getSpecialized(c.scene.desc) == nullptr) {
            std::this_thread::yield();
        }
    }

    lumo_test::RasterDrawer drawer(*device, library, uber->pipelineLayout.get(), multisampling, Size, Size);
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Lumo::RasterShader* shader = cache.getSpecialized(c.scene.desc);
        ASSERT_NE(shader->pipeline, nullptr);
        Lumo::RasterPipelineDesc state;
        Lumo::RasterShader::applyDescription(c.scene.desc, state);
        const RenderPipeline* variant =
            uber->getPipeline(state.depthTest, state.depthWrite, state.keepDestinationAlpha);
        ASSERT_NE(variant, nullptr);

        std::vector<uint8_t> expected(Size * Size * 4);
        for (uint32_t y = 0; y < Size; ++y) {
            for (uint32_t x = 0; x < Size; ++x) {
                const Pixel p = c.expected(int(x), int(y));
                for (int i = 0; i < 4; ++i) {
                    expected[(y * Size + x) * 4 + i] = uint8_t(p[i]);
                }
            }
        }
        const std::vector<uint8_t> specialised = drawer.draw(shader->pipeline.get(), c.scene);
        const std::vector<uint8_t> generic = drawer.draw(variant, c.scene);
        ASSERT_EQ(specialised.size(), expected.size());
        ASSERT_EQ(generic.size(), expected.size());
        const std::string& base = c.name;
        // The images are written opaque: most cases write a coverage alpha of 7/255, which would
        // leave them invisible in a viewer. The alpha channel is compared below all the same.
        auto save = [&](const char* suffix, std::vector<uint8_t> pixels) {
            for (size_t i = 3; i < pixels.size(); i += 4) {
                pixels[i] = 255;
            }
            return lumo_test::savePng(base + suffix, Size, Size, pixels.data());
        };
        const std::string files = save("_expected", expected) + " " + save("_specialised", specialised) +
                                  " " + save("_ubershader", generic);
        auto compare = [&](const std::vector<uint8_t>& drawn, const char* which) {
            int differing = 0, first = -1;
            for (size_t i = 0; i < drawn.size(); ++i) {
                if (std::abs(int(drawn[i]) - int(expected[i])) > 1) {
                    differing++;
                    first = first < 0 ? int(i) : first;
                }
            }
            EXPECT_EQ(differing, 0) << which << ": first at pixel " << first / 4 << " channel " << first % 4
                                    << " drawn " << (first >= 0 ? int(drawn[first]) : 0) << " expected "
                                    << (first >= 0 ? int(expected[first]) : 0) << "; images: " << files;
        };
        compare(specialised, "specialised");
        compare(generic, "ubershader");
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, PixelCases, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "samples" + std::to_string(info.param);
                         });

} // namespace
