// The runtime as the program runs it, on fakes: the fixture module, a recording
// renderer, fake input and SDL's "disk" audio driver. The launcher's path selects the
// synthetic image and starts the game; the fixture game checks what the boot put into
// guest memory, plays a short tone, runs a few VI ticks and quits. Exit status 0 when
// everything held.
//
// Environment: APP_FOLDER_PATH (default: a fresh temporary folder), SDL_AUDIODRIVER
// (default "disk") and SDL_DISKAUDIOFILE (default: "audio.raw" in the application folder).
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "fake_input.hpp"
#include "fake_renderer.hpp"
#include "runtime_fixture.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/runtime.hpp"
#include "vireomodern/audio.hpp"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace runtime_testing;

namespace {

constexpr uint64_t game_ticks = 10;
constexpr uint32_t tone_address = 0x80400000u;
constexpr uint32_t tone_frames = 2400; // 50 ms at 48000 Hz

clock_type::time_point process_start;
std::atomic<int64_t> first_vi_us{-1};
// play sets this just before it asks to quit and main reads it once start has returned, so the
// quit time means something when the game did run.
clock_type::time_point quit_at;
fs::path app_folder;
std::atomic<int> failures{0};

int64_t micros_since(clock_type::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - t).count();
}

// A failed check is counted and the run goes on, so one run can report several failures; main
// turns the count into the exit status.
void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "runtime_smoke: FAILED: %s\n", what);
        failures.fetch_add(1);
    }
}

// The game: a tone through the audio interface, then N VI ticks, then quit.
void play(uint8_t* rdram) {
    // A frame is four bytes: the same 16-bit sample twice, once for each channel. 2400 frames at
    // 48000 Hz hold 440 * 0.05 = 22 whole periods, so the tone ends close to zero, without a jump.
    for (uint32_t i = 0; i < tone_frames; ++i) {
        const int16_t v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
        tavrin::write_u16(rdram, tone_address + i * 4, static_cast<uint16_t>(v));
        tavrin::write_u16(rdram, tone_address + i * 4 + 2, static_cast<uint16_t>(v));
    }
    vireomodern::set_audio_frequency(48000);
    // The length is in bytes, 2400 * 4 = 9600, and the address goes in as a signed 32-bit value,
    // which makes 0x80400000 negative.
    vireomodern::queue_audio_buffer(rdram, static_cast<int32_t>(tone_address), tone_frames * 4);
    // The limit is relative because ticks may have passed before the game began: from a count of 3
    // the loop waits until 13.
    const uint64_t until = vireomodern::events::vi_tick_count() + game_ticks;
    while (vireomodern::events::vi_tick_count() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    quit_at = clock_type::now();
    tavrin::quit();
}

// Serves as update_gfx, so it must stand being called again: the flag lets the first call alone
// act. The image is selected before the game is started.
void launcher(void*) {
    static bool launched = false;
    if (launched) return;
    launched = true;
    const auto result = tavrin::select_rom(write_image(app_folder), plain_game_id);
    check(result == tavrin::RomValidationError::Good, "select_rom accepts the synthetic image");
    tavrin::start_game(plain_game_id, "");
}

} // namespace

int main() {
    process_start = clock_type::now();
    // An APP_FOLDER_PATH that is set but empty counts as unset.
    if (const char* env = std::getenv("APP_FOLDER_PATH"); env && *env) {
        app_folder = env;
    } else {
        app_folder = make_temp_folder("smoke");
    }
    fs::create_directories(app_folder);
    // The last argument 0 keeps a value already in the environment. Both variables have to be in
    // place before SDL_InitSubSystem, which picks the audio driver.
    setenv("SDL_AUDIODRIVER", "disk", 0);
    setenv("SDL_DISKAUDIOFILE", (app_folder / "audio.raw").c_str(), 0);

    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || !vireomodern::audio::SdlAudioOutput::instance().open()) {
        std::fprintf(stderr, "runtime_smoke: no audio device: %s\n", SDL_GetError());
        return 1;
    }
    tavrin::set_config_path(app_folder);
    register_fixture();
    // The hook has to be in place before start, which runs the game and returns after it has quit.
    set_entry_hook(play);

    vireomodern::gfx_callbacks_t gfx;
    gfx.update_gfx = launcher;
    vireomodern::events::callbacks_t events;
    events.vi_callback = [] {
        // compare_exchange_strong writes the stored time into unset when it fails, so unset must
        // be a fresh -1 at each tick; a variable kept between ticks would let the third tick
        // overwrite the first time.
        int64_t unset = -1;
        first_vi_us.compare_exchange_strong(unset, micros_since(process_start));
    };
    vireomodern::error_handling::callbacks_t errors;
    errors.message_box = [](const char* text) { std::printf("[ERROR] %s\n", text); };

    const bool started = tavrin::start(tavrin::Version{0, 1, 0, "-smoke"}, nullptr, tavrin::rsp::callbacks_t{},
                                       vireomodern::testing::fake_renderer_callbacks(),
                                       vireomodern::audio::SdlAudioOutput::callbacks(),
                                       vireomodern::testing::fake_input_callbacks(), gfx, events, errors,
                                       vireomodern::threads::callbacks_t{});
    // Taken before the checks so that they add nothing to the shutdown time.
    const int64_t quit_to_return_us = micros_since(quit_at);

    const Observations& o = observations();
    check(started, "start returns after a normal quit");
    check(o.entries.load() == 1, "the entry routine ran once");
    check(o.boot_words[0] == 1 && o.boot_words[1] == 0xB0000000u && o.boot_words[2] == 0 &&
              o.boot_words[3] == 0x800000u,
          "boot words 1, 0xB0000000, 0, 0x800000 at 0x80000300/308/30C/318");
    check(o.first_boot_word == rom_word(0x1000), "the boot segment lies at the entry address");
    check(o.patch == patch_bytes, "the patch data lies at 0x80801000");
    check(o.heap_start == 0x81000000u, "the heap starts at 0x81000000 without mods");
    check(o.module_loaded && o.add_result == 42, "the fixture module's functions are loaded");
    check(tavrin::get_game_status() == tavrin::GameStatus::Running, "a quit while running keeps Running");
    check(vireomodern::testing::RendererLog::get().count("shutdown") == 1, "the renderer was shut down");

    std::printf("runtime_smoke: start-up to first VI tick %.3f ms, quit to return of start %.3f ms\n",
                static_cast<double>(first_vi_us.load()) / 1000.0, static_cast<double>(quit_to_return_us) / 1000.0);
    std::printf("runtime_smoke: main ends after %.3f ms\n", static_cast<double>(micros_since(process_start)) / 1000.0);
    std::printf("runtime_smoke: %s\n", failures.load() == 0 ? "ok" : "FAILED");
    std::fflush(stdout);
    return failures.load() == 0 ? 0 : 1;
}
