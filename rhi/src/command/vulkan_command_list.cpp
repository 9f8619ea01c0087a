/*
 * Records GPU work into one primary Vulkan command buffer per list. setFramebuffer only notes the
 * target: the next draw or clear opens its render pass, and barriers, copies, dispatches, builds
 * and query resets close it, after which a later draw opens it again. Pipeline layouts are
 * remembered per bind point for the push-constant and descriptor calls that follow. Barriers read
 * and update the state kept in the buffers and textures themselves, and copies and resolves take
 * image layouts from there, so a barrier must be recorded before the work that relies on it.
 */
#include "varnel/vulkan_command_list.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "varnel/vulkan_buffer.h"
#include "varnel/vulkan_command_queue.h"
#include "varnel/vulkan_descriptor_set.h"
#include "varnel/vulkan_device.h"
#include "varnel/vulkan_framebuffer.h"
#include "varnel/vulkan_pipeline.h"
#include "varnel/vulkan_query_pool.h"
#include "varnel/vulkan_texture.h"
#include "varnel/vulkan_translate.h"

namespace varnel {

namespace {

// Per-thread argument arrays of recording calls, cleared and reused on every call, so that
// lists on different threads record in parallel and nothing allocates once they have grown.
thread_local std::vector<VkBufferMemoryBarrier> bufferBarrierScratch;
// Vulkan reads argument arrays during the recording call itself, so the next call on the same
// thread may overwrite them. Nothing may keep a pointer into them beyond that call.
thread_local std::vector<VkImageMemoryBarrier> imageBarrierScratch;
thread_local std::vector<VkBuffer> vertexBufferScratch;
thread_local std::vector<VkDeviceSize> vertexOffsetScratch;
thread_local std::vector<VkViewport> viewportScratch;
thread_local std::vector<VkRect2D> scissorScratch;
thread_local std::vector<VkClearRect> clearRectScratch;
thread_local std::vector<VkImageCopy> imageCopyScratch;
thread_local std::vector<VkImageResolve> imageResolveScratch;

// Barriers use this one mask on both sides, covering every kind of memory read and write. What
// varies from barrier to barrier is therefore just the stages and the image layouts, and no access
// type has to be tracked per resource.
constexpr VkAccessFlags AllMemoryAccess = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

// Push-constant stages each kind of pipeline may reach.
constexpr VkShaderStageFlags ComputePushStages = VK_SHADER_STAGE_COMPUTE_BIT;
constexpr VkShaderStageFlags GraphicsPushStages = VK_SHADER_STAGE_ALL_GRAPHICS;
constexpr VkShaderStageFlags RaytracingPushStages =
    VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_ANY_HIT_BIT_KHR | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR |
    VK_SHADER_STAGE_MISS_BIT_KHR | VK_SHADER_STAGE_INTERSECTION_BIT_KHR | VK_SHADER_STAGE_CALLABLE_BIT_KHR;
// Pins the numeric values of the two masks: the five graphics stages fill bits 0 to 4, and the six
// ray-tracing stages fill bits 8 to 13. The masks do not overlap, and compute (0x20) lies in
// neither, so masking a range's stages separates the kinds of pipeline cleanly.
static_assert(GraphicsPushStages == 0x1F && RaytracingPushStages == 0x3F00);

const VulkanTexture* vulkanTexture(const RenderTexture* texture) {
    return static_cast<const VulkanTexture*>(texture);
}

const VulkanBuffer* vulkanBuffer(const RenderBuffer* buffer) {
    return static_cast<const VulkanBuffer*>(buffer);
}

VkBuffer bufferHandle(const RenderBuffer* buffer) {
    return buffer != nullptr ? vulkanBuffer(buffer)->vk : VK_NULL_HANDLE;
}

// A reference without a buffer gives address 0 and its offset is ignored, so an absent buffer does
// not turn into a small bogus address.
uint64_t deviceAddressOf(const RenderBufferReference& reference) {
    return reference.ref != nullptr ? reference.ref->getDeviceAddress() + reference.offset : 0;
}

// Converts edges to an offset and a size: left 10, top 20, right 110, bottom 70 becomes offset
// (10, 20) and extent 100 x 50. The right and bottom edges are exclusive. They must not lie before
// left and top, since a negative difference would wrap to a huge unsigned extent.
VkRect2D toRect2D(const RenderRect& rect) {
    return {{rect.left, rect.top},
            {static_cast<uint32_t>(rect.right - rect.left), static_cast<uint32_t>(rect.bottom - rect.top)}};
}

// Rounds up to a multiple of 4, the edge length in texels of a compressed block: 5 becomes 8, 8
// stays 8 and 0 stays 0.
uint32_t roundUpToBlock(uint32_t value) {
    return (value + 3u) & ~3u;
}

// Halves the extent once per mip level, rounding down but not below 1. A 16 x 4 texture at level 3
// is 2 x 1, because 4 >> 3 would be 0 and Vulkan does not accept an empty extent.
uint32_t levelExtent(uint32_t extent, uint32_t level) {
    return std::max(extent >> level, 1u);
}

VkOffset3D boxOffset(const RenderBox& box) {
    return {box.left, box.top, box.front};
}

// The far edges are exclusive, as in toRect2D, and must not lie before the near ones, or the
// unsigned sizes wrap.
VkExtent3D boxExtent(const RenderBox& box) {
    return {static_cast<uint32_t>(box.right - box.left), static_cast<uint32_t>(box.bottom - box.top),
            static_cast<uint32_t>(box.back - box.front)};
}

// A buffer-image copy of one subresource of `texture` whose buffer side is laid out as `footprint`
// (rows of block-compressed formats rounded up to whole blocks); the image offset and extent are
// the caller's.
VkBufferImageCopy footprintRegion(const RenderTextureCopyLocation::PlacedFootprint& footprint,
                                  const VulkanTexture* texture,
                                  const RenderTextureCopyLocation& textureLocation) {
    const bool blocks = isBlockCompressedFormat(texture->desc.format);
    VkBufferImageCopy region = {};
    region.bufferOffset = footprint.offset;
    // Vulkan counts row length and image height in texels, not bytes, and wants whole blocks for
    // compressed formats. A compressed footprint with rowWidth 30 is thus passed as 32, while an
    // uncompressed one keeps 30.
    region.bufferRowLength = blocks ? roundUpToBlock(footprint.rowWidth) : footprint.rowWidth;
    region.bufferImageHeight = blocks ? roundUpToBlock(footprint.height) : footprint.height;
    region.imageSubresource = {vulkanTextureAspect(texture), textureLocation.subresource.mipLevel,
                               textureLocation.subresource.arrayIndex, 1};
    return region;
}

} // namespace

// The depth-target flag is tested before the format, so a texture created without it is treated as
// colour. Barriers, copies and resolves share this choice, which keeps their subresource ranges
// consistent for a given texture.
VkImageAspectFlags vulkanTextureAspect(const VulkanTexture* texture) {
    if ((texture->desc.flags & RenderTextureFlag_DEPTH_TARGET) == 0) {
        return VK_IMAGE_ASPECT_COLOR_BIT;
    }
    if (texture->desc.format == RenderFormat_D32_FLOAT_S8_UINT) {
        return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    }
    return VK_IMAGE_ASPECT_DEPTH_BIT;
}

VulkanCommandList::VulkanCommandList(VulkanCommandQueue* queue) : queue(queue) {
    VulkanDevice* device = queue->device;
    VkCommandPoolCreateInfo poolInfo = {};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // begin() resets the command buffer on its own, which Vulkan allows just for pools created
    // with this flag.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    // Command buffers from this pool may be submitted only to queues of this family, which ties
    // the list to the queue that created it.
    poolInfo.queueFamilyIndex = queue->familyIndex;
    VkResult result = vkCreateCommandPool(device->vk, &poolInfo, nullptr, &commandPool);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateCommandPool failed with error code 0x%X.\n", static_cast<unsigned>(result));
        commandPool = VK_NULL_HANDLE;
        // Without a pool there is nothing to allocate from. The destructor checks the two handles
        // separately, so it copes with a list that got no pool or no command buffer.
        return;
    }
    VkCommandBufferAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    result = vkAllocateCommandBuffers(device->vk, &allocateInfo, &vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkAllocateCommandBuffers failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
    }
}

