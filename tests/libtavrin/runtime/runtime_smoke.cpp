// The runtime as the program runs it, on fakes: the fixture module, a recording
// renderer, fake input and SDL's "disk" audio driver. The launcher's path selects the
// synthetic image and starts the game; the fixture game checks what the boot put into
// guest memory, plays a short tone, runs a console thread for a few VI ticks and quits. Exit status 0 when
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
#include "tavrin/overlays.hpp"
#include "tavrin/paths.hpp"
#include "tavrin/runtime.hpp"
#include "vireomodern/audio.hpp"
#include "vireomodern/mesgqueue.hpp"
#include "vireomodern/threads.hpp"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using namespace runtime_testing;

namespace {

constexpr uint64_t game_ticks = 10;
constexpr uint32_t tone_address = 0x80400000u;
constexpr uint32_t tone_frames = 2400; // 50 ms at 48000 Hz

clock_type::time_point process_start;
std::atomic<int64_t> first_vi_us{-1};
clock_type::time_point quit_at;
fs::path app_folder;
bool own_folder = false; // a temporary folder of ours, removed at the end
std::atomic<int> failures{0};

int64_t micros_since(clock_type::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - t).count();
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "runtime_smoke: FAILED: %s\n", what);
        failures.fetch_add(1);
    }
}

// The game. Boot code (on the "Game Start Thread"): a tone through the audio interface,
// a message queue that receives the VI retrace message, and the idle thread. The idle
// thread starts the game thread and idles; the game thread receives N retrace messages,
// quits and parks in the idle loop, where console threads wait when the program ends.
constexpr uint32_t retrace_queue = 0x80500000u;
constexpr uint32_t retrace_ring = 0x80500020u;
constexpr uint32_t received_word = 0x80500080u;
constexpr uint32_t game_thread_record = 0x80500100u;
constexpr uint32_t game_thread_stack = 0x80510000u;
constexpr uint32_t game_thread_entry = 0x80600000u;
constexpr uint32_t idle_thread_record = 0x80500200u;
constexpr uint32_t idle_thread_stack = 0x80520000u;
constexpr uint32_t idle_thread_entry = 0x80600010u;
constexpr uint32_t retrace_message = 0x1234u;
std::atomic<uint64_t> retraces_received{0};

void game_thread(uint8_t* rdram, tavrin_context*) {
    for (uint64_t i = 0; i < game_ticks; ++i) {
        vireomodern::receive_message(rdram, retrace_queue, received_word, true);
        if (tavrin::read_u32(rdram, received_word) == retrace_message) retraces_received.fetch_add(1);
    }
    quit_at = clock_type::now();
    tavrin::quit();
    pause_self(rdram);
}

void idle_thread(uint8_t* rdram, tavrin_context*) {
    vireomodern::create_thread(rdram, game_thread_record, 2, game_thread_entry, 0, game_thread_stack, 10);
    vireomodern::start_thread(rdram, game_thread_record);
    pause_self(rdram);
}

