// Descriptors as a shader sees them: a compute shader reads one value through every kind of
// descriptor of a set (uniform array, structured view with an offset, formatted view, sampled
// images through the full view and through a swizzled view, a sampler) and a push constant, all
// written through the set's flat indices and bound with the pipeline layout's handles.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "resources_test_support.h"
#include "varnel/vulkan_descriptor_set.h"
#include "varnel/vulkan_texture.h"

namespace varnel::test {
namespace {

// Runs one compute dispatch and checks on the CPU what the shader found behind each descriptor.
// SPIR-V words loaded from a file become a raw Vulkan pipeline, while the set, layout, buffers and
// textures come from the device under test. Each source holds a different number, so a descriptor
// that points at the wrong resource shows up as a wrong value at a known position. Buffers are
// filled through mapping before submission and images are cleared inside the command buffer. The
// results then travel from the shader's output buffer to a readback buffer, with a barrier between
// each step.
std::vector<uint32_t> readShader() {
    std::ifstream file(VARNEL_DESCRIPTOR_SHADER, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Integer division drops up to three trailing bytes, so the copy below stays inside both
    // vectors. A file that can't be opened yields zero words, which the test's first assertion
    // turns into a failure.
    std::vector<uint32_t> words(bytes.size() / 4);
    memcpy(words.data(), bytes.data(), words.size() * 4);
    return words;
}

using DescriptorShader = ResourcesTest;

TEST_F(DescriptorShader, ShaderReadsWhatEachFlatIndexWasGiven) {
    const std::vector<uint32_t> code = readShader();
    ASSERT_FALSE(code.empty()) << VARNEL_DESCRIPTOR_SHADER;

    // A flat index counts descriptors across the ranges in order, so it can differ from the third
    // number of a range. The first texture has flat index 2 + 1 + 1 + 1 = 5, although its range
    // says 6.
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType_CONSTANT_BUFFER, 2, 0, nullptr},              // 0, 1
        {RenderDescriptorRangeType_STRUCTURED_BUFFER, 1, 3, nullptr},            // 2
        {RenderDescriptorRangeType_FORMATTED_BUFFER, 1, 4, nullptr},             // 3
        {RenderDescriptorRangeType_READ_WRITE_STRUCTURED_BUFFER, 1, 5, nullptr}, // 4
        {RenderDescriptorRangeType_TEXTURE, 2, 6, nullptr},                      // 5, 6
        {RenderDescriptorRangeType_SAMPLER, 1, 7, nullptr},                      // 7
    };
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = ranges;
    setDesc.descriptorRangesCount = static_cast<uint32_t>(std::size(ranges));
    const RenderPushConstantRange pushConstant = {0, 0, 0, 4, RenderShaderStageFlag_COMPUTE};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &pushConstant;
    layoutDesc.pushConstantRangesCount = 1;
    // The layout is built from the same description as the set, which keeps the two compatible
    // when the set is bound with this layout.
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    auto set = device->createDescriptorSet(setDesc);
    auto layout = device->createPipelineLayout(layoutDesc);
    // The casts are unchecked and rely on the device being the Vulkan one. They expose the raw
    // handles used for the pipeline and for recording.
    const auto* vulkanSet = static_cast<VulkanDescriptorSet*>(set.get());
    const auto* vulkanLayout = static_cast<VulkanPipelineLayout*>(layout.get());
    ASSERT_NE(vulkanSet->vk, VK_NULL_HANDLE);
    ASSERT_NE(vulkanLayout->vk, VK_NULL_HANDLE);

