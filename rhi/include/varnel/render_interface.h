// The render hardware interface: one abstract class per kind of device object.
//
// The renderer and the UI program against these classes only. Conventions shared by all:
// - objects are owned through std::unique_ptr; every create... returns an owning pointer;
// - every object keeps a plain pointer to the device that made it: the device outlives
//   everything it created, and a command queue outlives its lists and swap chains;
// - a failing graphics call prints one line "<call> failed with error code 0x%X." on
//   standard error and the object is still returned with a null handle; only
//   createVulkanInterface and RenderInterface::createDevice answer null;
// - sizes are in bytes, counts and texel coordinates are 32-bit unsigned.
#pragma once

#include <memory>
#include <string>

#include "varnel/render_interface_types.h"

namespace varnel {

class RenderDevice;
class RenderCommandList;
class RenderCommandQueue;
class RenderCommandFence;
class RenderCommandSemaphore;
class RenderSwapChain;
class RenderFramebuffer;
class RenderPipeline;
class RenderPool;
class RenderDescriptorSet;
class RenderQueryPool;
class RenderBufferFormattedView;

class RenderBufferFormattedView {
public:
    // Virtual because owners delete through a std::unique_ptr to this base class; without it the
    // derived destructor would not run. The same holds for the other classes here.
    virtual ~RenderBufferFormattedView() = default;
};

// Comes from RenderDevice::createBuffer or RenderPool::createBuffer, which take the same
// description.
class RenderBuffer {
public:
    virtual ~RenderBuffer() = default;
    // Maps the whole buffer; both arguments are ignored by the Vulkan back end.
    virtual void* map(uint32_t subresource = 0, const RenderRange* readRange = nullptr) = 0;
    // Ends the access begun by map. The Vulkan back end does not read the range, so a narrower
    // writtenRange changes nothing there.
    virtual void unmap(uint32_t subresource = 0, const RenderRange* writtenRange = nullptr) = 0;
    // The view reads the buffer's own memory as texels of the given format, so it is of use only
    // while the buffer lives.
    virtual std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) = 0;
    virtual void setName(const std::string& name) = 0;
    // In Vulkan a buffer has an address only when the buffer device address feature is on;
    // RenderDeviceCapabilities::bufferDeviceAddress reports it.
    virtual uint64_t getDeviceAddress() const = 0;
};

class RenderTextureView {
public:
    virtual ~RenderTextureView() = default;
};

class RenderTexture {
public:
    virtual ~RenderTexture() = default;
    // The description selects format, mip levels and array layers; its defaults run to the last
    // level and layer.
    virtual std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) = 0;
    virtual void setName(const std::string& name) = 0;
};

// Reaches shaders in two ways: written with RenderDescriptorSet::setSampler, or fixed in the
// layout through RenderDescriptorRange::immutableSampler. In the second case it must stay alive as
// long as the layout is in use.
class RenderSampler {
public:
    virtual ~RenderSampler() = default;
};

// Its storage is the buffer range named in RenderAccelerationStructureDesc, so that buffer must
// outlive it.
class RenderAccelerationStructure {
public:
    virtual ~RenderAccelerationStructure() = default;
};

class RenderShader {
public:
    virtual ~RenderShader() = default;
    // Const, unlike the setName of buffers and textures, so it can be called through the const
    // pointers that pipeline descriptions hold.
    virtual void setName(const std::string& name) const = 0;
};

class RenderPipeline {
public:
    virtual ~RenderPipeline() = default;
    virtual void setName(const std::string& name) const = 0;
    // Index of a ray-tracing program by name; compute and graphics pipelines answer 0.
    virtual uint32_t getProgram(const std::string& name) const = 0;
};

// Fixes the push-constant ranges and descriptor sets that the set... calls of a command list refer
// to by index.
class RenderPipelineLayout {
public:
    virtual ~RenderPipelineLayout() = default;
};

