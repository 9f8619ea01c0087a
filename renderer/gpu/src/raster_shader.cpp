/*
 * Builds the graphics pipelines that draw triangles, either specialised to one ShaderDescription
 * or shared by many. RasterShader puts a description's words into SPIR-V templates, derives the
 * fixed-function state from the same bits and passes both to createRasterPipeline.
 * RasterShaderUber calls that function from its own threads, one work list per thread, for
 * variants that differ in depth test, depth write and destination alpha. Variant 0 is made first
 * while the other threads wait, and each variant is published through a flag and a condition
 * variable even when it has no pipeline. Shaders and work lists are released only after the
 * threads are joined.
 */
#include "Lumo/raster_shader.h"

#include <algorithm>
#include <cstdio>

#include "Lumo/descriptor_sets.h"
#include "Lumo/shader_bank.h"
#include "Lumo/shader_library.h"
#include "Lumo/spirv_module.h"
#include "Lumo/thread.h"
#include "tavrin/diagnostics.hpp"
#include "varnel/render_descriptor_set_base.h"

namespace Lumo {

using namespace varnel;

namespace {

// These are values of the two-bit field that cycleType extracts. The remaining value, 0, has no
// constant and is handled as the case left over when the named ones have been ruled out.
constexpr uint32_t CycleCopy = 2;
constexpr uint32_t CycleFill = 3;
constexpr uint32_t CycleTwo = 1;

// The field sits in bits 20 and 21 of the high word, so omH = 0x00200000 gives 2, which is
// CycleCopy.
uint32_t cycleType(uint32_t omH) {
    return (omH >> 20) & 3;
}

// An empty module yields null instead of reaching the device. The ubershader checks its vertex and
// pixel modules beforehand, so this matters for the noise modules, whose absence just leaves that
// noise pipeline null.
std::unique_ptr<RenderShader> createModule(RenderDevice* device, const RasterModule& module,
                                           const char* entry, RenderShaderFormat format) {
    if (module.empty()) {
        return nullptr;
    }
    return device->createShader(module.words, module.size, entry, format);
}

// The three-buffer vertex input of every raster pipeline: POSITION, TEXCOORD and COLOR.
const RenderInputSlot InputSlots[] = {{0, 16, RenderInputSlotClassification_PER_VERTEX_DATA},
                                      {1, 8, RenderInputSlotClassification_PER_VERTEX_DATA},
                                      {2, 16, RenderInputSlotClassification_PER_VERTEX_DATA}};
// Each element has a buffer slot to itself and starts at offset 0, so the slot's stride must equal
// the size of the format: four floats are 16 bytes and two floats are 8. Changing a format here
// means changing the matching stride in InputSlots.
const RenderInputElement InputElements[] = {{"POSITION", 0, 0, RenderFormat_R32G32B32A32_FLOAT, 0, 0},
                                            {"TEXCOORD", 0, 1, RenderFormat_R32G32_FLOAT, 1, 0},
                                            {"COLOR", 0, 2, RenderFormat_R32G32B32A32_FLOAT, 2, 0}};

// The description keeps pointers, not copies. They stay valid after this returns because both
// arrays have static storage.
void setVertexInput(RenderGraphicsPipelineDesc& p) {
    p.inputSlots = InputSlots;
    p.inputSlotsCount = 3;
    p.inputElements = InputElements;
    p.inputElementsCount = 3;
}

} // namespace

// Both sets are function-local statics, built once on the first call even with several threads
// calling, and the returned reference stays valid until the program exits. The template indices
// must agree with vertexTemplateSlot and pixelTemplateSlot: 0 and 1 for vertex, 2 and 3 for smooth
// pixel, 8 and 9 for flat pixel.
const RasterModules& RasterModules::embedded(bool descriptorIndexing) {
    // The vertex modules and the noise modules are the same in both forms.
    auto common = [] {
        RasterModules m;
        m.templates[0] = {shaders::rasterTemplateVS, shaders::rasterTemplateVSSize};
        m.templates[1] = {shaders::rasterTemplateFlatVS, shaders::rasterTemplateFlatVSSize};
        m.genericVertex = {shaders::rasterGenericVS, shaders::rasterGenericVSSize};
        m.noiseAdd = {shaders::noiseAddPS, shaders::noiseAddPSSize};
        m.noiseSubtract = {shaders::noiseSubtractPS, shaders::noiseSubtractPSSize};
        m.noiseSubtractFullRange = {shaders::noiseSubtractFullRangePS, shaders::noiseSubtractFullRangePSSize};
        return m;
    };
    static const RasterModules slots = [&] {
        RasterModules m = common();
        m.templates[2] = {shaders::rasterTemplatePS, shaders::rasterTemplatePSSize};
        m.templates[3] = {shaders::rasterTemplateMSPS, shaders::rasterTemplateMSPSSize};
        m.templates[8] = {shaders::rasterTemplateFlatPS, shaders::rasterTemplateFlatPSSize};
        m.templates[9] = {shaders::rasterTemplateFlatMSPS, shaders::rasterTemplateFlatMSPSSize};
        m.genericPixel = {shaders::rasterGenericPS, shaders::rasterGenericPSSize};
        m.genericPixelMultisample = {shaders::rasterGenericMSPS, shaders::rasterGenericMSPSSize};
        return m;
    }();
    static const RasterModules bindless = [&] {
        RasterModules m = common();
        m.templates[2] = {shaders::rasterTemplateBindlessPS, shaders::rasterTemplateBindlessPSSize};
        m.templates[3] = {shaders::rasterTemplateBindlessMSPS, shaders::rasterTemplateBindlessMSPSSize};
        m.templates[8] = {shaders::rasterTemplateBindlessFlatPS, shaders::rasterTemplateBindlessFlatPSSize};
        m.templates[9] = {shaders::rasterTemplateBindlessFlatMSPS,
                          shaders::rasterTemplateBindlessFlatMSPSSize};
        m.genericPixel = {shaders::rasterGenericBindlessPS, shaders::rasterGenericBindlessPSSize};
        m.genericPixelMultisample = {shaders::rasterGenericBindlessMSPS,
                                     shaders::rasterGenericBindlessMSPSSize};
        return m;
    }();
    return descriptorIndexing ? bindless : slots;
}

// Shared by the specialised shaders and the ubershader variants, and called from several threads
// at once by the latter. The layout and shaders are borrowed raw pointers, so their owners must
// keep them alive until this returns.
std::unique_ptr<RenderPipeline> createRasterPipeline(const RasterPipelineDesc& desc) {
    RenderGraphicsPipelineDesc p;
    p.pipelineLayout = desc.pipelineLayout;
    p.vertexShader = desc.vertexShader;
    p.pixelShader = desc.pixelShader;
    p.primitiveTopology = RenderPrimitiveTopology_TRIANGLE_LIST;
    p.frontFace = RenderFrontFace_CLOCKWISE;
    // Clockwise triangles count as front faces, so cullFront drops the clockwise ones; back faces
    // are not culled in either case.
    p.cullMode = desc.cullFront ? RenderCullMode_FRONT : RenderCullMode_NONE;
    p.depthClipEnabled = !desc.depthClamp;
    // Depth has to be enabled for writes as well as for tests, because graphics APIs ignore depth
    // writes while the depth stage is off. A description that writes without testing therefore
    // gets an enabled stage with the ALWAYS comparison.
    p.depthEnabled = desc.depthTest || desc.depthWrite;
    p.depthFunction = desc.depthTest ? RenderComparisonFunction_LESS : RenderComparisonFunction_ALWAYS;
    p.depthWriteEnabled = desc.depthWrite;
    p.depthTargetFormat = RenderFormat_D32_FLOAT;
    p.depthBias = 0;
    p.depthBiasClamp = 0.0f;
    p.slopeScaledDepthBias = 0.0f;
    p.dynamicDepthBiasEnabled = false;
    p.stencilEnabled = false;
    p.alphaToCoverageEnabled = false;
    p.renderTargetCount = 1;
    p.renderTargetFormat[0] = desc.highColor ? RenderFormat_R16G16B16A16_UNORM : RenderFormat_R8G8B8A8_UNORM;
    RenderBlendDesc& blend = p.renderTargetBlend[0];
    blend = RenderBlendDesc{};
    // Dual-source blending: the colour comes from the first shader output and the weight from the
    // alpha of the second. With a second alpha of 0.25 the result is a quarter of the new colour
    // plus three quarters of the stored one. The pixel shader must therefore write SV_TARGET1.
    if (desc.blendWithFramebuffer) {
        blend.blendEnabled = true;
        blend.srcBlend = RenderBlend_SRC1_ALPHA;
        blend.dstBlend = RenderBlend_INV_SRC1_ALPHA;
        blend.blendOp = RenderBlendOperation_ADD;
    }
    // The alpha factor has no effect unless blending is on, so it is turned on here even when the
    // colour is not mixed with the framebuffer. The colour factors then stay at the defaults of
    // RenderBlendDesc.
    if (desc.keepDestinationAlpha) {
        blend.blendEnabled = true;
        blend.dstBlendAlpha = RenderBlend_ONE;
    }
    blend.renderTargetWriteMask = 0xF;
    p.logicOpEnabled = false;
    setVertexInput(p);
    // An empty list is passed as null with a count of 0. Otherwise the pointer refers to the
    // caller's vector, which must stay unchanged during the call.
    p.specConstants = desc.pipelineSpecConstants.empty() ? nullptr : desc.pipelineSpecConstants.data();
    p.specConstantsCount = uint32_t(desc.pipelineSpecConstants.size());
    p.multisampling = desc.multisampling;
    return desc.device->createGraphicsPipeline(p);
}

// The specialised shader.

uint32_t RasterShader::vertexTemplateSlot(uint32_t flags) {
    return (flags & ShaderDescription::Flags::SmoothShade) != 0 ? 0 : 1;
}

// Multisampling starts at two samples; a count of 0 or 1 selects the single-sample template. A
// flat-shaded description with four samples gives 8 + 1 = 9.
uint32_t RasterShader::pixelTemplateSlot(uint32_t flags, uint32_t sampleCount) {
    const uint32_t first = (flags & ShaderDescription::Flags::SmoothShade) != 0 ? 2 : 8;
    return first + (sampleCount >= 2 ? 1 : 0);
}

// Decides from the blender selectors whether the pipeline must mix with the stored colour. Fill
// and copy modes answer no before the selectors are looked at.
bool RasterShader::blendsWithFramebuffer(uint32_t omL, uint32_t omH) {
    const uint32_t cycle = cycleType(omH);
    if (cycle == CycleFill || cycle == CycleCopy) {
        return false;
    }
    const bool forceBlend = (omL & 0x4000) != 0;
    // A selector value of 1 for p or m names the framebuffer colour. It is not counted when the
    // paired a or b selector is 3, so both halves of a pair must be tested together.
    auto readsFramebuffer = [](uint32_t p, uint32_t a, uint32_t m, uint32_t b) {
        return (p == 1 && a != 3) || (m == 1 && b != 3);
    };
    // The selectors of the two cycles are interleaved in the upper half of omL, two bits each,
    // with the first cycle in the higher pair. For omL = 0x00404000, m1 is 1, the other selectors
    // are 0 and the force-blend bit is set, so one-cycle mode reports a framebuffer read.
    const uint32_t p1 = (omL >> 30) & 3, a1 = (omL >> 26) & 3, m1 = (omL >> 22) & 3, b1 = (omL >> 18) & 3;
    const uint32_t p2 = (omL >> 28) & 3, a2 = (omL >> 24) & 3, m2 = (omL >> 20) & 3, b2 = (omL >> 16) & 3;
    if (cycle == CycleTwo) {
        // Without force-blend, the last cycle matters only through its p input. The first cycle is
        // still checked in full below: omL = 0x00400000 has p2 = 0, but m1 = 1 with b1 = 0 makes
        // two-cycle mode return true, while one-cycle mode returns false for the same word.
        if (!forceBlend ? p2 == 1 : readsFramebuffer(p2, a2, m2, b2)) {
            return true;
        }
        return readsFramebuffer(p1, a1, m1, b1);
    }
    return !forceBlend ? p1 == 1 : readsFramebuffer(p1, a1, m1, b1);
}

// Fills in only the state that derives from the description. Device, layout, shaders and
// multisampling are left for the caller to set.
void RasterShader::applyDescription(const ShaderDescription& d, RasterPipelineDesc& p) {
    // Copy mode overrides the blend, culling and depth bits of the description. Depth clamp,
    // destination alpha and colour format are still taken from it below.
    if (cycleType(d.omH) == CycleCopy) {
        p.blendWithFramebuffer = false;
        p.cullFront = false;
        p.depthTest = false;
        p.depthWrite = false;
    } else {
        p.blendWithFramebuffer = blendsWithFramebuffer(d.omL, d.omH);
        p.cullFront = (d.flags & ShaderDescription::Flags::Culling) != 0;
        const uint32_t zMode = (d.omL >> 10) & 3;
        // A depth mode of 3 turns off the comparison but not the write. With omL = 0xC30 both
        // depth bits are set and zMode is 3, so the pipeline writes depth without testing it.
        p.depthTest = (d.omL & 0x10) != 0 && zMode != 3;
        p.depthWrite = (d.omL & 0x20) != 0;
    }
    p.depthClamp = (d.flags & ShaderDescription::Flags::DepthClamp) != 0;
    p.keepDestinationAlpha = (d.omL & 0x100) != 0;
    p.highColor = (d.flags & ShaderDescription::Flags::HighColor) != 0;
}

// The templates array is indexed by the slot functions, so it needs at least ten entries to cover
// slot 9. Both shader modules are local and are destroyed on return, once the pipeline has been
// created from them.
RasterShader::RasterShader(RenderDevice* device, const ShaderDescription& description,
                           const RenderPipelineLayout* pipelineLayout, uint32_t shaderFormat,
                           const MultisamplingDesc& multisampling, const SpirvModule* templates)
    : desc(description), device(device) {
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;
    if (shaderFormat == RenderShaderFormat_SPIRV) {
        // The constant list and both word buffers are kept per thread, so repeated constructions
        // reuse their memory and concurrent ones do not share it.
        thread_local std::vector<SpecConstant> constants;
        thread_local std::vector<uint8_t> vertexWords;
        thread_local std::vector<uint8_t> pixelWords;
        if (constants.empty()) {
            // Each entry's position equals its constant id, which lets the assignments below index
            // by id. All five values are overwritten on every construction, so nothing carries
            // over from the previous description.
            for (uint32_t id = 0; id < 5; ++id) {
                constants.push_back(SpecConstant{id, {0}});
            }
        }
        constants[ShaderDescription::SpecOtherModeL].values[0] = desc.omL;
        constants[ShaderDescription::SpecOtherModeH].values[0] = desc.omH;
        constants[ShaderDescription::SpecColorCombinerL].values[0] = desc.ccL;
        constants[ShaderDescription::SpecColorCombinerH].values[0] = desc.ccH;
        constants[ShaderDescription::SpecFlags].values[0] = desc.flags;
        const SpirvModule& vertexTemplate = templates[vertexTemplateSlot(desc.flags)];
        const SpirvModule& pixelTemplate =
            templates[pixelTemplateSlot(desc.flags, multisampling.sampleCount)];
        // A failed specialisation builds no pipeline: the ubershader keeps drawing the description.
        if (!vertexTemplate.specialize(constants.data(), constants.size(), vertexWords, true) ||
            !pixelTemplate.specialize(constants.data(), constants.size(), pixelWords, true)) {
            return;
        }
        vertexShader =
            device->createShader(vertexWords.data(), vertexWords.size(), "VSMain", RenderShaderFormat_SPIRV);
        pixelShader =
            device->createShader(pixelWords.data(), pixelWords.size(), "PSMain", RenderShaderFormat_SPIRV);
    }
    RasterPipelineDesc p;
    p.device = device;
    p.pipelineLayout = pipelineLayout;
    p.vertexShader = vertexShader.get();
    p.pixelShader = pixelShader.get();
    p.multisampling = multisampling;
    applyDescription(desc, p);
    pipeline = createRasterPipeline(p);
}

RasterShader::~RasterShader() = default;

// Produces source text for the same description that the constructor specialises. RasterVS and
// RasterPS are only declared in it, so their definitions must be supplied when the text is
// compiled and linked.
RasterShaderSource RasterShader::makeSource(const ShaderDescription& desc) {
    const std::string prelude = "uint select_uint(bool cond, uint val1, uint val2) {\n"
                                "    return select(cond, val1, val2);\n"
                                "}\n"
                                "int select_int(bool cond, int val1, int val2) {\n"
                                "    return select(cond, val1, val2);\n"
                                "}\n"
                                " typedef uint RenderFlags;\n"
                                "    struct RenderParams {\n"
                                "        uint ccL;\n"
                                "        uint ccH;\n"
                                "        uint omL;\n"
                                "        uint omH;\n"
                                "        RenderFlags flags;\n"
                                "    };\n"
                                "\n";
    // The generated text is placed inside a function body that ends by returning rp, so
    // toSpecializationSource must declare a variable of that name.
    const std::string params =
        "RenderParams getRenderParams() {" + desc.toSpecializationSource() + "; return rp; }";
    // This choice must affect both stages alike. Flat shading adds a COLOR1 output to the vertex
    // shader and a matching nointerpolation input to the pixel shader. Smooth shading leaves it
    // out of the interface and uses a local variable in each stage to satisfy the shared function
    // signatures.
    const bool flatColor = (desc.flags & ShaderDescription::Flags::SmoothShade) == 0;
    RasterShaderSource source;
    source.vertexShader =
        prelude + params +
        "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out "
        "float4, out "
        "float4);[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : "
        "TEXCOORD,   in "
        "float4 iColor : COLOR,   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out "
        "float4 "
        "oSmoothColor : COLOR0" +
        (flatColor ? std::string(", out float4 oFlatColor : COLOR1) {")
                   : std::string(") { float4 oFlatColor;")) +
        "   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}";
    source.pixelShader =
        prelude + params +
        "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
        "float4);[shader(\"pixel\")]void PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV "
        ": "
        "TEXCOORD, in float4 vertexSmoothColor : COLOR0" +
        (flatColor ? std::string(", nointerpolation in float4 vertexFlatColor : COLOR1") : std::string()) +
        ", out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {" +
        (flatColor ? std::string() : std::string("float4 vertexFlatColor = vertexSmoothColor;")) +
        "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, "
        "vertexUV, "
        "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = "
        "resultColor;  "
        " pixelAlpha = resultAlpha;}";
    return source;
}

// The ubershader.

RasterShaderUber::RasterShaderUber(RenderDevice* device, uint32_t shaderFormat,
                                   const MultisamplingDesc& multisampling, const ShaderLibrary& library,
                                   uint32_t threadCount)
    : RasterShaderUber(device, shaderFormat, multisampling, library, threadCount,
                       RasterModules::embedded(device->getCapabilities().descriptorIndexing)) {}

// With deferred set, the variants are only queued, and creation begins at the first startCreation,
// waitForVariant or waitForPipelineCreation. The layout and the noise pipelines are created here
// in both cases.
RasterShaderUber::RasterShaderUber(RenderDevice* device, uint32_t shaderFormat,
                                   const MultisamplingDesc& multisampling, const ShaderLibrary& library,
                                   uint32_t threadCount, const RasterModules& modules, bool deferred) {
    // Every variant starts out as attempted so that the early returns below leave nothing to wait
    // for: without work lists no thread would ever publish a variant, and waitForVariant would
    // block forever. Relaxed order is enough because no creation thread exists yet.
    for (std::atomic<bool>& attempted : attempted_) {
        attempted.store(true, std::memory_order_relaxed);
    }
    if (shaderFormat != RenderShaderFormat_SPIRV) {
        return;
    }
    const RasterModule& pixelModule =
        multisampling.sampleCount >= 2 ? modules.genericPixelMultisample : modules.genericPixel;
    if (modules.genericVertex.empty() || pixelModule.empty()) {
        std::fprintf(stderr,
                     "The ubershader's modules are not built into this program; it has no pipelines.\n");
        return;
    }
    const RenderShaderFormat format = RenderShaderFormat_SPIRV;
    vertexShader_ = createModule(device, modules.genericVertex, "VSMain", format);
    pixelShader_ = createModule(device, pixelModule, "PSMain", format);

    const RenderDeviceCapabilities& caps = device->getCapabilities();
    RasterCommonDescriptorSet common(library.linearSamplers, library.nearestSamplers, caps.raytracing);
    TextureArrayDescriptorSet textures(caps.descriptorIndexing);
    TextureArrayDescriptorSet tmem(caps.descriptorIndexing);
    FramebufferDescriptorSet framebuffer;
    RenderPipelineLayoutBuilder builder;
    // The push constants and the four descriptor sets must keep the order and stages that the
    // shaders were built for. The finished layout serves the variants and the noise pipelines
    // alike.
    builder.addPushConstant(0, PushConstantSize, RenderShaderStageFlag_VERTEX | RenderShaderStageFlag_PIXEL);
    builder.addDescriptorSet(common);
    builder.addDescriptorSet(textures);
    builder.addDescriptorSet(tmem);
    builder.addDescriptorSet(framebuffer);
    pipelineLayout = builder.create(device);

    // A thread count of 0 still gives one list, and larger requests are capped at MaxThreads. One
    // thread is later started per list.
    const uint32_t listCount = std::min(std::max(threadCount, 1u), MaxThreads);
    workLists.resize(listCount);
    // The bits of j select the state: 1 is depth test, 2 is depth write and 4 is destination
    // alpha. Variant 5 thus tests depth and keeps alpha without writing depth, and with three
    // lists it goes to list 5 % 3 = 2. Variant 0 always lands at the head of list 0, which the
    // creation threads depend on.
    for (uint32_t j = 0; j < VariantCount; ++j) {
        RasterPipelineDesc p;
        p.device = device;
        p.pipelineLayout = pipelineLayout.get();
        p.vertexShader = vertexShader_.get();
        p.pixelShader = pixelShader_.get();
        p.blendWithFramebuffer = true;
        p.cullFront = false;
        p.depthClamp = true;
        p.depthTest = (j & 1) != 0;
        p.depthWrite = (j & 2) != 0;
        p.keepDestinationAlpha = (j & 4) != 0;
        p.highColor = library.usesHDR;
        p.multisampling = multisampling;
        workLists[j % listCount].push_back(std::move(p));
        // The flag is cleared before any thread can start, so a published variant can never be
        // reset to pending.
        attempted_[j].store(false, std::memory_order_relaxed);
    }
    started_ = false;
    if (!deferred) startCreation();

    // The noise pipelines, while the variants are being created.
    auto noisePipeline = [&](const RasterModule& module, RenderBlendOperation colorOperation) {
        // The shader lives only as long as this call. If its module is empty or its creation
        // fails, the description filled in below is discarded and the result is null.
        std::unique_ptr<RenderShader> shader = createModule(device, module, "PSMain", format);
        RenderGraphicsPipelineDesc p;
        p.pipelineLayout = pipelineLayout.get();
        p.vertexShader = vertexShader_.get();
        p.pixelShader = shader.get();
        p.primitiveTopology = RenderPrimitiveTopology_TRIANGLE_LIST;
        p.cullMode = RenderCullMode_NONE;
        p.frontFace = RenderFrontFace_CLOCKWISE;
        p.depthEnabled = false;
        p.depthWriteEnabled = false;
        p.depthFunction = RenderComparisonFunction_ALWAYS;
        p.depthTargetFormat = RenderFormat_D32_FLOAT;
        p.renderTargetCount = 1;
        p.renderTargetFormat[0] =
            library.usesHDR ? RenderFormat_R16G16B16A16_UNORM : RenderFormat_R8G8B8A8_UNORM;
        // The source is added to the stored colour or, with REV_SUBTRACT, subtracted from it: a
        // stored 0.5 and a source of 0.1 give 0.6 or 0.4. The alpha factors ZERO and ONE leave the
        // stored alpha unchanged.
        RenderBlendDesc& blend = p.renderTargetBlend[0];
        blend.blendEnabled = true;
        blend.srcBlend = RenderBlend_ONE;
        blend.dstBlend = RenderBlend_ONE;
        blend.blendOp = colorOperation;
        blend.srcBlendAlpha = RenderBlend_ZERO;
        blend.dstBlendAlpha = RenderBlend_ONE;
        blend.blendOpAlpha = RenderBlendOperation_ADD;
        blend.renderTargetWriteMask = 0xF;
        p.multisampling = multisampling;
        setVertexInput(p);
        return shader != nullptr ? device->createGraphicsPipeline(p) : nullptr;
    };
    noiseAddPipeline = noisePipeline(modules.noiseAdd, RenderBlendOperation_ADD);
    noiseSubtractPipeline = noisePipeline(modules.noiseSubtract, RenderBlendOperation_REV_SUBTRACT);
    noiseSubtractFullRangePipeline =
        noisePipeline(modules.noiseSubtractFullRange, RenderBlendOperation_REV_SUBTRACT);
    tavrin::diagnostics::startup_mark("ubershader: noise pipelines created");
}

RasterShaderUber::~RasterShaderUber() {
    {
        // Nothing is created for an ubershader that goes before its creation was started.
        std::lock_guard<std::mutex> lock(mutex_);
        // With this set, the startCreation call inside waitForPipelineCreation returns at once, so
        // an ubershader whose creation never began has no threads to join.
        started_ = true;
    }
    // The order matters: the flag lets running threads skip their remaining variants, the join
    // then ensures that none still uses the layout or the pipeline array, and only after that are
    // these released.
    abandonCreation();
    waitForPipelineCreation();
    pipelineLayout.reset();
    noiseSubtractFullRangePipeline.reset();
    noiseSubtractPipeline.reset();
    noiseAddPipeline.reset();
    for (auto& pipeline : pipelines) {
        pipeline.reset();
    }
}

void RasterShaderUber::pipelineCreationThread(uint32_t index) {
    // Named for itself: it may be started from any thread (the present thread too).
    Thread::setCurrentThreadName("Lumo Ubershader");
    // Thread 0 must not wait here, since it is the one that sets variantZeroDone_. The predicate
    // also covers a thread that arrives after the notification was sent.
    if (index != 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        variantZeroAttempted_.wait(lock, [this] { return variantZeroDone_; });
    }
    for (const RasterPipelineDesc& desc : workLists[index]) {
        // The index is recomputed from the description, so pipelineIndex must use the same bit
        // assignment as the loop that filled the lists.
        const uint32_t variant = pipelineIndex(desc.depthTest, desc.depthWrite, desc.keepDestinationAlpha);
        // An abandoned variant is published without a pipeline, like a failed creation.
        const bool abandoned = abandoned_.load(std::memory_order_relaxed);
        if (variant != 0) {
            if (!abandoned) {
                // No lock is needed for this write: a variant is in exactly one list, so one
                // thread writes the element, and waiters read it only after the flag is published.
                pipelines[variant] = createRasterPipeline(desc);
                tavrin::diagnostics::startup_mark("ubershader: a variant created");
            }
            publishVariant(variant);
            continue;
        }
        {
            // The mutex is held throughout the creation of variant 0, so startCreation,
            // creationStarted and waitForVariant block until it finishes. The scope must end
            // before publishVariant, which locks the same non-recursive mutex.
            std::lock_guard<std::mutex> lock(mutex_);
            if (!abandoned) {
                pipelines[0] = createRasterPipeline(desc);
                tavrin::diagnostics::startup_mark("ubershader: variant 0 created");
            }
            // Published whether or not the creation succeeded, so that no thread waits forever.
            variantZeroDone_ = true;
        }
        variantZeroAttempted_.notify_all();
        publishVariant(0);
    }
}

// The flag is stored under the mutex so that a waiter cannot check it, find it false and then miss
// the notification before going to sleep. The release store makes the pipeline written beforehand
// visible to a thread that reads the flag with acquire.
void RasterShaderUber::publishVariant(uint32_t index) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        attempted_[index].store(true, std::memory_order_release);
    }
    attemptedCondition_.notify_all();
}

