/*
 * Connects a window to a Vulkan queue: it creates the surface, builds and rebuilds the swap chain,
 * and acquires and presents its images. The constructor only checks the surface and picks the
 * format, alpha mode and image count; the first successful resize() creates the swap chain and
 * wraps its images as textures. After that a frame goes through acquireTexture(), rendering and
 * present(), with wait() limiting how far presentation may lag. needsResize() compares the window
 * and the wanted present mode with what the current swap chain was built for. A null vk marks the
 * state without a swap chain, and the methods that need one test for it first.
 */
#include "varnel/vulkan_swap_chain.h"

// After the Vulkan headers, so that SDL uses their handle types.
#include <SDL.h>
#include <SDL_vulkan.h>

#include <algorithm>
#include <cstdio>

#include "varnel/vulkan_command_queue.h"
#include "varnel/vulkan_device.h"
#include "varnel/vulkan_translate.h"

namespace varnel {

namespace {

bool sdlCreateSurface(RenderWindow window, VkInstance instance, VkSurfaceKHR* surface) {
    return SDL_Vulkan_CreateSurface(window, instance, surface) == SDL_TRUE;
}

// SDL reports this size in pixels, which on high-density displays can differ from the window size.
void sdlGetDrawableSize(RenderWindow window, int* width, int* height) {
    SDL_Vulkan_GetDrawableSize(window, width, height);
}

const char* sdlGetError() {
    return SDL_GetError();
}

// Per-thread argument array of present().
thread_local std::vector<VkSemaphore> presentSemaphoreScratch;

} // namespace

// The table is a function-local static, so it is built on first use and the returned reference
// stays valid until the program ends.
const VulkanWindowFunctions& defaultVulkanWindowFunctions() {
    static const VulkanWindowFunctions functions = {sdlCreateSurface, sdlGetDrawableSize, sdlGetError};
    return functions;
}

// Fits the requested count into the surface's range: with a range of 2 to 8, a request for 1 gives
// 2 and a request for 3 stays 3. The upper bound is never passed below the lower one, since
// std::clamp is undefined for such a pair.
uint32_t vulkanSwapChainImageCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount) {
    return std::clamp(requested, minImageCount, std::max(minImageCount, maxImageCount));
}

// Turns a refresh period in nanoseconds into whole hertz, with 0 standing for unknown. Adding half
// the duration rounds to nearest: 16,666,667 ns gives 60, where plain integer division would give
// 59.
uint32_t vulkanRefreshRateFromDuration(uint64_t durationNs) {
    if (durationNs == 0) {
        return 0;
    }
    return static_cast<uint32_t>((1'000'000'000ull + durationNs / 2) / durationNs);
}

// A failed check logs and returns early instead of throwing, so the object still exists and its
// destructor still frees a surface that was created. The queue's family must be able to present to
// this surface.
VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue* commandQueue, const RenderSwapChainDesc& desc,
                                 const VulkanWindowFunctions& windowFunctions)
    : desc(desc), commandQueue(commandQueue), windowFunctions(windowFunctions) {
    VulkanDevice* device = commandQueue->device;
    const VkInstance instance = device->renderInterface->instance;

    if (!windowFunctions.createSurface(desc.window, instance, &surface)) {
        fprintf(stderr, "SDL_Vulkan_CreateSurface failed with error %s.\n", windowFunctions.getError());
        surface = VK_NULL_HANDLE;
        return;
    }

    VkBool32 presentSupported = VK_FALSE;
    VkResult result = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex,
                                                           surface, &presentSupported);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkGetPhysicalDeviceSurfaceSupportKHR failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        return;
    }
    if (!presentSupported) {
        fprintf(stderr, "Command queue does not support present.\n");
        return;
    }

    VkSurfaceCapabilitiesKHR surfaceCapabilities = {};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
    // Opaque is preferred, so the window system ignores the image's alpha channel. Inherit is the
    // fallback, and a surface with neither is refused.
    if ((surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) != 0) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if ((surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) != 0) {
        pickedAlphaFlag = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        fprintf(stderr, "No known supported alpha compositing mode\n");
        return;
    }

    // The constructor parameter hides the member of the same name, so this-> is needed to store
    // the adjusted count where resize() reads it.
    this->desc.textureCount = vulkanSwapChainImageCount(desc.textureCount, surfaceCapabilities.minImageCount,
                                                        surfaceCapabilities.maxImageCount);

    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> surfaceFormats(formatCount);
    if (formatCount > 0) {
        vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount,
                                             surfaceFormats.data());
        // The second call writes back how many entries it filled, and the vector is cut to that so
        // no blank entries are searched.
        surfaceFormats.resize(formatCount);
    }

    uint32_t presentModeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &presentModeCount, nullptr);
    std::vector<VkPresentModeKHR> presentModes(presentModeCount);
    if (presentModeCount > 0) {
        vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &presentModeCount,
                                                  presentModes.data());
        presentModes.resize(presentModeCount);
    }
    // setVsyncEnabled() needs this answer, so it must be known before the call further down.
    immediatePresentModeSupported = std::find(presentModes.begin(), presentModes.end(),
                                              VK_PRESENT_MODE_IMMEDIATE_KHR) != presentModes.end();

    // The first entry of the wanted format, whatever its colour space.
    const VkFormat wantedFormat = toVulkanFormat(desc.format);
    const auto picked =
        std::find_if(surfaceFormats.begin(), surfaceFormats.end(),
                     [wantedFormat](const VkSurfaceFormatKHR& f) { return f.format == wantedFormat; });
    if (picked == surfaceFormats.end()) {
        fprintf(stderr, "No compatible surface formats were found.\n");
        return;
    }
    pickedSurfaceFormat = *picked;

    // Sets the wanted mode before the first resize() reads it. FIFO is the mode every Vulkan
    // surface must support.
    setVsyncEnabled(true);
    commandQueue->swapChains.insert(this);
    // Set last, after every check has passed. resize() refuses to run without it, so a
    // half-initialised object never creates a swap chain.
    usable = true;
}