// Reads the device through the queue, so the queue must outlive the list. Vulkan also requires
// that the GPU has finished with the command buffer before it is freed.
VulkanCommandList::~VulkanCommandList() {
    VulkanDevice* device = queue->device;
    if (vk != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device->vk, commandPool, 1, &vk);
    }
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(device->vk, commandPool, nullptr);
    }
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    return std::make_unique<VulkanCommandList>(this);
}

// Does nothing when no pass is open, so callers need not check first. The target framebuffer is
// kept, which lets checkActiveRenderPass() resume drawing to it later.
void VulkanCommandList::endActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE) {
        vkCmdEndRenderPass(vk);
        activeRenderPass = VK_NULL_HANDLE;
    }
}

// Opens the render pass of the current target lazily, so that setting a framebuffer and then
// recording barriers or copies does not open a pass merely to close it. With a pass already open,
// or without a target, nothing is recorded.
void VulkanCommandList::checkActiveRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE || targetFramebuffer == nullptr) {
        return;
    }
    VkRenderPassBeginInfo beginInfo = {};
    beginInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    beginInfo.renderPass = targetFramebuffer->renderPass;
    beginInfo.framebuffer = targetFramebuffer->vk;
    beginInfo.renderArea.offset = {0, 0};
    // The area covers the whole framebuffer, so scissors and clear rectangles inside it need no
    // adjustment. No clear values are passed here; clears are recorded inside the pass by
    // clearAttachment().
    beginInfo.renderArea.extent = {targetFramebuffer->width, targetFramebuffer->height};
    vkCmdBeginRenderPass(vk, &beginInfo, VK_SUBPASS_CONTENTS_INLINE);
    activeRenderPass = targetFramebuffer->renderPass;
}

