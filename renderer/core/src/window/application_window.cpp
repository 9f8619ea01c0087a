/*
 * Creates or takes over the SDL window, keeps its full-screen state, position and display refresh
 * rate, and routes SDL events to a listener. Every SDL call goes through a table of function
 * pointers, so another table can replace the real library. One of the two setups comes first,
 * because the later methods work on the window and listener it stores. The event filter goes in
 * separately, once a window is known and if the listener asks for it.
 */
#include "Lumo/application_window.h"

#include <cstdio>

namespace Lumo {

const ApplicationWindow::SdlFunctions& ApplicationWindow::defaultSdlFunctions() {
    // Filled by position, so the entries must keep the order of the struct's members.
    static const SdlFunctions functions = {
        SDL_VideoInit,
        SDL_GetError,
        SDL_GetDesktopDisplayMode,
        SDL_CreateWindow,
        SDL_WasInit,
        SDL_GetWindowFromID,
        SDL_SetWindowFullscreen,
        SDL_GetWindowDisplayIndex,
        SDL_GetCurrentDisplayMode,
        SDL_GetWindowPosition,
        SDL_GetEventFilter,
        SDL_SetEventFilter,
    };
    return functions;
}

ApplicationWindow::ApplicationWindow(const SdlFunctions& sdl) : sdl_(sdl) {}

void ApplicationWindow::adoptEventWindow() {
    if (listener != nullptr && listener->usesWindowEventFilter() && sdlWindow == nullptr &&
        sdl_.wasInit(SDL_INIT_VIDEO) != 0) {
        // SDL numbers windows from 1, so this finds the first one created in the process. Only
        // sdlWindow takes it; window stays as setup left it.
        sdlWindow = sdl_.getWindowFromID(1);
    }
}

void ApplicationWindow::setup(SDL_Window* window, Listener* listener) {
    this->window = window;
    this->sdlWindow = window;
    this->listener = listener;
    adoptEventWindow();
}

void ApplicationWindow::setup(const std::string& windowTitle, Listener* listener) {
    if (sdl_.videoInit(nullptr) != 0) {
        fprintf(stdout, "Failed to init SDL2 video: %s\n", sdl_.getError());
        return;
    }
    SDL_DisplayMode desktopMode = {};
    if (sdl_.getDesktopDisplayMode(0, &desktopMode) != 0) {
        fprintf(stdout, "Failed to get SDL2 desktop display mode: %s\n", sdl_.getError());
        return;
    }
    // Centres the window on display 0: a 1280-wide window on a 1920-wide desktop would get x =
    // (1920 - 1280) / 2 = 320.
    const int x = (desktopMode.w - OwnWindowWidth) / 2;
    const int y = (desktopMode.h - OwnWindowHeight) / 2;
    window = sdl_.createWindow(windowTitle.c_str(), x, y, OwnWindowWidth, OwnWindowHeight, OwnWindowFlags);
    if (window == nullptr) {
        fprintf(stdout, "Failed to create the SDL2 window: %s\n", sdl_.getError());
    }
    sdlWindow = window;
    this->listener = listener;
    adoptEventWindow();
}

void ApplicationWindow::setFullScreen(bool fullScreen) {
    if (fullScreen == this->fullScreen) {
        return;
    }
    // The desktop variant keeps the display's current mode instead of switching it; 0 returns to
    // windowed.
    sdl_.setWindowFullscreen(window, fullScreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    this->fullScreen = fullScreen;
}

void ApplicationWindow::detectRefreshRate() {
    const int displayIndex = sdl_.getWindowDisplayIndex(window);
    if (displayIndex < 0) {
        fprintf(stderr, "SDL_GetWindowDisplayIndex failed. Error: %s.\n", sdl_.getError());
        return;
    }
    SDL_DisplayMode displayMode = {};
    if (sdl_.getCurrentDisplayMode(displayIndex, &displayMode) != 0) {
        fprintf(stderr, "SDL_GetCurrentDisplayMode failed. Error: %s.\n", sdl_.getError());
        return;
    }
    // Stored only when both queries succeed, so a failure keeps the previous rate. Relaxed order
    // is enough while readers need just this number and no other data published with it.
    refreshRate.store(displayMode.refresh_rate, std::memory_order_relaxed);
}

int32_t ApplicationWindow::getRefreshRate() const {
    return refreshRate.load(std::memory_order_relaxed);
}

bool ApplicationWindow::detectWindowMoved() {
    // Preset so that the comparison has defined values even if SDL writes nothing.
    int x = UnknownPosition;
    int y = UnknownPosition;
    sdl_.getWindowPosition(window, &x, &y);
    if (x != lastWindowX || y != lastWindowY) {
        lastWindowX = x;
        lastWindowY = y;
        return true;
    }
    return false;
}

void ApplicationWindow::sdlCheckFilterInstallation() {
    // filterInstalled also prevents a second pass from saving our own filter as the previous one,
    // which would make sdlEventFilter call itself without end.
    if (listener == nullptr || !listener->usesWindowEventFilter() || filterInstalled ||
        sdlWindow == nullptr) {
        return;
    }
    if (!sdl_.getEventFilter(&previousEventFilter, &previousEventFilterUserdata)) {
        previousEventFilter = nullptr;
        previousEventFilterUserdata = nullptr;
    }
    // SDL keeps this raw pointer as userdata, so the object must stay at its address while the
    // filter is installed.
    sdl_.setEventFilter(&ApplicationWindow::sdlEventFilter, this);
    filterInstalled = true;
}

// The listener sees each event first. Returning 0 makes SDL drop an event the listener consumed;
// otherwise the earlier filter decides, and without one 1 keeps the event.
int SDLCALL ApplicationWindow::sdlEventFilter(void* userdata, SDL_Event* event) {
    auto* self = static_cast<ApplicationWindow*>(userdata);
    if (self->listener->windowEvent(event)) {
        return 0;
    }
    if (self->previousEventFilter != nullptr) {
        return self->previousEventFilter(self->previousEventFilterUserdata, event);
    }
    return 1;
}

} // namespace Lumo
