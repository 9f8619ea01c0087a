// The texture cache's texture thread on the machine's device (lavapipe), each figure against a
// reference measured in the same run:
//   BM_Batch256: one batch of 256 decoded TMEM uploads; the time is the texture thread's CPU time
//   of the batch (the GPU wait is left out and reported as `wait_ms`), against BM_Memcpy256x4K
//   (memcpy of the same 256 x 4 KiB): `vs_memcpy`. Also `cpu_us_per_upload` and
//   `submissions_per_batch` (both queues together, from counting wrappers).
//   BM_PublishHold: how long the batch's publication holds the texture-map mutex for 256 new
//   textures with (loaded, referenced) replacements, against BM_PublishReference (the same 256
//   TextureMap::add and replace calls made without the thread, caches as they are): `vs_direct`,
//   the row's figure. A second line, `vs_cold_direct`, divides by BM_PublishReferenceCold, the
//   same calls after the processor caches were emptied, as after the batch's GPU wait. A third,
//   `vs_prepared_direct`, divides by BM_PublishReferencePrepared: the 256 textures added as one
//   prepared batch (made before the timed span, as the thread makes it before the lock) and the
//   same replace calls, caches as they are.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "Lumo/texture_map.h"
#include "tavrin/bench/ratio_reporter.hpp"
#include "texture_cache_rig.h"
#include "varnel/vulkan_device.h"

