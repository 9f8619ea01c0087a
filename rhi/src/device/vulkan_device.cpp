/*
 * Brings up one logical Vulkan device and answers later questions about it. The constructor picks
 * a physical device and checks its extensions, then createLogicalDevice queries features, chooses
 * queue families, creates the device with its queues and allocator, and fills in the capabilities.
 * The steps depend on each other: the feature query decides what device creation enables, and the
 * same flags later decide which capabilities are reported. A failing step prints to stderr and
 * returns, leaving no logical device behind. The methods after that create command objects, or
 * pass acceleration-structure and binding-table work to the prepare functions with this device's
 * handle and properties.
 */
#include "varnel/vulkan_device.h"

#include <cstdio>

#include "varnel/vulkan_pipeline.h"
#include "varnel/vulkan_translate.h"

namespace varnel {

// Device creation stops if one of these is not offered. The list is a function-local static, so
// the references handed out, and the c_str() pointers that createLogicalDevice takes from it, stay
// valid for the rest of the run.
const std::vector<std::string>& vulkanRequiredDeviceExtensions() {
    static const std::vector<std::string> names = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
    return names;
}

// Extensions that are enabled where offered and whose absence does not stop device creation.
// Listing a name here enables the extension alone: a feature with its own record must also be
// queried, tested and linked in createLogicalDevice. The portability subset belongs here because
// Vulkan requires an application to enable it wherever a device offers it.
const std::vector<std::string>& vulkanOptionalDeviceExtensions() {
    static const std::vector<std::string> names = {
        VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME,
        VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME,
        VK_EXT_ROBUSTNESS_2_EXTENSION_NAME,
        VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME,
        VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME,
        VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
        VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME,
        VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME,
        VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
        VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME,
        VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME,
        VK_KHR_PRESENT_ID_EXTENSION_NAME,
        VK_KHR_PRESENT_WAIT_EXTENSION_NAME,
        VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME,
        VK_KHR_PORTABILITY_SUBSET_EXTENSION_NAME,
    };
    return names;
}

// Selects the physical device and checks extensions; createLogicalDevice does the rest. The early
// returns still leave a constructed object, so VulkanInterface::createDevice tests isValid()
// before handing the device out.
VulkanDevice::VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface) {
    // 1. The physical devices.
    uint32_t deviceCount = 0;
    // The first call asks for the count alone, the second fills the array.
    vkEnumeratePhysicalDevices(renderInterface->instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> physicalDevices(deviceCount);
    if (deviceCount > 0) {
        vkEnumeratePhysicalDevices(renderInterface->instance, &deviceCount, physicalDevices.data());
        // The second call writes back how many entries it really filled, which may be fewer than
        // were counted, so the array is trimmed to that number.
        physicalDevices.resize(deviceCount);
    }
    if (physicalDevices.empty()) {
        fprintf(stderr, "Unable to find devices that support Vulkan.\n");
        return;
    }

    // 2, 3. The choice: highest score, or the device with the preferred name.
    std::vector<VulkanDeviceCandidate> candidates;
    // Properties, candidates and physicalDevices share one index, so the index returned by
    // chooseVulkanDevice can be used on each of them.
    std::vector<VkPhysicalDeviceProperties> candidateProperties(physicalDevices.size());
    for (size_t i = 0; i < physicalDevices.size(); i++) {
        vkGetPhysicalDeviceProperties(physicalDevices[i], &candidateProperties[i]);
        candidates.push_back({candidateProperties[i].deviceName, candidateProperties[i].deviceType});
    }
    const int chosen = chooseVulkanDevice(candidates, preferredDeviceName);
    // Negative means nothing qualified. A single device of type OTHER, for example, scores 0 and
    // is passed over unless its name is the preferred one.
    if (chosen < 0) {
        fprintf(stderr, "Unable to find a device with the required features.\n");
        return;
    }
    physicalDevice = physicalDevices[chosen];
    const VkPhysicalDeviceProperties& chosenProperties = candidateProperties[chosen];
    description.name = chosenProperties.deviceName;
    // The type is carried over by number, so RenderDeviceType has to keep the numbering of
    // VkPhysicalDeviceType. The selection has already dropped types outside the known range.
    description.type = static_cast<RenderDeviceType>(chosenProperties.deviceType);
    description.vendorId = chosenProperties.vendorID;
    description.driverVersion = chosenProperties.driverVersion;

    // 4. Extensions.
    uint32_t extensionCount = 0;
    // A null layer name asks for the extensions of the driver itself and of implicitly enabled
    // layers.
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> extensionProperties(extensionCount);
    if (extensionCount > 0) {
        vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount,
                                             extensionProperties.data());
        extensionProperties.resize(extensionCount);
    }
    std::vector<std::string> offered;
    for (const VkExtensionProperties& properties : extensionProperties) {
        offered.emplace_back(properties.extensionName);
    }
    const VulkanExtensionCheck check =
        checkVulkanExtensions(vulkanRequiredDeviceExtensions(), vulkanOptionalDeviceExtensions(), offered);
    // The whole list of missing names is printed before giving up, so one run shows everything the
    // device lacks.
    if (!check.missing.empty()) {
        for (const std::string& name : check.missing) {
            fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
        }
        fprintf(stderr, "Unable to create device. Required extensions are missing.\n");
        return;
    }
    createLogicalDevice(check.enabledOptional);
}

