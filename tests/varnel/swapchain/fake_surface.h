// A stand-in for a window, its surface and the device's swap-chain entry points, so that the
// swap chain's choices can be checked against any surface capabilities without a driver.
//
// FakeSurfaceTest builds a VulkanDevice and a command queue with made-up handles and points
// volk's entry points at functions that answer from `FakeSurface` and record the calls.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "varnel/vulkan_device.h"
#include "varnel/vulkan_swap_chain.h"

namespace varnel::test {

struct FakeSurface {
    // Answers.
    bool createSurfaceOk = true;
    std::string windowError = "no window";
    VkResult supportResult = VK_SUCCESS;
    VkBool32 presentSupported = VK_TRUE;
    VkSurfaceCapabilitiesKHR capabilities = {};
    std::vector<VkSurfaceFormatKHR> formats;
    std::vector<VkPresentModeKHR> presentModes;
    int drawableWidth = 640;
    int drawableHeight = 480;
    VkResult createSwapchainResult = VK_SUCCESS;
    uint32_t extraImages = 0; // images made beyond the requested minimum
    VkResult getImagesResult = VK_SUCCESS;
    VkResult acquireResult = VK_SUCCESS;
    uint32_t acquiredIndex = 0;
    VkResult presentResult = VK_SUCCESS;
    VkResult refreshResult = VK_SUCCESS;
    uint64_t refreshDuration = 16'666'667;

    // Records.
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    bool surfaceDestroyed = false;
    std::vector<VkSwapchainCreateInfoKHR> creates;
    std::vector<VkSwapchainKHR> created;
    std::vector<VkSwapchainKHR> destroyed;
    std::vector<VkImageViewCreateInfo> views;
    int liveViews = 0;
    struct Acquire {
        VkSwapchainKHR swapChain;
        uint64_t timeout;
        VkSemaphore semaphore;
        VkFence fence;
    };
    std::vector<Acquire> acquires;
    struct Present {
        std::vector<VkSemaphore> waitSemaphores;
        uint32_t imageIndex;
        bool hasPresentId;
        uint64_t presentId;
        bool queueLocked; // whether the queue's mutex was held during the call
    };
    std::vector<Present> presents;
    struct Wait {
        uint64_t presentId;
        uint64_t timeout;
    };
    std::vector<Wait> waits;
    int refreshQueries = 0;
    std::mutex* queueMutex = nullptr; // the fake queue's mutex
};

// The surface of the running test.
FakeSurface& fakeSurface();
// Window functions answering from fakeSurface().
const VulkanWindowFunctions& fakeWindowFunctions();

class FakeSurfaceTest : public testing::Test {
public:
    FakeSurfaceTest();
    ~FakeSurfaceTest() override;

protected:
    void SetUp() override;
    void TearDown() override;

    // A swap chain on the fake queue (construction messages land in `constructionErrors`).
    std::unique_ptr<VulkanSwapChain> makeSwapChain(const RenderSwapChainDesc& desc);
    RenderSwapChainDesc defaultDesc() const;

    FakeSurface& surface = fakeSurface();
    std::unique_ptr<VulkanInterface> renderInterface;
    std::unique_ptr<VulkanDevice> device;
    std::unique_ptr<VulkanCommandQueue> queue;
    std::string constructionErrors;

private:
    struct SavedEntryPoints;
    std::unique_ptr<SavedEntryPoints> saved_;
};

} // namespace varnel::test
