// The ubershader's generic vertex module on lavapipe, drawn through the ubershader's own
// full-range noise pipeline (its layout, its generic vertex shader): which pixels a rectangle
// covers shows the position transform, for framebuffer-pixel positions and for clip-space
// positions with a screen scale and offset. The vertex template, specialised for the same
// description, must draw the same pixels.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "Lumo/descriptor_sets.h"
#include "Lumo/raster_shader.h"
#include "Lumo/shader_library.h"
#include "Lumo/spirv_module.h"
#include "readback.h"
#include "vulkan_test_support.h"

namespace {

using namespace varnel;

// The two sizes differ, so a transform that mixes up width and height moves the rectangle and
// fails. The expected pixel ranges in the cases are worked out for 64x32 and must change along
// with these values.
constexpr uint32_t Width = 64, Height = 32;

// The two rectangles are ordered differently. The input names two corners, while the expected
// pixels give the x range first and then the y range: {10, 5, 30, 25} is covered as {10, 30, 5,
// 25}.
struct Case {
    const char* name;
    uint32_t flags;                  // bit 0: positions are already in clip space
    std::array<float, 4> rectangle;  // x0, y0, x1, y1 as given to the vertex module
    std::array<float, 4> scale;      // screenScale, screenOffset
    std::array<uint32_t, 4> covered; // expected pixels [x0, x1) x [y0, y1)
};

std::unique_ptr<RenderBuffer> uploadBuffer(RenderDevice& device, const void* data, size_t bytes,
                                           RenderBufferFlags flags) {
    // The buffer is at least 256 bytes long because the constant buffers are bound with a size of
    // 256 although their contents are just 16 and 20 bytes. Only the given bytes are written, and
    // a failed creation returns null.
    auto buffer = device.createBuffer(RenderBufferDesc::UploadBuffer(std::max<size_t>(bytes, 256), flags));
    if (buffer != nullptr) {
        std::memcpy(buffer->map(), data, bytes);
        buffer->unmap();
    }
    return buffer;
}

class UbershaderVertex : public test::ValidatedVulkanTest, public testing::WithParamInterface<Case> {};

TEST_P(UbershaderVertex, CoversTheTransformedRectangle) {
    const Case& c = GetParam();
    // The library and everything after it use the device and interface, so this has to come first.
    createDevice();
    Lumo::ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    Lumo::RasterModules modules = Lumo::RasterModules::embedded();
    ASSERT_FALSE(modules.genericVertex.empty());
    modules.genericPixel = modules.noiseAdd; // a stand-in: only the noise pipelines are drawn with
    {
        Lumo::RasterShaderUber uber(device.get(), RenderShaderFormat_SPIRV, Lumo::MultisamplingDesc{},
                                    library, 2, modules);
        // The pipelines are created in the background, so their pointers may be read only after
        // this wait.
        uber.waitForPipelineCreation();
        ASSERT_NE(uber.noiseSubtractFullRangePipeline, nullptr);

        // Records: frame parameters, one RDP record, one render-index record, one description.
        const float frame[4] = {0, 0, 30.0f, 0};
        uint32_t frameWords[4];
        // The block mixes types. All four words are first copied as floats, then the first two are
        // replaced by the integers 3 and 0, while the third keeps the bits of 30.0f. Assigning the
        // floats to the integer array directly would convert their values.
        std::memcpy(frameWords, frame, sizeof(frame));
        frameWords[0] = 3;
        frameWords[1] = 0;
        // One record is 32 words, the 128 bytes bound below.
        const std::vector<uint32_t> rdp(32, 0);
        const uint32_t indices[5] = {0, 0, 0, 0, 0};
        // The flags are the fifth word of the description. The specialised template later receives
        // the same five values as its constants 0 to 4, and the two lists have to stay equal for
        // the comparison to mean anything.
        const uint32_t params[5] = {0, 0, 0, 0, c.flags};
        // The target size lets the vertex shader turn framebuffer pixels into clip space, so it
        // must match the texture the test draws to.
        const float fb[5] = {float(Width), float(Height), 1.0f, 1.0f, 0.0f};
        auto frameBuffer = uploadBuffer(*device, frameWords, sizeof(frameWords), RenderBufferFlag_CONSTANT);
        auto rdpBuffer = uploadBuffer(*device, rdp.data(), rdp.size() * 4, RenderBufferFlag_STORAGE);
        auto indexBuffer = uploadBuffer(*device, indices, sizeof(indices), RenderBufferFlag_STORAGE);
        auto paramBuffer = uploadBuffer(*device, params, sizeof(params), RenderBufferFlag_STORAGE);
        auto fbBuffer = uploadBuffer(*device, fb, sizeof(fb), RenderBufferFlag_CONSTANT);
        Lumo::RasterCommonDescriptorSet common(library.linearSamplers, library.nearestSamplers, false,
                                               device.get());
        Lumo::FramebufferDescriptorSet pass(device.get());
        ASSERT_TRUE(common.get() && pass.get());
        // The strides differ by buffer: the RDP record is read as 4-byte words, while the index
        // and description buffers hold records of five words, 20 bytes.
        const RenderBufferStructuredView words{4, 0}, records{20, 0};
        common.get()->setBuffer(common.FrParams, frameBuffer.get(), 256);
        common.get()->setBuffer(common.instanceRDPParams, rdpBuffer.get(), 128, &words);
        common.get()->setBuffer(common.instanceRenderIndices, indexBuffer.get(), 20, &records);
        common.get()->setBuffer(common.DynamicRenderParams, paramBuffer.get(), 20, &records);
        pass.get()->setBuffer(pass.FbParams, fbBuffer.get(), 256);

        // Two triangles of the rectangle; w = 1.
        const auto [x0, y0, x1, y1] = c.rectangle;
        // The triangles share the diagonal from (x1, y0) to (x0, y1) and wind the same way. The
        // rasteriser's fill rule gives each pixel on the shared edge to one of them, so the
        // rectangle has neither a gap nor a doubly blended line.
        const float positions[6][4] = {{x0, y0, 0, 1}, {x1, y0, 0, 1}, {x0, y1, 0, 1},
                                       {x1, y0, 0, 1}, {x1, y1, 0, 1}, {x0, y1, 0, 1}};
        // Six vertices with two texture coordinates and four colour components each.
        const std::vector<float> uvs(12, 0.0f), colors(24, 1.0f);
        auto positionBuffer = uploadBuffer(*device, positions, sizeof(positions), RenderBufferFlag_VERTEX);
        auto uvBuffer = uploadBuffer(*device, uvs.data(), uvs.size() * 4, RenderBufferFlag_VERTEX);
        auto colorBuffer = uploadBuffer(*device, colors.data(), colors.size() * 4, RenderBufferFlag_VERTEX);

        RenderTextureDesc t;
        t.dimension = RenderTextureDimension_TEXTURE_2D;
        t.width = Width;
        t.height = Height;
        t.depth = 1;
        t.mipLevels = 1;
        t.arraySize = 1;
        t.format = RenderFormat_R8G8B8A8_UNORM;
        t.flags = RenderTextureFlag_RENDER_TARGET;
        auto target = device->createTexture(t);
        // The description is reused with the format and flags changed, so the depth texture has
        // the same size as the colour target.
        t.format = RenderFormat_D32_FLOAT;
        t.flags = RenderTextureFlag_DEPTH_TARGET;
        auto depth = device->createTexture(t);
        ASSERT_TRUE(target && depth);
        const RenderTexture* colorsAttached[] = {target.get()};
        RenderFramebufferDesc f;
        f.colorAttachments = colorsAttached;
        f.colorAttachmentsCount = 1;
        f.depthAttachment = depth.get();
        auto framebuffer = device->createFramebuffer(f);
        auto queue = device->createCommandQueue(RenderCommandListType_DIRECT);
        // Both the ubershader pipeline and the specialised ones are drawn through this function.
        // Buffers, sets, constants and clears are therefore identical, and a difference in
        // coverage comes from the pipeline passed in.
        auto draw = [&](const RenderPipeline* pipeline) {
            lumo_test::runAndWait(*device, *queue, [&](RenderCommandList& l) {
                const RenderTextureBarrier barriers[] = {{target.get(), RenderTextureLayout_COLOR_WRITE},
                                                         {depth.get(), RenderTextureLayout_DEPTH_WRITE}};
                l.barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, barriers, 2);
                l.setFramebuffer(framebuffer.get());
                // Coverage is read as any change from white, so the clear colour and the test for
                // drawn pixels belong together. The function runs several times on one target, and
                // this also removes the previous result.
                l.clearColor(0, RenderColor{1.0f, 1.0f, 1.0f, 1.0f});
                l.clearDepth(true, false, 1.0f, 0);
                const RenderViewport viewport{0, 0, float(Width), float(Height), 0, 1};
                const RenderRect scissor{0, 0, int32_t(Width), int32_t(Height)};
                l.setViewports(&viewport, 1);
                l.setScissors(&scissor, 1);
                l.setPipeline(pipeline);
                l.setGraphicsPipelineLayout(uber.pipelineLayout.get());
                float constants[8] = {0, 0, 0, 0, c.scale[0], c.scale[1], c.scale[2], c.scale[3]};
                const uint32_t renderIndex = 0;
                // The first word is an integer index inside a float array. Copying its bits keeps
                // it an integer, where an assignment would convert it to a float. The scale and
                // offset start at the fifth word.
                std::memcpy(&constants[0], &renderIndex, 4);
                l.setGraphicsPushConstants(0, constants, 0, sizeof(constants));
                // The set numbers are part of the pipeline layout: the common set is 0 and the
                // framebuffer set is 3.
                l.setGraphicsDescriptorSet(common.get(), 0);
                l.setGraphicsDescriptorSet(pass.get(), 3);
                // Each view gives the byte size and the stride: 6 * 16 = 96 for positions and
                // colours, 6 * 8 = 48 for texture coordinates. The order has to match the vertex
                // inputs.
                const RenderVertexBufferView views[] = {{RenderBufferReference(positionBuffer.get()), 96, 16},
                                                        {RenderBufferReference(uvBuffer.get()), 48, 8},
                                                        {RenderBufferReference(colorBuffer.get()), 96, 16}};
                l.setVertexBuffers(0, views, 3);
                l.drawInstanced(6, 1, 0, 0);
            });
            return lumo_test::readTexture(*device, *queue, *target, Width, Height);
        };
        const std::vector<uint8_t> pixels = draw(uber.noiseSubtractFullRangePipeline.get());
        ASSERT_EQ(pixels.size(), size_t(Width) * Height * 4);
        int wrong = 0;
        for (uint32_t y = 0; y < Height; ++y) {
            for (uint32_t x = 0; x < Width; ++x) {
                const uint8_t* p = &pixels[(y * Width + x) * 4];
                // One channel below 255 is enough to count as drawn. Alpha is left out because it
                // says nothing about the noise.
                const bool drawn = p[0] < 255 || p[1] < 255 || p[2] < 255;
                const bool inside =
                    x >= c.covered[0] && x < c.covered[1] && y >= c.covered[2] && y < c.covered[3];
                // Adds one for a missing pixel and one for a stray pixel, so a shifted rectangle
                // cannot cancel itself out, and a failure prints one total instead of up to 2048
                // messages.
                wrong += drawn != inside;
            }
        }
        EXPECT_EQ(wrong, 0);
        // The check above does not stop the test, so the image is also written when the coverage
        // is wrong.
        lumo_test::savePng(std::string("ubershader_vertex_") + c.name, Width, Height, pixels.data());

        // The same draw with the vertex template specialised for the description (both forms).
        for (uint32_t slot : {0u, 1u}) {
            SCOPED_TRACE(slot == 0 ? "template without flat colour" : "template with flat colour");
            Lumo::SpirvModule vertexTemplate;
            ASSERT_TRUE(vertexTemplate.parse(modules.templates[slot].words, modules.templates[slot].size));
            const Lumo::SpecConstant constants[] = {{0, {0}}, {1, {0}}, {2, {0}}, {3, {0}}, {4, {c.flags}}};
            std::vector<uint8_t> words;
            // The constants are written into a new copy of the module, and the shader is created
            // from that copy. The embedded template stays unchanged for later cases.
            ASSERT_TRUE(vertexTemplate.specialize(constants, 5, words, true));
            auto vertex =
                device->createShader(words.data(), words.size(), "VSMain", RenderShaderFormat_SPIRV);
            auto pixel =
                device->createShader(modules.noiseSubtractFullRange.words,
                                     modules.noiseSubtractFullRange.size, "PSMain", RenderShaderFormat_SPIRV);
            ASSERT_TRUE(vertex && pixel);
            Lumo::RasterPipelineDesc desc;
            desc.device = device.get();
            // The ubershader's layout is used here too, because draw binds its sets and push
            // constants through that layout whichever pipeline it is given.
            desc.pipelineLayout = uber.pipelineLayout.get();
            desc.vertexShader = vertex.get();
            desc.pixelShader = pixel.get();
            desc.depthClamp = true;
            auto pipeline = Lumo::createRasterPipeline(desc);
            ASSERT_NE(pipeline, nullptr);
            // The noise pipeline blends; this one writes the noise itself: compare coverage.
            const std::vector<uint8_t> specialised = draw(pipeline.get());
            ASSERT_EQ(specialised.size(), pixels.size());
            int differing = 0;
            // Four bytes make one pixel. The generic result is the reference here, and it has
            // itself been compared with the expected rectangle, so zero in both counts ties the
            // template to the same pixels.
            for (size_t i = 0; i < pixels.size(); i += 4) {
                const bool a = pixels[i] < 255 || pixels[i + 1] < 255 || pixels[i + 2] < 255;
                const bool b = specialised[i] < 255 || specialised[i + 1] < 255 || specialised[i + 2] < 255;
                differing += a != b;
            }
            EXPECT_EQ(differing, 0);
        }
    }
}

// In the scaled case x = 10 is -0.6875 in clip space. Half of that plus 0.5 is 0.15625, and
// (0.15625 + 1) * 32 = 37. For y = 4 the clip position is 0.75, halved to 0.375, and (1 - 0.375) *
// 16 = 10. The case name becomes part of the test name and of the PNG name, so it must be unique
// and use just letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Positions, UbershaderVertex,
    testing::Values(
        // Framebuffer pixels (resolution 64 x 32): the rectangle lands where it says.
        Case{"framebuffer_pixels", 0, {10, 5, 30, 25}, {1, 1, 0, 0}, {10, 30, 5, 25}},
        // Scaled by half and moved right by half the target: x 10..30 -> 37..47, y 4..28 -> 10..22.
        Case{"scaled_and_offset", 0, {10, 4, 30, 28}, {0.5f, 0.5f, 0.5f, 0}, {37, 47, 10, 22}},
        // Clip space already (flags bit 0): y up before the flip, so +y is the top half.
        Case{"clip_space", 1, {-1, 0, 0, 1}, {1, 1, 0, 0}, {0, 32, 0, 16}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
