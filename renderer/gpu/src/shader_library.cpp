/*
 * Builds a fixed collection of compute and graphics pipelines with their layouts, plus two sets of
 * samplers. Each setup call makes a Creator that carries the device, the shader format, the colour
 * format and one full-screen vertex shader; its compute and graphics functions turn a layout
 * builder and a shader module into one pipeline and layout pair. The samplers come first because
 * descriptor sets refer to them. Pairs for a given multisampling configuration come from
 * setupMultisamplingShaders, which uses the samplers too and so has to run after setup.
 */
#include "Lumo/shader_library.h"

#include "Lumo/descriptor_sets.h"
#include "Lumo/shader_bank.h"

namespace Lumo {

using namespace varnel;

// Fills every slot with the same filter settings, so that the samplers of one set differ only in
// how they address U and V.
void SamplerSet::create(RenderDevice* device, RenderFilter filter, bool anisotropy) {
    static constexpr RenderTextureAddressMode Modes[3] = {
        RenderTextureAddressMode_WRAP, RenderTextureAddressMode_MIRROR, RenderTextureAddressMode_CLAMP};
    for (int i = 0; i < Count; i++) {
        RenderSamplerDesc desc;
        desc.minFilter = filter;
        desc.magFilter = filter;
        desc.mipmapMode = RenderFilter_LINEAR;
        // The index encodes the mode pair: i / 3 picks U and i % 3 picks V, so i = 5 gives MIRROR
        // for U and CLAMP for V. BorderBorder is tested first because it has no place in this
        // scheme. Any other index must stay below 9, or i / 3 would run past the three modes.
        desc.addressU = (i == BorderBorder) ? RenderTextureAddressMode_BORDER : Modes[i / 3];
        desc.addressV = (i == BorderBorder) ? RenderTextureAddressMode_BORDER : Modes[i % 3];
        desc.addressW = RenderTextureAddressMode_CLAMP;
        // The negative bias moves mip selection a quarter of a level towards the more detailed
        // side.
        desc.mipLODBias = -0.25f;
        desc.minLOD = 0.0f;
        // The largest finite float, which in effect leaves the mip level without an upper limit.
        desc.maxLOD = 3.4028235e38f;
        desc.comparisonEnabled = false;
        desc.comparisonFunc = RenderComparisonFunction_NEVER;
        desc.borderColor = RenderBorderColor_OPAQUE_BLACK;
        desc.anisotropyEnabled = anisotropy;
        // Takes effect only with anisotropyEnabled, which setup turns on for the linear set and
        // off for the nearest one.
        desc.maxAnisotropy = 16;
        samplers[i] = device->createSampler(desc);
    }
}

void SamplerSet::release() {
    for (int i = Count - 1; i >= 0; i--) {
        samplers[i].reset();
    }
}

namespace {

constexpr const char* ComputeEntry = "CSMain";
constexpr const char* PixelEntry = "PSMain";
constexpr const char* VertexEntry = "VSMain";

// What one call of setup or setupMultisamplingShaders shares between its pairs.
struct Creator {
    RenderDevice* device;
    RenderShaderFormat format;
    RenderFormat colorFormat;
    // Null if its creation failed. In that case graphics leaves each of its pipelines null, while
    // compute is not affected.
    std::unique_ptr<RenderShader> vertexShader;

    Creator(RenderInterface* renderInterface, RenderDevice* device, RenderFormat colorFormat)
        : device(device), format(renderInterface->getCapabilities().shaderFormat), colorFormat(colorFormat) {
        // Needs device and format, which the initializer list has already set. Built once here, so
        // the graphics pipelines of one setup call share it.
        vertexShader = shader(shaders::fullScreenVS, shaders::fullScreenVSSize, VertexEntry);
    }

    // The module's code only when the interface takes SPIR-V; otherwise no code and size 0.
    std::unique_ptr<RenderShader> shader(const uint32_t* words, size_t size, const char* entry) const {
        if (format == RenderShaderFormat_SPIRV) {
            return device->createShader(words, size, entry, format);
        }
        return device->createShader(nullptr, 0, entry, format);
    }

