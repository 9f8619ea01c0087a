// Query pools (ticks to nanoseconds, failed reads, failed pools) and acceleration structures
// (the create info; the machine's device has none, so its calls are stood in for).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands_test_support.h"
#include "varnel/vulkan_buffer.h"
#include "varnel/vulkan_query_pool.h"
#include "varnel/vulkan_translate.h"

namespace varnel::test {
namespace {

// The factor is the period times 65536 with its fraction dropped, and a conversion multiplies by
// it and shifts right by 16. For 0.3 the factor is 19660, and 1000 ticks give 19660000 / 65536 =
// 299.98, so 299. The float nearest 52.08 lies slightly above it, which is why its factor is
// 3413115 and not 3413114.
TEST(TimestampConversion, SixteenSixteenFactorOfThePeriod) {
    const struct {
        float period;
        uint64_t factor;
        uint64_t ticks;
        uint64_t nanoseconds;
    } cases[] = {
        {1.0f, 65536, 1000, 1000}, {0.5f, 32768, 1000, 500}, {0.3f, 19660, 1000, 299}, // 19660.8 truncated
        {52.08f, 3413115, 3, 156}, {0.0f, 0, 123456, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        EXPECT_EQ(timestampFactor(c.period), c.factor);
        uint64_t value = c.ticks;
        convertTimestamps(&value, 1, c.period);
        EXPECT_EQ(value, c.nanoseconds);
    }
    // The product is formed at 128 bits; after the shift only the low 64 bits are kept.
    uint64_t values[] = {UINT64_MAX, uint64_t(1) << 50};
    convertTimestamps(values, 2, 4.0f); // F = 2^18: x * 4, modulo 2^64
    // Multiplying by 4 turns 2^64 - 1 into 2^66 - 4, whose low 64 bits are 2^64 - 4.
    EXPECT_EQ(values[0], UINT64_MAX - 3);
    // 2^50 times the factor is 2^68, so a product held in 64 bits would lose it and give 0 here.
    EXPECT_EQ(values[1], uint64_t(1) << 52);
    uint64_t wrapped = uint64_t(1) << 63;
    convertTimestamps(&wrapped, 1, 2.0f); // 2^64 does not fit: 0
    EXPECT_EQ(wrapped, 0u);
}

// Replacements for Vulkan entry points. A plain function pointer carries no state, so the answers
// and records are static members; they outlast a test, and a test sets the ones it relies on
// before use.
struct QueryCalls {
    static inline VkResult answer = VK_SUCCESS;
    static inline uint64_t written = 0;
    static VKAPI_ATTR VkResult VKAPI_CALL results(VkDevice, VkQueryPool, uint32_t, uint32_t count, size_t,
                                                  void* data, VkDeviceSize stride, VkQueryResultFlags) {
        // Writes what it has, as a driver may before answering not-ready.
        for (uint32_t i = 0; i < count; i++) {
            *reinterpret_cast<uint64_t*>(static_cast<uint8_t*>(data) + i * stride) = written + i;
        }
        // The values are already in the caller's buffer by now, so a reader that ignored the
        // result code would pick them up.
        return answer;
    }
    // Leaves the output handle unwritten, so the null handle checked after a failure does not come
    // from here.
    static VKAPI_ATTR VkResult VKAPI_CALL failPool(VkDevice, const VkQueryPoolCreateInfo*,
                                                   const VkAllocationCallbacks*, VkQueryPool*) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    static inline VkAccelerationStructureCreateInfoKHR structureInfo = {};
    static VKAPI_ATTR VkResult VKAPI_CALL createStructure(VkDevice,
                                                          const VkAccelerationStructureCreateInfoKHR* info,
                                                          const VkAllocationCallbacks*,
                                                          VkAccelerationStructureKHR* structure) {
        // Copied before the type check so that the refused case can be inspected too. The copy is
        // shallow: a pNext chain might not outlive the call.
        structureInfo = *info;
        // The out-of-range type is refused here to drive the failure path; VK_ERROR_UNKNOWN is
        // -13, printed as 0xFFFFFFF3.
        if (info->type != VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR &&
            info->type != VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR) {
            return VK_ERROR_UNKNOWN;
        }
        *structure = reinterpret_cast<VkAccelerationStructureKHR>(uint64_t(0x5170));
        return VK_SUCCESS;
    }
    static inline int destroyed = 0;
    static VKAPI_ATTR void VKAPI_CALL destroyStructure(VkDevice, VkAccelerationStructureKHR,
                                                       const VkAllocationCallbacks*) {
        destroyed++;
    }
};

using QueryPools = CommandsTest;

TEST_F(QueryPools, TimestampsAroundWorkReadBackInOrder) {
    auto pool = device->createQueryPool(2);
    ASSERT_EQ(pool->getCount(), 2u);
    const ConstantsCompute compute = makeConstantsCompute({});
    list->begin();
    // Vulkan requires a query to be reset before a timestamp is written to it, so both are reset
    // ahead of the first write.
    list->resetQueryPool(pool.get(), 0, 2);
    list->writeTimestamp(pool.get(), 0);
    compute.bind(*list, 1);
    list->dispatch(64, 1, 1);
    list->writeTimestamp(pool.get(), 1);
    submit();
    pool->queryResults();
    const uint64_t* results = pool->getResults();
    EXPECT_GT(results[0], 0u);
    EXPECT_GT(results[1], results[0]);
}

TEST_F(QueryPools, FailedReadKeepsThePreviousValues) {
    auto pool = device->createQueryPool(3);
    const float period = vulkanDevice->physicalDeviceProperties.limits.timestampPeriod;
    {
        QueryCalls::answer = VK_SUCCESS;
        QueryCalls::written = 1000;
        ScopedEntryPoint entry(vkGetQueryPoolResults, &QueryCalls::results);
        pool->queryResults();
    }
    // The stub writes 1000 + i raw ticks; the pool holds them as nanoseconds, so the expectation
    // goes through the same conversion with the device's own period.
    uint64_t expected[3] = {1000, 1001, 1002};
    convertTimestamps(expected, 3, period);
    EXPECT_EQ(pool->getResults()[0], expected[0]);
    EXPECT_EQ(pool->getResults()[2], expected[2]);
    {
        QueryCalls::answer = VK_NOT_READY;
        QueryCalls::written = 5000;
        ScopedEntryPoint entry(vkGetQueryPoolResults, &QueryCalls::results);
        // VK_NOT_READY is 1, a positive status and not one of Vulkan's negative errors, yet the
        // pool reports it and drops what was written. A leak would show as converted 5000s in
        // place of the 1000s.
        EXPECT_EQ(stderrOf([&] { pool->queryResults(); }),
                  "vkGetQueryPoolResults failed with error code 0x1.\n");
    }
    EXPECT_EQ(pool->getResults()[0], expected[0]);
    EXPECT_EQ(pool->getResults()[2], expected[2]);
}

TEST_F(QueryPools, FailedOrEmptyPoolsHaveNoQueries) {
    // Stays in place for the whole test: creating the empty pool below would print the failure
    // line too if it reached vkCreateQueryPool.
    ScopedEntryPoint entry(vkCreateQueryPool, &QueryCalls::failPool);
    std::unique_ptr<RenderQueryPool> failed;
    EXPECT_EQ(stderrOf([&] { failed = device->createQueryPool(4); }),
              "vkCreateQueryPool failed with error code 0xFFFFFFFE.\n");
    // A failed creation still returns an object, so the failure shows in the count and the handle,
    // not in a null pointer. VK_ERROR_OUT_OF_DEVICE_MEMORY is -2, hence 0xFFFFFFFE in the line
    // above.
    EXPECT_EQ(failed->getCount(), 0u);
    EXPECT_EQ(static_cast<VulkanQueryPool*>(failed.get())->vk, VK_NULL_HANDLE);
    EXPECT_EQ(stderrOf([&] { failed->queryResults(); }), "");
    // No queries: no pool is asked for (Vulkan has none of that size), nothing is read.
    std::unique_ptr<RenderQueryPool> empty;
    EXPECT_EQ(stderrOf([&] { empty = device->createQueryPool(0); }), "");
    EXPECT_EQ(empty->getCount(), 0u);
    EXPECT_EQ(stderrOf([&] { empty->queryResults(); }), "");
}

TEST_F(QueryPools, AccelerationStructuresTranslateTheirDescription) {
    auto buffer =
        device->createBuffer(RenderBufferDesc::DefaultBuffer(4096, RenderBufferFlag_ACCELERATION_STRUCTURE));
    const VkBuffer handle = static_cast<VulkanBuffer*>(buffer.get())->vk;
    const PFN_vkCreateAccelerationStructureKHR savedCreate = vkCreateAccelerationStructureKHR;
    const PFN_vkDestroyAccelerationStructureKHR savedDestroy = vkDestroyAccelerationStructureKHR;
    vkCreateAccelerationStructureKHR = &QueryCalls::createStructure;
    vkDestroyAccelerationStructureKHR = &QueryCalls::destroyStructure;
    QueryCalls::destroyed = 0;
    const bool hadExtension =
        vulkanDevice->enabledExtensions.count(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME) != 0;
    // Creation fails with another code when this name is absent, as the next test shows, so it is
    // added for the stubs to be reached.
    vulkanDevice->enabledExtensions.insert(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
    const struct {
        RenderAccelerationStructureType type;
        VkAccelerationStructureTypeKHR expected;
        bool created;
    } cases[] = {
        {RenderAccelerationStructureType_TOP_LEVEL, VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR, true},
        {RenderAccelerationStructureType_BOTTOM_LEVEL, VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR, true},
        {RenderAccelerationStructureType(3), VkAccelerationStructureTypeKHR(VulkanOutOfRange), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        RenderAccelerationStructureDesc desc;
        desc.type = c.type;
        desc.buffer = {buffer.get(), 256};
        desc.size = 1024;
        // Owned by the loop body, so each structure is released before the next case, and the last
        // one before the count and the restored entry points below.
        std::unique_ptr<RenderAccelerationStructure> structure;
        const std::string output = stderrOf([&] { structure = device->createAccelerationStructure(desc); });
        EXPECT_EQ(QueryCalls::structureInfo.buffer, handle);
        EXPECT_EQ(QueryCalls::structureInfo.offset, 256u);
        EXPECT_EQ(QueryCalls::structureInfo.size, 1024u);
        EXPECT_EQ(QueryCalls::structureInfo.createFlags, 0u);
        EXPECT_EQ(QueryCalls::structureInfo.deviceAddress, 0u);
        EXPECT_EQ(QueryCalls::structureInfo.type, c.expected);
        EXPECT_EQ(output,
                  c.created ? "" : "vkCreateAccelerationStructureKHR failed with error code 0xFFFFFFF3.\n");
        EXPECT_EQ(static_cast<VulkanAccelerationStructure*>(structure.get())->vk != VK_NULL_HANDLE,
                  c.created);
    }
    EXPECT_EQ(QueryCalls::destroyed, 2); // only the structures that were made
    // Restored by hand, so the checks above have to stay EXPECT: a failing ASSERT would return
    // early and leave the stubs installed.
    vkCreateAccelerationStructureKHR = savedCreate;
    vkDestroyAccelerationStructureKHR = savedDestroy;
    if (!hadExtension) vulkanDevice->enabledExtensions.erase(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME);
}

TEST_F(QueryPools, AccelerationStructureWithoutTheExtensionFailsWithItsLine) {
    if (vulkanDevice->enabledExtensions.count(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME) != 0) {
        GTEST_SKIP() << "the device has acceleration structures";
    }
    RenderAccelerationStructureDesc desc;
    desc.type = RenderAccelerationStructureType_BOTTOM_LEVEL;
    std::unique_ptr<RenderAccelerationStructure> structure;
    // 0xFFFFFFF9 is -7, VK_ERROR_EXTENSION_NOT_PRESENT.
    EXPECT_EQ(stderrOf([&] { structure = device->createAccelerationStructure(desc); }),
              "vkCreateAccelerationStructureKHR failed with error code 0xFFFFFFF9.\n");
    EXPECT_EQ(static_cast<VulkanAccelerationStructure*>(structure.get())->vk, VK_NULL_HANDLE);
}

} // namespace
} // namespace varnel::test
