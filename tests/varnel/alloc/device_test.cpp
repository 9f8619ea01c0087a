// The allocator on a real Vulkan device (lavapipe here), under the validation layers when
// they are installed: resources are bound where the allocator says, the memory behind each
// sub-allocation is its own, mapping works, and nothing the layers object to is done.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

#include "varnel/alloc/allocator.h"
#include "vulkan_context.h"

namespace varnel::alloc {
namespace {

using testing::VulkanContext;

// Gives each test a new allocator on one Vulkan context shared by the suite. TearDown turns leaked
// allocations and validation errors into failures, so a test has to destroy whatever it creates,
// though it need not check the layers itself.
class DeviceAllocator : public ::testing::Test {
protected:
    // Runs once before the first fixture object is constructed, which the reference member
    // context_ depends on.
    static void SetUpTestSuite() { contextPtr_ = new VulkanContext; }
    static void TearDownTestSuite() {
        delete contextPtr_;
        contextPtr_ = nullptr;
    }

    void SetUp() override {
        if (!context_.ok()) {
            // Skipping here leaves allocator_ null, and TearDown still runs, hence its null check.
            GTEST_SKIP() << "no Vulkan device: " << context_.failure;
        }
        AllocatorCreateInfo info;
        info.flags = context_.bufferDeviceAddress ? AllocatorFlags{AllocatorFlag_BUFFER_DEVICE_ADDRESS}
                                                  : AllocatorFlags{0};
        info.physicalDevice = context_.physicalDevice;
        info.device = context_.device;
        // No function table and no memory properties: both come from volk and the device.
        allocator_ = Allocator::create(info);
        ASSERT_NE(allocator_, nullptr);
        // The count outlives a single test, so it is zeroed to keep errors from earlier tests out
        // of this one's result.
        VulkanContext::validationErrors() = 0;
    }

    void TearDown() override {
        if (allocator_) {
            const TotalStatistics stats = allocator_->calculateStatistics();
            EXPECT_EQ(stats.total.allocationCount, 0u) << "a test left allocations behind";
            // The allocator goes before the error count is read, so that errors raised while it
            // releases its memory are counted too.
            allocator_.reset();
        }
        EXPECT_EQ(VulkanContext::validationErrors(), 0)
            << (VulkanContext::validationMessages().empty() ? ""
                                                            : VulkanContext::validationMessages().front());
    }

    struct Buffer {
        VkBuffer buffer = VK_NULL_HANDLE;
        Allocation* allocation = nullptr;
        AllocationInfo info;
        VkDeviceSize size = 0;
    };

    // Creates a buffer with the transfer usage its heap type needs added to the given usage. On
    // failure it records a test failure and still returns, so callers that go on to use the buffer
    // check the handle first.
    Buffer makeBuffer(VkDeviceSize size, uint32_t heapType, bool committed = false, Pool* pool = nullptr,
                      VkBufferUsageFlags usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) {
        VkBufferCreateInfo info{};
        info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
        info.size = size;
        info.usage = usage | heapTypeTransferUsage(heapType);
        if (context_.bufferDeviceAddress) {
            // Vulkan lets a buffer's address be queried only if the buffer was created with this
            // usage.
            info.usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
        }
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        AllocationCreateInfo request = bufferAllocationRequest(heapType, committed);
        request.pool = pool;
        Buffer b;
        b.size = size;
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns one.
        EXPECT_EQ(allocator_->createBuffer(info, request, &b.buffer, &b.allocation, &b.info), VK_SUCCESS);
        return b;
    }

    void destroy(Buffer& b) {
        allocator_->destroyBuffer(b.buffer, b.allocation);
        // Clears the caller's copy, so that no stale handle or allocation pointer remains in it.
        b = Buffer{};
    }

