// Buffers and formatted buffer views: usage and memory per heap type, device-address usage,
// shader-binding-table alignment, dedicated memory, reference-counted mapping, data through
// the GPU, and the failure lines.
#include <gtest/gtest.h>

#include <numeric>

#include "resources_test_support.h"
#include "varnel/vulkan_pool.h"

namespace varnel::test {
namespace {

// Recorders standing in for volk's entry points. Each remembers what it was given, then
// forwards to the driver or fails with `failWith`.
struct BufferCalls {
    // Vulkan entry points are plain function pointers without a user argument, so a recorder can
    // only find its state in statics. The pointer here must be set before createBuffer forwards,
    // which the fixture's SetUp does.
    static inline PFN_vkCreateBuffer realCreateBuffer = nullptr;
    // Copies of the structures alone: pNext and pQueueFamilyIndices still point into the caller's
    // memory, so after the call only the plain fields may be read.
    static inline std::vector<VkBufferCreateInfo> createInfos;
    static inline VkResult failWith = VK_SUCCESS;
    // Usage bits the driver is not told about (those of extensions lavapipe lacks).
    static inline VkBufferUsageFlags hiddenUsage = 0;

    // Records the request first, so that a test sees it even when the call is made to fail or when
    // bits are hidden. With hiddenUsage set to the shader-binding-table bit, a request for that
    // bit plus transfer-source is recorded with both, while the driver is asked for
    // transfer-source alone.
    static VKAPI_ATTR VkResult VKAPI_CALL createBuffer(VkDevice device, const VkBufferCreateInfo* info,
                                                       const VkAllocationCallbacks* allocator,
                                                       VkBuffer* buffer) {
        createInfos.push_back(*info);
        if (failWith != VK_SUCCESS) {
            return failWith;
        }
        VkBufferCreateInfo forwarded = *info;
        forwarded.usage &= ~hiddenUsage;
        return realCreateBuffer(device, &forwarded, allocator, buffer);
    }

    static inline PFN_vkUnmapMemory realUnmapMemory = nullptr;
    static inline int unmapCount = 0;
    static VKAPI_ATTR void VKAPI_CALL unmapMemory(VkDevice device, VkDeviceMemory memory) {
        unmapCount++;
        realUnmapMemory(device, memory);
    }

    static inline std::vector<VkBufferViewCreateInfo> viewInfos;
    static VKAPI_ATTR VkResult VKAPI_CALL failCreateBufferView(VkDevice, const VkBufferViewCreateInfo* info,
                                                               const VkAllocationCallbacks*, VkBufferView*) {
        viewInfos.push_back(*info);
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }

    static VKAPI_ATTR VkResult VKAPI_CALL failAllocateMemory(VkDevice, const VkMemoryAllocateInfo*,
                                                             const VkAllocationCallbacks*, VkDeviceMemory*) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }

    static VKAPI_ATTR VkResult VKAPI_CALL failMapMemory(VkDevice, VkDeviceMemory, VkDeviceSize, VkDeviceSize,
                                                        VkMemoryMapFlags, void**) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }

    // The statics outlive a test, so counts and settings left by the previous one have to be
    // wiped. The real entry points are not touched here; SetUp assigns them right afterwards.
    static void reset() {
        createInfos.clear();
        viewInfos.clear();
        failWith = VK_SUCCESS;
        hiddenUsage = 0;
        unmapCount = 0;
    }
};

class Buffers : public ResourcesTest {
protected:
    // The entry points are read after the base set-up and before a test body replaces them. Read
    // later, realCreateBuffer would be the recorder itself and forwarding would recurse without
    // end.
    void SetUp() override {
        ResourcesTest::SetUp();
        BufferCalls::reset();
        BufferCalls::realCreateBuffer = vkCreateBuffer;
        BufferCalls::realUnmapMemory = vkUnmapMemory;
    }

    // Follows the allocation's memory type index into the device's table of memory types, so it
    // needs a buffer whose allocation succeeded.
    VkMemoryPropertyFlags memoryFlags(const VulkanBuffer& buffer) const {
        return vulkanDevice->memoryProperties.memoryTypes[buffer.allocationInfo.memoryType].propertyFlags;
    }
};

