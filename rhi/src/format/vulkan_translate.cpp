/*
 * Turns the interface's numeric enums and flag sets into their Vulkan counterparts. Enums that run
 * in Vulkan's order go through minusOne or a plain cast, those in a different order use a table
 * indexed by value minus one or a switch, and flag sets are rebuilt bit by bit or shifted into
 * place. The functions share nothing but constant tables, so they can be called in any order and
 * from any thread. Unknown formats and layouts become undefined, unknown swizzles identity and
 * unknown front faces clockwise; the other enum translations return the VulkanOutOfRange marker,
 * which callers have to test for.
 */
#include "varnel/vulkan_translate.h"

#include <array>

namespace varnel {

namespace {

// Casts the one shared marker to the wanted Vulkan type. The return type alone does not reveal a
// failed translation, so the result has to be compared with VulkanOutOfRange before it reaches a
// Vulkan call.
template <typename T> constexpr T outOfRange() {
    return static_cast<T>(VulkanOutOfRange);
}

// Tables indexed by value - 1.
constexpr std::array<VkFormat, 74> FormatTable = {
    VK_FORMAT_R32G32B32A32_SFLOAT,  // 1
    VK_FORMAT_R32G32B32A32_SFLOAT,  // 2
    VK_FORMAT_R32G32B32A32_UINT,    // 3
    VK_FORMAT_R32G32B32A32_SINT,    // 4
    VK_FORMAT_R32G32B32_SFLOAT,     // 5
    VK_FORMAT_R32G32B32_SFLOAT,     // 6
    VK_FORMAT_R32G32B32_UINT,       // 7
    VK_FORMAT_R32G32B32_SINT,       // 8
    VK_FORMAT_R16G16B16A16_SFLOAT,  // 9
    VK_FORMAT_R16G16B16A16_SFLOAT,  // 10
    VK_FORMAT_R16G16B16A16_UNORM,   // 11
    VK_FORMAT_R16G16B16A16_UINT,    // 12
    VK_FORMAT_R16G16B16A16_SNORM,   // 13
    VK_FORMAT_R16G16B16A16_SINT,    // 14
    VK_FORMAT_R32G32_SFLOAT,        // 15
    VK_FORMAT_R32G32_SFLOAT,        // 16
    VK_FORMAT_UNDEFINED,            // 17 (reserved)
    VK_FORMAT_UNDEFINED,            // 18 (reserved)
    VK_FORMAT_R8G8B8A8_UNORM,       // 19
    VK_FORMAT_R8G8B8A8_UNORM,       // 20
    VK_FORMAT_R8G8B8A8_UINT,        // 21
    VK_FORMAT_R8G8B8A8_SNORM,       // 22
    VK_FORMAT_R8G8B8A8_SINT,        // 23
    VK_FORMAT_B8G8R8A8_UNORM,       // 24
    VK_FORMAT_R16G16_SFLOAT,        // 25
    VK_FORMAT_R16G16_SFLOAT,        // 26
    VK_FORMAT_R16G16_UNORM,         // 27
    VK_FORMAT_R16G16_UINT,          // 28
    VK_FORMAT_R16G16_SNORM,         // 29
    VK_FORMAT_R16G16_SINT,          // 30
    VK_FORMAT_R32_SFLOAT,           // 31
    VK_FORMAT_D32_SFLOAT,           // 32
    VK_FORMAT_D32_SFLOAT_S8_UINT,   // 33
    VK_FORMAT_R32_SFLOAT,           // 34
    VK_FORMAT_R32_UINT,             // 35
    VK_FORMAT_R32_SINT,             // 36
    VK_FORMAT_R8G8_UNORM,           // 37
    VK_FORMAT_R8G8_UNORM,           // 38
    VK_FORMAT_R8G8_UINT,            // 39
    VK_FORMAT_R8G8_SNORM,           // 40
    VK_FORMAT_R8G8_SINT,            // 41
    VK_FORMAT_R16_SFLOAT,           // 42
    VK_FORMAT_R16_SFLOAT,           // 43
    VK_FORMAT_D16_UNORM,            // 44
    VK_FORMAT_R16_UNORM,            // 45
    VK_FORMAT_R16_UINT,             // 46
    VK_FORMAT_R16_SNORM,            // 47
    VK_FORMAT_R16_SINT,             // 48
    VK_FORMAT_R8_UNORM,             // 49
    VK_FORMAT_R8_UNORM,             // 50
    VK_FORMAT_R8_UINT,              // 51
    VK_FORMAT_R8_SNORM,             // 52
    VK_FORMAT_R8_SINT,              // 53
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK, // 54
    VK_FORMAT_BC1_RGBA_UNORM_BLOCK, // 55
    VK_FORMAT_BC1_RGBA_SRGB_BLOCK,  // 56
    VK_FORMAT_BC2_UNORM_BLOCK,      // 57
    VK_FORMAT_BC2_UNORM_BLOCK,      // 58
    VK_FORMAT_BC2_SRGB_BLOCK,       // 59
    VK_FORMAT_BC3_UNORM_BLOCK,      // 60
    VK_FORMAT_BC3_UNORM_BLOCK,      // 61
    VK_FORMAT_BC3_SRGB_BLOCK,       // 62
    VK_FORMAT_BC4_UNORM_BLOCK,      // 63
    VK_FORMAT_BC4_UNORM_BLOCK,      // 64
    VK_FORMAT_BC4_SNORM_BLOCK,      // 65
    VK_FORMAT_BC5_UNORM_BLOCK,      // 66
    VK_FORMAT_BC5_UNORM_BLOCK,      // 67
    VK_FORMAT_BC5_SNORM_BLOCK,      // 68
    VK_FORMAT_BC6H_UFLOAT_BLOCK,    // 69
    VK_FORMAT_BC6H_UFLOAT_BLOCK,    // 70
    VK_FORMAT_BC6H_SFLOAT_BLOCK,    // 71
    VK_FORMAT_BC7_UNORM_BLOCK,      // 72
    VK_FORMAT_BC7_UNORM_BLOCK,      // 73
    VK_FORMAT_BC7_SRGB_BLOCK,       // 74
};

// Position carries the meaning: layout n sits at index n - 1, so a new entry must go where its
// number puts it. Resolves share the transfer layouts because vkCmdResolveImage accepts those for
// its source and destination.
constexpr std::array<VkImageLayout, 10> LayoutTable = {
    VK_IMAGE_LAYOUT_GENERAL,                          // GENERAL
    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,         // SHADER_READ
    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,         // COLOR_WRITE
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, // DEPTH_WRITE
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,  // DEPTH_READ
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,             // COPY_SOURCE
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,             // COPY_DEST
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,             // RESOLVE_SOURCE
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,             // RESOLVE_DEST
    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,                  // PRESENT
};

// Structured and byte-address buffers, read-only or read-write, collapse into one storage buffer
// type. The mapping therefore cannot be reversed, and read-only access has to be expressed
// elsewhere.
constexpr std::array<VkDescriptorType, 11> DescriptorTypeTable = {
    VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,             // constant buffer
    VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,       // formatted buffer
    VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,       // read-write formatted buffer
    VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,              // texture
    VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,              // read-write texture
    VK_DESCRIPTOR_TYPE_SAMPLER,                    // sampler
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,             // structured buffer
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,             // read-write structured buffer
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,             // byte-address buffer
    VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,             // read-write byte-address buffer
    VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR, // acceleration structure
};

// A table is needed because Vulkan numbers its factors in another order. Value 5 gives SRC_ALPHA,
// which is 6 in Vulkan; subtracting one would give 4, which is DST_COLOR.
constexpr std::array<VkBlendFactor, 17> BlendTable = {
    VK_BLEND_FACTOR_ZERO,
    VK_BLEND_FACTOR_ONE,
    VK_BLEND_FACTOR_SRC_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
    VK_BLEND_FACTOR_DST_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
    VK_BLEND_FACTOR_DST_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
    VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
    VK_BLEND_FACTOR_CONSTANT_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
    VK_BLEND_FACTOR_SRC1_COLOR,
    VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
    VK_BLEND_FACTOR_SRC1_ALPHA,
    VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
};

// The order differs from Vulkan's here too: value 2 selects SET, while subtracting one would give
// 1, which is AND.
constexpr std::array<VkLogicOp, 16> LogicOpTable = {
    VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,       VK_LOGIC_OP_COPY_INVERTED,
    VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_AND,        VK_LOGIC_OP_NAND,
    VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,        VK_LOGIC_OP_EQUIVALENT,
    VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE, VK_LOGIC_OP_OR_INVERTED,
};

// Value - 1 when the value lies in [1, count], else the marker.
template <typename T> T minusOne(uint32_t value, uint32_t count) {
    // Suits only Vulkan enums that start at 0, have no gaps and run in the interface's order. With
    // a count of 8, value 8 becomes 7 and value 9 becomes the marker. Testing for 0 first matters,
    // since the unsigned subtraction would wrap.
    return (value >= 1 && value <= count) ? static_cast<T>(value - 1) : outOfRange<T>();
}

} // namespace

VkFormat toVulkanFormat(RenderFormat format) {
    // The lower bound keeps format 0 from reading in front of the table. Several numbers share one
    // result, for example 31 and 34 both give R32_SFLOAT, so a Vulkan format cannot be turned back
    // into its interface number.
    if (format >= 1 && format <= FormatTable.size()) {
        return FormatTable[format - 1];
    }
    // Reserved formats 17 and 18 yield the same value from the table, so UNDEFINED does not tell a
    // reserved number from an invalid one.
    return VK_FORMAT_UNDEFINED;
}

VkImageType toVulkanImageType(RenderTextureDimension dimension) {
    return minusOne<VkImageType>(dimension, 3);
}

// The layer count picks between the plain and the array type: a 2D view of 1 layer is 2D, of 4
// layers 2D_ARRAY. The count is ignored for 3D, which has no array form in Vulkan.
VkImageViewType toVulkanImageViewType(RenderTextureViewDimension dimension, uint32_t layerCount) {
    switch (dimension) {
    case RenderTextureViewDimension_TEXTURE_1D:
        return layerCount > 1 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case RenderTextureViewDimension_TEXTURE_2D:
        return layerCount > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    case RenderTextureViewDimension_TEXTURE_3D:
        return VK_IMAGE_VIEW_TYPE_3D;
    case RenderTextureViewDimension_TEXTURE_CUBE:
        // One cube takes six layers, so only a larger count makes an array: 6 gives CUBE, 12 gives
        // CUBE_ARRAY.
        return layerCount > 6 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
    default:
        return outOfRange<VkImageViewType>();
    }
}

// Picks the type for a view over a whole texture. A texture dimension cannot say cube, so a 2D
// texture with six layers gets a 2D_ARRAY view here.
VkImageViewType toVulkanFullImageViewType(RenderTextureDimension dimension, uint32_t layerCount) {
    // The texture dimensions 1 to 3 share their numbers with the view dimensions.
    if (dimension >= RenderTextureDimension_TEXTURE_1D && dimension <= RenderTextureDimension_TEXTURE_3D) {
        return toVulkanImageViewType(static_cast<RenderTextureViewDimension>(dimension), layerCount);
    }
    return outOfRange<VkImageViewType>();
}

VkImageTiling toVulkanImageTiling(RenderTextureArrangement arrangement) {
    switch (arrangement) {
    case RenderTextureArrangement_UNKNOWN:
        // An unspecified arrangement leaves the memory layout to the driver; only an explicit
        // row-major request gives linear tiling.
        return VK_IMAGE_TILING_OPTIMAL;
    case RenderTextureArrangement_ROW_MAJOR:
        return VK_IMAGE_TILING_LINEAR;
    default:
        return outOfRange<VkImageTiling>();
    }
}

VkImageLayout toVulkanImageLayout(RenderTextureLayout layout) {
    if (layout >= 1 && layout <= LayoutTable.size()) {
        return LayoutTable[layout - 1];
    }
    // Layout 0 and numbers past the table end here. Vulkan accepts UNDEFINED as the old layout of
    // a transition, where it permits the contents to be discarded, but not as the new one.
    return VK_IMAGE_LAYOUT_UNDEFINED;
}

VkComponentSwizzle toVulkanComponentSwizzle(RenderSwizzle swizzle) {
    // 1 to 6 equal the Vulkan values (zero, one, r, g, b, a).
    if (swizzle >= RenderSwizzle_ZERO && swizzle <= RenderSwizzle_A) {
        return static_cast<VkComponentSwizzle>(swizzle);
    }
    // Identity passes each channel through unchanged, so a mapping left at 0 does not alter what
    // is sampled.
    return VK_COMPONENT_SWIZZLE_IDENTITY;
}

VkComponentMapping toVulkanComponentMapping(const RenderComponentMapping& mapping) {
    return {toVulkanComponentSwizzle(mapping.r), toVulkanComponentSwizzle(mapping.g),
            toVulkanComponentSwizzle(mapping.b), toVulkanComponentSwizzle(mapping.a)};
}

// Each flag adds its bits independently, so combinations accumulate. STORAGE with FORMATTED gives
// storage buffer, storage texel buffer and uniform texel buffer usage.
VkBufferUsageFlags toVulkanBufferUsage(RenderBufferFlags flags, bool bufferDeviceAddress) {
    VkBufferUsageFlags usage = 0;
    if (flags & RenderBufferFlag_VERTEX) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (flags & RenderBufferFlag_INDEX) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (flags & RenderBufferFlag_STORAGE) {
        usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        // Writable texel access needs both flags; FORMATTED without STORAGE gets only the uniform
        // texel bit below.
        if (flags & RenderBufferFlag_FORMATTED) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag_CONSTANT) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (flags & RenderBufferFlag_FORMATTED) usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    if (flags & RenderBufferFlag_ACCELERATION_STRUCTURE)
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    if (flags & RenderBufferFlag_ACCELERATION_STRUCTURE_INPUT) {
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    }
    // Vulkan has no usage bit of its own for scratch memory and requires storage buffer usage for
    // it.
    if (flags & RenderBufferFlag_ACCELERATION_STRUCTURE_SCRATCH) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & RenderBufferFlag_SHADER_BINDING_TABLE) usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;

