// The system interface without a display: cursor names, the clock and the clipboard.
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tavrinui/system_interface.hpp"

namespace {

using tavrinui::SystemInterface_SDL;

TEST(SystemInterface, CursorNames) {
    struct Case {
        const char* name;
        int slot;
    };
    const Case cases[] = {
        {"", 0},      {"arrow", 0},  {"move", 1},         {"pointer", 2},      {"resize", 3},
        {"cross", 4}, {"text", 5},   {"unavailable", 6},  {"rmlui-scroll", 1}, {"rmlui-scroll-up", 1},
        {"wait", -1}, {"Arrow", -1}, {"rmlui-scrol", -1}, {"pointer ", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemInterface_SDL::cursor_slot_for_name(c.name), c.slot) << c.name;
}

TEST(SystemInterface, WithoutVideoTheCursorsAreNullAndNothingChanges) {
    SystemInterface_SDL system;
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(system.cursor(i), nullptr);
    system.SetMouseCursor("pointer"); // a null cursor leaves the cursor alone
    system.SetMouseCursor("wait");
    std::string text = "stale";
    system.GetClipboardText(text); // SDL answers an empty string without a clipboard
    EXPECT_EQ(text, "");
}

TEST(SystemInterface, ElapsedTimeStartsAtTheFirstCallOnceForAllThreads) {
    SystemInterface_SDL system;
    std::vector<double> firsts(8, -1.0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] { firsts[i] = system.GetElapsedTime(); });
    for (auto& thread : threads)
        thread.join();
    const double later = system.GetElapsedTime();
    for (double first : firsts) {
        EXPECT_GE(first, 0.0);
        EXPECT_LE(first, later);
    }
    // Another instance shares the time base.
    SystemInterface_SDL other;
    EXPECT_GE(other.GetElapsedTime(), later);
}

} // namespace
