// Natives that wait: the game's idle and wait loops, its frame pacing and a start-up
// delay. They give the processor to the runtime's message delivery and to other console
// threads, and park for good once the program quits.
#include <chrono>
#include <thread>

#include "pellvane/glue.hpp"
#include "tavrin/runtime.hpp"
#include "tavrinui/ui_callbacks.hpp"
#include "vireomodern/mesgqueue.hpp"
#include "vireomodern/threads.hpp"

extern "C" void pellvane_hang(uint8_t*, tavrin_context*) {
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(3600));
}

extern "C" void pellvane_yield(uint8_t* rdram, tavrin_context* ctx) {
    if (tavrin::is_quit_requested()) pellvane_hang(rdram, ctx);
    vireomodern::wait_for_external_message_timed(rdram, 1);
    if (tavrin::is_quit_requested()) pellvane_hang(rdram, ctx);
    vireomodern::check_preemption(rdram);
}

extern "C" void pellvane_busy_wait_1500ms(uint8_t* rdram, tavrin_context* ctx) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end)
        pellvane_yield(rdram, ctx);
}

extern "C" void pellvane_wait_for_frame(uint8_t* rdram, tavrin_context* ctx) {
    pellvane::pace_frame(
        rdram, pellvane::get_frame_refreshes(),
        [](uint8_t* memory, void* context) { pellvane_yield(memory, static_cast<tavrin_context*>(context)); },
        ctx);
    pellvane::apply_scene_settings();
    // Once per game frame, on a game thread with a guest stack: mod callbacks of UI
    // events queued since the last frame.
    tavrinui::run_ui_callbacks(rdram, ctx);
}
