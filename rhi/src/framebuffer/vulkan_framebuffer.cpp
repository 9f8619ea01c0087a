/*
 * Builds a render pass and a framebuffer from a list of attachments and destroys them together.
 * Attachment descriptions, references and image views are gathered in per-thread scratch vectors,
 * colours first and depth last, and createPass turns the first two into a single-subpass render
 * pass. The same index must mean the same attachment in all of them. Passes load and store their
 * contents and keep each attachment in one layout, so clears and layout transitions have to happen
 * outside the pass setup. Vulkan failures are printed to stderr and leave a null handle instead of
 * throwing.
 */
#include "varnel/vulkan_framebuffer.h"

#include <cstdio>

#include "varnel/vulkan_device.h"
#include "varnel/vulkan_texture.h"
#include "varnel/vulkan_translate.h"

namespace varnel {

namespace {

// Per-thread argument arrays of render-pass and framebuffer creation, reused between calls.
thread_local std::vector<VkAttachmentDescription> attachmentScratch;
// Each reference holds an index into attachmentScratch, so both vectors have to be filled in step.
thread_local std::vector<VkAttachmentReference> colorReferenceScratch;
// Used by the framebuffer constructor only; createRenderPass works from formats and has no images.
thread_local std::vector<VkImageView> imageViewScratch;

// Existing contents survive the start and end of a pass, so rendering can be split over several
// passes. The stencil operations have no effect on a colour format.
VkAttachmentDescription colorAttachment(VkFormat format, VkSampleCountFlagBits samples) {
    VkAttachmentDescription attachment = {};
    attachment.format = format;
    attachment.samples = samples;
    attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    // Equal initial and final layouts mean that the pass does no transition; the image must
    // already be in this layout when the pass begins.
    attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    return attachment;
}

// A depth-stencil attachment whose depth and stencil parts load and store alike, staying in `layout`.
VkAttachmentDescription depthStencilAttachment(VkFormat format, VkSampleCountFlagBits samples,
                                               VkAttachmentLoadOp loadOp, VkAttachmentStoreOp storeOp,
                                               VkImageLayout layout) {
    VkAttachmentDescription attachment = {};
    attachment.format = format;
    attachment.samples = samples;
    attachment.loadOp = loadOp;
    attachment.storeOp = storeOp;
    attachment.stencilLoadOp = loadOp;
    attachment.stencilStoreOp = storeOp;
    attachment.initialLayout = layout;
    attachment.finalLayout = layout;
    return attachment;
}

// Reads the attachments from the scratch vectors, which the caller must have cleared and filled on
// the same thread. A null depthReference means no depth attachment. No subpass dependencies are
// declared, so ordering against other work has to come from barriers.
VkRenderPass createPass(VulkanDevice* device, const VkAttachmentReference* depthReference) {
    VkSubpassDescription subpass = {};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = static_cast<uint32_t>(colorReferenceScratch.size());
    subpass.pColorAttachments = colorReferenceScratch.empty() ? nullptr : colorReferenceScratch.data();
    subpass.pDepthStencilAttachment = depthReference;

    VkRenderPassCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    info.attachmentCount = static_cast<uint32_t>(attachmentScratch.size());
    info.pAttachments = attachmentScratch.empty() ? nullptr : attachmentScratch.data();
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    const VkResult result = vkCreateRenderPass(device->vk, &info, nullptr, &renderPass);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateRenderPass failed with error code 0x%X.\n", static_cast<unsigned>(result));
        return VK_NULL_HANDLE;
    }
    return renderPass;
}

} // namespace

