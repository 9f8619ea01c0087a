#pragma once

// Device-memory allocator of the Vulkan back end.
//
// Small resources are placed in large VkDeviceMemory blocks (one list of blocks per memory
// type, or per custom pool); large ones, and those that ask for it, get memory of their own.
// All Vulkan calls go through a volk device table, so a table of stand-in functions lets the
// whole allocator run without a device. Every operation may be called from any thread.
//
// A buffer of one of the hardware interface's heap types:
//
//     VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
//     info.size = size;
//     info.usage = usageFromFlags | heapTypeTransferUsage(heapType);
//     AllocationCreateInfo request = bufferAllocationRequest(heapType, committed);
//     request.pool = pool;                       // or null: the allocator's default blocks
//     VkResult r = allocator.createBuffer(info, request, &buffer, &allocation, &allocationInfo);
//     ...
//     allocator.mapMemory(allocation, &data);    // reference counted; one unmapMemory each
//     allocator.destroyBuffer(buffer, allocation);

#include <volk.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "varnel/alloc/block_metadata.h"
#include "varnel/alloc/memory_type.h"

namespace varnel::alloc {

enum AllocatorFlag : uint32_t {
    AllocatorFlag_NONE = 0,
    // Buffers may ask for their device address: every VkDeviceMemory is allocated with
    // VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT.
    AllocatorFlag_BUFFER_DEVICE_ADDRESS = 1u << 0,
};
using AllocatorFlags = uint32_t;

struct AllocatorCreateInfo {
    AllocatorFlags flags = AllocatorFlag_NONE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    // Device functions. Null: loaded from the device with volkLoadDeviceTable (volk must be
    // initialised). The table is copied.
    const VolkDeviceTable* functions = nullptr;
    // Null: queried from the physical device (volk's instance functions must be loaded).
    const VkPhysicalDeviceMemoryProperties* memoryProperties = nullptr;
    // 0: the physical device's limits. (With memoryProperties given and no physical device, 0 means 1.)
    VkDeviceSize bufferImageGranularity = 0;
    VkDeviceSize nonCoherentAtomSize = 0;
    // Largest single VkDeviceMemory (0: no limit beyond the heap size).
    VkDeviceSize maxMemoryAllocationSize = 0;
    // Size of a full default block (0: 32 MiB, or an eighth of heaps of 1 GiB or less).
    VkDeviceSize preferredBlockSize = 0;
};

struct PoolCreateInfo {
    uint32_t memoryTypeIndex = 0;
    // 0: the allocator's block size for that memory type.
    VkDeviceSize blockSize = 0;
    // Blocks allocated at creation and kept for the pool's life.
    uint32_t minBlockCount = 0;
    // The most blocks the pool may have (0: no limit).
    uint32_t maxBlockCount = 0;
    // Linear placement (stack or ring order) instead of best fit.
    bool linear = false;
};

class Pool;
struct Allocation;
class Block;
class BlockList;

struct AllocationInfo {
    uint32_t memoryType = 0;
    VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    // Non-null while the allocation holds a map reference (MAPPED, or mapMemory calls).
    void* mappedData = nullptr;
    bool dedicated = false;
};

struct Statistics {
    uint32_t blockCount = 0; // VkDeviceMemory objects, dedicated ones included
    uint32_t allocationCount = 0;
    uint32_t dedicatedCount = 0;      // allocations with memory of their own
    VkDeviceSize blockBytes = 0;      // bytes of all those VkDeviceMemory objects
    VkDeviceSize allocationBytes = 0; // bytes handed out to allocations
    VkDeviceSize dedicatedBytes = 0;

    VkDeviceSize unusedBytes() const { return blockBytes - allocationBytes; }
    void add(const Statistics& other);
};

struct TotalStatistics {
    std::array<Statistics, VK_MAX_MEMORY_TYPES> memoryType{};
    std::array<Statistics, VK_MAX_MEMORY_HEAPS> memoryHeap{};
    Statistics total;
};

class Allocator {
public:
    // Returns null when the create info lacks a device or its memory properties; the reason
    // goes to standard error.
    static std::unique_ptr<Allocator> create(const AllocatorCreateInfo& info);
    // Frees all memory. Allocations still alive at this point are reported on standard error and
    // must not be used (nor freed) afterwards.
    ~Allocator();
    Allocator(const Allocator&) = delete;
    Allocator& operator=(const Allocator&) = delete;

    const VkPhysicalDeviceMemoryProperties& memoryProperties() const { return memoryProperties_; }
    const VolkDeviceTable& functions() const { return fn_; }
    VkDevice device() const { return device_; }
    // Size of a full default block of a memory type; larger requests get memory of their own
    // when they exceed half of it.
    VkDeviceSize preferredBlockSize(uint32_t memoryType) const;

    VkResult findMemoryTypeIndex(uint32_t typeBits, const AllocationCreateInfo& info,
                                 uint32_t* typeIndex) const;
    // The same, limited to the types a buffer / image of this description may use (a temporary
    // resource is created to ask the driver). For pools that hold one kind of resource.
    VkResult findMemoryTypeIndexForBufferInfo(const VkBufferCreateInfo& bufferInfo,
                                              const AllocationCreateInfo& info, uint32_t* typeIndex) const;
    VkResult findMemoryTypeIndexForImageInfo(const VkImageCreateInfo& imageInfo,
                                             const AllocationCreateInfo& info, uint32_t* typeIndex) const;

