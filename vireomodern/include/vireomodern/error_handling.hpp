#pragma once
// The console-OS side of error reporting: the host's record for it, and the calls other
// libraries have always made by this name. Both forward to the one diagnostics path
// (tavrin/diagnostics.hpp): the text goes to standard error and to the host's message
// box, then the process ends at once with a diagnostic line.
#include "tavrin/diagnostics.hpp"

namespace vireomodern::error_handling {

// The host side of error reporting, handed to the runtime at start-up.
struct callbacks_t {
    using message_box_t = void(const char* text);
    message_box_t* message_box = nullptr;
};

// Stores the host's message box; until then messages reach standard error only.
// (The runtime's start stores it together with the other host records.)
inline void set_callbacks(const callbacks_t& callbacks) {
    tavrin::diagnostics::set_message_box(callbacks.message_box);
}

// Prints the text and a newline to standard error, then shows it through the host's
// message box when one is registered. Any thread.
inline void message_box(const char* text) {
    tavrin::diagnostics::message(text);
}

// Prints "Exiting with exit status '<status>'. Function <function>, at file <file>:<line>"
// to standard error and ends the process without running static destructors.
[[noreturn]] inline void quick_exit(const char* file, int line, const char* function, int status = 1) {
    tavrin::diagnostics::quick_exit(file, line, function, status);
}

// An error the process cannot continue from, on any thread: the text through
// `message_box`, then `quick_exit` with status 1.
[[noreturn]] inline void fatal_error(const char* text, const char* file, int line, const char* function) {
    tavrin::diagnostics::fatal(text, file, line, function);
}

} // namespace vireomodern::error_handling
