// The SDL audio output, run on SDL's "disk" driver: what reaches the device file
// (channel order, volume, the latency drop), the overlap at each input rate, the
// remaining-frames estimate and the volume option.
//
// SDL_AUDIODRIVER and SDL_DISKAUDIOFILE are taken from the environment when set; the
// stream test writes the file named there. Other tests write a file of their own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "vireomodern/audio.hpp"

using namespace vireomodern;
using namespace vireomodern::audio;

namespace {

// Read once during static initialisation, before open() overwrites SDL_DISKAUDIOFILE, so the path
// given from outside survives whichever test runs first. It is empty when the variable is unset.
const std::string given_file = [] {
    const char* f = std::getenv("SDL_DISKAUDIOFILE");
    return f ? std::string(f) : std::string();
}();

// The process id keeps test processes that run at the same time from writing to one file.
std::filesystem::path own_file() {
    return std::filesystem::temp_directory_path() /
           ("vireomodern_audio_" + std::to_string(getpid()) + ".raw");
}

struct Audio : ::testing::Test {
    SdlAudioOutput output;
    std::filesystem::path file;

    // The environment has to be set before SDL is initialised and the device opened, because the
    // disk driver takes its settings from there. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void open(bool use_given_file = false) {
        file = (use_given_file && !given_file.empty()) ? std::filesystem::path(given_file) : own_file();
        setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
        setenv("SDL_AUDIODRIVER", std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "disk",
               1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_AUDIO), 0) << SDL_GetError();
        ASSERT_STREQ(SDL_GetCurrentAudioDriver(), "disk");
        ASSERT_TRUE(output.open()) << SDL_GetError();
        // The volume is process-wide, so it is put back to full here. A test that wants another
        // level must set it after open().
        set_main_volume(100.0);
    }
    void TearDown() override {
        output.close();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        // Only the test's own file is deleted; one named by the environment stays on disk.
        if (file == own_file()) std::filesystem::remove(file);
    }
    uint32_t queued_bytes() { return SDL_GetQueuedAudioSize(output.device_id()); }
    void pause(bool on) { SDL_PauseAudioDevice(output.device_id(), on ? 1 : 0); }
    // Puts a backlog of known length straight into the device queue, past the code under test. At
    // 48 stereo frames per millisecond, 250 ms is 24000 floats or 96000 bytes.
    void queue_silence(uint32_t milliseconds) {
        std::vector<float> zeros(size_t{48} * milliseconds * 2, 0.0f);
        SDL_QueueAudio(output.device_id(), zeros.data(), static_cast<Uint32>(zeros.size() * sizeof(float)));
    }
    // Plays out what is queued, closes the device and returns the file's floats.
    std::vector<float> play_out() {
        pause(false);
        // Waits at most 2000 x 5 ms = 10 s, so a stalled device cannot hang the test.
        for (int i = 0; i < 2000 && queued_bytes() > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // An empty queue only means that the device has taken the last bytes; the pause gives it
        // time to write them. The close then has to come before the read, so that the file is
        // complete.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        output.close();
        std::ifstream in(file, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The integer division drops a trailing partial float, and the copy length is derived from
        // the result, so the copy stays within both buffers.
        std::vector<float> floats(bytes.size() / sizeof(float));
        std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
        return floats;
    }
};

// Samples as they lie in guest memory: each (left, right) pair with its halfwords swapped.
std::vector<int16_t> guest_samples(size_t frames, int16_t (*left)(size_t), int16_t (*right)(size_t)) {
    std::vector<int16_t> s(frames * 2);
    for (size_t k = 0; k < frames; k++) {
        // Frame 0 lands as s[0] = right, s[1] = left, so a reader that forgets the swap delivers
        // the channels reversed.
        s[2 * k] = right(k);
        s[2 * k + 1] = left(k);
    }
    return s;
}

// The two ramps have different signs and steps, so a value identifies both its channel and its
// frame. Even at 1600 frames they stay within 16 bits: 1000 + 3 x 1599 = 5797 on the left and
// -9995 on the right.
int16_t left_ramp(size_t k) {
    return static_cast<int16_t>(1000 + 3 * k);
}
int16_t right_ramp(size_t k) {
    return static_cast<int16_t>(-2000 - 5 * static_cast<int>(k));
}
// Starts far above anything left_ramp reaches here, so a search for one of these values cannot
// stop in the earlier batches. The largest, 20000 + 7 x 1023 = 27161, still fits in 16 bits.
int16_t left_high(size_t k) {
    return static_cast<int16_t>(20000 + 7 * k);
}
int16_t right_high(size_t k) {
    return static_cast<int16_t>(-20000 - 7 * static_cast<int>(k));
}

// Exact comparison works because the expected values are small integers times a power of two,
// which a float holds without rounding. With no match the result is stream.size(), which callers
// must test before indexing.
size_t find(const std::vector<float>& stream, float value, size_t from = 0) {
    for (size_t i = from; i < stream.size(); i++)
        if (stream[i] == value) return i;
    return stream.size();
}

} // namespace