TEST_F(Buffers, HeapTypesAddTheirTransferUsageAndGetMemoryOfTheirKind) {
    constexpr VkBufferUsageFlags src = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    constexpr VkBufferUsageFlags dst = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    constexpr VkMemoryPropertyFlags hostVisible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    constexpr VkMemoryPropertyFlags deviceLocal = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    // A requiredMemory of 0 asks nothing of the memory, because masking with 0 gives 0 for
    // whatever type was picked. GPU_UPLOAD is the one row that needs two properties at once.
    const struct {
        RenderHeapType heapType;
        VkBufferUsageFlags transfer;
        VkMemoryPropertyFlags requiredMemory;
        bool mappable;
    } cases[] = {
        {RenderHeapType_UNKNOWN, 0, 0, false},
        {RenderHeapType_DEFAULT, src | dst, 0, false},
        {RenderHeapType_UPLOAD, src, hostVisible, true},
        {RenderHeapType_READBACK, dst, hostVisible, true},
        {RenderHeapType_GPU_UPLOAD, src | dst, hostVisible | deviceLocal, true},
    };
    ScopedEntryPoint<PFN_vkCreateBuffer> entry(vkCreateBuffer, BufferCalls::createBuffer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.heapType);
        BufferCalls::createInfos.clear();
        RenderBufferDesc desc = {256, c.heapType, RenderBufferFlag_VERTEX, false};
        auto buffer = device->createBuffer(desc);
        auto* vulkanBuffer = static_cast<VulkanBuffer*>(buffer.get());
        ASSERT_TRUE(vulkanBuffer->isValid());
        ASSERT_FALSE(BufferCalls::createInfos.empty());
        const VkBufferCreateInfo& info = BufferCalls::createInfos.front();
        EXPECT_EQ(info.size, 256u);
        // Exact equality, so an extra usage bit fails as well: the upload row must be vertex plus
        // transfer-source and nothing else.
        EXPECT_EQ(info.usage, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | c.transfer);
        EXPECT_EQ(info.sharingMode, VK_SHARING_MODE_EXCLUSIVE);
        // Just the required bits are compared, since a memory type may carry further properties
        // such as host-coherent.
        EXPECT_EQ(memoryFlags(*vulkanBuffer) & c.requiredMemory, c.requiredMemory);
        EXPECT_EQ(vulkanBuffer->barrierStages, RenderBarrierStage_NONE);
        if (c.mappable) {
            void* data = buffer->map();
            ASSERT_NE(data, nullptr);
            memset(data, 0xA5, 256);
            buffer->unmap();
        }
    }
}

TEST_F(Buffers, DeviceAddressUsageOnlyForAddressedFlagsAndOnlyWhenSupported) {
    // Flags whose other usage needs ray-tracing extensions lavapipe lacks: the driver is not
    // told about those bits, but what the buffer asked for is captured whole.
    BufferCalls::hiddenUsage = VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR |
                               VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR |
                               VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    ScopedEntryPoint<PFN_vkCreateBuffer> entry(vkCreateBuffer, BufferCalls::createBuffer);
    const bool supported = vulkanDevice->capabilities.bufferDeviceAddress;
    const struct {
        RenderBufferFlags flags;
        bool addressed;
    } cases[] = {
        {RenderBufferFlag_VERTEX, false},
        {RenderBufferFlag_INDEX, false},
        {RenderBufferFlag_STORAGE, false},
        {RenderBufferFlag_CONSTANT, true},
        {RenderBufferFlag_ACCELERATION_STRUCTURE, true},
        {RenderBufferFlag_ACCELERATION_STRUCTURE_INPUT, true},
        {RenderBufferFlag_ACCELERATION_STRUCTURE_SCRATCH, true},
        {RenderBufferFlag_SHADER_BINDING_TABLE, true},
    };
    // The first pass uses the device's own answer and the second pretends there is no support. On
    // a device without addresses both passes expect no address usage for any row.
    for (bool deviceHasAddresses : {supported, false}) {
        vulkanDevice->capabilities.bufferDeviceAddress = deviceHasAddresses;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "flags " << c.flags << " addresses " << deviceHasAddresses);
            BufferCalls::createInfos.clear();
            auto buffer = device->createBuffer(RenderBufferDesc::DefaultBuffer(1024, c.flags));
            ASSERT_FALSE(BufferCalls::createInfos.empty());
            const bool hasAddressUsage =
                (BufferCalls::createInfos.front().usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) != 0;
            EXPECT_EQ(hasAddressUsage, c.addressed && deviceHasAddresses);
            if (hasAddressUsage) {
                // Vulkan allows the address query only for buffers created with the address usage
                // bit, hence the condition.
                EXPECT_NE(buffer->getDeviceAddress(), 0u);
            }
        }
    }
    vulkanDevice->capabilities.bufferDeviceAddress = supported;
}

