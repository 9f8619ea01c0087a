// What one game frame costs: the whole-frame fixture (fixtures/dl/frame_scene.h: an F3DEX2 task of
// about 600 draws and 5,000 triangles, RGBA16, CI8 and CI4 textures through TMEM, a matrix per
// object, two lights, fog on part of it, a 20-rectangle HUD, one full sync).
//
// "Gfx Thread" side, on a frame state without a device (the workload queue's thread releases each
// workload), as the renderer context runs a task: RSP reset, microcode selection, the display list
// up to and through the full sync.
// - BM_FrameGfxSide: the whole task. Reference BM_DispatchFloor: a plain loop over the same
//   commands, in the order the interpreter runs them, through a table of handlers that do nothing
//   ("vs_dispatch_floor").
// - BM_FrameGfxStages: the same task with a clock read around every handler, split by what the
//   commands do (vertices, triangles, draw cuts, rectangles, texture-load records, other state
//   commands, the full sync); the rest of the plain run's time is the interpreter's own loop.
// - BM_FullSyncStages: the full sync's steps replayed one by one on the frame's workload (pair
//   close, texture tile pass, draw pass, draw data count, TMEM load replay and hashes, preset pass
//   without presets).
// - BM_PresetPass5000: the preset pass over 5,000 draws with two materials and four lights.
// - BM_CopyWorkloadArrays: copying the 52 draw-data arrays of the frame's workload (the reference of
//   the full sync's steps, "vs_array_copy").
// "Lumo Workload" side, on the machine's device (needs a display: xvfb-run):
// - BM_FrameOnDevice: the renderer application running the task frame after frame; the manual time
//   is the workload thread's CPU time to record and submit the frame's command lists (its record
//   timer, GPU execution excluded). Counters: gfx_ms (the task on the "Gfx Thread", with its
//   uploads and texture cache) and record_ms. Argument 0: render to RAM off (the task ends at the
//   hand-over); 1: on, the default (the task waits for the device's second drawing of every pair).
//   Reference: BM_CopyWorkloadArrays.
//
// After the benchmarks the program prints the per-stage table (milliseconds per frame, medians of
// the repetitions when run with --benchmark_repetitions).
#include <benchmark/benchmark.h>
#include <x86intrin.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/workload_queue.h"
#include "dl_builder.h"
#include "frame_scene.h"
#include "frame_state_driver.h"
#include "preset_pass_case.hpp"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using Lumo::DisplayList;

// Per-stage samples (milliseconds), reported after the run.
std::map<std::string, std::vector<double>>& stageSamples() {
    static std::map<std::string, std::vector<double>> samples;
    return samples;
}
void addSample(const std::string& stage, double ms) {
    stageSamples()[stage].push_back(ms);
}

const std::string DispatchFloorStage = "reference: dispatch floor (plain loop over the commands)";
const std::string GfxTaskStage = "gfx: whole task (frame state without a device)";
const std::string ArrayCopyStage = "reference: copy of the workload's draw-data arrays";
const std::string RecordStage = "workload: record and submit command lists";

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void placeFixture(uint8_t* rdram, const dl_fixture::Fixture& f) {
    for (const dl_fixture::Segment& s : f.segments)
        lumo_test::gbi::placeConsoleBytes(rdram, s.address, s.bytes);
}

// The commands in the order the interpreter runs them: calls followed, ends returning.
std::vector<DisplayList> executedCommands(const uint8_t* rdram, uint32_t listAddress) {
    std::vector<DisplayList> out;
    std::vector<uint32_t> stack;
    uint32_t at = listAddress;
    for (;;) {
        DisplayList c;
        std::memcpy(&c, rdram + at, 8);
        const uint32_t op = c.w0 >> 24;
        out.push_back(c);
        if (op == 0xDE) {
            if (((c.w0 >> 16) & 0xFF) == 0) stack.push_back(at + 8);
            at = c.w1 & 0xFFFFFF;
            continue;
        }
        if (op == 0xDF) {
            if (stack.empty()) break;
            at = stack.back();
            stack.pop_back();
            continue;
        }
        at += 8;
    }
    return out;
}

