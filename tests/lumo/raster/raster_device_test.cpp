// Specialised raster shaders against the ubershader on lavapipe: the raster shader cache compiles
// each description of a table on its thread (templates specialised and pruned), and a rectangle
// drawn with that pipeline must equal the same rectangle drawn with the ubershader variant for the
// description's depth and alpha state.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/descriptor_sets.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/shader_library.h"
#include "readback.h"
#include "vulkan_test_support.h"

namespace {

using namespace varnel;
using Lumo::ShaderDescription;

constexpr uint32_t Width = 64, Height = 48;

std::unique_ptr<RenderBuffer> uploadBuffer(RenderDevice& device, const void* data, size_t bytes,
                                           RenderBufferFlags flags) {
    auto buffer = device.createBuffer(RenderBufferDesc::UploadBuffer(std::max<size_t>(bytes, 256), flags));
    if (buffer != nullptr) {
        std::memcpy(buffer->map(), data, bytes);
        buffer->unmap();
    }
    return buffer;
}

// omL blender fields: P1 30-31, A1 26-27, M1 22-23, B1 18-19, then the second cycle's.
constexpr uint32_t BlendFirstReadsFramebuffer = 1u << 30;
constexpr uint32_t ForceBlend = 0x4000;
constexpr uint32_t TwoCycle = 1u << 20, CopyMode = 2u << 20;
constexpr uint32_t Smooth = ShaderDescription::Flags::SmoothShade;

const ShaderDescription Descriptions[] = {
    {0x00012345, 0x00FA3701, 0x00000030, 0x00000000, Smooth},
    {0x0011FFFF, 0xFFFFFFFF, 0x00000000, CopyMode, 0},
    {0x00000000, 0x00000000, BlendFirstReadsFramebuffer | ForceBlend, 0x0000C000, Smooth | (1u << 17)},
    {0x00A5A5A5, 0x0F0F0F0F, 0x00000C33, TwoCycle | 0x00093000, (3u << 5) | (5u << 19) | 0x100},
    {0x00000F0F, 0x12345678, 0x0000011C, 0x00000000, Smooth | (1u << 28) | (9u << 23) | (1u << 29) * 0},
    {0x00000000, 0x00000000, 0x00000000, 0x00000000, ShaderDescription::Flags::Culling},
};

// The sample count: 1, and 4 with a hand-made description without sample locations (lavapipe).
class RasterShaderDevice : public test::ValidatedVulkanTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(RasterShaderDevice, SpecialisedPipelinesDrawWhatTheUbershaderDraws) {
    const uint32_t samples = GetParam();
    Lumo::MultisamplingDesc multisampling;
    multisampling.sampleCount = samples;
    multisampling.sampleLocationsEnabled = false;
    createDevice();
    Lumo::ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    Lumo::RasterShaderCache cache(2, 2);
    cache.setup(device.get(), RenderShaderFormat_SPIRV, library, multisampling);
    Lumo::RasterShaderUber* uber = cache.getUber();
    ASSERT_NE(uber, nullptr);
    uber->waitForPipelineCreation();
    for (uint32_t i = 0; i < 8; ++i) {
        ASSERT_NE(uber->pipelines[i], nullptr) << i;
    }
    for (const ShaderDescription& d : Descriptions) {
        cache.submit(d);
    }
    while (cache.specializedCount() < std::size(Descriptions)) {
        std::this_thread::yield();
    }
    cache.discardPendingAndWait();

    const uint32_t frameWords[4] = {3, 0, 0x3F800000, 0};
    const std::vector<uint32_t> rdp(32, 0);
    const uint32_t indices[5] = {0, 0, 0, 0, 0};
    const float fb[5] = {float(Width), float(Height), 1.0f, 1.0f, 0.0f};
    auto frameBuffer = uploadBuffer(*device, frameWords, sizeof(frameWords), RenderBufferFlag_CONSTANT);
    auto rdpBuffer = uploadBuffer(*device, rdp.data(), rdp.size() * 4, RenderBufferFlag_STORAGE);
    auto indexBuffer = uploadBuffer(*device, indices, sizeof(indices), RenderBufferFlag_STORAGE);
    auto fbBuffer = uploadBuffer(*device, fb, sizeof(fb), RenderBufferFlag_CONSTANT);
    // Two triangles with a colour per vertex (the flat colour is the provoking vertex's).
    const float positions[6][4] = {{8, 6, 0, 1},  {56, 6, 0, 1},  {8, 42, 0, 1},
                                   {56, 6, 0, 1}, {56, 42, 0, 1}, {8, 42, 0, 1}};
    const float colors[6][4] = {{1, 0, 0, 1},       {0, 1, 0, 0.5f},  {0, 0, 1, 0.25f},
                                {0.5f, 0.5f, 0, 1}, {0, 1, 1, 0.75f}, {1, 1, 1, 1}};
    const std::vector<float> uvs(12, 0.0f);
    auto positionBuffer = uploadBuffer(*device, positions, sizeof(positions), RenderBufferFlag_VERTEX);
    auto uvBuffer = uploadBuffer(*device, uvs.data(), uvs.size() * 4, RenderBufferFlag_VERTEX);
    auto colorBuffer = uploadBuffer(*device, colors, sizeof(colors), RenderBufferFlag_VERTEX);

