#pragma once
// The one path for unrecoverable runtime errors: the text goes to standard error and to
// the host's message box, then the process ends at once with a diagnostic line.
namespace vireomodern::error_handling {

// The host side of error reporting, handed to the runtime at start-up.
struct callbacks_t {
    using message_box_t = void(const char* text);
    message_box_t* message_box = nullptr;
};

// Stores a copy of the host's record; until then messages reach standard error only.
// (The runtime's start stores it together with the other host records.)
void set_callbacks(const callbacks_t& callbacks);

// Prints the text and a newline to standard error, then shows it through the host's
// message box when one is registered. Any thread.
void message_box(const char* text);

// Prints "Exiting with exit status '<status>'. Function <function>, at file <file>:<line>"
// to standard error and ends the process without running static destructors.
[[noreturn]] void quick_exit(const char* file, int line, const char* function, int status = 1);

// An error the process cannot continue from, on any thread: the text through
// `message_box`, then `quick_exit` with status 1. Used in place of exceptions that
// nothing would catch.
[[noreturn]] void fatal_error(const char* text, const char* file, int line, const char* function);

} // namespace vireomodern::error_handling
