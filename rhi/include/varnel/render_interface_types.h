// Enumerations and plain records of the render hardware interface.
//
// Every enumeration is stored and passed as a 32-bit word; most are numbered from 1 so
// that 0 means "not set". The Vulkan back end translates them when it creates objects
// (see vulkan_translate.h); records only ever hold the interface's own values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Declared and not included, as a pointer is enough here; users of this header need no SDL
// headers.
struct SDL_Window;

namespace varnel {

// The records below only point to these classes. render_interface.h includes this header, so
// including it here would make a cycle.
class RenderBuffer;
class RenderTexture;
class RenderTextureView;
class RenderSampler;
class RenderShader;
class RenderPipelineLayout;
class RenderAccelerationStructure;

// The window a swap chain presents to.
using RenderWindow = SDL_Window*;

// ---------------------------------------------------------------------------------------
// Enumerations shared by every object.

// Also the type of a command queue.
enum RenderCommandListType : uint32_t {
    RenderCommandListType_UNKNOWN = 0,
    RenderCommandListType_DIRECT = 1,  // graphics, compute and copy
    RenderCommandListType_COMPUTE = 2, // compute and copy
    RenderCommandListType_COPY = 3,
};

// States a texture is moved between by RenderCommandList::barriers; descriptor writes name one
// too.
enum RenderTextureLayout : uint32_t {
    RenderTextureLayout_UNKNOWN = 0,
    RenderTextureLayout_GENERAL = 1,
    RenderTextureLayout_SHADER_READ = 2,
    RenderTextureLayout_COLOR_WRITE = 3,
    RenderTextureLayout_DEPTH_WRITE = 4,
    // Goes with a framebuffer whose depthAttachmentReadOnly is set, where depth is tested but not
    // written.
    RenderTextureLayout_DEPTH_READ = 5,
    RenderTextureLayout_COPY_SOURCE = 6,
    RenderTextureLayout_COPY_DEST = 7,
    RenderTextureLayout_RESOLVE_SOURCE = 8,
    RenderTextureLayout_RESOLVE_DEST = 9,
    RenderTextureLayout_PRESENT = 10,
};

// Bit set: the pipeline stages that last touched (or will next touch) a resource.
using RenderBarrierStages = uint32_t;
// Values combine with a bitwise or: GRAPHICS with COMPUTE gives 3.
enum RenderBarrierStage : uint32_t {
    RenderBarrierStage_NONE = 0,
    RenderBarrierStage_GRAPHICS = 1u << 0,
    RenderBarrierStage_COMPUTE = 1u << 1,
    RenderBarrierStage_COPY = 1u << 2,
};

// The numbers equal those of VkPhysicalDeviceType.
enum RenderDeviceType : uint32_t {
    RenderDeviceType_UNKNOWN = 0,
    RenderDeviceType_INTEGRATED = 1,
    RenderDeviceType_DISCRETE = 2,
    RenderDeviceType_VIRTUAL = 3,
    RenderDeviceType_CPU = 4,
};

enum RenderShaderFormat : uint32_t {
    RenderShaderFormat_UNKNOWN = 0,
    // Value 1 is not assigned, so the values do not run without a gap.
    RenderShaderFormat_SPIRV = 2,
};

// Tells which member of the union in RenderTextureCopyLocation is valid.
enum RenderTextureCopyType : uint32_t {
    RenderTextureCopyType_SUBRESOURCE = 1,
    RenderTextureCopyType_PLACED_FOOTPRINT = 2,
};

// Bit n set means 2^n samples (the Vulkan sample-count bits).
using RenderSampleCounts = uint32_t;

// Pixel, vertex and index formats. Pairs that differ only in being typeless share one
// Vulkan format. 17 and 18 are reserved and have no Vulkan translation.
enum RenderFormat : uint32_t {
    RenderFormat_UNKNOWN = 0,
    RenderFormat_R32G32B32A32_TYPELESS = 1,
    RenderFormat_R32G32B32A32_FLOAT = 2,
    RenderFormat_R32G32B32A32_UINT = 3,
    RenderFormat_R32G32B32A32_SINT = 4,
    RenderFormat_R32G32B32_TYPELESS = 5,
    RenderFormat_R32G32B32_FLOAT = 6,
    RenderFormat_R32G32B32_UINT = 7,
    RenderFormat_R32G32B32_SINT = 8,
    RenderFormat_R16G16B16A16_TYPELESS = 9,
    RenderFormat_R16G16B16A16_FLOAT = 10,
    RenderFormat_R16G16B16A16_UNORM = 11,
    RenderFormat_R16G16B16A16_UINT = 12,
    RenderFormat_R16G16B16A16_SNORM = 13,
    RenderFormat_R16G16B16A16_SINT = 14,
    RenderFormat_R32G32_TYPELESS = 15,
    RenderFormat_R32G32_FLOAT = 16,
    RenderFormat_RESERVED_17 = 17,
    RenderFormat_RESERVED_18 = 18,
    RenderFormat_R8G8B8A8_TYPELESS = 19,
    RenderFormat_R8G8B8A8_UNORM = 20,
    RenderFormat_R8G8B8A8_UINT = 21,
    RenderFormat_R8G8B8A8_SNORM = 22,
    RenderFormat_R8G8B8A8_SINT = 23,
    RenderFormat_B8G8R8A8_UNORM = 24,
    RenderFormat_R16G16_TYPELESS = 25,
    RenderFormat_R16G16_FLOAT = 26,
    RenderFormat_R16G16_UNORM = 27,
    RenderFormat_R16G16_UINT = 28,
    RenderFormat_R16G16_SNORM = 29,
    RenderFormat_R16G16_SINT = 30,
    RenderFormat_R32_TYPELESS = 31,
    RenderFormat_D32_FLOAT = 32,
    RenderFormat_D32_FLOAT_S8_UINT = 33, // the only format with a stencil part
    RenderFormat_R32_FLOAT = 34,
    RenderFormat_R32_UINT = 35,
    RenderFormat_R32_SINT = 36,
    RenderFormat_R8G8_TYPELESS = 37,
    RenderFormat_R8G8_UNORM = 38,
    RenderFormat_R8G8_UINT = 39,
    RenderFormat_R8G8_SNORM = 40,
    RenderFormat_R8G8_SINT = 41,
    RenderFormat_R16_TYPELESS = 42,
    RenderFormat_R16_FLOAT = 43,
    RenderFormat_D16_UNORM = 44,
    RenderFormat_R16_UNORM = 45,
    RenderFormat_R16_UINT = 46,
    RenderFormat_R16_SNORM = 47,
    RenderFormat_R16_SINT = 48,
    RenderFormat_R8_TYPELESS = 49,
    RenderFormat_R8_UNORM = 50,
    RenderFormat_R8_UINT = 51,
    RenderFormat_R8_SNORM = 52,
    RenderFormat_R8_SINT = 53,
    RenderFormat_BC1_TYPELESS = 54,
    RenderFormat_BC1_UNORM = 55,
    RenderFormat_BC1_UNORM_SRGB = 56,
    RenderFormat_BC2_TYPELESS = 57,
    RenderFormat_BC2_UNORM = 58,
    RenderFormat_BC2_UNORM_SRGB = 59,
    RenderFormat_BC3_TYPELESS = 60,
    RenderFormat_BC3_UNORM = 61,
    RenderFormat_BC3_UNORM_SRGB = 62,
    RenderFormat_BC4_TYPELESS = 63,
    RenderFormat_BC4_UNORM = 64,
    RenderFormat_BC4_SNORM = 65,
    RenderFormat_BC5_TYPELESS = 66,
    RenderFormat_BC5_UNORM = 67,
    RenderFormat_BC5_SNORM = 68,
    RenderFormat_BC6H_TYPELESS = 69,
    RenderFormat_BC6H_UF16 = 70,
    RenderFormat_BC6H_SF16 = 71,
    RenderFormat_BC7_TYPELESS = 72,
    RenderFormat_BC7_UNORM = 73,
    RenderFormat_BC7_UNORM_SRGB = 74,
};
// One more than the last value, 74, so a table of this length can be indexed by each format
// including UNKNOWN. Raise it when a format is added.
constexpr uint32_t RenderFormat_COUNT = 75;

// True for the block-compressed formats (BC1 to BC7).
constexpr bool isBlockCompressedFormat(uint32_t format) {
    // Works because 54 to 74 hold nothing but BC formats: 53 (R8_SINT) gives false and 54 gives
    // true. A format of another kind must not be numbered inside that span.
    return format >= RenderFormat_BC1_TYPELESS && format <= RenderFormat_BC7_UNORM_SRGB;
}

// Bytes of one texel, or of one 4 x 4 block of the block-compressed formats; 1 for values
// outside 1 to 74.
uint32_t RenderFormatSize(RenderFormat format);

// ---------------------------------------------------------------------------------------
// Enumerations of the resource descriptions.

enum RenderTextureDimension : uint32_t {
    RenderTextureDimension_UNKNOWN = 0,
    RenderTextureDimension_TEXTURE_1D = 1,
    RenderTextureDimension_TEXTURE_2D = 2,
    RenderTextureDimension_TEXTURE_3D = 3,
};

// The cube exists as a view dimension alone; the texture under it is a 2D one with
// RenderTextureFlag_CUBE.
enum RenderTextureViewDimension : uint32_t {
    RenderTextureViewDimension_UNKNOWN = 0,
    RenderTextureViewDimension_TEXTURE_1D = 1,
    RenderTextureViewDimension_TEXTURE_2D = 2,
    RenderTextureViewDimension_TEXTURE_3D = 3,
    RenderTextureViewDimension_TEXTURE_CUBE = 4,
};

enum RenderTextureArrangement : uint32_t {
    RenderTextureArrangement_UNKNOWN = 0, // optimal tiling
    RenderTextureArrangement_ROW_MAJOR = 1,
};

// Stored in one byte, unlike the other enumerations, so a RenderComponentMapping takes four bytes.
enum RenderSwizzle : uint8_t {
    // Zero keeps the channel as it is, so a zeroed mapping changes nothing.
    RenderSwizzle_IDENTITY = 0,
    RenderSwizzle_ZERO = 1,
    RenderSwizzle_ONE = 2,
    RenderSwizzle_R = 3,
    RenderSwizzle_G = 4,
    RenderSwizzle_B = 5,
    RenderSwizzle_A = 6,
};

using RenderBufferFlags = uint32_t;
// Or-ing two flags gives a plain integer in C++, which is why descriptions store RenderBufferFlags
// and not this type.
enum RenderBufferFlag : uint32_t {
    RenderBufferFlag_NONE = 0,
    RenderBufferFlag_VERTEX = 1u << 0,
    RenderBufferFlag_INDEX = 1u << 1,
    RenderBufferFlag_STORAGE = 1u << 2,
    RenderBufferFlag_CONSTANT = 1u << 3,
    RenderBufferFlag_FORMATTED = 1u << 4,
    // Three roles in a build: this one stores the finished structure, the next marks the data a
    // build reads, and the scratch flag marks its working memory.
    RenderBufferFlag_ACCELERATION_STRUCTURE = 1u << 5,
    RenderBufferFlag_ACCELERATION_STRUCTURE_INPUT = 1u << 6,
    RenderBufferFlag_ACCELERATION_STRUCTURE_SCRATCH = 1u << 7,
    RenderBufferFlag_SHADER_BINDING_TABLE = 1u << 8,
};

using RenderTextureFlags = uint32_t;
enum RenderTextureFlag : uint32_t {
    RenderTextureFlag_NONE = 0,
    RenderTextureFlag_RENDER_TARGET = 1u << 0,
    RenderTextureFlag_DEPTH_TARGET = 1u << 1,
    RenderTextureFlag_STORAGE = 1u << 2,
    RenderTextureFlag_UNORDERED_ACCESS_VIEW = 1u << 3, // no effect in the Vulkan back end
    // A cube takes six array layers, one for each face.
    RenderTextureFlag_CUBE = 1u << 4,
};

// The allocator's request functions switch on these numbers as plain integers, so the values here
// and the cases there must change together.
enum RenderHeapType : uint32_t {
    RenderHeapType_UNKNOWN = 0,
    RenderHeapType_DEFAULT = 1,
    RenderHeapType_UPLOAD = 2,
    RenderHeapType_READBACK = 3,
    // Needs memory that is both device-local and host-visible, which not every device offers; the
    // allocator fails the request instead of choosing slower memory.
    RenderHeapType_GPU_UPLOAD = 4,
};

using RenderShaderStageFlags = uint32_t;
// Bit set of the stages that can see a push-constant range.
enum RenderShaderStageFlag : uint32_t {
    RenderShaderStageFlag_NONE = 0,
    RenderShaderStageFlag_VERTEX = 1u << 0,
    RenderShaderStageFlag_GEOMETRY = 1u << 1,
    RenderShaderStageFlag_PIXEL = 1u << 2,
    RenderShaderStageFlag_COMPUTE = 1u << 3,
    RenderShaderStageFlag_RAYGEN = 1u << 4,
    RenderShaderStageFlag_ANY_HIT = 1u << 5,
    RenderShaderStageFlag_CLOSEST_HIT = 1u << 6,
    RenderShaderStageFlag_MISS = 1u << 7,
    RenderShaderStageFlag_RESERVED_8 = 1u << 8, // maps to no Vulkan stage
    RenderShaderStageFlag_CALLABLE = 1u << 9,
};

// Read-only and read-write forms are separate types because Vulkan uses different descriptor types
// for sampled and storage access to images and texel buffers.
enum RenderDescriptorRangeType : uint32_t {
    RenderDescriptorRangeType_UNKNOWN = 0,
    RenderDescriptorRangeType_CONSTANT_BUFFER = 1,
    RenderDescriptorRangeType_FORMATTED_BUFFER = 2,
    RenderDescriptorRangeType_READ_WRITE_FORMATTED_BUFFER = 3,
    RenderDescriptorRangeType_TEXTURE = 4,
    RenderDescriptorRangeType_READ_WRITE_TEXTURE = 5,
    RenderDescriptorRangeType_SAMPLER = 6,
    RenderDescriptorRangeType_STRUCTURED_BUFFER = 7,
    RenderDescriptorRangeType_READ_WRITE_STRUCTURED_BUFFER = 8,
    RenderDescriptorRangeType_BYTE_ADDRESS_BUFFER = 9,
    RenderDescriptorRangeType_READ_WRITE_BYTE_ADDRESS_BUFFER = 10,
    RenderDescriptorRangeType_ACCELERATION_STRUCTURE = 11,
};

// Also used for the step between mip levels (RenderSamplerDesc::mipmapMode).
enum RenderFilter : uint32_t {
    RenderFilter_UNKNOWN = 0,
    RenderFilter_NEAREST = 1,
    RenderFilter_LINEAR = 2,
};

enum RenderTextureAddressMode : uint32_t {
    RenderTextureAddressMode_UNKNOWN = 0,
    RenderTextureAddressMode_WRAP = 1,
    RenderTextureAddressMode_MIRROR = 2,
    RenderTextureAddressMode_CLAMP = 3,
    RenderTextureAddressMode_BORDER = 4,
    // Mirrors once around zero and then clamps; Vulkan needs the mirror-clamp-to-edge feature,
    // reported as samplerMirrorClampToEdge.
    RenderTextureAddressMode_MIRROR_ONCE = 5,
};

// The new value is on the left: LESS passes when the incoming value is below the stored one. The
// numbers are one above those of VkCompareOp, so a plain cast would give the wrong test.
enum RenderComparisonFunction : uint32_t {
    RenderComparisonFunction_UNKNOWN = 0,
    RenderComparisonFunction_NEVER = 1,
    RenderComparisonFunction_LESS = 2,
    RenderComparisonFunction_EQUAL = 3,
    RenderComparisonFunction_LESS_EQUAL = 4,
    RenderComparisonFunction_GREATER = 5,
    RenderComparisonFunction_NOT_EQUAL = 6,
    RenderComparisonFunction_GREATER_EQUAL = 7,
    RenderComparisonFunction_ALWAYS = 8,
};

enum RenderBorderColor : uint32_t {
    RenderBorderColor_UNKNOWN = 0,
    RenderBorderColor_TRANSPARENT_BLACK = 1,
    RenderBorderColor_OPAQUE_BLACK = 2,
    RenderBorderColor_OPAQUE_WHITE = 3,
};

// The order differs from VkBlendFactor, where the destination color factors come before the source
// alpha ones. Values must go through a translation; no constant offset fits.
enum RenderBlend : uint32_t {
    RenderBlend_UNKNOWN = 0,
    RenderBlend_ZERO = 1,
    RenderBlend_ONE = 2,
    RenderBlend_SRC_COLOR = 3,
    RenderBlend_INV_SRC_COLOR = 4,
    RenderBlend_SRC_ALPHA = 5,
    RenderBlend_INV_SRC_ALPHA = 6,
    RenderBlend_DEST_ALPHA = 7,
    RenderBlend_INV_DEST_ALPHA = 8,
    RenderBlend_DEST_COLOR = 9,
    RenderBlend_INV_DEST_COLOR = 10,
    RenderBlend_SRC_ALPHA_SAT = 11,
    RenderBlend_BLEND_FACTOR = 12,
    RenderBlend_INV_BLEND_FACTOR = 13,
    // The SRC1 factors use a second color output of the pixel shader and need Vulkan's dual-source
    // blending feature.
    RenderBlend_SRC1_COLOR = 14,
    RenderBlend_INV_SRC1_COLOR = 15,
    RenderBlend_SRC1_ALPHA = 16,
    RenderBlend_INV_SRC1_ALPHA = 17,
};

// With weighted source 0.75 and destination 0.25, SUBTRACT gives 0.5 and REV_SUBTRACT gives -0.5.
// MIN and MAX ignore the blend factors.
enum RenderBlendOperation : uint32_t {
    RenderBlendOperation_UNKNOWN = 0,
    RenderBlendOperation_ADD = 1,
    RenderBlendOperation_SUBTRACT = 2,
    RenderBlendOperation_REV_SUBTRACT = 3,
    RenderBlendOperation_MIN = 4,
    RenderBlendOperation_MAX = 5,
};

// Numbered differently from VkLogicOp, so values must be translated and not cast.
enum RenderLogicOperation : uint32_t {
    RenderLogicOperation_UNKNOWN = 0,
    RenderLogicOperation_CLEAR = 1,
    RenderLogicOperation_SET = 2,
    RenderLogicOperation_COPY = 3,
    RenderLogicOperation_COPY_INVERTED = 4,
    RenderLogicOperation_NOOP = 5,
    RenderLogicOperation_INVERT = 6,
    RenderLogicOperation_AND = 7,
    RenderLogicOperation_NAND = 8,
    RenderLogicOperation_OR = 9,
    RenderLogicOperation_NOR = 10,
    RenderLogicOperation_XOR = 11,
    RenderLogicOperation_EQUIV = 12,
    RenderLogicOperation_AND_REVERSE = 13,
    RenderLogicOperation_AND_INVERTED = 14,
    RenderLogicOperation_OR_REVERSE = 15,
    RenderLogicOperation_OR_INVERTED = 16,
};

// CLAMP stops at the ends of the range and WRAP goes round: incrementing 255 gives 255 with the
// first and 0 with the second.
enum RenderStencilOp : uint32_t {
    RenderStencilOp_UNKNOWN = 0,
    RenderStencilOp_KEEP = 1,
    RenderStencilOp_ZERO = 2,
    RenderStencilOp_REPLACE = 3,
    RenderStencilOp_INCREMENT_AND_CLAMP = 4,
    RenderStencilOp_DECREMENT_AND_CLAMP = 5,
    RenderStencilOp_INVERT = 6,
    RenderStencilOp_INCREMENT_AND_WRAP = 7,
    RenderStencilOp_DECREMENT_AND_WRAP = 8,
};

// Six vertices make two triangles as a list but four as a strip or a fan, where each vertex after
// the second adds one.
enum RenderPrimitiveTopology : uint32_t {
    RenderPrimitiveTopology_UNKNOWN = 0,
    RenderPrimitiveTopology_POINT_LIST = 1,
    RenderPrimitiveTopology_LINE_LIST = 2,
    RenderPrimitiveTopology_LINE_STRIP = 3,
    RenderPrimitiveTopology_TRIANGLE_LIST = 4,
    RenderPrimitiveTopology_TRIANGLE_STRIP = 5,
    RenderPrimitiveTopology_TRIANGLE_FAN = 6,
};

enum RenderCullMode : uint32_t {
    RenderCullMode_UNKNOWN = 0,
    RenderCullMode_NONE = 1,
    RenderCullMode_FRONT = 2,
    RenderCullMode_BACK = 3,
};

// Winding that counts as the front; cull mode and the two stencil face records depend on it.
enum RenderFrontFace : uint32_t {
    RenderFrontFace_UNKNOWN = 0,
    RenderFrontFace_CLOCKWISE = 1,
    RenderFrontFace_COUNTER_CLOCKWISE = 2,
};

// Decides whether a slot advances with each vertex or with each instance.
enum RenderInputSlotClassification : uint32_t {
    RenderInputSlotClassification_UNKNOWN = 0,
    RenderInputSlotClassification_PER_VERTEX_DATA = 1,
    RenderInputSlotClassification_PER_INSTANCE_DATA = 2,
};

// A bottom level holds geometry; a top level holds instances that refer to bottom levels.
enum RenderAccelerationStructureType : uint32_t {
    RenderAccelerationStructureType_UNKNOWN = 0,
    RenderAccelerationStructureType_TOP_LEVEL = 1,
    RenderAccelerationStructureType_BOTTOM_LEVEL = 2,
};

enum RenderPipelineType : uint32_t {
    RenderPipelineType_UNKNOWN = 0,
    RenderPipelineType_COMPUTE = 1,
    RenderPipelineType_GRAPHICS = 2,
    RenderPipelineType_RAYTRACING = 3,
};

enum RenderRaytracingPipelineLibrarySymbolType : uint32_t {
    RenderRaytracingPipelineLibrarySymbolType_UNKNOWN = 0,
    RenderRaytracingPipelineLibrarySymbolType_RAYGEN = 1,
    RenderRaytracingPipelineLibrarySymbolType_MISS = 2,
    RenderRaytracingPipelineLibrarySymbolType_CLOSEST_HIT = 3,
    RenderRaytracingPipelineLibrarySymbolType_ANY_HIT = 4,
    RenderRaytracingPipelineLibrarySymbolType_INTERSECTION = 5,
    RenderRaytracingPipelineLibrarySymbolType_CALLABLE = 6,
};

// ---------------------------------------------------------------------------------------
// Capabilities and description of interface and device.

struct RenderInterfaceCapabilities {
    // The format to pass to RenderDevice::createShader.
    RenderShaderFormat shaderFormat = RenderShaderFormat_UNKNOWN;
};

// Features default to absent. Check the matching field before using an optional feature, as the
// descriptions below do not test for it.
struct RenderDeviceCapabilities {
    bool geometryShader = false;
    bool raytracing = false;
    bool raytracingStateUpdate = false;
    // Covers the programmable positions in RenderMultisampling.
    bool sampleLocations = false;
    bool regionResolve = false;
    // Relevant to sets whose last range is boundless.
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool bufferDeviceAddress = false;
    bool samplerMirrorClampToEdge = false;
    // Check before setting presentWait in RenderSwapChainDesc.
    bool presentWait = false;
    bool displayTiming = false;
    uint64_t maxTextureSize = 0;
    bool preferHDR = false;
};

struct RenderDeviceDescription {
    std::string name = "Unknown";
    RenderDeviceType type = RenderDeviceType_UNKNOWN;
    uint32_t vendorId = 0;
    // In Vulkan each vendor packs this number its own way, so compare it only between drivers of
    // one vendor.
    uint64_t driverVersion = 0;
    uint64_t dedicatedVideoMemory = 0;
};

// ---------------------------------------------------------------------------------------
// Small records passed to command lists.

struct RenderViewport {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    // A depth of 0 maps to minDepth and 1 to maxDepth, with values between them interpolated.
    float minDepth = 0.0f;
    float maxDepth = 1.0f;
};

// Holds edges and not a size: left 10 and right 30 span 20 texels. A default rectangle is empty.
struct RenderRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// Edges in three dimensions. For a single slice back must be front + 1; leaving both at 0
// describes an empty box.
struct RenderBox {
    int32_t left = 0;
    int32_t top = 0;
    int32_t front = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t back = 0;
};

struct RenderColor {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    // Opaque by default, so a color given by its three channels alone is not transparent.
    float a = 1.0f;
};

// A byte range of a mapped buffer (map and unmap accept one; the Vulkan back end reads neither).
struct RenderRange {
    uint64_t begin = 0;
    uint64_t end = 0;
};

// A place inside a buffer. It does not own the buffer, which must outlive the use of the
// reference.
struct RenderBufferReference {
    const RenderBuffer* ref = nullptr;
    uint64_t offset = 0;

