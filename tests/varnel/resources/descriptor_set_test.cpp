// Descriptor sets and pipeline layouts: flat indices, pool sizes, boundless ranges on both
// paths (variable-count with descriptor indexing, captured; a plain array without it, on the
// device), what each update writes, refused indices, failures and concurrent creation.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "resources_test_support.h"
#include "varnel/vulkan_descriptor_set.h"
#include "varnel/vulkan_texture.h"

namespace varnel::test {
namespace {

// Deep copies of what the driver was given.
struct LayoutCall {
    VkDescriptorSetLayoutCreateFlags flags = 0;
    // The pImmutableSamplers pointer inside each copied binding still refers to the caller's
    // memory; read immutableSamplers at the same index instead.
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    std::vector<std::vector<VkSampler>> immutableSamplers; // per binding
    std::vector<VkDescriptorBindingFlags> bindingFlags;    // empty: no flags record chained
};
struct PoolCall {
    VkDescriptorPoolCreateFlags flags = 0;
    uint32_t maxSets = 0;
    // Counts added up per type. sizeEntries keeps the raw number of entries beside it: two
    // uniform-buffer entries of 1 and 3 would give a single count of 4 here but a sizeEntries of
    // 2, which tells a split pool from a merged one.
    std::map<VkDescriptorType, uint32_t> sizes;
    size_t sizeEntries = 0;
};
struct AllocateCall {
    bool variableCountChained = false;
    uint32_t variableCount = 0;
};
struct WriteCall {
    // Its pointers lead into the caller's memory and may be stale once the update returns. The
    // infos they pointed to are copied into the fields below, and the two flags say whether each
    // was given.
    VkWriteDescriptorSet write = {};
    VkDescriptorBufferInfo bufferInfo = {};
    VkDescriptorImageInfo imageInfo = {};
    bool hasBufferInfo = false;
    bool hasImageInfo = false;
    VkBufferView texelView = VK_NULL_HANDLE;
};
struct PipelineLayoutCall {
    std::vector<VkDescriptorSetLayout> setLayouts;
    std::vector<VkPushConstantRange> pushConstants;
};

struct DescriptorCalls {
    // Guards the recorded vectors, nextFake and fakes, because descriptor sets are also made on
    // several threads at once. forward, failWith and the real entry points are read without it, so
    // they may change only while no other thread makes calls.
    static inline std::mutex mutex;
    static inline std::vector<LayoutCall> layouts;
    static inline std::vector<PoolCall> pools;
    static inline std::vector<AllocateCall> allocations;
    static inline std::vector<WriteCall> writes;
    static inline std::vector<PipelineLayoutCall> pipelineLayouts;
    // Forward to the driver; otherwise answer with made-up handles (or fail with failWith).
    static inline bool forward = true;
    // Looked at by answer() alone, so it has no effect while forward is true.
    static inline VkResult failWith = VK_SUCCESS;
    static inline uint64_t nextFake = 0x1000;
    // Never emptied, not even by clear(): objects with made-up handles can outlive a clear, and
    // their destruction must still be recognised.
    static inline std::set<uint64_t> fakes;
    static inline PFN_vkCreateDescriptorSetLayout realCreateLayout = nullptr;
    static inline PFN_vkDestroyDescriptorSetLayout realDestroyLayout = nullptr;
    static inline PFN_vkCreateDescriptorPool realCreatePool = nullptr;
    static inline PFN_vkDestroyDescriptorPool realDestroyPool = nullptr;
    static inline PFN_vkAllocateDescriptorSets realAllocate = nullptr;
    static inline PFN_vkUpdateDescriptorSets realUpdate = nullptr;
    static inline PFN_vkCreatePipelineLayout realCreatePipelineLayout = nullptr;
    static inline PFN_vkDestroyPipelineLayout realDestroyPipelineLayout = nullptr;

    // Takes the mutex, so it must not be called with the mutex held. A null handle is not in the
    // set and goes on to the driver, where Vulkan ignores it.
    static bool isFake(uint64_t handle) {
        std::lock_guard lock(mutex);
        return fakes.count(handle) > 0;
    }
    // Stands in for a driver call that makes one object. When failWith is an error the handle is
    // left unwritten; otherwise the calls hand out 0x1000, 0x1001 and so on, each remembered so
    // that the destroy recorders keep it from the driver. It writes a single handle, so a set
    // allocation answered this way must ask for one set.
    template <typename Handle> static VkResult answer(Handle* handle) {
        if (failWith != VK_SUCCESS) {
            return failWith;
        }
        std::lock_guard lock(mutex);
        *handle = reinterpret_cast<Handle>(nextFake);
        fakes.insert(nextFake++);
        return VK_SUCCESS;
    }