// A frame state with the fixture in guest memory and F3DEX2 selected as identification would.
class FrameRig {
public:
    FrameRig() : fixture(dl_fixture::frameScene()) {
        d.emulatorConfig.framebufferRenderToRAM = false;
        d.queue.setup(Lumo::WorkloadQueue::Handles{});
        placeFixture(d.rdram.data(), fixture);
        for (uint32_t at = fixture.listAddress;; at += 8) {
            const uint32_t w0 = *reinterpret_cast<const uint32_t*>(d.rdram.data() + at);
            if ((w0 >> 24) == 0xE9) {
                fullSyncAddress = at;
                break;
            }
        }
    }
    // The renderer context's task: RSP reset, microcode, display list.
    void runTask() {
        d.rsp().reset();
        d.interpreter.loadUCodeGBI(fixture.textAddress, fixture.dataAddress, true,
                                   Lumo::GBIManager::descriptorFor(Lumo::GBIUCode::F3DEX2));
        d.interpreter.runDisplayList(fixture.listAddress,
                                     reinterpret_cast<DisplayList*>(d.rdram.data() + fixture.listAddress));
    }
    // The list's full sync becomes a pipe sync (true) or is put back (false).
    void skipFullSync(bool skip) {
        uint32_t* w0 = reinterpret_cast<uint32_t*>(d.rdram.data() + fullSyncAddress);
        *w0 = (*w0 & 0x00FFFFFFu) | (skip ? 0xE7u : 0xE9u) << 24;
    }

    lumo_test::FrameStateDriver d;
    dl_fixture::Fixture fixture;
    uint32_t fullSyncAddress = 0;
};

void noOp(Lumo::State*, DisplayList**) {}

void BM_DispatchFloor(benchmark::State& state) {
    FrameRig rig;
    const std::vector<DisplayList> commands = executedCommands(rig.d.rdram.data(), rig.fixture.listAddress);
    Lumo::GBIHandler table[256];
    for (Lumo::GBIHandler& h : table)
        h = noOp;
    Lumo::GBIHandler* handlers = table;
    benchmark::DoNotOptimize(handlers);
    for (auto _ : state) {
        const Clock::time_point t = Clock::now();
        for (const DisplayList& command : commands) {
            DisplayList* position = const_cast<DisplayList*>(&command);
            handlers[command.opcode()](&rig.d.state, &position);
        }
        benchmark::ClobberMemory();
        addSample(DispatchFloorStage, milliseconds(Clock::now() - t));
    }
    state.counters["commands"] = double(commands.size());
    state.SetItemsProcessed(state.iterations());
}

void BM_FrameGfxSide(benchmark::State& state) {
    FrameRig rig;
    rig.runTask(); // first frame: framebuffers and tables made
    uint64_t workloads = rig.d.state.workloadCounter;
    uint32_t draws = 0, triangles = 0;
    for (auto _ : state) {
        const Clock::time_point t = Clock::now();
        rig.runTask();
        addSample(GfxTaskStage, milliseconds(Clock::now() - t));
    }
    // One more to count what a frame holds, the full sync skipped.
    rig.skipFullSync(true);
    rig.runTask();
    rig.d.fullSyncFlush();
    rig.d.state.submitFramebufferPair(Lumo::FramebufferPair::AllDisplayListsProcessed);
    draws = rig.d.workload().drawCallCount;
    triangles = uint32_t(rig.d.workload().drawData.faceIndices.size() / 3);
    rig.d.state.fullSync();
    rig.skipFullSync(false);
    workloads = rig.d.state.workloadCounter - workloads;
    if (workloads != uint64_t(state.iterations()) + 1)
        state.SkipWithError("a frame did not reach its full sync");
    state.counters["draws"] = draws;
    state.counters["triangles"] = triangles;
    state.SetItemsProcessed(state.iterations());
}

// Per-handler clock: the original table, the stage of every opcode, the ticks spent per stage.
enum Stage : uint8_t { Other, Vertices, Triangles, Rectangles, TextureLoads, FullSync, StageCount };
struct HandlerClock {
    static inline Lumo::GBIHandler original[256];
    static inline Stage stage[256];
    static inline uint64_t ticks[StageCount];
    static inline uint64_t cutTicks = 0, cutCalls = 0, plainTriangleTicks = 0, plainTriangleCalls = 0;
};