TEST_F(Audio, DeviceStreamKeepsChannelOrderVolumeAndTheLatencyDrop) {
    open(true);
    set_main_volume(50.0);
    // At full volume a sample s becomes s / 65536, and a volume of 50 halves that. The first left
    // sample, 1000, is therefore expected as 1000 / 131072.
    const float scale = 0.5f / 65536.0f;
    // Two batches at 48000: one continuous stream, two frames late (the history).
    const auto a = guest_samples(400, left_ramp, [](size_t k) { return right_ramp(k); });
    // The second batch carries the ramps on from frame 400, so a frame lost or repeated where the
    // batches meet breaks the comparison below.
    auto b = guest_samples(
        400, [](size_t k) { return left_ramp(k + 400); }, [](size_t k) { return right_ramp(k + 400); });
    output.queue_samples(a.data(), a.size());
    output.queue_samples(b.data(), b.size());

    // Then 250 ms already queued: the next 1024 frames keep every fourth frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pause(true);
    // Plays in 5 ms slices until the queue is empty and leaves the device paused. The byte counts
    // that follow would otherwise shrink while they are being compared.
    for (int i = 0; i < 400 && queued_bytes() > 0; i++) {
        pause(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pause(true);
    }
    ASSERT_EQ(queued_bytes(), 0u);
    queue_silence(250);
    const uint32_t before = queued_bytes();
    const auto c = guest_samples(1024, left_high, right_high);
    output.queue_samples(c.data(), c.size());
    // 1024 frames cut to a quarter are 256, at 8 bytes for each pair of floats.
    EXPECT_EQ(queued_bytes() - before, 256u * 8u);

    const std::vector<float> stream = play_out();
    const size_t start = find(stream, left_ramp(0) * scale);
    ASSERT_LT(start, stream.size()) << "the first left sample is not in the file";
    // The two frames of history come out before the first real sample, which makes at least four
    // floats of silence.
    ASSERT_GE(start, 4u);
    EXPECT_EQ(stream[start - 2], 0.0f);
    ASSERT_EQ(start % 2, 0u) << "frames start on a left sample";
    // 800 frames minus the two still held as history when the batch ended.
    for (size_t k = 0; k < 798; k++) {
        ASSERT_EQ(stream[start + 2 * k], left_ramp(k) * scale) << k;
        ASSERT_EQ(stream[start + 2 * k + 1], right_ramp(k) * scale) << k;
    }

    const size_t dropped = find(stream, left_high(2) * scale, start);
    ASSERT_LT(dropped, stream.size());
    // Frames 2, 6, 10, ... of the batch (frame 0 of the result is the held history).
    for (size_t j = 0; j < 255; j++) {
        // 255 of the 256 queued frames are compared, because the first is history. The last one is
        // frame 2 + 4 x 254 = 1018 of the batch.
        ASSERT_EQ(stream[dropped + 2 * j], left_high(2 + 4 * j) * 1.0f * scale) << j;
        ASSERT_EQ(stream[dropped + 2 * j + 1], right_high(2 + 4 * j) * scale) << j;
    }
}

TEST(AudioOverlap, WholeFramesAtEveryRate) {
    // The expected values equal two input frames converted to 48000 and rounded to whole frames of
    // two floats. At 26000 that is 2 x 48000 / 26000 = 3.69, so 4 frames or 8 floats; at 44100 it
    // is 2.18, so 2 frames or 4 floats.
    const std::pair<uint32_t, uint32_t> cases[] = {{48000, 4},  {32000, 6}, {36000, 6}, {26000, 8},
                                                   {11025, 18}, {32006, 6}, {44100, 4}, {96000, 2}};
    for (const auto& [rate, floats] : cases) {
        EXPECT_EQ(overlap_floats(rate), floats) << rate;
        // An odd count would cut a frame in half and swap left and right from there on.
        EXPECT_EQ(overlap_floats(rate) % 2, 0u) << rate;
    }
}

// Audio already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AudioRates : public Audio, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AudioRates, ResampledStreamKeepsLeftAndRight) {
    open();
    output.set_frequency(GetParam());
    EXPECT_EQ(output.overlap(), overlap_floats(GetParam()));
    // Constant levels of opposite sign make the check independent of the resampler's exact output:
    // a slip by one float shows up as a wrong sign.
    const auto block = guest_samples(
        700, [](size_t) { return int16_t{12000}; }, [](size_t) { return int16_t{-12000}; });
    for (int i = 0; i < 4; i++)
        output.queue_samples(block.data(), block.size());
    const std::vector<float> stream = play_out();
    const float level = 12000.0f / 65536.0f;
    size_t first = 0;
    while (first < stream.size() && std::abs(stream[first]) < level / 2)
        first++;
    ASSERT_LT(first, stream.size());
    size_t loud = 0;
    // Rounds down to an even index, so the pairs start on a left sample even if the right one got
    // loud first.
    for (size_t i = first & ~size_t{1}; i + 1 < stream.size(); i += 2) {
        // Skips silence and fades, but only when both channels are quiet; a pair with one loud
        // side is still checked.
        if (std::abs(stream[i]) < level / 2 && std::abs(stream[i + 1]) < level / 2) continue;
        ASSERT_GT(stream[i], 0.0f) << "left at float " << i;
        ASSERT_LT(stream[i + 1], 0.0f) << "right at float " << i + 1;
        loud++;
    }
    // Without this bound the test would pass if nearly every pair had been skipped.
    EXPECT_GT(loud, 2000u);
}

