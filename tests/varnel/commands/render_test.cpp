// Rendering on the device: the offscreen triangle (in process and through the tool, whose PNG
// is read back), timestamps around the draw, a depth-only pass read back through the depth
// aspect, and a dispatch recorded right after a draw.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "commands_test_support.h"
#include "offscreen_render.h"
#include "png_reader.h"
#include "varnel/vulkan_buffer.h"

namespace varnel::test {
namespace {

using testing::ElementsAre;

struct Pixel {
    uint8_t r, g, b, a;
};

// Rows are tightly packed at four bytes a pixel, top row first. In a 256-wide image (4, 4) starts
// at byte (4 * 256 + 4) * 4 = 4112. The position must lie inside the image.
Pixel pixelAt(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t x, uint32_t y) {
    const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// The triangle: red at the top centre, green bottom right, blue bottom left, on dark grey.
void expectTriangle(const std::vector<uint8_t>& pixels, uint32_t width) {
    // The sample positions are fixed for a 256 x 256 image. Background pixels are compared
    // exactly, while the colours inside the triangle get bounds, since they are interpolated
    // between the vertices.
    const Pixel corner = pixelAt(pixels, width, 4, 4);
    EXPECT_EQ(corner.r, 26);
    EXPECT_EQ(corner.g, 26);
    EXPECT_EQ(corner.b, 26);
    EXPECT_EQ(corner.a, 255);
    const Pixel top = pixelAt(pixels, width, 128, 40);
    EXPECT_GT(top.r, 200);
    EXPECT_LT(top.g, 40);
    EXPECT_LT(top.b, 40);
    const Pixel right = pixelAt(pixels, width, 212, 220);
    EXPECT_GT(right.g, 180);
    EXPECT_LT(right.r, 60);
    const Pixel left = pixelAt(pixels, width, 44, 220);
    EXPECT_GT(left.b, 180);
    EXPECT_LT(left.r, 60);
    const Pixel below = pixelAt(pixels, width, 128, 250); // under the bottom edge
    EXPECT_EQ(below.r, 26);
    const Pixel centre = pixelAt(pixels, width, 128, 160);
    EXPECT_EQ(centre.a, 255);
    EXPECT_GT(int(centre.r) + centre.g + centre.b, 200);
}

using Rendering = CommandsTest;

TEST_F(Rendering, TriangleIsDrawnAndReadBackWithTimestampsAroundTheDraw) {
    offscreen::TriangleImage image;
    std::string error;
    // ASSERT here and on the size, since expectTriangle indexes the pixels without checking.
    ASSERT_TRUE(offscreen::renderTriangle(*device, 256, 256, image, error)) << error;
    ASSERT_EQ(image.pixels.size(), 256u * 256 * 4);
    expectTriangle(image.pixels, 256);
    EXPECT_GT(image.timestamps[0], 0u);
    EXPECT_GT(image.timestamps[1], image.timestamps[0]);
}

TEST_F(Rendering, ToolWritesTheTriangleAsPng) {
    // The process id in the name keeps test processes running at once from overwriting each
    // other's image.
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("varnel-offscreen-" + std::to_string(getpid()) + ".png");
    const std::string command =
        std::string(VARNEL_OFFSCREEN_TOOL) + " --out " + out.string() + " > /dev/null";
    // Zero means the shell started and the tool exited with status 0. Only its standard output is
    // discarded, so error text still reaches the test log.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    // readPng leaves both sizes alone on failure, so they stay 0 and the size ASSERT stops the
    // test before the empty vector is indexed.
    uint32_t width = 0, height = 0;
    const std::vector<uint8_t> pixels = readPng(out.string(), width, height);
    // Removed before the checks, so a mismatch leaves no file behind.
    std::filesystem::remove(out);
    ASSERT_EQ(width, 256u);
    ASSERT_EQ(height, 256u);
    expectTriangle(pixels, width);
}

TEST_F(Rendering, DepthOnlyPassWritesDepthReadThroughTheDepthAspect) {
    auto depth = makeTexture(64, 64, RenderFormat_D32_FLOAT, RenderTextureFlag_DEPTH_TARGET);
    auto framebuffer = makeFramebuffer(nullptr, depth.get());
    auto vertexShader = makeTriangleVertexShader();
    RenderPipelineLayoutDesc layoutDesc;
    auto layout = device->createPipelineLayout(layoutDesc);
    const TriangleInput input;
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout.get();
    desc.vertexShader = vertexShader.get();
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    desc.depthClipEnabled = true;
    // The drawn 0.5 passes against the cleared 1.0, and with depth writes on it then replaces it.
    desc.depthFunction = RenderComparisonFunction_LESS;
    desc.depthTargetFormat = RenderFormat_D32_FLOAT;
    input.describe(desc);
    auto pipeline = device->createGraphicsPipeline(desc);
    // A triangle over the left half (the shader puts every vertex at depth 0.5).
    const float vertices[3][6] = {{-1, -1, 0, 0, 0, 0}, {0, -1, 0, 0, 0, 0}, {-1, 3, 0, 0, 0, 0}};
    auto vertexBuffer =
        device->createBuffer(RenderBufferDesc::UploadBuffer(sizeof(vertices), RenderBufferFlag_VERTEX));
    memcpy(vertexBuffer->map(), vertices, sizeof(vertices));
    vertexBuffer->unmap();
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(64 * 64 * 4));

    const RenderViewport viewport = {0, 0, 64, 64, 0, 1};
    const RenderRect scissor = {0, 0, 64, 64};
    const RenderVertexBufferView view = {{vertexBuffer.get(), 0}, sizeof(vertices), 24};
    list->begin();
    RenderTextureBarrier toDepth = {depth.get(), RenderTextureLayout_DEPTH_WRITE};
    // The texture has to be in the depth-write layout before the pass clears and draws into it,
    // and in the copy-source layout before the copy reads it.
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toDepth, 1);
    list->setFramebuffer(framebuffer.get());
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->clearDepth(true, false, 1.0f, 0);
    list->setPipeline(pipeline.get());
    list->setGraphicsPipelineLayout(layout.get());
    list->setVertexBuffers(0, &view, 1);
    list->drawInstanced(3, 1, 0, 0);
    RenderTextureBarrier toCopy = {depth.get(), RenderTextureLayout_COPY_SOURCE};
    RenderBufferBarrier readbackBarrier = {readback.get(), 0};
    list->barriers(RenderBarrierStage_COPY, &readbackBarrier, 1, &toCopy, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::fromPlacedFootprint(readback.get(), 64, 64, 1, 64),
                            RenderTextureCopyLocation::fromSubresource(depth.get()));
    // Recorded a second time, after the copy, so that its writes are ordered before the CPU maps
    // the buffer.
    list->barriers(RenderBarrierStage_COPY, &readbackBarrier, 1, nullptr, 0);
    submit();

