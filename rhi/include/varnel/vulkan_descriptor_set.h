// Vulkan descriptor sets and pipeline layouts.
//
// A set is described as ordered ranges (type, count, binding); every descriptor has one flat
// index counted through the ranges, and updates name a descriptor by that index alone. The
// last range may be boundless (a variable-size array): with descriptor indexing it is a
// partially bound, update-after-bind, variable-count binding of max(boundlessRangeSize, 1)
// descriptors; without it the binding keeps the range's own count, all of it allocated.
#pragma once

#include <volk.h>

#include <memory>
#include <unordered_map>
#include <vector>

#include "varnel/render_interface.h"

namespace varnel {

class VulkanDevice;

class VulkanDescriptorSetLayout {
public:
    VkDescriptorSetLayout vk = VK_NULL_HANDLE;             // null when creation failed
    std::vector<VkDescriptorSetLayoutBinding> setBindings; // one per range, in range order
    // Per flat descriptor index: the flat index of its range's first descriptor, and the
    // position of its range in setBindings.
    std::vector<uint32_t> descriptorIndexBases;
    std::vector<uint32_t> descriptorBindingIndices;
    VulkanDevice* device = nullptr;

    VulkanDescriptorSetLayout(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSetLayout();
    VulkanDescriptorSetLayout(const VulkanDescriptorSetLayout&) = delete;
    VulkanDescriptorSetLayout& operator=(const VulkanDescriptorSetLayout&) = delete;

    uint32_t descriptorCount() const { return static_cast<uint32_t>(descriptorIndexBases.size()); }
};

class VulkanDescriptorSet : public RenderDescriptorSet {
public:
    VkDescriptorSet vk = VK_NULL_HANDLE; // null when the pool or the set could not be made
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;

    VulkanDescriptorSet(VulkanDevice* device, const RenderDescriptorSetDesc& desc);
    ~VulkanDescriptorSet() override;
    VulkanDescriptorSet(const VulkanDescriptorSet&) = delete;
    VulkanDescriptorSet& operator=(const VulkanDescriptorSet&) = delete;

    // Each writes exactly one descriptor at once. A null resource writes nothing; an index
    // not below the set's descriptor count is refused with a message.
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer* buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView* bufferStructuredView,
                   const RenderBufferFormattedView* bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture* texture, RenderTextureLayout textureLayout,
                    const RenderTextureView* textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler* sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure* accelerationStructure) override;

private:
    // Fills binding, element and type of a write; false when the index is refused.
    bool prepareWrite(uint32_t descriptorIndex, VkWriteDescriptorSet& write) const;
};

class VulkanPipelineLayout : public RenderPipelineLayout {
public:
    VkPipelineLayout vk = VK_NULL_HANDLE;                // null when creation failed
    std::vector<VkPushConstantRange> pushConstantRanges; // in description order
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice* device = nullptr;

    VulkanPipelineLayout(VulkanDevice* device, const RenderPipelineLayoutDesc& desc);
    ~VulkanPipelineLayout() override;
    VulkanPipelineLayout(const VulkanPipelineLayout&) = delete;
    VulkanPipelineLayout& operator=(const VulkanPipelineLayout&) = delete;
};

// A descriptor pool for exactly one set: one pool size per type (counts as given), and the
// update-after-bind pool flag when `boundless`. Null, after the error line, on failure.
VkDescriptorPool createDescriptorPool(VulkanDevice* device,
                                      const std::unordered_map<VkDescriptorType, uint32_t>& typeCounts,
                                      bool boundless);

} // namespace varnel
