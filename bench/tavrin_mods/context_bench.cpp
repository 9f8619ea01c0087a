// The mod context's scan and its save-queue producers, each against a reference measured
// in the same run:
// - BM_ScanModsFolder: 200 ".vtm" packages of 1 MiB and 50 folders, each with a manifest
//   holding an option schema and a thumbnail, scanned by the context (open, manifest,
//   content detection, settings look-up, thumbnail, handle); reference
//   BM_ReferenceOpenAndReadManifest: the file-handle work alone on the same mods (open
//   the package or folder and read "mod.json"): vs_open_and_read.
// - BM_SetOptionBurst: 1,000 option changes through `set_mod_config_value_by_id` (lock,
//   option store, queue item); reference BM_ReferenceEnqueueBurst: 1,000 bare
//   `BlockingConcurrentQueue::enqueue` calls of the same item. BM_SaveThreadPushBurst is
//   the enqueue part of the setter alone (the save thread's push, its consumer running).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrin/mods/file_handle.hpp"
#include "tavrin/mods/mod_context.hpp"
#include "tavrin/mods/test_mods.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/zip/test_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tavrin::mods;
using namespace tavrin::mods::testing;
using nlohmann::json;
namespace zip = tavrin::zip;

// Even options are strings and odd ones are booleans with default true. BM_SetOptionBurst depends
// on this when it stores booleans in "option_1".
json bench_manifest(const std::string& id) {
    json m = manifest(id);
    json options = json::array();
    for (int i = 0; i < 8; ++i) {
        options.push_back({{"id", "option_" + std::to_string(i)},
                           {"name", "Option " + std::to_string(i)},
                           {"type", i % 2 ? "Bool" : "String"},
                           {"default", i % 2 ? json(true) : json("value")}});
    }
    m["config_schema"] = {{"options", options}};
    return m;
}

// Builds the mods once in a temporary directory, for the scan, its reference and the option burst.
// `paths` lists the 200 packages first and then the 50 folders, so its last entry is folder_49.
struct ModsFolder {
    ModsFolder() {
        // mkdtemp replaces the trailing X characters in place, so it needs a writable string.
        std::string pattern = (fs::temp_directory_path() / "tavrin-scan-bench-XXXXXX").string();
        root = mkdtemp(pattern.data());
        mods = root / "mods";
        fs::create_directories(root / "mod_config");
        const std::string thumbnail(16 * 1024, 'T');
        const std::vector<uint8_t> blob = zip::testing::sample_bytes(1 << 20, 7, false);
        for (int i = 0; i < 200; ++i) {
            const std::string id = "package_" + std::to_string(i);
            std::vector<zip::testing::WriterEntry> entries;
            entries.push_back({"mod.json", zip::testing::bytes_of(bench_manifest(id).dump(4)), 8});
            entries.push_back({"thumb.png", zip::testing::bytes_of(thumbnail), 0});
            entries.push_back({"data.bin", blob, 0});
            const fs::path path = mods / (id + ".vtm");
            fs::create_directories(mods);
            zip::testing::write_file(path, zip::testing::write_zip(entries));
            paths.push_back(path);
        }
        for (int i = 0; i < 50; ++i) {
            const std::string id = "folder_" + std::to_string(i);
            write_mod_folder(mods / id, bench_manifest(id), {{"thumb.png", thumbnail}});
            paths.push_back(mods / id);
        }
        // Done in the constructor because the benchmarks call folder() before they create their
        // ModContext, so the path is already set by then.
        tavrin::set_config_path(root);
    }
    // Runs at normal program exit, as the instance is a function-local static. The error_code
    // overload keeps a failed removal from throwing out of the destructor.
    ~ModsFolder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
    fs::path mods;
    std::vector<fs::path> paths;
};

ModsFolder& folder() {
    static ModsFolder instance;
    return instance;
}

