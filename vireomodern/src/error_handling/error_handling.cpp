/*
 * Reports errors on stderr and through an optional host message box, and ends the process for
 * fatal ones.
 */
#include "vireomodern/error_handling.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace vireomodern::error_handling {

namespace {
std::atomic<callbacks_t::message_box_t*> registered_message_box{nullptr};
} // namespace

void set_callbacks(const callbacks_t& callbacks) {
    // Pairs with the acquire in message_box, so a thread that sees the pointer also sees what was
    // set up before it.
    registered_message_box.store(callbacks.message_box, std::memory_order_release);
}

void message_box(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    if (auto* show = registered_message_box.load(std::memory_order_acquire)) {
        show(text);
    }
}

void quick_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file,
                 line);
    std::fflush(stderr);
    std::fflush(stdout);
    // Runs no static destructors and need not flush streams, hence the explicit flushes above.
    std::quick_exit(status);
}

} // namespace vireomodern::error_handling

namespace vireomodern::error_handling {

void fatal_error(const char* text, const char* file, int line, const char* function) {
    message_box(text);
    quick_exit(file, line, function, 1);
}

} // namespace vireomodern::error_handling