    static VKAPI_ATTR VkResult VKAPI_CALL createLayout(VkDevice device,
                                                       const VkDescriptorSetLayoutCreateInfo* info,
                                                       const VkAllocationCallbacks* allocator,
                                                       VkDescriptorSetLayout* layout) {
        {
            // The lock covers the recording only and ends with this block. answer() below locks
            // the same mutex, which is not recursive, so it must be free by then.
            std::lock_guard lock(mutex);
            LayoutCall call;
            call.flags = info->flags;
            for (uint32_t i = 0; i < info->bindingCount; i++) {
                call.bindings.push_back(info->pBindings[i]);
                std::vector<VkSampler> samplers;
                // A non-null pointer leads to descriptorCount samplers, one for each array
                // element. A binding without them still gets an empty entry, which keeps
                // immutableSamplers in step with bindings.
                if (info->pBindings[i].pImmutableSamplers != nullptr) {
                    samplers.assign(info->pBindings[i].pImmutableSamplers,
                                    info->pBindings[i].pImmutableSamplers +
                                        info->pBindings[i].descriptorCount);
                }
                call.immutableSamplers.push_back(samplers);
            }
            // Each structure in a pNext chain begins with sType and pNext, so the chain can be
            // walked as VkBaseInStructure and a link cast to its real type once sType names it.
            for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next; next = next->pNext) {
                if (next->sType == VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO) {
                    const auto* flags =
                        reinterpret_cast<const VkDescriptorSetLayoutBindingFlagsCreateInfo*>(next);
                    call.bindingFlags.assign(flags->pBindingFlags,
                                             flags->pBindingFlags + flags->bindingCount);
                }
            }
            layouts.push_back(call);
        }
        return forward ? realCreateLayout(device, info, allocator, layout) : answer(layout);
    }
    static VKAPI_ATTR void VKAPI_CALL destroyLayout(VkDevice device, VkDescriptorSetLayout layout,
                                                    const VkAllocationCallbacks* allocator) {
        // A made-up handle means nothing to the driver, which may crash on it, so its destruction
        // ends here.
        if (!isFake(reinterpret_cast<uint64_t>(layout))) {
            realDestroyLayout(device, layout, allocator);
        }
    }
    static VKAPI_ATTR void VKAPI_CALL destroyPipelineLayout(VkDevice device, VkPipelineLayout layout,
                                                            const VkAllocationCallbacks* allocator) {
        if (!isFake(reinterpret_cast<uint64_t>(layout))) {
            realDestroyPipelineLayout(device, layout, allocator);
        }
    }
    static VKAPI_ATTR VkResult VKAPI_CALL createPool(VkDevice device, const VkDescriptorPoolCreateInfo* info,
                                                     const VkAllocationCallbacks* allocator,
                                                     VkDescriptorPool* pool) {
        PoolCall call;
        call.flags = info->flags;
        call.maxSets = info->maxSets;
        call.sizeEntries = info->poolSizeCount;
        for (uint32_t i = 0; i < info->poolSizeCount; i++) {
            // Adding up by type lets a test compare maps whatever order the entries came in.
            call.sizes[info->pPoolSizes[i].type] += info->pPoolSizes[i].descriptorCount;
        }
        {
            std::lock_guard lock(mutex);
            pools.push_back(call);
        }
        return forward ? realCreatePool(device, info, allocator, pool) : answer(pool);
    }
    // Destroying a pool also frees the sets allocated from it, so this one check keeps made-up
    // sets from the driver too.
    static VKAPI_ATTR void VKAPI_CALL destroyPool(VkDevice device, VkDescriptorPool pool,
                                                  const VkAllocationCallbacks* allocator) {
        if (!isFake(reinterpret_cast<uint64_t>(pool))) {
            realDestroyPool(device, pool, allocator);
        }
    }
    static VKAPI_ATTR VkResult VKAPI_CALL allocate(VkDevice device, const VkDescriptorSetAllocateInfo* info,
                                                   VkDescriptorSet* sets) {
        AllocateCall call;
        for (auto* next = static_cast<const VkBaseInStructure*>(info->pNext); next; next = next->pNext) {
            if (next->sType == VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO) {
                const auto* count =
                    reinterpret_cast<const VkDescriptorSetVariableDescriptorCountAllocateInfo*>(next);
                call.variableCountChained = true;
                // The count array has one entry per set. Only a single-set allocation is read;
                // anything else is recorded as 0, which matches none of the counts expected below.
                call.variableCount = count->descriptorSetCount == 1 ? count->pDescriptorCounts[0] : 0;
            }
        }
        {
            std::lock_guard lock(mutex);
            allocations.push_back(call);
        }
        return forward ? realAllocate(device, info, sets) : answer(sets);
    }
    // Copies the infos before the call returns, since the caller may keep them on its stack. With
    // forward false the write is recorded and then dropped, which lets a test look at a write the
    // driver would reject. Descriptor copies are passed on but not recorded.
    static VKAPI_ATTR void VKAPI_CALL update(VkDevice device, uint32_t writeCount,
                                             const VkWriteDescriptorSet* writeList, uint32_t copyCount,
                                             const VkCopyDescriptorSet* copies) {
        for (uint32_t i = 0; i < writeCount; i++) {
            WriteCall call;
            call.write = writeList[i];
            call.hasBufferInfo = writeList[i].pBufferInfo != nullptr;
            call.hasImageInfo = writeList[i].pImageInfo != nullptr;
            if (call.hasBufferInfo) call.bufferInfo = *writeList[i].pBufferInfo;
            if (call.hasImageInfo) call.imageInfo = *writeList[i].pImageInfo;
            if (writeList[i].pTexelBufferView != nullptr) call.texelView = *writeList[i].pTexelBufferView;
            std::lock_guard lock(mutex);
            writes.push_back(call);
        }
        if (forward) {
            realUpdate(device, writeCount, writeList, copyCount, copies);
        }
    }
    static VKAPI_ATTR VkResult VKAPI_CALL createPipelineLayout(VkDevice device,
                                                               const VkPipelineLayoutCreateInfo* info,
                                                               const VkAllocationCallbacks* allocator,
                                                               VkPipelineLayout* layout) {
        PipelineLayoutCall call;
        // A count of 0 with a null pointer gives an empty range and thus an empty vector.
        call.setLayouts.assign(info->pSetLayouts, info->pSetLayouts + info->setLayoutCount);
        call.pushConstants.assign(info->pPushConstantRanges,
                                  info->pPushConstantRanges + info->pushConstantRangeCount);
        {
            std::lock_guard lock(mutex);
            pipelineLayouts.push_back(call);
        }
        return forward ? realCreatePipelineLayout(device, info, allocator, layout) : answer(layout);
    }
};

// Every entry point of descriptor sets replaced by a recorder for the object's lifetime.
class RecordedDescriptorCalls {
public:
    // Each member puts its recorder in place when constructed, and original() hands back the entry
    // point it displaced for the recorders to forward to. Only one such object may exist at a
    // time: a second would find the recorders installed, take them for the real entry points and
    // make them forward to themselves without end.
    RecordedDescriptorCalls()
        : createLayout_(vkCreateDescriptorSetLayout, DescriptorCalls::createLayout),
          destroyLayout_(vkDestroyDescriptorSetLayout, DescriptorCalls::destroyLayout),
          createPool_(vkCreateDescriptorPool, DescriptorCalls::createPool),
          destroyPool_(vkDestroyDescriptorPool, DescriptorCalls::destroyPool),
          allocate_(vkAllocateDescriptorSets, DescriptorCalls::allocate),
          update_(vkUpdateDescriptorSets, DescriptorCalls::update),
          createPipelineLayout_(vkCreatePipelineLayout, DescriptorCalls::createPipelineLayout),
          destroyPipelineLayout_(vkDestroyPipelineLayout, DescriptorCalls::destroyPipelineLayout) {
        DescriptorCalls::realCreateLayout = createLayout_.original();
        DescriptorCalls::realDestroyLayout = destroyLayout_.original();
        DescriptorCalls::realCreatePool = createPool_.original();
        DescriptorCalls::realDestroyPool = destroyPool_.original();
        DescriptorCalls::realAllocate = allocate_.original();
        DescriptorCalls::realUpdate = update_.original();
        DescriptorCalls::realCreatePipelineLayout = createPipelineLayout_.original();
        DescriptorCalls::realDestroyPipelineLayout = destroyPipelineLayout_.original();
        // The statics keep what the previous test left, so the lists and both switches start
        // afresh here. A test that wants made-up handles has to set forward after construction.
        clear();
        DescriptorCalls::forward = true;
        DescriptorCalls::failWith = VK_SUCCESS;
    }
    // Empties the records but leaves forward, failWith and the made-up handles as they are. It
    // takes no lock, so it is for moments when no other thread is recording.
    static void clear() {
        DescriptorCalls::layouts.clear();
        DescriptorCalls::pools.clear();
        DescriptorCalls::allocations.clear();
        DescriptorCalls::writes.clear();
        DescriptorCalls::pipelineLayouts.clear();
    }

private:
    // The recorders go when these members are destroyed. Objects declared after a
    // RecordedDescriptorCalls in the same scope are destroyed before it, with the recorders still
    // in place, which made-up handles depend on.
    ScopedEntryPoint<PFN_vkCreateDescriptorSetLayout> createLayout_;
    ScopedEntryPoint<PFN_vkDestroyDescriptorSetLayout> destroyLayout_;
    ScopedEntryPoint<PFN_vkCreateDescriptorPool> createPool_;
    ScopedEntryPoint<PFN_vkDestroyDescriptorPool> destroyPool_;
    ScopedEntryPoint<PFN_vkAllocateDescriptorSets> allocate_;
    ScopedEntryPoint<PFN_vkUpdateDescriptorSets> update_;
    ScopedEntryPoint<PFN_vkCreatePipelineLayout> createPipelineLayout_;
    ScopedEntryPoint<PFN_vkDestroyPipelineLayout> destroyPipelineLayout_;
};

// The description points into the vector and owns nothing, so the vector must outlive each use of
// it. A temporary vector serves only within the same full expression.
RenderDescriptorSetDesc setDesc(const std::vector<RenderDescriptorRange>& ranges, bool boundless = false,
                                uint32_t boundlessSize = 0) {
    RenderDescriptorSetDesc desc;
    desc.descriptorRanges = ranges.data();
    desc.descriptorRangesCount = static_cast<uint32_t>(ranges.size());
    desc.lastRangeIsBoundless = boundless;
    desc.boundlessRangeSize = boundlessSize;
    return desc;
}

RenderTextureDesc smallTexture() {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension_TEXTURE_2D;
    desc.width = desc.height = 8;
    desc.depth = desc.mipLevels = desc.arraySize = 1;
    desc.format = RenderFormat_R8G8B8A8_UNORM;
    return desc;
}

class DescriptorSets : public ResourcesTest {};

TEST_F(DescriptorSets, FlatIndicesAddressBindingAndElement) {
    // Flat indices count descriptors across the ranges in order, whatever their binding numbers: 0
    // and 1 are the textures at binding 0, 2 is the sampler at binding 3, 3 and 4 are the buffers
    // at binding 5. The gaps between the bindings make a mix-up of index and binding visible.
    const std::vector<RenderDescriptorRange> ranges = {
        {RenderDescriptorRangeType_TEXTURE, 2, 0, nullptr},
        {RenderDescriptorRangeType_SAMPLER, 1, 3, nullptr},
        {RenderDescriptorRangeType_CONSTANT_BUFFER, 2, 5, nullptr},
    };
    RecordedDescriptorCalls calls;
    auto set = device->createDescriptorSet(setDesc(ranges));
    auto texture = device->createTexture(smallTexture());
    auto sampler = device->createSampler(RenderSamplerDesc());
    auto buffer = device->createBuffer(RenderBufferDesc::DefaultBuffer(256, RenderBufferFlag_CONSTANT));
    set->setTexture(0, texture.get(), RenderTextureLayout_SHADER_READ);
    set->setTexture(1, texture.get(), RenderTextureLayout_SHADER_READ);
    set->setSampler(2, sampler.get());
    set->setBuffer(3, buffer.get());
    set->setBuffer(4, buffer.get());
    const struct {
        uint32_t binding;
        uint32_t element;
        VkDescriptorType type;
    } expected[] = {
        {0, 0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},  {0, 1, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {3, 0, VK_DESCRIPTOR_TYPE_SAMPLER},        {5, 0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
        {5, 1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
    };
    // Making the set and the resources must write nothing, so there is one write for each set
    // call, in call order. The check is fatal because the loop indexes by it.
    ASSERT_EQ(DescriptorCalls::writes.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++) {
        SCOPED_TRACE(i);
        const VkWriteDescriptorSet& write = DescriptorCalls::writes[i].write;
        EXPECT_EQ(write.dstSet, static_cast<VulkanDescriptorSet*>(set.get())->vk);
        EXPECT_EQ(write.dstBinding, expected[i].binding);
        EXPECT_EQ(write.dstArrayElement, expected[i].element);
        EXPECT_EQ(write.descriptorType, expected[i].type);
        EXPECT_EQ(write.descriptorCount, 1u);
    }
}

TEST_F(DescriptorSets, PoolHoldsExactlyTheSetsDescriptors) {
    // sizes is what the pool must hold by type. In the second row 1 and 3 uniform buffers must
    // share one entry of 4; in the third the 64 textures are counted in full, as a plain array has
    // no smaller variable count.
    const struct {
        const char* name;
        std::vector<RenderDescriptorRange> ranges;
        bool boundless;
        uint32_t boundlessSize;
        std::map<VkDescriptorType, uint32_t> sizes;
    } cases[] = {
        {"two types",
         {{RenderDescriptorRangeType_TEXTURE, 2, 0, nullptr},
          {RenderDescriptorRangeType_SAMPLER, 1, 3, nullptr}},
         false,
         0,
         {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 2}, {VK_DESCRIPTOR_TYPE_SAMPLER, 1}}},
        {"one type twice",
         {{RenderDescriptorRangeType_CONSTANT_BUFFER, 1, 0, nullptr},
          {RenderDescriptorRangeType_CONSTANT_BUFFER, 3, 1, nullptr}},
         false,
         0,
         {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 4}}},
        // Without descriptor indexing a boundless range is an ordinary array of its own count.
        {"boundless without indexing",
         {{RenderDescriptorRangeType_SAMPLER, 1, 0, nullptr},
          {RenderDescriptorRangeType_TEXTURE, 64, 1, nullptr}},
         true,
         0,
         {{VK_DESCRIPTOR_TYPE_SAMPLER, 1}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 64}}},
    };
    // The expected numbers hold only without descriptor indexing; with it the third row's pool
    // would hold one texture, as the next test shows.
    ASSERT_FALSE(vulkanDevice->capabilities.descriptorIndexing) << "this table is the path without indexing";
    RecordedDescriptorCalls calls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedDescriptorCalls::clear();
        auto set = device->createDescriptorSet(setDesc(c.ranges, c.boundless, c.boundlessSize));
        EXPECT_NE(static_cast<VulkanDescriptorSet*>(set.get())->vk, VK_NULL_HANDLE);
        ASSERT_EQ(DescriptorCalls::pools.size(), 1u);
        EXPECT_EQ(DescriptorCalls::pools[0].sizes, c.sizes);
        EXPECT_EQ(DescriptorCalls::pools[0].sizeEntries, c.sizes.size());
        EXPECT_EQ(DescriptorCalls::pools[0].maxSets, 1u);
        EXPECT_EQ(DescriptorCalls::pools[0].flags, 0u);
        ASSERT_EQ(DescriptorCalls::layouts.size(), 1u);
        EXPECT_TRUE(DescriptorCalls::layouts[0].bindingFlags.empty());
        EXPECT_EQ(DescriptorCalls::layouts[0].flags, 0u);
        ASSERT_EQ(DescriptorCalls::layouts[0].bindings.size(), c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); i++) {
            EXPECT_EQ(DescriptorCalls::layouts[0].bindings[i].binding, c.ranges[i].binding);
            EXPECT_EQ(DescriptorCalls::layouts[0].bindings[i].descriptorCount, c.ranges[i].count);
            EXPECT_EQ(DescriptorCalls::layouts[0].bindings[i].stageFlags, VK_SHADER_STAGE_ALL);
        }
        ASSERT_EQ(DescriptorCalls::allocations.size(), 1u);
        EXPECT_FALSE(DescriptorCalls::allocations[0].variableCountChained);
    }
    // The last element of the boundless array is writable.
    auto set = device->createDescriptorSet(setDesc(cases[2].ranges, true, 0));
    auto texture = device->createTexture(smallTexture());
    RecordedDescriptorCalls::clear();
    // The sampler takes index 0 and the array 1 to 64, so index 64 is element 64 - 1 = 63; index
    // 65 would be out of range.
    set->setTexture(64, texture.get(), RenderTextureLayout_SHADER_READ);
    ASSERT_EQ(DescriptorCalls::writes.size(), 1u);
    EXPECT_EQ(DescriptorCalls::writes[0].write.dstArrayElement, 63u);
}