// Scans the same folder again with one context in each iteration. File descriptor 1 is redirected
// around the loop, so it has to be restored before returning: the reporter prints the result row
// to the same output.
void BM_ScanModsFolder(benchmark::State& state) {
    ModsFolder& f = folder();
    ModContext context;
    context.add_mod_game_id("fixture");
    // The scan's "Opening mod" lines go nowhere while it is measured.
    std::fflush(stdout);
    // Keeps a duplicate of the real output, the only way back once dup2 has replaced the
    // descriptor. The flush before it matters too, since text still buffered from earlier rows
    // would otherwise end up in /dev/null.
    const int saved_stdout = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDOUT_FILENO);
    for (auto _ : state) {
        const std::vector<ModOpenErrorDetails> errors = context.open_mods_in_folder(f.mods);
        // Each pass must end with exactly 250 mods. A rescan that added to the previous mods, or
        // one that lost some, would be reported as an error and not as a time.
        if (!errors.empty() || context.mod_count() != f.paths.size()) state.SkipWithError("scan failed");
    }
    // Flushes while the descriptor still points to /dev/null, so buffered scan messages do not
    // appear among the results after the restore.
    std::fflush(stdout);
    dup2(saved_stdout, STDOUT_FILENO);
    close(saved_stdout);
    close(null_fd);
    // Counting mods makes the reporter compare time per mod from items_per_second. The reference
    // counts the same 250 per iteration.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.paths.size()));
}

// Picks the handle type by whether the path is a directory, as the list mixes folders and
// packages. The handle is destroyed at the end of each pass of the inner loop, so closing it is
// timed as well.
void BM_ReferenceOpenAndReadManifest(benchmark::State& state) {
    ModsFolder& f = folder();
    for (auto _ : state) {
        for (const fs::path& path : f.paths) {
            ModOpenError error = ModOpenError::Good;
            std::unique_ptr<ModFileHandle> handle;
            if (fs::is_directory(path)) {
                handle = std::make_unique<LooseModFileHandle>(path, error);
            } else {
                handle = std::make_unique<ZipModFileHandle>(path, error);
            }
            bool exists = false;
            benchmark::DoNotOptimize(handle->read_file("mod.json", exists));
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.paths.size()));
}

// Calls per iteration in the three burst benchmarks. A row of 50 microseconds therefore means 50
// ns per call.
constexpr int burst = 1000;

void BM_SetOptionBurst(benchmark::State& state) {
    ModsFolder& f = folder();
    ModContext context;
    context.add_mod_game_id("fixture");
    context.set_mod_config_directory(f.root / "mod_config");
    std::string error;
    // Opens only folder_49, the last path, so index 0 below is its id.
    if (context.open_mod_file(f.paths.back(), error, {}, true) != ModOpenError::Good) {
        state.SkipWithError("mod failed to open");
        return;
    }
    const std::string id = context.get_mod_id(0);
    // Alternating values make each call after the first a real change. The burst is even, so it
    // ends on false and the next iteration starts with true; an odd burst would repeat a value at
    // that boundary. The first call stores true, which is already the default.
    const tavrin::config::ConfigValue values[2] = {true, false};
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i)
            context.set_mod_config_value_by_id(id, "option_1", values[i & 1]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * burst));
}

// The enqueue part alone: the save thread's push, with its consumer running.
void BM_SaveThreadPushBurst(benchmark::State& state) {
    // Both callbacks are empty, so the consumer has no saving work that could compete with the
    // timed pushes.
    ModSaveThread thread({[](const std::set<std::string>&) {}, [] {}});
    const std::string id = "folder_49";
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i)
            thread.push(ModConfigQueueSaveMod{id});
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * burst));
}

// Nothing consumes this queue concurrently, so the benchmark drains it itself after each burst.
void BM_ReferenceEnqueueBurst(benchmark::State& state) {
    moodycamel::BlockingConcurrentQueue<ModConfigQueueItem> queue;
    const std::string id = "folder_49";
    ModConfigQueueItem drained;
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i)
            queue.enqueue(ModConfigQueueSaveMod{id});
        // The clock is stopped while the 1,000 items are removed, so only enqueueing is measured.
        // Without the drain the queue would grow by a burst per iteration.
        state.PauseTiming();
        while (queue.try_dequeue(drained)) {
        }
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * burst));
}

} // namespace

// The reference is registered first because the reporter must have its time before the scan's row
// arrives. The burst benchmarks have no rule in main, so their rows print without a ratio and
// their order is free.
BENCHMARK(BM_ReferenceOpenAndReadManifest)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanModsFolder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SetOptionBurst)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveThreadPushBurst)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReferenceEnqueueBurst)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The ratio is time per mod: 10,000 scanned mods per second against 50,000 opened and read
    // gives 100 / 20 microseconds = 5. Lower is better.
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"BM_ReferenceOpenAndReadManifest", "vs_open_and_read", "BM_ScanModsFolder"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
