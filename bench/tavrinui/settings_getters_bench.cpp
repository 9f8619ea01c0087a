// The general getters that the input pump, the VI thread and the draw hook call, read on two
// threads while a third thread edits the general configuration through the registry (each
// edit takes the settings lock and republishes): PublishedGetters reads
// `get_joystick_deadzone` and `get_rumble_strength` per iteration, against PlainAtomicLoads,
// two loads of plain `std::atomic<double>` per iteration, in the same run and under the
// same editing load. 2 threads x 2,500,000 iterations x 2 reads = 10 M reads each.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "tavrin/bench/ratio_reporter.hpp"
#include "tavrin/paths.hpp"
#include "tavrinui/config.hpp"

namespace {

std::atomic<double> plain_deadzone{5};
std::atomic<double> plain_rumble{25};

// The general configuration, loaded from a scratch folder, and an editor thread.
struct Editing {
    Editing() {
        std::string scratch = (std::filesystem::temp_directory_path() / "getters-bench-XXXXXX").string();
        if (mkdtemp(scratch.data()) != nullptr) folder = scratch;
        tavrin::set_config_path(folder);
        tavrinui::config::create_general_tab({true, false, false}, "General");
        tavrinui::config::finalize();
        editor = std::thread([this] {
            for (int i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                tavrinui::config::set_value("general", "joystick_deadzone", double(i % 50));
                plain_deadzone.store(double(i % 50), std::memory_order_relaxed);
            }
        });
    }
    ~Editing() {
        stop.store(true);
        editor.join();
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    std::filesystem::path folder;
    std::atomic<bool> stop{false};
    std::thread editor;
};

Editing& editing() {
    static Editing value;
    return value;
}

void PlainAtomicLoads(benchmark::State& state) {
    double sum = 0;
    for (auto _ : state) {
        sum += plain_deadzone.load(std::memory_order_relaxed);
        sum += plain_rumble.load(std::memory_order_relaxed);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(PlainAtomicLoads)->Threads(2)->Iterations(2'500'000)->UseRealTime();

void PublishedGetters(benchmark::State& state) {
    double sum = 0;
    for (auto _ : state) {
        sum += tavrinui::config::get_joystick_deadzone();
        sum += tavrinui::config::get_rumble_strength();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(PublishedGetters)->Threads(2)->Iterations(2'500'000)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    editing(); // the editor runs through both
    tavrin::bench::RatioReporter reporter(std::vector<tavrin::bench::RatioRule>{
        {"PlainAtomicLoads", "vs_atomic_load", "PublishedGetters"},
    });
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