// descriptorIndex counts descriptors across the ranges in declaration order and is not a binding
// number. With a range of 3 at binding 0 followed by a range of 1 at binding 5, the last
// descriptor has index 3.
class RenderDescriptorSet {
public:
    virtual ~RenderDescriptorSet() = default;
    // A structured view moves the start of the bound range: stride 16 with firstElement 10 begins
    // at byte 160. A formatted view is what the formatted-buffer range types need.
    virtual void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize = 0,
                           const RenderBufferStructuredView* bufferStructuredView = nullptr,
                           const RenderBufferFormattedView* bufferFormattedView = nullptr) = 0;
    // textureLayout must be the layout the texture is in when the shader reads it; writing the
    // descriptor does not move the texture there.
    virtual void setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                            RenderTextureLayout textureLayout,
                            const RenderTextureView* textureView = nullptr) = 0;
    virtual void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) = 0;
    virtual void setAccelerationStructure(uint32_t descriptorIndex,
                                          const RenderAccelerationStructure* accelerationStructure) = 0;
};

class RenderFramebuffer {
public:
    virtual ~RenderFramebuffer() = default;
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
};

// Use runs in a fixed order: reset the queries in a command list, write timestamps, submit, wait
// for the fence, then call queryResults and read getResults.
class RenderQueryPool {
public:
    virtual ~RenderQueryPool() = default;
    // Fetches the timestamps from the device (in nanoseconds).
    virtual void queryResults() = 0;
    // Points to getCount() values owned by the pool; call queryResults first to bring them up to
    // date.
    virtual const uint64_t* getResults() const = 0;
    virtual uint32_t getCount() const = 0;
};

class RenderPool {
public:
    virtual ~RenderPool() = default;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
};

// Lets the CPU wait for a submission: pass it to executeCommandLists, then to waitForCommandFence.
// It has no methods of its own.
class RenderCommandFence {
public:
    virtual ~RenderCommandFence() = default;
};

// Orders work on the GPU, between submissions and around acquire and present; the CPU does not
// wait on it here.
class RenderCommandSemaphore {
public:
    virtual ~RenderCommandSemaphore() = default;
};

