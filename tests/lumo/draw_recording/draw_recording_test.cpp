// Raster draw recording on the recording device: the pure placement functions, the instances
// preparePass makes of a pair's draw calls, and the commands recordPass records (a golden log of
// both texture forms).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Lumo/color_conversion.h"
#include "renderer_fixture.h"

namespace {

using namespace varnel;
using Lumo::FixedRect;
using Lumo::float2;
using Lumo::FramebufferRenderer;
using Lumo::Projection;
using lumo_test::RendererFixture;

// An origin of 0x800 means no origin. The Anchors cases show what that gives: the anchor becomes
// half the width, 160 for 320, and 0xFFFF gives the same.
constexpr uint16_t None = 0x800;
// Bits for the first argument of RendererFixture::draw, to be ORed together. ZDecal sets both bits
// of a two-bit field, so it goes on top of ZCompare rather than in its place.
constexpr uint32_t ZCompare = 0x10, ZUpdate = 0x20, ZDecal = 3u << 10, ZSourcePrim = 0x4, KeepAlpha = 0x100;
// Values for the second argument of RendererFixture::draw. Both sit in the same two-bit field at
// bit 20, so a draw takes one or the other; ORing them would just give FillCycle.
constexpr uint32_t FillCycle = 3u << 20, CopyCycle = 2u << 20;

// Searching backwards from position 0 can match only at the very start of a line, so this is a
// prefix test. A short prefix such as "draw" therefore counts any command whose name begins with
// it.
size_t countLines(const std::vector<std::string>& lines, const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : lines)
        n += line.rfind(prefix, 0) == 0;
    return n;
}

