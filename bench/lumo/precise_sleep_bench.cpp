// Precise sleep, which paces presentation: lateness and CPU cost of Lumo::Thread::
// preciseSleepUntil against a plain absolute clock_nanosleep to the same kind of deadline.
//
// Each benchmark alternates the two methods wait by wait (same machine load for both) and
// reports, per method, the p50 and p99 lateness in microseconds and the thread's CPU time as a
// fraction of the wall time waited; the ratios are precise / reference. Waits per method:
// 1000, or LUMO_BENCH_SLEEP_WAITS.
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "Lumo/thread.h"
#include "Lumo/timing.h"

namespace {

uint64_t threadCpuNanoseconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void referenceSleepUntil(uint64_t deadline) {
    const timespec ts{time_t(deadline / 1000000000ull), long(deadline % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

struct Series {
    std::vector<double> lateUs;
    uint64_t cpu = 0;
    uint64_t wall = 0;

    double percentile(double p) {
        std::sort(lateUs.begin(), lateUs.end());
        return lateUs[std::min(lateUs.size() - 1, size_t(p * double(lateUs.size())))];
    }
};

void wait(Series& s, uint64_t periodNs, bool precise) {
    const uint64_t cpu0 = threadCpuNanoseconds();
    const uint64_t start = Lumo::Timestamp::now();
    const uint64_t deadline = start + periodNs;
    if (precise) {
        Lumo::Thread::preciseSleepUntil(deadline);
    } else {
        referenceSleepUntil(deadline);
    }
    const uint64_t end = Lumo::Timestamp::now();
    s.cpu += threadCpuNanoseconds() - cpu0;
    s.wall += end - start;
    s.lateUs.push_back(double(end - deadline) / 1000.0);
}

void BM_PreciseSleep(benchmark::State& state) {
    const uint64_t periodNs = uint64_t(state.range(0)) * 1000;
    const char* env = std::getenv("LUMO_BENCH_SLEEP_WAITS");
    const int waits = env ? std::max(1, std::atoi(env)) : 1000;
    for (auto _ : state) {
        Series precise, reference;
        for (int i = 0; i < waits; ++i) {
            wait(precise, periodNs, true);
            wait(reference, periodNs, false);
        }
        const double p50 = precise.percentile(0.50), p99 = precise.percentile(0.99);
        const double r50 = reference.percentile(0.50), r99 = reference.percentile(0.99);
        state.counters["p50_late_us"] = p50;
        state.counters["p99_late_us"] = p99;
        state.counters["ref_p50_late_us"] = r50;
        state.counters["ref_p99_late_us"] = r99;
        state.counters["p50_ratio"] = p50 / r50;
        state.counters["p99_ratio"] = p99 / r99;
        state.counters["cpu_of_wait"] = double(precise.cpu) / double(precise.wall);
        state.counters["ref_cpu_of_wait"] = double(reference.cpu) / double(reference.wall);
    }
}

// 60 Hz and 240 Hz frame periods, in microseconds.
BENCHMARK(BM_PreciseSleep)->Arg(16667)->Arg(4167)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
