// STAND-IN until the event pump and the controller answers land: the pump only quits
// when the window closes, every controller reads as held still with no button pressed,
// and rumble requests are kept but drive no motor.
#include <array>
#include <atomic>

#include <SDL.h>

#include "pump.hpp"
#include "tavrin/runtime.hpp"
#include "tavrininput/players.hpp"
#include "tavrininput/tavrininput.hpp"

namespace tavrininput {
namespace {
std::array<std::atomic<bool>, 4> rumble_requests{};
} // namespace

void handle_events() {
    SDL_Event event;
    while (!tavrin::is_quit_requested() && SDL_PollEvent(&event)) {
        const bool closing = event.type == SDL_QUIT ||
                             (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
        if (closing) tavrin::quit();
        handle_player_assignment_event(event);
    }
}

// STAND-IN: the pump keeps no controller map yet; SDL's own lookup finds open controllers.
SDL_GameController* get_controller_by_instance_id(SDL_JoystickID instance_id) {
    return SDL_GameControllerFromInstanceID(instance_id);
}

// STAND-IN: the pump remembers no controllers yet, so none can be pending.
void assign_pending_controller_profiles() {}

void poll_input() {}

bool get_input(int, uint16_t* buttons, float* x, float* y) {
    *buttons = 0;
    *x = 0.0f;
    *y = 0.0f;
    return true;
}

void set_rumble(int port, bool on) {
    if (port >= 0 && static_cast<size_t>(port) < rumble_requests.size()) rumble_requests[port].store(on);
}

bool get_rumble_request(int port) {
    return port >= 0 && static_cast<size_t>(port) < rumble_requests.size() && rumble_requests[port].load();
}

void update_rumble() {}

} // namespace tavrininput
