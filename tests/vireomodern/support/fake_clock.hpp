#pragma once
// A clock for the service threads that advances only when a test lets a tick through,
// so VI tests count exact ticks. Also a small guest memory block.
#include <cstdint>
#include <memory>

#include "vireomodern/events.hpp"

namespace vireomodern::testing {

// Runtime hooks whose time base is the stepped clock; `game_started` reads a flag the
// test sets. Sleeping until a deadline waits for `release_ticks`.
events::runtime_hooks_t stepped_clock_hooks();
void release_ticks(int count);
// Ends every wait of the stepped clock (before joining the threads).
void stop_stepped_clock();
void set_game_started(bool started);
uint64_t stepped_now_ns();
// Waits (bounded) until the VI thread finished `ticks` ticks (its callback ran).
bool wait_for_vi_ticks(uint64_t ticks);
// Counts the VI thread's end-of-tick callback; install with events::set_callbacks.
events::callbacks_t counting_event_callbacks();
uint64_t vi_callbacks_seen();
void reset_stepped_clock();

// 8 MiB of guest memory: console addresses 0x80000000 to 0x807FFFFF.
struct SmallGuestMemory {
    static constexpr uint32_t size = 8u << 20;
    std::unique_ptr<uint64_t[]> words{new uint64_t[size / 8]()};
    uint8_t* rdram() { return reinterpret_cast<uint8_t*>(words.get()); }
};

} // namespace vireomodern::testing
