// The swap chain's choices against injected surface capabilities: image count, alpha mode,
// format, extent, present mode and vertical sync, resize rules, present ids and waits,
// refresh rate, and every construction and resize failure.
#include <gtest/gtest.h>

#include <algorithm>

#include "fake_surface.h"

using namespace varnel;
using namespace varnel::test;

namespace {

using SwapChainUnit = FakeSurfaceTest;

// The request is clamped between the minimum and the maximum, after a maximum below the minimum
// has been raised to it. A maximum of 0, Vulkan's way of saying there is no limit, goes through
// the same rule: 3 requested in [2, 0] becomes 3 in [2, 2] and gives 2. In the same way 3 in [4,
// 2] becomes [4, 4] and gives 4.
TEST(SwapChainImageCount, RequestIsClampedIntoTheSurfaceRange) {
    struct Case {
        uint32_t requested, minCount, maxCount, expected;
    };
    const Case cases[] = {
        {3, 2, 0, 2}, // no maximum: the minimum
        {3, 2, 8, 3}, {2, 2, 8, 2}, {1, 2, 8, 2}, {5, 2, 4, 4},
        {3, 3, 0, 3}, {2, 3, 0, 3}, {3, 4, 2, 4}, // a maximum below the minimum counts as the minimum
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vulkanSwapChainImageCount(c.requested, c.minCount, c.maxCount), c.expected)
            << c.requested << " in [" << c.minCount << ", " << c.maxCount << "]";
    }
}

