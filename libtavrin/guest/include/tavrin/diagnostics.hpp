#pragma once
// The one path for diagnostics of the runtime and the libraries around it: fatal errors,
// warnings and reports of what is not implemented. Everything goes to standard error.
//
// Two forms of each report: one that takes the file, line and function a message has
// always named (the texts users and tests know, printed byte for byte), and one that
// takes the caller's std::source_location, so that no other report types a file or
// function name by hand. Source paths are printed relative to the source tree.
#include <cstdint>
#include <string_view>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace tavrin::diagnostics {

// The caller's place in the source. std::source_location where the standard library has
// it for this compiler (clang 14 with libstdc++ 12 does not, and the fuzz build uses it);
// otherwise the same three facts from the compiler built-ins both compilers offer.
#if defined(__cpp_lib_source_location)
using source_location = std::source_location;
#else
class source_location {
public:
    static constexpr source_location current(const char* file = __builtin_FILE(), int line = __builtin_LINE(),
                                             const char* function = __builtin_FUNCTION()) noexcept {
        source_location where;
        where.file_ = file;
        where.line_ = line;
        where.function_ = function;
        return where;
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr std::uint_least32_t line() const noexcept { return static_cast<std::uint_least32_t>(line_); }
    constexpr std::uint_least32_t column() const noexcept { return 0; }

private:
    const char* file_ = "";
    const char* function_ = "";
    int line_ = 0;
};
#endif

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
[[noreturn]] void quick_exit(int status = 1, source_location where = source_location::current());

// An error the process cannot continue from: the text through `message`, then
// `quick_exit` with status 1.
[[noreturn]] void fatal(const char* text, const char* file, int line, const char* function);
[[noreturn]] void fatal(const char* text, source_location where = source_location::current());

// "[Warning] <text> (<function>, <file>:<line>)" to standard error; the program goes on.
void warning(std::string_view text, source_location where = source_location::current());

// "[Unimplemented] <what> (<function>, <file>:<line>)" to standard error, once per
// call site and text; the program goes on.
void unimplemented(std::string_view what, source_location where = source_location::current());

// Start-up timing, for finding where the time to the first screen goes. With TAVRIN_STARTUP_TIMES
// set (to anything) in the environment, each call prints
//   "[Startup] <ms since the process started> ms, thread CPU <ms> ms (<thread name>): <what>"
// to standard error; without it, nothing (one relaxed load after the first call). The first
// figure counts from the process's start as the kernel records it (10 ms steps), so it includes
// loading the libraries; the second is the CPU time of the calling thread so far, which a busy
// machine does not inflate. Any thread.
bool startup_times_enabled();
void startup_mark(std::string_view what);

} // namespace tavrin::diagnostics
