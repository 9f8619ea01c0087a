// Shaders and pipelines: the create infos asked of the driver (stages, specialization, fixed
// state, the pipeline's own render pass), ray-tracing groups and program indices, and the
// failure lines. Ray-tracing pipelines are recorded through a stand-in entry point: the
// machine's device has no ray tracing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands_test_support.h"
#include "varnel/vulkan_pipeline.h"
#include "varnel/vulkan_translate.h"

namespace varnel::test {
namespace {

using testing::ElementsAre;

// Checks how graphics, compute and ray-tracing pipeline descriptions turn into Vulkan create
// infos. Recorders in PipelineCalls replace the creation functions, copy the parts a test looks at
// into static records, then return a forced error or pass the call on; the ray-tracing recorder
// has no driver call behind it. The Pipelines fixture installs the recorders and makes the shaders
// and layout its tests share, and RaytracingPipelines adds the ray-tracing entry point on top.
// Tests create a pipeline and compare the record; the compute test also runs the shader and reads
// its results.
struct CapturedStage {
    VkShaderStageFlagBits stage;
    std::string entry;
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
};

// Copies names and specialization out of the create infos, because the memory they point to need
// not outlast the driver call. A null name is stored as an empty string, as std::string cannot be
// built from a null pointer. A stage without specialization keeps entries and data empty, which is
// how tests recognise it.
std::vector<CapturedStage> captureStages(const VkPipelineShaderStageCreateInfo* stages, uint32_t count) {
    std::vector<CapturedStage> result;
    for (uint32_t i = 0; i < count; i++) {
        CapturedStage stage{stages[i].stage, stages[i].pName != nullptr ? stages[i].pName : "", {}, {}};
        if (const VkSpecializationInfo* info = stages[i].pSpecializationInfo) {
            stage.entries.assign(info->pMapEntries, info->pMapEntries + info->mapEntryCount);
            const auto* words = static_cast<const uint32_t*>(info->pData);
            // dataSize is in bytes while words points at 32-bit values: three constants take 12
            // bytes, so 12 / 4 = 3 words are copied.
            stage.data.assign(words, words + info->dataSize / 4);
        }
        result.push_back(stage);
    }
    return result;
}

// The state is shared by the tests, so SetUp has to reset it. graphics, raytracing and
// renderPassAttachments grow by one entry per call, while compute is replaced and describes the
// latest compute pipeline.
struct PipelineCalls {
    // The whole-struct members are shallow copies: their plain values can be read after the call,
    // but pointers inside them, such as multisample.pNext, must not be followed. Arrays that tests
    // need are copied into the vectors.
    struct Graphics {
        std::vector<CapturedStage> stages;
        uint32_t viewportCount = 0;
        uint32_t scissorCount = 0;
        VkPipelineInputAssemblyStateCreateInfo inputAssembly = {};
        VkPipelineRasterizationStateCreateInfo rasterization = {};
        VkPipelineMultisampleStateCreateInfo multisample = {};
        std::vector<VkSampleLocationEXT> sampleLocations;
        VkPipelineDepthStencilStateCreateInfo depthStencil = {};
        std::vector<VkPipelineColorBlendAttachmentState> blends;
        std::vector<VkDynamicState> dynamicStates;
        std::vector<VkVertexInputBindingDescription> bindings;
        std::vector<VkVertexInputAttributeDescription> attributes;
        VkRenderPass renderPass = VK_NULL_HANDLE;
    };
    struct Raytracing {
        std::vector<CapturedStage> stages;
        std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
        uint32_t maxRecursion = 0;
    };
    static inline PFN_vkCreateGraphicsPipelines realGraphics = nullptr;
    static inline PFN_vkCreateComputePipelines realCompute = nullptr;
    static inline PFN_vkCreateRenderPass realRenderPass = nullptr;
    static inline std::vector<Graphics> graphics;
    static inline std::vector<CapturedStage> compute;
    static inline std::vector<Raytracing> raytracing;
    static inline std::vector<uint32_t> renderPassAttachments;
    // Shared by the graphics, compute and ray-tracing recorders. Render pass creation ignores it,
    // so a refused graphics pipeline still gets a real pass.
    static inline VkResult failure = VK_SUCCESS;

