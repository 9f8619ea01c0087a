/*
 * Turns shader and pipeline descriptions into Vulkan shader modules and compute, graphics and
 * ray-tracing pipelines. The device's create functions wrap constructors that fill the Vulkan
 * create structures, translating enums on the way, and then call Vulkan. Argument arrays and
 * specialization records sit in thread-local storage that those structures point into, so it must
 * not be refilled or grown before the call returns. A Vulkan failure is not thrown: the
 * constructor prints the result code, the caller still receives an object with a null handle, and
 * the destructor skips what was not created.
 */
#include "varnel/vulkan_pipeline.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "varnel/vulkan_descriptor_set.h"
#include "varnel/vulkan_device.h"
#include "varnel/vulkan_framebuffer.h"
#include "varnel/vulkan_translate.h"

namespace varnel {

namespace {

// The cast is unchecked, so the shader must be a VulkanShader, as VulkanDevice::createShader
// returns. Null stays null.
const VulkanShader* vulkanShader(const RenderShader* shader) {
    return static_cast<const VulkanShader*>(shader);
}

// A null layout becomes VK_NULL_HANDLE instead of being dereferenced. The cast is unchecked here
// too.
VkPipelineLayout layoutHandle(const RenderPipelineLayout* layout) {
    return layout != nullptr ? static_cast<const VulkanPipelineLayout*>(layout)->vk : VK_NULL_HANDLE;
}

// Per-thread argument arrays of graphics-pipeline creation, reused across constructions so
// that pipelines are built on several threads at once without locks.
struct GraphicsScratch {
    // The vectors are emptied with clear(), which keeps their capacity, so later pipelines on a
    // thread can reuse the memory. Their contents mean nothing once a construction has ended.
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    std::vector<VkPipelineColorBlendAttachmentState> blendStates;
    std::vector<VkDynamicState> dynamicStates;
    std::vector<VkSampleLocationEXT> sampleLocations;
    // One record serves the vertex, geometry and pixel stages together, because a graphics
    // description carries a single list of constants.
    SpecializationData specialization;
};
// A constructor holds pointers into this object until its pipeline is created, so two graphics
// pipelines must not be under construction at the same time on one thread.
thread_local GraphicsScratch graphicsScratch;

// Order matters in these vectors: groups refer to stages by index, and an index into groups is the
// program number that getProgram hands out.
struct RaytracingScratch {
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    std::vector<VkRayTracingShaderGroupCreateInfoKHR> groups;
    // One specialization record per stage; reserved before use so that stage pointers stay valid.
    std::vector<SpecializationData> specializations;
};
thread_local RaytracingScratch raytracingScratch;

// The stage comes from the symbol and not from the shader object, because one library can hold
// entry points for several stages. A type outside the list gives a value with no stage bit set.
VkShaderStageFlagBits raytracingStage(RenderRaytracingPipelineLibrarySymbolType type) {
    switch (type) {
    case RenderRaytracingPipelineLibrarySymbolType_RAYGEN:
        return VK_SHADER_STAGE_RAYGEN_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType_MISS:
        return VK_SHADER_STAGE_MISS_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType_CLOSEST_HIT:
        return VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType_ANY_HIT:
        return VK_SHADER_STAGE_ANY_HIT_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType_INTERSECTION:
        return VK_SHADER_STAGE_INTERSECTION_BIT_KHR;
    case RenderRaytracingPipelineLibrarySymbolType_CALLABLE:
        return VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    default:
        return static_cast<VkShaderStageFlagBits>(0);
    }
}

} // namespace

// ---------------------------------------------------------------------------------------

void SpecializationData::build(const RenderSpecConstant* constants, uint32_t count) {
    // Packs the values one after another, four bytes apart, with a map entry giving the offset of
    // each constant. Constants {index 3, value 7} and {index 5, value 1} give the entries {3, 0,
    // 4} and {5, 4, 4}, the data 7, 1 and a data size of 8. With a count of 0 the constants
    // pointer is not read, so it may be null.
    entries.clear();
    data.clear();
    for (uint32_t i = 0; i < count; i++) {
        entries.push_back({constants[i].index, 4 * i, 4});
        data.push_back(constants[i].value);
    }
    // The pointers are taken after the loop because push_back may move the storage. They refer to
    // this object's own vectors, so a memberwise copy would still point at the source's data until
    // it is built again.
    info.mapEntryCount = count;
    info.pMapEntries = entries.data();
    info.dataSize = 4 * size_t(count);
    info.pData = data.data();
}

// Vulkan accepts a null pointer for a stage without specialization, which is what an empty list
// gives. Otherwise the result points into this object and describes the constants of the latest
// build.
const VkSpecializationInfo* SpecializationData::get() const {
    return entries.empty() ? nullptr : &info;
}

// Maps the signed 4-bit grid -8..7 linearly onto the device's coordinate range: -8 gives lo and 7
// gives hi. With a range of 0 to 0.9375, the value 0 gives 8 * 0.9375 / 15 = 0.5, the pixel
// centre. The addition is done in int, so it cannot overflow int8_t.
float sampleLocationCoordinate(int8_t value, float lo, float hi) {
    return float(value + 8) * (hi - lo) / 15.0f + lo;
}

// Dynamic bias has to count as used even when the description's values are all zero, because a
// bias set while recording has no effect on a pipeline built with depth bias disabled. Without it,
// one non-zero value is enough: a slope factor of 1.5 with the other two at 0 returns true.
bool usesDepthBias(const RenderGraphicsPipelineDesc& desc) {
    if (desc.dynamicDepthBiasEnabled) {
        return true;
    }
    // A NaN compares unequal to 0 and so counts as a bias.
    return desc.depthBias != 0 || !(desc.depthBiasClamp == 0.0f) || !(desc.slopeScaledDepthBias == 0.0f);
}

// Three colour targets give three viewports. The count is fixed at creation although the
// rectangles are dynamic, so command recording has to supply that many viewports and scissors.
// Vulkan allows a count above one only with the multiViewport feature enabled.
uint32_t graphicsViewportCount(const RenderGraphicsPipelineDesc& desc) {
    // Vulkan has no pipeline without a viewport (unless the count itself is dynamic): a pipeline
    // with neither colour nor depth target still gets one.
    return desc.renderTargetCount > 0 ? desc.renderTargetCount : 1;
}

// ---------------------------------------------------------------------------------------

VulkanShader::VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                           RenderShaderFormat format)
    : entryPointName(entryPointName != nullptr ? entryPointName : ""), device(device), format(format) {
    // Vulkan takes the size in bytes but reads the code as 32-bit words, so size must be a
    // multiple of 4 and data must be aligned for uint32_t. The code is consumed during the call
    // and the caller may release it afterwards.
    VkShaderModuleCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    info.codeSize = size;
    info.pCode = static_cast<const uint32_t*>(data);
    const VkResult result = vkCreateShaderModule(device->vk, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateShaderModule failed with error code 0x%X.\n", static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
    }
}

