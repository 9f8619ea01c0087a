// Textures, texture views and samplers: what the driver is asked for, aspects and view
// types, wrapped images, data through a texture on the GPU, and the failure lines.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "resources_test_support.h"
#include "varnel/vulkan_pool.h"
#include "varnel/vulkan_texture.h"
#include "varnel/vulkan_translate.h"

namespace varnel::test {
namespace {

// Checks textures and samplers by standing between the device and the driver. A test installs some
// of these static functions over the global Vulkan entry points with ScopedEntryPoint; they record
// the call, then either return the chosen error or pass it on to the saved real function. The
// tests then compare the recorded structures with the descriptions they started from, and the
// captured error output with the expected failure lines. Vulkan's plain function pointers carry no
// user data, so the record is static and shared by all tests here, and the fixture has to reset it
// before each one. Two tests look past the calls, at who destroys an image and at texels copied
// through real textures.
struct TextureCalls {
    static inline PFN_vkCreateImage realCreateImage = nullptr;
    static inline PFN_vkCreateImageView realCreateImageView = nullptr;
    static inline PFN_vkCreateSampler realCreateSampler = nullptr;
    static inline PFN_vkDestroyImage realDestroyImage = nullptr;
    static inline PFN_vkDestroyImageView realDestroyImageView = nullptr;
    static inline std::vector<VkImageCreateInfo> images;
    static inline std::vector<VkImageViewCreateInfo> views;
    static inline std::vector<VkSamplerCreateInfo> samplers;
    static inline int destroyedImages = 0;
    static inline int destroyedViews = 0;
    // Shared by the three create functions, but it takes effect just where one of them is
    // installed. A test that hooks vkCreateImageView alone can fail its views and still get real
    // images. The destroy functions ignore it.
    static inline VkResult failWith = VK_SUCCESS;