TEST_F(DescriptorSets, BoundlessRangeWithIndexingIsVariableCountAndUpdateAfterBind) {
    // Lavapipe has no descriptor indexing: the device is told it has, and the driver calls are
    // answered by the recorders.
    vulkanDevice->capabilities.descriptorIndexing = true;
    RecordedDescriptorCalls calls;
    // Has to follow the construction of calls, which sets forward to true. The sets below then
    // hold made-up handles, and they die before calls does, so their destruction never reaches the
    // driver.
    DescriptorCalls::forward = false;
    // Expected on the last binding alone: Vulkan lets only the binding with the highest number
    // have a variable count.
    constexpr VkDescriptorBindingFlags variable = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT |
                                                  VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                                                  VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
    // boundlessSize is asked for and allocated is what the set must get: 0 becomes 1, 40 stays 40.
    // The last row adds 2 ordinary textures to 10 boundless ones, which makes a single entry of
    // 12.
    const struct {
        const char* name;
        std::vector<RenderDescriptorRange> ranges;
        uint32_t boundlessSize;
        std::map<VkDescriptorType, uint32_t> sizes;
        uint32_t allocated;
    } cases[] = {
        {"size 0 allocates one",
         {{RenderDescriptorRangeType_SAMPLER, 1, 0, nullptr},
          {RenderDescriptorRangeType_TEXTURE, 64, 1, nullptr}},
         0,
         {{VK_DESCRIPTOR_TYPE_SAMPLER, 1}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1}},
         1},
        {"sized",
         {{RenderDescriptorRangeType_SAMPLER, 1, 0, nullptr},
          {RenderDescriptorRangeType_TEXTURE, 64, 1, nullptr}},
         40,
         {{VK_DESCRIPTOR_TYPE_SAMPLER, 1}, {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 40}},
         40},
        {"shares its type's entry",
         {{RenderDescriptorRangeType_TEXTURE, 2, 0, nullptr},
          {RenderDescriptorRangeType_TEXTURE, 64, 1, nullptr}},
         10,
         {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 12}},
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedDescriptorCalls::clear();
        auto set = device->createDescriptorSet(setDesc(c.ranges, true, c.boundlessSize));
        ASSERT_EQ(DescriptorCalls::layouts.size(), 1u);
        const LayoutCall& layout = DescriptorCalls::layouts[0];
        EXPECT_EQ(layout.flags, VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT);
        // One flags value per binding, in order: none for the first range and all three for the
        // boundless one.
        EXPECT_EQ(layout.bindingFlags, (std::vector<VkDescriptorBindingFlags>{0, variable}));
        EXPECT_EQ(layout.bindings.back().descriptorCount, 64u); // the upper bound
        ASSERT_EQ(DescriptorCalls::pools.size(), 1u);
        // The pool is sized by the count allocated and not by the layout's upper bound: 40
        // textures in the second row, not 64.
        EXPECT_EQ(DescriptorCalls::pools[0].sizes, c.sizes);
        EXPECT_EQ(DescriptorCalls::pools[0].sizeEntries, c.sizes.size());
        EXPECT_EQ(DescriptorCalls::pools[0].flags, VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT);
        ASSERT_EQ(DescriptorCalls::allocations.size(), 1u);
        EXPECT_TRUE(DescriptorCalls::allocations[0].variableCountChained);
        EXPECT_EQ(DescriptorCalls::allocations[0].variableCount, c.allocated);
    }

    // A pipeline layout built from the same description gets the same set layout.
    RecordedDescriptorCalls::clear();
    // A named variable, because layoutDesc takes only a pointer to it and is used in a later
    // statement.
    const RenderDescriptorSetDesc boundlessSet = setDesc(cases[0].ranges, true, 0);
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.descriptorSetDescs = &boundlessSet;
    layoutDesc.descriptorSetDescsCount = 1;
    auto pipelineLayout = device->createPipelineLayout(layoutDesc);
    ASSERT_EQ(DescriptorCalls::layouts.size(), 1u);
    // A set can be bound with a pipeline layout only when their set layouts are defined alike, so
    // the flags must match those createDescriptorSet asked for.
    EXPECT_EQ(DescriptorCalls::layouts[0].bindingFlags, (std::vector<VkDescriptorBindingFlags>{0, variable}));
    vulkanDevice->capabilities.descriptorIndexing = false;
}