// Vulkan needs the module while a pipeline is being created, not while it is used, so a shader may
// be destroyed before the pipelines built from it.
VulkanShader::~VulkanShader() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyShaderModule(device->vk, vk, nullptr);
    }
}

void VulkanShader::setName(const std::string&) const {}

// The returned pointer is non-null even if Vulkan rejected the code; the failure shows as a null
// vk in the VulkanShader.
std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size,
                                                         const char* entryPointName,
                                                         RenderShaderFormat format) {
    return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

// ---------------------------------------------------------------------------------------

VulkanComputePipeline::VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc)
    : VulkanPipeline(device, RenderPipelineType_COMPUTE) {
    // Kept per thread so that its vectors are reused without a lock. The next compute pipeline on
    // this thread overwrites it, which is fine because Vulkan has finished reading it when the
    // create call returns.
    thread_local SpecializationData specialization;
    specialization.build(desc.specConstants, desc.specConstantsCount);
    const VulkanShader* shader = vulkanShader(desc.computeShader);

    VkComputePipelineCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
    info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = shader->vk;
    info.stage.pName = shader->entryPointName.c_str();
    info.stage.pSpecializationInfo = specialization.get();
    info.layout = layoutHandle(desc.pipelineLayout);
    const VkResult result = vkCreateComputePipelines(device->vk, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateComputePipelines failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
    }
}

VulkanComputePipeline::~VulkanComputePipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

void VulkanComputePipeline::setName(const std::string&) const {}

// A compute pipeline has one entry point, so there is nothing to look up and the name is ignored.
uint32_t VulkanComputePipeline::getProgram(const std::string&) const {
    return 0;
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<VulkanComputePipeline>(this, desc);
}

// ---------------------------------------------------------------------------------------

