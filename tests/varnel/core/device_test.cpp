// The Vulkan interface and device on the machine's driver, without a window.
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "vulkan_test_support.h"

using namespace varnel;
using namespace varnel::test;

namespace {

// Checks the Vulkan interface and device against the machine's own driver, first directly and then
// through loader functions handed to createVulkanInterface. In the second group hidingEntryPoint
// keeps the library's vkGetInstanceProcAddr and gives out hidingGetInstanceProcAddr, which
// replaces four entry points by name and stores the real ones in globals. Two replacements filter
// the driver's extension lists by hiddenExtension; the other two copy the creation requests into
// created and then pass the call on. The globals outlive a test, so VulkanLoaderTest resets the
// recorded state in SetUp, and a test sets hiddenExtension before it creates the object that
// should miss the extension.
class VulkanDeviceTest : public ValidatedVulkanTest {};

TEST_F(VulkanDeviceTest, InterfaceIdentifiesItselfAndListsDevices) {
    // Built as the concrete type so that appInfo can be read without a cast. A constructor cannot
    // return null on failure, hence the isValid() check before anything else is read.
    auto vulkanInterface = std::make_unique<VulkanInterface>(nullptr);
    ASSERT_TRUE(vulkanInterface->isValid());
    EXPECT_STREQ(vulkanInterface->appInfo.pApplicationName, "varnel");
    EXPECT_EQ(vulkanInterface->appInfo.applicationVersion, VK_MAKE_API_VERSION(0, 1, 0, 0));
    EXPECT_STREQ(vulkanInterface->appInfo.pEngineName, "varnel");
    EXPECT_EQ(vulkanInterface->appInfo.engineVersion, VK_MAKE_API_VERSION(0, 1, 0, 0));
    EXPECT_EQ(vulkanInterface->appInfo.apiVersion, VK_API_VERSION_1_2);
    EXPECT_EQ(vulkanInterface->getCapabilities().shaderFormat, RenderShaderFormat_SPIRV);
    EXPECT_FALSE(vulkanInterface->getDeviceNames().empty());
}

TEST_F(VulkanDeviceTest, DeviceOnTheMachineDriver) {
    createDevice();
    const RenderDeviceDescription& description = device->getDescription();
    const RenderDeviceCapabilities& caps = device->getCapabilities();
    const std::vector<std::string>& names = renderInterface->getDeviceNames();
    // createDevice takes a name from this list, so the name in a device's description must be one
    // that can be passed back to choose that device again.
    EXPECT_NE(std::find(names.begin(), names.end(), description.name), names.end());
    EXPECT_NE(description.name, "Unknown");
    // The cast holds only while RenderDeviceType keeps the numeric values of VkPhysicalDeviceType;
    // reordering that enum makes this fail.
    EXPECT_EQ(description.type,
              static_cast<RenderDeviceType>(vulkanDevice->physicalDeviceProperties.deviceType));
    EXPECT_EQ(description.vendorId, vulkanDevice->physicalDeviceProperties.vendorID);
    // The expected size is worked out from the heaps this driver reported, so the test is not tied
    // to one graphics card.
    EXPECT_EQ(description.dedicatedVideoMemory, largestDeviceLocalHeap(vulkanDevice->memoryProperties));

    EXPECT_TRUE(caps.regionResolve);
    EXPECT_FALSE(caps.raytracingStateUpdate);
    // 0x20000000 is 536870912 bytes, or 512 MiB. The comparison is strict: a device with exactly
    // that much gets false, one byte more gives true.
    EXPECT_EQ(caps.preferHDR, description.dedicatedVideoMemory > 0x20000000u);
    EXPECT_EQ(caps.maxTextureSize, vulkanDevice->physicalDeviceProperties.limits.maxImageDimension2D);
    EXPECT_TRUE(vulkanDevice->enabledExtensions.count("VK_KHR_swapchain"));

    // Every used family has min(count, 4) hardware queues, each with its VkQueue.
    for (uint32_t t = 0; t < 3; t++) {
        // Two queue types may map to the same family, as on a device with a single family; that
        // family is then checked more than once, which does no harm.
        const std::vector<VulkanQueue>& entries =
            vulkanDevice->queueFamilies[vulkanDevice->queueFamilyIndices[t]];
        ASSERT_FALSE(entries.empty());
        ASSERT_LE(entries.size(), 4u);
        for (const VulkanQueue& entry : entries) {
            EXPECT_NE(entry.vk, VK_NULL_HANDLE);
            // Holds only while this test creates no command queue, because acquireVulkanQueue
            // makes an entry's mutex on first use.
            EXPECT_EQ(entry.mutex, nullptr) << "mutexes are made by the first command queue";
        }
    }

    // Runs only where the driver is a software one; on a graphics card the block is skipped and
    // these capabilities may have either value.
    if (description.type == RenderDeviceType_CPU) {
        // The software device: what later code must do without.
        EXPECT_FALSE(caps.raytracing);
        EXPECT_FALSE(caps.sampleLocations);
        EXPECT_FALSE(caps.descriptorIndexing);
        EXPECT_FALSE(caps.presentWait);
        EXPECT_EQ(vulkanDevice->queueFamilies[vulkanDevice->queueFamilyIndices[0]].size(), 1u);
    }
}

TEST_F(VulkanDeviceTest, PreferredNameChoosesAndUnknownNameFallsBackSilently) {
    renderInterface = createVulkanInterface(nullptr);
    ASSERT_NE(renderInterface, nullptr);
    const std::string first = renderInterface->getDeviceNames().front();

    std::unique_ptr<RenderDevice> named = renderInterface->createDevice(first);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->getDescription().name, first);
    // The device is a temporary that dies at the end of this statement, so its name has to be
    // copied into a string and not held by reference.
    const std::string automatic = renderInterface->createDevice("")->getDescription().name;
    named.reset();

