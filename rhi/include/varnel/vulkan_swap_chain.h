// Vulkan swap chain for an SDL window: the window surface, the VkSwapchainKHR, one wrapped
// texture per swap-chain image, the present mode behind the vertical-sync switch, optional
// present-wait pacing and the display's refresh rate.
//
// Construction checks the surface and picks format, alpha mode and image count; the first
// resize() creates the Vulkan swap chain and every later one recreates it from the old one.
#pragma once

#include <volk.h>

#include <vector>

#include "varnel/render_interface.h"
#include "varnel/vulkan_texture.h"

namespace varnel {

class VulkanCommandQueue;

// How the swap chain reaches the window system. The default goes through SDL; tests stand
// in for a window with a surface of their own.
struct VulkanWindowFunctions {
    // True when a surface for `window` was made on `instance`.
    bool (*createSurface)(RenderWindow window, VkInstance instance, VkSurfaceKHR* surface) = nullptr;
    // The window's drawable size in pixels.
    void (*getDrawableSize)(RenderWindow window, int* width, int* height) = nullptr;
    // Text of the last window-system error.
    const char* (*getError)() = nullptr;
};
const VulkanWindowFunctions& defaultVulkanWindowFunctions();

// Number of images asked of a surface: the request clamped into the surface's range, where a
// maximum of 0 means "no maximum" and a maximum below the minimum counts as the minimum.
uint32_t vulkanSwapChainImageCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount);
// Refresh rate in Hz, rounded to nearest, of a refresh cycle of `durationNs` (0 for 0).
uint32_t vulkanRefreshRateFromDuration(uint64_t durationNs);

// Time-out of wait(): 0.1 s.
constexpr uint64_t VulkanPresentWaitTimeoutNs = 100'000'000;

class VulkanSwapChain : public RenderSwapChain {
public:
    RenderSwapChainDesc desc; // textureCount is the count in effect
    VkSwapchainKHR vk = VK_NULL_HANDLE;
    VulkanCommandQueue* commandQueue = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    VkSwapchainCreateInfoKHR createInfo = {};
    VkSurfaceFormatKHR pickedSurfaceFormat = {};
    VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkPresentModeKHR requiredPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    std::vector<VulkanTexture> textures;
    uint64_t currentPresentId = 0;
    bool immediatePresentModeSupported = false;
    // Whether construction got through every check; resize() refuses to run otherwise.
    bool usable = false;
    VulkanWindowFunctions windowFunctions;

    VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc,
                    const VulkanWindowFunctions& windowFunctions = defaultVulkanWindowFunctions());
    ~VulkanSwapChain() override;
    VulkanSwapChain(const VulkanSwapChain&) = delete;
    VulkanSwapChain& operator=(const VulkanSwapChain&) = delete;

    bool present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                 uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    RenderTexture* getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override;
    bool acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) override;
    RenderWindow getWindow() const override;
    bool isEmpty() const override;
    uint32_t getRefreshRate() const override;

private:
    bool presentWaitEnabled() const;
    void destroyImageViews();
    void destroySwapChain();
};

} // namespace varnel
