// The decisions the Vulkan device makes while it is created, as pure functions over what
// the driver reports: physical-device choice, extension sets, queue families, memory.
#pragma once

#include <volk.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varnel {

// Score of a physical-device type: discrete 4, integrated 3, virtual 2, CPU 1, other 0.
uint32_t vulkanDeviceTypeScore(VkPhysicalDeviceType type);
// True for the five Vulkan device types (other to CPU).
bool isKnownVulkanDeviceType(VkPhysicalDeviceType type);

struct VulkanDeviceCandidate {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
};

// Index of the device to use, or -1 when none can be taken. A device is taken when it
// scores higher than the best so far or when its name equals `preferredName` exactly; a
// name match ends the search. Ties keep the earlier device; type OTHER scores 0 and so is
// only ever taken by name.
int chooseVulkanDevice(const std::vector<VulkanDeviceCandidate>& candidates,
                       const std::string& preferredName);

struct VulkanExtensionCheck {
    std::vector<std::string> missing;         // required names not offered, in required order
    std::vector<std::string> enabledOptional; // optional names offered, in optional order
};

VulkanExtensionCheck checkVulkanExtensions(const std::vector<std::string>& required,
                                           const std::vector<std::string>& optional,
                                           const std::vector<std::string>& offered);

// Queue-family index for DIRECT, COMPUTE and COPY (in that order).
using VulkanQueueFamilyChoice = std::array<uint32_t, 3>;
constexpr uint32_t VulkanQueueTypeDirect = 0;
constexpr uint32_t VulkanQueueTypeCompute = 1;
constexpr uint32_t VulkanQueueTypeCopy = 2;

// DIRECT takes a family with graphics, compute and transfer; COMPUTE one with compute and
// transfer; COPY one with transfer. Each prefers the fewest capability bits, then more
// queues, then a family not yet used by an earlier type; with no eligible family, family 0.
VulkanQueueFamilyChoice chooseVulkanQueueFamilies(const std::vector<VkQueueFamilyProperties>& families);

// Queues requested from a family: min(queue count, 4).
constexpr uint32_t VulkanMaxQueuesPerFamily = 4;
uint32_t vulkanQueueRequestCount(const VkQueueFamilyProperties& family);

// Size of the largest heap with the device-local flag, 0 when there is none.
uint64_t largestDeviceLocalHeap(const VkPhysicalDeviceMemoryProperties& memory);
// The renderer prefers 16-bit colour targets with more than 512 MiB of device-local memory.
constexpr uint64_t VulkanPreferHDRThreshold = 0x20000000ull;
constexpr bool vulkanPrefersHDR(uint64_t largestDeviceLocalHeapSize) {
    return largestDeviceLocalHeapSize > VulkanPreferHDRThreshold;
}

} // namespace varnel
