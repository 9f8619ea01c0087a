// Factories of objects whose Vulkan classes are not built yet. Each answers null until its
// class exists; the entry then moves to that class's own source file.
#include "varnel/vulkan_device.h"

namespace varnel {

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void*, uint64_t, const char*,
                                                         RenderShaderFormat) {
    return nullptr;
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc&) {
    return nullptr;
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc&) {
    return nullptr;
}

std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc&) {
    return nullptr;
}

std::unique_ptr<RenderAccelerationStructure>
VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDesc&) {
    return nullptr;
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc&) {
    return nullptr;
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t) {
    return nullptr;
}

std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    return nullptr;
}

} // namespace varnel