    static VKAPI_ATTR VkResult VKAPI_CALL createImage(VkDevice device, const VkImageCreateInfo* info,
                                                      const VkAllocationCallbacks* allocator,
                                                      VkImage* image) {
        // Recorded before the failure is decided, so a refused call leaves its structure behind
        // too. The copy is shallow: pointers inside it, such as pNext, may be dangling once the
        // call returns, so tests should read plain values from it.
        images.push_back(*info);
        return failWith != VK_SUCCESS ? failWith : realCreateImage(device, info, allocator, image);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL createImageView(VkDevice device, const VkImageViewCreateInfo* info,
                                                          const VkAllocationCallbacks* allocator,
                                                          VkImageView* view) {
        views.push_back(*info);
        return failWith != VK_SUCCESS ? failWith : realCreateImageView(device, info, allocator, view);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL createSampler(VkDevice device, const VkSamplerCreateInfo* info,
                                                        const VkAllocationCallbacks* allocator,
                                                        VkSampler* sampler) {
        samplers.push_back(*info);
        return failWith != VK_SUCCESS ? failWith : realCreateSampler(device, info, allocator, sampler);
    }
    static VKAPI_ATTR void VKAPI_CALL destroyImage(VkDevice device, VkImage image,
                                                   const VkAllocationCallbacks* allocator) {
        // Counted and then passed on, so the object is really destroyed and the counter does not
        // cause a leak.
        destroyedImages++;
        realDestroyImage(device, image, allocator);
    }
    static VKAPI_ATTR void VKAPI_CALL destroyImageView(VkDevice device, VkImageView view,
                                                       const VkAllocationCallbacks* allocator) {
        destroyedViews++;
        realDestroyImageView(device, view, allocator);
    }
};

// Sets the fields the cases vary and leaves the rest at the description's defaults. Sample count,
// sample locations, arrangement and the committed flag are changed by the caller afterwards.
RenderTextureDesc textureDesc(RenderTextureDimension dimension, uint32_t width, uint32_t height,
                              uint32_t depth, uint32_t mips, uint32_t layers, RenderFormat format,
                              RenderTextureFlags flags = RenderTextureFlag_NONE) {
    RenderTextureDesc desc;
    desc.dimension = dimension;
    desc.width = width;
    desc.height = height;
    desc.depth = depth;
    desc.mipLevels = mips;
    desc.arraySize = layers;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

class Textures : public ResourcesTest {
protected:
    void SetUp() override {
        ResourcesTest::SetUp();
        // Saved after the base class has set up the device and before a test installs a hook.
        // Saved later, a pointer could refer to the hook itself, which would then call itself
        // without end.
        TextureCalls::realCreateImage = vkCreateImage;
        TextureCalls::realCreateImageView = vkCreateImageView;
        TextureCalls::realCreateSampler = vkCreateSampler;
        TextureCalls::realDestroyImage = vkDestroyImage;
        TextureCalls::realDestroyImageView = vkDestroyImageView;
        // The statics outlive a test, and some tests end with an error still set in failWith or
        // with structures still recorded. Without this reset the next test would start with
        // refused calls and wrong counts.
        TextureCalls::images.clear();
        TextureCalls::views.clear();
        TextureCalls::samplers.clear();
        TextureCalls::destroyedImages = 0;
        TextureCalls::destroyedViews = 0;
        TextureCalls::failWith = VK_SUCCESS;
    }
};

TEST_F(Textures, DescriptionBecomesImageAndFullView) {
    // Usage expected on every image whatever its flags. The cases list just the bits that come on
    // top, so "cube" with an extra usage of 0 still expects these three.
    constexpr VkImageUsageFlags always =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    RenderTextureDesc multisampled =
        textureDesc(RenderTextureDimension_TEXTURE_2D, 32, 32, 1, 1, 1, RenderFormat_R8G8B8A8_UNORM,
                    RenderTextureFlag_RENDER_TARGET);
    multisampled.multisampling.sampleCount = 4;
    RenderTextureDesc rowMajor =
        textureDesc(RenderTextureDimension_TEXTURE_2D, 16, 16, 1, 1, 1, RenderFormat_R8G8B8A8_UNORM);
    rowMajor.textureArrangement = RenderTextureArrangement_ROW_MAJOR;
    // Asks for sample locations on a depth target. The row that uses it expects create flags of 0,
    // so the request by itself must not add a flag.
    RenderTextureDesc depthWithLocations =
        textureDesc(RenderTextureDimension_TEXTURE_2D, 16, 16, 1, 1, 1, RenderFormat_D32_FLOAT,
                    RenderTextureFlag_DEPTH_TARGET);
    depthWithLocations.multisampling.sampleLocationsEnabled = true;
    // The expected view type is that of the full view made together with the image, and it follows
    // dimension and layer count. The cube texture has 6 layers and a cube-compatible image, yet
    // its full view is a 2D array; a cube view has to be requested separately. The volume's 4
    // slices go into the extent's depth and not into layers, so it keeps one layer and a plain 3D
    // view.
    const struct {
        const char* name;
        RenderTextureDesc desc;
        VkImageType imageType;
        VkImageUsageFlags extraUsage;
        VkImageCreateFlags createFlags;
        VkImageViewType viewType;
        VkImageAspectFlags aspect;
        VkImageTiling tiling;
    } cases[] = {
        {"colour target",
         textureDesc(RenderTextureDimension_TEXTURE_2D, 64, 32, 1, 3, 1, RenderFormat_R8G8B8A8_UNORM,
                     RenderTextureFlag_RENDER_TARGET),
         VK_IMAGE_TYPE_2D, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, VK_IMAGE_VIEW_TYPE_2D,
         VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_TILING_OPTIMAL},
        {"depth target", depthWithLocations, VK_IMAGE_TYPE_2D, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
         // sample-location compatibility only where the device has sample locations
         0, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_ASPECT_DEPTH_BIT, VK_IMAGE_TILING_OPTIMAL},
        {"storage",
         textureDesc(RenderTextureDimension_TEXTURE_2D, 8, 8, 1, 1, 1, RenderFormat_R8G8B8A8_UNORM,
                     RenderTextureFlag_STORAGE | RenderTextureFlag_UNORDERED_ACCESS_VIEW),
         VK_IMAGE_TYPE_2D, VK_IMAGE_USAGE_STORAGE_BIT, 0, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_ASPECT_COLOR_BIT,
         VK_IMAGE_TILING_OPTIMAL},
        {"cube",
         textureDesc(RenderTextureDimension_TEXTURE_2D, 16, 16, 1, 1, 6, RenderFormat_R8G8B8A8_UNORM,
                     RenderTextureFlag_CUBE),
         VK_IMAGE_TYPE_2D, 0, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, VK_IMAGE_VIEW_TYPE_2D_ARRAY,
         VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_TILING_OPTIMAL},
        {"volume", textureDesc(RenderTextureDimension_TEXTURE_3D, 8, 8, 4, 1, 1, RenderFormat_R8G8B8A8_UNORM),
         VK_IMAGE_TYPE_3D, 0, 0, VK_IMAGE_VIEW_TYPE_3D, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_TILING_OPTIMAL},
        {"line array",
         textureDesc(RenderTextureDimension_TEXTURE_1D, 64, 1, 1, 1, 4, RenderFormat_R8G8B8A8_UNORM),
         VK_IMAGE_TYPE_1D, 0, 0, VK_IMAGE_VIEW_TYPE_1D_ARRAY, VK_IMAGE_ASPECT_COLOR_BIT,
         VK_IMAGE_TILING_OPTIMAL},
        {"row major", rowMajor, VK_IMAGE_TYPE_2D, 0, 0, VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_ASPECT_COLOR_BIT,
         VK_IMAGE_TILING_LINEAR},
        {"multisampled", multisampled, VK_IMAGE_TYPE_2D, VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0,
         VK_IMAGE_VIEW_TYPE_2D, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_TILING_OPTIMAL},
    };
    // Both hooks pass their calls on, so each case also has to be accepted by the real driver.
    // They go back to the real functions at the end of the test.
    ScopedEntryPoint<PFN_vkCreateImage> imageEntry(vkCreateImage, TextureCalls::createImage);
    ScopedEntryPoint<PFN_vkCreateImageView> viewEntry(vkCreateImageView, TextureCalls::createImageView);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for every case, so that index 0 below is this case's call and the size checks
        // count a single texture.
        TextureCalls::images.clear();
        TextureCalls::views.clear();
        auto texture = device->createTexture(c.desc);
        const auto* vulkanTexture = static_cast<VulkanTexture*>(texture.get());
        // An assertion that stops the test, because the next line takes a reference to the first
        // element and an empty vector has none.
        ASSERT_EQ(TextureCalls::images.size(), 1u);
        const VkImageCreateInfo& image = TextureCalls::images[0];
        EXPECT_EQ(image.imageType, c.imageType);
        EXPECT_EQ(image.format, toVulkanFormat(c.desc.format));
        EXPECT_EQ(image.extent.width, c.desc.width);
        EXPECT_EQ(image.extent.height, c.desc.height);
        EXPECT_EQ(image.extent.depth, c.desc.depth);
        EXPECT_EQ(image.mipLevels, c.desc.mipLevels);
        EXPECT_EQ(image.arrayLayers, c.desc.arraySize);
        // The cast works because Vulkan's sample bits equal the counts they stand for: 4 samples
        // is VK_SAMPLE_COUNT_4_BIT, whose value is 4.
        EXPECT_EQ(image.samples, static_cast<VkSampleCountFlagBits>(c.desc.multisampling.sampleCount));
        EXPECT_EQ(image.tiling, c.tiling);
        // Compared for equality and not bit by bit, so a usage that nobody asked for fails as well
        // as a missing one. The create flags are held to the same rule.
        EXPECT_EQ(image.usage, always | c.extraUsage);
        EXPECT_EQ(image.flags, c.createFlags);
        EXPECT_EQ(image.sharingMode, VK_SHARING_MODE_EXCLUSIVE);
        EXPECT_EQ(image.initialLayout, VK_IMAGE_LAYOUT_UNDEFINED);

        ASSERT_EQ(TextureCalls::views.size(), 1u);
        const VkImageViewCreateInfo& view = TextureCalls::views[0];
        EXPECT_EQ(view.image, vulkanTexture->vk);
        EXPECT_EQ(view.viewType, c.viewType);
        EXPECT_EQ(view.format, image.format);
        EXPECT_EQ(view.subresourceRange.aspectMask, c.aspect);
        EXPECT_EQ(view.subresourceRange.levelCount, c.desc.mipLevels);
        EXPECT_EQ(view.subresourceRange.layerCount, c.desc.arraySize);
        // The stored range must be the one the view was made with, including the base level and
        // base layer that are not checked one by one above. A byte comparison is exact here
        // because the structure is five 32-bit values with no padding.
        EXPECT_EQ(memcmp(&view.subresourceRange, &vulkanTexture->fullRange, sizeof(VkImageSubresourceRange)),
                  0);
        EXPECT_NE(vulkanTexture->imageView, VK_NULL_HANDLE);
        EXPECT_EQ(vulkanTexture->format, image.format);
        // A new texture starts with an unknown layout and no barrier stages, which matches the
        // undefined initial layout of its image.
        EXPECT_EQ(vulkanTexture->textureLayout, RenderTextureLayout_UNKNOWN);
        EXPECT_EQ(vulkanTexture->barrierStages, RenderBarrierStage_NONE);
        EXPECT_TRUE(vulkanTexture->ownsImage);
    }
}

TEST_F(Textures, ViewsCoverWhatTheirDescriptionLeavesOfTheTexture) {
    auto array = device->createTexture(
        textureDesc(RenderTextureDimension_TEXTURE_2D, 64, 64, 1, 5, 4, RenderFormat_R8G8B8A8_UNORM));
    auto cube = device->createTexture(textureDesc(RenderTextureDimension_TEXTURE_2D, 16, 16, 1, 1, 6,
                                                  RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_CUBE));
    // The format is fixed to that of both textures, so the cases differ just in dimension and
    // range.
    auto viewDesc = [](RenderTextureViewDimension dimension, uint32_t mipSlice, uint32_t mipLevels,
                       uint32_t arrayIndex, uint32_t arraySize) {
        RenderTextureViewDesc desc;
        desc.format = RenderFormat_R8G8B8A8_UNORM;
        desc.dimension = dimension;
        desc.mipSlice = mipSlice;
        desc.mipLevels = mipLevels;
        desc.arrayIndex = arrayIndex;
        desc.arraySize = arraySize;
        return desc;
    };
    constexpr uint32_t all = RenderTextureViewAll;
    // Counts are cut to what is left after the starting index. On the array texture with 5 levels
    // and 4 layers, level 2 with "all" leaves 5 - 2 = 3 levels, and 9 levels from level 1 become
    // 4. Likewise 9 layers from layer 2 become 2. The view type then follows the layers that
    // remain: more than one gives a 2D array and a single one gives plain 2D, even on an array or
    // cube texture. The cube dimension with its 6 layers gives a cube view.
    const struct {
        RenderTexture* texture;
        RenderTextureViewDesc desc;
        uint32_t mips;
        uint32_t layers;
        VkImageViewType viewType;
    } cases[] = {
        {array.get(), viewDesc(RenderTextureViewDimension_TEXTURE_2D, 2, all, 0, all), 3, 4,
         VK_IMAGE_VIEW_TYPE_2D_ARRAY},
        {array.get(), viewDesc(RenderTextureViewDimension_TEXTURE_2D, 0, 2, 1, all), 2, 3,
         VK_IMAGE_VIEW_TYPE_2D_ARRAY},
        {array.get(), viewDesc(RenderTextureViewDimension_TEXTURE_2D, 4, 1, 3, 1), 1, 1,
         VK_IMAGE_VIEW_TYPE_2D},
        {array.get(), viewDesc(RenderTextureViewDimension_TEXTURE_2D, 1, 9, 2, 9), 4, 2,
         VK_IMAGE_VIEW_TYPE_2D_ARRAY},
        {cube.get(), viewDesc(RenderTextureViewDimension_TEXTURE_CUBE, 0, all, 0, all), 1, 6,
         VK_IMAGE_VIEW_TYPE_CUBE},
        {cube.get(), viewDesc(RenderTextureViewDimension_TEXTURE_2D, 0, all, 5, all), 1, 1,
         VK_IMAGE_VIEW_TYPE_2D},
    };
    // Installed after the two textures are made, so their full views are not among the recorded
    // calls.
    ScopedEntryPoint<PFN_vkCreateImageView> viewEntry(vkCreateImageView, TextureCalls::createImageView);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mip " << c.desc.mipSlice << " layer " << c.desc.arrayIndex);
        TextureCalls::views.clear();
        auto view = c.texture->createTextureView(c.desc);
        const auto* vulkanView = static_cast<VulkanTextureView*>(view.get());
        EXPECT_NE(vulkanView->vk, VK_NULL_HANDLE);
        EXPECT_EQ(vulkanView->texture, c.texture);
        ASSERT_EQ(TextureCalls::views.size(), 1u);
        const VkImageViewCreateInfo& info = TextureCalls::views[0];
        EXPECT_EQ(info.image, static_cast<VulkanTexture*>(c.texture)->vk);
        EXPECT_EQ(info.viewType, c.viewType);
        // The starting indices reach the driver unchanged; the cases cut down counts, not bases.
        EXPECT_EQ(info.subresourceRange.baseMipLevel, c.desc.mipSlice);
        EXPECT_EQ(info.subresourceRange.levelCount, c.mips);
        EXPECT_EQ(info.subresourceRange.baseArrayLayer, c.desc.arrayIndex);
        EXPECT_EQ(info.subresourceRange.layerCount, c.layers);
        EXPECT_EQ(info.subresourceRange.aspectMask, VK_IMAGE_ASPECT_COLOR_BIT);
    }

    // Components come from the description's mapping.
    RenderTextureViewDesc swizzled = viewDesc(RenderTextureViewDimension_TEXTURE_2D, 0, 1, 0, 1);
    // Red and blue change places and alpha is fixed to one. A mapping that was dropped on the way
    // would show up here, which an identity mapping could not reveal.
    swizzled.componentMapping = {RenderSwizzle_B, RenderSwizzle_G, RenderSwizzle_R, RenderSwizzle_ONE};
    TextureCalls::views.clear();
    auto view = array->createTextureView(swizzled);
    ASSERT_EQ(TextureCalls::views.size(), 1u);
    const VkComponentMapping& components = TextureCalls::views[0].components;
    EXPECT_EQ(components.r, VK_COMPONENT_SWIZZLE_B);
    EXPECT_EQ(components.g, VK_COMPONENT_SWIZZLE_G);
    EXPECT_EQ(components.b, VK_COMPONENT_SWIZZLE_R);
    EXPECT_EQ(components.a, VK_COMPONENT_SWIZZLE_ONE);
}

TEST_F(Textures, DepthAspectFollowsTheDepthTargetFlagNotTheFormat) {
    auto depthTarget =
        device->createTexture(textureDesc(RenderTextureDimension_TEXTURE_2D, 16, 16, 1, 1, 1,
                                          RenderFormat_D32_FLOAT, RenderTextureFlag_DEPTH_TARGET));
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat_D32_FLOAT;
    viewDesc.dimension = RenderTextureViewDimension_TEXTURE_2D;
    // Installed after the depth target exists, so the one recorded view is the one requested
    // below.
    ScopedEntryPoint<PFN_vkCreateImageView> viewEntry(vkCreateImageView, TextureCalls::createImageView);
    auto depthView = depthTarget->createTextureView(viewDesc);
    EXPECT_NE(static_cast<VulkanTextureView*>(depthView.get())->vk, VK_NULL_HANDLE);
    ASSERT_EQ(TextureCalls::views.size(), 1u);
    EXPECT_EQ(TextureCalls::views[0].subresourceRange.aspectMask, VK_IMAGE_ASPECT_DEPTH_BIT);

    // The same format without the flag gets colour aspect, which a driver refuses for a depth
    // format: its views are captured, not created.
    TextureCalls::views.clear();
    // vkCreateImage is not hooked in this test, so the error reaches the views alone and the image
    // itself is real.
    TextureCalls::failWith = VK_ERROR_FORMAT_NOT_SUPPORTED;
    std::unique_ptr<RenderTexture> plain;
    const std::string errors = stderrOf([&] {
        plain = device->createTexture(
            textureDesc(RenderTextureDimension_TEXTURE_2D, 16, 16, 1, 1, 1, RenderFormat_D32_FLOAT));
        plain->createTextureView(viewDesc);
    });
    // VK_ERROR_FORMAT_NOT_SUPPORTED is -11, printed as 0xFFFFFFF5. The first line comes from the
    // full view inside createTexture and the second from the view requested explicitly, so a
    // failed full view does not stop later requests.
    EXPECT_EQ(errors, "vkCreateImageView failed with error code 0xFFFFFFF5.\n"
                      "vkCreateImageView failed with error code 0xFFFFFFF5.\n");
    ASSERT_EQ(TextureCalls::views.size(), 2u);
    EXPECT_EQ(TextureCalls::views[0].subresourceRange.aspectMask, VK_IMAGE_ASPECT_COLOR_BIT);
    EXPECT_EQ(TextureCalls::views[1].subresourceRange.aspectMask, VK_IMAGE_ASPECT_COLOR_BIT);
    // A texture whose full view failed keeps its image.
    EXPECT_NE(static_cast<VulkanTexture*>(plain.get())->vk, VK_NULL_HANDLE);
    EXPECT_EQ(static_cast<VulkanTexture*>(plain.get())->imageView, VK_NULL_HANDLE);
}

TEST_F(Textures, FailedImageIsReportedAndLeavesNoImageAndNoView) {
    // Taken before the attempt and compared afterwards, to show that a failed image leaves no
    // memory allocated behind it.
    const uint32_t before = vulkanDevice->allocator->calculateStatistics().total.allocationCount;
    std::unique_ptr<RenderTexture> texture;
    {
        ScopedEntryPoint<PFN_vkCreateImage> imageEntry(vkCreateImage, TextureCalls::createImage);
        TextureCalls::failWith = VK_ERROR_OUT_OF_DEVICE_MEMORY;
        const std::string errors = stderrOf([&] {
            texture = device->createTexture(
                textureDesc(RenderTextureDimension_TEXTURE_2D, 16, 16, 1, 1, 1, RenderFormat_R8G8B8A8_UNORM));
        });
        // The driver's own result, -2, is carried through the allocator into the message, which
        // names the allocator call and not vkCreateImage. There is no second line, because no full
        // view is attempted without an image.
        EXPECT_EQ(errors, "vmaCreateImage failed with error code 0xFFFFFFFE.\n");
        TextureCalls::failWith = VK_SUCCESS;
    }
    const auto* vulkanTexture = static_cast<VulkanTexture*>(texture.get());
    EXPECT_EQ(vulkanTexture->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanTexture->imageView, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanDevice->allocator->calculateStatistics().total.allocationCount, before);
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat_R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension_TEXTURE_2D;
    std::string errors = stderrOf([&] {
        auto view = texture->createTextureView(viewDesc);
        EXPECT_EQ(static_cast<VulkanTextureView*>(view.get())->vk, VK_NULL_HANDLE);
    });
    // No hook covers vkCreateImageView here and failWith is back to success, so this error was not
    // arranged by the test. A view of a texture without an image reports
    // VK_ERROR_INITIALIZATION_FAILED, -3, and still returns an object, with a null handle.
    EXPECT_EQ(errors, "vkCreateImageView failed with error code 0xFFFFFFFD.\n");
    // Destroying a texture that has neither image nor view must print nothing.
    EXPECT_EQ(stderrOf([&] { texture.reset(); }), "");
}

TEST_F(Textures, WrappedImageIsNeverDestroyedByItsTexture) {
    // An image made elsewhere, as a swap chain's would be.
    VkImageCreateInfo imageInfo = {};
    imageInfo.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VK_FORMAT_B8G8R8A8_UNORM;
    imageInfo.extent = {32, 32, 1};
    imageInfo.mipLevels = imageInfo.arrayLayers = 1;
    imageInfo.samples = VK_SAMPLE_COUNT_1_BIT;
    imageInfo.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // The test owns these images and their memory. It keeps the allocations because it has to give
    // both back itself at the end.
    VkImage images[3] = {};
    alloc::Allocation* allocations[3] = {};
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(vulkanDevice->allocator->createImage(imageInfo, alloc::textureAllocationRequest(false),
                                                       &images[i], &allocations[i]),
                  VK_SUCCESS);
    }
    {
        // Counts what the textures destroy. The scope closes before the test frees its own images,
        // so those do not reach the counter.
        ScopedEntryPoint<PFN_vkDestroyImage> destroyImage(vkDestroyImage, TextureCalls::destroyImage);
        ScopedEntryPoint<PFN_vkDestroyImageView> destroyView(vkDestroyImageView,
                                                             TextureCalls::destroyImageView);
        // Held by value and without reserving space, so growth moves textures that already have a
        // view. A move has to hand the view over: if the moved-from texture destroyed it too, the
        // count below would go past 3.
        std::vector<VulkanTexture> textures;
        for (int i = 0; i < 3; i++) {
            textures.emplace_back(vulkanDevice, images[i]); // moves as the array grows
            VulkanTexture& texture = textures.back();
            EXPECT_FALSE(texture.ownsImage);
            VkImageViewCreateInfo viewInfo = {};
            viewInfo.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
            viewInfo.image = images[i];
            viewInfo.viewType = VK_IMAGE_VIEW_TYPE_2D;
            viewInfo.format = imageInfo.format;
            viewInfo.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            // The view is written straight into the texture, which takes it over: the texture
            // destroys its view although it does not own the image behind it.
            ASSERT_EQ(vkCreateImageView(vulkanDevice->vk, &viewInfo, nullptr, &texture.imageView),
                      VK_SUCCESS);
        }
        // Checked once all the moves are done, to show that each texture still refers to the image
        // it was given.
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(textures[i].vk, images[i]);
        }
        // Cleared while the hooks are still installed, otherwise the destructions would go
        // uncounted.
        textures.clear();
        EXPECT_EQ(TextureCalls::destroyedViews, 3);
        EXPECT_EQ(TextureCalls::destroyedImages, 0);
    }
    // The views are gone by now, as they have to be before the images they refer to are destroyed.
    for (int i = 0; i < 3; i++) {
        vulkanDevice->allocator->destroyImage(images[i], allocations[i]);
    }
}

TEST_F(Textures, TexelsSurviveCopiesThroughTexturesOfEveryOrigin) {
    // Declared before the textures, so it is destroyed after them; one of them has its memory from
    // this pool.
    auto pool = device->createPool({RenderHeapType_DEFAULT, 0, 0, false});
    const RenderTextureDesc desc =
        textureDesc(RenderTextureDimension_TEXTURE_2D, 32, 16, 1, 1, 1, RenderFormat_R8G8B8A8_UNORM);
    RenderTextureDesc committed = desc;
    committed.committed = true;
    std::vector<std::unique_ptr<RenderTexture>> textures;
    textures.push_back(device->createTexture(desc));
    textures.push_back(device->createTexture(committed));
    textures.push_back(pool->createTexture(desc));
    // The committed flag must give the texture a memory allocation of its own.
    EXPECT_TRUE(static_cast<VulkanTexture*>(textures[1].get())->allocationInfo.dedicated);
    const uint64_t bytes = 32 * 16 * 4;
    for (size_t t = 0; t < textures.size(); t++) {
        SCOPED_TRACE(t);
        const auto* texture = static_cast<VulkanTexture*>(textures[t].get());
        std::vector<uint32_t> texels(32 * 16);
        // The texture's index goes into the top byte and the position into the low ones: texture 1
        // holds 0x01000000 to 0x010001FF for its 512 texels. Data left from another round, or
        // texels in the wrong place, therefore cannot compare equal.
        std::iota(texels.begin(), texels.end(), static_cast<uint32_t>(t) * 0x01000000u);
        auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(bytes));
        auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(bytes));
        memcpy(upload->map(), texels.data(), bytes);
        upload->unmap();
        // Waiting is part of the test: the readback buffer may be read, and both buffers released,
        // only after the GPU has finished.
        submitAndWait([&](VkCommandBuffer commandBuffer) {
            auto transition = [&](VkImageLayout from, VkImageLayout to, VkAccessFlags srcAccess,
                                  VkAccessFlags dstAccess) {
                VkImageMemoryBarrier barrier = {};
                barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
                barrier.srcAccessMask = srcAccess;
                barrier.dstAccessMask = dstAccess;
                barrier.oldLayout = from;
                barrier.newLayout = to;
                barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
                barrier.image = texture->vk;
                // The texture's own full range is used, so the barriers also try out the value
                // stored in it.
                barrier.subresourceRange = texture->fullRange;
                vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                     VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
            };
            // Row length and image height stay 0, which Vulkan reads as tightly packed. The same
            // region serves both copies, so the readback has the layout of the upload.
            VkBufferImageCopy region = {};
            region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.imageExtent = {32, 16, 1};
            // Coming from the undefined layout lets the driver drop the old contents. That costs
            // nothing, as the copy writes the whole image, and there is no earlier access to wait
            // for.
            transition(VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
                       VK_ACCESS_TRANSFER_WRITE_BIT);
            vkCmdCopyBufferToImage(commandBuffer, static_cast<VulkanBuffer*>(upload.get())->vk, texture->vk,
                                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            // Makes the first copy's writes visible to the second and changes the layout between
            // them. Without it the second copy could read texels that are not there yet.
            transition(VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                       VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT);
            vkCmdCopyImageToBuffer(commandBuffer, texture->vk, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
                                   static_cast<VulkanBuffer*>(readback.get())->vk, 1, &region);
        });
        std::vector<uint32_t> result(texels.size());
        memcpy(result.data(), readback->map(), bytes);
        readback->unmap();
        EXPECT_EQ(result, texels);
    }
}

