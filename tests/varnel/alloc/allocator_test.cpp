// The allocator over a stand-in device: block sharing, dedicated memory, mapping, pools,
// fallbacks and threads, without a Vulkan driver.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <thread>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "fake_device.h"
#include "varnel/alloc/allocator.h"

namespace varnel::alloc {
namespace {

using testing::FakeDevice;

constexpr VkDeviceSize kBlock = 1 << 20; // full default block in these tests

struct Fixture {
    FakeDevice device;
    VolkDeviceTable table{};
    VkPhysicalDeviceMemoryProperties properties{};
    std::unique_ptr<Allocator> allocator;

    explicit Fixture(VkPhysicalDeviceMemoryProperties p = testing::lavapipeMemory(),
                     AllocatorFlags flags = 0) {
        properties = p;
        table = device.table();
        AllocatorCreateInfo info;
        info.flags = flags;
        info.device = FakeDevice::handle();
        info.functions = &table;
        info.memoryProperties = &properties;
        info.bufferImageGranularity = 1024;
        info.nonCoherentAtomSize = 64;
        info.preferredBlockSize = kBlock;
        allocator = Allocator::create(info);
    }

    // The allocator goes first, so that calls it makes while shutting down are also checked for
    // misuse. The streamed front() is evaluated only when the expectation fails, that is, when the
    // list has an entry.
    ~Fixture() {
        allocator.reset();
        EXPECT_TRUE(device.misuse.empty()) << device.misuse.front();
    }

    struct Buffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        Allocation* allocation = nullptr;
        AllocationInfo info;
        VkResult result = VK_SUCCESS;
    };

    // Stores the result instead of asserting on it, because several tests expect the creation to
    // fail. It touches only locals and the allocator, which lets the threaded test call it on one
    // shared fixture.
    Buffer buffer(VkDeviceSize size, const AllocationCreateInfo& request) {
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = size;
        info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        Buffer b;
        b.result = allocator->createBuffer(info, request, &b.buffer, &b.allocation, &b.info);
        return b;
    }