TEST(SwapChainRefreshRate, DurationRoundsToNearestHertz) {
    struct Case {
        uint64_t duration;
        uint32_t hz;
    };
    // Durations are in nanoseconds, so the rate is 1,000,000,000 divided by the duration.
    // 16,683,350 gives about 59.94 and rounds up to 60, while 3,000,000,000 gives about 0.33 and
    // rounds down to 0. A duration of 0 has to yield 0 and not a division by zero.
    const Case cases[] = {{16'666'667, 60}, {16'683'350, 60},   {6'944'444, 144}, {8'333'333, 120},
                          {20'000'000, 50}, {1'000'000'000, 1}, {0, 0},           {3'000'000'000, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(vulkanRefreshRateFromDuration(c.duration), c.hz) << c.duration;
    }
}

TEST_F(SwapChainUnit, TextureCountFollowsTheSurfaceAtConstructionAndTheImagesAtResize) {
    // With no maximum the count falls to the surface's minimum and not to the three textures
    // requested.
    surface.capabilities.maxImageCount = 0;
    auto swapChain = makeSwapChain(defaultDesc());
    EXPECT_EQ(swapChain->getTextureCount(), 2u) << "3 requested, minimum 2, no maximum";

    surface.capabilities.maxImageCount = 8;
    // The new swap chain is constructed before the assignment destroys the old one, so both are
    // briefly registered with the same queue.
    swapChain = makeSwapChain(defaultDesc());
    EXPECT_EQ(swapChain->getTextureCount(), 3u);

    // Set after construction, so the count is 3 until resize. The creation still asks for 3
    // images, the driver reports 3 + 2 = 5, and the texture list has to grow to match.
    surface.extraImages = 2; // the driver makes more images than asked for
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(surface.creates.back().minImageCount, 3u);
    EXPECT_EQ(swapChain->getTextureCount(), 5u);
    EXPECT_EQ(swapChain->textures.size(), 5u);
}

// Construction settles what the surface supports and registers with the queue but creates no
// Vulkan swap chain. Until the first resize the object is therefore empty and asks to be resized.
TEST_F(SwapChainUnit, ConstructionChecksTheSurfaceAndRegistersWithTheQueue) {
    auto swapChain = makeSwapChain(defaultDesc());
    EXPECT_EQ(constructionErrors, "");
    EXPECT_TRUE(queue->swapChains.count(swapChain.get()));
    EXPECT_EQ(swapChain->vk, VK_NULL_HANDLE) << "the first resize creates the swap chain";
    EXPECT_TRUE(surface.creates.empty());
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_EQ(swapChain->getWindow(), defaultDesc().window);

    // Kept only as a key for looking up the queue's set after the object is gone; it must not be
    // dereferenced then.
    VulkanSwapChain* raw = swapChain.get();
    swapChain.reset();
    EXPECT_FALSE(queue->swapChains.count(raw));
    EXPECT_TRUE(surface.surfaceDestroyed);
}

// Each case spoils one answer of an otherwise healthy surface and expects the exact text on
// standard error. The swap chain object still exists afterwards, so every later call on it has to
// refuse without reaching the driver.
TEST_F(SwapChainUnit, ConstructionFailuresPrintTheirLineAndResizeRefuses) {
    struct Case {
        const char* name;
        void (*breakSurface)(FakeSurface&);
        const char* message;
    };
    // Error codes are printed as unsigned 32-bit hex: VK_ERROR_SURFACE_LOST_KHR is -1000000000,
    // which is 0xC4653600. The alpha case offers neither opaque nor inherit. The format case
    // offers one entry with another channel order and one with an sRGB encoding, and neither
    // counts as B8G8R8A8_UNORM.
    const Case cases[] = {
        {"surface",
         [](FakeSurface& s) {
             s.createSurfaceOk = false;
             s.windowError = "no display";
         },
         "SDL_Vulkan_CreateSurface failed with error no display.\n"},
        {"support query", [](FakeSurface& s) { s.supportResult = VK_ERROR_SURFACE_LOST_KHR; },
         "vkGetPhysicalDeviceSurfaceSupportKHR failed with error code 0xC4653600.\n"},
        {"no present", [](FakeSurface& s) { s.presentSupported = VK_FALSE; },
         "Command queue does not support present.\n"},
        {"alpha",
         [](FakeSurface& s) {
             s.capabilities.supportedCompositeAlpha =
                 VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR | VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
         },
         "No known supported alpha compositing mode\n"},
        {"format",
         [](FakeSurface& s) {
             s.formats = {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                          {VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
         },
         "No compatible surface formats were found.\n"},
        {"no formats", [](FakeSurface& s) { s.formats.clear(); },
         "No compatible surface formats were found.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies answers and records together, so restoring it at the end of the case undoes the
        // injected failure and also clears what the case recorded.
        FakeSurface fresh = surface;
        c.breakSurface(surface);
        auto swapChain = makeSwapChain(defaultDesc());
        EXPECT_EQ(constructionErrors, c.message);
        EXPECT_FALSE(queue->swapChains.count(swapChain.get()));

        // The reason was printed once during construction, so the refusing resize has to stay
        // silent.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(swapChain->resize());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(surface.creates.empty()) << "no swap chain is made on a rejected surface";
        EXPECT_TRUE(swapChain->isEmpty());
        EXPECT_TRUE(swapChain->needsResize());
        // The null semaphore and the empty wait list do no harm because both calls have to return
        // before using them. The empty `acquires` and `presents` at the end of the case confirm
        // that.
        uint32_t index = 7;
        EXPECT_FALSE(swapChain->acquireTexture(nullptr, &index));
        EXPECT_FALSE(swapChain->present(0, nullptr, 0));
        EXPECT_EQ(swapChain->getRefreshRate(), 0u);
        // Destroyed before the records are checked and restored, so driver calls made by the
        // destructor still belong to this case.
        swapChain.reset();
        EXPECT_TRUE(surface.acquires.empty());
        EXPECT_TRUE(surface.presents.empty());
        surface = fresh;
    }
}

// Opaque is preferred and inherit is the fallback. Pre-multiplied is on offer both times and must
// not be picked.
TEST_F(SwapChainUnit, AlphaModeFallsBackToInherit) {
    surface.capabilities.supportedCompositeAlpha =
        VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR | VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
    auto swapChain = makeSwapChain(defaultDesc());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(surface.creates.back().compositeAlpha, VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR);

    // Adds opaque while keeping the other two bits, so the second half shows that opaque wins over
    // inherit and is not merely the one mode left.
    surface.capabilities.supportedCompositeAlpha |= VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    swapChain = makeSwapChain(defaultDesc());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(surface.creates.back().compositeAlpha, VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR);
}

// The search goes by pixel format alone. Entry 0 has the wrong format and entries 1 and 2 both
// match, so entry 1 is taken with its extended linear colour space, although entry 2 has the more
// usual one.
TEST_F(SwapChainUnit, FirstEntryOfTheFormatIsTakenWhateverItsColourSpace) {
    surface.formats = {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                       {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT},
                       {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    auto swapChain = makeSwapChain(defaultDesc());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(surface.creates.back().imageFormat, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(surface.creates.back().imageColorSpace, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT);
}

// Checks the complete creation request of a first resize, then each texture made from the
// resulting images.
TEST_F(SwapChainUnit, ResizeCreatesFromTheWindowAndWrapsEveryImage) {
    surface.drawableWidth = 1280;
    surface.drawableHeight = 720;
    auto swapChain = makeSwapChain(defaultDesc());
    ASSERT_TRUE(swapChain->resize());

    ASSERT_EQ(surface.creates.size(), 1u);
    const VkSwapchainCreateInfoKHR& info = surface.creates[0];
    EXPECT_EQ(info.surface, surface.surface);
    // Three textures were requested and the surface allows 2 to 8, so the request passes
    // unchanged.
    EXPECT_EQ(info.minImageCount, 3u);
    EXPECT_EQ(info.imageExtent.width, 1280u);
    EXPECT_EQ(info.imageExtent.height, 720u);
    EXPECT_EQ(info.imageArrayLayers, 1u);
    // The cast gives both sides the same unsigned flags type, since combining the enum bits yields
    // a plain integer.
    EXPECT_EQ(info.imageUsage,
              static_cast<VkImageUsageFlags>(VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                                             VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT));
    EXPECT_EQ(info.imageUsage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT, 0u);
    EXPECT_EQ(info.imageSharingMode, VK_SHARING_MODE_EXCLUSIVE);
    EXPECT_EQ(info.preTransform, VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR);
    EXPECT_EQ(info.presentMode, VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(info.clipped, VK_TRUE);
    // This is the first creation, so there is no earlier swap chain to hand over.
    EXPECT_EQ(info.oldSwapchain, VK_NULL_HANDLE);

    EXPECT_EQ(swapChain->getWidth(), 1280u);
    EXPECT_EQ(swapChain->getHeight(), 720u);
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    ASSERT_EQ(swapChain->getTextureCount(), 3u);
    EXPECT_EQ(surface.liveViews, 3);
    for (uint32_t i = 0; i < 3; i++) {
        auto* texture = static_cast<VulkanTexture*>(swapChain->getTexture(i));
        // The fake numbers its images from 0x10000, so this also checks that texture i wraps image
        // i and that the order is kept.
        EXPECT_EQ(texture->vk, reinterpret_cast<VkImage>(static_cast<uintptr_t>(0x10000 + i)));
        // The images belong to the swap chain and disappear with it, so a texture must not destroy
        // its image. The view is separate: one is created for each texture and has to be destroyed
        // again.
        EXPECT_FALSE(texture->ownsImage);
        EXPECT_NE(texture->imageView, VK_NULL_HANDLE);
        EXPECT_EQ(texture->format, VK_FORMAT_B8G8R8A8_UNORM);
        // New swap-chain images have undefined contents and layout, so no known layout may be
        // recorded for them yet.
        EXPECT_EQ(texture->textureLayout, RenderTextureLayout_UNKNOWN);
        EXPECT_EQ(texture->desc.dimension, RenderTextureDimension_TEXTURE_2D);
        EXPECT_EQ(texture->desc.width, 1280u);
        EXPECT_EQ(texture->desc.height, 720u);
        EXPECT_EQ(texture->desc.depth, 1u);
        EXPECT_EQ(texture->desc.mipLevels, 1u);
        EXPECT_EQ(texture->desc.arraySize, 1u);
        EXPECT_EQ(texture->desc.multisampling.sampleCount, 1u);
        EXPECT_EQ(texture->desc.format, RenderFormat_B8G8R8A8_UNORM);
        EXPECT_EQ(texture->desc.flags, RenderTextureFlag_RENDER_TARGET);
        EXPECT_EQ(texture->fullRange.aspectMask, static_cast<VkImageAspectFlags>(VK_IMAGE_ASPECT_COLOR_BIT));
        EXPECT_EQ(texture->fullRange.levelCount, 1u);
        EXPECT_EQ(texture->fullRange.layerCount, 1u);
    }
    for (const VkImageViewCreateInfo& view : surface.views) {
        EXPECT_EQ(view.viewType, VK_IMAGE_VIEW_TYPE_2D);
        EXPECT_EQ(view.format, VK_FORMAT_B8G8R8A8_UNORM);
    }
}

// Callers may hold on to texture pointers across a resize, so the texture objects are refilled in
// place while the images, views and swap chain behind them are replaced.
TEST_F(SwapChainUnit, ResizeRecreatesFromTheOldSwapChainAndKeepsTexturePointers) {
    auto swapChain = makeSwapChain(defaultDesc());
    ASSERT_TRUE(swapChain->resize());
    const VkSwapchainKHR first = swapChain->vk;
    RenderTexture* texture0 = swapChain->getTexture(0);
    auto* wrapped = static_cast<VulkanTexture*>(texture0);
    // Puts a layout other than the initial one in place, so the check after the resize can tell a
    // real reset from a value that was never touched.
    wrapped->textureLayout = RenderTextureLayout_PRESENT; // as a command list leaves it

    surface.drawableWidth = 800;
    surface.drawableHeight = 600;
    // The swap chain compares the window's current size with the one it last used, so changing the
    // window is enough to ask for a resize.
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    // The old swap chain is passed to the creation of the new one, so it has to be still alive at
    // that point and is destroyed afterwards, exactly once.
    EXPECT_EQ(surface.creates.back().oldSwapchain, first);
    EXPECT_EQ(surface.destroyed, std::vector<VkSwapchainKHR>{first});
    EXPECT_NE(swapChain->vk, first);
    EXPECT_EQ(swapChain->getTexture(0), texture0);
    EXPECT_EQ(wrapped->desc.width, 800u);
    EXPECT_EQ(wrapped->textureLayout, RenderTextureLayout_UNKNOWN) << "fresh images start undefined";
    // Six views have been created by now, three per resize, so a count of 3 means the first three
    // were destroyed.
    EXPECT_EQ(surface.liveViews, 3) << "the old views are gone, the new ones live";
    EXPECT_FALSE(swapChain->needsResize());

    // Copied because the handle can no longer be read from the object after the reset.
    const VkSwapchainKHR second = swapChain->vk;
    swapChain.reset();
    EXPECT_EQ(surface.liveViews, 0);
    EXPECT_EQ(surface.destroyed, (std::vector<VkSwapchainKHR>{first, second}));
    EXPECT_TRUE(surface.surfaceDestroyed);
}

// Each dimension is clamped on its own: a width of 2000 comes down to the maximum of 1024, and a
// height of 10 goes up to the minimum of 64.
TEST_F(SwapChainUnit, ExtentIsClampedToTheSurfaceLimits) {
    surface.capabilities.minImageExtent = {64, 64};
    surface.capabilities.maxImageExtent = {1024, 512};
    auto swapChain = makeSwapChain(defaultDesc());
    // Changed after construction, so the test also shows that resize asks the window for its size
    // again.
    surface.drawableWidth = 2000;
    surface.drawableHeight = 10;
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(surface.creates.back().imageExtent.width, 1024u);
    EXPECT_EQ(surface.creates.back().imageExtent.height, 64u);
    // The getters report the clamped size, which is the size of the images and not that of the
    // window.
    EXPECT_EQ(swapChain->getWidth(), 1024u);
    EXPECT_EQ(swapChain->getHeight(), 64u);
}

// A minimised window can report a zero size, and Vulkan allows no swap chain with a zero extent.
// Resize then fails without touching the existing swap chain, which stays available as the
// predecessor for the next successful one.
TEST_F(SwapChainUnit, ZeroSizedWindowKeepsTheOldSwapChain) {
    auto swapChain = makeSwapChain(defaultDesc());
    ASSERT_TRUE(swapChain->resize());
    const VkSwapchainKHR kept = swapChain->vk;

    // One zero dimension is enough to make the window count as empty, so each is tried alone as
    // well as both together.
    for (auto [w, h] : {std::pair{0, 0}, std::pair{0, 480}, std::pair{640, 0}}) {
        surface.drawableWidth = w;
        surface.drawableHeight = h;
        EXPECT_FALSE(swapChain->resize()) << w << "x" << h;
        EXPECT_TRUE(swapChain->isEmpty());
        EXPECT_EQ(swapChain->vk, kept);
        EXPECT_EQ(surface.liveViews, 3) << "the old images keep their views";
        // The failed resize still remembers the size it saw. Otherwise a minimised window would
        // ask for a resize on every frame.
        EXPECT_FALSE(swapChain->needsResize()) << "nothing changed since the failed resize";
    }
    EXPECT_EQ(surface.creates.size(), 1u);
    EXPECT_TRUE(surface.destroyed.empty());

    // This is the size of the existing swap chain, but the last size seen was 640x0, so a resize
    // is due all the same.
    surface.drawableWidth = 640;
    surface.drawableHeight = 480;
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    // The swap chain kept through the three failed attempts is now handed over to its replacement.
    EXPECT_EQ(surface.creates.back().oldSwapchain, kept);
    EXPECT_FALSE(swapChain->isEmpty());
}

// Unlike the case above there is no swap chain to keep, so needsResize stays true even though the
// window's size has not changed since the failed attempt.
TEST_F(SwapChainUnit, ZeroSizedWindowBeforeTheFirstResize) {
    surface.drawableWidth = 0;
    surface.drawableHeight = 0;
    auto swapChain = makeSwapChain(defaultDesc());
    EXPECT_FALSE(swapChain->resize());
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_TRUE(surface.creates.empty());
}

TEST_F(SwapChainUnit, VsyncRequestsTakeEffectAtTheNextResize) {
    // Without the immediate mode, turning vertical sync off keeps FIFO and asks for nothing.
    surface.presentModes = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    // Mailbox is on offer here but must not be used as a substitute for immediate.
    auto swapChain = makeSwapChain(defaultDesc());
    ASSERT_TRUE(swapChain->resize());
    swapChain->setVsyncEnabled(false);
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isVsyncEnabled());

    // With it, the request waits for the next resize.
    surface.presentModes = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_FIFO_KHR};
    // Immediate is listed first this time, so a swap chain that simply took the first mode would
    // fail the vertical sync check below.
    swapChain = makeSwapChain(defaultDesc());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    swapChain->setVsyncEnabled(false);
    // The window has the same size as before, so the pending mode change alone is what asks for
    // the resize.
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isVsyncEnabled()) << "the mode in effect changes only at resize";
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(surface.creates.back().presentMode, VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_FALSE(swapChain->isVsyncEnabled());
    EXPECT_FALSE(swapChain->needsResize());

    // Switching back follows the same path: the request is noted, a resize falls due, and the mode
    // changes when it runs.
    swapChain->setVsyncEnabled(true);
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_EQ(surface.creates.back().presentMode, VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_TRUE(swapChain->isVsyncEnabled());
}

// A resize that fails after the old swap chain was handed over cannot go back to it. The object
// has to end up with no swap chain and recover completely at the next resize.
TEST_F(SwapChainUnit, ResizeFailuresLeaveNoUsableSwapChain) {
    struct Case {
        const char* name;
        void (*breakDriver)(FakeSurface&);
        const char* message;
    };
    // -2 and -1 print as 0xFFFFFFFE and 0xFFFFFFFF. In the image count case the cast wraps, so the
    // fake reports 3 + 0xFFFFFFFF = 2 images, fewer than the three textures needed.
    const Case cases[] = {
        {"create", [](FakeSurface& s) { s.createSwapchainResult = VK_ERROR_OUT_OF_DEVICE_MEMORY; },
         "vkCreateSwapchainKHR failed with error code 0xFFFFFFFE.\n"},
        {"image count", [](FakeSurface& s) { s.extraImages = static_cast<uint32_t>(-1); },
         "Image count differs from the texture count.\n"},
        {"images", [](FakeSurface& s) { s.getImagesResult = VK_ERROR_OUT_OF_HOST_MEMORY; },
         "vkGetSwapchainImagesKHR failed with error code 0xFFFFFFFF.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSurface fresh = surface;
        auto swapChain = makeSwapChain(defaultDesc());
        // A healthy resize comes first, so that each failure has an old swap chain and live views
        // to clean up.
        ASSERT_TRUE(swapChain->resize());
        const VkSwapchainKHR old = swapChain->vk;

        c.breakDriver(surface);
        surface.drawableWidth = 320;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(swapChain->resize());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(swapChain->vk, VK_NULL_HANDLE);
        EXPECT_TRUE(swapChain->isEmpty());
        EXPECT_TRUE(swapChain->needsResize());
        // Holds even when the creation itself fails, because the old swap chain was already passed
        // in and is of no further use.
        EXPECT_EQ(std::count(surface.destroyed.begin(), surface.destroyed.end(), old), 1)
            << "the retired swap chain is destroyed once";
        uint32_t index = 0;
        EXPECT_FALSE(swapChain->acquireTexture(nullptr, &index));
        EXPECT_TRUE(surface.acquires.empty());

        // Healthy again: the next resize starts afresh.
        surface = fresh;
        // Restoring the answers also brought back the default width of 640, so the window is
        // narrowed again to match the failed attempt.
        surface.drawableWidth = 320;
        // The restore replaced the records too, so the count is taken afterwards and not carried
        // over from before.
        const size_t createsBefore = surface.creates.size();
        ASSERT_TRUE(swapChain->resize());
        EXPECT_EQ(surface.creates.size(), createsBefore + 1);
        // The failure cleared the handle, so the recovery must not name the destroyed swap chain
        // as its predecessor.
        EXPECT_EQ(surface.creates.back().oldSwapchain, VK_NULL_HANDLE);
        swapChain.reset();
        // The restore also set the view count back to zero. A view from before the failure that
        // was destroyed only now would push it below zero, so this shows that the old views went
        // during the failed resize.
        EXPECT_EQ(surface.liveViews, 0);
        surface = fresh;
    }
}

// An acquire passes an unlimited timeout and a semaphore but no fence. Success and suboptimal both
// deliver an image. VK_TIMEOUT is a positive code just like VK_SUBOPTIMAL_KHR but counts as a
// failure, so the sign of the result is not enough to decide.
TEST_F(SwapChainUnit, AcquireWaitsForeverWithoutAFence) {
    auto swapChain = makeSwapChain(defaultDesc());
    ASSERT_TRUE(swapChain->resize());
    auto semaphore = std::make_unique<VulkanCommandSemaphore>(device.get());

    struct Case {
        VkResult result;
        bool acquired;
    };
    for (Case c :
         {Case{VK_SUCCESS, true}, Case{VK_SUBOPTIMAL_KHR, true}, Case{VK_ERROR_OUT_OF_DATE_KHR, false},
          Case{VK_ERROR_SURFACE_LOST_KHR, false}, Case{VK_TIMEOUT, false}}) {
        surface.acquireResult = c.result;
        surface.acquiredIndex = 2;
        uint32_t index = 0;
        EXPECT_EQ(swapChain->acquireTexture(semaphore.get(), &index), c.acquired) << c.result;
        // The fake writes the index for every result, so it arrives in the failing cases too; the
        // return value is what tells whether an image was acquired.
        EXPECT_EQ(index, 2u);
        EXPECT_EQ(surface.acquires.back().swapChain, swapChain->vk);
        EXPECT_EQ(surface.acquires.back().timeout, UINT64_MAX);
        EXPECT_EQ(surface.acquires.back().semaphore, semaphore->vk);
        EXPECT_EQ(surface.acquires.back().fence, VK_NULL_HANDLE);
    }
}

TEST_F(SwapChainUnit, PresentGoesThroughTheQueueUnderItsMutex) {
    auto swapChain = makeSwapChain(defaultDesc());
    ASSERT_TRUE(swapChain->resize());
    // Two semaphores with different handles, so the comparison below checks that both are passed
    // on and in the given order.
    VulkanCommandSemaphore a(device.get()), b(device.get());
    RenderCommandSemaphore* waits[] = {&a, &b};

    struct Case {
        VkResult result;
        bool presented;
    };
    // A suboptimal present still reached the screen and counts as presented, while an outdated
    // swap chain or a lost device does not.
    for (Case c : {Case{VK_SUCCESS, true}, Case{VK_SUBOPTIMAL_KHR, true},
                   Case{VK_ERROR_OUT_OF_DATE_KHR, false}, Case{VK_ERROR_DEVICE_LOST, false}}) {
        surface.presentResult = c.result;
        EXPECT_EQ(swapChain->present(1, waits, 2), c.presented) << c.result;
        const FakeSurface::Present& present = surface.presents.back();
        EXPECT_EQ(present.waitSemaphores, (std::vector<VkSemaphore>{a.vk, b.vk}));
        EXPECT_EQ(present.imageIndex, 1u);
        EXPECT_FALSE(present.hasPresentId) << "present wait was not asked for";
        // Vulkan requires access to a queue to be synchronised by the application, so the mutex
        // has to be held during the call itself.
        EXPECT_TRUE(present.queueLocked);
    }
    surface.presentResult = VK_SUCCESS;
    EXPECT_TRUE(swapChain->present(0, nullptr, 0));
    EXPECT_TRUE(surface.presents.back().waitSemaphores.empty());
    // The device supports present waits, but the description did not ask for them, so this must
    // return without calling the driver.
    swapChain->wait();
    EXPECT_TRUE(surface.waits.empty());
}

// Presents are numbered from 1, and wait() blocks on the number latency - 1 behind the latest one,
// if there is such a present. With latency 3, present 3 waits for 3 - 2 = 1 and presents 1 and 2
// wait for nothing. With latency 1, each present waits for itself.
TEST_F(SwapChainUnit, PresentWaitNumbersPresentsAndWaitsLatencyBehind) {
    struct Case {
        uint32_t latency;
        std::vector<uint64_t> waitAfterPresent; // id waited for after presents 1, 2, 3 (0 = none)
    };
    const Case cases[] = {{2, {0, 1, 2}}, {1, {1, 2, 3}}, {3, {0, 0, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency);
        // Records from the previous case are dropped so that the empty check below holds. The
        // numbering restarts by itself because each case builds a new swap chain.
        surface.presents.clear();
        surface.waits.clear();
        RenderSwapChainDesc desc = defaultDesc();
        desc.presentWait = true;
        desc.maxFrameLatency = c.latency;
        auto swapChain = makeSwapChain(desc);
        ASSERT_TRUE(swapChain->resize());
        swapChain->wait();
        EXPECT_TRUE(surface.waits.empty()) << "nothing presented yet";
        for (uint64_t i = 0; i < c.waitAfterPresent.size(); i++) {
            ASSERT_TRUE(swapChain->present(0, nullptr, 0));
            EXPECT_TRUE(surface.presents.back().hasPresentId);
            EXPECT_EQ(surface.presents.back().presentId, i + 1);
            // Taken before the call so the checks can tell one new wait from none, whatever
            // earlier rounds recorded.
            const size_t waitsBefore = surface.waits.size();
            swapChain->wait();
            if (c.waitAfterPresent[i] == 0) {
                EXPECT_EQ(surface.waits.size(), waitsBefore) << "after present " << i + 1;
            } else {
                ASSERT_EQ(surface.waits.size(), waitsBefore + 1) << "after present " << i + 1;
                EXPECT_EQ(surface.waits.back().presentId, c.waitAfterPresent[i]);
                // The timeout is in nanoseconds, so this is 100 milliseconds: a present that never
                // completes delays a frame but cannot hang it.
                EXPECT_EQ(surface.waits.back().timeout, 100'000'000u);
            }
        }
    }
}

// The counterpart of the test without the request: here the description asks for present waits but
// the device lacks them. Both are needed, otherwise presents carry no id and wait() does nothing.
TEST_F(SwapChainUnit, PresentWaitNeedsTheDeviceCapability) {
    device->capabilities.presentWait = false;
    RenderSwapChainDesc desc = defaultDesc();
    desc.presentWait = true;
    desc.maxFrameLatency = 1;
    auto swapChain = makeSwapChain(desc);
    ASSERT_TRUE(swapChain->resize());
    ASSERT_TRUE(swapChain->present(0, nullptr, 0));
    swapChain->wait();
    EXPECT_FALSE(surface.presents.back().hasPresentId);
    EXPECT_TRUE(surface.waits.empty());
}

TEST_F(SwapChainUnit, RefreshRateFromTheDisplayTimingExtension) {
    auto swapChain = makeSwapChain(defaultDesc());
    // The rate is queried for a swap chain, so before the first resize there is nothing to ask
    // about and the answer is 0.
    EXPECT_EQ(swapChain->getRefreshRate(), 0u) << "no swap chain yet";
    ASSERT_TRUE(swapChain->resize());
    surface.refreshDuration = 16'666'667;
    EXPECT_EQ(swapChain->getRefreshRate(), 60u);

    // The fake still fills in a 60 Hz duration, so a result of 0 shows that the error code is
    // respected.
    surface.refreshResult = VK_ERROR_SURFACE_LOST_KHR;
    testing::internal::CaptureStderr();
    EXPECT_EQ(swapChain->getRefreshRate(), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vkGetRefreshCycleDurationGOOGLE failed with error code 0xC4653600.\n");

    // The injected error is still active, so a rate of 0 alone would prove nothing here. The
    // unchanged number of queries shows that the driver was not called.
    const int queries = surface.refreshQueries;
    device->capabilities.displayTiming = false;
    EXPECT_EQ(swapChain->getRefreshRate(), 0u);
    EXPECT_EQ(surface.refreshQueries, queries) << "the entry point is not loaded without the extension";
}

} // namespace
