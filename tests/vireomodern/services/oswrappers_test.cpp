// The console-OS call replacements: argument and result conventions, the
// display-processor status, address conversion, 64-bit helpers, audio and video calls
// and the stubs of routines the game does without (the game's own stubs are tested with
// the game glue).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fake_clock.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/audio.hpp"
#include "vireomodern/console_calls.hpp"
#include "vireomodern/events.hpp"
#include "vireomodern/external_messages.hpp"

using namespace vireomodern;
using namespace vireomodern::testing;

namespace {

struct Wrappers : ::testing::Test {
    SmallGuestMemory memory;
    uint8_t* rdram = memory.rdram();
    tavrin_context ctx{};
    // Both states are process-wide. The status test depends on starting from the reset value,
    // because each of its steps builds on the one before.
    void SetUp() override {
        reset_dp_status();
        events::reset_event_state();
    }
    void call(tavrin_func_t* f, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        // 32-bit values are kept sign-extended in the registers.
        auto ext = [](uint32_t v) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(v))); };
        // For example 0x80000000 becomes 0xFFFFFFFF80000000, so a replacement that uses the whole
        // register as an address or count without narrowing it fails.
        ctx.r4 = ext(a0);
        ctx.r5 = ext(a1);
        ctx.r6 = ext(a2);
        ctx.r7 = ext(a3);
        // Markers for both result registers, so a call that returns nothing can be told from one
        // that returns 0.
        ctx.r2 = 0x5555;
        ctx.r3 = 0x6666;
        f(rdram, &ctx);
    }
    // Joins the high word in r2 with the low word in r3. The shift pushes out the sign extension
    // of r2; r3 has to be masked, or a low word with its top bit set would overwrite the high half
    // with ones.
    uint64_t result64() const { return (ctx.r2 << 32) | (ctx.r3 & 0xFFFFFFFFu); }
};

} // namespace

TEST_F(Wrappers, DpSetStatusPairs) {
    call(osDpGetStatus_tavrin);
    EXPECT_EQ(ctx.r2, 0x80u);
    // Each status bit has a clear and a set bit in the request: 0x1 and 0x2 for status 0x1, 0x4
    // and 0x8 for 0x2, 0x10 and 0x20 for 0x4. Both together change nothing, so 0x3 leaves 0x81 as
    // it was. 0x2A sets all three, giving 0x87, and 0x15 clears them again.
    const struct {
        uint32_t request;
        uint32_t status; // after the request, starting from the previous row's status
    } steps[] = {
        {0x2, 0x81},  {0x3, 0x81}, {0x1, 0x80},  {0x8, 0x82},  {0xC, 0x82},  {0x20, 0x86},
        {0x30, 0x86}, {0x4, 0x84}, {0x10, 0x80}, {0x2A, 0x87}, {0x15, 0x80}, {0x0, 0x80},
    };
    for (const auto& s : steps) {
        call(osDpSetStatus_tavrin, s.request);
        call(osDpGetStatus_tavrin);
        EXPECT_EQ(ctx.r2, s.status) << std::hex << s.request;
    }
}

TEST_F(Wrappers, VirtualToPhysical) {
    // Addresses from 0x80000000 to 0xBFFFFFFF keep their low 29 bits, and the others pass through
    // unchanged. 0xBFFFFFFF and 0xC0000000 test the upper edge from both sides.
    const std::pair<uint32_t, uint32_t> cases[] = {{0xA4001000, 0x04001000}, {0x80123456, 0x00123456},
                                                   {0x9FFFFFFF, 0x1FFFFFFF}, {0x00400000, 0x00400000},
                                                   {0xC0000000, 0xC0000000}, {0xBFFFFFFF, 0x1FFFFFFF}};
    for (const auto& [in, out] : cases) {
        call(osVirtualToPhysical_tavrin, in);
        EXPECT_EQ(ctx.r2, uint64_t{out}) << std::hex << in << " (zero-extended)";
    }
}