    // Constants: two buffers, each with its own value.
    std::vector<std::unique_ptr<RenderBuffer>> constants;
    for (uint32_t value : {101u, 102u}) {
        constants.push_back(
            device->createBuffer(RenderBufferDesc::UploadBuffer(256, RenderBufferFlag_CONSTANT)));
        memcpy(constants.back()->map(), &value, 4);
        constants.back()->unmap();
    }
    // Structured input: the value sits at byte 64, reached through the view {stride 64, first 1}.
    auto input = device->createBuffer(RenderBufferDesc::UploadBuffer(256, RenderBufferFlag_STORAGE));
    {
        uint32_t words[64] = {};
        // Word 16 is byte 16 * 4 = 64, which is element 1 at stride 64. The other words stay zero,
        // so a view that lost its offset would read 0 instead of 103.
        words[16] = 103;
        memcpy(input->map(), words, sizeof(words));
        input->unmap();
    }
    const RenderBufferStructuredView structured = {64, 1};
    // Formatted: element 1 of a R32_UINT view.
    auto texels = device->createBuffer(RenderBufferDesc::UploadBuffer(64, RenderBufferFlag_FORMATTED));
    {
        // Element 1 is at byte 4. Its neighbours are zero, so reading the wrong element can't give
        // 104 by accident.
        const uint32_t words[4] = {0, 104, 0, 0};
        memcpy(texels->map(), words, sizeof(words));
        texels->unmap();
    }
    auto texelView = texels->createBufferFormattedView(RenderFormat_R32_UINT);
    auto output = device->createBuffer(RenderBufferDesc::DefaultBuffer(64, RenderBufferFlag_STORAGE));
    // Textures: the first read through its full view, the second through a view whose red
    // channel is the constant one.
    RenderTextureDesc textureDesc;
    textureDesc.dimension = RenderTextureDimension_TEXTURE_2D;
    textureDesc.width = textureDesc.height = 4;
    textureDesc.depth = textureDesc.mipLevels = textureDesc.arraySize = 1;
    textureDesc.format = RenderFormat_R32_UINT;
    auto plain = device->createTexture(textureDesc);
    auto swizzled = device->createTexture(textureDesc);
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat_R32_UINT;
    viewDesc.dimension = RenderTextureViewDimension_TEXTURE_2D;
    // This image is cleared to 222, but red read through this view must be 1. A result of 222
    // would mean the view was ignored in favour of the image's own contents.
    viewDesc.componentMapping.r = RenderSwizzle_ONE;
    auto oneView = swizzled->createTextureView(viewDesc);
    RenderSamplerDesc samplerDesc;
    // Integer formats such as R32_UINT can't be filtered linearly, so all three filters are
    // nearest.
    samplerDesc.minFilter = samplerDesc.magFilter = samplerDesc.mipmapMode = RenderFilter_NEAREST;
    auto sampler = device->createSampler(samplerDesc);

    // The first constant buffer is given an explicit size of 4 bytes and the second leaves the
    // size out, so both forms of the call are covered.
    set->setBuffer(0, constants[0].get(), 4);
    set->setBuffer(1, constants[1].get());
    set->setBuffer(2, input.get(), 64, &structured);
    set->setBuffer(3, texels.get(), 0, nullptr, texelView.get());
    set->setBuffer(4, output.get());
    // The images are not in a readable layout yet. The barriers recorded below bring them there
    // before the dispatch, which is when the layout has to be right. The set itself is fully
    // written before it is bound.
    set->setTexture(5, plain.get(), RenderTextureLayout_SHADER_READ);
    set->setTexture(6, swizzled.get(), RenderTextureLayout_SHADER_READ, oneView.get());
    set->setSampler(7, sampler.get());

    VkShaderModuleCreateInfo moduleInfo = {};
    moduleInfo.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // Vulkan takes the code size in bytes, not in words.
    moduleInfo.codeSize = code.size() * 4;
    moduleInfo.pCode = code.data();
    VkShaderModule module = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateShaderModule(vulkanDevice->vk, &moduleInfo, nullptr, &module), VK_SUCCESS);
    VkComputePipelineCreateInfo pipelineInfo = {};
    pipelineInfo.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    pipelineInfo.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    pipelineInfo.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    pipelineInfo.stage.module = module;
    pipelineInfo.stage.pName = "main";
    pipelineInfo.layout = vulkanLayout->vk;
    VkPipeline pipeline = VK_NULL_HANDLE;
    ASSERT_EQ(
        vkCreateComputePipelines(vulkanDevice->vk, VK_NULL_HANDLE, 1, &pipelineInfo, nullptr, &pipeline),
        VK_SUCCESS);