INSTANTIATE_TEST_SUITE_P(InputRates, AudioRates, ::testing::Values(32000u, 36000u, 26000u, 11025u, 32006u));

struct DropCase {
    uint32_t queued_ms;
    size_t frames_in;
    size_t frames_out;
};
void PrintTo(const DropCase& c, std::ostream* os) {
    *os << c.queued_ms << " ms queued, " << c.frames_in << " frames";
}

class AudioLatency : public Audio, public ::testing::WithParamInterface<DropCase> {};

TEST_P(AudioLatency, QueuesWholeFramesAndCapsTheDrop) {
    open();
    // With the device paused, the queue changes only through this test's own calls.
    pause(true);
    queue_silence(GetParam().queued_ms);
    const uint32_t before = queued_bytes();
    const auto s = guest_samples(GetParam().frames_in, left_ramp, right_ramp);
    output.queue_samples(s.data(), s.size());
    EXPECT_EQ(queued_bytes() - before, GetParam().frames_out * 8);
}

// The rows fit a division by 1, 2, 4 and finally 64, with the remainder dropped: 1001 / 2 = 500
// and 1001 / 4 = 250. The last two rows both give 1024 / 64 = 16, which shows that the drop stops
// growing.
INSTANTIATE_TEST_SUITE_P(Backlogs, AudioLatency,
                         ::testing::Values(DropCase{0, 1001, 1001}, DropCase{150, 1001, 500},
                                           DropCase{250, 1001, 250}, DropCase{250, 1024, 256},
                                           DropCase{5000, 1024, 16}, DropCase{10000, 1024, 16}));

TEST_F(Audio, FramesRemainingCountsWhatIsQueuedBeyondOneVideoFrame) {
    open();
    pause(true);
    set_audio_callbacks(SdlAudioOutput::callbacks());
    EXPECT_EQ(output.get_frames_remaining(), 0u);
    // The remaining-bytes estimate goes through the process-wide output; this one is
    // empty as well.
    EXPECT_EQ(get_remaining_audio_bytes(), 0u);
    queue_silence(250); // 96000 bytes: past the 32-bit limit of the intermediate product
    // One video frame is 48000 / 60 = 800 audio frames or 6400 bytes, which leaves 11200 frames.
    EXPECT_EQ(output.get_frames_remaining(), (96000u - 6400u) / 8u);
    output.set_frequency(32000);
    // The same backlog counted at the input rate: 96000 x 32000 / 48000 = 64000 bytes, less 32000
    // / 60 = 533 frames, leaves 7467.
    EXPECT_EQ(output.get_frames_remaining(), (64000u - 8u * 533u) / 8u);
    // The callbacks are process-wide and would otherwise stay registered after this test's output
    // is closed.
    set_audio_callbacks({});
}

TEST_F(Audio, TinyBatchesQueueNothingAndWorkBufferStopsGrowing) {
    open();
    pause(true);
    const int16_t one[2] = {1, 2};
    output.queue_samples(one, 0);
    // The count is in samples, not frames, so 1 is half a frame.
    output.queue_samples(one, 1);
    EXPECT_EQ(queued_bytes(), 0u);
    // The larger batch has to come first: the smaller one then fits in the buffer already there,
    // and any change in capacity would be a needless reallocation.
    const auto big = guest_samples(1600, left_ramp, right_ramp);
    output.queue_samples(big.data(), big.size());
    const size_t capacity = output.work_capacity();
    const auto small = guest_samples(800, left_ramp, right_ramp);
    output.queue_samples(small.data(), small.size());
    EXPECT_EQ(output.work_capacity(), capacity);
}

TEST(AudioDeath, ConverterFailureEndsThroughTheFatalPath) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The "threadsafe" style runs the statement in a freshly started process, which matters
    // because SDL has threads of its own. A failed open exits with 3, so it cannot pass for the
    // expected status 1.
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "disk", 0);
            setenv("SDL_DISKAUDIOFILE", own_file().c_str(), 1);
            SDL_InitSubSystem(SDL_INIT_AUDIO);
            SdlAudioOutput output;
            if (!output.open()) std::_Exit(3);
            output.set_frequency(0);
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(::testing::HasSubstr("Error creating SDL audio converter\n"),
                         ::testing::HasSubstr("Exiting with exit status '1'")));
    std::filesystem::remove(own_file());
}
