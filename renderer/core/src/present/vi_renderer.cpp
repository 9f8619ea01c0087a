/*
 * Fits a video image into a target and records the draw that shows it. The render call picks
 * pipeline, layout and sampler by filtering mode, points a descriptor set at the source texture,
 * then records one draw into the caller's command list. Its rectangle comes from computeRects,
 * which presentationRect also uses, so both agree for equal inputs. The descriptor set and the
 * sampler it was built with carry over between calls.
 */
#include "Lumo/vi_renderer.h"

#include <cmath>

#include "Lumo/descriptor_sets.h"
#include "Lumo/shader_library.h"

namespace Lumo {

VIRenderer::VIRenderer() = default;
VIRenderer::~VIRenderer() = default;

VIRenderer::Rects VIRenderer::computeRects(float2 target, const VI& vi, float2 resolutionScale,
                                           uint32_t downsampleFactor, bool removeBlackBorders) {
    // A factor of 0 counts as 1, which keeps the divisions below defined.
    const float factor = float(downsampleFactor == 0 ? 1 : downsampleFactor);
    float2 view{320.0f, 240.0f};
    if (removeBlackBorders) {
        const VI::Size size = vi.viewSize();
        view = float2{float(size.width), float(size.height)};
    }
    // Scale and factor end up affecting only the aspect ratio: the fit below divides by this size
    // again, so a uniform scale cancels out.
    const float2 scaled{view.x * resolutionScale.x / factor, view.y * resolutionScale.y / factor};
    Rects rects;
    // The negated comparisons also catch NaN, which a plain <= 0 test would let through. Only
    // width and height are set here; the other members keep their defaults.
    if (!(scaled.x > 0.0f) || !(scaled.y > 0.0f) || !(target.x > 0.0f) || !(target.y > 0.0f)) {
        rects.viewport.width = 0.0f;
        rects.viewport.height = 0.0f;
        return rects;
    }
    // Takes the smaller of the two ratios, so the whole image fits and stays centred. For 320x240
    // in 1920x1080, 1.33 < 1.78 gives s = 1080 / 240 = 4.5, a width of 1440 and edges at x = 240
    // and 1680.
    const float s = (scaled.x / scaled.y < target.x / target.y) ? target.y / scaled.y : target.x / scaled.x;
    const float left = target.x / 2.0f - scaled.x / 2.0f * s;
    const float top = target.y / 2.0f - scaled.y / 2.0f * s;
    const float right = target.x / 2.0f + scaled.x / 2.0f * s;
    const float bottom = target.y / 2.0f + scaled.y / 2.0f * s;
    rects.viewport.x = left;
    rects.viewport.y = top;
    rects.viewport.width = right - left;
    rects.viewport.height = bottom - top;
    rects.viewport.minDepth = 0.0f;
    rects.viewport.maxDepth = 1.0f;
    // The viewport keeps fractional edges but the scissor needs whole pixels. Halves round away
    // from zero, so edges at 170.5 and 1194.5 become 171 and 1195.
    rects.scissor.left = int32_t(std::lroundf(left));
    rects.scissor.top = int32_t(std::lroundf(top));
    rects.scissor.right = int32_t(std::lroundf(right));
    rects.scissor.bottom = int32_t(std::lroundf(bottom));
    return rects;
}

float4 VIRenderer::presentationRect(float2 target, const VI& vi, float2 resolutionScale,
                                    uint32_t downsampleFactor, bool removeBlackBorders) {
    const Rects r = computeRects(target, vi, resolutionScale, downsampleFactor, removeBlackBorders);
    return float4{r.viewport.x, r.viewport.y, r.viewport.width, r.viewport.height};
}

void VIRenderer::render(const VIRendererParams& p) {
    const ShaderLibrary* library = p.shaderLibrary;
    // Without these three pointers nothing is recorded, and the caller gets no signal of it.
    if (library == nullptr || p.commandList == nullptr || p.texture == nullptr) return;
    const varnel::RenderPipeline* pipeline = nullptr;
    const varnel::RenderPipelineLayout* layout = nullptr;
    const varnel::RenderSampler* sampler = nullptr;
    switch (p.filtering) {
    case UserConfiguration::Filtering::Nearest:
        pipeline = library->videoInterfaceNearestPipeline.get();
        layout = library->videoInterfaceNearestLayout.get();
        sampler = library->nearestSamplers.samplers[SamplerSet::BorderBorder].get();
        break;
    case UserConfiguration::Filtering::AntiAliasedPixelScaling:
        pipeline = library->videoInterfacePixelScalingPipeline.get();
        layout = library->videoInterfacePixelScalingLayout.get();
        sampler = library->linearSamplers.samplers[SamplerSet::BorderBorder].get();
        break;
    case UserConfiguration::Filtering::Linear:
    default:
        pipeline = library->videoInterfaceLinearPipeline.get();
        layout = library->videoInterfaceLinearLayout.get();
        sampler = library->linearSamplers.samplers[SamplerSet::BorderBorder].get();
        break;
    }
    // The sampler is fixed when the set is built, so a new set is needed only when the sampler
    // changes. Linear and AntiAliasedPixelScaling share one, so switching between them reuses the
    // set.
    if (descriptorSet_ == nullptr || sampler_ != sampler) {
        descriptorSet_ = std::make_unique<VideoInterfaceDescriptorSet>(sampler, p.device);
        sampler_ = sampler;
        setsCreated_ += 1;
    }
    varnel::RenderDescriptorSet* set = descriptorSet_->get();
    if (set == nullptr) return;
    // Written on every call, because the texture may differ while the set is reused.
    set->setTexture(descriptorSet_->gInput, p.texture, varnel::RenderTextureLayout_SHADER_READ);

    const Rects rects = computeRects(float2{float(p.targetWidth), float(p.targetHeight)}, p.vi,
                                     p.resolutionScale, p.downsampleFactor, p.removeBlackBorders);
    const float factor = float(p.downsampleFactor == 0 ? 1 : p.downsampleFactor);
    const VI::Size view = p.vi.viewSize();
    VIRendererConstants constants;
    // Uses the VI's own size even when the rectangle was computed from 320x240. A 320-wide view at
    // scale 4 and factor 2 gives 640.
    constants.sourceSize = float2{float(view.width) * p.resolutionScale.x / factor,
                                  float(view.height) * p.resolutionScale.y / factor};
    constants.textureSize = float2{float(p.textureWidth), float(p.textureHeight)};
    constants.gamma = p.vi.gamma();

    varnel::RenderCommandList* list = p.commandList;
    list->setViewports(&rects.viewport, 1);
    list->setScissors(&rects.scissor, 1);
    list->setPipeline(pipeline);
    list->setGraphicsPipelineLayout(layout);
    list->setGraphicsDescriptorSet(set, 0);
    list->setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    // No vertex data is bound, so the vertex shader has to derive its three positions from the
    // vertex index.
    list->setVertexBuffers(0, nullptr, 0);
    list->drawInstanced(3, 1, 0, 0);
}

} // namespace Lumo