// Needs physicalDevice to be set and the required extensions to be confirmed as offered;
// enabledOptional must hold offered names only, because vkCreateDevice fails on an unknown
// extension.
void VulkanDevice::createLogicalDevice(const std::vector<std::string>& enabledOptional) {
    // The set serves the lookups through enabled(). The array given to Vulkan is built separately
    // further down, from the two ordered lists.
    enabledExtensions.insert(vulkanRequiredDeviceExtensions().begin(),
                             vulkanRequiredDeviceExtensions().end());
    enabledExtensions.insert(enabledOptional.begin(), enabledOptional.end());
    auto enabled = [this](const char* name) { return enabledExtensions.count(name) > 0; };

    // 5. Properties and the feature query chain.
    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);
    // Kept as a member because the allocator receives a pointer to it and the video memory figure
    // is derived from it.
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memoryProperties);

    // The feature records start zeroed, so one that is not linked into the query reads as
    // unsupported. The sType has to be set before the query, since the driver recognises a chained
    // record by it.
    VkPhysicalDeviceDescriptorIndexingFeatures indexingFeatures = {};
    indexingFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES;
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarBlockFeatures = {};
    scalarBlockFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES;
    VkPhysicalDevicePresentIdFeaturesKHR presentIdFeatures = {};
    presentIdFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR;
    VkPhysicalDevicePresentWaitFeaturesKHR presentWaitFeatures = {};
    presentWaitFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR;
    VkPhysicalDeviceRobustness2FeaturesEXT robustnessFeatures = {};
    robustnessFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT;
    VkPhysicalDeviceBufferDeviceAddressFeatures bufferAddressFeatures = {};
    bufferAddressFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES;
    VkPhysicalDevicePortabilitySubsetFeaturesKHR portabilityFeatures = {};
    portabilityFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR;
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipelineFeatures = {};
    rtPipelineFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR;
    VkPhysicalDeviceAccelerationStructureFeaturesKHR accelerationFeatures = {};
    accelerationFeatures.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR;

    const bool hasIndexing = enabled(VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME);
    const bool hasScalarBlock = enabled(VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME);
    // Present wait waits on the ids that present id attaches to presents, so one extension without
    // the other is treated as having neither.
    const bool hasPresentWait =
        enabled(VK_KHR_PRESENT_ID_EXTENSION_NAME) && enabled(VK_KHR_PRESENT_WAIT_EXTENSION_NAME);
    const bool hasRobustness = enabled(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME);
    const bool hasBufferAddress = enabled(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME);
    const bool hasPortability = enabled(VK_KHR_PORTABILITY_SUBSET_EXTENSION_NAME);
    // Ray tracing counts as present only with both the pipeline and the acceleration structure
    // extension, since the pipelines trace against those structures.
    const bool hasRaytracing = enabled(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME) &&
                               enabled(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);

    // Links `record` in front of the chain that starts at `head`.
    auto link = [](void*& head, auto& record) {
        // Linking A and then B gives B, A, null. The assignment overwrites whatever pNext held, so
        // a record can sit in one chain at a time, and it must outlive the Vulkan call that walks
        // the chain.
        record.pNext = head;
        head = &record;
    };

    // Only records of enabled extensions are chained.
    void* queryChain = nullptr;
    if (hasIndexing) link(queryChain, indexingFeatures);
    if (hasScalarBlock) link(queryChain, scalarBlockFeatures);
    if (hasPresentWait) {
        link(queryChain, presentIdFeatures);
        link(queryChain, presentWaitFeatures);
    }
    if (hasRobustness) link(queryChain, robustnessFeatures);
    if (hasBufferAddress) link(queryChain, bufferAddressFeatures);
    if (hasPortability) link(queryChain, portabilityFeatures);
    if (hasRaytracing) {
        link(queryChain, rtPipelineFeatures);
        link(queryChain, accelerationFeatures);
    }
    VkPhysicalDeviceFeatures2 features = {};
    features.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2;
    // The driver fills the base features and each chained record in this one call. The records are
    // read from here on as what the device supports.
    features.pNext = queryChain;
    vkGetPhysicalDeviceFeatures2(physicalDevice, &features);

    // 6. Properties of ray tracing and sample locations.
    if (hasRaytracing || enabled(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME)) {
        void* propertiesChain = nullptr;
        // Both records are reset before use, so the one that is not linked reads as zero, for
        // instance a sample count mask of 0.
        rtPipelineProperties = {};
        rtPipelineProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
        sampleLocationProperties = {};
        sampleLocationProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT;
        if (hasRaytracing) link(propertiesChain, rtPipelineProperties);
        if (enabled(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME)) link(propertiesChain, sampleLocationProperties);
        VkPhysicalDeviceProperties2 properties2 = {};
        properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
        properties2.pNext = propertiesChain;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties2);
        // These records are members and outlive this function. Clearing pNext keeps them from
        // pointing at each other once the query is done.
        rtPipelineProperties.pNext = nullptr;
        sampleLocationProperties.pNext = nullptr;
    }

    // 7. The chain handed to device creation keeps only records whose key features exist.
    void* createChain = nullptr;
    // An offered extension does not imply a supported feature, so the feature bits are tested as
    // well.
    const bool raytracingUsable =
        hasRaytracing && rtPipelineFeatures.rayTracingPipeline && accelerationFeatures.accelerationStructure;
    if (raytracingUsable) {
        // Linking again rewrites pNext and so takes the query chain apart, which is fine as the
        // query has finished. The records still hold the queried values, so each supported feature
        // in a linked record is enabled, not just the ones tested here.
        link(createChain, rtPipelineFeatures);
        link(createChain, accelerationFeatures);
    }
    // The three features are needed together: bindings left partly unwritten, a descriptor count
    // chosen at allocation, and unsized descriptor arrays in shaders. If one is missing, the
    // record is left out and descriptorIndexing is reported as false.
    const bool indexingUsable = hasIndexing && indexingFeatures.descriptorBindingPartiallyBound &&
                                indexingFeatures.descriptorBindingVariableDescriptorCount &&
                                indexingFeatures.runtimeDescriptorArray;
    if (indexingUsable) link(createChain, indexingFeatures);
    const bool scalarBlockUsable = hasScalarBlock && scalarBlockFeatures.scalarBlockLayout;
    if (scalarBlockUsable) link(createChain, scalarBlockFeatures);
    const bool presentWaitUsable =
        hasPresentWait && presentIdFeatures.presentId && presentWaitFeatures.presentWait;
    if (presentWaitUsable) {
        link(createChain, presentIdFeatures);
        link(createChain, presentWaitFeatures);
    }
    // Also decides at the end of this function whether a placeholder vertex buffer is needed.
    nullDescriptor = hasRobustness && robustnessFeatures.nullDescriptor;
    if (nullDescriptor) link(createChain, robustnessFeatures);
    const bool bufferAddressUsable = hasBufferAddress && bufferAddressFeatures.bufferDeviceAddress;
    if (bufferAddressUsable) link(createChain, bufferAddressFeatures);
    // Linked without testing a key feature: the record describes which parts of Vulkan the device
    // supports, and passing it back enables what it reports.
    if (hasPortability) link(createChain, portabilityFeatures);

    // 8, 9. Queue families and the queues asked of each used family.
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> familyProperties(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, familyProperties.data());
    familyProperties.resize(familyCount);
    // One family index per queue type. The indices may coincide, and they fall back to 0 when no
    // family fits.
    queueFamilyIndices = chooseVulkanQueueFamilies(familyProperties);

    queueFamilies.clear();
    // Indexed by family number, with empty entries for unused families. At least one entry exists,
    // so the fallback index 0 stays in range even if no family is reported.
    queueFamilies.resize(std::max<size_t>(familyProperties.size(), 1));
    // Vulkan reads queueCount priorities through this pointer, so the array must cover the largest
    // request. Its size is the same constant that vulkanQueueRequestCount uses as its cap.
    static const float priorities[VulkanMaxQueuesPerFamily] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueCreateInfos;
    for (uint32_t familyIndex = 0; familyIndex < familyProperties.size(); familyIndex++) {
        // Looping over families instead of queue types gives one create info per family, as Vulkan
        // demands. With the choice {0, 0, 2}, families 0 and 2 get one entry each.
        const bool used = familyIndex == queueFamilyIndices[0] || familyIndex == queueFamilyIndices[1] ||
                          familyIndex == queueFamilyIndices[2];
        const uint32_t queueCount = vulkanQueueRequestCount(familyProperties[familyIndex]);
        if (!used || queueCount == 0) {
            continue;
        }
        VkDeviceQueueCreateInfo queueInfo = {};
        queueInfo.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
        queueInfo.queueFamilyIndex = familyIndex;
        queueInfo.queueCount = queueCount;
        queueInfo.pQueuePriorities = priorities;
        queueCreateInfos.push_back(queueInfo);
        // The slots are sized now and filled with handles once the device exists.
        queueFamilies[familyIndex].resize(queueCount);
    }

    // 10. The device, with the required extensions followed by the enabled optional ones.
    std::vector<const char*> extensionNames;
    // The pointers refer to strings in the static list and in enabledOptional, both of which
    // outlive vkCreateDevice.
    for (const std::string& name : vulkanRequiredDeviceExtensions()) {
        extensionNames.push_back(name.c_str());
    }
    for (const std::string& name : enabledOptional) {
        extensionNames.push_back(name.c_str());
    }
    VkDeviceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    createInfo.pNext = createChain;
    createInfo.queueCreateInfoCount = static_cast<uint32_t>(queueCreateInfos.size());
    createInfo.pQueueCreateInfos = queueCreateInfos.data();
    createInfo.enabledLayerCount = 0;
    createInfo.enabledExtensionCount = static_cast<uint32_t>(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();
    // The base features go in through this pointer because the create chain holds no
    // VkPhysicalDeviceFeatures2; Vulkan does not allow both at once. Whatever the device supports
    // among them is enabled.
    createInfo.pEnabledFeatures = &features.features;
    const VkResult result = vkCreateDevice(physicalDevice, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateDevice failed with error code 0x%X.\n", static_cast<unsigned>(result));
        // Resetting the handle keeps the destructor from destroying a device that was never
        // created, and the queue slots are dropped because they have no handles.
        vk = VK_NULL_HANDLE;
        queueFamilies.clear();
        return;
    }
    for (const VkDeviceQueueCreateInfo& queueInfo : queueCreateInfos) {
        std::vector<VulkanQueue>& entries = queueFamilies[queueInfo.queueFamilyIndex];
        for (uint32_t i = 0; i < queueInfo.queueCount; i++) {
            // Queue i of a family lands in slot i, and i stays below the count requested at
            // creation, which is the limit vkGetDeviceQueue accepts.
            vkGetDeviceQueue(vk, queueInfo.queueFamilyIndex, i, &entries[i].vk);
        }
    }

    // 11. The memory allocator; every VkDeviceMemory may back a device address when buffers have them.
    alloc::AllocatorCreateInfo allocatorInfo;
    // The flag follows the feature that was really enabled, since Vulkan permits device-address
    // allocations only on a device created with bufferDeviceAddress.
    allocatorInfo.flags =
        bufferAddressUsable ? alloc::AllocatorFlags{alloc::AllocatorFlag_BUFFER_DEVICE_ADDRESS} : 0u;
    allocatorInfo.physicalDevice = physicalDevice;
    allocatorInfo.device = vk;
    allocatorInfo.functions = &vulkanAllocatorFunctions();
    allocatorInfo.memoryProperties = &memoryProperties;
    allocator = alloc::Allocator::create(allocatorInfo);

    // 12. Capabilities and description.
    capabilities.geometryShader = features.features.geometryShader;
    capabilities.raytracing = raytracingUsable;
    capabilities.raytracingStateUpdate = false;
    // The extension alone is not enough: the device must also report at least one sample count
    // that supports custom locations.
    capabilities.sampleLocations = enabled(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME) &&
                                   sampleLocationProperties.sampleLocationSampleCounts != 0;
    capabilities.regionResolve = true;
    capabilities.descriptorIndexing = indexingUsable;
    capabilities.scalarBlockLayout = scalarBlockUsable;
    capabilities.bufferDeviceAddress = bufferAddressUsable;
    capabilities.samplerMirrorClampToEdge = enabled(VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    capabilities.presentWait = presentWaitUsable;
    capabilities.displayTiming = enabled(VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME);
    // The limit for 2D images; other image types have limits of their own.
    capabilities.maxTextureSize = physicalDeviceProperties.limits.maxImageDimension2D;
    // Has to precede the HDR preference, which is computed from this value.
    description.dedicatedVideoMemory = largestDeviceLocalHeap(memoryProperties);
    capabilities.preferHDR = vulkanPrefersHDR(description.dedicatedVideoMemory);
    loadStoreOpNone = enabled(VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME);

    // 13. A placeholder vertex buffer where null vertex buffers cannot be bound.
    if (!nullDescriptor) {
        // Comes last because creating a buffer needs the device and its allocator to be in place.
        RenderBufferDesc placeholder;
        placeholder.size = 16;
        placeholder.heapType = RenderHeapType_DEFAULT;
        placeholder.flags = RenderBufferFlag_VERTEX;
        placeholder.committed = false;
        nullBuffer = createBuffer(placeholder);
    }
}

// Also runs for a device whose construction stopped early, so it has to cope with members that
// were never set.
VulkanDevice::~VulkanDevice() {
    // The order matters: the placeholder buffer goes before the allocator, and the allocator
    // before the device, because Vulkan requires child objects to be gone when the device is
    // destroyed.
    nullBuffer.reset();
    allocator.reset();
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDevice(vk, nullptr);
    }
    queueFamilies.clear();
}