    // Records the first create info, then forwards the call unchanged. The fixed-state pointers
    // are dereferenced without a check, so the code under test has to supply them even for a
    // pipeline with no targets; the multisample pNext is optional.
    static VKAPI_ATTR VkResult VKAPI_CALL createGraphics(VkDevice device, VkPipelineCache cache,
                                                         uint32_t count,
                                                         const VkGraphicsPipelineCreateInfo* infos,
                                                         const VkAllocationCallbacks* allocator,
                                                         VkPipeline* pipelines) {
        const VkGraphicsPipelineCreateInfo& info = infos[0];
        Graphics g;
        g.stages = captureStages(info.pStages, info.stageCount);
        g.viewportCount = info.pViewportState->viewportCount;
        g.scissorCount = info.pViewportState->scissorCount;
        g.inputAssembly = *info.pInputAssemblyState;
        g.rasterization = *info.pRasterizationState;
        g.multisample = *info.pMultisampleState;
        // The chained struct is read as sample locations without looking at its sType, so it has
        // to come first in the chain.
        if (info.pMultisampleState->pNext != nullptr) {
            const auto* locations = static_cast<const VkPipelineSampleLocationsStateCreateInfoEXT*>(
                info.pMultisampleState->pNext);
            const VkSampleLocationsInfoEXT& l = locations->sampleLocationsInfo;
            g.sampleLocations.assign(l.pSampleLocations, l.pSampleLocations + l.sampleLocationsCount);
        }
        g.depthStencil = *info.pDepthStencilState;
        const VkPipelineColorBlendStateCreateInfo& blend = *info.pColorBlendState;
        g.blends.assign(blend.pAttachments, blend.pAttachments + blend.attachmentCount);
        const VkPipelineDynamicStateCreateInfo& dynamic = *info.pDynamicState;
        g.dynamicStates.assign(dynamic.pDynamicStates, dynamic.pDynamicStates + dynamic.dynamicStateCount);
        const VkPipelineVertexInputStateCreateInfo& input = *info.pVertexInputState;
        g.bindings.assign(input.pVertexBindingDescriptions,
                          input.pVertexBindingDescriptions + input.vertexBindingDescriptionCount);
        g.attributes.assign(input.pVertexAttributeDescriptions,
                            input.pVertexAttributeDescriptions + input.vertexAttributeDescriptionCount);
        g.renderPass = info.renderPass;
        graphics.push_back(g);
        // Comes after the push, so a refused call still leaves its record. The output handle is
        // not written on this path; a null handle seen by a test was set by the code under test.
        if (failure != VK_SUCCESS) return failure;
        return realGraphics(device, cache, count, infos, allocator, pipelines);
    }
    static VKAPI_ATTR VkResult VKAPI_CALL createCompute(VkDevice device, VkPipelineCache cache,
                                                        uint32_t count,
                                                        const VkComputePipelineCreateInfo* infos,
                                                        const VkAllocationCallbacks* allocator,
                                                        VkPipeline* pipelines) {
        // A compute create info embeds one stage by value, so its address with a count of 1 serves
        // as a one-element array.
        compute = captureStages(&infos[0].stage, 1);
        if (failure != VK_SUCCESS) return failure;
        return realCompute(device, cache, count, infos, allocator, pipelines);
    }
    // Returns an error on both paths: the forced one if set, otherwise
    // VK_ERROR_FEATURE_NOT_PRESENT. Success would promise a pipeline handle that was not written.
    static VKAPI_ATTR VkResult VKAPI_CALL createRaytracing(VkDevice, VkDeferredOperationKHR, VkPipelineCache,
                                                           uint32_t,
                                                           const VkRayTracingPipelineCreateInfoKHR* infos,
                                                           const VkAllocationCallbacks*, VkPipeline*) {
        Raytracing r;
        r.stages = captureStages(infos[0].pStages, infos[0].stageCount);
        r.groups.assign(infos[0].pGroups, infos[0].pGroups + infos[0].groupCount);
        r.maxRecursion = infos[0].maxPipelineRayRecursionDepth;
        raytracing.push_back(r);
        return failure != VK_SUCCESS ? failure : VK_ERROR_FEATURE_NOT_PRESENT;
    }
    // Keeps just the attachment count, enough to tell whether a depth attachment joined the
    // colours.
    static VKAPI_ATTR VkResult VKAPI_CALL createRenderPass(VkDevice device,
                                                           const VkRenderPassCreateInfo* info,
                                                           const VkAllocationCallbacks* allocator,
                                                           VkRenderPass* pass) {
        renderPassAttachments.push_back(info->attachmentCount);
        return realRenderPass(device, info, allocator, pass);
    }
};

class Pipelines : public CommandsTest {
protected:
    void SetUp() override {
        CommandsTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it is checked
        // here before shaders are made with the device.
        if (HasFatalFailure()) return;
        // Saved before the recorders are installed; the other way round they would forward to
        // themselves.
        PipelineCalls::realGraphics = vkCreateGraphicsPipelines;
        PipelineCalls::realCompute = vkCreateComputePipelines;
        PipelineCalls::realRenderPass = vkCreateRenderPass;
        PipelineCalls::graphics.clear();
        PipelineCalls::compute.clear();
        PipelineCalls::raytracing.clear();
        PipelineCalls::renderPassAttachments.clear();
        PipelineCalls::failure = VK_SUCCESS;
        graphicsEntry.emplace(vkCreateGraphicsPipelines, &PipelineCalls::createGraphics);
        computeEntry.emplace(vkCreateComputePipelines, &PipelineCalls::createCompute);
        passEntry.emplace(vkCreateRenderPass, &PipelineCalls::createRenderPass);
        vertexShader = makeTriangleVertexShader();
        pixelShader = makeTrianglePixelShader();
        layout = makeTintLayout();
    }
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the members may be empty;
    // reset() then does nothing. Shaders and layout are children of the device and are released
    // before the base class cleans up.
    void TearDown() override {
        graphicsEntry.reset();
        computeEntry.reset();
        passEntry.reset();
        vertexShader.reset();
        pixelShader.reset();
        layout.reset();
        CommandsTest::TearDown();
    }