template <int Op> void timedHandler(Lumo::State* s, DisplayList** position) {
    const Stage stage = HandlerClock::stage[Op];
    const bool cuts = stage == Triangles && s->changedAttributes != 0;
    const uint64_t t0 = __rdtsc();
    HandlerClock::original[Op](s, position);
    const uint64_t t = __rdtsc() - t0;
    HandlerClock::ticks[stage] += t;
    if (stage == Triangles) {
        if (cuts) {
            HandlerClock::cutTicks += t;
            ++HandlerClock::cutCalls;
        } else {
            HandlerClock::plainTriangleTicks += t;
            ++HandlerClock::plainTriangleCalls;
        }
    }
}

template <int... Ops> void installTimed(Lumo::GBIHandler* table, std::integer_sequence<int, Ops...>) {
    ((table[Ops] = HandlerClock::original[Ops] != nullptr ? &timedHandler<Ops> : nullptr), ...);
}

Stage stageOf(uint32_t op) {
    switch (op) {
    case 0x01:
    case 0x02:
        return Vertices;
    case 0x05:
    case 0x06:
    case 0x07:
        return Triangles;
    case 0xE4:
    case 0xE5:
    case 0xF6:
        return Rectangles;
    case 0xF0:
    case 0xF3:
    case 0xF4:
        return TextureLoads;
    case 0xE9:
        return FullSync;
    default:
        return Other;
    }
}

void BM_FrameGfxStages(benchmark::State& state) {
    FrameRig rig;
    rig.runTask();
    Lumo::GBI* gbi = rig.d.interpreter.currentGBI;
    std::copy(std::begin(gbi->handlers), std::end(gbi->handlers), HandlerClock::original);
    for (uint32_t op = 0; op < 256; ++op)
        HandlerClock::stage[op] = stageOf(op);
    installTimed(gbi->handlers, std::make_integer_sequence<int, 256>{});
    // Ticks to milliseconds from the same frames.
    uint64_t totalTicks = 0;
    Clock::duration total{};
    std::fill(std::begin(HandlerClock::ticks), std::end(HandlerClock::ticks), 0);
    HandlerClock::cutTicks = HandlerClock::cutCalls = HandlerClock::plainTriangleTicks =
        HandlerClock::plainTriangleCalls = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const uint64_t t0 = __rdtsc();
        rig.runTask();
        totalTicks += __rdtsc() - t0;
        total += Clock::now() - start;
    }
    // Per frame.
    const double msPerTick = milliseconds(total) / double(totalTicks) / double(state.iterations());
    const double plainMean =
        HandlerClock::plainTriangleCalls != 0
            ? double(HandlerClock::plainTriangleTicks) / double(HandlerClock::plainTriangleCalls)
            : 0.0;
    const double cutTicks =
        std::max(0.0, double(HandlerClock::cutTicks) - plainMean * double(HandlerClock::cutCalls));
    const double triangleTicks = double(HandlerClock::ticks[Triangles]) - cutTicks;
    addSample("gfx: vertices (load and process)", double(HandlerClock::ticks[Vertices]) * msPerTick);
    addSample("gfx: triangles (recording)", triangleTicks * msPerTick);
    addSample("gfx: draw cuts (estimated)", cutTicks * msPerTick);
    addSample("gfx: rectangles", double(HandlerClock::ticks[Rectangles]) * msPerTick);
    addSample("gfx: texture-load records", double(HandlerClock::ticks[TextureLoads]) * msPerTick);
    addSample("gfx: other state commands", double(HandlerClock::ticks[Other]) * msPerTick);
    addSample("gfx: full sync (all of it)", double(HandlerClock::ticks[FullSync]) * msPerTick);
    std::copy(std::begin(HandlerClock::original), std::end(HandlerClock::original), gbi->handlers);
    state.counters["cut_calls"] = double(HandlerClock::cutCalls) / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

// The frame's workload before its full sync, and the full sync's steps on it.
struct StagedFullSync {
    double pairClose = 0, tileTexturePass = 0, drawPass = 0, drawData = 0, tmemHashes = 0, presetPass = 0;
};

