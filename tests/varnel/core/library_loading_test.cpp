// Opening the Vulkan library when it cannot be found (no driver needed).
#include <gtest/gtest.h>

#include "varnel/vulkan_device.h"

using namespace varnel;

namespace {

// Gives createVulkanInterface a loader that opens nothing and checks that it tries both library
// names, prints one line and returns null.
std::vector<std::string> openedNames;

void* openNothing(const char* fileName) {
    openedNames.emplace_back(fileName);
    return nullptr;
}

PFN_vkGetInstanceProcAddr noEntryPoint(void*) {
    return nullptr;
}

TEST(VulkanLibraryLoading, NoLibraryMeansNoInterface) {
    openedNames.clear();
    const VulkanLibraryLoader loader = {openNothing, noEntryPoint};
    testing::internal::CaptureStderr();
    std::unique_ptr<RenderInterface> renderInterface = createVulkanInterface(nullptr, loader);
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(renderInterface, nullptr);
    EXPECT_EQ(openedNames, (std::vector<std::string>{"libvulkan.so.1", "libvulkan.so"}));
    // 0xFFFFFFFD is -3 written as 32 unsigned bits, the value of VK_ERROR_INITIALIZATION_FAILED.
    EXPECT_EQ(err, "volkInitialize failed with error code 0xFFFFFFFD.\n");
}

} // namespace
