/*
 * Picks a Vulkan memory type for an allocation request and builds such requests from numeric heap
 * types. The request builders fill in flags; findMemoryTypeIndex turns those flags into required,
 * preferred and unwanted property masks, drops the types that fail a hard test and takes the
 * cheapest of the rest. The transfer usage function answers for the same heap type numbers. No
 * state is kept between calls, so the functions can be used in any order.
 */
#include "varnel/alloc/memory_type.h"

#include <bit>
#include <climits>

namespace varnel::alloc {

namespace {

// Types with these flags need a feature or a special use; they are taken only on request.
constexpr VkMemoryPropertyFlags kOnlyWhenRequired =
    VK_MEMORY_PROPERTY_PROTECTED_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT |
    VK_MEMORY_PROPERTY_DEVICE_COHERENT_BIT_AMD | VK_MEMORY_PROPERTY_DEVICE_UNCACHED_BIT_AMD;

} // namespace

// Writes typeIndex on success alone, so a caller must check the result before reading it.
VkResult findMemoryTypeIndex(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                             const AllocationCreateInfo& info, uint32_t* typeIndex) {
    // Zero means no restriction here. A mask that becomes zero in the AND below stays zero:
    // typeBits 3 with memoryTypeBits 4 leaves no candidate and the search fails.
    if (typeBits == 0) {
        typeBits = UINT32_MAX;
    }
    if (info.memoryTypeBits != 0) {
        typeBits &= info.memoryTypeBits;
    }

    VkMemoryPropertyFlags required = info.requiredFlags;
    VkMemoryPropertyFlags preferred = info.preferredFlags;
    VkMemoryPropertyFlags notPreferred = 0;
    // Taken before the masks are extended, so the tests below see what the caller asked for and
    // not what this function added.
    const VkMemoryPropertyFlags asked = required | preferred;
    const bool hostAccess =
        (info.flags & (AllocationFlag_HOST_ACCESS_SEQUENTIAL_WRITE | AllocationFlag_HOST_ACCESS_RANDOM)) != 0;
    if (hostAccess) {
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        // Host-accessed memory belongs in system memory unless the caller asks for device-local
        // memory: the small host-visible window into video memory is kept for those who do.
        if (!(asked & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT)) {
            notPreferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        }
        if (info.flags & AllocationFlag_HOST_ACCESS_RANDOM) {
            // Reads through uncached memory are very slow.
            preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        } else if (!(asked & VK_MEMORY_PROPERTY_HOST_CACHED_BIT)) {
            // Write-combined memory is the better target for sequential writes.
            notPreferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        }
    } else {
        preferred |= VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        if (!(asked & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
            notPreferred |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        }
    }
    notPreferred &= ~required;
    preferred &= ~notPreferred;

    uint32_t best = UINT32_MAX;
    int bestCost = INT_MAX;
    // The second bound keeps both the array index and the shift by i in range.
    for (uint32_t i = 0; i < properties.memoryTypeCount && i < VK_MAX_MEMORY_TYPES; ++i) {
        if (!(typeBits & (1u << i))) {
            continue;
        }
        const VkMemoryPropertyFlags flags = properties.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) {
            continue;
        }
        // Preferring one of these flags is not enough; it must be in the required mask.
        if (flags & kOnlyWhenRequired & ~required) {
            continue;
        }
        const uint32_t heap = properties.memoryTypes[i].heapIndex;
        if (heap >= properties.memoryHeapCount || properties.memoryHeaps[heap].size == 0) {
            continue;
        }
        // One point for each wanted flag that is missing and each unwanted flag that is present.
        // For an upload request, a type that is host-visible and coherent costs 0, while one that
        // is also device-local costs 1.
        const int cost = std::popcount(preferred & ~flags) + std::popcount(flags & notPreferred);
        // Strictly less, so on a tie the lowest index wins.
        if (cost < bestCost) {
            bestCost = cost;
            best = i;
        }
    }
    if (best == UINT32_MAX) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    *typeIndex = best;
    return VK_SUCCESS;
}

AllocationCreateInfo bufferAllocationRequest(uint32_t heapType, bool committed) {
    AllocationCreateInfo info;
    switch (heapType) {
    case 1: // default
        info.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case 2: // upload
        info.flags = AllocationFlag_HOST_ACCESS_SEQUENTIAL_WRITE;
        break;
    case 3: // readback
        info.flags = AllocationFlag_HOST_ACCESS_RANDOM;
        break;
    case 4: // GPU upload: host-written memory the GPU reads at full speed
        info.flags = AllocationFlag_HOST_ACCESS_SEQUENTIAL_WRITE;
        // Required and not just preferred: the search fails instead of falling back to system
        // memory.
        info.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        break;
    default:
        break;
    }
    if (committed) {
        // Or-ed in, so the host access flags set above survive.
        info.flags |= AllocationFlag_DEDICATED;
    }
    return info;
}

VkBufferUsageFlags heapTypeTransferUsage(uint32_t heapType) {
    switch (heapType) {
    case 1:
    case 4:
        return VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    case 2:
        return VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    case 3:
        return VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    default:
        return 0;
    }
}

AllocationCreateInfo textureAllocationRequest(bool committed) {
    AllocationCreateInfo info;
    // Only a preference, so a texture can still land in another type when no device-local one
    // fits.
    info.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    if (committed) {
        info.flags |= AllocationFlag_DEDICATED;
    }
    return info;
}

AllocationCreateInfo poolAllocationRequest(uint32_t heapType) {
    AllocationCreateInfo info;
    switch (heapType) {
    case 1:
        info.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case 2:
        info.flags = AllocationFlag_HOST_ACCESS_SEQUENTIAL_WRITE;
        break;
    case 3:
        info.flags = AllocationFlag_HOST_ACCESS_RANDOM;
        break;
    default:
        break;
    }
    return info;
}

} // namespace varnel::alloc
