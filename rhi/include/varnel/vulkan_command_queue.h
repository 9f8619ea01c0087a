// Vulkan command queues, fences and semaphores.
//
// Several VulkanCommandQueue objects share the few hardware queues the device obtained;
// each hardware queue has a mutex held around every submission and every present through it.
#pragma once

#include <volk.h>

#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "varnel/render_interface.h"

namespace varnel {

class VulkanDevice;
class VulkanCommandQueue;
class VulkanSwapChain;

// One VkQueue obtained at device creation; kept per queue family by the device.
struct VulkanQueue {
    VkQueue vk = VK_NULL_HANDLE;
    std::unique_ptr<std::mutex> mutex; // created by the first command queue that uses the entry
    std::unordered_set<VulkanCommandQueue*> virtualQueues;
};

// Takes the entry with the fewest users (the first among equals) for `user`: creates its
// mutex when needed and adds `user` to its users. Returns the entry's index; `entries`
// must not be empty.
uint32_t acquireVulkanQueue(std::vector<VulkanQueue>& entries, VulkanCommandQueue* user);
// Removes `user` from the entry's users; the entry and its mutex stay.
void releaseVulkanQueue(std::vector<VulkanQueue>& entries, uint32_t index, VulkanCommandQueue* user);

class VulkanCommandFence : public RenderCommandFence {
public:
    VkFence vk = VK_NULL_HANDLE; // created unsignalled
    VulkanDevice* device = nullptr;
    // The latest submission meant to signal the fence was refused: nothing will signal it, so
    // the next wait returns at once instead of blocking forever.
    bool submissionFailed = false;

    explicit VulkanCommandFence(VulkanDevice* device);
    ~VulkanCommandFence() override;
};

class VulkanCommandSemaphore : public RenderCommandSemaphore {
public:
    VkSemaphore vk = VK_NULL_HANDLE; // binary
    VulkanDevice* device = nullptr;

    explicit VulkanCommandSemaphore(VulkanDevice* device);
    ~VulkanCommandSemaphore() override;
};

class VulkanCommandQueue : public RenderCommandQueue {
public:
    VulkanDevice* device = nullptr;
    RenderCommandListType type = RenderCommandListType_UNKNOWN;
    uint32_t familyIndex = 0;
    uint32_t queueIndex = 0;                         // entry within the family's list
    VulkanQueue* queue = nullptr;                    // the hardware queue entry it submits to
    std::unordered_set<VulkanSwapChain*> swapChains; // maintained by the swap chains themselves

    VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type);
    ~VulkanCommandQueue() override;
    VulkanCommandQueue(const VulkanCommandQueue&) = delete;
    VulkanCommandQueue& operator=(const VulkanCommandQueue&) = delete;

    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc& desc) override;
    void executeCommandLists(const RenderCommandList** commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore** waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore** signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence* signalFence) override;
    void waitForCommandFence(RenderCommandFence* fence) override;
};

} // namespace varnel
