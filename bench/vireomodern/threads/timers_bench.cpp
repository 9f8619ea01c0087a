// Timer lateness: one-shot timers of 1 ms armed one after another, and a 60 Hz periodic
// timer over 10 s, measured where the expirations arrive (the external channel). The
// reference is the lateness of a plain 1 ms sleep on the same clock in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "tavrin/guest_memory.hpp"
#include "vireomodern/external_messages.hpp"
#include "vireomodern/timers.hpp"

namespace {

using namespace vireomodern;

constexpr uint32_t timer = 0x80200000, queue = 0x80200100;

void percentiles(benchmark::State& state, std::vector<double>& us) {
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
}

double us_between(host_clock::time_point a, host_clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

void BM_SleepLatenessReference(benchmark::State& state) {
    std::vector<double> lateness;
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++) {
            const auto deadline = host_clock::now() + std::chrono::milliseconds(1);
            sleep_until(deadline);
            lateness.push_back(us_between(deadline, host_clock::now()));
        }
    }
    percentiles(state, lateness);
}
BENCHMARK(BM_SleepLatenessReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_OneShotTimerLateness(benchmark::State& state) {
    tavrin::GuestMemory memory;
    start_timer_thread(memory.get());
    std::vector<double> lateness;
    for (auto _ : state) {
        for (int i = 0; i < 1000; i++) {
            set_timer(memory.get(), timer, 46875, 0, queue, 1);
            uint64_t value = 0;
            std::memcpy(&value, tavrin::guest_pointer(memory.get(), timer + os_timer::value), 8);
            QueuedMessage m;
            external_channel::wait_take(m, -1);
            lateness.push_back(us_between(ticks_to_time_point(value), host_clock::now()));
        }
    }
    percentiles(state, lateness);
}
BENCHMARK(BM_OneShotTimerLateness)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Per expiry: the time since the previous one, less the interval (the timer is re-armed
// from the time it was handled). Drift: the whole run against 600 intervals.
void BM_PeriodicTimer60HzLateness(benchmark::State& state) {
    tavrin::GuestMemory memory;
    start_timer_thread(memory.get());
    constexpr uint64_t interval = 46'875'000 / 60;
    const double interval_us = static_cast<double>(ticks_to_us(interval));
    std::vector<double> lateness;
    double drift_us = 0;
    for (auto _ : state) {
        const auto start = host_clock::now();
        set_timer(memory.get(), timer, 0, interval, queue, 1);
        auto previous = start;
        for (int i = 0; i < 600; i++) {
            QueuedMessage m;
            external_channel::wait_take(m, -1);
            const auto now = host_clock::now();
            lateness.push_back(us_between(previous, now) - interval_us);
            previous = now;
        }
        stop_timer(timer);
        drift_us = us_between(start, previous) - 600 * interval_us;
    }
    percentiles(state, lateness);
    state.counters["drift_us"] = drift_us;
}
BENCHMARK(BM_PeriodicTimer60HzLateness)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
