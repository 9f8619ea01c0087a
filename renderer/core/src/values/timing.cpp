/*
 * Reads the monotonic clock in nanoseconds and keeps timing samples in milliseconds in a ring that
 * holds at least one entry. That minimum keeps the index and the average defined.
 */
#include "Lumo/timing.h"

#include <time.h>

#include <algorithm>
#include <numeric>

namespace Lumo {

uint64_t Timestamp::now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

int64_t Timestamp::microsecondsBetween(uint64_t start, uint64_t end) {
    // Two's-complement difference, then a signed division (truncates toward zero).
    return int64_t(end - start) / 1000;
}

ProfilingTimer::ProfilingTimer(uint32_t sampleCount) : history_(std::max<uint32_t>(sampleCount, 1), 0.0) {}

// Discards the old samples; the write position stays unless it no longer fits.
void ProfilingTimer::setSampleCount(uint32_t n) {
    history_.assign(std::max<uint32_t>(n, 1), 0.0);
    if (index_ >= history_.size()) index_ = 0;
}

void ProfilingTimer::reset() {
    std::fill(history_.begin(), history_.end(), 0.0);
    index_ = 0;
    total_ = 0.0;
}

// Adds the interval to the running total without writing to the history. Clearing the start marks
// that no interval is open.
void ProfilingTimer::end() {
    total_ += double(Timestamp::microsecondsBetween(start_, Timestamp::now())) / 1000.0;
    start_ = 0;
}

void ProfilingTimer::advance() {
    index_ = index_ + 1;
    if (index_ >= history_.size()) index_ = index_ % uint32_t(history_.size());
}

void ProfilingTimer::addToHistory(double value) {
    history_[index_] = value;
    advance();
}

// Records the time since the previous call and restarts from the same clock reading, so successive
// samples leave no gap. With no start set, the sample is 0.
void ProfilingTimer::log() {
    uint64_t t = Timestamp::now();
    if (start_ == 0) {
        total_ = 0.0;
        start_ = t;
    }
    const double sample = double(Timestamp::microsecondsBetween(start_, t)) / 1000.0 + total_;
    history_[index_] = sample;
    advance();
    total_ = 0.0;
    start_ = t;
}

// Slots not yet filled count as zero: one 20 ms sample in a ring of ten averages 2 ms.
double ProfilingTimer::getAverage() const {
    return std::accumulate(history_.begin(), history_.end(), 0.0) / double(history_.size());
}

} // namespace Lumo
