// Vulkan framebuffers and the single-subpass render passes they and graphics pipelines use.
//
// Every pass keeps its attachments' contents (load and store) and keeps each attachment in
// one layout for the whole pass: command-list barriers move textures into the attachment
// layouts before a pass begins.
#pragma once

#include <volk.h>

#include <memory>
#include <vector>

#include "varnel/render_interface.h"

namespace varnel {

class VulkanDevice;
class VulkanTexture;
class VulkanTextureView;

class VulkanFramebuffer : public RenderFramebuffer {
public:
    VulkanDevice* device = nullptr;
    VkFramebuffer vk = VK_NULL_HANDLE;        // null when creation failed
    VkRenderPass renderPass = VK_NULL_HANDLE; // null when creation failed
    std::vector<const VulkanTexture*> colorAttachments;
    const VulkanTexture* depthAttachment = nullptr;
    // Made and owned for a depth texture of the format with a stencil part.
    std::unique_ptr<VulkanTextureView> depthView;
    bool depthAttachmentReadOnly = false;
    uint32_t width = 0;
    uint32_t height = 0;

    VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc);
    ~VulkanFramebuffer() override;
    VulkanFramebuffer(const VulkanFramebuffer&) = delete;
    VulkanFramebuffer& operator=(const VulkanFramebuffer&) = delete;

    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    // Whether `texture` is one of the colour attachments or the depth attachment.
    bool contains(const VulkanTexture* texture) const;
};

// A render pass of one graphics subpass: `colorCount` colour attachments, then a depth
// attachment when `depthFormat` is not undefined, all with `samples`. Null, after the error
// line, on failure.
VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorCount,
                              VkFormat depthFormat, VkSampleCountFlagBits samples);

} // namespace varnel