// The device's capabilities are passed along because Vulkan rejects stage bits of features that
// are not enabled, such as geometry shaders or ray tracing.
VkPipelineStageFlags VulkanCommandList::stageMask(RenderBarrierStages stages) const {
    const RenderDeviceCapabilities& capabilities = queue->device->capabilities;
    return toVulkanPipelineStages(stages, capabilities.geometryShader, capabilities.raytracing);
}

// Starts a fresh recording and discards the previous one. The command buffer must no longer be
// pending on the GPU, which callers have to ensure, usually by waiting on a fence.
void VulkanCommandList::begin() {
    vkResetCommandBuffer(vk, 0);
    VkCommandBufferBeginInfo beginInfo = {};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    // One-time submission means the list has to be recorded again before it is submitted again.
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    const VkResult result = vkBeginCommandBuffer(vk, &beginInfo);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkBeginCommandBuffer failed with error code 0x%X.\n", static_cast<unsigned>(result));
    }
}

void VulkanCommandList::end() {
    // Vulkan does not allow a command buffer to end inside a render pass, so a pass left open by
    // the last draw is closed first.
    endActiveRenderPass();
    const VkResult result = vkEndCommandBuffer(vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkEndCommandBuffer failed with error code 0x%X.\n", static_cast<unsigned>(result));
        return;
    }
    // Nothing carries over into the next recording: the framebuffer and the pipeline layouts must
    // be set again after begin(). Until a layout is set, push constants and descriptor sets for
    // that kind of pipeline are dropped silently.
    targetFramebuffer = nullptr;
    computePipelineLayout = nullptr;
    graphicsPipelineLayout = nullptr;
    raytracingPipelineLayout = nullptr;
}

// Moves the listed resources to new stages and, for textures, new layouts, using one Vulkan
// barrier command. The previous state is read from each resource and replaced while recording, not
// when the GPU runs. Lists that touch the same resource must therefore be submitted in the order
// they were recorded, and they must not record barriers for it at the same time on different
// threads.
void VulkanCommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                                 uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                                 uint32_t textureBarriersCount) {
    // An empty call returns before the render pass is ended, so it does not interrupt drawing.
    if (bufferBarriersCount == 0 && textureBarriersCount == 0) {
        return;
    }
    // An open pass is closed because Vulkan restricts barriers inside one to self-dependencies
    // declared by the render pass, and does not allow layout changes there.
    endActiveRenderPass();

    const VkPipelineStageFlags dstStages = stageMask(stages);
    // The source mask must not be empty, and top-of-pipe fills that need without waiting for
    // anything. The loops add the stages of each resource's last barrier: if one buffer was last
    // moved to compute, the mask ends up as top-of-pipe plus compute. The mask is shared, so that
    // wait applies to the whole call.
    VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    bufferBarrierScratch.clear();
    imageBarrierScratch.clear();
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto* buffer = static_cast<VulkanBuffer*>(bufferBarriers[i].buffer);
        VkBufferMemoryBarrier barrier = {};
        barrier.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER;
        barrier.srcAccessMask = AllMemoryAccess;
        barrier.dstAccessMask = AllMemoryAccess;
        // Queue families are ignored on both sides, so these barriers do not transfer ownership
        // between queue families.
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->vk;
        barrier.offset = 0;
        barrier.size = buffer->desc.size;
        bufferBarrierScratch.push_back(barrier);
        // The old stages must be read before the next line replaces them, or the barrier would
        // wait on the stages it is about to unblock.
        srcStages |= stageMask(buffer->barrierStages);
        buffer->barrierStages = stages;
    }
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        auto* texture = static_cast<VulkanTexture*>(textureBarriers[i].texture);
        VkImageMemoryBarrier barrier = {};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.srcAccessMask = AllMemoryAccess;
        barrier.dstAccessMask = AllMemoryAccess;
        // The old layout comes from the texture's own record, so a layout change made without
        // updating textureLayout would make this barrier describe the wrong transition. An unknown
        // layout maps to undefined, which lets Vulkan discard the previous contents.
        barrier.oldLayout = toVulkanImageLayout(texture->textureLayout);
        barrier.newLayout = toVulkanImageLayout(textureBarriers[i].layout);
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->vk;
        barrier.subresourceRange.aspectMask = vulkanTextureAspect(texture);
        barrier.subresourceRange.baseMipLevel = 0;
        // The barrier covers all mip levels and array layers, which is why a single layout per
        // texture is enough to track.
        barrier.subresourceRange.levelCount = texture->desc.mipLevels;
        barrier.subresourceRange.baseArrayLayer = 0;
        barrier.subresourceRange.layerCount = texture->desc.arraySize;
        imageBarrierScratch.push_back(barrier);
        srcStages |= stageMask(texture->barrierStages);
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierStages = stages;
    }
    // Bottom-of-pipe keeps the destination mask from being empty when the requested stages
    // translate to no bits.
    vkCmdPipelineBarrier(vk, srcStages, dstStages | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr,
                         static_cast<uint32_t>(bufferBarrierScratch.size()), bufferBarrierScratch.data(),
                         static_cast<uint32_t>(imageBarrierScratch.size()), imageBarrierScratch.data());
}