    // The capture spans just the createDevice call, so err holds what the fallback itself printed,
    // and the last check can demand that it printed nothing.
    testing::internal::CaptureStderr();
    std::unique_ptr<RenderDevice> fallback = renderInterface->createDevice("No Such Device 9000");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->getDescription().name, automatic);
    EXPECT_EQ(err, "");
}

TEST_F(VulkanDeviceTest, SampleCountsComeFromTheDepthOrColourLimit) {
    createDevice();
    // Overwriting the device's stored limits works because getSampleCountsSupported reads them at
    // the time of the call. The two masks differ on purpose: 0x5 is the bits for 1 and 4 samples,
    // 0x1 is 1 sample only, so a format that consults the wrong limit returns the wrong mask on
    // any driver.
    vulkanDevice->physicalDeviceProperties.limits.framebufferColorSampleCounts = 0x5;
    vulkanDevice->physicalDeviceProperties.limits.framebufferDepthSampleCounts = 0x1;
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat_D32_FLOAT), 0x1u);
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat_D32_FLOAT_S8_UINT), 0x1u);
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat_D16_UNORM), 0x1u);
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat_R8G8B8A8_UNORM), 0x5u);
    EXPECT_EQ(device->getSampleCountsSupported(RenderFormat_R16G16B16A16_UNORM), 0x5u);
}

// ---------------------------------------------------------------------------------------
// A loader that hands out the real library but lets a test hide extensions from the driver's lists.

std::vector<std::string> openedNames;
// These pointers are null until their names are looked up. Each is stored just before its
// replacement is handed out, so a replacement never runs without a real function to call.
PFN_vkGetInstanceProcAddr realGetInstanceProcAddr = nullptr;
PFN_vkEnumerateInstanceExtensionProperties realEnumerateInstanceExtensions = nullptr;
PFN_vkEnumerateDeviceExtensionProperties realEnumerateDeviceExtensions = nullptr;
// One name, compared in full, for the instance and the device list alike. It is read during
// enumeration, so changing it has no effect on an interface or device that already exists.
std::string hiddenExtension;

