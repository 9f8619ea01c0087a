/*
 * Reads GPU timestamps back as nanoseconds and creates acceleration structures. A query pool keeps
 * two equally sized arrays: a read fills the spare one, which is swapped in and converted only on
 * success, so a failed read leaves the previous results intact. Creation failures are printed and
 * leave a null handle.
 */
#include "varnel/vulkan_query_pool.h"

#include <cstdio>

#include "varnel/vulkan_buffer.h"
#include "varnel/vulkan_device.h"
#include "varnel/vulkan_translate.h"

namespace varnel {

// The period, in nanoseconds per tick, becomes a fixed-point factor with 16 fractional bits, cut
// off below that: 1.0 gives 65536 and 2.5 gives 163840.
uint64_t timestampFactor(float timestampPeriod) {
    return static_cast<uint64_t>(double(timestampPeriod) * 65536.0);
}

void convertTimestamps(uint64_t* values, size_t count, float timestampPeriod) {
    const uint64_t factor = timestampFactor(timestampPeriod);
    for (size_t i = 0; i < count; i++) {
        // The product needs 128 bits: even with a period of 1.0, a tick count of 2^48 would
        // overflow 64. For 1000 ticks at 2.5 ns, 1000 * 163840 >> 16 gives 2500; fractions of a
        // nanosecond are dropped.
        const unsigned __int128 product = static_cast<unsigned __int128>(values[i]) * factor;
        values[i] = static_cast<uint64_t>(product >> 16);
    }
}

VulkanQueryPool::VulkanQueryPool(VulkanDevice* device, uint32_t queryCount) : device(device) {
    // Vulkan has no empty query pools: a pool of no queries has no handle and reads nothing.
    if (queryCount == 0) {
        return;
    }
    VkQueryPoolCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO;
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = queryCount;
    const VkResult result = vkCreateQueryPool(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateQueryPool failed with error code 0x%X.\n", static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
        return;
    }
    // Sized only after creation succeeded, so an empty results array also marks a pool without a
    // handle, and queryResults relies on that.
    results.assign(queryCount, 0);
    pending.assign(queryCount, 0);
}

VulkanQueryPool::~VulkanQueryPool() {
    // Vulkan ignores a null handle here, so an empty pool needs no check.
    vkDestroyQueryPool(device->vk, vk, nullptr);
}

void VulkanQueryPool::queryResults() {
    if (results.empty()) {
        return;
    }
    // Without the wait flag the call does not block. If a query is not available yet it returns
    // VK_NOT_READY, which is handled below like an error.
    const VkResult result = vkGetQueryPoolResults(device->vk, vk, 0, static_cast<uint32_t>(results.size()),
                                                  results.size() * sizeof(uint64_t), pending.data(),
                                                  sizeof(uint64_t), VK_QUERY_RESULT_64_BIT);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkGetQueryPoolResults failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        return;
    }
    // The swap exchanges the storage, so a pointer obtained from getResults earlier now refers to
    // the spare array. Fetch it again after each read.
    results.swap(pending);
    convertTimestamps(results.data(), results.size(),
                      device->physicalDeviceProperties.limits.timestampPeriod);
}

const uint64_t* VulkanQueryPool::getResults() const {
    return results.data();
}

uint32_t VulkanQueryPool::getCount() const {
    return static_cast<uint32_t>(results.size());
}

VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice* device,
                                                         const RenderAccelerationStructureDesc& desc)
    : device(device), type(desc.type) {
    VkAccelerationStructureCreateInfoKHR info = {};
    info.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR;
    // The structure lives inside the caller's buffer, which is not owned here and must outlast it.
    // Vulkan requires the offset to be a multiple of 256.
    info.buffer =
        desc.buffer.ref != nullptr ? static_cast<const VulkanBuffer*>(desc.buffer.ref)->vk : VK_NULL_HANDLE;
    info.offset = desc.buffer.offset;
    info.size = desc.size;
    info.type = toVulkanAccelerationStructureType(desc.type);
    // A device without the extension has no such objects: the call fails as a driver would.
    const bool available =
        device->enabledExtensions.count(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME) != 0 &&
        vkCreateAccelerationStructureKHR != nullptr;
    const VkResult result = available ? vkCreateAccelerationStructureKHR(device->vk, &info, nullptr, &vk)
                                      : VK_ERROR_EXTENSION_NOT_PRESENT;
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateAccelerationStructureKHR failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
    }
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    // The check also keeps the extension's destroy function from being called on a device that
    // lacks it.
    if (vk != VK_NULL_HANDLE) {
        vkDestroyAccelerationStructureKHR(device->vk, vk, nullptr);
    }
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
    return std::make_unique<VulkanQueryPool>(this, queryCount);
}

std::unique_ptr<RenderAccelerationStructure>
VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

} // namespace varnel
