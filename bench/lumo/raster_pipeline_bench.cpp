// Raster pipeline creation on the machine's device: an ubershader variant (the reference), the
// specialised (pruned) pipelines of a table of descriptions, and the unpruned templates with the
// five words passed as Vulkan specialization constants instead. `vs_ubershader` is each one's
// time per pipeline over the ubershader variant's, measured in the same run.
#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"

#include <memory>
#include <vector>

#include "Lumo/raster_shader.h"
#include "Lumo/shader_library.h"
#include "Lumo/spirv_module.h"

namespace {

using namespace varnel;
using Lumo::ShaderDescription;

// Each row is the ccL, ccH, omL, omH and flags words of one description. Bits 20 and 21 of the
// fourth word read 0, 2, 0 and 1 down the table, and the flags differ in every row, so the rows
// vary both the template choice and the constants.
const ShaderDescription Descriptions[] = {
    {0x00012345, 0x00FA3701, 0x00000030, 0x00000000, 8},
    {0x0011FFFF, 0xFFFFFFFF, 0x00000000, 2u << 20, 0},
    {0x00000000, 0x00000000, (1u << 30) | 0x4000, 0x0000C000, 8 | (1u << 17)},
    {0x00A5A5A5, 0x0F0F0F0F, 0x00000C33, (1u << 20) | 0x00093000, (3u << 5) | (5u << 19) | 0x100},
};

// Member order matters: the device's initialiser reads `renderInterface`, and destruction runs in
// reverse, so shaders, ubershader and library go before the device, and the device before its
// interface.
struct Shared {
    std::unique_ptr<RenderInterface> renderInterface = createVulkanInterface(nullptr);
    std::unique_ptr<RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
    std::unique_ptr<Lumo::ShaderLibrary> library;
    std::unique_ptr<Lumo::RasterShaderUber> uber;
    std::unique_ptr<RenderShader> genericVertex, genericPixel;