    // The new objects replace the previous ones (released then). A failed layout or shader leaves the
    // pipeline null; the device has reported the failure itself.
    void compute(const RenderPipelineLayoutBuilder& builder, const uint32_t* words, size_t size,
                 std::unique_ptr<RenderPipeline>& pipeline,
                 std::unique_ptr<RenderPipelineLayout>& layout) const {
        // The new objects are built completely in locals first, so the caller's old pair stays
        // intact until the two moves at the end.
        std::unique_ptr<RenderPipelineLayout> newLayout = builder.create(device);
        std::unique_ptr<RenderShader> computeShader = shader(words, size, ComputeEntry);
        std::unique_ptr<RenderPipeline> newPipeline;
        if (newLayout != nullptr && computeShader != nullptr) {
            RenderComputePipelineDesc desc;
            desc.pipelineLayout = newLayout.get();
            // The descriptor takes a raw pointer. The shader object lives until this function
            // returns, which covers the creation of the pipeline, and is not kept afterwards; the
            // layout is kept next to the pipeline.
            desc.computeShader = computeShader.get();
            newPipeline = device->createComputePipeline(desc);
        }
        // The old pipeline is released before the old layout it was created with. If only the
        // shader failed, the caller ends up with a null pipeline beside a valid layout, so test
        // the pipeline before using the pair.
        pipeline = std::move(newPipeline);
        layout = std::move(newLayout);
    }

    // The settings in which the full-screen pipelines differ. Only target has no default, so
    // {format} alone means no blending, no depth and default multisampling. The order of the
    // fields matters, because callers fill them by position.
    struct GraphicsState {
        RenderFormat target;
        bool alphaBlending = false;
        bool depth = false;
        RenderMultisampling multisampling = {};
    };

