// A recording implementation of the hardware interface's device, buffer, command-queue and
// command-list classes, plus samplers, shaders, pipeline layouts, pipelines and descriptor sets
// (created as named handles, released with a logged line), textures with their views and framebuffers,
// limited to the calls the renderer makes of them.
// Every call is logged as one line of text in order (shared by all objects of one device), buffers hold their
// bytes in host memory, and executing a list performs its recorded buffer copies, so uploads can be checked
// end to end without a GPU. Failures can be injected (buffer creation, map).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "varnel/render_interface.h"

namespace lumo_test {

class RecordingDevice;

struct CallLog {
    std::mutex mutex;
    std::vector<std::string> lines;

    void add(std::string line);
    std::vector<std::string> take();
    std::vector<std::string> snapshot();
};

class RecordingBuffer : public varnel::RenderBuffer {
public:
    RecordingBuffer(RecordingDevice* device, const varnel::RenderBufferDesc& desc, uint32_t id);
    ~RecordingBuffer() override;
    void* map(uint32_t subresource, const varnel::RenderRange* readRange) override;
    void unmap(uint32_t subresource, const varnel::RenderRange* writtenRange) override;
    std::unique_ptr<varnel::RenderBufferFormattedView>
    createBufferFormattedView(varnel::RenderFormat format) override;
    void setName(const std::string&) override {}
    uint64_t getDeviceAddress() const override { return 0; }

    RecordingDevice* device;
    varnel::RenderBufferDesc desc;
    uint32_t id;
    std::vector<uint8_t> memory;
};

class RecordingFormattedView : public varnel::RenderBufferFormattedView {
public:
    RecordingFormattedView(const RecordingBuffer* buffer, varnel::RenderFormat format)
        : buffer(buffer), format(format) {}
    const RecordingBuffer* buffer;
    varnel::RenderFormat format;
};

class RecordingCommandList : public varnel::RenderCommandList {
public:
    struct Copy {
        const varnel::RenderBuffer* destination;
        uint64_t destinationOffset;
        const varnel::RenderBuffer* source;
        uint64_t sourceOffset;
        uint64_t size;
    };
    struct Barrier {
        varnel::RenderBarrierStages stages;
        std::vector<varnel::RenderBufferBarrier> buffers;
        uint32_t textureCount;
        std::vector<varnel::RenderTextureBarrier> textures;
    };

    explicit RecordingCommandList(RecordingDevice* device) : device(device) {}
    ~RecordingCommandList() override;

