// Vulkan buffers (one VkBuffer with memory from the device's allocator) and their
// formatted (texel) views.
#pragma once

#include <volk.h>

#include "varnel/alloc/allocator.h"
#include "varnel/render_interface.h"

namespace varnel {

class VulkanDevice;
class VulkanPool;

class VulkanBuffer : public RenderBuffer {
public:
    VkBuffer vk = VK_NULL_HANDLE; // null when creation failed
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    alloc::Allocation* allocation = nullptr;
    alloc::AllocationInfo allocationInfo;
    RenderBufferDesc desc;
    // Stages of the last barrier that touched the buffer (command lists keep it).
    RenderBarrierStages barrierStages = RenderBarrierStage_NONE;

    // `pool` may be null: the memory then comes from the device's default blocks.
    VulkanBuffer(VulkanDevice* device, VulkanPool* pool, const RenderBufferDesc& desc);
    ~VulkanBuffer() override;
    VulkanBuffer(const VulkanBuffer&) = delete;
    VulkanBuffer& operator=(const VulkanBuffer&) = delete;

    bool isValid() const { return vk != VK_NULL_HANDLE; }

    // Maps the whole buffer; reference counted (one unmap per map). Null on failure.
    void* map(uint32_t subresource, const RenderRange* readRange) override;
    void unmap(uint32_t subresource, const RenderRange* writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string& name) override;
    uint64_t getDeviceAddress() const override;
};

class VulkanBufferFormattedView : public RenderBufferFormattedView {
public:
    VkBufferView vk = VK_NULL_HANDLE; // null when creation failed
    VulkanBuffer* buffer = nullptr;   // must outlive the view

    VulkanBufferFormattedView(VulkanBuffer* buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;
    VulkanBufferFormattedView(const VulkanBufferFormattedView&) = delete;
    VulkanBufferFormattedView& operator=(const VulkanBufferFormattedView&) = delete;
};

} // namespace varnel