// Destroys in dependency order: views before the images they refer to, then the swap chain, then
// the surface, which Vulkan wants free of swap chains. The command queue must still be alive, as
// the device and instance are reached through it.
VulkanSwapChain::~VulkanSwapChain() {
    destroyImageViews();
    destroySwapChain();
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(commandQueue->device->renderInterface->instance, surface, nullptr);
        surface = VK_NULL_HANDLE;
    }
    commandQueue->swapChains.erase(this);
    textures.clear();
}

// Clears each handle after destroying it, so that the texture's own release() doesn't destroy the
// view a second time.
void VulkanSwapChain::destroyImageViews() {
    for (VulkanTexture& texture : textures) {
        if (texture.imageView != VK_NULL_HANDLE) {
            vkDestroyImageView(commandQueue->device->vk, texture.imageView, nullptr);
            texture.imageView = VK_NULL_HANDLE;
        }
    }
}

// Destroys the swap chain together with its images, so image views must be gone first and the GPU
// must have finished with them. Calling it without a swap chain does nothing.
void VulkanSwapChain::destroySwapChain() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(commandQueue->device->vk, vk, nullptr);
        vk = VK_NULL_HANDLE;
    }
}

bool VulkanSwapChain::presentWaitEnabled() const {
    // The present-id record and the wait need the device's present-wait capability; a
    // request without it is treated as no request.
    return desc.presentWait && commandQueue->device->capabilities.presentWait;
}

// Queues one acquired image for display once the wait semaphores are signalled. Returns false when
// there is no swap chain or the present fails, which includes a swap chain that is out of date.
bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore** waitSemaphores,
                              uint32_t waitSemaphoreCount) {
    if (vk == VK_NULL_HANDLE) {
        return false;
    }
    presentSemaphoreScratch.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        presentSemaphoreScratch.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
    }

    VkPresentInfoKHR presentInfo = {};
    presentInfo.sType = VK_STRUCTURE_TYPE_PRESENT_INFO_KHR;
    presentInfo.waitSemaphoreCount = static_cast<uint32_t>(presentSemaphoreScratch.size());
    presentInfo.pWaitSemaphores = presentSemaphoreScratch.empty() ? nullptr : presentSemaphoreScratch.data();
    presentInfo.swapchainCount = 1;
    presentInfo.pSwapchains = &vk;
    presentInfo.pImageIndices = &textureIndex;
    presentInfo.pResults = nullptr;

    // Both are declared outside the branch because presentInfo points to them until
    // vkQueuePresentKHR returns.
    VkPresentIdKHR presentId = {};
    uint64_t presentIdValue = 0;
    if (presentWaitEnabled()) {
        // Present ids must rise with each present on a swap chain. Incrementing first makes the
        // first id 1, since Vulkan treats 0 as no id.
        presentIdValue = ++currentPresentId;
        presentId.sType = VK_STRUCTURE_TYPE_PRESENT_ID_KHR;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &presentIdValue;
        presentInfo.pNext = &presentId;
    }

    VkResult result;
    {
        // Presenting uses the same VkQueue as executeCommandLists(), possibly shared with other
        // command queues, so it takes the same mutex.
        std::lock_guard<std::mutex> lock(*commandQueue->queue->mutex);
        result = vkQueuePresentKHR(commandQueue->queue->vk, &presentInfo);
    }
    // A suboptimal swap chain has still shown the image, so it counts as success.
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

