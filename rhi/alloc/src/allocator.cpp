/*
 * Hands out device memory to buffers, images and raw requests, carving most of it from shared
 * blocks and giving some requests a memory object of their own. A request passes through
 * allocateInternal, which picks a memory type, and allocateOfType, which tries dedicated memory or
 * a BlockList; finishAllocation then maps it if asked and fills in the caller's info. A BlockList
 * guards its blocks with its own mutex and leaves placement inside a block to BlockMetadata, while
 * map references are counted per Block under that block's mapMutex. Pools wrap a BlockList with
 * fixed limits and stay alive until their last allocation is freed. Freeing runs backwards: map
 * references first, then the range or the memory object, then the pool reference.
 */
#include "varnel/alloc/allocator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace varnel::alloc {

namespace {

// 32 MiB, the default block size on heaps larger than kSmallHeapLimit when the creator gives no
// preferred size.
constexpr VkDeviceSize kLargeHeapBlockSize = 32ull << 20;
// 1 GiB. Heaps up to this size get blocks of an eighth of the heap instead, so a 256 MiB heap uses
// 32 MiB blocks.
constexpr VkDeviceSize kSmallHeapLimit = 1ull << 30;
// A new default block starts at most this many halvings below the full block size, so that a
// program with little memory in a type does not pay for a full block.
constexpr int kBlockSizeSteps = 3;

} // namespace

// The block lists' lock: its critical sections are short (a tree lookup or two), so a waiting
// thread first spins briefly instead of going to sleep in the kernel at once.
class SpinThenBlockMutex {
public:
    // Tries the mutex 128 times before falling back to a blocking lock. With lock, try_lock and
    // unlock the class meets the standard Lockable requirements, so std::lock_guard works on it
    // unchanged.
    void lock() {
        for (int i = 0; i < 128; ++i) {
            if (mutex_.try_lock()) {
                return;
            }
#if defined(__x86_64__) || defined(__i386__)
            // Tells an x86 processor that this is a spin loop, which saves power and leaves more
            // of the core to a sibling hardware thread. Other architectures simply retry.
            __builtin_ia32_pause();
#endif
        }
        mutex_.lock();
    }
    bool try_lock() {
        return mutex_.try_lock();
    }
    void unlock() {
        mutex_.unlock();
    }

private:
    std::mutex mutex_;
};

// One VkDeviceMemory: a block shared by many allocations, or the memory of one dedicated
// allocation (no metadata).
class Block {
public:
    // The Block object does not free this handle when it is destroyed: whoever deletes a Block has
    // to pass the memory to releaseDeviceMemory first.
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint32_t memoryType = 0;
    // Null for dedicated memory, so code that goes through a block's metadata must know that the
    // block belongs to a BlockList.
    std::unique_ptr<BlockMetadata> metadata;

    // Guards mapCount and mapped, and also serialises Vulkan calls that need external
    // synchronisation on this memory object, such as map, unmap and bind. Mutable so that it can
    // be locked through the const Block pointer in flushOrInvalidate.
    mutable std::mutex mapMutex;
    // Vulkan does not allow a memory object to be mapped twice at once, so allocations sharing a
    // block share one mapping. The first reference maps it and the last one unmaps it.
    uint32_t mapCount = 0; // map references of all allocations in the block
    // Host address of byte 0 of the block, not of an allocation; users add their allocation's
    // offset. Meaningful while mapCount is above zero.
    void* mapped = nullptr;
};

// The object behind the pointer callers hold. It refers to its block without owning it when the
// block sits in a list; a dedicated allocation is the sole user of its Block, and the two are
// deleted together.
struct Allocation {
    Block* block = nullptr;
    BlockList* list = nullptr; // the list the block belongs to; null for dedicated memory
    // Set when the request named a pool, for dedicated memory as well. It stands for one count in
    // the pool's liveAllocations, which freeMemory gives back.
    Pool* pool = nullptr;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    BlockMetadata::Handle handle = 0; // the range in the block's metadata
    // This allocation's share of block->mapCount. Keeping it separately lets freeMemory drop
    // references the caller left behind, and lets unmapMemory refuse to take away those of a
    // neighbour.
    uint32_t mapCount = 0;            // guarded by block->mapMutex
    bool dedicated = false;
    // Dedicated allocations are listed (under the allocator's dedicated mutex), so that the
    // allocator can free their memory if it is destroyed before them.
    Allocation* prevDedicated = nullptr;
    // Links of a doubly linked list headed by dedicatedHead_, which lets freeMemory unlink an
    // entry without searching.
    Allocation* nextDedicated = nullptr;
};

// Sums field by field, which is how per-type figures are rolled up into heap and overall totals.
void Statistics::add(const Statistics& other) {
    blockCount += other.blockCount;
    allocationCount += other.allocationCount;
    dedicatedCount += other.dedicatedCount;
    blockBytes += other.blockBytes;
    allocationBytes += other.allocationBytes;
    dedicatedBytes += other.dedicatedBytes;
}

// The blocks of one memory type: the allocator's default blocks of that type, or a pool's.
class BlockList {
public:
    // A minBlockCount of 0 keeps no reserve and a maxBlockCount of 0 means no limit.
    // explicitBlockSize marks a pool's list: its blocks are not scaled down, and it does not fall
    // back to dedicated memory when full.
    BlockList(Allocator& allocator, uint32_t memoryType, VkDeviceSize blockSize, bool explicitBlockSize,
              uint32_t minBlockCount, uint32_t maxBlockCount, bool linear)
        : allocator_(allocator), memoryType_(memoryType), blockSize_(blockSize),
          explicitBlockSize_(explicitBlockSize), minBlockCount_(minBlockCount), maxBlockCount_(maxBlockCount),
          linear_(linear) {}

    // Harmless after an explicit destroyAll, since the list is empty by then and the second pass
    // finds nothing to free.
    ~BlockList() { destroyAll(); }

    uint32_t memoryType() const { return memoryType_; }
    VkDeviceSize blockSize() const { return blockSize_; }
    bool isDefault() const { return !explicitBlockSize_; }

    // Allocates full-size blocks up to the minimum. On failure the blocks made so far stay in the
    // list; createPool then deletes the pool, and the list's destructor frees them.
    VkResult createMinBlocks() {
        std::lock_guard lock(mutex_);
        while (blocks_.size() < minBlockCount_) {
            Block* block = nullptr;
            VkResult result = createBlock(blockSize_, &block);
            if (result != VK_SUCCESS) {
                return result;
            }
        }
        return VK_SUCCESS;
    }

