// The program in a real window: the titled 1600 x 900 window opens with the launcher drawn
// in it, and closing it (or SIGTERM) ends the program normally with its settings and mod folders
// in place.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "program_process.hpp"

#include "display_connection.hpp" // last: X11's macros clash with names above

namespace {

using namespace pellvane::testing;

// The program's window (bounded wait), or an empty string.
std::string program_window(const Program& program) {
    const std::string search = "xdotool search --all --onlyvisible --pid " + std::to_string(program.pid()) +
                               " --name \"Tam Dorrick Jr.'s Pellvane: Tavriniled\" 2>/dev/null";
    std::string window;
    for (int attempt = 0; attempt < 600 && window.empty(); attempt++) {
        window = command_output(search);
        if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return window.substr(0, window.find('\n'));
}

// Whether the launcher's background shows at the window's left side (bounded wait): the UI has
// drawn its first frames over the renderer's.
bool launcher_drawn(const std::string& window, std::string& pixel) {
    const std::string sample = "import -window " + window + " -crop 1x1+100+450 txt:- 2>/dev/null";
    for (int attempt = 0; attempt < 60; attempt++) {
        pixel = command_output(sample);
        if (pixel.find("srgb(2,7,18)") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(ProgramWindow, OpensTheTitledWindowAndQuitsWhenItIsClosed) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const DisplayConnection display;
    ASSERT_NE(display.get(), nullptr) << "no display";
    const fs::path folder = fresh_folder("window");
    Program program(folder, {"SDL_AUDIODRIVER=dummy", "APP_FOLDER_PATH=" + (folder / "app").string()});
    ASSERT_TRUE(program.started());

    const std::string window = program_window(program);
    ASSERT_FALSE(window.empty()) << "no window";
    const std::string geometry = command_output("xdotool getwindowgeometry " + window);
    EXPECT_NE(geometry.find("Geometry: 1600x900"), std::string::npos) << geometry;
    EXPECT_EQ(command_output("xdotool getwindowname " + window), "Tam Dorrick Jr.'s Pellvane: Tavriniled\n");

    // The launcher comes up drawn by the UI over the renderer's frame: its background fills
    // the window's left side, beside the centred title and options, once the first frames are
    // presented (bounded wait).
    std::string pixel;
    EXPECT_TRUE(launcher_drawn(window, pixel)) << pixel;
    if (const char* png_dir = std::getenv("LUMO_TEST_PNG_DIR")) {
        command_output("import -window " + window + " " +
                       (fs::path(png_dir) / "program_launcher.png").string());
    }

    ASSERT_EQ(std::system((std::string(PELLVANE_CLOSE_WINDOW) + " " + window).c_str()), 0);
    const ProgramRun run = program.wait(std::chrono::seconds(120));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("SDL Video Driver: x11\n"), std::string::npos) << run.out;
    for (const char* name : {"general.json", "graphics.json", "sound.json"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / "app" / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(folder / "app" / "mods"));
    EXPECT_TRUE(fs::is_directory(folder / "app" / "mod_config"));
    fs::remove_all(folder);
}

TEST(ProgramWindow, ADamagedControlsFileDoesNotStopStartUp) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const DisplayConnection display;
    ASSERT_NE(display.get(), nullptr) << "no display";
    const fs::path folder = fresh_folder("window-controls");
    fs::create_directories(folder / "app");
    // Parses, but holds a number where a profile belongs; the backup is good.
    const std::string damaged = R"({"version": 3, "profiles": [42], "controllers": []})";
    const std::string good =
        R"j({"version": 3, "controllers": [], "profiles": [{"key": "keyboard_sp", "name": "Keyboard (SP)",)j"
        R"j( "device": "Keyboard", "custom": false, "mappings": {}}]})j";
    std::ofstream(folder / "app" / "controls.json") << damaged;
    std::ofstream(folder / "app" / "controls.json.bak") << good;
    Program program(folder, {"SDL_AUDIODRIVER=dummy", "APP_FOLDER_PATH=" + (folder / "app").string()});
    ASSERT_TRUE(program.started());

    const std::string window = program_window(program);
    ASSERT_FALSE(window.empty()) << "no window";
    ASSERT_EQ(std::system((std::string(PELLVANE_CLOSE_WINDOW) + " " + window).c_str()), 0);
    const ProgramRun run = program.wait(std::chrono::seconds(120));
    EXPECT_EQ(run.status, 0) << run.err;
    // Reading never rewrites the files.
    std::stringstream kept;
    kept << std::ifstream(folder / "app" / "controls.json").rdbuf();
    EXPECT_EQ(kept.str(), damaged);
    fs::remove_all(folder);
}

// A termination signal at the launcher takes the window close's way out: the same orderly end
// (every thread joined, the settings written) and status 0, not death by the signal.
TEST(ProgramWindow, SigtermAtTheLauncherEndsItAsClosingTheWindowDoes) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under xvfb-run)";
    const DisplayConnection display;
    ASSERT_NE(display.get(), nullptr) << "no display";
    const fs::path folder = fresh_folder("window-sigterm");
    Program program(folder, {"SDL_AUDIODRIVER=dummy", "APP_FOLDER_PATH=" + (folder / "app").string()});
    ASSERT_TRUE(program.started());
    const std::string window = program_window(program);
    ASSERT_FALSE(window.empty()) << "no window";
    std::string pixel;
    ASSERT_TRUE(launcher_drawn(window, pixel)) << pixel;

    ASSERT_EQ(kill(program.pid(), SIGTERM), 0);
    const ProgramRun run = program.wait(std::chrono::seconds(120));
    EXPECT_EQ(run.status, 0) << run.err;
    for (const char* name : {"general.json", "graphics.json", "sound.json"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / "app" / name)) << name;
    }
    EXPECT_TRUE(fs::is_directory(folder / "app" / "mods"));
    fs::remove_all(folder);
}

} // namespace
