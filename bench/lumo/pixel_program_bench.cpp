// The raster pixel program on the machine's device: the device time (timestamps around the draw)
// of one 256x256 rectangle per description, drawn with the ubershader (the reference) and with the
// description's specialised pipeline. `vs_ubershader` is the specialised time over the ubershader's
// for the same description, measured in the same run.
#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/raster_shader_cache.h"
#include "Lumo/shader_library.h"
#include "raster_draw.h"

namespace {

using namespace varnel;
using Lumo::ShaderDescription;

constexpr uint32_t Size = 256;
constexpr uint32_t RectFlags = 1u | 2u | 8u | (1u << 27);
// TwoCycle goes into a different word of the description than the other three: the table below
// puts it in the fourth field and the texel and Tmem bits in the fifth.
constexpr uint32_t Texel0 = 1u << 17, Texel1 = 1u << 18, Tmem = 1u << 8, TwoCycle = 1u << 20;

struct Case {
    const char* name;
    ShaderDescription desc;
    // Repeats the Tmem bit of desc for sceneOf, which looks only at this field when it fills the
    // tile records. Set both or neither, as the tlut entry does.
    bool tmem;
};

// Combiner words: (texel0 - texel1) x shade alpha + prim in the first cycle, then (combined - env)
// x texel0 alpha + shade in the second (one-cycle descriptions use the second only).
constexpr uint32_t CcL = (1u << 20) | (11u << 15) | (1u << 12) | (4u << 9) | (0u << 5) | 8u;
constexpr uint32_t CcH = (2u << 28) | (3u << 15) | (2u << 12) | (3u << 9) | (5u << 24) | (4u << 6) |
                         (1u << 21) | (5u << 3) | (4u << 18) | 3u;

// The registered benchmarks keep pointers to these entries until they run, so the table needs
// static lifetime.
const Case Cases[] = {
    {"textured_two_cycle", {CcL, CcH, 0, TwoCycle, RectFlags | Texel0 | Texel1}, false},
    {"filtered", {CcL, CcH, 0, 2u << 12, RectFlags | Texel0 | (2u << 9) | (2u << 11)}, false},
    {"tlut", {CcL, CcH, 0, (2u << 14), RectFlags | Texel0 | Tmem}, true},
    {"decal", {CcL, CcH, 3u << 10, 0, RectFlags | Texel0}, false},
    {"fog", {CcL, CcH, (3u << 30) | (2u << 26) | 0x4000, 0, RectFlags | Texel0}, false},
};

// Members are destroyed in reverse order, so the drawer, cache and library go before the device
// they were made with. Keep the device and its interface declared first.
struct Shared {
    std::unique_ptr<RenderInterface> renderInterface = createVulkanInterface(nullptr);
    std::unique_ptr<RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
    std::unique_ptr<Lumo::ShaderLibrary> library;
    std::unique_ptr<Lumo::RasterShaderCache> cache;
    std::unique_ptr<lumo_test::RasterDrawer> drawer;

