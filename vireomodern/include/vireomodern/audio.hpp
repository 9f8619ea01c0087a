#pragma once
// Audio output. The runtime side forwards the game's audio-interface calls to the
// host's audio record; the host side (`SdlAudioOutput`) converts the game's 16-bit
// stereo to float at 48000 Hz, applies the volume, resamples and queues it on an SDL
// audio device, and answers how much is still queued so the game can pace itself.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <SDL_audio.h>

namespace vireomodern {

struct audio_callbacks_t {
    using queue_samples_t = void(int16_t* samples, size_t count);
    using get_frames_remaining_t = uint32_t();
    using set_frequency_t = void(uint32_t hz);
    queue_samples_t* queue_samples = nullptr;
    get_frames_remaining_t* get_frames_remaining = nullptr;
    set_frequency_t* set_frequency = nullptr;
};
void set_audio_callbacks(const audio_callbacks_t& callbacks);

void audio_init();
void set_audio_frequency(uint32_t hz);
// Queues byte_count / 2 samples from the console address (nothing under 2 bytes).
void queue_audio_buffer(uint8_t* rdram, int32_t address, uint32_t byte_count);
// Bytes the game may consider still to play.
uint32_t get_remaining_audio_bytes();
// The rate the game asked for last.
uint32_t get_audio_sample_rate();

namespace audio {

inline constexpr uint32_t output_rate = 48000;
inline constexpr uint16_t device_buffer_samples = 256;
inline constexpr int history_floats = 8;
// Longest backlog the latency control reacts to, in tenths of a second: beyond it the
// batch keeps one frame in 2^6.
inline constexpr uint32_t max_drop_shift = 6;

// Floats dropped at each end of a converted batch: output rate x 4 / input rate,
// rounded to whole stereo frames so the kept data starts on a left sample.
uint32_t overlap_floats(uint32_t input_rate, uint32_t out_rate = output_rate);

// The host's volume, 0 to 100, read by the audio path on the console thread. Written
// from the sound option's change callback (UI thread).
void set_main_volume(double percent);
double get_main_volume();

// The program's SDL audio output. One instance per process; `install` makes it the host
// audio record. Not thread-safe beyond what the runtime needs: samples are queued and
// the rate is changed by the one running console thread.
class SdlAudioOutput {
public:
    // Opens the default device (or the named one) at 48000 Hz, two float channels,
    // 256-sample buffers, queue mode, and starts playback. SDL's audio subsystem must
    // be initialised. False on failure (nothing opened).
    bool open(const char* device_name = nullptr);
    void close();
    bool is_open() const { return device != 0; }
    uint32_t device_id() const { return device; }

    void queue_samples(const int16_t* samples, size_t count);
    uint32_t get_frames_remaining() const;
    void set_frequency(uint32_t hz);

    uint32_t input_rate() const { return in_rate; }
    uint32_t overlap() const { return overlap_count; }
    // Largest work buffer so far, in floats (grows only).
    size_t work_capacity() const { return work.size(); }

    // The process-wide instance and its record for the runtime.
    static SdlAudioOutput& instance();
    static audio_callbacks_t callbacks();

private:
    void build_converter();

    uint32_t device = 0;
    uint32_t in_rate = 48000;
    uint32_t out_rate = output_rate;
    uint32_t overlap_count = 4;
    int len_mult = 1;
    bool convert_needed = false;
    float history[history_floats] = {};
    std::vector<float> work;
    std::vector<float> decimated;
    SDL_AudioCVT cvt{};
};

} // namespace audio
} // namespace vireomodern
