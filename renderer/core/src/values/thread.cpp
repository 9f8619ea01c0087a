/*
 * Names threads and puts them to sleep, either for whole milliseconds or precisely until a
 * deadline. The precise wait takes short kernel sleeps while enough time is left and spins for the
 * rest. Each sleep is measured, and per-thread statistics learn from it when another one would
 * risk overshooting.
 */
#include "Lumo/thread.h"

#include <pthread.h>
#include <time.h>

#include <cerrno>
#include <cmath>

#include "Lumo/timing.h"

namespace Lumo::Thread {

namespace {

// Per-thread statistics of what a 100 us sleep really costs (seconds).
thread_local PreciseSleepStatistics sleepStatistics{0.0001, 0.0001, 1, 0.0};

void sleepRelative(timespec request) {
    timespec remaining;
    // A signal ends the sleep early, so the loop continues with the time left. The error arrives
    // as the return value, not in errno.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining) == EINTR)
        request = remaining;
}

} // namespace

void setCurrentThreadName(const std::string& name) {
    // The kernel keeps 15 bytes plus the terminator; longer names are refused outright, so cut.
    const std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

void setCurrentThreadPriority(int) {}

void sleepMilliseconds(uint32_t ms) {
    if (ms == 0) return;
    sleepRelative(timespec{time_t(ms / 1000), long(ms % 1000) * 1000000L});
}

void preciseSleepUntil(uint64_t deadline) {
    uint64_t start = Timestamp::now();
    // This also keeps the unsigned subtraction below from wrapping.
    if (deadline < start) return;
    double remaining = double(deadline - start) / 1000000000.0;
    PreciseSleepStatistics& s = sleepStatistics;
    while (remaining > s.estimate) {
        sleepRelative(timespec{0, 100000});
        const uint64_t t = Timestamp::now();
        const double observed = double(t - start) / 1000000000.0;
        s.learn(observed);
        remaining -= observed;
        start = t;
    }
    // The remainder is shorter than a sleep is expected to take, so it is spent spinning.
    while (Timestamp::now() < deadline) {
    }
}

// Updates mean and variance one sample at a time and sets the estimate two deviations above the
// mean. Sleeps of 2 ms or more are ignored, so one long stall does not spoil the estimate. The
// count starts at 1, which keeps the divisor at least 1.
void PreciseSleepStatistics::learn(double observed) {
    if (observed >= 0.002) return;
    count += 1;
    const double delta = observed - mean;
    mean += delta / double(count);
    m2 += (observed - mean) * delta;
    const double deviation = std::sqrt(m2 / double(count - 1));
    estimate = mean + 2.0 * deviation;
}

PreciseSleepStatistics preciseSleepStatistics() {
    return sleepStatistics;
}

} // namespace Lumo::Thread
