// Console-OS services under load:
//  - the audio batch path (SDL "disk" driver) against a plain copy of the same bytes;
//  - VI pacing over ten seconds against a bare sleep_until loop on the same clock;
//  - the Gfx action queue behind a renderer that takes 20 ms per screen update, with
//    screen updates coalesced and queued one by one.
#include <benchmark/benchmark.h>

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>
#include <vector>

#include "fake_renderer.hpp"
#include "services.hpp"
#include "tavrin/bench/allocation_counter.hpp"
#include "vireomodern/audio.hpp"
#include "vireomodern/events.hpp"
#include "vireomodern/gfx_actions.hpp"

using namespace vireomodern;
using namespace vireomodern::testing;
using Clock = std::chrono::steady_clock;

namespace {

// ---- audio -----------------------------------------------------------------------

struct AudioDevice {
    audio::SdlAudioOutput output;
    AudioDevice() {
        // The last argument 0 keeps a value already present in the environment, so a caller can
        // choose another driver. Both variables must be set before SDL_InitSubSystem, which picks
        // the driver.
        setenv("SDL_AUDIODRIVER", "disk", 0);
        const auto file = std::filesystem::temp_directory_path() / "vireomodern_bench_audio.raw";
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 0);
        SDL_InitSubSystem(SDL_INIT_AUDIO);
        output.open();
        // While the device is paused it takes nothing from the queue, so playback does not disturb
        // the timings and only the explicit clear in BM_AudioBatch empties it.
        SDL_PauseAudioDevice(output.device_id(), 1);
    }
    ~AudioDevice() {
        // The device has to be closed while the audio subsystem is still up.
        output.close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
};

// Fills interleaved stereo, two values per frame, with a repeatable scattered pattern. Index 1
// gives 2654435761 >> 16 = 40503, which wraps to -25033 as a 16-bit sample.
std::vector<int16_t> batch_samples(size_t frames) {
    std::vector<int16_t> s(frames * 2);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = static_cast<int16_t>((i * 2654435761u) >> 16);
    return s;
}

void BM_AudioBatch(benchmark::State& state) {
    const auto rate = static_cast<uint32_t>(state.range(0));
    const auto frames = static_cast<size_t>(state.range(1));
    AudioDevice device;
    if (!device.output.is_open()) {
        state.SkipWithError("no audio device");
        return;
    }
    device.output.set_frequency(rate);
    const auto samples = batch_samples(frames);
    device.output.queue_samples(samples.data(), samples.size()); // first batch: buffers grow
    // Read after the warm-up batch, so the growth of buffers on first use is left out of the
    // difference.
    const uint64_t allocations_before = tavrin::bench::allocations();
    int n = 0;
    for (auto _ : state) {
        device.output.queue_samples(samples.data(), samples.size());
        // The warm-up batch is still queued, so the first clear finds up to 17 batches and later
        // ones up to 16. The clear is inside the timed loop, its cost spread over 16 iterations.
        if (++n % 16 == 0) SDL_ClearQueuedAudio(device.output.device_id()); // stay below the latency drop
    }
    // The total over all timed iterations, not a figure per batch; zero means the steady state
    // allocates nothing.
    state.counters["allocations_after_first"] =
        static_cast<double>(tavrin::bench::allocations() - allocations_before);
    state.counters["frames"] = static_cast<double>(frames);
}
// The arguments are rate, then frames. BM_AudioReferenceCopy below takes them the other way round.
BENCHMARK(BM_AudioBatch)
    ->Args({48000, 800})
    ->Args({48000, 1600})
    ->Args({32000, 800})
    ->Args({32000, 1600})
    ->Unit(benchmark::kMicrosecond);

// Reference: copy the batch's output bytes (float stereo at 48 kHz).
void BM_AudioReferenceCopy(benchmark::State& state) {
    // Scales the batch to its length at 48 kHz: 800 frames at 32000 Hz become 1200 frames, or 9600
    // bytes of stereo float.
    const auto frames = static_cast<size_t>(state.range(0)) * 48000 / static_cast<size_t>(state.range(1));
    std::vector<float> from(frames * 2, 1.0f), to(frames * 2);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
        // Together these two calls make the compiler treat the copied data as used; without them
        // it could drop the memcpy.
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_AudioReferenceCopy)
    ->Args({800, 48000})
    ->Args({1600, 48000})
    ->Args({800, 32000})
    ->Args({1600, 32000})
    ->Unit(benchmark::kMicrosecond);

// Reference: SDL's converter alone on a batch of the same size (float stereo, in place).
void BM_AudioReferenceSdlConvert(benchmark::State& state) {
    const auto rate = static_cast<int>(state.range(0));
    const auto frames = static_cast<size_t>(state.range(1)) + 4;
    SDL_AudioCVT cvt;
    SDL_BuildAudioCVT(&cvt, AUDIO_F32SYS, 2, rate, AUDIO_F32SYS, 2, 48000);
    // SDL converts in place, so the buffer must hold the input length times len_mult.
    std::vector<float> buffer(frames * 2 * static_cast<size_t>(std::max(1, cvt.len_mult)));
    for (auto _ : state) {
        // The conversion overwrites its input, so each iteration has to refill it. The fill is
        // part of the measured time.
        std::fill(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(frames * 2), 0.25f);
        cvt.buf = reinterpret_cast<Uint8*>(buffer.data());
        cvt.len = static_cast<int>(frames * 2 * sizeof(float));
        if (cvt.needed) SDL_ConvertAudio(&cvt);
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_AudioReferenceSdlConvert)
    ->Args({32000, 800})
    ->Args({32000, 1600})
    ->Unit(benchmark::kMicrosecond);

// ---- VI pacing -------------------------------------------------------------------

std::vector<Clock::time_point>* tick_times = nullptr;
// Set by the benchmark thread and consumed by the VI callback. The exchange in record_tick resets
// it as it reads it, so one request stalls exactly one tick.
std::atomic<bool> stall_once{false};

// The time is taken before the optional sleep, so a stall shows up as a long interval before the
// following tick, not before the stalled one.
void record_tick() {
    tick_times->push_back(Clock::now());
    if (stall_once.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// The deviations are absolute distances from a period of 1000/60 ms, so a late tick and an early
// one count alike.
struct Intervals {
    double mean_ms = 0, p99_dev_ms = 0, max_dev_ms = 0;
    int short_after_stall = 0; // intervals under 8 ms: a catch-up burst
};

// Interval i runs from tick i - 1 to tick i, and skip_from to skip_to is inclusive. The defaults
// form an empty range, so nothing is skipped. At least one interval must remain outside the range,
// since the mean divides by their number and the percentiles index them.
Intervals analyse(const std::vector<Clock::time_point>& t, size_t skip_from = SIZE_MAX, size_t skip_to = 0) {
    std::vector<double> dev;
    double total = 0;
    Intervals r;
    for (size_t i = 1; i < t.size(); i++) {
        const double ms = std::chrono::duration<double, std::milli>(t[i] - t[i - 1]).count();
        if (i >= skip_from && i <= skip_to) {
            // Skipped intervals stay out of the mean and deviations but still reveal ticks fired
            // in quick succession to make up for the stall.
            if (ms < 8.0) r.short_after_stall++;
            continue;
        }
        total += ms;
        dev.push_back(std::abs(ms - 1000.0 / 60.0));
    }
    std::sort(dev.begin(), dev.end());
    r.mean_ms = total / static_cast<double>(dev.size());
    // With 600 intervals this is index 594 of the sorted deviations; the index stays below the
    // size for any non-empty list.
    r.p99_dev_ms = dev[dev.size() * 99 / 100];
    r.max_dev_ms = dev.back();
    return r;
}

void BM_ViPacing(benchmark::State& state) {
    const auto seconds = state.range(0);
    for (auto _ : state) {
        std::vector<Clock::time_point> times;
        // Room for 70 ticks per second, above the nominal 60, keeps the callback from reallocating
        // in the middle of a run.
        times.reserve(static_cast<size_t>(seconds) * 70);
        // The callback writes to this iteration's local vector, so the callbacks are cleared below
        // before the vector is destroyed.
        tick_times = &times;
        fake_renderer_options() = FakeRendererOptions{};
        events::callbacks_t callbacks;
        callbacks.vi_callback = record_tick;
        {
            ServiceThreads services(false);
            events::set_callbacks(callbacks); // after the start: the VI thread reads it per tick
            std::this_thread::sleep_for(std::chrono::seconds(seconds) / 2);
            // Requested halfway, so a 10 second run has about 5 seconds of ticks on either side of
            // the stall.
            stall_once = true;
            std::this_thread::sleep_for(std::chrono::seconds(seconds) / 2);
        }
        events::set_callbacks({});
        // The stalled tick and the next two intervals are the stall itself.
        size_t stall = 0;
        // Finds the last interval over 60 ms, which the 100 ms sleep in record_tick exceeds. If
        // there is none, stall stays 0 and analyse leaves out intervals 1 and 2.
        for (size_t i = 1; i < times.size(); i++)
            if (times[i] - times[i - 1] > std::chrono::milliseconds(60)) stall = i;
        const Intervals r = analyse(times, stall, stall + 2);
        state.counters["mean_ms"] = r.mean_ms;
        state.counters["p99_dev_ms"] = r.p99_dev_ms;
        state.counters["max_dev_ms"] = r.max_dev_ms;
        state.counters["burst_ticks_after_stall"] = r.short_after_stall;
        state.counters["ticks"] = static_cast<double>(times.size());
    }
}
BENCHMARK(BM_ViPacing)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

// Reference: a bare loop sleeping until absolute 1/60 s deadlines.
void BM_ViPacingReferenceSleep(benchmark::State& state) {
    const auto seconds = state.range(0);
    for (auto _ : state) {
        std::vector<Clock::time_point> times;
        const auto start = Clock::now();
        for (int64_t k = 1; k <= seconds * 60; k++) {
            // Deadlines count from the start, so one late wake-up does not shift the later ones.
            // Multiplying before dividing keeps the rounding from adding up: k = 1 gives 16666666
            // ns and k = 60 exactly one second.
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(k * 1'000'000'000 / 60));
            times.push_back(Clock::now());
        }
        const Intervals r = analyse(times);
        state.counters["mean_ms"] = r.mean_ms;
        state.counters["p99_dev_ms"] = r.p99_dev_ms;
        state.counters["max_dev_ms"] = r.max_dev_ms;
    }
}
BENCHMARK(BM_ViPacingReferenceSleep)->Arg(10)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- Gfx queue under a slow renderer ---------------------------------------------

void BM_GfxQueueSlowRenderer(benchmark::State& state) {
    const bool coalesce = state.range(0) != 0;
    for (auto _ : state) {
        fake_renderer_options() = FakeRendererOptions{};
        // 20 ms is longer than a 1/60 s tick. If every tick queues an update, at most 50 of 60 are
        // handled per second, and about 30 would be waiting after 3 seconds.
        fake_renderer_options().update_screen_time = std::chrono::milliseconds(20);
        events::set_coalesce_screen_updates(coalesce);
        size_t max_depth = 0;
        size_t final_depth = 0;
        {
            ServiceThreads services(false);
            const auto end = Clock::now() + std::chrono::seconds(3);
            while (Clock::now() < end) {
                // Sampled every 5 ms, so a peak that comes and goes between two samples is not
                // seen.
                max_depth = std::max(max_depth, events::gfx_queue_depth());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Taken while the services are still alive, before the end of the scope destroys them.
            final_depth = events::gfx_queue_depth();
        }
        // The setting outlives this benchmark, so it is put back to true for whatever runs next.
        events::set_coalesce_screen_updates(true);
        state.counters["max_depth"] = static_cast<double>(max_depth);
        state.counters["depth_after_3s"] = static_cast<double>(final_depth);
        state.counters["screen_updates"] = static_cast<double>(RendererLog::get().count("update_screen"));
        state.counters["dummy_workloads"] =
            static_cast<double>(RendererLog::get().count("send_dummy_workload"));
    }
}
BENCHMARK(BM_GfxQueueSlowRenderer)
    ->ArgName("coalesce")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
