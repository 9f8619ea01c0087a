// The runtime's start on the main thread, its event pump and the ordered shutdown.
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>
#include <semaphore>
#include <thread>

#include "console_link.hpp"
#include "runtime_internal.hpp"
#include "tavrin/diagnostics.hpp"
#include "tavrin/guest_memory.hpp"
#include "tavrin/heap.hpp"
#include "tavrin/mod_system.hpp"
#include "tavrin/runtime.hpp"
#include "tavrin/saves.hpp"
#include "tavrin/translated.h"

namespace tavrin {

// Raised by `quit`, and lowered again only by `reset_runtime_state`. The main loop polls it, so
// raising it is enough to end the pump within about one round.
std::atomic<uint8_t> quit_requested{0};

namespace {

// Posted once by `start` after its main loop; the Gfx thread waits for it before it
// shuts the renderer down, so the renderer ends only after the event pump stopped.
std::counting_semaphore<> shutdown_semaphore{0};

std::atomic<void (*)(const char*)> shutdown_observer{nullptr};

// The pointer is loaded once into a local, so an observer removed by another thread cannot turn
// null between the test and the call. The name is reported before its step begins; if shutdown
// hangs, the last name tells where.
void shutdown_step(const char* step) {
    if (auto* observe = shutdown_observer.load()) observe(step);
}

void game_start_thread_body(SDL_Window* window, uint8_t* rdram) {
    // The kernel keeps 15 characters of a name: "Game Start Thre".
    prctl(PR_SET_NAME, "Game Start Thread", 0, 0, 0);
    // Has to run on this thread, since it marks the calling thread as one that runs console code,
    // and before the first boot attempt, since it sets up the events, timer and audio.
    vireomodern::preinit(rdram, window);
    tavrin_context context;
    std::memset(&context, 0, sizeof(context));
    // False means that a boot failed and the launcher is back, so the next round waits for another
    // start request. True means that the entry routine ended or the program is quitting.
    while (!game_start_step(rdram, &context)) {
    }
}

vireomodern::events::runtime_hooks_t service_hooks() {
    vireomodern::events::runtime_hooks_t hooks = detail::time_base_hooks();
    hooks.quit_requested = [] { return is_quit_requested(); };
    hooks.game_started = [] { return is_game_started(); };
    hooks.wait_for_shutdown = [] { shutdown_semaphore.acquire(); };
    return hooks;
}

} // namespace

// Blocks the calling thread until a quit is requested. It returns false only when guest memory
// cannot be reserved, which happens before the Game Start Thread exists; a run in which no game
// was booted still returns true.
bool start(const Version& version, SDL_Window* window, const rsp::callbacks_t& rsp_callbacks,
           const vireomodern::renderer::callbacks_t& renderer_callbacks,
           const vireomodern::audio_callbacks_t& audio_callbacks,
           const vireomodern::input::callbacks_t& input_callbacks,
           const vireomodern::gfx_callbacks_t& gfx_callbacks,
           const vireomodern::events::callbacks_t& events_callbacks,
           const vireomodern::error_handling::callbacks_t& error_handling_callbacks,
           const vireomodern::threads::callbacks_t& threads_callbacks) {
    set_project_version(version);
    // Covers only the games registered by now; one added later has no valid mark until it is
    // checked or marked separately.
    check_stored_roms();

    rsp::set_callbacks(rsp_callbacks);
    vireomodern::set_callbacks(vireomodern::rsp::default_callbacks(), renderer_callbacks, audio_callbacks,
                               input_callbacks, events_callbacks, error_handling_callbacks,
                               threads_callbacks);
    // Both sets of hooks must be in place before the Game Start Thread is created, because its
    // `preinit` brings up the event and timer services.
    vireomodern::events::set_runtime_hooks(service_hooks());
    detail::install_scheduler_hooks();

    void* gfx_data = gfx_callbacks.create_gfx ? gfx_callbacks.create_gfx() : nullptr;
    tavrin::diagnostics::startup_mark("video initialised");
    // A window passed in by the caller is kept. Otherwise one is created from the graphics data,
    // so `create_gfx` has to come first.
    if (window == nullptr && gfx_callbacks.create_window) window = gfx_callbacks.create_window(gfx_data);
    tavrin::diagnostics::startup_mark("window created");

    // Bound once for the whole run: a table installed later by `set_mod_system` is not the one
    // asked to finish its saves at shutdown.
    const mod_system_callbacks_t& mods = mod_system();
    if (mods.init_paths != nullptr) mods.init_paths();
    if (mods.scan != nullptr) mods.scan();

    uint8_t* rdram = reserve_guest_memory();
    if (rdram == nullptr) {
        tavrin::diagnostics::message("Failed to allocate memory!");
        return false;
    }

    register_heap_exports();
    if (mods.register_exports != nullptr) mods.register_exports();

    tavrin::diagnostics::startup_mark("mods scanned, guest memory reserved");
    std::thread game_start_thread(game_start_thread_body, window, rdram);

    while (!is_quit_requested()) {
        detail::sleep_milliseconds(1);
        if (gfx_callbacks.update_gfx) gfx_callbacks.update_gfx(gfx_data);
    }

    shutdown_step("shutdown semaphore");
    // Must come before the event threads are joined: the Gfx thread waits for this permit, and
    // joining it first would never return.
    shutdown_semaphore.release();
    shutdown_step("Game Start Thread");
    game_start_thread.join();
    shutdown_step("event threads");
    vireomodern::events::join_event_threads();
    shutdown_step("cleanup thread");
    detail::join_thread_cleanup();
    shutdown_step("save writer");
    // Comes after the game start and event threads have ended, so the writer's last round also
    // stores the changes they made.
    join_save_writer();
    shutdown_step("mod settings");
    if (mods.finish_saves != nullptr) mods.finish_saves();
    // Console threads of a game that ran stay parked until the process ends, and one may
    // still be inside translated code between console calls: their memory stays mapped
    // and goes with the process.
    if (!detail::game_was_booted()) {
        shutdown_step("unmap");
        if (!release_guest_memory(rdram)) {
            std::printf("Failed to free rdram\n");
            std::fflush(stdout);
        }
    }
    return true;
}

namespace detail {

void reset_runtime_state() {
    quit_requested.store(0);
    reset_game_state();
    // Drops permits left from an earlier run; a leftover one would let the next Gfx thread shut
    // the renderer down while the event pump still runs.
    while (shutdown_semaphore.try_acquire()) {
    }
}

void set_shutdown_observer(void (*observer)(const char* step)) {
    shutdown_observer.store(observer);
}

} // namespace detail

} // namespace tavrin

namespace vireomodern {

void set_callbacks(const rsp::callbacks_t& rsp, const renderer::callbacks_t& renderer,
                   const audio_callbacks_t& audio, const input::callbacks_t& input,
                   const events::callbacks_t& events, const error_handling::callbacks_t& error_handling,
                   const threads::callbacks_t& threads) {
    // A parameter with the same name does not hide the namespace, as the name before `::` is
    // looked up only among namespaces and types.
    rsp::set_callbacks(rsp);
    renderer::set_callbacks(renderer);
    set_audio_callbacks(audio);
    input::set_callbacks(input);
    events::set_callbacks(events);
    error_handling::set_callbacks(error_handling);
    tavrin::detail::set_thread_callbacks(threads);
}

} // namespace vireomodern
