/*
 * Creates a memory pool for a heap type and makes buffers and textures that are handed that pool.
 * The constructor first asks the device's allocator for a memory type that suits the heap, then
 * creates the pool with it; if either step fails, it prints the error and the object remains
 * without a pool handle.
 */
#include "varnel/vulkan_pool.h"

#include <cstdio>

#include "varnel/vulkan_buffer.h"
#include "varnel/vulkan_device.h"
#include "varnel/vulkan_texture.h"

namespace varnel {

VulkanPool::VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc) : device(device) {
    // A missing allocator is reported like a failed memory-type lookup, the first step that would
    // have needed it.
    if (!device->allocator) {
        fprintf(stderr, "vmaFindMemoryTypeIndex failed with error code 0x%X.\n",
                static_cast<unsigned>(VK_ERROR_INITIALIZATION_FAILED));
        return;
    }
    // Preferences of the heap type, over all memory types.
    const alloc::AllocationCreateInfo request = alloc::poolAllocationRequest(desc.heapType);
    uint32_t memoryType = 0;
    VkResult result = device->allocator->findMemoryTypeIndex(0, request, &memoryType);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vmaFindMemoryTypeIndex failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        return;
    }
    createInfo.memoryTypeIndex = memoryType;
    createInfo.blockSize = 0;
    createInfo.minBlockCount = desc.minBlockCount;
    createInfo.maxBlockCount = desc.maxBlockCount;
    createInfo.linear = desc.useLinearAlgorithm;
    vk = device->allocator->createPool(createInfo, &result);
    if (vk == nullptr) {
        fprintf(stderr, "vmaCreatePool failed with error code 0x%X.\n", static_cast<unsigned>(result));
    }
}

VulkanPool::~VulkanPool() {
    // A non-null handle implies that the allocator existed at construction; it must still exist
    // here.
    if (vk != nullptr) {
        device->allocator->destroyPool(vk);
    }
}

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(device, this, desc);
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(device, this, desc);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<VulkanPool>(this, desc);
}

} // namespace varnel