    // Must be declared because the constructor below suppresses the implicit one, and records such
    // as RenderIndexBufferView default-construct this type.
    RenderBufferReference() = default;
    // Not explicit, so a plain buffer pointer can be passed where a reference is expected and
    // means offset 0. In the initializers the outer name is the member and the inner one the
    // parameter.
    RenderBufferReference(const RenderBuffer* ref, uint64_t offset = 0) : ref(ref), offset(offset) {}
};

struct RenderVertexBufferView {
    RenderBufferReference buffer;
    // In bytes from the reference's offset, not a vertex count.
    uint32_t size = 0;
    uint32_t strideInBytes = 0; // not read by the Vulkan back end: the pipeline holds strides
};

struct RenderIndexBufferView {
    RenderBufferReference buffer;
    // In bytes: 36 indices of R16_UINT take 72.
    uint32_t size = 0;
    RenderFormat format = RenderFormat_UNKNOWN; // R8_UINT, R16_UINT or R32_UINT
};

struct RenderBufferBarrier {
    RenderBuffer* buffer = nullptr;
    uint32_t accessBits = 0; // not read by the Vulkan back end
};

struct RenderTextureBarrier {
    RenderTexture* texture = nullptr;
    // The layout wanted after the barrier; the record has no field for the old one.
    RenderTextureLayout layout = RenderTextureLayout_UNKNOWN;
};

// One side of a texture copy, a tagged union. Build it with the two static functions, which keep
// type, pointer and union member in agreement.
struct RenderTextureCopyLocation {
    const RenderTexture* texture = nullptr;
    const RenderBuffer* buffer = nullptr;
    RenderTextureCopyType type = RenderTextureCopyType_SUBRESOURCE;
    struct Subresource {
        uint32_t mipLevel = 0;
        uint32_t arrayIndex = 0;
    };
    struct PlacedFootprint {
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t depth = 0;
        // Distance between rows, which may exceed width when rows are padded. At 4 bytes a texel,
        // a rowWidth of 256 puts rows 1024 bytes apart even if width is 100.
        uint32_t rowWidth = 0; // in texels
        uint64_t offset = 0;   // into the buffer
    };
    // Just the member that type names may be read; reading the other is undefined behaviour in
    // C++.
    union {
        Subresource subresource;
        PlacedFootprint placedFootprint;
    };

