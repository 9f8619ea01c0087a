// Texture-pack data layer, each against a reference measured in the same run:
//
// - BM_HashTMEM/<case> against BM_HashOneShot/<case>: one-shot XXH3_64bits of as many
//   contiguous bytes as the TMEM hash appends for that load (texels, palette pieces and
//   descriptors): `vs_one_shot`. The counter "allocations" counts operator new per hash
//   (expected 0).
// - BM_Wildcard against BM_Fnmatch: 16 filters over 20,000 pack paths; bytes_per_second
//   counts path characters tested: `vs_fnmatch`.
// - BM_LoadAndResolve (parse + from_json + resolvePaths of 20,000 entries over 20,000 files
//   and 16 filters, in-memory pack) against BM_ParseAndWalk (the JSON library's parse of the
//   same text plus one walk of the pack's files): `vs_parse_and_walk`.
// Each reference runs just before its subject.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Lumo/replacement_database.h"
#include "Lumo/tmem_hash.h"
#include "memory_file_system.h"
#include "tavrin/bench/ratio_reporter.hpp"

namespace {

// Counts for the whole process and from any thread, so only differences between two readings mean
// something. It is constant-initialized, so allocations made by other static initializers already
// find it ready.
std::atomic<uint64_t> allocations{0};

// hashedBytes is worked out by hand and sets the length of the one-shot reference. It must follow
// any change to the tile, size, palette or version, or the ratio compares different amounts of
// data.
struct TMEMCase {
    const char* name;
    Lumo::LoadTile tile;
    uint16_t width, height;
    uint32_t tlut, version;
    size_t hashedBytes; // texels + palette + 12 descriptor bytes
};

// Sizes 0 to 3 stand for 4, 8, 16 and 32 bits per texel, and line is the row stride in 8-byte
// words.
Lumo::LoadTile tile(uint8_t fmt, uint8_t siz, uint16_t line) {
    Lumo::LoadTile t;
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    return t;
}

// Texel bytes are row bytes times height: 64 texels of 16 bits are 128 bytes, times 32 rows is
// 4096. TMEM keeps each 2-byte palette entry four times, so 16 colours add 128 bytes and 256
// colours add 2048. In the last case the stride is 6 x 8 = 48 bytes but the texels fill only 40,
// and the count leaves out the 8-byte gaps.
const TMEMCase tmemCases[] = {
    {"Rgba16_64x32", tile(0, 2, 16), 64, 32, 0, 5, 4096 + 12},
    {"Ci4_32x32_v5", tile(2, 0, 2), 32, 32, 0x8000, 5, 512 + 128 + 12},
    {"Ci8_64x32_v5", tile(2, 1, 8), 64, 32, 0x8000, 5, 2048 + 2048 + 12},
    {"Rgba32_32x32", tile(0, 3, 8), 32, 32, 0, 5, 4096 + 12},
    {"OddRowsGaps_v4", tile(0, 2, 6), 20, 32, 0, 4, 40 * 32 + 12},
};

// As large as TMEM, 4096 bytes. The fixed seed gives the same bytes in every run.
struct TMEMImage {
    alignas(64) uint8_t bytes[4096];
    TMEMImage() {
        std::mt19937 random(1);
        for (uint8_t& byte : bytes)
            byte = uint8_t(random());
    }
};

void BM_HashTMEM(benchmark::State& state, const TMEMCase& c) {
    static const TMEMImage image;
    // Read after the static image is built, so the difference covers the loop and not the setup.
    const uint64_t before = allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Lumo::hashTMEM(image.bytes, c.tile, c.width, c.height, c.tlut, c.version));
    }
    // kAvgIterations divides the total by the iteration count, turning it into allocations per
    // hash.
    state.counters["allocations"] =
        benchmark::Counter(double(allocations.load() - before), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.hashedBytes));
}

void BM_HashOneShot(benchmark::State& state, const TMEMCase& c) {
    // Must be at least as long as the largest hashedBytes, which is 4096 + 12 = 4108.
    static const std::vector<uint8_t> bytes(8192, 0x5A);
    for (auto _ : state)
        benchmark::DoNotOptimize(XXH3_64bits(bytes.data(), c.hashedBytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.hashedBytes));
}

