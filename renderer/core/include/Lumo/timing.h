// Time measurement: monotonic nanosecond stamps and the inspector's profiling timers.
//
// Stamps read the monotonic clock (CLOCK_MONOTONIC), never the wall clock: present pacing
// sleeps until deadlines made from them, and a step of the wall clock (time sync, a manual
// change) must not stall or rush it.
#pragma once

#include <cstdint>
#include <vector>

namespace Lumo {

class Timestamp {
public:
    // Nanoseconds of the monotonic clock; never 0 on a running system.
    static uint64_t now();
    // (end - start) / 1000, signed, truncated toward zero.
    static int64_t microsecondsBetween(uint64_t start, uint64_t end);

    Timestamp() : stamp_(now()) {}
    explicit Timestamp(uint64_t stamp) : stamp_(stamp) {}

    uint64_t restart() { return stamp_ = now(); }
    uint64_t value() const { return stamp_; }
    int64_t elapsedMicroseconds() const { return microsecondsBetween(stamp_, now()); }
    double elapsedMilliseconds() const { return double(elapsedMicroseconds()) / 1000.0; }
    double elapsedSeconds() const { return double(elapsedMicroseconds()) / 1000000.0; }

private:
    uint64_t stamp_;
};

// A ring of millisecond samples. Written by one owner thread and read by the inspector
// without locking (a torn read only disturbs a graph).
class ProfilingTimer {
public:
    // A sample count of 0 is raised to 1.
    explicit ProfilingTimer(uint32_t sampleCount);

    // history = n zeros; the index restarts at 0 when it no longer lies inside it. n = 0 is
    // raised to 1.
    void setSampleCount(uint32_t n);
    void reset();
    void clear() { total_ = 0.0; }
    void start() { start_ = Timestamp::now(); }
    void end();
    void addToHistory() { addToHistory(total_); }
    void addToHistory(double value);
    // One sample per call: the time since the previous call (plus what `end` accumulated).
    void log();

    uint32_t getIndex() const { return index_; }
    uint32_t getSampleCount() const { return uint32_t(history_.size()); }
    const double* getHistory() const { return history_.data(); }
    double getAverage() const;
    double getTotal() const { return total_; }

private:
    void advance();

    std::vector<double> history_;
    uint32_t index_ = 0;
    double total_ = 0.0;
    uint64_t start_ = 0;
};

} // namespace Lumo