TEST_F(DescriptorSets, BufferWritesDescribeTheRightRange) {
    const std::vector<RenderDescriptorRange> ranges = {
        {RenderDescriptorRangeType_CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType_STRUCTURED_BUFFER, 1, 1, nullptr},
        {RenderDescriptorRangeType_FORMATTED_BUFFER, 1, 2, nullptr},
    };
    auto set = device->createDescriptorSet(setDesc(ranges));
    auto buffer = device->createBuffer(RenderBufferDesc::DefaultBuffer(
        1024, RenderBufferFlag_CONSTANT | RenderBufferFlag_STORAGE | RenderBufferFlag_FORMATTED));
    auto formatted = buffer->createBufferFormattedView(RenderFormat_R32_UINT);
    // The two values multiply to the byte offset expected in the third row: 16 * 4 = 64.
    const RenderBufferStructuredView structured = {16, 4};
    const VkBuffer handle = static_cast<VulkanBuffer*>(buffer.get())->vk;
    const VkBufferView viewHandle = static_cast<VulkanBufferFormattedView*>(formatted.get())->vk;
    // size, structured and formatted go into setBuffer; the last three fields are what must come
    // out. A size of 0 turns into the buffer's 1024 bytes. In the last row both views are given,
    // and the structured one must not shift the offset, which stays 0 and not 64.
    const struct {
        const char* name;
        uint32_t index;
        uint64_t size;
        const RenderBufferStructuredView* structured;
        const RenderBufferFormattedView* formatted;
        VkDeviceSize offset;
        VkDeviceSize range;
        VkBufferView texelView;
    } cases[] = {
        {"size 0 is the whole buffer", 0, 0, nullptr, nullptr, 0, 1024, VK_NULL_HANDLE},
        {"given size", 0, 256, nullptr, nullptr, 0, 256, VK_NULL_HANDLE},
        {"structured view offsets", 1, 64, &structured, nullptr, 64, 64, VK_NULL_HANDLE},
        {"formatted view wins over structured", 2, 0, &structured, formatted.get(), 0, 1024, viewHandle},
    };
    RecordedDescriptorCalls calls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedDescriptorCalls::clear();
        set->setBuffer(c.index, buffer.get(), c.size, c.structured, c.formatted);
        ASSERT_EQ(DescriptorCalls::writes.size(), 1u);
        const WriteCall& write = DescriptorCalls::writes[0];
        // Buffer info is expected for the formatted descriptor too, beside its texel view,
        // although Vulkan reads only the texel view for that type.
        ASSERT_TRUE(write.hasBufferInfo);
        EXPECT_EQ(write.bufferInfo.buffer, handle);
        EXPECT_EQ(write.bufferInfo.offset, c.offset);
        EXPECT_EQ(write.bufferInfo.range, c.range);
        EXPECT_EQ(write.texelView, c.texelView);
    }
}