// What the driver was asked for at instance and device creation.
struct CreationRecord {
    // Starts at the largest uint32_t so that "created with 0 layers" differs from "never called";
    // the tests expecting 0 therefore also prove that the recording function ran. deviceLayerCount
    // works the same way.
    uint32_t instanceLayerCount = ~0u;
    std::vector<std::string> instanceExtensions;
    uint32_t deviceLayerCount = ~0u;
    std::vector<std::string> deviceExtensions;
    std::vector<std::pair<uint32_t, std::vector<float>>> queueRequests; // family, priorities
    // The sType of each record on the pNext chain, in chain order.
    std::vector<VkStructureType> chain;
    // True if pEnabledFeatures was set. Vulkan forbids setting it together with a
    // VkPhysicalDeviceFeatures2 record on the chain, so this tells which of the two ways was
    // taken.
    bool coreFeaturesGiven = false;
} created;
PFN_vkCreateInstance realCreateInstance = nullptr;
PFN_vkCreateDevice realCreateDevice = nullptr;

// Copies the names into strings before forwarding, because the arrays belong to the caller and
// need not outlive the call. The request itself goes to the driver unchanged.
VKAPI_ATTR VkResult VKAPI_CALL recordingCreateInstance(const VkInstanceCreateInfo* info,
                                                       const VkAllocationCallbacks* allocator,
                                                       VkInstance* instance) {
    created.instanceLayerCount = info->enabledLayerCount;
    created.instanceExtensions.assign(info->ppEnabledExtensionNames,
                                      info->ppEnabledExtensionNames + info->enabledExtensionCount);
    return realCreateInstance(info, allocator, instance);
}

VKAPI_ATTR VkResult VKAPI_CALL recordingCreateDevice(VkPhysicalDevice physicalDevice,
                                                     const VkDeviceCreateInfo* info,
                                                     const VkAllocationCallbacks* allocator,
                                                     VkDevice* device) {
    created.deviceLayerCount = info->enabledLayerCount;
    created.deviceExtensions.assign(info->ppEnabledExtensionNames,
                                    info->ppEnabledExtensionNames + info->enabledExtensionCount);
    // The requests and the chain are built by appending, so they are emptied first; otherwise a
    // second device in the same test would add its entries to those of the first. The assign calls
    // above replace their contents anyway.
    created.queueRequests.clear();
    for (uint32_t i = 0; i < info->queueCreateInfoCount; i++) {
        const VkDeviceQueueCreateInfo& queue = info->pQueueCreateInfos[i];
        // Each request carries one priority per queue, so the length of the vector is also the
        // queue count: a request for 2 queues is stored as the family and two floats.
        created.queueRequests.emplace_back(
            queue.queueFamilyIndex,
            std::vector<float>(queue.pQueuePriorities, queue.pQueuePriorities + queue.queueCount));
    }
    created.chain.clear();
    // Records of different types can be walked through VkBaseInStructure because every chainable
    // Vulkan structure begins with sType and pNext.
    for (auto* record = static_cast<const VkBaseInStructure*>(info->pNext); record != nullptr;
         record = record->pNext) {
        created.chain.push_back(record->sType);
    }
    created.coreFeaturesGiven = info->pEnabledFeatures != nullptr;
    return realCreateDevice(physicalDevice, info, allocator, device);
}