    void begin() override;
    void end() override;
    void barriers(varnel::RenderBarrierStages stages, const varnel::RenderBufferBarrier* bufferBarriers,
                  uint32_t bufferBarriersCount, const varnel::RenderTextureBarrier* textureBarriers,
                  uint32_t textureBarriersCount) override;
    void dispatch(uint32_t x, uint32_t y, uint32_t z) override;
    void traceRays(uint32_t, uint32_t, uint32_t, varnel::RenderBufferReference,
                   const varnel::RenderShaderBindingGroupsInfo&) override;
    void drawInstanced(uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex,
                       uint32_t firstInstance) override;
    void drawIndexedInstanced(uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex,
                              int32_t baseVertex, uint32_t firstInstance) override;
    void setPipeline(const varnel::RenderPipeline*) override;
    void setComputePipelineLayout(const varnel::RenderPipelineLayout*) override;
    void setComputePushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                 uint32_t size) override;
    void setComputeDescriptorSet(varnel::RenderDescriptorSet*, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const varnel::RenderPipelineLayout*) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void* data, uint32_t offset,
                                  uint32_t size) override;
    void setGraphicsDescriptorSet(varnel::RenderDescriptorSet*, uint32_t setIndex) override;
    void setGraphicsRootDescriptor(varnel::RenderBufferReference, uint32_t) override;
    void setRaytracingPipelineLayout(const varnel::RenderPipelineLayout*) override;
    void setRaytracingPushConstants(uint32_t, const void*, uint32_t, uint32_t) override;
    void setRaytracingDescriptorSet(varnel::RenderDescriptorSet*, uint32_t) override;
    void setIndexBuffer(const varnel::RenderIndexBufferView*) override;
    void setVertexBuffers(uint32_t startSlot, const varnel::RenderVertexBufferView*,
                          uint32_t viewCount) override;
    void setViewports(const varnel::RenderViewport*, uint32_t count) override;
    void setScissors(const varnel::RenderRect*, uint32_t count) override;
    void setFramebuffer(const varnel::RenderFramebuffer*) override;
    void setDepthBias(float, float, float) override;
    void clearColor(uint32_t attachmentIndex, varnel::RenderColor, const varnel::RenderRect*,
                    uint32_t) override;
    void clearDepth(bool, bool, float, uint32_t, const varnel::RenderRect*, uint32_t) override;
    void copyBufferRegion(varnel::RenderBufferReference dstBuffer, varnel::RenderBufferReference srcBuffer,
                          uint64_t size) override;
    void copyTextureRegion(const varnel::RenderTextureCopyLocation&, const varnel::RenderTextureCopyLocation&,
                           uint32_t, uint32_t, uint32_t, const varnel::RenderBox*) override;
    void copyBuffer(const varnel::RenderBuffer* dstBuffer, const varnel::RenderBuffer* srcBuffer) override;
    void copyTexture(const varnel::RenderTexture*, const varnel::RenderTexture*) override;
    void resolveTexture(const varnel::RenderTexture*, const varnel::RenderTexture*) override;
    void resolveTextureRegion(const varnel::RenderTexture*, uint32_t, uint32_t, const varnel::RenderTexture*,
                              const varnel::RenderRect*) override;
    void buildBottomLevelAS(const varnel::RenderAccelerationStructure*, varnel::RenderBufferReference,
                            const varnel::RenderBottomLevelASBuildInfo&) override;
    void buildTopLevelAS(const varnel::RenderAccelerationStructure*, varnel::RenderBufferReference,
                         varnel::RenderBufferReference, const varnel::RenderTopLevelASBuildInfo&) override;
    void discardTexture(const varnel::RenderTexture*) override;
    void resetQueryPool(const varnel::RenderQueryPool*, uint32_t, uint32_t) override;
    void writeTimestamp(const varnel::RenderQueryPool*, uint32_t) override;

    // Performs the recorded copies on the recording buffers' memory (what the GPU would do).
    void run() const;

    RecordingDevice* device;
    std::vector<Copy> copies;
    std::vector<Barrier> barrierCalls;
    // Since the last begin: the bytes of every push-constant call, framebuffers, viewports and scissors.
    std::vector<std::vector<uint8_t>> pushConstants;
    std::vector<const varnel::RenderFramebuffer*> framebuffers;
    std::vector<varnel::RenderViewport> viewports;
    std::vector<varnel::RenderRect> scissors;
    // Since the last begin: the pipelines, graphics layouts and graphics sets bound, in order.
    std::vector<const varnel::RenderPipeline*> pipelines;
    std::vector<const varnel::RenderPipelineLayout*> graphicsLayouts;
    std::vector<const varnel::RenderDescriptorSet*> graphicsSets;
    struct DepthClear {
        bool depth;
        bool stencil;
        float value;
    };
    std::vector<varnel::RenderColor> colorClears;
    std::vector<DepthClear> depthClears;
};

class RecordingFence : public varnel::RenderCommandFence {
public:
    explicit RecordingFence(RecordingDevice* device) : device(device) {}
    ~RecordingFence() override;
    RecordingDevice* device;
    bool signalled = false;
};

class RecordingQueue : public varnel::RenderCommandQueue {
public:
    RecordingQueue(RecordingDevice* device, varnel::RenderCommandListType type)
        : device(device), type(type) {}
    ~RecordingQueue() override;
    std::unique_ptr<varnel::RenderCommandList> createCommandList() override;
    std::unique_ptr<varnel::RenderSwapChain> createSwapChain(const varnel::RenderSwapChainDesc&) override;
    void executeCommandLists(const varnel::RenderCommandList** commandLists, uint32_t commandListCount,
                             varnel::RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                             varnel::RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                             varnel::RenderCommandFence* signalFence) override;
    void waitForCommandFence(varnel::RenderCommandFence* fence) override;

    RecordingDevice* device;
    varnel::RenderCommandListType type;
};

// A pool whose buffers are the device's recording buffers; its description is logged at creation.
class RecordingPool : public varnel::RenderPool {
public:
    RecordingPool(RecordingDevice* device, const varnel::RenderPoolDesc& desc) : device(device), desc(desc) {}
    ~RecordingPool() override;
    std::unique_ptr<varnel::RenderBuffer> createBuffer(const varnel::RenderBufferDesc& desc) override;
    std::unique_ptr<varnel::RenderTexture> createTexture(const varnel::RenderTextureDesc& desc) override;

    RecordingDevice* device;
    varnel::RenderPoolDesc desc;
};

class RecordingSemaphore : public varnel::RenderCommandSemaphore {
public:
    explicit RecordingSemaphore(uint32_t id) : id(id) {}
    uint32_t id;
};

