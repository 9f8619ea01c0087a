/*
 * Creates and owns Vulkan images, image views and samplers. A VulkanTexture either allocates its
 * image through the device's allocator or wraps one that belongs to a swap chain, and ownsImage
 * decides whether release() frees it. Each allocated texture also gets a view of its whole range,
 * while VulkanTextureView covers a chosen part. Failures are logged and leave a null handle, which
 * the destructors and the view constructor test for.
 */
#include "varnel/vulkan_texture.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "varnel/vulkan_device.h"
#include "varnel/vulkan_pool.h"
#include "varnel/vulkan_translate.h"

namespace varnel {

// Allocates the image, from the given pool if there is one, then creates the full view. The format
// and range are stored first, so they are set even when creation fails.
VulkanTexture::VulkanTexture(VulkanDevice* device, VulkanPool* pool, const RenderTextureDesc& desc)
    : device(device), pool(pool), ownsImage(true), desc(desc) {
    VkImageCreateInfo imageInfo = {};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.imageType = toVulkanImageType(desc.dimension);
    imageInfo.format = toVulkanFormat(desc.format);
    imageInfo.extent = {desc.width, desc.height, desc.depth};
    imageInfo.mipLevels = desc.mipLevels;
    imageInfo.arrayLayers = desc.arraySize;
    // The cast works because Vulkan's sample flags equal the counts they stand for, so 4 samples
    // is the bit with value 4. The count must therefore be a power of two.
    imageInfo.samples = static_cast<VkSampleCountFlagBits>(desc.multisampling.sampleCount);
    imageInfo.tiling = toVulkanImageTiling(desc.textureArrangement);
    imageInfo.usage = toVulkanImageUsage(desc.flags);
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Vulkan allows cube views only on images created with this flag, so it has to be decided here
    // and not when a view is made.
    if ((desc.flags & RenderTextureFlag_CUBE) != 0) {
        imageInfo.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    }
    // Custom sample positions on a depth target; only where the device has them.
    if (desc.multisampling.sampleLocationsEnabled && (desc.flags & RenderTextureFlag_DEPTH_TARGET) != 0 &&
        device->capabilities.sampleLocations) {
        imageInfo.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }

    format = imageInfo.format;
    // A depth target gets the depth aspect alone, so the full range leaves out any stencil part of
    // the format.
    fullRange.aspectMask = (desc.flags & RenderTextureFlag_DEPTH_TARGET) != 0 ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                              : VK_IMAGE_ASPECT_COLOR_BIT;
    fullRange.baseMipLevel = 0;
    fullRange.levelCount = desc.mipLevels;
    fullRange.baseArrayLayer = 0;
    fullRange.layerCount = desc.arraySize;

    alloc::AllocationCreateInfo request = alloc::textureAllocationRequest(desc.committed);
    if (pool != nullptr) {
        request.pool = pool->vk;
    }
    // Starts as a failure, so a device without an allocator takes the same error path as a refused
    // allocation.
    VkResult result = VK_ERROR_INITIALIZATION_FAILED;
    if (device->allocator) {
        result = device->allocator->createImage(imageInfo, request, &vk, &allocation, &allocationInfo);
    }
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vmaCreateImage failed with error code 0x%X.\n", static_cast<unsigned>(result));
        // With a null image, release() skips the allocator and later views of this texture fail
        // without a driver call.
        vk = VK_NULL_HANDLE;
        allocation = nullptr;
        return;
    }

    // The full view: never a cube view, whatever the flags.
    VkImageViewCreateInfo viewInfo = {};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = vk;
    viewInfo.viewType = toVulkanFullImageViewType(desc.dimension, desc.arraySize);
    viewInfo.format = format;
    viewInfo.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY,
                           VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_IDENTITY};
    viewInfo.subresourceRange = fullRange;
    result = vkCreateImageView(device->vk, &viewInfo, nullptr, &imageView);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateImageView failed with error code 0x%X.\n", static_cast<unsigned>(result));
        // The image stays valid without its full view, and release() still frees it.
        imageView = VK_NULL_HANDLE;
    }
}

// Wraps an existing image without allocation or view. VulkanSwapChain::resize() uses it for swap
// chain images, then fills in the description and the view itself.
VulkanTexture::VulkanTexture(VulkanDevice* device, VkImage image) : vk(image), device(device) {}

VulkanTexture::~VulkanTexture() {
    release();
}

// The assignment calls release() on this new object first, so the members need default
// initialisers that describe an empty texture.
VulkanTexture::VulkanTexture(VulkanTexture&& other) noexcept {
    *this = std::move(other);
}

// Takes over the handles and leaves the source empty, so its destructor frees nothing.
// Self-assignment is skipped, as release() would otherwise destroy the very handles being kept.
VulkanTexture& VulkanTexture::operator=(VulkanTexture&& other) noexcept {
    if (this != &other) {
        // Has to come before the copies below: the old handles must be freed with the old device
        // and the old ownsImage value.
        release();
        vk = std::exchange(other.vk, VK_NULL_HANDLE);
        imageView = std::exchange(other.imageView, VK_NULL_HANDLE);
        format = other.format;
        fullRange = other.fullRange;
        device = other.device;
        pool = other.pool;
        allocation = std::exchange(other.allocation, nullptr);
        allocationInfo = other.allocationInfo;
        textureLayout = other.textureLayout;
        barrierStages = other.barrierStages;
        ownsImage = std::exchange(other.ownsImage, false);
        desc = other.desc;
    }
    return *this;
}