// Dispatches, ray tracing, acceleration-structure builds and query resets may only be recorded
// outside a render pass, so each of them ends an open one.
void VulkanCommandList::dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY,
                                 uint32_t threadGroupCountZ) {
    endActiveRenderPass();
    vkCmdDispatch(vk, threadGroupCountX, threadGroupCountY, threadGroupCountZ);
}

void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                  RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) {
    endActiveRenderPass();
    // The table's base address is fetched once and shared by the four regions below.
    const uint64_t base = deviceAddressOf(shaderBindingTable);
    auto region = [base](const RenderShaderBindingGroupInfo& group) {
        VkStridedDeviceAddressRegionKHR result = {};
        // The start index skips whole records: with base 0x1000, offset 64, stride 32 and start
        // index 2 the region begins at 0x1000 + 64 + 64 = 0x1080. Widening the stride first keeps
        // the product from overflowing 32 bits. An empty group gets address 0, as a group that is
        // not used.
        result.deviceAddress =
            group.size != 0 ? base + group.offset + uint64_t(group.stride) * group.startIndex : 0;
        result.stride = group.stride;
        result.size = group.size;
        return result;
    };
    VkStridedDeviceAddressRegionKHR rayGen = region(shaderBindingGroupsInfo.rayGen);
    // Vulkan requires the ray-generation region to hold exactly one record, so its size is set to
    // its stride whatever size the caller gave.
    rayGen.size = rayGen.stride;
    const VkStridedDeviceAddressRegionKHR miss = region(shaderBindingGroupsInfo.miss);
    const VkStridedDeviceAddressRegionKHR hitGroup = region(shaderBindingGroupsInfo.hitGroup);
    const VkStridedDeviceAddressRegionKHR callable = region(shaderBindingGroupsInfo.callable);
    vkCmdTraceRaysKHR(vk, &rayGen, &miss, &hitGroup, &callable, width, height, depth);
}

void VulkanCommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    // Draws are valid only inside a render pass, so this opens the target's pass if a barrier, a
    // copy or a new framebuffer has closed it.
    checkActiveRenderPass();
    vkCmdDraw(vk, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void VulkanCommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                             uint32_t startIndexLocation, int32_t baseVertexLocation,
                                             uint32_t startInstanceLocation) {
    checkActiveRenderPass();
    vkCmdDrawIndexed(vk, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                     startInstanceLocation);
}

// The base type field selects the derived class before the cast, because each kind of pipeline
// keeps its own Vulkan handle. Binding is allowed inside and outside a render pass, so the pass is
// left as it is. The layout for push constants and descriptor sets is set separately.
void VulkanCommandList::setPipeline(const RenderPipeline* pipeline) {
    const auto* vulkanPipeline = static_cast<const VulkanPipeline*>(pipeline);
    switch (vulkanPipeline->type) {
    case RenderPipelineType_COMPUTE:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_COMPUTE,
                          static_cast<const VulkanComputePipeline*>(vulkanPipeline)->vk);
        break;
    case RenderPipelineType_GRAPHICS:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_GRAPHICS,
                          static_cast<const VulkanGraphicsPipeline*>(vulkanPipeline)->vk);
        break;
    case RenderPipelineType_RAYTRACING:
        vkCmdBindPipeline(vk, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR,
                          static_cast<const VulkanRaytracingPipeline*>(vulkanPipeline)->vk);
        break;
    default:
        break;
    }
}

// Shared by the three kinds of pipeline, which differ in the layout they remember and in their
// stage mask. The offset is relative to the chosen range: with a range at 16, offset 4 and size 8,
// bytes 20 to 27 are written. A size of 0 stands for the size of the whole range.
void VulkanCommandList::pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags kindStages,
                                      uint32_t rangeIndex, const void* data, uint32_t offset, uint32_t size) {
    // Without a layout or with a range the layout does not have there is nothing to push to.
    if (layout == nullptr || rangeIndex >= layout->pushConstantRanges.size()) {
        return;
    }
    const VkPushConstantRange& range = layout->pushConstantRanges[rangeIndex];
    const VkShaderStageFlags stages = range.stageFlags & kindStages;
    // A compute-only range (0x20) reached through the graphics call gives 0x20 & 0x1F = 0. Vulkan
    // does not accept an empty stage mask, so nothing is recorded.
    if (stages == 0) {
        return;
    }
    vkCmdPushConstants(vk, layout->vk, stages, range.offset + offset, size != 0 ? size : range.size, data);
}