// Calls between begin and end only record; the GPU runs them after
// RenderCommandQueue::executeCommandLists. The resources they name must therefore live until that
// submission has finished.
class RenderCommandList {
public:
    virtual ~RenderCommandList() = default;
    // Vulkan forbids recording again into a command buffer that is still executing, so wait for
    // the fence of the last submission first.
    virtual void begin() = 0;
    virtual void end() = 0;
    // A texture barrier names just the new layout, so the layout before it has to be known from
    // earlier barriers.
    virtual void barriers(RenderBarrierStages stages, const RenderBufferBarrier* bufferBarriers,
                          uint32_t bufferBarriersCount, const RenderTextureBarrier* textureBarriers,
                          uint32_t textureBarriersCount) = 0;
    // Counts are thread groups, not threads: a shader with 8 x 8 x 1 threads covers 1920 x 1080
    // texels with 240 x 135 x 1 groups.
    virtual void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY,
                          uint32_t threadGroupCountZ) = 0;
    // The reference says where the table bytes were placed; the groups info is the one that
    // setShaderBindingTableInfo filled along with those bytes.
    virtual void traceRays(uint32_t width, uint32_t height, uint32_t depth,
                           RenderBufferReference shaderBindingTable,
                           const RenderShaderBindingGroupsInfo& shaderBindingGroupsInfo) = 0;
    virtual void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                               uint32_t startVertexLocation, uint32_t startInstanceLocation) = 0;
    // baseVertexLocation is added to each index after it is read and may be negative: index 5 with
    // a base of 100 fetches vertex 105.
    virtual void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startIndexLocation, int32_t baseVertexLocation,
                                      uint32_t startInstanceLocation) = 0;
    virtual void setPipeline(const RenderPipeline* pipeline) = 0;
    virtual void setComputePipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    // rangeIndex picks a push-constant range of the layout in declaration order; offset and size
    // are bytes.
    virtual void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                         uint32_t size = 0) = 0;
    // setIndex is the position of the set in RenderPipelineLayoutDesc::descriptorSetDescs, the
    // number that addDescriptorSet of the layout builder returns.
    virtual void setComputeDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    // Vulkan keeps separate bindings for graphics, compute and ray tracing, which is why the
    // layout and set calls come in three variants.
    virtual void setGraphicsPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                          uint32_t size = 0) = 0;
    virtual void setGraphicsDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    // Records nothing in the Vulkan back end; kept so that every back end has the same slots.
    virtual void setGraphicsRootDescriptor(RenderBufferReference bufferReference,
                                           uint32_t rootDescriptorIndex) = 0;
    virtual void setRaytracingPipelineLayout(const RenderPipelineLayout* pipelineLayout) = 0;
    virtual void setRaytracingPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset = 0,
                                            uint32_t size = 0) = 0;
    virtual void setRaytracingDescriptorSet(RenderDescriptorSet* descriptorSet, uint32_t setIndex) = 0;
    virtual void setIndexBuffer(const RenderIndexBufferView* view) = 0;
    // views[i] goes to slot startSlot + i, so a start of 2 with three views fills slots 2, 3 and
    // 4.
    virtual void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView* views,
                                  uint32_t viewCount) = 0;
    virtual void setViewports(const RenderViewport* viewports, uint32_t count) = 0;
    virtual void setScissors(const RenderRect* scissorRects, uint32_t count) = 0;
    virtual void setFramebuffer(const RenderFramebuffer* framebuffer) = 0;
    // Takes effect with pipelines created with dynamicDepthBiasEnabled; others use the bias in
    // their description.
    virtual void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) = 0;
    // attachmentIndex counts the color attachments of the framebuffer that is set.
    virtual void clearColor(uint32_t attachmentIndex, RenderColor color,
                            const RenderRect* clearRects = nullptr, uint32_t clearRectsCount = 0) = 0;
    // The two flags choose the parts to clear; stencil matters only for D32_FLOAT_S8_UINT.
    virtual void clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                            const RenderRect* clearRects = nullptr, uint32_t clearRectsCount = 0) = 0;
    // The destination comes first in the copy and resolve calls, the reverse of the vkCmdCopy
    // commands.
    virtual void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                  uint64_t size) = 0;
    // Each side may be a texture subresource or a footprint in a buffer, so one call serves
    // uploads, readbacks and texture copies.
    virtual void copyTextureRegion(const RenderTextureCopyLocation& dstLocation,
                                   const RenderTextureCopyLocation& srcLocation, uint32_t dstX = 0,
                                   uint32_t dstY = 0, uint32_t dstZ = 0,
                                   const RenderBox* srcBox = nullptr) = 0;
    virtual void copyBuffer(const RenderBuffer* dstBuffer, const RenderBuffer* srcBuffer) = 0;
    virtual void copyTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    virtual void resolveTexture(const RenderTexture* dstTexture, const RenderTexture* srcTexture) = 0;
    // Depends on RenderDeviceCapabilities::regionResolve.
    virtual void resolveTextureRegion(const RenderTexture* dstTexture, uint32_t dstX, uint32_t dstY,
                                      const RenderTexture* srcTexture,
                                      const RenderRect* srcRect = nullptr) = 0;
    // The scratch buffer needs at least buildInfo.scratchSize bytes. A top-level build that refers
    // to this structure needs a barrier in between, or it may read an unfinished one.
    virtual void buildBottomLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                    RenderBufferReference scratchBuffer,
                                    const RenderBottomLevelASBuildInfo& buildInfo) = 0;
    // instancesBuffer must already hold the bytes of buildInfo.instancesBufferData; 100 instances
    // take 6400 bytes.
    virtual void buildTopLevelAS(const RenderAccelerationStructure* dstAccelerationStructure,
                                 RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                 const RenderTopLevelASBuildInfo& buildInfo) = 0;
    // A hint that the texture's contents may be dropped; the Vulkan back end ignores it.
    virtual void discardTexture(const RenderTexture* texture) = 0;
    // Vulkan requires a query to be reset before it is written, on each reuse too.
    virtual void resetQueryPool(const RenderQueryPool* queryPool, uint32_t queryFirstIndex,
                                uint32_t queryCount) = 0;
    virtual void writeTimestamp(const RenderQueryPool* queryPool, uint32_t queryIndex) = 0;
};