// Fetches the whole real list, removes the hidden name, then answers under Vulkan's two-call
// protocol as if the shorter list were the driver's. Example: the driver has A, B and C, and B is
// hidden. A call without an array sets count to 2. A call with room for 1 copies A, sets count to
// 1 and returns VK_INCOMPLETE; with room for 5 it copies A and C, sets count to 2 and returns
// VK_SUCCESS.
template <typename Enumerate>
VkResult filtered(uint32_t* count, VkExtensionProperties* properties, Enumerate enumerate) {
    uint32_t realCount = 0;
    enumerate(&realCount, nullptr);
    std::vector<VkExtensionProperties> all(realCount);
    enumerate(&realCount, all.data());
    // The second call writes back how many entries it really filled, which can be fewer than the
    // first one announced; the unused tail must not be taken for extensions.
    all.resize(realCount);
    all.erase(
        std::remove_if(all.begin(), all.end(),
                       [](const VkExtensionProperties& p) { return hiddenExtension == p.extensionName; }),
        all.end());
    // A null array asks for the count alone. It must be the filtered count, or the caller would
    // size its array for an entry that never arrives.
    if (properties == nullptr) {
        *count = static_cast<uint32_t>(all.size());
        return VK_SUCCESS;
    }
    const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(all.size()));
    std::copy(all.begin(), all.begin() + n, properties);
    *count = n;
    return n < all.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR VkResult VKAPI_CALL hidingEnumerateInstanceExtensions(const char* layer, uint32_t* count,
                                                                 VkExtensionProperties* properties) {
    // The lambda binds the layer so that filtered sees only a count and an array, the part that
    // both enumeration functions have in common.
    return filtered(count, properties, [layer](uint32_t* c, VkExtensionProperties* p) {
        return realEnumerateInstanceExtensions(layer, c, p);
    });
}

VKAPI_ATTR VkResult VKAPI_CALL hidingEnumerateDeviceExtensions(VkPhysicalDevice physicalDevice,
                                                               const char* layer, uint32_t* count,
                                                               VkExtensionProperties* properties) {
    return filtered(count, properties, [physicalDevice, layer](uint32_t* c, VkExtensionProperties* p) {
        return realEnumerateDeviceExtensions(physicalDevice, layer, c, p);
    });
}

// A name the library does not resolve stays null, for example vkCreateDevice asked for without an
// instance; callers rely on that null to tell that a function is unavailable. Each successful
// lookup stores the real pointer afresh, so an interface created later in the process replaces the
// pointers of an earlier one. Names other than the four pass straight through.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL hidingGetInstanceProcAddr(VkInstance instance, const char* name) {
    PFN_vkVoidFunction real = realGetInstanceProcAddr(instance, name);
    if (real != nullptr && strcmp(name, "vkEnumerateInstanceExtensionProperties") == 0) {
        realEnumerateInstanceExtensions = reinterpret_cast<PFN_vkEnumerateInstanceExtensionProperties>(real);
        return reinterpret_cast<PFN_vkVoidFunction>(hidingEnumerateInstanceExtensions);
    }
    if (real != nullptr && strcmp(name, "vkCreateInstance") == 0) {
        realCreateInstance = reinterpret_cast<PFN_vkCreateInstance>(real);
        return reinterpret_cast<PFN_vkVoidFunction>(recordingCreateInstance);
    }
    if (real != nullptr && strcmp(name, "vkCreateDevice") == 0) {
        realCreateDevice = reinterpret_cast<PFN_vkCreateDevice>(real);
        return reinterpret_cast<PFN_vkVoidFunction>(recordingCreateDevice);
    }
    if (real != nullptr && strcmp(name, "vkEnumerateDeviceExtensionProperties") == 0) {
        realEnumerateDeviceExtensions = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(real);
        return reinterpret_cast<PFN_vkVoidFunction>(hidingEnumerateDeviceExtensions);
    }
    return real;
}

// Fails the first library name, so that the second one must be used.
void* openSecondName(const char* fileName) {
    openedNames.emplace_back(fileName);
    // The size is 1 only for the first name recorded since openedNames was cleared. So
    // libvulkan.so.1 gets null and libvulkan.so, at size 2, is really opened. Without the clear
    // beforehand the first name would already open.
    return openedNames.size() == 1 ? nullptr : dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

void* openAndRecord(const char* fileName) {
    openedNames.emplace_back(fileName);
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

PFN_vkGetInstanceProcAddr hidingEntryPoint(void* library) {
    // The real pointer must be stored before the wrapper is returned, since the wrapper calls it
    // on every lookup. If the symbol is absent the result is null, not a wrapper around a null
    // pointer.
    realGetInstanceProcAddr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    return realGetInstanceProcAddr != nullptr ? hidingGetInstanceProcAddr : nullptr;
}

class VulkanLoaderTest : public ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        openedNames.clear();
        hiddenExtension.clear();
        created = {};
    }
    void TearDown() override {
        // Cleared here as well as in SetUp so that no extension stays hidden once the test is
        // over, including during the base class's teardown.
        hiddenExtension.clear();
        ValidatedVulkanTest::TearDown();
    }
};