VulkanGraphicsPipeline::VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc)
    : VulkanPipeline(device, RenderPipelineType_GRAPHICS) {
    GraphicsScratch& scratch = graphicsScratch;
    scratch.specialization.build(desc.specConstants, desc.specConstantsCount);

    // 1. Stages.
    scratch.stages.clear();
    // Vulkan identifies a stage by its bit, so the order of this table carries no meaning. Null
    // shaders are left out of the array: a depth-only pipeline with just a vertex shader ends up
    // with a stage count of 1.
    const std::pair<const RenderShader*, VkShaderStageFlagBits> shaders[] = {
        {desc.vertexShader, VK_SHADER_STAGE_VERTEX_BIT},
        {desc.geometryShader, VK_SHADER_STAGE_GEOMETRY_BIT},
        {desc.pixelShader, VK_SHADER_STAGE_FRAGMENT_BIT},
    };
    for (const auto& [renderShader, stageBit] : shaders) {
        if (renderShader == nullptr) {
            continue;
        }
        const VulkanShader* shader = vulkanShader(renderShader);
        VkPipelineShaderStageCreateInfo stage = {};
        stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        stage.stage = stageBit;
        stage.module = shader->vk;
        stage.pName = shader->entryPointName.c_str();
        // The stages share one set of constants. Vulkan ignores a map entry whose id the module
        // does not declare, so a constant meant for the pixel shader does not disturb the vertex
        // shader.
        stage.pSpecializationInfo = scratch.specialization.get();
        scratch.stages.push_back(stage);
    }

    // 2. Vertex input.
    scratch.bindings.clear();
    for (uint32_t i = 0; i < desc.inputSlotsCount; i++) {
        const RenderInputSlot& slot = desc.inputSlots[i];
        // The slot's index, not its position in the array, becomes the binding number. Slots may
        // therefore be sparse or out of order, but an element's slotIndex has to equal the index
        // of a listed slot.
        scratch.bindings.push_back({slot.index, slot.stride, toVulkanInputRate(slot.classification)});
    }
    scratch.attributes.clear();
    for (uint32_t i = 0; i < desc.inputElementsCount; i++) {
        const RenderInputElement& element = desc.inputElements[i];
        scratch.attributes.push_back(
            {element.location, element.slotIndex, toVulkanFormat(element.format), element.alignedByteOffset});
    }
    VkPipelineVertexInputStateCreateInfo vertexInput = {};
    vertexInput.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    // Both vectors are complete by now; an append after this point could move the storage and
    // leave these pointers dangling.
    vertexInput.vertexBindingDescriptionCount = static_cast<uint32_t>(scratch.bindings.size());
    vertexInput.pVertexBindingDescriptions = scratch.bindings.data();
    vertexInput.vertexAttributeDescriptionCount = static_cast<uint32_t>(scratch.attributes.size());
    vertexInput.pVertexAttributeDescriptions = scratch.attributes.data();

    // 3. Input assembly.
    VkPipelineInputAssemblyStateCreateInfo inputAssembly = {};
    inputAssembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    inputAssembly.topology = toVulkanPrimitiveTopology(desc.primitiveTopology);
    // Vulkan restricts primitive restart on list topologies, so the flag is derived from the
    // topology rather than switched on for every pipeline.
    inputAssembly.primitiveRestartEnable = isPrimitiveRestartTopology(desc.primitiveTopology);

    // 4. Viewports and scissors are dynamic; only their count is fixed here.
    VkPipelineViewportStateCreateInfo viewport = {};
    viewport.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    viewport.viewportCount = graphicsViewportCount(desc);
    // Vulkan requires the two counts to match when they are fixed in the pipeline.
    viewport.scissorCount = viewport.viewportCount;

    // 5. Rasterization.
    VkPipelineRasterizationStateCreateInfo rasterization = {};
    rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    // The sense is inverted: Vulkan's core state has no separate clip switch, and enabling depth
    // clamping is what turns off clipping against the near and far planes.
    rasterization.depthClampEnable = !desc.depthClipEnabled;
    rasterization.rasterizerDiscardEnable = VK_FALSE;
    rasterization.polygonMode = VK_POLYGON_MODE_FILL;
    rasterization.cullMode = toVulkanCullMode(desc.cullMode);
    rasterization.frontFace = toVulkanFrontFace(desc.frontFace);
    rasterization.lineWidth = 1.0f;
    rasterization.depthBiasEnable = usesDepthBias(desc);
    // With dynamic bias the three factors stay zero, since Vulkan ignores them in favour of the
    // values set while recording.
    if (rasterization.depthBiasEnable && !desc.dynamicDepthBiasEnabled) {
        rasterization.depthBiasConstantFactor = static_cast<float>(desc.depthBias);
        rasterization.depthBiasClamp = desc.depthBiasClamp;
        rasterization.depthBiasSlopeFactor = desc.slopeScaledDepthBias;
    }

    // 6. Multisampling, with custom sample positions where asked for.
    const RenderMultisampling& multisampling = desc.multisampling;
    VkPipelineMultisampleStateCreateInfo multisample = {};
    multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    // The cast works because Vulkan's sample-count bits have the value of the count itself: 4
    // becomes VK_SAMPLE_COUNT_4_BIT. The count must therefore be a power of two, starting at 1.
    multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(multisampling.sampleCount);
    multisample.sampleShadingEnable = VK_FALSE;
    multisample.alphaToCoverageEnable = desc.alphaToCoverageEnabled;
    multisample.alphaToOneEnable = VK_FALSE;
    // Declared outside the branch because multisample.pNext may point to it, and it has to live
    // until the pipeline is created.
    VkPipelineSampleLocationsStateCreateInfoEXT sampleLocations = {};
    if (multisampling.sampleLocationsEnabled) {
        const VkPhysicalDeviceSampleLocationsPropertiesEXT& properties = device->sampleLocationProperties;
        const float lo = properties.sampleLocationCoordinateRange[0];
        const float hi = properties.sampleLocationCoordinateRange[1];
        scratch.sampleLocations.clear();
        // The bound keeps the loop within MaxLocations entries, whatever sample count the
        // description asks for.
        const uint32_t count = std::min(multisampling.sampleCount, RenderMultisampling::MaxLocations);
        for (uint32_t i = 0; i < count; i++) {
            const RenderMultisamplingLocation& location = multisampling.sampleLocations[i];
            scratch.sampleLocations.push_back(
                {sampleLocationCoordinate(location.x, lo, hi), sampleLocationCoordinate(location.y, lo, hi)});
        }
        sampleLocations.sType = VK_STRUCTURE_TYPE_PIPELINE_SAMPLE_LOCATIONS_STATE_CREATE_INFO_EXT;
        sampleLocations.sampleLocationsEnable = VK_TRUE;
        VkSampleLocationsInfoEXT& info = sampleLocations.sampleLocationsInfo;
        info.sType = VK_STRUCTURE_TYPE_SAMPLE_LOCATIONS_INFO_EXT;
        info.sampleLocationsPerPixel = static_cast<VkSampleCountFlagBits>(multisampling.sampleCount);
        // A 1x1 grid repeats the same sample positions in every pixel.
        info.sampleLocationGridSize = {1, 1};
        info.sampleLocationsCount = static_cast<uint32_t>(scratch.sampleLocations.size());
        info.pSampleLocations = scratch.sampleLocations.data();
        multisample.pNext = &sampleLocations;
    }

    // 7. Depth and stencil.
    auto stencilFace = [&desc](const RenderStencilFaceDesc& face) {
        VkStencilOpState state = {};
        state.failOp = toVulkanStencilOp(face.failOp);
        state.passOp = toVulkanStencilOp(face.passOp);
        state.depthFailOp = toVulkanStencilOp(face.depthFailOp);
        state.compareOp = toVulkanCompareOp(face.stencilFunction);
        state.compareMask = desc.stencilReadMask;
        state.writeMask = desc.stencilWriteMask;
        state.reference = desc.stencilReference;
        return state;
    };
    VkPipelineDepthStencilStateCreateInfo depthStencil = {};
    depthStencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    // Vulkan writes depth only while the depth test is enabled. To write without rejecting
    // fragments, a description must enable both and use a comparison that passes every time.
    depthStencil.depthTestEnable = desc.depthEnabled;
    depthStencil.depthWriteEnable = desc.depthWriteEnabled;
    depthStencil.depthCompareOp = toVulkanCompareOp(desc.depthFunction);
    depthStencil.depthBoundsTestEnable = VK_FALSE;
    depthStencil.minDepthBounds = 0.0f;
    depthStencil.maxDepthBounds = 1.0f;
    depthStencil.stencilTestEnable = desc.stencilEnabled;
    depthStencil.front = stencilFace(desc.stencilFrontFace);
    depthStencil.back = stencilFace(desc.stencilBackFace);

    // 8. Colour blending.
    scratch.blendStates.clear();
    for (uint32_t i = 0; i < desc.renderTargetCount; i++) {
        const RenderBlendDesc& blend = desc.renderTargetBlend[i];
        VkPipelineColorBlendAttachmentState state = {};
        state.blendEnable = blend.blendEnabled;
        state.srcColorBlendFactor = toVulkanBlendFactor(blend.srcBlend);
        state.dstColorBlendFactor = toVulkanBlendFactor(blend.dstBlend);
        state.colorBlendOp = toVulkanBlendOp(blend.blendOp);
        state.srcAlphaBlendFactor = toVulkanBlendFactor(blend.srcBlendAlpha);
        state.dstAlphaBlendFactor = toVulkanBlendFactor(blend.dstBlendAlpha);
        state.alphaBlendOp = toVulkanBlendOp(blend.blendOpAlpha);
        // The mask is copied without translation, so the description's bits must match Vulkan's:
        // red 1, green 2, blue 4, alpha 8. A mask of 7 therefore writes colour and leaves alpha
        // alone.
        state.colorWriteMask = blend.renderTargetWriteMask;
        scratch.blendStates.push_back(state);
    }
    VkPipelineColorBlendStateCreateInfo colorBlend = {};
    colorBlend.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    // An enabled logic operation replaces blending on the attachments, whatever their blendEnable
    // says.
    colorBlend.logicOpEnable = desc.logicOpEnabled;
    colorBlend.logicOp = toVulkanLogicOp(desc.logicOp);
    colorBlend.attachmentCount = static_cast<uint32_t>(scratch.blendStates.size());
    colorBlend.pAttachments = scratch.blendStates.data();

    // 9. Dynamic state.
    scratch.dynamicStates.clear();
    // A state listed here is not taken from the pipeline, so command recording must set it before
    // drawing. Depth bias joins the list on request, and then usesDepthBias also keeps it enabled.
    scratch.dynamicStates.push_back(VK_DYNAMIC_STATE_VIEWPORT);
    scratch.dynamicStates.push_back(VK_DYNAMIC_STATE_SCISSOR);
    if (desc.dynamicDepthBiasEnabled) {
        scratch.dynamicStates.push_back(VK_DYNAMIC_STATE_DEPTH_BIAS);
    }
    VkPipelineDynamicStateCreateInfo dynamic = {};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = static_cast<uint32_t>(scratch.dynamicStates.size());
    dynamic.pDynamicStates = scratch.dynamicStates.data();

    // 10. The pipeline's own render pass, compatible with framebuffers of the same formats.
    VkFormat colorFormats[RenderGraphicsPipelineDesc::MaxRenderTargets] = {};
    // Clamped because colorFormats is a fixed array of MaxRenderTargets entries.
    const uint32_t colorCount =
        std::min(desc.renderTargetCount, RenderGraphicsPipelineDesc::MaxRenderTargets);
    for (uint32_t i = 0; i < colorCount; i++) {
        colorFormats[i] = toVulkanFormat(desc.renderTargetFormat[i]);
    }
    // The sample count must be the one given to the multisample state, and the formats decide
    // which framebuffers the pipeline can be used with: Vulkan treats render passes as compatible
    // when attachment formats and sample counts agree.
    renderPass = createRenderPass(device, colorFormats, colorCount, toVulkanFormat(desc.depthTargetFormat),
                                  static_cast<VkSampleCountFlagBits>(multisampling.sampleCount));
    // A pipeline cannot be created here without its render pass, so construction ends early and
    // vkCreateGraphicsPipelines is not reached.
    if (renderPass == VK_NULL_HANDLE) {
        return;
    }

    // 11. The pipeline.
    VkGraphicsPipelineCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    info.stageCount = static_cast<uint32_t>(scratch.stages.size());
    info.pStages = scratch.stages.data();
    info.pVertexInputState = &vertexInput;
    info.pInputAssemblyState = &inputAssembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &rasterization;
    info.pMultisampleState = &multisample;
    info.pDepthStencilState = &depthStencil;
    info.pColorBlendState = &colorBlend;
    info.pDynamicState = &dynamic;
    info.layout = layoutHandle(desc.pipelineLayout);
    info.renderPass = renderPass;
    info.subpass = 0;
    // If this fails, renderPass stays set and is released by the destructor.
    const VkResult result = vkCreateGraphicsPipelines(device->vk, VK_NULL_HANDLE, 1, &info, nullptr, &vk);
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateGraphicsPipelines failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
    }
}