TEST_F(DescriptorSets, ImageAndSamplerWrites) {
    const std::vector<RenderDescriptorRange> ranges = {
        {RenderDescriptorRangeType_TEXTURE, 2, 0, nullptr},
        {RenderDescriptorRangeType_SAMPLER, 1, 1, nullptr},
    };
    auto set = device->createDescriptorSet(setDesc(ranges));
    auto texture = device->createTexture(smallTexture());
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat_R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension_TEXTURE_2D;
    viewDesc.componentMapping.a = RenderSwizzle_ONE;
    auto view = texture->createTextureView(viewDesc);
    auto sampler = device->createSampler(RenderSamplerDesc());
    RecordedDescriptorCalls calls;

    set->setTexture(0, texture.get(), RenderTextureLayout_SHADER_READ);
    // A view passed in replaces the texture's own imageView, which the call above falls back on.
    set->setTexture(1, texture.get(), RenderTextureLayout_GENERAL, view.get());
    set->setSampler(2, sampler.get());
    ASSERT_EQ(DescriptorCalls::writes.size(), 3u);
    // This reference and the two after it point into the recorded list and end with the clear()
    // below.
    const VkDescriptorImageInfo& full = DescriptorCalls::writes[0].imageInfo;
    EXPECT_EQ(full.imageView, static_cast<VulkanTexture*>(texture.get())->imageView);
    EXPECT_EQ(full.imageLayout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // A texture write has to leave the sampler null, and the sampler write further down leaves the
    // view null and the layout undefined, so no stale handle can slip in.
    EXPECT_EQ(full.sampler, VK_NULL_HANDLE);
    const VkDescriptorImageInfo& viewed = DescriptorCalls::writes[1].imageInfo;
    EXPECT_EQ(viewed.imageView, static_cast<VulkanTextureView*>(view.get())->vk);
    EXPECT_EQ(viewed.imageLayout, VK_IMAGE_LAYOUT_GENERAL);
    const VkDescriptorImageInfo& samplerInfo = DescriptorCalls::writes[2].imageInfo;
    EXPECT_EQ(samplerInfo.sampler, static_cast<VulkanSampler*>(sampler.get())->vk);
    EXPECT_EQ(samplerInfo.imageView, VK_NULL_HANDLE);
    EXPECT_EQ(samplerInfo.imageLayout, VK_IMAGE_LAYOUT_UNDEFINED);

    // Layout 0 is written as the undefined layout, which the driver refuses for a sampled
    // image: that write is captured, not passed on.
    RecordedDescriptorCalls::clear();
    DescriptorCalls::forward = false;
    set->setTexture(0, texture.get(), RenderTextureLayout_UNKNOWN);
    ASSERT_EQ(DescriptorCalls::writes.size(), 1u);
    EXPECT_EQ(DescriptorCalls::writes[0].imageInfo.imageLayout, VK_IMAGE_LAYOUT_UNDEFINED);
}

TEST_F(DescriptorSets, NullResourcesAndOutOfRangeIndicesWriteNothing) {
    const std::vector<RenderDescriptorRange> ranges = {
        {RenderDescriptorRangeType_TEXTURE, 2, 0, nullptr},
        {RenderDescriptorRangeType_SAMPLER, 1, 3, nullptr},
    };
    auto set = device->createDescriptorSet(setDesc(ranges));
    auto sampler = device->createSampler(RenderSamplerDesc());
    RecordedDescriptorCalls calls;
    // Null resources at valid indices are passed over in silence, so stderr has to stay empty.
    std::string errors = stderrOf([&] {
        set->setBuffer(0, nullptr);
        set->setTexture(0, nullptr, RenderTextureLayout_SHADER_READ);
        set->setSampler(2, nullptr);
        set->setAccelerationStructure(0, nullptr);
    });
    EXPECT_EQ(errors, "");
    errors = stderrOf([&] {
        // The set has 2 + 1 = 3 descriptors, so 2 is the last valid index. 3 is also the sampler's
        // binding number, which shows that indices are flat, and 0xFFFFFFFF would slip past a
        // check that adds to the index and overflows.
        set->setSampler(3, sampler.get());
        set->setSampler(0xFFFFFFFFu, sampler.get());
    });
    EXPECT_EQ(errors, "Descriptor index 3 is out of range: the set has 3 descriptors.\n"
                      "Descriptor index 4294967295 is out of range: the set has 3 descriptors.\n");
    // Covers both blocks: none of the six calls may reach vkUpdateDescriptorSets.
    EXPECT_TRUE(DescriptorCalls::writes.empty());
}

TEST_F(DescriptorSets, ImmutableSamplersFollowTheirRanges) {
    std::vector<std::unique_ptr<RenderSampler>> samplers;
    for (int i = 0; i < 3; i++) {
        RenderSamplerDesc desc;
        // A different bias for each makes three distinct sampler descriptions, so a swapped handle
        // shows.
        desc.mipLODBias = static_cast<float>(i);
        samplers.push_back(device->createSampler(desc));
    }
    // The ranges hold only pointers to these arrays, so the arrays must live until the set has
    // been made.
    const RenderSampler* firstPair[] = {samplers[0].get(), samplers[1].get()};
    const RenderSampler* third[] = {samplers[2].get()};
    // With a texture range between the two sampler ranges, the second one's sampler has to be
    // found through its own range and not by its place right behind the first.
    const std::vector<RenderDescriptorRange> ranges = {
        {RenderDescriptorRangeType_SAMPLER, 2, 0, firstPair},
        {RenderDescriptorRangeType_TEXTURE, 1, 1, nullptr},
        {RenderDescriptorRangeType_SAMPLER, 1, 2, third},
    };
    auto handle = [&](int i) {
        return static_cast<VulkanSampler*>(samplers[static_cast<size_t>(i)].get())->vk;
    };
    RecordedDescriptorCalls calls;
    auto set = device->createDescriptorSet(setDesc(ranges));
    EXPECT_NE(static_cast<VulkanDescriptorSet*>(set.get())->vk, VK_NULL_HANDLE);
    ASSERT_EQ(DescriptorCalls::layouts.size(), 1u);
    const LayoutCall& layout = DescriptorCalls::layouts[0];
    EXPECT_EQ(layout.immutableSamplers[0], (std::vector<VkSampler>{handle(0), handle(1)}));
    EXPECT_TRUE(layout.immutableSamplers[1].empty());
    EXPECT_EQ(layout.immutableSamplers[2], (std::vector<VkSampler>{handle(2)}));
}

TEST_F(DescriptorSets, PipelineLayoutHasItsSetLayoutsAndPushConstants) {
    const std::vector<RenderDescriptorRange> first = {
        {RenderDescriptorRangeType_CONSTANT_BUFFER, 1, 0, nullptr}};
    const std::vector<RenderDescriptorRange> second = {{RenderDescriptorRangeType_TEXTURE, 4, 0, nullptr},
                                                       {RenderDescriptorRangeType_SAMPLER, 1, 1, nullptr}};
    const RenderDescriptorSetDesc sets[] = {setDesc(first), setDesc(second)};
    // The 7 and 9 have no counterpart in VkPushConstantRange, which holds stage flags, offset and
    // size. The ranges are bytes 0 to 15 and 16 to 23, so they do not overlap.
    const RenderPushConstantRange pushConstants[] = {
        {7, 9, 0, 16, RenderShaderStageFlag_VERTEX | RenderShaderStageFlag_PIXEL},
        {0, 0, 16, 8, RenderShaderStageFlag_COMPUTE},
    };
    RenderPipelineLayoutDesc desc;
    desc.pushConstantRanges = pushConstants;
    desc.pushConstantRangesCount = 2;
    desc.descriptorSetDescs = sets;
    desc.descriptorSetDescsCount = 2;
    RecordedDescriptorCalls calls;
    auto layout = device->createPipelineLayout(desc);
    const auto* vulkanLayout = static_cast<VulkanPipelineLayout*>(layout.get());
    EXPECT_NE(vulkanLayout->vk, VK_NULL_HANDLE);
    ASSERT_EQ(vulkanLayout->descriptorSetLayouts.size(), 2u);
    EXPECT_EQ(vulkanLayout->descriptorSetLayouts[1]->setBindings.size(), 2u);
    ASSERT_EQ(DescriptorCalls::pipelineLayouts.size(), 1u);
    const PipelineLayoutCall& call = DescriptorCalls::pipelineLayouts[0];
    // The driver must get the handles in the order of the descriptions, since a layout's position
    // is its set number in shaders.
    EXPECT_EQ(call.setLayouts,
              (std::vector<VkDescriptorSetLayout>{vulkanLayout->descriptorSetLayouts[0]->vk,
                                                  vulkanLayout->descriptorSetLayouts[1]->vk}));
    ASSERT_EQ(call.pushConstants.size(), 2u);
    EXPECT_EQ(call.pushConstants[0].stageFlags,
              static_cast<VkShaderStageFlags>(VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT));
    EXPECT_EQ(call.pushConstants[0].offset, 0u);
    EXPECT_EQ(call.pushConstants[0].size, 16u);
    EXPECT_EQ(call.pushConstants[1].stageFlags, static_cast<VkShaderStageFlags>(VK_SHADER_STAGE_COMPUTE_BIT));
    EXPECT_EQ(call.pushConstants[1].offset, 16u);
    EXPECT_EQ(call.pushConstants[1].size, 8u);
    ASSERT_EQ(vulkanLayout->pushConstantRanges.size(), 2u);
    // The pipeline layout keeps the translated ranges too; the second must match what the driver
    // received.
    EXPECT_EQ(vulkanLayout->pushConstantRanges[1].stageFlags, call.pushConstants[1].stageFlags);
}

TEST_F(DescriptorSets, EachFailingCallIsReportedAndTheObjectStillReturned) {
    const std::vector<RenderDescriptorRange> ranges = {
        {RenderDescriptorRangeType_CONSTANT_BUFFER, 1, 0, nullptr}};
    const RenderDescriptorSetDesc set = setDesc(ranges);
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.descriptorSetDescs = &set;
    layoutDesc.descriptorSetDescsCount = 1;
    auto buffer = device->createBuffer(RenderBufferDesc::DefaultBuffer(256, RenderBufferFlag_CONSTANT));
    RecordedDescriptorCalls calls;

    struct Case {
        const char* name;
        PFN_vkVoidFunction failing;
        const char* expected;
    };
    // Failing stand-ins for one entry point at a time.
    static PFN_vkCreateDescriptorSetLayout failLayout =
        [](VkDevice, const VkDescriptorSetLayoutCreateInfo*, const VkAllocationCallbacks*,
           VkDescriptorSetLayout*) { return VK_ERROR_OUT_OF_HOST_MEMORY; };
    static PFN_vkCreateDescriptorPool failPool = [](VkDevice, const VkDescriptorPoolCreateInfo*,
                                                    const VkAllocationCallbacks*,
                                                    VkDescriptorPool*) { return VK_ERROR_FRAGMENTATION; };
    static PFN_vkAllocateDescriptorSets failAllocate = [](VkDevice, const VkDescriptorSetAllocateInfo*,
                                                          VkDescriptorSet*) {
        return VK_ERROR_OUT_OF_POOL_MEMORY;
    };
    static PFN_vkCreatePipelineLayout failPipelineLayout =
        [](VkDevice, const VkPipelineLayoutCreateInfo*, const VkAllocationCallbacks*, VkPipelineLayout*) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        };

    {
        // Laid over the recorder for this block alone; afterwards the recorder is back and layouts
        // are created again.
        ScopedEntryPoint<PFN_vkCreateDescriptorSetLayout> entry(vkCreateDescriptorSetLayout, failLayout);
        std::unique_ptr<RenderDescriptorSet> failed;
        std::unique_ptr<RenderPipelineLayout> failedLayout;
        // One line for each object, with -1 shown as 0xFFFFFFFF, and nothing after it: a set
        // without a layout must not go on to complain about a pool or an allocation.
        EXPECT_EQ(stderrOf([&] {
                      failed = device->createDescriptorSet(set);
                      failedLayout = device->createPipelineLayout(layoutDesc);
                  }),
                  "vkCreateDescriptorSetLayout failed with error code 0xFFFFFFFF.\n"
                  "vkCreateDescriptorSetLayout failed with error code 0xFFFFFFFF.\n");
        EXPECT_EQ(static_cast<VulkanDescriptorSet*>(failed.get())->vk, VK_NULL_HANDLE);
        EXPECT_EQ(static_cast<VulkanPipelineLayout*>(failedLayout.get())->vk, VK_NULL_HANDLE);
        RecordedDescriptorCalls::clear();
        // Buffer and index are both valid, so the null set handle is what keeps the write back,
        // and it does so without a message.
        EXPECT_EQ(stderrOf([&] { failed->setBuffer(0, buffer.get()); }), "");
        EXPECT_TRUE(DescriptorCalls::writes.empty());
    }
    {
        ScopedEntryPoint<PFN_vkCreateDescriptorPool> entry(vkCreateDescriptorPool, failPool);
        std::unique_ptr<RenderDescriptorSet> failed;
        // VK_ERROR_FRAGMENTATION is -1000161000, which as an unsigned 32-bit value is the
        // 0xC462C118 expected here.
        EXPECT_EQ(stderrOf([&] { failed = device->createDescriptorSet(set); }),
                  "vkCreateDescriptorPool failed with error code 0xC462C118.\n");
        const auto* vulkanSet = static_cast<VulkanDescriptorSet*>(failed.get());
        // Creation runs layout, pool, set and stops at the first failure, keeping what came
        // before: the layout stays valid while pool and set are null.
        EXPECT_EQ(vulkanSet->descriptorPool, VK_NULL_HANDLE);
        EXPECT_EQ(vulkanSet->vk, VK_NULL_HANDLE);
        EXPECT_NE(vulkanSet->setLayout->vk, VK_NULL_HANDLE);
    }
    {
        ScopedEntryPoint<PFN_vkAllocateDescriptorSets> entry(vkAllocateDescriptorSets, failAllocate);
        std::unique_ptr<RenderDescriptorSet> failed;
        // VK_ERROR_OUT_OF_POOL_MEMORY is -1000069000, which as an unsigned 32-bit value is
        // 0xC4642878.
        EXPECT_EQ(stderrOf([&] { failed = device->createDescriptorSet(set); }),
                  "vkAllocateDescriptorSets failed with error code 0xC4642878.\n");
        EXPECT_EQ(static_cast<VulkanDescriptorSet*>(failed.get())->vk, VK_NULL_HANDLE);
        // Here the pool was already made and stays with the object.
        EXPECT_NE(static_cast<VulkanDescriptorSet*>(failed.get())->descriptorPool, VK_NULL_HANDLE);
    }
    {
        ScopedEntryPoint<PFN_vkCreatePipelineLayout> entry(vkCreatePipelineLayout, failPipelineLayout);
        std::unique_ptr<RenderPipelineLayout> failed;
        EXPECT_EQ(stderrOf([&] { failed = device->createPipelineLayout(layoutDesc); }),
                  "vkCreatePipelineLayout failed with error code 0xFFFFFFFE.\n");
        const auto* vulkanLayout = static_cast<VulkanPipelineLayout*>(failed.get());
        EXPECT_EQ(vulkanLayout->vk, VK_NULL_HANDLE);
        // The set layouts come first and survive the failure of the pipeline layout itself.
        ASSERT_EQ(vulkanLayout->descriptorSetLayouts.size(), 1u);
        EXPECT_NE(vulkanLayout->descriptorSetLayouts[0]->vk, VK_NULL_HANDLE);
    }
}

