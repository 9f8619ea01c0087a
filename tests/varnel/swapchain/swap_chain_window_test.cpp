// The swap chain on this machine's driver and display (lavapipe under Xvfb; skipped without a
// display), under the validation layer: creation, acquire/clear/present, window resizes and
// the vertical-sync switch.
#include "vulkan_test_support.h"

// After the Vulkan headers, so that SDL uses their handle types.
#include <SDL.h>
#include <SDL_vulkan.h>

#include "varnel/vulkan_swap_chain.h"

using namespace varnel;
using namespace varnel::test;

namespace {

// Frames run strictly one at a time: presentFrame() waits for its submission before it returns, so
// the fixture needs just one command buffer, one fence and one acquire semaphore. Each test makes
// its own swap chain on the shared window.
class SwapChainWindowTest : public ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "no display: " << SDL_GetError();
        }
        window = SDL_CreateWindow("varnel swap chain", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320,
                                  240, SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE);
        if (window == nullptr) {
            // TearDown() still runs after a skip, but it quits the subsystem only when a window
            // exists, so this path has to undo the initialisation itself.
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            GTEST_SKIP() << "no Vulkan window: " << SDL_GetError();
        }
        renderInterface = createVulkanInterface(window);
        ASSERT_NE(renderInterface, nullptr);
        device = renderInterface->createDevice("");
        ASSERT_NE(device, nullptr);
        vulkanDevice = static_cast<VulkanDevice*>(device.get());
        queue = device->createCommandQueue(RenderCommandListType_DIRECT);
        acquireSemaphore = device->createCommandSemaphore();
        fence = device->createCommandFence();

        VkCommandPoolCreateInfo poolInfo = {};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        // Lets vkBeginCommandBuffer() reset the command buffer implicitly, so presentFrame() can
        // record it again for each frame.
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        // Command buffers can be submitted only to queues of their pool's family, so this must
        // match the queue presentFrame() uses.
        poolInfo.queueFamilyIndex = static_cast<VulkanCommandQueue*>(queue.get())->familyIndex;
        ASSERT_EQ(vkCreateCommandPool(vulkanDevice->vk, &poolInfo, nullptr, &commandPool), VK_SUCCESS);
        VkCommandBufferAllocateInfo allocateInfo = {};
        allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocateInfo.commandPool = commandPool;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        ASSERT_EQ(vkAllocateCommandBuffers(vulkanDevice->vk, &allocateInfo, &commandBuffer), VK_SUCCESS);
    }

    void TearDown() override {
        if (vulkanDevice != nullptr) {
            // The fence in presentFrame() covers the submission but not the present after it, so
            // the device must be idle before the swap chain and semaphores go.
            vkDeviceWaitIdle(vulkanDevice->vk);
            // The queue keeps a record of its swap chains, so the swap chain goes while the queue
            // still exists.
            swapChain.reset();
            if (commandPool != VK_NULL_HANDLE) {
                vkDestroyCommandPool(vulkanDevice->vk, commandPool, nullptr);
            }
            releaseSemaphores.clear();
            acquireSemaphore.reset();
            fence.reset();
            queue.reset();
        }
        ValidatedVulkanTest::TearDown();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }

    void makeSwapChain(uint32_t textureCount) {
        RenderSwapChainDesc desc;
        desc.window = window;
        desc.format = RenderFormat_B8G8R8A8_UNORM;
        desc.textureCount = textureCount;
        swapChain = queue->createSwapChain(desc);
        ASSERT_NE(swapChain, nullptr);
    }

    // Acquires, clears the image to `color` (raw Vulkan: no command lists needed), presents.
    bool presentFrame(VkClearColorValue color) {
        // Topped up to the current image count before acquiring, so that whatever index comes back
        // has a release semaphore. The list does not shrink until TearDown().
        while (releaseSemaphores.size() < swapChain->getTextureCount()) {
            releaseSemaphores.push_back(device->createCommandSemaphore());
        }
        uint32_t index = 0;
        if (!swapChain->acquireTexture(acquireSemaphore.get(), &index)) {
            return false;
        }
        auto* texture = static_cast<VulkanTexture*>(swapChain->getTexture(index));
        VkCommandBufferBeginInfo beginInfo = {};
        beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        vkBeginCommandBuffer(commandBuffer, &beginInfo);
        VkImageMemoryBarrier barrier = {};
        barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        // UNDEFINED lets the driver discard the old contents, which suits both a fresh image and
        // one presented before, since the clear overwrites the full range.
        barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->vk;
        barrier.subresourceRange = texture->fullRange;
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                             0, nullptr, 0, nullptr, 1, &barrier);
        vkCmdClearColorImage(commandBuffer, texture->vk, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &color, 1,
                             &texture->fullRange);
        // The struct is reused with the same image and range, and the change to the present layout
        // now waits for the clear's write. No destination access is needed, because nothing later
        // in this submission touches the image.
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = 0;
        barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
        barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                             VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
        vkEndCommandBuffer(commandBuffer);

        VkSemaphore wait = static_cast<VulkanCommandSemaphore*>(acquireSemaphore.get())->vk;
        // Chosen by image index because the fence does not tell when a present has finished with
        // its semaphore. Acquiring the same image again means that its earlier present has
        // consumed it.
        VkSemaphore signal = static_cast<VulkanCommandSemaphore*>(releaseSemaphores[index].get())->vk;
        // The semaphore wait holds back the transfer stage, which is also the source stage of the
        // first barrier, so the layout change cannot start before the image is available.
        const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        VkSubmitInfo submit = {};
        submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submit.waitSemaphoreCount = 1;
        submit.pWaitSemaphores = &wait;
        submit.pWaitDstStageMask = &waitStage;
        submit.commandBufferCount = 1;
        submit.pCommandBuffers = &commandBuffer;
        submit.signalSemaphoreCount = 1;
        submit.pSignalSemaphores = &signal;
        auto* vulkanQueue = static_cast<VulkanCommandQueue*>(queue.get());
        {
            // Vulkan requires access to a queue to be externally synchronised, and this raw submit
            // goes around the queue wrapper. The lock is dropped before the fence wait.
            std::lock_guard<std::mutex> lock(*vulkanQueue->queue->mutex);
            EXPECT_EQ(vkQueueSubmit(vulkanQueue->queue->vk, 1, &submit,
                                    static_cast<VulkanCommandFence*>(fence.get())->vk),
                      VK_SUCCESS);
        }
        // After this wait the command buffer is no longer in use and the acquire semaphore has
        // been consumed, so both can serve the next frame.
        queue->waitForCommandFence(fence.get());
        RenderCommandSemaphore* presentWait = releaseSemaphores[index].get();
        return swapChain->present(index, &presentWait, 1);
    }

    // Lets the window system apply a size change.
    void pumpUntilDrawableIs(int width, int height) {
        // At most 200 polls of 5 ms, so about a second. Running out is not reported here; the
        // caller's own size checks fail instead.
        for (int i = 0; i < 200; i++) {
            SDL_PumpEvents();
            int w = 0, h = 0;
            SDL_Vulkan_GetDrawableSize(window, &w, &h);
            if (w == width && h == height) {
                return;
            }
            SDL_Delay(5);
        }
    }

    SDL_Window* window = nullptr;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::unique_ptr<RenderCommandSemaphore> acquireSemaphore;
    std::vector<std::unique_ptr<RenderCommandSemaphore>> releaseSemaphores;
    std::unique_ptr<RenderCommandFence> fence;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
};

