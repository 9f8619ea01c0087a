/*
 * Replaces the Vulkan device functions with static callbacks that work on the maps of one
 * FakeDevice. A test sets the public knobs, gives table() and handle() to the allocator, and
 * afterwards reads the recorded memories, resources, flushes and misuse. The callbacks reach their
 * object through current(), so one FakeDevice exists at a time and has to outlive the allocator
 * that uses it. Many broken rules are only noted while the call still succeeds, so a test must
 * look at misuse to notice them. The property tables at the end are independent inputs that
 * describe kinds of device.
 */
#pragma once

// A stand-in Vulkan device for the allocator: device functions that keep their own books,
// check the rules a driver's validation would (mapping twice, unmapping unmapped memory,
// binding outside the memory, misaligned flush ranges) and can be told to refuse memory.

#include <volk.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "varnel/alloc/allocator.h"

namespace varnel::alloc::testing {

// One successful vkAllocateMemory call. The storage is created by the first map and freed together
// with the entry in the device's map, so copies of this struct must not free it.
struct FakeMemory {
    VkDeviceSize size = 0;
    uint32_t type = 0;
    bool deviceAddress = false;
    VkBuffer dedicatedBuffer = VK_NULL_HANDLE;
    VkImage dedicatedImage = VK_NULL_HANDLE;
    void* storage = nullptr;
    bool mapped = false;
};

// A buffer or an image. The size is the one asked for, while requirements.size is rounded up to
// the alignment; memory stays null until the first successful bind.
struct FakeResource {
    VkDeviceSize size = 0;
    bool image = false;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkMemoryRequirements requirements{};
};

class FakeDevice {
public:
    // Requirements every fake buffer / image reports.
    VkDeviceSize bufferAlignment = 256;
    VkDeviceSize imageAlignment = 4096;
    // One bit per memory type, all allowed by default. It is copied into a resource along with the
    // alignment at creation, so a change affects only resources created later.
    uint32_t memoryTypeBits = UINT32_MAX;
    // Unlike the alignments, the two dedicated flags are read at each requirements query, so
    // changing them also affects existing resources.
    bool requiresDedicated = false;
    bool prefersDedicated = false;
    // Offsets and sizes of flushed or invalidated ranges must be multiples of this.
    VkDeviceSize atomSize = 64;
    // vkAllocateMemory fails with VK_ERROR_OUT_OF_DEVICE_MEMORY when this says so.
    std::function<bool(const VkMemoryAllocateInfo&)> refuse;

    // Guards the maps, misuse, flushed and the id counter. It is not recursive, so code that
    // already holds it must not call the accessors that lock.
    std::mutex mutex;
    std::map<uint64_t, FakeMemory> memories;
    std::map<uint64_t, FakeResource> resources;
    // Only ever appended to; a test that expects clean behaviour checks that it is empty.
    std::vector<std::string> misuse; // rule violations, each described
    std::vector<VkMappedMemoryRange> flushed;
    // The call counters are atomic because they are raised before the mutex is taken. Calls that
    // end up refused or faulty are counted too.
    std::atomic<uint32_t> allocateCalls{0};
    std::atomic<uint32_t> mapCalls{0};
    std::atomic<uint32_t> unmapCalls{0};

    FakeDevice() { current() = this; }
    // Frees the storage of memory that is still allocated but does not report it; a test looking
    // for leaks compares liveMemoryCount() first. After this the callbacks have no object to work
    // on.
    ~FakeDevice() {
        for (auto& [id, memory] : memories) {
            std::free(memory.storage);
        }
        current() = nullptr;
    }

    // Returns a reference to the pointer, so the constructor and destructor can assign through it.
    // The callbacks need it because Vulkan's function signatures have no room for a user pointer.
    static FakeDevice*& current() {
        static FakeDevice* device = nullptr;
        return device;
    }

    // Never dereferenced: the callbacks ignore their VkDevice argument, so the value only has to
    // be non-null.
    static VkDevice handle() { return reinterpret_cast<VkDevice>(uintptr_t{0xD0D0}); }

