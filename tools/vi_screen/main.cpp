// lumo_vi_demo: what the game leaves in RDRAM, shown through the path the program uses at every
// video tick. The demo sets up the renderer application with its own 1280x720 window, writes a
// 320x240 bar pattern at RDRAM 0x100000, sets the video-interface register cells to show it, and
// calls Lumo::Application::updateScreen 60 times a second. No display list ever runs: the frame
// comes from the RDRAM image through the present thread's fallback source.
//
//   lumo_vi_demo [--pattern bars] [--depth 16|32] [--filter nearest|linear|scaling]
//                [--seconds N] [--screenshot FILE]
//
// --screenshot captures the X root window while the window is up ("import" from ImageMagick)
// and the demo prints where its window is ("window at X,Y"). The bar colours are printed as
// "bar N RRGGBB" (8 bits per channel, as the GPU widens them).
#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/present_queue.h"
#include "Lumo/state.h"

namespace {

struct Options {
    double seconds = 8.0;
    uint32_t depth = 16;
    std::string filter = "scaling";
    std::string screenshot;
};

int usage(const char* program) {
    fprintf(stderr,
            "usage: %s [--pattern bars] [--depth 16|32] [--filter nearest|linear|scaling] [--seconds N] "
            "[--screenshot FILE]\n",
            program);
    return 2;
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--pattern" && hasValue) {
            if (std::string(argv[++i]) != "bars") return false;
        } else if (arg == "--depth" && hasValue) {
            options.depth = uint32_t(atoi(argv[++i]));
            if (options.depth != 16 && options.depth != 32) return false;
        } else if (arg == "--filter" && hasValue) {
            options.filter = argv[++i];
            if (options.filter != "nearest" && options.filter != "linear" && options.filter != "scaling") {
                return false;
            }
        } else if (arg == "--seconds" && hasValue) {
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

// Eight bars of 40 pixels, colours in 5-bit channels (red, green, blue).
constexpr uint8_t Bars[8][3] = {{31, 31, 31}, {31, 31, 0}, {0, 31, 31}, {0, 31, 0},
                                {31, 0, 31},  {31, 0, 0},  {0, 0, 31},  {20, 10, 5}};

uint8_t widen(uint8_t v5) {
    return uint8_t((v5 << 3) | (v5 >> 2));
}

constexpr uint32_t PatternAddress = 0x100000;
constexpr uint32_t Width = 320;
constexpr uint32_t Height = 240;

// Console memory holds 32-bit words in host order: a halfword at console address A lies at host
// offset A XOR 2.
void writePattern(std::vector<uint8_t>& rdram, uint32_t depth) {
    for (uint32_t y = 0; y < Height; ++y) {
        for (uint32_t x = 0; x < Width; ++x) {
            const uint8_t* c = Bars[x / 40];
            if (depth == 16) {
                const uint16_t pixel = uint16_t((c[0] << 11) | (c[1] << 6) | (c[2] << 1) | 1);
                const uint32_t a = PatternAddress + (y * Width + x) * 2;
                std::memcpy(&rdram[a ^ 2], &pixel, 2);
            } else {
                const uint32_t pixel = (uint32_t(widen(c[0])) << 24) | (uint32_t(widen(c[1])) << 16) |
                                       (uint32_t(widen(c[2])) << 8) | 0xFF;
                const uint32_t a = PatternAddress + (y * Width + x) * 4;
                std::memcpy(&rdram[a], &pixel, 4);
            }
        }
    }
}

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
    writePattern(placeholders.rdram, options.depth);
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
    // The video interface: 320 pixels wide, origin one line into the framebuffer.
    *core.VI_STATUS_REG = options.depth == 16 ? 0x2 : 0x3;
    *core.VI_ORIGIN_REG = PatternAddress + (options.depth == 16 ? 640 : 1280);
    *core.VI_WIDTH_REG = Width;
    *core.VI_H_START_REG = 0x006C02EC;
    *core.VI_V_START_REG = 0x002501FF;
    *core.VI_X_SCALE_REG = 0x200;
    *core.VI_Y_SCALE_REG = 0x400;

    for (int i = 0; i < 8; ++i) {
        printf("bar %d %02X%02X%02X\n", i, widen(Bars[i][0]), widen(Bars[i][1]), widen(Bars[i][2]));
    }

    Lumo::ApplicationConfiguration configuration;
    configuration.useConfigurationFile = false;
    int status = 0;
    {
        Lumo::Application app(core, configuration);
        app.userConfig.displayBuffering = 1;
        app.userConfig.filtering = options.filter == "nearest" ? Lumo::UserConfiguration::Filtering::Nearest
                                   : options.filter == "linear"
                                       ? Lumo::UserConfiguration::Filtering::Linear
                                       : Lumo::UserConfiguration::Filtering::AntiAliasedPixelScaling;
        if (app.setup() != Lumo::SetupResult::Success) {
            fprintf(stderr, "Set-up failed.\n");
            return 1;
        }
        int windowX = 0, windowY = 0;
        SDL_GetWindowPosition(app.appWindow->window, &windowX, &windowY);
        printf("window at %d,%d\n", windowX, windowY);
        const auto period = std::chrono::nanoseconds(1000000000 / 60);
        const auto start = std::chrono::steady_clock::now();
        const uint64_t ticks = uint64_t(options.seconds * 60.0);
        bool quit = false;
        for (uint64_t tick = 0; tick < ticks && !quit; ++tick) {
            SDL_Event event;
            while (SDL_PollEvent(&event)) {
                if (event.type == SDL_QUIT) quit = true;
            }
            app.updateScreen();
            std::this_thread::sleep_until(start + period * (tick + 1));
        }
        app.presentQueue->waitForPresentId(app.state->presentCounter);
        printf("ticks %llu, requests %llu, frames drawn %llu\n", (unsigned long long)ticks,
               (unsigned long long)app.state->screenUpdateRequests,
               (unsigned long long)app.presentQueue->framesDrawn());
        fflush(stdout);
        if (app.presentQueue->framesDrawn() == 0) {
            fprintf(stderr, "Nothing was drawn.\n");
            status = 1;
        }
        if (status == 0 && !options.screenshot.empty()) {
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
    SDL_Quit();
    return status;
}
