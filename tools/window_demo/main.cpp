// lumo_window_demo: a host-made SDL window adopted by the renderer's application window,
// cleared each frame to the next colour of a cycle and presented through the swap chain.
//
//   lumo_window_demo [--frames N] [--resize WxH] [--screenshot FILE] [--no-vsync] [--textures N]
//                    [--quit-after N]
//
// --quit-after posts a quit event (as closing the window does) after N frames; the demo then
// stops at the next frame and shuts down as after its last frame. --resize changes the window's size once,
// halfway through the run. --screenshot captures the X root window after the last frame ("import" from
// ImageMagick), for a pixel check: the swap chain's images cannot be copied from, so what was shown is read
// back through the X server. Exits 0 when every frame either presented or was skipped for a reason that heals
// (zero-sized window, out-of-date swap chain) and the swap chain ended at the window's size.
#include <volk.h>

// After the Vulkan headers, so that SDL uses their handle types.
#include <SDL.h>
#include <SDL_vulkan.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "window_presenter.h"

namespace {

struct Options {
    int frames = 120;
    int resizeWidth = 0;
    int resizeHeight = 0;
    std::string screenshot;
    bool vsync = true;
    uint32_t textures = 3;
    int quitAfter = 0;
};

// Colours whose 8-bit values survive a UNORM round trip exactly.
constexpr uint8_t ColourCycle[][3] = {
    {255, 0, 0},   {255, 128, 0}, {255, 255, 0}, {0, 255, 0},
    {0, 255, 255}, {0, 0, 255},   {128, 0, 255}, {255, 0, 255},
};
constexpr int ColourCount = sizeof(ColourCycle) / sizeof(ColourCycle[0]);

int usage(const char* program) {
    fprintf(stderr,
            "usage: %s [--frames N] [--resize WxH] [--screenshot FILE] [--no-vsync] [--textures N] "
            "[--quit-after N]\n",
            program);
    return 2;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--frames" && hasValue) {
            options.frames = atoi(argv[++i]);
            if (options.frames <= 0) {
                return false;
            }
        } else if (arg == "--resize" && hasValue) {
            if (sscanf(argv[++i], "%dx%d", &options.resizeWidth, &options.resizeHeight) != 2 ||
                options.resizeWidth <= 0 || options.resizeHeight <= 0) {
                return false;
            }
        } else if (arg == "--screenshot" && hasValue) {
            options.screenshot = argv[++i];
        } else if (arg == "--textures" && hasValue) {
            options.textures = static_cast<uint32_t>(atoi(argv[++i]));
        } else if (arg == "--quit-after" && hasValue) {
            options.quitAfter = atoi(argv[++i]);
            if (options.quitAfter <= 0) {
                return false;
            }
        } else if (arg == "--no-vsync") {
            options.vsync = false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        return usage(argv[0]);
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    // The host's window, as the runtime makes it on its main thread.
    SDL_Window* window =
        SDL_CreateWindow("Lumo window demo", 0, 0, 1280, 720,
                         SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
    if (window == nullptr) {
        fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }

    int status = 0;
    {
        lumo_demo::PresenterOptions presenterOptions;
        presenterOptions.textureCount = options.textures;
        presenterOptions.vsync = options.vsync;
        lumo_demo::WindowPresenter presenter(window, presenterOptions);
        if (!presenter.ready()) {
            status = 1;
        }

        int frame = 0;
        int lastColour = -1;
        bool quit = false;
        for (; status == 0 && frame < options.frames && !quit; frame++) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (event.type == SDL_QUIT) {
                    quit = true;
                }
            }
            if (quit) {
                break;
            }
            if (options.quitAfter > 0 && frame == options.quitAfter) {
                SDL_Event quitEvent = {};
                quitEvent.type = SDL_QUIT;
                SDL_PushEvent(&quitEvent);
                continue;
            }
            if (frame == options.frames / 2 && options.resizeWidth > 0) {
                SDL_SetWindowSize(window, options.resizeWidth, options.resizeHeight);
            }
            const int colour = frame % ColourCount;
            const varnel::RenderColor clear = {ColourCycle[colour][0] / 255.0f,
                                               ColourCycle[colour][1] / 255.0f,
                                               ColourCycle[colour][2] / 255.0f, 1.0f};
            if (!presenter.presentFrame(clear)) {
                fprintf(stderr, "Frame %d could not be presented.\n", frame);
                status = 1;
            }
            lastColour = colour;
        }

        // The swap chain must have followed the window.
        int width = 0;
        int height = 0;
        SDL_Vulkan_GetDrawableSize(window, &width, &height);
        varnel::RenderSwapChain* swapChain = presenter.swapChain();
        if (status == 0 && swapChain != nullptr &&
            (swapChain->getWidth() != static_cast<uint32_t>(width) ||
             swapChain->getHeight() != static_cast<uint32_t>(height))) {
            fprintf(stderr, "Swap chain is %ux%u, the window %dx%d.\n", swapChain->getWidth(),
                    swapChain->getHeight(), width, height);
            status = 1;
        }
        if (status == 0 && presenter.framesPresented() == 0) {
            fprintf(stderr, "Nothing was presented.\n");
            status = 1;
        }
        if (swapChain != nullptr) {
            printf("presented %u, skipped %u, swap-chain builds %u, size %ux%u, images %u, "
                   "vsync %d, refresh rate %d Hz, events seen %u\n",
                   presenter.framesPresented(), presenter.framesSkipped(), presenter.resizes(),
                   swapChain->getWidth(), swapChain->getHeight(), swapChain->getTextureCount(),
                   swapChain->isVsyncEnabled() ? 1 : 0, presenter.window().getRefreshRate(),
                   presenter.filteredEvents());
        }
        if (lastColour >= 0) {
            printf("last colour #%02X%02X%02X\n", ColourCycle[lastColour][0], ColourCycle[lastColour][1],
                   ColourCycle[lastColour][2]);
        }
        fflush(stdout);

        if (status == 0 && !options.screenshot.empty()) {
            // The X server may still show an older image while the driver's present queue drains
            // on a busy machine: give every swap-chain image the last colour before capturing.
            if (lastColour >= 0 && swapChain != nullptr) {
                const varnel::RenderColor last = {ColourCycle[lastColour][0] / 255.0f,
                                                  ColourCycle[lastColour][1] / 255.0f,
                                                  ColourCycle[lastColour][2] / 255.0f, 1.0f};
                for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
                    presenter.presentFrame(last);
                }
            }
            presenter.waitIdle();
            SDL_PumpEvents();
            SDL_Delay(500); // let the X server take the last image before another client reads it
            const char* display = getenv("DISPLAY");
            const std::string command = std::string("import -display '") +
                                        (display != nullptr ? display : ":0") + "' -window root '" +
                                        options.screenshot + "'";
            if (system(command.c_str()) != 0) {
                fprintf(stderr, "Screenshot failed: %s\n", command.c_str());
                status = 1;
            }
        }
    }

    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}
