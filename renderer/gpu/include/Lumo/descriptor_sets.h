// Descriptor-set classes of the renderer's fixed programs and raster pipelines. Each declares its
// ranges in its constructor; without a device it only declares them (for pipeline layouts), with one it
// also creates the set. The index members are the descriptor indices to bind resources by.
#pragma once

#include <cstdint>

#include "Lumo/shader_library.h"
#include "varnel/render_descriptor_set_base.h"

namespace Lumo {

struct BicubicDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gInput, gOutput, gSampler;
    explicit BicubicDescriptorSet(const ShaderLibrary& library, varnel::RenderDevice* device = nullptr);
};

struct TextureFilterDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gInput, gOutput, gSampler;
    explicit TextureFilterDescriptorSet(const ShaderLibrary& library, varnel::RenderDevice* device = nullptr);
};

struct ComposeDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gSampler;
    uint32_t gReserved, gDiffuse, gDirectLight, gIndirectLight, gReflection, gRefraction, gTransparent;
    explicit ComposeDescriptorSet(const ShaderLibrary& library, varnel::RenderDevice* device = nullptr);
};

struct PostProcessDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t RtParams, gInput, gFlow, gLumaAvg, gSampler;
    explicit PostProcessDescriptorSet(const ShaderLibrary& library, varnel::RenderDevice* device = nullptr);
};

struct VideoInterfaceDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gInput, gSampler;
    explicit VideoInterfaceDescriptorSet(const varnel::RenderSampler* sampler,
                                         varnel::RenderDevice* device = nullptr);
};

struct RamChangesDrawDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gColor, gDepth, gBoolean;
    explicit RamChangesDrawDescriptorSet(varnel::RenderDevice* device = nullptr);
};

struct RamChangesOutputDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gOutputChangeColor, gOutputChangeDepth, gOutputChangeBoolean;
    explicit RamChangesOutputDescriptorSet(varnel::RenderDevice* device = nullptr);
};

struct WorldTransformDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t firstUniformTexelBuffer; // bindings 1 to 4
    uint32_t firstReadOnlyBuffer;     // bindings 5 to 7
    uint32_t firstReadWriteBuffer;    // bindings 8 to 10
    explicit WorldTransformDescriptorSet(varnel::RenderDevice* device = nullptr);
};

// The vertex shading pass: 1 to 12 uniform texel buffers (the per-vertex inputs), 13 to 18 read-only
// structured buffers (the tables and matrices), 19 to 21 read-write structured buffers (the outputs).
struct VertexTransformDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t srcPos, srcVel, srcTc, srcTcVel, srcCol, srcNorm, srcViewProjIndices, srcWorldIndices,
        srcFogIndices, srcLightIndices, srcLightCounts, srcLookAtIndices;
    uint32_t rspViewportVector, rspFogVector, rspLightVector, rspLookAtVector, viewProjTransforms,
        worldTransforms;
    uint32_t dstPos, dstTc, dstCol;
    explicit VertexTransformDescriptorSet(varnel::RenderDevice* device = nullptr);
};

struct VertexModifyDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t srcModifyPos, screenPos;
    explicit VertexModifyDescriptorSet(varnel::RenderDevice* device = nullptr);
};

// Set 0 of every raster pipeline. Binding 26 (acceleration structure) is declared only with ray tracing.
struct RasterCommonDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t FrParams, instanceRDPParams, RDPTiles, GPUTiles, instanceRenderIndices, DynamicRenderParams;
    RasterCommonDescriptorSet(const SamplerSet& linearSamplers, const SamplerSet& nearestSamplers,
                              bool raytracingSupported, varnel::RenderDevice* device = nullptr);
};

// Sets 1 and 2 of the raster pipelines. With descriptor indexing: one unbounded range of up to
// `capacity` sampled textures at binding 0. Without it (lavapipe): a fixed range of SlotCount textures,
// one set per textured draw.
struct TextureArrayDescriptorSet : varnel::RenderDescriptorSetBase {
    static constexpr uint32_t DefaultCapacity = 8192;
    static constexpr uint32_t SlotCount = 8;
    uint32_t gTextures;
    bool unbounded;
    TextureArrayDescriptorSet(bool descriptorIndexing, uint32_t capacity = DefaultCapacity,
                              varnel::RenderDevice* device = nullptr);
};

struct FramebufferDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t FbParams, gColor, gBackgroundDepth;
    explicit FramebufferDescriptorSet(varnel::RenderDevice* device = nullptr);
};

struct TestZDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t screenPos, srcFaceIndices, dstFaceIndices;
    explicit TestZDescriptorSet(varnel::RenderDevice* device = nullptr);
};

struct SmoothNormalDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t srcWorldPos, srcCol, srcFaceIndices, dstWorldNorm;
    explicit SmoothNormalDescriptorSet(varnel::RenderDevice* device = nullptr);
};

struct ChangeCountDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gOutputCount;
    explicit ChangeCountDescriptorSet(varnel::RenderDevice* device = nullptr);
};

struct RamChangesDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gNewInput, gCurInput, gOutputCount;
    explicit RamChangesDescriptorSet(varnel::RenderDevice* device = nullptr);
};

struct RamOutputDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gOutput;
    explicit RamOutputDescriptorSet(varnel::RenderDevice* device = nullptr);
};

struct TargetReadDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gInput;
    explicit TargetReadDescriptorSet(varnel::RenderDevice* device = nullptr);
};

struct BoxFilterDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gInput, gOutput;
    explicit BoxFilterDescriptorSet(varnel::RenderDevice* device = nullptr);
};

struct RenderTargetCopyDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gInput;
    explicit RenderTargetCopyDescriptorSet(varnel::RenderDevice* device = nullptr);
};

struct TextureCopyDescriptorSet : varnel::RenderDescriptorSetBase {
    uint32_t gInput;
    explicit TextureCopyDescriptorSet(varnel::RenderDevice* device = nullptr);
};

} // namespace Lumo
