#pragma once

// Bookkeeping of one memory block: which byte ranges are taken. Pure logic, no device.

#include <volk.h>

#include <cstdint>
#include <memory>

namespace varnel::alloc {

// What a range holds, for bufferImageGranularity: linear resources (buffers, linear images)
// and optimal-tiling images must not share a granularity page. Unknown conflicts with both.
enum class ResourceKind : uint8_t {
    Unknown,
    Buffer,
    ImageLinear,
    ImageOptimal,
};

// True when two neighbouring ranges of these kinds must not share a granularity page.
bool kindsConflict(ResourceKind a, ResourceKind b);

class BlockMetadata {
public:
    BlockMetadata(VkDeviceSize size, VkDeviceSize granularity)
        : size_(size), granularity_(granularity ? granularity : 1) {}
    virtual ~BlockMetadata() = default;
    BlockMetadata(const BlockMetadata&) = delete;
    BlockMetadata& operator=(const BlockMetadata&) = delete;

    // Identifies an allocation for freeHandle; meaningful only to the metadata that made it.
    using Handle = uint64_t;

    // Takes size bytes at an offset that is a multiple of alignment (0 means 1).
    // Returns false when the block has no room for it.
    virtual bool allocate(VkDeviceSize size, VkDeviceSize alignment, ResourceKind kind, VkDeviceSize* offset,
                          Handle* handle = nullptr) = 0;
    // Gives back the range that starts at offset. Unknown offsets are ignored (returns false).
    // The general metadata searches the block for it: the allocator frees by handle.
    virtual bool free(VkDeviceSize offset) = 0;
    // Gives back the range allocate() returned this handle for, in constant time.
    virtual bool freeHandle(Handle handle) = 0;
    // Checks the internal invariants (for tests and debug builds).
    virtual bool validate() const = 0;

    VkDeviceSize size() const { return size_; }
    VkDeviceSize granularity() const { return granularity_; }
    VkDeviceSize usedBytes() const { return usedBytes_; }
    uint32_t allocationCount() const { return allocationCount_; }
    bool empty() const { return allocationCount_ == 0; }

protected:
    VkDeviceSize size_;
    VkDeviceSize granularity_;
    VkDeviceSize usedBytes_ = 0;
    uint32_t allocationCount_ = 0;
};

// General purpose: good fit from segregated size classes, neighbours merged on free.
std::unique_ptr<BlockMetadata> makeGeneralMetadata(VkDeviceSize size, VkDeviceSize granularity);

// Linear: allocations go after the last one; freed ranges come back only from either end, so
// the block works as a stack (free the newest first) or as a ring (free the oldest first,
// new allocations wrap around to the start).
std::unique_ptr<BlockMetadata> makeLinearMetadata(VkDeviceSize size, VkDeviceSize granularity);

constexpr VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

constexpr VkDeviceSize alignDown(VkDeviceSize value, VkDeviceSize alignment) {
    return alignment <= 1 ? value : value / alignment * alignment;
}

} // namespace varnel::alloc