// Binds one set at setIndex without dynamic offsets. A missing layout is tolerated, but the
// descriptor set is dereferenced and must not be null.
void VulkanCommandList::bindDescriptorSet(const VulkanPipelineLayout* layout, VkPipelineBindPoint bindPoint,
                                          RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    if (layout == nullptr) {
        return;
    }
    const VkDescriptorSet set = static_cast<VulkanDescriptorSet*>(descriptorSet)->vk;
    vkCmdBindDescriptorSets(vk, bindPoint, layout->vk, setIndex, 1, &set, 0, nullptr);
}

// Records no Vulkan command; it just keeps the pointer for the compute push constants and
// descriptor sets that follow. The layout must therefore stay alive until those calls are
// recorded, and must be set before them.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    computePipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                uint32_t size) {
    pushConstants(computePipelineLayout, ComputePushStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(computePipelineLayout, VK_PIPELINE_BIND_POINT_COMPUTE, descriptorSet, setIndex);
}

// Graphics keeps its own layout, so switching between draws and dispatches does not disturb the
// compute or ray-tracing one.
void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    graphicsPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                 uint32_t size) {
    pushConstants(graphicsPipelineLayout, GraphicsPushStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(graphicsPipelineLayout, VK_PIPELINE_BIND_POINT_GRAPHICS, descriptorSet, setIndex);
}

// Records nothing, and both arguments are unused.
void VulkanCommandList::setGraphicsRootDescriptor(RenderBufferReference, uint32_t) {}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) {
    raytracingPipelineLayout = static_cast<const VulkanPipelineLayout*>(pipelineLayout);
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                                   uint32_t size) {
    pushConstants(raytracingPipelineLayout, RaytracingPushStages, rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(raytracingPipelineLayout, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, descriptorSet,
                      setIndex);
}

void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView* view) {
    // A null view leaves the previously bound index buffer in place.
    if (view == nullptr) {
        return;
    }
    vkCmdBindIndexBuffer(vk, bufferHandle(view->buffer.ref), view->buffer.offset,
                         toVulkanIndexType(view->format));
}

void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views,
                                         uint32_t viewCount) {
    if (views == nullptr || viewCount == 0) {
        return;
    }
    VulkanDevice* device = queue->device;
    // Binding a null vertex buffer is allowed only when the device supports null descriptors. On
    // other devices the device's own null buffer, if it exists, takes the place of missing ones.
    const VkBuffer placeholder = !device->nullDescriptor && device->nullBuffer
                                     ? vulkanBuffer(device->nullBuffer.get())->vk
                                     : VK_NULL_HANDLE;
    vertexBufferScratch.clear();
    vertexOffsetScratch.clear();
    // Slots stay aligned with the views: a view without a buffer still takes an entry, so view i
    // lands in slot startSlot + i. Strides are not passed here, since this Vulkan call takes only
    // buffers and offsets.
    for (uint32_t i = 0; i < viewCount; i++) {
        const VkBuffer buffer = bufferHandle(views[i].buffer.ref);
        vertexBufferScratch.push_back(buffer != VK_NULL_HANDLE ? buffer : placeholder);
        vertexOffsetScratch.push_back(views[i].buffer.offset);
    }
    vkCmdBindVertexBuffers(vk, startSlot, viewCount, vertexBufferScratch.data(), vertexOffsetScratch.data());
}

// One record sets viewport 0; more set viewports 0 to count - 1 in one call; none sets nothing.
void VulkanCommandList::setViewports(const RenderViewport* viewports, uint32_t count) {
    if (viewports == nullptr || count == 0) {
        return;
    }
    viewportScratch.clear();
    for (uint32_t i = 0; i < count; i++) {
        const RenderViewport& viewport = viewports[i];
        viewportScratch.push_back(
            {viewport.x, viewport.y, viewport.width, viewport.height, viewport.minDepth, viewport.maxDepth});
    }
    vkCmdSetViewport(vk, 0, count, viewportScratch.data());
}

// Scissors follow the same scheme as viewports: the array replaces scissors 0 to count - 1, and a
// null or empty array leaves the current ones unchanged.
void VulkanCommandList::setScissors(const RenderRect* scissorRects, uint32_t count) {
    if (scissorRects == nullptr || count == 0) {
        return;
    }
    scissorScratch.clear();
    for (uint32_t i = 0; i < count; i++) {
        scissorScratch.push_back(toRect2D(scissorRects[i]));
    }
    vkCmdSetScissor(vk, 0, count, scissorScratch.data());
}

void VulkanCommandList::setFramebuffer(const RenderFramebuffer* framebuffer) {
    // The old pass has to end before the target changes, since an open pass stays tied to the
    // framebuffer it began with. A null framebuffer is accepted and means that later draws open no
    // pass.
    endActiveRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer*>(framebuffer);
}