StagedFullSync stagedFullSync(FrameRig& rig, Lumo::DrawData* keep = nullptr) {
    Lumo::State& s = rig.d.state;
    StagedFullSync out;
    rig.skipFullSync(true);
    rig.runTask();
    rig.skipFullSync(false);
    Lumo::Workload& w = s.currentWorkload();
    Clock::time_point t = Clock::now();
    auto lap = [&](double& into) {
        const Clock::time_point now = Clock::now();
        into = milliseconds(now - t);
        t = now;
    };
    s.flush();
    s.submitFramebufferPair(Lumo::FramebufferPair::AllDisplayListsProcessed);
    lap(out.pairClose);
    s.textureTilePass();
    lap(out.tileTexturePass);
    s.drawPass(0, 0);
    lap(out.drawPass);
    w.drawData.gpuTiles.resize(w.drawData.textureTiles.size());
    w.countDrawData();
    w.commitDrawRanges();
    lap(out.drawData);
    s.loadRecordCursor = 0;
    s.drawTileCursor = 0;
    s.textureRequests.clear();
    for (uint32_t i = 0; i < w.fbPairCount; ++i)
        s.loadPairTextures(w.fbPairs[i]);
    lap(out.tmemHashes);
    s.presetPass();
    lap(out.presetPass);
    if (keep != nullptr) *keep = w.drawData;
    // The rest of the full sync (the passes run again on a workload that is then dropped).
    s.fullSync();
    return out;
}

void BM_FullSyncStages(benchmark::State& state) {
    FrameRig rig;
    rig.runTask();
    StagedFullSync sum;
    for (auto _ : state) {
        const StagedFullSync one = stagedFullSync(rig);
        addSample("full sync: pair close", one.pairClose);
        addSample("full sync: texture tile pass", one.tileTexturePass);
        addSample("full sync: draw pass", one.drawPass);
        addSample("full sync: draw data count and ranges", one.drawData);
        addSample("full sync: TMEM load replay and hashes", one.tmemHashes);
        addSample("full sync: preset pass, no presets", one.presetPass);
        sum.tmemHashes += one.tmemHashes;
    }
    state.counters["tmem_ms"] = sum.tmemHashes / double(state.iterations());
    state.SetItemsProcessed(state.iterations());
}

constexpr int PassDraws = 5000;

void BM_PresetPass5000(benchmark::State& state) {
    lumo_test::FrameStateDriver d;
    lumo_bench::setUpPresetPassCase(d, PassDraws);
    Lumo::Workload& w = d.workload();
    Lumo::State& s = d.state;
    for (auto _ : state) {
        state.PauseTiming();
        w.drawData.drawInstances.clear();
        w.projectionExtras.clear();
        state.ResumeTiming();
        const Clock::time_point t = Clock::now();
        s.presetPass();
        addSample("full sync: preset pass, 5,000 draws with presets", milliseconds(Clock::now() - t));
    }
    state.SetItemsProcessed(state.iterations() * PassDraws);
}

// Every draw-data array of `from` copied into `to`, whose capacity is kept.
template <typename T, typename Allocator>
void copyArray(const std::vector<T, Allocator>& from, std::vector<T, Allocator>& to) {
    to.resize(from.size());
    if (!from.empty()) std::memcpy(static_cast<void*>(to.data()), from.data(), from.size() * sizeof(T));
}