    constexpr RenderBufferFlags addressed =
        RenderBufferFlag_CONSTANT | RenderBufferFlag_ACCELERATION_STRUCTURE |
        RenderBufferFlag_ACCELERATION_STRUCTURE_INPUT | RenderBufferFlag_ACCELERATION_STRUCTURE_SCRATCH |
        RenderBufferFlag_SHADER_BINDING_TABLE;
    // One matching flag is enough, but the caller must also report the feature, because Vulkan
    // forbids this bit on devices where buffer addresses are not enabled. STORAGE alone does not
    // request an address.
    if ((flags & addressed) && bufferDeviceAddress) {
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }
    return usage;
}

VkImageUsageFlags toVulkanImageUsage(RenderTextureFlags flags) {
    // Copying and sampling are allowed for every texture whatever its flags; the flags only add
    // further uses.
    VkImageUsageFlags usage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (flags & RenderTextureFlag_RENDER_TARGET) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (flags & RenderTextureFlag_DEPTH_TARGET) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (flags & RenderTextureFlag_STORAGE) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    return usage;
}

// For example, 0x5 (vertex and pixel) becomes 0x1 | 0x10 = 0x11, and 0x10 (ray generation) becomes
// 0x100. Bits outside the masks are dropped without an error.
VkShaderStageFlags toVulkanShaderStageFlags(RenderShaderStageFlags flags) {
    // vertex stays; geometry, pixel and compute move up two places; the ray-tracing stages
    // (ray generation to miss, and callable) move up four; bit 0x100 has no stage.
    return (flags & 0x1u) | ((flags & 0xEu) << 2) | ((flags & 0xF0u) << 4) | ((flags & 0x200u) << 4);
}

