/*
 * Turns range descriptions into Vulkan descriptor set layouts, single-set pools, sets and pipeline
 * layouts, and writes single descriptors into the sets. Callers name a descriptor by one flat
 * index that runs across the ranges in order; two parallel tables in the set layout turn it into a
 * binding and an array element. A set builds its own layout first, then a pool sized for that one
 * set, then allocates from it. Vulkan creation errors go to stderr and end in null handles, which
 * the later steps test before going on.
 */
#include "varnel/vulkan_descriptor_set.h"

#include <algorithm>
#include <cstdio>

#include "varnel/vulkan_buffer.h"
#include "varnel/vulkan_device.h"
#include "varnel/vulkan_texture.h"
#include "varnel/vulkan_translate.h"

namespace varnel {

namespace {

// Whether the set's last range becomes a variable-count, update-after-bind binding.
bool usesVariableCount(const VulkanDevice* device, const RenderDescriptorSetDesc& desc) {
    // The layout and the set both ask this, because the layout flags, the pool flag and the
    // allocation count must agree. The count test also guards the accesses to the last range that
    // depend on the answer.
    return desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0 &&
           device->capabilities.descriptorIndexing;
}

} // namespace

VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice* device,
                                                     const RenderDescriptorSetDesc& desc)
    : device(device) {
    // 1. The immutable samplers of all ranges in one array; bindings point into it.
    thread_local std::vector<VkSampler> samplerHandles;
    // The array keeps its capacity, and its old contents, from the previous layout built on this
    // thread.
    samplerHandles.clear();
    // All samplers are gathered before any binding takes a pointer: a push_back that reallocates
    // would leave earlier pointers dangling.
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            for (uint32_t j = 0; j < range.count; j++) {
                const auto* sampler = static_cast<const VulkanSampler*>(range.immutableSampler[j]);
                // A null entry still takes a slot, since the cursor below advances by the full
                // range.count.
                samplerHandles.push_back(sampler != nullptr ? sampler->vk : VK_NULL_HANDLE);
            }
        }
    }

    // 2. One binding per range; the per-descriptor tables.
    size_t samplerCursor = 0;
    setBindings.reserve(desc.descriptorRangesCount);
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        const uint32_t rangeStart = static_cast<uint32_t>(descriptorIndexBases.size());
        // Both tables get one entry per descriptor. Ranges of 2 and 3 descriptors give bases {0,
        // 0, 2, 2, 2} and binding indices {0, 0, 1, 1, 1}.
        descriptorIndexBases.insert(descriptorIndexBases.end(), range.count, rangeStart);
        // The value is the position in setBindings, not the shader's binding number, which may
        // differ.
        descriptorBindingIndices.insert(descriptorBindingIndices.end(), range.count, i);

        VkDescriptorSetLayoutBinding binding = {};
        binding.binding = range.binding;
        binding.descriptorType = toVulkanDescriptorType(range.type);
        // For a variable-count binding Vulkan takes this as the upper limit of what a set may
        // allocate.
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        if (range.immutableSampler != nullptr) {
            // Only ranges with immutable samplers move the cursor: if two such ranges hold 2 and 1
            // samplers, they start at offsets 0 and 2, whatever ranges lie between them.
            binding.pImmutableSamplers = samplerHandles.data() + samplerCursor;
            samplerCursor += range.count;
        }
        setBindings.push_back(binding);
    }

    // 3. The boundless last range: partially bound, update-after-bind and variable count.
    VkDescriptorSetLayoutCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<uint32_t>(setBindings.size());
    info.pBindings = setBindings.data();
    thread_local std::vector<VkDescriptorBindingFlags> bindingFlags;
    // Declared outside the branch because info.pNext may still point to it at the create call.
    VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo = {};
    if (usesVariableCount(device, desc)) {
        // Vulkan expects one flags entry per binding, so the ordinary bindings get explicit zeros.
        bindingFlags.assign(setBindings.size(), 0);
        // Vulkan permits a variable count only on the binding with the highest number, so the last
        // range must carry it. Partially bound lets slots stay unwritten as long as no shader uses
        // them.
        bindingFlags.back() = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT |
                              VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                              VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
        flagsInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO;
        flagsInfo.bindingCount = static_cast<uint32_t>(bindingFlags.size());
        flagsInfo.pBindingFlags = bindingFlags.data();
        info.pNext = &flagsInfo;
        // Required once a binding is update-after-bind; sets of such a layout must come from a
        // pool with the matching flag.
        info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    }

    // 4. The layout. The bindings keep pointers into the per-thread sampler array: they are
    // only read during this call.
    const VkResult result = vkCreateDescriptorSetLayout(device->vk, &info, nullptr, &vk);
    // setBindings lives on for prepareWrite, while the next layout on this thread overwrites the
    // sampler array.
    for (VkDescriptorSetLayoutBinding& binding : setBindings) {
        binding.pImmutableSamplers = nullptr;
    }
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateDescriptorSetLayout failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        // Makes the failure testable: the destructor, the set and the pipeline layout all compare
        // this handle with null.
        vk = VK_NULL_HANDLE;
    }
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyDescriptorSetLayout(device->vk, vk, nullptr);
    }
}

