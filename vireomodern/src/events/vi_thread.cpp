// The VI thread: ticks at 60 Hz on the time base, queues screen updates for the Gfx
// thread and retraces the VI register state.
#include <algorithm>

#include "internal.hpp"

namespace vireomodern::events::detail {

namespace {
constexpr uint32_t placeholder_framebuffers[2] = {0x80700000u, 0x80725800u};
} // namespace

std::atomic<uint64_t> vi_ticks{0};

void vi_thread_func() {
    name_thread("VI Thread");
    uint32_t countdown = 1;
    uint64_t tick = 0;
    int placeholder = 0;
    renderer::ViRegisters current_registers{};
    const uint64_t start = start_ns();
    while (!quitting()) {
        uint64_t deadline = start + (tick * 1'000'000 / 60) * 1000;
        const uint64_t now = now_ns();
        if ((deadline - now) / 1'000'000'000ull >= 2) deadline = now;
        sleep_until_ns(deadline);
        if (quitting()) break;

        // The tick of the current time; at least one more than the last, so a wake-up
        // that lands exactly on a deadline (which is rounded down to whole microseconds)
        // does not repeat the tick.
        const int64_t elapsed = static_cast<int64_t>(now_ns() - start);
        const uint64_t computed = static_cast<uint64_t>(60 * elapsed / 1'000'000'000 + 1);
        tick = std::max(tick + 1, computed);
        vi_ticks.store(tick, std::memory_order_release);

        const bool started = game_started();
        // Before a game runs, each tick shows the next placeholder framebuffer. A screen
        // update the renderer has not taken yet absorbs the whole tick.
        const uint32_t framebuffer = placeholder_framebuffers[placeholder];
        const bool queued = push_vi_tick(started ? nullptr : &framebuffer, current_registers);
        if (!started && queued) {
            placeholder ^= 1;
            vi_show_placeholder(framebuffer);
        }
        current_registers = vi_retrace(started, countdown);
        if (event_callbacks.vi_callback) event_callbacks.vi_callback();
    }
}

} // namespace vireomodern::events::detail
