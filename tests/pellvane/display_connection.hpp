// A connection to the X display held for the whole of a program test. The X server resets
// whenever its last client leaves, and a program connecting during that reset finds no
// display: holding one keeps the server up from before the program starts until after it ended.
#pragma once

#include <chrono>
#include <thread>

#include <X11/Xlib.h> // last: its macros clash with names in other headers

namespace pellvane::testing {

class DisplayConnection {
public:
    DisplayConnection() {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((display_ = XOpenDisplay(nullptr)) == nullptr && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~DisplayConnection() {
        if (display_) XCloseDisplay(display_);
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;
    Display* get() const { return display_; }

private:
    Display* display_ = nullptr;
};

} // namespace pellvane::testing
