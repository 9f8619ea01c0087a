// ui_overlay_demo: the UI over presented frames on the device. It opens a 1280x720 window,
// hands it to the UI, registers the UI's hooks with the renderer and sets the renderer up
// with no display-list work: the present thread clears each frame and the draw hook draws
// the shown UI contexts over it. No game runs, so the launcher is shown; after a few frames
// the demo shows a context of its own with three boxes of known colours:
//   red #FF0000 at (100, 300) 200x100, green #00FF00 at (400, 300) 200x100,
//   blue #0000FF at (700, 300) 200x100 (window pixels).
//
//   ui_overlay_demo [--frames N] [--screenshot FILE]
//
// Assets are read from "assets" under the working directory (run it in the build folder).
// --screenshot captures the X root window while the window is up ("import" from ImageMagick)
// and the demo prints where its window is ("window at X,Y").
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/present_queue.h"
#include <RmlUi/Core.h>

#include "tavrinui/context.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

struct Options {
    int frames = 30;
    std::string screenshot;
};

int usage(const char* program) {
    fprintf(stderr, "usage: %s [--frames N] [--screenshot FILE]\n", program);
    return 2;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--frames" && has_value) {
            options.frames = atoi(argv[++i]);
            if (options.frames < 1) return false;
        } else if (arg == "--screenshot" && has_value) {
            options.screenshot = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

struct Placeholders {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(8 << 20);
    std::atomic<uint64_t> readable{8 << 20};
    uint8_t header[64] = {};
    uint8_t dmem[4096] = {};
    uint8_t imem[4096] = {};
    uint32_t cells[23] = {};
};

void check_interrupts() {}

// The demo's own context: three boxes over the launcher.
tavrinui::ContextId show_boxes() {
    const tavrinui::ContextId id = tavrinui::create_context();
    {
        std::lock_guard lock(tavrinui::ui_state_mutex);
        id.get_document()->SetInnerRML(
            "<div style=\"position: absolute; left: 100px; top: 300px; width: 200px; height: 100px; "
            "background-color: #FF0000;\"/>"
            "<div style=\"position: absolute; left: 400px; top: 300px; width: 200px; height: 100px; "
            "background-color: #00FF00;\"/>"
            "<div style=\"position: absolute; left: 700px; top: 300px; width: 200px; height: 100px; "
            "background-color: #0000FF;\"/>");
    }
    tavrinui::show_context(id);
    return id;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return usage(argv[0]);

    tavrinui::programconfig::set_program_name("Tavrin");
    tavrinui::programconfig::set_program_id("tavrin");
    tavrinui::register_primary_font("InterVariable.ttf", "Inter Variable");

    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window = SDL_CreateWindow("UI overlay demo", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          1280, 720, SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    if (window == nullptr) {
        fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 1;
    }
    tavrinui::set_program_window(window);
    tavrinui::register_hooks();

    Placeholders placeholders;
    Lumo::Application::Core core;
    core.window = window;
    core.header = placeholders.header;
    core.rdram = placeholders.rdram.data();
    core.dmem = placeholders.dmem;
    core.imem = placeholders.imem;
    uint32_t** cells = &core.MI_INTR_REG;
    for (int i = 0; i < 23; ++i)
        cells[i] = &placeholders.cells[i];
    core.checkInterrupts = &check_interrupts;
    core.rdramReadableSize = &placeholders.readable;

    Lumo::ApplicationConfiguration configuration;
    configuration.useConfigurationFile = false;
    int status = 0;
    {
        Lumo::Application app(core, configuration);
        app.userConfig.displayBuffering = 1;
        if (app.setup() != Lumo::SetupResult::Success) {
            fprintf(stderr, "Set-up failed.\n");
            return 1;
        }
        int window_x = 0, window_y = 0;
        SDL_GetWindowPosition(window, &window_x, &window_y);
        printf("window at %d,%d\n", window_x, window_y);
        fflush(stdout);

        Lumo::PresentQueue& present_queue = *app.presentQueue;
        const auto period = std::chrono::nanoseconds(1000000000 / 60);
        const auto start = std::chrono::steady_clock::now();
        uint64_t present_id = 0;
        bool quit = false;
        for (int frame = 0; frame < options.frames && !quit; ++frame) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (event.type == SDL_QUIT) quit = true;
            }
            if (frame == 5) show_boxes();
            Lumo::PresentRequest& request = present_queue.writeRequest();
            request.vi = Lumo::VI{};
            request.presentId = ++present_id;
            request.workloadId = 0;
            present_queue.advanceCursor();
            std::this_thread::sleep_until(start + period * (frame + 1));
        }
        present_queue.waitForPresentId(present_id);
        printf("frames presented %llu, launcher shown %d\n", (unsigned long long)present_queue.presentedId(),
               tavrinui::is_context_shown(tavrinui::launcher_context()) ? 1 : 0);
        fflush(stdout);

        if (!options.screenshot.empty()) {
            SDL_PumpEvents();
            SDL_Delay(500);
            const char* display = getenv("DISPLAY");
            const std::string command = std::string("import -display '") +
                                        (display != nullptr ? display : ":0") + "' -window root '" +
                                        options.screenshot + "'";
            if (system(command.c_str()) != 0) {
                fprintf(stderr, "Screenshot failed: %s\n", command.c_str());
                status = 1;
            }
        }
        app.end();
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return status;
}