TEST_F(VulkanLoaderTest, LibraryNamesAreTriedInOrder) {
    renderInterface = createVulkanInterface(nullptr, {openAndRecord, hidingEntryPoint});
    ASSERT_NE(renderInterface, nullptr);
    // The list has a single name: once the first library opens, the second is not tried.
    EXPECT_EQ(openedNames, (std::vector<std::string>{"libvulkan.so.1"}));

    // The first interface is released before the library is opened again, and the names are
    // cleared because openSecondName counts them to decide which call fails.
    renderInterface.reset();
    openedNames.clear();
    renderInterface = createVulkanInterface(nullptr, {openSecondName, hidingEntryPoint});
    EXPECT_NE(renderInterface, nullptr) << "the second name opens the library";
    EXPECT_EQ(openedNames, (std::vector<std::string>{"libvulkan.so.1", "libvulkan.so"}));
}

TEST_F(VulkanLoaderTest, MissingInstanceExtensionMeansNoInterface) {
    hiddenExtension = "VK_KHR_surface";
    testing::internal::CaptureStderr();
    renderInterface = createVulkanInterface(nullptr, {openAndRecord, hidingEntryPoint});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(renderInterface, nullptr);
    // Two lines are expected: one naming the missing extension, then one saying what could not be
    // created because of it.
    EXPECT_EQ(err, "Missing required extension: VK_KHR_surface.\n"
                   "Unable to create instance. Required extensions are missing.\n");
}

TEST_F(VulkanLoaderTest, DriverWithoutSwapchainGivesNoDevice) {
    hiddenExtension = "VK_KHR_swapchain";
    renderInterface = createVulkanInterface(nullptr, {openAndRecord, hidingEntryPoint});
    // The interface still succeeds, because the swapchain is a device extension and is looked for
    // only when a device is created. The capture starts after this point for the same reason.
    ASSERT_NE(renderInterface, nullptr);
    testing::internal::CaptureStderr();
    device = renderInterface->createDevice("");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(device, nullptr);
    EXPECT_EQ(err, "Missing required extension: VK_KHR_swapchain.\n"
                   "Unable to create device. Required extensions are missing.\n");
}

// Pairs each optional extension with the flag that should follow it. The flags sit in different
// places (nullDescriptor on the device, the others in its capabilities), so each case reads its
// own through a captureless lambda, which converts to a plain function pointer. Apart from
// VK_EXT_robustness2 these extensions were taken into Vulkan 1.2, the version the interface asks
// for; the flag must go off all the same when the driver does not list the extension by name.
TEST_F(VulkanLoaderTest, HiddenOptionalExtensionOnlyTurnsItsCapabilityOff) {
    const struct {
        const char* extension;
        bool (*capability)(const VulkanDevice&);
    } cases[] = {
        {"VK_KHR_sampler_mirror_clamp_to_edge",
         [](const VulkanDevice& d) { return d.capabilities.samplerMirrorClampToEdge; }},
        {"VK_EXT_robustness2", [](const VulkanDevice& d) { return d.nullDescriptor; }},
        {"VK_EXT_scalar_block_layout",
         [](const VulkanDevice& d) { return d.capabilities.scalarBlockLayout; }},
        {"VK_KHR_buffer_device_address",
         [](const VulkanDevice& d) { return d.capabilities.bufferDeviceAddress; }},
    };
    for (const auto& c : cases) {
        // Adds the extension's name to each failure message from this round, as all cases share
        // the same check lines.
        SCOPED_TRACE(c.extension);
        hiddenExtension = c.extension;
        renderInterface = createVulkanInterface(nullptr, {openAndRecord, hidingEntryPoint});
        ASSERT_NE(renderInterface, nullptr);
        device = renderInterface->createDevice("");
        ASSERT_NE(device, nullptr) << "an optional extension is not needed";
        const auto& vulkanDevice = *static_cast<VulkanDevice*>(device.get());
        EXPECT_FALSE(c.capability(vulkanDevice));
        // Two separate views: what the device believes it enabled, and below it what the driver
        // was actually asked for.
        EXPECT_FALSE(vulkanDevice.enabledExtensions.count(c.extension));
        EXPECT_FALSE(
            std::count(created.deviceExtensions.begin(), created.deviceExtensions.end(), c.extension));
        // The device goes first because Vulkan requires a device to be destroyed before the
        // instance it came from. Both are rebuilt in the next round with another extension hidden.
        device.reset();
        renderInterface.reset();
    }
}

