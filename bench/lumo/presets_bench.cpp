// Presets on the frame's hot path and the library loader.
//
// BM_FindMaterialsWarm: 10,000 draw keys drawn from 500 distinct ones against a library of 200
// presets naming 20 materials, every key already cached. Reference BM_KeyHash: one XXH3-64 of the
// same 88-byte keys (vs_key_hash is the cost of a warm call in key hashes). allocations counts
// heap allocations during the warm calls (a replaced operator new): there should be none.
//
// BM_FindMaterialsNewKey: 500 keys never seen, the cache cleared before each round (ns_per_key).
// Reference BM_Matches200: 200 `matches` calls per key, the walk's bare comparisons.
//
// BM_PresetPass: the frame state's preset pass over 5,000 draws (16 distinct keys, cached after
// the first frame), each given two materials, one of which brings a light preset of 4 lights.
// Reference BM_MaterialBlocksCopy: a plain copy of the 5,000 material blocks. One untimed pass
// first fills the match cache and grows the workload's lists to their size, so every timed pass
// is a warm frame. median_us is the median of the passes' own wall times: the mean (the row's
// time) takes in every preemption a pass suffers on a busy machine, which made it jump between
// processes from about 0.6 ms to several milliseconds while the passes themselves did not
// change. median_vs_copy divides it by the median of the same block copy made right before each
// pass: the processor's own speed also changes over a run on a shared machine (its CPU time per
// pass moved between 0.65 and 1.1 ms), and a reference measured in another benchmark, at
// another moment, does not share those phases.
//
// BM_LoadLibrary: loading a draw-call library of 10,000 presets from its file. Reference
// BM_ParseWithJsonLibrary: reading the same file and parsing it with the JSON library alone.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <nlohmann/json.hpp>

#include "Lumo/preset_draw_call.h"
#include "Lumo/preset_lights.h"
#include "Lumo/preset_material.h"
#include "frame_state_driver.h"
#include "preset_pass_case.hpp"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {
std::atomic<uint64_t> allocations{0};
}

// GCC pairs the free below with the replaced operator new it can see: the pair is ours.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

constexpr int DistinctKeys = 500;
constexpr int WarmCalls = 10000;

// 500 keys: one or two texture hashes from a pool of 64, combiner, other-mode and geometry words
// from small pools, as a game's draws repeat them.
std::vector<Lumo::DrawCallKey> distinctKeys(uint32_t seed, int count) {
    std::mt19937_64 random(seed);
    std::vector<Lumo::DrawCallKey> keys(static_cast<size_t>(count));
    for (Lumo::DrawCallKey& key : keys) {
        key.tmemHashes[0] = 0x1000 + random() % 64;
        if (random() % 2) key.tmemHashes[1] = 0x1000 + random() % 64;
        key.combineL = uint32_t(random() % 16);
        key.combineH = uint32_t(random() % 16);
        key.otherModeL = uint32_t(random() % 4) << 4;
        key.otherModeH = uint32_t(random() % 8) << 12;
        key.geometryMode = (random() % 2) ? 0x20000 : 0;
    }
    return keys;
}

struct Libraries {
    Lumo::DrawCallLibrary drawCalls;
    Lumo::PresetLibrary<Lumo::PresetMaterial> materials;
};

// 200 presets of mixed tests naming 20 materials.
Libraries libraries() {
    Libraries l;
    for (int m = 0; m < 20; ++m) {
        Lumo::PresetMaterial& material = l.materials.presets["material " + std::to_string(m)];
        material.description.roughnessFactor = float(m) / 20;
        material.description.enabledAttributes = Lumo::MaterialAttribute::RoughnessFactor;
    }
    std::mt19937_64 random(7);
    for (int i = 0; i < 200; ++i) {
        char name[16];
        std::snprintf(name, sizeof(name), "preset %03d", i);
        Lumo::PresetDrawCall& p = l.drawCalls.presets[name];
        p.materialPresetName = "material " + std::to_string(i % 20);
        switch (i % 4) {
        case 0:
            p.key.tmemHashes[0] = 0x1000 + random() % 64;
            p.mask.attribute = Lumo::DrawCallMaskBits::Texture;
            break;
        case 1:
            p.key.combineL = uint32_t(random() % 16);
            p.mask.attribute = Lumo::DrawCallMaskBits::Combine;
            break;
        case 2:
            p.key.otherModeL = uint32_t(random() % 4) << 4;
            p.mask.otherModeL = 0x30;
            p.mask.attribute = Lumo::DrawCallMaskBits::OtherMode;
            break;
        default:
            p.key.geometryMode = 0x20000;
            p.mask.geometryMode = 0x20000;
            p.key.combineH = uint32_t(random() % 16);
            p.mask.attribute = Lumo::DrawCallMaskBits::GeometryMode | Lumo::DrawCallMaskBits::Combine;
            break;
        }
    }
    return l;
}

