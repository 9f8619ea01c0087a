// The application window on a real display (Xvfb in the test run; skipped without one).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Lumo/application_window.h"

using Lumo::ApplicationWindow;

namespace {

class KeyListener : public ApplicationWindow::Listener {
public:
    std::vector<Uint32> seen;
    bool usesWindowEventFilter() override { return true; }
    // True means consumed: the window's filter then drops the event before it reaches SDL's queue.
    bool windowEvent(SDL_Event* event) override {
        seen.push_back(event->type);
        return event->type == SDL_KEYDOWN; // keys are the renderer's, the rest goes on
    }
};

class ApplicationWindowDisplay : public testing::Test {
protected:
    void SetUp() override {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "no display: " << SDL_GetError();
        }
        host = SDL_CreateWindow("host", 10, 20, 320, 240, SDL_WINDOW_VULKAN);
        if (host == nullptr) {
            // TearDown does nothing while host is null, so the subsystem has to be released here.
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            GTEST_SKIP() << "no Vulkan window: " << SDL_GetError();
        }
    }
    void TearDown() override {
        if (host != nullptr) {
            // The installed filter carries a pointer to the test's local ApplicationWindow, which
            // is gone by now; destroying the window can raise events, so the filter is removed
            // first.
            SDL_SetEventFilter(nullptr, nullptr);
            SDL_DestroyWindow(host);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
        }
    }
    SDL_Window* host = nullptr;
};

TEST_F(ApplicationWindowDisplay, AdoptedWindowReportsRateMovesAndFiltersEvents) {
    KeyListener listener;
    ApplicationWindow window;
    window.setup(host, &listener);
    EXPECT_EQ(window.window, host);

    testing::internal::CaptureStderr();
    window.detectRefreshRate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(window.getRefreshRate(), 0);

    // The first call compares the real position with the values set before any query, so it
    // reports a move; the second finds the same position.
    EXPECT_TRUE(window.detectWindowMoved());
    EXPECT_FALSE(window.detectWindowMoved());

    window.sdlCheckFilterInstallation();
    ASSERT_TRUE(window.filterInstalled);
    // Drops what creating the window has queued, leaving the poll loop with little but the two
    // events pushed below.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Event key = {};
    key.type = SDL_KEYDOWN;
    SDL_Event user = {};
    user.type = SDL_USEREVENT;
    // SDL runs the event filter during the push, so the key is already dropped here and never
    // polled.
    SDL_PushEvent(&key);
    SDL_PushEvent(&user);
    std::vector<Uint32> delivered;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        delivered.push_back(event.type);
    }
    // Counted by type, since the display may add events of its own.
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), SDL_KEYDOWN), 0) << "consumed by the listener";
    EXPECT_EQ(std::count(delivered.begin(), delivered.end(), SDL_USEREVENT), 1);
    EXPECT_EQ(std::count(listener.seen.begin(), listener.seen.end(), SDL_KEYDOWN), 1);
}

TEST_F(ApplicationWindowDisplay, FullScreenRoundTrip) {
    KeyListener listener;
    ApplicationWindow window;
    window.setup(host, &listener);
    window.setFullScreen(true);
    // The desktop full-screen flag spans two bits, so the check after switching back demands that
    // both are clear.
    EXPECT_NE(SDL_GetWindowFlags(host) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
    window.setFullScreen(false);
    EXPECT_EQ(SDL_GetWindowFlags(host) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
}

} // namespace