    // Places a request in an existing block if one has room, otherwise creates a block for it. On
    // success the block pointer, the offset and the metadata handle are filled in; the block
    // pointer stays valid while other blocks come and go, because the vector holds the blocks
    // through unique_ptr.
    VkResult allocate(VkDeviceSize size, VkDeviceSize alignment, ResourceKind kind, Block** outBlock,
                      VkDeviceSize* offset, BlockMetadata::Handle* handle) {
        // Held across block creation too, so two threads that find the list full do not each add a
        // block when one would serve both.
        std::lock_guard lock(mutex_);
        // Newest blocks first: they are the largest and the least fragmented.
        for (auto it = blocks_.rbegin(); it != blocks_.rend(); ++it) {
            if ((*it)->metadata->allocate(size, alignment, kind, offset, handle)) {
                *outBlock = it->get();
                return VK_SUCCESS;
            }
        }
        // The limit is tested after the search, so a list at its maximum can still serve requests
        // from free ranges.
        if (maxBlockCount_ != 0 && blocks_.size() >= maxBlockCount_) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        VkDeviceSize newSize = blockSize_;
        // The size rounded up to the alignment: 1000 bytes aligned to 256 need 1024. An empty
        // block places its first range at offset 0, so this much is enough.
        const VkDeviceSize needed = alignUp(size, alignment);
        // A request larger than a pool's block size gets a block that fits it rather than an
        // error.
        if (explicitBlockSize_) {
            newSize = std::max(newSize, needed);
        } else if (size > newSize) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        } else {
            // Block sizes grow with use. With 32 MiB blocks and a 1 MiB request, an empty list
            // halves three times and starts with 4 MiB; the following blocks for such requests are
            // 8, 16 and then 32 MiB.
            VkDeviceSize largest = 0;
            for (const auto& block : blocks_) {
                largest = std::max(largest, block->size);
            }
            for (int i = 0; i < kBlockSizeSteps; ++i) {
                const VkDeviceSize smaller = newSize / 2;
                // Stops halving once the result would not be larger than the biggest block
                // present, or would hold less than twice the request. For 3 MiB in an empty list
                // with 32 MiB blocks, 16 and 8 MiB pass but 4 MiB is below 6, so the block gets 8
                // MiB.
                if (smaller <= largest || smaller < needed * 2) {
                    break;
                }
                newSize = smaller;
            }
        }
        // When memory is short, smaller blocks may still be had.
        VkResult result = VK_ERROR_OUT_OF_DEVICE_MEMORY;
        // Makes up to four attempts, each half the size of the one before, for example 32, 16, 8
        // and 4 MiB.
        for (int i = 0; i <= kBlockSizeSteps; ++i) {
            Block* block = nullptr;
            result = createBlock(newSize, &block);
            if (result == VK_SUCCESS) {
                if (!block->metadata->allocate(size, alignment, kind, offset, handle)) {
                    return VK_ERROR_OUT_OF_DEVICE_MEMORY; // cannot happen: the block is empty and large
                                                          // enough
                }
                *outBlock = block;
                return VK_SUCCESS;
            }
            // Pool lists give up after the first failure, because their block size is fixed.
            // Default lists stop before a half-size block could no longer hold the request.
            if (explicitBlockSize_ || newSize / 2 < needed || newSize / 2 < size) {
                break;
            }
            newSize /= 2;
        }
        return result;
    }

    // Returns a range and perhaps its block. The caller must have dropped the allocation's map
    // references beforehand, because an empty block may be released here without being unmapped;
    // after the call the block pointer must not be used.
    void free(Block* block, BlockMetadata::Handle handle) {
        std::lock_guard lock(mutex_);
        block->metadata->freeHandle(handle);
        // Blocks that belong to the minimum count stay even when empty, so a pool keeps its
        // reserve.
        if (!block->metadata->empty() || blocks_.size() <= minBlockCount_) {
            return;
        }
        // Keep one empty block for the next allocation, free any further one.
        const bool anotherEmpty =
            std::any_of(blocks_.begin(), blocks_.end(), [&](const std::unique_ptr<Block>& b) {
                return b.get() != block && b->metadata->empty();
            });
        if (!anotherEmpty) {
            return;
        }
        auto it = std::find_if(blocks_.begin(), blocks_.end(),
                               [&](const std::unique_ptr<Block>& b) { return b.get() == block; });
        // The device memory goes before the erase, which destroys the Block holding the handle.
        allocator_.releaseDeviceMemory(block->memory);
        blocks_.erase(it);
    }

    // Frees all memory; returns the number of allocations that were still alive.
    uint32_t destroyAll() {
        // Takes the list's lock but not the blocks' mapMutex, so no other thread may be mapping or
        // using these allocations any more.
        std::lock_guard lock(mutex_);
        uint32_t alive = 0;
        for (auto& block : blocks_) {
            alive += block->metadata->allocationCount();
            if (block->mapCount != 0) {
                allocator_.fn_.vkUnmapMemory(allocator_.device_, block->memory);
            }
            allocator_.releaseDeviceMemory(block->memory);
        }
        blocks_.clear();
        return alive;
    }

    Statistics statistics() const {
        std::lock_guard lock(mutex_);
        Statistics stats;
        for (const auto& block : blocks_) {
            ++stats.blockCount;
            stats.blockBytes += block->size;
            stats.allocationCount += block->metadata->allocationCount();
            stats.allocationBytes += block->metadata->usedBytes();
        }
        return stats;
    }

private:
    // Allocates device memory and appends the new block to the end of the list, where allocate's
    // backward search looks first. Callers must hold mutex_. On failure the list is unchanged and
    // the Block object is discarded.
    VkResult createBlock(VkDeviceSize size, Block** out) {
        auto block = std::make_unique<Block>();
        VkResult result = allocator_.allocateDeviceMemory(memoryType_, size, VK_NULL_HANDLE, VK_NULL_HANDLE,
                                                          &block->memory);
        if (result != VK_SUCCESS) {
            return result;
        }
        block->size = size;
        block->memoryType = memoryType_;
        // Pools may ask for linear placement, while the default lists are constructed with linear
        // set to false. The granularity goes along so that the metadata can keep conflicting
        // resource kinds on separate pages.
        block->metadata = linear_ ? makeLinearMetadata(size, allocator_.granularity_)
                                  : makeGeneralMetadata(size, allocator_.granularity_);
        *out = block.get();
        // Moving the unique_ptr does not move the Block itself, so the pointer handed out just
        // before stays valid.
        blocks_.push_back(std::move(block));
        return VK_SUCCESS;
    }

    Allocator& allocator_;
    const uint32_t memoryType_;
    const VkDeviceSize blockSize_;
    const bool explicitBlockSize_;
    const uint32_t minBlockCount_;
    const uint32_t maxBlockCount_;
    const bool linear_;
    mutable SpinThenBlockMutex mutex_;
    std::vector<std::unique_ptr<Block>> blocks_;
};

