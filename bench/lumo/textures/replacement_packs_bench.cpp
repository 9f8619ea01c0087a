// Replacement packs through the texture cache, each against a reference measured in the same run:
//   BM_PackLoad: loading a folder pack of 20k entries and 20k files with 16 filters and no
//   preloads (clear, open, parse, resolve, install, refresh), against BM_ParseAndWalk (the JSON
//   library's parse of the same "lumo.json" plus one recursive_directory_iterator walk of the
//   folder, each alone, summed): `vs_parse_and_walk`.
//   BM_RefreshReplacements: the lookup of 16k cached decoded textures in 3 packs (hash versions 4,
//   5 and 5), against BM_HashAndFind (the same hashTMEM calls and hash-map lookups in a plain
//   loop): `vs_plain_loop`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/texture_cache.h"
#include "Lumo/tmem_hash.h"
#include "recording_device.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;
// Spread over 100 folders, so 200 files in each.
constexpr uint32_t PackEntries = 20000;
constexpr uint32_t CachedTextures = 16384;

// A cache on the recording device (pack work needs no GPU without low-mip caches).
struct RecordingCache {
    // The order of these members matters: the workers take the device's address and the cache
    // takes the workers'. Destruction runs in reverse, so the cache goes first and the device
    // last.
    lumo_test::RecordingDevice device;
    Lumo::RenderWorker direct{&device, "Texture Direct", varnel::RenderCommandListType_DIRECT};
    Lumo::RenderWorker copy{&device, "Texture Copy", varnel::RenderCommandListType_COPY};
    Lumo::TextureCache cache{&direct, &copy, 1, nullptr};
};

// Builds the pack on disk once and removes it when destroyed. The JSON text is also kept in
// memory, so the reference parses it without reading the file.
struct PackFolder {
    fs::path root;
    std::string database;
    PackFolder() {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/lumo-pack-bench-XXXXXX";
        root = mkdtemp(pattern);
        nlohmann::json json;
        json["configuration"] = {{"configurationVersion", 3}, {"hashVersion", 5}};
        nlohmann::json filters = nlohmann::json::array();
        // Filter i matches folder f<i> and names ending in i. Filter 3 takes f3/t3.png,
        // f3/t103.png and so on, all 200 files of that folder. Over 16 filters that is 3,200
        // matches, while the files in f16 to f99 match none and go through every pattern.
        for (int i = 0; i < 16; i++) {
            filters.push_back({{"wildcard", "f" + std::to_string(i) + "/*" + std::to_string(i) + ".png"},
                               {"operation", i % 2 ? "stall" : "stream"}});
        }
        json["operationFilters"] = filters;
        nlohmann::json textures = nlohmann::json::array();
        for (uint32_t i = 0; i < PackEntries; i++) {
            // Entry 12345 becomes f45/t12345.png.
            const std::string folder = "f" + std::to_string(i % 100);
            const std::string name = folder + "/t" + std::to_string(i) + ".png";
            // Must come before the file is opened, as ofstream does not create folders. For a
            // folder that exists the call does nothing.
            fs::create_directories(root / folder);
            std::ofstream(root / name) << "x";
            textures.push_back(
                {{"path", name},
                 {"hashes", {{"lumo", Lumo::ReplacementDatabase::hashToString(uint64_t(i) + 1)}}}});
        }
        json["textures"] = textures;
        database = json.dump(4);
        // The database lies in the same folder, so a walk finds 20,001 regular files.
        std::ofstream(root / "lumo.json") << database;
    }
    // The error_code overload reports failure without throwing, which a destructor must not do.
    ~PackFolder() {
        std::error_code error;
        fs::remove_all(root, error);
    }
};

// Built on the first call, before any timed loop, and shared by both pack benchmarks. The library
// may call a benchmark function several times to settle its iteration count, and a static avoids
// writing 20,000 files each time.
PackFolder& packFolder() {
    static PackFolder folder;
    return folder;
}

void BM_ParseAndWalk(benchmark::State& state) {
    PackFolder& pack = packFolder();
    for (auto _ : state) {
        nlohmann::json json = nlohmann::json::parse(pack.database, nullptr, true, false);
        benchmark::DoNotOptimize(json);
        size_t files = 0;
        // The iterator also returns the folders themselves, so only regular files are counted.
        for (const auto& entry : fs::recursive_directory_iterator(pack.root)) {
            files += entry.is_regular_file() ? 1 : 0;
        }
        benchmark::DoNotOptimize(files);
    }
}

// One cache serves all iterations, so every load after the first also replaces the pack installed
// before it.
void BM_PackLoad(benchmark::State& state) {
    PackFolder& pack = packFolder();
    RecordingCache cache;
    for (auto _ : state) {
        if (!cache.cache.loadReplacementDirectory({pack.root, ""})) state.SkipWithError("load failed");
    }
    // The database hashes are distinct, so the map size counts resolved entries: 20,000 when all
    // were found. at(0) throws if no pack is installed.
    state.counters["records"] = double(cache.cache.inspectPacks().lookupMaps.at(0).size());
}

