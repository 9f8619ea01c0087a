#pragma once
// The host record for graphics set-up and the event pump, the store of all host records,
// and the runtime's pre-initialisation on the "Game Start Thread".
#include <cstdint>
#include <string>

#include "vireomodern/audio.hpp"
#include "vireomodern/controllers.hpp"
#include "vireomodern/error_handling.hpp"
#include "vireomodern/events.hpp"
#include "vireomodern/renderer_context.hpp"
#include "vireomodern/rsp.hpp"
#include "vireomodern/threads.hpp"

struct SDL_Window;

namespace vireomodern {

// SDL set-up and the main thread's event pump. Every slot may be empty.
struct gfx_callbacks_t {
    using gfx_data_t = void*;
    using create_gfx_t = gfx_data_t();
    using create_window_t = SDL_Window*(gfx_data_t data);
    using update_gfx_t = void(gfx_data_t data);
    create_gfx_t* create_gfx = nullptr;       // main thread, before the window
    create_window_t* create_window = nullptr; // only when the host passed no window
    update_gfx_t* update_gfx = nullptr;       // one round of the event pump, every main-loop pass
};

// Stores copies of the runtime-internal RSP record and the host records, in this
// order; done by the runtime's start before any runtime thread exists.
void set_callbacks(const rsp::callbacks_t& rsp, const renderer::callbacks_t& renderer,
                   const audio_callbacks_t& audio, const input::callbacks_t& input,
                   const events::callbacks_t& events, const error_handling::callbacks_t& error_handling,
                   const threads::callbacks_t& threads);

// The runtime's pre-initialisation, run by the "Game Start Thread": marks the thread as
// one that runs console code, starts the service threads (Gfx, SP task, VI), the
// "Timer Thread", audio at 48000 Hz and the console-thread cleanup thread.
void preinit(uint8_t* rdram, SDL_Window* window);

} // namespace vireomodern
