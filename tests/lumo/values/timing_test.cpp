// Timestamps, profiling timers and the thread services. Timing assertions only bound from
// below (never returns early) or generously from above: this runs on a loaded machine.
#include <gtest/gtest.h>

#include <cmath>

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "Lumo/thread.h"
#include "Lumo/timing.h"

namespace {

using Lumo::ProfilingTimer;
using Lumo::Timestamp;

TEST(LumoTiming, MicrosecondsBetweenIsSignedAndTruncatesTowardZero) {
    struct Case {
        uint64_t start, end;
        int64_t us;
    } cases[] = {{0, 1999, 1},        {1999, 0, -1}, {1000, 1000, 0}, {5, 5000005, 5000},
                 {5000005, 5, -5000}, {0, 999, 0},   {999, 0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(Timestamp::microsecondsBetween(c.start, c.end), c.us);
}

TEST(LumoTiming, StampsAreMonotonic) {
    uint64_t last = Timestamp::now();
    EXPECT_NE(last, 0u);
    for (int i = 0; i < 1000; ++i) {
        const uint64_t t = Timestamp::now();
        ASSERT_GE(t, last);
        last = t;
    }
    // The monotonic clock, not the wall clock.
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t mono = uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
    EXPECT_LE(Timestamp::now() - mono, 1000000000ull);
    Timestamp stamp;
    Lumo::Thread::sleepMilliseconds(2);
    EXPECT_GE(stamp.elapsedMicroseconds(), 2000);
    EXPECT_GE(stamp.elapsedMilliseconds(), 2.0);
    EXPECT_GE(stamp.elapsedSeconds(), 0.002);
    const uint64_t restarted = stamp.restart();
    EXPECT_EQ(stamp.value(), restarted);
    EXPECT_LT(stamp.elapsedMilliseconds(), 1000.0);
}

TEST(LumoTiming, ProfilingTimerRing) {
    ProfilingTimer timer(120);
    EXPECT_EQ(timer.getSampleCount(), 120u);
    for (uint32_t i = 0; i < 120; ++i)
        timer.addToHistory(double(i + 1));
    EXPECT_EQ(timer.getIndex(), 0u); // wrapped
    EXPECT_DOUBLE_EQ(timer.getAverage(), 60.5);
    timer.addToHistory(1000.0); // the 121st sample overwrites slot 0
    EXPECT_EQ(timer.getHistory()[0], 1000.0);
    EXPECT_EQ(timer.getHistory()[1], 2.0);
    EXPECT_EQ(timer.getIndex(), 1u);

    timer.reset();
    EXPECT_EQ(timer.getIndex(), 0u);
    EXPECT_EQ(timer.getAverage(), 0.0);

    // log: about 0 on a fresh timer, then the time between calls.
    ProfilingTimer log(4);
    log.log();
    EXPECT_LT(log.getHistory()[0], 1.0);
    Lumo::Thread::sleepMilliseconds(5);
    log.log();
    EXPECT_GE(log.getHistory()[1], 5.0);
    EXPECT_LT(log.getHistory()[1], 1000.0);
    EXPECT_EQ(log.getIndex(), 2u);

    // start/end accumulate into total; addToHistory() stores it; clear zeroes it.
    ProfilingTimer spans(2);
    spans.start();
    Lumo::Thread::sleepMilliseconds(2);
    spans.end();
    spans.start();
    Lumo::Thread::sleepMilliseconds(2);
    spans.end();
    EXPECT_GE(spans.getTotal(), 4.0);
    spans.addToHistory();
    EXPECT_EQ(spans.getHistory()[0], spans.getTotal());
    spans.clear();
    EXPECT_EQ(spans.getTotal(), 0.0);
}

TEST(LumoTiming, SampleCountChangesNeverLeaveTheIndexOutside) {
    struct Case {
        uint32_t initial, advance, newCount, index;
    } cases[] = {
        {120, 50, 200, 50},                   // grow: index kept
        {120, 50, 51, 50},  {120, 50, 50, 0}, // shrink to the index: restarts
        {120, 50, 10, 0},   {120, 50, 0, 0},  // zero becomes one
        {0, 3, 4, 0},                         // constructed with zero: one slot
    };
    for (const Case& c : cases) {
        ProfilingTimer t(c.initial);
        for (uint32_t i = 0; i < c.advance; ++i)
            t.addToHistory(1.0);
        t.setSampleCount(c.newCount);
        EXPECT_EQ(t.getIndex(), c.index) << c.initial << " " << c.advance << " " << c.newCount;
        EXPECT_GE(t.getSampleCount(), 1u);
        for (uint32_t i = 0; i < 3 * t.getSampleCount(); ++i) {
            t.addToHistory(2.0);
            ASSERT_LT(t.getIndex(), t.getSampleCount());
        }
        t.log();
        EXPECT_LT(t.getIndex(), t.getSampleCount());
    }
}

TEST(LumoThread, NamesAreCutToFifteenBytes) {
    struct Case {
        const char* given;
        const char* seen;
    } cases[] = {{"Lumo Present", "Lumo Present"},
                 {"Lumo Texture Streaming 12", "Lumo Texture St"},
                 {"exactly15bytes!", "exactly15bytes!"},
                 {"", ""}};
    for (const Case& c : cases) {
        std::string seen;
        std::thread([&] {
            Lumo::Thread::setCurrentThreadName(c.given);
            Lumo::Thread::setCurrentThreadPriority(2);
            char name[32] = {};
            pthread_getname_np(pthread_self(), name, sizeof(name));
            seen = name;
        }).join();
        EXPECT_EQ(seen, c.seen);
    }
}

void onSignal(int) {}

TEST(LumoThread, SleepsNeverReturnEarlyEvenWhenSignalled) {
    const uint64_t t0 = Timestamp::now();
    Lumo::Thread::sleepMilliseconds(0);
    EXPECT_LT(Timestamp::now() - t0, 500000000ull);

    // A signal in the middle of the sleep resumes it with the remaining time.
    struct sigaction action {};
    action.sa_handler = onSignal;
    struct sigaction previous {};
    sigaction(SIGUSR1, &action, &previous);
    std::atomic<bool> started{false};
    const pthread_t sleeper = pthread_self();
    std::thread signaller([&] {
        while (!started.load())
            std::this_thread::yield();
        for (int i = 0; i < 5; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            pthread_kill(sleeper, SIGUSR1);
        }
    });
    started.store(true);
    const uint64_t t1 = Timestamp::now();
    Lumo::Thread::sleepMilliseconds(60);
    const uint64_t slept = Timestamp::now() - t1;
    signaller.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(slept, 60000000ull);
    EXPECT_LT(slept, 5000000000ull);
}

TEST(LumoThread, PreciseSleep) {
    std::thread([] {
        const auto initial = Lumo::Thread::preciseSleepStatistics();
        EXPECT_EQ(initial.estimate, 0.0001);
        EXPECT_EQ(initial.mean, 0.0001);
        EXPECT_EQ(initial.count, 1u);
        EXPECT_EQ(initial.m2, 0.0);

        // A deadline in the past returns at once and learns nothing.
        Lumo::Thread::preciseSleepUntil(Timestamp::now() - 1000000);
        Lumo::Thread::preciseSleepUntil(0);
        EXPECT_EQ(Lumo::Thread::preciseSleepStatistics().count, 1u);

        // 50 us ahead: below the first estimate, so it only spins.
        uint64_t deadline = Timestamp::now() + 50000;
        Lumo::Thread::preciseSleepUntil(deadline);
        EXPECT_GE(Timestamp::now(), deadline);
        EXPECT_EQ(Lumo::Thread::preciseSleepStatistics().count, 1u);

        // Longer waits sleep in steps, learn the step's cost, and never return early.
        for (uint64_t ns : {3000000ull, 10000000ull, 1000000ull}) {
            deadline = Timestamp::now() + ns;
            Lumo::Thread::preciseSleepUntil(deadline);
            const uint64_t now = Timestamp::now();
            EXPECT_GE(now, deadline);
            EXPECT_LT(now - deadline, 2000000000ull);
        }
        // Which steps it learns from depends on the machine's load (a descheduled step is left
        // out; the rule itself is checked below), but whatever it learned stays a short step.
        const auto learned = Lumo::Thread::preciseSleepStatistics();
        EXPECT_GE(learned.count, 1u);
        EXPECT_GT(learned.estimate, 0.0);
        EXPECT_LT(learned.estimate, 0.01);
    }).join();
    // Statistics are per thread: this thread's are untouched.
    EXPECT_EQ(Lumo::Thread::preciseSleepStatistics().count, 1u);
}

// The estimate follows the steps' running mean and deviation; steps of 2 ms or more are left out.
TEST(LumoThread, PreciseSleepLearnsFromShortStepsOnly) {
    Lumo::Thread::PreciseSleepStatistics s{0.0001, 0.0001, 1, 0.0};
    s.learn(0.0003);
    EXPECT_EQ(s.count, 2u);
    EXPECT_DOUBLE_EQ(s.mean, 0.0002);
    EXPECT_DOUBLE_EQ(s.m2, 0.0001 * 0.0002);
    EXPECT_DOUBLE_EQ(s.estimate, 0.0002 + 2.0 * std::sqrt(0.0001 * 0.0002));
    const Lumo::Thread::PreciseSleepStatistics before = s;
    for (double descheduled : {0.002, 0.005, 1.0}) {
        s.learn(descheduled);
        EXPECT_EQ(s.count, before.count) << descheduled;
        EXPECT_EQ(s.estimate, before.estimate) << descheduled;
    }
    s.learn(0.0002);
    EXPECT_EQ(s.count, 3u);
    EXPECT_DOUBLE_EQ(s.mean, 0.0002);
}

} // namespace