    auto readback = device->createBuffer(RenderBufferDesc::ReadbackBuffer(64));
    const uint32_t pushed = 105;
    // The readback and the destroy calls after this need the GPU work to be finished when the call
    // returns.
    submitAndWait([&](VkCommandBuffer commandBuffer) {
        for (const auto& [texture, value] : {std::pair{plain.get(), 111u}, std::pair{swizzled.get(), 222u}}) {
            const auto* vulkanTexture = static_cast<VulkanTexture*>(texture);
            VkImageMemoryBarrier barrier = {};
            barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
            barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            // An undefined old layout lets the driver discard the previous contents, which is fine
            // because the clear overwrites the full range. Nothing earlier has to be waited for,
            // so the source access mask stays zero.
            barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
            barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
            barrier.image = vulkanTexture->vk;
            barrier.subresourceRange = vulkanTexture->fullRange;
            vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
                                 VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
            VkClearColorValue color = {};
            // The format is unsigned integer, so the clear value goes through the uint32 member of
            // the union.
            color.uint32[0] = value;
            vkCmdClearColorImage(commandBuffer, vulkanTexture->vk, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                                 &color, 1, &vulkanTexture->fullRange);
            // The same barrier is reused for the second transition, which makes the clear visible
            // to shader reads.
            barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
            barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT;
            barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
            barrier.newLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
            vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT,
                                 VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0, nullptr, 0, nullptr, 1,
                                 &barrier);
        }
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
        vkCmdBindDescriptorSets(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, vulkanLayout->vk, 0, 1,
                                &vulkanSet->vk, 0, nullptr);
        // Stage, offset and size come from the layout's own range, so the push matches what the
        // layout declares. The range must not exceed the 4 bytes of the pushed value.
        const VkPushConstantRange& range = vulkanLayout->pushConstantRanges[0];
        vkCmdPushConstants(commandBuffer, vulkanLayout->vk, range.stageFlags, range.offset, range.size,
                           &pushed);
        vkCmdDispatch(commandBuffer, 1, 1, 1);
        VkMemoryBarrier barrier = {};
        barrier.sType = VK_STRUCTURE_TYPE_MEMORY_BARRIER;
        // Without this barrier the copy could read the output buffer before the shader's writes
        // are visible.
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT,
                             VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 1, &barrier, 0, nullptr, 0, nullptr);
        const VkBufferCopy region = {0, 0, 64};
        vkCmdCopyBuffer(commandBuffer, static_cast<VulkanBuffer*>(output.get())->vk,
                        static_cast<VulkanBuffer*>(readback.get())->vk, 1, &region);
        // The second use of the barrier makes the copied data visible to the host before it is
        // mapped.
        barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
        vkCmdPipelineBarrier(commandBuffer, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1,
                             &barrier, 0, nullptr, 0, nullptr);
    });
    uint32_t results[7] = {};
    memcpy(results, readback->map(), sizeof(results));
    readback->unmap();
    // The order is the two constants, structured, formatted, push constant, full view and swizzled
    // view. It is not flat index order: the output buffer at index 4 holds these results, and the
    // sampler has no number of its own.
    EXPECT_EQ(std::vector<uint32_t>(std::begin(results), std::end(results)),
              (std::vector<uint32_t>{101, 102, 103, 104, 105, 111, 1}));

    // The pipeline and module were created with raw Vulkan calls, so no owning object releases
    // them.
    vkDestroyPipeline(vulkanDevice->vk, pipeline, nullptr);
    vkDestroyShaderModule(vulkanDevice->vk, module, nullptr);
}

} // namespace
} // namespace varnel::test