TEST_F(Textures, SamplerDescriptionReachesTheDriver) {
    // Fields that are easily mixed up get different values: nearest against linear for the first
    // two filters, three different address modes, and a minimum level unlike the maximum. A
    // swapped pair then fails the checks below.
    RenderSamplerDesc desc;
    desc.minFilter = RenderFilter_NEAREST;
    desc.magFilter = RenderFilter_LINEAR;
    desc.mipmapMode = RenderFilter_NEAREST;
    desc.addressU = RenderTextureAddressMode_CLAMP;
    desc.addressV = RenderTextureAddressMode_MIRROR;
    desc.addressW = RenderTextureAddressMode_BORDER;
    desc.mipLODBias = 0.5f;
    desc.maxAnisotropy = 8;
    desc.anisotropyEnabled = true;
    desc.comparisonFunc = RenderComparisonFunction_GREATER;
    desc.comparisonEnabled = true;
    desc.borderColor = RenderBorderColor_OPAQUE_WHITE;
    desc.minLOD = 1.0f;
    desc.maxLOD = 4.0f;
    // Has no counterpart in VkSamplerCreateInfo, so nothing is checked for it.
    desc.shaderVisibility = 1;
    ScopedEntryPoint<PFN_vkCreateSampler> entry(vkCreateSampler, TextureCalls::createSampler);
    auto sampler = device->createSampler(desc);
    EXPECT_NE(static_cast<VulkanSampler*>(sampler.get())->vk, VK_NULL_HANDLE);
    ASSERT_EQ(TextureCalls::samplers.size(), 1u);
    const VkSamplerCreateInfo& info = TextureCalls::samplers[0];
    EXPECT_EQ(info.minFilter, VK_FILTER_NEAREST);
    EXPECT_EQ(info.magFilter, VK_FILTER_LINEAR);
    EXPECT_EQ(info.mipmapMode, VK_SAMPLER_MIPMAP_MODE_NEAREST);
    EXPECT_EQ(info.addressModeU, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE);
    EXPECT_EQ(info.addressModeV, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT);
    EXPECT_EQ(info.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER);
    EXPECT_EQ(info.mipLodBias, 0.5f);
    EXPECT_EQ(info.anisotropyEnable, VK_TRUE);
    // The description's whole number arrives as the floating-point value Vulkan takes.
    EXPECT_EQ(info.maxAnisotropy, 8.0f);
    EXPECT_EQ(info.compareEnable, VK_TRUE);
    EXPECT_EQ(info.compareOp, VK_COMPARE_OP_GREATER);
    EXPECT_EQ(info.minLod, 1.0f);
    EXPECT_EQ(info.maxLod, 4.0f);
    // Vulkan has a float and an integer form of opaque white; the float form is expected.
    EXPECT_EQ(info.borderColor, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
    EXPECT_EQ(info.unnormalizedCoordinates, VK_FALSE);
}

TEST_F(Textures, OutOfRangeAddressModeReachesTheDriverAsTheMarker) {
    // Lavapipe accepts the marker; the failure line is what a refusing driver produces.
    RenderSamplerDesc desc;
    // Just V is given the bad value. U keeps its default, and the check for repeat at the end
    // shows that one bad mode does not affect the other.
    desc.addressV = static_cast<RenderTextureAddressMode>(6);
    ScopedEntryPoint<PFN_vkCreateSampler> entry(vkCreateSampler, TextureCalls::createSampler);
    // Makes the hook refuse the call, so the marker is recorded without being passed to the real
    // driver.
    TextureCalls::failWith = VK_ERROR_INITIALIZATION_FAILED;
    std::unique_ptr<RenderSampler> sampler;
    const std::string errors = stderrOf([&] { sampler = device->createSampler(desc); });
    EXPECT_EQ(errors, "vkCreateSampler failed with error code 0xFFFFFFFD.\n");
    // A refused sampler is still returned as an object with a null handle, so callers cannot
    // detect the failure from a null pointer.
    ASSERT_NE(sampler, nullptr);
    EXPECT_EQ(static_cast<VulkanSampler*>(sampler.get())->vk, VK_NULL_HANDLE);
    ASSERT_EQ(TextureCalls::samplers.size(), 1u);
    // This is the value of Vulkan's MAX_ENUM entry for address modes, which is not a mode that can
    // be used.
    EXPECT_EQ(static_cast<uint32_t>(TextureCalls::samplers[0].addressModeV), 0x7FFFFFFFu);
    EXPECT_EQ(TextureCalls::samplers[0].addressModeU, VK_SAMPLER_ADDRESS_MODE_REPEAT);
    // Destroying the sampler that was never created must stay silent as well.
    EXPECT_EQ(stderrOf([&] { sampler.reset(); }), "");
}

} // namespace
} // namespace varnel::test