VkDescriptorType toVulkanDescriptorType(RenderDescriptorRangeType type) {
    if (type >= 1 && type <= DescriptorTypeTable.size()) {
        return DescriptorTypeTable[type - 1];
    }
    return outOfRange<VkDescriptorType>();
}

VkFilter toVulkanFilter(RenderFilter filter) {
    return minusOne<VkFilter>(filter, 2);
}

// Takes the same interface enum as toVulkanFilter, but Vulkan has a separate type for blending
// between mip levels. Both number nearest 0 and linear 1.
VkSamplerMipmapMode toVulkanMipmapMode(RenderFilter filter) {
    return minusOne<VkSamplerMipmapMode>(filter, 2);
}

VkSamplerAddressMode toVulkanAddressMode(RenderTextureAddressMode mode) {
    return minusOne<VkSamplerAddressMode>(mode, 5);
}

VkCompareOp toVulkanCompareOp(RenderComparisonFunction function) {
    return minusOne<VkCompareOp>(function, 8);
}

VkBorderColor toVulkanBorderColor(RenderBorderColor color) {
    if (color >= 1 && color <= 3) {
        // Vulkan alternates float and integer variants of each colour, so doubling lands on the
        // float ones: 1, 2 and 3 become 0 (transparent black), 2 (opaque black) and 4 (opaque
        // white).
        return static_cast<VkBorderColor>(2 * color - 2);
    }
    return outOfRange<VkBorderColor>();
}

