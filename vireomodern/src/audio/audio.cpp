/*
 * Carries the game's 16-bit stereo sound from guest memory to the host and tells the game how much
 * is still waiting. The console-side functions go through a record of host callbacks, which
 * SdlAudioOutput can supply. For each batch it scales the samples to floats, converts them from
 * the game's rate to the device's, trims both ends and queues the rest with SDL. The tail of one
 * batch is put in front of the next, so that the converter has real samples on both sides of a
 * seam.
 */
#include "vireomodern/audio.hpp"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tavrin/diagnostics.hpp"

namespace vireomodern {

namespace {
constexpr const char* source_file = "vireomodern/src/audio";
audio_callbacks_t audio_callbacks;
std::atomic<uint32_t> sample_rate{48000};
std::atomic<double> main_volume{100.0};
} // namespace

void set_audio_callbacks(const audio_callbacks_t& callbacks) {
    audio_callbacks = callbacks;
}

void audio_init() {
    if (audio_callbacks.set_frequency) audio_callbacks.set_frequency(48000);
    sample_rate.store(48000);
}

void set_audio_frequency(uint32_t hz) {
    if (audio_callbacks.set_frequency) audio_callbacks.set_frequency(hz);
    sample_rate.store(hz);
}

// Console address 0x80001000 becomes offset 0x1000. The callback counts single 16-bit samples, not
// frames: 4,096 bytes are 2,048 samples.
void queue_audio_buffer(uint8_t* rdram, int32_t address, uint32_t byte_count) {
    if (byte_count < 2 || audio_callbacks.queue_samples == nullptr) return;
    auto* samples = reinterpret_cast<int16_t*>(rdram + (static_cast<uint32_t>(address) - 0x80000000u));
    audio_callbacks.queue_samples(samples, byte_count / 2);
}

// A game frame is 4 bytes. At 48,000 Hz the reserve is 800, so 300 waiting frames report 1,200 -
// 800 = 400 bytes; less than the reserve reports 0 instead of wrapping.
uint32_t get_remaining_audio_bytes() {
    const uint32_t remaining =
        audio_callbacks.get_frames_remaining ? 4 * audio_callbacks.get_frames_remaining() : 100;
    // One video frame's worth of 16-bit samples, times the estimate's scale of 0.5.
    const auto reserve = static_cast<uint32_t>(static_cast<double>(sample_rate.load() / 60) * (2 * 0.5));
    return remaining >= reserve ? remaining - reserve : 0;
}

uint32_t get_audio_sample_rate() {
    return sample_rate.load();
}

namespace audio {

// The input rate must not be 0. From 32,000 to 48,000 Hz: (192,000 + 32,000) / 64,000 = 3, so 6
// floats.
uint32_t overlap_floats(uint32_t input_rate, uint32_t out_rate) {
    // out x 4 / in, to the nearest even number of floats (whole stereo frames).
    const uint64_t twice = static_cast<uint64_t>(out_rate) * 4;
    return static_cast<uint32_t>(2 * ((twice + input_rate) / (2 * uint64_t{input_rate})));
}

void set_main_volume(double percent) {
    main_volume.store(percent, std::memory_order_relaxed);
}
double get_main_volume() {
    return main_volume.load(std::memory_order_relaxed);
}

bool SdlAudioOutput::open(const char* device_name) {
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(output_rate);
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = device_buffer_samples;
    want.callback = nullptr;
    SDL_AudioSpec have{};
    // Allowing no changes makes SDL keep to the requested format, so later code can count on
    // stereo floats; the null callback selects SDL's queue mode.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(device_name, 0, &want, &have, 0);
    if (id == 0) return false;
    device = id;
    out_rate = output_rate;
    std::fill(std::begin(history), std::end(history), 0.0f);
    SDL_PauseAudioDevice(device, 0);
    build_converter();
    return true;
}

void SdlAudioOutput::close() {
    if (device != 0) SDL_CloseAudioDevice(device);
    device = 0;
}

void SdlAudioOutput::build_converter() {
    const int result = SDL_BuildAudioCVT(&cvt, AUDIO_F32SYS, 2, static_cast<int>(in_rate), AUDIO_F32SYS, 2,
                                         static_cast<int>(out_rate));
    if (result < 0) {
        std::printf("Error creating SDL audio converter: %s\n", SDL_GetError());
        tavrin::diagnostics::fatal("Error creating SDL audio converter", source_file, __LINE__,
                                   "build_converter");
    }
    convert_needed = result > 0;
    len_mult = std::max(1, cvt.len_mult);
    overlap_count = overlap_floats(in_rate, out_rate);
}

void SdlAudioOutput::set_frequency(uint32_t hz) {
    in_rate = hz;
    build_converter();
}

void SdlAudioOutput::queue_samples(const int16_t* samples, size_t count) {
    count &= ~size_t{1}; // whole stereo frames
    const size_t floats = count + history_floats;
    // SDL converts in place, so the buffer needs room for len_mult times the source.
    const size_t needed = std::max(floats * static_cast<size_t>(len_mult), floats);
    if (work.size() < needed) {
        work.resize(needed, 0.0f);
        decimated.resize(needed); // the latency drop never needs more: no allocation later
    }

    float* data = work.data();
    std::memcpy(data, history, sizeof(history));
    // A sample of 16,384 at 100 percent becomes 0.25: full scale reaches only half the float
    // range.
    const float scale = static_cast<float>(get_main_volume() / 100.0) * (1.0f / 65536.0f);
    // Guest memory swaps each pair of halfwords: the left sample lies second.
    for (size_t i = 0; i < count; i += 2) {
        data[history_floats + i] = static_cast<float>(samples[i + 1]) * scale;
        data[history_floats + i + 1] = static_cast<float>(samples[i]) * scale;
    }
    // Must come before the conversion, which overwrites the samples. Because the old history is
    // part of the buffer, this also works for a batch shorter than the history.
    std::memcpy(history, data + count, sizeof(history));

    size_t converted_bytes = floats * sizeof(float);
    if (convert_needed) {
        cvt.buf = reinterpret_cast<Uint8*>(data);
        cvt.len = static_cast<int>(floats * sizeof(float));
        if (SDL_ConvertAudio(&cvt) < 0) {
            std::printf("Error using SDL audio converter: %s\n", SDL_GetError());
            tavrin::diagnostics::fatal("Error using SDL audio converter", source_file, __LINE__,
                                       "queue_samples");
        }
        converted_bytes = static_cast<size_t>(cvt.len_cvt);
    }

    const size_t dropped = static_cast<size_t>(overlap_count) * 2 * sizeof(float);
    if (converted_bytes <= dropped) return;
    // Skips the overlap at the front; the other half of the dropped bytes comes off the end.
    const float* out = data + overlap_count;
    size_t n = converted_bytes - dropped;
    n &= ~size_t{7};

    // Latency control: whole tenths of a second queued halve the batch that many times.
    const uint64_t queued = SDL_GetQueuedAudioSize(device);
    const uint64_t queued_us = (queued / 8) * 1'000'000 / in_rate;
    uint32_t d = static_cast<uint32_t>(std::min<uint64_t>(queued_us / 100'000, max_drop_shift));
    if (d > 0) {
        // With d = 2, 4,000 bytes become 1,000, which is 125 frames. They are taken from frames 0,
        // 4, 8 up to 496, inside the 500 converted.
        n = (n >> d) & ~size_t{7};
        const size_t frames = n / 8;
        if (decimated.size() < frames * 2) decimated.resize(frames * 2);
        for (size_t j = 0; j < frames; j++) {
            decimated[2 * j] = out[2 * (j << d)];
            decimated[2 * j + 1] = out[2 * (j << d) + 1];
        }
        out = decimated.data();
    }
    if (n > 0) SDL_QueueAudio(device, out, static_cast<Uint32>(n));
}

// Converts the queued bytes to the game's rate and holds back one video frame. With 48,000 bytes
// queued, 32,000 Hz in and 48,000 Hz out, b is 32,000 and f is 533, so (32,000 - 4,264) / 8 =
// 3,467 frames.
uint32_t SdlAudioOutput::get_frames_remaining() const {
    const uint64_t queued = SDL_GetQueuedAudioSize(device);
    const uint64_t b = (queued * in_rate * 2 / out_rate) >> 1;
    const uint64_t f = in_rate / 60;
    return b > 8 * f ? static_cast<uint32_t>((b - 8 * f) / 8) : 0;
}

SdlAudioOutput& SdlAudioOutput::instance() {
    static SdlAudioOutput output;
    return output;
}

// Plain function pointers cannot carry an object, so the lambdas reach the output through
// instance().
audio_callbacks_t SdlAudioOutput::callbacks() {
    audio_callbacks_t record;
    record.queue_samples = [](int16_t* samples, size_t count) { instance().queue_samples(samples, count); };
    record.get_frames_remaining = []() { return instance().get_frames_remaining(); };
    record.set_frequency = [](uint32_t hz) { instance().set_frequency(hz); };
    return record;
}

} // namespace audio
} // namespace vireomodern