// Destroys the view before the image it refers to. An image that is not owned is only forgotten.
// The handles are cleared, so a second call does nothing.
void VulkanTexture::release() {
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->vk, imageView, nullptr);
        imageView = VK_NULL_HANDLE;
    }
    if (ownsImage && vk != VK_NULL_HANDLE) {
        device->allocator->destroyImage(vk, allocation);
    }
    vk = VK_NULL_HANDLE;
    allocation = nullptr;
}

// The view keeps a pointer to this texture, so the texture must outlive it and must not be moved
// while the view exists.
std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc& viewDesc) {
    return std::make_unique<VulkanTextureView>(this, viewDesc);
}

// The name is discarded; calling this has no effect.
void VulkanTexture::setName(const std::string&) {}

// Chooses the aspect from the texture's flags, not from the view's format, then hands over to the
// constructor below.
VulkanTextureView::VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc)
    : VulkanTextureView(texture, desc,
                        (texture->desc.flags & RenderTextureFlag_DEPTH_TARGET) != 0
                            ? VK_IMAGE_ASPECT_DEPTH_BIT
                            : VK_IMAGE_ASPECT_COLOR_BIT) {}

// Creates a view of part of a texture with an aspect given by the caller. The first mip level and
// layer must lie inside the texture, because the subtractions below would wrap around otherwise.
VulkanTextureView::VulkanTextureView(VulkanTexture* texture, const RenderTextureViewDesc& desc,
                                     VkImageAspectFlags aspect)
    : texture(texture), desc(desc) {
    // Unsigned arithmetic: the "all" value (0xFFFFFFFF) gives the remainder.
    const uint32_t mipCount = std::min(desc.mipLevels, texture->desc.mipLevels - desc.mipSlice);
    // For a texture of 6 layers and a view starting at layer 2, "all" gives min(0xFFFFFFFF, 4), so
    // 4 layers. A request for 3 stays 3.
    const uint32_t layerCount = std::min(desc.arraySize, texture->desc.arraySize - desc.arrayIndex);

    VkImageViewCreateInfo viewInfo = {};
    viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    viewInfo.image = texture->vk;
    // The view type follows the limited layer count, not the requested one, so a request for "all"
    // is judged by the layers really covered.
    viewInfo.viewType = toVulkanImageViewType(desc.dimension, layerCount);
    viewInfo.format = toVulkanFormat(desc.format);
    viewInfo.components = toVulkanComponentMapping(desc.componentMapping);
    viewInfo.subresourceRange.aspectMask = aspect;
    viewInfo.subresourceRange.baseMipLevel = desc.mipSlice;
    viewInfo.subresourceRange.levelCount = mipCount;
    viewInfo.subresourceRange.baseArrayLayer = desc.arrayIndex;
    viewInfo.subresourceRange.layerCount = layerCount;
    // A view of a texture whose creation failed fails too, without reaching the driver.
    const VkResult result = texture->vk != VK_NULL_HANDLE
                                ? vkCreateImageView(texture->device->vk, &viewInfo, nullptr, &vk)
                                : VK_ERROR_INITIALIZATION_FAILED;
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateImageView failed with error code 0x%X.\n", static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
    }
}

// Reads the device through the texture, which must therefore still exist at this point.
VulkanTextureView::~VulkanTextureView() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyImageView(texture->device->vk, vk, nullptr);
    }
}

// Translates the description field by field into a Vulkan sampler. It depends on no texture, so
// one sampler can serve many.
VulkanSampler::VulkanSampler(VulkanDevice* device, const RenderSamplerDesc& desc) : device(device) {
    VkSamplerCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
    info.minFilter = toVulkanFilter(desc.minFilter);
    info.magFilter = toVulkanFilter(desc.magFilter);
    info.mipmapMode = toVulkanMipmapMode(desc.mipmapMode);
    info.addressModeU = toVulkanAddressMode(desc.addressU);
    info.addressModeV = toVulkanAddressMode(desc.addressV);
    info.addressModeW = toVulkanAddressMode(desc.addressW);
    info.mipLodBias = desc.mipLODBias;
    info.anisotropyEnable = desc.anisotropyEnabled;
    // Vulkan ignores this value while anisotropy is disabled, and likewise the compare operation
    // while comparison is disabled.
    info.maxAnisotropy = static_cast<float>(desc.maxAnisotropy);
    info.compareEnable = desc.comparisonEnabled;
    info.compareOp = toVulkanCompareOp(desc.comparisonFunc);
    info.minLod = desc.minLOD;
    info.maxLod = desc.maxLOD;
    info.borderColor = toVulkanBorderColor(desc.borderColor);
    // Texture coordinates run from 0 to 1 whatever the size of the image.
    info.unnormalizedCoordinates = VK_FALSE;
    const VkResult result = vkCreateSampler(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateSampler failed with error code 0x%X.\n", static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
    }
}

VulkanSampler::~VulkanSampler() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroySampler(device->vk, vk, nullptr);
    }
}

// Passes no pool, so the allocator chooses the memory itself. The texture is returned even if its
// creation failed, with a null vk.
std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(this, nullptr, desc);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<VulkanSampler>(this, desc);
}

} // namespace varnel
