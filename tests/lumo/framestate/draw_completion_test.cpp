// Draw completion at full sync: the blender analysis, the shader description flags, face
// starts and warnings of the draw pass, the texture tile pass, material defaults and presets,
// and the light estimated for a projection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Lumo/draw_completion.h"
#include "Lumo/raster_shader_cache.h"
#include "frame_state_driver.h"

namespace {

using lumo_test::FrameStateDriver;

// Packs the two-bit selectors of both blend cycles the way the other mode's low word holds them.
// The cycles interleave: P in bits 30 and 28, A in 26 and 24, M in 22 and 20, B in 18 and 16, with
// force blend at bit 14. Arguments are not masked, so a value above 3 would spill into the
// neighbouring field. For example, P 1 and B 1 in the first cycle alone give 0x40040000.
uint32_t blender(uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1, uint32_t a1, uint32_t m1,
                 uint32_t b1, bool force) {
    return (p0 << 30) | (a0 << 26) | (m0 << 22) | (b0 << 18) | (p1 << 28) | (a1 << 24) | (m1 << 20) |
           (b1 << 16) | (force ? 0x4000u : 0u);
}

TEST(LumoDrawCompletion, BlenderAnalysis) {
    // The cycle type sits in bits 52-53 of the joined 64-bit other mode, which is bits 20-21 of
    // the high word. The driver's otherMode(1u << 20, ...) in the tests below therefore selects
    // the same two-cycle mode.
    constexpr uint64_t OneCycle = 0, TwoCycle = uint64_t(1) << 52, Copy = uint64_t(2) << 52,
                       Fill = uint64_t(3) << 52;
    struct Case {
        const char* name;
        uint64_t cycle;
        uint32_t low;
        bool fast;
        uint32_t kind;
    };
    // Neighbouring rows differ in as few selectors as possible, so a failing row points at one
    // condition. Kind is nonzero only in two rows, both without a fast path; the other rows
    // without a fast path expect kind 0, which is the combination the draw pass warns about.
    const Case cases[] = {
        {"one cycle blends nothing", OneCycle, blender(1, 0, 1, 1, 0, 0, 0, 0, false), true, 0},
        {"copy", Copy, blender(1, 0, 1, 1, 1, 0, 1, 1, true), true, 0},
        {"fill", Fill, blender(1, 0, 1, 1, 1, 0, 1, 1, true), true, 0},
        {"one cycle forced, memory in P with B 1", OneCycle, blender(1, 0, 0, 1, 0, 0, 0, 0, true), false, 0},
        {"one cycle forced, memory with B 0", OneCycle, blender(1, 0, 0, 0, 0, 0, 0, 0, true), true, 0},
        {"one cycle forced, no memory", OneCycle, blender(2, 0, 0, 1, 0, 0, 0, 0, true), true, 0},
        {"two cycle, first cycle P 1 B 1 A 0", TwoCycle, blender(1, 0, 0, 1, 0, 0, 0, 0, false), false, 0},
        {"two cycle, first cycle A 3 is plain", TwoCycle, blender(1, 3, 0, 1, 0, 0, 0, 0, false), true, 0},
        {"two cycle forced, all zero", TwoCycle, blender(0, 0, 0, 0, 0, 0, 0, 0, true), true, 0},
        {"two cycle forced, memory in both M", TwoCycle, blender(0, 0, 1, 0, 0, 0, 1, 0, true), false, 1},
        {"two cycle forced, kind 2", TwoCycle, blender(2, 1, 1, 0, 0, 0, 1, 0, true), false, 2},
        {"two cycle forced, complex second cycle reading memory", TwoCycle,
         blender(0, 3, 0, 0, 1, 0, 2, 1, true), false, 0},
        {"two cycle forced, complex second cycle without memory", TwoCycle,
         blender(0, 3, 0, 0, 2, 0, 2, 1, true), true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cycle constant lies entirely in the upper half and the selectors in the lower half,
        // so the OR cannot mix them.
        const Lumo::BlenderAnalysis a = Lumo::analyzeBlender(c.cycle | c.low);
        EXPECT_EQ(a.fastPath, c.fast);
        EXPECT_EQ(a.kind, c.kind);
    }
}

// One row of the flag table. Setup runs on a driver that has a colour image but no draw yet, and
// has to issue at least one draw. Expected must lie inside mask, because the flags are masked
// before the comparison.
struct FlagsCase {
    const char* name;
    void (*setup)(FrameStateDriver&);
    uint32_t mask;
    uint32_t expected;
};

// The order matters: the flush turns pending triangles into a draw call, and the draw pass then
// fills that call's renderParams. A setup that drew nothing makes at(0) throw, which fails the
// test. Later draw calls are not looked at.
uint32_t flagsOfFirstDraw(FrameStateDriver& d) {
    d.fullSyncFlush();
    d.state.drawPass(0, 0);
    return d.drawCalls().at(0).renderParams.flags;
}

TEST(LumoDrawCompletion, RenderFlagsBits) {
    const FlagsCase cases[] = {
        {"screen triangles",
         [](FrameStateDriver& d) {
             // Of the four low bits, 1 and 3 are set and 0 and 2 are clear; with bit 27 the masked
             // value is 0x0800000A.
             d.projection(Lumo::Projection::Triangle);
             d.triangles(1);
         },
         0xF | (1u << 27), (1u << 1) | (1u << 3) | (1u << 27)},
        {"transformed: NoN, culling and smooth from the draw",
         [](FrameStateDriver& d) {
             d.projection(Lumo::Projection::Perspective);
             d.rsp().noN = 1;
             d.rsp().cullBothMask = 0x3000;
             d.rsp().smoothShadingMask = 0x200;
             // 0x1000 shares a bit with the cull mask 0x3000 but none with the smooth shading mask
             // 0x200. The low four bits come out as 0x6, so bit 3, set for the screen triangles
             // above, is clear here.
             d.geometryMode(0x1000);
             d.triangles(1);
         },
         0xF, (1u << 1) | (1u << 2)},
        {"rectangle one to one is not upscaled",
         [](FrameStateDriver& d) {
             d.projection(Lumo::Projection::Rectangle);
             d.rectangle();
             // The steps are written after rectangle() because they belong to the pending draw,
             // and a flush puts them back to 0. 1024 is one texel per pixel, and 0xFC00 as a
             // signed 16-bit value is -1024: a mirrored axis still counts as one to one.
             d.state.drawStatus.dsdx = 1024;
             d.state.drawStatus.dtdy = int16_t(0xFC00);
         },
         1u | (1u << 27), 1u},
        {"rectangle one to one with the upscale render flag",
         [](FrameStateDriver& d) {
             d.projection(Lumo::Projection::Rectangle);
             // Bit 0 of the extended flags overrides the one-to-one rule: the same kind of
             // rectangle that left bit 27 clear above now sets it.
             d.rdp().extendedFlags = 1;
             d.mark(Lumo::DrawAttribute::ExtendedRenderFlags);
             d.rectangle();
             d.state.drawStatus.dsdx = 1024;
             d.state.drawStatus.dtdy = 1024;
         },
         1u | (1u << 27), 1u | (1u << 27)},
        {"scaled rectangle is upscaled",
         [](FrameStateDriver& d) {
             d.projection(Lumo::Projection::Rectangle);
             d.rectangle();
             // 512 is half a texel per pixel, so S is stretched to twice its size while T stays
             // one to one. One scaled axis is enough to set bit 27.
             d.state.drawStatus.dsdx = 512;
             d.state.drawStatus.dtdy = 1024;
         },
         1u << 27, 1u << 27},
        {"linear filtering without three-point filtering",
         [](FrameStateDriver& d) {
             d.userConfig.threePointFiltering = false;
             d.triangles(1);
         },
         1u << 4, 1u << 4},
        {"filter override 1 with bilinear other mode",
         [](FrameStateDriver& d) {
             // The value 2 is filter override 1 placed just above the upscale flag in bit 0. With
             // this override the result follows the other mode's filter field: 2 at bit 12 sets
             // flag bit 4, and 0 in the next row leaves it clear.
             d.rdp().extendedFlags = 2;
             d.mark(Lumo::DrawAttribute::ExtendedRenderFlags);
             d.otherMode(2u << 12, 0);
             d.triangles(1);
         },
         1u << 4, 1u << 4},
        {"filter override 1 with point other mode",
         [](FrameStateDriver& d) {
             d.rdp().extendedFlags = 2;
             d.mark(Lumo::DrawAttribute::ExtendedRenderFlags);
             d.otherMode(0, 0);
             d.triangles(1);
         },
         1u << 4, 0},
        {"blend kind 1",
         [](FrameStateDriver& d) {
             // This is the blender of the analysis row with memory in both M selectors, drawn in
             // two-cycle mode. Its kind 1 is stored in bits 5-6, giving 0x20.
             d.otherMode(1u << 20, blender(0, 0, 1, 0, 0, 0, 1, 0, true));
             d.triangles(1);
         },
         3u << 5, 1u << 5},
        {"LOD scaling by the enhancement",
         [](FrameStateDriver& d) {
             d.enhancementConfig.texturesScaleLOD = true;
             // 0x10000 in the high word turns on texture LOD; the row pairs it with the
             // enhancement setting to get bit 28.
             d.otherMode(0x10000, 0);
             d.triangles(1);
         },
         1u << 28, 1u << 28},
        {"sample-count shift",
         [](FrameStateDriver& d) {
             // The shift fills the top two bits of the flags, so 2 becomes 0x80000000. A value
             // above 3 would not fit there.
             d.state.sampleCountShift = 2;
             d.triangles(1);
         },
         3u << 30, 2u << 30},
    };
    for (const FlagsCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameStateDriver d;
        d.colorImage(0x100000);
        c.setup(d);
        EXPECT_EQ(flagsOfFirstDraw(d) & c.mask, c.expected);
    }
}

// Builds a small tile whose clamp modes and masks are the interesting part. Coordinates are in
// quarter texels, so 60 is texel 15, and a mask of 4 repeats after 2^4 = 16 texels. At size 2 a
// row of 16 texels takes 32 bytes, which is the four 64-bit words in line.
Lumo::TileDescriptor tileOf(uint8_t cms, uint8_t cmt, uint8_t masks, uint8_t maskt, uint8_t siz = 2) {
    Lumo::TileDescriptor t;
    t.siz = siz;
    t.line = 4;
    t.cms = cms;
    t.cmt = cmt;
    t.masks = masks;
    t.maskt = maskt;
    t.lrs = t.lrt = 60;
    return t;
}

TEST(LumoDrawCompletion, RenderFlagsOfTiles) {
    // Covers bits 7-16 (the two LOD bits and four two-bit clamp modes) and bits 19-26 (the native
    // samplers). Bit 18, the texel 1 flag, is left out and checked separately.
    constexpr uint32_t TileBits = (0x3FFu << 7) | (0xFFu << 19);
    // Two-cycle draw reading texel 1 (first cycle A = 2): two tiles.
    auto twoTiles = [](FrameStateDriver& d, uint32_t lod) {
        d.combine(0x00200000u | (15u << 5) | (31u << 15) | 31u, 0xFF000000u | (7u << 15) | (7u << 6));
        // The LOD bit is ORed into the high word beside the two-cycle bit, so both blocks below
        // share one setup and differ just in LOD and in their tiles.
        d.otherMode((1u << 20) | lod, 0);
        d.texture(1, 0, 2);
    };
    {
        FrameStateDriver d;
        d.colorImage(0x100000);
        twoTiles(d, 0);
        d.tile(0, tileOf(2, 1, 4, 4));
        // Tile 1 has mask 0 in T, and its mode of 2 is what the flags report at bit 15. The four
        // modes 2, 1, 0, 2 are chosen so that swapping S with T or tile 0 with tile 1 changes a
        // checked value.
        d.tile(1, tileOf(0, 2, 4, 0));
        d.triangles(1);
        const uint32_t flags = flagsOfFirstDraw(d);
        EXPECT_EQ((flags >> 9) & 3, 2u);  // tile 0 cms
        EXPECT_EQ((flags >> 11) & 3, 1u); // tile 0 cmt
        EXPECT_EQ((flags >> 13) & 3, 0u); // tile 1 cms
        EXPECT_EQ((flags >> 15) & 3, 2u); // tile 1 cmt: mask 0 clamps
        EXPECT_EQ((flags >> 18) & 1, 1u); // texel 1
        EXPECT_EQ((flags >> 7) & 3, 0u);
        // The sampler index itself is not pinned down; nonzero is enough to show that native
        // samplers were chosen.
        EXPECT_NE((flags >> 19) & 0xFF, 0u); // native samplers
    }
    {
        // LOD tiles whose clamp modes differ: mixed, no per-tile bits.
        FrameStateDriver d;
        d.colorImage(0x100000);
        twoTiles(d, 0x10000);
        d.tile(0, tileOf(2, 2, 4, 4));
        d.tile(1, tileOf(0, 0, 4, 4));
        d.triangles(1);
        const uint32_t flags = flagsOfFirstDraw(d);
        // Bit 7 alone stands for the mixed case. The clamp modes and the native sampler bits must
        // be zero here, although tile 0 does clamp.
        EXPECT_EQ(flags & TileBits, 1u << 7);
    }
    {
        // No tiles: bits 7-16 and 19-26 clear.
        FrameStateDriver d;
        d.colorImage(0x100000);
        d.triangles(1);
        EXPECT_EQ(flagsOfFirstDraw(d) & TileBits, 0u);
    }
}

// Follows three draw calls through one draw pass: a two-cycle draw with an unusual blender, a fill
// rectangle and a plain one-cycle draw. They differ so that the face counters, the shader
// submissions and the warning each single out different calls.
TEST(LumoDrawCompletion, DrawPassFaceStartsShaderCacheAndBlenderWarning) {
    FrameStateDriver d;
    Lumo::RasterShaderCache cache(0, 1); // no compilation thread: submissions stay queued
    d.state.ext.rasterShaderCache = &cache;
    d.userConfig.developerMode = true;
    d.colorImage(0x100000);
    d.projection(Lumo::Projection::Perspective);
    d.otherMode(1u << 20, blender(1, 0, 0, 1, 0, 0, 0, 0, false)); // no fast path, kind 0
    d.triangles(2);
    d.projection(Lumo::Projection::Rectangle);
    d.otherMode(3u << 20, 0); // fill: never submitted
    d.rectangle();
    d.projection(Lumo::Projection::Perspective, 1);
    d.otherMode(0, 0);
    d.triangles(3);
    d.fullSyncFlush();
    // The arguments are the first free face positions, 100 for transformed draws and 40 for
    // screen-space ones. Different starts show which counter a call took its position from.
    d.state.drawPass(100, 40);
    const std::vector<Lumo::DrawCall> calls = d.drawCalls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].transformedFaceStart, 100u);
    EXPECT_EQ(calls[1].screenFaceStart, 40u);
    // Face starts count indices, three per triangle: 100 + 2 * 3 = 106. The rectangle in between
    // uses the screen counter and does not move this one.
    EXPECT_EQ(calls[2].transformedFaceStart, 106u);
    EXPECT_EQ(calls[0].interpolationEnabled, 1);
    EXPECT_EQ(calls[0].renderParams.omH, 1u << 20);
    // Two of the three calls are submitted, the fill rectangle being left out. It still gets its
    // entries in renderParams and rdpParams, which hold one per draw call.
    EXPECT_EQ(cache.submittedHashes.size(), 2u);
    EXPECT_EQ(d.workload().drawData.renderParams.size(), 3u);
    EXPECT_EQ(d.workload().drawData.rdpParams.size(), 3u);
    ASSERT_EQ(d.workload().warnings.size(), 1u);
    const Lumo::Warning& w = d.workload().warnings[0];
    EXPECT_EQ(w.kind, Lumo::Warning::DrawCall);
    EXPECT_EQ(w.message,
              "Unable to provide a fast rendering path for blender with non-standard behavior. The render "
              "mode might not be intentional.");
    // The warning carries the position of the call that caused it, here the very first draw. The
    // other two calls add none.
    EXPECT_EQ(w.pairIndex, 0u);
    EXPECT_EQ(w.projectionIndex, 0u);
    EXPECT_EQ(w.drawCallIndex, 0u);

