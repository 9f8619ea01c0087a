// The TMEM decoding pass on the machine's device (lavapipe here) decoding a 64 x 64 16-bit tile,
// including the submission and the wait, against the CPU reference decoder on the same tile.
// BM_TextureDecodeGpu reports `vs_cpu_reference`: its time per decode divided by the CPU
// decoder's, measured before it in the same run (lower is better).
#include "Lumo/shader_bank.h"
#include "tmem_reference.h"
#include "varnel/render_interface.h"
#include "varnel/vulkan_device.h"

#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace varnel;

// Decodes one tile of pseudo-random texture memory on the CPU and in a compute shader, and
// compares the time per tile. Both sides fill their 4096 bytes from the same generator and read
// the same tile description, so they do the same work. The GPU side creates its objects and
// uploads the bytes once, then records, submits and waits for one dispatch per iteration. The
// command list is reused, which relies on that wait.
constexpr uint32_t Width = 64, Height = 64;
const Lumo::test::TmemTile tile = {0, 2, 0, Width * 2, 0, 0}; // RGBA16, 128 bytes a row

// The fixed seed makes every call return the same bytes, which is what gives both benchmarks
// identical input. Only the low 8 bits of each random number are kept.
std::vector<uint8_t> makeTmem() {
    std::vector<uint8_t> tmem(4096);
    std::mt19937 random(6106);
    for (uint8_t& byte : tmem)
        byte = uint8_t(random());
    return tmem;
}

void BM_TextureDecodeCpu(benchmark::State& state) {
    const std::vector<uint8_t> tmem = makeTmem();
    std::vector<Lumo::test::Texel> texels(Width * Height);
    for (auto _ : state) {
        for (uint32_t y = 0; y < Height; ++y) {
            for (uint32_t x = 0; x < Width; ++x)
                texels[y * Width + x] = Lumo::test::decodeTmemTexel(tmem.data(), tile, x, y);
        }
        benchmark::DoNotOptimize(texels.data());
    }
    // One item is a whole tile of 4,096 texels, here and in the GPU benchmark, so the item rates
    // compare directly.
    state.SetItemsProcessed(state.iterations());
}

// Linear search by symbol name that returns a pointer into the bank's own table, or null when no
// entry matches. The caller turns null into a skipped benchmark.
const Lumo::shaders::EmbeddedShader* bankShader(const std::string& symbol) {
    for (size_t i = 0; i < Lumo::shaders::bankCount; ++i) {
        if (symbol == Lumo::shaders::bank[i].symbol) return &Lumo::shaders::bank[i];
    }
    return nullptr;
}