// Makes a pool with room for one set holding the given number of descriptors per type. The caller
// owns the pool; null means that creation failed and was reported.
VkDescriptorPool createDescriptorPool(VulkanDevice* device,
                                      const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts,
                                      bool boundless) {
    std::vector<VkDescriptorPoolSize> poolSizes;
    poolSizes.reserve(typeCounts.size());
    for (const auto& [type, count] : typeCounts) {
        poolSizes.push_back({type, count});
    }
    VkDescriptorPoolCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO;
    info.maxSets = 1;
    info.poolSizeCount = static_cast<uint32_t>(poolSizes.size());
    info.pPoolSizes = poolSizes.data();
    // Must match the update-after-bind flag of the layout, or the set cannot be allocated from
    // this pool.
    if (boundless) {
        info.flags |= VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
    }
    VkDescriptorPool pool = VK_NULL_HANDLE;
    const VkResult result = vkCreateDescriptorPool(device->vk, &info, nullptr, &pool);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateDescriptorPool failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        return VK_NULL_HANDLE;
    }
    return pool;
}

VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc)
    : device(device) {
    const bool variableCount = usesVariableCount(device, desc);
    // A requested size of zero becomes one. The variable has to live until the allocation, which
    // reads it through a pointer.
    const uint32_t boundlessCount = std::max(desc.boundlessRangeSize, 1u);

    // 1-3. Descriptors per type. A variable-count range contributes what is actually allocated;
    // without descriptor indexing the boundless range is an ordinary array of its own count.
    thread_local std::unordered_map<VkDescriptorType, uint32_t> typeCounts;
    typeCounts.clear();
    uint32_t ordinaryRanges = desc.descriptorRangesCount;
    if (variableCount) {
        const RenderDescriptorRange& last = desc.descriptorRanges[desc.descriptorRangesCount - 1];
        // Added rather than assigned, since types can repeat: a boundless range of 1000 and an
        // ordinary range of 4 of the same type need 1004.
        typeCounts[toVulkanDescriptorType(last.type)] += boundlessCount;
        ordinaryRanges--;
    }
    for (uint32_t i = 0; i < ordinaryRanges; i++) {
        const RenderDescriptorRange& range = desc.descriptorRanges[i];
        typeCounts[toVulkanDescriptorType(range.type)] += range.count;
    }

    // 4, 5. The layout and a pool for exactly this set.
    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
    descriptorPool = createDescriptorPool(device, typeCounts, variableCount);
    // Without a layout (its failure was reported) there is nothing to allocate a set of.
    if (descriptorPool == VK_NULL_HANDLE || setLayout->vk == VK_NULL_HANDLE) {
        // The destructor still releases whichever of the two was made. prepareWrite relies on vk
        // being null from its initial value here.
        return;
    }

    // 6. The set.
    VkDescriptorSetAllocateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO;
    info.descriptorPool = descriptorPool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &setLayout->vk;
    VkDescriptorSetVariableDescriptorCountAllocateInfo countInfo = {};
    if (variableCount) {
        countInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO;
        countInfo.descriptorSetCount = 1;
        // One count per allocated set; it applies to the layout's variable-count binding.
        countInfo.pDescriptorCounts = &boundlessCount;
        info.pNext = &countInfo;
    }
    const VkResult result = vkAllocateDescriptorSets(device->vk, &info, &vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkAllocateDescriptorSets failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
    }
}

