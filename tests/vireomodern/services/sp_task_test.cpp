// The SP task thread and the RSP task runner: data memory set-up, the completion
// message, and the fatal path for unknown or failing microcode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "services.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/events.hpp"
#include "vireomodern/rsp.hpp"

using namespace vireomodern;
using namespace vireomodern::testing;
using ::testing::HasSubstr;

namespace {

constexpr uint32_t sp_queue = 0x80100000;
constexpr uint32_t task_address = 0x80010000;
constexpr uint32_t ucode_text = 0x80050000;

// What the fake microcode found when it ran. Data memory is copied during the call, because the
// test looks at it only after the services have stopped.
struct MicrocodeSeen {
    std::vector<uint8_t> dmem;
    uint32_t ucode = 0;
    int runs = 0;
};
MicrocodeSeen seen;
int exit_reason = 1;

int fake_microcode(uint8_t*, uint32_t ucode) {
    seen.dmem.assign(tavrin_rsp_dmem, tavrin_rsp_dmem + 0x1000);
    seen.ucode = ucode;
    seen.runs++;
    return exit_reason;
}

// Answers for the audio type alone; the null result for type 7 is what drives the
// unknown-microcode death test.
tavrin::rsp::ucode_func_t* audio_only(const OSTask* task) {
    return task->type == os_task_type_audio ? fake_microcode : nullptr;
}

// Each of the 16 words first gets its own value, 0x2000 to 0x200F, so a word copied to the wrong
// place fails the comparison. Words 0, 4 and 6 are then replaced by the type, the microcode
// address and its data address.
void write_audio_task(uint8_t* rdram, uint32_t type, uint32_t ucode_data) {
    for (uint32_t i = 0; i < 16; i++)
        tavrin::write_u32(rdram, task_address + 4 * i, 0x2000 + i);
    tavrin::write_u32(rdram, task_address, type);
    tavrin::write_u32(rdram, task_address + 16, ucode_text);
    tavrin::write_u32(rdram, task_address + 24, ucode_data);
}

} // namespace

class SpTask : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SpTask, AudioTaskRunsWithTaskAndUcodeDataInDataMemoryThenPostsSp) {
    const uint32_t ucode_data = GetParam();
    tavrin::rsp::set_callbacks({audio_only});
    seen = {};
    exit_reason = 1;
    ServiceThreads services;
    uint8_t* rdram = services.rdram();
    // Rebuilds the address the data is expected to be read from: 0x80300005 gives 0x80300000, and
    // 0xA0300008 gives 0x80300008.
    const uint32_t base = 0x80000000u | (ucode_data & 0xFFFFF8u);
    // 7 is odd, so the pattern takes 256 different values before it repeats, and a copy that
    // starts a few bytes off cannot match.
    for (uint32_t i = 0; i < 0x1000; i++)
        tavrin::write_u8(rdram, base + i, static_cast<uint8_t>(i * 7 + 3));
    write_audio_task(rdram, os_task_type_audio, ucode_data);
    events::set_event_message(events::event_sp, sp_queue, 5);

    events::submit_rsp_task(rdram, task_address);
    const auto messages = take_external_messages(1);
    services.stop();

    ASSERT_EQ(seen.runs, 1);
    EXPECT_EQ(seen.ucode, ucode_text);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].target_queue, sp_queue);
    EXPECT_EQ(messages[0].message, 5u);
    EXPECT_TRUE(messages[0].requeue);
    // Data memory uses the guest layout: byte i at i ^ 3.
    for (uint32_t i = 0; i < 0xF80; i++) {
        ASSERT_EQ(seen.dmem[i ^ 3], static_cast<uint8_t>(i * 7 + 3)) << std::hex << i;
    }
    for (uint32_t i = 0; i < 16; i++) {
        uint32_t word;
        std::memcpy(&word, seen.dmem.data() + 0xFC0 + 4 * i, 4);
        EXPECT_EQ(word, tavrin::read_u32(rdram, task_address + 4 * i)) << i;
    }
    // 0xFC0 ^ 3 is 0xFC3 and 0xFC3 ^ 3 is 0xFC0, so the 2 sits at the lowest address of the word.
    // That is why the plain memcpy above matches read_u32 on a little-endian host.
    EXPECT_EQ(seen.dmem[0xFC0 ^ 3], 0u); // first byte of the type word (big-endian 0x00000002)
    EXPECT_EQ(seen.dmem[0xFC3 ^ 3], 2u);
}

// Segment bits and the low three bits of the address are dropped.
INSTANTIATE_TEST_SUITE_P(UcodeData, SpTask, ::testing::Values(0x80300000u, 0x80300005u, 0xA0300008u));

TEST(SpTaskDeath, UnknownMicrocodeEndsTheProcess) {
    // The threadsafe style runs the test binary again for the child instead of only forking, which
    // matters because the statement starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            tavrin::rsp::set_callbacks({audio_only});
            ServiceThreads services;
            write_audio_task(services.rdram(), 7, 0x80300000);
            events::submit_rsp_task(services.rdram(), task_address);
            take_external_messages(1);
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(HasSubstr("No registered RSP ucode for 7 (returned `nullptr`)\n"),
                         HasSubstr("Failed to execute task type: 7\n"),
                         HasSubstr("Exiting with exit status '1'. Function task_thread_func")));
}

// Type 2 passes the lookup in audio_only, so the failure comes from the returned exit reason. The
// assignment happens in the child and leaves the parent's exit_reason alone.
TEST(SpTaskDeath, AbnormalMicrocodeExitEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            tavrin::rsp::set_callbacks({audio_only});
            exit_reason = 3;
            ServiceThreads services;
            write_audio_task(services.rdram(), os_task_type_audio, 0x80300000);
            events::submit_rsp_task(services.rdram(), task_address);
            take_external_messages(1);
        },
        ::testing::ExitedWithCode(1),
        ::testing::AllOf(HasSubstr("RSP ucode 2 exited unexpectedly. exit_reason: 3\n"),
                         HasSubstr("Failed to execute task type: 2\n")));
}
