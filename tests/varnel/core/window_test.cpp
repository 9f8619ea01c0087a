// The interface asks for the instance extensions that SDL needs for a window, so that a
// surface can be made for it.
#include "vulkan_test_support.h"

// After the Vulkan headers, so that SDL uses their handle types.
#include <SDL.h>
#include <SDL_vulkan.h>

using namespace varnel;
using namespace varnel::test;

namespace {

class VulkanWindowTest : public ValidatedVulkanTest {
protected:
    // Both early exits below leave window null. A skip here keeps the test body from running, but
    // gtest still calls TearDown, which relies on that null.
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "no display: " << SDL_GetError();
        }
        window = SDL_CreateWindow("varnel test", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 64, 48,
                                  SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
        if (window == nullptr) {
            // The video subsystem started above has to be stopped here, because TearDown does
            // nothing when it sees a null window.
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            GTEST_SKIP() << "no Vulkan window: " << SDL_GetError();
        }
    }
    void TearDown() override {
        // The base teardown comes first, so whatever it releases still finds the window alive.
        ValidatedVulkanTest::TearDown();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
    SDL_Window* window = nullptr;
};

TEST_F(VulkanWindowTest, InstanceCanMakeASurfaceForTheWindow) {
    renderInterface = createVulkanInterface(window);
    ASSERT_NE(renderInterface, nullptr);
    VkInstance instance = static_cast<VulkanInterface*>(renderInterface.get())->instance;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    ASSERT_EQ(SDL_Vulkan_CreateSurface(window, instance, &surface), SDL_TRUE) << SDL_GetError();
    EXPECT_NE(surface, VK_NULL_HANDLE);

    device = renderInterface->createDevice("");
    ASSERT_NE(device, nullptr);
    auto* vulkanDevice = static_cast<VulkanDevice*>(device.get());
    // Starts false so that a query that leaves the value untouched cannot pass as support.
    VkBool32 supported = VK_FALSE;
    EXPECT_EQ(vkGetPhysicalDeviceSurfaceSupportKHR(vulkanDevice->physicalDevice,
                                                   vulkanDevice->queueFamilyIndices[VulkanQueueTypeDirect],
                                                   surface, &supported),
              VK_SUCCESS);
    EXPECT_TRUE(supported) << "the direct family presents to the window";
    device.reset();
    // Vulkan wants a surface gone before its instance, so it is destroyed by hand while
    // renderInterface still holds the instance.
    vkDestroySurfaceKHR(instance, surface, nullptr);
}

} // namespace
