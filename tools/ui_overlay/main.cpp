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
// --debug-mode turns the debug-mode setting on (F8 toggles the debugger) and shows three
// buttons instead of the boxes; the demo prints "focus: <id>" whenever the focus moves and
// "ready" once the buttons are up. Input comes through the program's input pump.
// --game-started requests a game start with no game behind it: closing the window then asks
// through the quit prompt; the demo prints "prompt open: header R confirm R cancel R" (R =
// x,y,w,h) once it is laid out, "prompt closed" when it goes, and ends once a quit is
// requested.
// --screenshot captures the X root window while the window is up ("import" from ImageMagick)
// and the demo prints where its window is ("window at X,Y").
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/present_queue.h"
#include "tavrin/paths.hpp"
#include "tavrin/runtime.hpp"
#include "tavrininput/devices.hpp"
#include <RmlUi/Core.h>
#include <RmlUi/Debugger.h>

#include "tavrinui/config.hpp"
#include "tavrinui/context.hpp"
#include "tavrinui/menus.hpp"
#include "tavrinui/prompts.hpp"
#include "tavrinui/tavrinui.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

struct Options {
    int frames = 30;
    std::string screenshot;
    bool debug_mode = false;
    bool game_started = false;
};

int usage(const char* program) {
    fprintf(stderr, "usage: %s [--frames N] [--screenshot FILE] [--debug-mode] [--game-started]\n", program);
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
        } else if (arg == "--debug-mode") {
            options.debug_mode = true;
        } else if (arg == "--game-started") {
            options.game_started = true;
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

// With --debug-mode: a column of three focusable buttons (ids "button1" to "button3",
// 300x60 at x 100, y 200, 280 and 360), the first one focused when shown.
tavrinui::ContextId show_buttons() {
    const tavrinui::ContextId id = tavrinui::create_context();
    id.open();
    tavrinui::Element* column = id.create_element<tavrinui::Element>(id.get_root_element(), 0u, "div", false);
    column->set_attribute("style", "position: absolute; left: 100px; top: 200px; width: 300px;");
    column->set_as_navigation_container(tavrinui::NavigationType::Vertical);
    tavrinui::Element* first = nullptr;
    for (int i = 0; i < 3; ++i) {
        tavrinui::Element* button = id.create_element<tavrinui::Element>(column, 0u, "button", false);
        button->set_id("button" + std::to_string(i + 1));
        button->enable_focus();
        button->set_attribute(
            "style",
            "display: block; width: 300px; height: 60px; margin-bottom: 20px; background-color: #3050A0;");
        if (first == nullptr) first = button;
    }
    id.close();
    id.set_autofocus_element(first);
    tavrinui::show_context(id);
    return id;
}

// "x,y,w,h" of an element's border box in window pixels.
std::string rect_of(tavrinui::Element* element) {
    const Rml::Vector2f p = element->get_base()->GetAbsoluteOffset();
    const Rml::Vector2f size = element->get_base()->GetBox().GetSize();
    return std::to_string(int(p.x)) + "," + std::to_string(int(p.y)) + "," + std::to_string(int(size.x)) +
           "," + std::to_string(int(size.y));
}

// Once the prompt is open and laid out: its header's and two buttons' rectangles; "" before.
std::string prompt_rects() {
    if (!tavrinui::is_prompt_open()) return {};
    std::lock_guard lock(tavrinui::ui_state_mutex);
    tavrinui::Element* confirm = tavrinui::prompt_testing::confirm_button();
    if (confirm->get_base()->GetBox().GetSize().x <= 0) return {};
    return "header " + rect_of(tavrinui::prompt_testing::header()) + " confirm " + rect_of(confirm) +
           " cancel " + rect_of(tavrinui::prompt_testing::cancel_button());
}

// The id of the focused element of the UI ("" for none).
std::string focused_id() {
    std::lock_guard lock(tavrinui::ui_state_mutex);
    if (!tavrinui::ui_state) return {};
    Rml::Element* focused = tavrinui::ui_state->context->GetFocusElement();
    return focused == nullptr ? std::string() : focused->GetId();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return usage(argv[0]);

    tavrinui::programconfig::set_program_name("Tavrin");
    tavrinui::programconfig::set_program_id("tavrin");
    tavrinui::register_primary_font("InterVariable.ttf", "Inter Variable");
    tavrinui::config::create_general_tab({}, "General");
    // The settings files go to a scratch folder of this run.
    std::string scratch = (std::filesystem::temp_directory_path() / "ui-overlay-XXXXXX").string();
    if (mkdtemp(scratch.data()) != nullptr) tavrin::set_config_path(scratch);
    tavrinui::config::finalize();
    if (options.debug_mode) tavrinui::config::set_value("general", "debug_mode", true);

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
        std::string last_focus;
        bool last_debugger = false;
        bool prompt_reported = false;
        if (options.game_started) tavrin::start_game("demo", "");
        for (int frame = 0; frame < options.frames && !quit; ++frame) {
            // The program's input pump: events reach the UI through its queue.
            tavrininput::handle_events();
            quit = tavrin::is_quit_requested();
            if (frame == 5 && !options.game_started) {
                if (options.debug_mode) {
                    show_buttons();
                } else {
                    show_boxes();
                }
            }
            if (frame > 5) {
                const std::string focus = focused_id();
                if (focus != last_focus) {
                    printf("focus: %s\n", focus.c_str());
                    last_focus = focus;
                }
                const bool debugger = Rml::Debugger::IsVisible();
                if (debugger != last_debugger) {
                    std::string hovered;
                    {
                        std::lock_guard lock(tavrinui::ui_state_mutex);
                        Rml::Element* element = tavrinui::ui_state->context->GetHoverElement();
                        if (element != nullptr) hovered = element->GetId();
                    }
                    printf("debugger: %s, hovering %s\n", debugger ? "shown" : "hidden", hovered.c_str());
                    last_debugger = debugger;
                }
                if (options.game_started) {
                    const std::string rects = prompt_rects();
                    if (!rects.empty() && !prompt_reported) printf("prompt open: %s\n", rects.c_str());
                    if (rects.empty() && prompt_reported && !tavrinui::is_prompt_open())
                        printf("prompt closed\n");
                    if (!rects.empty()) prompt_reported = true;
                    if (!tavrinui::is_prompt_open()) prompt_reported = false;
                }
                if (frame == 10) printf("ready\n");
                fflush(stdout);
            }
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
