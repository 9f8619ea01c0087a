// The vertex passes and the frame interpolators.
//
// BM_VertexPassesGpu runs the shading and modification passes over 10,000 vertices lit by two
// lights and fogged, on the machine's device (lavapipe here), including the submission and the
// wait; it reports `vs_cpu_reference`, its time per pass divided by that of the C++ reference
// over the same vertices on one core (BM_VertexReference, measured before it in the same run;
// lower is better). It checks once that both give the same results.
//
// BM_InterpolatorsMatched runs the four interpolators' `process` steps for one output frame with
// 500 matched world matrices, 20 matched projections, tiles and look-ats; it reports
// `vs_unmatched`, its time divided by that of the same steps on an unmatched workload (plain
// copies, BM_InterpolatorsUnmatched, measured before it).
#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Lumo/buffer_uploader.h"
#include "Lumo/frame_interpolators.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/vertex_processors.h"
#include "Lumo/workload.h"
#include "varnel/render_interface.h"
#include "varnel/vulkan_device.h"
#include "vertex_shading_reference.h"

namespace {

using Lumo::float4x4;

// Both vertex benchmarks use this count for the scene and for their items processed, so the
// reported items per second are vertices per second.
constexpr uint32_t VertexCount = 10000;

// Fills w with the scene both vertex benchmarks use. The fixed seed gives each call the same
// vertices, which the comparison with the reference and the time ratio both depend on.
void buildVertices(Lumo::Workload& w) {
    w.reset(0);
    Lumo::DrawData& d = w.drawData;
    const float4x4 projection = {{Lumo::float4{1.2f, 0, 0, 0}, Lumo::float4{0, 1.6f, 0, 0},
                                  Lumo::float4{0, 0, -1.02f, -1}, Lumo::float4{0, 0, -2.02f, 0}}};
    // The translation comes first and the projection second, with row vectors. The projection sets
    // w to -z, so a vertex at z = 0 moves to z = -5 and gets w = 5, which keeps the perspective
    // divide away from zero.
    d.viewProjTransforms = {lumo_test::referenceMultiply(Lumo::translationMatrix({0, 0, -5, 1}), projection)};
    d.rspViewports = {Lumo::RSPViewport{{160, 120, 0.5f}, {160, 120, 0.5f}}};
    d.rspFogs = {Lumo::RSPFog{200, -100}};
    Lumo::RSPLight directional, point, ambient;
    directional.posDir[2] = 1;
    directional.col[0] = directional.col[1] = directional.col[2] = 0.5f;
    point.posDir[0] = 1;
    point.posDir[1] = 2;
    point.posDir[2] = 3;
    point.col[0] = 1;
    point.kc = 8;
    point.kl = 2;
    point.kq = 1;
    ambient.col[0] = ambient.col[1] = ambient.col[2] = 0.1f;
    // The ambient entry comes last and counts as a light here: lightIndex 0 and lightCount 3 below
    // cover all three entries of this list, so both must change if a light is added.
    d.rspLights = {directional, point, ambient};
    uint32_t seed = 60;
    auto next = [&] { return Lumo::nextRandom(seed) * 2.0f - 1.0f; };
    for (uint32_t i = 0; i < VertexCount; ++i) {
        lumo_test::VertexInput v;
        for (size_t k = 0; k < 3; ++k) {
            v.pos[k] = next();
            v.vel[k] = next() * 0.1f;
        }
        v.tc[0] = next() * 32;
        v.tc[1] = next() * 32;
        // The value goes through int8_t because converting a negative float straight to an
        // unsigned type is undefined. For example, -50 becomes the byte 206, and the factor 100
        // keeps values within the signed byte range.
        v.bytes[0] = uint8_t(int8_t(next() * 100));
        v.bytes[1] = uint8_t(int8_t(next() * 100));
        v.bytes[2] = 70;
        v.fog = 1;
        v.lightIndex = 0;
        v.lightCount = 3;
        lumo_test::appendVertex(d, v);
    }
    // The reference applies this same list in referenceModify after shading, so the comparison
    // covers the modification pass as well.
    d.modifyPosUints = {0, 0x00040004u, 3, 0x10000u};
    // The interpolated matrices are plain copies of the current ones. The device is given these
    // copies while the reference reads the originals, so the two results can agree only while they
    // are equal.
    d.interpWorldTransforms = d.worldTransforms;
    d.interpViewProjTransforms = d.viewProjTransforms;
}

// Times shading and modification on the calling thread. The scene is built outside the loop, but
// allocating the output vector is part of each iteration.
void BM_VertexReference(benchmark::State& state) {
    Lumo::Workload w;
    buildVertices(w);
    const Lumo::DrawData& d = w.drawData;
    for (auto _ : state) {
        std::vector<lumo_test::ShadedVertex> out =
            lumo_test::referenceProcess(d, d.viewProjTransforms, d.worldTransforms, 0, VertexCount, 0.5f);
        lumo_test::referenceModify(d.modifyPosUints, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * VertexCount);
}

// Describes the upload of a whole matrix vector. The upload keeps pointers to the vector's storage
// and to the pair, so neither may move or be resized until the uploader has finished with the
// batch.
Lumo::BufferUploader::Upload matrixUpload(const std::vector<float4x4>& m, Lumo::BufferPair& pair) {
    Lumo::BufferUploader::Upload u;
    u.data = m.data();
    // The end is counted in matrices, not bytes. With the stride of 64 (16 floats of 4 bytes), a
    // single matrix gives 64 bytes.
    u.end = m.size();
    u.stride = 64;
    u.bufferFlags = 4;
    u.target = &pair;
    return u;
}

// The library may call this function several times with different iteration counts. Each call
// repeats the setup and the comparison, both outside the timed loop.
void BM_VertexPassesGpu(benchmark::State& state) {
    auto renderInterface = varnel::createVulkanInterface(nullptr);
    auto device = renderInterface ? renderInterface->createDevice("") : nullptr;
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    {
        // The objects in this block are built on the device, so the block ends their lifetime
        // before the device and the interface are destroyed.
        Lumo::ShaderLibrary library(false, false);
        library.setup(renderInterface.get(), device.get());
        Lumo::RenderWorker worker(device.get(), "Vertex passes", varnel::RenderCommandListType_DIRECT);
        Lumo::BufferUploader uploader(device.get());
        Lumo::VertexTransformProcessor processor(device.get());
        Lumo::Workload w;
        buildVertices(w);
        Lumo::DrawData& d = w.drawData;
        w.countDrawData();
        std::vector<Lumo::BufferUploader::Upload> batch = w.drawDataUploads(false);
        // The two interpolated matrix lists join the draw data in one batch, so a single
        // submission fills all the inputs the passes read.
        batch.push_back(matrixUpload(d.interpWorldTransforms, w.drawBuffers.pairs[23]));
        batch.push_back(matrixUpload(d.interpViewProjTransforms, w.drawBuffers.pairs[24]));
        uploader.submit(&worker, batch);
        worker.commandList->begin();
        uploader.recordBarriersBeforeCopy(&worker);
        uploader.recordCopies(&worker);
        uploader.recordBarriersAfterCopy(&worker);
        worker.commandList->end();
        // Recording the copies needs no finished data, but running them does, so the wait for the
        // uploader stands before execute.
        uploader.wait();
        worker.execute();
        worker.wait();
        w.prepareOutputBuffers(&worker);

        // One complete pass, used for both the check and the timing. Waiting at the end puts the
        // device's work inside the measured time and lets the next pass record into the same
        // command list.
        auto pass = [&] {
            w.resetVertexOutputs();
            // The last argument must equal the 0.5f given to referenceProcess, or the positions
            // would differ.
            processor.process(d, w.drawBuffers, w.outputBuffers, 0.25f, 0.5f);
            worker.commandList->begin();
            processor.record(&worker, library);
            worker.commandList->end();
            worker.execute();
            worker.wait();
        };

        // The results once against the reference.
        pass();
        {
            // The readback buffer takes the full capacity because copyBuffer below copies the
            // whole buffer. The check itself reads 10,000 positions of 16 bytes, or 160,000 bytes.
            const uint64_t size = w.outputBuffers.entries[0].capacity;
            auto readback = device->createBuffer(varnel::RenderBufferDesc::ReadbackBuffer(size));
            worker.commandList->begin();
            varnel::RenderBufferBarrier toCopy{w.outputBuffers.entries[0].buffer.get(), 1};
            // The barrier makes the shader's writes visible to the copy that follows.
            worker.commandList->barriers(varnel::RenderBarrierStage_COPY, &toCopy, 1, nullptr, 0);
            worker.commandList->copyBuffer(readback.get(), w.outputBuffers.entries[0].buffer.get());
            worker.commandList->end();
            worker.execute();
            worker.wait();
            std::vector<lumo_test::ShadedVertex> ref =
                lumo_test::referenceProcess(d, d.viewProjTransforms, d.worldTransforms, 0, VertexCount, 0.5f);
            lumo_test::referenceModify(d.modifyPosUints, ref);
            const auto* screen = static_cast<const Lumo::float4*>(readback->map());
            for (uint32_t v = 0; v < VertexCount; ++v) {
                for (size_t k = 0; k < 4; ++k) {
                    const float a = screen[v][k], b = ref[v].pos[k];
                    // The tolerance is relative for large values and absolute near zero, changing
                    // over at 0.1: 160 allows 0.0016, while 0.01 still allows 1e-6. The negated
                    // comparison also rejects NaN, which a plain greater-than test would let
                    // through.
                    if (!(std::fabs(a - b) <= std::max(1e-5f * std::fabs(b), 1e-6f))) {
                        // This does not leave the loops, but once an error is set the timed loop
                        // below runs no iterations.
                        state.SkipWithError("device results differ from the reference");
                    }
                }
            }
            readback->unmap();
        }
        for (auto _ : state) {
            pass();
        }
        state.SetItemsProcessed(int64_t(state.iterations()) * VertexCount);
    }
}

// The interpolators -----------------------------------------------------------------------------

struct InterpolationScene {
    Lumo::Workload current, previous;
    // Slot 0 is the current frame and slot 1 the previous one, as match.slots and previousSlot
    // expect. These pointers, and those in params, refer to members of this object, so a copied or
    // moved scene would still point into the old one.
    Lumo::Workload* ring[4] = {&current, &previous, nullptr, nullptr};
    Lumo::FrameMatch match, previousMatch;
    Lumo::InterpolationParams params;

    // Both variants build the same amount of data and differ only in the match flags and in
    // whether a previous match is passed, so the time ratio shows the cost of interpolating.
    explicit InterpolationScene(bool matched) {
        uint32_t seed = 5;
        // The random sequence runs on from one workload to the next, so the two frames hold
        // different translations and matched matrices have real motion between them.
        for (Lumo::Workload* w : {&current, &previous}) {
            w->reset(0);
            Lumo::DrawData& d = w->drawData;
            d.worldTransforms.clear();
            for (int i = 0; i < 500; ++i) {
                d.worldTransforms.push_back(Lumo::translationMatrix(
                    {Lumo::nextRandom(seed), Lumo::nextRandom(seed), Lumo::nextRandom(seed), 1}));
            }
            d.viewTransforms.assign(20, Lumo::translationMatrix({0, 0, -5, 1}));
            d.projTransforms.assign(20, Lumo::identityMatrix());
            d.viewProjTransforms.assign(20, Lumo::identityMatrix());
            d.viewProjTransformGroups.assign(20, 0);
            d.rspViewports.assign(20, Lumo::RSPViewport{{160, 120, 0.5f}, {160, 120, 0.5f}});
            d.viewportClipRatios.clear();
            for (int i = 0; i < 20; ++i) {
                // Four values per viewport, so the flat list ends with 80 entries for the 20
                // projections.
                d.viewportClipRatios.insert(d.viewportClipRatios.end(), {1, 1, -1, -1});
            }
            d.viewportOrigins.assign(20, 0x800);
            d.rdpTiles.resize(100);
            d.rspLookAts.resize(20);
            Lumo::FramebufferPair& pair = w->fbPairs[0];
            pair.drawColorRect = Lumo::FixedRect(0, 0, 1280, 960);
            pair.projections.resize(20);
            for (uint32_t j = 0; j < 20; ++j) {
                pair.projections[j].type = Lumo::Projection::Perspective;
                // Projection j uses entry j of the per-projection arrays above, so those need at
                // least as many entries as there are projections.
                pair.projections[j].transformsIndex = j;
                pair.projections[j].scissorUnion = Lumo::FixedRect(0, 0, 1280, 960);
            }
            // The count is kept apart from the vector's size, so the two must be changed together.
            pair.projectionCount = 20;
        }
        match.slots = {0};
        match.groups.resize(4);
        Lumo::FrameMatchGroup& g = match.groups[0];
        g.valid = matched;
        g.previousSlot = 1;
        // The record lists have the same lengths as the workload's lists: 500 world matrices, 20
        // view-projections, 100 tiles and 20 look-ats.
        g.worldRecords.resize(500);
        g.viewProjRecords.resize(20);
        g.tileRecords.resize(100);
        g.lookAtRecords.resize(20);
        for (uint32_t i = 0; i < 500; ++i) {
            g.worldRecords[i].matched = matched;
            // Each matrix is paired with the one at the same index in the previous frame, which
            // works because both workloads are filled with equal counts.
            g.worldRecords[i].previousIndex = i;
            g.worldRecords[i].translationOn = g.worldRecords[i].rotationOn = matched;
        }
        for (uint32_t i = 0; i < 20; ++i) {
            g.viewProjRecords[i].matched = matched;
            g.viewProjRecords[i].previousIndex = i;
            g.viewProjRecords[i].translationOn = matched;
            g.lookAtRecords[i].valid = matched;
            // Each projection gets a perspective group of its own, so there are 20 groups with one
            // member each.
            match.perspectiveGroups.push_back(Lumo::ProjectionGroup{{Lumo::ProjectionRef{0, 0, i}}});
        }
        for (auto& t : g.tileRecords) {
            t.valid = matched;
        }
        previousMatch.matched = matched;
        params.workloads = ring;
        params.workloadCount = 4;
        params.currentMatch = &match;
        params.previousMatch = matched ? &previousMatch : nullptr;
        params.curFrameWeight = 0.5f;
        params.prevFrameWeight = 0.25f;
        params.aspectScale = 0.75f;
    }
};

// The scene and the interpolators are built once, outside the timed loop, so the iterations
// measure repeated processing of the same frame.
void runInterpolators(benchmark::State& state, bool matched) {
    InterpolationScene scene(matched);
    Lumo::ViewProjectionInterpolator viewProj;
    Lumo::WorldTransformInterpolator world;
    Lumo::TileInterpolator tiles;
    Lumo::LookAtInterpolator lookAts;
    for (auto _ : state) {
        viewProj.process(scene.params);
        world.process(scene.params);
        tiles.process(scene.params);
        lookAts.process(scene.params);
        benchmark::DoNotOptimize(scene.current.drawData.interpWorldTransforms.data());
    }
}

void BM_InterpolatorsUnmatched(benchmark::State& state) {
    runInterpolators(state, false);
}
void BM_InterpolatorsMatched(benchmark::State& state) {
    runInterpolators(state, true);
}

// Ratios against the reference measured before, from the per-iteration real times.

BENCHMARK(BM_VertexReference)->Unit(benchmark::kMicrosecond);
// Real time is used because the calling thread spends much of a pass waiting for the device, which
// its CPU time would leave out.
BENCHMARK(BM_VertexPassesGpu)->Unit(benchmark::kMicrosecond)->UseRealTime();
// Benchmarks run in the order they are registered, so each reference must stay ahead of the
// benchmark that is divided by it.
BENCHMARK(BM_InterpolatorsUnmatched)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InterpolatorsMatched)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each rule names the reference, the counter and the benchmark that receives it. A reference
    // of 2,000 microseconds and a measured 500 would give 0.25. The names must match the
    // registered functions, and a filter that drops the reference leaves nothing to divide by.
    tavrin::bench::RatioReporter reporter(
        {{"BM_VertexReference", "vs_cpu_reference", "BM_VertexPassesGpu", false, true},
         {"BM_InterpolatorsUnmatched", "vs_unmatched", "BM_InterpolatorsMatched", false, true}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
