// Command lists: which Vulkan commands each operation records, when render passes open and
// close, what barriers carry, how regions and rectangles are laid out, and the failure lines.
// Everything recorded is also passed to the device and, where the test submits, run under the
// validation layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "commands_test_support.h"
#include "varnel/vulkan_buffer.h"
#include "varnel/vulkan_descriptor_set.h"
#include "varnel/vulkan_framebuffer.h"
#include "varnel/vulkan_query_pool.h"
#include "varnel/vulkan_translate.h"

namespace varnel::test {
namespace {

using testing::ElementsAre;

// Stage masks expected for the graphics, compute and copy barrier groups. The tests compare
// recorded arguments with these literals, so a change in the translation code shows up as a
// failure.
constexpr VkPipelineStageFlags GraphicsStages = 0x78E;
constexpr VkPipelineStageFlags ComputeStages = 0x800;
constexpr VkPipelineStageFlags CopyStages = 0x5000;
// Barriers are expected to carry this same access mask on both sides, whatever the layouts are.
constexpr VkAccessFlags AllAccess = 0x18000;

// Adds one device-dependent helper to the shared fixture. The tests follow one pattern: create
// resources, start a CommandRecorder, record into a list and compare the captured calls. Many also
// submit the list and wait, so the commands really run.
class CommandLists : public CommandsTest {
protected:
    // The geometry stage joins the mask only where the device has geometry shaders, as Vulkan does
    // not allow naming the stage without the feature. On such a device 0x78E | 0x40 gives 0x7CE.
    VkPipelineStageFlags graphicsStages() const {
        return GraphicsStages | (vulkanDevice->capabilities.geometryShader ? 0x40u : 0u);
    }
};

// A render pass opens lazily: setFramebuffer just notes the target, and the first clear or draw
// begins the pass. Here the first two clears share a pass, the barrier with a texture in it ends
// that pass, and the third clear opens another, which end() closes.
TEST_F(CommandLists, DrawsShareOneRenderPassUntilSomethingClosesIt) {
    auto color = makeColorTarget(64, 32);
    auto framebuffer = makeFramebuffer(color.get(), nullptr);
    const RenderViewport viewport = {0, 0, 64, 32, 0, 1};
    const RenderRect scissor = {0, 0, 64, 32};
    // Started before begin(), because the expected sequence includes the reset and the begin of
    // the command buffer.
    CommandRecorder recorder;
    list->begin();
    RenderTextureBarrier toTarget = {color.get(), RenderTextureLayout_COLOR_WRITE};
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toTarget, 1);
    list->setFramebuffer(framebuffer.get());
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->clearColor(0, {1, 0, 0, 1});
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, nullptr, 0); // records nothing, pass stays open
    list->setDepthBias(0, 0, 0);                                         // a state setter keeps it open too
    list->clearColor(0, {0, 1, 0, 1});
    // The target is already in this layout, yet the barrier must still be recorded, and the open
    // pass has to end before it.
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toTarget, 1);
    list->clearColor(0, {0, 0, 1, 1});
    list->end();

    // The viewport and scissor come before BeginRenderPass, which shows that setting the
    // framebuffer opens nothing by itself. The empty barrier call leaves no trace, and
    // SetDepthBias sits between two clears of the same pass.
    EXPECT_THAT(recorder.names(),
                ElementsAre("ResetCommandBuffer", "BeginCommandBuffer", "PipelineBarrier", "SetViewport",
                            "SetScissor", "BeginRenderPass", "ClearAttachments", "SetDepthBias",
                            "ClearAttachments", "EndRenderPass", "PipelineBarrier", "BeginRenderPass",
                            "ClearAttachments", "EndRenderPass", "EndCommandBuffer"));
    const RecordedCall begin = recorder.named("BeginRenderPass")[0];
    const auto* vulkanFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer.get());
    EXPECT_EQ(begin.renderPassBegin.renderPass, vulkanFramebuffer->renderPass);
    EXPECT_EQ(begin.renderPassBegin.framebuffer, vulkanFramebuffer->vk);
    EXPECT_EQ(begin.renderPassBegin.renderArea.offset.x, 0);
    EXPECT_EQ(begin.renderPassBegin.renderArea.extent.width, 64u);
    EXPECT_EQ(begin.renderPassBegin.renderArea.extent.height, 32u);
    // There are no clear values, as clearing is done by ClearAttachments inside the pass and not
    // by the pass's load operations.
    EXPECT_EQ(begin.renderPassBegin.clearValueCount, 0u);
    EXPECT_EQ(begin.args[0], uint64_t(VK_SUBPASS_CONTENTS_INLINE));
    EXPECT_EQ(recorder.named("BeginCommandBuffer")[0].commandBufferBegin.flags,
              VkCommandBufferUsageFlags(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT));
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The wait is needed before returning: the target and its framebuffer are destroyed at the end
    // of the scope, and the GPU must have finished with them.
    queue->waitForCommandFence(fence.get());
}

// Consecutive draws must share a pass and a barrier must split them, so three draws with one
// barrier before the last give two passes.
TEST_F(CommandLists, TwoDrawsAfterOneFramebufferOpenOnePass) {
    auto color = makeColorTarget(32, 32);
    auto framebuffer = makeFramebuffer(color.get(), nullptr);
    auto vertexShader = makeTriangleVertexShader();
    auto pixelShader = makeTrianglePixelShader();
    auto layout = makeTintLayout();
    const TriangleInput input;
    auto pipeline = device->createGraphicsPipeline(
        trianglePipelineDesc(layout.get(), vertexShader.get(), pixelShader.get(), input));
    // Zeroed vertices and indices: every draw is degenerate and reads only what exists.
    auto vertices = device->createBuffer(RenderBufferDesc::UploadBuffer(96, RenderBufferFlag_VERTEX));
    auto indices = device->createBuffer(RenderBufferDesc::UploadBuffer(12, RenderBufferFlag_INDEX));
    memset(vertices->map(), 0, 96);
    vertices->unmap();
    memset(indices->map(), 0, 12);
    indices->unmap();
    // 72 bytes are three vertices of 24 bytes, and the 12 bytes of the index view below are three
    // 32-bit indices, enough for one triangle each.
    const RenderVertexBufferView vertexView = {{vertices.get(), 0}, 72, 24};
    const RenderIndexBufferView indexView = {{indices.get(), 0}, 12, RenderFormat_R32_UINT};
    const RenderViewport viewport = {0, 0, 32, 32, 0, 1};
    const RenderRect scissor = {0, 0, 32, 32};
    const float white[4] = {1, 1, 1, 1};

    CommandRecorder recorder;
    list->begin();
    RenderTextureBarrier toTarget = {color.get(), RenderTextureLayout_COLOR_WRITE};
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toTarget, 1);
    list->setFramebuffer(framebuffer.get());
    list->setPipeline(pipeline.get());
    list->setGraphicsPipelineLayout(layout.get());
    list->setGraphicsPushConstants(0, white);
    list->setViewports(&viewport, 1);
    list->setScissors(&scissor, 1);
    list->setVertexBuffers(0, &vertexView, 1);
    list->setIndexBuffer(&indexView);
    list->drawInstanced(3, 1, 0, 0);
    // Three indices, two instances, first index 0, vertex offset 1, first instance 1. The indices
    // are all zero, so each fetches vertex 0 + 1 = 1, which lies within the view and keeps the
    // triangle degenerate.
    list->drawIndexedInstanced(3, 2, 0, 1, 1);
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toTarget, 1);
    list->drawInstanced(3, 1, 0, 0);
    // No end() comes before this, yet two EndRenderPass calls are expected below, so submit() has
    // to end the recording as well.
    submit();
    EXPECT_EQ(recorder.count("BeginRenderPass"), 2u);
    EXPECT_EQ(recorder.count("EndRenderPass"), 2u);
    // All state was set before the first draw, so Draw must follow BeginRenderPass directly. The
    // names after it are checked by position, up to the start of the second pass.
    std::vector<std::string> names = recorder.names();
    const auto first = std::find(names.begin(), names.end(), "BeginRenderPass");
    ASSERT_NE(first, names.end());
    EXPECT_EQ(*(first + 1), "Draw");
    EXPECT_EQ(*(first + 2), "DrawIndexed");
    EXPECT_EQ(*(first + 3), "EndRenderPass");
    EXPECT_EQ(*(first + 4), "PipelineBarrier");
    EXPECT_EQ(*(first + 5), "BeginRenderPass");
    EXPECT_THAT(recorder.named("DrawIndexed").at(0).args, ElementsAre(3u, 2u, 0u, 1u, 1u));
}