    // Developer mode off: no warning record at all.
    FrameStateDriver quiet;
    // The same blender and cycle type as the first draw above, so the empty list can be put down
    // to developer mode alone.
    quiet.otherMode(1u << 20, blender(1, 0, 0, 1, 0, 0, 0, 0, false));
    quiet.triangles(1);
    quiet.fullSyncFlush();
    quiet.state.drawPass(0, 0);
    EXPECT_TRUE(quiet.workload().warnings.empty());
}

TEST(LumoDrawCompletion, TextureTilePassWarnsAndResizesUnboundedTiles) {
    // Both modes run the same draws, because the resizing of tiles must not depend on developer
    // mode; just the warnings do.
    for (const bool developer : {false, true}) {
        SCOPED_TRACE(developer ? "developer mode" : "developer mode off");
        FrameStateDriver d;
        d.userConfig.developerMode = developer;
        d.colorImage(0x100000);
        d.combine((31u << 15) | (15u << 5) | 1u, 0xFF000000u | (7u << 15) | (7u << 6)); // texel 0, one cycle
        d.otherMode(0, 0);
        // Tile 0: clamp in S with uls > lrs. Tile 1 (next draw): wraps in S without a mask in T but
        // clamps T over many rows: exceeds TMEM, yet the draw samples only a small part.
        Lumo::TileDescriptor clampBad = tileOf(2, 2, 4, 4);
        // In quarter texels the left edge is texel 10 and the right edge texel 5, with clamping on
        // in S. That is the condition the warning text describes.
        clampBad.uls = 40;
        clampBad.lrs = 20;
        d.tile(0, clampBad);
        d.texture(1, 0, 1);
        d.triangles(1);
        Lumo::TileDescriptor big = tileOf(0, 2, 0, 0);
        // 4096 by 64 texels of two bytes each are 512 KiB, far above the 4 KiB of TMEM, so the
        // draw marks the record as exceeding it.
        big.lrs = 4 * 4095; // 4096 texels wide
        big.lrt = 4 * 63;
        d.tile(0, big);
        d.triangles(1);
        // The record exists as soon as the triangles are drawn, before any flush. The reference is
        // kept across the flush and the tile pass, so the checks read what the pass wrote into it.
        Lumo::TextureTileRecord& r = d.workload().drawData.textureTiles.at(1);
        ASSERT_EQ(r.exceedsTMEM, 1);
        // The draw commands grew the bounds: S 0..31 texels, T 0..7 (10.2 units at shift 0: texels).
        r.minS = 0;
        r.maxS = 31;
        r.minT = 0;
        r.maxT = 7;
        r.sampleWidth = 0xFFFF; // unbounded
        d.fullSyncFlush();
        d.state.textureTilePass();
        // The sampled extent is maximum minus minimum, 31 - 0 and 7 - 0, not a texel count. Such
        // an area takes about 32 * 8 * 2 = 512 bytes, so the exceeds mark is cleared.
        EXPECT_EQ(r.sampleWidth, 31);
        EXPECT_EQ(r.sampleHeight, 7);
        EXPECT_EQ(r.exceedsTMEM, 0);
        const auto& warnings = d.workload().warnings;
        if (!developer) {
            EXPECT_TRUE(warnings.empty());
            continue;
        }
        // Tile 1 adds no warning although it started out larger than TMEM. The index 0 below is
        // the position of the badly clamped tile among the texture tile records.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].kind, Lumo::Warning::TextureTile);
        EXPECT_EQ(warnings[0].index, 0u);
        EXPECT_EQ(warnings[0].message,
                  "Texture tile #0: The tile uses horizontal clamp, but the left coordinate is a "
                  "higher value than the right coordinate. Only one column of pixels can be used.");
    }
}