TEST_F(DescriptorSets, SetsMadeOnSeveralThreadsKeepTheirOwnImmutableSamplers) {
    constexpr int threadCount = 4;
    constexpr int setsPerThread = 25;
    std::vector<std::unique_ptr<RenderSampler>> samplers;
    // All samplers are made before the first thread starts, and the threads only read the vector.
    for (int t = 0; t < threadCount; t++) {
        RenderSamplerDesc desc;
        desc.mipLODBias = static_cast<float>(t);
        samplers.push_back(device->createSampler(desc));
    }
    RecordedDescriptorCalls calls;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; t++) {
        // t is copied because the loop goes on changing it while the thread runs; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            // Every pointer names this thread's sampler, so one from another thread in a recorded
            // layout betrays shared state.
            const RenderSampler* own[3] = {samplers[t].get(), samplers[t].get(), samplers[t].get()};
            for (int i = 0; i < setsPerThread; i++) {
                // The texture count runs through 1 to 5, so the total is 3 + (1 + i % 5) + 1 = 5 +
                // i % 5, between 5 and 9. As the sizes change from set to set, a layout mixed from
                // two of them can show in descriptorCount().
                const std::vector<RenderDescriptorRange> ranges = {
                    {RenderDescriptorRangeType_SAMPLER, 3, 0, own},
                    {RenderDescriptorRangeType_TEXTURE, static_cast<uint32_t>(1 + i % 5), 1, nullptr},
                    {RenderDescriptorRangeType_SAMPLER, 1, 2, own},
                };
                RenderDescriptorSetDesc desc = setDesc(ranges);
                RenderPipelineLayoutDesc layoutDesc;
                layoutDesc.descriptorSetDescs = &desc;
                layoutDesc.descriptorSetDescsCount = 1;
                auto set = device->createDescriptorSet(desc);
                auto layout = device->createPipelineLayout(layoutDesc);
                EXPECT_NE(static_cast<VulkanDescriptorSet*>(set.get())->vk, VK_NULL_HANDLE);
                EXPECT_NE(static_cast<VulkanPipelineLayout*>(layout.get())->vk, VK_NULL_HANDLE);
                EXPECT_EQ(static_cast<VulkanDescriptorSet*>(set.get())->setLayout->descriptorCount(),
                          static_cast<uint32_t>(5 + i % 5));
            }
        });
    }
    // The lists are read without the mutex from here on, which is sound only once the threads have
    // ended.
    for (std::thread& thread : threads) {
        thread.join();
    }
    // One layout for the set and one for the pipeline layout in each round: 4 * 25 * 2 = 200.
    ASSERT_EQ(DescriptorCalls::layouts.size(), static_cast<size_t>(threadCount * setsPerThread * 2));
    // Threads record in no fixed order, so each layout is compared only with itself.
    for (const LayoutCall& layout : DescriptorCalls::layouts) {
        ASSERT_EQ(layout.immutableSamplers[0].size(), 3u);
        ASSERT_EQ(layout.immutableSamplers[2].size(), 1u);
        // All four handles come from the one thread's sampler.
        EXPECT_EQ(layout.immutableSamplers[0][0], layout.immutableSamplers[0][2]);
        EXPECT_EQ(layout.immutableSamplers[0][0], layout.immutableSamplers[2][0]);
    }
}

} // namespace
} // namespace varnel::test