TEST_F(Wrappers, SixtyFourBitHelpers) {
    // 2^32 x 2^32 = 2^64, which wraps to 0 in 64 bits.
    call(u64_mul_tavrin, 1, 0, 1, 0);
    EXPECT_EQ(result64(), 0u);
    call(u64_mul_tavrin, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF);
    EXPECT_EQ(result64(), 0xFFFFFFFE00000001ull);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFFFFFFFFFEull) << "high word sign-extended";

    // 65 & 63 = 1, so the value is doubled and its top bit carries into the high word.
    call(u64_shift_left_tavrin, 0, 0x80000001, 0, 65); // count uses its low six bits
    EXPECT_EQ(result64(), 0x100000002ull);
    // The shift is unsigned: the top bit moves down to bit 0 without copies of itself, which gives
    // 1.
    call(u64_shift_right_tavrin, 0x80000000, 0, 0, 63);
    EXPECT_EQ(result64(), 1u);

    // 2^64 - 1 has no exact float and rounds up to 2^64. Treating the input as signed would give
    // -1.
    call(u64_to_float_tavrin, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(ctx.f0.fl, 18446744073709551616.0f);
    call(u64_to_float_tavrin, 0x80000000, 0x00000001);
    EXPECT_EQ(ctx.f0.fl, 9223372036854775808.0f);
    call(u64_to_float_tavrin, 0, 3);
    EXPECT_EQ(ctx.f0.fl, 3.0f);
    call(u64_to_double_tavrin, 0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(ctx.f0.d, 18446744073709551616.0);
    call(s64_to_float_tavrin, 0xFFFFFFFF, 0xFFFFFFFE);
    EXPECT_EQ(ctx.f0.fl, -2.0f);

    // The fraction is cut towards zero, so -2.75 gives -2 and not -3. NaN and values too large for
    // 64 bits give the pattern with only the top bit set.
    const std::pair<float, uint64_t> truncations[] = {{-2.75f, static_cast<uint64_t>(-2)},
                                                      {1e10f, 10000000000ull},
                                                      {NAN, 0x8000000000000000ull},
                                                      {1e30f, 0x8000000000000000ull}};
    for (const auto& [f, expected] : truncations) {
        // call() fills only the integer registers, so float arguments are set directly and the
        // function is called by hand.
        ctx.f12.fl = f;
        float_to_s64_tavrin(rdram, &ctx);
        EXPECT_EQ(result64(), expected) << f;
    }

    call(u64_div_alt_tavrin, 0, 100, 0, 7);
    EXPECT_EQ(result64(), 14u);
    call(u64_rem_alt_tavrin, 0, 100, 0, 7);
    EXPECT_EQ(result64(), 2u);
    // -100 as two words is 0xFFFFFFFF and 0xFFFFFF9C. The quotient -14.28 is cut towards zero;
    // rounding down would give -15.
    call(s64_div_alt_tavrin, 0xFFFFFFFF, static_cast<uint32_t>(-100), 0, 7);
    EXPECT_EQ(static_cast<int64_t>(result64()), -14);
}

TEST_F(Wrappers, StubAnswers) {
    const struct {
        tavrin_func_t* f;
        int64_t v0; // -1: left as it was
    } stubs[] = {
        {stub_return_1_tavrin, 1},   {stub_return_1_b_tavrin, 1},       {stub_return_0_tavrin, 0},
        {stub_return_0_b_tavrin, 0}, {stub_empty_tavrin, -1},           {stub_empty_b_tavrin, -1},
        {stub_empty_c_tavrin, -1},   {stub_ignore_argument_tavrin, -1},
    };
    int index = 0;
    for (const auto& s : stubs) {
        call(s.f, 0x80000000, 1, 2, 3);
        // A negative v0 stands for a stub without a result, where the marker set by call() must
        // still be in the register.
        EXPECT_EQ(ctx.r2, s.v0 < 0 ? 0x5555u : static_cast<uint64_t>(s.v0)) << "stub " << index;
        index++;
    }
    // Both words start out non-zero, so that the clearing can be seen. The stub takes their
    // addresses from its second and third arguments.
    tavrin::write_u32(rdram, 0x80001000, 0xAAAA);
    tavrin::write_u32(rdram, 0x80001004, 0xBBBB);
    call(stub_clear_words_return_1_tavrin, 0, 0x80001000, 0x80001004);
    EXPECT_EQ(ctx.r2, 1u);
    EXPECT_EQ(tavrin::read_u32(rdram, 0x80001000), 0u);
    EXPECT_EQ(tavrin::read_u32(rdram, 0x80001004), 0u);
}

namespace {
// The host lambdas in the next test capture nothing, so they record into these variables and read
// the frame count from them.
std::vector<std::pair<const int16_t*, size_t>> queued;
std::vector<uint32_t> frequencies;
uint32_t frames_remaining = 0;
} // namespace

TEST_F(Wrappers, AudioCallsReachTheHostRecord) {
    audio_callbacks_t host;
    host.queue_samples = [](int16_t* samples, size_t count) { queued.emplace_back(samples, count); };
    host.get_frames_remaining = [] { return frames_remaining; };
    host.set_frequency = [](uint32_t hz) { frequencies.push_back(hz); };
    set_audio_callbacks(host);
    audio_init();
    // audio_init already reports the default rate to the host, before the game has set one.
    EXPECT_EQ(frequencies, (std::vector<uint32_t>{48000}));

    ctx.r4 = 0xFFFFFFFF80007D00ull; // 32-bit values are sign-extended; v0 is the low word unsigned
    osAiSetFrequency_tavrin(rdram, &ctx);
    EXPECT_EQ(ctx.r2, 0x80007D00u);
    EXPECT_EQ(frequencies.back(), 0x80007D00u);
    call(osAiSetFrequency_tavrin, 32000);
    EXPECT_EQ(get_audio_sample_rate(), 32000u);

    call(osAiSetNextBuffer_tavrin, 0x80040000, 1); // one byte: nothing
    EXPECT_TRUE(queued.empty());
    EXPECT_EQ(ctx.r2, 0u);
    call(osAiSetNextBuffer_tavrin, 0x80040000, 0x400);
    ASSERT_EQ(queued.size(), 1u);
    // The host is handed a pointer into guest memory and not a copy. The byte count is halved,
    // 0x400 bytes being 0x200 samples.
    EXPECT_EQ(queued[0].first, reinterpret_cast<const int16_t*>(rdram + 0x40000));
    EXPECT_EQ(queued[0].second, 0x200u);

    // remaining = 4 x frames - (rate / 60), never below 0.
    const struct {
        uint32_t frames;
        uint32_t bytes;
    } lengths[] = {{0, 0}, {100, 0}, {200, 800 - 533}, {1000, 4000 - 533}};
    for (const auto& l : lengths) {
        frames_remaining = l.frames;
        call(osAiGetLength_tavrin);
        EXPECT_EQ(ctx.r2, uint64_t{l.bytes}) << l.frames;
    }
    // Without a host record the estimate is 100 bytes.
    set_audio_callbacks({});
    call(osAiSetFrequency_tavrin, 48000);
    call(osAiGetLength_tavrin);
    EXPECT_EQ(ctx.r2, 0u) << "100 - 800 stops at 0";
    // 4800 / 60 = 80, small enough for the fixed estimate to leave a remainder: 100 - 80 = 20.
    call(osAiSetFrequency_tavrin, 4800);
    call(osAiGetLength_tavrin);
    EXPECT_EQ(ctx.r2, 20u);
}

TEST_F(Wrappers, VideoAndEventCallsReachTheEventState) {
    call(osViSwapBuffer_tavrin, 0x80300000);
    call(osViGetNextFramebuffer_tavrin);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80300000ull) << "sign-extended";
    call(osViGetCurrentFramebuffer_tavrin);
    // The swap only names the next framebuffer. No video tick has passed, so the current one is
    // still 0.
    EXPECT_EQ(ctx.r2, 0u);

    // An event registration through the call, seen by a controller start call's post.
    call(osSetEventMesg_tavrin, events::event_si, 0x80100000, 0x99);
    events::send_si_event();
    QueuedMessage m;
    ASSERT_TRUE(external_channel::try_take(m));
    EXPECT_EQ(m.target_queue, 0x80100000u);
    EXPECT_EQ(m.message, 0x99u);
    // One event gives exactly one message.
    EXPECT_FALSE(external_channel::try_take(m));
    // Scale calls take a float and change nothing.
    ctx.f12.fl = 0.5f;
    osViSetXScale_tavrin(rdram, &ctx);
    call(osViGetNextFramebuffer_tavrin);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFF80300000ull);
}
