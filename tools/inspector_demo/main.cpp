// lumo_inspector_demo: the renderer application with developer mode on, in its own 1280x720
// "Lumo" window, with the inspector over it (F1). The user directory is detected (under HOME), so
// the inspector's window layout is kept in its "lumo-imgui.ini".
//
//   lumo_inspector_demo [--seconds N] [--test-window] [--layout FILE] [--dialog open|save|folder]
//                       [--display-list FILE]
//
// A graphics thread stands in for the game's: 60 times a second it runs a display list from
// synthetic RDRAM through processDisplayLists (a built-in one-command list, or the raw bytes of
// --display-list), builds the inspector's frame and posts a present request. Until the frame path
// shows display lists, the frame under the inspector is a fixed picture drawn by the present
// hook: #204060 with an orange 240x120 rectangle at (960, 520) and a green one 160x80 at
// (80, 600). The main thread pumps SDL events; a mouse click that no ImGui window takes prints
// "click X Y"; Escape or closing the window quits.
//
// --test-window: the window "Inspector test" of inspector_test_window.h (a counter button,
// "counter N" printed on each click; a sine plot; a translation gizmo). --layout FILE: every frame, the
// rectangles of the inspector's windows and named items as lines "name x y w h" (see Lumo/layout_recorder.h),
// replaced at once. --dialog: one file dialog (open and save with the filter "Image Files" / "dds,png") asked
// from the graphics thread; the chosen path (empty when cancelled) is the last line printed, and the demo
// ends.
#include <SDL.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/file_dialog.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/present_queue.h"
#include "Lumo/state.h"
#include "inspector_test_window.h"