    // Entries not set here stay null, so an allocator that starts to use another device function
    // needs a callback for it added here.
    VolkDeviceTable table() const {
        VolkDeviceTable t{};
        t.vkAllocateMemory = &allocateMemory;
        t.vkFreeMemory = &freeMemory;
        t.vkMapMemory = &mapMemory;
        t.vkUnmapMemory = &unmapMemory;
        t.vkFlushMappedMemoryRanges = &flushRanges;
        // Invalidate shares the flush callback because the range rules are the same. As a result,
        // flushed lists both kinds of call without telling them apart.
        t.vkInvalidateMappedMemoryRanges = &flushRanges;
        t.vkCreateBuffer = &createBuffer;
        t.vkDestroyBuffer = &destroyBuffer;
        t.vkGetBufferMemoryRequirements = &bufferRequirements;
        t.vkGetBufferMemoryRequirements2 = &bufferRequirements2;
        t.vkBindBufferMemory = &bindBuffer;
        t.vkCreateImage = &createImage;
        t.vkDestroyImage = &destroyImage;
        t.vkGetImageMemoryRequirements = &imageRequirements;
        t.vkGetImageMemoryRequirements2 = &imageRequirements2;
        t.vkBindImageMemory = &bindImage;
        return t;
    }

    size_t liveMemoryCount() {
        std::lock_guard lock(mutex);
        return memories.size();
    }

    // Returns a copy made under the lock, so it does not follow later changes. Unknown or freed
    // memory gives a default entry with size 0.
    FakeMemory memory(VkDeviceMemory handle) {
        std::lock_guard lock(mutex);
        auto it = memories.find(id(handle));
        return it == memories.end() ? FakeMemory{} : it->second;
    }

    // Takes the plain id, so buffers and images are both looked up by passing their handle through
    // id().
    FakeResource resource(uint64_t handle) {
        std::lock_guard lock(mutex);
        auto it = resources.find(handle);
        return it == resources.end() ? FakeResource{} : it->second;
    }

    // Relies on handles being pointers, which the Vulkan headers make them on 64-bit targets.
    template <typename T> static uint64_t id(T handle) {
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    }

private:
    // Starts at 1 because 0 is VK_NULL_HANDLE. Memories and resources draw from the same counter,
    // so no id names two objects.
    uint64_t nextId_ = 1;

    uint64_t newId() { return nextId_++; }
    // Expects the caller to hold the mutex; locking here would deadlock.
    void fault(std::string text) { misuse.push_back(std::move(text)); }

    static VKAPI_ATTR VkResult VKAPI_CALL allocateMemory(VkDevice, const VkMemoryAllocateInfo* info,
                                                         const VkAllocationCallbacks*, VkDeviceMemory* out) {
        FakeDevice& d = *current();
        ++d.allocateCalls;
        // Decided before anything is recorded, so a refused call leaves no memory entry and does
        // not touch the out parameter.
        if (d.refuse && d.refuse(*info)) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        FakeMemory memory;
        memory.size = info->allocationSize;
        memory.type = info->memoryTypeIndex;
        // Vulkan's extension structs all begin with sType and pNext, so the chain can be walked
        // through the base type. Structs of other types are passed over.
        for (auto* s = static_cast<const VkBaseInStructure*>(info->pNext); s; s = s->pNext) {
            if (s->sType == VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO) {
                memory.deviceAddress = (reinterpret_cast<const VkMemoryAllocateFlagsInfo*>(s)->flags &
                                        VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT) != 0;
            } else if (s->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO) {
                auto* dedicated = reinterpret_cast<const VkMemoryDedicatedAllocateInfo*>(s);
                memory.dedicatedBuffer = dedicated->buffer;
                memory.dedicatedImage = dedicated->image;
            }
        }
        std::lock_guard lock(d.mutex);
        const uint64_t handle = d.newId();
        // No storage is set aside yet, so even blocks of many megabytes cost almost nothing until
        // they are mapped.
        d.memories[handle] = memory;
        *out = reinterpret_cast<VkDeviceMemory>(uintptr_t{handle});
        return VK_SUCCESS;
    }

    static VKAPI_ATTR void VKAPI_CALL freeMemory(VkDevice, VkDeviceMemory memory,
                                                 const VkAllocationCallbacks*) {
        FakeDevice& d = *current();
        std::lock_guard lock(d.mutex);
        auto it = d.memories.find(id(memory));
        // Ids are never reused, so a second free of the same memory ends up here. So does a null
        // handle, since id 0 is never given out.
        if (it == d.memories.end()) {
            d.fault("vkFreeMemory of unknown memory");
            return;
        }
        std::free(it->second.storage);
        d.memories.erase(it);
    }

