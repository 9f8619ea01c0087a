// Translation of the interface's enumerations and bit sets to Vulkan values.
//
// Pure functions. A value outside an enumeration's range gives the out-of-range marker
// VulkanOutOfRange (the largest value of every Vulkan enumeration), except formats and
// texture layouts (undefined) and swizzles (identity). Nothing is reported here: the
// Vulkan call that receives the marker fails and its creator reports that.
#pragma once

#include <volk.h>

#include "varnel/render_interface_types.h"

namespace varnel {

constexpr uint32_t VulkanOutOfRange = 0x7FFFFFFFu;

VkFormat toVulkanFormat(RenderFormat format);
VkImageType toVulkanImageType(RenderTextureDimension dimension);
// View type of a texture view with `layerCount` layers (after clamping).
VkImageViewType toVulkanImageViewType(RenderTextureViewDimension dimension, uint32_t layerCount);
// View type of a texture's own full view: never a cube view.
VkImageViewType toVulkanFullImageViewType(RenderTextureDimension dimension, uint32_t layerCount);
VkImageTiling toVulkanImageTiling(RenderTextureArrangement arrangement);
VkImageLayout toVulkanImageLayout(RenderTextureLayout layout);
VkComponentSwizzle toVulkanComponentSwizzle(RenderSwizzle swizzle);
VkComponentMapping toVulkanComponentMapping(const RenderComponentMapping& mapping);
// Usage from the flags alone; the transfer bits of the heap type are added by the buffer.
VkBufferUsageFlags toVulkanBufferUsage(RenderBufferFlags flags, bool bufferDeviceAddress);
// Every image also gets transfer source, transfer destination and sampled usage.
VkImageUsageFlags toVulkanImageUsage(RenderTextureFlags flags);
VkShaderStageFlags toVulkanShaderStageFlags(RenderShaderStageFlags flags);
VkDescriptorType toVulkanDescriptorType(RenderDescriptorRangeType type);
VkFilter toVulkanFilter(RenderFilter filter);
VkSamplerMipmapMode toVulkanMipmapMode(RenderFilter filter);
VkSamplerAddressMode toVulkanAddressMode(RenderTextureAddressMode mode);
VkCompareOp toVulkanCompareOp(RenderComparisonFunction function);
VkBorderColor toVulkanBorderColor(RenderBorderColor color);
VkBlendFactor toVulkanBlendFactor(RenderBlend blend);
VkBlendOp toVulkanBlendOp(RenderBlendOperation operation);
VkLogicOp toVulkanLogicOp(RenderLogicOperation operation);
VkStencilOp toVulkanStencilOp(RenderStencilOp operation);
VkPrimitiveTopology toVulkanPrimitiveTopology(RenderPrimitiveTopology topology);
// Primitive restart is on exactly for the strip topologies.
bool isPrimitiveRestartTopology(RenderPrimitiveTopology topology);
VkCullModeFlags toVulkanCullMode(RenderCullMode mode);
VkFrontFace toVulkanFrontFace(RenderFrontFace face);
VkVertexInputRate toVulkanInputRate(RenderInputSlotClassification classification);
VkAccelerationStructureTypeKHR toVulkanAccelerationStructureType(RenderAccelerationStructureType type);
// R32_UINT, R16_UINT and R8_UINT; any other format gives the out-of-range marker.
VkIndexType toVulkanIndexType(RenderFormat format);
// The three depth formats (D32_FLOAT, D32_FLOAT_S8_UINT, D16_UNORM).
bool isDepthFormat(RenderFormat format);

// Vulkan stage mask of a barrier-stage set, given the device's geometry-shader and
// ray-tracing capabilities.
VkPipelineStageFlags toVulkanPipelineStages(RenderBarrierStages stages, bool geometryShader, bool raytracing);

} // namespace varnel
