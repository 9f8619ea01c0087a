// The VI renderer's rectangle and its recorded pass, on the recording device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Lumo/shader_library.h"
#include "Lumo/vi_renderer.h"
#include "recording_device.h"

namespace {

using Lumo::float2;
using Lumo::VI;
using Lumo::VIRenderer;

// 320x240 at a 2x horizontal scale (the worked example of the video interface).
VI standardVI() {
    VI vi;
    vi.status = 0x2;
    // The origin is one 16-bit row of 320 pixels, 640 bytes, past the image address.
    vi.origin = 0x100000 + 640;
    vi.width = 320;
    // The two halves 0x6C and 0x2EC are 640 apart. With xScale 0x200, half of 0x400, that span
    // covers 320 source pixels.
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    return vi;
}

TEST(LumoVIRenderer, ComputeRectsFitsAndCentres) {
    VI wide = standardVI();
    wide.width = 640;
    // With the same horizontal span, doubling xScale doubles the source columns from 320 to 640.
    // The width is doubled along with it so that a row still holds the whole view.
    wide.xScale = 0x400; // 640x240 view
    struct Case {
        const char* name;
        float2 target;
        VI vi;
        float2 scale;
        uint32_t factor;
        bool removeBorders;
        float x, y, w, h;
        // The scissor is given as edges, not sizes: right is left plus width, so 160 and 960 give
        // 1120.
        int32_t left, top, right, bottom;
    };
    // The picture is enlarged by the smaller of the two target-to-view ratios and centred. For
    // 1280x720 these are 4 and 3, so 320x240 becomes 960x720 with (1280 - 960) / 2 = 160 columns
    // on each side. The wide view has ratios 2 and 3 and becomes 1280x480, with 120 rows above. In
    // the half pixel case the viewport keeps x = 20.5, while the scissor edges 20.5 and 980.5
    // round to 21 and 981 and stay 960 apart.
    const Case cases[] = {
        {"wider target", {1280, 720}, standardVI(), {1, 1}, 1, true, 160, 0, 960, 720, 160, 0, 1120, 720},
        {"taller target", {640, 960}, standardVI(), {1, 1}, 1, true, 0, 240, 640, 480, 0, 240, 640, 720},
        {"equal aspect", {640, 480}, standardVI(), {1, 1}, 1, true, 0, 0, 640, 480, 0, 0, 640, 480},
        {"wide view, borders removed",
         {1280, 720},
         wide,
         {1, 1},
         1,
         true,
         0,
         120,
         1280,
         480,
         0,
         120,
         1280,
         600},
        {"wide view, borders kept: 320x240",
         {1280, 720},
         wide,
         {1, 1},
         1,
         false,
         160,
         0,
         960,
         720,
         160,
         0,
         1120,
         720},
        {"scale 2, downsampled 2",
         {1280, 720},
         standardVI(),
         {2, 2},
         2,
         true,
         160,
         0,
         960,
         720,
         160,
         0,
         1120,
         720},
        {"half pixel rounded away from zero",
         {1001, 720},
         standardVI(),
         {1, 1},
         1,
         true,
         20.5f,
         0,
         960,
         720,
         21,
         0,
         981,
         720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VIRenderer::Rects r =
            VIRenderer::computeRects(c.target, c.vi, c.scale, c.factor, c.removeBorders);
        EXPECT_FLOAT_EQ(r.viewport.x, c.x);
        EXPECT_FLOAT_EQ(r.viewport.y, c.y);
        EXPECT_FLOAT_EQ(r.viewport.width, c.w);
        EXPECT_FLOAT_EQ(r.viewport.height, c.h);
        EXPECT_FLOAT_EQ(r.viewport.minDepth, 0.0f);
        EXPECT_FLOAT_EQ(r.viewport.maxDepth, 1.0f);
        EXPECT_EQ(r.scissor.left, c.left);
        EXPECT_EQ(r.scissor.top, c.top);
        EXPECT_EQ(r.scissor.right, c.right);
        EXPECT_EQ(r.scissor.bottom, c.bottom);
        // presentationRect takes the same arguments and must agree with the viewport. Its w
        // component holds the height, so x and w together check both the centring and the scale.
        const Lumo::float4 p =
            VIRenderer::presentationRect(c.target, c.vi, c.scale, c.factor, c.removeBorders);
        EXPECT_FLOAT_EQ(p.x, c.x);
        EXPECT_FLOAT_EQ(p.w, c.h);
    }
}

TEST(LumoVIRenderer, ViewWithoutAreaGivesAnEmptyRectangle) {
    VI vi = standardVI();
    // A view without height would put a zero into the fitting division. The result must be an
    // empty rectangle in both directions, with an x that is still a number.
    vi.vStart = 0x00250025; // start and end equal
    const VIRenderer::Rects r = VIRenderer::computeRects({1280, 720}, vi, {1, 1}, 1, true);
    EXPECT_EQ(r.viewport.width, 0.0f);
    EXPECT_EQ(r.viewport.height, 0.0f);
    EXPECT_FALSE(std::isnan(r.viewport.x));
}

// Members are destroyed in reverse order, so the texture, the list and the queue go before the
// library and the device they came from. Keep the device declared ahead of them.
struct Recording {
    lumo_test::RecordingInterface renderInterface;
    lumo_test::RecordingDevice device;
    Lumo::ShaderLibrary library{false, false};
    std::unique_ptr<varnel::RenderCommandQueue> queue;
    std::unique_ptr<varnel::RenderCommandList> list;
    lumo_test::RecordingTexture* texture = nullptr;
    std::unique_ptr<varnel::RenderTexture> textureOwner;

    Recording() {
        device.recordTextures = true;
        library.setup(&renderInterface, &device);
        queue = device.createCommandQueue(varnel::RenderCommandListType_DIRECT);
        list = queue->createCommandList();
        varnel::RenderTextureDesc desc;
        desc.width = 640;
        desc.height = 480;
        textureOwner = device.createTexture(desc);
        // Throws away the lines logged during setup, so that a test reading the log sees its own
        // commands.
        device.log.take();
    }
    lumo_test::RecordingCommandList& recorded() {
        // The cast is unchecked. It holds because the list was created through a queue of the
        // recording device.
        return *static_cast<lumo_test::RecordingCommandList*>(list.get());
    }
};

TEST(LumoVIRenderer, EachFilterUsesItsPipelineAndSamplerAndTheSetFollowsTheSampler) {
    Recording r;
    VIRenderer renderer;
    using F = Lumo::UserConfiguration::Filtering;
    struct Step {
        F filtering;
        const varnel::RenderPipeline* pipeline;
        const varnel::RenderPipelineLayout* layout;
        const varnel::RenderSampler* sampler;
        // This is a running total over the steps, because they share one renderer. Moving from
        // nearest to linear creates set 2, and pixel scaling reuses it since it has the same
        // linear sampler. Going back to nearest creates set 3, as the renderer keeps a set for its
        // latest sampler and not for earlier ones. Reordering the steps changes these numbers.
        uint32_t setsCreated;
    };
    const varnel::RenderSampler* nearest =
        r.library.nearestSamplers.samplers[Lumo::SamplerSet::BorderBorder].get();
    const varnel::RenderSampler* linear =
        r.library.linearSamplers.samplers[Lumo::SamplerSet::BorderBorder].get();
    const Step steps[] = {
        {F::Nearest, r.library.videoInterfaceNearestPipeline.get(),
         r.library.videoInterfaceNearestLayout.get(), nearest, 1},
        {F::Linear, r.library.videoInterfaceLinearPipeline.get(), r.library.videoInterfaceLinearLayout.get(),
         linear, 2},
        {F::AntiAliasedPixelScaling, r.library.videoInterfacePixelScalingPipeline.get(),
         r.library.videoInterfacePixelScalingLayout.get(), linear, 2},
        {F::Linear, r.library.videoInterfaceLinearPipeline.get(), r.library.videoInterfaceLinearLayout.get(),
         linear, 2},
        {F::Nearest, r.library.videoInterfaceNearestPipeline.get(),
         r.library.videoInterfaceNearestLayout.get(), nearest, 3},
    };
    for (const Step& step : steps) {
        r.list->begin();
        Lumo::VIRendererParams p;
        p.device = &r.device;
        p.commandList = r.list.get();
        p.texture = r.textureOwner.get();
        p.targetWidth = 1280;
        p.targetHeight = 720;
        p.shaderLibrary = &r.library;
        p.textureWidth = 640;
        p.textureHeight = 480;
        p.filtering = step.filtering;
        p.vi = standardVI();
        p.removeBlackBorders = true;
        renderer.render(p);
        r.list->end();
        // A count of one in each round relies on begin clearing what the list recorded before.
        // Otherwise the second step would find two pipelines here and index 0 would still be the
        // first step's.
        ASSERT_EQ(r.recorded().pipelines.size(), 1u);
        EXPECT_EQ(r.recorded().pipelines[0], step.pipeline);
        EXPECT_EQ(r.recorded().graphicsLayouts[0], step.layout);
        EXPECT_EQ(renderer.descriptorSampler(), step.sampler);
        EXPECT_EQ(renderer.descriptorSetsCreated(), step.setsCreated);
    }
    const std::vector<std::string> lines = r.device.log.take();
    std::vector<std::string> last;
    // The last nine lines are the tail of the final pass. The subtraction is unsigned, so the log
    // must hold at least nine lines, which the five passes provide.
    for (size_t i = lines.size() - 9; i < lines.size(); ++i)
        last.push_back(lines[i]);
    // The order matters as well as the content: the pipeline and its layout come before the
    // descriptor set and push constants that depend on them. The 20 bytes are five floats: two
    // sizes of two components each, and gamma.
    EXPECT_EQ(last, (std::vector<std::string>{"setViewports 1", "setScissors 1", "setPipeline",
                                              "setGraphicsPipelineLayout", "setGraphicsDescriptorSet 0",
                                              "setGraphicsPushConstants 0 0 20", "setVertexBuffers 0 0",
                                              "drawInstanced 3 1 0 0", "end"}));
}

TEST(LumoVIRenderer, PushConstantsTakeTheVIViewWhateverTheBordersSay) {
    Recording r;
    VIRenderer renderer;
    // The VI view is 320x240 whether or not borders are removed, so both settings must give the
    // same constants and viewport.
    for (bool removeBorders : {true, false}) {
        SCOPED_TRACE(removeBorders);
        r.list->begin();
        Lumo::VIRendererParams p;
        p.device = &r.device;
        p.commandList = r.list.get();
        p.texture = r.textureOwner.get();
        p.targetWidth = 1280;
        p.targetHeight = 720;
        p.shaderLibrary = &r.library;
        // The texture size follows from the view, the scale and the downsampling: 320 * 3 / 2 =
        // 480 columns and 240 * 2 / 2 = 240 rows. The unequal scales make a mix-up of the two axes
        // visible.
        p.resolutionScale = {3.0f, 2.0f};
        p.downsampleFactor = 2;
        p.textureWidth = 480;
        p.textureHeight = 240;
        p.vi = standardVI();
        p.vi.status |= 0x8; // gamma
        p.removeBlackBorders = removeBorders;
        renderer.render(p);
        r.list->end();
        ASSERT_EQ(r.recorded().pushConstants.size(), 1u);
        Lumo::VIRendererConstants c;
        // The size is asserted before the copy, so memcpy cannot read past the recorded bytes if
        // the structure and the recorded block ever differ in size.
        ASSERT_EQ(r.recorded().pushConstants[0].size(), sizeof(c));
        std::memcpy(&c, r.recorded().pushConstants[0].data(), sizeof(c));
        EXPECT_FLOAT_EQ(c.sourceSize.x, 480.0f);
        EXPECT_FLOAT_EQ(c.sourceSize.y, 240.0f);
        EXPECT_FLOAT_EQ(c.textureSize.x, 480.0f);
        EXPECT_FLOAT_EQ(c.textureSize.y, 240.0f);
        // With the gamma bit set in the status, the shader is given the exponent 1 / 2.2.
        EXPECT_FLOAT_EQ(c.gamma, 1.0f / 2.2f);
        ASSERT_EQ(r.recorded().viewports.size(), 1u);
        // 480x240 (a 2:1 picture) fills the 1280 columns.
        EXPECT_FLOAT_EQ(r.recorded().viewports[0].width, 1280.0f);
    }
}

} // namespace
