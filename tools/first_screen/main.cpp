// Time to the first screen: starts the program, watches its window on the X display and reports
// the time from the program's start (just before exec) to the first frame of the window that shows
// text, and to the window's first drawn (not uniform) frame.
//
//   pellvane_first_screen [--runs N] [--threshold T] [--save PREFIX] [--workdir DIR]
//                         [--end term|close] [--exit-wait SECONDS] PROGRAM [ARGS...]
//
// With each run it also prints the CPU time the program (all its threads) had used when the text
// frame was seen: a figure a busy machine does not inflate the way it does the wall time.
//
// A frame "shows text" when at least T pixel pairs side by side differ by more than a quarter of
// the luminance range (glyph edges; a cleared or gradient background has next to none). The
// window's content is read with XGetImage every 5 ms; the program is then ended: by SIGTERM
// (--end term, the default) or by the close request a window manager sends when the user closes
// the window (--end close: a WM_DELETE_WINDOW message to every window of the program), and killed
// if it has not ended --exit-wait seconds later (default 2). Each run's line gives the program's
// process id, the time it took to end and how it ended ("status N", "signal N" or "killed"). With
// --save the detected frame of each run is written as PREFIX<run>.png.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <stb_image_write.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int runs = 3;
    long threshold = 400;
    std::string save;
    std::string workdir;
    bool close = false;
    double exitWait = 2.0;
    std::vector<std::string> command;
};

bool parse(int argc, char** argv, Options& o) {
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--threshold" && i + 1 < argc) {
            o.threshold = std::atol(argv[++i]);
        } else if (a == "--save" && i + 1 < argc) {
            o.save = argv[++i];
        } else if (a == "--workdir" && i + 1 < argc) {
            o.workdir = argv[++i];
        } else if (a == "--end" && i + 1 < argc) {
            const std::string how = argv[++i];
            if (how != "term" && how != "close") return false;
            o.close = how == "close";
        } else if (a == "--exit-wait" && i + 1 < argc) {
            o.exitWait = std::max(0.0, std::atof(argv[++i]));
        } else {
            break;
        }
    }
    for (; i < argc; ++i)
        o.command.push_back(argv[i]);
    return !o.command.empty();
}

// The windows whose _NET_WM_PID is `pid`, searched from the root.
void windowsOf(Display* display, Window window, unsigned long pid, Atom pidAtom, std::vector<Window>& out) {
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        if (count == 1 && *reinterpret_cast<unsigned long*>(data) == pid) out.push_back(window);
        XFree(data);
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &n) == 0) return;
    for (unsigned int k = 0; k < n; ++k)
        windowsOf(display, children[k], pid, pidAtom, out);
    if (children != nullptr) XFree(children);
}