// Holds the caller back until an earlier present has reached the display. It returns at once when
// present ids are not in use, there is no swap chain, or fewer than maxFrameLatency presents have
// been made.
void VulkanSwapChain::wait() {
    if (!presentWaitEnabled() || vk == VK_NULL_HANDLE || currentPresentId < desc.maxFrameLatency) {
        return;
    }
    // With a latency of 2 and a current id of 5 this waits for id 4, leaving one newer present
    // outstanding. A latency of 1 waits for the newest.
    const uint64_t waitId = currentPresentId - (desc.maxFrameLatency - 1);
    // The wait has a time limit and its result is not used, so a timeout simply lets the caller go
    // on.
    vkWaitForPresentKHR(commandQueue->device->vk, vk, waitId, VulkanPresentWaitTimeoutNs);
}

// Builds a swap chain for the window's current size and wanted present mode, replacing any
// previous one. The GPU must have finished with the old images, because their views and then the
// images are destroyed here. On true the textures are new and indices acquired earlier no longer
// apply.
bool VulkanSwapChain::resize() {
    if (!usable) {
        return false;
    }
    VulkanDevice* device = commandQueue->device;

    int drawableWidth = 0;
    int drawableHeight = 0;
    windowFunctions.getDrawableSize(desc.window, &drawableWidth, &drawableHeight);
    // Negative sizes become 0 before the cast; otherwise -1 would turn into 4294967295.
    width = static_cast<uint32_t>(std::max(drawableWidth, 0));
    height = static_cast<uint32_t>(std::max(drawableHeight, 0));
    // A minimised window can report zero. The old swap chain and its views stay, but the stored
    // zero makes isEmpty() true, and needsResize() notices when the window gets a size again.
    if (width == 0 || height == 0) {
        return false;
    }

    destroyImageViews();

    VkSurfaceCapabilitiesKHR surfaceCapabilities = {};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
    // Vulkan requires the extent to lie within the surface's current limits, which are queried
    // anew since they can change with the window.
    width = std::clamp(
        width, surfaceCapabilities.minImageExtent.width,
        std::max(surfaceCapabilities.minImageExtent.width, surfaceCapabilities.maxImageExtent.width));
    height = std::clamp(
        height, surfaceCapabilities.minImageExtent.height,
        std::max(surfaceCapabilities.minImageExtent.height, surfaceCapabilities.maxImageExtent.height));

    createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    createInfo.surface = surface;
    createInfo.minImageCount = desc.textureCount;
    createInfo.imageFormat = pickedSurfaceFormat.format;
    createInfo.imageColorSpace = pickedSurfaceFormat.colorSpace;
    createInfo.imageExtent = {width, height};
    createInfo.imageArrayLayers = 1;
    createInfo.imageUsage =
        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = pickedAlphaFlag;
    createInfo.presentMode = requiredPresentMode;
    createInfo.clipped = VK_TRUE;
    // Handing over the old swap chain lets the driver reuse its resources. It is null on the first
    // call, which Vulkan allows.
    createInfo.oldSwapchain = vk;

    // The new handle goes into a local, so vk still names the old swap chain and can be destroyed
    // on either outcome.
    VkSwapchainKHR created = VK_NULL_HANDLE;
    VkResult result = vkCreateSwapchainKHR(device->vk, &createInfo, nullptr, &created);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateSwapchainKHR failed with error code 0x%X.\n", static_cast<unsigned>(result));
        // The old swap chain was retired by the attempt; it cannot be presented to any more.
        destroySwapChain();
        return false;
    }
    // Records the mode the swap chain really runs with, which ends the mismatch needsResize()
    // looks for.
    presentMode = requiredPresentMode;
    destroySwapChain();
    vk = created;

    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, nullptr);
    // minImageCount is only a lower bound, so the driver may create more images. Asking for 2 and
    // getting 3 is accepted and raises textureCount to 3; getting fewer is an error, and the null
    // vk then makes needsResize() return true.
    if (imageCount < desc.textureCount) {
        destroySwapChain();
        fprintf(stderr, "Image count differs from the texture count.\n");
        return false;
    }
    desc.textureCount = imageCount;

    std::vector<VkImage> images(imageCount);
    result = vkGetSwapchainImagesKHR(device->vk, vk, &imageCount, images.data());
    if (result != VK_SUCCESS && result != VK_INCOMPLETE) {
        destroySwapChain();
        fprintf(stderr, "vkGetSwapchainImagesKHR failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        return false;
    }

    // Growing the vector can move its elements, so pointers from getTexture() must be fetched
    // again after a resize.
    textures.resize(desc.textureCount);
    for (uint32_t i = 0; i < desc.textureCount; i++) {
        VulkanTexture& texture = textures[i];
        // Move assignment releases what the slot held before. The old view is already null here,
        // so nothing is destroyed twice.
        texture = VulkanTexture(device, images[i]);
        texture.desc.dimension = RenderTextureDimension_TEXTURE_2D;
        texture.desc.width = width;
        texture.desc.height = height;
        texture.desc.depth = 1;
        texture.desc.mipLevels = 1;
        texture.desc.arraySize = 1;
        texture.desc.multisampling.sampleCount = 1;
        texture.desc.format = desc.format;
        texture.desc.flags = RenderTextureFlag_RENDER_TARGET;
        texture.format = pickedSurfaceFormat.format;
        texture.fullRange.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
        texture.fullRange.baseMipLevel = 0;
        texture.fullRange.levelCount = 1;
        texture.fullRange.baseArrayLayer = 0;
        texture.fullRange.layerCount = 1;

        VkImageViewCreateInfo viewInfo = {};
        viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
        viewInfo.image = images[i];
        viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
        viewInfo.format = pickedSurfaceFormat.format;
        viewInfo.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                               VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
        viewInfo.subresourceRange = texture.fullRange;
        result = vkCreateImageView(device->vk, &viewInfo, nullptr, &texture.imageView);
        if (result != VK_SUCCESS) {
            fprintf(stderr, "vkCreateImageView failed with error code 0x%X.\n",
                    static_cast<unsigned>(result));
            texture.imageView = VK_NULL_HANDLE;
        }
    }
    return true;
}

