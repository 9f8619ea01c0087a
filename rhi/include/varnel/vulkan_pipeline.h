// Vulkan shaders and pipelines.
#pragma once

#include <volk.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "varnel/render_interface.h"

namespace varnel {

class VulkanDevice;

// Specialization of one stage: constant i becomes map entry {its id, offset 4i, size 4} and
// word i of the data block. `get` is null when there are no constants.
struct SpecializationData {
    std::vector<VkSpecializationMapEntry> entries;
    std::vector<uint32_t> data;
    VkSpecializationInfo info = {};

    void build(const RenderSpecConstant* constants, uint32_t count);
    const VkSpecializationInfo* get() const;
};

// A programmable sample position (sixteenths of a pixel, -8 to 7) in the device's coordinate
// range [lo, hi]: (value + 8) x (hi - lo) / 15 + lo.
float sampleLocationCoordinate(int8_t value, float lo, float hi);
// Whether a graphics pipeline has depth bias on: always with dynamic bias, else when any of
// the three constants is not 0 (a NaN counts as not 0).
bool usesDepthBias(const RenderGraphicsPipelineDesc& desc);
// Viewports (and scissors) of a graphics pipeline: one per render target, at least one.
uint32_t graphicsViewportCount(const RenderGraphicsPipelineDesc& desc);

class VulkanShader : public RenderShader {
public:
    VkShaderModule vk = VK_NULL_HANDLE;
    std::string entryPointName;
    VulkanDevice* device = nullptr;
    RenderShaderFormat format = RenderShaderFormat_UNKNOWN;

    VulkanShader(VulkanDevice* device, const void* data, uint64_t size, const char* entryPointName,
                 RenderShaderFormat format);
    ~VulkanShader() override;
    void setName(const std::string& name) const override;
};

// Common base of the three pipeline kinds; `type` selects the bind point.
class VulkanPipeline : public RenderPipeline {
public:
    VulkanDevice* device = nullptr;
    RenderPipelineType type = RenderPipelineType_UNKNOWN;

    VulkanPipeline(VulkanDevice* device, RenderPipelineType type) : device(device), type(type) {}
    ~VulkanPipeline() override = default;
};

class VulkanComputePipeline : public VulkanPipeline {
public:
    VkPipeline vk = VK_NULL_HANDLE;

    VulkanComputePipeline(VulkanDevice* device, const RenderComputePipelineDesc& desc);
    ~VulkanComputePipeline() override;
    void setName(const std::string& name) const override;
    uint32_t getProgram(const std::string& name) const override;
};

class VulkanGraphicsPipeline : public VulkanPipeline {
public:
    VkPipeline vk = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE; // owned

    VulkanGraphicsPipeline(VulkanDevice* device, const RenderGraphicsPipelineDesc& desc);
    ~VulkanGraphicsPipeline() override;
    void setName(const std::string& name) const override;
    uint32_t getProgram(const std::string& name) const override;
};

class VulkanRaytracingPipeline : public VulkanPipeline {
public:
    VkPipeline vk = VK_NULL_HANDLE;
    std::unordered_map<std::string, uint32_t> nameProgramMap; // program name -> shader-group index
    uint32_t groupCount = 0;
    uint32_t descriptorSetCount = 0;

    VulkanRaytracingPipeline(VulkanDevice* device, const RenderRaytracingPipelineDesc& desc);
    ~VulkanRaytracingPipeline() override;
    void setName(const std::string& name) const override;
    // Shader-group index of a program (a ray-generation or miss symbol's export name, or a hit
    // group's name); a name the pipeline does not have gives VulkanOutOfRange, which no group has.
    uint32_t getProgram(const std::string& name) const override;
};

} // namespace varnel
