// Vulkan textures (an image with its memory and one view over all of it), further views
// over parts of a texture, and samplers.
#pragma once

#include <volk.h>

#include "varnel/alloc/allocator.h"
#include "varnel/render_interface.h"

namespace varnel {

class VulkanDevice;
class VulkanPool;

class VulkanTexture : public RenderTexture {
public:
    VkImage vk = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE; // over the whole image
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImageSubresourceRange fullRange = {};
    VulkanDevice* device = nullptr;
    VulkanPool* pool = nullptr;
    alloc::Allocation* allocation = nullptr;
    alloc::AllocationInfo allocationInfo;
    // Layout the last barrier moved the texture to, and that barrier's stages (command lists keep both).
    RenderTextureLayout textureLayout = RenderTextureLayout_UNKNOWN;
    RenderBarrierStages barrierStages = RenderBarrierStage_NONE;
    // False for a wrapped image (a swap chain's): the texture never destroys it.
    bool ownsImage = false;
    RenderTextureDesc desc;

    VulkanTexture() = default;
    // Creates image, memory and full view. `pool` may be null.
    VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc);
    // Wraps an image the texture does not own; its owner fills in `desc` and `imageView`
    // (which the texture then destroys), format and range.
    VulkanTexture(VulkanDevice* device, VkImage image);
    ~VulkanTexture() override;
    // Movable, so that owners may keep textures by value; the source is left empty.
    VulkanTexture(VulkanTexture&& other) noexcept;
    VulkanTexture& operator=(VulkanTexture&& other) noexcept;
    VulkanTexture(const VulkanTexture&) = delete;
    VulkanTexture& operator=(const VulkanTexture&) = delete;

    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc& desc) override;
    void setName(const std::string& name) override;

private:
    void release();
};

class VulkanTextureView : public RenderTextureView {
public:
    VkImageView vk = VK_NULL_HANDLE;  // null when creation failed
    VulkanTexture* texture = nullptr; // must outlive the view
    RenderTextureViewDesc desc;

    VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc);
    // A view with the given aspects instead of the texture's (a framebuffer's view of a depth
    // texture with a stencil part covers both).
    VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc, VkImageAspectFlags aspect);
    ~VulkanTextureView() override;
    VulkanTextureView(const VulkanTextureView&) = delete;
    VulkanTextureView& operator=(const VulkanTextureView&) = delete;
};

class VulkanSampler : public RenderSampler {
public:
    VkSampler vk = VK_NULL_HANDLE; // null when creation failed
    VulkanDevice* device = nullptr;

    VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc);
    ~VulkanSampler() override;
    VulkanSampler(const VulkanSampler&) = delete;
    VulkanSampler& operator=(const VulkanSampler&) = delete;
};

} // namespace varnel