    std::vector<float> depths(64 * 64);
    memcpy(depths.data(), readback->map(), depths.size() * 4);
    readback->unmap();
    // Column 10 of 64 is about -0.67 in clip space. On row 10 the slanted edge lies near -0.08 or
    // -0.42, depending on which way y points, so the texel is covered either way. Column 50 is
    // about 0.58, right of the triangle.
    EXPECT_FLOAT_EQ(depths[10 * 64 + 10], 0.5f); // drawn
    EXPECT_FLOAT_EQ(depths[10 * 64 + 50], 1.0f); // cleared only
}

TEST_F(Rendering, TexelsGoThroughFootprintsBothWays) {
    // Upload 16 x 16 texels from rows of 20, read back the box (4, 4)-(12, 12) into rows of 8
    // after a 64-byte offset.
    constexpr uint32_t UploadRow = 20;
    auto texture = makeTexture(16, 16, RenderFormat_R32_UINT, RenderTextureFlag_NONE);
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(UploadRow * 16 * 4));
    // 64 skipped bytes plus 8 rows of 8 four-byte texels: 320 bytes.
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(64 + 8 * 8 * 4));
    // Columns 16 to 19 of each row keep this filler. A copy that took rows as 16 texels long would
    // bring it into the texture and shift the rows after the first.
    std::vector<uint32_t> texels(UploadRow * 16, 0xFFFFFFFF);
    for (uint32_t y = 0; y < 16; y++) {
        for (uint32_t x = 0; x < 16; x++)
            texels[y * UploadRow + x] = y * 100 + x;
    }
    memcpy(upload->map(), texels.data(), texels.size() * 4);
    upload->unmap();

    list->begin();
    RenderTextureBarrier toDest = {texture.get(), RenderTextureLayout_COPY_DEST};
    list->barriers(RenderBarrierStage_COPY, nullptr, 0, &toDest, 1);
    list->copyTextureRegion(
        RenderTextureCopyLocation::fromSubresource(texture.get()),
        RenderTextureCopyLocation::fromPlacedFootprint(upload.get(), 16, 16, 1, UploadRow));
    RenderTextureBarrier toSource = {texture.get(), RenderTextureLayout_COPY_SOURCE};
    RenderBufferBarrier readbackBarrier = {readback.get(), 0};
    list->barriers(RenderBarrierStage_COPY, &readbackBarrier, 1, &toSource, 1);
    // The far edges are exclusive: 4 up to 12 is 8 texels each way, and 0 up to 1 is one slice.
    const RenderBox box = {4, 4, 0, 12, 12, 1};
    list->copyTextureRegion(RenderTextureCopyLocation::fromPlacedFootprint(readback.get(), 8, 8, 1, 8, 64),
                            RenderTextureCopyLocation::fromSubresource(texture.get()), 0, 0, 0, &box);
    list->barriers(RenderBarrierStage_COPY, &readbackBarrier, 1, nullptr, 0);
    submit();

    std::vector<uint32_t> read(8 * 8);
    memcpy(read.data(), static_cast<const uint8_t*>(readback->map()) + 64, read.size() * 4);
    readback->unmap();
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 8; x++) {
            // Texel (x, y) holds y * 100 + x, so a value names its own position: read[0] comes
            // from (4, 4) and is 404, read[63] comes from (11, 11) and is 1111.
            EXPECT_EQ(read[y * 8 + x], (y + 4) * 100 + (x + 4)) << x << ", " << y;
        }
    }
}