// Each case records the list afresh with a pass already open, runs a single operation and compares
// exactly what that operation recorded. A null name in the recorded column means the operation has
// no command of its own: a framebuffer change shows up as EndRenderPass alone.
TEST_F(CommandLists, OperationsOutsideRenderPassesCloseTheOpenPass) {
    // Copies, framebuffer changes and the end close the pass (as specified); dispatches and
    // query-pool resets close it too, as Vulkan allows them only outside a pass. Timestamps may
    // stay inside.
    auto color = makeColorTarget(16, 16);
    auto framebuffer = makeFramebuffer(color.get(), nullptr);
    auto source = device->createBuffer(RenderBufferDesc::DefaultBuffer(64));
    auto target = device->createBuffer(RenderBufferDesc::DefaultBuffer(64));
    auto queries = device->createQueryPool(2);
    const ConstantsCompute compute = makeConstantsCompute({});
    const struct {
        const char* name;
        std::function<void()> operation;
        const char* recorded;
        bool closes;
    } cases[] = {
        {"dispatch", [&] { list->dispatch(1, 1, 1); }, "Dispatch", true},
        {"query reset", [&] { list->resetQueryPool(queries.get(), 0, 2); }, "ResetQueryPool", true},
        {"buffer copy", [&] { list->copyBuffer(target.get(), source.get()); }, "CopyBuffer", true},
        {"framebuffer change", [&] { list->setFramebuffer(nullptr); }, nullptr, true},
        {"timestamp", [&] { list->writeTimestamp(queries.get(), 0); }, "WriteTimestamp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CommandRecorder recorder;
        list->begin();
        RenderTextureBarrier toTarget = {color.get(), RenderTextureLayout_COLOR_WRITE};
        list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toTarget, 1);
        list->setFramebuffer(framebuffer.get());
        // This clear opens the pass that the operation may have to close; setting the framebuffer
        // alone would leave none open.
        list->clearColor(0, {});
        // Binds what the dispatch case needs, in all cases alike. It must not close the pass, or
        // the EndRenderPass expected after the recorder is cleared would be missing.
        compute.bind(*list, 0);
        // Drops the set-up calls, so the names compared below belong to the operation alone.
        recorder.clear();
        c.operation();
        std::vector<std::string> expected;
        // The pass has to end before the operation's own command is recorded, hence the order of
        // these two entries.
        if (c.closes) expected.push_back("EndRenderPass");
        if (c.recorded != nullptr) expected.push_back(c.recorded);
        EXPECT_EQ(recorder.names(), expected);
        EXPECT_EQ(vulkanList->activeRenderPass == VK_NULL_HANDLE, c.closes);
        list->end();
        // Whatever the operation did, no pass is open after end(). In the timestamp case it is
        // end() that closes it.
        EXPECT_EQ(vulkanList->activeRenderPass, VK_NULL_HANDLE);
        // Forget the layout this recording gave the target: the list is never submitted.
        static_cast<VulkanTexture*>(color.get())->textureLayout = RenderTextureLayout_UNKNOWN;
        // The stages are reset along with the layout, so the first barrier of the next case again
        // starts from an untouched texture.
        static_cast<VulkanTexture*>(color.get())->barrierStages = RenderBarrierStage_NONE;
    }
}

