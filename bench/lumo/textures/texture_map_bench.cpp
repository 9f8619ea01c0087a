// The texture map, the replacement pool and texture capture, each against the plain container
// work it does, measured in the same run:
//   BM_MapUse (16k slots, random hits) vs BM_FindSplice (unordered_map::find + list::splice):
//   `vs_find_splice`; the same from 2 threads through one mutex, BM_LockedMapUse vs
//   BM_LockedFindSplice: `vs_locked`.
//   BM_EvictUsedThisFrame/16384 vs /1024 (the walk stops at the back entry): `vs_1k_slots`.
//   BM_EvictStale (16k stale slots) vs BM_EraseStale (erasing the same keys from an
//   unordered_map and a list): `vs_erase`; BM_EvictHalfStale/16384 for the mixed case.
//   BM_UploadKnown (a 64x32 RGBA16 load already uploaded) vs BM_HashTMEM: `vs_hash`.
//   BM_PoolEvict (10k evictable textures, limit at half) vs BM_DirectPoolErase: `vs_direct`.
#include <benchmark/benchmark.h>

#include <list>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "Lumo/rdp.h"
#include "Lumo/texture_manager.h"
#include "Lumo/texture_map.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

// Both sides of the slot comparisons are built with this count, so their ratios compare containers
// of equal size.
constexpr uint32_t Slots = 16384;

// The multiplier is odd, so multiplying modulo 2^64 maps distinct inputs to distinct keys. The + 1
// keeps index 0 from giving the key 0.
uint64_t hashOf(uint32_t i) {
    return 0x9E3779B97F4A7C15ull * (i + 1);
}

// The fixed seed gives the same access sequence to the map and to its reference. Reducing by Slots
// makes each lookup a hit in a container filled with Slots entries.
std::vector<uint64_t> randomHashes(size_t count) {
    std::mt19937 random(7);
    std::vector<uint64_t> hashes(count);
    for (uint64_t& h : hashes)
        h = hashOf(random() % Slots);
    return hashes;
}

// Nothing here or in the callers deletes these textures; they are left to the map. Indices go in
// ascending order, all stamped with the same frame.
void fill(Lumo::TextureMap& map, uint32_t count, uint64_t frame) {
    for (uint32_t i = 0; i < count; ++i) {
        auto* texture = new Lumo::Texture();
        texture->width = texture->height = 32;
        map.add(hashOf(i), frame, texture);
    }
}

// Hand-written equivalent of the map's lookup: hash to index, index to list node, node moved to
// the front. A node holds its index and the frame of its last use, with the newest at the front.
struct FindSplice {
    std::unordered_map<uint64_t, uint32_t> map;
    std::list<std::pair<uint32_t, uint64_t>> lru;
    std::vector<std::list<std::pair<uint32_t, uint64_t>>::iterator> positions;
    // Index i must equal the node's place in positions, so the three containers grow in step.
    // Afterwards the front holds Slots - 1 and the back holds 0.
    FindSplice() {
        for (uint32_t i = 0; i < Slots; ++i) {
            map[hashOf(i)] = i;
            lru.emplace_front(i, 0);
            positions.push_back(lru.begin());
        }
    }
    // A miss returns false and leaves index, the stamps and the order as they were.
    bool use(uint64_t hash, uint64_t frame, uint32_t& index) {
        const auto it = map.find(hash);
        if (it == map.end()) return false;
        index = it->second;
        positions[index]->second = frame;
        // Splicing relinks the node without allocating and keeps its iterator valid, so positions
        // never needs updating.
        lru.splice(lru.begin(), lru, positions[index]);
        return true;
    }
};

void BM_FindSplice(benchmark::State& state) {
    FindSplice reference;
    // The count must stay a power of two and match the mask 4095 in the loop, which wraps the
    // running index: 4096 & 4095 is 0 again.
    const std::vector<uint64_t> hashes = randomHashes(4096);
    size_t i = 0;
    uint32_t index = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(reference.use(hashes[i++ & 4095], 1, index));
    }
}

void BM_MapUse(benchmark::State& state) {
    Lumo::TextureMap map;
    // Filled at frame 0 and used at frame 1, as in the reference, whose nodes also start with
    // stamp 0.
    fill(map, Slots, 0);
    const std::vector<uint64_t> hashes = randomHashes(4096);
    size_t i = 0;
    Lumo::TextureMap::Use use;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.use(hashes[i++ & 4095], 1, use));
    }
}

// Thread 0 creates the shared object before its loop and deletes it after. The benchmark library
// holds all threads at the start and at the end of the loop, so the other thread neither sees a
// null pointer nor uses a deleted object.
std::mutex sharedMutex;
FindSplice* sharedReference = nullptr;
Lumo::TextureMap* sharedMap = nullptr;

