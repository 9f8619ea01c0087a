/*
 * Checks the functions that turn the renderer's own enumerations and flag words into Vulkan's,
 * without creating a device. Most tests walk a table of raw numbers cast to the renderer's type,
 * so that values just outside a range are covered as well as valid ones. What such a value becomes
 * depends on the function: some return VulkanOutOfRange, others UNDEFINED, IDENTITY or no flag
 * bits. The tests share no state and can run in any order. The assertions at the end are evaluated
 * at compile time and pin the layout of several description records.
 */
#include <gtest/gtest.h>

#include "varnel/vulkan_translate.h"

using namespace varnel;

namespace {

TEST(VulkanTranslate, FormatsAtTheEdgesOfTheTable) {
    // Different renderer formats may share one Vulkan format: 1 and 2 give the same result, as do
    // 19 and 20, so the translation cannot be reversed. 17 and 18 are gaps inside the range, and
    // 75 lies just past its end; these give VK_FORMAT_UNDEFINED.
    const struct {
        uint32_t format;
        VkFormat expected;
    } cases[] = {
        {0, VK_FORMAT_UNDEFINED},
        {1, VK_FORMAT_R32G32B32A32_SFLOAT},
        {2, VK_FORMAT_R32G32B32A32_SFLOAT},
        {11, VK_FORMAT_R16G16B16A16_UNORM}, // colour targets
        {16, VK_FORMAT_R32G32_SFLOAT},      // UI vertex position
        {17, VK_FORMAT_UNDEFINED},
        {18, VK_FORMAT_UNDEFINED},
        {19, VK_FORMAT_R8G8B8A8_UNORM},
        {20, VK_FORMAT_R8G8B8A8_UNORM},
        {24, VK_FORMAT_B8G8R8A8_UNORM}, // swap chain
        {31, VK_FORMAT_R32_SFLOAT},
        {32, VK_FORMAT_D32_SFLOAT},
        {33, VK_FORMAT_D32_SFLOAT_S8_UINT},
        {34, VK_FORMAT_R32_SFLOAT},
        {44, VK_FORMAT_D16_UNORM},
        {53, VK_FORMAT_R8_SINT},
        {54, VK_FORMAT_BC1_RGBA_UNORM_BLOCK},
        {56, VK_FORMAT_BC1_RGBA_SRGB_BLOCK},
        {65, VK_FORMAT_BC4_SNORM_BLOCK},
        {71, VK_FORMAT_BC6H_SFLOAT_BLOCK},
        {73, VK_FORMAT_BC7_UNORM_BLOCK},
        {74, VK_FORMAT_BC7_SRGB_BLOCK},
        {75, VK_FORMAT_UNDEFINED},
        {0xFFFFFFFFu, VK_FORMAT_UNDEFINED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toVulkanFormat(static_cast<RenderFormat>(c.format)), c.expected) << "format " << c.format;
    }
}

TEST(VulkanTranslate, OnlyFormat33HasStencilAndBlockFormatsAreTheCompressedRange) {
    for (uint32_t format = 0; format <= RenderFormat_COUNT; format++) {
        const VkFormat vk = toVulkanFormat(static_cast<RenderFormat>(format));
        const bool stencil = vk == VK_FORMAT_D32_SFLOAT_S8_UINT || vk == VK_FORMAT_D24_UNORM_S8_UINT ||
                             vk == VK_FORMAT_D16_UNORM_S8_UINT || vk == VK_FORMAT_S8_UINT;
        EXPECT_EQ(stencil, format == RenderFormat_D32_FLOAT_S8_UINT) << "format " << format;
        // Vulkan numbers the BC formats consecutively from BC1_RGB_UNORM to BC7_SRGB, which makes
        // a range test enough. A format newly translated into this range must also be accepted by
        // isBlockCompressedFormat, and the reverse.
        const bool compressed = vk >= VK_FORMAT_BC1_RGB_UNORM_BLOCK && vk <= VK_FORMAT_BC7_SRGB_BLOCK;
        EXPECT_EQ(compressed, isBlockCompressedFormat(format)) << "format " << format;
        EXPECT_EQ(isDepthFormat(static_cast<RenderFormat>(format)), vk == VK_FORMAT_D32_SFLOAT ||
                                                                        vk == VK_FORMAT_D32_SFLOAT_S8_UINT ||
                                                                        vk == VK_FORMAT_D16_UNORM)
            << "format " << format;
    }
}

TEST(VulkanTranslate, ViewTypesFollowDimensionAndLayerCount) {
    // The layer count chooses between plain and array views, with a different threshold for cubes:
    // 6 layers make one cube, while 12 make two and need the array type. A 3D view ignores the
    // count, as 4 layers still give plain 3D. Dimensions 0 and 5 lie just outside the range.
    const struct {
        uint32_t dimension;
        uint32_t layers;
        VkImageViewType expected;
    } cases[] = {
        {1, 1, VK_IMAGE_VIEW_TYPE_1D},
        {1, 2, VK_IMAGE_VIEW_TYPE_1D_ARRAY},
        {2, 1, VK_IMAGE_VIEW_TYPE_2D},
        {2, 6, VK_IMAGE_VIEW_TYPE_2D_ARRAY},
        {3, 4, VK_IMAGE_VIEW_TYPE_3D},
        {4, 6, VK_IMAGE_VIEW_TYPE_CUBE},
        {4, 12, VK_IMAGE_VIEW_TYPE_CUBE_ARRAY},
        {0, 1, static_cast<VkImageViewType>(VulkanOutOfRange)},
        {5, 1, static_cast<VkImageViewType>(VulkanOutOfRange)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toVulkanImageViewType(static_cast<RenderTextureViewDimension>(c.dimension), c.layers),
                  c.expected)
            << "dimension " << c.dimension << " layers " << c.layers;
    }
    // A texture's full view never becomes a cube view, even with 6 layers.
    EXPECT_EQ(toVulkanFullImageViewType(RenderTextureDimension_TEXTURE_2D, 6), VK_IMAGE_VIEW_TYPE_2D_ARRAY);
    EXPECT_EQ(toVulkanFullImageViewType(RenderTextureDimension_TEXTURE_3D, 1), VK_IMAGE_VIEW_TYPE_3D);
    EXPECT_EQ(toVulkanImageType(RenderTextureDimension_TEXTURE_1D), VK_IMAGE_TYPE_1D);
    EXPECT_EQ(toVulkanImageType(RenderTextureDimension_TEXTURE_3D), VK_IMAGE_TYPE_3D);
    EXPECT_EQ(toVulkanImageType(RenderTextureDimension_UNKNOWN), static_cast<VkImageType>(VulkanOutOfRange));
}

TEST(VulkanTranslate, SwizzlesOutsideOneToSixBecomeIdentity) {
    // The accepted numbers 1 to 6 equal Vulkan's own values for ZERO to A. 0 and 7 are the
    // neighbours of that range, and 255 is the largest uint8_t.
    const struct {
        uint8_t swizzle;
        VkComponentSwizzle expected;
    } cases[] = {
        {0, VK_COMPONENT_SWIZZLE_IDENTITY},   {1, VK_COMPONENT_SWIZZLE_ZERO},
        {2, VK_COMPONENT_SWIZZLE_ONE},        {3, VK_COMPONENT_SWIZZLE_R},
        {6, VK_COMPONENT_SWIZZLE_A},          {7, VK_COMPONENT_SWIZZLE_IDENTITY},
        {255, VK_COMPONENT_SWIZZLE_IDENTITY},
    };
    for (const auto& c : cases) {
        // The cast to int makes the message print a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(toVulkanComponentSwizzle(static_cast<RenderSwizzle>(c.swizzle)), c.expected)
            << "swizzle " << int(c.swizzle);
    }
}

TEST(VulkanTranslate, ShaderStageBits) {
    // Each bit has to be translated on its own because the two layouts differ: 0x2 is geometry
    // here, but Vulkan's geometry bit is 0x8. 0x100 and the bits in 0xFC00 have no stage and are
    // dropped, so 0x3FF has ten bits set but yields nine stages.
    const struct {
        uint32_t flags;
        VkShaderStageFlags expected;
    } cases[] = {
        {0x1, VK_SHADER_STAGE_VERTEX_BIT},
        {0x2, VK_SHADER_STAGE_GEOMETRY_BIT},
        {0x4, VK_SHADER_STAGE_FRAGMENT_BIT},
        {0x8, VK_SHADER_STAGE_COMPUTE_BIT},
        {0x10, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
        {0x20, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
        {0x40, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
        {0x80, VK_SHADER_STAGE_MISS_BIT_KHR},
        {0x100, 0},
        {0x200, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
        {0xFC00, 0},
        {0x1 | 0x4, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT},
        {0x3FF, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT | VK_SHADER_STAGE_FRAGMENT_BIT |
                    VK_SHADER_STAGE_COMPUTE_BIT | VK_SHADER_STAGE_RAYGEN_BIT_KHR |
                    VK_SHADER_STAGE_ANY_HIT_BIT_KHR | VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR |
                    VK_SHADER_STAGE_MISS_BIT_KHR | VK_SHADER_STAGE_CALLABLE_BIT_KHR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toVulkanShaderStageFlags(c.flags), c.expected) << std::hex << "flags 0x" << c.flags;
    }
}

TEST(VulkanTranslate, BufferUsage) {
    // The usages do not simply add up. 0x4 alone gives a storage buffer and 0x10 alone a uniform
    // texel buffer, but together, as 0x14, they also give a storage texel buffer. With
    // deviceAddress set, the address bit appears for 0x8, 0x80 and 0x100 and stays out for 0x3,
    // 0x4 and 0x14.
    const struct {
        uint32_t flags;
        bool deviceAddress;
        VkBufferUsageFlags expected;
    } cases[] = {
        {0x14, true,
         VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT |
             VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT},
        {0x10, false, VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT},
        {0x3, true, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT},
        // Constant buffers carry device addresses only when the device has them.
        {0x8, false, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT},
        {0x8, true, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {0x80, true, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {0x100, true,
         VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR | VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT},
        {0x60, false,
         VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR |
             VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR},
        {0x4, true, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toVulkanBufferUsage(c.flags, c.deviceAddress), c.expected)
            << std::hex << "flags 0x" << c.flags << " address " << c.deviceAddress;
    }
    // Both images get transfer source, transfer destination and sampled usage. Storage usage comes
    // from the STORAGE flag; UNORDERED_ACCESS_VIEW and CUBE add no usage bit.
    EXPECT_EQ(toVulkanImageUsage(RenderTextureFlag_UNORDERED_ACCESS_VIEW | RenderTextureFlag_CUBE),
              VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT);
    EXPECT_EQ(toVulkanImageUsage(RenderTextureFlag_DEPTH_TARGET | RenderTextureFlag_STORAGE),
              VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                  VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_STORAGE_BIT);
}

TEST(VulkanTranslate, DescriptorTypes) {
    // Types 7 and 10 share the storage buffer type. 0 is worth testing because Vulkan's own 0 is a
    // valid type, the sampler, so an unset range type must come back as VulkanOutOfRange and not
    // pass for one.
    const struct {
        uint32_t type;
        VkDescriptorType expected;
    } cases[] = {
        {0, static_cast<VkDescriptorType>(VulkanOutOfRange)},
        {1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER},
        {2, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
        {3, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER},
        {4, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE},
        {5, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE},
        {6, VK_DESCRIPTOR_TYPE_SAMPLER},
        {7, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {10, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER},
        {11, VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR},
        {12, static_cast<VkDescriptorType>(VulkanOutOfRange)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toVulkanDescriptorType(static_cast<RenderDescriptorRangeType>(c.type)), c.expected)
            << "range type " << c.type;
    }
}

// The "value minus one" enumerations and their edges, checked against Vulkan's names.
TEST(VulkanTranslate, SamplerAndPipelineStateEnumerations) {
    // Vulkan's floating-point border colours are 0, 2 and 4, with the integer variants between
    // them, so consecutive numbers cannot be translated here by subtracting one.
    EXPECT_EQ(toVulkanBorderColor(RenderBorderColor_TRANSPARENT_BLACK),
              VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK);
    EXPECT_EQ(toVulkanBorderColor(RenderBorderColor_OPAQUE_BLACK), VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK);
    EXPECT_EQ(toVulkanBorderColor(RenderBorderColor_OPAQUE_WHITE), VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE);
    EXPECT_EQ(toVulkanBorderColor(static_cast<RenderBorderColor>(4)),
              static_cast<VkBorderColor>(VulkanOutOfRange));

    EXPECT_EQ(toVulkanFilter(RenderFilter_NEAREST), VK_FILTER_NEAREST);
    EXPECT_EQ(toVulkanMipmapMode(RenderFilter_LINEAR), VK_SAMPLER_MIPMAP_MODE_LINEAR);
    EXPECT_EQ(toVulkanFilter(RenderFilter_UNKNOWN), static_cast<VkFilter>(VulkanOutOfRange));
    EXPECT_EQ(toVulkanAddressMode(RenderTextureAddressMode_MIRROR_ONCE),
              VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE);
    EXPECT_EQ(toVulkanAddressMode(static_cast<RenderTextureAddressMode>(6)),
              static_cast<VkSamplerAddressMode>(VulkanOutOfRange));
    // NEVER and ALWAYS are the first and last of Vulkan's eight comparison operators, 0 and 7, so
    // the pair shows up a shift by one at either end.
    EXPECT_EQ(toVulkanCompareOp(RenderComparisonFunction_NEVER), VK_COMPARE_OP_NEVER);
    EXPECT_EQ(toVulkanCompareOp(RenderComparisonFunction_ALWAYS), VK_COMPARE_OP_ALWAYS);
    EXPECT_EQ(toVulkanCompareOp(static_cast<RenderComparisonFunction>(9)),
              static_cast<VkCompareOp>(VulkanOutOfRange));

    EXPECT_EQ(toVulkanBlendFactor(RenderBlend_INV_DEST_COLOR), VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR);
    EXPECT_EQ(toVulkanBlendFactor(RenderBlend_SRC_ALPHA_SAT), VK_BLEND_FACTOR_SRC_ALPHA_SATURATE);
    EXPECT_EQ(toVulkanBlendFactor(RenderBlend_BLEND_FACTOR), VK_BLEND_FACTOR_CONSTANT_COLOR);
    EXPECT_EQ(toVulkanBlendFactor(RenderBlend_INV_SRC1_ALPHA), VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA);
    EXPECT_EQ(toVulkanBlendFactor(static_cast<RenderBlend>(18)),
              static_cast<VkBlendFactor>(VulkanOutOfRange));
    EXPECT_EQ(toVulkanBlendOp(RenderBlendOperation_MAX), VK_BLEND_OP_MAX);

    // CLEAR and SET are the ends of Vulkan's list, 0 and 15. The three operations from the middle
    // matter because a list in a different order could agree at both ends and still differ between
    // them.
    EXPECT_EQ(toVulkanLogicOp(RenderLogicOperation_CLEAR), VK_LOGIC_OP_CLEAR);
    EXPECT_EQ(toVulkanLogicOp(RenderLogicOperation_SET), VK_LOGIC_OP_SET);
    EXPECT_EQ(toVulkanLogicOp(RenderLogicOperation_NOOP), VK_LOGIC_OP_NO_OP);
    EXPECT_EQ(toVulkanLogicOp(RenderLogicOperation_EQUIV), VK_LOGIC_OP_EQUIVALENT);
    EXPECT_EQ(toVulkanLogicOp(RenderLogicOperation_OR_INVERTED), VK_LOGIC_OP_OR_INVERTED);
    EXPECT_EQ(toVulkanStencilOp(RenderStencilOp_DECREMENT_AND_WRAP), VK_STENCIL_OP_DECREMENT_AND_WRAP);
    EXPECT_EQ(toVulkanStencilOp(RenderStencilOp_UNKNOWN), static_cast<VkStencilOp>(VulkanOutOfRange));

    EXPECT_EQ(toVulkanCullMode(RenderCullMode_NONE), VkCullModeFlags(VK_CULL_MODE_NONE));
    EXPECT_EQ(toVulkanCullMode(RenderCullMode_BACK), VkCullModeFlags(VK_CULL_MODE_BACK_BIT));
    EXPECT_EQ(toVulkanFrontFace(RenderFrontFace_COUNTER_CLOCKWISE), VK_FRONT_FACE_COUNTER_CLOCKWISE);
    // Front face has no out-of-range answer for UNKNOWN: it falls back to clockwise.
    EXPECT_EQ(toVulkanFrontFace(RenderFrontFace_UNKNOWN), VK_FRONT_FACE_CLOCKWISE);
    EXPECT_EQ(toVulkanInputRate(RenderInputSlotClassification_PER_INSTANCE_DATA),
              VK_VERTEX_INPUT_RATE_INSTANCE);
    EXPECT_EQ(toVulkanAccelerationStructureType(RenderAccelerationStructureType_BOTTOM_LEVEL),
              VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR);
    EXPECT_EQ(toVulkanAccelerationStructureType(static_cast<RenderAccelerationStructureType>(3)),
              static_cast<VkAccelerationStructureTypeKHR>(VulkanOutOfRange));
    // The index type is derived from a general format. R32_FLOAT cannot hold indices and gives
    // VulkanOutOfRange, so a caller has to pass a suitable unsigned integer format.
    EXPECT_EQ(toVulkanIndexType(RenderFormat_R16_UINT), VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(toVulkanIndexType(RenderFormat_R8_UINT), VK_INDEX_TYPE_UINT8_EXT);
    EXPECT_EQ(toVulkanIndexType(RenderFormat_R32_FLOAT), static_cast<VkIndexType>(VulkanOutOfRange));
    EXPECT_EQ(toVulkanImageTiling(RenderTextureArrangement_ROW_MAJOR), VK_IMAGE_TILING_LINEAR);
}

TEST(VulkanTranslate, TopologyAndPrimitiveRestart) {
    // Primitive restart is expected for the two strip topologies only. A triangle fan gives false,
    // and so does the out-of-range 7, so the predicate can be asked without checking the topology
    // first.
    const struct {
        uint32_t topology;
        VkPrimitiveTopology expected;
        bool restart;
    } cases[] = {
        {1, VK_PRIMITIVE_TOPOLOGY_POINT_LIST, false},
        {2, VK_PRIMITIVE_TOPOLOGY_LINE_LIST, false},
        {3, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP, true},
        {4, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false},
        {5, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, true},
        {6, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN, false},
        {7, static_cast<VkPrimitiveTopology>(VulkanOutOfRange), false},
    };
    for (const auto& c : cases) {
        const auto topology = static_cast<RenderPrimitiveTopology>(c.topology);
        EXPECT_EQ(toVulkanPrimitiveTopology(topology), c.expected) << "topology " << c.topology;
        EXPECT_EQ(isPrimitiveRestartTopology(topology), c.restart) << "topology " << c.topology;
    }
}

TEST(VulkanTranslate, TextureLayouts) {
    // Here an out-of-range number gives UNDEFINED and not VulkanOutOfRange: 11 behaves like 0.
    // That matters in a barrier, because Vulkan may discard an image's contents when the old
    // layout is UNDEFINED.
    const struct {
        uint32_t layout;
        VkImageLayout expected;
    } cases[] = {
        {0, VK_IMAGE_LAYOUT_UNDEFINED},
        {1, VK_IMAGE_LAYOUT_GENERAL},
        {2, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
        {5, VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL},
        {8, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL},
        {9, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
        {10, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR},
        {11, VK_IMAGE_LAYOUT_UNDEFINED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(toVulkanImageLayout(static_cast<RenderTextureLayout>(c.layout)), c.expected)
            << "layout " << c.layout;
    }
}

TEST(VulkanTranslate, BarrierStageMasks) {
    // The two booleans switch optional stages on. The first adds 0x40 to the graphics mask, 0x78E
    // | 0x40 = 0x7CE, and leaves compute alone; the second adds 0x2200000 to compute. COPY and
    // NONE give the same mask even with both set.
    EXPECT_EQ(toVulkanPipelineStages(RenderBarrierStage_GRAPHICS, false, false), 0x78Eu);
    EXPECT_EQ(toVulkanPipelineStages(RenderBarrierStage_GRAPHICS, true, false), 0x78Eu | 0x40u);
    EXPECT_EQ(toVulkanPipelineStages(RenderBarrierStage_COMPUTE, true, false), 0x800u);
    EXPECT_EQ(toVulkanPipelineStages(RenderBarrierStage_COMPUTE, false, true), 0x800u | 0x2200000u);
    EXPECT_EQ(toVulkanPipelineStages(RenderBarrierStage_COPY, true, true), 0x5000u);
    EXPECT_EQ(toVulkanPipelineStages(RenderBarrierStage_NONE, true, true), 0u);
}

} // namespace

// Records whose byte layout other code relies on (descriptions built in arrays and handed
// through unchanged).
static_assert(sizeof(varnel::RenderSpecConstant) == 8);
// These checks stop the build when a change alters a record's size. They cannot notice two fields
// of equal size being swapped, so the field order has to be kept by hand.
static_assert(sizeof(varnel::RenderInputSlot) == 12);
static_assert(sizeof(varnel::RenderPushConstantRange) == 20);
static_assert(sizeof(varnel::RenderBlendDesc) == 32);
static_assert(sizeof(varnel::RenderInputElement) == 32);
static_assert(sizeof(varnel::RenderRaytracingPipelineLibrarySymbol) == 40);
// An offset is checked here instead of a size: whatever precedes sampleLocationsEnabled, padding
// included, must take exactly 36 bytes, while this line says nothing about the fields after it.
static_assert(offsetof(varnel::RenderMultisampling, sampleLocationsEnabled) == 36);
static_assert(sizeof(varnel::RenderStencilFaceDesc) == 16);