    // Works like compute, with the shared vertex shader added and the fixed-function state derived
    // from GraphicsState. The words must be a pixel shader module with the entry point PSMain.
    void graphics(const RenderPipelineLayoutBuilder& builder, const uint32_t* words, size_t size,
                  const GraphicsState& state, std::unique_ptr<RenderPipeline>& pipeline,
                  std::unique_ptr<RenderPipelineLayout>& layout) const {
        std::unique_ptr<RenderPipelineLayout> newLayout = builder.create(device);
        std::unique_ptr<RenderShader> pixelShader = shader(words, size, PixelEntry);
        std::unique_ptr<RenderPipeline> newPipeline;
        if (newLayout != nullptr && pixelShader != nullptr && vertexShader != nullptr) {
            RenderGraphicsPipelineDesc desc;
            desc.pipelineLayout = newLayout.get();
            desc.vertexShader = vertexShader.get();
            desc.pixelShader = pixelShader.get();
            desc.primitiveTopology = RenderPrimitiveTopology_TRIANGLE_LIST;
            // With no culling, the winding of the full-screen triangles makes no difference.
            desc.cullMode = RenderCullMode_NONE;
            desc.frontFace = RenderFrontFace_CLOCKWISE;
            desc.depthClipEnabled = false;
            desc.depthEnabled = state.depth;
            desc.depthWriteEnabled = state.depth;
            // ALWAYS together with depth writes makes each covered pixel store the depth of this
            // draw, whatever the buffer held before. A real comparison would drop part of a depth
            // copy.
            desc.depthFunction =
                state.depth ? RenderComparisonFunction_ALWAYS : RenderComparisonFunction_NEVER;
            desc.depthTargetFormat = state.depth ? RenderFormat_D32_FLOAT : RenderFormat_UNKNOWN;
            desc.stencilEnabled = false;
            // A colour target is declared even when depth is on, so the depth pipelines also carry
            // the format from state.target.
            desc.renderTargetCount = 1;
            desc.renderTargetFormat[0] = state.target;
            RenderBlendDesc& blend = desc.renderTargetBlend[0];
            // Colour is weighted by source alpha, while alpha itself accumulates unweighted. A
            // source of colour 0.8 and alpha 0.25 over colour 0.4 and alpha 0.5 gives colour 0.2 +
            // 0.3 = 0.5 and alpha 0.25 + 0.375 = 0.625.
            if (state.alphaBlending) {
                blend.blendEnabled = true;
                blend.srcBlend = RenderBlend_SRC_ALPHA;
                blend.dstBlend = RenderBlend_INV_SRC_ALPHA;
                blend.blendOp = RenderBlendOperation_ADD;
                blend.srcBlendAlpha = RenderBlend_ONE;
                blend.dstBlendAlpha = RenderBlend_INV_SRC_ALPHA;
                blend.blendOpAlpha = RenderBlendOperation_ADD;
            }
            // Set outside the branch, because the mask also governs pipelines that do not blend;
            // 0xF enables all four channels.
            blend.renderTargetWriteMask = 0xF;
            desc.logicOpEnabled = false;
            desc.multisampling = state.multisampling;
            newPipeline = device->createGraphicsPipeline(desc);
        }
        pipeline = std::move(newPipeline);
        layout = std::move(newLayout);
    }
};

// Collects the push constant range and descriptor sets of one program. The sets are added in list
// order, so set0 has to be listed before set1. The size is in bytes, and the stage applies to the
// push constants only; pixel programs must pass it explicitly, since the default is compute.
RenderPipelineLayoutBuilder layoutOf(std::initializer_list<const RenderDescriptorSetBase*> sets,
                                     uint32_t pushConstantSize = 0,
                                     RenderShaderStageFlags stage = RenderShaderStageFlag_COMPUTE) {
    RenderPipelineLayoutBuilder builder;
    // Size 0 stands for a program without push constants, and no empty range is declared for it.
    if (pushConstantSize > 0) {
        builder.addPushConstant(0, pushConstantSize, stage);
    }
    for (const RenderDescriptorSetBase* set : sets) {
        builder.addDescriptorSet(*set);
    }
    return builder;
}

// A set declared in place, for the programs whose ranges no class names.
struct Ranges : RenderDescriptorSetBase {
    // Each entry becomes a range of a single descriptor at the given binding. The list may be
    // empty, with ranges added afterwards, as the rspProcess block in setup does.
    Ranges(std::initializer_list<std::pair<RenderDescriptorRangeType, uint32_t>> ranges) {
        for (const auto& [type, binding] : ranges) {
            addRange(type, 1, binding);
        }
    }
};

} // namespace

ShaderLibrary::ShaderLibrary(bool usesHDR, bool hardwareResolve)
    : usesHDR(usesHDR), hardwareResolve(hardwareResolve) {}

ShaderLibrary::~ShaderLibrary() {
    // Pairs in reverse declaration order (pipeline after its layout, as declared), then the sets.
    struct Member {
        std::unique_ptr<RenderPipeline>* pipeline;
        std::unique_ptr<RenderPipelineLayout>* layout;
    };
    const Member members[] = {
#define LUMO_MEMBER(stem) {&stem##Pipeline, &stem##Layout},
        LUMO_SHADER_LIBRARY_PAIRS(LUMO_MEMBER)
#undef LUMO_MEMBER
    };
    // Counts down without a signed index: the test sees i before the decrement, so the body runs
    // from size - 1 to 0 and an empty table would be skipped.
    for (size_t i = std::size(members); i-- > 0;) {
        members[i].layout->reset();
        members[i].pipeline->reset();
    }
    nearestSamplers.release();
    linearSamplers.release();
}

// Both setup functions pass this format to their Creator, so pipelines that draw into the
// renderer's colour targets agree on it. Changing it means running both again.
RenderFormat ShaderLibrary::targetColorFormat() const {
    return usesHDR ? RenderFormat_R16G16B16A16_UNORM : RenderFormat_R8G8B8A8_UNORM;
}

// Creates the pairs that do not depend on the multisampling configuration. Calling it again
// replaces them, so the GPU must no longer be using the old ones. Each block keeps its descriptor
// sets alive until its pipelines have been created.
void ShaderLibrary::setup(RenderInterface* renderInterface, RenderDevice* device) {
    Creator c(renderInterface, device, targetColorFormat());
    // Has to come before the blocks below: the video interface sets take raw sampler pointers,
    // which would still be null otherwise.
    nearestSamplers.create(device, RenderFilter_NEAREST, false);
    linearSamplers.create(device, RenderFilter_LINEAR, true);

    using namespace shaders;
    constexpr RenderDescriptorRangeType Texture = RenderDescriptorRangeType_TEXTURE;
    constexpr RenderDescriptorRangeType StorageTexture = RenderDescriptorRangeType_READ_WRITE_TEXTURE;
    constexpr RenderDescriptorRangeType UniformTexelBuffer = RenderDescriptorRangeType_FORMATTED_BUFFER;
    constexpr RenderDescriptorRangeType ReadOnlyStructured = RenderDescriptorRangeType_STRUCTURED_BUFFER;
    constexpr RenderDescriptorRangeType ReadWriteStructured =
        RenderDescriptorRangeType_READ_WRITE_STRUCTURED_BUFFER;
    constexpr RenderShaderStageFlags Pixel = RenderShaderStageFlag_PIXEL;

    {
        BicubicDescriptorSet set(*this);
        c.compute(layoutOf({&set}, 16), bicubicCS, bicubicCSSize, bicubicPipeline, bicubicLayout);
    }
    {
        BoxFilterDescriptorSet set;
        c.compute(layoutOf({&set}, 24), boxFilterCS, boxFilterCSSize, boxFilterPipeline, boxFilterLayout);
    }
    {
        ComposeDescriptorSet set(*this);
        // Composes into a 32-bit float target with alpha blending, independent of usesHDR.
        Creator::GraphicsState state{RenderFormat_R32G32B32A32_FLOAT, true};
        c.graphics(layoutOf({&set}), composePS, composePSSize, state, composePipeline, composeLayout);
    }
    // A program with neither descriptor sets nor push constants still needs a layout object, as
    // compute creates no pipeline without one.
    c.compute(layoutOf({}), idleCS, idleCSSize, idlePipeline, idleLayout);
    {
        ChangeCountDescriptorSet set;
        c.compute(layoutOf({&set}), changeCountResetCS, changeCountResetCSSize, changeCountResetPipeline,
                  changeCountResetLayout);
    }
    {
        RamChangesDescriptorSet set0;
        RamChangesOutputDescriptorSet set1;
        // Both programs see the same bindings and the same 36 bytes of push constants. Sharing the
        // builder shares only the description: compute calls create on it each time, so each
        // pipeline owns a separate layout.
        const RenderPipelineLayoutBuilder builder = layoutOf({&set0, &set1}, 36);
        c.compute(builder, ramChangesCompareCS, ramChangesCompareCSSize, ramChangesComparePipeline,
                  ramChangesCompareLayout);
        c.compute(builder, ramChangesCS, ramChangesCSSize, ramChangesPipeline, ramChangesLayout);
    }
    {
        Ranges set{{Texture, 1}, {Texture, 2}, {StorageTexture, 3}};
        c.compute(layoutOf({&set}, 52), reinterpretCS, reinterpretCSSize, reinterpretPipeline,
                  reinterpretLayout);
    }
    {
        RamOutputDescriptorSet set0;
        TargetReadDescriptorSet set1;
        // The colour, depth and multisampled depth variants share one interface, so a caller can
        // switch between them without binding different kinds of sets.
        const RenderPipelineLayoutBuilder builder = layoutOf({&set0, &set1}, 36);
        c.compute(builder, nativeToRamColorCS, nativeToRamColorCSSize, nativeToRamColorPipeline,
                  nativeToRamColorLayout);
        c.compute(builder, nativeToRamDepthCS, nativeToRamDepthCSSize, nativeToRamDepthPipeline,
                  nativeToRamDepthLayout);
        c.compute(builder, nativeToRamDepthMSCS, nativeToRamDepthMSCSSize, nativeToRamDepthMSPipeline,
                  nativeToRamDepthMSLayout);
    }
    {
        TextureFilterDescriptorSet set(*this);
        c.compute(layoutOf({&set}, 16), textureFilterCS, textureFilterCSSize, textureFilterPipeline,
                  textureFilterLayout);
    }
    {
        // The average only reads the histogram buffer, whereas the clear and luminance programs
        // below declare it as read-write. The ranges must keep to the access each shader declares.
        Ranges set{{RenderDescriptorRangeType_BYTE_ADDRESS_BUFFER, 1}, {StorageTexture, 2}};
        c.compute(layoutOf({&set}, 20), histogramAverageCS, histogramAverageCSSize, histogramAveragePipeline,
                  histogramAverageLayout);
    }
    {
        Ranges set{{RenderDescriptorRangeType_READ_WRITE_BYTE_ADDRESS_BUFFER, 0}};
        c.compute(layoutOf({&set}), histogramClearCS, histogramClearCSSize, histogramClearPipeline,
                  histogramClearLayout);
    }
    {
        Ranges set{{StorageTexture, 1}};
        c.compute(layoutOf({&set}, 4), histogramSetCS, histogramSetCSSize, histogramSetPipeline,
                  histogramSetLayout);
    }
    {
        Ranges set{{Texture, 1}, {RenderDescriptorRangeType_READ_WRITE_BYTE_ADDRESS_BUFFER, 2}};
        c.compute(layoutOf({&set}, 16), luminanceHistogramCS, luminanceHistogramCSSize,
                  luminanceHistogramPipeline, luminanceHistogramLayout);
    }
    {
        // One formatted input and one writable structured buffer, as bound by
        // VertexTransformProcessor::process; the 4 bytes hold its modifyCount.
        Ranges set{{UniformTexelBuffer, 1}, {ReadWriteStructured, 2}};
        c.compute(layoutOf({&set}, 4), rspModifyCS, rspModifyCSSize, rspModifyPipeline, rspModifyLayout);
    }
    {
        // Bindings 1 to 21 without gaps: 12 formatted inputs, 6 structured inputs and 3 outputs.
        // These are the buffers VertexTransformProcessor::process binds, so a buffer added there
        // needs a range here, and the bindings after it shift.
        Ranges set{};
        for (uint32_t binding = 1; binding <= 12; binding++) {
            set.addRange(UniformTexelBuffer, 1, binding);
        }
        for (uint32_t binding = 13; binding <= 18; binding++) {
            set.addRange(ReadOnlyStructured, 1, binding);
        }
        for (uint32_t binding = 19; binding <= 21; binding++) {
            set.addRange(ReadWriteStructured, 1, binding);
        }
        // The 16 bytes must match the size of processConstants, which
        // VertexTransformProcessor::record pushes whole.
        c.compute(layoutOf({&set}, 16), rspProcessCS, rspProcessCSSize, rspProcessPipeline, rspProcessLayout);
    }
    {
        SmoothNormalDescriptorSet set;
        c.compute(layoutOf({&set}, 8), rspSmoothNormalCS, rspSmoothNormalCSSize, rspSmoothNormalPipeline,
                  rspSmoothNormalLayout);
    }
    {
        WorldTransformDescriptorSet set;
        // Here too, the 16 bytes must match the size of the worldConstants pushed by
        // VertexWorldProcessor::record.
        c.compute(layoutOf({&set}, 16), rspWorldCS, rspWorldCSSize, rspWorldPipeline, rspWorldLayout);
    }
    {
        TextureCopyDescriptorSet set;
        Creator::GraphicsState state{c.colorFormat};
        // The push constants are read in the pixel shader, so the stage has to be named here.
        c.graphics(layoutOf({&set}, 16, Pixel), textureCopyPS, textureCopyPSSize, state, textureCopyPipeline,
                   textureCopyLayout);
    }
    {
        Ranges set{{Texture, 1}, {StorageTexture, 2}};
        c.compute(layoutOf({&set}, 32), textureDecodeCS, textureDecodeCSSize, textureDecodePipeline,
                  textureDecodeLayout);
    }
    // The video-interface output always draws into B8G8R8A8 unorm, whatever the colour depth.
    const Creator::GraphicsState videoState{RenderFormat_B8G8R8A8_UNORM};
    {
        // The border sampler returns opaque black for coordinates outside the image, so the area
        // around the picture comes out black rather than repeating its edge.
        VideoInterfaceDescriptorSet set(nearestSamplers.samplers[SamplerSet::BorderBorder].get());
        c.graphics(layoutOf({&set}, 20, Pixel), videoInterfacePS, videoInterfacePSSize, videoState,
                   videoInterfaceNearestPipeline, videoInterfaceNearestLayout);
    }
    {
        VideoInterfaceDescriptorSet set(linearSamplers.samplers[SamplerSet::BorderBorder].get());
        // The linear and pixel scaling programs differ only in their shader; both use the linear
        // border sampler and the same 20 bytes.
        const RenderPipelineLayoutBuilder builder = layoutOf({&set}, 20, Pixel);
        c.graphics(builder, videoInterfacePS, videoInterfacePSSize, videoState, videoInterfaceLinearPipeline,
                   videoInterfaceLinearLayout);
        c.graphics(builder, videoInterfacePixelScalingPS, videoInterfacePixelScalingPSSize, videoState,
                   videoInterfacePixelScalingPipeline, videoInterfacePixelScalingLayout);
    }
}

// Creates the pairs built for one multisampling configuration and can be called again when that
// changes. It reads the samplers and therefore relies on setup having run. Its Creator builds a
// vertex shader of its own.
void ShaderLibrary::setupMultisamplingShaders(RenderInterface* renderInterface, RenderDevice* device,
                                              const MultisamplingDesc& multisampling) {
    Creator c(renderInterface, device, targetColorFormat());
    using namespace shaders;
    constexpr RenderShaderStageFlags Pixel = RenderShaderStageFlag_PIXEL;

    // Keeps the code pointer and its size together, so that each case below selects them as a
    // pair.
    struct Module {
        const uint32_t* words;
        size_t size;
    };
    Module copyColorToDepthMSModule{}, copyDepthToColorMSModule{}, textureCopyMSModule{};
    bool multisampled = true;
    // The sample count is compiled into these shaders, so each supported count has its own three
    // modules.
    switch (multisampling.sampleCount) {
    case 2:
        copyColorToDepthMSModule = {copyColorToDepthMS2PS, copyColorToDepthMS2PSSize};
        copyDepthToColorMSModule = {copyDepthToColorMS2PS, copyDepthToColorMS2PSSize};
        textureCopyMSModule = {textureCopyMS2PS, textureCopyMS2PSSize};
        break;
    case 4:
        copyColorToDepthMSModule = {copyColorToDepthMS4PS, copyColorToDepthMS4PSSize};
        copyDepthToColorMSModule = {copyDepthToColorMS4PS, copyDepthToColorMS4PSSize};
        textureCopyMSModule = {textureCopyMS4PS, textureCopyMS4PSSize};
        break;
    case 8:
        copyColorToDepthMSModule = {copyColorToDepthMS8PS, copyColorToDepthMS8PSSize};
        copyDepthToColorMSModule = {copyDepthToColorMS8PS, copyDepthToColorMS8PSSize};
        textureCopyMSModule = {textureCopyMS8PS, textureCopyMS8PSSize};
        break;
    // Any other count, 1 included, has no such modules. The entries stay empty, and the flag keeps
    // them from reaching graphics below.
    default:
        multisampled = false;
        break;
    }

    // single keeps the default multisampling, while configured carries the requested one. A
    // pipeline must use the state whose sample count matches the target it draws into.
    const Creator::GraphicsState single{c.colorFormat};
    Creator::GraphicsState configured{c.colorFormat};
    configured.multisampling = multisampling;
    {
        RamChangesDrawDescriptorSet set;
        const RenderPipelineLayoutBuilder builder = layoutOf({&set}, 8, Pixel);
        c.graphics(builder, ramChangesDrawColorPS, ramChangesDrawColorPSSize, configured,
                   ramChangesDrawColorPipeline, ramChangesDrawColorLayout);
        Creator::GraphicsState depthState = configured;
        // Only the depth variant writes depth. The copy leaves configured unchanged for the blocks
        // that follow.
        depthState.depth = true;
        c.graphics(builder, ramChangesDrawDepthPS, ramChangesDrawDepthPSSize, depthState,
                   ramChangesDrawDepthPipeline, ramChangesDrawDepthLayout);
    }
    {
        RenderTargetCopyDescriptorSet set;
        const RenderPipelineLayoutBuilder builder = layoutOf({&set}, 4, Pixel);
        // Four states are needed here, since each copy direction exists with default and with
        // configured multisampling, and only copies towards depth write depth.
        Creator::GraphicsState singleDepth = single;
        singleDepth.depth = true;
        Creator::GraphicsState configuredDepth = configured;
        configuredDepth.depth = true;
        c.graphics(builder, copyDepthToColorPS, copyDepthToColorPSSize, single, copyDepthToColorPipeline,
                   copyDepthToColorLayout);
        if (multisampled) {
            c.graphics(builder, copyDepthToColorMSModule.words, copyDepthToColorMSModule.size, configured,
                       copyDepthToColorMSPipeline, copyDepthToColorMSLayout);
        }
        c.graphics(builder, copyColorToDepthPS, copyColorToDepthPSSize, singleDepth, copyColorToDepthPipeline,
                   copyColorToDepthLayout);
        if (multisampled) {
            c.graphics(builder, copyColorToDepthMSModule.words, copyColorToDepthMSModule.size,
                       configuredDepth, copyColorToDepthMSPipeline, copyColorToDepthMSLayout);
        }
    }
    {
        PostProcessDescriptorSet set(*this);
        Creator::GraphicsState state = configured;
        state.alphaBlending = true;
        c.graphics(layoutOf({&set}), postProcessPS, postProcessPSSize, state, postProcessPipeline,
                   postProcessLayout);
    }
    {
        const RenderDeviceCapabilities& caps = device->getCapabilities();
        RasterCommonDescriptorSet common(linearSamplers, nearestSamplers, caps.raytracing);
        TextureArrayDescriptorSet textures(caps.descriptorIndexing);
        TextureArrayDescriptorSet tmem(caps.descriptorIndexing);
        FramebufferDescriptorSet framebuffer;
        Creator::GraphicsState state = configured;
        state.alphaBlending = true;
        // The list position decides the set's place in the layout, so textures and tmem, though
        // constructed alike, are separate sets and must not be swapped or merged.
        c.graphics(layoutOf({&common, &textures, &tmem, &framebuffer}), visualizationPS, visualizationPSSize,
                   state, visualizationPipeline, visualizationLayout);
    }
    {
        TestZDescriptorSet set0;
        FramebufferDescriptorSet set1;
        const RenderPipelineLayoutBuilder builder = layoutOf({&set0, &set1}, 24);
        // Both variants are built whatever the sample count, so the caller can choose the one that
        // fits the depth target.
        c.compute(builder, rspVertexTestZCS, rspVertexTestZCSSize, rspVertexTestZPipeline,
                  rspVertexTestZLayout);
        c.compute(builder, rspVertexTestZMSCS, rspVertexTestZMSCSSize, rspVertexTestZMSPipeline,
                  rspVertexTestZMSLayout);
    }
    if (multisampled) {
        TextureCopyDescriptorSet set;
        // The module is chosen by sample count, yet the state is single: the shader reads the
        // samples, and the result goes to a target with default multisampling.
        c.graphics(layoutOf({&set}, 16, Pixel), textureCopyMSModule.words, textureCopyMSModule.size, single,
                   textureCopyMSPipeline, textureCopyMSLayout);
    }
}

} // namespace Lumo