namespace {

namespace Layout = Lumo::LayoutRecorder;

struct Options {
    double seconds = 0.0; // 0: until quit
    bool testWindow = false;
    std::string layout;
    std::string dialog;
    std::string displayList;
};

int usage(const char* program) {
    fprintf(stderr,
            "usage: %s [--seconds N] [--test-window] [--layout FILE] [--dialog open|save|folder] "
            "[--display-list FILE]\n",
            program);
    return 2;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue) {
            options.seconds = atof(argv[++i]);
            if (!(options.seconds > 0.0)) return false;
        } else if (arg == "--test-window") {
            options.testWindow = true;
        } else if (arg == "--layout" && hasValue) {
            options.layout = argv[++i];
        } else if (arg == "--dialog" && hasValue) {
            options.dialog = argv[++i];
            if (options.dialog != "open" && options.dialog != "save" && options.dialog != "folder")
                return false;
        } else if (arg == "--display-list" && hasValue) {
            options.displayList = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

// The picture under the inspector, drawn into every present.
void drawFrame(varnel::RenderCommandList* list, varnel::RenderFramebuffer*) {
    list->clearColor(0, varnel::RenderColor{0x20 / 255.0f, 0x40 / 255.0f, 0x60 / 255.0f, 1.0f});
    const varnel::RenderRect orange{960, 520, 1200, 640};
    list->clearColor(0, varnel::RenderColor{1.0f, 128.0f / 255.0f, 0.0f, 1.0f}, &orange, 1);
    const varnel::RenderRect green{80, 600, 240, 680};
    list->clearColor(0, varnel::RenderColor{0.0f, 192.0f / 255.0f, 64.0f / 255.0f, 1.0f}, &green, 1);
}

// The host's memory and register cells.
struct Placeholders {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(8 << 20);
    std::atomic<uint64_t> readable{8 << 20};
    uint8_t header[64] = {};
    uint8_t dmem[4096] = {};
    uint8_t imem[4096] = {};
    uint32_t cells[23] = {};
};

void checkInterrupts() {}

constexpr uint32_t DisplayListAddress = 0x100000;

std::filesystem::path askDialog(const std::string& kind) {
    const std::vector<Lumo::FileFilter> filters = {{"Image Files", "dds,png"}};
    if (kind == "open") return Lumo::FileDialog::openFile(filters);
    if (kind == "save") return Lumo::FileDialog::saveFile(filters);
    return Lumo::FileDialog::pickFolder();
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return usage(argv[0]);

    Placeholders placeholders;
    // One end-of-list command unless a display list is given.
    std::vector<uint8_t> displayList = {0xDF, 0, 0, 0, 0, 0, 0, 0};
    if (!options.displayList.empty()) {
        std::ifstream stream(options.displayList, std::ios::binary);
        displayList.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
        if (!stream.good() && !stream.eof()) {
            fprintf(stderr, "Cannot read %s.\n", options.displayList.c_str());
            return 1;
        }
        if (displayList.empty() || displayList.size() > placeholders.rdram.size() - DisplayListAddress) {
            fprintf(stderr, "%s is empty or does not fit in RDRAM.\n", options.displayList.c_str());
            return 1;
        }
    }
    std::memcpy(placeholders.rdram.data() + DisplayListAddress, displayList.data(), displayList.size());

    Lumo::Application::Core core;
    core.header = placeholders.header;
    core.rdram = placeholders.rdram.data();
    core.dmem = placeholders.dmem;
    core.imem = placeholders.imem;
    uint32_t** cells = &core.MI_INTR_REG;
    for (int i = 0; i < 23; ++i)
        cells[i] = &placeholders.cells[i];
    core.checkInterrupts = &checkInterrupts;
    core.rdramReadableSize = &placeholders.readable;

    Lumo::setRenderHooks(nullptr, &drawFrame, nullptr);
    Lumo::ApplicationConfiguration configuration;
    configuration.detectUserDirectory = true;
    if (!options.layout.empty()) Layout::setEnabled(true);

    int status = 0;
    std::filesystem::path dialogResult;
    {
        Lumo::Application app(core, configuration);
        if (app.setup() != Lumo::SetupResult::Success || app.appWindow->window == nullptr) {
            fprintf(stderr, "Set-up failed.\n");
            return 1;
        }
        // Developer mode: F1 opens the inspector, and window events pass through the application.
        app.userConfig.developerMode = true;
        app.appWindow->sdlCheckFilterInstallation();
        int windowX = 0, windowY = 0;
        SDL_GetWindowPosition(app.appWindow->window, &windowX, &windowY);
        printf("window at %d,%d\n", windowX, windowY);
        printf("user directory %s\n", app.userDirectory.c_str());
        fflush(stdout);

        Lumo::InspectorTestWindow testWindow;
        if (options.testWindow) {
            app.state->inspectorWindows = [&testWindow](Lumo::State&) { testWindow.draw(); };
        }

        std::atomic<bool> quit{false};
        std::atomic<bool> dialogDone{false};
        std::atomic<uint64_t> lastPresentId{0};
        std::thread graphics([&] {
            Lumo::PresentQueue& presentQueue = *app.presentQueue;
            const auto period = std::chrono::nanoseconds(1000000000 / 60);
            const auto start = std::chrono::steady_clock::now();
            uint64_t presentId = 0;
            for (uint64_t frame = 0; !quit.load(); ++frame) {
                app.processDisplayLists(placeholders.rdram.data(), DisplayListAddress, 0, true);
                app.state->inspect();
                if (!options.layout.empty()) {
                    bool open = false;
                    {
                        std::lock_guard<std::recursive_mutex> lock(presentQueue.inspectorMutex());
                        open = presentQueue.inspector != nullptr;
                    }
                    if (!open) Layout::clear();
                    Layout::write(options.layout);
                }
                Lumo::PresentRequest& request = presentQueue.writeRequest();
                request.vi = Lumo::VI{};
                request.presentId = ++presentId;
                request.workloadId = 0;
                presentQueue.advanceCursor();
                lastPresentId.store(presentId);
                if (!options.dialog.empty() && frame == 30) {
                    // The application holds one start of the dialogs' thread; this one only asks.
                    if (!Lumo::FileDialog::init()) fprintf(stderr, "File dialogs are not available.\n");
                    dialogResult = askDialog(options.dialog);
                    Lumo::FileDialog::quit();
                    dialogDone.store(true);
                }
                std::this_thread::sleep_until(start + period * (frame + 1));
            }
        });

        const auto start = std::chrono::steady_clock::now();
        while (!quit.load()) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (event.type == SDL_QUIT) quit.store(true);
                if (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE)
                    quit.store(true);
                if (event.type == SDL_MOUSEBUTTONDOWN) {
                    printf("click %d %d\n", event.button.x, event.button.y);
                    fflush(stdout);
                }
            }
            if (dialogDone.load()) quit.store(true);
            if (options.seconds > 0.0 &&
                std::chrono::steady_clock::now() - start > std::chrono::duration<double>(options.seconds)) {
                quit.store(true);
            }
            SDL_Delay(5);
        }
        graphics.join();
        app.presentQueue->waitForPresentId(lastPresentId.load());
        app.end();
    }
    SDL_Quit();
    if (!options.dialog.empty()) {
        printf("%s\n", dialogResult.c_str());
        fflush(stdout);
    }
    return status;
}