// Pack paths and filters of a plausible pack.
struct PathSet {
    std::vector<std::string> paths;
    std::vector<std::string> patterns = {
        "*",           "*.png",           "*.dds",
        "ui/*",        "ui/menu/*",       "stadium/*/grass*.png",
        "*_0001.png",  "players/?/*",     "*/crowd/*",
        "fonts/*.dds", "ui/*/icon_*",     "*sky*",
        "stadium/*.*", "players/*_face*", "effects/*/??.png",
        "*/*/*/*.png",
    };
    // The total length of all paths. Multiplied by the 16 patterns it gives the bytes processed by
    // one pass.
    size_t characters = 0;
    PathSet() {
        const char* folders[] = {"ui/menu",   "ui/hud",     "stadium/east", "stadium/west/crowd",
                                 "players/1", "players/22", "fonts",        "effects/smoke"};
        const char* stems[] = {"grass", "icon_ball", "sky_dusk", "face", "tex", "number"};
        for (int i = 0; i < 20000; i++) {
            char path[128];
            // Path 9 takes folder 9 % 8 = 1, stem 9 / 8 = 1 and, being a multiple of 3, the dds
            // extension: ui/hud/icon_ball_0009.dds. The index makes every path unique; from 10000
            // on it simply takes five digits.
            std::snprintf(path, sizeof(path), "%s/%s_%04d.%s", folders[i % 8], stems[(i / 8) % 6], i,
                          (i % 3) != 0 ? "png" : "dds");
            paths.push_back(path);
            characters += paths.back().size();
        }
    }
};

const PathSet& pathSet() {
    static const PathSet set;
    return set;
}

void BM_Fnmatch(benchmark::State& state) {
    const PathSet& set = pathSet();
    size_t matches = 0;
    for (auto _ : state) {
        for (const std::string& pattern : set.patterns) {
            for (const std::string& path : set.paths) {
                // Without flags, fnmatch lets * and ? match a slash too, so *.png also takes files
                // in subfolders. It returns 0 for a match.
                matches += fnmatch(pattern.c_str(), path.c_str(), 0) == 0 ? 1 : 0;
            }
        }
    }
    benchmark::DoNotOptimize(matches);
    state.counters["matches"] = benchmark::Counter(double(matches), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.characters * set.patterns.size()));
}
BENCHMARK(BM_Fnmatch)->Unit(benchmark::kMillisecond);

void BM_Wildcard(benchmark::State& state) {
    const PathSet& set = pathSet();
    size_t matches = 0;
    for (auto _ : state) {
        for (const std::string& pattern : set.patterns) {
            for (const std::string& path : set.paths)
                matches += Lumo::matchWildcard(pattern, path) ? 1 : 0;
        }
    }
    benchmark::DoNotOptimize(matches);
    // The average per pass, as in BM_Fnmatch. Equal figures in both show that the two matchers
    // agree on how many pairs match.
    state.counters["matches"] = benchmark::Counter(double(matches), benchmark::Counter::kAvgIterations);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.characters * set.patterns.size()));
}
BENCHMARK(BM_Wildcard)->Unit(benchmark::kMillisecond);

// A database of 20,000 entries (half by explicit path, half by the auto path) over a pack
// of 20,000 files.
struct PackSet {
    std::string text;
    std::vector<std::string> files;
    PackSet() {
        const PathSet& set = pathSet();
        nlohmann::json root = nlohmann::json::object();
        nlohmann::json textures = nlohmann::json::array();
        for (int i = 0; i < 20000; i++) {
            // Multiplying by an odd constant modulo 2^64 maps different inputs to different
            // results, so all 20,000 hashes are distinct.
            const std::string hash =
                Lumo::ReplacementDatabase::hashToString(uint64_t(0x9E3779B97F4A7C15ull * (i + 1)));
            nlohmann::json entry = {{"hashes", {{"lumo", hash}, {"rice", ""}}}};
            // Even entries name their file. Odd entries carry no path, so their file has to be
            // found under auto/ by its hash, such as auto/<hash>.png.
            if (i % 2 == 0) {
                entry["path"] = set.paths[size_t(i)];
                files.push_back(set.paths[size_t(i)]);
            } else {
                files.push_back("auto/" + hash + ".png");
            }
            textures.push_back(entry);
        }
        root["textures"] = textures;
        nlohmann::json filters = nlohmann::json::array();
        for (const std::string& pattern : set.patterns) {
            filters.push_back({{"wildcard", pattern}, {"operation", "stream"}});
        }
        root["operationFilters"] = filters;
        root["shiftFilters"] = nlohmann::json::array();
        // Both benchmarks parse this same text, so the difference between them is the work after
        // parsing.
        text = root.dump(4);
    }
};

