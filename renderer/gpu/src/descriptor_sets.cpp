/*
 * Declares the binding layouts of the renderer's descriptor sets, one constructor for each set. A
 * constructor adds its ranges with a type, a descriptor count and a binding number, and finishes
 * with create(device), so a new range has to go in before that call. The values that addRange
 * returns are kept in members, and code that fills a set passes those members, not binding
 * numbers, to calls such as setBuffer and setTexture. The binding numbers must agree with those in
 * the shaders that use the set.
 */
#include "Lumo/descriptor_sets.h"

namespace Lumo {

using namespace varnel;

namespace {

// Texel buffers are the formatted kind, whose elements are converted through a format, while
// structured buffers are read as records of a fixed stride. The two need different views when they
// are bound, so a range cannot switch between them without changing the code that fills it.
constexpr RenderDescriptorRangeType UniformBuffer = RenderDescriptorRangeType_CONSTANT_BUFFER;
constexpr RenderDescriptorRangeType UniformTexelBuffer = RenderDescriptorRangeType_FORMATTED_BUFFER;
constexpr RenderDescriptorRangeType StorageTexelBuffer =
    RenderDescriptorRangeType_READ_WRITE_FORMATTED_BUFFER;
constexpr RenderDescriptorRangeType Texture = RenderDescriptorRangeType_TEXTURE;
constexpr RenderDescriptorRangeType StorageTexture = RenderDescriptorRangeType_READ_WRITE_TEXTURE;
constexpr RenderDescriptorRangeType Sampler = RenderDescriptorRangeType_SAMPLER;
constexpr RenderDescriptorRangeType StructuredBuffer = RenderDescriptorRangeType_STRUCTURED_BUFFER;
constexpr RenderDescriptorRangeType RWStructuredBuffer =
    RenderDescriptorRangeType_READ_WRITE_STRUCTURED_BUFFER;
constexpr RenderDescriptorRangeType ByteAddressBuffer = RenderDescriptorRangeType_BYTE_ADDRESS_BUFFER;
constexpr RenderDescriptorRangeType AccelerationStructure = RenderDescriptorRangeType_ACCELERATION_STRUCTURE;

} // namespace

BicubicDescriptorSet::BicubicDescriptorSet(const ShaderLibrary& library, RenderDevice* device) {
    gInput = addRange(Texture, 1, 1);
    gOutput = addRange(StorageTexture, 1, 2);
    // Only a raw pointer is handed over; the sampler stays owned by the shader library.
    // TextureFilterDescriptorSet repeats this layout entry for entry.
    gSampler = addRange(Sampler, 1, 3, library.nearestSamplers.samplers[SamplerSet::ClampClamp].get());
    create(device);
}

TextureFilterDescriptorSet::TextureFilterDescriptorSet(const ShaderLibrary& library, RenderDevice* device) {
    gInput = addRange(Texture, 1, 1);
    gOutput = addRange(StorageTexture, 1, 2);
    gSampler = addRange(Sampler, 1, 3, library.nearestSamplers.samplers[SamplerSet::ClampClamp].get());
    create(device);
}

ComposeDescriptorSet::ComposeDescriptorSet(const ShaderLibrary& library, RenderDevice* device) {
    gSampler = addRange(Sampler, 1, 0, library.linearSamplers.samplers[SamplerSet::ClampClamp].get());
    // Takes binding 1. The layers after it carry explicit numbers, 2 to 7, so they would not move
    // up if this range were removed.
    gReserved = addRange(Texture, 1, 1);
    gDiffuse = addRange(Texture, 1, 2);
    gDirectLight = addRange(Texture, 1, 3);
    gIndirectLight = addRange(Texture, 1, 4);
    gReflection = addRange(Texture, 1, 5);
    gRefraction = addRange(Texture, 1, 6);
    gTransparent = addRange(Texture, 1, 7);
    create(device);
}

PostProcessDescriptorSet::PostProcessDescriptorSet(const ShaderLibrary& library, RenderDevice* device) {
    RtParams = addRange(UniformBuffer, 1, 0);
    gInput = addRange(Texture, 1, 1);
    gFlow = addRange(Texture, 1, 2);
    gLumaAvg = addRange(Texture, 1, 3);
    // The sampler comes after the textures here, at binding 4, while ComposeDescriptorSet has its
    // sampler at 0. Both use the linear clamped one.
    gSampler = addRange(Sampler, 1, 4, library.linearSamplers.samplers[SamplerSet::ClampClamp].get());
    create(device);
}

VideoInterfaceDescriptorSet::VideoInterfaceDescriptorSet(const RenderSampler* sampler, RenderDevice* device) {
    gInput = addRange(Texture, 1, 1);
    // The caller chooses the sampler, so sets with different filtering can share this one layout.
    gSampler = addRange(Sampler, 1, 2, sampler);
    create(device);
}

RamChangesDrawDescriptorSet::RamChangesDrawDescriptorSet(RenderDevice* device) {
    gColor = addRange(Texture, 1, 1);
    gDepth = addRange(Texture, 1, 2);
    gBoolean = addRange(Texture, 1, 3);
    create(device);
}

RamChangesOutputDescriptorSet::RamChangesOutputDescriptorSet(RenderDevice* device) {
    // Bindings start at 0 here but at 1 in RamChangesDrawDescriptorSet, although both run in the
    // order colour, depth, boolean.
    gOutputChangeColor = addRange(StorageTexture, 1, 0);
    gOutputChangeDepth = addRange(StorageTexture, 1, 1);
    gOutputChangeBoolean = addRange(StorageTexture, 1, 2);
    create(device);
}

WorldTransformDescriptorSet::WorldTransformDescriptorSet(RenderDevice* device) {
    // Only the first index of each kind is stored, so the others have to be reached by counting on
    // from it: binding 7, for example, as firstReadOnlyBuffer + 2. Each run of one kind must
    // therefore stay unbroken and in order.
    firstUniformTexelBuffer = addRange(UniformTexelBuffer, 1, 1);
    for (uint32_t binding = 2; binding <= 4; binding++) {
        addRange(UniformTexelBuffer, 1, binding);
    }
    firstReadOnlyBuffer = addRange(StructuredBuffer, 1, 5);
    for (uint32_t binding = 6; binding <= 7; binding++) {
        addRange(StructuredBuffer, 1, binding);
    }
    firstReadWriteBuffer = addRange(RWStructuredBuffer, 1, 8);
    for (uint32_t binding = 9; binding <= 10; binding++) {
        addRange(RWStructuredBuffer, 1, binding);
    }
    create(device);
}

VertexTransformDescriptorSet::VertexTransformDescriptorSet(RenderDevice* device) {
    // The position in this list decides the binding: srcPos gets 1 and srcLookAtIndices gets 12.
    // Reordering entries changes the layout even though no number is visible here.
    uint32_t* texels[12] = {&srcPos,
                            &srcVel,
                            &srcTc,
                            &srcTcVel,
                            &srcCol,
                            &srcNorm,
                            &srcViewProjIndices,
                            &srcWorldIndices,
                            &srcFogIndices,
                            &srcLightIndices,
                            &srcLightCounts,
                            &srcLookAtIndices};
    // One counter runs through all three loops: twelve texel buffers take 1 to 12, six structured
    // buffers 13 to 18 and three writable ones 19 to 21. An entry inserted early shifts every
    // binding after it.
    uint32_t binding = 1;
    for (uint32_t* index : texels) {
        *index = addRange(UniformTexelBuffer, 1, binding++);
    }
    uint32_t* tables[6] = {&rspViewportVector, &rspFogVector,       &rspLightVector,
                           &rspLookAtVector,   &viewProjTransforms, &worldTransforms};
    for (uint32_t* index : tables) {
        *index = addRange(StructuredBuffer, 1, binding++);
    }
    for (uint32_t* index : {&dstPos, &dstTc, &dstCol}) {
        *index = addRange(RWStructuredBuffer, 1, binding++);
    }
    create(device);
}

VertexModifyDescriptorSet::VertexModifyDescriptorSet(RenderDevice* device) {
    srcModifyPos = addRange(UniformTexelBuffer, 1, 1);
    // Writable here, whereas TestZDescriptorSet declares its own screenPos as a read-only
    // structured buffer.
    screenPos = addRange(RWStructuredBuffer, 1, 2);
    create(device);
}

RasterCommonDescriptorSet::RasterCommonDescriptorSet(const SamplerSet& linearSamplers,
                                                     const SamplerSet& nearestSamplers,
                                                     bool raytracingSupported, RenderDevice* device) {
    FrParams = addRange(UniformBuffer, 1, 1);
    instanceRDPParams = addRange(StructuredBuffer, 1, 2);
    RDPTiles = addRange(StructuredBuffer, 1, 3);
    GPUTiles = addRange(StructuredBuffer, 1, 4);
    instanceRenderIndices = addRange(StructuredBuffer, 1, 5);
    DynamicRenderParams = addRange(StructuredBuffer, 1, 6);
    // Eighteen samplers follow, nine from each set: linear sampler i lands on binding 7 + i and
    // nearest sampler i on 16 + i, which ends at 24. Both loops rely on the order of the samplers
    // array.
    uint32_t binding = 7;
    for (const SamplerSet* set : {&linearSamplers, &nearestSamplers}) {
        for (int i = 0; i < 9; i++) {
            addRange(Sampler, 1, binding++, set->samplers[i].get());
        }
    }
    // From here on the returned indices are dropped, so these ranges are part of the layout but
    // have no member to fill them through.
    addRange(UniformBuffer, 1, 25);
    // Without raytracing binding 26 is left out. The loops below set their start numbers
    // explicitly, so bindings 27 to 67 stay the same in both cases.
    if (raytracingSupported) {
        addRange(AccelerationStructure, 1, 26);
    }
    for (binding = 27; binding <= 35; binding++) {
        addRange(ByteAddressBuffer, 1, binding);
    }
    for (binding = 36; binding <= 40; binding++) {
        addRange(StructuredBuffer, 1, binding);
    }
    for (binding = 41; binding <= 44; binding++) {
        addRange(StorageTexelBuffer, 1, binding);
    }
    for (binding = 45; binding <= 66; binding++) {
        addRange(StorageTexture, 1, binding);
    }
    addRange(Texture, 1, 67);
    create(device);
}

TextureArrayDescriptorSet::TextureArrayDescriptorSet(bool descriptorIndexing, uint32_t capacity,
                                                     RenderDevice* device)
    : unbounded(descriptorIndexing) {
    if (unbounded) {
        // Descriptor i of the array is addressed as gTextures + i, with i below capacity. The
        // other branch ignores capacity and declares exactly SlotCount descriptors.
        gTextures = addUnboundedRange(Texture, capacity, 0);
    } else {
        gTextures = addRange(Texture, SlotCount, 0);
    }
    create(device);
}

FramebufferDescriptorSet::FramebufferDescriptorSet(RenderDevice* device) {
    FbParams = addRange(UniformBuffer, 1, 0);
    gColor = addRange(Texture, 1, 1);
    gBackgroundDepth = addRange(Texture, 1, 2);
    create(device);
}

TestZDescriptorSet::TestZDescriptorSet(RenderDevice* device) {
    screenPos = addRange(StructuredBuffer, 1, 1);
    srcFaceIndices = addRange(StructuredBuffer, 1, 2);
    dstFaceIndices = addRange(RWStructuredBuffer, 1, 3);
    create(device);
}

SmoothNormalDescriptorSet::SmoothNormalDescriptorSet(RenderDevice* device) {
    srcWorldPos = addRange(StructuredBuffer, 1, 1);
    srcCol = addRange(StructuredBuffer, 1, 2);
    srcFaceIndices = addRange(StructuredBuffer, 1, 3);
    dstWorldNorm = addRange(RWStructuredBuffer, 1, 4);
    create(device);
}

ChangeCountDescriptorSet::ChangeCountDescriptorSet(RenderDevice* device) {
    gOutputCount = addRange(RWStructuredBuffer, 1, 0);
    create(device);
}

RamChangesDescriptorSet::RamChangesDescriptorSet(RenderDevice* device) {
    gNewInput = addRange(UniformTexelBuffer, 1, 1);
    gCurInput = addRange(UniformTexelBuffer, 1, 2);
    // The count sits at binding 3 behind the two inputs, while ChangeCountDescriptorSet has its
    // count at 0, so the two sets are not interchangeable.
    gOutputCount = addRange(RWStructuredBuffer, 1, 3);
    create(device);
}

RamOutputDescriptorSet::RamOutputDescriptorSet(RenderDevice* device) {
    // A formatted buffer, so what a shader writes is converted to the format of the view that is
    // bound.
    gOutput = addRange(StorageTexelBuffer, 1, 1);
    create(device);
}

TargetReadDescriptorSet::TargetReadDescriptorSet(RenderDevice* device) {
    gInput = addRange(Texture, 1, 0);
    create(device);
}

BoxFilterDescriptorSet::BoxFilterDescriptorSet(RenderDevice* device) {
    // Same bindings as the bicubic and texture filter sets but without a sampler, so a shader on
    // this layout has to fetch texels by integer coordinate.
    gInput = addRange(Texture, 1, 1);
    gOutput = addRange(StorageTexture, 1, 2);
    create(device);
}

RenderTargetCopyDescriptorSet::RenderTargetCopyDescriptorSet(RenderDevice* device) {
    // The input is at binding 1, as in TextureCopyDescriptorSet; TargetReadDescriptorSet has it at
    // 0.
    gInput = addRange(Texture, 1, 1);
    create(device);
}

TextureCopyDescriptorSet::TextureCopyDescriptorSet(RenderDevice* device) {
    gInput = addRange(Texture, 1, 1);
    create(device);
}

} // namespace Lumo