VkBlendFactor toVulkanBlendFactor(RenderBlend blend) {
    if (blend >= 1 && blend <= BlendTable.size()) {
        return BlendTable[blend - 1];
    }
    return outOfRange<VkBlendFactor>();
}

VkBlendOp toVulkanBlendOp(RenderBlendOperation operation) {
    return minusOne<VkBlendOp>(operation, 5);
}

VkLogicOp toVulkanLogicOp(RenderLogicOperation operation) {
    if (operation >= 1 && operation <= LogicOpTable.size()) {
        return LogicOpTable[operation - 1];
    }
    return outOfRange<VkLogicOp>();
}

VkStencilOp toVulkanStencilOp(RenderStencilOp operation) {
    return minusOne<VkStencilOp>(operation, 8);
}

VkPrimitiveTopology toVulkanPrimitiveTopology(RenderPrimitiveTopology topology) {
    return minusOne<VkPrimitiveTopology>(topology, 6);
}

// Vulkan's base rules allow primitive restart for strips but not for list topologies, so the
// restart switch has to depend on this test.
bool isPrimitiveRestartTopology(RenderPrimitiveTopology topology) {
    return topology == RenderPrimitiveTopology_LINE_STRIP ||
           topology == RenderPrimitiveTopology_TRIANGLE_STRIP;
}