// Gives the edges as "left,top,right,bottom", not as a position and a size. The expected strings
// in the tests and the scissor lines of the golden logs depend on this order.
std::string rectText(const RenderRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// An origin is scaled to the width in 1024ths, then blended with the centre by the weight. Origin
// 0 at weight 0.5 gives 0 x 0.5 + 160 x 0.5 = 80. Both functions must agree except in rounding, so
// one table serves both.
TEST(LumoDrawRecording, Anchors) {
    struct Case {
        uint16_t origin;
        float weight;
        float floatAnchor;
        int32_t intAnchor;
    };
    // The last row fixes where the rounding happens. 1023 x 320 / 1024 is cut to 319 first, then
    // 319 x 0.25 + 160 x 0.75 = 199.75, which the integer anchor rounds to 200. Scaling in
    // floating point would have given about 199.92 instead.
    const Case cases[] = {
        {None, 1.0f, 160.0f, 160}, {0xFFFF, 1.0f, 160.0f, 160}, {0, 1.0f, 0.0f, 0},
        {1024, 1.0f, 320.0f, 320}, {512, 1.0f, 160.0f, 160},    {0x7FF, 1.0f, 639.0f, 639},
        {0, 0.5f, 80.0f, 80},      {1023, 0.25f, 199.75f, 200}, // 1023 x 320 / 1024 = 319 (integer)
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(FramebufferRenderer::floatAnchor(c.origin, 320, c.weight), c.floatAnchor) << c.origin;
        EXPECT_EQ(FramebufferRenderer::intAnchor(c.origin, 320, c.weight), c.intAnchor) << c.origin;
    }
    // W / 2 is an integer division without an origin for the integer anchor only.
    EXPECT_EQ(FramebufferRenderer::intAnchor(None, 321, 1.0f), 160);
    // An odd width is needed to tell the two apart: with 320 both centres would be 160.
    EXPECT_FLOAT_EQ(FramebufferRenderer::floatAnchor(None, 321, 1.0f), 160.5f);
}

// Rectangles are in quarter pixels, so the 1280 x 960 screen stands for 320 x 240. The result is
// in target pixels, after the scale, the aspect factor and the anchors of both edges have been
// applied.
TEST(LumoDrawRecording, ScissorFromRect) {
    // With scale (4, 3) and factor 0.75 the content is 320 x 4 x 0.75 = 960 wide. Centred on 320 x
    // 4 / 2 = 640 it runs from 160 to 1120, as in the second case below.
    const FixedRect screen(0, 0, 1280, 960);
    struct Case {
        FixedRect rect;
        float2 scale;
        int32_t misalignment;
        uint16_t left, right;
        float h;
        const char* expected;
    };
    // In the row with edges rounded up, 1 / 4 becomes pixel 1 and 6 / 4 becomes pixel 2 before the
    // scale of 2 is applied, hence 2 and 4. Rounding after scaling would give other edges, so the
    // order matters.
    const Case cases[] = {
        {screen, {3, 3}, 0, None, None, 1.0f, "0,0,960,720"},
        {screen, {4, 3}, 0, None, None, 0.75f, "160,0,1120,720"},
        {screen, {4, 3}, 0, 0, 1024, 0.75f, "0,0,1278,720"}, // right = 1280 - (0 + 1280 mod 3)
        {FixedRect(), {4, 3}, 0, None, None, 1.0f, "0,0,0,0"},
        {FixedRect(10, 10, 5, 20), {1, 1}, 0, None, None, 1.0f, "0,0,0,0"}, // null
        {FixedRect(1, 1, 6, 7), {2, 2}, 0, None, None, 1.0f, "2,2,4,4"},    // edges rounded up
        {screen, {4, 3}, 1, 0, None, 0.75f, "-1,0,1120,720"},               // the snap may go below 0
        // A scale below 0.5 rounds to a divisor of 0: the snap divides by 1 instead.
        {screen, {0.4f, 0.4f}, 0, 0, 1024, 1.0f, "0,0,128,96"},
    };
    for (const Case& c : cases) {
        // The sixth and seventh arguments are origins for the left and right edges separately, so
        // one edge can be anchored while the other stays centred, as in the misalignment case with
        // its right edge at 1120.
        const RenderRect r = FramebufferRenderer::scissorFromRect(c.rect, c.scale, 320, c.misalignment,
                                                                  c.left, c.right, c.h, 1.0f);
        EXPECT_EQ(rectText(r), c.expected) << c.expected;
    }
}

// The viewport must land where the scissor of the same rectangle does, so the first check repeats
// the centred case of ScissorFromRect: x = 160 and width 960. The depth range stays 0 to 1.
TEST(LumoDrawRecording, ViewportFromRectAndTheAspectAdjustment) {
    const RenderViewport v = FramebufferRenderer::viewportFromRect(FixedRect(0, 0, 1280, 960), {4, 3}, 320,
                                                                   0.0f, None, None, 0.75f, 1.0f);
    EXPECT_EQ(v.x, 160.0f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_EQ(v.width, 960.0f);
    EXPECT_EQ(v.height, 720.0f);
    EXPECT_EQ(v.minDepth, 0.0f);
    EXPECT_EQ(v.maxDepth, 1.0f);
    // Origins snap to the vertical scale and take the misalignment.
    const RenderViewport o = FramebufferRenderer::viewportFromRect(FixedRect(0, 0, 1280, 960), {4, 3}, 320,
                                                                   1.0f, 0, 1024, 0.75f, 1.0f);
    // Left origin 0 puts the edge at 0, which is already a multiple of 3, and the misalignment of
    // 1 then moves it to -1. A negative x is kept here, not clamped.
    EXPECT_EQ(o.x, -1.0f);
    // The right edge is 1280 - 2 - 1 = 1277 and the left one -1, so the width is 1278. The
    // misalignment moves both edges and cancels out; only the snap makes the viewport narrower.
    EXPECT_EQ(o.width, 1280.0f - 2.0f - (-1.0f) - 1.0f); // x1 = 1280 - fmod(1280, 3) - 1

    // The factor is source / target = (4 / 3) / (16 / 9) = 0.75, and it applies only to areas
    // shaped roughly like the source. Other areas get 1 and are not narrowed.
    const float source = 4.0f / 3.0f, target = 16.0f / 9.0f;
    struct Case {
        FixedRect area;
        float expected;
    };
    // The limit itself is outside the range: 1408 / 960 is 1.1 times 4 / 3 and already gets 1. The
    // zero-height and null areas must also give 1, since they have no usable aspect ratio.
    const Case cases[] = {
        {FixedRect(0, 0, 1280, 960), 0.75f},
        {FixedRect(0, 0, 1280 * 1.09, 960), 0.75f}, // within 10 %
        {FixedRect(0, 0, 1280 * 1.1, 960), 1.0f},   // off by 10 %
        {FixedRect(0, 0, 1280, 0), 1.0f},           // no height
        {FixedRect(), 1.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(FramebufferRenderer::aspectAdjustment(c.area, source, target), c.expected)
            << c.area.lrx;
    }
}

// A pair can reach preparePass with no draws at all. The pass must still get its parameter buffer
// and a viewport covering the whole target, while its list of groups stays empty.
TEST(LumoDrawRecording, PassConstantsAndAPairWithoutProjections) {
    RendererFixture f;
    f.addPair();
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    FramebufferRenderer::DrawParams p = f.params();
    // The scale and the target size are chosen to fit each other: 1280 / 4 = 320 and 720 / 3 =
    // 240, the resolution expected in the buffer below. Change them together.
    p.resolutionScale = {4, 3};
    p.targetWidth = 1280;
    p.targetHeight = 720;
    p.horizontalMisalignment = 2.0f;
    f.renderer->preparePass(p);
    ASSERT_EQ(f.renderer->passCount, 1u);
    const FramebufferRenderer::Pass& pass = f.renderer->passes[0];
    EXPECT_TRUE(pass.groups.empty());
    EXPECT_EQ(pass.viewport.width, 1280.0f);
    EXPECT_EQ(pass.viewport.height, 720.0f);
    // The mapped bytes can be read back only through the recording class, so the cast must succeed
    // before the buffer's memory is used.
    auto* buffer = dynamic_cast<lumo_test::RecordingBuffer*>(pass.framebufferParamsBuffer.get());
    ASSERT_NE(buffer, nullptr);
    Lumo::FramebufferParams params;
    // Copies the raw bytes into the structure the parameters are declared with, so the checks also
    // cover the layout written to the buffer and not just the values.
    std::memcpy(&params, buffer->memory.data(), sizeof(params));
    EXPECT_EQ(params.resolution[0], 320.0f);
    EXPECT_EQ(params.resolution[1], 240.0f);
    EXPECT_EQ(params.resolutionScale[0], 4.0f);
    EXPECT_EQ(params.horizontalMisalignment, 2.0f);
}

// When the parameter buffer cannot be mapped, preparePass must return normally, print exactly one
// line and count the failure, instead of writing through a pointer it did not get.
TEST(LumoDrawRecording, AFailedParameterMapIsSkippedWithOneLine) {
    RendererFixture f;
    f.addPair();
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    // Switched on after begin, so that the failure meets preparePass and not the setup of the
    // frame. It is switched off again right after the call.
    f.device.failMaps = true;
    testing::internal::CaptureStderr();
    f.renderer->preparePass(f.params());
    const std::string err = testing::internal::GetCapturedStderr();
    f.device.failMaps = false;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(f.renderer->skipped.failedParamsWrites, 1u);
}

// Two projections hold two draws each. Limit 1 stops inside the first, limit 3 inside the second,
// 0 before any draw, and 100 lies beyond the total of 4.
TEST(LumoDrawRecording, TheDrawCallLimitStopsInsideAProjection) {
    for (uint32_t limit : {0u, 1u, 3u, 100u}) {
        RendererFixture f;
        Lumo::FramebufferPair& pair = f.addPair();
        const uint32_t t = f.addViewport();
        for (int i = 0; i < 2; ++i)
            f.add(pair, Projection::Perspective, t, RendererFixture::draw(ZCompare, 0));
        for (int i = 0; i < 2; ++i)
            f.add(pair, Projection::Rectangle, 0, RendererFixture::draw(0, 0));
        f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
        FramebufferRenderer::DrawParams p = f.params();
        p.maxDrawCalls = limit;
        f.renderer->preparePass(p);
        EXPECT_EQ(f.renderer->instances.size(), std::min(limit, 4u)) << limit;
        // Instances and render indices must stay the same length, also when the limit cuts a
        // projection short.
        EXPECT_EQ(f.renderer->renderIndices.size(), std::min(limit, 4u)) << limit;
        // Both projections end up in one group here, so the count is 1 for limit 3 and 100 alike.
        // With limit 0 no group may be opened, or the pass would hold an empty one.
        EXPECT_EQ(f.renderer->passes[0].groups.size(), limit == 0 ? 0u : 1u);
    }
}

// A marker of kind 1 opens a block and one of kind 2 closes it. The draws between them read their
// indices from the output of the block's test, so each needs a place there, and the blocks must
// not overlap.
TEST(LumoDrawRecording, TestZBlocksTakeConsecutiveOutputRanges) {
    RendererFixture f;
    Lumo::FramebufferPair& pair = f.addPair();
    const uint32_t t = f.addViewport();
    auto marker = [&](uint8_t kind, uint32_t face) {
        Lumo::DrawCall d = RendererFixture::draw(ZCompare | ZUpdate, 0, 1);
        d.status.extendedDrawMode = kind;
        // The parameter is the vertex whose depth is tested. It comes back as testZ.vertexIndex of
        // the opening marker's instance.
        d.status.extendedParameter = 42;
        d.transformedFaceStart = face;
        f.add(pair, Projection::Perspective, t, d);
    };
    auto inside = [&](uint32_t triangles, uint32_t face) {
        Lumo::DrawCall d = RendererFixture::draw(ZCompare | ZUpdate, 0, triangles);
        d.transformedFaceStart = face;
        f.add(pair, Projection::Perspective, t, d);
    };
    // The faces of the inner draws follow one another without a gap: 2 triangles from index 3 end
    // at 9, and 1 triangle from 9 ends at 12. One start and one count can therefore describe the
    // whole source range.
    marker(1, 0);
    inside(2, 3);
    inside(1, 9);
    marker(2, 12);
    inside(5, 15); // outside any block
    marker(1, 30);
    inside(4, 33);
    marker(2, 45);
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    f.renderer->preparePass(f.params());
    const auto& in = f.renderer->instances;
    // Eight draws give eight instances: markers keep their slots instead of being dropped, the
    // opening one as TestZ and the closing one as Empty. Instance i therefore still belongs to
    // draw i.
    ASSERT_EQ(in.size(), 8u);
    EXPECT_EQ(in[0].type, FramebufferRenderer::TestZ);
    EXPECT_EQ(in[0].testZ.srcIndexStart, 3u);
    EXPECT_EQ(in[0].testZ.dstIndexStart, 0u);
    // 2 + 1 triangles make 9 indices. The single triangles of the two markers are not included.
    EXPECT_EQ(in[0].testZ.indexCount, 9u);
    EXPECT_EQ(in[0].testZ.vertexIndex, 42u);
    EXPECT_EQ(in[1].first, 0u);
    EXPECT_EQ(in[1].flags & FramebufferRenderer::FlagTestZ, FramebufferRenderer::FlagTestZ);
    // The second inner draw starts after the 2 x 3 indices of the first, counted in the output and
    // no longer in its own source at 9.
    EXPECT_EQ(in[2].first, 6u);
    EXPECT_EQ(in[3].type, FramebufferRenderer::Empty);
    // A draw outside the blocks keeps its own face start and must not carry the flag, since no
    // test writes indices for it.
    EXPECT_EQ(in[4].first, 15u);
    EXPECT_EQ(in[4].flags & FramebufferRenderer::FlagTestZ, 0);
    EXPECT_EQ(in[5].testZ.dstIndexStart, 9u); // the first block's index count
    EXPECT_EQ(in[5].testZ.indexCount, 12u);
    // The second block's only draw starts where the block does, at 9, which shows that offsets run
    // on through the whole pass and do not start again with each block.
    EXPECT_EQ(in[6].first, 9u);
}

// A full-width viewport without an origin fills the wide target. With an origin it is squeezed to
// the content's width and moved towards that side, by a scale and an offset on the screen
// position.
TEST(LumoDrawRecording, FullWidthViewportsStretchAndOriginsCompressAndShift) {
    struct Case {
        uint16_t origin;
        float sx;
        float offsetX;
    };
    // Target 16:9 at scale (4, 3): vpW = 1280, contentW = 960, pillar = 160, widthRatio 0.75.
    const float pillar = 160.0f, halfW = 640.0f, vpW = 1280.0f;
    // Origin 0 shifts by -160 / 640 = -0.25 and origin 1024 by (320 - 160) / 640 = +0.25. With a
    // scale of 0.75 the content then spans -1 to 0.5 or -0.5 to 1, touching the left or the right
    // edge. The added 1 / 1280 is half a pixel, because the full width counts as 2.
    const Case cases[] = {
        {None, 1.0f, 1.0f / vpW},
        {0, 0.75f, ((0.0f - pillar) / halfW) + 1.0f / vpW},
        {1024, 0.75f, ((1024.0f * pillar / 512.0f) - pillar) / halfW + 1.0f / vpW},
    };
    for (const Case& c : cases) {
        RendererFixture f;
        Lumo::FramebufferPair& pair = f.addPair();
        const uint32_t t = f.addViewport(c.origin);
        f.add(pair, Projection::Perspective, t, RendererFixture::draw(ZCompare, 0));
        f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
        FramebufferRenderer::DrawParams p = f.params();
        p.resolutionScale = {4, 3};
        p.targetWidth = 1280;
        p.targetHeight = 720;
        p.targetAspectRatio = 16.0f / 9.0f;
        f.renderer->preparePass(p);
        ASSERT_EQ(f.renderer->instances.size(), 1u);
        const auto& in = f.renderer->instances[0];
        EXPECT_FLOAT_EQ(in.screenScale.x, c.sx) << c.origin;
        EXPECT_FLOAT_EQ(in.screenScale.y, 1.0f);
        EXPECT_FLOAT_EQ(in.screenOffset.x, c.offsetX) << c.origin;
        // The half pixel is applied vertically too, with the opposite sign: 1 / 720 of a height
        // that counts as 2.
        EXPECT_FLOAT_EQ(in.screenOffset.y, -1.0f / 720.0f);
    }
}

// The same fill value is read in different ways: as four bytes for siz 3, as 16-bit colour for siz
// 2, and as depth in the first component when the target holds depth. A non-zero highlight colour
// replaces it.
TEST(LumoDrawRecording, FillsTakeTheirColourFromTheTargetKind) {
    struct Case {
        uint8_t siz;
        bool color;
        uint32_t highlight;
        uint32_t fill;
        std::array<float, 4> expected;
    };
    // 0x07C1 has its five green bits and its alpha bit set, which gives opaque green. In the third
    // row 0xF801 alone would be red, but the highlight 0x0000FFFF, read as four bytes, wins and
    // gives opaque blue.
    const Case cases[] = {
        {3, true, 0, 0xFF000080, {1.0f, 0.0f, 0.0f, 128.0f / 255.0f}},
        {2, true, 0, 0xFFFF07C1, {0.0f, 1.0f, 0.0f, 1.0f}}, // the low 16 bits as RGBA5551
        {2, true, 0x0000FFFF, 0xF801, {0.0f, 0.0f, 1.0f, 1.0f}},
        {2, false, 0, 0x0000, {Lumo::depth16ToFloat(0), 0, 0, 0}},
        {2, false, 0, 0xFFFC, {Lumo::depth16ToFloat(0xFFFC), 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RendererFixture f(false, c.color);
        Lumo::FramebufferPair& pair = f.addPair(c.siz);
        Lumo::DrawCall d = RendererFixture::draw(0, FillCycle);
        d.status.fillColor = c.fill;
        d.status.highlightColor = c.highlight;
        d.status.rectangle = FixedRect(40, 40, 200, 120);
        f.add(pair, Projection::Rectangle, 0, d);
        f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
        f.renderer->preparePass(f.params());
        const auto& in = f.renderer->instances[0];
        EXPECT_EQ(in.type, FramebufferRenderer::Fill);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(in.clearColor[i], c.expected[i], 1e-6) << std::hex << c.fill << " " << i;
        // The rectangle is in quarter pixels and the scale is 1 here: 40, 40, 200, 120 becomes 10,
        // 10, 50, 30. The last two are edges, not a size.
        EXPECT_EQ(in.clearRect[0], 10);
        EXPECT_EQ(in.clearRect[1], 10);
        EXPECT_EQ(in.clearRect[2], 50);
        EXPECT_EQ(in.clearRect[3], 30);
    }
}

// The pipeline of a draw: the ubershader variant of its depth and alpha state, and never null.
TEST(LumoDrawRecording, PipelinesFallBackToTheUbershaderAndNullOnesAreSkipped) {
    // The variant is a sum of bits: 1 for the depth test, 2 for the depth write and 4 for
    // KeepAlpha. All three give 7, and copy mode takes the two depth bits away again, which leaves
    // 4.
    struct Case {
        uint32_t omL, omH;
        uint32_t variant;
    };
    const Case cases[] = {
        {0, 0, 0},
        {ZCompare, 0, 1},
        {ZCompare | ZDecal, 0, 0}, // decal: no depth test in the fixed function
        {ZUpdate, 0, 2},
        {ZCompare | ZUpdate | KeepAlpha, 0, 7},
        {ZCompare | ZUpdate | KeepAlpha, CopyCycle, 4}, // copy mode: no depth
    };
    RendererFixture f;
    Lumo::FramebufferPair& pair = f.addPair();
    // One draw per row, added in table order, so that instance i can be checked against row i.
    for (const Case& c : cases)
        f.add(pair, Projection::Rectangle, 0, RendererFixture::draw(c.omL, c.omH));
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    f.renderer->preparePass(f.params());
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(f.renderer->instances[i].pipeline, f.cache->uber->pipelines[cases[i].variant].get()) << i;
    }
    // A variant that failed to build: the draw is skipped and counted, never bound.
    f.cache->uber->pipelines[1].reset();
    // The pass has to be prepared again because each instance stores a pointer to its pipeline.
    // Recording the old pass would still use the pointer to the one just destroyed.
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    f.renderer->preparePass(f.params());
    f.list().pipelines.clear();
    f.renderer->recordPass(f.worker.get(), 0);
    EXPECT_EQ(f.renderer->skipped.nullPipelines, 1u);
    for (const RenderPipeline* p : f.list().pipelines)
        EXPECT_NE(p, nullptr);
}

// Without a colour target a fill still has an effect, as a depth clear. An ordinary draw is
// skipped and counted, even though this one asks for a depth write, and not even the pipeline
// layout may be set for it.
TEST(LumoDrawRecording, ADepthOnlyPassRecordsOnlyItsFills) {
    RendererFixture f(false, false);
    Lumo::FramebufferPair& pair = f.addPair();
    Lumo::DrawCall fill = RendererFixture::draw(0, FillCycle);
    fill.status.fillColor = 0xFFFC;
    f.add(pair, Projection::Rectangle, 0, fill);
    f.add(pair, Projection::Rectangle, 0, RendererFixture::draw(ZCompare | ZUpdate, 0));
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    f.renderer->preparePass(f.params());
    // Throws away what begin and preparePass logged, so that the counts below cover recordPass
    // alone.
    f.device.log.take();
    f.renderer->recordPass(f.worker.get(), 0);
    const std::vector<std::string> lines = f.device.log.take();
    EXPECT_EQ(countLines(lines, "clearDepth 0"), 1u); // the whole target: no rectangle
    EXPECT_EQ(countLines(lines, "draw"), 0u);
    EXPECT_EQ(countLines(lines, "setGraphicsPipelineLayout"), 0u);
    EXPECT_EQ(f.renderer->skipped.depthOnlyDraws, 1u);
}

// The target is 320 x 240 at scale 1. Whatever is left of a rectangle after clamping is recorded.
// One with nothing left is dropped and counted, separately for clears and for scissors.
TEST(LumoDrawRecording, ScissorsAndClearsAreClampedToTheTarget) {
    RendererFixture f;
    Lumo::FramebufferPair& pair = f.addPair();
    // A fill reaching past the target, one entirely outside, and draws with scissors partly and
    // wholly outside (a left origin with misalignment gives a negative left edge).
    Lumo::DrawCall fill = RendererFixture::draw(0, FillCycle);
    fill.status.rectangle = FixedRect(-400, -400, 2000, 480);
    f.add(pair, Projection::Rectangle, 0, fill);
    Lumo::DrawCall outside = RendererFixture::draw(0, FillCycle);
    // Begins at 1400 / 4 = 350, to the right of the target's edge at 320, so no part of it
    // remains.
    outside.status.rectangle = FixedRect(1400, 0, 1600, 100);
    f.add(pair, Projection::Rectangle, 0, outside);
    Lumo::DrawCall partly = RendererFixture::draw(0, 0);
    partly.status.scissor = FixedRect(-40, 0, 2000, 400);
    f.add(pair, Projection::Triangle, 0, partly);
    Lumo::DrawCall gone = RendererFixture::draw(0, 0);
    gone.status.scissor = FixedRect(2000, 0, 2400, 400);
    f.add(pair, Projection::Triangle, 0, gone);
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    f.renderer->preparePass(f.params());
    f.renderer->recordPass(f.worker.get(), 0);
    for (const RenderRect& r : f.list().scissors) {
        EXPECT_GE(r.left, 0);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.right, 320);
        EXPECT_LE(r.bottom, 240);
    }
    // The loop above would also pass on an empty list. This count makes sure that the partly
    // visible draw did set its scissor, clamped from -10..500 to 0..320.
    ASSERT_EQ(f.list().scissors.size(), 1u);
    EXPECT_EQ(rectText(f.list().scissors[0]), "0,0,320,100");
    EXPECT_EQ(f.list().colorClears.size(), 1u);
    EXPECT_EQ(f.renderer->skipped.emptyClears, 1u);
    EXPECT_EQ(f.renderer->skipped.emptyScissors, 1u);
}

// The golden command log of one pass: triangles, a decal switch and back, a test-Z block and fills,
// in each texture form. Set LUMO_UPDATE_GOLDEN=1 to rewrite the files.
std::vector<std::string> goldenPass(bool descriptorIndexing) {
    RendererFixture f(descriptorIndexing);
    Lumo::FramebufferPair& pair = f.addPair();
    const uint32_t t = f.addViewport();
    Lumo::DrawCall fill = RendererFixture::draw(0, FillCycle);
    fill.status.fillColor = 0x07C1;
    f.add(pair, Projection::Rectangle, 0, fill);
    Lumo::DrawCall part = RendererFixture::draw(0, FillCycle);
    part.status.rectangle = FixedRect(40, 40, 200, 120);
    f.add(pair, Projection::Rectangle, 0, part);
    // The face starts of the mesh draws follow one another: 12 triangles take indices 0 to 35, the
    // decal begins at 36, the next draw at 42, the opening marker at 48 and the inner draw at 51.
    // When changing a triangle count, move the starts after it.
    Lumo::DrawCall mesh = RendererFixture::draw(ZCompare | ZUpdate, 0, 12);
    mesh.status.firstTileIndex = 0;
    mesh.status.tileCount = 1;
    f.add(pair, Projection::Perspective, t, mesh);
    Lumo::DrawCall decal = RendererFixture::draw(ZCompare | ZDecal, 0);
    decal.transformedFaceStart = 36;
    f.add(pair, Projection::Perspective, t, decal);
    // Takes its depth from primDepth instead of the vertices. It also follows the decal draw with
    // normal depth state, so the log shows the switch back.
    Lumo::DrawCall fixed = RendererFixture::draw(ZCompare | ZUpdate | ZSourcePrim, 0);
    fixed.status.primDepth = {0.25f, 0.0f};
    fixed.transformedFaceStart = 42;
    f.add(pair, Projection::Perspective, t, fixed);
    Lumo::DrawCall open = RendererFixture::draw(ZCompare | ZUpdate, 0, 1);
    open.status.extendedDrawMode = 1;
    open.transformedFaceStart = 48;
    f.add(pair, Projection::Perspective, t, open);
    Lumo::DrawCall inside = RendererFixture::draw(ZCompare | ZUpdate, 0);
    inside.transformedFaceStart = 51;
    f.add(pair, Projection::Perspective, t, inside);
    Lumo::DrawCall close = RendererFixture::draw(ZCompare | ZUpdate, 0, 1);
    close.status.extendedDrawMode = 2;
    f.add(pair, Projection::Perspective, t, close);
    Lumo::DrawCall rect = RendererFixture::draw(0, 2u << 6); // noise dither: drawn again with the noise
    rect.status.rectangle = FixedRect(0, 0, 400, 400);
    rect.status.firstTileIndex = 0;
    rect.status.tileCount = 1;
    f.add(pair, Projection::Rectangle, 0, rect);
    // Tile 0 must resolve to a real texture: its hash 0x77 leads to index 0 in the table, where
    // the snapshot holds the texture created below. Otherwise the draws with tiles would record
    // placeholders.
    f.workload->drawData.textureTiles.assign(1, Lumo::TextureTileRecord{});
    f.workload->drawData.textureTiles[0].used = 1;
    f.workload->drawData.textureTiles[0].hashOrCopyId = 0x77;
    Lumo::Texture texture;
    texture.texture = f.device.createTexture(RenderTextureDesc());
    f.table.snapshot.textures = {&texture};
    f.table.snapshot.versions = {1};
    f.table.snapshot.mapVersion = 1;
    f.table.uses[0x77].index = 0;
    f.workload->drawData.gpuTiles.assign(1, Lumo::GPUTile{});
    // Sized to cover the face ranges above, the last of which ends at 57.
    f.workload->drawData.worldIndices.assign(64, 0);
    // The one inner draw has 2 triangles, so the block writes 6 indices. The count is set before
    // prepareOutputBuffers makes the buffers.
    f.workload->testZIndexCount = 6;
    f.workload->prepareOutputBuffers(f.worker.get());

    // The order is that of a frame: the snapshot comes first because tiles and texture sets are
    // resolved from it, and the upload comes last, after the instances and tile records it sends
    // have been filled in.
    f.renderer->snapshotTextureCache(&f.table);
    f.renderer->begin(f.worker.get(), false, f.multisampling, 1.0f);
    FramebufferRenderer::DrawParams p = f.params();
    p.postBlendNoise = true;
    f.renderer->preparePass(p);
    f.renderer->fillGPUTiles(f.workload->drawData.textureTiles.data(), 1,
                             f.workload->drawData.gpuTiles.data(), nullptr, &f.table, 1);
    f.renderer->upload(f.worker.get(), f.workload->drawBuffers, f.workload->outputBuffers);
    // The uploader maps its buffers on its own thread: let it finish so that the log holds only
    // what recordPass records.
    f.renderer->waitForUploads();
    // The log holds command names and these lists hold their arguments. Both are emptied at the
    // same point, so that the n-th command of a kind in the log matches the n-th entry of its
    // list.
    f.list().pipelines.clear();
    f.list().graphicsSets.clear();
    f.list().pushConstants.clear();
    f.list().scissors.clear();
    f.list().viewports.clear();
    f.device.log.take();
    f.renderer->recordPass(f.worker.get(), 0);
    const std::vector<std::string> raw = f.device.log.take();

    // Names by role, so that the log does not depend on creation order.
    auto& r = *f.renderer;
    // Finds a set by comparing handles. The texture array exists in one of the two forms only, so
    // its pointer is tested first. A set that is not known is written as "other" and shows up as a
    // difference in the log.
    auto setRole = [&](const RenderDescriptorSet* set) -> std::string {
        if (set == r.commonSet->get()) return "common";
        if (set == r.passes[0].depthReadSet->get()) return "depthRead";
        if (set == r.passes[0].dummyDepthSet->get()) return "dummyDepth";
        if (r.textureArraySet && set == r.textureArraySet->get()) return "textureArray";
        for (size_t i = 0; i < r.slotSetPool.size(); ++i) {
            if (set == r.slotSetPool[i].textures->get()) return "slots" + std::to_string(i) + ".textures";
            if (set == r.slotSetPool[i].tmem->get()) return "slots" + std::to_string(i) + ".tmem";
        }
        return set == nullptr ? "null" : "other";
    };
    std::vector<std::string> lines;
    // One cursor per list, moved on whenever a line of its kind appears. Graphics and compute push
    // constants share one list and therefore one cursor; with a cursor each, both would read wrong
    // entries after the first change between them.
    size_t pipeline = 0, set = 0, push = 0, scissor = 0, viewport = 0;
    const auto& list = f.list();
    for (const std::string& line : raw) {
        std::string out = line;
        if (line == "setPipeline") {
            out += " " + lumo_test::pipelineRole(*f.cache->uber, f.library, list.pipelines[pipeline++]);
        } else if (line.rfind("setGraphicsDescriptorSet", 0) == 0) {
            out += " " + setRole(list.graphicsSets[set++]);
        } else if (line.rfind("setGraphicsPushConstants", 0) == 0) {
            Lumo::RasterParams params;
            std::memcpy(&params, list.pushConstants[push++].data(), sizeof(params));
            // A stream prints floats in their short form, such as 1 or 0.25, where std::to_string
            // would give six decimals. The golden files hold the short form.
            std::ostringstream text;
            text << " index " << params.renderIndex << " scale " << params.screenScale[0] << ","
                 << params.screenScale[1] << " offset " << params.screenOffset[0] << ","
                 << params.screenOffset[1];
            out += text.str();
        } else if (line.rfind("setComputePushConstants", 0) == 0) {
            Lumo::RSPVertexTestZCB cb;
            std::memcpy(&cb, list.pushConstants[push++].data(), sizeof(cb));
            out += " vertex " + std::to_string(cb.vertexIndex) + " src " + std::to_string(cb.srcIndexStart) +
                   " dst " + std::to_string(cb.dstIndexStart) + " count " + std::to_string(cb.indexCount);
        } else if (line.rfind("setScissors", 0) == 0) {
            out += " " + rectText(list.scissors[scissor++]);
        } else if (line.rfind("setViewports", 0) == 0) {
            const RenderViewport& v = list.viewports[viewport++];
            std::ostringstream text;
            text << " " << v.x << "," << v.y << "," << v.width << "," << v.height << "," << v.minDepth << ","
                 << v.maxDepth;
            out += text.str();
        }
        lines.push_back(out);
    }
    return lines;
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A missing file
// therefore ends the check here with its path as the message.
void checkGolden(const std::string& name, const std::vector<std::string>& lines) {
    // The environment variable takes precedence over the path built in at compile time, so a test
    // program can be run against a source tree in another place.
    const char* source = std::getenv("TAVRIN_SOURCE_DIR");
    const std::string path = std::string(source != nullptr ? source : TAVRIN_TEST_SOURCE_DIR) +
                             "/tests/lumo/draw_recording/golden/" + name;
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    // In update mode the file is written and nothing is compared, so such a run says nothing about
    // correctness. Look at the changed files and run again without the variable.
    if (std::getenv("LUMO_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path) << text;
        return;
    }
    std::ifstream file(path);
    ASSERT_TRUE(file.good()) << path;
    std::stringstream expected;
    expected << file.rdbuf();
    EXPECT_EQ(text, expected.str()) << "golden log " << path;
}

// Without descriptor indexing: the log names the slot sets bound for the draws.
TEST(LumoDrawRecording, GoldenPassLogOfTheSlotForm) {
    checkGolden("record_pass_slots.txt", goldenPass(false));
}

// With descriptor indexing: the same pass with the single texture array, so a difference between
// the two files comes from the texture form alone.
TEST(LumoDrawRecording, GoldenPassLogOfTheBindlessForm) {
    checkGolden("record_pass_bindless.txt", goldenPass(true));
}

} // namespace
