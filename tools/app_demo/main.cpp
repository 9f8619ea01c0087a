// lumo_app_demo: the renderer application end to end in a window of its own. It builds the
// application from a core of placeholder cells and no window handle (so the application opens
// its 1280x720 "Lumo" window), runs its set-up, then posts present requests with an invisible
// video interface 60 times a second, as the frame state does, while its main thread pumps SDL
// events. A draw hook clears a 200x100 rectangle at (100, 100) to #FF8000 in every frame; the
// rest of each frame is the present's black.
//
//   lumo_app_demo [--seconds N] [--screenshot FILE]
//
// --screenshot captures the X root window while the window is still up ("import" from
// ImageMagick): the swap chain's images cannot be copied from, so what was shown is read back
// through the X server; the demo prints where its window is ("window at X,Y"). After `end` the demo lists the
// renderer threads still alive ("threads left: 0" when none is) and exits 0 when set-up succeeded, frames
// were presented and none is left.
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/present_queue.h"
#include "Lumo/timing.h"

namespace {

struct Options {
    double seconds = 6.0;
    std::string screenshot;
};

int usage(const char* program) {
    fprintf(stderr, "usage: %s [--seconds N] [--screenshot FILE]\n", program);
    return 2;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seconds" && hasValue) {
            options.seconds = atof(argv[++i]);
            if (!(options.seconds > 0.0)) return false;
        } else if (arg == "--screenshot" && hasValue) {
            options.screenshot = argv[++i];
        } else {
            return false;
        }
    }
    return true;
}

std::atomic<uint32_t> hookFrames{0};

void drawRectangle(varnel::RenderCommandList* list, varnel::RenderFramebuffer*) {
    const varnel::RenderRect rect{100, 100, 300, 200};
    list->clearColor(0, varnel::RenderColor{1.0f, 128.0f / 255.0f, 0.0f, 1.0f}, &rect, 1);
    hookFrames.fetch_add(1, std::memory_order_relaxed);
}

// The renderer's own threads still in this process.
std::vector<std::string> rendererThreads() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("Lumo", 0) == 0) names.push_back(name);
    }
    return names;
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

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) return usage(argv[0]);

    Placeholders placeholders;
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

    Lumo::setRenderHooks(nullptr, &drawRectangle, nullptr);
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
        int windowX = 0, windowY = 0;
        SDL_GetWindowPosition(app.appWindow->window, &windowX, &windowY);
        printf("window at %d,%d\n", windowX, windowY);
        Lumo::PresentQueue& presentQueue = *app.presentQueue;
        const auto period = std::chrono::nanoseconds(1000000000 / 60);
        const auto start = std::chrono::steady_clock::now();
        const uint64_t frames = uint64_t(options.seconds * 60.0);
        uint64_t presentId = 0;
        bool quit = false;
        for (uint64_t frame = 0; frame < frames && !quit; ++frame) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (event.type == SDL_QUIT) quit = true;
            }
            // The frame state's producer calls: fill the request at the write cursor, advance.
            Lumo::PresentRequest& request = presentQueue.writeRequest();
            request.vi = Lumo::VI{}; // status 0: nothing visible
            request.presentId = ++presentId;
            request.workloadId = 0;
            presentQueue.advanceCursor();
            std::this_thread::sleep_until(start + period * (frame + 1));
        }
        presentQueue.waitForPresentId(presentId);
        printf("requests %llu, presented id %llu, frames drawn %u\n", (unsigned long long)presentId,
               (unsigned long long)presentQueue.presentedId(), hookFrames.load());
        fflush(stdout);
        if (hookFrames.load() == 0) {
            fprintf(stderr, "Nothing was drawn.\n");
            status = 1;
        }

        if (status == 0 && !options.screenshot.empty()) {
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
        app.end();
        const std::vector<std::string> left = rendererThreads();
        printf("threads left: %zu\n", left.size());
        for (const std::string& name : left)
            printf("  %s\n", name.c_str());
        fflush(stdout);
        if (!left.empty()) status = 1;
    }
    SDL_Quit();
    return status;
}