// The two handles are checked separately because a failed pipeline creation leaves a render pass
// with no pipeline.
VulkanGraphicsPipeline::~VulkanGraphicsPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->vk, renderPass, nullptr);
    }
}

void VulkanGraphicsPipeline::setName(const std::string&) const {}

uint32_t VulkanGraphicsPipeline::getProgram(const std::string&) const {
    return 0;
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<VulkanGraphicsPipeline>(this, desc);
}

// ---------------------------------------------------------------------------------------

VulkanRaytracingPipeline::VulkanRaytracingPipeline(VulkanDevice* device,
                                                   const RenderRaytracingPipelineDesc& desc)
    : VulkanPipeline(device, RenderPipelineType_RAYTRACING) {
    RaytracingScratch& scratch = raytracingScratch;
    scratch.stages.clear();
    scratch.groups.clear();
    // The symbols are counted up front so that the specialization records can be sized once. The
    // vector grows but does not shrink, so records from a larger earlier pipeline may remain
    // beyond symbolCount; they are not referenced.
    size_t symbolCount = 0;
    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        symbolCount += desc.libraries[l].symbolsCount;
    }
    if (scratch.specializations.size() < symbolCount) {
        scratch.specializations.resize(symbolCount);
    }

    // Wraps a single stage in a group. The other three slots need VK_SHADER_UNUSED_KHR explicitly,
    // because the zero left by the initializer would mean stage 0.
    auto generalGroup = [](uint32_t stageIndex) {
        VkRayTracingShaderGroupCreateInfoKHR group = {};
        group.sType = VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR;
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_GENERAL_KHR;
        group.generalShader = stageIndex;
        group.closestHitShader = VK_SHADER_UNUSED_KHR;
        group.anyHitShader = VK_SHADER_UNUSED_KHR;
        group.intersectionShader = VK_SHADER_UNUSED_KHR;
        return group;
    };

    // 1, 2. One stage per symbol; a general group (and a program) per ray-generation or miss symbol.
    std::unordered_map<std::string, uint32_t> stageIndices;
    for (uint32_t l = 0; l < desc.librariesCount; l++) {
        const RenderRaytracingPipelineLibrary& library = desc.libraries[l];
        const VulkanShader* shader = vulkanShader(library.shader);
        for (uint32_t s = 0; s < library.symbolsCount; s++) {
            const RenderRaytracingPipelineLibrarySymbol& symbol = library.symbols[s];
            const uint32_t stageIndex = static_cast<uint32_t>(scratch.stages.size());
            // stageIndex counts symbols across libraries, so it stays below symbolCount and each
            // stage has a record of its own. Sharing one would let a later symbol overwrite
            // constants that an earlier stage still points to.
            SpecializationData& specialization = scratch.specializations[stageIndex];
            specialization.build(symbol.specConstants, symbol.specConstantsCount);
            VkPipelineShaderStageCreateInfo stage = {};
            stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
            stage.stage = raytracingStage(symbol.type);
            stage.module = shader->vk;
            // Vulkan looks up the entry point by the name inside the module. The export name
            // serves lookups on this side, so one entry point can be listed twice under different
            // export names, for example with different constants.
            stage.pName = symbol.importName;
            stage.pSpecializationInfo = specialization.get();
            scratch.stages.push_back(stage);

            const std::string name = symbol.exportName != nullptr ? symbol.exportName : symbol.importName;
            // Names share one table across the libraries. If a name occurs twice, the later symbol
            // wins for hit groups, though both stages remain in the pipeline.
            stageIndices[name] = stageIndex;
            if (symbol.type == RenderRaytracingPipelineLibrarySymbolType_RAYGEN ||
                symbol.type == RenderRaytracingPipelineLibrarySymbolType_MISS) {
                // The program number is the group's index, read before the push. For the symbols
                // RAYGEN, MISS, CLOSEST_HIT the stages are 0, 1, 2, while groups 0 and 1 belong to
                // the first two. Hit shaders get no group here; they join one by name in step 3.
                nameProgramMap[name] = static_cast<uint32_t>(scratch.groups.size());
                scratch.groups.push_back(generalGroup(stageIndex));
            }
        }
    }

    // 3. Triangle hit groups from the named symbols.
    auto stageOf = [&stageIndices](const char* name) {
        // A slot left out and a name that matches no symbol both come back as unused, with no
        // message printed.
        if (name == nullptr) {
            return VK_SHADER_UNUSED_KHR;
        }
        const auto found = stageIndices.find(name);
        return found != stageIndices.end() ? found->second : VK_SHADER_UNUSED_KHR;
    };
    for (uint32_t h = 0; h < desc.hitGroupsCount; h++) {
        const RenderRaytracingPipelineHitGroup& hitGroup = desc.hitGroups[h];
        VkRayTracingShaderGroupCreateInfoKHR group = {};
        group.sType = VK_STRUCTURE_TYPE_RAY_TRACING_SHADER_GROUP_CREATE_INFO_KHR;
        group.type = VK_RAY_TRACING_SHADER_GROUP_TYPE_TRIANGLES_HIT_GROUP_KHR;
        group.generalShader = VK_SHADER_UNUSED_KHR;
        // These are stage indices, not program numbers; the two diverge as soon as a symbol has no
        // general group.
        group.closestHitShader = stageOf(hitGroup.closestHitName);
        group.anyHitShader = stageOf(hitGroup.anyHitName);
        group.intersectionShader = stageOf(hitGroup.intersectionName);
        // Hit groups are numbered after the general ones: with one ray-generation symbol and one
        // miss symbol, the first hit group becomes program 2.
        nameProgramMap[hitGroup.hitGroupName != nullptr ? hitGroup.hitGroupName : ""] =
            static_cast<uint32_t>(scratch.groups.size());
        scratch.groups.push_back(group);
    }

    // 4. The pipeline.
    const auto* layout = static_cast<const VulkanPipelineLayout*>(desc.pipelineLayout);
    VkRayTracingPipelineCreateInfoKHR info = {};
    info.sType = VK_STRUCTURE_TYPE_RAY_TRACING_PIPELINE_CREATE_INFO_KHR;
    info.stageCount = static_cast<uint32_t>(scratch.stages.size());
    info.pStages = scratch.stages.data();
    info.groupCount = static_cast<uint32_t>(scratch.groups.size());
    info.pGroups = scratch.groups.data();
    // Vulkan requires this to stay within the device's maxRayRecursionDepth; the value is passed
    // on unchecked.
    info.maxPipelineRayRecursionDepth = desc.maxRecursionDepth;
    info.layout = layout != nullptr ? layout->vk : VK_NULL_HANDLE;
    // Set before the create call, so it holds the layout's set count even if creation fails,
    // unlike groupCount.
    descriptorSetCount = layout != nullptr ? static_cast<uint32_t>(layout->descriptorSetLayouts.size()) : 0;
    // A device without the extension has no such pipelines: the call fails as a driver would.
    const bool available = device->enabledExtensions.count(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME) != 0 &&
                           vkCreateRayTracingPipelinesKHR != nullptr;
    // No deferred operation is passed, so the work is complete when the call returns and the
    // scratch arrays can be reused.
    const VkResult result = available ? vkCreateRayTracingPipelinesKHR(device->vk, VK_NULL_HANDLE,
                                                                       VK_NULL_HANDLE, 1, &info, nullptr, &vk)
                                      : VK_ERROR_EXTENSION_NOT_PRESENT;
    if (result != VK_SUCCESS) {
        fprintf(stderr, "vkCreateRayTracingPipelinesKHR failed with error code 0x%X.\n",
                static_cast<unsigned>(result));
        vk = VK_NULL_HANDLE;
        return;
    }
    groupCount = info.groupCount;
}

VulkanRaytracingPipeline::~VulkanRaytracingPipeline() {
    if (vk != VK_NULL_HANDLE) {
        vkDestroyPipeline(device->vk, vk, nullptr);
    }
}

void VulkanRaytracingPipeline::setName(const std::string&) const {}

// Finds ray-generation and miss symbols by export name, or import name if they have none, and hit
// groups by group name. A closest-hit symbol's own name is not registered, so it gives
// VulkanOutOfRange like an unknown name.
uint32_t VulkanRaytracingPipeline::getProgram(const std::string& name) const {
    const auto found = nameProgramMap.find(name);
    return found != nameProgramMap.end() ? found->second : VulkanOutOfRange;
}

std::unique_ptr<RenderPipeline>
VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc) {
    return std::make_unique<VulkanRaytracingPipeline>(this, desc);
}

} // namespace varnel
