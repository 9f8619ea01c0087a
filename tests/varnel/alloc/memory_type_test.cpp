/*
 * Checks how findMemoryTypeIndex turns an allocation request into a Vulkan memory type index,
 * using made-up property tables instead of a real device. A row of kCases names a device table, a
 * request and a mask of allowed types; the parameterised test builds the table, runs the search
 * and compares the index or the failure code. Most requests come from thin wrappers around the
 * library's buffer, pool and texture request builders, so the rows test those builders together
 * with the search. Two plain tests follow, one for types the search must pass over and one for the
 * flags the builders set.
 */
#include <gtest/gtest.h>

#include "fake_device.h"
#include "varnel/alloc/memory_type.h"

namespace varnel::alloc {
namespace {

using testing::discreteGpuMemory;
using testing::lavapipeMemory;
using testing::unifiedGpuMemory;

enum class Device { Discrete, Unified, Lavapipe };

// Builds the property table anew on each call, so one case cannot disturb the table of another.
// Lavapipe has no label of its own and is served by the default branch, as an enumerator added
// without a case here would be.
VkPhysicalDeviceMemoryProperties table(Device device) {
    switch (device) {
    case Device::Discrete:
        return discreteGpuMemory();
    case Device::Unified:
        return unifiedGpuMemory();
    default:
        return lavapipeMemory();
    }
}

// One row of the selection table. The expected index is a position in the memory table of the
// named device, so reordering the types of a fake device changes what the rows must say.
struct Case {
    const char* what;
    Device device;
    AllocationCreateInfo request;
    uint32_t typeBits; // from the resource's requirements; 0 = all
    int expected;      // -1: no type fits
};

AllocationCreateInfo buffer(uint32_t heapType, bool committed = false) {
    return bufferAllocationRequest(heapType, committed);
}
AllocationCreateInfo pool(uint32_t heapType) {
    return poolAllocationRequest(heapType);
}
// Builds a request directly from flags, bypassing the heap type builders; fields not set here keep
// the defaults of AllocationCreateInfo.
AllocationCreateInfo flags(AllocationFlags f, VkMemoryPropertyFlags required = 0,
                           VkMemoryPropertyFlags preferred = 0) {
    AllocationCreateInfo info;
    info.flags = f;
    info.requiredFlags = required;
    info.preferredFlags = preferred;
    return info;
}

constexpr VkMemoryPropertyFlags DL = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
constexpr VkMemoryPropertyFlags HV = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
constexpr VkMemoryPropertyFlags HC = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
constexpr VkMemoryPropertyFlags LAZY = VK_MEMORY_PROPERTY_LAZILY_ALLOCATED_BIT;
constexpr AllocationFlags SEQ = AllocationFlag_HOST_ACCESS_SEQUENTIAL_WRITE;
constexpr AllocationFlags RND = AllocationFlag_HOST_ACCESS_RANDOM;

// Bit i of a mask allows type i. For example 0b10100 allows types 2 and 4, and a readback request
// that takes type 3 from the full table settles for type 2; 0b00011 allows types 0 and 1, neither
// of which can serve an upload, so the search fails. Labels also become test names, so they must
// stay distinct once spaces and punctuation have turned into underscores.
const Case kCases[] = {
    // Buffers by heap type on a discrete GPU: GPU-only data in video memory that the host
    // cannot see, staging in system memory, readback in cached system memory, GPU upload in
    // the host-visible window of video memory.
    {"discrete unspecified", Device::Discrete, buffer(0), 0, 1},
    {"discrete default", Device::Discrete, buffer(1), 0, 1},
    {"discrete upload", Device::Discrete, buffer(2), 0, 2},
    {"discrete readback", Device::Discrete, buffer(3), 0, 3},
    {"discrete GPU upload", Device::Discrete, buffer(4), 0, 4},
    {"discrete committed upload", Device::Discrete, buffer(2, true), 0, 2},
    {"discrete texture", Device::Discrete, textureAllocationRequest(false), 0, 1},
    // Pools choose over all types with the same preferences; a GPU-upload pool asks for nothing.
    {"discrete default pool", Device::Discrete, pool(1), 0, 1},
    {"discrete upload pool", Device::Discrete, pool(2), 0, 2},
    {"discrete readback pool", Device::Discrete, pool(3), 0, 3},
    {"discrete GPU upload pool", Device::Discrete, pool(4), 0, 1},
    // The resource's own type bits limit the choice; required flags are never given up.
    {"default limited to host types", Device::Discrete, buffer(1), 0b01100, 2},
    {"upload without host-visible types", Device::Discrete, buffer(2), 0b00011, -1},
    {"readback limited to uncached", Device::Discrete, buffer(3), 0b10100, 2},
    {"GPU upload without its type", Device::Discrete, buffer(4), 0b01111, -1},
    {"no types at all allowed", Device::Discrete, flags(0, 0, 0), 0b100000, -1},
    {"host-visible preferred over device-local", Device::Discrete, flags(0, 0, HV), 0, 4},
    {"sequential write that prefers video memory", Device::Discrete, flags(SEQ, 0, DL), 0, 4},

    // Unified memory: everything is device-local; host access picks host-visible types,
    // random access the cached one; lazily allocated memory only on request.
    {"unified default", Device::Unified, buffer(1), 0, 0},
    {"unified unspecified", Device::Unified, buffer(0), 0, 0},
    {"unified upload", Device::Unified, buffer(2), 0, 1},
    {"unified readback", Device::Unified, buffer(3), 0, 2},
    {"unified GPU upload", Device::Unified, buffer(4), 0, 1},
    {"unified texture", Device::Unified, textureAllocationRequest(true), 0, 0},
    {"unified lazily allocated only when required", Device::Unified, flags(0, DL), 0b1000, -1},
    {"unified lazily allocated when required", Device::Unified, flags(0, LAZY), 0, 3},
    {"unified cached required for writes", Device::Unified, flags(SEQ, HC), 0, 2},

    // A software device has one type that satisfies every request.
    {"lavapipe unspecified", Device::Lavapipe, buffer(0), 0, 0},
    {"lavapipe default", Device::Lavapipe, buffer(1), 0, 0},
    {"lavapipe upload", Device::Lavapipe, buffer(2), 0, 0},
    {"lavapipe readback", Device::Lavapipe, buffer(3), 0, 0},
    {"lavapipe GPU upload", Device::Lavapipe, buffer(4), 0, 0},
    {"lavapipe upload pool", Device::Lavapipe, pool(2), 0, 0},
    {"lavapipe readback pool", Device::Lavapipe, pool(3), 0, 0},
    {"lavapipe lazily allocated", Device::Lavapipe, flags(0, LAZY), 0, -1},
    {"lavapipe random access", Device::Lavapipe, flags(RND), 0, 0},
};

class MemoryTypeChoice : public ::testing::TestWithParam<Case> {};

TEST_P(MemoryTypeChoice, PicksTheExpectedType) {
    const Case& c = GetParam();
    const VkPhysicalDeviceMemoryProperties properties = table(c.device);
    // The start value lies above any possible index, since Vulkan allows at most 32 memory types.
    // If it is still there after a failed search, the function left its output alone.
    uint32_t index = 99;
    const VkResult result = findMemoryTypeIndex(properties, c.typeBits, c.request, &index);
    if (c.expected < 0) {
        EXPECT_EQ(result, VK_ERROR_FEATURE_NOT_PRESENT) << c.what << ": chose " << index;
        EXPECT_EQ(index, 99u);
    } else {
        // Stops here on failure, because the index means nothing until the search has succeeded.
        ASSERT_EQ(result, VK_SUCCESS) << c.what;
        EXPECT_EQ(index, static_cast<uint32_t>(c.expected)) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Tables, MemoryTypeChoice, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // Google Test wants letters, digits and underscores in parameter
                             // names, so the label "discrete GPU upload" becomes
                             // discrete_GPU_upload.
                             std::string name = info.param.what;
                             for (char& ch : name) {
                                 // The cast keeps isalnum defined where char is signed, as it does
                                 // not accept negative values other than EOF.
                                 if (!isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// Type 0 would satisfy a default buffer but sits on a heap of size 0, and type 1 is protected, so
// the answer is type 2 although that type is host visible as well.
TEST(MemoryTypeChoice, ProtectedAndEmptyHeapTypesAreSkipped) {
    VkPhysicalDeviceMemoryProperties p{};
    p.memoryHeapCount = 2;
    p.memoryHeaps[0] = {0, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT}; // reported but empty
    p.memoryHeaps[1] = {1ull << 30, VK_MEMORY_HEAP_DEVICE_LOCAL_BIT};
    p.memoryTypeCount = 3;
    p.memoryTypes[0] = {DL, 0};
    p.memoryTypes[1] = {DL | VK_MEMORY_PROPERTY_PROTECTED_BIT, 1};
    p.memoryTypes[2] = {DL | HV, 1};
    uint32_t index = 0;
    ASSERT_EQ(findMemoryTypeIndex(p, 0, buffer(1), &index), VK_SUCCESS);
    EXPECT_EQ(index, 2u);
    // Requiring the protected bit brings type 1 back: protected memory is passed over until a
    // request asks for it.
    ASSERT_EQ(findMemoryTypeIndex(p, 0, flags(0, VK_MEMORY_PROPERTY_PROTECTED_BIT), &index), VK_SUCCESS);
    EXPECT_EQ(index, 1u);
}

// Heap types 0 and 7 yield no transfer usage, which covers the unspecified type and a value beyond
// the four used elsewhere. The dedicated flag must follow the committed argument in each row,
// whatever the heap type.
TEST(HeapTypeRequests, TransferUsageAndDedicatedFlag) {
    const struct {
        uint32_t heapType;
        VkBufferUsageFlags usage;
    } rows[] = {
        {0, 0},
        {1, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT},
        {2, VK_BUFFER_USAGE_TRANSFER_SRC_BIT},
        {3, VK_BUFFER_USAGE_TRANSFER_DST_BIT},
        {4, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT},
        {7, 0},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(heapTypeTransferUsage(row.heapType), row.usage) << row.heapType;
        EXPECT_FALSE(buffer(row.heapType).flags & AllocationFlag_DEDICATED);
        EXPECT_TRUE(buffer(row.heapType, true).flags & AllocationFlag_DEDICATED);
    }
    // A committed upload buffer is a dedicated allocation with sequential-write host access.
    EXPECT_EQ(buffer(2, true).flags, AllocationFlag_DEDICATED | SEQ);
    // GPU upload requires device-local host-visible memory and writes it sequentially.
    EXPECT_EQ(buffer(4).requiredFlags, DL | HV);
    // Equality rather than a bit test, so a stray dedicated or random-access flag would fail too.
    EXPECT_EQ(buffer(4).flags, SEQ);
    EXPECT_TRUE(textureAllocationRequest(true).flags & AllocationFlag_DEDICATED);
    EXPECT_EQ(pool(4).flags, 0u);
    // Joining both masks with OR gives 0 when neither holds a bit, so one comparison covers both.
    EXPECT_EQ(pool(4).requiredFlags | pool(4).preferredFlags, 0u);
}

} // namespace
} // namespace varnel::alloc
