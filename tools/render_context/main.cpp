// Creates the renderer context through the program's factory on a thread of its own, sends
// a dummy workload and 60 screen updates, shuts it down and deletes it, while the main thread
// pumps window events. Exit status 0 when the context was valid and no renderer thread is
// left afterwards.
#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <stdlib.h>
#include <string>
#include <thread>

#include "tavrin/guest_memory.hpp"
#include "tavrin/paths.hpp"
#include "tavrinui/config.hpp"
#include "tavrinui/renderer.hpp"
#include "tavrinui/ui_state.hpp"

namespace {

// Threads of this process whose name starts with "Lumo".
int renderer_threads() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            if (name.rfind("Lumo", 0) == 0) count++;
        }
        closedir(dir);
    }
    return count;
}

} // namespace

int main() {
    // The UI comes up inside the renderer's set-up (run from the build folder for its assets).
    tavrinui::register_primary_font("InterVariable.ttf", "Inter Variable");
    // The graphics page the context reports to, with its files in a folder of its own.
    std::string settings_folder =
        (std::filesystem::temp_directory_path() / "renderer_context_smoke.XXXXXX").string();
    if (!mkdtemp(settings_folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    tavrin::set_config_path(settings_folder);
    tavrinui::config::create_graphics_tab("Graphics");
    tavrinui::config::finalize();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_Window* window =
        SDL_CreateWindow("Renderer context smoke", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                         SDL_WINDOW_VULKAN | SDL_WINDOW_SHOWN);
    if (!window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 1;
    }
    tavrin::GuestMemory memory;
    if (!memory) {
        std::fprintf(stderr, "Could not reserve guest memory\n");
        return 1;
    }

    std::atomic<bool> done{false};
    std::atomic<int> result{0};
    std::thread gfx([&] {
        auto context = tavrinui::renderer::create_render_context(memory.get(), window, 2, false);
        if (!context->valid()) {
            std::fprintf(stderr, "Renderer set-up failed: %u\n", uint32_t(context->get_setup_result()));
            result = 1;
        } else {
            context->send_dummy_workload(0x00100000);
            for (int i = 0; i < 60; i++)
                context->update_screen();
            std::printf("Display rate %u Hz, resolution scale %.1f\n", context->get_display_framerate(),
                        double(context->get_resolution_scale()));
            context->shutdown();
        }
        context.reset();
        done = true;
    });
    while (!done) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        SDL_Delay(5);
    }
    gfx.join();
    const int left = renderer_threads();
    if (left != 0) {
        std::fprintf(stderr, "%d renderer threads left\n", left);
        result = 1;
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    std::error_code ignored;
    std::filesystem::remove_all(settings_folder, ignored);
    return result;
}
