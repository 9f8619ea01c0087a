// Console-thread switches (two console threads ping-pong through blocking sends and
// receives) against a raw lightweight-semaphore ping-pong between two host threads, and
// the wake-up of a console thread by an external message posted while it idles, against
// the wake-up of a host thread sleeping on a semaphore.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <semaphore>
#include <thread>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include "tavrin/guest_memory.hpp"
#include "tavrin/overlays.hpp"
#include "vireomodern/external_messages.hpp"
#include "vireomodern/mesgqueue.hpp"
#include "vireomodern/threads.hpp"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace vireomodern;

constexpr int64_t round_trips = 100'000;

// ---- raw semaphore references ------------------------------------------------------

void BM_RawSemaphorePingPong(benchmark::State& state) {
    // Both semaphores start at zero, so each wait needs a signal from the other side and the two
    // threads strictly alternate.
    moodycamel::LightweightSemaphore ping(0, thread_semaphore_spins), pong(0, thread_semaphore_spins);
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            ping.wait();
            // Relaxed order is enough: the flag is stored before the last ping.signal(), and the
            // semaphore passes that write on to the waiter.
            if (stop.load(std::memory_order_relaxed)) return;
            pong.signal();
        }
    });
    for (auto _ : state) {
        for (int64_t i = 0; i < round_trips; i++) {
            ping.signal();
            pong.wait();
        }
    }
    stop.store(true);
    // The partner is blocked in ping.wait() and looks at the flag only after waking, so it needs
    // one more signal or the join would never return.
    ping.signal();
    partner.join();
    // An inverted rate is seconds per round trip: 5 iterations make 500000 trips, so 1 second in
    // total would show as 2 microseconds.
    state.counters["round_trip"] =
        benchmark::Counter(static_cast<double>(state.iterations() * round_trips),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RawSemaphorePingPong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Post-to-wake latency of a host thread asleep on a semaphore.
void BM_RawSemaphoreWake(benchmark::State& state) {
    moodycamel::LightweightSemaphore wake(0, thread_semaphore_spins);
    std::binary_semaphore ack{0};
    std::atomic<int64_t> posted_at{0};
    // Only the sleeper writes here, and the benchmark thread reads it after the join, so no lock
    // is needed.
    std::vector<double> latencies;
    std::atomic<bool> stop{false};
    std::thread sleeper([&] {
        for (;;) {
            wake.wait();
            // Taken first after waking, so that neither the flag check nor the vector adds to the
            // latency.
            const int64_t now = clock_type::now().time_since_epoch().count();
            if (stop.load()) return;
            // Reads clock ticks as nanoseconds: a difference of 5000 is recorded as 5
            // microseconds.
            latencies.push_back(static_cast<double>(now - posted_at.load()) / 1000.0);
            ack.release();
        }
    });
    for (auto _ : state) {
        for (int i = 0; i < 2000; i++) {
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // let it fall asleep
            // The time must be stored before the signal, or the sleeper could subtract the time of
            // an earlier post. Waiting for ack below keeps a single post under way.
            posted_at.store(clock_type::now().time_since_epoch().count());
            wake.signal();
            ack.acquire();
        }
    }
    stop.store(true);
    wake.signal();
    sleeper.join();
    std::sort(latencies.begin(), latencies.end());
    // The 2000 samples put the median at index 1000 and the 99th percentile at index 1980.
    state.counters["p50_us"] = latencies[latencies.size() / 2];
    state.counters["p99_us"] = latencies[latencies.size() * 99 / 100];
}
BENCHMARK(BM_RawSemaphoreWake)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// ---- console threads ---------------------------------------------------------------

// One console program for both measurements, started once: an idle thread, a pair of
// threads that ping-pong on command, and a thread that waits for external messages.
namespace console {
constexpr uint32_t idle_thread = 0x80100000, ping_thread = 0x80100200, pong_thread = 0x80100400,
                   waiter_thread = 0x80100600;
// The queues lie 0x100 bytes apart. ring() puts the message buffer 0x20 bytes into each, which
// leaves 0xE0 bytes for messages before the next queue.
constexpr uint32_t command_queue = 0x80300000, ping_queue = 0x80300100, pong_queue = 0x80300200,
                   wake_queue = 0x80300300;
// Scratch word in console memory where ping receives the number of round trips it must run.
constexpr uint32_t word = 0x80380000;

uint8_t* rdram = nullptr;
std::binary_semaphore pass_done{0};
std::atomic<int64_t> posted_at{0};
// Filled by the waiter thread and read by the benchmark thread without a lock. The waiter appends
// before it releases wake_ack, so the list is stable from that acquire until the next post.
std::vector<double> wake_latencies;
std::binary_semaphore wake_ack{0};

void ring(uint32_t queue, int capacity) {
    create_mesg_queue(rdram, queue, queue + 0x20, capacity);
}

void idle(uint8_t* r, tavrin_context*) {
    pause_self(r);
}

// One command message runs a whole pass: its value is the count of round trips, and pass_done is
// released once, after the last of them.
void ping(uint8_t* r, tavrin_context*) {
    for (;;) {
        receive_message(r, command_queue, word, true);
        const uint32_t n = tavrin::read_u32(r, word);
        for (uint32_t i = 0; i < n; i++) {
            // After this send ping blocks on the reply, and pong can run only when the message is
            // there, so each trip takes one switch in either direction. The value i is not used;
            // pong receives with 0 in place of a target address.
            send_message(r, ping_queue, i, false, true);
            receive_message(r, pong_queue, 0, true);
        }
        pass_done.release();
    }
}

void pong(uint8_t* r, tavrin_context*) {
    for (;;) {
        receive_message(r, ping_queue, 0, true);
        send_message(r, pong_queue, 0, false, true);
    }
}

// The counterpart of the sleeper in BM_RawSemaphoreWake, with the same order of timestamp, record
// and acknowledgement, so the two latencies can be compared.
void waiter(uint8_t* r, tavrin_context*) {
    for (;;) {
        receive_message(r, wake_queue, 0, true);
        const int64_t now = clock_type::now().time_since_epoch().count();
        wake_latencies.push_back(static_cast<double>(now - posted_at.load()) / 1000.0);
        wake_ack.release();
    }
}

// Creates the queues before starting any thread, because ping, pong and waiter go straight into a
// receive on them. The entry addresses passed here must match those registered in start().
void boot(uint8_t* r, tavrin_context*) {
    ring(command_queue, 4);
    ring(ping_queue, 1);
    ring(pong_queue, 1);
    ring(wake_queue, 4);
    create_thread(r, idle_thread, 1, 0x80010000, 0, 0x80410000, 0);
    create_thread(r, ping_thread, 2, 0x80010100, 0, 0x80420000, 10);
    create_thread(r, pong_thread, 3, 0x80010200, 0, 0x80430000, 10);
    create_thread(r, waiter_thread, 4, 0x80010300, 0, 0x80440000, 10);
    start_thread(r, pong_thread);
    start_thread(r, ping_thread);
    start_thread(r, waiter_thread);
    start_thread(r, idle_thread);
    // Boot was created with priority 20, above the 10 of the working threads. It drops to 0 once
    // everything is started, then pauses like the idle thread.
    set_thread_priority(r, 0, 0);
    idle(r, nullptr);
}

// Both console benchmarks call this, and only the first call does anything. The working threads
// loop forever, so the same program serves every later measurement.
void start() {
    static bool started = false;
    if (started) return;
    started = true;
    rdram = tavrin::reserve_guest_memory();
    // Ties each console address to the host function that runs as the thread's entry. All of them
    // must be registered before boot is started, since it starts the others.
    tavrin::add_loaded_function(0x80010000, idle);
    tavrin::add_loaded_function(0x80010100, ping);
    tavrin::add_loaded_function(0x80010200, pong);
    tavrin::add_loaded_function(0x80010300, waiter);
    tavrin::add_loaded_function(0x80010400, boot);
    set_is_game_thread();
    create_thread(rdram, 0x80100800, 5, 0x80010400, 0, 0x80450000, 20);
    start_thread(rdram, 0x80100800);
}
} // namespace console

void BM_ConsoleThreadPingPong(benchmark::State& state) {
    console::start();
    for (auto _ : state) {
        // A single message covers 100000 round trips, so the cost of crossing between host and
        // console threads hardly affects the time per trip.
        enqueue_external_message(console::command_queue, static_cast<uint32_t>(round_trips), false, true);
        console::pass_done.acquire();
    }
    state.counters["round_trip"] =
        benchmark::Counter(static_cast<double>(state.iterations() * round_trips),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ConsoleThreadPingPong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ExternalMessageWake(benchmark::State& state) {
    console::start();
    // Drops samples of an earlier run. The waiter appends nothing until the next message is
    // posted, so clearing here does not race with it.
    console::wake_latencies.clear();
    for (auto _ : state) {
        for (int i = 0; i < 2000; i++) {
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // the idle thread sleeps
            console::posted_at.store(clock_type::now().time_since_epoch().count());
            enqueue_external_message(console::wake_queue, 1, false, true);
            console::wake_ack.acquire();
        }
    }
    auto& l = console::wake_latencies;
    std::sort(l.begin(), l.end());
    state.counters["p50_us"] = l[l.size() / 2];
    state.counters["p99_us"] = l[l.size() * 99 / 100];
}
// The reported time includes the 200 microsecond sleeps; the latency itself is in the p50_us and
// p99_us counters.
BENCHMARK(BM_ExternalMessageWake)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