// A new swap chain is expected to be registered with its queue and to ask for a resize at once.
// The size, image and vsync expectations are checked only after that first resize().
TEST_F(SwapChainWindowTest, ThreeImagesAtTheWindowSize) {
    makeSwapChain(3);
    auto* vulkanSwapChain = static_cast<VulkanSwapChain*>(swapChain.get());
    EXPECT_TRUE(static_cast<VulkanCommandQueue*>(queue.get())->swapChains.count(vulkanSwapChain));
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(swapChain->getTextureCount(), 3u);
    EXPECT_EQ(swapChain->getWidth(), 320u);
    EXPECT_EQ(swapChain->getHeight(), 240u);
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    EXPECT_EQ(swapChain->getWindow(), window);
    EXPECT_EQ(vulkanSwapChain->pickedSurfaceFormat.format, VK_FORMAT_B8G8R8A8_UNORM);
    for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
        EXPECT_NE(static_cast<VulkanTexture*>(swapChain->getTexture(i))->imageView, VK_NULL_HANDLE);
    }
    // With display timing the rate depends on the display, so only the 0 expected without it can
    // be checked.
    if (!vulkanDevice->capabilities.displayTiming) {
        EXPECT_EQ(swapChain->getRefreshRate(), 0u);
    }
}

TEST_F(SwapChainWindowTest, PresentsAcrossAWindowResize) {
    makeSwapChain(2);
    ASSERT_TRUE(swapChain->resize());
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(presentFrame({{0.0f, 0.25f * i, 1.0f, 1.0f}})) << "frame " << i;
    }

    SDL_SetWindowSize(window, 200, 150);
    pumpUntilDrawableIs(200, 150);
    EXPECT_TRUE(swapChain->needsResize());
    // resize() replaces images that the last present may still be using, and presentFrame() does
    // not wait for that present.
    vkDeviceWaitIdle(vulkanDevice->vk);
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(swapChain->getWidth(), 200u);
    EXPECT_EQ(swapChain->getHeight(), 150u);
    EXPECT_FALSE(swapChain->needsResize());
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(presentFrame({{1.0f, 0.0f, 0.0f, 1.0f}})) << "frame " << i << " after the resize";
    }
}

// Turning vsync off takes effect at the next resize(). With the immediate mode, needsResize()
// turns true and vsync then reads false. Without it, needsResize() stays false and vsync stays on,
// yet the resize and the frame must still succeed.
TEST_F(SwapChainWindowTest, VsyncOffWhereTheSurfaceHasTheImmediateMode) {
    makeSwapChain(2);
    ASSERT_TRUE(swapChain->resize());
    auto* vulkanSwapChain = static_cast<VulkanSwapChain*>(swapChain.get());
    swapChain->setVsyncEnabled(false);
    EXPECT_EQ(swapChain->needsResize(), vulkanSwapChain->immediatePresentModeSupported);
    vkDeviceWaitIdle(vulkanDevice->vk);
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(swapChain->isVsyncEnabled(), !vulkanSwapChain->immediatePresentModeSupported);
    ASSERT_TRUE(presentFrame({{0.0f, 1.0f, 0.0f, 1.0f}}));
}

// An unsupported format still yields an object rather than null, but one that stays empty:
// resize() and acquireTexture() return false, and needsResize() remains true even after the failed
// attempt.
TEST_F(SwapChainWindowTest, FormatTheSurfaceLacksGivesNoSwapChain) {
    RenderSwapChainDesc desc;
    desc.window = window;
    desc.format = RenderFormat_R32G32B32A32_FLOAT;
    desc.textureCount = 2;
    testing::internal::CaptureStderr();
    swapChain = queue->createSwapChain(desc);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "No compatible surface formats were found.\n");
    ASSERT_NE(swapChain, nullptr);
    EXPECT_FALSE(swapChain->resize());
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    uint32_t index = 0;
    EXPECT_FALSE(swapChain->acquireTexture(acquireSemaphore.get(), &index));
}

} // namespace