struct Frame {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

bool grab(Display* display, Window window, Frame& frame) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
        return false;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    frame.width = attributes.width;
    frame.height = attributes.height;
    frame.rgb.resize(size_t(frame.width) * size_t(frame.height) * 3);
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
        image->green_mask == 0xFF00 && image->blue_mask == 0xFF) {
        // The usual 24-bit visual: bytes B, G, R, x per pixel, read in place (XGetPixel per pixel
        // takes long enough to delay the detection noticeably).
        for (int y = 0; y < frame.height; ++y) {
            const auto* in =
                reinterpret_cast<const uint8_t*>(image->data) + size_t(y) * size_t(image->bytes_per_line);
            uint8_t* o = &frame.rgb[size_t(y) * size_t(frame.width) * 3];
            for (int x = 0; x < frame.width; ++x, in += 4, o += 3) {
                o[0] = in[2];
                o[1] = in[1];
                o[2] = in[0];
            }
        }
        XDestroyImage(image);
        return true;
    }
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            uint8_t* o = &frame.rgb[(size_t(y) * size_t(frame.width) + size_t(x)) * 3];
            o[0] = uint8_t((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
            o[1] = uint8_t((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
            o[2] = uint8_t((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
        }
    XDestroyImage(image);
    return true;
}

// Side-by-side pixel pairs whose luminance differs by more than 64, and whether any pixel differs
// from the first one.
long edges(const Frame& f, bool& uniform) {
    long count = 0;
    uniform = true;
    auto luma = [&](size_t i) {
        return (int(f.rgb[i]) * 3 + int(f.rgb[i + 1]) * 6 + int(f.rgb[i + 2])) / 10;
    };
    for (int y = 0; y < f.height; ++y) {
        const size_t row = size_t(y) * size_t(f.width) * 3;
        for (int x = 1; x < f.width; ++x) {
            const size_t i = row + size_t(x) * 3;
            if (std::abs(luma(i) - luma(i - 3)) > 64) ++count;
            if (uniform && std::memcmp(&f.rgb[i], &f.rgb[0], 3) != 0) uniform = false;
        }
    }
    return count;
}

// The CPU time the process has used so far, user and system, in ms (fields 14 and 15 of
// /proc/<pid>/stat, in clock ticks); -1 when it cannot be read.
double cpuMsOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return -1;
    char text[1024] = {};
    const size_t read = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[read] = '\0';
    const char* p = std::strrchr(text, ')'); // the command name may hold spaces
    unsigned long long user = 0, system = 0;
    if (p == nullptr ||
        std::sscanf(p + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user, &system) != 2)
        return -1;
    const long ticks = sysconf(_SC_CLK_TCK);
    return double(user + system) * 1000.0 / double(ticks > 0 ? ticks : 100);
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What a window manager sends when the user closes a window: a WM_PROTOCOLS client message
// carrying WM_DELETE_WINDOW.
void requestClose(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

std::string describeEnd(int status) {
    if (WIFEXITED(status)) return "status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status ?";
}

struct Result {
    double window = -1, drawn = -1, text = -1;
    double cpu = -1;    // the program's CPU time (all its threads) when the text frame was seen
    double ending = -1; // from the end request to the program's end
    pid_t pid = -1;
    std::string end = "killed";
};

Result runOnce(Display* display, const Options& o, int run) {
    Result r;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    r.pid = child;
    if (child == 0) {
        if (!o.workdir.empty() && chdir(o.workdir.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const std::string& a : o.command)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    Frame frame;
    std::vector<Window> windows;
    while (msSince(start) < 30000.0) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::fprintf(stderr, "run %d: the program ended before showing text\n", run);
            r.end = describeEnd(status);
            return r;
        }
        // The whole tree is searched until the program's window exists; then only it is read.
        if (windows.empty())
            windowsOf(display, DefaultRootWindow(display), static_cast<unsigned long>(child), pidAtom,
                      windows);
        bool grabbed = false;
        for (Window w : windows) {
            if (!grab(display, w, frame)) continue;
            grabbed = true;
            if (r.window < 0) r.window = msSince(start);
            bool uniform = true;
            const long e = edges(frame, uniform);
            if (!uniform && r.drawn < 0) r.drawn = msSince(start);
            if (e >= o.threshold) {
                r.text = msSince(start);
                r.cpu = cpuMsOf(child);
                break;
            }
        }
        if (r.text >= 0) break;
        if (!grabbed) windows.clear(); // not shown yet, or gone: search again
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (r.text >= 0 && !o.save.empty()) {
        const std::string path = o.save + std::to_string(run) + ".png";
        stbi_write_png(path.c_str(), frame.width, frame.height, 3, frame.rgb.data(), frame.width * 3);
    }
    if (o.close && r.text >= 0) {
        windows.clear(); // every window of the program gets the request
        windowsOf(display, DefaultRootWindow(display), static_cast<unsigned long>(child), pidAtom, windows);
        for (Window w : windows)
            requestClose(display, w);
    } else {
        kill(child, SIGTERM);
    }
    const Clock::time_point ending = Clock::now();
    while (msSince(ending) < o.exitWait * 1000.0) {
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            r.end = describeEnd(status);
            r.ending = msSince(ending);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr, "usage: pellvane_first_screen [--runs N] [--threshold T] [--save PREFIX] "
                             "[--workdir DIR] [--end term|close] [--exit-wait SECONDS] PROGRAM [ARGS...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "No X display (run under xvfb-run).\n");
        return 1;
    }
    std::vector<double> texts;
    for (int run = 1; run <= o.runs; ++run) {
        const Result r = runOnce(display, o, run);
        std::printf(
            "run %d: pid %d, window %.0f ms, first drawn frame %.0f ms, first frame with text %.0f ms "
            "(program CPU by then %.0f ms), ended after %.0f ms: %s\n",
            run, static_cast<int>(r.pid), r.window, r.drawn, r.text, r.cpu, r.ending, r.end.c_str());
        std::fflush(stdout);
        if (r.text >= 0) texts.push_back(r.text);
    }
    XCloseDisplay(display);
    if (texts.empty()) return 1;
    std::sort(texts.begin(), texts.end());
    std::printf("first frame with text: median %.0f ms, min %.0f ms, max %.0f ms over %zu runs\n",
                texts[texts.size() / 2], texts.front(), texts.back(), texts.size());
    return 0;
}