// The flag values 0 to 2 (none, front, back) happen to be consecutive, which lets minusOne serve a
// bit mask. Culling both faces at once cannot be reached.
VkCullModeFlags toVulkanCullMode(RenderCullMode mode) {
    return minusOne<VkCullModeFlags>(mode, 3);
}

VkFrontFace toVulkanFrontFace(RenderFrontFace face) {
    return face == RenderFrontFace_COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE
                                                     : VK_FRONT_FACE_CLOCKWISE;
}

VkVertexInputRate toVulkanInputRate(RenderInputSlotClassification classification) {
    return minusOne<VkVertexInputRate>(classification, 2);
}

VkAccelerationStructureTypeKHR toVulkanAccelerationStructureType(RenderAccelerationStructureType type) {
    switch (type) {
    case RenderAccelerationStructureType_TOP_LEVEL:
        return VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    case RenderAccelerationStructureType_BOTTOM_LEVEL:
        return VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    default:
        return outOfRange<VkAccelerationStructureTypeKHR>();
    }
}

VkIndexType toVulkanIndexType(RenderFormat format) {
    switch (format) {
    case RenderFormat_R32_UINT:
        return VK_INDEX_TYPE_UINT32;
    case RenderFormat_R16_UINT:
        return VK_INDEX_TYPE_UINT16;
    case RenderFormat_R8_UINT:
        // 8-bit indices depend on an optional device feature that is not checked here.
        return VK_INDEX_TYPE_UINT8_EXT;
    default:
        return outOfRange<VkIndexType>();
    }
}

// Covers the formats that the table above maps to depth formats. R32 typeless (31) is not among
// them, as it translates to a colour format.
bool isDepthFormat(RenderFormat format) {
    return format == RenderFormat_D32_FLOAT || format == RenderFormat_D32_FLOAT_S8_UINT ||
           format == RenderFormat_D16_UNORM;
}

// Widens the coarse stage groups into a Vulkan mask. The two switches must reflect what the device
// has enabled, since Vulkan rejects stage bits of disabled features. No group gives 0.
VkPipelineStageFlags toVulkanPipelineStages(RenderBarrierStages stages, bool geometryShader,
                                            bool raytracing) {
    VkPipelineStageFlags mask = 0;
    if (stages & RenderBarrierStage_GRAPHICS) {
        // Indirect argument reads and both depth test stages belong to the group, so a graphics
        // barrier also covers draw arguments and depth writes.
        mask |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        if (geometryShader) mask |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
    }
    if (stages & RenderBarrierStage_COMPUTE) {
        mask |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        // Ray tracing has no group of its own: tracing and acceleration structure builds are
        // synchronised as compute work.
        if (raytracing) {
            mask |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR |
                    VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
        }
    }
    if (stages & RenderBarrierStage_COPY) {
        // The host stage is included so that CPU access to mapped memory is covered together with
        // copies.
        mask |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    }
    return mask;
}

} // namespace varnel
