/*
 * Writes program messages, warnings and startup timings to stderr, and ends the process on fatal
 * errors. The overloads taking a source_location reduce its signature to a bare function name
 * before passing it on or printing it. A fatal error goes through message(), which also calls the
 * registered message box, and then through quick_exit(). Startup marks print only when an
 * environment variable is present.
 */
#include "tavrin/diagnostics.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

namespace tavrin::diagnostics {

namespace {
std::atomic<message_box_t*> registered_message_box{nullptr};

// The plain name of a function from the compiler's full signature ("void ns::f(int)" ->
// "f"), as reports name functions.
std::string plain_function_name(const char* signature) {
    const std::string_view s(signature);
    // The name is whatever identifier characters stand just before the first parenthesis, so
    // "ns::Box::~Box()" gives "~Box". A signature without a parenthesis is scanned back from its
    // end.
    size_t end = s.find('(');
    if (end == std::string_view::npos) end = s.size();
    size_t begin = end;
    auto identifier = [](char c) {
        // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '~';
    };
    while (begin > 0 && identifier(s[begin - 1]))
        begin--;
    return std::string(s.substr(begin, end - begin));
}

void print_located(const char* tag, std::string_view text, const source_location& where) {
    // A string_view need not end in a null byte, so the length is passed along with the pointer.
    std::fprintf(stderr, "[%s] %.*s (%s, %s:%u)\n", tag, static_cast<int>(text.size()), text.data(),
                 plain_function_name(where.function_name()).c_str(), where.file_name(),
                 static_cast<unsigned>(where.line()));
    std::fflush(stderr);
}
} // namespace

void set_message_box(message_box_t* show) {
    // The release store pairs with the acquire load in message(), so whatever was set up before
    // registering is visible to the thread that calls the box. Null turns the box off.
    registered_message_box.store(show, std::memory_order_release);
}

void message(const char* text) {
    // The text is written and flushed before the box is called, so it is already on stderr if the
    // box blocks.
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    if (auto* show = registered_message_box.load(std::memory_order_acquire)) {
        show(text);
    }
}

void quick_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function,
                 file, line);
    // std::quick_exit skips static destructors and atexit handlers and need not flush stdio, so
    // both streams are flushed by hand.
    std::fflush(stderr);
    std::fflush(stdout);
    std::quick_exit(status);
}

void quick_exit(int status, source_location where) {
    quick_exit(where.file_name(), static_cast<int>(where.line()),
               plain_function_name(where.function_name()).c_str(), status);
}

void fatal(const char* text, const char* file, int line, const char* function) {
    message(text);
    quick_exit(file, line, function, 1);
}

void fatal(const char* text, source_location where) {
    fatal(text, where.file_name(), static_cast<int>(where.line()),
          plain_function_name(where.function_name()).c_str());
}

void warning(std::string_view text, source_location where) {
    print_located("Warning", text, where);
}

void unimplemented(std::string_view what, source_location where) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, unsigned>> reported;
    {
        // The lock covers only the set; printing happens after it is released. The key joins file
        // and text and is paired with the line, so a repeat from one place is dropped, while the
        // same text from another line is still reported.
        std::lock_guard lock(mutex);
        std::string key(where.file_name());
        key += ':';
        key += what;
        if (!reported.emplace(std::move(key), where.line()).second) return;
    }
    print_located("Unimplemented", what, where);
}

} // namespace tavrin::diagnostics

namespace tavrin::diagnostics {

namespace {

double clock_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1.0e6;
}

// The process's start on the boot-time clock, in ms: field 22 of /proc/self/stat (clock ticks
// since boot). When it cannot be read, the first mark's time stands in for it.
double process_start_ms() {
    std::FILE* file = std::fopen("/proc/self/stat", "r");
    if (file == nullptr) return clock_ms(CLOCK_BOOTTIME);
    char text[1024] = {};
    const size_t read = std::fread(text, 1, sizeof(text) - 1, file);
    std::fclose(file);
    text[read] = '\0';
    // The command name (field 2) may hold spaces and parentheses: fields count from its last ')'.
    const char* p = std::strrchr(text, ')');
    unsigned long long ticks = 0;
    int field = 2;
    // p starts at the end of field 2 and moves one space per field, so after twenty steps it rests
    // on the space before field 22.
    while (p != nullptr && *p != '\0' && field < 22) {
        p = std::strchr(p + 1, ' ');
        if (p == nullptr) break;
        ++field;
    }
    if (p == nullptr || field != 22 || std::sscanf(p + 1, "%llu", &ticks) != 1)
        return clock_ms(CLOCK_BOOTTIME);
    const long per_second = sysconf(_SC_CLK_TCK);
    // Converts ticks to milliseconds: 12345 ticks at 100 per second give 123450 ms. The rate of
    // 100 is used when sysconf returns no positive value.
    return double(ticks) * 1000.0 / double(per_second > 0 ? per_second : 100);
}

} // namespace

bool startup_times_enabled() {
    // Only the variable's presence counts, even with an empty value. It is read once, so later
    // changes to the environment have no effect.
    static const bool enabled = std::getenv("TAVRIN_STARTUP_TIMES") != nullptr;
    return enabled;
}

void startup_mark(std::string_view what) {
    if (!startup_times_enabled()) return;
    // Worked out once, at the first enabled mark, and shared by later marks on all threads. The
    // wall time must use CLOCK_BOOTTIME too, because the start is counted from boot.
    static const double start = process_start_ms();
    const double wall = clock_ms(CLOCK_BOOTTIME) - start;
    const double cpu = clock_ms(CLOCK_THREAD_CPUTIME_ID);
    // The "?" is what gets printed if the thread's name cannot be fetched.
    char name[32] = "?";
    pthread_getname_np(pthread_self(), name, sizeof(name));
    std::fprintf(stderr, "[Startup] %7.1f ms, thread CPU %7.1f ms (%s): %.*s\n", wall, cpu, name,
                 static_cast<int>(what.size()), what.data());
    std::fflush(stderr);
}

} // namespace tavrin::diagnostics