// 16k decoded textures cached, three packs holding every one of them.
struct RefreshSetup {
    RecordingCache cache;
    std::vector<std::unique_ptr<Lumo::Texture>> references; // the plain loop's inputs
    std::vector<uint64_t> keys;                             // and their cached keys
    // Fills the cache's maps directly instead of loading packs. The lock is held throughout
    // because the cache's own thread can use these maps too.
    RefreshSetup() {
        Lumo::TextureCache& c = cache.cache;
        std::lock_guard<std::mutex> lock(c.textureMapMutex);
        Lumo::ReplacementMap& packs = c.textureMap.replacementMap;
        packs.resolvedPathMaps.resize(3);
        // The first list has one version per pack, by pack index; the second holds each distinct
        // version once.
        packs.packHashVersions = {4, 5, 5};
        packs.hashVersions = {4, 5};
        for (uint32_t i = 0; i < CachedTextures; i++) {
            auto* texture = new Lumo::Texture();
            texture->width = 16;
            texture->height = 16;
            // A row is 16 texels of one byte, which is two 8-byte TMEM words, hence a line of 2.
            texture->loadTile.siz = 1;
            texture->loadTile.fmt = 4;
            texture->loadTile.line = 2;
            texture->decodeTMEM = true;
            // The fill byte repeats every 256 textures, so byte 0 carries the high part of the
            // index. Texture 0x0123 is filled with 0x23 and starts with 0x01, which keeps all
            // 16,384 contents distinct.
            texture->bytes.assign(4096, uint8_t(i));
            texture->bytes[0] = uint8_t(i >> 8);
            // The version 5 hash is the cache key and also the key in packs 1 and 2. Pack 0 is
            // keyed by the version 4 hash.
            const uint64_t hash = Lumo::hashTMEM(texture->bytes.data(), texture->loadTile, 16, 16, 0, 5);
            const uint64_t old = Lumo::hashTMEM(texture->bytes.data(), texture->loadTile, 16, 16, 0, 4);
            c.textureMap.add(hash, 1, texture);
            Lumo::ReplacementResolvedPath record;
            record.relativePath = "t.png";
            record.hash = old;
            // Pack 0 holds every texture, pack 1 the even ones and pack 2 the multiples of 3.
            // Searched from the last pack down, texture 6 is found in pack 2, texture 4 in pack 1
            // and texture 5 only in pack 0. That splits the hits almost evenly, about 5,461 per
            // pack.
            packs.resolvedPathMaps[0][old] = record;
            record.hash = hash;
            if (i % 2 == 0) packs.resolvedPathMaps[1][hash] = record;
            if (i % 3 == 0) packs.resolvedPathMaps[2][hash] = record;
            auto copy = std::make_unique<Lumo::Texture>();
            copy->bytes = texture->bytes;
            copy->loadTile = texture->loadTile;
            references.push_back(std::move(copy));
            // Index i here must stay the key of references[i]; the plain loop reads both by the
            // same index.
            keys.push_back(hash);
        }
    }
};

RefreshSetup& refreshSetup() {
    static RefreshSetup setup;
    return setup;
}

void BM_HashAndFind(benchmark::State& state) {
    RefreshSetup& setup = refreshSetup();
    const auto& maps = setup.cache.cache.textureMap.replacementMap.resolvedPathMaps;
    std::vector<Lumo::ReplacementResolvedPath> out;
    for (auto _ : state) {
        out.clear();
        for (size_t i = 0; i < setup.references.size(); i++) {
            const Lumo::Texture& texture = *setup.references[i];
            // Only the version 4 hash is computed in the loop; the version 5 hash is the stored
            // key.
            const uint64_t old = Lumo::hashTMEM(texture.bytes.data(), texture.loadTile, 16, 16, 0, 4);
            const uint64_t own = setup.keys[i];
            // Counts 2, 1, 0 without wrapping the unsigned index. The highest pack that has the
            // key wins and ends the search.
            for (size_t pack = 3; pack-- > 0;) {
                const auto found = maps[pack].find(pack == 0 ? old : own);
                if (found != maps[pack].end()) {
                    out.push_back(found->second);
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_RefreshReplacements(benchmark::State& state) {
    RefreshSetup& setup = refreshSetup();
    Lumo::TextureCache& cache = setup.cache.cache;
    size_t queued = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // refreshReplacements runs with textureMapMutex already held by the caller. Taking it
        // while the timer is paused keeps any wait for the texture thread out of the figure.
        std::unique_lock<std::mutex> lock(cache.textureMapMutex);
        state.ResumeTiming();
        cache.refreshReplacements(true, 0);
        state.PauseTiming();
        {
            // The texture thread drops the lookups as stale instead of resolving them.
            cache.textureMap.replacementMap.packGeneration++;
            // Guards replacementQueue, and is taken while textureMapMutex is still held. Emptying
            // the queue gives the next iteration a fresh start, and its size has to be read first.
            std::lock_guard<std::mutex> uploadLock(cache.uploadMutex);
            queued = cache.replacementQueue.size();
            cache.replacementQueue.clear();
        }
        lock.unlock();
        // The timer must be running again when the loop tests for its next iteration.
        state.ResumeTiming();
    }
    state.counters["lookups"] = double(queued);
}

BENCHMARK(BM_ParseAndWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashAndFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RefreshReplacements)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each rule names the reference, the counter and the subject; the names must match the
    // registered functions exactly.
    tavrin::bench::RatioReporter reporter({{"BM_ParseAndWalk", "vs_parse_and_walk", "BM_PackLoad"},
                                           {"BM_HashAndFind", "vs_plain_loop", "BM_RefreshReplacements"}});
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
