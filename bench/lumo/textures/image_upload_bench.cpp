// Image files to replacement textures on the host side (a stub device hands out plain memory
// as upload buffers, so only our work and the decoders are timed), each against a reference
// measured in the same run:
//
// - BM_PngLoad (loadTextureFromBytes of a 1024 x 1024 RGBA PNG: stb_image decode + staging)
//   against BM_PngLibpng (libpng's simplified API decoding the same file): compare
//   bytes_per_second.
// - BM_DdsRepack/<case> (staging layout + repack of every mip) against BM_DdsMemcpy/<case>
//   (memcpy of the same pixel bytes): BC1 and BC7 1024 x 1024 with 11 mips, RGBA8 1000 x 1000.
// - BM_LowMipLoad (loadLowMipCache of a 64 MiB file of 1000 records, textures released after
//   each run) against BM_LowMipMemcpy (memcpy of the 64 MiB into a staging buffer).
//
// Memory is allocated once on both sides: the reference's destination lives across iterations,
// and the stub device hands out upload buffers from blocks it keeps once released, so neither
// side is timed faulting in fresh pages. Counters: of_libpng and of_memcpy are our bytes per
// second over the reference's (higher is better).
#include <benchmark/benchmark.h>

#include <map>

#include <cstring>
#include <memory>
#include <png.h>
#include <random>
#include <vector>

#include "Lumo/low_mip_cache.h"
#include "Lumo/texture_cache.h"
#include "image_file_writers.h"
#include "readback.h"
#include "recording_device.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

class StubTexture final : public varnel::RenderTexture {
public:
    std::unique_ptr<varnel::RenderTextureView>
    createTextureView(const varnel::RenderTextureViewDesc&) override {
        return nullptr;
    }
    void setName(const std::string&) override {}
};

// Blocks of plain host memory kept once released, by size, and handed out again: the first
// use of a size faults its pages in, later ones reuse them (as a driver's upload heap does).
class BlockPool {
public:
    std::unique_ptr<uint8_t[]> take(uint64_t size) {
        const auto found = free_.find(size);
        if (found == free_.end()) return std::unique_ptr<uint8_t[]>(new uint8_t[size]);
        std::unique_ptr<uint8_t[]> block = std::move(found->second);
        free_.erase(found);
        return block;
    }
    void give(uint64_t size, std::unique_ptr<uint8_t[]> block) { free_.emplace(size, std::move(block)); }

private:
    std::multimap<uint64_t, std::unique_ptr<uint8_t[]>> free_;
};

// Upload memory as plain host memory from the pool, not cleared.
class StubBuffer final : public varnel::RenderBuffer {
public:
    StubBuffer(BlockPool& pool, uint64_t size) : pool(pool), size(size), memory(pool.take(size)) {}
    ~StubBuffer() override { pool.give(size, std::move(memory)); }
    void* map(uint32_t, const varnel::RenderRange*) override { return memory.get(); }
    void unmap(uint32_t, const varnel::RenderRange*) override {}
    std::unique_ptr<varnel::RenderBufferFormattedView>
    createBufferFormattedView(varnel::RenderFormat) override {
        return nullptr;
    }
    void setName(const std::string&) override {}
    uint64_t getDeviceAddress() const override { return 0; }
    BlockPool& pool;
    uint64_t size;
    std::unique_ptr<uint8_t[]> memory;
};

class UploadDevice final : public lumo_test::RecordingDevice {
public:
    std::unique_ptr<varnel::RenderTexture> createTexture(const varnel::RenderTextureDesc&) override {
        return std::make_unique<StubTexture>();
    }
    std::unique_ptr<varnel::RenderBuffer> createBuffer(const varnel::RenderBufferDesc& desc) override {
        return std::make_unique<StubBuffer>(pool, desc.size);
    }
    BlockPool pool; // outlives the buffers: members are destroyed after the users' buffers
};

struct Host {
    UploadDevice device;
    std::unique_ptr<varnel::RenderCommandQueue> queue =
        device.createCommandQueue(varnel::RenderCommandListType_COPY);
    std::unique_ptr<varnel::RenderCommandList> list = queue->createCommandList();
};

std::vector<uint8_t> pictureBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; i++)
        bytes[i] = uint8_t((i / 4 % 1024) / 4 + (random() & 15));
    return bytes;
}

const std::vector<uint8_t>& pngFile() {
    static const std::vector<uint8_t> file = [] {
        const std::vector<uint8_t> pixels = pictureBytes(1024 * 1024 * 4, 1);
        return lumo_test::encodePng(1024, 1024, pixels.data());
    }();
    return file;
}

void BM_PngLoad(benchmark::State& state) {
    Host host;
    const std::vector<uint8_t>& file = pngFile();
    for (auto _ : state) {
        std::unique_ptr<varnel::RenderBuffer> staging;
        host.list->begin();
        auto texture = Lumo::TextureCache::loadTextureFromBytes(&host.device, host.list.get(), file, staging);
        host.list->end();
        if (!texture) state.SkipWithError("the PNG did not load");
        benchmark::DoNotOptimize(texture);
        host.device.log.take();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024 * 4);
}

