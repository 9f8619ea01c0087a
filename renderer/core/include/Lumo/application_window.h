// The SDL window the renderer draws into.
//
// The host normally owns the window and hands its handle over (adoption); without a handle
// the wrapper makes a window of its own. The wrapper reports the refresh rate of the display
// the window is on, notices window moves, switches desktop full screen, and installs an SDL
// event filter through which its listener sees every event before the rest of the program.
// It never destroys the window and never removes the filter.
#pragma once

#include <SDL.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>

namespace Lumo {

class ApplicationWindow {
public:
    class Listener {
    public:
        // Whether the event filter should be installed at all.
        virtual bool usesWindowEventFilter() = 0;
        // Sees each SDL event first, on the thread that pushes events; true consumes it.
        virtual bool windowEvent(SDL_Event* event) = 0;
        virtual ~Listener() = default;
    };

    // The SDL calls the window makes. The default table calls SDL itself; tests substitute it.
    struct SdlFunctions {
        int (*videoInit)(const char* driverName);
        const char* (*getError)();
        int (*getDesktopDisplayMode)(int displayIndex, SDL_DisplayMode* mode);
        SDL_Window* (*createWindow)(const char* title, int x, int y, int w, int h, Uint32 flags);
        Uint32 (*wasInit)(Uint32 flags);
        SDL_Window* (*getWindowFromID)(Uint32 id);
        int (*setWindowFullscreen)(SDL_Window* window, Uint32 flags);
        int (*getWindowDisplayIndex)(SDL_Window* window);
        int (*getCurrentDisplayMode)(int displayIndex, SDL_DisplayMode* mode);
        void (*getWindowPosition)(SDL_Window* window, int* x, int* y);
        SDL_bool (*getEventFilter)(SDL_EventFilter* filter, void** userdata);
        void (*setEventFilter)(SDL_EventFilter filter, void* userdata);
    };
    static const SdlFunctions& defaultSdlFunctions();

    static constexpr int OwnWindowWidth = 1280;
    static constexpr int OwnWindowHeight = 720;
    static constexpr Uint32 OwnWindowFlags = SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE; // 0x10000020
    static constexpr int32_t UnknownPosition = INT32_MAX;

    SDL_Window* window = nullptr; // handed to the hardware interface; not owned
    Listener* listener = nullptr; // not owned
    std::atomic<int32_t> refreshRate{0};
    bool fullScreen = false;
    int32_t lastWindowX = UnknownPosition;
    int32_t lastWindowY = UnknownPosition;
    SDL_Window* sdlWindow = nullptr; // the window of the event filter (and the inspector)
    SDL_EventFilter previousEventFilter = nullptr;
    void* previousEventFilterUserdata = nullptr;
    bool filterInstalled = false;

    explicit ApplicationWindow(const SdlFunctions& sdl = defaultSdlFunctions());
    ApplicationWindow(const ApplicationWindow&) = delete;
    ApplicationWindow& operator=(const ApplicationWindow&) = delete;

    // Adopts the host's window.
    void setup(SDL_Window* window, Listener* listener);
    // Creates a 1280x720 resizable Vulkan window of its own, centred on display 0. On an SDL
    // failure prints the error to standard output and leaves the window null.
    void setup(const std::string& windowTitle, Listener* listener);
    // Desktop full screen on or off; asks SDL only when the value changes.
    void setFullScreen(bool fullScreen);
    // Re-reads the refresh rate of the window's display; a failure keeps the previous value.
    void detectRefreshRate();
    int32_t getRefreshRate() const;
    // True when the window's position differs from the one seen by the previous call.
    bool detectWindowMoved();
    // Installs the event filter once the listener wants it.
    void sdlCheckFilterInstallation();
    static int SDLCALL sdlEventFilter(void* userdata, SDL_Event* event);

private:
    void adoptEventWindow();

    SdlFunctions sdl_;
};

} // namespace Lumo