TEST_F(Buffers, ShaderBindingTablesStartAtTheGroupBaseAlignmentWhenTheDeviceHasOne) {
    BufferCalls::hiddenUsage = VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;
    ScopedEntryPoint<PFN_vkCreateBuffer> entry(vkCreateBuffer, BufferCalls::createBuffer);
    const uint32_t savedAlignment = vulkanDevice->rtPipelineProperties.shaderGroupBaseAlignment;
    // 4096 must pull each table to a multiple of 4096, while 0 stands for a device that reports no
    // base alignment and must leave the offsets to the allocator.
    for (uint32_t baseAlignment : {4096u, 0u}) {
        SCOPED_TRACE(baseAlignment);
        vulkanDevice->rtPipelineProperties.shaderGroupBaseAlignment = baseAlignment;
        // The tables stay alive through the pass. If each were freed before the next was made, all
        // could land on the same offset and the pass with 0 would prove nothing.
        std::vector<std::unique_ptr<RenderBuffer>> tables;
        bool allAt4096 = true;
        for (int i = 0; i < 6; i++) {
            tables.push_back(device->createBuffer(
                RenderBufferDesc::UploadBuffer(200, RenderBufferFlag_SHADER_BINDING_TABLE)));
            const auto* table = static_cast<VulkanBuffer*>(tables.back().get());
            ASSERT_TRUE(table->isValid());
            // Offsets 0, 4096 and 8192 keep the flag true; a 200-byte table placed at 256 clears
            // it for the rest of the pass.
            allAt4096 = allAt4096 && table->allocationInfo.offset % 4096 == 0;
        }
        // Without a base alignment, six small tables in one block cannot all sit on 4 KiB.
        EXPECT_EQ(allAt4096, baseAlignment == 4096);
    }
    vulkanDevice->rtPipelineProperties.shaderGroupBaseAlignment = savedAlignment;
}

