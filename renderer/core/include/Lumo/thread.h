// Thread services of the renderer: naming, sleeping and the precise sleep that paces
// presentation.
#pragma once

#include <cstdint>
#include <string>

namespace Lumo::Thread {

// Names the calling thread. The system keeps 15 bytes of a name: a longer one is cut there.
void setCurrentThreadName(const std::string& name);
// Has no effect on this platform.
void setCurrentThreadPriority(int priority);
// Returns at once for 0; resumes with the remaining time after a signal.
void sleepMilliseconds(uint32_t ms);
// Returns no earlier than `deadline` (a Lumo::Timestamp value): sleeps in 100 us steps while
// the thread's estimate of a step's cost says it cannot overshoot, then spins.
void preciseSleepUntil(uint64_t deadline);

// The calling thread's precise-sleep statistics (seconds), for tests and benchmarks.
struct PreciseSleepStatistics {
    double estimate;
    double mean;
    uint64_t count;
    double m2;

    // Takes in what one sleep step really took: a running mean and variance, and the estimate
    // of a step's cost as the mean plus two deviations. A step of 2 ms or more (the thread was
    // descheduled) says nothing about the step and is left out.
    void learn(double observed);
};
PreciseSleepStatistics preciseSleepStatistics();

} // namespace Lumo::Thread
