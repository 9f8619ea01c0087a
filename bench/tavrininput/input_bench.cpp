// Input: reading the controls file against the JSON library's parse of the same text,
// binding reads against a plain array read, the controller answers with one lock per
// binding against one lock per call, the fusion step against its own floating-point
// core, and the pump against a bare SDL_PollEvent loop.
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
    // The function-local static runs the lambda once, so both file benchmarks read the same file.
    // The process id in the directory name keeps runs going on at the same time apart.
    static const fs::path path = [] {
        const fs::path dir = fs::temp_directory_path() / ("tavrininput-bench-" + std::to_string(getpid()));
        fs::create_directories(dir);
        testing::reset_profiles();
        create_sp_profiles();
        // With the two single-player profiles this makes 100. Odd numbers are keyboards and even
        // ones controllers, while every third sets the last argument, so all four combinations
        // occur.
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
            // The hash is taken from the other fields, so it has to be set after them.
            guid.hash = hash_controller_guid(guid);
            // Skips the two single-player profiles and spreads 100 controllers over the other 98:
            // i = 0 gets profile 2, i = 97 gets 99 and i = 98 gets 2 again.
            set_controller_profile(guid, 2 + static_cast<int>(i % 98));
        }
        const fs::path file = dir / "controls.json";
        save_controls_config(file);
        // The profiles were needed only for saving; clearing them keeps them out of whatever runs
        // next.
        testing::reset_profiles();
        return file;
    }();
    return path;
}