void BM_LockedFindSplice(benchmark::State& state) {
    if (state.thread_index() == 0) sharedReference = new FindSplice();
    const std::vector<uint64_t> hashes = randomHashes(4096);
    // Thread 1 starts 977 entries further on, so the two threads do not walk the same hashes in
    // step.
    size_t i = size_t(state.thread_index()) * 977;
    uint32_t index = 0;
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(sharedMutex);
        benchmark::DoNotOptimize(sharedReference->use(hashes[i++ & 4095], 1, index));
    }
    if (state.thread_index() == 0) {
        delete sharedReference;
        sharedReference = nullptr;
    }
}

void BM_LockedMapUse(benchmark::State& state) {
    if (state.thread_index() == 0) {
        sharedMap = new Lumo::TextureMap();
        fill(*sharedMap, Slots, 0);
    }
    const std::vector<uint64_t> hashes = randomHashes(4096);
    size_t i = size_t(state.thread_index()) * 977;
    Lumo::TextureMap::Use use;
    for (auto _ : state) {
        // Taken inside the loop, so the figure includes the locking and the wait for the other
        // thread.
        std::lock_guard<std::mutex> lock(sharedMutex);
        benchmark::DoNotOptimize(sharedMap->use(hashes[i++ & 4095], 1, use));
    }
    if (state.thread_index() == 0) {
        delete sharedMap;
        sharedMap = nullptr;
    }
}

void BM_EvictUsedThisFrame(benchmark::State& state) {
    Lumo::TextureMap map;
    // Entries carry the same frame as the evict call below, so none is stale and the map can serve
    // every iteration without being refilled.
    fill(map, uint32_t(state.range(0)), 100);
    std::vector<uint64_t> evicted;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.evict(100, evicted));
    }
}

void BM_EraseStale(benchmark::State& state) {
    std::vector<uint64_t> keys;
    for (uint32_t i = 0; i < Slots; ++i)
        keys.push_back(hashOf(i));
    for (auto _ : state) {
        state.PauseTiming();
        // Rebuilt for each iteration with the clock paused, because the timed loop empties both
        // containers.
        std::unordered_map<uint64_t, uint32_t> map;
        std::list<std::pair<uint32_t, uint64_t>> lru;
        for (uint32_t i = 0; i < Slots; ++i) {
            map[keys[i]] = i;
            lru.emplace_front(i, 0);
        }
        state.ResumeTiming();
        while (!lru.empty()) {
            // The node gives the index and keys gives its hash. Nodes were pushed to the front, so
            // erasing from the back goes through keys[0], keys[1] and so on.
            map.erase(keys[lru.back().first]);
            lru.pop_back();
        }
        benchmark::DoNotOptimize(map.size());
    }
}