// Tells the caller when to run resize(): there is no swap chain, the window's size has changed, or
// setVsyncEnabled() has asked for another present mode.
bool VulkanSwapChain::needsResize() const {
    if (vk == VK_NULL_HANDLE) {
        return true;
    }
    int drawableWidth = 0;
    int drawableHeight = 0;
    windowFunctions.getDrawableSize(desc.window, &drawableWidth, &drawableHeight);
    if (static_cast<uint32_t>(std::max(drawableWidth, 0)) != width ||
        static_cast<uint32_t>(std::max(drawableHeight, 0)) != height) {
        return true;
    }
    return requiredPresentMode != presentMode;
}

// Only records the wish; the running swap chain keeps its mode until the next resize(). Without
// support for immediate mode, turning vsync off still selects FIFO.
void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    requiredPresentMode = (vsyncEnabled || !immediatePresentModeSupported) ? VK_PRESENT_MODE_FIFO_KHR
                                                                           : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// Reports the mode of the swap chain in use, so it can lag behind setVsyncEnabled() until resize()
// has run.
bool VulkanSwapChain::isVsyncEnabled() const {
    return presentMode == VK_PRESENT_MODE_FIFO_KHR || presentMode == VK_PRESENT_MODE_MAILBOX_KHR;
}

uint32_t VulkanSwapChain::getWidth() const {
    return width;
}

uint32_t VulkanSwapChain::getHeight() const {
    return height;
}

// The index comes from acquireTexture() and must be below getTextureCount(). The swap chain keeps
// ownership of the texture.
RenderTexture* VulkanSwapChain::getTexture(uint32_t textureIndex) {
    return &textures[textureIndex];
}

// After a resize() this is the real number of images, which can be higher than the number first
// requested.
uint32_t VulkanSwapChain::getTextureCount() const {
    return desc.textureCount;
}

// Blocks without a time limit until an image is available. The image may still be in use when this
// returns, so rendering to it must wait on the semaphore.
bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore* signalSemaphore, uint32_t* textureIndex) {
    if (vk == VK_NULL_HANDLE) {
        return false;
    }
    const VkSemaphore semaphore = signalSemaphore != nullptr
                                      ? static_cast<VulkanCommandSemaphore*>(signalSemaphore)->vk
                                      : VK_NULL_HANDLE;
    const VkResult result = vkAcquireNextImageKHR(commandQueue->device->vk, vk, UINT64_MAX, semaphore,
                                                  VK_NULL_HANDLE, textureIndex);
    return result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR;
}

RenderWindow VulkanSwapChain::getWindow() const {
    return desc.window;
}

// True also while a swap chain exists but the last resize() saw a window of zero size.
bool VulkanSwapChain::isEmpty() const {
    return vk == VK_NULL_HANDLE || width == 0 || height == 0;
}

uint32_t VulkanSwapChain::getRefreshRate() const {
    // Without the display-timing capability the entry point is not loaded.
    if (vk == VK_NULL_HANDLE || !commandQueue->device->capabilities.displayTiming) {
        return 0;
    }
    VkRefreshCycleDurationGOOGLE refreshCycle = {};
    const VkResult result = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->vk, vk, &refreshCycle);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkGetRefreshCycleDurationGOOGLE failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        return 0;
    }
    return vulkanRefreshRateFromDuration(refreshCycle.refreshDuration);
}

// Returns an object even when setup failed; its resize() then returns false. The swap chain keeps
// a plain pointer to this queue, so the queue must outlive it.
std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc& desc) {
    return std::make_unique<VulkanSwapChain>(this, desc);
}

} // namespace varnel
