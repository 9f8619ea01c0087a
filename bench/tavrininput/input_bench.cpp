// Input: reading the controls file against the JSON library's parse of the same text,
// and binding reads against a plain array read.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "tavrininput/controls_file.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrininput/testing.hpp"

namespace {

using namespace tavrininput;
namespace fs = std::filesystem;

// A controls file with 100 profiles and 100 controller entries, written by the system.
fs::path controls_fixture() {
    static const fs::path path = [] {
        const fs::path dir = fs::temp_directory_path() / ("tavrininput-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        testing::reset_profiles();
        create_sp_profiles();
        for (int i = 0; i < 98; i++) {
            const InputDevice device = i % 2 ? InputDevice::Keyboard : InputDevice::Controller;
            const int profile =
                add_input_profile("profile_" + std::to_string(i), "Profile", device, i % 3 == 0);
            reset_profile_bindings(profile, device);
        }
        for (uint32_t i = 0; i < 100; i++) {
            ControllerGUID guid;
            guid.serial = "serial" + std::to_string(i);
            guid.vendor = 1000 + i;
            guid.product = 7;
            guid.hash = hash_controller_guid(guid);
            set_controller_profile(guid, 2 + static_cast<int>(i % 98));
        }
        const fs::path file = dir / "controls.json";
        save_controls_config(file);
        testing::reset_profiles();
        return file;
    }();
    return path;
}

void BM_ControlsFileLoad(benchmark::State& state) {
    const fs::path file = controls_fixture();
    for (auto _ : state) {
        state.PauseTiming();
        testing::reset_profiles();
        state.ResumeTiming();
        benchmark::DoNotOptimize(load_controls_config(file));
    }
}
BENCHMARK(BM_ControlsFileLoad);

// Reference: the JSON library alone parsing the same file from disk.
void BM_ControlsFileParseOnly(benchmark::State& state) {
    const fs::path file = controls_fixture();
    for (auto _ : state) {
        std::ifstream in(file);
        nlohmann::json document = nlohmann::json::parse(in);
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(BM_ControlsFileParseOnly);

// 72 bindings: what the controller answers read per port (three per input of 24).
void BM_BindingRead(benchmark::State& state) {
    testing::reset_profiles();
    create_sp_profiles();
    reset_profile_bindings(0, InputDevice::Keyboard);
    for (auto _ : state) {
        int32_t sum = 0;
        for (int i = 0; i < 24; i++) {
            for (int b = 0; b < 3; b++)
                sum += get_input_binding(0, static_cast<GameInput>(i), b).input_id;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BindingRead);

void BM_BindingAtomicLoad(benchmark::State& state) {
    testing::reset_profiles();
    create_sp_profiles();
    reset_profile_bindings(0, InputDevice::Keyboard);
    for (auto _ : state) {
        int32_t sum = 0;
        for (int i = 0; i < 24; i++) {
            for (int b = 0; b < 3; b++)
                sum += load_input_binding(0, static_cast<GameInput>(i), b).input_id;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BindingAtomicLoad);

// Reference: the same 72 reads from a plain array.
void BM_PlainArrayRead(benchmark::State& state) {
    static InputField plain[24][3];
    for (int i = 0; i < 24; i++)
        plain[i][0] = {InputType::Keyboard, i};
    for (auto _ : state) {
        benchmark::ClobberMemory();
        int32_t sum = 0;
        for (int i = 0; i < 24; i++) {
            for (int b = 0; b < 3; b++)
                sum += plain[i][b].input_id;
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PlainArrayRead);

} // namespace