namespace {

constexpr uint32_t BatchSize = 256;
constexpr uint32_t PackFiles = 16;
constexpr uint32_t PublishIterations = 40;

struct Device {
    std::unique_ptr<varnel::RenderInterface> renderInterface = varnel::createVulkanInterface(nullptr);
    std::unique_ptr<varnel::RenderDevice> device =
        renderInterface ? renderInterface->createDevice() : nullptr;
};

Device& machineDevice() {
    static Device device;
    return device;
}

// Pushes `BatchSize` uploads into the queue at once and waits until they are published.
void runBatch(Lumo::TextureCache& cache, uint64_t firstHash, const std::vector<uint8_t>& tmem) {
    {
        std::lock_guard<std::mutex> lock(cache.uploadMutex);
        for (uint32_t i = 0; i < BatchSize; i++) {
            Lumo::TextureUpload upload;
            upload.hash = firstHash + i;
            upload.creationFrame = 1;
            upload.width = 32;
            upload.height = 32;
            upload.loadTile = lumo_test::soakTile();
            upload.loadTile.line = 4;
            upload.bytes = tmem;
            upload.decodeTMEM = true;
            cache.uploadQueue.push_back(std::move(upload));
        }
    }
    cache.uploadQueueChanged.notify_all();
    cache.waitForGPUUploads();
}

// Evicts everything (a far frame) and lets the deletions happen.
void evictAll(Lumo::TextureCache& cache, uint64_t frame) {
    std::vector<uint64_t> evicted;
    cache.incrementLock();
    cache.evict(frame, evicted);
    cache.decrementLock();
}

void BM_Memcpy256x4K(benchmark::State& state) {
    std::vector<uint8_t> source(BatchSize * 4096, 0x5A), destination(BatchSize * 4096);
    for (auto _ : state) {
        for (uint32_t i = 0; i < BatchSize; i++) {
            std::memcpy(destination.data() + i * 4096, source.data() + i * 4096, 4096);
        }
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
}

void BM_Batch256(benchmark::State& state) {
    Device& device = machineDevice();
    if (!device.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    lumo_test::TextureCacheRig rig(device.renderInterface.get(), device.device.get());
    rig.start(1);
    Lumo::TextureCache& cache = *rig.cache;
    const std::vector<uint8_t> tmem = lumo_test::soakTMEM(3);
    runBatch(cache, 1, tmem); // the upload buffers and sets are made once
    evictAll(cache, 1000);
    uint64_t hash = 1 << 20, frame = 2000, waitNanoseconds = 0, cpuNanoseconds = 0;
    const uint64_t submissionsBefore = rig.copyQueue->submissions + rig.directQueue->submissions;
    const uint64_t batchesBefore = cache.batchStatistics().batches;
    for (auto _ : state) {
        const Lumo::TextureCache::BatchStatistics before = cache.batchStatistics();
        runBatch(cache, hash, tmem);
        const Lumo::TextureCache::BatchStatistics after = cache.batchStatistics();
        const uint64_t cpu = after.cpuNanoseconds - before.cpuNanoseconds;
        cpuNanoseconds += cpu;
        waitNanoseconds += after.waitNanoseconds - before.waitNanoseconds;
        state.SetIterationTime(double(cpu) * 1e-9);
        state.PauseTiming();
        evictAll(cache, frame);
        frame += 1000;
        hash += BatchSize;
        state.ResumeTiming();
    }
    const double iterations = double(state.iterations());
    const uint64_t batches = cache.batchStatistics().batches - batchesBefore;
    const uint64_t submissions =
        rig.copyQueue->submissions + rig.directQueue->submissions - submissionsBefore;
    state.counters["cpu_us_per_upload"] = double(cpuNanoseconds) / iterations / BatchSize / 1000.0;
    state.counters["wait_ms"] = double(waitNanoseconds) / iterations / 1e6;
    state.counters["submissions_per_batch"] = batches != 0 ? double(submissions) / double(batches) : 0.0;
}

// A pack of `PackFiles` Stall files holding records for every hash the publish benchmark uploads.
std::vector<lumo_test::PackRecord> publishRecords(std::map<std::string, std::vector<uint8_t>>& files) {
    for (uint32_t i = 0; i < PackFiles; i++)
        files["f" + std::to_string(i) + ".png"] = lumo_test::solidPng(8, 8, 0x808080FF + (i << 8));
    std::vector<lumo_test::PackRecord> records;
    for (uint64_t hash = 1; hash <= uint64_t(BatchSize) * (PublishIterations + 2); hash++) {
        records.push_back(
            {hash, "f" + std::to_string(hash % PackFiles) + ".png", Lumo::ReplacementOperation::Stall});
    }
    return records;
}

void BM_PublishReference(benchmark::State& state);

// Evicts the processor caches (what the GPU wait of a batch does to the texture thread's data).
void coolCaches() {
    static std::vector<uint8_t> bytes(64 << 20);
    for (size_t i = 0; i < bytes.size(); i += 64)
        bytes[i]++;
    benchmark::ClobberMemory();
}

enum class Reference { Direct, Cold, Prepared };

void publishReference(benchmark::State& state, Reference kind) {
    Lumo::TextureMap map;
    map.replacementMap.limitBytes = uint64_t(1) << 30;
    std::vector<Lumo::Texture*> replacements;
    std::vector<Lumo::Texture*> deleted;
    for (uint32_t i = 0; i < PackFiles; i++) {
        auto* texture = new Lumo::Texture();
        texture->width = texture->height = 8;
        texture->memorySize = 256;
        map.replacementMap.addLoadedTexture(texture, 0, "f" + std::to_string(i) + ".png", true, deleted);
        replacements.push_back(texture);
    }
    uint64_t hash = 1, frame = 10;
    for (auto _ : state) {
        std::vector<Lumo::Texture*> textures(BatchSize);
        for (Lumo::Texture*& texture : textures) {
            texture = new Lumo::Texture();
            texture->width = texture->height = 32;
        }
        if (kind == Reference::Cold) coolCaches();
        Lumo::TextureMap::PreparedAdds prepared;
        if (kind == Reference::Prepared) {
            for (uint32_t i = 0; i < BatchSize; i++)
                prepared.push(hash + i, 1, textures[i]);
        }
        const auto start = std::chrono::steady_clock::now();
        if (kind == Reference::Prepared) {
            map.add(prepared);
        } else {
            for (uint32_t i = 0; i < BatchSize; i++)
                map.add(hash + i, 1, textures[i]);
        }
        for (uint32_t i = 0; i < BatchSize; i++)
            map.replace(hash + i, replacements[(hash + i) % PackFiles], true, true);
        map.replacementMap.evict(map.texturesToDelete);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        std::vector<uint64_t> evicted;
        map.incrementLock();
        map.evict(frame += 1000, evicted);
        map.decrementLock();
        hash += BatchSize;
    }
}

void BM_PublishReference(benchmark::State& state) {
    publishReference(state, Reference::Direct);
}

void BM_PublishHold(benchmark::State& state) {
    Device& device = machineDevice();
    if (!device.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    lumo_test::TextureCacheRig rig(device.renderInterface.get(), device.device.get());
    rig.start(1);
    Lumo::TextureCache& cache = *rig.cache;
    cache.setTexturePoolLimit(uint64_t(1) << 30);
    std::map<std::string, std::vector<uint8_t>> files;
    const std::vector<lumo_test::PackRecord> records = publishRecords(files);
    rig.installPack(std::make_shared<lumo_test::BytesFileSystem>(files), records);
    const std::vector<uint8_t> tmem = lumo_test::soakTMEM(5);
    runBatch(cache, 1, tmem); // loads the pack's files once
    evictAll(cache, 1000);
    uint64_t hash = 1 + BatchSize, frame = 2000;
    for (auto _ : state) {
        const uint64_t before = cache.batchStatistics().publishNanoseconds;
        runBatch(cache, hash, tmem);
        state.SetIterationTime(double(cache.batchStatistics().publishNanoseconds - before) * 1e-9);
        if (rig.replacementOf(hash) == nullptr) state.SkipWithError("no replacement published");
        state.PauseTiming();
        evictAll(cache, frame);
        frame += 1000;
        hash += BatchSize;
        state.ResumeTiming();
    }
}

// The same calls with the processor caches emptied first, as after the batch's GPU wait.
void BM_PublishReferenceCold(benchmark::State& state) {
    publishReference(state, Reference::Cold);
}

// The new textures as one prepared batch, prepared before the timed span.
void BM_PublishReferencePrepared(benchmark::State& state) {
    publishReference(state, Reference::Prepared);
}

BENCHMARK(BM_Memcpy256x4K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Batch256)->UseManualTime()->Iterations(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PublishReference)->UseManualTime()->Iterations(PublishIterations)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PublishReferenceCold)
    ->UseManualTime()
    ->Iterations(PublishIterations)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PublishReferencePrepared)
    ->UseManualTime()
    ->Iterations(PublishIterations)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PublishHold)->UseManualTime()->Iterations(PublishIterations)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    tavrin::bench::RatioReporter reporter(
        {{"BM_Memcpy256x4K", "vs_memcpy", "BM_Batch256"},
         {"BM_PublishReference", "vs_direct", "BM_PublishHold"},
         {"BM_PublishReferenceCold", "vs_cold_direct", "BM_PublishHold"},
         {"BM_PublishReferencePrepared", "vs_prepared_direct", "BM_PublishHold"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