    Shared() {
        // Without a device everything below stays null; the benchmarks therefore test `device`
        // before they touch any other member.
        if (!device) {
            return;
        }
        library = std::make_unique<Lumo::ShaderLibrary>(false, false);
        library->setup(renderInterface.get(), device.get());
        uber = std::make_unique<Lumo::RasterShaderUber>(device.get(), RenderShaderFormat_SPIRV,
                                                        Lumo::MultisamplingDesc{}, *library, 1);
        // Waits here so that the ubershader's own pipeline creation doesn't overlap the timed
        // loops.
        uber->waitForPipelineCreation();
        const Lumo::RasterModules& m = Lumo::RasterModules::embedded();
        genericVertex = device->createShader(m.genericVertex.words, m.genericVertex.size, "VSMain",
                                             RenderShaderFormat_SPIRV);
        genericPixel = device->createShader(m.genericPixel.words, m.genericPixel.size, "PSMain",
                                            RenderShaderFormat_SPIRV);
    }
};

// Built on the first call, which both benchmarks make ahead of their loops, so the setup is never
// timed; later runs reuse the same device.
Shared& shared() {
    static Shared s;
    return s;
}

// Holds borrowed pointers into `s` and dereferences `uber`, so it may be called only when there is
// a device.
Lumo::RasterPipelineDesc baseDesc(Shared& s) {
    Lumo::RasterPipelineDesc p;
    p.device = s.device.get();
    p.pipelineLayout = s.uber->pipelineLayout.get();
    return p;
}

void BM_UbershaderVariant(benchmark::State& state) {
    Shared& s = shared();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    Lumo::RasterPipelineDesc p = baseDesc(s);
    p.vertexShader = s.genericVertex.get();
    p.pixelShader = s.genericPixel.get();
    p.blendWithFramebuffer = true;
    p.depthClamp = true;
    p.depthTest = true;
    p.depthWrite = true;
    for (auto _ : state) {
        // The result goes out of scope at the end of each iteration, so releasing the pipeline is
        // part of the measured time.
        auto pipeline = Lumo::createRasterPipeline(p);
        benchmark::DoNotOptimize(pipeline.get());
    }
    state.SetItemsProcessed(state.iterations());
}

// The pipeline creation alone; specialisation and shader modules are prepared beforehand.
void BM_SpecialisedPipeline(benchmark::State& state, bool prune) {
    Shared& s = shared();
    if (!s.device) {
        state.SkipWithError("no device");
        return;
    }
    const Lumo::RasterModules& m = Lumo::RasterModules::embedded();
    // `desc` points at the two shaders owned beside it. Moving a Prepared moves the unique_ptrs
    // but not the shaders themselves, so those pointers survive `push_back` and vector growth.
    struct Prepared {
        std::unique_ptr<RenderShader> vertex, pixel;
        Lumo::RasterPipelineDesc desc;
    };
    std::vector<Prepared> prepared;
    for (const ShaderDescription& d : Descriptions) {
        const Lumo::RasterModule& vt = m.templates[Lumo::RasterShader::vertexTemplateSlot(d.flags)];
        const Lumo::RasterModule& pt = m.templates[Lumo::RasterShader::pixelTemplateSlot(d.flags, 1)];
        Prepared p;
        // Must come before `applyDescription`, since this assignment replaces the whole desc.
        p.desc = baseDesc(s);
        Lumo::RasterShader::applyDescription(d, p.desc);
        if (prune) {
            Lumo::SpirvModule vm, pm;
            vm.parse(vt.words, vt.size);
            pm.parse(pt.words, pt.size);
            // Constant ids 0 to 4 are omL, omH, ccL, ccH, flags, which isn't the order of the
            // table's columns. The other branch has to use the same numbering for the two variants
            // to be comparable.
            const Lumo::SpecConstant constants[] = {
                {0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};
            std::vector<uint8_t> vw, pw;
            vm.specialize(constants, 5, vw, true);
            pm.specialize(constants, 5, pw, true);
            p.vertex = s.device->createShader(vw.data(), vw.size(), "VSMain", RenderShaderFormat_SPIRV);
            p.pixel = s.device->createShader(pw.data(), pw.size(), "PSMain", RenderShaderFormat_SPIRV);
        } else {
            p.vertex = s.device->createShader(vt.words, vt.size, "VSMain", RenderShaderFormat_SPIRV);
            p.pixel = s.device->createShader(pt.words, pt.size, "PSMain", RenderShaderFormat_SPIRV);
            // Here the templates go in unchanged and the five values travel with the desc, so
            // applying them falls inside the timed pipeline creation; in the pruned branch that
            // work is done before the loop.
            p.desc.pipelineSpecConstants = {{0, d.omL}, {1, d.omH}, {2, d.ccL}, {3, d.ccH}, {4, d.flags}};
        }
        p.desc.vertexShader = p.vertex.get();
        p.desc.pixelShader = p.pixel.get();
        prepared.push_back(std::move(p));
    }
    size_t i = 0;
    for (auto _ : state) {
        // Cycles through the table, so the reported time is an average over the descriptions. With
        // 10 iterations, rows 0 and 1 are built three times and rows 2 and 3 twice.
        auto pipeline = Lumo::createRasterPipeline(prepared[i++ % prepared.size()].desc);
        benchmark::DoNotOptimize(pipeline.get());
    }
    state.SetItemsProcessed(state.iterations());
}

// Wall time is used because CPU time of the calling thread would miss work a driver does on other
// threads.
BENCHMARK(BM_UbershaderVariant)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SpecialisedPipeline, pruned, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SpecialisedPipeline, unpruned_spec_constants, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // `Initialize` has already removed the flags it knows, so whatever remains is a mistyped or
    // unsupported argument and ends the program before any benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(
        std::vector<tavrin::bench::RatioRule>{{"BM_UbershaderVariant", "vs_ubershader"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
