// Vulkan shaders and pipelines.
#pragma once

#include <volk.h>

#include <string>
#include <unordered_map>

#include "varnel/render_interface.h"

namespace varnel {

class VulkanDevice;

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
    uint32_t getProgram(const std::string& name) const override;
};

} // namespace varnel
