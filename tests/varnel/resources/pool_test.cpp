// Memory pools: what the allocator is asked for, which algorithm places the pool's
// resources, minimum blocks, and the fallback to default memory of a pool that failed.
#include <gtest/gtest.h>

#include "resources_test_support.h"
#include "varnel/vulkan_pool.h"
#include "varnel/vulkan_texture.h"

namespace varnel::test {
namespace {

// Creates pools through the device and compares the results with the allocator's own statistics,
// which show where a resource's memory really came from. The failure tests make pool creation fail
// at two different steps: the driver refusing memory, for which this function replaces
// vkAllocateMemory, and the search for a memory type. In both cases the caller still gets a pool
// object, with a null allocator pool inside. Resources are released before their pool throughout.
VKAPI_ATTR VkResult VKAPI_CALL failAllocateMemory(VkDevice, const VkMemoryAllocateInfo*,
                                                  const VkAllocationCallbacks*, VkDeviceMemory*) {
    return VK_ERROR_OUT_OF_DEVICE_MEMORY;
}

using Pools = ResourcesTest;

TEST_F(Pools, DescriptionReachesTheAllocatorPool) {
    const RenderPoolDesc descs[] = {
        {RenderHeapType_DEFAULT, 0, 0, false},
        {RenderHeapType_UPLOAD, 2, 4, true},
        {RenderHeapType_READBACK, 1, 0, false},
        {RenderHeapType_GPU_UPLOAD, 0, 1, true},
    };
    for (const RenderPoolDesc& desc : descs) {
        SCOPED_TRACE(desc.heapType);
        auto pool = device->createPool(desc);
        const auto* vulkanPool = static_cast<VulkanPool*>(pool.get());
        ASSERT_NE(vulkanPool->vk, nullptr);
        EXPECT_EQ(vulkanPool->createInfo.linear, desc.useLinearAlgorithm);
        EXPECT_EQ(vulkanPool->createInfo.minBlockCount, desc.minBlockCount);
        EXPECT_EQ(vulkanPool->createInfo.maxBlockCount, desc.maxBlockCount);
        EXPECT_EQ(vulkanPool->createInfo.blockSize, 0u);
        // Minimum blocks are allocated when the pool is made, before any resource needs them: the
        // UPLOAD row already holds 2 blocks here and the DEFAULT row holds none.
        EXPECT_EQ(vulkanDevice->allocator->poolStatistics(vulkanPool->vk).blockCount, desc.minBlockCount);
        const VkMemoryPropertyFlags flags =
            vulkanDevice->memoryProperties.memoryTypes[vulkanPool->createInfo.memoryTypeIndex].propertyFlags;
        if (desc.heapType == RenderHeapType_UPLOAD || desc.heapType == RenderHeapType_READBACK) {
            EXPECT_TRUE(flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
        }
    }
}

TEST_F(Pools, BuffersAndTexturesComeFromThePool) {
    auto pool = device->createPool({RenderHeapType_DEFAULT, 0, 0, false});
    alloc::Pool* allocatorPool = static_cast<VulkanPool*>(pool.get())->vk;
    auto buffer = pool->createBuffer(RenderBufferDesc::DefaultBuffer(1024));
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension_TEXTURE_2D;
    textureDesc.width = textureDesc.height = 16;
    textureDesc.depth = textureDesc.mipLevels = textureDesc.arraySize = 1;
    textureDesc.format = RenderFormat_R8G8B8A8_UNORM;
    auto texture = pool->createTexture(textureDesc);
    EXPECT_EQ(static_cast<VulkanBuffer*>(buffer.get())->pool, pool.get());
    EXPECT_EQ(static_cast<VulkanTexture*>(texture.get())->pool, pool.get());
    EXPECT_NE(static_cast<VulkanTexture*>(texture.get())->imageView, VK_NULL_HANDLE);
    // Both resources are counted in the pool's own statistics, so neither went to default memory.
    EXPECT_EQ(vulkanDevice->allocator->poolStatistics(allocatorPool).allocationCount, 2u);
    buffer.reset();
    texture.reset();
    EXPECT_EQ(vulkanDevice->allocator->poolStatistics(allocatorPool).allocationCount, 0u);
}

TEST_F(Pools, LinearPoolsPlaceInOrderWhereGeneralPoolsReuseHoles) {
    for (bool linear : {true, false}) {
        SCOPED_TRACE(linear);
        // One block at least and one at most keeps all the buffers in the same memory block, which
        // is what makes their offsets comparable.
        auto pool = device->createPool({RenderHeapType_UPLOAD, 1, 1, linear});
        auto offsetOf = [](const std::unique_ptr<RenderBuffer>& buffer) {
            return static_cast<VulkanBuffer*>(buffer.get())->allocationInfo.offset;
        };
        auto first = pool->createBuffer(RenderBufferDesc::UploadBuffer(4096));
        auto second = pool->createBuffer(RenderBufferDesc::UploadBuffer(4096));
        auto third = pool->createBuffer(RenderBufferDesc::UploadBuffer(4096));
        EXPECT_LT(offsetOf(first), offsetOf(second));
        EXPECT_LT(offsetOf(second), offsetOf(third));
        // Read before the reset, because the allocation information goes away with the buffer.
        const VkDeviceSize hole = offsetOf(second);
        second.reset();
        auto fourth = pool->createBuffer(RenderBufferDesc::UploadBuffer(4096));
        // The freed 4096 bytes fit the fourth buffer exactly. A linear pool still places it after
        // the third, while a general pool hands the hole out again.
        if (linear) {
            EXPECT_GT(offsetOf(fourth), offsetOf(third));
        } else {
            EXPECT_EQ(offsetOf(fourth), hole);
        }
    }
}

TEST_F(Pools, FailedPoolReportsAndItsResourcesUseDefaultMemory) {
    std::unique_ptr<RenderPool> pool;
    {
        // The minimum of one block makes createPool allocate at once and so meet the failing
        // function. With a minimum of 0 the pool would be created without touching it. The scope
        // ends before the buffer below, which needs the real function.
        ScopedEntryPoint<PFN_vkAllocateMemory> entry(vkAllocateMemory, failAllocateMemory);
        const std::string errors = stderrOf([&] {
            pool = device->createPool({RenderHeapType_DEFAULT, 1, 0, false});
        });
        // VK_ERROR_OUT_OF_DEVICE_MEMORY is -2, printed as an unsigned 32-bit number.
        EXPECT_EQ(errors, "vmaCreatePool failed with error code 0xFFFFFFFE.\n");
    }
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(static_cast<VulkanPool*>(pool.get())->vk, nullptr);

    // The failed pool has no statistics to ask, so the device-wide count has to show that the
    // buffer got memory.
    const uint32_t before = vulkanDevice->allocator->calculateStatistics().total.allocationCount;
    auto buffer = pool->createBuffer(RenderBufferDesc::DefaultBuffer(1024));
    EXPECT_TRUE(static_cast<VulkanBuffer*>(buffer.get())->isValid());
    EXPECT_EQ(vulkanDevice->allocator->calculateStatistics().total.allocationCount, before + 1);
    // 256 words of 4 bytes fill the 1024-byte buffer completely.
    std::vector<uint32_t> words(256, 0x5EED5EEDu);
    EXPECT_EQ(roundTrip(*static_cast<VulkanBuffer*>(buffer.get()), words), words);
    buffer.reset();
    EXPECT_EQ(stderrOf([&] { pool.reset(); }), "");
}

TEST_F(Pools, NoFittingMemoryTypeIsReported) {
    // An allocator that sees no memory type at all stands in for the device's.
    VkPhysicalDeviceMemoryProperties none = {};
    alloc::AllocatorCreateInfo info;
    info.device = vulkanDevice->vk;
    info.functions = &vulkanAllocatorFunctions();
    info.memoryProperties = &none;
    std::unique_ptr<alloc::Allocator> empty = alloc::Allocator::create(info);
    ASSERT_NE(empty, nullptr);
    std::swap(vulkanDevice->allocator, empty);
    std::unique_ptr<RenderPool> pool;
    const std::string errors = stderrOf([&] {
        pool = device->createPool({RenderHeapType_UPLOAD, 0, 0, false});
    });
    // The device gets its real allocator back before anything is checked or destroyed. The pool
    // can outlive the swap because it holds nothing from the empty allocator.
    std::swap(vulkanDevice->allocator, empty);
    // The code is VK_ERROR_FEATURE_NOT_PRESENT, -8. The search fails before a pool is attempted,
    // so there is no vmaCreatePool line.
    EXPECT_EQ(errors, "vmaFindMemoryTypeIndex failed with error code 0xFFFFFFF8.\n");
    EXPECT_EQ(static_cast<VulkanPool*>(pool.get())->vk, nullptr);
    EXPECT_EQ(stderrOf([&] { pool.reset(); }), "");
}

} // namespace
} // namespace varnel::test