    static inline VulkanContext* contextPtr_ = nullptr;
    // Bound when the fixture is constructed, so contextPtr_ must already be set by then.
    VulkanContext& context_ = *contextPtr_;
    std::unique_ptr<Allocator> allocator_;
};

TEST_F(DeviceAllocator, BuffersOfEveryHeapTypeAreBoundAndUsable) {
    const VkPhysicalDeviceMemoryProperties& memory = allocator_->memoryProperties();
    for (uint32_t heapType = 0; heapType <= 4; ++heapType) {
        Buffer b = makeBuffer(4096, heapType);
        ASSERT_NE(b.buffer, VK_NULL_HANDLE) << heapType;
        const VkMemoryPropertyFlags flags = memory.memoryTypes[b.info.memoryType].propertyFlags;
        // Heap types 2 and up must be reachable by the CPU. Types 0 and 1 may be as well, for
        // example where a device has a single memory type, so the mapping check below goes by the
        // actual flags.
        if (heapType >= 2) {
            ASSERT_TRUE(flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) << heapType;
        }
        if (flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) {
            void* first = nullptr;
            void* second = nullptr;
            ASSERT_EQ(allocator_->mapMemory(b.allocation, &first), VK_SUCCESS);
            // Maps are counted per allocation: the second call returns the same pointer, the first
            // unmap leaves it valid, and only the second unmap clears mappedData.
            ASSERT_EQ(allocator_->mapMemory(b.allocation, &second), VK_SUCCESS);
            EXPECT_EQ(first, second);
            std::memset(first, 0x5A, 4096);
            allocator_->unmapMemory(b.allocation);
            EXPECT_EQ(allocator_->getAllocationInfo(b.allocation).mappedData, first) << "one map still held";
            allocator_->unmapMemory(b.allocation);
            EXPECT_EQ(allocator_->getAllocationInfo(b.allocation).mappedData, nullptr);
        }
        if (context_.bufferDeviceAddress) {
            VkBufferDeviceAddressInfo addressInfo{};
            addressInfo.sType = VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO;
            addressInfo.buffer = b.buffer;
            EXPECT_NE(context_.fn.vkGetBufferDeviceAddress(context_.device, &addressInfo), 0u);
        }
        destroy(b);
    }
}

// Fills many small buffers on the GPU, each with its own pattern, and reads them back. Two
// allocations that overlapped would show up as the wrong pattern in the one filled earlier.
TEST_F(DeviceAllocator, EverySubAllocationHoldsItsOwnData) {
    PoolCreateInfo linearInfo;
    // The probe repeats the usage flags makeBuffer sets for heap type 1, so that the memory type
    // chosen for the pools also suits the buffers placed in them.
    VkBufferCreateInfo probe{};
    probe.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    probe.size = 4096;
    probe.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | heapTypeTransferUsage(1);
    if (context_.bufferDeviceAddress) {
        probe.usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }
    ASSERT_EQ(allocator_->findMemoryTypeIndexForBufferInfo(probe, poolAllocationRequest(1),
                                                           &linearInfo.memoryTypeIndex),
              VK_SUCCESS);
    linearInfo.linear = true;
    linearInfo.blockSize = 256 * 1024;
    Pool* linear = allocator_->createPool(linearInfo);
    // Copies the memory type and block size, so the two pools differ only in their algorithm and
    // in the block that the general one asks for up front.
    PoolCreateInfo generalInfo = linearInfo;
    generalInfo.linear = false;
    generalInfo.minBlockCount = 1;
    Pool* general = allocator_->createPool(generalInfo);
    ASSERT_NE(linear, nullptr);
    ASSERT_NE(general, nullptr);

    std::vector<Buffer> buffers;
    for (uint32_t i = 0; i < 60; ++i) {
        // Rounded down to a multiple of 4 because the fill and the check work in 32-bit words: for
        // i = 1, 733 / 4 * 4 gives 732 and the size is 796.
        const VkDeviceSize size = 64 + (i * 733) % 6000 / 4 * 4;
        // Spreads the buffers evenly over the linear pool, the general pool and the allocator's
        // default memory, 20 each. Independently of that, every tenth one asks to be committed.
        Pool* pool = i % 3 == 1 ? linear : i % 3 == 2 ? general : nullptr;
        buffers.push_back(makeBuffer(size, 1, i % 10 == 0, pool));
        ASSERT_NE(buffers.back().buffer, VK_NULL_HANDLE);
    }
    std::map<VkDeviceMemory, int> perMemory;
    for (const Buffer& b : buffers) {
        ++perMemory[b.info.deviceMemory];
    }
    // For 60 buffers this allows at most 14 distinct memories, which leaves room for the six
    // committed requests but not for one memory per buffer.
    EXPECT_LT(perMemory.size(), buffers.size() / 4) << "small buffers share their memory";

    context_.run([&](VkCommandBuffer cmd) {
        for (uint32_t i = 0; i < buffers.size(); ++i) {
            // Multiplying by i + 1 puts the same byte, 1 to 60, into all four positions. The
            // patterns therefore differ between buffers and none is zero, so memory that was never
            // filled is noticed as well.
            context_.fn.vkCmdFillBuffer(cmd, buffers[i].buffer, 0, VK_WHOLE_SIZE, 0x01010101u * (i + 1));
        }
    });
    for (uint32_t i = 0; i < buffers.size(); ++i) {
        void* data = nullptr;
        // Needs a host-visible memory type behind heap type 1, as a software device such as
        // lavapipe offers.
        ASSERT_EQ(allocator_->mapMemory(buffers[i].allocation, &data), VK_SUCCESS);
        // On memory that is not host coherent, the GPU's writes become visible to the CPU only
        // after an invalidate.
        ASSERT_EQ(allocator_->invalidateAllocation(buffers[i].allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
        const auto* words = static_cast<const uint32_t*>(data);
        for (VkDeviceSize w = 0; w < buffers[i].size / 4; ++w) {
            ASSERT_EQ(words[w], 0x01010101u * (i + 1))
                << "buffer " << i << " word " << w << " was overwritten";
        }
        allocator_->unmapMemory(buffers[i].allocation);
    }
    // The buffers go before the pools, since they are bound to memory in the pools' blocks.
    for (Buffer& b : buffers) {
        destroy(b);
    }
    allocator_->destroyPool(linear);
    allocator_->destroyPool(general);
}

TEST_F(DeviceAllocator, UploadCopiedToReadbackArrivesIntact) {
    constexpr VkDeviceSize kSize = 64 * 1024;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = kSize;
    info.usage = heapTypeTransferUsage(2);
    AllocationCreateInfo request = bufferAllocationRequest(2, false);
    // The helper has no way to pass this flag, so the upload buffer is created directly. It is
    // then written through info.mappedData without a mapMemory call.
    request.flags |= AllocationFlag_MAPPED;
    Buffer upload;
    ASSERT_EQ(allocator_->createBuffer(info, request, &upload.buffer, &upload.allocation, &upload.info),
              VK_SUCCESS);
    ASSERT_NE(upload.info.mappedData, nullptr) << "created mapped";
    auto* words = static_cast<uint32_t*>(upload.info.mappedData);
    for (uint32_t i = 0; i < kSize / 4; ++i) {
        // The product wraps modulo 2^32, and since the factor is odd all 16384 words differ. A
        // copy that was shifted or cut short could not compare equal.
        words[i] = i * 2654435761u;
    }
    // Must come before the copy is submitted: on memory that is not coherent the GPU might
    // otherwise read old contents.
    ASSERT_EQ(allocator_->flushAllocation(upload.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
    Buffer readback = makeBuffer(kSize, 3, true, nullptr, 0);
    ASSERT_TRUE(readback.info.dedicated);
    context_.run([&](VkCommandBuffer cmd) {
        VkBufferCopy region{0, 0, kSize};
        context_.fn.vkCmdCopyBuffer(cmd, upload.buffer, readback.buffer, 1, &region);
    });
    void* data = nullptr;
    ASSERT_EQ(allocator_->mapMemory(readback.allocation, &data), VK_SUCCESS);
    ASSERT_EQ(allocator_->invalidateAllocation(readback.allocation, 0, VK_WHOLE_SIZE), VK_SUCCESS);
    EXPECT_EQ(std::memcmp(data, upload.info.mappedData, kSize), 0);
    allocator_->unmapMemory(readback.allocation);
    destroy(readback);
    destroy(upload);
}

TEST_F(DeviceAllocator, ImagesAndBuffersKeepTheirGranularityApart) {
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(context_.physicalDevice, &properties);
    const VkDeviceSize granularity = properties.limits.bufferImageGranularity;

    struct Resource {
        VkImage image = VK_NULL_HANDLE;
        Buffer buffer;
        Allocation* allocation = nullptr;
        AllocationInfo info;
        // Stays false for buffers and for linear images. The two count as the same kind when it
        // comes to granularity, so pairs of them are skipped below.
        bool optimal = false;
    };
    std::vector<Resource> resources;
    for (int i = 0; i < 24; ++i) {
        Resource r;
        if (i % 2 == 0) {
            VkImageCreateInfo info{};
            info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
            info.imageType = VK_IMAGE_TYPE_2D;
            info.format = VK_FORMAT_R8G8B8A8_UNORM;
            // Widths from 8 to 30 vary the image sizes, so that offsets do not all fall on one
            // regular pattern.
            info.extent = {static_cast<uint32_t>(8 + i), 8, 1};
            info.mipLevels = 1;
            info.arrayLayers = 1;
            info.samples = VK_SAMPLE_COUNT_1_BIT;
            // Of the even indices, multiples of 4 become optimal images and the others linear
            // ones. Index 12, the one requested as committed, is thus an optimal image.
            info.tiling = i % 4 == 0 ? VK_IMAGE_TILING_OPTIMAL : VK_IMAGE_TILING_LINEAR;
            info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            r.optimal = info.tiling == VK_IMAGE_TILING_OPTIMAL;
            ASSERT_EQ(allocator_->createImage(info, textureAllocationRequest(i == 12), &r.image,
                                              &r.allocation, &r.info),
                      VK_SUCCESS);
        } else {
            r.buffer = makeBuffer(100 + 37 * i, 1);
            r.allocation = r.buffer.allocation;
            r.info = r.buffer.info;
        }
        resources.push_back(r);
    }
    // Neighbours of different kinds in one memory never share a granularity page.
    for (size_t a = 0; a < resources.size(); ++a) {
        for (size_t b = 0; b < resources.size(); ++b) {
            const AllocationInfo& x = resources[a].info;
            const AllocationInfo& y = resources[b].info;
            if (a == b || x.deviceMemory != y.deviceMemory || resources[a].optimal == resources[b].optimal) {
                continue;
            }
            ASSERT_TRUE(x.offset + x.size <= y.offset || y.offset + y.size <= x.offset) << "overlap";
            if (x.offset < y.offset) {
                // Compares the page of x's last byte with that of y's first. Both orders of a pair
                // are visited, so looking only at the case where x comes first covers it. With a
                // granularity of 1 this asks no more than the overlap check.
                EXPECT_NE((x.offset + x.size - 1) / granularity, y.offset / granularity);
            }
        }
    }
    for (Resource& r : resources) {
        if (r.image != VK_NULL_HANDLE) {
            allocator_->destroyImage(r.image, r.allocation);
        } else {
            destroy(r.buffer);
        }
    }
}

// Four threads share one allocator, each keeping its own list of buffers, so the allocator is the
// only thing they compete for.
TEST_F(DeviceAllocator, ThreadsCreateAndDestroyBuffersTogether) {
    auto worker = [&](int id) {
        std::vector<Buffer> live;
        for (int i = 0; i < 150; ++i) {
            live.push_back(makeBuffer(256 + (i * 977 + id * 131) % 30000, 1 + i % 3));
            if (live.size() > 16) {
                // The list holds 17 entries here, so an index from 0 to 15 is in range. Stepping
                // by 7 frees buffers out of creation order, which leaves holes in the shared
                // blocks.
                destroy(live[static_cast<size_t>(i * 7 % 16)]);
                live.erase(live.begin() + i * 7 % 16);
            }
        }
        for (Buffer& b : live) {
            destroy(b);
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back(worker, i);
    }
    for (auto& t : threads) {
        t.join();
    }
    const TotalStatistics stats = allocator_->calculateStatistics();
    EXPECT_EQ(stats.total.allocationCount, 0u);
    // Emptied blocks may be kept for reuse, but no more of them than there are memory types.
    EXPECT_LE(stats.total.blockCount, allocator_->memoryProperties().memoryTypeCount);
}

} // namespace
} // namespace varnel::alloc
