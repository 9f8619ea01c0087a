/*
 * Runs small GPU workloads for resource tests and brings their results back to the CPU. SetUp
 * builds the device and then a command pool on its direct queue family, and the copy helpers draw
 * on both, so they work only after SetUp has succeeded. roundTrip fills an upload buffer, records
 * two copies through submitAndWait and reads the second copy's destination once the queue is idle.
 * A separate helper returns what a callback prints to standard error.
 */
#include "resources_test_support.h"

#include <cstring>

namespace varnel::test {

void ResourcesTest::SetUp() {
    ValidatedVulkanTest::SetUp();
    createDevice();
    ASSERT_NE(vulkanDevice->allocator, nullptr);
    VkCommandPoolCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    info.queueFamilyIndex = vulkanDevice->queueFamilyFor(RenderCommandListType_DIRECT);
    ASSERT_EQ(vkCreateCommandPool(vulkanDevice->vk, &info, nullptr, &commandPool), VK_SUCCESS);
}

void ResourcesTest::TearDown() {
    // GoogleTest calls TearDown even after a fatal failure in SetUp, so the pool may never have
    // been created.
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(vulkanDevice->vk, commandPool, nullptr);
    }
    // The base class destroys the device, so the pool has to be gone by now.
    ValidatedVulkanTest::TearDown();
}

void ResourcesTest::submitAndWait(const std::function<void(VkCommandBuffer)>& record) {
    VkCommandBufferAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    ASSERT_EQ(vkAllocateCommandBuffers(vulkanDevice->vk, &allocateInfo, &commandBuffer), VK_SUCCESS);
    VkCommandBufferBeginInfo beginInfo = {};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commandBuffer, &beginInfo);
    record(commandBuffer);
    vkEndCommandBuffer(commandBuffer);
    VkSubmitInfo submit = {};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    // This must be the family the pool was created for, since its command buffers can run on no
    // other.
    const uint32_t family = vulkanDevice->queueFamilyFor(RenderCommandListType_DIRECT);
    VkQueue queue = vulkanDevice->queueFamilies[family][0].vk;
    ASSERT_EQ(vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE), VK_SUCCESS);
    // The submit carries no fence, so idling the queue is what ends the wait. A command buffer may
    // not be freed while it is still pending.
    vkQueueWaitIdle(queue);
    vkFreeCommandBuffers(vulkanDevice->vk, commandPool, 1, &commandBuffer);
}

// `words` must not be empty, because Vulkan allows no zero-byte copy. `target` needs room for all
// the words and both transfer usages: four words make a 16-byte copy in and out at offset 0.
std::vector<uint32_t> ResourcesTest::roundTrip(VulkanBuffer& target, const std::vector<uint32_t>& words) {
    const uint64_t bytes = words.size() * sizeof(uint32_t);
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(bytes));
    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(bytes));
    void* data = upload->map();
    if (data == nullptr) {
        ADD_FAILURE() << "upload buffer not mapped";
        return {};
    }
    memcpy(data, words.data(), bytes);
    upload->unmap();
    submitAndWait([&](VkCommandBuffer commandBuffer) {
        const VkBufferCopy region = {0, 0, bytes};
        vkCmdCopyBuffer(commandBuffer, static_cast<VulkanBuffer*>(upload.get())->vk, target.vk, 1, &region);
        // Without this barrier the second copy could read `target` before the first copy's writes
        // are visible to it.
        VkMemoryBarrier barrier = {};
        barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                             1, &barrier, 0, nullptr, 0, nullptr);
        vkCmdCopyBuffer(commandBuffer, target.vk, static_cast<VulkanBuffer*>(readback.get())->vk, 1, &region);
        // The same structure now makes the readback copy visible to the host, which waiting for
        // the queue does not do by itself.
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                             &barrier, 0, nullptr, 0, nullptr);
    });
    std::vector<uint32_t> result(words.size());
    auto* readbackBuffer = static_cast<VulkanBuffer*>(readback.get());
    data = readbackBuffer->map(0, nullptr);
    if (data == nullptr) {
        ADD_FAILURE() << "readback buffer not mapped";
        return {};
    }
    // On memory that is not host-coherent the CPU could still see stale cached bytes, so this has
    // to come before the memcpy.
    vulkanDevice->allocator->invalidateAllocation(readbackBuffer->allocation, 0, VK_WHOLE_SIZE);
    memcpy(result.data(), data, bytes);
    readbackBuffer->unmap(0, nullptr);
    return result;
}

std::string stderrOf(const std::function<void()>& body) {
    // GoogleTest allows one stderr capture at a time, so `body` must not start its own and the
    // caller must not be inside one.
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

} // namespace varnel::test
