#include "tavrin/diagnostics.hpp"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace tavrin::diagnostics {

namespace {
std::atomic<message_box_t*> registered_message_box{nullptr};

// The plain name of a function from the compiler's full signature ("void ns::f(int)" ->
// "f"), as reports name functions.
std::string plain_function_name(const char* signature) {
    const std::string_view s(signature);
    size_t end = s.find('(');
    if (end == std::string_view::npos) end = s.size();
    size_t begin = end;
    auto identifier = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '~';
    };
    while (begin > 0 && identifier(s[begin - 1]))
        begin--;
    return std::string(s.substr(begin, end - begin));
}

void print_located(const char* tag, std::string_view text, const source_location& where) {
    std::fprintf(stderr, "[%s] %.*s (%s, %s:%u)\n", tag, static_cast<int>(text.size()), text.data(),
                 plain_function_name(where.function_name()).c_str(), where.file_name(),
                 static_cast<unsigned>(where.line()));
    std::fflush(stderr);
}
} // namespace

void set_message_box(message_box_t* show) {
    registered_message_box.store(show, std::memory_order_release);
}

void message(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    if (auto* show = registered_message_box.load(std::memory_order_acquire)) {
        show(text);
    }
}

void quick_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function,
                 file, line);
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
        std::lock_guard lock(mutex);
        std::string key(where.file_name());
        key += ':';
        key += what;
        if (!reported.emplace(std::move(key), where.line()).second) return;
    }
    print_located("Unimplemented", what, where);
}

} // namespace tavrin::diagnostics
