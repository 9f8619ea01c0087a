// ui_snapshot --demo <name> --out <file.png> [--size <width> <height>]: draws a demo page
// of the UI's widgets without a GPU and writes it as a PNG.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gallery.hpp"

namespace {

// Turns the command line into one PNG: main() parses the options, looks up the demo, builds its
// page in a Gallery, runs frames and writes the picture. Bad arguments end in usage() with exit
// code 2, a failed write gives 1 and success 0.
int usage() {
    std::fprintf(stderr,
                 "usage: ui_snapshot --demo <name> --out <file.png> [--size <width> <height>]\ndemos:");
    for (const tavrinui::gallery::Demo& demo : tavrinui::gallery::demos())
        std::fprintf(stderr, " %s", demo.name);
    std::fprintf(stderr, "\n");
    return 2;
}

// Accepts a whole decimal number from 1 to 8192 and leaves `out` alone otherwise: "48x" stops at
// the x and fails, and an overflowing number is clamped by strtol far above the limit.
bool read_size(const char* text, int& out) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 8192) return false;
    out = static_cast<int>(value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    std::string demo_name;
    std::string out;
    int width = 0;
    int height = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--demo") == 0 && i + 1 < argc) {
            demo_name = argv[++i];
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 2 < argc) {
            if (!read_size(argv[i + 1], width) || !read_size(argv[i + 2], height)) return usage();
            i += 2;
        } else {
            return usage();
        }
    }
    const tavrinui::gallery::Demo* demo = tavrinui::gallery::find_demo(demo_name);
    if (demo == nullptr || out.empty()) return usage();
    // Zero can only mean that --size was absent, as read_size() never yields it.
    if (width == 0) {
        width = demo->width;
        height = demo->height;
    }
    bool ok = false;
    {
        tavrinui::gallery::Gallery gallery(width, height);
        demo->build(gallery);
        // Has to precede write_png(), which draws the last frame recorded.
        gallery.run_frames(3);
        ok = gallery.write_png(out);
    }
    if (!ok) {
        std::fprintf(stderr, "ui_snapshot: could not write %s\n", out.c_str());
        return 1;
    }
    std::fprintf(stderr, "ui_snapshot: %s -> %s (%dx%d)\n", demo->name, out.c_str(), width, height);
    return 0;
}
