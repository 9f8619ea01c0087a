// Specialised raster shaders on the recording device: template slots, the blender rule, the
// fixed-function state a description asks for, its translation into a graphics pipeline, the
// source text, and the paths without SPIR-V or without usable templates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lumo/raster_shader.h"
#include "Lumo/spirv_module.h"
#include "recording_device.h"

namespace {

using namespace varnel;
using Lumo::RasterPipelineDesc;
using Lumo::RasterShader;
using Lumo::ShaderDescription;

constexpr uint32_t SmoothShade = ShaderDescription::Flags::SmoothShade;

// The expected slots follow a simple layout: vertex slot 0 for smooth and 1 for flat; pixel slot 2
// for smooth and 8 for flat, plus 1 with more than one sample. Flat with 2 samples therefore gives
// 8 + 1 = 9.
TEST(LumoRasterShader, TemplateSlotsFollowFlatColourAndSampleCount) {
    struct Case {
        uint32_t flags, samples, vertex, pixel;
    };
    // The last row sets an extra flag bit and 8 samples and still lands in slots 0 and 3: only
    // SmoothShade matters among those bits, and sample counts above one share a template.
    for (const Case& c : {Case{SmoothShade, 1, 0, 2}, Case{SmoothShade, 4, 0, 3}, Case{0, 1, 1, 8},
                          Case{0, 2, 1, 9}, Case{SmoothShade | 1u, 8, 0, 3}}) {
        EXPECT_EQ(RasterShader::vertexTemplateSlot(c.flags), c.vertex) << c.flags;
        EXPECT_EQ(RasterShader::pixelTemplateSlot(c.flags, c.samples), c.pixel)
            << c.flags << " " << c.samples;
    }
}

// omL blender fields: cycle 1 P 30-31, A 26-27, M 22-23, B 18-19; cycle 2 P 28-29, A 24-25, M 20-21, B 16-17.
uint32_t blender(uint32_t p1, uint32_t a1, uint32_t m1, uint32_t b1, uint32_t p2, uint32_t a2, uint32_t m2,
                 uint32_t b2) {
    // The arguments are not masked, so each must stay within 0 to 3. The low 16 bits remain free
    // for other omL bits such as Force. blender(1, 3, 0, 3, 0, 0, 0, 0) gives 0x4C0C0000.
    return p1 << 30 | a1 << 26 | m1 << 22 | b1 << 18 | p2 << 28 | a2 << 24 | m2 << 20 | b2 << 16;
}

// Pins down when the blender needs the framebuffer colour. In one cycle without Force, P=1 is
// enough. With Force, P=1 counts unless A is 3, and M=1 counts unless B is 3. In two cycles either
// cycle can cause the read, and the first is judged by the forced rule even without the bit: P=1
// A=0 reads, P=1 A=3 does not.
TEST(LumoRasterShader, BlenderRule) {
    constexpr uint32_t Force = 0x4000;
    constexpr uint32_t One = 0 << 20, Two = 1u << 20, Copy = 2u << 20, Fill = 3u << 20;
    struct Case {
        const char* what;
        uint32_t omL, omH;
        bool reads;
    };
    // The fill and copy rows select the framebuffer in both cycles and still expect false, so the
    // cycle type overrides whatever the blender fields say.
    const Case cases[] = {
        {"1-cycle P=1", blender(1, 3, 0, 3, 0, 0, 0, 0), One, true},
        {"1-cycle P=0", blender(0, 0, 1, 0, 1, 0, 1, 0), One, false},
        {"1-cycle force P=1 A=3", blender(1, 3, 0, 0, 0, 0, 0, 0) | Force, One, false},
        {"1-cycle force P=1 A=0", blender(1, 0, 0, 0, 0, 0, 0, 0) | Force, One, true},
        {"1-cycle force M=1 B=3", blender(0, 0, 1, 3, 0, 0, 0, 0) | Force, One, false},
        {"1-cycle force M=1 B=2", blender(0, 0, 1, 2, 0, 0, 0, 0) | Force, One, true},
        {"2-cycle second P=1", blender(0, 0, 0, 0, 1, 3, 0, 3), Two, true},
        {"2-cycle falls back to the first", blender(1, 0, 0, 0, 0, 0, 0, 0), Two, true},
        {"2-cycle first P=1 A=3 only", blender(1, 3, 0, 0, 0, 0, 0, 0), Two, false},
        {"2-cycle force second M=1 B=0", blender(0, 0, 0, 0, 0, 0, 1, 0) | Force, Two, true},
        {"2-cycle force second P=1 A=3", blender(0, 0, 0, 0, 1, 3, 0, 0) | Force, Two, false},
        {"2-cycle force first M=1 B=1", blender(0, 0, 1, 1, 0, 0, 0, 0) | Force, Two, true},
        {"fill", blender(1, 0, 1, 0, 1, 0, 1, 0) | Force, Fill, false},
        {"copy", blender(1, 0, 1, 0, 1, 0, 1, 0), Copy, false},
    };
    for (const Case& c : cases) {
        // The row's text is streamed because the two words alone would not tell which rule failed.
        EXPECT_EQ(RasterShader::blendsWithFramebuffer(c.omL, c.omH), c.reads) << c.what;
    }
}

// Checks two steps for each row: applyDescription turns omL, omH and flags into plain state, and
// createRasterPipeline turns that state into the description the device receives. A failure in the
// first group of checks points to the translation, one in the second group alone to the pipeline
// creation.
TEST(LumoRasterShader, DescriptionStateAndItsPipeline) {
    // ZModeDec sets both bits of a two-bit field, which is the z mode 3 of the rows below.
    constexpr uint32_t ZCompare = 0x10, ZUpdate = 0x20, ZModeDec = 0xC00, CvgDstWrap = 0x100;
    constexpr uint32_t Copy = 2u << 20;
    constexpr uint32_t Culling = ShaderDescription::Flags::Culling;
    constexpr uint32_t DepthClamp = ShaderDescription::Flags::DepthClamp;
    constexpr uint32_t HighColor = ShaderDescription::Flags::HighColor;
    // Only P1 is 1 and Force is clear, so in one-cycle mode this reads the framebuffer, as the
    // blender test shows.
    const uint32_t readsFramebuffer = blender(1, 0, 0, 0, 0, 0, 0, 0);
    struct Case {
        const char* what;
        uint32_t omL, omH, flags;
        bool blend, cull, depthTest, depthWrite, clamp, keepAlpha, highColor;
    };
    // The depth test needs ZCompare and a z mode other than 3, while the depth write follows
    // ZUpdate alone, so z mode 3 with update writes without testing. Copy mode switches off
    // blending, culling and both depth states, but depth clamp and the kept alpha survive it.
    const Case cases[] = {
        {"copy mode drops blending, culling and depth", readsFramebuffer | ZCompare | ZUpdate | CvgDstWrap,
         Copy, Culling | DepthClamp, false, false, false, false, true, true, false},
        {"z compare and update", ZCompare | ZUpdate, 0, 0, false, false, true, true, false, false, false},
        {"z mode 3 has no test", ZCompare | ZModeDec, 0, 0, false, false, false, false, false, false, false},
        {"z mode 3 with update", ZCompare | ZUpdate | ZModeDec, 0, Culling, false, true, false, true, false,
         false, false},
        {"blending and high colour", readsFramebuffer | CvgDstWrap, 0, HighColor, true, false, false, false,
         false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RasterPipelineDesc p;
        // ccL and ccH stay 0 because the expected state varies only with the other three fields.
        RasterShader::applyDescription(ShaderDescription{0, 0, c.omL, c.omH, c.flags}, p);
        EXPECT_EQ(p.blendWithFramebuffer, c.blend);
        EXPECT_EQ(p.cullFront, c.cull);
        EXPECT_EQ(p.depthTest, c.depthTest);
        EXPECT_EQ(p.depthWrite, c.depthWrite);
        EXPECT_EQ(p.depthClamp, c.clamp);
        EXPECT_EQ(p.keepDestinationAlpha, c.keepAlpha);
        EXPECT_EQ(p.highColor, c.highColor);

        // A new device for each row keeps the recorded list at exactly one pipeline, the one read
        // below.
        lumo_test::RecordingDevice device;
        p.device = &device;
        p.multisampling.sampleCount = 4;
        // The returned pipeline is not kept; the checks read what the device recorded about the
        // request.
        ASSERT_NE(Lumo::createRasterPipeline(p), nullptr);
        ASSERT_EQ(device.graphicsPipelines.size(), 1u);
        const RenderGraphicsPipelineDesc& g = device.graphicsPipelines[0].desc;
        EXPECT_EQ(g.primitiveTopology, RenderPrimitiveTopology_TRIANGLE_LIST);
        EXPECT_EQ(g.frontFace, RenderFrontFace_CLOCKWISE);
        EXPECT_EQ(g.cullMode, c.cull ? RenderCullMode_FRONT : RenderCullMode_NONE);
        // Clamping and clipping are opposites here: a description that asks for clamping must have
        // clipping turned off.
        EXPECT_EQ(g.depthClipEnabled, !c.clamp);
        // Depth has to be enabled for a write without a test too, because Vulkan writes no depth
        // while the depth test is disabled. The comparison is then ALWAYS, so each fragment passes
        // and writes. The row with z mode 3 and update takes this path.
        EXPECT_EQ(g.depthEnabled, c.depthTest || c.depthWrite);
        EXPECT_EQ(g.depthFunction,
                  c.depthTest ? RenderComparisonFunction_LESS : RenderComparisonFunction_ALWAYS);
        EXPECT_EQ(g.depthWriteEnabled, c.depthWrite);
        EXPECT_EQ(g.depthBias, 0);
        EXPECT_FALSE(g.stencilEnabled);
        EXPECT_FALSE(g.logicOpEnabled);
        EXPECT_EQ(g.renderTargetCount, 1u);
        EXPECT_EQ(g.renderTargetFormat[0],
                  c.highColor ? RenderFormat_R16G16B16A16_UNORM : RenderFormat_R8G8B8A8_UNORM);
        const RenderBlendDesc& b = g.renderTargetBlend[0];
        // Keeping the destination alpha also needs blending enabled, even when the colour is not
        // blended. The copy row shows it: colour factors ONE and ZERO write the source colour
        // unchanged, while alpha factors ONE and ONE add the source alpha to the stored one.
        EXPECT_EQ(b.blendEnabled, c.blend || c.keepAlpha);
        // SRC1 is the pixel shader's second output, pixelAlpha at SV_TARGET1 in the source text
        // below, so the blend factor is separate from the alpha written to the target. A factor of
        // 0.25 gives a quarter of the source plus three quarters of the destination.
        EXPECT_EQ(b.srcBlend, c.blend ? RenderBlend_SRC1_ALPHA : RenderBlend_ONE);
        EXPECT_EQ(b.dstBlend, c.blend ? RenderBlend_INV_SRC1_ALPHA : RenderBlend_ZERO);
        EXPECT_EQ(b.blendOp, RenderBlendOperation_ADD);
        EXPECT_EQ(b.srcBlendAlpha, RenderBlend_ONE);
        EXPECT_EQ(b.dstBlendAlpha, c.keepAlpha ? RenderBlend_ONE : RenderBlend_ZERO);
        EXPECT_EQ(b.blendOpAlpha, RenderBlendOperation_ADD);
        // All four channels stay writable in every row; destination alpha is kept through the
        // blend factors and not through this mask.
        EXPECT_EQ(b.renderTargetWriteMask, 0xF);
        EXPECT_EQ(g.multisampling.sampleCount, 4u);
        EXPECT_EQ(g.specConstantsCount, 0u);
        const auto& slots = device.graphicsPipelines[0].slots;
        const auto& elements = device.graphicsPipelines[0].elements;
        ASSERT_EQ(slots.size(), 3u);
        ASSERT_EQ(elements.size(), 3u);
        // Strides are the byte sizes of the formats: four floats take 16 and two take 8. The order
        // is position, UV and colour, as in the inputs of VSMain.
        const uint32_t strides[3] = {16, 8, 16};
        const RenderFormat formats[3] = {RenderFormat_R32G32B32A32_FLOAT, RenderFormat_R32G32_FLOAT,
                                         RenderFormat_R32G32B32A32_FLOAT};
        // Slot, location and slot index are all `i`: each attribute has a buffer of its own, so
        // whoever draws must bind three buffers in this order.
        for (uint32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(slots[i].index, i);
            EXPECT_EQ(slots[i].stride, strides[i]);
            EXPECT_EQ(slots[i].classification, RenderInputSlotClassification_PER_VERTEX_DATA);
            EXPECT_EQ(elements[i].location, i);
            EXPECT_EQ(elements[i].slotIndex, i);
            EXPECT_EQ(elements[i].format, formats[i]);
        }
    }
}

// Both stages start with this text. The comparison is exact, so its spacing counts too, including
// the single space before typedef.
const std::string Prelude =
    "uint select_uint(bool cond, uint val1, uint val2) {\n    return select(cond, val1, "
    "val2);\n}\nint select_int(bool cond, int val1, int val2) {\n    return select(cond, val1, "
    "val2);\n}\n typedef uint RenderFlags;\n    struct RenderParams {\n        uint ccL;\n      "
    "  uint ccH;\n        uint omL;\n        uint omH;\n        RenderFlags flags;\n    };\n\n";

// Compares whole strings, so any change to the generated text, even a space, has to be repeated
// here. The flat and smooth descriptions differ in how the flat colour gets from the vertex to the
// pixel stage.
TEST(LumoRasterShader, SourceTextIsTheFixedFrameAroundTheDescription) {
    // Four different numbers make a swapped field visible: omL must come out as 3, omH as 4, ccL
    // as 1 and ccH as 2.
    const ShaderDescription flat{1, 2, 3, 4, 0};
    const std::string flatParams =
        "RenderParams getRenderParams() {RenderParams rp;rp.omL = 3U;rp.omH = 4U;rp.ccL = "
        "1U;rp.ccH = 2U;rp.flags = 0;; return rp; }";
    const Lumo::RasterShaderSource a = RasterShader::makeSource(flat);
    // With flat shading the vertex stage has an extra output, oFlatColor at COLOR1, which the
    // pixel stage must declare as an input too.
    EXPECT_EQ(
        a.vertexShader,
        Prelude + flatParams +
            "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out "
            "float4, out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in "
            "float2 "
            "iUV : TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 "
            "oUV "
            ": TEXCOORD,   out float4 oSmoothColor : COLOR0, out float4 oFlatColor : COLOR1) {   "
            "RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, "
            "oFlatColor);}");
    // The flat colour arrives with nointerpolation, so a triangle has one value across its whole
    // area instead of a blend of its three corners.
    EXPECT_EQ(
        a.pixelShader,
        Prelude + flatParams +
            "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
            "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 "
            "vertexUV "
            ": TEXCOORD, in float4 vertexSmoothColor : COLOR0, nointerpolation in float4 vertexFlatColor : "
            "COLOR1, out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {   float4 "
            "resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
            "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = "
            "resultColor;   pixelAlpha = resultAlpha;}");

    // SmoothShade is the value 8, hence `rp.flags = 8` below; the flags are printed without the U
    // suffix the other four fields have.
    const ShaderDescription smooth{5, 6, 7, 8, SmoothShade};
    const std::string smoothParams =
        "RenderParams getRenderParams() {RenderParams rp;rp.omL = 7U;rp.omH = 8U;rp.ccL = "
        "5U;rp.ccH = 6U;rp.flags = 8;; return rp; }";
    const Lumo::RasterShaderSource b = RasterShader::makeSource(smooth);
    // With smooth shading oFlatColor becomes a local variable: RasterVS still needs somewhere to
    // write it, but COLOR1 disappears from the stage's outputs.
    EXPECT_EQ(
        b.vertexShader,
        Prelude + smoothParams +
            "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out "
            "float4, out float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in "
            "float2 "
            "iUV : TEXCOORD,   in float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 "
            "oUV "
            ": TEXCOORD,   out float4 oSmoothColor : COLOR0) { float4 oFlatColor;   "
            "RasterVS(getRenderParams(), "
            "iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}");
    // The pixel stage has no COLOR1 input to match and fills vertexFlatColor from the smooth
    // colour, so RasterPS can be called with the same arguments in both forms.
    EXPECT_EQ(
        b.pixelShader,
        Prelude + smoothParams +
            "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
            "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 "
            "vertexUV "
            ": TEXCOORD, in float4 vertexSmoothColor : COLOR0, out float4 pixelColor : SV_TARGET0, out "
            "float4 "
            "pixelAlpha : SV_TARGET1) {float4 vertexFlatColor = vertexSmoothColor;   float4 resultColor;   "
            "float4 "
            "resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, vertexSmoothColor, "
            "vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   "
            "pixelAlpha "
            "= resultAlpha;}");
}

TEST(LumoRasterShader, WithoutSpirvThePipelineIsRequestedWithoutShaders) {
    lumo_test::RecordingDevice device;
    // Ten entries cover the highest slot, 9. None has been read from a binary, which does no harm
    // here because the UNKNOWN format asks for no specialisation.
    Lumo::SpirvModule templates[10];
    const ShaderDescription desc{0, 0, 0x30, 0, SmoothShade};
    RasterShader shader(&device, desc, nullptr, RenderShaderFormat_UNKNOWN, Lumo::MultisamplingDesc{},
                        templates);
    EXPECT_NE(shader.pipeline, nullptr);
    EXPECT_EQ(shader.desc, desc);
    ASSERT_EQ(device.graphicsPipelines.size(), 1u);
    EXPECT_EQ(device.graphicsPipelines[0].desc.vertexShader, nullptr);
    EXPECT_EQ(device.graphicsPipelines[0].desc.pixelShader, nullptr);
    // omL 0x30 asks for depth compare and update, so this shows that the description's state
    // reaches the pipeline even when there are no shaders.
    EXPECT_TRUE(device.graphicsPipelines[0].desc.depthWriteEnabled);
}

// A template the specializer refuses (here: one that was never read) builds no pipeline, so the
// ubershader keeps drawing the description; the specializer has said why.
TEST(LumoRasterShader, ASpecialisationErrorBuildsNoPipeline) {
    lumo_test::RecordingDevice device;
    Lumo::SpirvModule templates[10];
    // The capture has to start before the constructor, since specialisation and its message happen
    // there.
    testing::internal::CaptureStderr();
    // The templates are as empty as in the test before; the SPIR-V format alone makes the
    // constructor use them and fail.
    RasterShader shader(&device, ShaderDescription{}, nullptr, RenderShaderFormat_SPIRV,
                        Lumo::MultisamplingDesc{}, templates);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(shader.pipeline, nullptr);
    // Nothing was requested from the device at all, so the failure is caught before pipeline
    // creation and not reported by it.
    EXPECT_TRUE(device.graphicsPipelines.empty());
    EXPECT_FALSE(err.empty());
}

} // namespace