// Destroying the pool frees the set with it, so the set is never freed by itself.
VulkanDescriptorSet::~VulkanDescriptorSet() {
    if (descriptorPool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(device->vk, descriptorPool, nullptr);
    }
    setLayout.reset();
}

// Fills in everything but the payload pointer, which the calling setter adds. On false the write
// must not be used, and it may be uninitialised.
bool VulkanDescriptorSet::prepareWrite(uint32_t descriptorIndex, VkWriteDescriptorSet& write) const {
    // Has to come before the table lookups, which do no bounds check of their own.
    if (descriptorIndex >= setLayout->descriptorCount()) {
        fprintf(stderr, "Descriptor index %u is out of range: the set has %u descriptors.\n", descriptorIndex,
                setLayout->descriptorCount());
        return false;
    }
    // A set that could not be made has nothing to write into (its creation was reported).
    if (vk == VK_NULL_HANDLE) {
        return false;
    }
    const VkDescriptorSetLayoutBinding& binding =
        setLayout->setBindings[setLayout->descriptorBindingIndices[descriptorIndex]];
    // The setters pass an uninitialised structure; this clears pNext and the payload pointers they
    // leave unset.
    write = {};
    write.sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    write.dstSet = vk;
    write.dstBinding = binding.binding;
    // With ranges of 2 and 3 descriptors, index 3 has base 2 and so becomes element 1 of the
    // second binding.
    write.dstArrayElement = descriptorIndex - setLayout->descriptorIndexBases[descriptorIndex];
    write.descriptorCount = 1;
    // The type comes from the layout and not from the setter used, so the caller must pick the
    // setter that fits the range.
    write.descriptorType = binding.descriptorType;
    return true;
}