void BM_ControlsFileLoad(benchmark::State& state) {
    const fs::path file = controls_fixture();
    for (auto _ : state) {
        // Every load has to start from empty profiles, and clearing them is not part of reading a
        // file, so the clock is stopped for it.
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
    // Profile 0 is the one read below. Profiles are shared by the whole process, so each benchmark
    // sets up its own instead of relying on the one before.
    reset_profile_bindings(0, InputDevice::Keyboard);
    for (auto _ : state) {
        int32_t sum = 0;
        for (int i = 0; i < 24; i++) {
            for (int b = 0; b < 3; b++)
                sum += get_input_binding(0, static_cast<GameInput>(i), b).input_id;
        }
        // Using the sum keeps the 72 reads from being removed as dead code.
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_BindingRead);

// The same loop and the same profile as BM_BindingRead, but through load_input_binding, so the
// difference between the two times is the difference between the two read functions.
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
    // Only the first of the three fields per input is filled in; the loop reads all of them
    // regardless.
    static InputField plain[24][3];
    for (int i = 0; i < 24; i++)
        plain[i][0] = {InputType::Keyboard, i};
    for (auto _ : state) {
        // Tells the compiler that memory may have changed, against computing the sum once and
        // moving it out of the loop.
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

// ---- The event pump, the controller answers and motion fusion ----------------------

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include <SDL.h>

#include "tavrininput/devices.hpp"
#include "tavrininput/tavrininput.hpp"

namespace {

// Initialised at compile time, so it is ready even for allocations made while other globals are
// being constructed. It counts for the whole process, so users take the difference of two
// readings.
std::atomic<long> allocations{0};

} // namespace

// Counts allocations; the replaced operator new allocates with malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    // Relaxed order is enough, since only the total matters and no other data is published through
    // it.
    allocations.fetch_add(1, std::memory_order_relaxed);
    // operator new must return a non-null pointer even for size 0, while malloc(0) may return
    // null, so at least one byte is asked for.
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Replaced together with operator new, because memory from malloc has to go back through free.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

// SDL without a display, input's outside calls answered by constants.
struct Session {
    Session() {
        // Has to come before SDL_Init, which chooses the video driver from this variable.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        SDL_Init(SDL_INIT_EVENTS | SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
        testing::Services s;
        s.queue_event = [](const SDL_Event*) {};
        s.is_context_capturing_input = [] { return false; };
        s.is_mouse_active = [] { return true; };
        s.switch_to_mouse_input = [] {};
        s.open_quit_game_prompt = [] {};
        s.drop_files = [](const std::list<fs::path>&) {};
        s.queue_mod_menu_update = [] {};
        s.toggle_fullscreen = [] {};
        s.has_mouse_sensitivity_option = [] { return true; };
        s.get_mouse_sensitivity = [] { return 0.0; };
        s.get_gyro_sensitivity = [] { return 100.0; };
        s.get_joystick_deadzone = [] { return 5.0; };
        s.has_rumble_strength_option = [] { return true; };
        s.get_rumble_strength = [] { return 100.0; };
        s.is_game_started = [] { return false; };
        s.quit = [] {};
        // Static, so the pointer handed out stays valid after the constructor and the lambda can
        // use the array without a capture.
        static uint8_t keys[SDL_NUM_SCANCODES] = {};
        // D is held down for good. Its scancode is 7, which setup_answers binds to input 3 (4 +
        // 3), so one keyboard binding reads as pressed.
        keys[SDL_SCANCODE_D] = 1;
        s.get_keyboard_state = [](int* length) {
            *length = SDL_NUM_SCANCODES;
            return static_cast<const uint8_t*>(keys);
        };
        s.get_mod_state = [] { return uint16_t{0}; };
        s.has_sensor = [](SDL_GameController*, SDL_SensorType) { return false; };
        s.set_sensor_enabled = [](SDL_GameController*, SDL_SensorType, bool) { return 0; };
        s.show_cursor = [](bool) {};
        s.set_relative_mouse_mode = [](bool) {};
        testing::set_services(s);
    }
};

Session& session() {
    static Session value;
    return value;
}

SDL_GameController* attach_virtual(uint16_t vendor) {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    // One bit for each axis: six axes give 0x3F. The button mask is built in the same way, so
    // every standard control is declared present.
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.vendor_id = vendor;
    desc.product_id = 1;
    desc.name = "Bench Pad";
    // Attaching returns a device index, which is what the open call takes.
    return SDL_GameControllerOpen(SDL_JoystickAttachVirtualEx(&desc));
}

// Two controllers and every binding of both single-player profiles bound.
void setup_answers() {
    // Comes before anything else, because SDL and the services must be in place before a pad can
    // be attached.
    session();
    static bool done = false;
    // A second run would attach two more pads, so later callers keep the first setup.
    if (done) return;
    done = true;
    testing::reset_devices();
    testing::reset_profiles();
    set_single_player_mode(true);
    create_sp_profiles();
    const int keyboard = get_sp_keyboard_profile_index();
    const int controller = get_sp_controller_profile_index();
    for (int i = 0; i < 24; i++) {
        const auto input = static_cast<GameInput>(i);
        // The first slots take scancodes 4 to 27 and the second 30 to 53, so no key is bound
        // twice.
        set_input_binding(keyboard, input, 0, {InputType::Keyboard, 4 + i});
        set_input_binding(keyboard, input, 1, {InputType::Keyboard, 30 + i});
        // Buttons run from 0 to 20 and start over at input 21; the analog ids on the next line run
        // from 1 to 6 and are never 0.
        set_input_binding(controller, input, 0, {InputType::ControllerDigital, i % 21});
        set_input_binding(controller, input, 1, {InputType::ControllerAnalog, (i % 6) + 1});
    }
    for (uint16_t vendor : {100, 200}) {
        SDL_GameController* pad = attach_virtual(vendor);
        // Both pads are added under 0, the same number that BM_GetInput asks for, so each answer
        // has two controllers to consider.
        add_controller(0, pad);
    }
    // Takes the events queued by attaching the pads and then polls once, so this work does not
    // fall into the first measured pass.
    handle_events();
    poll_input();
}

void BM_GetInput(benchmark::State& state) {
    setup_answers();
    uint16_t buttons;
    float x, y;
    const long before = allocations.load();
    for (auto _ : state) {
        get_input(0, &buttons, &x, &y);
        benchmark::DoNotOptimize(buttons);
    }
    // The total over all iterations, not per call, so 0 means that no pass allocated anything.
    state.counters["allocations"] = static_cast<double>(allocations.load() - before);
}
BENCHMARK(BM_GetInput);

// Reference: the same evaluation holding the controller mutex once per call.
void BM_GetInputLockedOnce(benchmark::State& state) {
    setup_answers();
    uint16_t buttons;
    float x, y;
    for (auto _ : state) {
        testing::get_input_locked_once(0, &buttons, &x, &y);
        benchmark::DoNotOptimize(buttons);
    }
}
BENCHMARK(BM_GetInputLockedOnce);

struct Sample {
    Vector3 gyro, accel;
};

// Still, then turning, then shaking: 100 samples a second.
const std::vector<Sample>& motion_stream() {
    // Built once and without random numbers, so both fusion benchmarks see identical samples on
    // every run.
    static const std::vector<Sample> stream = [] {
        std::vector<Sample> samples;
        for (int i = 0; i < 3000; i++) {
            const float t = static_cast<float>(i) * 0.01f;
            const float noise = static_cast<float>((i * 7919) % 13 - 6) * 0.01f;
            if (i < 1000) {
                samples.push_back({{0.4f + noise, -0.2f, 0.1f}, {0.0f, -1.0f, noise * 0.01f}});
            } else if (i < 2000) {
                samples.push_back(
                    {{5.0f, 90.0f + noise, -3.0f}, {std::sin(t) * 0.3f, -0.95f, std::cos(t) * 0.3f}});
            } else {
                samples.push_back({{40.0f * std::sin(t * 30.0f), 25.0f, -60.0f * std::cos(t * 20.0f)},
                                   {std::sin(t * 40.0f), -1.0f + std::cos(t * 35.0f), 0.5f * noise}});
            }
        }
        return samples;
    }();
    return stream;
}

void BM_FusionStep(benchmark::State& state) {
    const std::vector<Sample>& stream = motion_stream();
    // Lives outside the loop because each step builds on the state left by the one before.
    MotionFusion fusion;
    size_t i = 0;
    // Read after the stream has been built, so the allocations made for the samples are not
    // counted.
    const long before = allocations.load();
    for (auto _ : state) {
        const Sample& sample = stream[i];
        fusion.update(sample.gyro, sample.accel, 0.01f);
        benchmark::DoNotOptimize(fusion.gravity);
        // Starts over after the last of the 3,000 samples, without a division on every step.
        i = i + 1 == stream.size() ? 0 : i + 1;
    }
    state.counters["allocations"] = static_cast<double>(allocations.load() - before);
}
BENCHMARK(BM_FusionStep);

// Reference: the step's own floating-point core on the same data: one sinf/cosf pair,
// two exp2f and four square roots per sample.
void BM_FusionMathOnly(benchmark::State& state) {
    const std::vector<Sample>& stream = motion_stream();
    size_t i = 0;
    float acc = 0.0f;
    for (auto _ : state) {
        const Sample& s = stream[i];
        const float g = std::sqrt(s.gyro.x * s.gyro.x + s.gyro.y * s.gyro.y + s.gyro.z * s.gyro.z);
        const float a = std::sqrt(s.accel.x * s.accel.x + s.accel.y * s.accel.y + s.accel.z * s.accel.z);
        const float half = g * 0.0087266f * 0.01f;
        // acc goes back into one of the square roots, scaled down so far that it hardly alters the
        // value. Each pass then depends on the one before, so the processor cannot work on them
        // fully in parallel.
        acc += std::sin(half) + std::cos(half) + std::exp2(-0.01f / 0.25f * a) +
               std::exp2(-0.01f * g / 0.1f) + std::sqrt(a + acc * 1e-9f) + std::sqrt(g + half);
        benchmark::DoNotOptimize(acc);
        i = i + 1 == stream.size() ? 0 : i + 1;
    }
}
BENCHMARK(BM_FusionMathOnly);

void push_mouse_motion(int count) {
    SDL_Event event{};
    event.type = SDL_MOUSEMOTION;
    event.motion.xrel = 1;
    event.motion.yrel = -1;
    for (int i = 0; i < count; i++)
        SDL_PushEvent(&event);
}

// 1,000 queued mouse-motion events through the pump.
void BM_EventPump(benchmark::State& state) {
    // Provides SDL and the services, without which neither the queue nor the pump could work.
    setup_answers();
    for (auto _ : state) {
        state.PauseTiming();
        // Filled with the clock stopped, so only emptying the queue is measured.
        push_mouse_motion(1000);
        state.ResumeTiming();
        handle_events();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_EventPump);

// Reference: a bare SDL_PollEvent loop over the same queue.
void BM_BarePoll(benchmark::State& state) {
    setup_answers();
    SDL_Event event;
    for (auto _ : state) {
        state.PauseTiming();
        push_mouse_motion(1000);
        state.ResumeTiming();
        // SDL_PollEvent returns 0 once the queue is empty, so each pass ends with nothing left for
        // the next.
        while (SDL_PollEvent(&event))
            benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_BarePoll);

} // namespace
