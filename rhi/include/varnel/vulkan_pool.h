// Vulkan memory pools: a group of buffers and textures whose memory comes from blocks of
// their own, kept apart from the device's general allocations.
#pragma once

#include "varnel/alloc/allocator.h"
#include "varnel/render_interface.h"

namespace varnel {

class VulkanDevice;

class VulkanPool : public RenderPool {
public:
    // The allocator's pool; null when the pool could not be made, and then the pool's buffers
    // and textures take their memory where the device's own would.
    alloc::Pool* vk = nullptr;
    VulkanDevice* device = nullptr;
    // What the allocator was asked for (kept for inspection).
    alloc::PoolCreateInfo createInfo;

    VulkanPool(VulkanDevice* device, const RenderPoolDesc& desc);
    ~VulkanPool() override;
    VulkanPool(const VulkanPool&) = delete;
    VulkanPool& operator=(const VulkanPool&) = delete;

    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc& desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc& desc) override;
};

} // namespace varnel
