/*
 * Shares a device's Vulkan queues among command queue objects and submits recorded work to them.
 * Each VulkanCommandQueue takes a slot in its family's entry list on construction and gives it
 * back on destruction, so several of them can end up on one VkQueue, and the entry's mutex then
 * serialises their calls. A submission gathers raw handles into per-thread arrays, submits them
 * under that mutex and notes on the fence whether it was refused. waitForCommandFence() reads that
 * note before it blocks.
 */
#include "varnel/vulkan_command_queue.h"

#include <cstdio>

#include "varnel/vulkan_command_list.h"
#include "varnel/vulkan_device.h"

namespace varnel {

namespace {

// Per-thread argument arrays of a submission, reused between calls.
thread_local std::vector<VkCommandBuffer> commandBufferScratch;
thread_local std::vector<VkSemaphore> waitSemaphoreScratch;
// Runs parallel to waitSemaphoreScratch: Vulkan reads one stage mask per wait semaphore, so both
// must be cleared and filled together.
thread_local std::vector<VkPipelineStageFlags> waitStageScratch;
thread_local std::vector<VkSemaphore> signalSemaphoreScratch;

} // namespace

// Picks the entry with the fewest users and registers the caller there. The comparison is strict,
// so ties go to the lowest index: user counts of 2, 1, 1 give index 1. The list must hold at least
// one entry, because index 0 is used without a check.
uint32_t acquireVulkanQueue(std::vector<VulkanQueue>& entries, VulkanCommandQueue* user) {
    uint32_t chosen = 0;
    for (uint32_t i = 1; i < entries.size(); i++) {
        if (entries[i].virtualQueues.size() < entries[chosen].virtualQueues.size()) {
            chosen = i;
        }
    }
    VulkanQueue& entry = entries[chosen];
    // The mutex is made for the first user and then kept, so later users of the same entry lock
    // the same one.
    if (!entry.mutex) {
        entry.mutex = std::make_unique<std::mutex>();
    }
    entry.virtualQueues.insert(user);
    return chosen;
}

// Undoes acquireVulkanQueue(). An index outside the list is ignored, and the entry keeps its mutex
// for its other users.
void releaseVulkanQueue(std::vector<VulkanQueue>& entries, uint32_t index, VulkanCommandQueue* user) {
    if (index < entries.size()) {
        entries[index].virtualQueues.erase(user);
    }
}

// ---------------------------------------------------------------------------------------

VulkanCommandFence::VulkanCommandFence(VulkanDevice* device) : device(device) {
    // No flags are set, so the fence starts unsignalled and a wait needs a submission to signal
    // it.
    VkFenceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    const VkResult result = vkCreateFence(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateFence failed with error code 0x%X.\n", static_cast<unsigned>(result));
        // The null handle tells the destructor that there is nothing to destroy.
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFence(device->vk, vk, nullptr);
    }
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* device) : device(device) {
    VkSemaphoreCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    const VkResult result = vkCreateSemaphore(device->vk, &createInfo, nullptr, &vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateSemaphore failed with error code 0x%X.\n", static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySemaphore(device->vk, vk, nullptr);
    }
}

// ---------------------------------------------------------------------------------------

VulkanCommandQueue::VulkanCommandQueue(VulkanDevice* device, RenderCommandListType type)
    : device(device), type(type) {
    familyIndex = device->queueFamilyFor(type);
    std::vector<VulkanQueue>& entries = device->queueFamilies[familyIndex];
    queueIndex = acquireVulkanQueue(entries, this);
    // This points into the family's vector, so that vector must not be resized while a command
    // queue is alive.
    queue = &entries[queueIndex];
}

VulkanCommandQueue::~VulkanCommandQueue() {
    releaseVulkanQueue(device->queueFamilies[familyIndex], queueIndex, this);
}

// Sends all the command lists as one batch. The handle arrays are built before the lock is taken,
// which works because they belong to the calling thread.
void VulkanCommandQueue::executeCommandLists(const RenderCommandList** commandLists,
                                             uint32_t commandListCount,
                                             RenderCommandSemaphore** waitSemaphores,
                                             uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore** signalSemaphores,
                                             uint32_t signalSemaphoreCount, RenderCommandFence* signalFence) {
    commandBufferScratch.clear();
    for (uint32_t i = 0; i < commandListCount; i++) {
        commandBufferScratch.push_back(static_cast<const VulkanCommandList*>(commandLists[i])->vk);
    }
    waitSemaphoreScratch.clear();
    waitStageScratch.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waitSemaphoreScratch.push_back(static_cast<VulkanCommandSemaphore*>(waitSemaphores[i])->vk);
        // Only colour output waits for the semaphore. Earlier stages, such as vertex work, may
        // start before it is signalled.
        waitStageScratch.push_back(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT);
    }
    signalSemaphoreScratch.clear();
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        signalSemaphoreScratch.push_back(static_cast<VulkanCommandSemaphore*>(signalSemaphores[i])->vk);
    }

    VkSubmitInfo submitInfo = {};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submitInfo.commandBufferCount = static_cast<uint32_t>(commandBufferScratch.size());
    submitInfo.pCommandBuffers = commandBufferScratch.data();
    if (!waitSemaphoreScratch.empty()) {
        submitInfo.waitSemaphoreCount = static_cast<uint32_t>(waitSemaphoreScratch.size());
        submitInfo.pWaitSemaphores = waitSemaphoreScratch.data();
        submitInfo.pWaitDstStageMask = waitStageScratch.data();
    }
    submitInfo.signalSemaphoreCount = static_cast<uint32_t>(signalSemaphoreScratch.size());
    submitInfo.pSignalSemaphores = signalSemaphoreScratch.data();
    // Vulkan accepts a null fence here; the submission then signals none.
    const VkFence fence =
        signalFence != nullptr ? static_cast<VulkanCommandFence*>(signalFence)->vk : VK_NULL_HANDLE;

    VkResult result;
    {
        // Vulkan requires access to a VkQueue to be serialised by the caller.
        // VulkanSwapChain::present() takes this same mutex, so both must keep using it.
        std::lock_guard<std::mutex> lock(*queue->mutex);
        result = vkQueueSubmit(queue->vk, 1, &submitInfo, fence);
    }
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkQueueSubmit failed with error code 0x%X.\n", static_cast<unsigned>(result));
    }
    // Written on success as well, so a later accepted submission clears an old failure mark.
    if (signalFence != nullptr) {
        static_cast<VulkanCommandFence*>(signalFence)->submissionFailed = result != VK_SUCCESS;
    }
}

// Blocks until the fence is signalled, then resets it; returns at once when the latest
// submission meant to signal it was refused (nothing will signal it).
void VulkanCommandQueue::waitForCommandFence(RenderCommandFence* fence) {
    auto* vulkanFence = static_cast<VulkanCommandFence*>(fence);
    if (vulkanFence->submissionFailed) {
        // The refused submission left the fence unsignalled and nothing pending on it.
        vulkanFence->submissionFailed = false;
        return;
    }
    VkFence vkFence = vulkanFence->vk;
    // There is no time limit, so waiting on a fence that was never submitted blocks forever.
    VkResult result = vkWaitForFences(device->vk, 1, &vkFence, VK_TRUE, UINT64_MAX);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkWaitForFences failed with error code 0x%X.\n", static_cast<unsigned>(result));
        return;
    }
    // Vulkan needs an unsignalled fence for the next submission, so the reset here makes the fence
    // reusable right after the wait.
    result = vkResetFences(device->vk, 1, &vkFence);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkResetFences failed with error code 0x%X.\n", static_cast<unsigned>(result));
    }
}

} // namespace varnel