    // The triangle shaders' description with one R8G8B8A8 target.
    RenderGraphicsPipelineDesc triangleDesc() {
        return trianglePipelineDesc(layout.get(), vertexShader.get(), pixelShader.get(), input);
    }

    // Slot 3 with per-instance data stands apart from a plain slot 0 with per-vertex data, so the
    // binding number and input rate found in the record must have come from this description.
    TriangleInput input{3, RenderInputSlotClassification_PER_INSTANCE_DATA};
    std::optional<ScopedEntryPoint<PFN_vkCreateGraphicsPipelines>> graphicsEntry;
    std::optional<ScopedEntryPoint<PFN_vkCreateComputePipelines>> computeEntry;
    std::optional<ScopedEntryPoint<PFN_vkCreateRenderPass>> passEntry;
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;
    std::unique_ptr<RenderPipelineLayout> layout;
};

TEST_F(Pipelines, GraphicsDescriptionBecomesStagesFixedStateAndItsOwnPass) {
    RenderGraphicsPipelineDesc desc = triangleDesc();
    desc.depthFunction = RenderComparisonFunction_LESS_EQUAL;
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    // Vulkan's clamp flag has the opposite sense: clipping disabled becomes depthClampEnable true.
    desc.depthClipEnabled = false;
    desc.depthTargetFormat = RenderFormat_D32_FLOAT_S8_UINT;
    desc.stencilEnabled = true;
    desc.stencilReadMask = 0x0F;
    desc.stencilWriteMask = 0xF0;
    desc.stencilReference = 3;
    // The order is pass, fail, depth fail, comparison: the checks below find REPLACE in passOp,
    // ZERO in failOp and INVERT in depthFailOp.
    desc.stencilFrontFace = {RenderStencilOp_REPLACE, RenderStencilOp_ZERO, RenderStencilOp_INVERT,
                             RenderComparisonFunction_EQUAL};
    desc.stencilBackFace = {RenderStencilOp_KEEP, RenderStencilOp(99), RenderStencilOp_KEEP,
                            RenderComparisonFunction_ALWAYS};
    desc.cullMode = RenderCullMode_BACK;
    desc.frontFace = RenderFrontFace_COUNTER_CLOCKWISE;
    // The write mask 0x7 is red, green and blue (1 + 2 + 4) without alpha (8). Colour and alpha
    // use different factors and operations, so mixing up the two halves would show.
    desc.renderTargetBlend[0] = {true,
                                 RenderBlend_SRC_ALPHA,
                                 RenderBlend_INV_SRC_ALPHA,
                                 RenderBlendOperation_ADD,
                                 RenderBlend_ONE,
                                 RenderBlend_ZERO,
                                 RenderBlendOperation_MAX,
                                 0x7};
    // Pairs of id and value. The ids are out of numeric order, so sorting them or using the
    // position as the id would be noticed.
    const RenderSpecConstant constants[] = {{7, 70}, {2, 20}, {9, 90}};
    desc.specConstants = constants;
    desc.specConstantsCount = 3;
    // The stencil op 99 is out of range: the driver is not asked (the marker would be invalid).
    PipelineCalls::failure = VK_ERROR_UNKNOWN;
    std::unique_ptr<RenderPipeline> pipeline;
    stderrOf([&] { pipeline = device->createGraphicsPipeline(desc); });

    ASSERT_EQ(PipelineCalls::graphics.size(), 1u);
    const PipelineCalls::Graphics& g = PipelineCalls::graphics[0];
    ASSERT_EQ(g.stages.size(), 2u);
    EXPECT_EQ(g.stages[0].stage, VK_SHADER_STAGE_VERTEX_BIT);
    EXPECT_EQ(g.stages[0].entry, "VSMain");
    EXPECT_EQ(g.stages[1].stage, VK_SHADER_STAGE_FRAGMENT_BIT);
    EXPECT_EQ(g.stages[1].entry, "PSMain");
    // Specialization shared by the stages: ids in order, offsets 0, 4, 8.
    for (const CapturedStage& stage : g.stages) {
        ASSERT_EQ(stage.entries.size(), 3u);
        EXPECT_EQ(stage.entries[0].constantID, 7u);
        EXPECT_EQ(stage.entries[1].constantID, 2u);
        EXPECT_EQ(stage.entries[2].constantID, 9u);
        EXPECT_EQ(stage.entries[0].offset, 0u);
        EXPECT_EQ(stage.entries[1].offset, 4u);
        EXPECT_EQ(stage.entries[2].offset, 8u);
        EXPECT_EQ(stage.entries[2].size, 4u);
        EXPECT_THAT(stage.data, ElementsAre(70u, 20u, 90u));
    }
    ASSERT_EQ(g.bindings.size(), 1u);
    EXPECT_EQ(g.bindings[0].binding, 3u);
    // Attribute 1 starts at byte 8 and holds four 32-bit floats, so one element takes 8 + 16 = 24
    // bytes.
    EXPECT_EQ(g.bindings[0].stride, 24u);
    EXPECT_EQ(g.bindings[0].inputRate, VK_VERTEX_INPUT_RATE_INSTANCE);
    ASSERT_EQ(g.attributes.size(), 2u);
    EXPECT_EQ(g.attributes[1].location, 1u);
    EXPECT_EQ(g.attributes[1].binding, 3u);
    EXPECT_EQ(g.attributes[1].format, VK_FORMAT_R32G32B32A32_SFLOAT);
    EXPECT_EQ(g.attributes[1].offset, 8u);
    EXPECT_EQ(g.viewportCount, 1u);
    EXPECT_EQ(g.scissorCount, 1u);
    EXPECT_EQ(g.rasterization.depthClampEnable, VK_TRUE);
    EXPECT_EQ(g.rasterization.cullMode, VkCullModeFlags(VK_CULL_MODE_BACK_BIT));
    EXPECT_EQ(g.rasterization.frontFace, VK_FRONT_FACE_COUNTER_CLOCKWISE);
    EXPECT_EQ(g.rasterization.lineWidth, 1.0f);
    EXPECT_EQ(g.depthStencil.depthCompareOp, VK_COMPARE_OP_LESS_OR_EQUAL);
    EXPECT_EQ(g.depthStencil.depthBoundsTestEnable, VK_FALSE);
    EXPECT_EQ(g.depthStencil.maxDepthBounds, 1.0f);
    EXPECT_EQ(g.depthStencil.front.passOp, VK_STENCIL_OP_REPLACE);
    EXPECT_EQ(g.depthStencil.front.failOp, VK_STENCIL_OP_ZERO);
    EXPECT_EQ(g.depthStencil.front.depthFailOp, VK_STENCIL_OP_INVERT);
    EXPECT_EQ(g.depthStencil.front.compareOp, VK_COMPARE_OP_EQUAL);
    // An operation outside the known range maps to the VulkanOutOfRange marker, not to some valid
    // operation. The masks and the reference are given once in the description and must reach the
    // back face as well.
    EXPECT_EQ(g.depthStencil.back.failOp, VkStencilOp(VulkanOutOfRange));
    EXPECT_EQ(g.depthStencil.back.compareMask, 0x0Fu);
    EXPECT_EQ(g.depthStencil.back.writeMask, 0xF0u);
    EXPECT_EQ(g.depthStencil.back.reference, 3u);
    ASSERT_EQ(g.blends.size(), 1u);
    EXPECT_EQ(g.blends[0].srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(g.blends[0].alphaBlendOp, VK_BLEND_OP_MAX);
    EXPECT_EQ(g.blends[0].colorWriteMask, 0x7u);
    EXPECT_THAT(g.dynamicStates, ElementsAre(VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR));
    // The pass: the colour and the depth attachment, owned by the pipeline.
    EXPECT_THAT(PipelineCalls::renderPassAttachments, ElementsAre(2u));
    // The pass handle survives the refused creation and is the one the create info carried.
    EXPECT_EQ(g.renderPass, static_cast<VulkanGraphicsPipeline*>(pipeline.get())->renderPass);
}

TEST_F(Pipelines, DepthBiasAndPrimitiveRestartFollowTheDescription) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The last two columns are the expected enable bit and constant factor. Bias is enabled as
    // soon as bias, clamp or slope differs from zero. The NaN row tells this from a
    // greater-than-zero test, since NaN != 0 is true while NaN > 0 is false. In the dynamic row
    // the baked factors are zero although 4 and 1 were given, because the values are set while
    // recording.
    const struct {
        int32_t bias;
        float clamp, slope;
        bool dynamic;
        bool enabled;
        float constantFactor;
    } cases[] = {
        {0, 0, 0, false, false, 0}, {0, 0, 0.5f, false, true, 0}, {-3, 0, 0, false, true, -3},
        {0, 2, 0, false, true, 0},  {0, nan, 0, false, true, 0},  {4, 1, 1, true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bias << " " << c.clamp << " " << c.slope << " " << c.dynamic);
        RenderGraphicsPipelineDesc desc = triangleDesc();
        desc.depthBias = c.bias;
        desc.depthBiasClamp = c.clamp;
        desc.slopeScaledDepthBias = c.slope;
        desc.dynamicDepthBiasEnabled = c.dynamic;
        PipelineCalls::graphics.clear();
        auto pipeline = device->createGraphicsPipeline(desc);
        EXPECT_NE(static_cast<VulkanGraphicsPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);
        const PipelineCalls::Graphics& g = PipelineCalls::graphics.at(0);
        EXPECT_EQ(g.rasterization.depthBiasEnable, VkBool32(c.enabled));
        EXPECT_EQ(g.rasterization.depthBiasConstantFactor, c.constantFactor);
        if (c.dynamic) {
            EXPECT_EQ(g.rasterization.depthBiasSlopeFactor, 0.0f);
            EXPECT_THAT(g.dynamicStates, ElementsAre(VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                                     VK_DYNAMIC_STATE_DEPTH_BIAS));
        } else if (c.enabled) {
            EXPECT_EQ(g.rasterization.depthBiasSlopeFactor, c.slope);
        }
    }
    // Restart is on for the strips and off for the lists: a restart index has no strip to cut in a
    // list, and Vulkan forbids the flag there unless a separate feature is enabled.
    const struct {
        RenderPrimitiveTopology topology;
        VkPrimitiveTopology expected;
        bool restart;
    } topologies[] = {
        {RenderPrimitiveTopology_TRIANGLE_STRIP, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, true},
        {RenderPrimitiveTopology_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false},
        {RenderPrimitiveTopology_LINE_STRIP, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, true},
        {RenderPrimitiveTopology_LINE_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, false},
    };
    for (const auto& t : topologies) {
        SCOPED_TRACE(t.topology);
        RenderGraphicsPipelineDesc desc = triangleDesc();
        desc.primitiveTopology = t.topology;
        PipelineCalls::graphics.clear();
        auto pipeline = device->createGraphicsPipeline(desc);
        EXPECT_EQ(PipelineCalls::graphics.at(0).inputAssembly.topology, t.expected);
        EXPECT_EQ(PipelineCalls::graphics.at(0).inputAssembly.primitiveRestartEnable, VkBool32(t.restart));
    }
}

// The expected viewport count is max(targets, 1): 3 targets give 3, and 0 give 1. Attachments are
// the targets plus one for a depth format: 3 + 0, 0 + 1 and 0 + 0 in the rows below.
TEST_F(Pipelines, ViewportCountIsOnePerTargetAndNeverZero) {
    const struct {
        const char* name;
        uint32_t targets;
        RenderFormat depth;
        bool pixelShader;
        uint32_t viewports;
        uint32_t attachments;
    } cases[] = {
        {"three colour targets", 3, RenderFormat_UNKNOWN, true, 3, 3},
        {"depth only", 0, RenderFormat_D32_FLOAT, false, 1, 1},
        // Neither colour nor depth: Vulkan has no pipeline without a viewport, so one.
        {"neither colour nor depth", 0, RenderFormat_UNKNOWN, false, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RenderGraphicsPipelineDesc desc = triangleDesc();
        desc.renderTargetCount = c.targets;
        for (uint32_t i = 0; i < c.targets; i++)
            desc.renderTargetFormat[i] = RenderFormat_R8G8B8A8_UNORM;
        desc.depthTargetFormat = c.depth;
        desc.depthEnabled = c.depth != RenderFormat_UNKNOWN;
        desc.depthFunction = RenderComparisonFunction_LESS;
        if (!c.pixelShader) desc.pixelShader = nullptr;
        PipelineCalls::graphics.clear();
        PipelineCalls::renderPassAttachments.clear();
        auto pipeline = device->createGraphicsPipeline(desc);
        EXPECT_NE(static_cast<VulkanGraphicsPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);
        const PipelineCalls::Graphics& g = PipelineCalls::graphics.at(0);
        EXPECT_EQ(g.viewportCount, c.viewports);
        EXPECT_EQ(g.scissorCount, c.viewports);
        // Blend states follow the target count without the minimum of one, so the depth-only
        // pipeline has one viewport but no blend state.
        EXPECT_EQ(g.blends.size(), c.targets);
        EXPECT_EQ(g.stages.size(), c.pixelShader ? 2u : 1u);
        EXPECT_THAT(PipelineCalls::renderPassAttachments, ElementsAre(c.attachments));
    }
}

// Locations run from -8 to 7 and map linearly onto the device's coordinate range: (location + 8) *
// (max - min) / 15 + min. Location 0 over 0 to 0.9375 gives 8 * 0.9375 / 15 = 0.5, and -4 over
// 0.25 to 0.75 gives 4 * 0.5 / 15 + 0.25, about 0.383.
TEST_F(Pipelines, SampleLocationsAreSpreadOverTheDeviceRange) {
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(-8, 0.0f, 0.9375f), 0.0f);
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(7, 0.0f, 0.9375f), 0.9375f);
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(0, 0.0f, 0.9375f), 8 * 0.9375f / 15);
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(-4, 0.25f, 0.75f), 4 * 0.5f / 15 + 0.25f);

    // Captured only: this device has no programmable sample locations.
    const VkPhysicalDeviceSampleLocationsPropertiesEXT saved = vulkanDevice->sampleLocationProperties;
    vulkanDevice->sampleLocationProperties.sampleLocationCoordinateRange[0] = 0.0f;
    vulkanDevice->sampleLocationProperties.sampleLocationCoordinateRange[1] = 0.9375f;
    RenderGraphicsPipelineDesc desc = triangleDesc();
    desc.multisampling.sampleCount = 4;
    desc.multisampling.sampleLocationsEnabled = true;
    // Pairs of x and y that mix both ends with values between. The first becomes (0, 0.9375), and
    // x = 3 in the third becomes 11 * 0.9375 / 15 = 0.6875.
    const RenderMultisamplingLocation locations[4] = {{-8, 7}, {0, 0}, {3, -3}, {7, -8}};
    std::copy(std::begin(locations), std::end(locations), desc.multisampling.sampleLocations);
    PipelineCalls::failure = VK_ERROR_FEATURE_NOT_PRESENT;
    std::unique_ptr<RenderPipeline> pipeline;
    EXPECT_EQ(stderrOf([&] { pipeline = device->createGraphicsPipeline(desc); }),
              "vkCreateGraphicsPipelines failed with error code 0xFFFFFFF8.\n");
    // Restored straight after creation and ahead of the checks, since a failing ASSERT returns
    // from the test at once.
    vulkanDevice->sampleLocationProperties = saved;
    const PipelineCalls::Graphics& g = PipelineCalls::graphics.at(0);
    EXPECT_EQ(g.multisample.rasterizationSamples, VK_SAMPLE_COUNT_4_BIT);
    ASSERT_EQ(g.sampleLocations.size(), 4u);
    EXPECT_FLOAT_EQ(g.sampleLocations[0].x, 0.0f);
    EXPECT_FLOAT_EQ(g.sampleLocations[0].y, 0.9375f);
    EXPECT_FLOAT_EQ(g.sampleLocations[2].x, 11 * 0.9375f / 15);
    EXPECT_FLOAT_EQ(g.sampleLocations[3].y, 0.0f);
    EXPECT_EQ(static_cast<VulkanGraphicsPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);
    EXPECT_NE(static_cast<VulkanGraphicsPipeline*>(pipeline.get())->renderPass, VK_NULL_HANDLE);
}