    // Clears the caller's copy as well, so destroying the same Buffer again passes null handles
    // rather than stale ones. The linear pool test depends on this when its final loop meets a
    // buffer it has already freed.
    void destroy(Buffer& b) {
        allocator->destroyBuffer(b.buffer, b.allocation);
        b = Buffer{};
    }
};

// The request used wherever a test needs memory it can map. The second argument asks for dedicated
// memory, so false leaves that choice to the allocator.
AllocationCreateInfo upload() {
    return bufferAllocationRequest(2, false);
}

TEST(Allocator, CreationNeedsADeviceAndItsMemoryProperties) {
    AllocatorCreateInfo info;
    EXPECT_EQ(Allocator::create(info), nullptr);
    FakeDevice device;
    VolkDeviceTable table = device.table();
    info.device = FakeDevice::handle();
    info.functions = &table;
    EXPECT_EQ(Allocator::create(info), nullptr) << "no memory properties and no physical device";
}

// The 20 sizes run from 1000 to 1019 bytes and each takes 1024, so together they need 20480 bytes
// and fit easily in the first block of 131072.
TEST(Allocator, SmallBuffersShareABlockWithoutOverlapping) {
    Fixture f;
    std::vector<Fixture::Buffer> buffers;
    for (int i = 0; i < 20; ++i) {
        buffers.push_back(f.buffer(1000 + i, upload()));
        ASSERT_EQ(buffers.back().result, VK_SUCCESS);
    }
    std::set<std::pair<VkDeviceSize, VkDeviceSize>> ranges;
    for (const auto& b : buffers) {
        EXPECT_EQ(b.info.deviceMemory, buffers[0].info.deviceMemory);
        EXPECT_FALSE(b.info.dedicated);
        // Compares what the allocator reports with what the device saw at bind time; the two could
        // disagree even if the reported ranges looked right.
        const testing::FakeResource r = f.device.resource(FakeDevice::id(b.buffer));
        EXPECT_EQ(r.memory, b.info.deviceMemory);
        EXPECT_EQ(r.offset, b.info.offset);
        ranges.insert({b.info.offset, b.info.offset + b.info.size});
    }
    // The set orders the ranges by offset, so comparing each start with the previous end is enough
    // to find a partial overlap between neighbours.
    VkDeviceSize end = 0;
    for (const auto& [begin, finish] : ranges) {
        EXPECT_GE(begin, end);
        end = finish;
    }
    TotalStatistics stats = f.allocator->calculateStatistics();
    EXPECT_EQ(stats.total.blockCount, 1u);
    EXPECT_EQ(stats.total.allocationCount, 20u);
    EXPECT_EQ(stats.total.allocationBytes, 20u * 1024u); // sizes rounded up to the 256-byte alignment
    EXPECT_EQ(stats.total.blockBytes, kBlock / 8) << "a first block starts small";
    EXPECT_EQ(stats.memoryHeap[0].blockBytes, stats.total.blockBytes);
    for (auto& b : buffers) {
        f.destroy(b);
    }
    stats = f.allocator->calculateStatistics();
    EXPECT_EQ(stats.total.allocationCount, 0u);
    EXPECT_EQ(stats.total.allocationBytes, 0u);
    EXPECT_TRUE(f.device.resources.empty());
}

// Each row varies one reason for dedicated memory. The size limit is exclusive: with a 1 MiB
// block, 524288 bytes still go into a shared block, while 524544 get memory of their own.
TEST(Allocator, DedicatedMemoryWhenAskedRequiredOrLarge) {
    const struct {
        const char* what;
        bool committed;
        VkDeviceSize size;
        bool driverRequires, driverPrefers;
        bool dedicated;
    } rows[] = {
        {"small committed", true, 4096, false, false, true},
        {"larger than half a block", false, kBlock / 2 + 256, false, false, true},
        {"exactly half a block", false, kBlock / 2, false, false, false},
        {"driver requires", false, 4096, true, false, true},
        {"driver prefers", false, 4096, false, true, true},
        {"ordinary", false, 4096, false, false, false},
    };
    for (const auto& row : rows) {
        // A new fixture for each row keeps the driver flags and the dedicated count of one row out
        // of the next.
        Fixture f;
        f.device.requiresDedicated = row.driverRequires;
        f.device.prefersDedicated = row.driverPrefers;
        Fixture::Buffer b = f.buffer(row.size, bufferAllocationRequest(2, row.committed));
        ASSERT_EQ(b.result, VK_SUCCESS) << row.what;
        EXPECT_EQ(b.info.dedicated, row.dedicated) << row.what;
        const testing::FakeMemory memory = f.device.memory(b.info.deviceMemory);
        if (row.dedicated) {
            // The sizes in the table are multiples of 256, so rounding to the buffer alignment
            // does not change them and the memory can be compared with the requested size exactly.
            EXPECT_EQ(memory.size, row.size) << row.what;
            EXPECT_EQ(memory.dedicatedBuffer, b.buffer)
                << row.what << ": the driver is told whose memory it is";
            EXPECT_EQ(b.info.offset, 0u);
            EXPECT_EQ(f.allocator->calculateStatistics().total.dedicatedCount, 1u) << row.what;
        } else {
            EXPECT_EQ(memory.dedicatedBuffer, VK_NULL_HANDLE) << row.what;
            EXPECT_EQ(f.allocator->calculateStatistics().total.dedicatedCount, 0u) << row.what;
        }
        f.destroy(b);
        EXPECT_EQ(f.allocator->calculateStatistics().total.dedicatedBytes, 0u);
    }
}

TEST(Allocator, DedicatedImageNamesTheImage) {
    Fixture f;
    VkImageCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.extent = {64, 64, 1};
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    VkImage image = VK_NULL_HANDLE;
    Allocation* allocation = nullptr;
    AllocationInfo allocationInfo;
    ASSERT_EQ(
        f.allocator->createImage(info, textureAllocationRequest(true), &image, &allocation, &allocationInfo),
        VK_SUCCESS);
    EXPECT_TRUE(allocationInfo.dedicated);
    EXPECT_EQ(f.device.memory(allocationInfo.deviceMemory).dedicatedImage, image);
    f.allocator->destroyImage(image, allocation);
    // Dedicated memory is returned to the device as soon as its image goes, unlike a shared block,
    // which may be kept while empty.
    EXPECT_EQ(f.device.liveMemoryCount(), 0u);
}

// References are counted per allocation as well as per block. After the three maps, a holds two
// and b holds one, while the device has been asked to map only once; the device unmaps only when
// the last of the three is given back.
TEST(Allocator, MappingIsReferenceCounted) {
    Fixture f;
    Fixture::Buffer a = f.buffer(1000, upload());
    Fixture::Buffer b = f.buffer(1000, upload());
    ASSERT_EQ(a.info.deviceMemory, b.info.deviceMemory);
    const VkDeviceMemory memory = a.info.deviceMemory;

    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(f.allocator->mapMemory(a.allocation, &first), VK_SUCCESS);
    ASSERT_EQ(f.allocator->mapMemory(a.allocation, &second), VK_SUCCESS);
    EXPECT_EQ(first, second) << "mapping twice returns the same pointer";
    EXPECT_EQ(f.allocator->getAllocationInfo(a.allocation).mappedData, first);
    void* other = nullptr;
    ASSERT_EQ(f.allocator->mapMemory(b.allocation, &other), VK_SUCCESS);
    // The offsets are made signed before subtracting, since b may lie in front of a and an
    // unsigned difference would wrap.
    EXPECT_EQ(static_cast<char*>(other) - static_cast<char*>(first),
              static_cast<std::ptrdiff_t>(b.info.offset) - static_cast<std::ptrdiff_t>(a.info.offset));
    EXPECT_EQ(f.device.mapCalls, 1u) << "the block is mapped once for all its allocations";
    std::memset(first, 0xAB, 1000);

    f.allocator->unmapMemory(a.allocation);
    EXPECT_TRUE(f.device.memory(memory).mapped) << "one map of a still held";
    f.allocator->unmapMemory(a.allocation);
    EXPECT_TRUE(f.device.memory(memory).mapped) << "b still holds the block mapped";
    // The block is still mapped for b at this point, but a has no references left, so its own info
    // must not offer a pointer any more.
    EXPECT_EQ(f.allocator->getAllocationInfo(a.allocation).mappedData, nullptr);
    f.allocator->unmapMemory(a.allocation); // unbalanced: must not take b's mapping away
    EXPECT_TRUE(f.device.memory(memory).mapped);
    f.allocator->unmapMemory(b.allocation);
    EXPECT_FALSE(f.device.memory(memory).mapped);
    EXPECT_EQ(f.device.unmapCalls, 1u);

    f.destroy(a);
    f.destroy(b);
}

TEST(Allocator, MemoryTheHostCannotSeeIsNeverMapped) {
    Fixture discrete(testing::discreteGpuMemory());
    Fixture::Buffer gpu = discrete.buffer(1000, bufferAllocationRequest(1, false));
    // Starts as a non-null pointer, so the check for null below proves that a failed mapMemory()
    // writes its output.
    void* data = &data;
    EXPECT_EQ(discrete.allocator->mapMemory(gpu.allocation, &data), VK_ERROR_MEMORY_MAP_FAILED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(discrete.device.mapCalls, 0u);
    discrete.destroy(gpu);
}

// The MAPPED flag holds one reference from creation and mapMemory() adds a second. Freeing has to
// drop both with a single device unmap, or the block would stay mapped with no owner left to
// release it.
TEST(Allocator, FreeingAMappedAllocationDropsItsMapReferences) {
    Fixture f;
    AllocationCreateInfo persistent = upload();
    persistent.flags |= AllocationFlag_MAPPED;
    Fixture::Buffer a = f.buffer(1000, persistent);
    ASSERT_NE(a.info.mappedData, nullptr);
    void* again = nullptr;
    ASSERT_EQ(f.allocator->mapMemory(a.allocation, &again), VK_SUCCESS);
    EXPECT_EQ(again, a.info.mappedData);
    // Saved before destroy() clears the info. The shared block itself stays allocated as the one
    // empty block that is kept, so its state can still be looked up.
    const VkDeviceMemory memory = a.info.deviceMemory;
    f.destroy(a); // still holds two references
    EXPECT_FALSE(f.device.memory(memory).mapped);
    EXPECT_EQ(f.device.unmapCalls, 1u);

    // A dedicated, persistently mapped allocation unmaps and frees its memory.
    persistent.flags |= AllocationFlag_DEDICATED;
    Fixture::Buffer d = f.buffer(1000, persistent);
    ASSERT_TRUE(d.info.dedicated);
    ASSERT_NE(d.info.mappedData, nullptr);
    // This count includes the empty block left from the first half, which is why the expectation
    // is one less than before and not zero.
    const size_t before = f.device.liveMemoryCount();
    f.destroy(d);
    EXPECT_EQ(f.device.liveMemoryCount(), before - 1);
}

TEST(Allocator, DeviceAddressFlagReachesEveryAllocation) {
    for (bool deviceAddress : {false, true}) {
        Fixture f(testing::lavapipeMemory(),
                  deviceAddress ? AllocatorFlags{AllocatorFlag_BUFFER_DEVICE_ADDRESS} : AllocatorFlags{0});
        // One buffer in a shared block and one with its own memory, because the flag has to reach
        // the device on both allocation paths.
        Fixture::Buffer shared = f.buffer(1000, bufferAllocationRequest(1, false));
        Fixture::Buffer own = f.buffer(1000, bufferAllocationRequest(1, true));
        EXPECT_EQ(f.device.memory(shared.info.deviceMemory).deviceAddress, deviceAddress);
        EXPECT_EQ(f.device.memory(own.info.deviceMemory).deviceAddress, deviceAddress);
        f.destroy(shared);
        f.destroy(own);
    }
}

TEST(Allocator, FallsBackToTheNextTypeButNeverDropsRequiredFlags) {
    Fixture f(testing::discreteGpuMemory());
    // Returning true makes the device refuse the allocation. Refusing type 2 pushes the upload
    // request on to type 3; refusing type 4 leaves the second request with nothing that meets its
    // required flags, so it must fail rather than settle for less.
    f.device.refuse = [](const VkMemoryAllocateInfo& info) {
        return info.memoryTypeIndex == 2 || info.memoryTypeIndex == 4;
    };
    Fixture::Buffer staging = f.buffer(1000, upload());
    ASSERT_EQ(staging.result, VK_SUCCESS);
    EXPECT_EQ(staging.info.memoryType, 3u) << "the other host-visible system-memory type";
    Fixture::Buffer gpuUpload = f.buffer(1000, bufferAllocationRequest(4, false));
    EXPECT_EQ(gpuUpload.result, VK_ERROR_OUT_OF_DEVICE_MEMORY);
    EXPECT_EQ(gpuUpload.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(gpuUpload.allocation, nullptr);
    f.destroy(staging);
    EXPECT_TRUE(f.device.resources.empty()) << "a failed creation leaves no buffer behind";
}

TEST(Allocator, ShortOfMemoryTriesSmallerBlocksThenExactMemory) {
    {
        Fixture f;
        // A first block would be 128 KiB, which is over the 40 KiB limit, and so is 64 KiB. At 32
        // KiB, kBlock / 32, the device agrees, and the 1000-byte buffer still shares a block.
        f.device.refuse = [](const VkMemoryAllocateInfo& info) { return info.allocationSize > 40 * 1024; };
        Fixture::Buffer b = f.buffer(1000, upload());
        ASSERT_EQ(b.result, VK_SUCCESS);
        EXPECT_FALSE(b.info.dedicated);
        EXPECT_EQ(f.device.memory(b.info.deviceMemory).size, kBlock / 32);
        f.destroy(b);
    }
    {
        Fixture f;
        // Here no block can work: 32 KiB is refused and 16 KiB is too small for a 20 KiB buffer.
        // Memory of exactly 20480 bytes is not above the limit, so the dedicated attempt succeeds.
        f.device.refuse = [](const VkMemoryAllocateInfo& info) { return info.allocationSize > 20 * 1024; };
        Fixture::Buffer b = f.buffer(20 * 1024, upload());
        ASSERT_EQ(b.result, VK_SUCCESS);
        EXPECT_TRUE(b.info.dedicated) << "no block would do: memory of exactly the size";
        f.destroy(b);
    }
}

TEST(Allocator, BlocksGrowAndEmptyOnesAreReleased) {
    Fixture f;
    std::vector<Fixture::Buffer> buffers;
    // 50 KiB buffers: blocks of 1/8, 1/4, 1/2 and then full size come one after another.
    std::vector<VkDeviceSize> blockSizes;
    std::set<VkDeviceMemory> seen;
    // Twenty buffers are enough to reach the full size: 128 KiB holds 2 of them, 256 KiB holds 5
    // and 512 KiB holds 10, which makes 17, so the 18th needs the fourth block.
    for (int i = 0; i < 20; ++i) {
        buffers.push_back(f.buffer(50 * 1024, upload()));
        ASSERT_EQ(buffers.back().result, VK_SUCCESS);
        // insert() reports true only for memory not seen before, so each block's size is recorded
        // once, in the order the blocks were first used.
        if (seen.insert(buffers.back().info.deviceMemory).second) {
            blockSizes.push_back(f.device.memory(buffers.back().info.deviceMemory).size);
        }
    }
    ASSERT_GE(blockSizes.size(), 4u);
    EXPECT_EQ(blockSizes[0], kBlock / 8);
    EXPECT_EQ(blockSizes[1], kBlock / 4);
    EXPECT_EQ(blockSizes[2], kBlock / 2);
    EXPECT_EQ(blockSizes[3], kBlock);
    for (auto& b : buffers) {
        f.destroy(b);
    }
    EXPECT_EQ(f.device.liveMemoryCount(), 1u) << "one empty block is kept for the next allocation";
    EXPECT_EQ(f.allocator->calculateStatistics().total.blockCount, 1u);
}

TEST(Allocator, NonCoherentMemoryIsFlushedInWholeAtoms) {
    VkPhysicalDeviceMemoryProperties p{};
    p.memoryHeapCount = 1;
    p.memoryHeaps[0] = {1ull << 30, 0};
    p.memoryTypeCount = 1;
    // The only type is host-visible without the coherent bit, so uploads must land in it and need
    // explicit flushes.
    p.memoryTypes[0] = {VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT, 0};
    {
        Fixture f(p);
        // An alignment below the 64-byte atom lets the second buffer start inside an atom, at 112.
        // With offsets already on atom boundaries, the rounding down of the start would go
        // untested.
        f.device.bufferAlignment = 16;
        Fixture::Buffer a = f.buffer(100, upload());
        Fixture::Buffer b = f.buffer(100, upload());
        ASSERT_EQ(b.info.offset, 112u);
        void* data = nullptr;
        ASSERT_EQ(f.allocator->mapMemory(b.allocation, &data), VK_SUCCESS);
        // The range is relative to the allocation, so 10 becomes byte 122 of the memory. Vulkan
        // wants flush offsets on atom boundaries, hence the start moves down to 64 and the end,
        // 142, up to 192.
        ASSERT_EQ(f.allocator->flushAllocation(b.allocation, 10, 20), VK_SUCCESS);
        // VK_WHOLE_SIZE means the rest of this allocation, not of the whole block. The device
        // records flushes and invalidations in the same list, so this is its second entry.
        ASSERT_EQ(f.allocator->invalidateAllocation(b.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
        ASSERT_EQ(f.device.flushed.size(), 2u);
        EXPECT_EQ(f.device.flushed[0].offset, 64u); // bytes 122..141 lie in atoms [64, 192)
        EXPECT_EQ(f.device.flushed[0].size, 128u);
        EXPECT_EQ(f.device.flushed[1].offset, 64u); // bytes 112..223
        EXPECT_EQ(f.device.flushed[1].size, 192u);
        f.allocator->unmapMemory(b.allocation);
        f.destroy(a);
        f.destroy(b);
    }

    Fixture coherent;
    Fixture::Buffer c = coherent.buffer(100, upload());
    // Succeeds without reaching the device, so callers can flush without first asking which type
    // of memory they were given.
    EXPECT_EQ(coherent.allocator->flushAllocation(c.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
    EXPECT_TRUE(coherent.device.flushed.empty()) << "coherent memory needs no flush";
    coherent.destroy(c);
}

TEST(Pools, LinearPoolHandsOutConsecutiveRanges) {
    Fixture f;
    // With 16-byte alignment each 1000-byte buffer takes 1008 bytes. Four end at 4032, leaving 64
    // of the 4096, so the 100-byte request below cannot fit.
    f.device.bufferAlignment = 16;
    PoolCreateInfo info;
    info.memoryTypeIndex = 0;
    info.blockSize = 4096;
    info.linear = true;
    info.maxBlockCount = 1;
    Pool* pool = f.allocator->createPool(info);
    ASSERT_NE(pool, nullptr);
    AllocationCreateInfo request = upload();
    request.pool = pool;
    std::vector<Fixture::Buffer> buffers;
    for (int i = 0; i < 4; ++i) {
        buffers.push_back(f.buffer(1000, request));
        ASSERT_EQ(buffers.back().result, VK_SUCCESS);
        EXPECT_EQ(buffers.back().info.offset, i * 1008u);
    }
    Fixture::Buffer full = f.buffer(100, request);
    EXPECT_EQ(full.result, VK_ERROR_OUT_OF_DEVICE_MEMORY) << "the pool may not grow past one block";
    f.destroy(buffers[0]); // ring: the oldest goes, the next allocation wraps to the start
    Fixture::Buffer wrapped = f.buffer(1000, request);
    ASSERT_EQ(wrapped.result, VK_SUCCESS);
    EXPECT_EQ(wrapped.info.offset, 0u);
    Statistics stats = f.allocator->poolStatistics(pool);
    EXPECT_EQ(stats.blockCount, 1u);
    // Three of the first four buffers remain, plus the wrapped one.
    EXPECT_EQ(stats.allocationCount, 4u);
    EXPECT_EQ(stats.blockBytes, 4096u);
    EXPECT_EQ(f.allocator->calculateStatistics().total.allocationCount, 4u) << "pools count in the totals";
    f.destroy(wrapped);
    // The loop also passes buffers[0], which was freed above and reset, so destroyBuffer() is
    // called with null handles for it.
    for (auto& b : buffers) {
        f.destroy(b);
    }
    f.allocator->destroyPool(pool);
    EXPECT_EQ(f.device.liveMemoryCount(), 0u);
}

TEST(Pools, MinimumBlocksLimitsAndMemoryTypes) {
    Fixture f(testing::discreteGpuMemory());
    PoolCreateInfo info;
    info.memoryTypeIndex = 2;
    info.blockSize = 64 * 1024;
    // Equal minimum and maximum fix the pool at two blocks. Each 64 KiB block has room for only
    // one 60 KiB buffer, so a and b must land in different blocks and c would need a third.
    info.minBlockCount = 2;
    info.maxBlockCount = 2;
    Pool* pool = f.allocator->createPool(info);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(f.device.liveMemoryCount(), 2u) << "the minimum blocks exist from the start";
    AllocationCreateInfo request;
    request.pool = pool;
    request.flags = AllocationFlag_HOST_ACCESS_RANDOM; // the pool's own type decides, not this
    Fixture::Buffer a = f.buffer(60 * 1024, request);
    Fixture::Buffer b = f.buffer(60 * 1024, request);
    ASSERT_EQ(a.result, VK_SUCCESS);
    ASSERT_EQ(b.result, VK_SUCCESS);
    EXPECT_EQ(a.info.memoryType, 2u);
    EXPECT_NE(a.info.deviceMemory, b.info.deviceMemory);
    Fixture::Buffer c = f.buffer(60 * 1024, request);
    EXPECT_EQ(c.result, VK_ERROR_OUT_OF_DEVICE_MEMORY) << "no third block and no escape to other memory";
    f.destroy(a);
    f.destroy(b);
    EXPECT_EQ(f.device.liveMemoryCount(), 2u) << "minimum blocks are kept while empty";

    // A committed buffer in a pool gets memory of its own, of the pool's type.
    request.flags |= AllocationFlag_DEDICATED;
    // Both blocks the pool may have already exist, yet this succeeds: dedicated memory does not
    // count against maxBlockCount.
    Fixture::Buffer own = f.buffer(1000, request);
    ASSERT_EQ(own.result, VK_SUCCESS);
    EXPECT_TRUE(own.info.dedicated);
    EXPECT_EQ(own.info.memoryType, 2u);
    f.destroy(own);

    // A resource that cannot live in the pool's memory type is refused.
    f.device.memoryTypeBits = 0b10;
    Fixture::Buffer wrongType = f.buffer(1000, request);
    EXPECT_EQ(wrongType.result, VK_ERROR_FEATURE_NOT_PRESENT);
    f.allocator->destroyPool(pool);
    EXPECT_EQ(f.device.liveMemoryCount(), 0u);

    VkResult result = VK_SUCCESS;
    // Three minimum blocks contradict the maximum of two still set in info, so creation must fail
    // and overwrite the success value in result.
    info.minBlockCount = 3;
    EXPECT_EQ(f.allocator->createPool(info, &result), nullptr);
    EXPECT_NE(result, VK_SUCCESS);
    info.memoryTypeIndex = 9;
    // Puts the minimum back within the limit, so that the memory type is what this last call is
    // refused for.
    info.minBlockCount = 0;
    EXPECT_EQ(f.allocator->createPool(info, &result), nullptr);
    EXPECT_EQ(result, VK_ERROR_FEATURE_NOT_PRESENT);
}

TEST(Pools, TypeChosenForAResourceDescriptionRespectsItsTypeBits) {
    Fixture f(testing::discreteGpuMemory());
    VkBufferCreateInfo bufferInfo{};
    bufferInfo.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bufferInfo.size = 4096;
    // A value none of the expected answers use, so a call that left it unwritten would be noticed.
    uint32_t type = 99;
    ASSERT_EQ(f.allocator->findMemoryTypeIndexForBufferInfo(bufferInfo, poolAllocationRequest(1), &type),
              VK_SUCCESS);
    EXPECT_EQ(type, 1u);
    // Allows types 2 and 3 only, so type 1, the choice just before, is ruled out and the search
    // moves on to 2.
    f.device.memoryTypeBits = 0b01100; // this driver keeps buffers out of video memory
    ASSERT_EQ(f.allocator->findMemoryTypeIndexForBufferInfo(bufferInfo, poolAllocationRequest(1), &type),
              VK_SUCCESS);
    EXPECT_EQ(type, 2u);
    // Allows types 0 and 1 only. Neither satisfies the second kind of request, so the call reports
    // an error instead of returning an unsuitable type.
    f.device.memoryTypeBits = 0b00011;
    EXPECT_EQ(f.allocator->findMemoryTypeIndexForBufferInfo(bufferInfo, poolAllocationRequest(2), &type),
              VK_ERROR_FEATURE_NOT_PRESENT);
    VkImageCreateInfo imageInfo{};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.extent = {16, 16, 1};
    ASSERT_EQ(f.allocator->findMemoryTypeIndexForImageInfo(imageInfo, poolAllocationRequest(1), &type),
              VK_SUCCESS);
    EXPECT_EQ(type, 1u);
    EXPECT_TRUE(f.device.resources.empty()) << "the temporary resources are destroyed";
}

// destroyPool() with a live buffer only gives up the caller's handle: the memory stays usable and
// can be mapped. Freeing the last buffer then releases everything, with no empty block kept as
// there would be outside a pool.
TEST(Pools, DestroyedPoolLivesUntilItsLastAllocationIsFreed) {
    Fixture f;
    PoolCreateInfo info;
    info.blockSize = 64 * 1024;
    Pool* pool = f.allocator->createPool(info);
    AllocationCreateInfo request = upload();
    request.pool = pool;
    Fixture::Buffer a = f.buffer(1000, request);
    ASSERT_EQ(a.result, VK_SUCCESS);
    f.allocator->destroyPool(pool);
    EXPECT_EQ(f.device.liveMemoryCount(), 1u) << "the buffer's memory must stay";
    void* data = nullptr;
    ASSERT_EQ(f.allocator->mapMemory(a.allocation, &data), VK_SUCCESS);
    std::memset(data, 1, 1000);
    f.allocator->unmapMemory(a.allocation);
    f.destroy(a);
    EXPECT_EQ(f.device.liveMemoryCount(), 0u);
}

TEST(Allocator, DestroyedWithLiveAllocationsFreesAllItsMemory) {
    Fixture f;
    Fixture::Buffer leaked = f.buffer(1000, upload());
    // This one is dedicated and mapped from creation, while the first shares a block that is never
    // mapped. That accounts for the one dedicated allocation in the message and for the single
    // unmap expected below.
    AllocationCreateInfo mappedDedicated = upload();
    mappedDedicated.flags |= AllocationFlag_DEDICATED | AllocationFlag_MAPPED;
    Fixture::Buffer leakedOwn = f.buffer(1000, mappedDedicated);
    ASSERT_EQ(leaked.result, VK_SUCCESS);
    ASSERT_EQ(leakedOwn.result, VK_SUCCESS);
#ifdef __SANITIZE_ADDRESS__
    __lsan_ignore_object(leaked.allocation); // the caller's mistake this test makes on purpose
#endif
    ::testing::internal::CaptureStderr();
    // Destroys the allocator early, while its error output is being captured; the reset in the
    // fixture's destructor then finds nothing to do.
    f.allocator.reset();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("2 allocations still alive (1 dedicated)"), std::string::npos) << err;
    EXPECT_EQ(f.device.liveMemoryCount(), 0u);
    EXPECT_EQ(f.device.unmapCalls, 1u);
    f.device.resources.clear();
}

TEST(Allocator, MinimumAlignmentOnTopOfTheResources) {
    Fixture f;
    // At 16 bytes the second buffer would normally follow at 112, so an offset on a 4096 boundary
    // can only come from minAlignment.
    f.device.bufferAlignment = 16;
    AllocationCreateInfo request = bufferAllocationRequest(1, false);
    Fixture::Buffer first = f.buffer(100, request);
    request.minAlignment = 4096; // as a shader binding table asks for its base alignment
    Fixture::Buffer aligned = f.buffer(100, request);
    ASSERT_EQ(aligned.result, VK_SUCCESS);
    EXPECT_EQ(aligned.info.deviceMemory, first.info.deviceMemory);
    EXPECT_EQ(aligned.info.offset % 4096, 0u);
    // Zero would also pass the remainder test, so it is excluded separately; the first buffer is
    // in the same memory.
    EXPECT_NE(aligned.info.offset, 0u);
    f.destroy(first);
    f.destroy(aligned);
}

// Each thread keeps up to 24 buffers, fills them with its own byte pattern and checks the pattern
// before freeing. Blocks are shared between threads, so overlapping ranges or a mapping dropped
// too early would show up here.
TEST(Allocator, ThreadsAllocateMapAndFreeConcurrently) {
    Fixture f;
    constexpr int kThreads = 4;
    constexpr int kSteps = 400;
    std::atomic<int> failures{0};
    auto worker = [&](int id) {
        // A fixed seed per thread repeats the same sequence of requests on each run; only the
        // interleaving of the threads varies.
        std::mt19937 rng(100 + id);
        struct Live {
            Fixture::Buffer buffer;
            uint8_t* data;
            uint8_t pattern;
            size_t size;
        };
        std::vector<Live> live;
        auto check = [&](const Live& l) {
            // Samples every 61st byte to keep large buffers quick to check, and stops at the first
            // mismatch so that a damaged buffer counts as one failure.
            for (size_t i = 0; i < l.size; i += 61) {
                if (l.data[i] != l.pattern) {
                    ++failures;
                    return;
                }
            }
        };
        for (int step = 0; step < kSteps; ++step) {
            // Allocates about two times in three while there is room. At 24 live buffers it always
            // frees, and with none live a step may do nothing.
            if (live.size() < 24 && rng() % 3 != 0) {
                // About one request in 16 is 528384 bytes, just over half a block, and so gets
                // dedicated memory; the rest are 256 to 20255 bytes and share blocks.
                const VkDeviceSize size = rng() % 16 == 0 ? kBlock / 2 + 4096 : 256 + rng() % 20000;
                AllocationCreateInfo request = upload();
                // Half of the buffers are mapped from creation too, so the mapMemory() below gives
                // them a second reference.
                if (rng() % 2) {
                    request.flags |= AllocationFlag_MAPPED;
                }
                Fixture::Buffer b = f.buffer(size, request);
                if (b.result != VK_SUCCESS) {
                    ++failures;
                    continue;
                }
                void* data = nullptr;
                if (f.allocator->mapMemory(b.allocation, &data) != VK_SUCCESS) {
                    ++failures;
                    continue;
                }
                // Gives each thread its own 64 values: thread 0 writes 0 to 63 and thread 3 writes
                // 192 to 255. Four threads use up the whole byte, so raising kThreads would make
                // patterns repeat between threads.
                const auto pattern = static_cast<uint8_t>(id * 64 + step % 64);
                std::memset(data, pattern, size);
                live.push_back({b, static_cast<uint8_t*>(data), pattern, size});
            } else if (!live.empty()) {
                const size_t index = rng() % live.size();
                check(live[index]);
                // Returns only the reference taken by mapMemory(). One held through the MAPPED
                // flag is dropped by the free that follows.
                f.allocator->unmapMemory(live[index].buffer.allocation);
                f.destroy(live[index].buffer);
                live.erase(live.begin() + static_cast<std::ptrdiff_t>(index));
            }
        }
        for (auto& l : live) {
            check(l);
            // Freed while still mapped, which leaves it to the allocator to drop the remaining map
            // references.
            f.destroy(l.buffer);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back(worker, i);
    }
    // All threads must finish before the counts are read, and before f and failures, which they
    // use by reference, go out of scope.
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0) << "an allocation failed or another thread wrote into it";
    const TotalStatistics stats = f.allocator->calculateStatistics();
    EXPECT_EQ(stats.total.allocationCount, 0u);
    EXPECT_EQ(stats.total.dedicatedCount, 0u);
    // One empty block may remain, or none, depending on the order in which the threads made their
    // last frees.
    EXPECT_LE(stats.total.blockCount, 1u);
    EXPECT_TRUE(f.device.resources.empty());
}

} // namespace
} // namespace varnel::alloc