TEST_F(VulkanLoaderTest, WhatInstanceAndDeviceCreationAskFor) {
    renderInterface = createVulkanInterface(nullptr, {openAndRecord, hidingEntryPoint});
    ASSERT_NE(renderInterface, nullptr);
    EXPECT_EQ(created.instanceLayerCount, 0u) << "layers come only from the environment";
    EXPECT_EQ(created.instanceExtensions, (std::vector<std::string>{"VK_KHR_surface"}));

    device = renderInterface->createDevice("");
    ASSERT_NE(device, nullptr);
    // This local hides the fixture's member of the same name; the test creates its device itself
    // so that the request passes through the recording functions.
    auto* vulkanDevice = static_cast<VulkanDevice*>(device.get());
    EXPECT_EQ(created.deviceLayerCount, 0u);
    EXPECT_TRUE(created.coreFeaturesGiven);

    // The required extension first, then the optional ones the driver offers, in their order.
    ASSERT_FALSE(created.deviceExtensions.empty());
    // The check for an empty list protects front() here and begin() + 1 below.
    EXPECT_EQ(created.deviceExtensions.front(), "VK_KHR_swapchain");
    std::vector<std::string> expectedOptional;
    // Walks the optional names in their declared order and keeps those that were enabled. With A,
    // B and C declared and B not enabled, the request must be the swapchain, A, C; comparing whole
    // vectors also catches a duplicate, an extra name or a changed order.
    for (const std::string& name : vulkanOptionalDeviceExtensions()) {
        if (vulkanDevice->enabledExtensions.count(name)) expectedOptional.push_back(name);
    }
    EXPECT_EQ(std::vector<std::string>(created.deviceExtensions.begin() + 1, created.deviceExtensions.end()),
              expectedOptional);

    // One request per used family: min(count, 4) queues at priority 1.0.
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(vulkanDevice->physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(vulkanDevice->physicalDevice, &familyCount, families.data());
    // Without this an empty list would pass, as the loop below would check nothing.
    ASSERT_FALSE(created.queueRequests.empty());
    for (const auto& [family, priorities] : created.queueRequests) {
        // A family with 16 queues gets 4, a family with 1 gets 1.
        EXPECT_EQ(priorities.size(), std::min(families[family].queueCount, 4u)) << "family " << family;
        EXPECT_EQ(priorities, std::vector<float>(priorities.size(), 1.0f)) << "family " << family;
    }

    // The chain keeps exactly the records whose key features the driver reported.
    auto chained = [&](VkStructureType type) {
        return std::find(created.chain.begin(), created.chain.end(), type) != created.chain.end();
    };
    const RenderDeviceCapabilities& caps = device->getCapabilities();
    // Comparing two bools checks both directions: a record missing for a feature that is on fails,
    // and so does a record left on the chain for a feature that is off.
    EXPECT_EQ(chained(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT),
              vulkanDevice->nullDescriptor);
    EXPECT_EQ(chained(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES),
              caps.descriptorIndexing);
    EXPECT_EQ(chained(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES),
              caps.scalarBlockLayout);
    EXPECT_EQ(chained(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES),
              caps.bufferDeviceAddress);
    EXPECT_EQ(chained(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR), caps.raytracing);
    EXPECT_EQ(chained(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR), caps.presentWait);
}

} // namespace
