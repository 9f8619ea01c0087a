// The inspector's Vulkan renderer back end on this machine's driver and display (lavapipe under
// Xvfb), under the validation layer: it comes up on a swap chain, draws nothing before its first
// frame, and draws a finished ImGui window into a render target of the swap chain's format (read
// back: pixels inside the window change, pixels outside do not). Writes "inspector_vulkan.png"
// into $LUMO_TEST_PNG_DIR when set.
#include "vulkan_test_support.h"
// After the Vulkan headers, so that SDL uses their handle types.
#include <SDL.h>
#include <imgui.h>

#include <memory>
#include <vector>

#include "Lumo/inspector.h"
#include "readback.h"
#include "varnel/vulkan_command_list.h"
#include "varnel/vulkan_swap_chain.h"

namespace {

using namespace varnel;

// Brings up a Vulkan device, a queue and a two-texture swap chain on an SDL window, then checks
// what the inspector really renders with them. drawInto is the shared measuring step: it lets the
// inspector draw over a black target and returns the bytes, so a pixel that is not black must come
// from the inspector. The tests cover normal drawing, repeated opening and closing, and
// construction while a Vulkan call fails. Inspectors live inside the test bodies, so they are gone
// before TearDown releases the swap chain they were given.
constexpr uint32_t Width = 320, Height = 240;

class InspectorVulkan : public test::ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        // Skipping returns from SetUp at once with window, queue and swap chain still null.
        // TearDown runs all the same, which is why it tests its pointers.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display: " << SDL_GetError();
        window = SDL_CreateWindow("Lumo", 0, 0, Width, Height, SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        renderInterface = createVulkanInterface(window);
        ASSERT_NE(renderInterface, nullptr);
        device = renderInterface->createDevice("");
        ASSERT_NE(device, nullptr);
        vulkanDevice = static_cast<VulkanDevice*>(device.get());
        queue = device->createCommandQueue(RenderCommandListType_DIRECT);
        RenderSwapChainDesc desc;
        desc.window = window;
        desc.format = RenderFormat_B8G8R8A8_UNORM;
        desc.textureCount = 2;
        swapChain = queue->createSwapChain(desc);
        ASSERT_NE(swapChain, nullptr);
    }