void copyDrawData(const Lumo::DrawData& a, Lumo::DrawData& b) {
    copyArray(a.posFloats, b.posFloats), copyArray(a.velFloats, b.velFloats),
        copyArray(a.tcFloats, b.tcFloats);
    copyArray(a.tcVelFloats, b.tcVelFloats), copyArray(a.normColBytes, b.normColBytes);
    copyArray(a.viewProjIndices, b.viewProjIndices), copyArray(a.worldIndices, b.worldIndices);
    copyArray(a.fogIndices, b.fogIndices), copyArray(a.lightIndices, b.lightIndices);
    copyArray(a.lightCounts, b.lightCounts), copyArray(a.lookAtIndices, b.lookAtIndices);
    copyArray(a.faceIndices, b.faceIndices), copyArray(a.modifyPosUints, b.modifyPosUints);
    copyArray(a.posTransformed, b.posTransformed), copyArray(a.posScreen, b.posScreen);
    copyArray(a.rdpParams, b.rdpParams), copyArray(a.drawInstances, b.drawInstances);
    copyArray(a.renderParams, b.renderParams), copyArray(a.viewTransforms, b.viewTransforms);
    copyArray(a.projTransforms, b.projTransforms), copyArray(a.viewProjTransforms, b.viewProjTransforms);
    copyArray(a.interpViewTransforms, b.interpViewTransforms);
    copyArray(a.interpProjTransforms, b.interpProjTransforms);
    copyArray(a.interpViewProjTransforms, b.interpViewProjTransforms);
    copyArray(a.scratchViewTransforms, b.scratchViewTransforms);
    copyArray(a.scratchProjTransforms, b.scratchProjTransforms);
    copyArray(a.scratchViewProjTransforms, b.scratchViewProjTransforms);
    copyArray(a.worldTransforms, b.worldTransforms), copyArray(a.prevWorldTransforms, b.prevWorldTransforms);
    copyArray(a.invTWorldTransforms, b.invTWorldTransforms);
    copyArray(a.interpWorldTransforms, b.interpWorldTransforms), copyArray(a.rdpTiles, b.rdpTiles);
    copyArray(a.interpRdpTiles, b.interpRdpTiles), copyArray(a.gpuTiles, b.gpuTiles);
    copyArray(a.textureTiles, b.textureTiles), copyArray(a.rspViewports, b.rspViewports);
    copyArray(a.viewportClipRatios, b.viewportClipRatios), copyArray(a.viewportOrigins, b.viewportOrigins);
    copyArray(a.rspFogs, b.rspFogs), copyArray(a.rspLights, b.rspLights),
        copyArray(a.rspLookAts, b.rspLookAts);
    copyArray(a.interpRspLookAts, b.interpRspLookAts), copyArray(a.loadOperations, b.loadOperations);
    copyArray(a.triPosFloats, b.triPosFloats), copyArray(a.triTcFloats, b.triTcFloats);
    copyArray(a.triColFloats, b.triColFloats), copyArray(a.transformGroups, b.transformGroups);
    copyArray(a.worldTransformGroups, b.worldTransformGroups);
    copyArray(a.viewProjTransformGroups, b.viewProjTransformGroups);
    copyArray(a.worldSegmentedAddresses, b.worldSegmentedAddresses);
    copyArray(a.worldPhysicalAddresses, b.worldPhysicalAddresses);
    copyArray(a.vertexLoadStarts, b.vertexLoadStarts);
}

void BM_CopyWorkloadArrays(benchmark::State& state) {
    FrameRig rig;
    rig.runTask();
    Lumo::DrawData source, target;
    stagedFullSync(rig, &source);
    copyDrawData(source, target);
    size_t bytes = 0;
    for (auto _ : state) {
        const Clock::time_point t = Clock::now();
        copyDrawData(source, target);
        benchmark::ClobberMemory();
        addSample(ArrayCopyStage, milliseconds(Clock::now() - t));
    }
    bytes = source.posFloats.size() * 4 + source.faceIndices.size() * 4 + source.drawInstances.size() * 108 +
            source.renderParams.size() * sizeof(Lumo::ShaderDescription);
    state.counters["vertices"] = double(source.posFloats.size() / 3);
    state.counters["some_bytes"] = double(bytes);
    state.SetItemsProcessed(state.iterations());
}

// The host's cells for the renderer application.
struct Placeholders {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(8 << 20);
    std::atomic<uint64_t> readable{8 << 20};
    uint8_t header[64] = {};
    uint8_t dmem[4096] = {};
    uint8_t imem[4096] = {};
    uint32_t cells[23] = {};
};
void checkInterrupts() {}

double lastSample(const Lumo::ProfilingTimer& timer) {
    const uint32_t n = timer.getSampleCount();
    return timer.getHistory()[(timer.getIndex() + n - 1) % n];
}

