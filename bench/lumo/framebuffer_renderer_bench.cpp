// The framebuffer renderer on the machine's device (lavapipe).
// - Raster throughput: device time of a frame of the synthetic scenes at scales 1, 2 and 4 with every
//   specialised shader compiled, against the same frame drawn with the ubershader only (same run).
// - Per-draw texture sets (slot form): writing the sets of 2,000 textured draws (updateDescriptorSets,
//   set 0 included) and binding them (recordPass with and without the binds), against the rest of the
//   frame's preparePass and recordPass.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "Lumo/raster_shader_cache.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "render_scenes.h"
#include "varnel/render_interface.h"

namespace {

using namespace varnel;
using Clock = std::chrono::steady_clock;

struct Context {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<lumo_scenes::SceneRenderer> renderer;
    std::map<std::pair<std::string, int>, std::unique_ptr<lumo_scenes::SceneData>> scenes;

    Context() {
        renderInterface = createVulkanInterface(nullptr);
        device = renderInterface ? renderInterface->createDevice("") : nullptr;
        if (device) {
            Lumo::MultisamplingDesc one;
            renderer = std::make_unique<lumo_scenes::SceneRenderer>(renderInterface.get(), device.get(), one);
        }
    }
    ~Context() {
        renderer.reset();
        scenes.clear();
    }

    lumo_scenes::SceneData* scene(const std::string& name, int scale) {
        auto& slot = scenes[{name, scale}];
        if (!slot) {
            slot = std::make_unique<lumo_scenes::SceneData>();
            lumo_scenes::buildScene(name, float(scale), *slot);
            renderer->compileSpecialized(*slot);
        }
        return slot.get();
    }
};

Context& context() {
    static Context c;
    return c;
}

const char* const Scenes[] = {"widescreen_mix", "mesh", "rectangles"};

// Args: scene, scale, ubershaders only.
void BM_SceneFrame(benchmark::State& state) {
    Context& c = context();
    if (!c.renderer) {
        state.SkipWithError("no device");
        return;
    }
    const std::string name = Scenes[state.range(0)];
    lumo_scenes::SceneData* scene = c.scene(name, int(state.range(1)));
    const bool uber = state.range(2) != 0;
    for (auto _ : state) {
        c.renderer->render(*scene, uber);
        state.SetIterationTime(c.renderer->lastGPUSeconds());
    }
    state.SetLabel(name + (uber ? " ubershader" : " specialised"));
}
BENCHMARK(BM_SceneFrame)
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4}, {0}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_SceneFrame)
    ->ArgsProduct({{0, 1, 2}, {1, 2, 4}, {1}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// 2,000 textured rectangles, each with a tile range of its own over 64 textures.
void BM_SlotSets2000(benchmark::State& state) {
    Context& c = context();
    if (!c.renderer) {
        state.SkipWithError("no device");
        return;
    }
    lumo_scenes::SceneData* scene = c.scene("rectangles", 1);
    Lumo::Workload& w = *scene->workload;
    Lumo::FramebufferPair& pair = w.fbPairs[0];
    // Repeat the scene's textured rectangle until 2,000 draws, each with its own tile record.
    Lumo::Projection& rectangles = pair.projections[pair.projectionCount - 1];
    const Lumo::DrawCall model = rectangles.drawCalls[0];
    while (rectangles.drawCallCount < 2000) {
        Lumo::DrawCall d = model;
        d.status.callIndex = w.drawCallCount++;
        d.status.firstTileIndex = uint32_t(w.drawData.textureTiles.size());
        w.drawData.textureTiles.push_back(w.drawData.textureTiles[model.status.firstTileIndex]);
        w.drawData.rdpTiles.push_back(w.drawData.rdpTiles[model.status.firstTileIndex]);
        w.drawData.rdpParams.push_back(w.drawData.rdpParams[model.status.callIndex]);
        w.drawData.renderParams.push_back(w.drawData.renderParams[model.status.callIndex]);
        rectangles.addDrawCall(d);
        pair.drawCallCount++;
    }
    Lumo::FramebufferRenderer& r = c.renderer->renderer();
    Lumo::RenderWorker* worker = c.renderer->worker();
    double sets = 0, rest = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        c.renderer->render(*scene, false);
        const lumo_scenes::SceneRenderer::Timings t = c.renderer->lastTimings();
        // The binds: recordPass of the same pass again, with and without its slot sets.
        // The set writes: the descriptor update of the same frame again (the GPU is done with it).
        const Clock::time_point w0 = Clock::now();
        r.updateDescriptorSets(worker, scene->workload->drawBuffers);
        const double writes = std::chrono::duration<double>(Clock::now() - w0).count();
        worker->commandList->begin();
        const Clock::time_point a = Clock::now();
        r.recordPass(worker, 0);
        const Clock::time_point b = Clock::now();
        r.instanceSlotSets.assign(r.instanceSlotSets.size(), 0);
        r.recordPass(worker, 0);
        const Clock::time_point e = Clock::now();
        worker->commandList->end();
        const double withBinds = std::chrono::duration<double>(b - a).count();
        const double withoutBinds = std::chrono::duration<double>(e - b).count();
        const double binds = std::max(0.0, withBinds - withoutBinds);
        sets += writes + binds;
        rest += t.prepare + t.record - binds;
        ++frames;
        state.SetIterationTime(t.prepare + t.upload + t.record);
    }
    state.counters["sets_ms"] = sets / double(frames) * 1e3;
    state.counters["rest_ms"] = rest / double(frames) * 1e3;
    state.counters["sets_share"] = sets / rest;
    state.counters["distinct_sets"] = double(r.slotSetsUsed);
}
BENCHMARK(BM_SlotSets2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
