// The framebuffer change pool on a real device (lavapipe here): textures of the right size,
// format and usage, the two descriptor sets over them, and reuse without new textures. The
// validation layer must stay silent.
#include <gtest/gtest.h>

#include "Lumo/framebuffer.h"
#include "varnel/vulkan_texture.h"
#include "vulkan_test_support.h"

namespace {

using Lumo::FramebufferChangePool;

// Requests one entry of each kind from the pool on a validated device, then reads the texture
// descriptions back and compares them with the request. The entry's view must expose the same
// textures and descriptor sets that the entry owns. Resetting the pool afterwards must free
// entries for reuse without dropping their textures, so the second half depends on the entries
// made by the first.
class LumoChangePoolDevice : public varnel::test::ValidatedVulkanTest {};

// The cast is unchecked and holds only because these textures come from the Vulkan device made by
// the fixture.
const varnel::RenderTextureDesc& descOf(varnel::RenderTexture* t) {
    return static_cast<varnel::VulkanTexture*>(t)->desc;
}

TEST_F(LumoChangePoolDevice, EntriesCarryTexturesAndSetsOfTheRequestedKind) {
    createDevice();
    FramebufferChangePool pool;
    struct Case {
        bool depth, highColor;
        uint32_t width, height;
        varnel::RenderFormat format;
    } cases[] = {
        {false, false, 300, 230, varnel::RenderFormat_R8G8B8A8_UNORM},
        {false, true, 17, 5, varnel::RenderFormat_R16G16B16A16_UNORM},
        {true, false, 64, 33, varnel::RenderFormat_R32_FLOAT},
    };
    for (const Case& c : cases) {
        auto* e = pool.use(device.get(), c.depth, c.width, c.height, c.highColor);
        ASSERT_NE(e, nullptr);
        ASSERT_NE(e->image, nullptr);
        ASSERT_NE(e->mask, nullptr);
        const auto& image = descOf(e->image.get());
        const auto& mask = descOf(e->mask.get());
        EXPECT_EQ(image.dimension, varnel::RenderTextureDimension_TEXTURE_2D);
        // Textures have the rounded allocation size, not the requested one, which is what lets
        // nearby sizes share an entry later.
        EXPECT_EQ(image.width, FramebufferChangePool::allocationSize(c.width));
        EXPECT_EQ(image.height, FramebufferChangePool::allocationSize(c.height));
        EXPECT_EQ(image.mipLevels, 1u);
        EXPECT_EQ(image.arraySize, 1u);
        EXPECT_EQ(image.multisampling.sampleCount, 1u);
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.flags, 12u);
        EXPECT_EQ(mask.format, varnel::RenderFormat_R8_UINT);
        EXPECT_EQ(mask.flags, 12u);
        EXPECT_EQ(mask.width, image.width);
        EXPECT_EQ(mask.height, image.height);
        EXPECT_NE(static_cast<varnel::VulkanTexture*>(e->image.get())->vk, VkImage(VK_NULL_HANDLE));
        ASSERT_NE(e->sets[0], nullptr);
        ASSERT_NE(e->sets[1], nullptr);
        const Lumo::FramebufferChangeView v = e->view();
        EXPECT_EQ(v.depth, c.depth);
        // Just one of the two image pointers is set, depending on the kind; the other must be
        // null.
        EXPECT_EQ(c.depth ? v.depthImage : v.colorImage, e->image.get());
        EXPECT_EQ(c.depth ? v.colorImage : v.depthImage, nullptr);
        EXPECT_EQ(v.maskImage, e->mask.get());
        EXPECT_EQ(v.writeSet, e->sets[0].get());
        EXPECT_EQ(v.readSet, e->sets[1].get());
    }
    EXPECT_EQ(pool.size(), 3u);

    // After a reset the same entry (and the same texture) serves a request of the same
    // allocated size.
    varnel::RenderTexture* first = pool.find(1)->image.get();
    pool.reset();
    // 320 x 240 rounds to the same allocation as 300 x 230, so no fourth entry appears; only the
    // requested size is updated.
    auto* again = pool.use(device.get(), false, 320, 240, false);
    EXPECT_EQ(again->id, 1u);
    EXPECT_EQ(again->image.get(), first);
    EXPECT_EQ(again->requestedHeight, 240u);
    EXPECT_EQ(pool.size(), 3u);
    // A zero width gives null and must not leave an entry behind.
    EXPECT_EQ(pool.use(device.get(), false, 0, 240, false), nullptr);
    EXPECT_EQ(pool.size(), 3u);
}

} // namespace