void BM_FrameOnDevice(benchmark::State& state) {
    Placeholders p;
    const dl_fixture::Fixture fixture = dl_fixture::frameScene();
    placeFixture(p.rdram.data(), fixture);
    Lumo::Application::Core core;
    core.header = p.header;
    core.rdram = p.rdram.data();
    core.dmem = p.dmem;
    core.imem = p.imem;
    uint32_t** cells = &core.MI_INTR_REG;
    for (int i = 0; i < 23; ++i)
        cells[i] = &p.cells[i];
    core.checkInterrupts = &checkInterrupts;
    core.rdramReadableSize = &p.readable;
    const std::filesystem::path home = std::filesystem::temp_directory_path() / "lumo_frame_bench";
    std::filesystem::create_directories(home);
    Lumo::ApplicationConfiguration configuration;
    configuration.detectUserDirectory = false;
    configuration.useConfigurationFile = false;
    configuration.userDirectory = home;
    Lumo::setRenderHooks(nullptr, nullptr, nullptr);
    Lumo::Application app(core, configuration);
    if (app.setup() != Lumo::SetupResult::Success) {
        state.SkipWithError("no renderer application (a display and a device are needed)");
        return;
    }
    // Render to RAM (on by default) would draw every pair once more and wait for the device before
    // the hand-over: with `range(0)` 0 it is off and the task ends at the hand-over.
    app.emulatorConfig.framebufferRenderToRAM = state.range(0) != 0;
    app.updateEmulatorConfig();
    auto task = [&]() {
        app.state->rsp->reset();
        app.interpreter->loadUCodeGBI(fixture.textAddress, fixture.dataAddress, true,
                                      Lumo::GBIManager::descriptorFor(Lumo::GBIUCode::F3DEX2));
        app.processDisplayLists(p.rdram.data(), fixture.listAddress, 0, true);
    };
    // Warm-up: textures uploaded, specialised pipelines built.
    for (int i = 0; i < 40; ++i) {
        task();
        app.workloadQueue->waitForWorkloadId(app.state->workloadCounter);
    }
    // Until the compilation threads have nothing left (at most 60 s), then a few more frames.
    Lumo::RasterShaderCache& cache = *app.rasterShaderCache;
    for (int i = 0; i < 600; ++i) {
        {
            std::lock_guard<std::mutex> lock(cache.descQueueMutex);
            if (cache.descQueue.empty() && cache.busyThreads == 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (int i = 0; i < 5; ++i) {
        task();
        app.workloadQueue->waitForWorkloadId(app.state->workloadCounter);
    }
    double gfx = 0, record = 0;
    uint64_t frames = 0;
    for (auto _ : state) {
        const Clock::time_point t = Clock::now();
        task();
        const double g = milliseconds(Clock::now() - t);
        app.workloadQueue->waitForWorkloadId(app.state->workloadCounter);
        const double r = lastSample(app.workloadQueue->recordTimer);
        gfx += g;
        record += r;
        ++frames;
        const std::string suffix = state.range(0) != 0 ? ", render to RAM" : "";
        addSample("device: gfx task (with uploads and texture cache)" + suffix, g);
        addSample(RecordStage + suffix, r);
        state.SetIterationTime(r / 1000.0);
    }
    app.end();
    state.SetItemsProcessed(state.iterations());
    state.counters["gfx_ms"] = gfx / double(frames);
    state.counters["record_ms"] = record / double(frames);
}

BENCHMARK(BM_DispatchFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameGfxSide)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameGfxStages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyWorkloadArrays)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullSyncStages)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PresetPass5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameOnDevice)->Arg(0)->Arg(1)->UseManualTime()->Iterations(60)->Unit(benchmark::kMicrosecond);

double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void printStages() {
    std::printf("\n%-52s %10s %10s\n", "stage (per frame)", "median ms", "samples");
    for (const auto& [stage, samples] : stageSamples())
        std::printf("%-52s %10.4f %10zu\n", stage.c_str(), median(samples), samples.size());
    // Ratios of the medians, both measured in this run.
    auto ratio = [](const char* name, const std::string& subject, const std::string& reference) {
        const auto& all = stageSamples();
        const auto s = all.find(subject), r = all.find(reference);
        if (s == all.end() || r == all.end() || median(r->second) <= 0) return;
        std::printf("%-52s %10.2f\n", name, median(s->second) / median(r->second));
    };
    std::printf("\n");
    ratio("gfx task / dispatch floor", GfxTaskStage, DispatchFloorStage);
    ratio("workload recording / array copy", RecordStage, ArrayCopyStage);
    ratio("workload recording (render to RAM) / array copy", RecordStage + ", render to RAM", ArrayCopyStage);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_DispatchFloor", "vs_dispatch_floor", "BM_FrameGfxSide"},
        {"BM_CopyWorkloadArrays", "vs_array_copy", "BM_FullSyncStages"},
        {"BM_CopyWorkloadArrays", "vs_array_copy", "BM_FrameOnDevice"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printStages();
    return 0;
}
