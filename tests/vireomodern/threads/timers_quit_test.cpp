// The timer thread at shutdown: a process of its own, since the thread starts once.
#include <gtest/gtest.h>

#include <atomic>

#include "tavrin/guest_memory.hpp"
#include "vireomodern/external_messages.hpp"
#include "vireomodern/threads.hpp"
#include "vireomodern/timers.hpp"

using namespace vireomodern;

namespace {

std::atomic<bool> quit{false};

TEST(TimersQuit, AfterAQuitTheTimerThreadDeliversNothingAndOutlivesGuestMemory) {
    threads::runtime_hooks_t hooks;
    hooks.quit_requested = [] { return quit.load(); };
    threads::set_runtime_hooks(hooks);
    uint8_t* rdram = tavrin::reserve_guest_memory();
    ASSERT_NE(rdram, nullptr);
    start_timer_thread(rdram);
    // A periodic timer of 1 ms, as the game leaves it running at exit.
    set_timer(rdram, 0x80002000, 0, 46875, 0x80002100, 1);
    QueuedMessage m;
    ASSERT_TRUE(external_channel::wait_take(m, 10'000'000));
    quit.store(true);
    // The runtime unmaps guest memory after its joins; the detached timer thread must
    // not touch it afterwards (a crash here would end the test process).
    ASSERT_TRUE(tavrin::release_guest_memory(rdram));
    sleep_milliseconds(20);
    while (external_channel::try_take(m)) {
    }
    sleep_milliseconds(10);
    EXPECT_EQ(external_channel::pending(), 0u);
}

} // namespace