// Goes beyond the record: the shader runs and writes its constants to a buffer, so a wrong pairing
// of id and offset shows up as swapped numbers.
TEST_F(Pipelines, ComputeSpecializationReachesTheShader) {
    // Ids 7, 2 and 9 in that order: each value must land in the constant with its id.
    const ConstantsCompute compute = makeConstantsCompute({{7, 700}, {2, 200}, {9, 900}});
    ASSERT_EQ(PipelineCalls::compute.size(), 1u);
    EXPECT_EQ(PipelineCalls::compute[0].entry, "CSMain");
    EXPECT_EQ(PipelineCalls::compute[0].entries.at(1).constantID, 2u);
    EXPECT_EQ(PipelineCalls::compute[0].entries.at(1).offset, 4u);
    EXPECT_EQ(compute.pipeline->getProgram("anything"), 0u);
    list->begin();
    // 42 is handed over at bind time, not through specialization, and comes back as the fourth
    // result after the three constants.
    compute.bind(*list, 42);
    list->dispatch(1, 1, 1);
    RenderBufferBarrier toHost = {compute.results.get(), 0};
    // Recorded after the dispatch, so that it covers the shader's writes to the results buffer
    // before the CPU reads them back.
    list->barriers(RenderBarrierStage_COPY, &toHost, 1, nullptr, 0);
    submit();
    EXPECT_THAT(compute.read(), ElementsAre(700u, 200u, 900u, 42u));

    // Without constants the shader's defaults stand, and the stage has no specialization.
    const ConstantsCompute defaults = makeConstantsCompute({});
    // The second creation replaced the compute record, so index 0 now describes the pipeline
    // without constants.
    EXPECT_TRUE(PipelineCalls::compute[0].entries.empty());
    list->begin();
    defaults.bind(*list, 5);
    list->dispatch(1, 1, 1);
    RenderBufferBarrier defaultsToHost = {defaults.results.get(), 0};
    list->barriers(RenderBarrierStage_COPY, &defaultsToHost, 1, nullptr, 0);
    submit();
    EXPECT_THAT(defaults.read(), ElementsAre(1u, 2u, 3u, 5u));
}