// Maps a command list type to the family chosen at creation. Types other than COPY and COMPUTE use
// the direct family, and two types can yield the same index on devices with few families.
uint32_t VulkanDevice::queueFamilyFor(RenderCommandListType type) const {
    switch (type) {
    case RenderCommandListType_COPY:
        return queueFamilyIndices[VulkanQueueTypeCopy];
    case RenderCommandListType_COMPUTE:
        return queueFamilyIndices[VulkanQueueTypeCompute];
    default:
        return queueFamilyIndices[VulkanQueueTypeDirect];
    }
}

// The queue receives a plain pointer to this device, which does not keep the device alive, so the
// caller has to release the queue first.
std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

// The fence is tied to this device in the same way and has to be released before it.
std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
    return std::make_unique<VulkanCommandFence>(this);
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    return std::make_unique<VulkanCommandSemaphore>(this);
}

// Computes sizes and stores the geometry description in buildInfo; no build is recorded here. The
// caller's meshes are read during the call only.
void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo& buildInfo,
                                             const RenderBottomLevelASMesh* meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    prepareBottomLevelASBuild(vk, buildInfo, meshes, meshCount, preferFastBuild, preferFastTrace);
}

// The top-level counterpart: besides the sizes, it leaves packed instance records in buildInfo for
// the caller to place in a buffer.
void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo& buildInfo,
                                          const RenderTopLevelASInstance* instances, uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
    prepareTopLevelASBuild(vk, buildInfo, instances, instanceCount, preferFastBuild, preferFastTrace);
}

