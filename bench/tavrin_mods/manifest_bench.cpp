// Opening mod packages and parsing manifests, each against a reference measured in the
// same run:
// - BM_OpenPackageReadManifest: 200 packages of 1 MiB (a deflated ~2 KiB "mod.json" and a
//   1 MiB stored blob), ZipModFileHandle + read_file("mod.json") each, warm page cache;
//   reference BM_ReferenceTailReadUncompress: one pread of each file's last 64 KiB plus
//   zlib uncompress of the same manifest bytes already in memory.
// - BM_ParseModJson: a 4 KiB manifest with 20 options and dependencies; reference
//   BM_ReferenceJsonParse: nlohmann-json's own parse of the same text.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <nlohmann/json.hpp>

#include "tavrin/config.hpp"
#include "tavrin/mods/file_handle.hpp"
#include "tavrin/mods/manifest.hpp"
#include "tavrin/zip/test_writer.hpp"

namespace {

using namespace tavrin::mods;
using namespace tavrin::zip::testing;
using nlohmann::json;

// Builds the same manifest for every index except for the number in the id. The length therefore
// varies with the digits: index 199 gives two bytes more than index 0, which is why Packages
// records each size.
std::string manifest_text(size_t index) {
    json options = json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string id = "option_" + std::to_string(i);
        // Twenty options over four kinds give five of each.
        switch (i % 4) {
        case 0:
            options.push_back({{"id", id},
                               {"name", "Option " + std::to_string(i)},
                               {"type", "Enum"},
                               {"options", {"Off", "Low", "High"}},
                               {"default", "low"},
                               {"description", "Chooses how strongly the effect applies."}});
            break;
        case 1:
            // i % 4 is 1 here, so option i - 1 is always one of the enums above: option_5 depends
            // on option_4, and "Off" is one of that enum's values.
            options.push_back(
                {{"id", id},
                 {"name", "Number " + std::to_string(i)},
                 {"type", "Number"},
                 {"min", 0},
                 {"max", 100},
                 {"step", 1},
                 {"precision", 0},
                 {"default", 50},
                 {"disabled_from", {{"id", "option_" + std::to_string(i - 1)}, {"matches", {"Off"}}}}});
            break;
        case 2:
            options.push_back({{"id", id},
                               {"name", "Text " + std::to_string(i)},
                               {"type", "String"},
                               {"default", "A default text value"}});
            break;
        default:
            options.push_back({{"id", id},
                               {"name", "Switch " + std::to_string(i)},
                               {"type", "Bool"},
                               {"default", true},
                               {"hidden_from", {{"id", "option_0"}, {"matches", {"High"}}}}});
        }
    }
    // In nlohmann-json a braced list becomes an object when each element is a pair starting with a
    // string, and an array otherwise. So "authors" is an array of two strings, while
    // "native_libraries" is an object with the key "helper".
    json m = {{"game_id", "fixture"},
              {"id", "bench_mod_" + std::to_string(index)},
              {"display_name", "Benchmark Mod"},
              {"description", "A mod used to measure how long opening and parsing take."},
              {"short_description", "Benchmark"},
              {"version", "1.2.3"},
              {"authors", {"First Author", "Second Author"}},
              {"minimum_tavrin_version", "0.1.0"},
              {"dependencies", {"base_lib:1.0.0", "other_mod", "third:2.1.0"}},
              {"optional_dependencies", {"extra:0.3.0"}},
              {"native_libraries", {{"helper", {"init", "run"}}}},
              {"config_schema", {{"options", options}}}};
    // An indent of two spaces puts line breaks and padding into the text, and they count towards
    // its size and parsing time.
    return m.dump(2);
}

// The three vectors run in parallel: entry i of each belongs to package i, so they must grow
// together.
struct Packages {
    TempDir dir;
    std::vector<std::filesystem::path> paths;
    std::vector<std::vector<uint8_t>> zlib_manifests; // the reference's in-memory input
    std::vector<size_t> manifest_sizes;