    static VKAPI_ATTR VkResult VKAPI_CALL mapMemory(VkDevice, VkDeviceMemory memory, VkDeviceSize offset,
                                                    VkDeviceSize size, VkMemoryMapFlags, void** data) {
        FakeDevice& d = *current();
        ++d.mapCalls;
        std::lock_guard lock(d.mutex);
        auto it = d.memories.find(id(memory));
        if (it == d.memories.end() || it->second.mapped) {
            d.fault("vkMapMemory of unknown or already mapped memory");
            return VK_ERROR_MEMORY_MAP_FAILED;
        }
        // Only noted: the map still succeeds and returns the start of the memory. The allocator is
        // expected to map a block whole and add each allocation's offset itself.
        if (offset != 0 || size != VK_WHOLE_SIZE) {
            d.fault("partial map");
        }
        FakeMemory& m = it->second;
        // Kept across unmapping, so mapping again gives the same address with the earlier
        // contents. The first map sees zeroes.
        if (!m.storage) {
            m.storage = std::calloc(1, m.size);
        }
        m.mapped = true;
        *data = m.storage;
        return VK_SUCCESS;
    }

    static VKAPI_ATTR void VKAPI_CALL unmapMemory(VkDevice, VkDeviceMemory memory) {
        FakeDevice& d = *current();
        ++d.unmapCalls;
        std::lock_guard lock(d.mutex);
        auto it = d.memories.find(id(memory));
        if (it == d.memories.end() || !it->second.mapped) {
            d.fault("vkUnmapMemory of unknown or unmapped memory");
            return;
        }
        it->second.mapped = false;
    }

    static VKAPI_ATTR VkResult VKAPI_CALL flushRanges(VkDevice, uint32_t count,
                                                      const VkMappedMemoryRange* ranges) {
        FakeDevice& d = *current();
        std::lock_guard lock(d.mutex);
        for (uint32_t i = 0; i < count; ++i) {
            const VkMappedMemoryRange& r = ranges[i];
            // Recorded before the checks, so faulty ranges appear in the list too.
            d.flushed.push_back(r);
            auto it = d.memories.find(id(r.memory));
            if (it == d.memories.end() || !it->second.mapped) {
                d.fault("flush of unmapped memory");
                // Without a mapped entry there is no basis for the checks below, but the remaining
                // ranges are still examined.
                continue;
            }
            // With an atom size of 64, offset 128 with size 64 passes, while size 100 is noted. A
            // range that runs to the end of the memory gets no exception; it must be a multiple or
            // VK_WHOLE_SIZE.
            if (r.offset % d.atomSize != 0 || (r.size != VK_WHOLE_SIZE && r.size % d.atomSize != 0)) {
                d.fault("flush range not a multiple of the atom size");
            }
            if (r.size != VK_WHOLE_SIZE && r.offset + r.size > it->second.size) {
                d.fault("flush range beyond the memory");
            }
        }
        return VK_SUCCESS;
    }

    // Shared by buffers and images, which differ only in the alignment used and the image mark. It
    // takes the mutex itself, so callers must not hold it.
    static VKAPI_ATTR VkResult VKAPI_CALL createResource(bool image, VkDeviceSize size, uint64_t* out) {
        FakeDevice& d = *current();
        std::lock_guard lock(d.mutex);
        FakeResource r;
        r.size = size;
        r.image = image;
        const VkDeviceSize alignment = image ? d.imageAlignment : d.bufferAlignment;
        r.requirements.alignment = alignment;
        // Rounds up to the next multiple of the alignment, which must not be 0: 1000 bytes at 256
        // give 1255 / 256 = 4 units, so 1024. An exact multiple stays as it is.
        r.requirements.size = (size + alignment - 1) / alignment * alignment;
        r.requirements.memoryTypeBits = d.memoryTypeBits;
        *out = d.newId();
        d.resources[*out] = r;
        return VK_SUCCESS;
    }

    static VKAPI_ATTR VkResult VKAPI_CALL createBuffer(VkDevice, const VkBufferCreateInfo* info,
                                                       const VkAllocationCallbacks*, VkBuffer* buffer) {
        uint64_t handle = 0;
        createResource(false, info->size, &handle);
        *buffer = reinterpret_cast<VkBuffer>(uintptr_t{handle});
        return VK_SUCCESS;
    }