// Follows a colour texture, a depth texture and a buffer through three barriers. Each resource
// remembers the layout and stages of the last barrier that named it, and the source side of the
// next barrier is built from that memory, so callers state just where a resource is going.
TEST_F(CommandLists, BarriersTrackLayoutsAndStagesOfEachResource) {
    auto color = makeColorTarget(8, 8);
    // Three mip levels and a combined depth-stencil format, so that the level count and both
    // aspects of the barrier can be checked.
    auto depth = makeTexture(8, 8, RenderFormat_D32_FLOAT_S8_UINT, RenderTextureFlag_DEPTH_TARGET, 3);
    auto buffer = device->createBuffer(RenderBufferDesc::DefaultBuffer(96, RenderBufferFlag_STORAGE));
    CommandRecorder recorder;
    list->begin();
    RenderTextureBarrier first[] = {{color.get(), RenderTextureLayout_COLOR_WRITE},
                                    {depth.get(), RenderTextureLayout_DEPTH_WRITE}};
    RenderBufferBarrier bufferBarrier = {buffer.get(), 0};
    list->barriers(RenderBarrierStage_GRAPHICS, &bufferBarrier, 1, first, 2);
    RenderTextureBarrier second = {color.get(), RenderTextureLayout_COPY_SOURCE};
    // The depth texture is left out, so it keeps its state from the first call, while the buffer
    // moves on to the copy stage together with the colour texture.
    list->barriers(RenderBarrierStage_COPY, &bufferBarrier, 1, &second, 1);
    RenderTextureBarrier third = {color.get(), RenderTextureLayout_SHADER_READ};
    list->barriers(RenderBarrierStage_COMPUTE | RenderBarrierStage_GRAPHICS, nullptr, 0, &third, 1);
    list->end();

    const std::vector<RecordedCall> barriers = recorder.named("PipelineBarrier");
    ASSERT_EQ(barriers.size(), 3u);
    // First barrier of never-barriered resources: from undefined, after nothing but top-of-pipe.
    EXPECT_EQ(barriers[0].args[0], uint64_t(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT));
    // Built from graphicsStages() and not from the bare constant, because the graphics mask
    // depends on the device.
    EXPECT_EQ(barriers[0].args[1], uint64_t(graphicsStages() | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT));
    EXPECT_EQ(barriers[0].args[2], 0u); // no dependency flags
    EXPECT_EQ(barriers[0].args[3], 0u); // no global memory barriers
    ASSERT_EQ(barriers[0].bufferBarriers.size(), 1u);
    const VkBufferMemoryBarrier& b = barriers[0].bufferBarriers[0];
    EXPECT_EQ(b.buffer, static_cast<VulkanBuffer*>(buffer.get())->vk);
    EXPECT_EQ(b.offset, 0u);
    // Offset 0 and the full 96 bytes: the barrier covers the whole buffer.
    EXPECT_EQ(b.size, 96u);
    EXPECT_EQ(b.srcAccessMask, AllAccess);
    EXPECT_EQ(b.dstAccessMask, AllAccess);
    // An ignored queue family means that the barrier transfers no ownership between queues.
    EXPECT_EQ(b.srcQueueFamilyIndex, VK_QUEUE_FAMILY_IGNORED);
    ASSERT_EQ(barriers[0].imageBarriers.size(), 2u);
    const VkImageMemoryBarrier& c0 = barriers[0].imageBarriers[0];
    EXPECT_EQ(c0.oldLayout, VK_IMAGE_LAYOUT_UNDEFINED);
    EXPECT_EQ(c0.newLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(c0.srcAccessMask, AllAccess);
    EXPECT_EQ(c0.dstAccessMask, AllAccess);
    EXPECT_EQ(c0.subresourceRange.aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));
    const VkImageMemoryBarrier& d0 = barriers[0].imageBarriers[1];
    EXPECT_EQ(d0.newLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(d0.subresourceRange.aspectMask,
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
    EXPECT_EQ(d0.subresourceRange.baseMipLevel, 0u);
    // The layout is remembered once for the whole texture, so the barrier has to move all three
    // levels together.
    EXPECT_EQ(d0.subresourceRange.levelCount, 3u);
    EXPECT_EQ(d0.subresourceRange.layerCount, 1u);
    // Second: the source stages are the first call's; the old layout is the first call's new one.
    EXPECT_EQ(barriers[1].args[0], uint64_t(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | graphicsStages()));
    EXPECT_EQ(barriers[1].args[1], uint64_t(CopyStages | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT));
    EXPECT_EQ(barriers[1].imageBarriers[0].oldLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(barriers[1].imageBarriers[0].newLayout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Third: after the copy stages, into compute and graphics.
    EXPECT_EQ(barriers[2].args[0], uint64_t(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT | CopyStages));
    // Two stage groups passed in one call are combined with OR.
    EXPECT_EQ(barriers[2].args[1],
              uint64_t(graphicsStages() | ComputeStages | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT));
    EXPECT_EQ(static_cast<VulkanTexture*>(color.get())->textureLayout, RenderTextureLayout_SHADER_READ);
    // The third barrier named no buffer, so the buffer stays at COPY while the texture has gone on
    // to SHADER_READ.
    EXPECT_EQ(static_cast<VulkanBuffer*>(buffer.get())->barrierStages, RenderBarrierStage_COPY);
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

// Takes one texture through a chain of layouts, so the old layout of each barrier must be the
// translation of the row before. COPY_SOURCE and RESOLVE_SOURCE share a Vulkan layout, as do the
// two destinations; those steps have equal old and new layouts and must still be recorded, which
// gives eight barriers for eight rows.
TEST_F(CommandLists, EveryLayoutTranslatesInBarriers) {
    const struct {
        RenderTextureLayout layout;
        VkImageLayout expected;
    } cases[] = {
        {RenderTextureLayout_GENERAL, VK_IMAGE_LAYOUT_GENERAL},
        {RenderTextureLayout_SHADER_READ, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {RenderTextureLayout_COLOR_WRITE, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
        {RenderTextureLayout_COPY_SOURCE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
        {RenderTextureLayout_RESOLVE_SOURCE, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
        {RenderTextureLayout_COPY_DEST, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
        {RenderTextureLayout_RESOLVE_DEST, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
        {RenderTextureLayout_GENERAL, VK_IMAGE_LAYOUT_GENERAL},
    };
    auto color = makeColorTarget(4, 4);
    CommandRecorder recorder;
    list->begin();
    for (const auto& c : cases) {
        RenderTextureBarrier barrier = {color.get(), c.layout};
        list->barriers(RenderBarrierStage_COPY, nullptr, 0, &barrier, 1);
    }
    list->end();
    const std::vector<RecordedCall> barriers = recorder.named("PipelineBarrier");
    ASSERT_EQ(barriers.size(), std::size(cases));
    // A new texture has no known contents or layout, so the chain starts from undefined.
    VkImageLayout previous = VK_IMAGE_LAYOUT_UNDEFINED;
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(barriers[i].imageBarriers[0].oldLayout, previous);
        EXPECT_EQ(barriers[i].imageBarriers[0].newLayout, cases[i].expected);
        previous = cases[i].expected;
    }
    // Depth layouts and the remaining values (capture only: a colour texture cannot take them).
    EXPECT_EQ(toVulkanImageLayout(RenderTextureLayout_DEPTH_WRITE),
              VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(toVulkanImageLayout(RenderTextureLayout_DEPTH_READ),
              VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
    EXPECT_EQ(toVulkanImageLayout(RenderTextureLayout_PRESENT), VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    // A value outside the enumeration falls back to undefined.
    EXPECT_EQ(toVulkanImageLayout(RenderTextureLayout(99)), VK_IMAGE_LAYOUT_UNDEFINED);
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

// Clears are recorded as ClearAttachments inside the open pass, which lets a caller pick
// rectangles and single aspects. Two colour and three depth clears must all fit in one pass.
TEST_F(CommandLists, ClearsCoverTheirRectanglesAndAskedAspects) {
    auto color = makeColorTarget(40, 30);
    auto depth = makeDepthTarget(40, 30, RenderFormat_D32_FLOAT_S8_UINT);
    auto framebuffer = makeFramebuffer(color.get(), depth.get());
    CommandRecorder recorder;
    list->begin();
    RenderTextureBarrier toTargets[] = {{color.get(), RenderTextureLayout_COLOR_WRITE},
                                        {depth.get(), RenderTextureLayout_DEPTH_WRITE}};
    list->barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, toTargets, 2);
    list->setFramebuffer(framebuffer.get());
    // Dropping the barrier leaves the recorder with the clears and the single pass they open.
    recorder.clear();
    list->clearColor(0, {0.25f, 0.5f, 0.75f, 1.0f});
    // The edges are left, top, right and bottom. {1, 2, 11, 7} becomes offset (1, 2) with extent
    // 10 x 5, and {20, 10, 40, 30} becomes 20 x 20, reaching the far corner of the 40 x 30 target.
    const RenderRect rects[] = {{1, 2, 11, 7}, {20, 10, 40, 30}};
    list->clearColor(0, {}, rects, 2);
    const struct {
        bool depth, stencil;
        VkImageAspectFlags aspect;
    } depthCases[] = {
        {true, true, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT},
        {false, true, VK_IMAGE_ASPECT_STENCIL_BIT},
        {true, false, VK_IMAGE_ASPECT_DEPTH_BIT},
    };
    for (const auto& c : depthCases) {
        // A count of 1 takes just the first rectangle of the array.
        list->clearDepth(c.depth, c.stencil, 0.5f, 7, rects, 1);
    }
    list->clearDepth(false, false, 1.0f, 0); // nothing to clear: nothing recorded
    list->end();

    const std::vector<RecordedCall> clears = recorder.named("ClearAttachments");
    ASSERT_EQ(clears.size(), 5u);
    EXPECT_EQ(recorder.count("BeginRenderPass"), 1u);
    // No rectangles: the whole framebuffer, layer 0.
    ASSERT_EQ(clears[0].clearRects.size(), 1u);
    EXPECT_EQ(clears[0].clearRects[0].rect.extent.width, 40u);
    EXPECT_EQ(clears[0].clearRects[0].rect.extent.height, 30u);
    EXPECT_EQ(clears[0].clearRects[0].baseArrayLayer, 0u);
    EXPECT_EQ(clears[0].clearRects[0].layerCount, 1u);
    EXPECT_EQ(clears[0].clearAttachments[0].aspectMask, VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT));
    EXPECT_EQ(clears[0].clearAttachments[0].colorAttachment, 0u);
    EXPECT_EQ(clears[0].clearAttachments[0].clearValue.color.float32[2], 0.75f);
    // Rectangles: offset (left, top), extent (right - left, bottom - top).
    ASSERT_EQ(clears[1].clearRects.size(), 2u);
    EXPECT_EQ(clears[1].clearRects[0].rect.offset.x, 1);
    EXPECT_EQ(clears[1].clearRects[0].rect.offset.y, 2);
    EXPECT_EQ(clears[1].clearRects[0].rect.extent.width, 10u);
    EXPECT_EQ(clears[1].clearRects[0].rect.extent.height, 5u);
    EXPECT_EQ(clears[1].clearRects[1].rect.extent.width, 20u);
    for (size_t i = 0; i < std::size(depthCases); i++) {
        SCOPED_TRACE(i);
        // Clears 0 and 1 are the colour ones, so depth case i is found at 2 + i.
        const VkClearAttachment& attachment = clears[2 + i].clearAttachments[0];
        EXPECT_EQ(attachment.aspectMask, depthCases[i].aspect);
        // Depth and stencil values are both filled in for each case, even when one aspect is not
        // asked for; the aspect mask decides which of them takes effect.
        EXPECT_EQ(attachment.clearValue.depthStencil.depth, 0.5f);
        EXPECT_EQ(attachment.clearValue.depthStencil.stencil, 7u);
    }
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

// Checks three kinds of copy: buffer to block-compressed texture, whole texture to whole texture,
// and a box to an offset. The barrier comes first because the copies name transfer layouts, and
// the textures must already be in them.
TEST_F(CommandLists, TextureCopiesLayOutTheirRegions) {
    // A placed footprint into a block-compressed texture 5 texels wide: row length and image
    // height rounded up to whole blocks, the extent not.
    auto compressed = makeTexture(5, 5, RenderFormat_BC1_UNORM, RenderTextureFlag_NONE);
    // A 5 x 5 BC1 image takes 2 x 2 blocks of 8 bytes, 32 bytes in all, so the buffer is large
    // enough.
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(256));
    auto source = makeTexture(32, 16, RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_NONE, 3);
    auto target = makeTexture(32, 16, RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_NONE, 3);
    CommandRecorder recorder;
    list->begin();
    RenderTextureBarrier toCopy[] = {{compressed.get(), RenderTextureLayout_COPY_DEST},
                                     {source.get(), RenderTextureLayout_COPY_SOURCE},
                                     {target.get(), RenderTextureLayout_COPY_DEST}};
    list->barriers(RenderBarrierStage_COPY, nullptr, 0, toCopy, 3);
    list->copyTextureRegion(RenderTextureCopyLocation::fromSubresource(compressed.get()),
                            RenderTextureCopyLocation::fromPlacedFootprint(upload.get(), 5, 5, 1, 5, 0));
    list->copyTexture(target.get(), source.get());
    // Left, top, front, right, bottom, back: the extent is 10 - 2 = 8 by 9 - 3 = 6 by 1. Placed at
    // (4, 1) it ends at (12, 7), inside level 1 of the target, which is 16 x 8.
    const RenderBox box = {2, 3, 0, 10, 9, 1};
    list->copyTextureRegion(RenderTextureCopyLocation::fromSubresource(target.get(), 1),
                            RenderTextureCopyLocation::fromSubresource(source.get(), 0), 4, 1, 0, &box);
    list->end();

    const RecordedCall upload0 = recorder.named("CopyBufferToImage").at(0);
    EXPECT_EQ(upload0.args[2], uint64_t(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL));
    const VkBufferImageCopy& bc = upload0.bufferImageCopies.at(0);
    // BC1 blocks are 4 x 4 texels, so 5 rounds up to 8. Vulkan takes row length and image height
    // in texels but in whole blocks, while the extent may stop at the true edge of the image.
    EXPECT_EQ(bc.bufferRowLength, 8u);
    EXPECT_EQ(bc.bufferImageHeight, 8u);
    EXPECT_EQ(bc.imageExtent.width, 5u);
    EXPECT_EQ(bc.imageExtent.height, 5u);
    EXPECT_EQ(bc.imageExtent.depth, 1u);

    const std::vector<RecordedCall> copies = recorder.named("CopyImage");
    ASSERT_EQ(copies.size(), 2u);
    // Whole texture: one region per mip level, extents halving.
    ASSERT_EQ(copies[0].imageCopies.size(), 3u);
    // Each level is the base size shifted right by its number: for level 2, 32 >> 2 = 8 and 16 >>
    // 2 = 4.
    const uint32_t widths[] = {32, 16, 8};
    const uint32_t heights[] = {16, 8, 4};
    for (uint32_t level = 0; level < 3; level++) {
        const VkImageCopy& region = copies[0].imageCopies[level];
        EXPECT_EQ(region.srcSubresource.mipLevel, level);
        EXPECT_EQ(region.dstSubresource.mipLevel, level);
        EXPECT_EQ(region.extent.width, widths[level]);
        EXPECT_EQ(region.extent.height, heights[level]);
        EXPECT_EQ(region.extent.depth, 1u);
    }
    // Arguments 1 and 3 are the source and destination layouts, which must match what the barrier
    // above established.
    EXPECT_EQ(copies[0].args[1], uint64_t(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL));
    EXPECT_EQ(copies[0].args[3], uint64_t(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL));
    // A box of the source at an offset of the destination's level 1.
    const VkImageCopy& boxed = copies[1].imageCopies.at(0);
    EXPECT_EQ(boxed.srcOffset.x, 2);
    EXPECT_EQ(boxed.srcOffset.y, 3);
    EXPECT_EQ(boxed.dstOffset.x, 4);
    EXPECT_EQ(boxed.dstOffset.y, 1);
    EXPECT_EQ(boxed.dstSubresource.mipLevel, 1u);
    EXPECT_EQ(boxed.extent.width, 8u);
    EXPECT_EQ(boxed.extent.height, 6u);
    EXPECT_EQ(boxed.extent.depth, 1u);
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

// Resolves a 4-sample texture into a single-sample one, first as a whole and then as one rectangle
// moved to another position.
TEST_F(CommandLists, ResolvesCoverEveryLevelClampedToItsSize) {
    auto multisampled =
        makeTexture(16, 16, RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_RENDER_TARGET, 1, 4);
    auto resolved = makeTexture(16, 16, RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_RENDER_TARGET);
    CommandRecorder recorder;
    list->begin();
    RenderTextureBarrier toResolve[] = {{multisampled.get(), RenderTextureLayout_RESOLVE_SOURCE},
                                        {resolved.get(), RenderTextureLayout_RESOLVE_DEST}};
    list->barriers(RenderBarrierStage_COPY, nullptr, 0, toResolve, 2);
    list->resolveTexture(resolved.get(), multisampled.get());
    // The extent is 12 - 4 = 8 by 10 - 2 = 8. Moved from (4, 2) to (1, 3), the region ends at (9,
    // 11), within the 16 x 16 target.
    const RenderRect rect = {4, 2, 12, 10};
    list->resolveTextureRegion(resolved.get(), 1, 3, multisampled.get(), &rect);
    list->end();
    const std::vector<RecordedCall> resolves = recorder.named("ResolveImage");
    ASSERT_EQ(resolves.size(), 2u);
    EXPECT_EQ(resolves[0].imageResolves.at(0).extent.width, 16u);
    EXPECT_EQ(resolves[0].imageResolves.at(0).extent.height, 16u);
    const VkImageResolve& region = resolves[1].imageResolves.at(0);
    EXPECT_EQ(region.srcOffset.x, 4);
    EXPECT_EQ(region.srcOffset.y, 2);
    EXPECT_EQ(region.dstOffset.x, 1);
    EXPECT_EQ(region.dstOffset.y, 3);
    EXPECT_EQ(region.extent.width, 8u);
    EXPECT_EQ(region.extent.height, 8u);
    EXPECT_EQ(region.extent.depth, 1u);
    EXPECT_EQ(resolves[1].args[1], uint64_t(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL));
    EXPECT_EQ(resolves[1].args[3], uint64_t(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL));
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

// The list is recorded but not submitted, so the bound values are checked as recorded arguments
// and no draw has to make use of them.
TEST_F(CommandLists, StateSettersBindWhatTheyAreGiven) {
    auto vertices = device->createBuffer(RenderBufferDesc::DefaultBuffer(256, RenderBufferFlag_VERTEX));
    auto indices = device->createBuffer(RenderBufferDesc::DefaultBuffer(256, RenderBufferFlag_INDEX));
    const VkBuffer vertexHandle = static_cast<VulkanBuffer*>(vertices.get())->vk;
    const VkBuffer indexHandle = static_cast<VulkanBuffer*>(indices.get())->vk;
    CommandRecorder recorder;
    list->begin();
    // Index formats.
    for (RenderFormat format :
         {RenderFormat_R32_UINT, RenderFormat_R16_UINT, RenderFormat_R8_UINT, RenderFormat_R32_FLOAT}) {
        // R32_FLOAT is not an index format. The setter still records a bind for it, with
        // VK_INDEX_TYPE_MAX_ENUM as the type.
        const RenderIndexBufferView view = {{indices.get(), 16}, 64, format};
        list->setIndexBuffer(&view);
    }
    // A null view records nothing, which is why five calls give four binds.
    list->setIndexBuffer(nullptr);
    // Vertex buffers: one call for all views; a view without a buffer binds no buffer where the
    // device has null descriptors, else the device's placeholder.
    const RenderVertexBufferView views[] = {{{vertices.get(), 32}, 64, 16}, {{nullptr, 0}, 0, 0}};
    // Two views starting at slot 2. The next two calls, one with null views and one with a count
    // of 0, must record nothing, so a single bind is expected in the end.
    list->setVertexBuffers(2, views, 2);
    list->setVertexBuffers(0, nullptr, 2);
    list->setVertexBuffers(0, views, 0);
    // Viewports and scissors: below two only index 0, else all.
    const RenderViewport viewports[] = {{1, 2, 30, 40, 0.25f, 0.75f}, {0, 0, 8, 8, 0, 1}, {0, 0, 4, 4, 0, 1}};
    list->setViewports(viewports, 1);
    list->setViewports(viewports, 3);
    const RenderRect scissors[] = {{1, 2, 11, 22}, {0, 0, 8, 8}};
    list->setScissors(scissors, 1);
    list->setScissors(scissors, 2);
    list->setDepthBias(1.5f, 2.5f, 3.5f);
    list->end();

    const std::vector<RecordedCall> indexBinds = recorder.named("BindIndexBuffer");
    ASSERT_EQ(indexBinds.size(), 4u);
    EXPECT_EQ(indexBinds[0].args[0], reinterpret_cast<uint64_t>(indexHandle));
    EXPECT_EQ(indexBinds[0].args[1], 16u);
    EXPECT_EQ(indexBinds[0].args[2], uint64_t(VK_INDEX_TYPE_UINT32));
    EXPECT_EQ(indexBinds[1].args[2], uint64_t(VK_INDEX_TYPE_UINT16));
    EXPECT_EQ(indexBinds[2].args[2], uint64_t(VK_INDEX_TYPE_UINT8_EXT));
    EXPECT_EQ(indexBinds[3].args[2], uint64_t(VK_INDEX_TYPE_MAX_ENUM));

    const std::vector<RecordedCall> vertexBinds = recorder.named("BindVertexBuffers");
    ASSERT_EQ(vertexBinds.size(), 1u);
    EXPECT_EQ(vertexBinds[0].args[0], 2u);
    EXPECT_EQ(vertexBinds[0].args[1], 2u);
    // What an empty slot binds depends on the device, so the expected handle is worked out from
    // the device's own flag.
    const VkBuffer expectedNull = vulkanDevice->nullDescriptor
                                      ? VK_NULL_HANDLE
                                      : static_cast<VulkanBuffer*>(vulkanDevice->nullBuffer.get())->vk;
    EXPECT_THAT(vertexBinds[0].buffers, ElementsAre(vertexHandle, expectedNull));
    // The first view keeps its byte offset of 32, and the view without a buffer gets offset 0.
    EXPECT_THAT(vertexBinds[0].offsets, ElementsAre(32u, 0u));

    const std::vector<RecordedCall> viewportCalls = recorder.named("SetViewport");
    ASSERT_EQ(viewportCalls.size(), 2u);
    EXPECT_EQ(viewportCalls[0].args[0], 0u);
    EXPECT_EQ(viewportCalls[0].args[1], 1u);
    const VkViewport& v = viewportCalls[0].viewports[0];
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.width, 30.0f);
    EXPECT_EQ(v.height, 40.0f);
    EXPECT_EQ(v.minDepth, 0.25f);
    EXPECT_EQ(v.maxDepth, 0.75f);
    EXPECT_EQ(viewportCalls[1].args[1], 3u);
    const std::vector<RecordedCall> scissorCalls = recorder.named("SetScissor");
    ASSERT_EQ(scissorCalls.size(), 2u);
    EXPECT_EQ(scissorCalls[0].args[1], 1u);
    EXPECT_EQ(scissorCalls[0].scissors[0].offset.x, 1);
    EXPECT_EQ(scissorCalls[0].scissors[0].offset.y, 2);
    // Scissors are given as edges and recorded as offset and size: 11 - 1 = 10 and 22 - 2 = 20.
    // Viewports already hold x, y, width and height and pass through unchanged.
    EXPECT_EQ(scissorCalls[0].scissors[0].extent.width, 10u);
    EXPECT_EQ(scissorCalls[0].scissors[0].extent.height, 20u);
    EXPECT_EQ(scissorCalls[1].args[1], 2u);
    EXPECT_THAT(recorder.named("SetDepthBias").at(0).floats, ElementsAre(1.5f, 2.5f, 3.5f));
}

TEST_F(CommandLists, VertexViewWithoutBufferBindsThePlaceholderWithoutNullDescriptors) {
    // A device without null descriptors: the 16-byte placeholder stands in for the missing buffer.
    const bool hadNullDescriptor = vulkanDevice->nullDescriptor;
    // Makes the device behave as if it lacked null descriptors, whatever hardware the tests run
    // on. A placeholder is created when the device has none, and the device then owns it.
    std::unique_ptr<RenderBuffer> placeholder;
    if (!vulkanDevice->nullBuffer) {
        placeholder = device->createBuffer(RenderBufferDesc::DefaultBuffer(16, RenderBufferFlag_VERTEX));
        vulkanDevice->nullBuffer = std::move(placeholder);
    }
    // Switched off after the placeholder exists, since from here on setVertexBuffers needs a real
    // buffer for an empty slot.
    vulkanDevice->nullDescriptor = false;
    CommandRecorder recorder;
    list->begin();
    const RenderVertexBufferView view = {};
    list->setVertexBuffers(0, &view, 1);
    list->end();
    EXPECT_THAT(recorder.named("BindVertexBuffers").at(0).buffers,
                ElementsAre(static_cast<VulkanBuffer*>(vulkanDevice->nullBuffer.get())->vk));
    // Puts the device's state back for the code that uses it next. Where null descriptors were on,
    // the placeholder is released too; where they were off, the device keeps it, because it still
    // needs one.
    vulkanDevice->nullDescriptor = hadNullDescriptor;
    if (hadNullDescriptor) vulkanDevice->nullBuffer.reset();
}

// One layout serves both the graphics and the compute bind point. Six pushes are made and three
// recorded, since a push is dropped when its range has no stage of that kind or its index is not
// in the layout.
TEST_F(CommandLists, PushConstantsAndSetsUseTheKindsLayoutStagesAndBindPoint) {
    // Range 0 covers bytes 0 to 15 for the vertex and pixel stages, range 1 covers bytes 16 to 23
    // for compute.
    const RenderPushConstantRange ranges[] = {
        {0, 0, 0, 16, RenderShaderStageFlag_VERTEX | RenderShaderStageFlag_PIXEL},
        {1, 0, 16, 8, RenderShaderStageFlag_COMPUTE},
    };
    const RenderDescriptorRange range = {RenderDescriptorRangeType_CONSTANT_BUFFER, 1, 0, nullptr};
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = &range;
    setDesc.descriptorRangesCount = 1;
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = ranges;
    layoutDesc.pushConstantRangesCount = 2;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    auto layout = device->createPipelineLayout(layoutDesc);
    auto set = device->createDescriptorSet(setDesc);
    auto constants = device->createBuffer(RenderBufferDesc::UploadBuffer(256, RenderBufferFlag_CONSTANT));
    // The set is filled before it is bound, because updating a set that a recording already uses
    // would normally invalidate that recording.
    set->setBuffer(0, constants.get());
    const VkPipelineLayout layoutHandle = static_cast<VulkanPipelineLayout*>(layout.get())->vk;
    const uint32_t data[4] = {1, 2, 3, 4};

    CommandRecorder recorder;
    list->begin();
    list->setGraphicsPipelineLayout(layout.get());
    list->setComputePipelineLayout(layout.get());
    list->setGraphicsPushConstants(0, data);      // the whole range
    list->setComputePushConstants(1, data, 4, 4); // part of it, at the range's offset + 4
    list->setComputePushConstants(1, data);       // the whole second range
    list->setGraphicsPushConstants(1, data);      // a compute-only range has no graphics stage
    list->setComputePushConstants(0, data);       // nor a graphics-only range a compute stage
    list->setGraphicsPushConstants(5, data);      // not a range of the layout
    list->setGraphicsDescriptorSet(set.get(), 0);
    list->setComputeDescriptorSet(set.get(), 0);
    list->end();

    const std::vector<RecordedCall> pushes = recorder.named("PushConstants");
    ASSERT_EQ(pushes.size(), 3u);
    EXPECT_THAT(pushes[0].args,
                ElementsAre(reinterpret_cast<uint64_t>(layoutHandle),
                            uint64_t(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT), 0u, 16u));
    // Range 1 starts at byte 16 and the push asks for offset 4 within it, so the recorded offset
    // is 20, with a size of 4.
    EXPECT_THAT(pushes[1].args, ElementsAre(reinterpret_cast<uint64_t>(layoutHandle),
                                            uint64_t(VK_SHADER_STAGE_COMPUTE_BIT), 20u, 4u));
    // The offset moves the destination alone. The data is read from the start of the caller's
    // pointer, so the first byte is that of data[0], which is 1 on a little-endian machine.
    EXPECT_EQ(pushes[1].bytes[0], 1u);
    // Without an offset and size the whole range is pushed: 8 bytes at 16, although data holds 16
    // bytes.
    EXPECT_THAT(pushes[2].args, ElementsAre(reinterpret_cast<uint64_t>(layoutHandle),
                                            uint64_t(VK_SHADER_STAGE_COMPUTE_BIT), 16u, 8u));
    const std::vector<RecordedCall> binds = recorder.named("BindDescriptorSets");
    ASSERT_EQ(binds.size(), 2u);
    const uint64_t setHandle = reinterpret_cast<uint64_t>(static_cast<VulkanDescriptorSet*>(set.get())->vk);
    // After the bind point and layout come set index 0, one set, no dynamic offsets and the set's
    // handle.
    EXPECT_THAT(binds[0].args, ElementsAre(uint64_t(VK_PIPELINE_BIND_POINT_GRAPHICS),
                                           reinterpret_cast<uint64_t>(layoutHandle), 0u, 1u, 0u, setHandle));
    EXPECT_EQ(binds[1].args[0], uint64_t(VK_PIPELINE_BIND_POINT_COMPUTE));
    const RenderCommandList* lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

TEST_F(CommandLists, PushStagesAreLimitedToTheKindsStages) {
    // A range shared by graphics and compute stages: each kind pushes with its own stages only
    // (compute 0x20, graphics 0x1F, ray tracing 0x3F00). Vulkan wants every stage of an
    // overlapping range named, so the validation layer's reports are expected here.
    const RenderPushConstantRange range = {0, 0, 0, 16,
                                           RenderShaderStageFlag_VERTEX | RenderShaderStageFlag_GEOMETRY |
                                               RenderShaderStageFlag_PIXEL | RenderShaderStageFlag_COMPUTE};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &range;
    layoutDesc.pushConstantRangesCount = 1;
    auto layout = device->createPipelineLayout(layoutDesc);
    const uint32_t data[4] = {};
    CommandRecorder recorder;
    list->begin();
    list->setGraphicsPipelineLayout(layout.get());
    list->setComputePipelineLayout(layout.get());
    list->setRaytracingPipelineLayout(layout.get());
    list->setGraphicsPushConstants(0, data);
    list->setComputePushConstants(0, data);
    // The range names no ray tracing stage, so this push records nothing and two calls remain out
    // of three.
    list->setRaytracingPushConstants(0, data);
    list->end();
    // Called once recording is over, since it is the pushes above that cause the expected reports.
    takeValidationLog();
    const std::vector<RecordedCall> pushes = recorder.named("PushConstants");
    ASSERT_EQ(pushes.size(), 2u);
    // Compute is missing here although the range includes it: a graphics push is cut down to the
    // graphics stages, and the compute push to compute alone.
    EXPECT_EQ(pushes[0].args[1], uint64_t(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT |
                                          VK_SHADER_STAGE_FRAGMENT_BIT));
    EXPECT_EQ(pushes[1].args[1], uint64_t(VK_SHADER_STAGE_COMPUTE_BIT));
}

// A failed end must leave the list's framebuffer and layout in place. A successful one forgets
// both, so the next recording has to set them again.
TEST_F(CommandLists, EndForgetsFramebufferAndLayoutsOnlyWhenItSucceeds) {
    auto color = makeColorTarget(8, 8);
    auto framebuffer = makeFramebuffer(color.get(), nullptr);
    RenderPipelineLayoutDesc layoutDesc;
    auto layout = device->createPipelineLayout(layoutDesc);
    list->begin();
    list->setFramebuffer(framebuffer.get());
    list->setGraphicsPipelineLayout(layout.get());
    {
        // The recorder lives for this block, so the forced failure does not reach the end()
        // further down.
        CommandRecorder recorder;
        CommandRecorder::failEndWith(VK_ERROR_OUT_OF_HOST_MEMORY);
        const std::string output = stderrOf([&] { list->end(); });
        // VkResult is signed. VK_ERROR_OUT_OF_HOST_MEMORY is -1, which prints as 0xFFFFFFFF in
        // 32-bit hexadecimal; VK_ERROR_OUT_OF_DEVICE_MEMORY is -2, hence 0xFFFFFFFE in the begin
        // case.
        EXPECT_EQ(output, "vkEndCommandBuffer failed with error code 0xFFFFFFFF.\n");
    }
    EXPECT_EQ(vulkanList->targetFramebuffer, framebuffer.get());
    EXPECT_EQ(vulkanList->graphicsPipelineLayout, layout.get());
    list->end();
    EXPECT_EQ(vulkanList->targetFramebuffer, nullptr);
    EXPECT_EQ(vulkanList->graphicsPipelineLayout, nullptr);
    {
        CommandRecorder recorder;
        CommandRecorder::failBeginWith(VK_ERROR_OUT_OF_DEVICE_MEMORY);
        const std::string output = stderrOf([&] { list->begin(); });
        EXPECT_EQ(output, "vkBeginCommandBuffer failed with error code 0xFFFFFFFE.\n");
    }
}

// Replacement functions for Vulkan entry points, installed by ScopedEntryPoint. They are plain
// function pointers with no parameter for test data, so what they capture and the real function
// they forward to live in static members.
struct CreationFailures {
    // Must be set before capturePool is installed, because capturePool calls through it.
    static inline PFN_vkCreateCommandPool realCreatePool = nullptr;
    // Returns the error without writing the output handle, so what the list holds afterwards is
    // its own initial value.
    static VKAPI_ATTR VkResult VKAPI_CALL failPool(VkDevice, const VkCommandPoolCreateInfo*,
                                                   const VkAllocationCallbacks*, VkCommandPool*) {
        return VK_ERROR_OUT_OF_HOST_MEMORY;
    }
    // A copy of the create info last seen, as the caller's structure need not outlive the call.
    static inline VkCommandPoolCreateInfo poolInfo = {};
    static VKAPI_ATTR VkResult VKAPI_CALL capturePool(VkDevice device, const VkCommandPoolCreateInfo* info,
                                                      const VkAllocationCallbacks* allocator,
                                                      VkCommandPool* pool) {
        poolInfo = *info;
        return realCreatePool(device, info, allocator, pool);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL failAllocate(VkDevice, const VkCommandBufferAllocateInfo*,
                                                       VkCommandBuffer*) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
};

// A failed creation does not return null: the list object comes back with a null command buffer,
// and the reason goes to stderr. Callers that want to know have to look at the handle.
TEST_F(CommandLists, CreationMakesAResettablePoolForTheQueueFamilyAndReportsFailures) {
    {
        // Saved before the swap. Read afterwards, the pointer would be capturePool itself, and
        // forwarding would recurse without end.
        CreationFailures::realCreatePool = vkCreateCommandPool;
        ScopedEntryPoint pool(vkCreateCommandPool, &CreationFailures::capturePool);
        auto created = queue->createCommandList();
        // The reset flag is what allows begin() to reset the list's command buffer individually
        // and record it again.
        EXPECT_EQ(CreationFailures::poolInfo.flags,
                  VkCommandPoolCreateFlags(VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT));
        EXPECT_EQ(CreationFailures::poolInfo.queueFamilyIndex,
                  vulkanDevice->queueFamilyFor(RenderCommandListType_DIRECT));
    }
    {
        // The replacement lasts for this block. The last block depends on that, as its pool has to
        // be created for real.
        ScopedEntryPoint pool(vkCreateCommandPool, &CreationFailures::failPool);
        std::unique_ptr<RenderCommandList> failed;
        EXPECT_EQ(stderrOf([&] { failed = queue->createCommandList(); }),
                  "vkCreateCommandPool failed with error code 0xFFFFFFFF.\n");
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(static_cast<VulkanCommandList*>(failed.get())->vk, VK_NULL_HANDLE);
    }
    {
        // Here the pool exists before the allocation fails, so the list holds on to a valid pool
        // although it has no command buffer.
        ScopedEntryPoint allocate(vkAllocateCommandBuffers, &CreationFailures::failAllocate);
        std::unique_ptr<RenderCommandList> failed;
        EXPECT_EQ(stderrOf([&] { failed = queue->createCommandList(); }),
                  "vkAllocateCommandBuffers failed with error code 0xFFFFFFFE.\n");
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(static_cast<VulkanCommandList*>(failed.get())->vk, VK_NULL_HANDLE);
        EXPECT_NE(static_cast<VulkanCommandList*>(failed.get())->commandPool, VK_NULL_HANDLE);
    }
}

TEST_F(CommandLists, RayTracingCommandsAddressTheirTablesAndBuffers) {
    // The device cannot trace rays: the calls are recorded and checked, not run.
    const AddressOnlyBuffer table(0x100000);
    // The base addresses are round and far apart, so a recorded address shows at once which buffer
    // and offset it came from.
    const AddressOnlyBuffer scratch(0x200000);
    const AddressOnlyBuffer instances(0x300000);
    RenderShaderBindingGroupsInfo groups;
    // Each group gives offset, size, stride and start index. Its address is table address +
    // reference offset + group offset + start index x stride; for the miss group that is 0x100000
    // + 0x40 + 64 + 1 x 64 = 0x1000C0.
    groups.rayGen = {0, 64, 64, 0};
    groups.miss = {64, 128, 64, 1};
    groups.hitGroup = {192, 64, 64, 0};
    groups.callable = {0, 0, 0, 0};
    std::unique_ptr<VulkanAccelerationStructure> structure;
    // Creating the structure on a device that cannot trace rays may print a failure. Capturing
    // stderr keeps that out of the test output, and the returned text is ignored; the object
    // serves just as a build target.
    stderrOf([&] {
        structure =
            std::make_unique<VulkanAccelerationStructure>(vulkanDevice, RenderAccelerationStructureDesc{});
    });
    RenderBottomLevelASBuildInfo bottom;
    bottom.meshCount = 1;
    bottom.primitiveCount = 12;
    bottom.preferFastTrace = true;
    // Room for one geometry description, to agree with the mesh count of 1.
    bottom.buildData.resize(sizeof(VkAccelerationStructureGeometryKHR));
    RenderTopLevelASBuildInfo top;
    top.instanceCount = 3;
    top.preferFastBuild = true;

    CommandRecorder recorder;
    list->begin();
    list->traceRays(320, 240, 1, {&table, 0x40}, groups);
    list->buildBottomLevelAS(structure.get(), {&scratch, 0x10}, bottom);
    list->buildTopLevelAS(structure.get(), {&scratch, 0}, {&instances, 0x80}, top);
    list->end();

    const RecordedCall trace = recorder.named("TraceRaysKHR").at(0);
    EXPECT_THAT(trace.args, ElementsAre(320u, 240u, 1u));
    EXPECT_EQ(trace.regions[0].deviceAddress, 0x100040u);
    EXPECT_EQ(trace.regions[0].stride, 64u);
    EXPECT_EQ(trace.regions[0].size, 64u); // ray generation: one record
    EXPECT_EQ(trace.regions[1].deviceAddress, 0x100040u + 64 + 64);
    // The start index moves the address but does not shorten the region, which keeps its full 128
    // bytes.
    EXPECT_EQ(trace.regions[1].size, 128u);
    EXPECT_EQ(trace.regions[2].deviceAddress, 0x100040u + 192);
    // A group of size 0 gets address 0 and not the base address of the table.
    EXPECT_EQ(trace.regions[3].deviceAddress, 0u); // empty group
    EXPECT_EQ(trace.regions[3].size, 0u);

    const std::vector<RecordedCall> builds = recorder.named("BuildAccelerationStructuresKHR");
    ASSERT_EQ(builds.size(), 2u);
    EXPECT_EQ(builds[0].buildInfo.type, VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR);
    EXPECT_EQ(builds[0].buildInfo.mode, VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR);
    EXPECT_EQ(builds[0].buildInfo.flags, VkBuildAccelerationStructureFlagsKHR(
                                             VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR));
    // The scratch buffer's address plus the offset in the reference: 0x200000 + 0x10.
    EXPECT_EQ(builds[0].buildInfo.scratchData.deviceAddress, 0x200010u);
    EXPECT_EQ(builds[0].buildRanges.at(0).primitiveCount, 12u);
    EXPECT_EQ(builds[0].buildRanges.at(0).primitiveOffset, 0u);
    EXPECT_EQ(builds[1].buildInfo.type, VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR);
    EXPECT_EQ(builds[1].buildInfo.flags, VkBuildAccelerationStructureFlagsKHR(
                                             VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR));
    // A top-level build has a single geometry of the instances type, however many instances there
    // are; their number, 3, goes into the build range instead.
    ASSERT_EQ(builds[1].geometries.size(), 1u);
    EXPECT_EQ(builds[1].geometries[0].geometryType, VK_GEOMETRY_TYPE_INSTANCES_KHR);
    // False means that the address leads to the instance records themselves, one after another,
    // and not to a list of pointers to them.
    EXPECT_EQ(builds[1].geometries[0].geometry.instances.arrayOfPointers, VK_FALSE);
    // The instance buffer's address plus its reference offset: 0x300000 + 0x80.
    EXPECT_EQ(builds[1].geometries[0].geometry.instances.data.deviceAddress, 0x300080u);
    EXPECT_EQ(builds[1].buildRanges.at(0).primitiveCount, 3u);
}

} // namespace
} // namespace varnel::test
