/*
 * Creates Vulkan buffers together with their memory, maps them for the CPU and makes typed views
 * over them. The constructor turns the description into a buffer request and an allocation request
 * and hands both to the device's allocator; a failure is printed and leaves null handles. Mapping,
 * views, address queries and destructors test those handles before going further. The device must
 * outlive its buffers, and a buffer its views, because the destructors reach the device through
 * these pointers.
 */
#include "varnel/vulkan_buffer.h"

#include <cstdio>

#include "varnel/vulkan_device.h"
#include "varnel/vulkan_pool.h"
#include "varnel/vulkan_translate.h"

namespace varnel {

VulkanBuffer::VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc)
    : device(device), pool(pool), desc(desc) {
    VkBufferCreateInfo bufferInfo = {};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = desc.size;
    bufferInfo.usage = toVulkanBufferUsage(desc.flags, device->capabilities.bufferDeviceAddress) |
                       alloc::heapTypeTransferUsage(desc.heapType);
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;

    alloc::AllocationCreateInfo request = alloc::bufferAllocationRequest(desc.heapType, desc.committed);
    if (pool != nullptr) {
        request.pool = pool->vk; // null: the default blocks, as if the device had made the buffer
    }
    // Shader-binding tables start at the device's group base alignment.
    if ((desc.flags & RenderBufferFlag_SHADER_BINDING_TABLE) != 0) {
        // Vulkan wants table addresses passed to a trace call to be multiples of this value, which
        // an ordinary buffer allocation need not satisfy.
        request.minAlignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
    }

    // This preset stands when the device has no allocator, so that case takes the same reporting
    // path as a failed allocation.
    VkResult result = VK_ERROR_INITIALIZATION_FAILED;
    if (device->allocator) {
        result = device->allocator->createBuffer(bufferInfo, request, &vk, &allocation, &allocationInfo);
    }
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vmaCreateBuffer failed with error code 0x%X.\n", static_cast<unsigned>(result));
        // The destructor tests vk, while map and unmap test allocation, so both must be null after
        // a failure.
        vk = VK_NULL_HANDLE;
        allocation = nullptr;
    }
}

VulkanBuffer::~VulkanBuffer() {
    if (vk != VK_NULL_HANDLE) {
        device->allocator->destroyBuffer(vk, allocation);
    }
}

// The subresource index and range are ignored and the whole allocation is mapped. The result is
// null on failure, so callers must check it before writing.
void* VulkanBuffer::map(uint32_t, const RenderRange*) {
    void* data = nullptr;
    // A buffer whose creation failed has no memory to map.
    const VkResult result =
        allocation != nullptr ? device->allocator->mapMemory(allocation, &data) : VK_ERROR_MEMORY_MAP_FAILED;
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vmaMapMemory failed with error code 0x%X.\n", static_cast<unsigned>(result));
        return nullptr;
    }
    return data;
}

void VulkanBuffer::unmap(uint32_t, const RenderRange*) {
    if (allocation != nullptr) {
        device->allocator->unmapMemory(allocation);
    }
}

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    return std::make_unique<VulkanBufferFormattedView>(this, format);
}

void VulkanBuffer::setName(const std::string&) {}

// Returns 0 when creation failed. Otherwise Vulkan requires the buffer to have been created with
// device-address usage, which the constructor requests according to the flags and the device's
// capability.
uint64_t VulkanBuffer::getDeviceAddress() const {
    if (vk == VK_NULL_HANDLE) {
        return 0;
    }
    VkBufferDeviceAddressInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
    info.buffer = vk;
    return vkGetBufferDeviceAddress(device->vk, &info);
}

VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format)
    : buffer(buffer) {
    VkBufferViewCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO;
    info.buffer = buffer->vk;
    info.format = toVulkanFormat(format);
    info.offset = 0;
    // The view spans the whole buffer from offset 0, so the element count follows from the byte
    // size and the format.
    info.range = buffer->desc.size;
    // A view of a buffer whose creation failed fails too, without reaching the driver.
    const VkResult result = buffer->vk != VK_NULL_HANDLE
                                ? vkCreateBufferView(buffer->device->vk, &info, nullptr, &vk)
                                : VK_ERROR_INITIALIZATION_FAILED;
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateBufferView failed with error code 0x%X.\n", static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
    }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyBufferView(buffer->device->vk, vk, nullptr);
    }
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(this, nullptr, desc);
}

} // namespace varnel
