// Vulkan command lists: one primary command buffer with lazily opened render passes.
#pragma once

#include <volk.h>

#include "varnel/render_interface.h"

namespace varnel {

// Forward declarations are enough because this header uses these four types only through pointers.
class VulkanCommandQueue;
class VulkanFramebuffer;
class VulkanPipelineLayout;
class VulkanTexture;

// Aspect of a texture in barriers and copies: depth and stencil for a depth target with a
// stencil part, depth for any other depth target, colour otherwise.
VkImageAspectFlags vulkanTextureAspect(const VulkanTexture* texture);

// Vulkan leaves synchronisation to the caller: a command buffer and the pool it came from may be
// used by one thread at a time. Objects recorded into the list must stay alive until the GPU has
// finished executing it.
class VulkanCommandList : public RenderCommandList {
public:
    VkCommandBuffer vk = VK_NULL_HANDLE;
    // The reset flag lets vkBeginCommandBuffer implicitly reset this one buffer for a new
    // recording; without it, the pool would have to be reset as a whole. Buffers from the pool may
    // be submitted only to queues of the same family.
    VkCommandPool commandPool = VK_NULL_HANDLE; // for the queue's family, reset-command-buffer flag
    VulkanCommandQueue* queue = nullptr;
    // Separate from `activeRenderPass`, since a target can be set while no pass is open yet.
    const VulkanFramebuffer* targetFramebuffer = nullptr;
    // The public push constant and descriptor set calls take no layout, though Vulkan needs one,
    // so the matching layout has to be set before them. There is one pointer per pipeline kind
    // because Vulkan keeps descriptor bindings apart per bind point.
    const VulkanPipelineLayout* computePipelineLayout = nullptr;
    const VulkanPipelineLayout* graphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout* raytracingPipelineLayout = nullptr;
    // Null while no render pass is open.
    VkRenderPass activeRenderPass = VK_NULL_HANDLE;

    explicit VulkanCommandList(VulkanCommandQueue* queue);
    ~VulkanCommandList() override;

    void begin() override;
    void end() override;
    // Vulkan allows no image layout change inside a render pass, other than what the pass itself
    // declares, so an open pass has to end before a general barrier.
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                  uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                  uint32_t textureBarriersCount) override;
    // Counts are workgroups, not threads: a shader with an 8x8x1 local size covers 1920x1080 with
    // 240x135x1 groups. Dispatches are not allowed inside a render pass.
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY,
                  uint32_t threadGroupCountZ) override;
    // Runs one ray generation invocation per cell of the grid, so 1920x1080x1 gives 2,073,600.
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    // `startIndexLocation` counts indices, not bytes. `baseVertexLocation` is added to each index
    // after it is read and may be negative: index 5 with base 100 fetches vertex 105.
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                              uint32_t startIndexLocation, int32_t baseVertexLocation,
                              uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline* pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    // Vulkan requires the offset and size of a push to be multiples of 4.
    void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                 uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                  uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setGraphicsRootDescriptor(RenderBufferReference bufferReference,
                                   uint32_t rootDescriptorIndex) override;
    void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                    uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView* view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views,
                          uint32_t viewCount) override;
    void setViewports(const RenderViewport* viewports, uint32_t count) override;
    void setScissors(const RenderRect* scissorRects, uint32_t count) override;
    // A Vulkan render pass instance is tied to the framebuffer it began with, so a pass open on
    // the old target cannot carry draws for the new one.
    void setFramebuffer(const RenderFramebuffer* framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(uint32_t attachmentIndex, RenderColor color, const RenderRect* clearRects,
                    uint32_t clearRectsCount) override;
    // The two flags choose the aspects separately, so depth can be cleared while stencil keeps its
    // contents, or the reverse.
    void clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                    const RenderRect* clearRects, uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                          uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                           const RenderTextureCopyLocation& srcLocation, uint32_t dstX, uint32_t dstY,
                           uint32_t dstZ, const RenderBox* srcBox) override;
    void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) override;
    void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    // Vulkan resolves a multisampled source into a single-sampled destination, outside any render
    // pass.
    void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) override;
    void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                              const RenderTexture* srcTexture, const RenderRect* srcRect) override;
    void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                            RenderBufferReference scratchBuffer,
                            const RenderBottomLevelASBuildInfo& buildInfo) override;
    // The bottom-level structures named by the instances must be built first, with a barrier
    // between the builds, because this build reads them. Builds that may overlap cannot share
    // scratch memory.
    void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                         RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                         const RenderTopLevelASBuildInfo& buildInfo) override;
    void discardTexture(const RenderTexture* texture) override;
    // Vulkan requires a query to be reset before it is written again, and the reset must be
    // recorded outside a render pass.
    void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                        uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) override;

private:
    // Ends the open render pass, if any.
    void endActiveRenderPass();
    // Opens the target framebuffer's render pass unless one is open.
    void checkActiveRenderPass();
    // The stages in a barrier must be ones the queue's family supports; a compute-only family, for
    // example, rejects the fragment shader stage.
    VkPipelineStageFlags stageMask(RenderBarrierStages stages) const;
    // Vulkan requires the stage flags of a push to include every stage of each layout range that
    // the pushed bytes overlap.
    void pushConstants(const VulkanPipelineLayout* layout, VkShaderStageFlags kindStages, uint32_t rangeIndex,
                       const void* data, uint32_t offset, uint32_t size);
    void bindDescriptorSet(const VulkanPipelineLayout* layout, VkPipelineBindPoint bindPoint,
                           RenderDescriptorSet* descriptorSet, uint32_t setIndex);
    // Clears `attachment` over the rectangles given, or over the whole target framebuffer without any.
    void clearAttachment(const VkClearAttachment& attachment, const RenderRect* clearRects,
                         uint32_t clearRectsCount);
    // Shared by both levels. Vulkan demands exactly one geometry for a top-level build, with the
    // primitive count being the number of instances, and forbids asking for fast build and fast
    // trace together.
    void buildAccelerationStructure(VkAccelerationStructureTypeKHR type,
                                    const RenderAccelerationStructure* dstAccelerationStructure,
                                    RenderBufferReference scratchBuffer,
                                    const VkAccelerationStructureGeometryKHR* geometries,
                                    uint32_t geometryCount, uint32_t primitiveCount, bool preferFastBuild,
                                    bool preferFastTrace);
};

} // namespace varnel
