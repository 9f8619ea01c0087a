// The framebuffer renderer on the recording device: a worker whose list is open, a shader library
// whose test-Z pipelines are named handles, an ubershader of stand-in modules, one colour and one depth
// target with their framebuffer-cache entry, and a texture table the test fills.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Lumo/framebuffer_renderer.h"
#include "Lumo/raster_shader.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/render_target.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "recording_device.h"

namespace lumo_test {

// Stand-in module words: the recording device keeps no code.
inline Lumo::RasterModules standInModules() {
    // The words are static because each module keeps a pointer to them, which is used after this
    // function has returned.
    static const uint32_t Words[5] = {0x07230203, 0x00010000, 0, 1, 0};
    Lumo::RasterModules modules;
    // The size is in bytes, so five words give 20. All six modules point at the same array.
    const Lumo::RasterModule m{Words, sizeof(Words)};
    modules.genericVertex = m;
    modules.genericPixel = m;
    modules.genericPixelMultisample = m;
    modules.noiseAdd = m;
    modules.noiseSubtract = m;
    modules.noiseSubtractFullRange = m;
    return modules;
}

// A texture table the test writes directly.
class FakeTextureTable : public Lumo::TextureTableSource {
public:
    // Assigned from the member at every call, so a test may change `snapshot` between two calls
    // and the next caller sees the change.
    void snapshotTextures(Lumo::TextureMap::Snapshot& out) override { out = snapshot; }
    // The answer depends on the hash alone; the second argument is ignored. A miss resets only the
    // index and leaves the other fields of `use` as the caller passed them.
    bool useTexture(uint64_t hash, uint64_t, Lumo::TextureMap::Use& use) override {
        auto found = uses.find(hash);
        if (found == uses.end()) {
            use.index = 0;
            return false;
        }
        use = found->second;
        return true;
    }
    Lumo::TextureMap::Snapshot snapshot;
    std::map<uint64_t, Lumo::TextureMap::Use> uses;
};

class FakeTileCopies : public Lumo::TileCopySource {
public:
    // On a miss `out` keeps whatever the caller had in it, so only the return value tells whether
    // it was filled.
    bool findTileCopy(uint64_t id, Lumo::TileCopyBinding& out) override {
        auto found = copies.find(id);
        if (found == copies.end()) return false;
        out = found->second;
        return true;
    }
    std::map<uint64_t, Lumo::TileCopyBinding> copies;
};

// Member order matters: members are destroyed in reverse, so the device, declared first, outlives
// everything that was created from it.
struct RendererFixture {
    RecordingDevice device;
    std::unique_ptr<Lumo::RenderWorker> worker;
    Lumo::ShaderLibrary library{false, false};
    Lumo::MultisamplingDesc multisampling;
    std::unique_ptr<Lumo::RasterShaderCache> cache;
    std::unique_ptr<Lumo::RenderTarget> color, depth;
    std::unique_ptr<Lumo::FramebufferCache> framebuffers;
    // Points at what `framebuffers` handed out and owns nothing, so it is usable only while that
    // cache keeps the entry.
    Lumo::FramebufferCache::Entry* entry = nullptr;
    std::unique_ptr<Lumo::FramebufferRenderer> renderer;
    FakeTextureTable table;
    std::unique_ptr<Lumo::Workload> workload;

    // Builds bottom up: device settings, worker, library pipelines, ubershader, targets,
    // framebuffer entry, renderer, workload. The settings come first so that whatever the later
    // constructors read from the device or from `multisampling` already has the requested value.
    explicit RendererFixture(bool descriptorIndexing = false, bool withColor = true, uint32_t samples = 1) {
        device.recordTextures = true;
        device.capabilities.descriptorIndexing = descriptorIndexing;
        multisampling.sampleCount = samples;
        worker = std::make_unique<Lumo::RenderWorker>(&device, "Workload Graphics",
                                                      varnel::RenderCommandListType_DIRECT);
        varnel::RenderComputePipelineDesc compute;
        // Filled before the ubershader is built, because its constructor takes the library. The
        // plain and MS pipelines come from the same description but are held separately, so
        // pipelineRole can tell them apart by pointer.
        library.rspVertexTestZLayout = device.createPipelineLayout({});
        library.rspVertexTestZPipeline = device.createComputePipeline(compute);
        library.rspVertexTestZMSLayout = device.createPipelineLayout({});
        library.rspVertexTestZMSPipeline = device.createComputePipeline(compute);
        cache = std::make_unique<Lumo::RasterShaderCache>(0, 1);
        cache->uber = std::make_unique<Lumo::RasterShaderUber>(&device, varnel::RenderShaderFormat_SPIRV,
                                                               multisampling, library, 1, standInModules());
        // Blocks until the variants exist, since pipelineRole compares their pointers and a test
        // may ask for a role at once.
        cache->uber->waitForPipelineCreation();
        // Without colour the pointer stays null, is passed on as null to the framebuffer cache,
        // and the last value of the colour key becomes 0 instead of 1.
        if (withColor) {
            color = std::make_unique<Lumo::RenderTarget>(0x100000, Lumo::RenderTarget::UsageColor,
                                                         multisampling, false);
            color->resize(worker.get(), 320, 240);
        }
        depth = std::make_unique<Lumo::RenderTarget>(0x200000, Lumo::RenderTarget::UsageDepth, multisampling,
                                                     false);
        depth->resize(worker.get(), 320, 240);
        framebuffers = std::make_unique<Lumo::FramebufferCache>(&device);
        Lumo::FramebufferKey key;
        // Addresses and width repeat those of the targets above and of addPair. Change them
        // together, or key, target and pair no longer describe the same memory.
        key.colorKey = Lumo::RenderTargetKey(0x100000, 320, 2, withColor ? 1 : 0);
        key.depthKey = Lumo::RenderTargetKey(0x200000, 320, 2, 2);
        entry = &framebuffers->get(key, color.get(), depth.get());
        renderer = std::make_unique<Lumo::FramebufferRenderer>(&device, &library);
        workload = std::make_unique<Lumo::Workload>();
        workload->reset(0);
        // Opened last and closed by the destructor, so a test that ends the list itself must begin
        // it again before the fixture goes.
        worker->commandList->begin();
    }
    // This body runs before any member is destroyed, so the list is ended and the uploads are
    // waited for while worker, renderer and device are still alive.
    ~RendererFixture() {
        worker->commandList->end();
        renderer->waitForUploads();
    }