// A BlockList with caller-chosen limits plus the count that decides when it may be deleted.
// Destruction is two-sided: either destroyPool or the last releasePoolReference deletes it,
// whichever finds both conditions met.
class Pool {
public:
    Pool(Allocator& allocator, uint32_t memoryType, VkDeviceSize blockSize, const PoolCreateInfo& info)
        : list(allocator, memoryType, blockSize, true, info.minBlockCount, info.maxBlockCount, info.linear) {}

    BlockList list;
    std::mutex mutex;
    // Also counts requests still in progress, and dedicated allocations made through the pool even
    // though their memory is not in the list.
    uint32_t liveAllocations = 0; // guarded by mutex
    // Set by destroyPool under the mutex. From then on the pool waits for liveAllocations to reach
    // zero.
    bool destroyRequested = false;
};

// ---------------------------------------------------------------------------------------------

std::unique_ptr<Allocator> Allocator::create(const AllocatorCreateInfo& info) {
    // Checks that the constructor will have what it calls, since a constructor cannot return null.
    // The queries and the device table can each be replaced by data from the caller, so a missing
    // Vulkan entry point is an error only if its substitute is absent too.
    if (info.device == VK_NULL_HANDLE) {
        std::fprintf(stderr, "varnel allocator: no device given.\n");
        return nullptr;
    }
    if (!info.memoryProperties &&
        (info.physicalDevice == VK_NULL_HANDLE || !vkGetPhysicalDeviceMemoryProperties)) {
        std::fprintf(stderr,
                     "varnel allocator: no memory properties and no physical device to query them from.\n");
        return nullptr;
    }
    // Volk's global function pointers stay null until volk is initialised, so a null pointer here
    // means that loading a device table would call through null.
    if (!info.functions && !vkGetDeviceProcAddr) {
        std::fprintf(stderr, "varnel allocator: no device functions given and volk is not initialised.\n");
        return nullptr;
    }
    return std::unique_ptr<Allocator>(new Allocator(info));
}

// Gathers the device functions, memory table and limits, then prepares one empty block list per
// memory type. No device memory is allocated yet; blocks appear with the first requests.
Allocator::Allocator(const AllocatorCreateInfo& info) : device_(info.device), flags_(info.flags) {
    if (info.functions) {
        fn_ = *info.functions;
    } else {
        volkLoadDeviceTable(&fn_, device_);
    }
    if (info.memoryProperties) {
        memoryProperties_ = *info.memoryProperties;
    } else {
        vkGetPhysicalDeviceMemoryProperties(info.physicalDevice, &memoryProperties_);
    }
    granularity_ = info.bufferImageGranularity;
    nonCoherentAtomSize_ = info.nonCoherentAtomSize;
    maxMemoryAllocationSize_ = info.maxMemoryAllocationSize;
    // Values given by the caller win: a queried limit replaces a field only where that field is
    // still 0.
    if (info.physicalDevice != VK_NULL_HANDLE && vkGetPhysicalDeviceProperties &&
        (granularity_ == 0 || nonCoherentAtomSize_ == 0)) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(info.physicalDevice, &properties);
        if (granularity_ == 0) {
            granularity_ = properties.limits.bufferImageGranularity;
        }
        if (nonCoherentAtomSize_ == 0) {
            nonCoherentAtomSize_ = properties.limits.nonCoherentAtomSize;
        }
        // The maximum allocation size comes from a structure that is core since Vulkan 1.1,
        // reached through the extended properties query. If the value stays 0,
        // allocateDeviceMemory applies no limit.
        if (maxMemoryAllocationSize_ == 0 && properties.apiVersion >= VK_API_VERSION_1_1 &&
            vkGetPhysicalDeviceProperties2) {
            VkPhysicalDeviceMaintenance3Properties maintenance3{};
            maintenance3.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES;
            VkPhysicalDeviceProperties2 properties2{};
            properties2.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2;
            properties2.pNext = &maintenance3;
            vkGetPhysicalDeviceProperties2(info.physicalDevice, &properties2);
            maxMemoryAllocationSize_ = maintenance3.maxMemoryAllocationSize;
        }
    }
    // A limit of 1 makes alignUp and alignDown return their input unchanged, so an unknown value
    // means no rounding.
    granularity_ = std::max<VkDeviceSize>(granularity_, 1);
    nonCoherentAtomSize_ = std::max<VkDeviceSize>(nonCoherentAtomSize_, 1);

    for (uint32_t type = 0; type < memoryProperties_.memoryTypeCount && type < VK_MAX_MEMORY_TYPES; ++type) {
        const uint32_t heap = memoryProperties_.memoryTypes[type].heapIndex;
        // A heap index outside the table is treated as size 0 instead of reading past the reported
        // heaps.
        const VkDeviceSize heapSize =
            heap < memoryProperties_.memoryHeapCount ? memoryProperties_.memoryHeaps[heap].size : 0;
        VkDeviceSize blockSize = info.preferredBlockSize;
        if (blockSize == 0) {
            // The eighth is rounded up to a multiple of 32 bytes: a heap of 1000 bytes gives 125,
            // rounded to 128.
            blockSize = heapSize <= kSmallHeapLimit ? alignUp(heapSize / 8, 32) : kLargeHeapBlockSize;
        }
        if (heapSize != 0) {
            blockSize = std::min(blockSize, heapSize);
        }
        if (maxMemoryAllocationSize_ != 0) {
            blockSize = std::min(blockSize, maxMemoryAllocationSize_);
        }
        // Keeps the size from being zero, which would otherwise happen for a heap of size 0 with
        // no preferred size.
        blockSize = std::max<VkDeviceSize>(blockSize, 256);
        preferredBlockSize_[type] = blockSize;
        // Types beyond the reported count keep a null list, so loops over the whole array have to
        // test for it.
        defaultLists_[type] = std::make_unique<BlockList>(*this, type, blockSize, false, 0, 0, false);
    }
}

