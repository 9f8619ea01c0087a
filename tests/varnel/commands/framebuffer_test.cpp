// Framebuffers and render passes: the attachments, layouts and load/store operations asked of
// the driver, the framebuffer's extent, the depth view it owns, and the failure lines.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands_test_support.h"
#include "varnel/vulkan_framebuffer.h"

namespace varnel::test {
namespace {

// Checks how framebuffer descriptions and bare format lists turn into Vulkan render pass and
// framebuffer calls. PassCalls replaces two driver entry points: its functions copy what was asked
// into static vectors, then return a forced error or call the real function. The Framebuffers
// fixture saves the real pointers, empties the records and installs the replacements before a test
// body, and removes them afterwards. Tests read the records by index, in call order. The state is
// static because a Vulkan entry point is a plain function with no user pointer to carry it.
struct PassCalls {
    // Holds copies, since the arrays a create info points to belong to the caller and need not
    // outlast the call. depthReference stays zeroed when hasDepth is false, so index 0 means
    // something only after hasDepth was checked.
    struct Pass {
        std::vector<VkAttachmentDescription> attachments;
        std::vector<VkAttachmentReference> colorReferences;
        bool hasDepth = false;
        VkAttachmentReference depthReference = {};
        uint32_t subpassCount = 0;
        uint32_t dependencyCount = 0;
    };
    static inline PFN_vkCreateRenderPass realCreateRenderPass = nullptr;
    static inline PFN_vkCreateFramebuffer realCreateFramebuffer = nullptr;
    static inline std::vector<Pass> passes;
    // Shallow copies: extent and layer count can be read later, but pAttachments still points at
    // the caller's array. The view handles are therefore kept in framebufferViews, at the same
    // index.
    static inline std::vector<VkFramebufferCreateInfo> framebuffers;
    static inline std::vector<std::vector<VkImageView>> framebufferViews;
    // Any value other than VK_SUCCESS is returned in place of calling the driver. The two are
    // separate so that a framebuffer can be refused after its pass was really created.
    static inline VkResult passFailure = VK_SUCCESS;
    static inline VkResult framebufferFailure = VK_SUCCESS;