    RenderTextureDesc t;
    t.dimension = RenderTextureDimension_TEXTURE_2D;
    t.width = Width;
    t.height = Height;
    t.depth = 1;
    t.mipLevels = 1;
    t.arraySize = 1;
    t.format = RenderFormat_R8G8B8A8_UNORM;
    t.flags = RenderTextureFlag_RENDER_TARGET;
    auto resolved = device->createTexture(t);
    t.multisampling = multisampling;
    auto target = device->createTexture(t);
    t.format = RenderFormat_D32_FLOAT;
    t.flags = RenderTextureFlag_DEPTH_TARGET;
    auto depth = device->createTexture(t);
    ASSERT_TRUE(target && depth && resolved);
    const RenderTexture* attached[] = {target.get()};
    RenderFramebufferDesc f;
    f.colorAttachments = attached;
    f.colorAttachmentsCount = 1;
    f.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(f);
    auto queue = device->createCommandQueue(RenderCommandListType_DIRECT);

    uint32_t index = 0;
    for (const ShaderDescription& d : Descriptions) {
        SCOPED_TRACE("description " + std::to_string(index));
        Lumo::RasterShader* shader = cache.getSpecialized(d);
        ASSERT_NE(shader, nullptr);
        ASSERT_NE(shader->pipeline, nullptr);
        Lumo::RasterPipelineDesc state;
        Lumo::RasterShader::applyDescription(d, state);
        const RenderPipeline* variant =
            uber->getPipeline(state.depthTest, state.depthWrite, state.keepDestinationAlpha);
        ASSERT_NE(variant, nullptr);

        auto params = uploadBuffer(*device, &d, sizeof(d), RenderBufferFlag_STORAGE);
        Lumo::RasterCommonDescriptorSet common(library.linearSamplers, library.nearestSamplers, false,
                                               device.get());
        Lumo::FramebufferDescriptorSet pass(device.get());
        ASSERT_TRUE(common.get() && pass.get());
        const RenderBufferStructuredView words{4, 0}, records{20, 0};
        common.get()->setBuffer(common.FrParams, frameBuffer.get(), 256);
        common.get()->setBuffer(common.instanceRDPParams, rdpBuffer.get(), 128, &words);
        common.get()->setBuffer(common.instanceRenderIndices, indexBuffer.get(), 20, &records);
        common.get()->setBuffer(common.DynamicRenderParams, params.get(), 20, &records);
        pass.get()->setBuffer(pass.FbParams, fbBuffer.get(), 256);

        auto draw = [&](const RenderPipeline* pipeline) {
            lumo_test::runAndWait(*device, *queue, [&](RenderCommandList& l) {
                const RenderTextureBarrier barriers[] = {{target.get(), RenderTextureLayout_COLOR_WRITE},
                                                         {depth.get(), RenderTextureLayout_DEPTH_WRITE}};
                l.barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, barriers, 2);
                l.setFramebuffer(framebuffer.get());
                l.clearColor(0, RenderColor{0.2f, 0.3f, 0.4f, 0.5f});
                l.clearDepth(true, false, 1.0f, 0);
                const RenderViewport viewport{0, 0, float(Width), float(Height), 0, 1};
                const RenderRect scissor{0, 0, int32_t(Width), int32_t(Height)};
                l.setViewports(&viewport, 1);
                l.setScissors(&scissor, 1);
                l.setPipeline(pipeline);
                l.setGraphicsPipelineLayout(uber->pipelineLayout.get());
                const float constants[8] = {0, 0, 0, 0, 1, 1, 0, 0};
                l.setGraphicsPushConstants(0, constants, 0, sizeof(constants));
                l.setGraphicsDescriptorSet(common.get(), 0);
                l.setGraphicsDescriptorSet(pass.get(), 3);
                const RenderVertexBufferView views[] = {{RenderBufferReference(positionBuffer.get()), 96, 16},
                                                        {RenderBufferReference(uvBuffer.get()), 48, 8},
                                                        {RenderBufferReference(colorBuffer.get()), 96, 16}};
                l.setVertexBuffers(0, views, 3);
                l.drawInstanced(6, 1, 0, 0);
                if (samples > 1) {
                    const RenderTextureBarrier toResolve[] = {
                        {target.get(), RenderTextureLayout_RESOLVE_SOURCE},
                        {resolved.get(), RenderTextureLayout_RESOLVE_DEST}};
                    l.barriers(RenderBarrierStage_COPY, nullptr, 0, toResolve, 2);
                    l.resolveTexture(resolved.get(), target.get());
                }
            });
            return lumo_test::readTexture(*device, *queue, samples > 1 ? *resolved : *target, Width, Height);
        };
        const std::vector<uint8_t> specialised = draw(shader->pipeline.get());
        const std::vector<uint8_t> generic = draw(variant);
        ASSERT_EQ(specialised.size(), size_t(Width) * Height * 4);
        int differing = 0;
        for (size_t i = 0; i < specialised.size(); ++i) {
            differing += specialised[i] != generic[i];
        }
        EXPECT_EQ(differing, 0);
        lumo_test::savePng("raster_" + std::to_string(index) + "_specialised", Width, Height,
                           specialised.data());
        lumo_test::savePng("raster_" + std::to_string(index) + "_ubershader", Width, Height, generic.data());
        ++index;
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, RasterShaderDevice, testing::Values(1u, 4u),
                         [](const testing::TestParamInfo<uint32_t>& info) {
                             return "samples" + std::to_string(info.param);
                         });

} // namespace