// Frees device memory even if callers still hold allocations, and reports how many there were.
// Such pointers must not be used or freed afterwards, and no other thread may still be working
// with the allocator.
Allocator::~Allocator() {
    std::vector<Pool*> pools;
    {
        // The vector is swapped out under the lock, so the pools can be destroyed afterwards
        // without holding it.
        std::lock_guard lock(poolsMutex_);
        pools.swap(pools_);
    }
    uint32_t alive = 0;
    for (Pool* pool : pools) {
        alive += pool->list.destroyAll();
        delete pool;
    }
    for (auto& list : defaultLists_) {
        if (list) {
            alive += list->destroyAll();
        }
    }
    uint32_t dedicated = 0;
    for (Allocation* a = dedicatedHead_; a;) {
        // Read before the entry is deleted, because the link lives in the entry itself.
        Allocation* next = a->nextDedicated;
        if (a->block->mapCount != 0) {
            fn_.vkUnmapMemory(device_, a->block->memory);
        }
        releaseDeviceMemory(a->block->memory);
        delete a->block;
        delete a;
        ++dedicated;
        a = next;
    }
    if (alive != 0 || dedicated != 0) {
        std::fprintf(stderr,
                     "varnel allocator: destroyed with %u allocations still alive (%u dedicated); their "
                     "memory is freed.\n",
                     alive + dedicated, dedicated);
    }
}

VkDeviceSize Allocator::preferredBlockSize(uint32_t memoryType) const {
    return memoryType < VK_MAX_MEMORY_TYPES ? preferredBlockSize_[memoryType] : 0;
}

VkResult Allocator::findMemoryTypeIndex(uint32_t typeBits, const AllocationCreateInfo& info,
                                        uint32_t* typeIndex) const {
    return alloc::findMemoryTypeIndex(memoryProperties_, typeBits, info, typeIndex);
}

