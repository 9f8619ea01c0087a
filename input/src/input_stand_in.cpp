#include <array>
#include <atomic>

#include <SDL.h>

#include "tavrin/runtime.hpp"
#include "tavrininput/tavrininput.hpp"

namespace tavrininput {
namespace {
std::atomic<bool> single_player{false};
std::array<std::atomic<bool>, 4> rumble_requests{};
} // namespace

void handle_events() {
    SDL_Event event;
    while (!tavrin::is_quit_requested() && SDL_PollEvent(&event)) {
        const bool closing = event.type == SDL_QUIT ||
                             (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
        if (closing) tavrin::quit();
    }
}

void set_single_player_mode(bool on) {
    single_player.store(on);
}

bool is_single_player_mode() {
    return single_player.load();
}

bool is_player_assigned(int, bool) {
    return false;
}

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