    Shared() {
        if (!device) {
            return;
        }
        library = std::make_unique<Lumo::ShaderLibrary>(false, false);
        library->setup(renderInterface.get(), device.get());
        cache = std::make_unique<Lumo::RasterShaderCache>(2, 2);
        cache->setup(device.get(), RenderShaderFormat_SPIRV, *library, Lumo::MultisamplingDesc{});
        cache->getUber()->waitForPipelineCreation();
        // All descriptions are submitted before any is waited for, so their compilation can
        // overlap. BM_Draw dereferences the specialised shader without a null check and relies on
        // the wait below having seen each one.
        for (const Case& c : Cases) {
            cache->submit(c.desc);
        }
        for (const Case& c : Cases) {
            while (cache->getSpecialized(c.desc) == nullptr) {
                std::this_thread::yield();
            }
        }
        // The drawer gets the ubershader's pipeline layout and uses it for the specialised
        // pipelines as well, so both kinds have to stay compatible with it.
        drawer = std::make_unique<lumo_test::RasterDrawer>(
            *device, *library, cache->getUber()->pipelineLayout.get(), Lumo::MultisamplingDesc{}, Size, Size);
    }
};

Shared& shared() {
    // Built on the first call, so the device and the pipelines are created only once a draw
    // benchmark actually runs.
    static Shared s;
    return s;
}

lumo_test::RasterScene sceneOf(const Case& c) {
    lumo_test::RasterScene s;
    s.desc = c.desc;
    lumo_test::addRectangle(s, 0, 0, Size, Size, 0.5f, {0.8f, 0.6f, 0.4f, 0.7f}, {0, 0}, {64, 64});
    // With a fixed seed, both runs of a case shade the same texels and TMEM bytes, which leaves
    // the pipeline as the difference between them.
    std::mt19937 random(1);
    lumo_test::RasterTexture texture;
    texture.width = texture.height = 64;
    for (uint32_t i = 0; i < 64 * 64 * 4; ++i) {
        texture.rgba.push_back(uint8_t(random()));
    }
    s.textures = {texture, texture};
    std::vector<uint8_t> tmem(4096);
    for (uint8_t& b : tmem) {
        b = uint8_t(random());
    }
    s.tmem = {tmem};
    // Equals the 0.5 passed to addRectangle above; change the two together.
    s.backgroundDepth = 0.5f;
    for (int tile = 0; tile < 2; ++tile) {
        const float one = 1.0f, dims = 64.0f;
        uint32_t oneWord, dimsWord, lrsWord;
        const float lrs = 63 * 4;
        // The records below mix integers and floats in one array of words, so floats are copied
        // bit for bit: 1.0f becomes 0x3F800000, where a conversion would store the integer 1.
        std::memcpy(&oneWord, &one, 4);
        std::memcpy(&dimsWord, &dims, 4);
        std::memcpy(&lrsWord, &lrs, 4);
        const uint32_t rdp[16] = {2, 1, 64, 0, 0, 0, 0, oneWord, oneWord, 0, 0, lrsWord, lrsWord, 2, 2, 0};
        s.rdpTiles.insert(s.rdpTiles.end(), rdp, rdp + 16);
        // Each tile adds exactly 16 words above and 13 here, so the second record starts right
        // behind the first. The tile number is the one word that differs between the two tiles.
        const uint32_t gpu[13] = {
            oneWord,  oneWord,  oneWord, oneWord,         0, 0, ~0u, ~0u, uint32_t(tile),
            dimsWord, dimsWord, oneWord, c.tmem ? 8u : 0u};
        s.gpuTiles.insert(s.gpuTiles.end(), gpu, gpu + 13);
        ++s.rdpTileCount;
    }
    return s;
}

void BM_Draw(benchmark::State& state, const Case* c, bool specialised) {
    Shared& s = shared();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    const lumo_test::RasterScene scene = sceneOf(*c);
    Lumo::RasterPipelineDesc pipelineState;
    // Derives the fixed-function state from the description, so the ubershader pipeline picked
    // below has the same depth test, depth write and destination alpha handling as the case asks
    // for.
    Lumo::RasterShader::applyDescription(c->desc, pipelineState);
    const RenderPipeline* pipeline =
        specialised ? s.cache->getSpecialized(c->desc)->pipeline.get()
                    : s.cache->getUber()->getPipeline(pipelineState.depthTest, pipelineState.depthWrite,
                                                      pipelineState.keepDestinationAlpha);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.drawer->draw(pipeline, scene).data());
        // Only this device time counts, because the benchmarks are registered with manual time. It
        // belongs to the latest draw, so it must be read after the call above.
        state.SetIterationTime(s.drawer->lastDrawSeconds());
    }
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    std::vector<tavrin::bench::RatioRule> rules;
    for (const Case& c : Cases) {
        const std::string name = c.name;
        // Names are built from the case name, giving pairs such as BM_Ubershader/fog and
        // BM_Specialised/fog. The rule below repeats both strings, so a changed prefix has to be
        // changed there too.
        benchmark::RegisterBenchmark(("BM_Ubershader/" + name).c_str(), BM_Draw, &c, false)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Specialised/" + name).c_str(), BM_Draw, &c, true)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        rules.emplace_back("BM_Ubershader/" + name, "vs_ubershader", "BM_Specialised/" + name);
    }
    tavrin::bench::RatioReporter reporter(rules);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
