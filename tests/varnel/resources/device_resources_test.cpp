// The device's own resources: its allocator, and the placeholder vertex buffer it makes when
// the driver cannot bind null vertex buffers (the robustness extension hidden from it).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "resources_test_support.h"

namespace varnel::test {
namespace {

// Builds the device twice in one test: once on the driver as it is, and once through a loader
// entry point that filters what the driver reports. For the second build, hidingEntryPoint saves
// the library's real vkGetInstanceProcAddr and returns hidingGetInstanceProcAddr in its place.
// That function passes lookups on and swaps in withoutRobustness when the extension enumeration is
// asked for. The two globals have to be filled in this order, because both hooks call through them
// without a check.
PFN_vkGetInstanceProcAddr realGetInstanceProcAddr = nullptr;
PFN_vkEnumerateDeviceExtensionProperties realEnumerateDeviceExtensions = nullptr;

// Keeps Vulkan's two-call protocol on the filtered list. The driver's full list is fetched again
// on every call, so the count and the entries both leave the extension out.
VKAPI_ATTR VkResult VKAPI_CALL withoutRobustness(VkPhysicalDevice physicalDevice, const char* layer,
                                                 uint32_t* count, VkExtensionProperties* properties) {
    uint32_t realCount = 0;
    realEnumerateDeviceExtensions(physicalDevice, layer, &realCount, nullptr);
    std::vector<VkExtensionProperties> all(realCount);
    realEnumerateDeviceExtensions(physicalDevice, layer, &realCount, all.data());
    all.resize(realCount);
    std::erase_if(all, [](const VkExtensionProperties& p) {
        return strcmp(p.extensionName, VK_EXT_ROBUSTNESS_2_EXTENSION_NAME) == 0;
    });
    if (properties == nullptr) {
        *count = static_cast<uint32_t>(all.size());
        return VK_SUCCESS;
    }
    // With 10 extensions left and *count 4, four are copied and the result is VK_INCOMPLETE. With
    // *count 12, ten are copied, *count becomes 10 and the result is VK_SUCCESS.
    const uint32_t n = std::min<uint32_t>(*count, static_cast<uint32_t>(all.size()));
    std::copy(all.begin(), all.begin() + n, properties);
    *count = n;
    return n < all.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL hidingGetInstanceProcAddr(VkInstance instance, const char* name) {
    PFN_vkVoidFunction real = realGetInstanceProcAddr(instance, name);
    // A null lookup is passed on as null, so the hook is not handed out without a real function
    // behind it.
    if (real != nullptr && strcmp(name, "vkEnumerateDeviceExtensionProperties") == 0) {
        realEnumerateDeviceExtensions = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(real);
        return reinterpret_cast<PFN_vkVoidFunction>(withoutRobustness);
    }
    return real;
}

void* openLibrary(const char* fileName) {
    return dlopen(fileName, RTLD_NOW | RTLD_LOCAL);
}

PFN_vkGetInstanceProcAddr hidingEntryPoint(void* library) {
    realGetInstanceProcAddr =
        reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"));
    return realGetInstanceProcAddr != nullptr ? hidingGetInstanceProcAddr : nullptr;
}

using DeviceResources = ValidatedVulkanTest;

TEST_F(DeviceResources, PlaceholderVertexBufferOnlyWithoutNullDescriptors) {
    createDevice();
    EXPECT_NE(vulkanDevice->allocator, nullptr);
    EXPECT_TRUE(vulkanDevice->nullDescriptor) << "lavapipe binds null vertex buffers";
    EXPECT_EQ(vulkanDevice->nullBuffer, nullptr);
    // The device goes before the interface that made it. vulkanDevice is stale from here until it
    // is set again below.
    device.reset();
    renderInterface.reset();

    renderInterface = createVulkanInterface(nullptr, {openLibrary, hidingEntryPoint});
    ASSERT_NE(renderInterface, nullptr);
    device = renderInterface->createDevice("");
    ASSERT_NE(device, nullptr);
    vulkanDevice = static_cast<VulkanDevice*>(device.get());
    EXPECT_FALSE(vulkanDevice->nullDescriptor);
    ASSERT_NE(vulkanDevice->nullBuffer, nullptr);
    const auto* placeholder = static_cast<VulkanBuffer*>(vulkanDevice->nullBuffer.get());
    EXPECT_TRUE(placeholder->isValid());
    EXPECT_EQ(placeholder->desc.size, 16u);
    EXPECT_EQ(placeholder->desc.heapType, RenderHeapType_DEFAULT);
    EXPECT_EQ(placeholder->desc.flags, RenderBufferFlags{RenderBufferFlag_VERTEX});
    // Nothing else has been created on this device, so the single allocation is the placeholder's
    // own.
    EXPECT_EQ(vulkanDevice->allocator->calculateStatistics().total.allocationCount, 1u);
}

} // namespace
} // namespace varnel::test