void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    // Vulkan takes the clamp between the constant and the slope factor, the same order as the
    // parameters here. The values matter only for pipelines that declare depth bias as dynamic
    // state.
    vkCmdSetDepthBias(vk, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

// Shared end of clearColor() and clearDepth(), which open the render pass first because
// vkCmdClearAttachments is valid only inside one. No rectangles means the whole framebuffer;
// otherwise each rectangle clears just its own area. In both cases layer 0 alone is cleared.
void VulkanCommandList::clearAttachment(const VkClearAttachment& attachment, const RenderRect* clearRects,
                                        uint32_t clearRectsCount) {
    clearRectScratch.clear();
    if (clearRectsCount == 0) {
        const uint32_t width = targetFramebuffer != nullptr ? targetFramebuffer->width : 0;
        const uint32_t height = targetFramebuffer != nullptr ? targetFramebuffer->height : 0;
        clearRectScratch.push_back({{{0, 0}, {width, height}}, 0, 1});
    } else {
        for (uint32_t i = 0; i < clearRectsCount; i++) {
            clearRectScratch.push_back({toRect2D(clearRects[i]), 0, 1});
        }
    }
    vkCmdClearAttachments(vk, 1, &attachment, static_cast<uint32_t>(clearRectScratch.size()),
                          clearRectScratch.data());
}

void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* clearRects,
                                   uint32_t clearRectsCount) {
    checkActiveRenderPass();
    VkClearAttachment attachment = {};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    // This index counts the colour attachments of the subpass, not the attachments of the
    // framebuffer as a whole.
    attachment.colorAttachment = attachmentIndex;
    attachment.clearValue.color.float32[0] = color.r;
    attachment.clearValue.color.float32[1] = color.g;
    attachment.clearValue.color.float32[2] = color.b;
    attachment.clearValue.color.float32[3] = color.a;
    clearAttachment(attachment, clearRects, clearRectsCount);
}

void VulkanCommandList::clearDepth(bool clearDepth, bool clearStencil, float depthValue,
                                   uint32_t stencilValue, const RenderRect* clearRects,
                                   uint32_t clearRectsCount) {
    // With neither part asked for there is nothing to clear.
    if (!clearDepth && !clearStencil) {
        return;
    }
    checkActiveRenderPass();
    VkClearAttachment attachment = {};
    if (clearStencil) {
        // The aspect mask decides what is written: depth and stencil together, or stencil alone,
        // in which case the depth value is passed below but ignored by Vulkan.
        attachment.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT | (clearDepth ? VK_IMAGE_ASPECT_DEPTH_BIT : 0);
    } else {
        attachment.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
    }
    attachment.clearValue.depthStencil = {depthValue, stencilValue};
    clearAttachment(attachment, clearRects, clearRectsCount);
}

void VulkanCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                         uint64_t size) {
    endActiveRenderPass();
    // The parameters name the destination first, but VkBufferCopy starts with the source offset,
    // so the order is swapped here on purpose.
    const VkBufferCopy region = {srcBuffer.offset, dstBuffer.offset, size};
    vkCmdCopyBuffer(vk, bufferHandle(srcBuffer.ref), bufferHandle(dstBuffer.ref), 1, &region);
}

