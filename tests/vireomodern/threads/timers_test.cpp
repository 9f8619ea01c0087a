// The time base, the console's time and timer calls, the timer set and the timer thread.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <type_traits>
#include <vector>

#include "tavrin/guest_memory.hpp"
#include "vireomodern/external_messages.hpp"
#include "vireomodern/threads.hpp"
#include "vireomodern/timers.hpp"

using namespace vireomodern;

namespace {

constexpr uint64_t ticks_per_ms = 46875;

void drain_channel() {
    QueuedMessage m;
    while (external_channel::try_take(m)) {
    }
}

// The next external message; fails the test after a generous bound.
QueuedMessage next_message() {
    QueuedMessage m;
    EXPECT_TRUE(external_channel::wait_take(m, 10'000'000)) << "no timer message";
    return m;
}

gpr reg(uint32_t vram) {
    return tavrin::guest_vram_register(vram - 0x80000000u);
}

TEST(Timers, ConversionsCutNanosecondsToWholeMicrosecondsFirst) {
    struct Case {
        uint64_t ns, ticks;
    };
    for (const Case& c : {Case{1'000'000'000, 46'875'000}, Case{1000, 46}, Case{999, 0}, Case{1999, 46},
                          Case{2000, 93}, Case{91'625'968'981ull, 4'294'967'250ull}}) {
        EXPECT_EQ(ns_to_ticks(c.ns), c.ticks) << c.ns;
    }
    EXPECT_EQ(ticks_to_us(46'875'000), 1'000'000u);
    EXPECT_EQ(ticks_to_us(46), 0u);
    EXPECT_EQ(ticks_to_us(47), 1u);
    EXPECT_EQ(ticks_to_time_point(0), get_start_time());
    EXPECT_EQ(ticks_to_time_point(46'875), get_start_time() + std::chrono::milliseconds(1));
}

TEST(Timers, TheTimeBaseIsTheMonotonicClockAndNeverGoesBack) {
    // A wall-clock step (NTP, the user) must not move the count, the deadlines or the
    // VI pacing: the start time is a point of the monotonic clock.
    static_assert(std::is_same_v<decltype(get_start_time()), std::chrono::steady_clock::time_point>);
    static_assert(std::chrono::steady_clock::is_steady);
    timespec mono{};
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const auto since_boot = std::chrono::seconds(mono.tv_sec) + std::chrono::nanoseconds(mono.tv_nsec);
    EXPECT_LE(get_start_time().time_since_epoch(), since_boot);

    std::vector<std::thread> readers;
    std::atomic<int> backwards{0};
    for (int t = 0; t < 4; t++) {
        readers.emplace_back([&] {
            uint64_t last_ns = 0, last_count = 0;
            for (int i = 0; i < 20000; i++) {
                const uint64_t ns = time_since_start(), count = get_count();
                if (ns < last_ns || count < last_count) backwards++;
                last_ns = ns;
                last_count = count;
            }
        });
    }
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(backwards.load(), 0);
    EXPECT_EQ(get_rate_factor(), 1u);
}

TEST(Timers, CountIsZeroExtendedAndTimeIsSignExtendedHighThenLow) {
    EXPECT_EQ(count_register(0x1'8000'0001ull), 0x8000'0001ull);
    EXPECT_EQ(count_register(0xFFFF'FFFFull), 0xFFFF'FFFFull);
    tavrin_context ctx{};
    osGetCount_tavrin(nullptr, &ctx);
    EXPECT_EQ(ctx.r2 >> 32, 0u);

    // osSetTime(0) then osGetTime: the ticks since that call.
    const uint64_t before = get_count();
    ctx.r4 = 0;
    ctx.r5 = 0;
    osSetTime_tavrin(nullptr, &ctx);
    osGetTime_tavrin(nullptr, &ctx);
    const uint64_t elapsed = get_count() - before;
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_LE(ctx.r3, elapsed);

    // A time with both halves above 2^31 comes back with both registers sign-extended.
    ctx.r4 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(0x89ABCDEFu)));
    ctx.r5 = 0xFFFFFFFFF0000000ull;
    osSetTime_tavrin(nullptr, &ctx);
    osGetTime_tavrin(nullptr, &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF89ABCDEFull);
    EXPECT_EQ(ctx.r3 >> 28, 0xFFFFFFFFFull);
}

TEST(Timers, TimerSetOrdersByDeadlineThenAddressAndKeepsOneEntryPerTimer) {
    TimerSet set;
    set.add({0x80000300, 500, 0, 1, 1});
    set.add({0x80000200, 500, 0, 2, 2});
    set.add({0x80000100, 700, 0, 3, 3});
    set.add({0x80000400, 100, 0, 4, 4});
    EXPECT_EQ(set.first().address, 0x80000400u);
    // Arming an armed timer again replaces its entry: the set stays ordered by the new
    // deadline and a later removal finds it.
    set.add({0x80000400, 600, 0, 5, 5});
    EXPECT_EQ(set.size(), 4u);
    EXPECT_FALSE(set.remove(0x80000500)); // not armed: nothing changes
    EXPECT_EQ(set.size(), 4u);
    std::vector<std::pair<uint32_t, uint64_t>> order;
    while (!set.empty()) {
        const ArmedTimer t = set.take_first();
        order.emplace_back(t.address, t.value);
    }
    const std::vector<std::pair<uint32_t, uint64_t>> expected = {
        {0x80000200, 500}, {0x80000300, 500}, {0x80000400, 600}, {0x80000100, 700}};
    EXPECT_EQ(order, expected);

    set.add({0x80000100, 10, 0, 1, 1});
    set.add({0x80000100, 20, 0, 1, 1});
    EXPECT_TRUE(set.remove(0x80000100));
    EXPECT_TRUE(set.empty());
}

// The timer thread is process-wide; these tests use their own queue addresses and stop
// their periodic timers before they end.
class TimerThread : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(memory);
        start_timer_thread(memory.get());
        drain_channel();
    }
    void TearDown() override { drain_channel(); }
    // Arms a one-shot marker and takes messages up to it: every action posted before
    // it has then been applied. Returns the messages that came before the marker.
    std::vector<QueuedMessage> sync(uint64_t countdown = 1) {
        set_timer(memory.get(), marker_timer, countdown, 0, marker_queue, 0xAAAA);
        std::vector<QueuedMessage> before;
        for (;;) {
            QueuedMessage m = next_message();
            if (m.target_queue == marker_queue) return before;
            before.push_back(m);
        }
    }
    tavrin::GuestMemory memory;
    static constexpr uint32_t marker_timer = 0x80001000, marker_queue = 0x80001100;
};

TEST_F(TimerThread, OsSetTimerReadsItsArgumentsAndWritesTheRecordInHostOrder) {
    uint8_t* rdram = memory.get();
    const uint32_t timer = 0x80002000, queue = 0x80002100, sp = 0x80003000;
    tavrin::write_u32(rdram, sp + 0x10, 0x00000001); // interval high
    tavrin::write_u32(rdram, sp + 0x14, 0x00000002); // interval low
    tavrin::write_u32(rdram, sp + 0x18, queue);
    tavrin::write_u32(rdram, sp + 0x1C, 0xBEEF);
    tavrin_context ctx{};
    ctx.r2 = 77;
    ctx.r4 = reg(timer);
    ctx.r6 = 0x10;            // countdown high: 0x10_00000000 ticks, never reached here
    ctx.r7 = reg(0x80000000); // countdown low, sign-extended in its register
    ctx.r29 = reg(sp);
    const uint64_t before = get_count();
    osSetTimer_tavrin(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_EQ(tavrin::read_u32(rdram, timer + 0x08), 2u); // low word first
    EXPECT_EQ(tavrin::read_u32(rdram, timer + 0x0C), 1u);
    uint64_t value = 0;
    std::memcpy(&value, tavrin::guest_pointer(rdram, timer + 0x10), 8);
    EXPECT_GE(value, before + 0x10'8000'0000ull);
    EXPECT_LE(value, get_count() + 0x10'8000'0000ull);
    EXPECT_EQ(tavrin::read_u32(rdram, timer + 0x18), queue);
    EXPECT_EQ(tavrin::read_u32(rdram, timer + 0x1C), 0xBEEFu);
    ctx.r2 = 77;
    osStopTimer_tavrin(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_TRUE(sync().empty());
}

TEST_F(TimerThread, AOneShotTimerFiresOnceNotBeforeItsDeadline) {
    const uint32_t timer = 0x80002000, queue = 0x80002100;
    const uint64_t start = get_count();
    set_timer(memory.get(), timer, 3 * ticks_per_ms, 0, queue, 42);
    const QueuedMessage m = next_message();
    const uint64_t arrived = get_count();
    EXPECT_EQ(m.target_queue, queue);
    EXPECT_EQ(m.message, 42u);
    EXPECT_FALSE(m.jam);
    EXPECT_TRUE(m.requeue);
    EXPECT_GE(arrived, start + 3 * ticks_per_ms);
    EXPECT_TRUE(sync(6 * ticks_per_ms).empty()) << "a one-shot timer fired twice";
}

TEST_F(TimerThread, CountdownZeroFiresAfterTheIntervalThenEveryInterval) {
    const uint32_t timer = 0x80002000, queue = 0x80002100;
    const uint64_t interval = 2 * ticks_per_ms;
    const uint64_t start = get_count();
    set_timer(memory.get(), timer, 0, interval, queue, 7);
    for (uint64_t n = 1; n <= 4; n++) {
        const QueuedMessage m = next_message();
        EXPECT_EQ(m.target_queue, queue);
        EXPECT_GE(get_count(), start + n * interval) << "expiry " << n;
    }
    stop_timer(timer);
    sync();
    // Stopped: nothing more while a marker three intervals away comes due.
    EXPECT_TRUE(sync(3 * interval).empty());
}

TEST_F(TimerThread, EqualDeadlinesFireInAddressOrderAndStoppingAnUnarmedTimerChangesNothing) {
    const uint32_t queue = 0x80002100;
    stop_timer(0x80002400); // never armed
    // Far enough ahead that all three are armed before the first one is due.
    const uint64_t deadline = get_count() + 200 * ticks_per_ms;
    for (uint32_t address : {0x80002300u, 0x80002100u, 0x80002200u}) {
        arm_timer({address, deadline, 0, queue, address & 0xF00});
    }
    std::vector<uint32_t> got;
    for (int i = 0; i < 3; i++)
        got.push_back(next_message().message);
    EXPECT_EQ(got, (std::vector<uint32_t>{0x100, 0x200, 0x300}));
    EXPECT_TRUE(sync().empty());
}

TEST_F(TimerThread, ReArmingAnArmedTimerReplacesItsDeadline) {
    uint8_t* rdram = memory.get();
    const uint32_t timer = 0x80002000, queue = 0x80002100;
    set_timer(rdram, timer, 200 * ticks_per_ms, 200 * ticks_per_ms, queue, 1); // periodic
    set_timer(rdram, timer, 1, 0, queue, 2);                                   // now a one-shot
    const QueuedMessage m = next_message();
    EXPECT_EQ(m.message, 2u);
    // The periodic entry is gone: nothing but the marker arrives, well after its deadline.
    EXPECT_TRUE(sync(400 * ticks_per_ms).empty());
}

TEST(Timers, SleepsLastAtLeastTheirTime) {
    const auto start = host_clock::now();
    sleep_milliseconds(0);
    sleep_until(start - std::chrono::seconds(1));
    sleep_milliseconds(3);
    EXPECT_GE(host_clock::now() - start, std::chrono::milliseconds(3));
    const auto deadline = host_clock::now() + std::chrono::milliseconds(2);
    sleep_until(deadline);
    EXPECT_GE(host_clock::now(), deadline);
}

} // namespace
