// The display processor's texture memory work.
//
// Load replay: 1,000 recorded loads written into TMEM as the full sync replays them.
// BM_ReplayTileLoads16 (16-bit 32 x 32 tiles) against BM_MemcpyTileSources, a memcpy of the same
// source bytes (the reference): compare bytes_per_second. BM_ReplayMixedLoads replays the mix of
// 16-bit tiles, 32-bit RGBA split tiles, blocks with dxt and 16-entry TLUTs; its bytes are the
// source bytes the loads read.
//
// Replacement key: BM_ReplacementKey (checkTileReplacement of a 64 x 64 16-bit tile) against
// BM_XXH3OneShot, one XXH3-64 over the same number of bytes in one contiguous buffer: compare the
// times per key.
#include <benchmark/benchmark.h>

#include <xxhash.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Lumo/rdp.h"
#include "frame_state_driver.h"

namespace {

constexpr uint32_t LoadCount = 1000;
constexpr uint32_t TileBytes = 32 * 32 * 2; // one 16-bit 32 x 32 tile
constexpr uint32_t SourceBase = 0x100000;

struct Scene : lumo_test::FrameStateDriver {
    Scene() {
        for (size_t i = 0; i < rdram.size(); ++i)
            rdram[i] = uint8_t(i * 31 + (i >> 11));
    }
    void setTile(uint8_t tile, uint8_t fmt, uint8_t siz, uint16_t line, uint16_t tmem) {
        rdp().setTile(tile, fmt, siz, line, tmem, 0, 0, 0, 0, 0, 0, 0);
    }
    // Records a 16-bit 32 x 32 tile load from its own source block; returns the bytes it reads.
    uint64_t tile16(uint32_t i) {
        rdp().setTextureImage(0, 2, 32, SourceBase + i * TileBytes);
        setTile(0, 0, 2, 8, uint16_t((i * 64) & 511));
        rdp().loadTile(0, 0, 0, 31 << 2, 31 << 2);
        return TileBytes;
    }
    uint64_t tile32(uint32_t i) {
        rdp().setTextureImage(0, 3, 16, SourceBase + i * 2048);
        setTile(1, 0, 3, 4, 0);
        rdp().loadTile(1, 0, 0, 15 << 2, 31 << 2); // 16 x 32 texels of 32 bits
        return 2048;
    }
    uint64_t block(uint32_t i) {
        rdp().setTextureImage(0, 2, 1, SourceBase + i * 2048);
        setTile(2, 0, 2, 0, 0);
        rdp().loadBlock(2, 0, 0, 1023, 256); // 256 words, a new line every eighth
        return 2048;
    }
    uint64_t tlut(uint32_t i) {
        rdp().setTextureImage(0, 2, 16, SourceBase + i * 32);
        setTile(3, 0, 0, 0, 256);
        rdp().loadTLUT(3, 0, 0, 15 << 2, 0);
        return 32;
    }
    void replayAll() {
        for (const Lumo::LoadOperation& load : workload().drawData.loadOperations)
            rdp().replayLoad(load);
    }
};

void BM_MemcpyTileSources(benchmark::State& state) {
    auto scene = std::make_unique<Scene>();
    uint8_t destination[TileBytes];
    for (auto _ : state) {
        for (uint32_t i = 0; i < LoadCount; ++i) {
            std::memcpy(destination, scene->rdram.data() + SourceBase + i * TileBytes, TileBytes);
            benchmark::DoNotOptimize(destination);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * LoadCount * TileBytes);
}
BENCHMARK(BM_MemcpyTileSources);

void BM_ReplayTileLoads16(benchmark::State& state) {
    auto scene = std::make_unique<Scene>();
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < LoadCount; ++i)
        bytes += scene->tile16(i);
    for (auto _ : state) {
        scene->replayAll();
        benchmark::DoNotOptimize(scene->rdp().tmem);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_ReplayTileLoads16);

void BM_ReplayMixedLoads(benchmark::State& state) {
    auto scene = std::make_unique<Scene>();
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < LoadCount; ++i) {
        switch (i & 3) {
        case 0:
            bytes += scene->tile16(i);
            break;
        case 1:
            bytes += scene->tile32(i);
            break;
        case 2:
            bytes += scene->block(i);
            break;
        default:
            bytes += scene->tlut(i);
            break;
        }
    }
    for (auto _ : state) {
        scene->replayAll();
        benchmark::DoNotOptimize(scene->rdp().tmem);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}
BENCHMARK(BM_ReplayMixedLoads);

// 64 x 64 texels of 16 bits: 63 rows of 128 bytes, then the last row's 16 words.
constexpr uint32_t KeyBytes = 128 * 63 + ((63 >> 2) * 8) + 8;

void BM_XXH3OneShot(benchmark::State& state) {
    std::vector<uint8_t> bytes(KeyBytes + 6);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    for (auto _ : state)
        benchmark::DoNotOptimize(XXH3_64bits_withSeed(bytes.data(), bytes.size(), 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_XXH3OneShot);

void BM_ReplacementKey(benchmark::State& state) {
    auto scene = std::make_unique<Scene>();
    scene->rdp().setTextureImage(0, 2, 64, SourceBase);
    scene->setTile(0, 0, 2, 16, 0);
    uint64_t key = 0;
    const Lumo::RDP::ReplacementInfo info{2, 0, 1, 0, &key};
    for (auto _ : state) {
        benchmark::DoNotOptimize(scene->rdp().checkTileReplacement(0, 0, 0, 63 << 2, 63 << 2, info));
        benchmark::DoNotOptimize(key);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(KeyBytes + 6));
}
BENCHMARK(BM_ReplacementKey);

} // namespace
