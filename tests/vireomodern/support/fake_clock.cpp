/*
 * Paces the service threads by hand: a sleep through the hooks waits for a tick credit, spends it
 * and moves the time up to its deadline. In return the VI callback raises a counter that
 * wait_for_vi_ticks watches. One mutex guards time, credit and counter, and one condition variable
 * serves both kinds of waiter, so every change wakes them all.
 */
#include "fake_clock.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vireomodern::testing {

namespace {
std::mutex mutex;
std::condition_variable changed;
int tick_credit = 0;
bool stopped = false;
uint64_t now = 1'000'000'000; // start time: one second
uint64_t callbacks_seen = 0;
std::atomic<bool> started{false};
std::atomic<bool> quit{false};
} // namespace

void release_ticks(int count) {
    {
        std::lock_guard lock(mutex);
        tick_credit += count;
    }
    changed.notify_all();
}

void stop_stepped_clock() {
    // Quit is set before the wake-up, so a thread that leaves its sleep finds quit_requested
    // already true.
    quit.store(true);
    {
        std::lock_guard lock(mutex);
        stopped = true;
    }
    changed.notify_all();
}

void set_game_started(bool value) {
    started.store(value);
}

uint64_t stepped_now_ns() {
    std::lock_guard lock(mutex);
    return now;
}

bool wait_for_vi_ticks(uint64_t ticks) {
    std::unique_lock lock(mutex);
    // The ten-second limit turns a stuck thread into a false result instead of a hang.
    return changed.wait_for(lock, std::chrono::seconds(10), [&] { return callbacks_seen >= ticks; });
}

uint64_t vi_callbacks_seen() {
    std::lock_guard lock(mutex);
    return callbacks_seen;
}

void reset_stepped_clock() {
    std::lock_guard lock(mutex);
    tick_credit = 0;
    stopped = false;
    now = 1'000'000'000;
    callbacks_seen = 0;
    started.store(false);
    quit.store(false);
}

events::callbacks_t counting_event_callbacks() {
    events::callbacks_t record;
    record.vi_callback = [] {
        {
            std::lock_guard lock(mutex);
            callbacks_seen++;
        }
        changed.notify_all();
    };
    return record;
}

events::runtime_hooks_t stepped_clock_hooks() {
    events::runtime_hooks_t hooks;
    hooks.game_started = [] { return started.load(); };
    hooks.quit_requested = [] { return quit.load(); };
    hooks.now_ns = [] { return stepped_now_ns(); };
    hooks.start_time_ns = [] { return uint64_t{1'000'000'000}; };
    hooks.sleep_until_ns = [](uint64_t deadline) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [] { return tick_credit > 0 || stopped; });
        if (stopped) return;
        tick_credit--;
        // Time never runs backwards: a deadline already passed still costs a credit but leaves now
        // alone.
        if (deadline > now) now = deadline;
    };
    return hooks;
}

} // namespace vireomodern::testing
