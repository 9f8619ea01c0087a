// The application window against a recorded stand-in for SDL: adoption, its own window,
// full screen, refresh rate, window moves and the event filter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lumo/application_window.h"

using Lumo::ApplicationWindow;

namespace {

// Made-up addresses that are only compared, never dereferenced. Distinct values tell an adopted
// window, one found by id and a newly created one apart.
SDL_Window* const HostWindow = reinterpret_cast<SDL_Window*>(static_cast<uintptr_t>(0x4000));
SDL_Window* const FirstWindow = reinterpret_cast<SDL_Window*>(static_cast<uintptr_t>(0x4001));
SDL_Window* const CreatedWindow = reinterpret_cast<SDL_Window*>(static_cast<uintptr_t>(0x4002));

// The answers can be changed in the middle of a test, since the fake functions read them on every
// call. The records show which requests were made and with what arguments.
struct FakeSdl {
    // Answers.
    int videoInitResult = 0;
    int desktopResult = 0;
    SDL_DisplayMode desktop = {SDL_PIXELFORMAT_RGB888, 1920, 1080, 60, nullptr};
    SDL_Window* createResult = CreatedWindow;
    // A mask of running subsystems; 0 stands for SDL video not being initialised.
    Uint32 initialised = SDL_INIT_VIDEO;
    int displayIndex = 0;
    int currentModeResult = 0;
    int currentRefresh = 75;
    // An x of INT32_MIN makes the position query leave its outputs untouched.
    int x = 100, y = 50;
    // Plays the part of SDL's single filter slot: a test can fill it beforehand, and the window's
    // installation overwrites it.
    SDL_EventFilter installedFilter = nullptr;
    void* installedUserdata = nullptr;
    std::string error = "broken";

    // Records.
    std::vector<std::string> calls;
    struct Create {
        std::string title;
        int x, y, w, h;
        Uint32 flags;
    };
    std::vector<Create> creates;
    std::vector<Uint32> fullscreenFlags;
    std::vector<int> modeQueries;
    std::vector<Uint32> windowIdQueries;
};

// The fake functions capture nothing, so they reach the current test's fake through this pointer.
// It is set only between SetUp and TearDown.
FakeSdl* sdl = nullptr;

// The table is filled by position, so the lambdas must stay in the order SdlFunctions expects. One
// table serves all tests because the state lives behind the sdl pointer.
const ApplicationWindow::SdlFunctions& fakeFunctions() {
    static const ApplicationWindow::SdlFunctions functions = {
        [](const char*) {
            sdl->calls.push_back("videoInit");
            return sdl->videoInitResult;
        },
        []() { return sdl->error.c_str(); },
        [](int, SDL_DisplayMode* mode) {
            sdl->calls.push_back("getDesktopDisplayMode");
            *mode = sdl->desktop;
            return sdl->desktopResult;
        },
        [](const char* title, int x, int y, int w, int h, Uint32 flags) {
            sdl->creates.push_back({title, x, y, w, h, flags});
            return sdl->createResult;
        },
        [](Uint32 flags) { return sdl->initialised & flags; },
        [](Uint32 id) {
            sdl->windowIdQueries.push_back(id);
            // Only id 1 is known, so a FirstWindow result proves that the window asked for exactly
            // that id.
            return id == 1 ? FirstWindow : nullptr;
        },
        [](SDL_Window*, Uint32 flags) {
            sdl->fullscreenFlags.push_back(flags);
            return 0;
        },
        [](SDL_Window*) { return sdl->displayIndex; },
        [](int index, SDL_DisplayMode* mode) {
            sdl->modeQueries.push_back(index);
            // Written on failure too: a caller that ignored the return code would pick up this
            // rate.
            mode->refresh_rate = sdl->currentRefresh;
            return sdl->currentModeResult;
        },
        [](SDL_Window*, int* x, int* y) {
            // SDL leaves the outputs alone when the window is gone.
            if (sdl->x != INT32_MIN) {
                *x = sdl->x;
                *y = sdl->y;
            }
        },
        [](SDL_EventFilter* filter, void** userdata) {
            *filter = sdl->installedFilter;
            *userdata = sdl->installedUserdata;
            return sdl->installedFilter != nullptr ? SDL_TRUE : SDL_FALSE;
        },
        [](SDL_EventFilter filter, void* userdata) {
            sdl->installedFilter = filter;
            sdl->installedUserdata = userdata;
        },
    };
    return functions;
}

class TestListener : public ApplicationWindow::Listener {
public:
    bool usesFilter = true;
    // The answer given to every event: true makes the window's filter return 0, which drops the
    // event.
    bool consume = false;
    std::vector<Uint32> seen;