const PackSet& packSet() {
    static const PackSet set;
    return set;
}

void BM_ParseAndWalk(benchmark::State& state) {
    const PackSet& set = packSet();
    lumo_test::MemoryFileSystem pack(set.files);
    for (auto _ : state) {
        nlohmann::json parsed = nlohmann::json::parse(set.text);
        benchmark::DoNotOptimize(parsed);
        size_t characters = 0;
        for (Lumo::FileSystemIterator file(pack.begin()), end(pack.end()); file != end; ++file) {
            // Adding up the path lengths makes the walk read every path instead of only stepping
            // over it.
            characters += file->size();
        }
        benchmark::DoNotOptimize(characters);
    }
}
BENCHMARK(BM_ParseAndWalk)->Unit(benchmark::kMillisecond);

void BM_LoadAndResolve(benchmark::State& state) {
    const PackSet& set = packSet();
    lumo_test::MemoryFileSystem pack(set.files);
    // Switched off before the loop so that the pack's own bookkeeping is not timed.
    pack.recording = false;
    size_t resolved = 0;
    for (auto _ : state) {
        // Database, map and preload set are new in each iteration, so no pass benefits from an
        // earlier one. Building and destroying them is part of the time.
        Lumo::ReplacementDatabase database;
        Lumo::from_json(nlohmann::json::parse(set.text), database);
        Lumo::ReplacementResolvedPathMap map;
        Lumo::ReplacementPreloadSet preload;
        database.resolvePaths(pack, 0, map, &preload);
        resolved = map.size();
    }
    // Taken from the last pass. With distinct hashes it reaches 20,000 when both the named and the
    // automatic paths resolve.
    state.counters["resolved"] = double(resolved);
}
BENCHMARK(BM_LoadAndResolve)->Unit(benchmark::kMillisecond);

} // namespace

// The counting replacement pairs malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    // The default array form of new calls this one, so vectors, strings and arrays are all
    // counted.
    allocations++;
    // malloc(0) may return null, but operator new has to return a valid pointer for size 0, so one
    // byte is requested.
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// Has to be free, since the memory came from malloc. Deleting null is fine because free ignores
// it.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
// The compiler may choose this form when it knows the size, so it must be replaced together with
// the other.
void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}

int main(int argc, char** argv) {
    std::vector<tavrin::bench::RatioRule> rules;
    // The hash cases are registered here, in pairs, so each reference runs right before its
    // subject. The BENCHMARK lines above register before main starts, so those benchmarks run
    // first.
    for (const TMEMCase& c : tmemCases) {
        const std::string reference = std::string("BM_HashOneShot/") + c.name;
        const std::string subject = std::string("BM_HashTMEM/") + c.name;
        benchmark::RegisterBenchmark(reference.c_str(), BM_HashOneShot, c);
        benchmark::RegisterBenchmark(subject.c_str(), BM_HashTMEM, c);
        // The rule uses the same strings as the registration, which keeps the names from drifting
        // apart.
        rules.emplace_back(reference, "vs_one_shot", subject);
    }
    rules.emplace_back("BM_Fnmatch", "vs_fnmatch", "BM_Wildcard");
    rules.emplace_back("BM_ParseAndWalk", "vs_parse_and_walk", "BM_LoadAndResolve");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::bench::RatioReporter reporter(std::move(rules));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