    static VKAPI_ATTR VkResult VKAPI_CALL createImage(VkDevice, const VkImageCreateInfo* info,
                                                      const VkAllocationCallbacks*, VkImage* image) {
        uint64_t handle = 0;
        // Counts 4 bytes per texel whatever the format, and leaves out mip levels, layers and
        // samples. 64 x 64 x 1 gives 16384 bytes. Widening the first factor keeps the product in
        // 64 bits.
        createResource(true, VkDeviceSize{info->extent.width} * info->extent.height * info->extent.depth * 4,
                       &handle);
        *image = reinterpret_cast<VkImage>(uintptr_t{handle});
        return VK_SUCCESS;
    }

    static void destroyResource(uint64_t handle) {
        FakeDevice& d = *current();
        std::lock_guard lock(d.mutex);
        // erase returns the number of entries removed, so 0 means the handle was never issued or
        // has already been destroyed.
        if (!d.resources.erase(handle)) {
            d.fault("destroy of unknown resource");
        }
    }
    static VKAPI_ATTR void VKAPI_CALL destroyBuffer(VkDevice, VkBuffer buffer, const VkAllocationCallbacks*) {
        destroyResource(id(buffer));
    }
    static VKAPI_ATTR void VKAPI_CALL destroyImage(VkDevice, VkImage image, const VkAllocationCallbacks*) {
        destroyResource(id(image));
    }

    // Answers both the plain and the "2" queries; the plain ones pass null for dedicated because
    // they have no chain to write into.
    static void requirements(uint64_t handle, VkMemoryRequirements* out,
                             VkMemoryDedicatedRequirements* dedicated) {
        FakeDevice& d = *current();
        std::lock_guard lock(d.mutex);
        *out = d.resources[handle].requirements;
        if (dedicated) {
            dedicated->requiresDedicatedAllocation = d.requiresDedicated;
            // A resource that requires dedicated memory also reports that it prefers it, so a
            // caller that checks only the preference still reacts.
            dedicated->prefersDedicatedAllocation = d.prefersDedicated || d.requiresDedicated;
        }
    }
    // Searches the caller's output chain and gives null if the struct was not asked for, in which
    // case the dedicated answers are simply left out.
    static VkMemoryDedicatedRequirements* findDedicated(void* next) {
        for (auto* s = static_cast<VkBaseOutStructure*>(next); s; s = s->pNext) {
            if (s->sType == VK_STRUCTURE_TYPE_MEMORY_DEDICATED_REQUIREMENTS) {
                return reinterpret_cast<VkMemoryDedicatedRequirements*>(s);
            }
        }
        return nullptr;
    }
    static VKAPI_ATTR void VKAPI_CALL bufferRequirements(VkDevice, VkBuffer buffer,
                                                         VkMemoryRequirements* out) {
        requirements(id(buffer), out, nullptr);
    }
    static VKAPI_ATTR void VKAPI_CALL bufferRequirements2(VkDevice,
                                                          const VkBufferMemoryRequirementsInfo2* info,
                                                          VkMemoryRequirements2* out) {
        requirements(id(info->buffer), &out->memoryRequirements, findDedicated(out->pNext));
    }
    static VKAPI_ATTR void VKAPI_CALL imageRequirements(VkDevice, VkImage image, VkMemoryRequirements* out) {
        requirements(id(image), out, nullptr);
    }
    static VKAPI_ATTR void VKAPI_CALL imageRequirements2(VkDevice, const VkImageMemoryRequirementsInfo2* info,
                                                         VkMemoryRequirements2* out) {
        requirements(id(info->image), &out->memoryRequirements, findDedicated(out->pNext));
    }

