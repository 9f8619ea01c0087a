// Vulkan timestamp query pools and acceleration structures.
#pragma once

#include <volk.h>

#include <vector>

#include "varnel/render_interface.h"

namespace varnel {

class VulkanDevice;

// Ticks to nanoseconds: F = trunc(period x 65536.0) in double precision; each value becomes
// (value x F) >> 16, the product formed at 128-bit width and the result kept to 64 bits.
uint64_t timestampFactor(float timestampPeriod);
void convertTimestamps(uint64_t* values, size_t count, float timestampPeriod);

class VulkanQueryPool : public RenderQueryPool {
public:
    VulkanDevice* device = nullptr;
    std::vector<uint64_t> results; // one per query; empty when creation failed
    VkQueryPool vk = VK_NULL_HANDLE;

    VulkanQueryPool(VulkanDevice* device, uint32_t queryCount);
    ~VulkanQueryPool() override;
    VulkanQueryPool(const VulkanQueryPool&) = delete;
    VulkanQueryPool& operator=(const VulkanQueryPool&) = delete;

    // Reads every query without waiting; on anything but success (VK_NOT_READY included) the
    // error line is printed and the previous values stay.
    void queryResults() override;
    const uint64_t* getResults() const override;
    uint32_t getCount() const override;

private:
    std::vector<uint64_t> pending; // what the device answered, before it is accepted
};

class VulkanAccelerationStructure : public RenderAccelerationStructure {
public:
    VkAccelerationStructureKHR vk = VK_NULL_HANDLE; // null when creation failed
    VulkanDevice* device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType_UNKNOWN;

    VulkanAccelerationStructure(VulkanDevice* device, const RenderAccelerationStructureDesc& desc);
    ~VulkanAccelerationStructure() override;
    VulkanAccelerationStructure(const VulkanAccelerationStructure&) = delete;
    VulkanAccelerationStructure& operator=(const VulkanAccelerationStructure&) = delete;
};

} // namespace varnel
