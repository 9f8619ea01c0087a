/*
 * Draws one coloured triangle into an offscreen texture and hands its pixels and two GPU
 * timestamps back to the caller. One call makes its own queue, command list, fence, buffers and
 * pipeline, records a single list, submits it and waits for it. The vertices go through an upload
 * buffer into the pipeline, the drawn target is copied into a readback buffer, and that is copied
 * into the caller's image. The order is fixed: barriers switch the target from colour writing to
 * copy source between draw and copy, and nothing is read back before the fence wait ends.
 */
#include "offscreen_render.h"

#include <cstring>

#include "varnel/shaders/demo_shaders.h"

namespace varnel::offscreen {

namespace {

// The input elements below repeat this layout by hand: position at byte 0, colour at byte 8, 24
// bytes in all. A changed field needs changed offsets and formats there.
struct Vertex {
    float x, y;
    float r, g, b, a;
};

} // namespace

// `image` is written only after the GPU has finished. Earlier failures leave it untouched; a
// failed map of the readback buffer leaves the new timestamps but no new pixels.
bool renderTriangle(RenderDevice& device, uint32_t width, uint32_t height, TriangleImage& image,
                    std::string& error) {
    auto queue = device.createCommandQueue(RenderCommandListType_DIRECT);
    auto list = queue->createCommandList();
    auto fence = device.createCommandFence();

    RenderTextureDesc targetDesc;
    targetDesc.dimension = RenderTextureDimension_TEXTURE_2D;
    targetDesc.width = width;
    targetDesc.height = height;
    targetDesc.depth = 1;
    targetDesc.mipLevels = 1;
    targetDesc.arraySize = 1;
    targetDesc.format = RenderFormat_R8G8B8A8_UNORM;
    targetDesc.flags = RenderTextureFlag_RENDER_TARGET;
    auto target = device.createTexture(targetDesc);
    const RenderTexture* colors[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = colors;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device.createFramebuffer(framebufferDesc);

    // Negative y is the top of the picture here, so the first vertex is the red one at the top
    // centre.
    const Vertex vertices[] = {
        {0.0f, -0.75f, 1, 0, 0, 1},
        {0.75f, 0.75f, 0, 1, 0, 1},
        {-0.75f, 0.75f, 0, 0, 1, 1},
    };
    auto vertexBuffer =
        device.createBuffer(RenderBufferDesc::UploadBuffer(sizeof(vertices), RenderBufferFlag_VERTEX));
    void* mapped = vertexBuffer->map();
    if (mapped == nullptr) {
        error = "the vertex buffer could not be mapped";
        return false;
    }
    memcpy(mapped, vertices, sizeof(vertices));
    vertexBuffer->unmap();

    auto vertexShader = device.createShader(shaders::triangleVertexShader, shaders::triangleVertexShaderSize,
                                            "VSMain", RenderShaderFormat_SPIRV);
    auto pixelShader = device.createShader(shaders::trianglePixelShader, shaders::trianglePixelShaderSize,
                                           "PSMain", RenderShaderFormat_SPIRV);
    // 16 bytes for the pixel stage, filled by the four floats of `tint` below; the two sizes must
    // stay equal.
    const RenderPushConstantRange tintRange = {0, 0, 0, 16, RenderShaderStageFlag_PIXEL};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &tintRange;
    layoutDesc.pushConstantRangesCount = 1;
    auto layout = device.createPipelineLayout(layoutDesc);

    const RenderInputSlot slot = {0, sizeof(Vertex), RenderInputSlotClassification_PER_VERTEX_DATA};
    // The last number is the byte offset within Vertex: the colour starts at 8, after two 4-byte
    // floats.
    const RenderInputElement elements[] = {
        {"POSITION", 0, 0, RenderFormat_R32G32_FLOAT, 0, 0},
        {"COLOR", 0, 1, RenderFormat_R32G32B32A32_FLOAT, 0, 8},
    };
    RenderGraphicsPipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.vertexShader = vertexShader.get();
    pipelineDesc.pixelShader = pixelShader.get();
    pipelineDesc.depthClipEnabled = true;
    pipelineDesc.primitiveTopology = RenderPrimitiveTopology_TRIANGLE_LIST;
    // Without culling, the winding order of the three vertices cannot make the triangle disappear.
    pipelineDesc.cullMode = RenderCullMode_NONE;
    // Must be the same format as the target texture's.
    pipelineDesc.renderTargetFormat[0] = RenderFormat_R8G8B8A8_UNORM;
    pipelineDesc.renderTargetCount = 1;
    pipelineDesc.inputSlots = &slot;
    pipelineDesc.inputSlotsCount = 1;
    pipelineDesc.inputElements = elements;
    pipelineDesc.inputElementsCount = 2;
    auto pipeline = device.createGraphicsPipeline(pipelineDesc);

    // Widened to 64 bits before multiplying: 32768 x 32768 pixels would need 4,294,967,296 bytes,
    // one more than the largest 32-bit value.
    const uint64_t rowBytes = uint64_t(width) * 4;
    auto readback = device.createBuffer(RenderBufferDesc::ReadbackBuffer(rowBytes * height));
    auto queries = device.createQueryPool(2);
    // One test before recording starts, since the commands below use all of these objects.
    if (!queue || !list || !fence || !target || !framebuffer || !vertexShader || !pixelShader || !layout ||
        !pipeline || !readback || !queries || queries->getCount() != 2) {
        error = "the device could not make the objects";
        return false;
    }

    const RenderViewport viewport = {0, 0, float(width), float(height), 0, 1};
    const RenderRect scissor = {0, 0, int32_t(width), int32_t(height)};
    const float tint[4] = {1, 1, 1, 1};
    const RenderVertexBufferView vertexView = {{vertexBuffer.get(), 0}, sizeof(vertices), sizeof(Vertex)};

    list->begin();
    // Vulkan wants queries reset before they are written, and outside a render pass, so this
    // precedes setting the framebuffer.
    list->resetQueryPool(queries.get(), 0, 2);
    // The target has to be in the colour-write layout before the clear and the draw touch it.
    const RenderTextureBarrier toTarget = {target.get(), RenderTextureLayout_COLOR_WRITE};
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toTarget, 1);
    list->setFramebuffer(framebuffer.get());
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->clearColor(0, {0.1f, 0.1f, 0.1f, 1.0f});
    list->setPipeline(pipeline.get());
    list->setGraphicsPipelineLayout(layout.get());
    list->setGraphicsPushConstants(0, tint);
    list->setVertexBuffers(0, &vertexView, 1);
    // The clear is already recorded at this point, so the two timestamps enclose the draw alone.
    list->writeTimestamp(queries.get(), 0);
    list->drawInstanced(3, 1, 0, 0);
    list->writeTimestamp(queries.get(), 1);
    // Ends colour writing and makes the target a copy source; the copy must not start before the
    // draw's output is there.
    const RenderTextureBarrier toCopy = {target.get(), RenderTextureLayout_COPY_SOURCE};
    const RenderBufferBarrier readbackBarrier = {readback.get(), 0};
    list->barriers(RenderBarrierStage_COPY, &readbackBarrier, 1, &toCopy, 1);
    // The final `width` is the row length in pixels. It leaves no padding between rows, which lets
    // a single memcpy take the whole image later.
    list->copyTextureRegion(
        RenderTextureCopyLocation::fromPlacedFootprint(readback.get(), width, height, 1, width),
        RenderTextureCopyLocation::fromSubresource(target.get()));
    // Make the copy visible to the host.
    list->barriers(RenderBarrierStage_COPY, &readbackBarrier, 1, nullptr, 0);
    list->end();
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // Blocks until the GPU is done. Without it the timestamps and pixels could be read too early,
    // and the objects would be destroyed on return while still in use.
    queue->waitForCommandFence(fence.get());

    // Fetches the results into the pool; getResults then gives them by query index, 0 before and 1
    // after the draw.
    queries->queryResults();
    image.timestamps[0] = queries->getResults()[0];
    image.timestamps[1] = queries->getResults()[1];
    const void* pixels = readback->map();
    if (pixels == nullptr) {
        error = "the readback buffer could not be mapped";
        return false;
    }
    image.width = width;
    image.height = height;
    image.pixels.resize(rowBytes * height);
    memcpy(image.pixels.data(), pixels, image.pixels.size());
    readback->unmap();
    return true;
}

} // namespace varnel::offscreen