    Packages() {
        // One blob of 1,048,576 bytes goes into all 200 packages, so the set takes a little over
        // 200 MiB on disk.
        const std::vector<uint8_t> blob = sample_bytes(1 << 20, 1, false);
        for (size_t i = 0; i < 200; ++i) {
            const std::vector<uint8_t> manifest = bytes_of(manifest_text(i));
            paths.push_back(dir / ("mod" + std::to_string(i) + ".vtm"));
            // Method 8 is deflate in the zip format. The blob names no method and takes the
            // writer's default.
            write_file(paths.back(), write_zip({{.name = "blob.bin", .data = blob},
                                                {.name = "mod.json", .data = manifest, .method = 8}}));
            // compressBound gives the largest size the output can reach. compress2 takes size as
            // the room available and sets it to the bytes written, which the resize then trims to.
            uLongf size = compressBound(manifest.size());
            std::vector<uint8_t> packed(size);
            compress2(packed.data(), &size, manifest.data(), manifest.size(), 6);
            packed.resize(size);
            // uncompress expects a zlib stream with its own header and checksum, whereas a zip
            // entry holds bare deflate data. The reference therefore needs this separate copy
            // rather than bytes cut from the package.
            zlib_manifests.push_back(std::move(packed));
            manifest_sizes.push_back(manifest.size());
        }
    }
};

Packages& packages() {
    // The files are written on the first call, which both users make before their timed loops, so
    // creating them is never measured.
    static Packages instance;
    return instance;
}

void BM_OpenPackageReadManifest(benchmark::State& state) {
    Packages& p = packages();
    for (auto _ : state) {
        for (const auto& path : p.paths) {
            ModOpenError error = ModOpenError::Good;
            ZipModFileHandle handle(path, error);
            // Set to false for every package, so a success with one file cannot hide a failure
            // with the next.
            bool exists = false;
            std::vector<char> bytes = handle.read_file("mod.json", exists);
            if (!exists) state.SkipWithError("read_file failed");
            benchmark::DoNotOptimize(bytes.data());
        }
    }
    // One iteration goes through all 200 packages, so counting items makes the reported rate a
    // rate per package.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * p.paths.size()));
}

void BM_ReferenceTailReadUncompress(benchmark::State& state) {
    Packages& p = packages();
    // 64 << 10 is 65,536 bytes. The buffer is allocated once and overwritten for each file.
    std::vector<uint8_t> tail(64 << 10);
    for (auto _ : state) {
        for (size_t i = 0; i < p.paths.size(); ++i) {
            const int fd = ::open(p.paths[i].c_str(), O_RDONLY | O_CLOEXEC);
            const off_t size = ::lseek(fd, 0, SEEK_END);
            // Each package holds a stored blob of 1 MiB, so the offset stays positive. A file
            // shorter than the buffer would give a negative offset, which pread rejects.
            if (::pread(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())) < 0) {
                state.SkipWithError("pread failed");
            }
            ::close(fd);
            // A new vector for each file, as read_file also returns one for each package, so both
            // sides pay for an allocation.
            std::vector<char> out(p.manifest_sizes[i]);
            // Room available on the way in, bytes written on the way out. uncompress fails with an
            // error if the manifest does not fit, so the exact recorded size is just enough.
            uLongf out_size = out.size();
            if (uncompress(reinterpret_cast<Bytef*>(out.data()), &out_size, p.zlib_manifests[i].data(),
                           p.zlib_manifests[i].size()) != Z_OK) {
                state.SkipWithError("uncompress failed");
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * p.paths.size()));
}

const std::string& bench_manifest() {
    // Built once, so both parsing benchmarks work on exactly the same bytes.
    static const std::string text = manifest_text(0);
    return text;
}

void BM_ParseModJson(benchmark::State& state) {
    const std::string& text = bench_manifest();
    for (auto _ : state) {
        // Fresh outputs on each pass keep one parse from adding to the results of the last.
        // Constructing and destroying them is part of the measured time.
        ModManifest manifest;
        tavrin::config::Config config;
        std::string detail;
        if (parse_mod_json(text, manifest, detail, &config) != ModOpenError::Good)
            state.SkipWithError("parse");
        benchmark::DoNotOptimize(manifest.mod_id.data());
    }
    state.counters["manifest_bytes"] = static_cast<double>(text.size());
}

void BM_ReferenceJsonParse(benchmark::State& state) {
    const std::string& text = bench_manifest();
    for (auto _ : state) {
        // No callback, no exceptions, comments not allowed. With exceptions off, bad input gives a
        // discarded value instead of a throw, and is_discarded reads that state.
        json document = json::parse(text, nullptr, false, false);
        benchmark::DoNotOptimize(document.is_discarded());
    }
    state.counters["manifest_bytes"] = static_cast<double>(text.size());
}

BENCHMARK(BM_OpenPackageReadManifest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReferenceTailReadUncompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseModJson)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceJsonParse)->Unit(benchmark::kMicrosecond);

} // namespace