// Fills tableInfo with the table bytes and the layout of its four regions. It relies on
// rtPipelineProperties, which createLogicalDevice queries only if both ray tracing extensions are
// enabled.
void VulkanDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo& tableInfo,
                                             const RenderShaderBindingGroups& groups,
                                             const RenderPipeline* pipeline) {
    // The cast is unchecked, so the caller must pass a ray tracing pipeline created by this
    // backend.
    const auto* raytracingPipeline = static_cast<const VulkanRaytracingPipeline*>(pipeline);
    prepareShaderBindingTable(vk, raytracingPipeline->vk, raytracingPipeline->groupCount,
                              rtPipelineProperties, groups, tableInfo);
}

const RenderDeviceCapabilities& VulkanDevice::getCapabilities() const {
    return capabilities;
}

const RenderDeviceDescription& VulkanDevice::getDescription() const {
    return description;
}

// Returns the device-wide framebuffer limit for depth or for color; the format matters only for
// choosing between the two. The result is a bit mask in Vulkan's encoding, where the bit for n
// samples has the value n, so 1 and 4 samples together give 5.
RenderSampleCounts VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    if (isDepthFormat(format)) {
        return physicalDeviceProperties.limits.framebufferDepthSampleCounts;
    }
    return physicalDeviceProperties.limits.framebufferColorSampleCounts;
}

} // namespace varnel
