// thread_demo: runs a small console program (translated form, thread_demo_module.c) on
// the runtime's scheduler. Three console threads, A and B at priority 10 and C at 20,
// exchange messages while a 60 Hz console timer drives C; the program prints what each
// thread does, in an order fixed by the scheduling rules alone, and exits 0.
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <semaphore>
#include <string>

#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"
#include "thread_demo_module.h"
#include "vireomodern/threads.hpp"
#include "vireomodern/timers.hpp"

namespace {
std::binary_semaphore finished{0};
std::atomic<bool> quitting{false};
} // namespace

extern "C" void thread_demo_log(uint8_t*, tavrin_context* ctx) {
    const char who = static_cast<char>(ctx->r4);
    const auto value = static_cast<int32_t>(ctx->r6);
    switch (static_cast<int>(ctx->r5)) {
    case THREAD_DEMO_STARTED:
        std::printf("%c: started\n", who);
        break;
    case THREAD_DEMO_TICK:
        std::printf("%c: tick %d\n", who, value);
        break;
    case THREAD_DEMO_GOT:
        std::printf("%c: got %d\n", who, value);
        break;
    case THREAD_DEMO_REPLY:
        std::printf("%c: reply from %c\n", who, static_cast<char>(value));
        break;
    case THREAD_DEMO_EXIT:
        std::printf("%c: exit\n", who);
        break;
    case THREAD_DEMO_STOP:
        std::printf("%c: timer stopped\n", who);
        break;
    default:
        std::printf("%c: event %d\n", who, static_cast<int>(ctx->r5));
        break;
    }
    std::fflush(stdout);
}

extern "C" void thread_demo_finish(uint8_t*, tavrin_context*) {
    finished.release();
    for (;;)
        pause();
}

int main() {
    uint8_t* rdram = tavrin::reserve_guest_memory();
    if (rdram == nullptr) {
        std::fprintf(stderr, "Failed to allocate memory!\n");
        return 1;
    }
    vireomodern::threads::runtime_hooks_t hooks;
    hooks.quit_requested = [] { return quitting.load(); };
    vireomodern::threads::set_runtime_hooks(hooks);
    vireomodern::threads::callbacks_t callbacks;
    callbacks.get_game_thread_name = [](const vireomodern::OSThread* t) {
        return "[Game] " + std::to_string(t->id);
    };
    vireomodern::threads::set_callbacks(callbacks);

    tavrin::register_overlays(thread_demo_sections, thread_demo_overlays);
    tavrin::init_overlays();
    tavrin::load_overlays(THREAD_DEMO_ROM, THREAD_DEMO_VRAM, THREAD_DEMO_SIZE);

    // This thread plays the game start thread: it runs the entry routine, which starts
    // the first console thread and returns.
    prctl(PR_SET_NAME, "Game Start Thread", 0, 0, 0);
    vireomodern::set_is_game_thread();
    vireomodern::start_timer_thread(rdram);
    vireomodern::start_cleanup_thread();
    tavrin_context ctx;
    tavrin::reset_context(ctx);
    get_function(THREAD_DEMO_ENTRY)(rdram, &ctx);

    finished.acquire();
    std::printf("finished\n");
    std::fflush(stdout);
    quitting.store(true);
    vireomodern::join_cleanup_thread();
    // Console threads still parked end with the process.
    _exit(0);
}
