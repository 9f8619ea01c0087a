// The launcher in the real program, built to accept the synthetic image: with the image
// already stored in the application folder, the first Return starts the game at once (no file
// dialog), and the build without translated game code ends through its fatal path: its
// message box, its text on standard output, the quick-exit line and status 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "program_process.hpp"
#include "test_image.hpp"

#include "display_connection.hpp" // last: X11's macros clash with names above

namespace {

using namespace pellvane::testing;
using Clock = std::chrono::steady_clock;

const std::string program_name = "Tam Dorrick Jr.'s Pellvane: Tavriniled";

// The viewable top-level windows with this title, read straight from the X server: the
// message box sets its title only as UTF-8, which `xdotool search` does not match.
std::vector<unsigned long> named_windows(Display* display, const std::string& title = program_name) {
    std::vector<unsigned long> found;
    const Atom net_wm_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; i++) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) ||
                attributes.map_state != IsViewable)
                continue;
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, children[i], net_wm_name, 0, 1024, False, utf8, &type, &format,
                                   &items, &left, &data) == Success &&
                data != nullptr) {
                if (std::string(reinterpret_cast<char*>(data), items) == title) found.push_back(children[i]);
                XFree(data);
            }
        }
        if (children) XFree(children);
    }
    return found;
}

// True once the process has ended (a zombie not yet reaped, or gone).
bool ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    return close == std::string::npos || text.size() < close + 3 || text[close + 2] == 'Z';
}

// Polls `done` every 100 ms until it holds, `limit` has passed or the program has ended.
template <typename Done> bool wait_for(const Program& program, std::chrono::seconds limit, Done done) {
    const auto give_up = Clock::now() + limit;
    while (!done()) {
        if (ended(program.pid())) return done();
        if (Clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Ends the program and says what it printed.
std::string report(Program& program, const std::string& what) {
    const ProgramRun run = program.wait(std::chrono::seconds(0));
    return what + " (status " + std::to_string(run.status) + ")\nstdout:\n" + run.out + "\nstderr:\n" +
           run.err;
}

TEST(LauncherProgram, ReturnStartsTheStoredImageAndTheBuildWithoutGameCodeExplainsItself) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const fs::path folder = fresh_folder("launcher");
    fs::create_directories(folder / "app");
    {
        const std::vector<uint8_t> image = test_image::build().bytes; // big-endian: as the launcher stores it
        std::ofstream out(folder / "app" / "pellvane.vxa.us.1.0.z64", std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    const DisplayConnection display;
    ASSERT_NE(display.get(), nullptr) << "cannot open the display";
    Program program(folder, {"SDL_AUDIODRIVER=dummy", "APP_FOLDER_PATH=" + (folder / "app").string()});
    ASSERT_TRUE(program.started());

    // The main window is the program's first; the box comes later.
    unsigned long main_window = 0;
    if (!wait_for(program, std::chrono::seconds(120), [&] {
            const std::vector<unsigned long> shown = named_windows(display.get());
            if (!shown.empty()) main_window = shown.front();
            return main_window != 0;
        }))
        FAIL() << report(program, "no window");
    const std::string window = std::to_string(main_window);
    EXPECT_NE(command_output("xdotool getwindowgeometry " + window).find("Geometry: 1600x900"),
              std::string::npos);

    // The launcher is on screen once its background is presented beside the centred column.
    const std::string sample = "import -window " + window + " -crop 1x1+100+450 txt:- 2>/dev/null";
    if (!wait_for(program, std::chrono::seconds(120),
                  [&] { return command_output(sample).find("srgb(2,7,18)") != std::string::npos; }))
        FAIL() << report(program, "the launcher was never drawn");
    if (const char* png_dir = std::getenv("LUMO_TEST_PNG_DIR")) {
        command_output("import -window " + window + " " +
                       (fs::path(png_dir) / "launcher_program.png").string());
    }

    // One Return, and nothing else: the start option has the focus from the start.
    ASSERT_EQ(std::system(("xdotool key --window " + window + " Return").c_str()), 0);

    // The stand-in module's box: the other window with the program's name.
    std::string box;
    if (!wait_for(program, std::chrono::seconds(120), [&] {
            for (unsigned long id : named_windows(display.get()))
                if (id != main_window) box = std::to_string(id);
            return !box.empty();
        }))
        FAIL() << report(program, "no message box");
    EXPECT_TRUE(named_windows(display.get(), "Open File").empty()) << "a file dialog opened";
    if (const char* png_dir = std::getenv("LUMO_TEST_PNG_DIR")) {
        command_output("import -window " + box + " " +
                       (fs::path(png_dir) / "launcher_program_box.png").string());
    }

    // Return is the box's default button. The key can arrive before the box listens, so it is
    // sent again until the box is gone.
    const bool closed = wait_for(program, std::chrono::seconds(120), [&] {
        const std::vector<unsigned long> shown = named_windows(display.get());
        if (std::find(shown.begin(), shown.end(), std::stoul(box)) == shown.end()) return true;
        command_output("xdotool key --window " + box + " Return 2>/dev/null");
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        return false;
    });
    EXPECT_TRUE(closed) << "the message box did not close";

    const ProgramRun run = program.wait(std::chrono::seconds(120));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(
        run.out.find("[ERROR] This build of the program holds no translated game code, so it cannot start "
                     "the game. Build it again with the game module generated from your game image."),
        std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("Exiting with exit status '1'. Function pellvane_game_entrypoint"),
              std::string::npos)
        << run.err;
    fs::remove_all(folder);
}

} // namespace