// Chooses the Vulkan copy command from the types of the two locations: a subresource is a texture
// side, anything else a buffer side described by a footprint. Each path copies one mip level of
// one array layer. The image layouts are those of the last recorded barrier, so a barrier to a
// layout suited to copying must come first, for both textures if two are involved.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                          const RenderTextureCopyLocation& srcLocation, uint32_t dstX,
                                          uint32_t dstY, uint32_t dstZ, const RenderBox* srcBox) {
    endActiveRenderPass();
    const bool dstIsTexture = dstLocation.type == RenderTextureCopyType_SUBRESOURCE;
    const bool srcIsTexture = srcLocation.type == RenderTextureCopyType_SUBRESOURCE;

    if (dstIsTexture && !srcIsTexture) {
        // Buffer to texture.
        const VulkanTexture* dst = vulkanTexture(dstLocation.texture);
        const RenderTextureCopyLocation::PlacedFootprint& footprint = srcLocation.placedFootprint;
        VkBufferImageCopy region = footprintRegion(footprint, dst, dstLocation);
        region.imageOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY),
                              static_cast<int32_t>(dstZ)};
        // The extent is the footprint's width, height and depth, whereas rowWidth only spaces the
        // rows in the buffer. A footprint 30 wide with rowWidth 64 copies 30 texels and skips 34
        // per row. The source box is not read in this direction.
        region.imageExtent = {footprint.width, footprint.height, footprint.depth};
        vkCmdCopyBufferToImage(vk, bufferHandle(srcLocation.buffer), dst->vk,
                               toVulkanImageLayout(dst->textureLayout), 1, &region);
        return;
    }

    if (!dstIsTexture && srcIsTexture) {
        // Texture to buffer (reading back): the footprint describes the buffer's layout, the
        // source box (or the whole footprint from the origin) the texels read; the texels land
        // at the start of the footprint, so dstX, dstY and dstZ must be 0.
        const VulkanTexture* src = vulkanTexture(srcLocation.texture);
        const RenderTextureCopyLocation::PlacedFootprint& footprint = dstLocation.placedFootprint;
        VkBufferImageCopy region = footprintRegion(footprint, src, srcLocation);
        if (srcBox != nullptr) {
            // The box picks the texels to read, while the row length and image height still come
            // from the footprint. The footprint must therefore be large enough to hold the box.
            region.imageOffset = boxOffset(*srcBox);
            region.imageExtent = boxExtent(*srcBox);
        } else {
            region.imageOffset = {0, 0, 0};
            region.imageExtent = {footprint.width, footprint.height, footprint.depth};
        }
        vkCmdCopyImageToBuffer(vk, src->vk, toVulkanImageLayout(src->textureLayout),
                               bufferHandle(dstLocation.buffer), 1, &region);
        return;
    }

    // Texture to texture.
    const VulkanTexture* dst = vulkanTexture(dstLocation.texture);
    const VulkanTexture* src = vulkanTexture(srcLocation.texture);
    VkImageCopy region = {};
    region.srcSubresource = {vulkanTextureAspect(src), srcLocation.subresource.mipLevel,
                             srcLocation.subresource.arrayIndex, 1};
    region.dstSubresource = {vulkanTextureAspect(dst), dstLocation.subresource.mipLevel,
                             dstLocation.subresource.arrayIndex, 1};
    region.dstOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), static_cast<int32_t>(dstZ)};
    if (srcBox != nullptr) {
        region.srcOffset = boxOffset(*srcBox);
        region.extent = boxExtent(*srcBox);
    } else {
        region.srcOffset = {0, 0, 0};
        region.extent = {src->desc.width, src->desc.height, src->desc.depth};
    }
    vkCmdCopyImage(vk, src->vk, toVulkanImageLayout(src->textureLayout), dst->vk,
                   toVulkanImageLayout(dst->textureLayout), 1, &region);
}

void VulkanCommandList::copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) {
    endActiveRenderPass();
    // The size is that of the destination, so the source must be at least as large.
    const VkBufferCopy region = {0, 0, vulkanBuffer(dstBuffer)->desc.size};
    vkCmdCopyBuffer(vk, bufferHandle(srcBuffer), bufferHandle(dstBuffer), 1, &region);
}

// Copies the first array layer, one region per mip level of the destination. The source needs at
// least as many levels, with matching sizes, because the counts and extents are taken from the
// destination.
void VulkanCommandList::copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    endActiveRenderPass();
    const VulkanTexture* dst = vulkanTexture(dstTexture);
    const VulkanTexture* src = vulkanTexture(srcTexture);
    imageCopyScratch.clear();
    for (uint32_t level = 0; level < dst->desc.mipLevels; level++) {
        VkImageCopy region = {};
        region.srcSubresource = {vulkanTextureAspect(src), level, 0, 1};
        region.dstSubresource = {vulkanTextureAspect(dst), level, 0, 1};
        // Each level has its own extent: for a 256 x 64 texture, level 0 copies 256 x 64, level 1
        // copies 128 x 32 and level 7 copies 2 x 1.
        region.extent = {levelExtent(dst->desc.width, level), levelExtent(dst->desc.height, level),
                         levelExtent(dst->desc.depth, level)};
        imageCopyScratch.push_back(region);
    }
    vkCmdCopyImage(vk, src->vk, toVulkanImageLayout(src->textureLayout), dst->vk,
                   toVulkanImageLayout(dst->textureLayout), static_cast<uint32_t>(imageCopyScratch.size()),
                   imageCopyScratch.data());
}

void VulkanCommandList::resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) {
    // Without a source rectangle the callee uses the destination's full size, so this resolves
    // from corner to corner.
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr);
}