    // Checks one bind against the requirements reported earlier. Only an unknown resource or
    // memory fails the call; the other violations are noted and the bind is carried out, so one
    // call can leave several entries in misuse.
    static VkResult bind(uint64_t handle, VkDeviceMemory memory, VkDeviceSize offset) {
        FakeDevice& d = *current();
        std::lock_guard lock(d.mutex);
        auto r = d.resources.find(handle);
        auto m = d.memories.find(id(memory));
        if (r == d.resources.end() || m == d.memories.end()) {
            d.fault("bind of unknown resource or memory");
            return VK_ERROR_UNKNOWN;
        }
        if (r->second.memory != VK_NULL_HANDLE) {
            d.fault("resource bound twice");
        }
        if (offset % r->second.requirements.alignment != 0) {
            d.fault("bind offset not aligned");
        }
        // Uses the rounded size: a 1000-byte buffer that needs 1024 fits at offset 3072 of a
        // 4096-byte memory, but not at 3328.
        if (offset + r->second.requirements.size > m->second.size) {
            d.fault("bind beyond the end of the memory");
        }
        // Memory type 4 is tested with bit 1 << 4, the encoding vkGetBufferMemoryRequirements uses
        // for allowed types.
        if (!(r->second.requirements.memoryTypeBits & (1u << m->second.type))) {
            d.fault("bind to a memory type the resource does not allow");
        }
        // Ordinary memory has both handles null and passes. Memory allocated for one particular
        // resource may be bound to that resource alone.
        if ((m->second.dedicatedBuffer != VK_NULL_HANDLE && id(m->second.dedicatedBuffer) != handle) ||
            (m->second.dedicatedImage != VK_NULL_HANDLE && id(m->second.dedicatedImage) != handle)) {
            d.fault("dedicated memory bound to another resource");
        }
        r->second.memory = memory;
        r->second.offset = offset;
        return VK_SUCCESS;
    }
    static VKAPI_ATTR VkResult VKAPI_CALL bindBuffer(VkDevice, VkBuffer buffer, VkDeviceMemory memory,
                                                     VkDeviceSize offset) {
        return bind(id(buffer), memory, offset);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL bindImage(VkDevice, VkImage image, VkDeviceMemory memory,
                                                    VkDeviceSize offset) {
        return bind(id(image), memory, offset);
    }
};

// Memory-property tables of the three kinds of device the allocator meets.
inline VkPhysicalDeviceMemoryProperties discreteGpuMemory() {
    // Heap 0: 8 GiB video memory; heap 1: 16 GiB system memory; heap 2: the 256 MiB window of
    // video memory the host can see.
    VkPhysicalDeviceMemoryProperties p{};
    p.memoryHeapCount = 3;
    // The ull suffix matters: 8 << 30 does not fit in an int. Heap entries are size then flags;
    // type entries below are property flags then heap index.
    p.memoryHeaps[0] = {8ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    p.memoryHeaps[1] = {16ull << 30, 0};
    p.memoryHeaps[2] = {256ull << 20, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    p.memoryTypeCount = 5;
    // Has no property flags, so it satisfies only requests that require none.
    p.memoryTypes[0] = {0, 1};
    p.memoryTypes[1] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
    // Types 2 and 3 differ only in caching, which lets a test see whether readback memory prefers
    // the cached one. The plainer type comes first, in keeping with Vulkan's rule that a type
    // precedes those whose flags contain its own.
    p.memoryTypes[2] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, 1};
    p.memoryTypes[3] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT |
                            VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                        1};
    // The only type both device local and host visible, and it sits on the small heap, so large
    // requests for it can outgrow that heap.
    p.memoryTypes[4] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                        2};
    return p;
}

// All types draw on heap 0, so falling back from one type to another gains no extra capacity here.
inline VkPhysicalDeviceMemoryProperties unifiedGpuMemory() {
    // One heap of shared memory; types differ in host visibility and caching.
    VkPhysicalDeviceMemoryProperties p{};
    p.memoryHeapCount = 1;
    p.memoryHeaps[0] = {4ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    p.memoryTypeCount = 4;
    p.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, 0};
    p.memoryTypes[1] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT,
                        0};
    p.memoryTypes[2] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                        0};
    // Lazily allocated memory is meant for transient attachments only, so it should not be picked
    // for ordinary buffers although it is device local.
    p.memoryTypes[3] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT, 0};
    return p;
}

// With a single type there is nothing to fall back to: a request restricted to other type bits has
// no candidate, and device-local resources turn out to be mappable as well.
inline VkPhysicalDeviceMemoryProperties lavapipeMemory() {
    // A software device: one type that is everything at once.
    VkPhysicalDeviceMemoryProperties p{};
    p.memoryHeapCount = 1;
    p.memoryHeaps[0] = {2ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    p.memoryTypeCount = 1;
    p.memoryTypes[0] = {VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                            VK_MEMORY_PROPERTY_HOST_COHERENT_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT,
                        0};
    return p;
}

} // namespace varnel::alloc::testing