TEST(LumoDrawCompletion, MaterialDefaultsAndPresets) {
    // The low words select the cases: 0xC00 is decal depth mode, 0x30 is depth compare with
    // update, and noDepth keeps its default.
    Lumo::DrawStatus decal, noDepth, depth;
    decal.otherModeLow = 0xC00;
    depth.otherModeLow = 0x30;
    // The 0.7 passed in does not reach the material when the second argument is false: the diffuse
    // mix below stays 0.
    const Lumo::Material d0 = Lumo::Material::defaults(decal, false, 0.7f);
    EXPECT_EQ(d0.depthOrderBias, 0.02f);
    EXPECT_EQ(d0.depthDecalBias, 0.02f);
    EXPECT_EQ(d0.selfLight[0], 0.0f);
    EXPECT_EQ(d0.lightGroupMaskBits, 0xFFFFFFFFu);
    EXPECT_EQ(d0.rspLightDiffuseMix, 0.0f);
    // Here the second argument is true and the draw has no depth bits. The material then lights
    // itself: self light 1, no light groups, and the diffuse mix takes the 0.7.
    const Lumo::Material d1 = Lumo::Material::defaults(noDepth, true, 0.7f);
    EXPECT_EQ(d1.selfLight[2], 1.0f);
    EXPECT_EQ(d1.lightGroupMaskBits, 0u);
    EXPECT_EQ(d1.rspLightDiffuseMix, 0.7f);
    EXPECT_EQ(d1.depthOrderBias, 0.0f);
    const Lumo::Material d2 = Lumo::Material::defaults(depth, false, 0);
    EXPECT_EQ(d2.uvDetailScale, 1.0f);
    EXPECT_EQ(d2.reflectionFresnelFactor, 1.0f);
    EXPECT_EQ(d2.specularColor[1], 0.5f);
    EXPECT_EQ(d2.specularExponent, 5.0f);
    EXPECT_EQ(d2.solidAlphaMultiplier, 1.0f);
    EXPECT_EQ(d2.shadowAlphaMultiplier, 1.0f);
    EXPECT_EQ(d2.shadowRayBias, 1.0f);
    EXPECT_EQ(d2.selfLight[0], 0.0f);
    EXPECT_EQ(d2.lightGroupMaskBits, 0xFFFFFFFFu);

    // Through the preset pass: the decal keeps its biases when a preset changes other fields.
    FrameStateDriver d;
    d.colorImage(0x100000);
    d.otherMode(0, 0xC00);
    d.triangles(1);
    d.fullSyncFlush();
    Lumo::PresetMaterial rough;
    rough.description.roughnessFactor = 0.25f;
    // The mask names the fields a preset overrides. With roughness alone in it, the rest of the
    // description is ignored and the decal biases of 0.02 survive.
    rough.description.enabledAttributes = Lumo::MaterialAttribute::RoughnessFactor;
    rough.interpolationEnabled = false;
    d.state.materialLibrary.presets["rough"] = rough;
    // The draw call preset refers to the material by its name in the other library. It has no
    // condition set here and still applies to the draw.
    d.state.drawCallLibrary.presets["all"].materialPresetName = "rough";
    d.state.presetPass();
    ASSERT_EQ(d.workload().drawData.drawInstances.size(), 1u);
    Lumo::Material stored;
    // The instance data is kept as raw bytes, so it is copied into a Material before its fields
    // are read.
    std::memcpy(&stored, d.workload().drawData.drawInstances[0].data(), sizeof(stored));
    EXPECT_EQ(stored.roughnessFactor, 0.25f);
    EXPECT_EQ(stored.depthOrderBias, 0.02f);
    EXPECT_EQ(stored.depthDecalBias, 0.02f);
    EXPECT_EQ(d.drawCalls()[0].interpolationEnabled, 0);
    // The draw call and the instance data must hold the same material byte for byte, so a preset
    // has to reach both.
    EXPECT_EQ(std::memcmp(d.drawCalls()[0].status.material, &stored, sizeof(stored)), 0);
}

