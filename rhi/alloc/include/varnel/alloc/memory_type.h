#pragma once

// Memory-type choice of the device-memory allocator. Pure functions over a
// VkPhysicalDeviceMemoryProperties table: nothing here needs a device.

#include <volk.h>

#include <cstdint>

namespace varnel::alloc {

// Bits of AllocationCreateInfo::flags.
enum AllocationFlag : uint32_t {
    AllocationFlag_NONE = 0,
    // The allocation gets a VkDeviceMemory of its own.
    AllocationFlag_DEDICATED = 1u << 0,
    // The host writes the memory front to back and never reads it (staging, uploads).
    // Implies host-visible memory.
    AllocationFlag_HOST_ACCESS_SEQUENTIAL_WRITE = 1u << 1,
    // The host reads and writes the memory in any order (readback). Implies host-visible
    // memory and prefers cached memory.
    AllocationFlag_HOST_ACCESS_RANDOM = 1u << 2,
    // Map the allocation at creation and keep it mapped until it is freed (only when the
    // chosen memory type is host-visible). Counts as one map reference.
    AllocationFlag_MAPPED = 1u << 3,
};
using AllocationFlags = uint32_t;

class Pool;

// What a caller asks of an allocation.
struct AllocationCreateInfo {
    AllocationFlags flags = AllocationFlag_NONE;
    // Memory types that lack any of these flags are never chosen.
    VkMemoryPropertyFlags requiredFlags = 0;
    // Among the allowed types, those with more of these flags win.
    VkMemoryPropertyFlags preferredFlags = 0;
    // Allowed memory types (bit i = type i); 0 means all.
    uint32_t memoryTypeBits = 0;
    // Take the memory from this pool instead of the allocator's default blocks.
    Pool* pool = nullptr;
    // Smallest alignment of the allocation's offset, on top of the resource's own.
    VkDeviceSize minAlignment = 0;
};

// Chooses the memory type for a request among the types in typeBits (0 = all).
// Host-access flags imply host-visible memory; without them device-local memory that is
// not host-visible is preferred. Protected, lazily allocated and AMD device-coherent types
// are taken only when the required flags ask for them. Ties go to the lowest index.
// Returns VK_SUCCESS and the index, or VK_ERROR_FEATURE_NOT_PRESENT when no type fits.
VkResult findMemoryTypeIndex(const VkPhysicalDeviceMemoryProperties& properties, uint32_t typeBits,
                             const AllocationCreateInfo& info, uint32_t* typeIndex);

// The request a buffer of the given heap type makes (0 unspecified, 1 default, 2 upload,
// 3 readback, 4 GPU upload); committed adds a dedicated allocation.
AllocationCreateInfo bufferAllocationRequest(uint32_t heapType, bool committed);

// The transfer usage a buffer of the given heap type gets on top of its own usage.
VkBufferUsageFlags heapTypeTransferUsage(uint32_t heapType);

// The request of a texture: device-local memory preferred; committed adds a dedicated allocation.
AllocationCreateInfo textureAllocationRequest(bool committed);

// The request a pool of the given heap type chooses its memory type with.
AllocationCreateInfo poolAllocationRequest(uint32_t heapType);

} // namespace varnel::alloc