    void TearDown() override {
        // The GPU must have finished with the swap chain's and queue's objects before they are
        // destroyed.
        if (vulkanDevice != nullptr) vkDeviceWaitIdle(vulkanDevice->vk);
        // The swap chain goes before the queue that created it, both before the base class tears
        // down, and the window last, because the swap chain presents to it.
        swapChain.reset();
        queue.reset();
        ValidatedVulkanTest::TearDown();
        if (window != nullptr) {
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }

    // Clears a target of the swap chain's format to black, lets the inspector draw over it and
    // reads it back.
    std::vector<uint8_t> drawInto(Lumo::Inspector& inspector) {
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension_TEXTURE_2D;
        desc.width = Width;
        desc.height = Height;
        desc.depth = desc.mipLevels = desc.arraySize = 1;
        desc.format = RenderFormat_B8G8R8A8_UNORM;
        desc.flags = RenderTextureFlag_RENDER_TARGET;
        auto target = device->createTexture(desc);
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc fbDesc;
        fbDesc.colorAttachments = attachments;
        fbDesc.colorAttachmentsCount = 1;
        auto framebuffer = device->createFramebuffer(fbDesc);
        // Waiting for the list to finish lets the target and framebuffer be plain locals, and
        // makes the pixels complete before they are read back.
        lumo_test::runAndWait(*device, *queue, [&](RenderCommandList& list) {
            // The target has to be in the colour-write layout before it is bound and cleared.
            RenderTextureBarrier toWrite{target.get(), RenderTextureLayout_COLOR_WRITE};
            list.barriers(RenderBarrierStage_GRAPHICS, nullptr, 0, &toWrite, 1);
            list.setFramebuffer(framebuffer.get());
            const RenderViewport viewport{0, 0, float(Width), float(Height), 0, 1};
            const RenderRect scissor{0, 0, int32_t(Width), int32_t(Height)};
            list.setViewports(&viewport, 1);
            list.setScissors(&scissor, 1);
            list.clearColor(0, RenderColor{0, 0, 0, 1}, nullptr, 0); // begins the render pass
            // This has to follow the clear: the inspector records into a render pass that is
            // already open, and the clear supplies the black that the tests compare against.
            inspector.draw(static_cast<VulkanCommandList*>(&list));
            list.setFramebuffer(nullptr);
        });
        return lumo_test::readTexture(*device, *queue, *target, Width, Height);
    }

    SDL_Window* window = nullptr;
    std::unique_ptr<RenderCommandQueue> queue;
    // Declared after the queue, so that member destruction in reverse order also drops the swap
    // chain first.
    std::unique_ptr<RenderSwapChain> swapChain;
};

TEST_F(InspectorVulkan, DrawsTheFinishedWindowIntoTheSwapChainFormat) {
    auto* chain = static_cast<VulkanSwapChain*>(swapChain.get());
    // drawInto renders to a B8G8R8A8 target, and the inspector is built for the swap chain's
    // format. With another format the two would not match and the pixel checks would say nothing.
    ASSERT_EQ(chain->pickedSurfaceFormat.format, VK_FORMAT_B8G8R8A8_UNORM);
    Lumo::Inspector inspector(vulkanDevice, chain, Lumo::Inspector::GraphicsAPIVulkan, window);
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(inspector.drawsWithVulkan());

    // Before any frame there is no draw data: nothing is drawn.
    std::vector<uint8_t> pixels = drawInto(inspector);
    // Four bytes per pixel: 320 * 240 * 4 = 307200.
    ASSERT_EQ(pixels.size(), size_t(Width) * Height * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        // The bytes are added as int, so the sum cannot wrap. Alpha is left out because the clear
        // sets it to 1.
        ASSERT_EQ(pixels[i] + pixels[i + 1] + pixels[i + 2], 0) << "pixel " << i / 4;
    }

    inspector.newFrame();
    ImGui::SetNextWindowPos(ImVec2(20, 30), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(160, 100), ImGuiCond_Always);
    ImGui::Begin("Inspector test");
    ImGui::Button("Count");
    ImGui::End();
    inspector.endFrame();
    pixels = drawInto(inspector);
    // The target is stored blue first, so red and blue are exchanged for the image file.
    lumo_test::savePng("inspector_vulkan", Width, Height, lumo_test::swapRedBlue(pixels).data());
    // Sums the three colour bytes of one pixel. It refers to `pixels`, so it reads the second
    // image; for (100, 90) the index is (90 * 320 + 100) * 4 = 115600.
    auto at = [&](uint32_t x, uint32_t y) {
        const size_t i = (size_t(y) * Width + x) * 4;
        return pixels[i] + pixels[i + 1] + pixels[i + 2];
    };
    // The window covers x 20 to 180 and y 30 to 130. (100, 90) is in its body and (30, 35) five
    // pixels below its top edge, while (250, 200) and (10, 10) lie outside on opposite sides.
    EXPECT_GT(at(100, 90), 0) << "inside the window";
    EXPECT_GT(at(30, 35), 0) << "title bar";
    EXPECT_EQ(at(250, 200), 0) << "outside";
    EXPECT_EQ(at(10, 10), 0) << "outside";
}

TEST_F(InspectorVulkan, OpenedAndClosedManyTimesLeavesNothingBehind) {
    auto* chain = static_cast<VulkanSwapChain*>(swapChain.get());
    // Each inspector's render pass, pool, pipeline and font objects must go with it: the validation
    // layer reports any object left when the device is destroyed.
    for (int i = 0; i < 40; ++i) {
        Lumo::Inspector inspector(vulkanDevice, chain, Lumo::Inspector::GraphicsAPIVulkan, window);
        ImGui::GetIO().IniFilename = nullptr;
        ASSERT_TRUE(inspector.drawsWithVulkan());
        // A frame is built but never drawn, so the loop exercises creation and release on one
        // shared device and swap chain.
        inspector.newFrame();
        ImGui::Begin("Inspector test");
        ImGui::End();
        inspector.endFrame();
    }
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

TEST_F(InspectorVulkan, FailedRenderPassLeavesTheInspectorInert) {
    auto* chain = static_cast<VulkanSwapChain*>(swapChain.get());
    for (int failing = 0; failing < 2; ++failing) {
        SCOPED_TRACE(failing == 0 ? "render pass" : "descriptor pool");
        testing::internal::CaptureStderr();
        // Held by pointer because it is built inside the block below, while the entry points are
        // replaced, and used after that block has ended.
        std::unique_ptr<Lumo::Inspector> inspector;
        {
            test::ScopedEntryPoint<PFN_vkCreateRenderPass> noPass(
                vkCreateRenderPass, [](VkDevice, const VkRenderPassCreateInfo*, const VkAllocationCallbacks*,
                                       VkRenderPass*) { return VK_ERROR_OUT_OF_HOST_MEMORY; });
            test::ScopedEntryPoint<PFN_vkCreateDescriptorPool> noPool(
                vkCreateDescriptorPool,
                [](VkDevice, const VkDescriptorPoolCreateInfo*, const VkAllocationCallbacks*,
                   VkDescriptorPool*) { return VK_ERROR_OUT_OF_DEVICE_MEMORY; });
            // Both entry points are replaced above, then the one not being tested is put back, so
            // exactly one creation fails per pass. The replacements end with the block, before
            // drawInto needs working Vulkan calls.
            if (failing == 0) {
                vkCreateDescriptorPool = noPool.original();
            } else {
                vkCreateRenderPass = noPass.original();
            }
            inspector = std::make_unique<Lumo::Inspector>(vulkanDevice, chain,
                                                          Lumo::Inspector::GraphicsAPIVulkan, window);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        ImGui::GetIO().IniFilename = nullptr;
        EXPECT_FALSE(err.empty()) << "the hardware interface's error line";
        EXPECT_FALSE(inspector->drawsWithVulkan());
        // ImGui frames must still build without a renderer, so callers need no special case for a
        // failed start.
        inspector->newFrame();
        ImGui::SetNextWindowPos(ImVec2(20, 30), ImGuiCond_Always);
        ImGui::Begin("Inspector test");
        ImGui::End();
        inspector->endFrame();
        const std::vector<uint8_t> pixels = drawInto(*inspector);
        size_t lit = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) {
            // The comparison applies to the whole sum, and its true or false adds 1 or 0, so `lit`
            // counts the pixels that are not black.
            lit += pixels[i] + pixels[i + 1] + pixels[i + 2] > 0;
        }
        EXPECT_EQ(lit, 0u) << "draw records nothing";
        inspector.reset();
    }
}

} // namespace