    // The cast is unchecked and relies on the worker having got its list from the RecordingDevice.
    RecordingCommandList& list() { return *static_cast<RecordingCommandList*>(worker->commandList.get()); }

    // Draw parameters of pair `pair` at scale 1 into a 320x240 target.
    Lumo::FramebufferRenderer::DrawParams params(uint32_t pair = 0) {
        Lumo::FramebufferRenderer::DrawParams p;
        p.worker = worker.get();
        p.framebuffer = entry;
        p.workload = workload.get();
        // Not checked against the workload: the default 0 means the first pair, which addPair must
        // have added before the parameters are used.
        p.pairIndex = pair;
        p.screenWidth = 320;
        p.targetWidth = 320;
        p.targetHeight = 240;
        p.rasterShaderCache = cache.get();
        return p;
    }

    // A pair covering the screen; returns it.
    Lumo::FramebufferPair& addPair(uint8_t siz = 2) {
        workload->addFramebufferPair(0x100000, 0, siz, 320, 0x200000);
        Lumo::FramebufferPair& pair = workload->fbPairs[workload->currentFramebufferPairIndex()];
        // Rectangles are in quarter pixels: 320 * 4 = 1280 and 240 * 4 = 960, the whole target.
        pair.drawColorRect = Lumo::FixedRect(0, 0, 1280, 960);
        // The count is stored apart from the vector, so it has to be brought up to date after each
        // added pair.
        workload->fbPairCount = uint32_t(workload->fbPairs.size());
        return pair;
    }

    // A viewport transform covering the screen with an origin (0x800: none); returns its index.
    uint32_t addViewport(uint16_t origin = 0x800) {
        Lumo::RSPViewport v;
        // Scale and translate are equal, so x runs from 160 - 160 = 0 to 160 + 160 = 320 and y
        // from 0 to 240.
        v.scale[0] = 160;
        v.scale[1] = 120;
        v.translate[0] = 160;
        v.translate[1] = 120;
        workload->drawData.rspViewports.push_back(v);
        // Four ratios go in per viewport, so viewport i owns entries 4i to 4i + 3; index 2 has 8
        // to 11. The three arrays must grow together for one index to fit them all.
        for (int16_t e : {int16_t(1), int16_t(1), int16_t(-1), int16_t(-1)})
            workload->drawData.viewportClipRatios.push_back(e);
        workload->drawData.viewportOrigins.push_back(origin);
        return uint32_t(workload->drawData.rspViewports.size() - 1);
    }

    // Touches no workload. The two mode words are written both to the status and to the render
    // parameters, and a test that edits one copy afterwards must edit the other. The call index is
    // left for add() to set.
    static Lumo::DrawCall draw(uint32_t omL, uint32_t omH, uint32_t triangles = 2) {
        Lumo::DrawCall d;
        d.status.scissor = Lumo::FixedRect(0, 0, 1280, 960);
        d.status.rectangle = Lumo::FixedRect(0, 0, 1280, 960);
        d.status.otherModeLow = omL;
        d.status.otherModeHigh = omH;
        d.status.triangleCount = triangles;
        d.renderParams = {0x11, 0x22, omL, omH, 0};
        return d;
    }

    // A projection is opened only when transforms or type differ from the last one, so equal
    // neighbours share it: types A, A, B with the same transforms give two projections. The call
    // index comes from a counter of the whole workload and goes on rising across pairs. The draw
    // is taken by value, so the caller's copy keeps its old index.
    Lumo::DrawCall& add(Lumo::FramebufferPair& pair, int32_t type, uint32_t transforms, Lumo::DrawCall d) {
        if (!pair.isLastProjection(transforms, type)) pair.addProjection(transforms, type);
        d.status.callIndex = workload->drawCallCount++;
        return pair.addDrawCall(d);
    }
};

// The ubershader variant a pipeline is, as "uber<index>", or the noise pipelines by name.
inline std::string pipelineRole(const Lumo::RasterShaderUber& uber, const Lumo::ShaderLibrary& library,
                                const varnel::RenderPipeline* pipeline) {
    // Roles are found by pointer identity and the first match wins. A null pipeline reaches the
    // "null" answer only if none of the slots compared before it is empty.
    for (uint32_t i = 0; i < Lumo::RasterShaderUber::VariantCount; ++i) {
        if (uber.pipelines[i].get() == pipeline) return "uber" + std::to_string(i);
    }
    if (uber.noiseAddPipeline.get() == pipeline) return "noiseAdd";
    if (uber.noiseSubtractPipeline.get() == pipeline) return "noiseSubtract";
    if (uber.noiseSubtractFullRangePipeline.get() == pipeline) return "noiseFullRange";
    if (library.rspVertexTestZPipeline.get() == pipeline) return "testZ";
    if (library.rspVertexTestZMSPipeline.get() == pipeline) return "testZMS";
    return pipeline == nullptr ? "null" : "other";
}

} // namespace lumo_test
