// The frame state's own render resources for drawing a workload once more at native resolution
// and writing its framebuffers back into RDRAM before the game's display-processor interrupt.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Lumo/buffer_uploader.h"
#include "Lumo/framebuffer_renderer.h"
#include "Lumo/render_target_manager.h"
#include "Lumo/vertex_processors.h"

namespace Lumo {

class Framebuffer;

struct RenderToRAMResources {
    explicit RenderToRAMResources(varnel::RenderDevice* device, ShaderLibrary* library);
    ~RenderToRAMResources();

    // What `findPairFramebuffers` and `setupPairTargets` found for one pair.
    struct PairTargets {
        Framebuffer* color = nullptr;
        Framebuffer* depth = nullptr; // only when the pair reads or writes depth
        RenderTarget* colorTarget = nullptr;
        RenderTarget* depthTarget = nullptr;
        uint32_t colorWidth = 0; // wc
        uint32_t depthWidth = 0; // wd: 0 when nothing of the depth image is read back
        uint32_t colorTop = 0, colorBottom = 0;
        uint32_t depthTop = 0, depthBottom = 0;
        uint32_t width = 0, height = 0; // the size the pair's targets need
    };

    std::unique_ptr<FramebufferRenderer> renderer;
    RenderTargetManager targets;
    std::unique_ptr<FramebufferCache> framebufferCache;
    std::unique_ptr<VertexTransformProcessor> transformProcessor;
    std::unique_ptr<BufferUploader> tileUploader;
    // Address 0, usage 2: the depth target of pairs without a depth image (created on first use).
    std::unique_ptr<RenderTarget> dummyDepth;
    // The texture table of a frame state without a texture cache: empty.
    TextureTable noTextures;
    std::unique_ptr<FramebufferManagerTileCopies> tileCopies;

    // Per full sync.
    std::vector<PairTargets> pairs; // by pair index of the workload
    std::vector<RenderTarget*> grown;
    std::vector<std::pair<RenderTarget*, RenderTarget*>> sizedTogether;
    std::vector<uint32_t> passOfPair; // the renderer's pass index of each pair in the batch, or ~0
    uint32_t firstPending = 0;        // the first pair not rendered yet
    uint32_t uploadedTiles = 0;       // GPU tile records uploaded so far
    bool firstBatch = true;
    uint32_t batches = 0; // of the last full sync
};

} // namespace Lumo
