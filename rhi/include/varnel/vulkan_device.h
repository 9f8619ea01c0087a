// The entry into the Vulkan back end: library loading, the instance (VulkanInterface) and
// the logical device with its capabilities and hardware queues (VulkanDevice).
#pragma once

#include <volk.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "varnel/alloc/allocator.h"
#include "varnel/render_interface.h"
#include "varnel/vulkan_command_queue.h"
#include "varnel/vulkan_device_choice.h"

namespace varnel {

class VulkanInterface;

// Names tried, in order, when the Vulkan library is opened.
inline constexpr const char* VulkanLibraryNames[] = {"libvulkan.so.1", "libvulkan.so"};

// How the interface reaches the Vulkan library. The default opens it with dlopen
// (immediate binding) and reads vkGetInstanceProcAddr with dlsym; tests substitute both.
struct VulkanLibraryLoader {
    void* (*open)(const char* fileName) = nullptr;
    PFN_vkGetInstanceProcAddr (*getInstanceProcAddr)(void* library) = nullptr;
};
const VulkanLibraryLoader& defaultVulkanLibraryLoader();

// Extension names the back end asks for.
const std::vector<std::string>& vulkanRequiredInstanceExtensions();
const std::vector<std::string>& vulkanRequiredDeviceExtensions();
const std::vector<std::string>& vulkanOptionalDeviceExtensions();

class VulkanDevice : public RenderDevice {
public:
    VulkanInterface* renderInterface = nullptr;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice vk = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties = {};
    VkPhysicalDeviceMemoryProperties memoryProperties = {};
    // Queried only when ray tracing is possible.
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties = {};
    // Queried only when the sample-locations extension is present.
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties = {};
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    VulkanQueueFamilyChoice queueFamilyIndices = {0, 0, 0};
    // Hardware queue entries per queue family (empty for families the device does not use).
    std::vector<std::vector<VulkanQueue>> queueFamilies;
    std::unordered_set<std::string> enabledExtensions;
    // Device memory of buffers, textures and pools; null when the device could not be made.
    std::unique_ptr<alloc::Allocator> allocator;
    // Bound where a vertex-buffer view has no buffer, when null descriptors are unsupported.
    std::unique_ptr<RenderBuffer> nullBuffer;
    bool loadStoreOpNone = false;
    bool nullDescriptor = false;

    VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName);
    ~VulkanDevice() override;
    VulkanDevice(const VulkanDevice&) = delete;
    VulkanDevice& operator=(const VulkanDevice&) = delete;

    bool isValid() const { return vk != VK_NULL_HANDLE; }
    // Queue family that serves command queues of `type` (UNKNOWN is served as DIRECT).
    uint32_t queueFamilyFor(RenderCommandListType type) const;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc& desc) override;
    std::unique_ptr<RenderShader> createShader(const void* data, uint64_t size, const char* entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc& desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) override;
    std::unique_ptr<RenderPipeline>
    createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
    std::unique_ptr<RenderAccelerationStructure>
    createAccelerationStructure(const RenderAccelerationStructureDesc& desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc& desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc& desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc& desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                   const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                   bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                   const RenderShaderBindingGroups& groups,
                                   const RenderPipeline* pipeline) override;
    const RenderDeviceCapabilities& getCapabilities() const override;
    const RenderDeviceDescription& getDescription() const override;
    RenderSampleCounts getSampleCountsSupported(RenderFormat format) const override;

private:
    void createLogicalDevice(const std::vector<std::string>& enabledOptional);
};

class VulkanInterface : public RenderInterface {
public:
    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo appInfo = {};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;

    explicit VulkanInterface(RenderWindow window,
                             const VulkanLibraryLoader& loader = defaultVulkanLibraryLoader());
    ~VulkanInterface() override;
    VulkanInterface(const VulkanInterface&) = delete;
    VulkanInterface& operator=(const VulkanInterface&) = delete;

    bool isValid() const { return instance != VK_NULL_HANDLE; }

    std::unique_ptr<RenderDevice> createDevice(const std::string& preferredDeviceName) override;
    const std::vector<std::string>& getDeviceNames() const override;
    const RenderInterfaceCapabilities& getCapabilities() const override;
};

// The device functions the memory allocator calls. Each forwards to volk's entry point of
// the same name at the time of the call, so that a replaced entry point reaches the
// allocator as it reaches the rest of the back end.
const VolkDeviceTable& vulkanAllocatorFunctions();

// createVulkanInterface with a substitute library loader (tests).
std::unique_ptr<RenderInterface> createVulkanInterface(RenderWindow window,
                                                       const VulkanLibraryLoader& loader);

// ---------------------------------------------------------------------------------------
// Ray-tracing preparation, as used by the device. They call the device's ray-tracing entry
// points through volk, so that tests can stand in for the driver.

constexpr uint64_t VulkanAccelerationStructureSizeAlignment = 256;
constexpr uint64_t VulkanShaderBindingTableSizeAlignment = 256;

void prepareBottomLevelASBuild(VkDevice device, RenderBottomLevelASBuildInfo& buildInfo,
                               const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                               bool preferFastBuild, bool preferFastTrace);
void prepareTopLevelASBuild(VkDevice device, RenderTopLevelASBuildInfo& buildInfo,
                            const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                            bool preferFastBuild, bool preferFastTrace);
// Fetches the handles of the pipeline's `groupCount` groups and lays out the table; on a
// failed fetch prints the error and leaves `tableInfo` unchanged.
void prepareShaderBindingTable(VkDevice device, VkPipeline pipeline, uint32_t groupCount,
                               const VkPhysicalDeviceRayTracingPipelinePropertiesKHR& properties,
                               const RenderShaderBindingGroups& groups,
                               RenderShaderBindingTableInfo& tableInfo);

} // namespace varnel