void BM_TextureDecodeGpu(benchmark::State& state) {
    auto renderInterface = createVulkanInterface(nullptr);
    auto device = renderInterface ? renderInterface->createDevice("") : nullptr;
    if (!device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto queue = device->createCommandQueue(RenderCommandListType_DIRECT);
    auto list = queue->createCommandList();
    auto fence = device->createCommandFence();

    RenderTextureDesc tmemDesc;
    tmemDesc.dimension = RenderTextureDimension_TEXTURE_1D;
    // One texel per byte: an unsigned integer format hands the shader the raw values, without
    // scaling them to 0..1.
    tmemDesc.width = 4096;
    tmemDesc.height = tmemDesc.depth = tmemDesc.mipLevels = tmemDesc.arraySize = 1;
    tmemDesc.format = RenderFormat_R8_UINT;
    auto tmemTexture = device->createTexture(tmemDesc);
    // Copied from the 1D description, so depth, mip levels and array size stay 1 and only the
    // fields that differ are set.
    RenderTextureDesc outputDesc = tmemDesc;
    outputDesc.dimension = RenderTextureDimension_TEXTURE_2D;
    outputDesc.width = Width;
    outputDesc.height = Height;
    outputDesc.format = RenderFormat_R8G8B8A8_UNORM;
    outputDesc.flags = RenderTextureFlag_STORAGE;
    auto output = device->createTexture(outputDesc);
    auto upload = device->createBuffer(RenderBufferDesc::UploadBuffer(4096));
    const std::vector<uint8_t> tmem = makeTmem();
    std::memcpy(upload->map(), tmem.data(), tmem.size());
    upload->unmap();

    const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType_TEXTURE, 1, 1, nullptr},
                                            {RenderDescriptorRangeType_READ_WRITE_TEXTURE, 1, 2, nullptr}};
    RenderDescriptorSetDesc setDesc;
    // The descriptions hold pointers to these local arrays and structs, which must stay alive
    // until the layout and the set are created. Both are made from the same description, so they
    // agree on the bindings.
    setDesc.descriptorRanges = ranges;
    setDesc.descriptorRangesCount = 2;
    // 32 bytes are the eight 32-bit values of `constants`; the two have to change together.
    const RenderPushConstantRange push = {0, 0, 0, 32, RenderShaderStageFlag_COMPUTE};
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &push;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    auto layout = device->createPipelineLayout(layoutDesc);
    auto set = device->createDescriptorSet(setDesc);
    const auto* module = bankShader("textureDecodeCS");
    auto shader =
        module ? device->createShader(module->words, module->size, module->entry, RenderShaderFormat_SPIRV)
               : nullptr;
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    auto pipeline = shader ? device->createComputePipeline(pipelineDesc) : nullptr;
    // Null results are gathered here: a missing shader gives a null pipeline, which ends in the
    // same skip.
    if (!queue || !list || !fence || !tmemTexture || !output || !layout || !set || !pipeline) {
        state.SkipWithError("the device could not make the objects");
        return;
    }
    // Indices 0 and 1 follow the order of `ranges`. The layouts named here are those that the
    // barriers after the upload put the textures in.
    set->setTexture(0, tmemTexture.get(), RenderTextureLayout_SHADER_READ);
    set->setTexture(1, output.get(), RenderTextureLayout_GENERAL);

    // Expects a list that has been begun. Waiting on the fence means the GPU has finished with the
    // list before it is begun again, and puts the execution inside the measured time.
    auto submit = [&] {
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue->waitForCommandFence(fence.get());
    };
    // The upload is a submission of its own, ahead of the timed loop. The texture has to be in the
    // copy layout for the copy and in the read layout before the first dispatch; no later barrier
    // touches it.
    list->begin();
    const RenderTextureBarrier toCopy = {tmemTexture.get(), RenderTextureLayout_COPY_DEST};
    list->barriers(RenderBarrierStage_COPY, nullptr, 0, &toCopy, 1);
    list->copyTextureRegion(RenderTextureCopyLocation::fromSubresource(tmemTexture.get()),
                            RenderTextureCopyLocation::fromPlacedFootprint(upload.get(), 4096, 1, 1, 4096));
    const RenderTextureBarrier ready[] = {{tmemTexture.get(), RenderTextureLayout_SHADER_READ},
                                          {output.get(), RenderTextureLayout_GENERAL}};
    list->barriers(RenderBarrierStage_COMPUTE, nullptr, 0, ready, 2);
    submit();

    const uint32_t constants[8] = {Width,        Height,      tile.fmt,  tile.siz,
                                   tile.address, tile.stride, tile.tlut, tile.palette};
    for (auto _ : state) {
        list->begin();
        // The output is in this layout already, so the barrier does not change it; each iteration
        // overwrites the same texture.
        const RenderTextureBarrier toWrite = {output.get(), RenderTextureLayout_GENERAL};
        list->barriers(RenderBarrierStage_COMPUTE, nullptr, 0, &toWrite, 1);
        list->setPipeline(pipeline.get());
        list->setComputePipelineLayout(layout.get());
        list->setComputeDescriptorSet(set.get(), 0);
        list->setComputePushConstants(0, constants);
        // 8 x 8 groups, which cover the 64 x 64 tile at 8 x 8 texels a group. The division
        // truncates, so a size that is not a multiple of 8 would lose its last columns or rows.
        list->dispatch(Width / 8, Height / 8, 1);
        submit();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TextureDecodeCpu)->Unit(benchmark::kMicrosecond);
// Wall-clock time, because this thread's CPU time would leave out what it spends blocked on the
// fence.
BENCHMARK(BM_TextureDecodeGpu)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(
        std::vector<tavrin::bench::RatioRule>{{"BM_TextureDecodeCpu", "vs_cpu_reference"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