// Needs only formats and a sample count, no images. Vulkan treats passes as compatible when these
// match, even if layouts and load or store operations differ, so a pipeline made with this pass
// also fits a matching framebuffer whose depth is read-only.
VkRenderPass createRenderPass(VulkanDevice* device, const VkFormat* colorFormats, uint32_t colorCount,
                              VkFormat depthFormat, VkSampleCountFlagBits samples) {
    attachmentScratch.clear();
    colorReferenceScratch.clear();
    for (uint32_t i = 0; i < colorCount; i++) {
        attachmentScratch.push_back(colorAttachment(colorFormats[i], samples));
        colorReferenceScratch.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    // Depth follows the colours: with two colours at 0 and 1 its index is 2. Without depth the
    // reference is built but not passed on.
    VkAttachmentReference depthReference = {colorCount, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    const bool hasDepth = depthFormat != VK_FORMAT_UNDEFINED;
    if (hasDepth) {
        attachmentScratch.push_back(depthStencilAttachment(depthFormat, samples, VK_ATTACHMENT_LOAD_OP_LOAD,
                                                           VK_ATTACHMENT_STORE_OP_STORE,
                                                           VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL));
    }
    return createPass(device, hasDepth ? &depthReference : nullptr);
}

// Keeps plain pointers to the textures and borrows their views, so these must outlive the
// framebuffer. For each attachment a given view wins over the texture.
VulkanFramebuffer::VulkanFramebuffer(VulkanDevice* device, const RenderFramebufferDesc& desc)
    : device(device), depthAttachmentReadOnly(desc.depthAttachmentReadOnly) {
    // The vectors still hold the attachments of the previous call on this thread; clearing keeps
    // their memory for reuse.
    attachmentScratch.clear();
    colorReferenceScratch.clear();
    imageViewScratch.clear();

    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const VulkanTextureView* view =
            desc.colorAttachmentViews != nullptr
                ? static_cast<const VulkanTextureView*>(desc.colorAttachmentViews[i])
                : nullptr;
        const VulkanTexture* texture;
        VkImageView imageView;
        VkFormat format;
        if (view != nullptr) {
            texture = view->texture;
            imageView = view->vk;
            // The view's format can differ from the texture's, and Vulkan requires the pass to use
            // the format of the view that is bound.
            format = toVulkanFormat(view->desc.format);
        } else {
            // Without a view, the texture entry is dereferenced directly and must not be null.
            texture = static_cast<const VulkanTexture*>(desc.colorAttachments[i]);
            imageView = texture->imageView;
            format = toVulkanFormat(texture->desc.format);
        }
        colorAttachments.push_back(texture);
        // The first colour attachment sets the size; Vulkan requires the others to be at least as
        // large.
        if (i == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        // Vulkan's sample count bits equal the counts themselves, so a count of 4 casts to
        // VK_SAMPLE_COUNT_4_BIT.
        attachmentScratch.push_back(colorAttachment(
            format, static_cast<VkSampleCountFlagBits>(texture->desc.multisampling.sampleCount)));
        colorReferenceScratch.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        imageViewScratch.push_back(imageView);
    }

    const uint32_t colorCount = desc.colorAttachmentsCount;
    VkAttachmentReference depthReference = {};
    const bool hasDepth = desc.depthAttachment != nullptr || desc.depthAttachmentView != nullptr;
    if (hasDepth) {
        const auto* view = static_cast<const VulkanTextureView*>(desc.depthAttachmentView);
        VulkanTexture* texture;
        VkImageView imageView;
        RenderTextureViewDesc viewDesc;
        if (view != nullptr) {
            texture = view->texture;
            imageView = view->vk;
            viewDesc = view->desc;
        } else {
            // Textures are not changed through the framebuffer; the view only needs the image.
            texture = const_cast<VulkanTexture*>(static_cast<const VulkanTexture*>(desc.depthAttachment));
            imageView = texture->imageView;
            viewDesc.format = texture->desc.format;
            const uint32_t dimension = texture->desc.dimension;
            viewDesc.dimension = (dimension >= 1 && dimension <= 3)
                                     ? static_cast<RenderTextureViewDimension>(dimension)
                                     : RenderTextureViewDimension_UNKNOWN;
        }
        if (viewDesc.format == RenderFormat_D32_FLOAT_S8_UINT) {
            // Texture views of depth textures show the depth part only (what shaders sample);
            // the attachment needs the stencil part too, so that stencil tests and clears reach it.
            depthView = std::make_unique<VulkanTextureView>(
                texture, viewDesc, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT);
            // Replaces the borrowed view chosen above. This one belongs to the framebuffer, while
            // D32 and D16 attachments keep the borrowed view.
            imageView = depthView->vk;
        }
        depthAttachment = texture;
        // Depth decides the size only in a depth-only framebuffer, such as one for shadow maps.
        if (colorCount == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }

        // The read-only layout allows shaders to sample the depth image while it is used for depth
        // tests.
        const VkImageLayout layout = depthAttachmentReadOnly
                                         ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                         : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        VkAttachmentLoadOp loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        VkAttachmentStoreOp storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // A normal store counts as a write even if depth is only tested. The NONE operations avoid
        // that access and still preserve the contents, but need device support; otherwise load and
        // store stay in place.
        if (depthAttachmentReadOnly && device->loadStoreOpNone) {
            loadOp = VK_ATTACHMENT_LOAD_OP_NONE_EXT;
            storeOp = VK_ATTACHMENT_STORE_OP_NONE;
        }
        attachmentScratch.push_back(depthStencilAttachment(
            toVulkanFormat(viewDesc.format),
            static_cast<VkSampleCountFlagBits>(texture->desc.multisampling.sampleCount), loadOp, storeOp,
            layout));
        // Uses the layout of the description, so no transition happens between the pass and its
        // subpass either.
        depthReference = {colorCount, layout};
        imageViewScratch.push_back(imageView);
    }

    renderPass = createPass(device, hasDepth ? &depthReference : nullptr);
    // A framebuffer cannot be created without its pass, so construction stops here.
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }

    VkFramebufferCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    info.renderPass = renderPass;
    info.attachmentCount = static_cast<uint32_t>(imageViewScratch.size());
    // The views stand in the same order as the descriptions in the pass, which is how Vulkan pairs
    // them.
    info.pAttachments = imageViewScratch.empty() ? nullptr : imageViewScratch.data();
    info.width = width;
    info.height = height;
    info.layers = 1;
    const VkResult result = vkCreateFramebuffer(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateFramebuffer failed with error code 0x%X.\n", static_cast<unsigned>(result));
        // The output handle is not reliable after a failure; resetting it keeps the destructor
        // from destroying it. The render pass remains and is released there.
        vk = VK_NULL_HANDLE;
    }
}

// The framebuffer goes first because it refers to the views, and the owned depth view goes last.
// Vulkan requires that the GPU has finished using them.
VulkanFramebuffer::~VulkanFramebuffer() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyFramebuffer(device->vk, vk, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
    depthView.reset();
}

uint32_t VulkanFramebuffer::getWidth() const {
    return width;
}

uint32_t VulkanFramebuffer::getHeight() const {
    return height;
}

// Compares texture identity, so a texture attached through a view is found too. Null is turned
// away first, since it could otherwise match an unset depth attachment.
bool VulkanFramebuffer::contains(const VulkanTexture* texture) const {
    if (texture == nullptr) {
        return false;
    }
    if (texture == depthAttachment) {
        return true;
    }
    for (const VulkanTexture* attachment : colorAttachments) {
        if (attachment == texture) {
            return true;
        }
    }
    return false;
}

// The framebuffer keeps this device pointer for its destructor, so the device must outlive it.
std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<VulkanFramebuffer>(this, desc);
}

} // namespace varnel