    // Raw memory for a resource whose requirements the caller already has.
    VkResult allocateMemory(const VkMemoryRequirements& requirements, const AllocationCreateInfo& info,
                            ResourceKind kind, Allocation** allocation,
                            AllocationInfo* allocationInfo = nullptr);
    VkResult allocateMemoryForBuffer(VkBuffer buffer, const AllocationCreateInfo& info,
                                     Allocation** allocation, AllocationInfo* allocationInfo = nullptr);
    VkResult allocateMemoryForImage(VkImage image, VkImageTiling tiling, const AllocationCreateInfo& info,
                                    Allocation** allocation, AllocationInfo* allocationInfo = nullptr);
    // Null is ignored.
    void freeMemory(Allocation* allocation);

    // Creates the buffer, allocates its memory and binds it. On failure nothing is left
    // behind, *buffer and *allocation are null and the Vulkan result is returned.
    VkResult createBuffer(const VkBufferCreateInfo& bufferInfo, const AllocationCreateInfo& info,
                          VkBuffer* buffer, Allocation** allocation,
                          AllocationInfo* allocationInfo = nullptr);
    // Destroys the buffer and frees its memory; either may be null.
    void destroyBuffer(VkBuffer buffer, Allocation* allocation);
    VkResult createImage(const VkImageCreateInfo& imageInfo, const AllocationCreateInfo& info, VkImage* image,
                         Allocation** allocation, AllocationInfo* allocationInfo = nullptr);
    void destroyImage(VkImage image, Allocation* allocation);

    // Maps the allocation's memory and returns a pointer to its first byte. Reference
    // counted: mapping twice returns the same pointer and needs two unmaps. The VkDeviceMemory
    // underneath is mapped once, whole, however many allocations in it are mapped.
    VkResult mapMemory(Allocation* allocation, void** data);
    void unmapMemory(Allocation* allocation);
    // Flush host writes / invalidate for host reads; no-ops on host-coherent memory.
    // size VK_WHOLE_SIZE means up to the end of the allocation.
    VkResult flushAllocation(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size);
    VkResult invalidateAllocation(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size);

    AllocationInfo getAllocationInfo(const Allocation* allocation) const;

    // Returns null and VK_ERROR_* in *result when the pool cannot be made.
    Pool* createPool(const PoolCreateInfo& info, VkResult* result = nullptr);
    // Frees the pool's blocks. When allocations of the pool are still alive, the pool goes
    // away when the last of them is freed. Null is ignored.
    void destroyPool(Pool* pool);
    Statistics poolStatistics(const Pool* pool) const;

    TotalStatistics calculateStatistics() const;

private:
    explicit Allocator(const AllocatorCreateInfo& info);
    friend class BlockList;
    friend class Pool;

    VkResult allocateInternal(const VkMemoryRequirements& requirements, bool requiresDedicated,
                              bool prefersDedicated, VkBuffer dedicatedBuffer, VkImage dedicatedImage,
                              const AllocationCreateInfo& info, ResourceKind kind, Allocation** allocation);
    VkResult allocateOfType(uint32_t memoryType, const VkMemoryRequirements& requirements,
                            VkDeviceSize alignment, bool dedicated, bool dedicatedOnly,
                            VkBuffer dedicatedBuffer, VkImage dedicatedImage, BlockList& list,
                            ResourceKind kind, Allocation** allocation);
    VkResult allocateDedicated(uint32_t memoryType, VkDeviceSize size, VkBuffer dedicatedBuffer,
                               VkImage dedicatedImage, Allocation** allocation);
    VkResult allocateDeviceMemory(uint32_t memoryType, VkDeviceSize size, VkBuffer dedicatedBuffer,
                                  VkImage dedicatedImage, VkDeviceMemory* memory);
    void releaseDeviceMemory(VkDeviceMemory memory);
    VkResult flushOrInvalidate(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size, bool flush);
    VkResult finishAllocation(Allocation* allocation, const AllocationCreateInfo& info,
                              AllocationInfo* allocationInfo);
    void releasePoolReference(Pool* pool);

    VkDevice device_ = VK_NULL_HANDLE;
    VolkDeviceTable fn_{};
    VkPhysicalDeviceMemoryProperties memoryProperties_{};
    AllocatorFlags flags_ = 0;
    VkDeviceSize granularity_ = 1;
    VkDeviceSize nonCoherentAtomSize_ = 1;
    VkDeviceSize maxMemoryAllocationSize_ = 0;
    std::array<VkDeviceSize, VK_MAX_MEMORY_TYPES> preferredBlockSize_{};
    std::array<std::unique_ptr<BlockList>, VK_MAX_MEMORY_TYPES> defaultLists_;

    // Dedicated allocations: their statistics per memory type, and a list of all of them.
    mutable std::mutex dedicatedMutex_;
    std::array<Statistics, VK_MAX_MEMORY_TYPES> dedicatedStats_{};
    Allocation* dedicatedHead_ = nullptr;

    mutable std::mutex poolsMutex_;
    std::vector<Pool*> pools_;
};

} // namespace varnel::alloc
