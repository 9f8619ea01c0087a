#pragma once
// The one path for unrecoverable runtime errors: the text goes to standard error and to
// the host's message box, then the process ends at once with a diagnostic line.
namespace vireomodern {

// The host side of error reporting, handed to the runtime at start-up.
struct error_handling_callbacks_t {
    using message_box_t = void(const char* text);
    message_box_t* message_box = nullptr;
};

// Stores the host's callbacks (a copy); until then messages reach standard error only.
void set_error_handling_callbacks(const error_handling_callbacks_t& callbacks);

namespace error_handling {

// Prints the text and a newline to standard error, then shows it through the host's
// message box when one is registered. Any thread.
void message_box(const char* text);

// Prints "Exiting with exit status '<status>'. Function <function>, at file <file>:<line>"
// to standard error and ends the process without running static destructors.
[[noreturn]] void quick_exit(const char* file, int line, const char* function, int status = 1);

} // namespace error_handling
} // namespace vireomodern