// A frame acquires a texture, submits lists that draw into it, and presents the same index;
// needsResize tells when resize is due.
class RenderSwapChain {
public:
    virtual ~RenderSwapChain() = default;
    // textureIndex is the one acquireTexture gave. The semaphores are those the drawing submission
    // signals, so the image is not shown before it is complete.
    virtual bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                         uint32_t waitSemaphoreCount) = 0;
    virtual void wait() = 0;
    virtual bool resize() = 0;
    virtual bool needsResize() const = 0;
    virtual void setVsyncEnabled(bool vsyncEnabled) = 0;
    virtual bool isVsyncEnabled() const = 0;
    virtual uint32_t getWidth() const = 0;
    virtual uint32_t getHeight() const = 0;
    // A plain pointer: the swap chain keeps ownership and the caller must not delete it.
    virtual RenderTexture* getTexture(uint32_t textureIndex) = 0;
    virtual uint32_t getTextureCount() const = 0;
    // The image may still be in use when this returns, so the submission that draws into it must
    // wait on signalSemaphore. Vulkan promises no fixed order of indices; use the one written
    // here.
    virtual bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) = 0;
    virtual RenderWindow getWindow() const = 0;
    virtual bool isEmpty() const = 0;
    virtual uint32_t getRefreshRate() const = 0;
};

class RenderCommandQueue {
public:
    virtual ~RenderCommandQueue() = default;
    virtual std::unique_ptr<RenderCommandList> createCommandList() = 0;
    virtual std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) = 0;
    // Every argument after the lists may be null or zero.
    virtual void executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                                     RenderCommandSemaphore** waitSemaphores = nullptr,
                                     uint32_t waitSemaphoreCount = 0,
                                     RenderCommandSemaphore** signalSemaphores = nullptr,
                                     uint32_t signalSemaphoreCount = 0,
                                     RenderCommandFence* signalFence = nullptr) = 0;
    // Blocks until the fence is signalled, then resets it for the next submission.
    virtual void waitForCommandFence(RenderCommandFence* fence) = 0;
};

class RenderDevice {
public:
    virtual ~RenderDevice() = default;
    virtual std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) = 0;
    // size is in bytes although SPIR-V is a stream of 32-bit words: 256 words are passed as 1024.
    virtual std::unique_ptr<RenderShader>
    createShader(const void* data, uint64_t size, const char* entryPointName, RenderShaderFormat format) = 0;
    virtual std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline>
    createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipeline>
    createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc) = 0;
    virtual std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) = 0;
    virtual std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) = 0;
    // Run setBottomLevelASBuildInfo or setTopLevelASBuildInfo first: it gives the size that the
    // buffer and this description need.
    virtual std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) = 0;
    virtual std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) = 0;
    virtual std::unique_ptr<RenderPipelineLayout>
    createPipelineLayout(const RenderPipelineLayoutDesc& desc) = 0;
    virtual std::unique_ptr<RenderCommandFence> createCommandFence() = 0;
    virtual std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() = 0;
    virtual std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) = 0;
    virtual std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) = 0;
    // Fills buildInfo with sizes and geometry records but builds nothing. Vulkan does not allow
    // both preferences at once, so a caller who wants fast tracing must also pass false for
    // preferFastBuild, which defaults to true.
    virtual void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                           const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                           bool preferFastBuild = true, bool preferFastTrace = false) = 0;
    virtual void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                        const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                        bool preferFastBuild = true, bool preferFastTrace = false) = 0;
    // Produces the table bytes and the place of each group in them; the caller copies the bytes to
    // a buffer before traceRays.
    virtual void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                           const RenderShaderBindingGroups& groups,
                                           const RenderPipeline* pipeline) = 0;
    virtual const RenderDeviceCapabilities& getCapabilities() const = 0;
    virtual const RenderDeviceDescription& getDescription() const = 0;
    // Test a count by and-ing its value with the result: 4 samples are supported when bit value 4
    // is set.
    virtual RenderSampleCounts getSampleCountsSupported(RenderFormat format) const = 0;
};

class RenderInterface {
public:
    virtual ~RenderInterface() = default;
    // Null when no usable device exists. An empty name chooses automatically; a name that
    // no device has falls back to the automatic choice.
    virtual std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName = "") = 0;
    // These are the names that createDevice can match against preferredDeviceName.
    virtual const std::vector<std::string>& getDeviceNames() const = 0;
    virtual const RenderInterfaceCapabilities& getCapabilities() const = 0;
};

// The Vulkan back end's entry point (window may be null); null when no instance could be made.
std::unique_ptr<RenderInterface> createVulkanInterface(RenderWindow window);

} // namespace varnel