void boot(uint8_t* rdram) {
    for (uint32_t i = 0; i < tone_frames; ++i) {
        const int16_t v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
        tavrin::write_u16(rdram, tone_address + i * 4, static_cast<uint16_t>(v));
        tavrin::write_u16(rdram, tone_address + i * 4 + 2, static_cast<uint16_t>(v));
    }
    vireomodern::set_audio_frequency(48000);
    vireomodern::queue_audio_buffer(rdram, static_cast<int32_t>(tone_address), tone_frames * 4);

    vireomodern::create_mesg_queue(rdram, retrace_queue, retrace_ring, 8);
    vireomodern::events::vi_set_event(retrace_queue, retrace_message, 1);
    tavrin::add_loaded_function(game_thread_entry, game_thread);
    tavrin::add_loaded_function(idle_thread_entry, idle_thread);
    vireomodern::create_thread(rdram, idle_thread_record, 1, idle_thread_entry, 0, idle_thread_stack, 1);
    vireomodern::start_thread(rdram, idle_thread_record);
}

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
    if (const char* env = std::getenv("APP_FOLDER_PATH"); env && *env) {
        app_folder = env;
    } else {
        app_folder = make_temp_folder("smoke");
        own_folder = true;
    }
    fs::create_directories(app_folder);
    setenv("SDL_AUDIODRIVER", "disk", 0);
    setenv("SDL_DISKAUDIOFILE", (app_folder / "audio.raw").c_str(), 0);

    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0 || !vireomodern::audio::SdlAudioOutput::instance().open()) {
        std::fprintf(stderr, "runtime_smoke: no audio device: %s\n", SDL_GetError());
        return 1;
    }
    tavrin::set_config_path(app_folder);
    register_fixture();
    set_entry_hook(boot);

    vireomodern::gfx_callbacks_t gfx;
    gfx.update_gfx = launcher;
    vireomodern::events::callbacks_t events;
    events.vi_callback = [] {
        int64_t unset = -1;
        first_vi_us.compare_exchange_strong(unset, micros_since(process_start));
    };
    vireomodern::error_handling::callbacks_t errors;
    errors.message_box = [](const char* text) { std::printf("[ERROR] %s\n", text); };

    tavrin::detail::set_shutdown_observer([](const char* step) {
        std::printf("runtime_smoke: shutdown step \"%s\" at %.3f ms after the quit\n", step,
                    static_cast<double>(micros_since(quit_at)) / 1000.0);
    });
    const int64_t setup_us = micros_since(process_start);
    const bool started = tavrin::start(
        tavrin::Version{0, 1, 0, "-smoke"}, nullptr, tavrin::rsp::callbacks_t{},
        vireomodern::testing::fake_renderer_callbacks(), vireomodern::audio::SdlAudioOutput::callbacks(),
        vireomodern::testing::fake_input_callbacks(), gfx, events, errors,
        vireomodern::threads::callbacks_t{});
    const int64_t quit_to_return_us = micros_since(quit_at);

    // Closing the device ends SDL's writer: the "disk" file then holds everything played.
    vireomodern::audio::SdlAudioOutput::instance().close();
    size_t loud_samples = 0;
    if (std::FILE* played = std::fopen(std::getenv("SDL_DISKAUDIOFILE"), "rb")) {
        float samples[1024];
        size_t n;
        while ((n = std::fread(samples, sizeof(float), 1024, played)) > 0) {
            for (size_t i = 0; i < n; ++i)
                loud_samples += std::fabs(samples[i]) > 0.05f ? 1 : 0;
        }
        std::fclose(played);
    }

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
    check(retraces_received.load() == game_ticks, "the game thread received one retrace message per VI tick");
    check(o.thread_start_callbacks.load() == 2,
          "the game's thread-start callback ran for both console threads");
    check(tavrin::get_game_status() == tavrin::GameStatus::Running, "a quit while running keeps Running");
    check(vireomodern::testing::RendererLog::get().count("shutdown") == 1, "the renderer was shut down");
    // A 440 Hz sine of amplitude 0.12 is above 0.05 for about 2/3 of its samples.
    check(loud_samples > tone_frames, "the tone reached the audio device");

    // Figures: the runtime's own part (from the call of start), then the whole process.
    std::printf("runtime_smoke: start to first VI tick %.3f ms (%.2f VI periods), quit to return of start "
                "%.3f ms (%.2f VI periods)\n",
                static_cast<double>(first_vi_us.load() - setup_us) / 1000.0,
                static_cast<double>(first_vi_us.load() - setup_us) * 60.0 / 1e6,
                static_cast<double>(quit_to_return_us) / 1000.0,
                static_cast<double>(quit_to_return_us) * 60.0 / 1e6);
    std::printf("runtime_smoke: process start to first VI tick %.3f ms\n",
                static_cast<double>(first_vi_us.load()) / 1000.0);
    std::printf("runtime_smoke: host set-up before start %.3f ms; main ends after %.3f ms\n",
                static_cast<double>(setup_us) / 1000.0,
                static_cast<double>(micros_since(process_start)) / 1000.0);
    if (own_folder) {
        std::error_code ec;
        fs::remove_all(app_folder, ec);
    }
    std::printf("runtime_smoke: %s\n", failures.load() == 0 ? "ok" : "FAILED");
    std::fflush(stdout);
    return failures.load() == 0 ? 0 : 1;
}