    // The default initializers in the two structs make their constructors non-trivial, so the
    // union cannot be default-constructed without naming a member. placedFootprint is the larger,
    // so starting with it zeroes the whole union.
    RenderTextureCopyLocation() : placedFootprint() {}

    // Leaves buffer null; the texture is the side that counts.
    static RenderTextureCopyLocation fromSubresource(const RenderTexture* texture, uint32_t mipLevel = 0,
                                                     uint32_t arrayIndex = 0) {
        RenderTextureCopyLocation location;
        location.texture = texture;
        location.type = RenderTextureCopyType_SUBRESOURCE;
        // Assigning the whole struct makes subresource the active member in place of the one the
        // constructor started.
        location.subresource = {mipLevel, arrayIndex};
        return location;
    }

    // Leaves texture null. The texel format is not recorded here, so it has to come from the
    // texture on the other side of the copy.
    static RenderTextureCopyLocation fromPlacedFootprint(const RenderBuffer* buffer, uint32_t width,
                                                         uint32_t height, uint32_t depth, uint32_t rowWidth,
                                                         uint64_t offset = 0) {
        RenderTextureCopyLocation location;
        location.buffer = buffer;
        location.type = RenderTextureCopyType_PLACED_FOOTPRINT;
        location.placedFootprint = {width, height, depth, rowWidth, offset};
        return location;
    }
};

// ---------------------------------------------------------------------------------------
// Ray tracing: shader binding tables and acceleration-structure builds.

struct RenderShaderBindingGroupInfo {
    // Where the group's records begin in the table, in bytes.
    uint64_t offset = 0;
    uint64_t size = 0;
    // Bytes from one record to the next: three records at a stride of 64 span 192 bytes.
    uint32_t stride = 0;
    uint32_t startIndex = 0;
};

struct RenderShaderBindingGroupsInfo {
    // Vulkan requires the ray generation region to have a size equal to its stride, as one launch
    // uses one such record.
    RenderShaderBindingGroupInfo rayGen;
    RenderShaderBindingGroupInfo miss;
    RenderShaderBindingGroupInfo hitGroup;
    RenderShaderBindingGroupInfo callable;
};

struct RenderShaderBindingTableInfo {
    // Raw table contents; the caller puts them in a buffer created with
    // RenderBufferFlag_SHADER_BINDING_TABLE.
    std::vector<uint8_t> tableBufferData;
    RenderShaderBindingGroupsInfo groups;
};

// Program indices (from RenderPipeline::getProgram) of one group of a shader binding table.
struct RenderShaderBindingGroup {
    std::vector<uint32_t> pipelineProgramIndices;
};

// Input to setShaderBindingTableInfo; its four groups match those of
// RenderShaderBindingGroupsInfo.
struct RenderShaderBindingGroups {
    RenderShaderBindingGroup rayGen;
    RenderShaderBindingGroup miss;
    RenderShaderBindingGroup hitGroup;
    RenderShaderBindingGroup callable;
};

// One piece of triangle geometry. The buffers are read when the GPU runs the build and must stay
// alive until then.
struct RenderBottomLevelASMesh {
    RenderBufferReference indexBuffer;
    RenderBufferReference vertexBuffer;
    RenderFormat indexFormat = RenderFormat_UNKNOWN;
    RenderFormat vertexFormat = RenderFormat_UNKNOWN;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    uint32_t vertexStride = 0;
    // Vulkan skips any-hit shaders for opaque geometry, so leave this false for alpha-tested
    // meshes.
    bool isOpaque = false;
};

// 3 x 4 row-major transform of an instance.
struct RenderAffineTransform {
    // Identity by default. The fourth column is the translation: m[0][3] = 5 moves the instance by
    // 5 along x.
    float m[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
};

struct RenderTopLevelASInstance {
    // The buffer place that stores the bottom-level structure, not the structure object itself.
    RenderBufferReference bottomLevelAS;
    uint32_t instanceID = 0;                          // 24 bits used
    // And-ed with the mask of the ray, and a zero result skips the instance. The default of 0 thus
    // hides it from all rays; 0xFF makes it visible to any ray with a non-zero mask.
    uint32_t instanceMask = 0;                        // 8 bits used
    // Added to the hit group index in the shader binding table, so instances can use different hit
    // shaders.
    uint32_t instanceContributionToHitGroupIndex = 0; // 24 bits used
    uint32_t flags = 0;                               // 8 bits used
    RenderAffineTransform transform;
};

// Prepared builds: filled by RenderDevice::setBottomLevelASBuildInfo / setTopLevelASBuildInfo
// and consumed by RenderCommandList::buildBottomLevelAS / buildTopLevelAS.
struct RenderBottomLevelASBuildInfo {
    uint32_t meshCount = 0;
    uint32_t primitiveCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    // Minimum size in bytes of the scratch buffer given to the build.
    uint64_t scratchSize = 0;
    // Size to use for the structure's buffer range and for RenderAccelerationStructureDesc::size.
    uint64_t accelerationStructureSize = 0;
    std::vector<uint8_t> buildData; // the back end's geometry records
};

struct RenderTopLevelASBuildInfo {
    uint32_t instanceCount = 0;
    bool preferFastBuild = false;
    bool preferFastTrace = false;
    uint64_t scratchSize = 0;
    uint64_t accelerationStructureSize = 0;
    // Must be copied into the buffer passed as instancesBuffer; the build reads that buffer and
    // not this vector.
    std::vector<uint8_t> instancesBufferData; // one 64-byte instance record per instance
};

// ---------------------------------------------------------------------------------------
// Creation records.

struct RenderPoolDesc {
    // Applies to the pool as a whole; poolAllocationRequest derives the memory flags from such a
    // heap type.
    RenderHeapType heapType = RenderHeapType_UNKNOWN;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0; // 0: no limit
    bool useLinearAlgorithm = false;
    bool allowOnlyBuffers = false; // the pool holds buffers only (a hint; Vulkan pools accept both)
};

struct RenderBufferDesc {
    uint64_t size = 0;
    RenderHeapType heapType = RenderHeapType_UNKNOWN;
    RenderBufferFlags flags = RenderBufferFlag_NONE;
    // Asks for memory of its own; the allocator's request builder turns it into
    // AllocationFlag_DEDICATED.
    bool committed = false;