std::vector<Lumo::DrawCallKey> warmSequence(const std::vector<Lumo::DrawCallKey>& keys) {
    std::mt19937 random(11);
    std::vector<Lumo::DrawCallKey> sequence(WarmCalls);
    for (Lumo::DrawCallKey& key : sequence)
        key = keys[random() % keys.size()];
    return sequence;
}

void BM_KeyHash(benchmark::State& state) {
    const std::vector<Lumo::DrawCallKey> sequence = warmSequence(distinctKeys(3, DistinctKeys));
    for (auto _ : state) {
        for (const Lumo::DrawCallKey& key : sequence) {
            benchmark::DoNotOptimize(XXH3_64bits(&key, sizeof(key)));
        }
    }
    state.SetItemsProcessed(state.iterations() * WarmCalls);
}
BENCHMARK(BM_KeyHash)->Unit(benchmark::kMicrosecond);

void BM_FindMaterialsWarm(benchmark::State& state) {
    Libraries l = libraries();
    const std::vector<Lumo::DrawCallKey> sequence = warmSequence(distinctKeys(3, DistinctKeys));
    for (const Lumo::DrawCallKey& key : sequence)
        l.drawCalls.findMaterials(key, l.materials);
    uint64_t counted = 0;
    size_t matched = 0;
    for (auto _ : state) {
        const uint64_t before = allocations.load();
        for (const Lumo::DrawCallKey& key : sequence) {
            const auto range = l.drawCalls.findMaterials(key, l.materials);
            matched += range.size();
            benchmark::DoNotOptimize(range.data());
        }
        counted += allocations.load() - before;
    }
    state.SetItemsProcessed(state.iterations() * WarmCalls);
    state.counters["allocations"] = double(counted);
    state.counters["materials_per_key"] = double(matched) / double(state.iterations() * WarmCalls);
}
BENCHMARK(BM_FindMaterialsWarm)->Unit(benchmark::kMicrosecond);

