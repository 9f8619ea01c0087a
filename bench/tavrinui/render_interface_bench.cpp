// The UI render interface on the machine's device (lavapipe), each against a reference measured
// in the same run:
//
// - BM_GeometryFrame: one frame of 500 RenderGeometry calls with 50,000 vertices in all (and
//   75,000 indices), recorded on a command list that is not submitted. Counters: us_per_call,
//   allocations per frame (operator new; 0 expected once warm). BM_GeometryMemcpy copies the
//   same vertex and index bytes with memcpy: vs_memcpy (the frame's time over the copy's).
// - BM_GeometryCopy: the UI's drawing taken apart from the rest of the frame, the copy of its
//   geometry into the GPU's upload buffers: 16 RenderGeometry calls of 16,384 vertices and
//   24,576 indices (5 MiB in all), so that the copy, not the commands, is the work. Reference
//   BM_GeometryCopyMemcpy: memcpy of the same bytes into two buffers of the frame's size,
//   allocated once: of_memcpy (the frame's time over the copy's, 1 = memcpy's throughput).
// The geometry rows are times of the calling thread (recording runs there, nothing is submitted).
// - BM_GenerateTexture: GenerateTexture of a 1024 x 1024 atlas page (texture, staging copy,
//   upload on the copy queue and wait) and its release; BM_StagingCopy is the staging copy
//   alone into the interface's kind of buffer.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrinui/render_interface_lumo_impl.hpp"

namespace {

using namespace varnel;

std::atomic<uint64_t> allocations{0};

struct Device {
    std::unique_ptr<RenderInterface> renderInterface = createVulkanInterface(nullptr);
    std::unique_ptr<RenderDevice> device = renderInterface ? renderInterface->createDevice() : nullptr;
};

Device& shared() {
    static Device device;
    return device;
}

// One UI frame of `calls` RenderGeometry calls of the same geometry, recorded on a command list
// that is not submitted.
void geometryFrames(benchmark::State& state, int calls, int verticesPerCall, int indicesPerCall) {
    Device& d = shared();
    if (!d.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto ui =
        std::make_unique<tavrinui::RmlRenderInterface_Lumo_impl>(d.renderInterface.get(), d.device.get());
    auto queue = d.device->createCommandQueue(RenderCommandListType_DIRECT);
    auto list = queue->createCommandList();
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension_TEXTURE_2D;
    desc.width = 1280;
    desc.height = 720;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = RenderFormat_B8G8R8A8_UNORM;
    desc.flags = RenderTextureFlag_RENDER_TARGET;
    auto target = d.device->createTexture(desc);
    const RenderTexture* attachments[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = d.device->createFramebuffer(framebufferDesc);

    std::vector<Rml::Vertex> vertices(static_cast<size_t>(verticesPerCall));
    std::vector<int> indices(static_cast<size_t>(indicesPerCall));
    for (int i = 0; i < verticesPerCall; i++)
        vertices[size_t(i)] = {{float(i % 1280), float(i % 7)}, {255, 255, 255, 255}, {0, 0}};
    for (int i = 0; i < indicesPerCall; i++)
        indices[size_t(i)] = i % verticesPerCall;
    auto frame = [&] {
        list->begin();
        list->setFramebuffer(framebuffer.get());
        ui->begin_frame(list.get(), 1280, 720);
        for (int c = 0; c < calls; c++) {
            ui->RenderGeometry(vertices.data(), verticesPerCall, indices.data(), indicesPerCall, 0, {0, 0});
        }
        ui->end_frame(list.get(), framebuffer.get());
        list->end();
    };
    frame(); // warm: buffers grown, the white texture made
    frame();
    uint64_t allocated = 0;
    for (auto _ : state) {
        const uint64_t before = allocations.load();
        frame();
        allocated += allocations.load() - before;
    }
    state.counters["us_per_call"] = benchmark::Counter(
        double(calls), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = benchmark::Counter(double(allocated), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * calls *
                            (int64_t(verticesPerCall) * int64_t(sizeof(Rml::Vertex)) + indicesPerCall * 4));
}

// The same bytes as `geometryFrames` copied with memcpy into two buffers of the frame's size.
void geometryMemcpy(benchmark::State& state, int calls, int verticesPerCall, int indicesPerCall) {
    std::vector<uint8_t> vertices(size_t(verticesPerCall) * sizeof(Rml::Vertex), 1),
        indices(size_t(indicesPerCall) * 4, 2);
    std::vector<uint8_t> vertexBuffer(vertices.size() * size_t(calls), 0),
        indexBuffer(indices.size() * size_t(calls), 0);
    for (auto _ : state) {
        for (int c = 0; c < calls; c++) {
            std::memcpy(vertexBuffer.data() + size_t(c) * vertices.size(), vertices.data(), vertices.size());
            std::memcpy(indexBuffer.data() + size_t(c) * indices.size(), indices.data(), indices.size());
        }
        benchmark::DoNotOptimize(vertexBuffer.data());
        benchmark::DoNotOptimize(indexBuffer.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * calls *
                            (int64_t(verticesPerCall) * int64_t(sizeof(Rml::Vertex)) + indicesPerCall * 4));
}

constexpr int Calls = 500, VerticesPerCall = 100, IndicesPerCall = 150;
constexpr int CopyCalls = 16, CopyVertices = 16384, CopyIndices = 24576;

void BM_GeometryMemcpy(benchmark::State& state) {
    geometryMemcpy(state, Calls, VerticesPerCall, IndicesPerCall);
}
BENCHMARK(BM_GeometryMemcpy)->Unit(benchmark::kMicrosecond);

void BM_GeometryFrame(benchmark::State& state) {
    geometryFrames(state, Calls, VerticesPerCall, IndicesPerCall);
}
BENCHMARK(BM_GeometryFrame)->Unit(benchmark::kMicrosecond);

void BM_GeometryCopyMemcpy(benchmark::State& state) {
    geometryMemcpy(state, CopyCalls, CopyVertices, CopyIndices);
}
BENCHMARK(BM_GeometryCopyMemcpy)->Unit(benchmark::kMicrosecond);

void BM_GeometryCopy(benchmark::State& state) {
    geometryFrames(state, CopyCalls, CopyVertices, CopyIndices);
}
BENCHMARK(BM_GeometryCopy)->Unit(benchmark::kMicrosecond);

void BM_GenerateTexture(benchmark::State& state) {
    Device& d = shared();
    if (!d.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto ui =
        std::make_unique<tavrinui::RmlRenderInterface_Lumo_impl>(d.renderInterface.get(), d.device.get());
    std::vector<Rml::byte> page(size_t(1024) * 1024 * 4, 0x7F);
    for (auto _ : state) {
        Rml::TextureHandle handle = 0;
        if (!ui->GenerateTexture(handle, page.data(), Rml::Vector2i(1024, 1024)))
            state.SkipWithError("failed");
        ui->ReleaseTexture(handle);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_GenerateTexture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StagingCopy(benchmark::State& state) {
    Device& d = shared();
    if (!d.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    std::vector<Rml::byte> page(size_t(1024) * 1024 * 4, 0x7F);
    auto staging = d.device->createBuffer(RenderBufferDesc::UploadBuffer(page.size() * 3 / 2));
    for (auto _ : state) {
        void* mapped = staging->map();
        std::memcpy(mapped, page.data(), page.size());
        staging->unmap();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_StagingCopy)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_GeometryMemcpy", "vs_memcpy", "BM_GeometryFrame"},
        {"BM_GeometryCopyMemcpy", "of_memcpy", "BM_GeometryCopy"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The counting replacement pairs malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    allocations++;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}
