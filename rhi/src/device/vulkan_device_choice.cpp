/*
 * Holds the decisions made while a Vulkan device is set up, as functions that work on plain data
 * and call no Vulkan entry points. The device code gathers properties from the driver, passes them
 * in, and acts on the index, extension lists, queue families or sizes that come back. Nothing is
 * kept between calls, so the same input gives the same answer. The extension check also serves
 * instance creation.
 */
#include "varnel/vulkan_device_choice.h"

#include <algorithm>
#include <bit>
#include <unordered_set>

namespace varnel {

// Ranks device types for chooseVulkanDevice. A score of 0 can never win on score, because the
// search starts at 0 and wants a higher value.
uint32_t vulkanDeviceTypeScore(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return 1;
    default:
        return 0;
    }
}

// Relies on the Vulkan enum running without gaps from OTHER (0) to CPU (4).
bool isKnownVulkanDeviceType(VkPhysicalDeviceType type) {
    return type >= VK_PHYSICAL_DEVICE_TYPE_OTHER && type <= VK_PHYSICAL_DEVICE_TYPE_CPU;
}

// Returns an index into candidates, or -1 if none qualifies. An unknown preferred name is not an
// error: the best score then decides.
int chooseVulkanDevice(const std::vector<VulkanDeviceCandidate>& candidates,
                       const std::string& preferredName) {
    int chosen = -1;
    uint32_t bestScore = 0;
    for (size_t i = 0; i < candidates.size(); i++) {
        const VulkanDeviceCandidate& candidate = candidates[i];
        if (!isKnownVulkanDeviceType(candidate.type)) {
            continue;
        }
        const uint32_t score = vulkanDeviceTypeScore(candidate.type);
        const bool matches = !preferredName.empty() && candidate.name == preferredName;
        // The comparison is strict, so the first of several equal devices wins: integrated,
        // discrete, discrete scores 3, 4, 4 and yields index 1. A name match wins whatever its
        // score.
        if (score > bestScore || matches) {
            chosen = static_cast<int>(i);
            bestScore = score;
        }
        // Stops here so that a later device with a higher score cannot displace the named one.
        if (matches) {
            break;
        }
    }
    return chosen;
}

// Splits the wanted names by whether they are offered. Both result lists keep the order of their
// input.
VulkanExtensionCheck checkVulkanExtensions(const std::vector<std::string>& required,
                                           const std::vector<std::string>& optional,
                                           const std::vector<std::string>& offered) {
    const std::unordered_set<std::string> offeredSet(offered.begin(), offered.end());
    VulkanExtensionCheck check;
    for (const std::string& name : required) {
        // The second test reports a name once even if the required list repeats it.
        if (!offeredSet.count(name) &&
            std::find(check.missing.begin(), check.missing.end(), name) == check.missing.end()) {
            check.missing.push_back(name);
        }
    }
    for (const std::string& name : optional) {
        if (offeredSet.count(name)) {
            check.enabledOptional.push_back(name);
        }
    }
    return check;
}

// Picks for each queue type the family with the fewest capability bits that still covers its
// needs, which favours dedicated families. Given graphics+compute+transfer, compute+transfer and
// transfer alone, the result is {0, 1, 2}; a single full family gives {0, 0, 0}.
VulkanQueueFamilyChoice chooseVulkanQueueFamilies(const std::vector<VkQueueFamilyProperties>& families) {
    // The row order must match the queue type indices with which VulkanDevice::queueFamilyFor
    // reads the result.
    constexpr VkQueueFlags needs[3] = {
        VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT, // DIRECT
        VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT,                         // COMPUTE
        VK_QUEUE_TRANSFER_BIT,                                                // COPY
    };
    VulkanQueueFamilyChoice choice = {0, 0, 0};
    // Never empty, because used[best] is written even when there are no families and best is still
    // 0.
    std::vector<bool> used(std::max<size_t>(families.size(), 1), false);
    for (uint32_t t = 0; t < 3; t++) {
        uint32_t best = 0;
        uint32_t bestFlagCount = 32;
        uint32_t bestQueueCount = 0;
        for (uint32_t i = 0; i < families.size(); i++) {
            const VkQueueFamilyProperties& family = families[i];
            if ((family.queueFlags & needs[t]) != needs[t]) {
                continue;
            }
            const uint32_t flagCount = static_cast<uint32_t>(std::popcount(family.queueFlags));
            bool replace = false;
            if (flagCount < bestFlagCount) {
                replace = true;
            } else if (flagCount == bestFlagCount) {
                // Among equally specialised families, more queues win, and so does a family not
                // yet taken over one that is. Two identical families give {0, 1, 0}: compute moves
                // to the free family 1, and copy, finding both taken, stays with 0.
                replace = family.queueCount > bestQueueCount || (used[best] && !used[i]);
            }
            if (replace) {
                best = i;
                bestFlagCount = flagCount;
                bestQueueCount = family.queueCount;
            }
        }
        used[best] = true;
        choice[t] = best;
    }
    return choice;
}

// Asking for more queues than a family has is invalid in Vulkan, hence the minimum. The cap also
// bounds the priorities array in createLogicalDevice.
uint32_t vulkanQueueRequestCount(const VkQueueFamilyProperties& family) {
    return std::min(family.queueCount, VulkanMaxQueuesPerFamily);
}

// Takes the largest heap, not the sum: device-local heaps of 8 GiB and 256 MiB give 8 GiB. Without
// a device-local heap the result is 0.
uint64_t largestDeviceLocalHeap(const VkPhysicalDeviceMemoryProperties& memory) {
    uint64_t largest = 0;
    for (uint32_t i = 0; i < memory.memoryHeapCount && i < VK_MAX_MEMORY_HEAPS; i++) {
        if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
            largest = std::max<uint64_t>(largest, memory.memoryHeaps[i].size);
        }
    }
    return largest;
}

} // namespace varnel