// The light comes from the heaviest accumulator entry: its colour sum is divided by its weight and
// scaled by 1.5, and its direction is normalised and scaled by 25000. Both divisions can meet a
// zero, and the rows cover each of those.
TEST(LumoDrawCompletion, EstimatedLightsNeverCarryNaN) {
    struct Case {
        const char* name;
        std::vector<Lumo::Projection::LightEntry> entries;
        float color[3];
        float direction[3];
    };
    auto entry = [](float dx, float dy, float dz, float r, float g, float b, float w) {
        Lumo::Projection::LightEntry e;
        e.direction[0] = dx, e.direction[1] = dy, e.direction[2] = dz;
        e.colorSum[0] = r, e.colorSum[1] = g, e.colorSum[2] = b;
        e.weight = w;
        return e;
    };
    const float s = 1.0f / std::sqrt(2.0f);
    // For the heaviest entry, (2, 1, 0) / 2 * 1.5 gives (1.5, 0.75, 0). Weight 0 must give black
    // instead of 0 / 0. Without a usable direction the fallback (0.5, 1, 0) is taken as it is, not
    // normalised, which puts the light at (12500, 25000, 0).
    const Case cases[] = {
        {"no entry", {}, {0.8f, 0.7f, 0.6f}, {0.5f, 1.0f, 0.0f}},
        {"heaviest entry, normalised",
         {entry(0, 0, 1, 0.1f, 0, 0, 0.1f), entry(1, 1, 0, 2, 1, 0, 2)},
         {1.5f, 0.75f, 0},
         {s, s, 0}},
        {"first on a tie",
         {entry(0, 0, 1, 1, 1, 1, 1), entry(1, 0, 0, 0, 0, 0, 1)},
         {1.5f, 1.5f, 1.5f},
         {0, 0, 1}},
        {"black light", {entry(0, 1, 0, 0, 0, 0, 0)}, {0, 0, 0}, {0, 1, 0}},
        {"zero direction", {entry(0, 0, 0, 1, 1, 1, 1)}, {1.5f, 1.5f, 1.5f}, {0.5f, 1.0f, 0.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lumo::Projection projection;
        projection.lightAccumulator = c.entries;
        const Lumo::Projection::Light light = Lumo::estimateLight(projection, 1.5f, 25000.0f);
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(std::isnan(light.color[i]));
            EXPECT_FALSE(std::isnan(light.position[i]));
            EXPECT_NEAR(light.color[i], c.color[i], 1e-5f);
            // The tolerance is wider than for colours because neighbouring float values near 25000
            // are already about 0.002 apart.
            EXPECT_NEAR(light.position[i], c.direction[i] * 25000.0f, 0.01f);
        }
    }

    // The preset pass adds it to perspective projections when estimation is on.
    FrameStateDriver d;
    d.state.estimateLights = true;
    d.colorImage(0x100000);
    d.projection(Lumo::Projection::Perspective);
    d.triangles(1);
    d.projection(Lumo::Projection::Rectangle);
    d.rectangle();
    d.fullSyncFlush();
    d.state.presetPass();
    // No light was fed to the driver, so the accumulator is empty and the fallback light is the
    // one added. The rectangle projection of the same pair gets none.
    EXPECT_EQ(d.workload().fbPairs[0].projections[0].lightCount, 1u);
    EXPECT_EQ(d.workload().fbPairs[0].projections[1].lightCount, 0u);
}

} // namespace