TEST_F(Buffers, CommittedBuffersGetDedicatedMemoryOfTheirHeapType) {
    for (RenderHeapType heapType : {RenderHeapType_DEFAULT, RenderHeapType_UPLOAD, RenderHeapType_READBACK}) {
        for (bool committed : {true, false}) {
            SCOPED_TRACE(testing::Message() << "heap " << heapType << " committed " << committed);
            auto buffer = device->createBuffer({512, heapType, RenderBufferFlag_CONSTANT, committed});
            const auto* vulkanBuffer = static_cast<VulkanBuffer*>(buffer.get());
            ASSERT_TRUE(vulkanBuffer->isValid());
            // Checked both ways: a committed buffer must have memory of its own, and an
            // uncommitted one must not be dedicated.
            EXPECT_EQ(vulkanBuffer->allocationInfo.dedicated, committed);
            if (heapType == RenderHeapType_UPLOAD) {
                EXPECT_TRUE(memoryFlags(*vulkanBuffer) & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
            }
        }
    }
}

TEST_F(Buffers, MapIsReferenceCountedAndUnmapsOnTheLastUnmap) {
    ScopedEntryPoint<PFN_vkUnmapMemory> entry(vkUnmapMemory, BufferCalls::unmapMemory);
    // Committed: the memory is the buffer's own, so no other mapping keeps it mapped.
    auto buffer = device->createBuffer({4096, RenderHeapType_UPLOAD, RenderBufferFlag_NONE, true});
    void* first = buffer->map();
    // The second map only raises the count and has to answer the same address.
    void* second = buffer->map();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    buffer->unmap();
    EXPECT_EQ(BufferCalls::unmapCount, 0);
    const alloc::Allocation* allocation = static_cast<VulkanBuffer*>(buffer.get())->allocation;
    // One map is still open, so the allocator must report the memory as mapped at the same
    // address; it turns null only after the second unmap.
    EXPECT_EQ(vulkanDevice->allocator->getAllocationInfo(allocation).mappedData, first);
    buffer->unmap();
    EXPECT_EQ(BufferCalls::unmapCount, 1);
    EXPECT_EQ(vulkanDevice->allocator->getAllocationInfo(allocation).mappedData, nullptr);
}

TEST_F(Buffers, DataSurvivesCopiesThroughBuffersOfEveryOrigin) {
    // Declared before the buffers, so the pools are destroyed after the buffers made from them.
    auto pool = device->createPool({RenderHeapType_DEFAULT, 1, 0, false});
    auto linearPool = device->createPool({RenderHeapType_DEFAULT, 0, 2, true});
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    buffers.push_back(device->createBuffer(RenderBufferDesc::DefaultBuffer(4096)));
    buffers.push_back(device->createBuffer({4096, RenderHeapType_DEFAULT, RenderBufferFlag_NONE, true}));
    buffers.push_back(device->createBuffer({4096, RenderHeapType_GPU_UPLOAD, RenderBufferFlag_NONE, false}));
    buffers.push_back(pool->createBuffer(RenderBufferDesc::DefaultBuffer(4096)));
    buffers.push_back(linearPool->createBuffer(RenderBufferDesc::DefaultBuffer(4096)));
    buffers.push_back(linearPool->createBuffer(RenderBufferDesc::DefaultBuffer(4096)));
    for (size_t i = 0; i < buffers.size(); i++) {
        SCOPED_TRACE(i);
        std::vector<uint32_t> words(1024);
        // Buffer i counts up from i * 65536: buffer 2 holds 0x20000 to 0x203FF. With 1024 words
        // each, no two buffers share a value, so data left over from another one cannot pass.
        std::iota(words.begin(), words.end(), static_cast<uint32_t>(i) << 16);
        EXPECT_EQ(roundTrip(*static_cast<VulkanBuffer*>(buffers[i].get()), words), words);
    }
}

TEST_F(Buffers, FormattedViewCoversTheWholeBuffer) {
    auto buffer = device->createBuffer(RenderBufferDesc::DefaultBuffer(1024, RenderBufferFlag_FORMATTED));
    auto view = buffer->createBufferFormattedView(RenderFormat_R32_UINT);
    const auto* vulkanView = static_cast<VulkanBufferFormattedView*>(view.get());
    EXPECT_NE(vulkanView->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanView->buffer, buffer.get());

    // Installed only now, so the first view above came from the driver and this second one is
    // refused.
    ScopedEntryPoint<PFN_vkCreateBufferView> entry(vkCreateBufferView, BufferCalls::failCreateBufferView);
    std::unique_ptr<RenderBufferFormattedView> failed;
    const std::string errors =
        stderrOf([&] { failed = buffer->createBufferFormattedView(RenderFormat_R32_UINT); });
    // The code is the VkResult printed as unsigned 32-bit hexadecimal:
    // VK_ERROR_OUT_OF_DEVICE_MEMORY is -2, which gives 0xFFFFFFFE.
    EXPECT_EQ(errors, "vkCreateBufferView failed with error code 0xFFFFFFFE.\n");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(static_cast<VulkanBufferFormattedView*>(failed.get())->vk, VK_NULL_HANDLE);
    ASSERT_EQ(BufferCalls::viewInfos.size(), 1u);
    EXPECT_EQ(BufferCalls::viewInfos[0].buffer, static_cast<VulkanBuffer*>(buffer.get())->vk);
    EXPECT_EQ(BufferCalls::viewInfos[0].format, VK_FORMAT_R32_UINT);
    EXPECT_EQ(BufferCalls::viewInfos[0].offset, 0u);
    EXPECT_EQ(BufferCalls::viewInfos[0].range, 1024u);
}

TEST_F(Buffers, FailedCreationIsReportedOnceAndLeavesAnInertBuffer) {
    std::unique_ptr<RenderBuffer> buffer;
    {
        // Limited to this block, so the checks on the inert buffer below run with the real
        // vkAllocateMemory back in place.
        ScopedEntryPoint<PFN_vkAllocateMemory> entry(vkAllocateMemory, BufferCalls::failAllocateMemory);
        const std::string errors = stderrOf([&] {
            buffer = device->createBuffer({1024, RenderHeapType_UPLOAD, RenderBufferFlag_NONE, true});
        });
        // The whole of stderr is compared, so a second line about the same failure would fail the
        // test.
        EXPECT_EQ(errors, "vmaCreateBuffer failed with error code 0xFFFFFFFE.\n");
    }
    ASSERT_NE(buffer, nullptr);
    auto* vulkanBuffer = static_cast<VulkanBuffer*>(buffer.get());
    EXPECT_FALSE(vulkanBuffer->isValid());
    EXPECT_EQ(vulkanBuffer->allocation, nullptr);

    std::string errors = stderrOf([&] { EXPECT_EQ(buffer->map(), nullptr); });
    EXPECT_EQ(errors, "vmaMapMemory failed with error code 0xFFFFFFFB.\n");
    errors = stderrOf([&] {
        buffer->unmap();
        EXPECT_EQ(buffer->getDeviceAddress(), 0u);
        auto view = buffer->createBufferFormattedView(RenderFormat_R32_UINT);
        EXPECT_EQ(static_cast<VulkanBufferFormattedView*>(view.get())->vk, VK_NULL_HANDLE);
        // The view goes before its buffer, and both inside the capture, so that destruction is
        // shown to print nothing.
        view.reset();
        buffer.reset();
    });
    // Only the view creation speaks up, with -3, VK_ERROR_INITIALIZATION_FAILED; the unmap, the
    // address query and both destructions are silent.
    EXPECT_EQ(errors, "vkCreateBufferView failed with error code 0xFFFFFFFD.\n");
}

TEST_F(Buffers, FailedMapIsReportedAndAnswersNull) {
    auto buffer = device->createBuffer({256, RenderHeapType_UPLOAD, RenderBufferFlag_NONE, true});
    ScopedEntryPoint<PFN_vkMapMemory> entry(vkMapMemory, BufferCalls::failMapMemory);
    const std::string errors = stderrOf([&] { EXPECT_EQ(buffer->map(), nullptr); });
    EXPECT_EQ(errors, "vmaMapMemory failed with error code 0xFFFFFFFB.\n");
    // Nothing was mapped, so the unmap that callers may still issue changes nothing.
    buffer->unmap();
}

TEST_F(Buffers, HeapTypeZeroBufferCannotTakePartInCopies) {
    // A buffer without a heap type has no transfer usage: copying out of it is an error the
    // validation layer reports (expected here).
    auto unspecified = device->createBuffer({256, RenderHeapType_UNKNOWN, RenderBufferFlag_VERTEX, false});
    auto target = device->createBuffer(RenderBufferDesc::DefaultBuffer(256));
    // Without the layer nothing would report the copy, so there would be no result to check.
    if (!validationEnabled()) {
        GTEST_SKIP() << "needs the validation layer";
    }
    const VkBuffer source = static_cast<VulkanBuffer*>(unspecified.get())->vk;
    const VkBuffer destination = static_cast<VulkanBuffer*>(target.get())->vk;
    submitAndWait([&](VkCommandBuffer commandBuffer) {
        // Offsets 0 and 0 with size 256 fit both buffers, and the target has transfer-destination
        // usage, so the source's usage is the one rule broken.
        const VkBufferCopy region = {0, 0, 256};
        vkCmdCopyBuffer(commandBuffer, source, destination, 1, &region);
    });
    const std::string log = takeValidationLog();
    // Searched for by its identifier, as the rest of the message may differ between layer
    // versions.
    EXPECT_NE(log.find("VUID-vkCmdCopyBuffer-srcBuffer-00118"), std::string::npos) << log;
}

} // namespace
} // namespace varnel::test
