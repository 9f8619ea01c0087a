#pragma once
// The time base and the console's timers.
//
// The console counts time in ticks of its 46.875 MHz processor timer. Here the count is
// derived from the host's monotonic clock since the program started (read once during
// static initialisation), so stepping the wall clock never moves it. One detached host
// thread, the "Timer Thread", runs every armed console timer and delivers expirations as
// external messages. The same time base paces the video interface and serves the UI's
// and input's timing.
#include <chrono>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

#include "tavrin/translated.h"

namespace vireomodern {

using host_clock = std::chrono::steady_clock;

// ---- conversions (integer arithmetic, in this order of operations) ----------------

// Nanoseconds are cut to whole microseconds first: 1000 ns = 46 ticks, 999 ns = 0.
constexpr uint64_t ns_to_ticks(uint64_t ns) {
    return ((ns / 1000) * 46875) / 1000;
}
constexpr uint64_t ticks_to_us(uint64_t ticks) {
    return (ticks * 1000) / 46875;
}
// The host time point of a count.
host_clock::time_point ticks_to_time_point(uint64_t ticks);

// ---- time base --------------------------------------------------------------------

// The program's start time on the monotonic clock.
host_clock::time_point get_start_time();
// Nanoseconds since the start time.
uint64_t time_since_start();
// The count: ticks since the start time.
uint64_t get_count();
// The rate at which the video interface runs, relative to 60 Hz.
uint32_t get_rate_factor();

// Sleeps `ms` milliseconds (nothing for 0), resuming after signals.
void sleep_milliseconds(uint32_t ms);
// Sleeps until the time point (at once when it has passed), resuming after signals.
void sleep_until(host_clock::time_point deadline);

// A 32-bit count as osGetCount returns it: zero-extended into the register.
constexpr gpr count_register(uint64_t count) {
    return static_cast<uint32_t>(count);
}

// ---- console timers ---------------------------------------------------------------

// The console's timer record in guest memory. `interval` and `value` are kept by the
// runtime as host 64-bit numbers (the low word at the lower address); only the runtime
// reads them.
namespace os_timer {
inline constexpr uint32_t next = 0x00;
inline constexpr uint32_t prev = 0x04;
inline constexpr uint32_t interval = 0x08;
inline constexpr uint32_t value = 0x10;
inline constexpr uint32_t mq = 0x18;
inline constexpr uint32_t msg = 0x1C;
} // namespace os_timer

// Arms a timer: value = now + (countdown, or interval when countdown is 0); writes the
// record and hands a copy of it to the timer thread. Console thread. Returns 0.
int32_t set_timer(uint8_t* rdram, uint32_t timer, uint64_t countdown, uint64_t interval, uint32_t queue,
                  uint32_t message);
// Disarms a timer; a timer that is not armed stays as it is. Returns 0.
int32_t stop_timer(uint32_t timer);
// Starts the "Timer Thread", detached (once; later calls do nothing).
void start_timer_thread(uint8_t* rdram);

// An armed timer as the timer thread keeps it: a copy taken when it was armed, so that
// the thread never reads the record while the game may be writing it.
struct ArmedTimer {
    uint32_t address = 0;
    uint64_t value = 0;    // deadline in ticks
    uint64_t interval = 0; // 0: one-shot
    uint32_t queue = 0;
    uint32_t message = 0;
};

// The armed timers, earliest deadline first, equal deadlines by address. One entry per
// timer address: arming an armed timer again replaces its entry.
class TimerSet {
public:
    void add(const ArmedTimer& timer);
    // False when the address is not armed (nothing changes then).
    bool remove(uint32_t address);
    bool empty() const { return order_.empty(); }
    std::size_t size() const { return order_.size(); }
    const ArmedTimer& first() const;
    ArmedTimer take_first();

private:
    std::set<std::pair<uint64_t, uint32_t>> order_; // (value, address)
    std::unordered_map<uint32_t, ArmedTimer> timers_;
};

// Hands a copy of an armed timer to the timer thread (set_timer's last step); an entry
// for the same address replaces the one armed before.
void arm_timer(const ArmedTimer& timer);

} // namespace vireomodern

// Console-OS replacements. 64-bit arguments come as (high, low) pairs; osGetTime returns
// v0 = high word, v1 = low word, each sign-extended.
extern "C" {
void osGetCount_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osGetTime_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osSetTime_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osSetTimer_tavrin(uint8_t* rdram, tavrin_context* ctx);
void osStopTimer_tavrin(uint8_t* rdram, tavrin_context* ctx);
}