void BM_PngLibpng(benchmark::State& state) {
    const std::vector<uint8_t>& file = pngFile();
    std::vector<uint8_t> pixels(1024 * 1024 * 4);
    for (auto _ : state) {
        png_image image;
        std::memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
            state.SkipWithError("libpng");
        image.format = PNG_FORMAT_RGBA;
        if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) state.SkipWithError("libpng");
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 1024 * 1024 * 4);
}

struct DdsCase {
    const char* name;
    Lumo::DDSDescriptor descriptor;
};

Lumo::DDSDescriptor dds(uint32_t dxgi, uint32_t width, uint32_t height, uint32_t mips) {
    Lumo::DDSDescriptor d;
    d.format = dxgi;
    d.width = width;
    d.height = height;
    d.mipCount = mips;
    d.bitsPerPixelOrBlock = Lumo::ddsBitsPerPixelOrBlock(dxgi);
    Lumo::ddsBlockSize(dxgi, d.blockWidth, d.blockHeight);
    return d;
}

const DdsCase ddsCases[] = {
    {"BC1_1024_11mips", dds(71, 1024, 1024, 11)},
    {"BC7_1024_11mips", dds(98, 1024, 1024, 11)},
    {"RGBA8_1000", dds(28, 1000, 1000, 1)},
};

void BM_DdsRepack(benchmark::State& state) {
    const DdsCase& c = ddsCases[state.range(0)];
    state.SetLabel(c.name);
    Lumo::StagingLayout layout;
    Lumo::ddsStagingLayout(c.descriptor, layout);
    const std::vector<uint8_t> source = pictureBytes(layout.sourceSize, 2);
    std::vector<uint8_t> staging(layout.stagingSize);
    for (auto _ : state) {
        Lumo::StagingLayout fresh;
        Lumo::ddsStagingLayout(c.descriptor, fresh);
        Lumo::fillStagingBuffer(staging.data(), source.data(), fresh, true);
        benchmark::DoNotOptimize(staging.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(layout.sourceSize));
}

void BM_DdsMemcpy(benchmark::State& state) {
    const DdsCase& c = ddsCases[state.range(0)];
    state.SetLabel(c.name);
    Lumo::StagingLayout layout;
    Lumo::ddsStagingLayout(c.descriptor, layout);
    const std::vector<uint8_t> source = pictureBytes(layout.sourceSize, 2);
    std::vector<uint8_t> staging(layout.stagingSize);
    for (auto _ : state) {
        std::memcpy(staging.data(), source.data(), layout.sourceSize);
        benchmark::DoNotOptimize(staging.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(layout.sourceSize));
}

// 1000 records of 128 x 128 RGBA8 (64 KiB each, pitch 512): 64 MiB and a little.
const std::vector<uint8_t>& lowMipFile() {
    static const std::vector<uint8_t> file = [] {
        std::vector<uint8_t> bytes;
        bytes.reserve(size_t(1000) * 66048);
        const std::vector<uint8_t> mip = pictureBytes(512 * 128, 3);
        for (int i = 0; i < 1000; i++) {
            lumo_test::LowMipRecord record;
            record.name = "low/" + std::to_string(i) + ".png";
            record.width = 128;
            record.height = 128;
            record.mips = {mip};
            record.pitches = {512};
            record.appendTo(bytes);
        }
        return bytes;
    }();
    return file;
}

void BM_LowMipLoad(benchmark::State& state) {
    Host host;
    const std::vector<uint8_t>& file = lowMipFile();
    for (auto _ : state) {
        Lumo::LowMipCacheMap cache;
        uint64_t memory = 0;
        std::unique_ptr<varnel::RenderBuffer> upload;
        host.list->begin();
        if (!Lumo::loadLowMipCache(&host.device, host.list.get(), file.data(), file.size(), upload, cache,
                                   memory)) {
            state.SkipWithError("the file did not load");
        }
        host.list->end();
        state.PauseTiming();
        for (auto& [name, entry] : cache)
            delete entry.texture;
        host.device.log.take();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_LowMipMemcpy(benchmark::State& state) {
    const std::vector<uint8_t>& file = lowMipFile();
    std::unique_ptr<uint8_t[]> staging(new uint8_t[file.size()]);
    std::memcpy(staging.get(), file.data(), file.size()); // its pages faulted in before timing
    for (auto _ : state) {
        std::memcpy(staging.get(), file.data(), file.size());
        benchmark::DoNotOptimize(staging.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

// References first: each ratio divides by the reference's latest figure.
BENCHMARK(BM_PngLibpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DdsMemcpy)->DenseRange(0, 2);
BENCHMARK(BM_DdsRepack)->DenseRange(0, 2);
BENCHMARK(BM_LowMipMemcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowMipLoad)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_PngLibpng", "of_libpng", "BM_PngLoad", true},
        {"BM_DdsMemcpy/0", "of_memcpy", "BM_DdsRepack/0", true},
        {"BM_DdsMemcpy/1", "of_memcpy", "BM_DdsRepack/1", true},
        {"BM_DdsMemcpy/2", "of_memcpy", "BM_DdsRepack/2", true},
        {"BM_LowMipMemcpy", "of_memcpy", "BM_LowMipLoad", true},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