void BM_EvictStale(benchmark::State& state) {
    std::vector<uint64_t> evicted;
    evicted.reserve(Slots);
    for (auto _ : state) {
        state.PauseTiming();
        // Held by pointer so that the map can be destroyed at a chosen point, while the clock is
        // paused, instead of at the end of the scope.
        auto map = std::make_unique<Lumo::TextureMap>();
        fill(*map, Slots, 0);
        state.ResumeTiming();
        benchmark::DoNotOptimize(map->evict(1000, evicted));
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
}

void BM_EvictHalfStale(benchmark::State& state) {
    const uint32_t count = uint32_t(state.range(0));
    std::vector<uint64_t> evicted;
    for (auto _ : state) {
        state.PauseTiming();
        auto map = std::make_unique<Lumo::TextureMap>();
        fill(*map, count, 0);
        Lumo::TextureMap::Use use;
        // Touches the even indices only. At frame 1000 they are 1 frame old and the odd ones 1000;
        // with 16384 entries that is 8192 of each.
        for (uint32_t i = 0; i < count; i += 2)
            map->use(hashOf(i), 999, use); // used last frame
        state.ResumeTiming();
        benchmark::DoNotOptimize(map->evict(1000, evicted));
        state.PauseTiming();
        map.reset();
        state.ResumeTiming();
    }
}

struct Load {
    std::unique_ptr<Lumo::RDP> rdp = std::make_unique<Lumo::RDP>(nullptr);
    Lumo::LoadTile tile;
    Load() {
        // The pattern starts 7, 38, 69 and, as 31 is odd, runs through all 256 byte values before
        // it repeats.
        for (uint32_t i = 0; i < Lumo::RDP::TMEMSize; ++i)
            rdp->tmem[i] = uint8_t(i * 31 + 7);
        tile.fmt = 0;
        tile.siz = 2;
        tile.line = 16; // 64 texels x 2 bytes = 128 bytes = 16 words
        // Tile coordinates have two fractional bits and name the last texel, so 63 << 2 means 64
        // texels across and 31 << 2 means 32 rows. At 128 bytes a row the load covers 4096 bytes.
        tile.lrs = 63 << 2;
        tile.lrt = 31 << 2;
    }
};

// Discards what the manager queues, so BM_UploadKnown needs no texture thread or device.
struct NoCache : Lumo::TextureUploadSink {
    void queueGPUUploadTMEM(uint64_t, uint64_t, const uint8_t*, int32_t, uint32_t, uint32_t, uint32_t,
                            const Lumo::LoadTile&, bool) override {}
};

void BM_HashTMEM(benchmark::State& state) {
    Load load;
    for (auto _ : state) {
        // Hashes the same tile and 64x32 size as BM_UploadKnown, so the ratio shows what the
        // manager adds to the hash.
        benchmark::DoNotOptimize(Lumo::hashTMEM(load.rdp->tmem, load.tile, 64, 32, 0, 5));
    }
}

void BM_UploadKnown(benchmark::State& state) {
    Load load;
    Lumo::TextureCaptureSource source;
    source.rdp = load.rdp.get();
    NoCache cache;
    Lumo::TextureManager manager;
    // Gives the manager 2000 other distinct hashes first, so that the timed lookup does not run
    // against a nearly empty set.
    for (uint64_t h = 0; h < 2000; ++h)
        manager.uploadKnownHash(cache, 0, 1, 1, hashOf(uint32_t(h)));
    // The first upload of this load happens outside the timed loop, which then sees only repeats.
    manager.uploadTMEM(source, load.tile, cache, 0, 64, 32, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(manager.uploadTMEM(source, load.tile, cache, 1, 64, 32, 0));
    }
}

constexpr uint32_t PoolTextures = 10000;

void BM_DirectPoolErase(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        std::unordered_map<uint64_t, uint32_t> entries;
        std::unordered_map<const void*, uint64_t> mapping;
        std::list<const void*> list;
        // Only the addresses of these bytes matter: they stand in for texture pointers. The vector
        // is never resized, so they stay valid as keys.
        std::vector<uint8_t> objects(PoolTextures);
        for (uint32_t i = 0; i < PoolTextures; ++i) {
            entries[hashOf(i)] = i;
            mapping[&objects[i]] = hashOf(i);
            list.push_front(&objects[i]);
        }
        std::vector<const void*> removed;
        state.ResumeTiming();
        // Goes from 10000 entries down to 5000, so 5000 removals are timed.
        while (list.size() > PoolTextures / 2) {
            const void* back = list.back();
            removed.push_back(back);
            const auto it = mapping.find(back);
            // Must come before mapping.erase, since the key is read through the iterator which
            // that call invalidates.
            entries.erase(it->second);
            mapping.erase(it);
            list.pop_back();
        }
        benchmark::DoNotOptimize(removed.data());
    }
}

void BM_PoolEvict(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto pool = std::make_unique<Lumo::ReplacementMap>();
        std::vector<Lumo::Texture*> toDelete;
        for (uint32_t i = 0; i < PoolTextures; ++i) {
            auto* texture = new Lumo::Texture();
            texture->memorySize = 100;
            pool->addLoadedTexture(texture, 0, "t" + std::to_string(i) + ".dds", true, toDelete);
        }
        // The pool holds 10000 x 100 = 1,000,000 bytes against a limit of 500,000, so half of the
        // textures have to go, as in BM_DirectPoolErase.
        pool->limitBytes = uint64_t(PoolTextures / 2) * 100;
        state.ResumeTiming();
        pool->evict(toDelete);
        state.PauseTiming();
        // Evicted textures come back through toDelete and are freed by the caller. The list is new
        // in each iteration, so none is deleted twice.
        for (Lumo::Texture* texture : toDelete)
            delete texture;
        pool.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(BM_FindSplice);
BENCHMARK(BM_MapUse);
BENCHMARK(BM_LockedFindSplice)->Threads(2);
BENCHMARK(BM_LockedMapUse)->Threads(2);
// The arguments become part of the benchmark names, and the table in main refers to them as /1024
// and /16384.
BENCHMARK(BM_EvictUsedThisFrame)->Arg(1024)->Arg(16384);
BENCHMARK(BM_EraseStale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvictStale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EvictHalfStale)->Arg(1024)->Arg(16384)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HashTMEM);
BENCHMARK(BM_UploadKnown);
BENCHMARK(BM_DirectPoolErase)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PoolEvict)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each row gives the reference, the label of the ratio and the benchmark measured against it.
    // The names are plain strings, so a renamed benchmark must be renamed here too.
    // BM_EvictHalfStale has no row and gets no ratio.
    tavrin::bench::RatioReporter reporter(
        {{"BM_FindSplice", "vs_find_splice", "BM_MapUse"},
         {"BM_LockedFindSplice", "vs_locked", "BM_LockedMapUse"},
         {"BM_EvictUsedThisFrame/1024", "vs_1k_slots", "BM_EvictUsedThisFrame/16384"},
         {"BM_EraseStale", "vs_erase", "BM_EvictStale"},
         {"BM_HashTMEM", "vs_hash", "BM_UploadKnown"},
         {"BM_DirectPoolErase", "vs_direct", "BM_PoolEvict"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