// A swap chain of `textureCount` images (no real textures: getTexture gives null) whose
// emptiness, resize need and acquire and present results the test decides.
class RecordingSwapChain : public varnel::RenderSwapChain {
public:
    explicit RecordingSwapChain(RecordingDevice* device) : device(device) {}
    bool present(uint32_t textureIndex, varnel::RenderCommandSemaphore** waitSemaphores,
                 uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override { return resizeNeeded.load(); }
    void setVsyncEnabled(bool) override {}
    bool isVsyncEnabled() const override { return false; }
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    varnel::RenderTexture* getTexture(uint32_t) override { return nullptr; }
    uint32_t getTextureCount() const override { return textureCount; }
    bool acquireTexture(varnel::RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    varnel::RenderWindow getWindow() const override { return {}; }
    bool isEmpty() const override { return empty.load(); }
    uint32_t getRefreshRate() const override { return refreshRate; }

    RecordingDevice* device;
    uint32_t textureCount = 2;
    uint32_t width = 640, height = 480;
    uint32_t refreshRate = 0;
    std::atomic<bool> empty{false};
    std::atomic<bool> resizeNeeded{false};
    std::atomic<uint32_t> failAcquires{0};
    std::atomic<uint32_t> failPresents{0};
    std::atomic<uint32_t> presents{0};
    uint32_t nextIndex = 0;
};

// A device object that only has a name ("sampler3", "pipeline7"); its release is logged.
template <typename Base> class RecordingHandle : public Base {
public:
    RecordingHandle(CallLog* log, std::string name) : log_(log), name_(std::move(name)) {}
    ~RecordingHandle() override { log_->add("release " + name_); }
    const std::string& name() const { return name_; }

protected:
    CallLog* log_;
    std::string name_;
};

class RecordingSampler : public RecordingHandle<varnel::RenderSampler> {
public:
    using RecordingHandle::RecordingHandle;
    varnel::RenderSamplerDesc desc;
};

class RecordingShader : public RecordingHandle<varnel::RenderShader> {
public:
    using RecordingHandle::RecordingHandle;
    void setName(const std::string&) const override {}
};

class RecordingPipelineLayout : public RecordingHandle<varnel::RenderPipelineLayout> {
public:
    using RecordingHandle::RecordingHandle;
};

class RecordingPipeline : public RecordingHandle<varnel::RenderPipeline> {
public:
    using RecordingHandle::RecordingHandle;
    void setName(const std::string&) const override {}
    uint32_t getProgram(const std::string&) const override { return 0; }
};

class RecordingTextureView : public RecordingHandle<varnel::RenderTextureView> {
public:
    using RecordingHandle::RecordingHandle;
};

// A texture without memory: its description and debug name are kept; setName is logged.
class RecordingTexture : public RecordingHandle<varnel::RenderTexture> {
public:
    using RecordingHandle::RecordingHandle;
    std::unique_ptr<varnel::RenderTextureView>
    createTextureView(const varnel::RenderTextureViewDesc&) override;
    void setName(const std::string& text) override;
    varnel::RenderTextureDesc desc;
    std::string debugName;
};

class RecordingFramebuffer : public RecordingHandle<varnel::RenderFramebuffer> {
public:
    using RecordingHandle::RecordingHandle;
    uint32_t getWidth() const override { return 0; }
    uint32_t getHeight() const override { return 0; }
};

class RecordingDescriptorSet : public RecordingHandle<varnel::RenderDescriptorSet> {
public:
    using RecordingHandle::RecordingHandle;
    void setBuffer(uint32_t index, const varnel::RenderBuffer*, uint64_t,
                   const varnel::RenderBufferStructuredView*,
                   const varnel::RenderBufferFormattedView*) override;
    void setTexture(uint32_t index, const varnel::RenderTexture*, varnel::RenderTextureLayout,
                    const varnel::RenderTextureView*) override;
    void setSampler(uint32_t index, const varnel::RenderSampler*) override;
    void setAccelerationStructure(uint32_t index, const varnel::RenderAccelerationStructure*) override;
};

// The name of a recording handle ("shader4"), or "null".
template <typename Base> std::string nameOfHandle(const Base* object) {
    auto* handle = dynamic_cast<const RecordingHandle<Base>*>(object);
    return handle != nullptr ? handle->name() : "null";
}

// A set description as "[binding:kind(xcount)(=sampler) ...]".
std::string describeRanges(const varnel::RenderDescriptorSetDesc& desc);

// The interface the recording device stands behind, reporting a chosen shader format.
class RecordingInterface : public varnel::RenderInterface {
public:
    std::unique_ptr<varnel::RenderDevice> createDevice(const std::string&) override { return nullptr; }
    const std::vector<std::string>& getDeviceNames() const override { return names; }
    const varnel::RenderInterfaceCapabilities& getCapabilities() const override { return capabilities; }

    varnel::RenderInterfaceCapabilities capabilities{varnel::RenderShaderFormat_SPIRV};
    std::vector<std::string> names{"Recording device"};
};

class RecordingDevice : public varnel::RenderDevice {
public:
    RecordingDevice();
    ~RecordingDevice() override;

    std::unique_ptr<varnel::RenderDescriptorSet>
    createDescriptorSet(const varnel::RenderDescriptorSetDesc&) override;
    std::unique_ptr<varnel::RenderShader> createShader(const void*, uint64_t, const char*,
                                                       varnel::RenderShaderFormat) override;
    std::unique_ptr<varnel::RenderSampler> createSampler(const varnel::RenderSamplerDesc&) override;
    std::unique_ptr<varnel::RenderPipeline>
    createComputePipeline(const varnel::RenderComputePipelineDesc&) override;
    std::unique_ptr<varnel::RenderPipeline>
    createGraphicsPipeline(const varnel::RenderGraphicsPipelineDesc&) override;
    std::unique_ptr<varnel::RenderPipeline>
    createRaytracingPipeline(const varnel::RenderRaytracingPipelineDesc&) override;
    std::unique_ptr<varnel::RenderCommandQueue>
    createCommandQueue(varnel::RenderCommandListType type) override;
    std::unique_ptr<varnel::RenderBuffer> createBuffer(const varnel::RenderBufferDesc& desc) override;
    std::unique_ptr<varnel::RenderTexture> createTexture(const varnel::RenderTextureDesc&) override;
    std::unique_ptr<varnel::RenderAccelerationStructure>
    createAccelerationStructure(const varnel::RenderAccelerationStructureDesc&) override;
    std::unique_ptr<varnel::RenderPool> createPool(const varnel::RenderPoolDesc&) override;
    std::unique_ptr<varnel::RenderPipelineLayout>
    createPipelineLayout(const varnel::RenderPipelineLayoutDesc&) override;
    std::unique_ptr<varnel::RenderCommandFence> createCommandFence() override;
    std::unique_ptr<varnel::RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<varnel::RenderFramebuffer>
    createFramebuffer(const varnel::RenderFramebufferDesc&) override;
    std::unique_ptr<varnel::RenderQueryPool> createQueryPool(uint32_t) override;
    void setBottomLevelASBuildInfo(varnel::RenderBottomLevelASBuildInfo&,
                                   const varnel::RenderBottomLevelASMesh*, uint32_t, bool, bool) override;
    void setTopLevelASBuildInfo(varnel::RenderTopLevelASBuildInfo&, const varnel::RenderTopLevelASInstance*,
                                uint32_t, bool, bool) override;
    void setShaderBindingTableInfo(varnel::RenderShaderBindingTableInfo&,
                                   const varnel::RenderShaderBindingGroups&,
                                   const varnel::RenderPipeline*) override;
    const varnel::RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const varnel::RenderDeviceDescription& getDescription() const override { return description; }
    varnel::RenderSampleCounts getSampleCountsSupported(varnel::RenderFormat format) const override {
        return sampleCountsOf ? sampleCountsOf(format) : (1 | 4);
    }

    // Name of a buffer in the log ("buffer<id>"), or "null".
    static std::string nameOf(const varnel::RenderBuffer* buffer);

    CallLog log;
    // Textures, their views and framebuffers are created (as named handles) only when set; otherwise
    // their creation is logged as not recorded and gives null.
    bool recordTextures = false;
    // Pools are created (logged with their description) only when set; otherwise null.
    bool recordPools = false;
    varnel::RenderDeviceCapabilities capabilities;
    varnel::RenderDeviceDescription description;
    // The sample counts of a format (1 and 4, as on lavapipe, when not set).
    std::function<varnel::RenderSampleCounts(varnel::RenderFormat)> sampleCountsOf;
    // Injected failures: the next n buffer creations return null; maps fail while set.
    uint32_t failBufferCreations = 0;
    bool failMaps = false;
    // Maps of the buffers with ids for which this returns true fail as well.
    std::function<bool(uint32_t bufferId)> failMapOf;
    std::atomic<uint32_t> nextBufferId{1};
    std::atomic<uint32_t> nextSemaphoreId{1};
    // Chosen failures of sampler, shader, layout, pipeline and descriptor-set creations: called with
    // the creation's log line; when it returns true the creation returns null and " -> null" is logged.
    std::function<bool(const std::string& line)> failCreation;
    std::atomic<uint32_t> nextHandleId{1};

    // Every graphics pipeline description received, with its input layout copied (any thread).
    struct GraphicsPipelineRecord {
        varnel::RenderGraphicsPipelineDesc desc;
        std::vector<varnel::RenderInputSlot> slots;
        std::vector<varnel::RenderInputElement> elements;
    };
    std::mutex pipelinesMutex;
    std::vector<GraphicsPipelineRecord> graphicsPipelines;

private:
    template <typename T> std::unique_ptr<T> handle(std::string line, const char* kind);
};

} // namespace lumo_test
