// The last pass of every presented frame: the part of a render target that the video interface
// shows, scaled to fit the output (4:3 or the view's own aspect) and centred, with the VI's
// gamma. The clear of the output, its barriers and its framebuffer are the caller's.
#pragma once

#include <cstdint>
#include <memory>

#include "Lumo/math_types.h"
#include "Lumo/user_configuration.h"
#include "Lumo/vi.h"
#include "varnel/render_interface.h"

namespace Lumo {

struct ShaderLibrary;
struct VideoInterfaceDescriptorSet;

struct VIRendererParams {
    varnel::RenderDevice* device = nullptr;
    varnel::RenderCommandList* commandList = nullptr;
    const varnel::RenderTexture* texture = nullptr;
    // The output's size: the swap chain's, or an offscreen target's.
    uint32_t targetWidth = 0;
    uint32_t targetHeight = 0;
    const ShaderLibrary* shaderLibrary = nullptr;
    uint32_t sampleCount = 1; // the source's; the pass does not use it
    float2 resolutionScale{1.0f, 1.0f};
    uint32_t downsampleFactor = 1;
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    UserConfiguration::Filtering filtering = UserConfiguration::Filtering::Linear;
    VI vi;
    bool removeBlackBorders = false;
};

// The push constants of the pass, in order.
struct VIRendererConstants {
    float2 sourceSize;
    float2 textureSize;
    float gamma;
};
static_assert(sizeof(VIRendererConstants) == 20);

class VIRenderer {
public:
    struct Rects {
        varnel::RenderViewport viewport;
        varnel::RenderRect scissor;
    };

    VIRenderer();
    ~VIRenderer();
    VIRenderer(const VIRenderer&) = delete;
    VIRenderer& operator=(const VIRenderer&) = delete;

    // Records viewport, scissor, pipeline, layout, descriptor set 0, push constants and one
    // three-vertex draw. The descriptor set is made again only when the sampler changes.
    void render(const VIRendererParams& params);
    // The output rectangle for a target of any size. A view without area gives an empty one.
    static Rects computeRects(float2 target, const VI& vi, float2 resolutionScale, uint32_t downsampleFactor,
                              bool removeBlackBorders);
    // The same rectangle as (x, y, width, height), for the inspector.
    static float4 presentationRect(float2 target, const VI& vi, float2 resolutionScale,
                                   uint32_t downsampleFactor, bool removeBlackBorders);
    // The sampler the current descriptor set was made with (null before the first render).
    const varnel::RenderSampler* descriptorSampler() const { return sampler_; }
    uint32_t descriptorSetsCreated() const { return setsCreated_; }

private:
    std::unique_ptr<VideoInterfaceDescriptorSet> descriptorSet_;
    const varnel::RenderSampler* sampler_ = nullptr;
    uint32_t setsCreated_ = 0;
};

} // namespace Lumo