void VulkanCommandList::resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                             const RenderTexture* srcTexture, const RenderRect* srcRect) {
    const VulkanTexture* dst = vulkanTexture(dstTexture);
    const VulkanTexture* src = vulkanTexture(srcTexture);
    // The destination's size is the default extent and applies only when no rectangle is given. A
    // rectangle replaces both the extent and the source offset, and its far edges are exclusive.
    uint32_t width = dst->desc.width;
    uint32_t height = dst->desc.height;
    VkOffset3D srcOffset = {0, 0, 0};
    if (srcRect != nullptr) {
        width = static_cast<uint32_t>(srcRect->right - srcRect->left);
        height = static_cast<uint32_t>(srcRect->bottom - srcRect->top);
        srcOffset = {srcRect->left, srcRect->top, 0};
    }
    imageResolveScratch.clear();
    for (uint32_t level = 0; level < dst->desc.mipLevels; level++) {
        VkImageResolve region = {};
        region.srcSubresource = {vulkanTextureAspect(src), level, 0, 1};
        region.srcOffset = srcOffset;
        region.dstSubresource = {vulkanTextureAspect(dst), level, 0, 1};
        region.dstOffset = {static_cast<int32_t>(dstX), static_cast<int32_t>(dstY), 0};
        region.extent = {width, height, dst->desc.depth};
        if (level > 0) {
            region.extent.width = std::min(width, levelExtent(dst->desc.width, level));
            region.extent.height = std::min(height, levelExtent(dst->desc.height, level));
            region.extent.depth = std::min(dst->desc.depth, levelExtent(dst->desc.depth, level));
        }
        imageResolveScratch.push_back(region);
    }
    vkCmdResolveImage(vk, src->vk, toVulkanImageLayout(src->textureLayout), dst->vk,
                      toVulkanImageLayout(dst->textureLayout),
                      static_cast<uint32_t>(imageResolveScratch.size()), imageResolveScratch.data());
}

// Common path of the bottom-level and top-level builds. The structure is built from scratch rather
// than updated, so no source structure is set. Vulkan reads the geometry records while recording,
// but the buffers they point to, and the scratch buffer, must stay valid until the GPU has
// finished the build.
void VulkanCommandList::buildAccelerationStructure(
    VkAccelerationStructureTypeKHR type, const RenderAccelerationStructure* dstAccelerationStructure,
    RenderBufferReference scratchBuffer, const VkAccelerationStructureGeometryKHR* geometries,
    uint32_t geometryCount, uint32_t primitiveCount, bool preferFastBuild, bool preferFastTrace) {
    endActiveRenderPass();
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo = {};
    geometryInfo.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR;
    geometryInfo.type = type;
    geometryInfo.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    geometryInfo.dstAccelerationStructure =
        static_cast<const VulkanAccelerationStructure*>(dstAccelerationStructure)->vk;
    geometryInfo.geometryCount = geometryCount;
    geometryInfo.pGeometries = geometries;
    // Vulkan does not allow both preferences in one build, so callers should set at most one of
    // them.
    if (preferFastBuild) {
        geometryInfo.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    }
    if (preferFastTrace) {
        geometryInfo.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    }
    // Vulkan requires this address to meet the device's minimum scratch alignment, so the buffer's
    // address and the reference's offset must add up to an aligned value.
    geometryInfo.scratchData.deviceAddress = deviceAddressOf(scratchBuffer);
    VkAccelerationStructureBuildRangeInfoKHR range = {};
    range.primitiveCount = primitiveCount;
    const VkAccelerationStructureBuildRangeInfoKHR* ranges = &range;
    vkCmdBuildAccelerationStructuresKHR(vk, 1, &geometryInfo, &ranges);
}

void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                           RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo& buildInfo) {
    buildAccelerationStructure(
        VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, dstAccelerationStructure, scratchBuffer,
        reinterpret_cast<const VkAccelerationStructureGeometryKHR*>(buildInfo.buildData.data()),
        buildInfo.meshCount, buildInfo.primitiveCount, buildInfo.preferFastBuild, buildInfo.preferFastTrace);
}

void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                        RenderBufferReference scratchBuffer,
                                        RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo& buildInfo) {
    // A top-level structure has a single geometry whose primitives are the instances, which is why
    // 1 is passed as the geometry count and the instance count as the primitive count below.
    VkAccelerationStructureGeometryKHR geometry = {};
    geometry.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR;
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    // The address points to tightly packed instance records, not to an array of pointers to them.
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    geometry.geometry.instances.data.deviceAddress = deviceAddressOf(instancesBuffer);
    buildAccelerationStructure(VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, dstAccelerationStructure,
                               scratchBuffer, &geometry, 1, buildInfo.instanceCount,
                               buildInfo.preferFastBuild, buildInfo.preferFastTrace);
}

void VulkanCommandList::discardTexture(const RenderTexture*) {}

// Queries must be reset before they are written again, and the reset has to come earlier in
// execution than the matching writeTimestamp().
void VulkanCommandList::resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                                       uint32_t queryCount) {
    endActiveRenderPass();
    vkCmdResetQueryPool(vk, static_cast<const VulkanQueryPool*>(queryPool)->vk, queryFirstIndex, queryCount);
}

void VulkanCommandList::writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) {
    // At bottom-of-pipe the time is taken once the commands recorded before it have completed, so
    // the difference between two timestamps spans the work between them. Timestamps are allowed
    // inside a render pass, so an open one is not interrupted.
    vkCmdWriteTimestamp(vk, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                        static_cast<const VulkanQueryPool*>(queryPool)->vk, queryIndex);
}

} // namespace varnel