    // These three functions fill the record by position, so the order of the fields above must not
    // change without them. A GPU_UPLOAD buffer has no such function and is described field by
    // field.
    static RenderBufferDesc DefaultBuffer(uint64_t size, RenderBufferFlags flags = RenderBufferFlag_NONE) {
        return {size, RenderHeapType_DEFAULT, flags, false};
    }
    static RenderBufferDesc UploadBuffer(uint64_t size, RenderBufferFlags flags = RenderBufferFlag_NONE) {
        return {size, RenderHeapType_UPLOAD, flags, false};
    }
    static RenderBufferDesc ReadbackBuffer(uint64_t size, RenderBufferFlags flags = RenderBufferFlag_NONE) {
        return {size, RenderHeapType_READBACK, flags, false};
    }
};

// A structured view of a buffer: the byte offset is structureByteStride * firstElement.
struct RenderBufferStructuredView {
    uint32_t structureByteStride = 0;
    // The offset can pass 32 bits: a stride of 256 with element 16777216 gives 4294967296, so it
    // has to be computed in 64 bits.
    uint32_t firstElement = 0;
};

// Sample count (the Vulkan sample-count bit value) and optional programmable positions
// in sixteenths of a pixel relative to the pixel centre (-8 to 7).
struct RenderMultisamplingLocation {
    // A value of 4 lies a quarter pixel right of the centre and -8 lies on the left edge.
    int8_t x = 0;
    int8_t y = 0;
};

struct RenderMultisampling {
    // Length of the fixed array below, so programmable positions reach up to 16 samples.
    static constexpr uint32_t MaxLocations = 16;
    uint32_t sampleCount = 1;
    RenderMultisamplingLocation sampleLocations[MaxLocations] = {};
    // The positions count only when this is set; check RenderDeviceCapabilities::sampleLocations
    // first.
    bool sampleLocationsEnabled = false;
};

// A clear value callers may attach to a texture description; the Vulkan back end ignores it.
struct RenderClearValue {
    RenderFormat format = RenderFormat_UNKNOWN;
    RenderColor color;
    float depth = 1.0f;
    uint32_t stencil = 0;
};

// The zero defaults are not a usable texture: Vulkan wants an extent, mip level count and layer
// count of at least 1, so a plain 2D texture still sets depth, mipLevels and arraySize to 1.
struct RenderTextureDesc {
    RenderTextureDimension dimension = RenderTextureDimension_UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t mipLevels = 0;
    uint32_t arraySize = 0;
    RenderMultisampling multisampling;
    RenderFormat format = RenderFormat_UNKNOWN;
    RenderTextureArrangement textureArrangement = RenderTextureArrangement_UNKNOWN;
    // Borrowed pointer; the description does not copy the value.
    const RenderClearValue* optimizedClearValue = nullptr;
    RenderTextureFlags flags = RenderTextureFlag_NONE;
    bool committed = false;
};

// All bits set, the same value as VK_REMAINING_MIP_LEVELS and VK_REMAINING_ARRAY_LAYERS:
// everything from the first chosen level or layer to the end.
constexpr uint32_t RenderTextureViewAll = 0xFFFFFFFFu;

struct RenderComponentMapping {
    RenderSwizzle r = RenderSwizzle_IDENTITY;
    RenderSwizzle g = RenderSwizzle_IDENTITY;
    RenderSwizzle b = RenderSwizzle_IDENTITY;
    RenderSwizzle a = RenderSwizzle_IDENTITY;
};

// Selects a part of a texture and how shaders see it.
struct RenderTextureViewDesc {
    RenderFormat format = RenderFormat_UNKNOWN;
    RenderTextureViewDimension dimension = RenderTextureViewDimension_UNKNOWN;
    // A count that starts at mipSlice. With mipSlice 2 on a texture of 10 levels, the default
    // covers the 8 levels from 2 to 9.
    uint32_t mipLevels = RenderTextureViewAll;
    uint32_t mipSlice = 0;
    // A count that starts at arrayIndex. A cube view needs 6 layers.
    uint32_t arraySize = RenderTextureViewAll;
    uint32_t arrayIndex = 0;
    RenderComponentMapping componentMapping;
};

// The defaults give trilinear filtering with wrapping and no anisotropy.
struct RenderSamplerDesc {
    RenderFilter minFilter = RenderFilter_LINEAR;
    RenderFilter magFilter = RenderFilter_LINEAR;
    RenderFilter mipmapMode = RenderFilter_LINEAR;
    RenderTextureAddressMode addressU = RenderTextureAddressMode_WRAP;
    RenderTextureAddressMode addressV = RenderTextureAddressMode_WRAP;
    RenderTextureAddressMode addressW = RenderTextureAddressMode_WRAP;
    float mipLODBias = 0.0f;
    // Ignored by Vulkan unless anisotropyEnabled is set, so this default alone does not turn
    // anisotropy on.
    uint32_t maxAnisotropy = 16;
    bool anisotropyEnabled = false;
    // Used for shadow-style lookups, and only when comparisonEnabled is set.
    RenderComparisonFunction comparisonFunc = RenderComparisonFunction_LESS_EQUAL;
    bool comparisonEnabled = false;
    // Matters only where an address mode is BORDER.
    RenderBorderColor borderColor = RenderBorderColor_OPAQUE_BLACK;
    float minLOD = 0.0f;
    // The largest finite float, so by default the level of detail has no practical upper limit.
    float maxLOD = 3.402823466e+38f;
    uint32_t shaderVisibility = 0; // not read by the Vulkan back end
};

struct RenderDescriptorRange {
    RenderDescriptorRangeType type = RenderDescriptorRangeType_UNKNOWN;
    // Number of descriptors at the binding; the next range's first descriptor index comes this
    // many places later.
    uint32_t count = 0;
    uint32_t binding = 0;
    // Points to an array of sampler pointers, not to one sampler, which is why addRange stores the
    // same pointer count times.
    const RenderSampler* const* immutableSampler = nullptr; // `count` samplers, or null
};

// Borrows the range array. A copy of this record still points to the original ranges, which must
// stay in place while it is used.
struct RenderDescriptorSetDesc {
    const RenderDescriptorRange* descriptorRanges = nullptr;
    uint32_t descriptorRangesCount = 0;
    bool lastRangeIsBoundless = false;
    // Descriptors to provide for the boundless last range; addUnboundedRange also stores this
    // number as that range's count.
    uint32_t boundlessRangeSize = 0;
};

struct RenderPushConstantRange {
    uint32_t index = 0;  // not read by the Vulkan back end
    uint32_t space = 0;  // not read by the Vulkan back end
    // Vulkan wants offset and size to be multiples of 4 and guarantees room for just 128 bytes in
    // total.
    uint32_t offset = 0; // bytes
    uint32_t size = 0;   // bytes
    RenderShaderStageFlags stageFlags = RenderShaderStageFlag_NONE;
};

struct RenderPipelineLayoutDesc {
    const RenderPushConstantRange* pushConstantRanges = nullptr;
    uint32_t pushConstantRangesCount = 0;
    // The position in this array is the set number that shaders and the set...DescriptorSet calls
    // use.
    const RenderDescriptorSetDesc* descriptorSetDescs = nullptr;
    uint32_t descriptorSetDescsCount = 0;
};

struct RenderSpecConstant {
    uint32_t index = 0; // the SPIR-V constant id
    // Other types pass their bits: the float 1.0 is 0x3F800000 and a true boolean is 1.
    uint32_t value = 0; // raw 32-bit value
};

struct RenderComputePipelineDesc {
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* computeShader = nullptr;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

// passOp applies when both tests pass, failOp when the stencil test fails, and depthFailOp when
// stencil passes but depth does not.
struct RenderStencilFaceDesc {
    RenderStencilOp passOp = RenderStencilOp_KEEP;
    RenderStencilOp failOp = RenderStencilOp_KEEP;
    RenderStencilOp depthFailOp = RenderStencilOp_KEEP;
    // With NEVER a pipeline that enables stencil rejects all fragments until this is set.
    RenderComparisonFunction stencilFunction = RenderComparisonFunction_NEVER;
};

// The result is source * srcBlend combined by blendOp with destination * dstBlend. For SRC_ALPHA
// and INV_SRC_ALPHA, alpha 0.25 with source 1.0 over destination 0.5 gives 0.25 + 0.375 = 0.625.
// The defaults write the source unchanged.
struct RenderBlendDesc {
    bool blendEnabled = false;
    RenderBlend srcBlend = RenderBlend_ONE;
    RenderBlend dstBlend = RenderBlend_ZERO;
    RenderBlendOperation blendOp = RenderBlendOperation_ADD;
    RenderBlend srcBlendAlpha = RenderBlend_ONE;
    RenderBlend dstBlendAlpha = RenderBlend_ZERO;
    RenderBlendOperation blendOpAlpha = RenderBlendOperation_ADD;
    // Applies even with blending off. 0x7 writes color and keeps the stored alpha; 0 writes
    // nothing.
    uint8_t renderTargetWriteMask = 0xF; // bit 0 red, 1 green, 2 blue, 3 alpha
};

struct RenderInputSlot {
    uint32_t index = 0;  // binding number
    // Distance between vertices or instances; this value is the one used, not strideInBytes of the
    // vertex buffer view.
    uint32_t stride = 0; // bytes
    RenderInputSlotClassification classification = RenderInputSlotClassification_PER_VERTEX_DATA;
};

struct RenderInputElement {
    const char* semanticName = nullptr; // not read by the Vulkan back end
    uint32_t semanticIndex = 0;         // not read by the Vulkan back end
    uint32_t location = 0;
    RenderFormat format = RenderFormat_UNKNOWN;
    // Refers to RenderInputSlot::index and not to a position in the slot array.
    uint32_t slotIndex = 0;
    // Bytes from the start of the vertex: after a 12-byte position the next attribute sits at 12.
    uint32_t alignedByteOffset = 0;
};

// The arrays and objects are borrowed pointers and must be valid while the pipeline is being
// created.
struct RenderGraphicsPipelineDesc {
    static constexpr uint32_t MaxRenderTargets = 8;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    const RenderShader* vertexShader = nullptr;
    const RenderShader* geometryShader = nullptr;
    const RenderShader* pixelShader = nullptr;
    // The default rejects all fragments once depthEnabled is set, so set both together.
    RenderComparisonFunction depthFunction = RenderComparisonFunction_NEVER;
    bool depthClipEnabled = false;
    int32_t depthBias = 0;
    float depthBiasClamp = 0.0f;
    float slopeScaledDepthBias = 0.0f;
    // When set, Vulkan ignores the three bias values above and setDepthBias must be called before
    // drawing.
    bool dynamicDepthBiasEnabled = false;
    bool depthEnabled = false;
    // Has no effect in Vulkan while depthEnabled is false; to write depth without testing, enable
    // the test with ALWAYS.
    bool depthWriteEnabled = false;
    bool stencilEnabled = false;
    // The masks cover the low 8 bits, the full width of the stencil format.
    uint32_t stencilReadMask = 0xFF;
    uint32_t stencilWriteMask = 0xFF;
    uint32_t stencilReference = 0;
    RenderStencilFaceDesc stencilFrontFace;
    RenderStencilFaceDesc stencilBackFace;
    // The sample count must match that of the attachments drawn into.
    RenderMultisampling multisampling;
    bool alphaToCoverageEnabled = false;
    RenderPrimitiveTopology primitiveTopology = RenderPrimitiveTopology_TRIANGLE_LIST;
    RenderCullMode cullMode = RenderCullMode_NONE;
    RenderFrontFace frontFace = RenderFrontFace_CLOCKWISE;
    // Entry i describes color attachment i of the framebuffer, and the formats must match. The
    // first renderTargetCount entries count.
    RenderFormat renderTargetFormat[MaxRenderTargets] = {};
    // Settings that differ between targets need Vulkan's independent blend feature.
    RenderBlendDesc renderTargetBlend[MaxRenderTargets] = {};
    uint32_t renderTargetCount = 0;
    bool logicOpEnabled = false;
    // Vulkan turns blending off for the color attachments when logicOpEnabled is set.
    RenderLogicOperation logicOp = RenderLogicOperation_NOOP;
    RenderFormat depthTargetFormat = RenderFormat_UNKNOWN;
    const RenderInputSlot* inputSlots = nullptr;
    uint32_t inputSlotsCount = 0;
    const RenderInputElement* inputElements = nullptr;
    uint32_t inputElementsCount = 0;
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

struct RenderRaytracingPipelineLibrarySymbol {
    const char* importName = nullptr; // entry point in the module
    RenderRaytracingPipelineLibrarySymbolType type = RenderRaytracingPipelineLibrarySymbolType_UNKNOWN;
    // A separate export name lets one entry point appear twice, for instance with different
    // specialization constants.
    const char* exportName = nullptr; // null: the import name
    const RenderSpecConstant* specConstants = nullptr;
    uint32_t specConstantsCount = 0;
};

// One shader module and the entry points taken from it.
struct RenderRaytracingPipelineLibrary {
    const RenderShader* shader = nullptr;
    const RenderRaytracingPipelineLibrarySymbol* symbols = nullptr;
    uint32_t symbolsCount = 0;
};

// Joins up to three shaders that act together on a hit. The names are those the library symbols
// export.
struct RenderRaytracingPipelineHitGroup {
    const char* hitGroupName = nullptr;
    const char* closestHitName = nullptr;   // optional
    const char* anyHitName = nullptr;       // optional
    // Left null for triangles, where Vulkan has a built-in intersection test.
    const char* intersectionName = nullptr; // optional
};

struct RenderRaytracingPipelineDesc {
    const RenderRaytracingPipelineLibrary* libraries = nullptr;
    uint32_t librariesCount = 0;
    const RenderRaytracingPipelineHitGroup* hitGroups = nullptr;
    uint32_t hitGroupsCount = 0;
    const RenderPipelineLayout* pipelineLayout = nullptr;
    uint32_t maxPayloadSize = 0;   // not read by the Vulkan back end
    uint32_t maxAttributeSize = 0; // not read by the Vulkan back end
    // A depth of 1 lets ray generation shaders trace. A hit shader that traces a shadow ray of its
    // own needs 2.
    uint32_t maxRecursionDepth = 1;
};

struct RenderFramebufferDesc {
    const RenderTexture* const* colorAttachments = nullptr;
    // Runs parallel to colorAttachments: entry i is the view for attachment i.
    const RenderTextureView* const* colorAttachmentViews = nullptr; // null array or entry: full view
    uint32_t colorAttachmentsCount = 0;
    const RenderTexture* depthAttachment = nullptr;
    const RenderTextureView* depthAttachmentView = nullptr;
    // Pair it with DEPTH_READ, which lets shaders sample the depth texture while it is being
    // tested.
    bool depthAttachmentReadOnly = false;
};

struct RenderSwapChainDesc {
    RenderWindow window = nullptr;
    RenderFormat format = RenderFormat_B8G8R8A8_UNORM;
    // A request: Vulkan may create more images, so size per-image arrays by
    // RenderSwapChain::getTextureCount.
    uint32_t textureCount = 2;
    bool presentWait = false;
    uint32_t maxFrameLatency = 1;
};

// Filled from a prepared build: the type matches the build and size is its
// accelerationStructureSize.
struct RenderAccelerationStructureDesc {
    RenderAccelerationStructureType type = RenderAccelerationStructureType_UNKNOWN;
    // Vulkan requires the offset to be a multiple of 256, so structures that share a buffer must
    // be padded to that.
    RenderBufferReference buffer;
    uint64_t size = 0;
};

} // namespace varnel