void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView* bufferStructuredView,
                                    const RenderBufferFormattedView* bufferFormattedView) {
    VkWriteDescriptorSet write;
    // A null buffer leaves the descriptor as it was, and prints nothing even for a bad index.
    if (buffer == nullptr || !prepareWrite(descriptorIndex, write)) {
        return;
    }
    const auto* vulkanBuffer = static_cast<const VulkanBuffer*>(buffer);
    VkDescriptorBufferInfo bufferInfo = {};
    bufferInfo.buffer = vulkanBuffer->vk;
    if (bufferStructuredView != nullptr && bufferFormattedView == nullptr) {
        // The view counts in elements and Vulkan in bytes: stride 16 and first element 10 give
        // offset 160. With a formatted view the offset stays zero, as the texel view holds its own
        // range.
        bufferInfo.offset = bufferStructuredView->structureByteStride * bufferStructuredView->firstElement;
    }
    bufferInfo.range = bufferSize > 0 ? bufferSize : vulkanBuffer->desc.size;
    write.pBufferInfo = &bufferInfo;
    // Outside the branch, because the write keeps a pointer to it until the update call.
    VkBufferView texelView = VK_NULL_HANDLE;
    if (bufferFormattedView != nullptr) {
        texelView = static_cast<const VulkanBufferFormattedView*>(bufferFormattedView)->vk;
        // Both payload pointers may now be set; Vulkan reads the one that belongs to the
        // descriptor type.
        write.pTexelBufferView = &texelView;
    }
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture* texture,
                                     RenderTextureLayout textureLayout,
                                     const RenderTextureView* textureView) {
    VkWriteDescriptorSet write;
    if (texture == nullptr || !prepareWrite(descriptorIndex, write)) {
        return;
    }
    VkDescriptorImageInfo imageInfo = {};
    imageInfo.sampler = VK_NULL_HANDLE;
    // Without an explicit view the texture's own image view is bound.
    imageInfo.imageView = textureView != nullptr ? static_cast<const VulkanTextureView*>(textureView)->vk
                                                 : static_cast<const VulkanTexture*>(texture)->imageView;
    // This must be the layout the image is in when a shader reads the descriptor; nothing is
    // transitioned here.
    imageInfo.imageLayout = toVulkanImageLayout(textureLayout);
    write.pImageInfo = &imageInfo;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) {
    VkWriteDescriptorSet write;
    if (sampler == nullptr || !prepareWrite(descriptorIndex, write)) {
        return;
    }
    VkDescriptorImageInfo imageInfo = {};
    // For a plain sampler descriptor Vulkan reads only this member and ignores the view and
    // layout.
    imageInfo.sampler = static_cast<const VulkanSampler*>(sampler)->vk;
    imageInfo.imageView = VK_NULL_HANDLE;
    imageInfo.imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    write.pImageInfo = &imageInfo;
    vkUpdateDescriptorSets(device->vk, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure* accelerationStructure) {
    VkWriteDescriptorSet write;
    if (accelerationStructure == nullptr || !prepareWrite(descriptorIndex, write)) {
        return;
    }
    // This back end makes no acceleration structures yet (the device's factory answers null),
    // so there is no handle to write.
    fprintf(stderr, "Acceleration-structure descriptors are not supported by this device.\n");
}

// Builds its own set layouts instead of sharing those of the descriptor sets. Vulkan accepts a set
// whose layout was defined identically, so both sides must be made from equal descriptions.
VulkanPipelineLayout::VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc)
    : device(device) {
    for (uint32_t i = 0; i < desc.pushConstantRangesCount; i++) {
        const RenderPushConstantRange& range = desc.pushConstantRanges[i];
        pushConstantRanges.push_back({toVulkanShaderStageFlags(range.stageFlags), range.offset, range.size});
    }
    thread_local std::vector<VkDescriptorSetLayout> setLayoutHandles;
    setLayoutHandles.clear();
    bool setLayoutsMade = true;
    for (uint32_t i = 0; i < desc.descriptorSetDescsCount; i++) {
        descriptorSetLayouts.push_back(
            std::make_unique<VulkanDescriptorSetLayout>(device, desc.descriptorSetDescs[i]));
        // The position in this array is the set number shaders use: descriptorSetDescs[2] becomes
        // set 2.
        setLayoutHandles.push_back(descriptorSetLayouts.back()->vk);
        // The loop runs on after a failure, so each layout that fails gets reported.
        setLayoutsMade = setLayoutsMade && descriptorSetLayouts.back()->vk != VK_NULL_HANDLE;
    }
    // A set layout that failed (and was reported) leaves no layout to build on.
    if (!setLayoutsMade) {
        return;
    }
    VkPipelineLayoutCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.setLayoutCount = static_cast<uint32_t>(setLayoutHandles.size());
    info.pSetLayouts = setLayoutHandles.data();
    info.pushConstantRangeCount = static_cast<uint32_t>(pushConstantRanges.size());
    info.pPushConstantRanges = pushConstantRanges.data();
    const VkResult result = vkCreatePipelineLayout(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreatePipelineLayout failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
    }
}

VulkanPipelineLayout::~VulkanPipelineLayout() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipelineLayout(device->vk, vk, nullptr);
    }
    descriptorSetLayouts.clear();
}

// Returns an object even if Vulkan creation failed; its setters then write nothing.
std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<VulkanDescriptorSet>(this, desc);
}

// Likewise returns an object on failure, so success shows only in its vk handle.
std::unique_ptr<RenderPipelineLayout>
VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<VulkanPipelineLayout>(this, desc);
}

} // namespace varnel