// Compares the complete stderr text, so an additional line would fail the test too. A refused
// creation still returns an object, and its null vk is what tells a caller about the failure.
TEST_F(Pipelines, FailuresPrintTheirLineAndLeaveNullHandles) {
    {
        static const uint32_t notSpirv[4] = {1, 2, 3, 4};
        // A static member function can carry the calling convention that the Vulkan function
        // pointer type demands. It fails without reading the words, so their content does not
        // matter.
        struct Fail {
            static VKAPI_ATTR VkResult VKAPI_CALL module(VkDevice, const VkShaderModuleCreateInfo*,
                                                         const VkAllocationCallbacks*, VkShaderModule*) {
                return VK_ERROR_INVALID_SHADER_NV;
            }
        };
        // Lives to the end of this block, so the real function is back before the pipelines
        // further down are created.
        ScopedEntryPoint entry(vkCreateShaderModule, &Fail::module);
        std::unique_ptr<RenderShader> shader;
        // VK_ERROR_INVALID_SHADER_NV is -1000012000; adding 2^32 gives 3294955296, which is
        // 0xC4650720.
        EXPECT_EQ(stderrOf([&] {
                      shader =
                          device->createShader(notSpirv, sizeof(notSpirv), nullptr, RenderShaderFormat_SPIRV);
                  }),
                  "vkCreateShaderModule failed with error code 0xC4650720.\n");
        EXPECT_EQ(static_cast<VulkanShader*>(shader.get())->vk, VK_NULL_HANDLE);
        // The null entry point name passed above is kept as an empty string.
        EXPECT_EQ(static_cast<VulkanShader*>(shader.get())->entryPointName, "");
    }
    // One setting refuses both the graphics and the compute pipeline below, as their recorders
    // share it. The value is -1, printed as 0xFFFFFFFF.
    PipelineCalls::failure = VK_ERROR_OUT_OF_HOST_MEMORY;
    std::unique_ptr<RenderPipeline> pipeline;
    EXPECT_EQ(stderrOf([&] { pipeline = device->createGraphicsPipeline(triangleDesc()); }),
              "vkCreateGraphicsPipelines failed with error code 0xFFFFFFFF.\n");
    EXPECT_EQ(static_cast<VulkanGraphicsPipeline*>(pipeline.get())->vk, VK_NULL_HANDLE);
    std::string output = stderrOf([&] { makeConstantsCompute({}); });
    EXPECT_EQ(output, "vkCreateComputePipelines failed with error code 0xFFFFFFFF.\n");
}

