#pragma once
// The one path for diagnostics of the runtime and the libraries around it: fatal errors,
// warnings and reports of what is not implemented. Everything goes to standard error.
//
// Two forms of each report: one that takes the file, line and function a message has
// always named (the texts users and tests know, printed byte for byte), and one that
// takes the caller's std::source_location, so that no other report types a file or
// function name by hand. Source paths are printed relative to the source tree.
#include <source_location>
#include <string_view>

namespace tavrin::diagnostics {

// The host's message box, shown for every message of the message path. Until one is
// registered, messages reach standard error only. Any thread.
using message_box_t = void(const char* text);
void set_message_box(message_box_t* show);

// The message path: the text and a newline to standard error, then the host's message
// box when one is registered.
void message(const char* text);

// Prints "Exiting with exit status '<status>'. Function <function>, at file <file>:<line>"
// to standard error and ends the process at once (no static destructors).
[[noreturn]] void quick_exit(const char* file, int line, const char* function, int status = 1);
[[noreturn]] void quick_exit(int status = 1, std::source_location where = std::source_location::current());

// An error the process cannot continue from: the text through `message`, then
// `quick_exit` with status 1.
[[noreturn]] void fatal(const char* text, const char* file, int line, const char* function);
[[noreturn]] void fatal(const char* text, std::source_location where = std::source_location::current());

// "[Warning] <text> (<function>, <file>:<line>)" to standard error; the program goes on.
void warning(std::string_view text, std::source_location where = std::source_location::current());

// "[Unimplemented] <what> (<function>, <file>:<line>)" to standard error, once per
// call site and text; the program goes on.
void unimplemented(std::string_view what, std::source_location where = std::source_location::current());

} // namespace tavrin::diagnostics