void BM_Matches200(benchmark::State& state) {
    Libraries l = libraries();
    const std::vector<Lumo::DrawCallKey> keys = distinctKeys(5, DistinctKeys);
    for (auto _ : state) {
        for (const Lumo::DrawCallKey& key : keys) {
            for (const auto& [name, preset] : l.drawCalls.presets) {
                benchmark::DoNotOptimize(Lumo::PresetDrawCall::matches(preset, key));
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * DistinctKeys);
}
BENCHMARK(BM_Matches200)->Unit(benchmark::kMicrosecond);

void BM_FindMaterialsNewKey(benchmark::State& state) {
    Libraries l = libraries();
    const std::vector<Lumo::DrawCallKey> keys = distinctKeys(5, DistinctKeys);
    for (auto _ : state) {
        state.PauseTiming();
        l.drawCalls.clearMatchCache();
        state.ResumeTiming();
        for (const Lumo::DrawCallKey& key : keys) {
            benchmark::DoNotOptimize(l.drawCalls.findMaterials(key, l.materials).data());
        }
    }
    state.SetItemsProcessed(state.iterations() * DistinctKeys);
    state.counters["ns_per_key"] = benchmark::Counter(
        double(state.iterations()) * DistinctKeys, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FindMaterialsNewKey)->Unit(benchmark::kMicrosecond);

constexpr int PassDraws = 5000;

void BM_MaterialBlocksCopy(benchmark::State& state) {
    std::vector<std::array<uint8_t, 108>> source(PassDraws), target(PassDraws);
    for (auto _ : state) {
        std::memcpy(static_cast<void*>(target.data()), source.data(), sizeof(source[0]) * PassDraws);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * PassDraws);
}
BENCHMARK(BM_MaterialBlocksCopy)->Unit(benchmark::kMicrosecond);

void BM_PresetPass(benchmark::State& state) {
    lumo_test::FrameStateDriver d;
    lumo_bench::setUpPresetPassCase(d, PassDraws);
    Lumo::Workload& w = d.workload();
    Lumo::State& s = d.state;

    s.presetPass();
    std::vector<std::array<uint8_t, 108>> source(PassDraws), target(PassDraws);
    std::vector<double> passes, copies;
    passes.reserve(size_t(state.max_iterations));
    copies.reserve(size_t(state.max_iterations));
    auto microseconds = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    };
    size_t lights = 0;
    for (auto _ : state) {
        // The reference copy, untimed by the benchmark, timed alongside each pass.
        state.PauseTiming();
        const auto copyStart = std::chrono::steady_clock::now();
        std::memcpy(static_cast<void*>(target.data()), source.data(), sizeof(source[0]) * PassDraws);
        benchmark::ClobberMemory();
        copies.push_back(microseconds(copyStart));
        state.ResumeTiming();
        // Both lists hold trivial records: clearing them keeps their storage and costs nothing.
        w.drawData.drawInstances.clear();
        w.projectionExtras.clear();
        const auto start = std::chrono::steady_clock::now();
        s.presetPass();
        passes.push_back(microseconds(start));
        lights = w.projectionExtras.size();
    }
    state.SetItemsProcessed(state.iterations() * PassDraws);
    state.counters["lights"] = double(lights);
    auto median = [](std::vector<double>& values) {
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(values.size() / 2), values.end());
        return values[values.size() / 2];
    };
    if (!passes.empty()) {
        state.counters["median_us"] = median(passes);
        state.counters["median_vs_copy"] = median(passes) / std::max(median(copies), 1e-3);
    }
}
BENCHMARK(BM_PresetPass)->Unit(benchmark::kMicrosecond);

std::filesystem::path createdLibrary;

std::filesystem::path libraryFile() {
    static const std::filesystem::path path = [] {
        const std::filesystem::path p = std::filesystem::temp_directory_path() /
                                        ("lumo-presets-bench-" + std::to_string(getpid()) + ".json");
        Lumo::DrawCallLibrary library;
        std::mt19937_64 random(13);
        for (int i = 0; i < 10000; ++i) {
            Lumo::PresetDrawCall& preset = library.presets["preset " + std::to_string(i)];
            for (int h = 0; h < 2; ++h)
                preset.key.tmemHashes[h] = random();
            preset.key.combineL = uint32_t(random());
            preset.key.otherModeH = uint32_t(random());
            preset.mask.attribute = 0x380;
            preset.mask.otherModeL = 0x30;
            preset.materialPresetName = "material " + std::to_string(i % 20);
        }
        library.save(p);
        createdLibrary = p;
        return p;
    }();
    return path;
}

void BM_ParseWithJsonLibrary(benchmark::State& state) {
    const std::filesystem::path path = libraryFile();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        benchmark::DoNotOptimize(nlohmann::json::parse(text.str()));
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_ParseWithJsonLibrary)->Unit(benchmark::kMillisecond);

void BM_LoadLibrary(benchmark::State& state) {
    const std::filesystem::path path = libraryFile();
    for (auto _ : state) {
        Lumo::DrawCallLibrary library;
        if (!library.load(path)) state.SkipWithError("the library did not load");
        benchmark::DoNotOptimize(library.presets.size());
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_LoadLibrary)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_KeyHash", "vs_key_hash", "BM_FindMaterialsWarm"},
        {"BM_Matches200", "vs_200_matches", "BM_FindMaterialsNewKey"},
        {"BM_MaterialBlocksCopy", "vs_block_copy", "BM_PresetPass"},
        {"BM_ParseWithJsonLibrary", "vs_json_parse", "BM_LoadLibrary"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::error_code ec;
    if (!createdLibrary.empty()) {
        std::filesystem::remove(createdLibrary, ec);
        std::filesystem::remove(createdLibrary.string() + ".bak", ec);
    }
    return 0;
}