// Takes shaders and layout from Pipelines and marks the ray-tracing extension as enabled on the
// device, so that grouping and naming can be checked without hardware support.
class RaytracingPipelines : public Pipelines {
protected:
    void SetUp() override {
        Pipelines::SetUp();
        if (HasFatalFailure()) return;
        savedCreate = vkCreateRayTracingPipelinesKHR;
        vkCreateRayTracingPipelinesKHR = &PipelineCalls::createRaytracing;
        // Remembered so that TearDown erases the name only if it was added here; a device that had
        // the extension keeps it.
        hadExtension = vulkanDevice->enabledExtensions.count(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME) != 0;
        vulkanDevice->enabledExtensions.insert(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
    }
    void TearDown() override {
        vkCreateRayTracingPipelinesKHR = savedCreate;
        if (!hadExtension) vulkanDevice->enabledExtensions.erase(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
        Pipelines::TearDown();
    }
    PFN_vkCreateRayTracingPipelinesKHR savedCreate = nullptr;
    bool hadExtension = false;
};

// The symbols become stages in the same order, and groups refer to those stages by index. Two
// numberings are in play: missMain is stage 2 but group 1, and getProgram() returns the group
// number.
TEST_F(RaytracingPipelines, SymbolsBecomeStagesAndGroupsWithProgramIndices) {
    // Any module serves: the stand-in driver only records.
    const RenderSpecConstant constants[] = {{4, 44}};
    // The fields are the entry point in the module, the type, the exported name, the constants and
    // their count. Without an exported name a symbol is known by its entry point, as missMain is
    // below.
    const RenderRaytracingPipelineLibrarySymbol symbols[] = {
        {"rayGenMain", RenderRaytracingPipelineLibrarySymbolType_RAYGEN, "RayGen", constants, 1},
        {"closestHitMain", RenderRaytracingPipelineLibrarySymbolType_CLOSEST_HIT, nullptr, nullptr, 0},
        {"missMain", RenderRaytracingPipelineLibrarySymbolType_MISS, nullptr, nullptr, 0},
        {"anyHitMain", RenderRaytracingPipelineLibrarySymbolType_ANY_HIT, "AnyHit", nullptr, 0},
        {"callableMain", RenderRaytracingPipelineLibrarySymbolType_CALLABLE, nullptr, nullptr, 0},
    };
    const RenderRaytracingPipelineLibrary library = {vertexShader.get(), symbols, 5};
    // Members are found by the names the symbols are known by: AnyHit is an exported name,
    // closestHitMain an entry point without one. The null last field leaves out the intersection
    // shader.
    const RenderRaytracingPipelineHitGroup hitGroups[] = {{"HitGroup", "closestHitMain", "AnyHit", nullptr}};
    RenderRaytracingPipelineDesc desc;
    desc.libraries = &library;
    desc.librariesCount = 1;
    desc.hitGroups = hitGroups;
    desc.hitGroupsCount = 1;
    desc.pipelineLayout = layout.get();
    desc.maxRecursionDepth = 2;
    std::unique_ptr<RenderPipeline> pipeline;
    EXPECT_EQ(stderrOf([&] { pipeline = device->createRaytracingPipeline(desc); }),
              "vkCreateRayTracingPipelinesKHR failed with error code 0xFFFFFFF8.\n");

    ASSERT_EQ(PipelineCalls::raytracing.size(), 1u);
    const PipelineCalls::Raytracing& r = PipelineCalls::raytracing[0];
    EXPECT_EQ(r.maxRecursion, 2u);
    ASSERT_EQ(r.stages.size(), 5u);
    EXPECT_EQ(r.stages[0].stage, VK_SHADER_STAGE_RAYGEN_BIT_KHR);
    EXPECT_EQ(r.stages[0].entry, "rayGenMain");
    // Constants belong to a single symbol, unlike the graphics pipeline above, where the stages
    // share one set: stage 0 carries 44 and stage 1 has none.
    EXPECT_THAT(r.stages[0].data, ElementsAre(44u));
    EXPECT_TRUE(r.stages[1].entries.empty());
    EXPECT_EQ(r.stages[1].stage, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR);
    EXPECT_EQ(r.stages[4].stage, VK_SHADER_STAGE_CALLABLE_BIT_KHR);
    // Groups: ray generation, miss (general groups, in symbol order), then the hit group.
    ASSERT_EQ(r.groups.size(), 3u);
    EXPECT_EQ(r.groups[0].type, VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR);
    EXPECT_EQ(r.groups[0].generalShader, 0u);
    // Shader fields hold stage indices: missMain is third in the symbol list, hence 2. Slots
    // without a shader need VK_SHADER_UNUSED_KHR, as 0 would name the first stage.
    EXPECT_EQ(r.groups[1].generalShader, 2u);
    EXPECT_EQ(r.groups[1].closestHitShader, VK_SHADER_UNUSED_KHR);
    EXPECT_EQ(r.groups[2].type, VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR);
    EXPECT_EQ(r.groups[2].generalShader, VK_SHADER_UNUSED_KHR);
    EXPECT_EQ(r.groups[2].closestHitShader, 1u);
    EXPECT_EQ(r.groups[2].anyHitShader, 3u);
    EXPECT_EQ(r.groups[2].intersectionShader, VK_SHADER_UNUSED_KHR);
    // Names can be looked up even though creation was refused, so a found index does not prove
    // that the pipeline exists.
    EXPECT_EQ(pipeline->getProgram("RayGen"), 0u);
    EXPECT_EQ(pipeline->getProgram("missMain"), 1u);
    EXPECT_EQ(pipeline->getProgram("HitGroup"), 2u);
    // An unknown name yields the out-of-range marker; 0 could not serve, being the index of
    // RayGen.
    EXPECT_EQ(pipeline->getProgram("nothing"), VulkanOutOfRange);
    const auto* vulkanPipeline = static_cast<VulkanRaytracingPipeline*>(pipeline.get());
    EXPECT_EQ(vulkanPipeline->vk, VK_NULL_HANDLE);
    EXPECT_EQ(vulkanPipeline->groupCount, 0u); // recorded only when creation succeeds
    EXPECT_EQ(vulkanPipeline->descriptorSetCount, 0u);
}

} // namespace
} // namespace varnel::test
