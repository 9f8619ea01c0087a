// The system interface with a display: the seven cursors and the clipboard.
#include <string>

#include <gtest/gtest.h>

#include "tavrinui/system_interface.hpp"

namespace {

using tavrinui::SystemInterface_SDL;

// Runs the system interface against a real X11 or Wayland session, and skips when there is none.
// Each test makes its own interface object. The cursor test also gives it the fixture's hidden
// window, then compares SDL's current cursor with the interface's slots after each name.
class SystemInterfaceDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no display: " << SDL_GetError();
        const std::string driver = SDL_GetCurrentVideoDriver();
        // Other video drivers can start without a screen, so a successful init alone does not
        // prove there is a display.
        if (driver != "x11" && driver != "wayland") {
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            GTEST_SKIP() << "no display (video driver " << driver << ")";
        }
        window = SDL_CreateWindow("system interface", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    }
    void TearDown() override {
        if (window) SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    SDL_Window* window = nullptr;
};

TEST_F(SystemInterfaceDisplay, NamesSelectTheirCursorAndOthersChangeNothing) {
    SystemInterface_SDL system;
    system.set_window(window);
    EXPECT_EQ(system.get_window(), window);
    // A null cursor would leave the current one in place and make the comparisons below say
    // little, so the test stops here if one is null.
    for (int i = 0; i < 7; ++i)
        ASSERT_NE(system.cursor(i), nullptr) << i;
    struct Case {
        const char* name;
        int slot; // -1: the previous cursor stays
    };
    // The order matters: "wait" must keep slot 2 from "pointer", and "nonsense" must keep slot 6
    // from "unavailable".
    const Case cases[] = {{"pointer", 2},   {"wait", -1},  {"text", 5},  {"rmlui-scroll-down", 1},
                          {"", 0},          {"resize", 3}, {"cross", 4}, {"unavailable", 6},
                          {"nonsense", -1}, {"arrow", 0}};
    SDL_Cursor* expected = SDL_GetCursor();
    for (const Case& c : cases) {
        system.SetMouseCursor(c.name);
        if (c.slot >= 0) expected = system.cursor(c.slot);
        EXPECT_EQ(SDL_GetCursor(), expected) << c.name;
    }
}

TEST_F(SystemInterfaceDisplay, ClipboardRoundTrip) {
    SystemInterface_SDL system;
    system.SetClipboardText("copied ünïcode");
    std::string text;
    system.GetClipboardText(text);
    EXPECT_EQ(text, "copied ünïcode");
}

} // namespace