    // Keeps the references of the first subpass; subpassCount shows whether there were more. The
    // record is stored before the outcome is decided, so a refused pass can still be examined. On
    // refusal the output handle is left unwritten.
    static VKAPI_ATTR VkResult VKAPI_CALL createRenderPass(VkDevice device,
                                                           const VkRenderPassCreateInfo* info,
                                                           const VkAllocationCallbacks* allocator,
                                                           VkRenderPass* pass) {
        Pass captured;
        captured.attachments.assign(info->pAttachments, info->pAttachments + info->attachmentCount);
        captured.subpassCount = info->subpassCount;
        captured.dependencyCount = info->dependencyCount;
        const VkSubpassDescription& subpass = info->pSubpasses[0];
        captured.colorReferences.assign(subpass.pColorAttachments,
                                        subpass.pColorAttachments + subpass.colorAttachmentCount);
        captured.hasDepth = subpass.pDepthStencilAttachment != nullptr;
        if (captured.hasDepth) captured.depthReference = *subpass.pDepthStencilAttachment;
        passes.push_back(captured);
        return passFailure != VK_SUCCESS ? passFailure : realCreateRenderPass(device, info, allocator, pass);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL createFramebuffer(VkDevice device,
                                                            const VkFramebufferCreateInfo* info,
                                                            const VkAllocationCallbacks* allocator,
                                                            VkFramebuffer* framebuffer) {
        framebuffers.push_back(*info);
        framebufferViews.emplace_back(info->pAttachments, info->pAttachments + info->attachmentCount);
        return framebufferFailure != VK_SUCCESS ? framebufferFailure
                                                : realCreateFramebuffer(device, info, allocator, framebuffer);
    }
};

class Framebuffers : public CommandsTest {
protected:
    // The real pointers must be read before the replacements go in: read afterwards,
    // realCreateRenderPass would name the recorder itself and forwarding would recurse without
    // end. The statics outlive a fixture object, so records and forced errors of an earlier test
    // are reset here too.
    void SetUp() override {
        CommandsTest::SetUp();
        PassCalls::realCreateRenderPass = vkCreateRenderPass;
        PassCalls::realCreateFramebuffer = vkCreateFramebuffer;
        PassCalls::passes.clear();
        PassCalls::framebuffers.clear();
        PassCalls::framebufferViews.clear();
        PassCalls::passFailure = VK_SUCCESS;
        PassCalls::framebufferFailure = VK_SUCCESS;
        passEntry = std::make_unique<ScopedEntryPoint<PFN_vkCreateRenderPass>>(vkCreateRenderPass,
                                                                               &PassCalls::createRenderPass);
        framebufferEntry = std::make_unique<ScopedEntryPoint<PFN_vkCreateFramebuffer>>(
            vkCreateFramebuffer, &PassCalls::createFramebuffer);
    }
    // The replacements go first, so the base class cleans up with the driver's own entry points in
    // place.
    void TearDown() override {
        passEntry.reset();
        framebufferEntry.reset();
        CommandsTest::TearDown();
    }
    std::unique_ptr<ScopedEntryPoint<PFN_vkCreateRenderPass>> passEntry;
    std::unique_ptr<ScopedEntryPoint<PFN_vkCreateFramebuffer>> framebufferEntry;
};

// Targets of different size and format tell the attachments apart: the second format shows that
// description 1 came from colors[1], and 640x480 that the extent came from colors[0].
TEST_F(Framebuffers, ColourAttachmentsKeepTheirContentsInOneLayout) {
    auto large = makeColorTarget(640, 480);
    auto small = makeColorTarget(320, 240, RenderFormat_R16G16B16A16_FLOAT);
    const RenderTexture* colors[] = {large.get(), small.get()};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 2;
    auto framebuffer = device->createFramebuffer(desc);
    auto* vulkanFramebuffer = static_cast<VulkanFramebuffer*>(framebuffer.get());
    EXPECT_EQ(framebuffer->getWidth(), 640u);
    EXPECT_EQ(framebuffer->getHeight(), 480u);
    EXPECT_NE(vulkanFramebuffer->vk, VK_NULL_HANDLE);
    EXPECT_TRUE(vulkanFramebuffer->contains(static_cast<VulkanTexture*>(small.get())));

    ASSERT_EQ(PassCalls::passes.size(), 1u);
    const PassCalls::Pass& pass = PassCalls::passes[0];
    ASSERT_EQ(pass.attachments.size(), 2u);
    EXPECT_EQ(pass.attachments[1].format, VK_FORMAT_R16G16B16A16_SFLOAT);
    // LOAD with STORE keeps what earlier passes drew. Equal initial and final layouts mean the
    // pass makes no layout transition, so the images have to be in COLOR_ATTACHMENT_OPTIMAL before
    // it begins. Colour formats have no stencil part, hence DONT_CARE.
    for (const VkAttachmentDescription& attachment : pass.attachments) {
        EXPECT_EQ(attachment.samples, VK_SAMPLE_COUNT_1_BIT);
        EXPECT_EQ(attachment.loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
        EXPECT_EQ(attachment.storeOp, VK_ATTACHMENT_STORE_OP_STORE);
        EXPECT_EQ(attachment.stencilLoadOp, VK_ATTACHMENT_LOAD_OP_DONT_CARE);
        EXPECT_EQ(attachment.initialLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        EXPECT_EQ(attachment.finalLayout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    }
    ASSERT_EQ(pass.colorReferences.size(), 2u);
    EXPECT_EQ(pass.colorReferences[1].attachment, 1u);
    EXPECT_FALSE(pass.hasDepth);
    EXPECT_EQ(pass.subpassCount, 1u);
    EXPECT_EQ(pass.dependencyCount, 0u);
    ASSERT_EQ(PassCalls::framebuffers.size(), 1u);
    EXPECT_EQ(PassCalls::framebuffers[0].width, 640u);
    EXPECT_EQ(PassCalls::framebuffers[0].height, 480u);
    EXPECT_EQ(PassCalls::framebuffers[0].layers, 1u);
    // The extent is the first attachment's, which Vulkan allows only when no attachment is
    // smaller: the layer reports the smaller one, as expected here.
    const std::string log = takeValidationLog();
    if (validationEnabled()) {
        EXPECT_NE(log.find("VUID-VkFramebufferCreateInfo-flags-04533"), std::string::npos);
    }
}

// The 32x16 size would expose a swapped width and height. The depth reference index equals the
// number of colours before it: 0 for the depth-only framebuffer, 1 once there is a colour target.
TEST_F(Framebuffers, DepthAttachmentFollowsTheColoursAndOwnsAViewOnlyWithStencil) {
    auto color = makeColorTarget(64, 64);
    auto depthStencil = makeDepthTarget(32, 16, RenderFormat_D32_FLOAT_S8_UINT);
    auto depth = makeDepthTarget(64, 64, RenderFormat_D32_FLOAT);

    // Depth only: its extent, reference index 0.
    auto depthOnly = makeFramebuffer(nullptr, depthStencil.get());
    auto* depthOnlyFramebuffer = static_cast<VulkanFramebuffer*>(depthOnly.get());
    EXPECT_EQ(depthOnly->getWidth(), 32u);
    EXPECT_EQ(depthOnly->getHeight(), 16u);
    ASSERT_EQ(PassCalls::passes.size(), 1u);
    ASSERT_EQ(PassCalls::passes[0].attachments.size(), 1u);
    ASSERT_TRUE(PassCalls::passes[0].hasDepth);
    EXPECT_EQ(PassCalls::passes[0].depthReference.attachment, 0u);
    EXPECT_EQ(PassCalls::passes[0].depthReference.layout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    const VkAttachmentDescription& attachment = PassCalls::passes[0].attachments[0];
    EXPECT_EQ(attachment.format, VK_FORMAT_D32_SFLOAT_S8_UINT);
    EXPECT_EQ(attachment.loadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
    // With a stencil format these operations matter as well: DONT_CARE would let the driver drop
    // the stencil values at the end of the pass.
    EXPECT_EQ(attachment.stencilStoreOp, VK_ATTACHMENT_STORE_OP_STORE);
    // The format with a stencil part gets a view of its own, attached in place of the full view.
    ASSERT_NE(depthOnlyFramebuffer->depthView, nullptr);
    EXPECT_EQ(PassCalls::framebufferViews[0].at(0), depthOnlyFramebuffer->depthView->vk);

    // Colour and depth: the depth reference comes after the colours; no view of its own.
    auto both = makeFramebuffer(color.get(), depth.get());
    auto* bothFramebuffer = static_cast<VulkanFramebuffer*>(both.get());
    EXPECT_EQ(both->getWidth(), 64u);
    ASSERT_EQ(PassCalls::passes.size(), 2u);
    EXPECT_EQ(PassCalls::passes[1].depthReference.attachment, 1u);
    EXPECT_EQ(bothFramebuffer->depthView, nullptr);
    // D32_FLOAT has no stencil part, so the texture's own imageView is attached directly, at index
    // 1 behind the colour view.
    EXPECT_EQ(PassCalls::framebufferViews[1].at(1), static_cast<VulkanTexture*>(depth.get())->imageView);
    EXPECT_TRUE(bothFramebuffer->contains(static_cast<VulkanTexture*>(depth.get())));
    EXPECT_FALSE(bothFramebuffer->contains(static_cast<VulkanTexture*>(depthStencil.get())));
}

// Runs one read-only description twice, with the device's loadStoreOpNone flag forced off and then
// on. hadNone keeps the device's real value, both to decide whether the driver may be called and
// to put the flag back after the loop.
TEST_F(Framebuffers, ReadOnlyDepthUsesTheReadOnlyLayoutAndNoneOpsWhereTheDeviceHasThem) {
    auto depth = makeDepthTarget(16, 16);
    const bool hadNone = vulkanDevice->loadStoreOpNone;
    for (bool none : {false, true}) {
        SCOPED_TRACE(none);
        PassCalls::passes.clear();
        PassCalls::framebuffers.clear();
        // The "none" operations are asked of the driver only where it has them: this device
        // may not, so that pass is captured and refused rather than created.
        vulkanDevice->loadStoreOpNone = none;
        // Groups as (none && !hadNone): the error is forced for one combination, flag on while the
        // device lacks the feature. Otherwise the driver is called for real.
        PassCalls::passFailure = none && !hadNone ? VK_ERROR_FEATURE_NOT_PRESENT : VK_SUCCESS;
        RenderFramebufferDesc desc;
        desc.depthAttachment = depth.get();
        desc.depthAttachmentReadOnly = true;
        std::unique_ptr<RenderFramebuffer> framebuffer;
        const std::string output = stderrOf([&] { framebuffer = device->createFramebuffer(desc); });
        ASSERT_EQ(PassCalls::passes.size(), 1u);
        const VkAttachmentDescription& attachment = PassCalls::passes[0].attachments.at(0);
        EXPECT_EQ(attachment.initialLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
        EXPECT_EQ(attachment.finalLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
        EXPECT_EQ(PassCalls::passes[0].depthReference.layout,
                  VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL);
        // LOAD and STORE count as accesses to the attachment, STORE even as a write, although
        // read-only depth is just tested. The NONE operations avoid that.
        EXPECT_EQ(attachment.loadOp, none ? VK_ATTACHMENT_LOAD_OP_NONE_EXT : VK_ATTACHMENT_LOAD_OP_LOAD);
        EXPECT_EQ(attachment.storeOp, none ? VK_ATTACHMENT_STORE_OP_NONE : VK_ATTACHMENT_STORE_OP_STORE);
        EXPECT_EQ(attachment.stencilLoadOp, attachment.loadOp);
        EXPECT_EQ(attachment.stencilStoreOp, attachment.storeOp);
        // VK_ERROR_FEATURE_NOT_PRESENT is -8, which as an unsigned 32-bit number is 0xFFFFFFF8. A
        // framebuffer needs a render pass to be created against, so creation stops here.
        if (PassCalls::passFailure != VK_SUCCESS) {
            // A failed pass: the line, null handles, no framebuffer asked for.
            EXPECT_EQ(output, "vkCreateRenderPass failed with error code 0xFFFFFFF8.\n");
            EXPECT_EQ(static_cast<VulkanFramebuffer*>(framebuffer.get())->renderPass, VK_NULL_HANDLE);
            EXPECT_EQ(static_cast<VulkanFramebuffer*>(framebuffer.get())->vk, VK_NULL_HANDLE);
            EXPECT_TRUE(PassCalls::framebuffers.empty());
        }
    }
    vulkanDevice->loadStoreOpNone = hadNone;
}

// The view list runs parallel to the colour list. Entry 0 is a view made by the test and must be
// the handle attached; entry 1 is null, which falls back to the texture's own imageView.
TEST_F(Framebuffers, ViewsReplaceFullViewsWhereGiven) {
    auto first = makeTexture(32, 32, RenderFormat_R8G8B8A8_UNORM, RenderTextureFlag_RENDER_TARGET, 2);
    auto second = makeColorTarget(32, 32);
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat_R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension_TEXTURE_2D;
    // Vulkan requires a framebuffer attachment view to cover exactly one mip level.
    viewDesc.mipLevels = 1;
    auto view = first->createTextureView(viewDesc);
    const RenderTexture* colors[] = {first.get(), second.get()};
    const RenderTextureView* views[] = {view.get(), nullptr};
    RenderFramebufferDesc desc;
    desc.colorAttachments = colors;
    desc.colorAttachmentViews = views;
    desc.colorAttachmentsCount = 2;
    auto framebuffer = device->createFramebuffer(desc);
    ASSERT_EQ(PassCalls::framebufferViews.size(), 1u);
    EXPECT_EQ(PassCalls::framebufferViews[0].at(0), static_cast<VulkanTextureView*>(view.get())->vk);
    EXPECT_EQ(PassCalls::framebufferViews[0].at(1), static_cast<VulkanTexture*>(second.get())->imageView);
    EXPECT_NE(static_cast<VulkanFramebuffer*>(framebuffer.get())->vk, VK_NULL_HANDLE);
}

// Calls the library's free function createRenderPass; the recorder of the same name in PassCalls
// is reached through the replaced entry point. The returned handle is raw, with no owning object,
// so the test destroys the passes it got.
TEST_F(Framebuffers, RenderPassesForPipelines) {
    // No formats at all: a pass without attachments.
    VkRenderPass empty =
        createRenderPass(vulkanDevice, nullptr, 0, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
    ASSERT_NE(empty, VK_NULL_HANDLE);
    EXPECT_TRUE(PassCalls::passes.at(0).attachments.empty());
    EXPECT_FALSE(PassCalls::passes.at(0).hasDepth);
    vkDestroyRenderPass(vulkanDevice->vk, empty, nullptr);

    const VkFormat colors[] = {VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8A8_UNORM};
    VkRenderPass pass =
        createRenderPass(vulkanDevice, colors, 2, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_SAMPLE_COUNT_4_BIT);
    ASSERT_NE(pass, VK_NULL_HANDLE);
    // Refers to an element of the passes vector, which a later pass may reallocate. The checks on
    // it are therefore finished before the third createRenderPass call below.
    const PassCalls::Pass& captured = PassCalls::passes.at(1);
    ASSERT_EQ(captured.attachments.size(), 3u);
    EXPECT_EQ(captured.attachments[1].format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(captured.attachments[2].samples, VK_SAMPLE_COUNT_4_BIT);
    EXPECT_EQ(captured.attachments[2].stencilLoadOp, VK_ATTACHMENT_LOAD_OP_LOAD);
    EXPECT_EQ(captured.attachments[2].stencilStoreOp, VK_ATTACHMENT_STORE_OP_STORE);
    EXPECT_EQ(captured.attachments[2].initialLayout, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
    EXPECT_EQ(captured.depthReference.attachment, 2u);
    vkDestroyRenderPass(vulkanDevice->vk, pass, nullptr);

    // VK_ERROR_OUT_OF_HOST_MEMORY is -1, hence 0xFFFFFFFF in the line. The recorder does not write
    // the handle, so the null result has to come from createRenderPass itself.
    PassCalls::passFailure = VK_ERROR_OUT_OF_HOST_MEMORY;
    VkRenderPass failed = VK_NULL_HANDLE;
    EXPECT_EQ(stderrOf([&] {
                  failed =
                      createRenderPass(vulkanDevice, colors, 1, VK_FORMAT_UNDEFINED, VK_SAMPLE_COUNT_1_BIT);
              }),
              "vkCreateRenderPass failed with error code 0xFFFFFFFF.\n");
    EXPECT_EQ(failed, VK_NULL_HANDLE);
}

// The render pass is created before the framebuffer, so refusing the second call leaves renderPass
// valid while vk is null. The object is still returned, with its extent, which means a caller
// detects this failure through vk and not through a null pointer. The error is -2, printed as
// 0xFFFFFFFE.
TEST_F(Framebuffers, FailedFramebufferKeepsItsPassAndANullHandle) {
    auto color = makeColorTarget(8, 8);
    PassCalls::framebufferFailure = VK_ERROR_OUT_OF_DEVICE_MEMORY;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    EXPECT_EQ(stderrOf([&] { framebuffer = makeFramebuffer(color.get(), nullptr); }),
              "vkCreateFramebuffer failed with error code 0xFFFFFFFE.\n");
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(static_cast<VulkanFramebuffer*>(framebuffer.get())->vk, VK_NULL_HANDLE);
    EXPECT_NE(static_cast<VulkanFramebuffer*>(framebuffer.get())->renderPass, VK_NULL_HANDLE);
    EXPECT_EQ(framebuffer->getWidth(), 8u);
}

} // namespace
} // namespace varnel::test