    bool usesWindowEventFilter() override { return usesFilter; }
    bool windowEvent(SDL_Event* event) override {
        seen.push_back(event->type);
        return consume;
    }
};

class ApplicationWindowUnit : public testing::Test {
protected:
    // The fixture's window member is constructed before this runs, while sdl is still null, so its
    // constructor must not call any of the fake functions.
    void SetUp() override { sdl = &fake; }
    void TearDown() override { sdl = nullptr; }

    FakeSdl fake;
    TestListener listener;
    ApplicationWindow window{fakeFunctions()};
};

TEST_F(ApplicationWindowUnit, AdoptsTheHostWindow) {
    EXPECT_EQ(window.refreshRate.load(), 0);
    EXPECT_FALSE(window.fullScreen);
    // INT32_MAX marks a position that has not been read yet; the move detection compares against
    // it.
    EXPECT_EQ(window.lastWindowX, INT32_MAX);
    EXPECT_EQ(window.lastWindowY, INT32_MAX);

    window.setup(HostWindow, &listener);
    EXPECT_EQ(window.window, HostWindow);
    EXPECT_EQ(window.sdlWindow, HostWindow);
    EXPECT_EQ(window.listener, &listener);
    EXPECT_TRUE(fake.windowIdQueries.empty()) << "the event window is already known";
    EXPECT_TRUE(fake.creates.empty());
    EXPECT_TRUE(fake.calls.empty());
}

TEST_F(ApplicationWindowUnit, NullHandleTakesTheFirstSdlWindowForEventsOnlyWhenTheFilterIsWanted) {
    struct Case {
        bool usesFilter;
        Uint32 initialised;
        SDL_Window* expected;
    };
    // The first row meets both conditions; each of the others takes one away, the wish for a
    // filter or the running video subsystem, and then no event window is found.
    for (Case c : {Case{true, SDL_INIT_VIDEO, FirstWindow}, Case{false, SDL_INIT_VIDEO, nullptr},
                   Case{true, 0, nullptr}}) {
        ApplicationWindow fresh(fakeFunctions());
        listener.usesFilter = c.usesFilter;
        fake.initialised = c.initialised;
        fresh.setup(static_cast<SDL_Window*>(nullptr), &listener);
        EXPECT_EQ(fresh.window, nullptr);
        EXPECT_EQ(fresh.sdlWindow, c.expected) << c.usesFilter << " " << c.initialised;
    }
}

TEST_F(ApplicationWindowUnit, OwnWindowIsCentredOnTheDesktop) {
    // Odd sizes pin down the rounding: 1921 - 1280 = 641 halves to 320, and 1081 - 720 = 361
    // halves to 180.
    fake.desktop.w = 1921;
    fake.desktop.h = 1081;
    window.setup(std::string("Lumo"), &listener);
    ASSERT_EQ(fake.creates.size(), 1u);
    const FakeSdl::Create& c = fake.creates[0];
    EXPECT_EQ(c.title, "Lumo");
    EXPECT_EQ(c.x, 320) << "(1921 - 1280) / 2";
    EXPECT_EQ(c.y, 180) << "(1081 - 720) / 2";
    EXPECT_EQ(c.w, 1280);
    EXPECT_EQ(c.h, 720);
    // SDL_WINDOW_VULKAN (0x10000000) together with SDL_WINDOW_RESIZABLE (0x20).
    EXPECT_EQ(c.flags, 0x10000020u);
    EXPECT_EQ(window.window, CreatedWindow);
    EXPECT_EQ(window.sdlWindow, CreatedWindow);
    EXPECT_EQ(window.listener, &listener);
    EXPECT_TRUE(fake.windowIdQueries.empty());

    // A failed creation falls back to the first SDL window for events.
    ApplicationWindow failed(fakeFunctions());
    fake.createResult = nullptr;
    failed.setup(std::string("Lumo"), &listener);
    EXPECT_EQ(failed.window, nullptr);
    EXPECT_EQ(failed.sdlWindow, FirstWindow);
}

TEST_F(ApplicationWindowUnit, OwnWindowFailuresPrintToStandardOutput) {
    struct Case {
        int videoInit, desktop;
        const char* message;
    };
    // One step fails per row. In the second row videoInitResult is set back to 0, so the desktop
    // query is reached.
    for (Case c : {Case{-1, 0, "Failed to init SDL2 video: broken\n"},
                   Case{0, -1, "Failed to get SDL2 desktop display mode: broken\n"}}) {
        ApplicationWindow fresh(fakeFunctions());
        fake.videoInitResult = c.videoInit;
        fake.desktopResult = c.desktop;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        fresh.setup(std::string("Lumo"), &listener);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(fresh.window, nullptr);
        // Null although the listener wants the filter and video counts as initialised: these early
        // failures do not fall back to the first SDL window, unlike a failed creation.
        EXPECT_EQ(fresh.sdlWindow, nullptr);
    }
    EXPECT_TRUE(fake.creates.empty());
}

TEST_F(ApplicationWindowUnit, FullScreenAsksSdlOnlyOnChange) {
    window.setup(HostWindow, &listener);
    // The window starts out not full screen, so this request changes nothing and must not reach
    // SDL.
    window.setFullScreen(false);
    EXPECT_TRUE(fake.fullscreenFlags.empty());
    window.setFullScreen(true);
    window.setFullScreen(true);
    // 0x1001 is SDL_WINDOW_FULLSCREEN_DESKTOP, which keeps the desktop's mode. Two requests leave
    // one entry, so the repeat was filtered out.
    EXPECT_EQ(fake.fullscreenFlags, std::vector<Uint32>{0x1001u});
    EXPECT_TRUE(window.fullScreen);
    window.setFullScreen(false);
    window.setFullScreen(false);
    EXPECT_EQ(fake.fullscreenFlags, (std::vector<Uint32>{0x1001u, 0u}));
    EXPECT_FALSE(window.fullScreen);
}

TEST_F(ApplicationWindowUnit, RefreshRateFailuresKeepThePreviousRate) {
    window.setup(HostWindow, &listener);

    // Before the first success the rate stays 0.
    fake.displayIndex = -1;
    testing::internal::CaptureStderr();
    window.detectRefreshRate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SDL_GetWindowDisplayIndex failed. Error: broken.\n");
    EXPECT_EQ(window.getRefreshRate(), 0);
    // Without a valid display index the mode query must not be made at all.
    EXPECT_TRUE(fake.modeQueries.empty());

    fake.displayIndex = 1;
    window.detectRefreshRate();
    EXPECT_EQ(window.getRefreshRate(), 75);
    // The index from the display query is handed on, here 1.
    EXPECT_EQ(fake.modeQueries, std::vector<int>{1});

    fake.displayIndex = -1;
    // A new rate that must not show up: the lookup fails before it is read, so 75 stays.
    fake.currentRefresh = 144;
    testing::internal::CaptureStderr();
    window.detectRefreshRate();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(window.getRefreshRate(), 75);

    fake.displayIndex = 0;
    // Now the display lookup works and the mode query fails. The fake still writes 144 into the
    // mode, so a result of 75 shows that the return code is honoured.
    fake.currentModeResult = -1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    window.detectRefreshRate();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "SDL_GetCurrentDisplayMode failed. Error: broken.\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(window.getRefreshRate(), 75);

    // A display that does not tell its rate reports 0, which is stored.
    fake.currentModeResult = 0;
    fake.currentRefresh = 0;
    window.detectRefreshRate();
    EXPECT_EQ(window.getRefreshRate(), 0);
}

TEST_F(ApplicationWindowUnit, WindowMovesAreSeenOnce) {
    window.setup(HostWindow, &listener);
    EXPECT_TRUE(window.detectWindowMoved()) << "the first call after setup";
    EXPECT_FALSE(window.detectWindowMoved());
    // Only x changes here and only y further down; either one alone counts as a move, and both
    // coordinates are stored.
    fake.x = 300;
    EXPECT_TRUE(window.detectWindowMoved());
    EXPECT_EQ(window.lastWindowX, 300);
    EXPECT_EQ(window.lastWindowY, 50);
    EXPECT_FALSE(window.detectWindowMoved());
    fake.y = 51;
    EXPECT_TRUE(window.detectWindowMoved());

    // A window that sits at the sentinel is not reported by the first call.
    ApplicationWindow atSentinel(fakeFunctions());
    atSentinel.setup(HostWindow, &listener);
    fake.x = INT32_MAX;
    fake.y = INT32_MAX;
    EXPECT_FALSE(atSentinel.detectWindowMoved());
    // Nor is a query that answers nothing (the sentinels come back).
    fake.x = INT32_MIN;
    // The fake writes neither coordinate, so the query yields the starting values, which equal the
    // stored ones.
    EXPECT_FALSE(atSentinel.detectWindowMoved());
}

TEST_F(ApplicationWindowUnit, FilterIsInstalledOnceAndOnlyWhenWanted) {
    listener.usesFilter = false;
    window.setup(HostWindow, &listener);
    // The listener's wish is asked for at this call and not fixed by setup, which is why the same
    // window can install its filter further down.
    window.sdlCheckFilterInstallation();
    EXPECT_FALSE(window.filterInstalled);
    EXPECT_EQ(fake.installedFilter, nullptr) << "developer mode off: events bypass the renderer";

    listener.usesFilter = true;
    window.sdlCheckFilterInstallation();
    EXPECT_TRUE(window.filterInstalled);
    EXPECT_EQ(fake.installedFilter, &ApplicationWindow::sdlEventFilter);
    EXPECT_EQ(fake.installedUserdata, &window);
    EXPECT_EQ(window.previousEventFilter, nullptr);
    EXPECT_EQ(window.previousEventFilterUserdata, nullptr);

    // A second call does not save the window's own filter as the previous one.
    window.sdlCheckFilterInstallation();
    // Had the window saved its own filter, every event the listener lets through would be passed
    // back to that filter without end.
    EXPECT_EQ(window.previousEventFilter, nullptr);

    // No event window: nothing to install.
    ApplicationWindow noEvents(fakeFunctions());
    // With video not initialised, setup finds no event window, although the listener wants the
    // filter.
    fake.initialised = 0;
    noEvents.setup(static_cast<SDL_Window*>(nullptr), &listener);
    noEvents.sdlCheckFilterInstallation();
    EXPECT_FALSE(noEvents.filterInstalled);
}

int previousCalls = 0;
// Takes its answer from userdata, so a correct result also shows that the saved userdata pointer
// was passed along with the saved filter.
int SDLCALL previousFilter(void* userdata, SDL_Event*) {
    previousCalls++;
    return *static_cast<int*>(userdata);
}

// Results follow SDL's convention: 1 keeps the event, 0 drops it.
TEST_F(ApplicationWindowUnit, FilterAnswersForTheListenerThenThePreviousFilter) {
    int previousAnswer = 0;
    struct Case {
        bool previous;
        int previousAnswer;
        bool consume;
        int expected;
        int previousCalled;
    };
    const Case cases[] = {
        {false, 0, true, 0, 0}, {false, 0, false, 1, 0}, // no previous filter: keep unless consumed
        {true, 0, false, 0, 1}, {true, 1, false, 1, 1},  // the previous filter decides
        {true, 1, true, 0, 0},                           // consumed: the previous filter is not asked
    };
    for (const Case& c : cases) {
        FakeSdl fresh;
        // Reset in place, since sdl points at this object. Otherwise the slot would still hold the
        // filter of the previous round's window, which has been destroyed, and the new window
        // would save it as its predecessor.
        fake = fresh;
        if (c.previous) {
            fake.installedFilter = previousFilter;
            fake.installedUserdata = &previousAnswer;
        }
        // The filter reads this through the pointer only when it runs, so setting it after the
        // pointer is stored is enough.
        previousAnswer = c.previousAnswer;
        previousCalls = 0;
        listener.consume = c.consume;
        listener.seen.clear();

        ApplicationWindow w(fakeFunctions());
        w.setup(HostWindow, &listener);
        w.sdlCheckFilterInstallation();
        EXPECT_EQ(w.previousEventFilter, c.previous ? previousFilter : nullptr);

        SDL_Event event = {};
        event.type = SDL_KEYDOWN;
        // Called through the slot with its stored userdata, the way SDL would call it.
        EXPECT_EQ(fake.installedFilter(fake.installedUserdata, &event), c.expected)
            << c.previous << c.previousAnswer << c.consume;
        // The listener sees the event exactly once in every case, even where the previous filter
        // has the last word.
        EXPECT_EQ(listener.seen, std::vector<Uint32>{SDL_KEYDOWN});
        EXPECT_EQ(previousCalls, c.previousCalled);
    }
}

} // namespace