// Creates a temporary buffer just to ask the driver which memory types it accepts, then destroys
// it before choosing. No memory is bound or allocated.
VkResult Allocator::findMemoryTypeIndexForBufferInfo(const VkBufferCreateInfo& bufferInfo,
                                                     const AllocationCreateInfo& info,
                                                     uint32_t* typeIndex) const {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkResult result = fn_.vkCreateBuffer(device_, &bufferInfo, nullptr, &buffer);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkMemoryRequirements requirements{};
    fn_.vkGetBufferMemoryRequirements(device_, buffer, &requirements);
    fn_.vkDestroyBuffer(device_, buffer, nullptr);
    // An empty mask has to be caught here: the type search reads 0 as all types and would return
    // one the buffer cannot use.
    if (requirements.memoryTypeBits == 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    return findMemoryTypeIndex(requirements.memoryTypeBits, info, typeIndex);
}

// The image counterpart of the buffer query above, with a temporary image that lives only until
// its requirements are known.
VkResult Allocator::findMemoryTypeIndexForImageInfo(const VkImageCreateInfo& imageInfo,
                                                    const AllocationCreateInfo& info,
                                                    uint32_t* typeIndex) const {
    VkImage image = VK_NULL_HANDLE;
    VkResult result = fn_.vkCreateImage(device_, &imageInfo, nullptr, &image);
    if (result != VK_SUCCESS) {
        return result;
    }
    VkMemoryRequirements requirements{};
    fn_.vkGetImageMemoryRequirements(device_, image, &requirements);
    fn_.vkDestroyImage(device_, image, nullptr);
    // As for buffers, 0 would be read as all types by the search.
    if (requirements.memoryTypeBits == 0) {
        return VK_ERROR_FEATURE_NOT_PRESENT;
    }
    return findMemoryTypeIndex(requirements.memoryTypeBits, info, typeIndex);
}

// The place where vkAllocateMemory is called, for list blocks and dedicated memory alike. List
// blocks pass null for both resources; for dedicated memory Vulkan lets at most one of the two be
// set.
VkResult Allocator::allocateDeviceMemory(uint32_t memoryType, VkDeviceSize size, VkBuffer dedicatedBuffer,
                                         VkImage dedicatedImage, VkDeviceMemory* memory) {
    // Refuses sizes above the device limit with the same error a full heap gives, so callers move
    // on to their fallbacks.
    if (maxMemoryAllocationSize_ != 0 && size > maxMemoryAllocationSize_) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    VkMemoryAllocateInfo allocateInfo{};
    allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocateInfo.allocationSize = size;
    allocateInfo.memoryTypeIndex = memoryType;
    // Points at the pNext slot to fill next. This lets either extension structure be absent
    // without the other needing to know.
    const void** tail = &allocateInfo.pNext;
    VkMemoryAllocateFlagsInfo flagsInfo{};
    flagsInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO;
    if (flags_ & AllocatorFlag_BUFFER_DEVICE_ADDRESS) {
        // Vulkan requires this flag on memory bound to buffers whose device address is taken.
        // Block contents are not known in advance, so with the allocator flag set each memory
        // object gets it.
        flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
        *tail = &flagsInfo;
        tail = &flagsInfo.pNext;
    }
    VkMemoryDedicatedAllocateInfo dedicatedInfo{};
    dedicatedInfo.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO;
    // A dedicated allocation can also be made with neither resource, as for allocateMemory; it
    // then has its own memory object but is not tied to a resource in Vulkan's sense.
    if (dedicatedBuffer != VK_NULL_HANDLE || dedicatedImage != VK_NULL_HANDLE) {
        dedicatedInfo.buffer = dedicatedBuffer;
        dedicatedInfo.image = dedicatedImage;
        *tail = &dedicatedInfo;
        tail = &dedicatedInfo.pNext;
    }
    return fn_.vkAllocateMemory(device_, &allocateInfo, nullptr, memory);
}

void Allocator::releaseDeviceMemory(VkDeviceMemory memory) {
    fn_.vkFreeMemory(device_, memory, nullptr);
}

// Builds an allocation that owns a whole memory object: offset 0, no metadata and no list. It is
// linked in at the head of the dedicated list and counted under the same lock, so list and
// statistics stay in step.
VkResult Allocator::allocateDedicated(uint32_t memoryType, VkDeviceSize size, VkBuffer dedicatedBuffer,
                                      VkImage dedicatedImage, Allocation** allocation) {
    auto block = std::make_unique<Block>();
    VkResult result = allocateDeviceMemory(memoryType, size, dedicatedBuffer, dedicatedImage, &block->memory);
    if (result != VK_SUCCESS) {
        return result;
    }
    block->size = size;
    block->memoryType = memoryType;
    auto* a = new Allocation;
    // Ownership passes from the unique_ptr to the allocation; freeMemory or the allocator's
    // destructor deletes the block.
    a->block = block.release();
    a->size = size;
    a->dedicated = true;
    {
        std::lock_guard lock(dedicatedMutex_);
        a->nextDedicated = dedicatedHead_;
        if (dedicatedHead_) {
            dedicatedHead_->prevDedicated = a;
        }
        dedicatedHead_ = a;
        Statistics& stats = dedicatedStats_[memoryType];
        ++stats.blockCount;
        ++stats.allocationCount;
        ++stats.dedicatedCount;
        stats.blockBytes += size;
        stats.allocationBytes += size;
        stats.dedicatedBytes += size;
    }
    *allocation = a;
    return VK_SUCCESS;
}

// Tries one memory type. dedicated asks for separate memory first, and dedicatedOnly forbids
// falling back to a shared block. The caller provides the list, which is a pool's or the type's
// default one.
VkResult Allocator::allocateOfType(uint32_t memoryType, const VkMemoryRequirements& requirements,
                                   VkDeviceSize alignment, bool dedicated, bool dedicatedOnly,
                                   VkBuffer dedicatedBuffer, VkImage dedicatedImage, BlockList& list,
                                   ResourceKind kind, Allocation** allocation) {
    if (dedicated) {
        VkResult result =
            allocateDedicated(memoryType, requirements.size, dedicatedBuffer, dedicatedImage, allocation);
        if (result == VK_SUCCESS || dedicatedOnly) {
            return result;
        }
    }
    Block* block = nullptr;
    VkDeviceSize offset = 0;
    BlockMetadata::Handle handle = 0;
    VkResult result = list.allocate(requirements.size, alignment, kind, &block, &offset, &handle);
    if (result == VK_SUCCESS) {
        auto* a = new Allocation;
        a->block = block;
        a->handle = handle;
        a->list = &list;
        a->offset = offset;
        a->size = requirements.size;
        *allocation = a;
        return VK_SUCCESS;
    }
    // No block could be had: memory of exactly the needed size may still be (default memory
    // only; a pool's limits hold).
    if (!dedicated && list.isDefault()) {
        VkResult dedicatedResult =
            allocateDedicated(memoryType, requirements.size, dedicatedBuffer, dedicatedImage, allocation);
        if (dedicatedResult == VK_SUCCESS) {
            return VK_SUCCESS;
        }
    }
    // Reports the list's error, not that of the dedicated attempt.
    return result;
}

// Common entry for buffers, images and raw requests. The output is null unless the call succeeds,
// and a request of size 0 is refused.
VkResult Allocator::allocateInternal(const VkMemoryRequirements& requirements, bool requiresDedicated,
                                     bool prefersDedicated, VkBuffer dedicatedBuffer, VkImage dedicatedImage,
                                     const AllocationCreateInfo& info, ResourceKind kind,
                                     Allocation** allocation) {
    *allocation = nullptr;
    if (requirements.size == 0) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    // The strictest of the resource's and the caller's alignment, and at least 1.
    const VkDeviceSize alignment = std::max<VkDeviceSize>({requirements.alignment, info.minAlignment, 1});
    // A demand by the caller or the driver makes dedicated memory compulsory. A mere driver
    // preference is handled further down and may end up in a shared block.
    const bool askedDedicated = (info.flags & AllocationFlag_DEDICATED) != 0 || requiresDedicated;

    if (info.pool) {
        Pool* pool = info.pool;
        const uint32_t type = pool->list.memoryType();
        // A pool has one memory type, so a resource that does not accept it fails at once; no
        // other type is tried.
        if (!(requirements.memoryTypeBits & (1u << type))) {
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
        {
            // The reference is taken before allocating, so a destroyPool running meanwhile sees a
            // nonzero count and leaves the pool alive.
            std::lock_guard lock(pool->mutex);
            ++pool->liveAllocations;
        }
        VkResult result = allocateOfType(type, requirements, alignment, askedDedicated, askedDedicated,
                                         dedicatedBuffer, dedicatedImage, pool->list, kind, allocation);
        if (result != VK_SUCCESS) {
            // Gives the reference back, which also deletes the pool if its destruction was
            // requested in the meantime.
            releasePoolReference(pool);
            return result;
        }
        (*allocation)->pool = pool;
        return VK_SUCCESS;
    }

    uint32_t typeBits = requirements.memoryTypeBits;
    if (info.memoryTypeBits != 0) {
        typeBits &= info.memoryTypeBits;
    }
    VkResult result = VK_ERROR_FEATURE_NOT_PRESENT;
    // Best type first; when its memory runs out, the next best that meets the requirements.
    for (;;) {
        uint32_t type = 0;
        // The zero test must come first, since the search takes 0 to mean all types. On the first
        // pass the result is still VK_ERROR_FEATURE_NOT_PRESENT; later it is the error of the last
        // type tried.
        if (typeBits == 0 ||
            alloc::findMemoryTypeIndex(memoryProperties_, typeBits, info, &type) != VK_SUCCESS) {
            return result;
        }
        BlockList& list = *defaultLists_[type];
        // Requests above half a block go to dedicated memory first, because they would leave large
        // gaps: with 32 MiB blocks, 20 MiB does and 16 MiB does not. If that fails and nobody
        // insisted on dedicated memory, a block is still tried.
        const bool dedicated = askedDedicated || prefersDedicated || requirements.size > list.blockSize() / 2;
        result = allocateOfType(type, requirements, alignment, dedicated, askedDedicated, dedicatedBuffer,
                                dedicatedImage, list, kind, allocation);
        if (result == VK_SUCCESS) {
            return VK_SUCCESS;
        }
        // Removing the failed type guarantees that the loop ends, after at most one pass per type.
        typeBits &= ~(1u << type);
    }
}

// Applies the mapping request and reports the result. On failure the allocation still exists, and
// the caller has to free it.
VkResult Allocator::finishAllocation(Allocation* allocation, const AllocationCreateInfo& info,
                                     AllocationInfo* allocationInfo) {
    const VkMemoryPropertyFlags flags =
        memoryProperties_.memoryTypes[allocation->block->memoryType].propertyFlags;
    // Asking for a mapping on memory the host cannot see is not an error; the flag is then
    // ignored.
    if ((info.flags & AllocationFlag_MAPPED) && (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
        void* data = nullptr;
        VkResult result = mapMemory(allocation, &data);
        if (result != VK_SUCCESS) {
            return result;
        }
    }
    if (allocationInfo) {
        *allocationInfo = getAllocationInfo(allocation);
    }
    return VK_SUCCESS;
}

// Allocates for bare requirements. Without a resource there is no driver hint about dedicated
// memory, so the choice rests on the caller's flag and on the size.
VkResult Allocator::allocateMemory(const VkMemoryRequirements& requirements, const AllocationCreateInfo& info,
                                   ResourceKind kind, Allocation** allocation,
                                   AllocationInfo* allocationInfo) {
    VkResult result =
        allocateInternal(requirements, false, false, VK_NULL_HANDLE, VK_NULL_HANDLE, info, kind, allocation);
    if (result == VK_SUCCESS) {
        result = finishAllocation(*allocation, info, allocationInfo);
        if (result != VK_SUCCESS) {
            freeMemory(*allocation);
            *allocation = nullptr;
        }
    }
    return result;
}

namespace {

// What the driver says about a resource. The two flags stay false when the extended query is
// unavailable.
struct Requirements {
    VkMemoryRequirements memory{};
    bool requiresDedicated = false;
    bool prefersDedicated = false;
};

// Uses the extended query when the device table has it, because only that one carries the driver's
// dedicated-memory hints; otherwise the basic query supplies size, alignment and types.
Requirements bufferRequirements(const VolkDeviceTable& fn, VkDevice device, VkBuffer buffer) {
    Requirements out;
    if (fn.vkGetBufferMemoryRequirements2) {
        VkMemoryDedicatedRequirements dedicated{};
        dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
        VkMemoryRequirements2 requirements{};
        requirements.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
        // The hints are returned through the chained structure, so it must be linked before the
        // call.
        requirements.pNext = &dedicated;
        VkBufferMemoryRequirementsInfo2 query{};
        query.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_REQUIREMENTS_INFO_2;
        query.buffer = buffer;
        fn.vkGetBufferMemoryRequirements2(device, &query, &requirements);
        out.memory = requirements.memoryRequirements;
        out.requiresDedicated = dedicated.requiresDedicatedAllocation;
        out.prefersDedicated = dedicated.prefersDedicatedAllocation;
    } else {
        fn.vkGetBufferMemoryRequirements(device, buffer, &out.memory);
    }
    return out;
}

// Same two-way query as bufferRequirements, for images.
Requirements imageRequirements(const VolkDeviceTable& fn, VkDevice device, VkImage image) {
    Requirements out;
    if (fn.vkGetImageMemoryRequirements2) {
        VkMemoryDedicatedRequirements dedicated{};
        dedicated.sType = VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS;
        VkMemoryRequirements2 requirements{};
        requirements.sType = VK_STRUCTURE_TYPE_MEMORY_REQUIREMENTS_2;
        requirements.pNext = &dedicated;
        VkImageMemoryRequirementsInfo2 query{};
        query.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_REQUIREMENTS_INFO_2;
        query.image = image;
        fn.vkGetImageMemoryRequirements2(device, &query, &requirements);
        out.memory = requirements.memoryRequirements;
        out.requiresDedicated = dedicated.requiresDedicatedAllocation;
        out.prefersDedicated = dedicated.prefersDedicatedAllocation;
    } else {
        fn.vkGetImageMemoryRequirements(device, image, &out.memory);
    }
    return out;
}

} // namespace

// Allocates memory suited to an existing buffer but does not bind it: the caller binds at the
// memory and offset reported in the allocation's info.
VkResult Allocator::allocateMemoryForBuffer(VkBuffer buffer, const AllocationCreateInfo& info,
                                            Allocation** allocation, AllocationInfo* allocationInfo) {
    const Requirements req = bufferRequirements(fn_, device_, buffer);
    VkResult result = allocateInternal(req.memory, req.requiresDedicated, req.prefersDedicated, buffer,
                                       VK_NULL_HANDLE, info, ResourceKind::Buffer, allocation);
    if (result == VK_SUCCESS &&
        (result = finishAllocation(*allocation, info, allocationInfo)) != VK_SUCCESS) {
        freeMemory(*allocation);
        *allocation = nullptr;
    }
    return result;
}

// The tiling has to be passed in because it cannot be read back from the requirements. Tilings
// other than optimal are treated as linear when neighbours in a block are checked for granularity
// conflicts.
VkResult Allocator::allocateMemoryForImage(VkImage image, VkImageTiling tiling,
                                           const AllocationCreateInfo& info, Allocation** allocation,
                                           AllocationInfo* allocationInfo) {
    const Requirements req = imageRequirements(fn_, device_, image);
    const ResourceKind kind =
        tiling == VK_IMAGE_TILING_OPTIMAL ? ResourceKind::ImageOptimal : ResourceKind::ImageLinear;
    VkResult result = allocateInternal(req.memory, req.requiresDedicated, req.prefersDedicated,
                                       VK_NULL_HANDLE, image, info, kind, allocation);
    if (result == VK_SUCCESS &&
        (result = finishAllocation(*allocation, info, allocationInfo)) != VK_SUCCESS) {
        freeMemory(*allocation);
        *allocation = nullptr;
    }
    return result;
}

// Accepts null. Callers need not unmap first, but resources bound to the memory must no longer be
// in use. The allocation pointer is invalid afterwards.
void Allocator::freeMemory(Allocation* allocation) {
    if (!allocation) {
        return;
    }
    Block* block = allocation->block;
    // Drops the references the caller still holds and unmaps if they were the last in the block.
    // This must come before the memory is given back, since the block may vanish in the steps
    // below.
    if (allocation->mapCount != 0) {
        std::lock_guard lock(block->mapMutex);
        block->mapCount -= allocation->mapCount;
        if (block->mapCount == 0) {
            fn_.vkUnmapMemory(device_, block->memory);
            block->mapped = nullptr;
        }
    }
    // Copied out now, because the allocation is deleted before the pool reference is released.
    Pool* pool = allocation->pool;
    if (allocation->dedicated) {
        {
            std::lock_guard lock(dedicatedMutex_);
            // Without a predecessor the entry is the head of the list, so the head moves on
            // instead.
            if (allocation->prevDedicated) {
                allocation->prevDedicated->nextDedicated = allocation->nextDedicated;
            } else {
                dedicatedHead_ = allocation->nextDedicated;
            }
            if (allocation->nextDedicated) {
                allocation->nextDedicated->prevDedicated = allocation->prevDedicated;
            }
            Statistics& stats = dedicatedStats_[block->memoryType];
            --stats.blockCount;
            --stats.allocationCount;
            --stats.dedicatedCount;
            stats.blockBytes -= block->size;
            stats.allocationBytes -= block->size;
            stats.dedicatedBytes -= block->size;
        }
        releaseDeviceMemory(block->memory);
        delete block;
    } else {
        allocation->list->free(block, allocation->handle);
    }
    delete allocation;
    // Comes last: releasing the final reference may delete the pool, and with it the list the
    // range was just returned to.
    if (pool) {
        releasePoolReference(pool);
    }
}

// Creates, allocates, binds and optionally maps in one call. Both outputs are null on failure, and
// whatever was made up to that point is undone.
VkResult Allocator::createBuffer(const VkBufferCreateInfo& bufferInfo, const AllocationCreateInfo& info,
                                 VkBuffer* buffer, Allocation** allocation, AllocationInfo* allocationInfo) {
    *buffer = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkBuffer handle = VK_NULL_HANDLE;
    VkResult result = fn_.vkCreateBuffer(device_, &bufferInfo, nullptr, &handle);
    if (result != VK_SUCCESS) {
        return result;
    }
    const Requirements req = bufferRequirements(fn_, device_, handle);
    Allocation* a = nullptr;
    result = allocateInternal(req.memory, req.requiresDedicated, req.prefersDedicated, handle, VK_NULL_HANDLE,
                              info, ResourceKind::Buffer, &a);
    if (result == VK_SUCCESS) {
        {
            // Binding reads the memory object that another thread may be mapping or
            // unmapping at this moment: calls on one memory object are serialised.
            std::lock_guard lock(a->block->mapMutex);
            result = fn_.vkBindBufferMemory(device_, handle, a->block->memory, a->offset);
        }
        if (result == VK_SUCCESS) {
            result = finishAllocation(a, info, allocationInfo);
        }
        if (result != VK_SUCCESS) {
            // Covers a failed bind as well as a failed mapping. The buffer itself is destroyed
            // below, on the path shared with a failed allocation.
            freeMemory(a);
        }
    }
    if (result != VK_SUCCESS) {
        fn_.vkDestroyBuffer(device_, handle, nullptr);
        return result;
    }
    *buffer = handle;
    *allocation = a;
    return VK_SUCCESS;
}

// The buffer goes before its memory, so that no live buffer refers to freed memory. Either
// argument may be null.
void Allocator::destroyBuffer(VkBuffer buffer, Allocation* allocation) {
    if (buffer != VK_NULL_HANDLE) {
        fn_.vkDestroyBuffer(device_, buffer, nullptr);
    }
    freeMemory(allocation);
}

// Follows the same steps and cleanup as createBuffer, with the resource kind taken from the tiling
// in the create info.
VkResult Allocator::createImage(const VkImageCreateInfo& imageInfo, const AllocationCreateInfo& info,
                                VkImage* image, Allocation** allocation, AllocationInfo* allocationInfo) {
    *image = VK_NULL_HANDLE;
    *allocation = nullptr;
    VkImage handle = VK_NULL_HANDLE;
    VkResult result = fn_.vkCreateImage(device_, &imageInfo, nullptr, &handle);
    if (result != VK_SUCCESS) {
        return result;
    }
    const Requirements req = imageRequirements(fn_, device_, handle);
    const ResourceKind kind =
        imageInfo.tiling == VK_IMAGE_TILING_OPTIMAL ? ResourceKind::ImageOptimal : ResourceKind::ImageLinear;
    Allocation* a = nullptr;
    result = allocateInternal(req.memory, req.requiresDedicated, req.prefersDedicated, VK_NULL_HANDLE, handle,
                              info, kind, &a);
    if (result == VK_SUCCESS) {
        {
            std::lock_guard lock(a->block->mapMutex); // as for buffers
            result = fn_.vkBindImageMemory(device_, handle, a->block->memory, a->offset);
        }
        if (result == VK_SUCCESS) {
            result = finishAllocation(a, info, allocationInfo);
        }
        if (result != VK_SUCCESS) {
            freeMemory(a);
        }
    }
    if (result != VK_SUCCESS) {
        fn_.vkDestroyImage(device_, handle, nullptr);
        return result;
    }
    *image = handle;
    *allocation = a;
    return VK_SUCCESS;
}

// Image first, then memory, as in destroyBuffer; null is accepted for either.
void Allocator::destroyImage(VkImage image, Allocation* allocation) {
    if (image != VK_NULL_HANDLE) {
        fn_.vkDestroyImage(device_, image, nullptr);
    }
    freeMemory(allocation);
}

// Returns the host address of the allocation and adds one map reference, to be matched by
// unmapMemory or dropped by freeMemory. Repeated calls are cheap because the block is mapped once.
// On failure the output is null and no count changes.
VkResult Allocator::mapMemory(Allocation* allocation, void** data) {
    *data = nullptr;
    if (!allocation) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    Block* block = allocation->block;
    const VkMemoryPropertyFlags flags = memoryProperties_.memoryTypes[block->memoryType].propertyFlags;
    if (!(flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT)) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    std::lock_guard lock(block->mapMutex);
    if (block->mapCount == 0) {
        void* mapped = nullptr;
        // Maps the whole memory object, not just this allocation's range, so that later
        // allocations in the block can reuse the mapping.
        VkResult result = fn_.vkMapMemory(device_, block->memory, 0, VK_WHOLE_SIZE, 0, &mapped);
        if (result != VK_SUCCESS) {
            return result;
        }
        block->mapped = mapped;
    }
    ++block->mapCount;
    ++allocation->mapCount;
    *data = static_cast<char*>(block->mapped) + allocation->offset;
    return VK_SUCCESS;
}

// Gives back one reference. The block stays mapped while this or another allocation in it holds
// one, so the host address may remain readable after the call, but callers must not rely on that.
void Allocator::unmapMemory(Allocation* allocation) {
    if (!allocation) {
        return;
    }
    Block* block = allocation->block;
    std::lock_guard lock(block->mapMutex);
    if (allocation->mapCount == 0) {
        return; // unbalanced unmap: ignore rather than unmap memory other allocations use
    }
    --allocation->mapCount;
    if (--block->mapCount == 0) {
        fn_.vkUnmapMemory(device_, block->memory);
        block->mapped = nullptr;
    }
}

// Shared body of flush and invalidate. Null allocations, coherent memory and empty ranges succeed
// without a device call. For other memory the caller needs a map reference, because Vulkan works
// on mapped ranges here.
VkResult Allocator::flushOrInvalidate(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size,
                                      bool flush) {
    if (!allocation) {
        return VK_SUCCESS;
    }
    const Block* block = allocation->block;
    if (memoryProperties_.memoryTypes[block->memoryType].propertyFlags &
        VK_MEMORY_PROPERTY_HOST_COHERENT_BIT) {
        return VK_SUCCESS;
    }
    if (offset >= allocation->size) {
        return VK_SUCCESS;
    }
    // Clamps the range to the allocation. Comparing against size minus offset avoids the overflow
    // that offset plus size could have, and cannot underflow since offset is below size here.
    if (size == VK_WHOLE_SIZE || size > allocation->size - offset) {
        size = allocation->size - offset;
    }
    if (size == 0) {
        return VK_SUCCESS;
    }
    // Vulkan wants such ranges in whole atoms, so the range widens both ways. With an atom of 64,
    // an allocation at 256 and bytes 10 to 110 of it, 266 goes down to 256 and 366 up to 384,
    // giving 128 bytes.
    const VkDeviceSize begin = alignDown(allocation->offset + offset, nonCoherentAtomSize_);
    VkDeviceSize end = alignUp(allocation->offset + offset + size, nonCoherentAtomSize_);
    VkMappedMemoryRange range{};
    range.sType = VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE;
    range.memory = block->memory;
    range.offset = begin;
    // Rounding up can pass the end of the memory object when its size is not a multiple of the
    // atom; VK_WHOLE_SIZE then means up to the end.
    range.size = end >= block->size ? VK_WHOLE_SIZE : end - begin;
    std::lock_guard lock(block->mapMutex); // the memory object, as for map and bind
    return flush ? fn_.vkFlushMappedMemoryRanges(device_, 1, &range)
                 : fn_.vkInvalidateMappedMemoryRanges(device_, 1, &range);
}

VkResult Allocator::flushAllocation(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size) {
    return flushOrInvalidate(allocation, offset, size, true);
}

VkResult Allocator::invalidateAllocation(Allocation* allocation, VkDeviceSize offset, VkDeviceSize size) {
    return flushOrInvalidate(allocation, offset, size, false);
}

// A snapshot of where the allocation lives. For null it returns a default-constructed info.
AllocationInfo Allocator::getAllocationInfo(const Allocation* allocation) const {
    AllocationInfo info;
    if (!allocation) {
        return info;
    }
    Block* block = allocation->block;
    info.memoryType = block->memoryType;
    info.deviceMemory = block->memory;
    info.offset = allocation->offset;
    info.size = allocation->size;
    info.dedicated = allocation->dedicated;
    std::lock_guard lock(block->mapMutex);
    // Looks at this allocation's own references: a block mapped on behalf of a neighbour does not
    // give this one an address.
    if (allocation->mapCount != 0) {
        info.mappedData = static_cast<char*>(block->mapped) + allocation->offset;
    }
    return info;
}

// Returns null on failure and writes the reason to result if that is given. The memory type must
// exist, and a minimum above a nonzero maximum is refused.
Pool* Allocator::createPool(const PoolCreateInfo& info, VkResult* result) {
    auto fail = [&](VkResult r) -> Pool* {
        if (result) {
            *result = r;
        }
        return nullptr;
    };
    if (info.memoryTypeIndex >= memoryProperties_.memoryTypeCount) {
        return fail(VK_ERROR_FEATURE_NOT_PRESENT);
    }
    if (info.maxBlockCount != 0 && info.minBlockCount > info.maxBlockCount) {
        return fail(VK_ERROR_INITIALIZATION_FAILED);
    }
    // A block size of 0 takes the one computed for the memory type in the constructor. Either way
    // the list treats it as explicit, so blocks start at full size.
    const VkDeviceSize blockSize =
        info.blockSize ? info.blockSize : preferredBlockSize_[info.memoryTypeIndex];
    auto* pool = new Pool(*this, info.memoryTypeIndex, blockSize, info);
    VkResult r = pool->list.createMinBlocks();
    if (r != VK_SUCCESS) {
        // The list's destructor frees the minimum blocks that were created before the failure.
        delete pool;
        return fail(r);
    }
    {
        // Registered only once complete, so the statistics and the allocator's destructor do not
        // see a half-built pool.
        std::lock_guard lock(poolsMutex_);
        pools_.push_back(pool);
    }
    if (result) {
        *result = VK_SUCCESS;
    }
    return pool;
}

// Deletes the pool at once if nothing is allocated from it; otherwise the last freeMemory does so
// through releasePoolReference. The caller must not use the pool pointer for new requests
// afterwards.
void Allocator::destroyPool(Pool* pool) {
    if (!pool) {
        return;
    }
    bool now = false;
    {
        std::lock_guard lock(pool->mutex);
        pool->destroyRequested = true;
        // The decision is made under the lock but acted on after it, because the mutex is a member
        // of the pool about to be deleted.
        now = pool->liveAllocations == 0;
    }
    if (now) {
        {
            std::lock_guard lock(poolsMutex_);
            pools_.erase(std::remove(pools_.begin(), pools_.end(), pool), pools_.end());
        }
        delete pool;
    }
}

// Counterpart of the increment in allocateInternal. Decrement and test happen under one lock, so
// of several threads freeing at once a single one sees zero.
void Allocator::releasePoolReference(Pool* pool) {
    bool destroy = false;
    {
        std::lock_guard lock(pool->mutex);
        destroy = --pool->liveAllocations == 0 && pool->destroyRequested;
    }
    if (destroy) {
        {
            std::lock_guard lock(poolsMutex_);
            pools_.erase(std::remove(pools_.begin(), pools_.end(), pool), pools_.end());
        }
        delete pool;
    }
}

// Covers the pool's blocks. Dedicated allocations made through the pool are not in its list and
// appear in calculateStatistics instead. A null pool gives empty statistics.
Statistics Allocator::poolStatistics(const Pool* pool) const {
    return pool ? pool->list.statistics() : Statistics{};
}

// Collects figures per memory type from default lists, pools and dedicated memory, then derives
// heaps and the total from them. The locks are taken one after another, so with other threads
// allocating the result is not a single consistent moment.
TotalStatistics Allocator::calculateStatistics() const {
    TotalStatistics total;
    for (uint32_t type = 0; type < memoryProperties_.memoryTypeCount && type < VK_MAX_MEMORY_TYPES; ++type) {
        total.memoryType[type] = defaultLists_[type]->statistics();
    }
    {
        // Held while the pools' lists are read, which keeps a pool from being deleted during the
        // loop: deletion first has to remove it from pools_ under this lock.
        std::lock_guard lock(poolsMutex_);
        for (const Pool* pool : pools_) {
            total.memoryType[pool->list.memoryType()].add(pool->list.statistics());
        }
    }
    {
        std::lock_guard lock(dedicatedMutex_);
        for (uint32_t type = 0; type < memoryProperties_.memoryTypeCount && type < VK_MAX_MEMORY_TYPES;
             ++type) {
            total.memoryType[type].add(dedicatedStats_[type]);
        }
    }
    // Runs after the three sources are merged, so heap and overall sums include each of them once.
    for (uint32_t type = 0; type < memoryProperties_.memoryTypeCount && type < VK_MAX_MEMORY_TYPES; ++type) {
        const uint32_t heap = memoryProperties_.memoryTypes[type].heapIndex;
        if (heap < VK_MAX_MEMORY_HEAPS) {
            total.memoryHeap[heap].add(total.memoryType[type]);
        }
        total.total.add(total.memoryType[type]);
    }
    return total;
}

} // namespace varnel::alloc
