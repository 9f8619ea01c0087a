// Opens the native file dialog from a thread other than the main thread, as the present
// thread does, and prints the answer: "ok <path>", one "ok <path>" line per file with
// --multiple, or "cancelled".
#include <cstdio>
#include <cstring>
#include <thread>

#include "tavrinui/tavrinui.hpp"

int main(int argc, char** argv) {
    const bool multiple = argc > 1 && std::strcmp(argv[1], "--multiple") == 0;
    if (!tavrinui::init_file_dialogs()) {
        std::fprintf(stderr, "file dialogs are not available (no display?)\n");
        return 2;
    }
    std::thread caller([&] {
        if (multiple) {
            tavrinui::open_file_dialog_multiple(
                [](bool success, const std::list<std::filesystem::path>& paths) {
                    if (!success) std::printf("cancelled\n");
                    for (const auto& path : paths)
                        std::printf("ok %s\n", path.c_str());
                });
        } else {
            tavrinui::open_file_dialog([](bool success, const std::filesystem::path& path) {
                if (success) {
                    std::printf("ok %s\n", path.c_str());
                } else {
                    std::printf("cancelled\n");
                }
            });
        }
        std::fflush(stdout);
    });
    caller.join();
    tavrinui::quit_file_dialogs();
    return 0;
}
