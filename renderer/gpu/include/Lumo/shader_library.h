// Every fixed GPU program of the renderer: two sets of immutable samplers and the compute and graphics
// pipelines, each with its own layout, that the renderer's passes bind by name.
#pragma once

#include <array>
#include <memory>

#include "Lumo/multisampling.h"
#include "varnel/render_interface.h"

namespace Lumo {

// Ten samplers indexed by the addressing modes of U and V: 0 wrap/wrap, 1 wrap/mirror, 2 wrap/clamp,
// 3 mirror/wrap, 4 mirror/mirror, 5 mirror/clamp, 6 clamp/wrap, 7 clamp/mirror, 8 clamp/clamp,
// 9 border/border.
struct SamplerSet {
    static constexpr int Count = 10;
    static constexpr int ClampClamp = 8;
    static constexpr int BorderBorder = 9;

    std::unique_ptr<varnel::RenderSampler> samplers[Count];

    void create(varnel::RenderDevice* device, varnel::RenderFilter filter, bool anisotropy);
    // Releases the samplers in reverse index order.
    void release();
};

#define LUMO_SHADER_LIBRARY_PAIRS(X)                                                                         \
    X(bicubic)                                                                                               \
    X(boxFilter)                                                                                             \
    X(compose)                                                                                               \
    X(visualization)                                                                                         \
    X(changeCountReset)                                                                                      \
    X(ramChangesDrawColor)                                                                                   \
    X(ramChangesDrawDepth)                                                                                   \
    X(ramChangesCompare)                                                                                     \
    X(ramChanges)                                                                                            \
    X(reinterpret)                                                                                           \
    X(nativeToRamColor)                                                                                      \
    X(nativeToRamDepth)                                                                                      \
    X(nativeToRamDepthMS)                                                                                    \
    X(textureFilter)                                                                                         \
    X(histogramAverage)                                                                                      \
    X(histogramClear)                                                                                        \
    X(histogramSet)                                                                                          \
    X(idle)                                                                                                  \
    X(luminanceHistogram)                                                                                    \
    X(postProcess)                                                                                           \
    X(rspModify)                                                                                             \
    X(rspProcess)                                                                                            \
    X(rspSmoothNormal)                                                                                       \
    X(rspVertexTestZ)                                                                                        \
    X(rspVertexTestZMS)                                                                                      \
    X(rspWorld)                                                                                              \
    X(copyColorToDepth)                                                                                      \
    X(copyDepthToColor)                                                                                      \
    X(copyColorToDepthMS)                                                                                    \
    X(copyDepthToColorMS)                                                                                    \
    X(textureDecode)                                                                                         \
    X(textureCopy)                                                                                           \
    X(textureCopyMS)                                                                                         \
    X(videoInterfaceLinear)                                                                                  \
    X(videoInterfaceNearest)                                                                                 \
    X(videoInterfacePixelScaling)

struct ShaderLibrary {
    SamplerSet linearSamplers;
    SamplerSet nearestSamplers;
    bool usesHDR = false;
    bool hardwareResolve = false;

#define LUMO_DECLARE_PAIR(stem)                                                                              \
    std::unique_ptr<varnel::RenderPipeline> stem##Pipeline;                                                  \
    std::unique_ptr<varnel::RenderPipelineLayout> stem##Layout;
    LUMO_SHADER_LIBRARY_PAIRS(LUMO_DECLARE_PAIR)
#undef LUMO_DECLARE_PAIR

    ShaderLibrary(bool usesHDR, bool hardwareResolve);
    ~ShaderLibrary();
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    // Creates the sampler sets and every pair that does not depend on the sample count.
    void setup(varnel::RenderInterface* renderInterface, varnel::RenderDevice* device);
    // Creates or re-creates every pair that depends on the sample count. Without a multisampled
    // configuration the three multisample-only pairs keep what they held.
    void setupMultisamplingShaders(varnel::RenderInterface* renderInterface, varnel::RenderDevice* device,
                                   const MultisamplingDesc& multisampling);

    // The colour format of the library's graphics targets: R16G16B16A16 unorm with high colour, else
    // R8G8B8A8 unorm.
    varnel::RenderFormat targetColorFormat() const;
};

} // namespace Lumo