// Repeated or concurrent calls are harmless, because the first one sets started_ under the lock
// and the rest return. The threads hold this object's address and read its work lists, so neither
// may go away before the join.
void RasterShaderUber::startCreation() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (started_) return;
    started_ = true;
    for (uint32_t i = 0; i < workLists.size(); ++i) {
        threads_.emplace_back(&RasterShaderUber::pipelineCreationThread, this, i);
    }
    tavrin::diagnostics::startup_mark("ubershader: creation threads started");
}

// Only raises a flag and does not wait. A creation already in progress completes, later variants
// are published as null, and finished pipelines are kept.
void RasterShaderUber::abandonCreation() {
    abandoned_.store(true, std::memory_order_relaxed);
}

// True means that creation was claimed, not that any pipeline is available yet.
bool RasterShaderUber::creationStarted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return started_;
}

// Starts creation itself, since waiting on a deferred ubershader would otherwise never end; this
// must happen before the lock is taken because startCreation locks the same mutex. Returning means
// that the variant was attempted, so the caller still has to check its pipeline for null.
void RasterShaderUber::waitForVariant(uint32_t index) const {
    const_cast<RasterShaderUber*>(this)->startCreation();
    std::unique_lock<std::mutex> lock(mutex_);
    attemptedCondition_.wait(lock, [&] { return attempted_[index].load(std::memory_order_acquire); });
}

// Starts creation if it is still deferred, then joins every thread, after which all the variant
// pipelines can be read without further synchronisation. Later calls return at once through ready.
void RasterShaderUber::waitForPipelineCreation() {
    if (ready) {
        return;
    }
    startCreation();
    for (std::thread& thread : threads_) {
        thread.join();
    }
    threads_.clear();
    // The queued descriptions hold raw pointers to the two shaders, so both go together, and only
    // now that no thread can create another pipeline from them.
    workLists.clear();
    workLists.shrink_to_fit();
    vertexShader_.reset();
    pixelShader_.reset();
    ready = true;
}

} // namespace Lumo