TEST_F(Rendering, DispatchRightAfterADrawRunsOutsideThePass) {
    // No barrier between the draw and the dispatch: the list itself ends the pass first.
    auto color = makeColorTarget(16, 16);
    auto framebuffer = makeFramebuffer(color.get(), nullptr);
    const ConstantsCompute compute = makeConstantsCompute({{9, 9}});
    // Made before recording starts, so that it sees the calls of the whole list.
    CommandRecorder recorder;
    list->begin();
    RenderTextureBarrier toTarget = {color.get(), RenderTextureLayout_COLOR_WRITE};
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toTarget, 1);
    list->setFramebuffer(framebuffer.get());
    // The clear is the pass work here; nothing after it in this test ends the pass explicitly.
    list->clearColor(0, {1, 1, 1, 1});
    compute.bind(*list, 77);
    list->dispatch(1, 1, 1);
    RenderBufferBarrier toHost = {compute.results.get(), 0};
    list->barriers(RenderBarrierStage_COPY, &toHost, 1, nullptr, 0);
    submit();
    std::vector<std::string> names = recorder.names();
    const auto dispatch = std::find(names.begin(), names.end(), "Dispatch");
    // The order is read from the recorded names, since the results alone would not show whether a
    // pass was still open. The ASSERT keeps the end iterator from being dereferenced.
    ASSERT_NE(dispatch, names.end());
    EXPECT_EQ(*(dispatch - 1), "EndRenderPass") << testing::PrintToString(names);
    EXPECT_THAT(compute.read(), ElementsAre(1u, 2u, 9u, 77u));
}

} // namespace
} // namespace varnel::test
