// Controller reads, status queries, channel count and rumble through the console's
// controller calls, answered by the fake input callbacks.
#include <gtest/gtest.h>

#include <cmath>

#include "fake_clock.hpp"
#include "fake_input.hpp"
#include "services.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/console_calls.hpp"
#include "vireomodern/controllers.hpp"
#include "vireomodern/events.hpp"

using namespace vireomodern;
using namespace vireomodern::testing;

namespace {

constexpr uint32_t pattern_address = 0x80020000;
// Four status records of 4 bytes end at 0x80020020, and four pad records of 6 bytes start at
// 0x80020040, so the two arrays cannot overwrite each other.
constexpr uint32_t status_array = 0x80020010;
constexpr uint32_t pad_array = 0x80020040;
constexpr uint32_t si_queue = 0x80100000;

struct Controllers : ::testing::Test {
    SmallGuestMemory memory;
    uint8_t* rdram = memory.rdram();
    tavrin_context ctx{};

    // Input state, callbacks, event registrations and the message channel outlive a single test.
    // Draining the channel last keeps messages left by an earlier test out of the counts made
    // here.
    void SetUp() override {
        reset_fake_input();
        input::reset_controller_state();
        input::set_callbacks(fake_input_callbacks());
        events::reset_event_state();
        drain_external_messages();
    }
    void call(tavrin_func_t* f, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0) {
        ctx.r4 = a0;
        ctx.r5 = a1;
        ctx.r6 = a2;
        // A marker in the result register: if it is still there afterwards, the call returned
        // nothing.
        ctx.r2 = 0x5555;
        f(rdram, &ctx);
    }
    // A status record is a 16-bit type, an accessory byte at offset 2 and the error byte at offset
    // 3.
    uint8_t status_errno(int port) { return tavrin::read_u8(rdram, status_array + 4 * port + 3); }
    // A pad record is 16 bits of buttons, stick x and y at offsets 2 and 3, and the error byte at
    // offset 4. Records are 6 bytes apart, so port 1 has its error byte at offset 10.
    uint8_t pad_errno(int port) { return tavrin::read_u8(rdram, pad_array + 6 * port + 4); }
    uint16_t pad_buttons(int port) { return tavrin::read_u16(rdram, pad_array + 6 * port); }
    // The byte is read unsigned and has to be cast back: a stick value of -82 is stored as 0xAE.
    int8_t pad_x(int port) { return static_cast<int8_t>(tavrin::read_u8(rdram, pad_array + 6 * port + 2)); }
    int8_t pad_y(int port) { return static_cast<int8_t>(tavrin::read_u8(rdram, pad_array + 6 * port + 3)); }
};

} // namespace

TEST(StickMapping, ConsoleOctagon) {
    // Full deflection gives 82 on an axis and 69 on each axis of a diagonal, more than the 58 that
    // 0.7071 x 82 would give. Inputs beyond 1 are held at the edge, and negative inputs mirror
    // positive ones.
    const struct {
        float x, y;
        int sx, sy;
    } cases[] = {{1, 0, 82, 0},        {0, -1, 0, -82}, {0.7071f, 0.7071f, 69, 69},
                 {0.5f, 0.2f, 41, 16}, {0, 0, 0, 0},    {2, 0, 82, 0},
                 {-1, 0, -82, 0},      {0, 1, 0, 82},   {-0.7071f, -0.7071f, -69, -69}};
    for (const auto& c : cases) {
        const input::StickPosition p = input::map_stick(c.x, c.y);
        EXPECT_EQ(p.x, c.sx) << c.x << "," << c.y;
        EXPECT_EQ(p.y, c.sy) << c.x << "," << c.y;
    }
}

TEST(StickMapping, StaysInsideTheOctagonAllAround) {
    // 720 steps of half a degree cover the full circle at full deflection, including directions
    // between the corners that the table above leaves out.
    for (int step = 0; step < 720; step++) {
        const float a = static_cast<float>(step) * 3.14159265f / 360.0f;
        const input::StickPosition p = input::map_stick(std::cos(a), std::sin(a));
        // The octagon's edges: |x|, |y| <= 82 and |x| + |y| <= 69 + 69 (plus rounding).
        ASSERT_LE(std::abs(p.x), 82) << step;
        ASSERT_LE(std::abs(p.y), 82) << step;
        ASSERT_LE(std::abs(p.x) + std::abs(p.y), 139) << step;
    }
}

TEST_F(Controllers, InitReportsPresentPortsAndSetsEveryPresentBit) {
    fake_input().plug_controller(0);
    fake_input().plug_controller(2);
    fake_input().ports[2].accessory = 1;
    fake_input().ports[3].device_kind = 3; // another kind of device
    // Starting from all ones shows that the call writes the whole byte instead of only adding bits
    // for the ports it finds.
    tavrin::write_u8(rdram, pattern_address, 0xFF);
    call(osContInit_tavrin, 0x80100000, pattern_address, status_array);

    EXPECT_EQ(ctx.r2, 0u);
    // Initialisation also opens all four channels, with no separate osContSetCh call.
    EXPECT_EQ(input::channel_count(), 4u);
    // 1 + 4 + 8 = 0x0D. Port 3 counts as present although its device is not a controller; only its
    // type, read as 0 further down, tells the two apart.
    EXPECT_EQ(tavrin::read_u8(rdram, pattern_address), 0x0D); // ports 0, 2 and 3
    EXPECT_EQ(tavrin::read_u16(rdram, status_array), input::cont_type_normal);
    EXPECT_EQ(status_errno(0), 0);
    // 8 is the error value of a port with nothing plugged in.
    EXPECT_EQ(status_errno(1), 8);
    EXPECT_EQ(tavrin::read_u16(rdram, status_array + 8), input::cont_type_normal);
    EXPECT_EQ(tavrin::read_u8(rdram, status_array + 8 + 2), 1); // accessory
    EXPECT_EQ(status_errno(2), 0);
    EXPECT_EQ(tavrin::read_u16(rdram, status_array + 12), 0); // not a standard controller
    EXPECT_EQ(status_errno(3), 0);
}

TEST_F(Controllers, WithoutDeviceCallbackEveryPortIsAbsent) {
    // A default-constructed record has no callbacks set, so the call must cope with a missing
    // device query and still fill in all four status records.
    input::callbacks_t none;
    input::set_callbacks(none);
    call(osContInit_tavrin, 0x80100000, pattern_address, status_array);
    EXPECT_EQ(tavrin::read_u8(rdram, pattern_address), 0);
    for (int p = 0; p < 4; p++)
        EXPECT_EQ(status_errno(p), 8) << p;
}

TEST_F(Controllers, ReadPollsPostsSiAndWritesPresentPads) {
    // The registration must come before the start call, since that is what tells the post which
    // queue and message to use.
    events::set_event_message(events::event_si, si_queue, 0x33);
    fake_input().plug_controller(0, 0x8001, 1.0f, 0.0f);
    fake_input().plug_controller(1, 0x0200, 0.0f, -1.0f);
    call(osContSetCh_tavrin, 2);
    EXPECT_EQ(input::channel_count(), 2u);

    call(osContStartReadData_tavrin, 0x80100000);
    EXPECT_EQ(ctx.r2, 0u);
    // The host is polled by the start call; the later osContGetReadData only collects the state.
    EXPECT_EQ(fake_input().polls, 1);
    const auto messages = drain_external_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].target_queue, si_queue);
    EXPECT_EQ(messages[0].message, 0x33u);
    EXPECT_TRUE(messages[0].requeue);

    // Fills room for four records with a marker, so that any record the read leaves alone can be
    // recognised.
    for (uint32_t i = 0; i < 24; i++)
        tavrin::write_u8(rdram, pad_array + i, 0xEE);
    call(osContGetReadData_tavrin, pad_array);
    EXPECT_EQ(ctx.r2, 0x5555u) << "returns nothing";
    // Only ports below the channel count are asked for input, in port order.
    EXPECT_EQ(fake_input().input_requests, (std::vector<int>{0, 1}));
    EXPECT_EQ(pad_buttons(0), 0x8001);
    EXPECT_EQ(pad_x(0), 82);
    EXPECT_EQ(pad_y(0), 0);
    EXPECT_EQ(pad_errno(0), 0);
    EXPECT_EQ(pad_buttons(1), 0x0200);
    EXPECT_EQ(pad_y(1), -82);
    // Two channels: the third record is untouched.
    EXPECT_EQ(tavrin::read_u8(rdram, pad_array + 12), 0xEE);
}

TEST_F(Controllers, AbsentPortKeepsItsLastPadAndNoChannelsReadNothing) {
    // SetUp has reset the controller state and nothing has set a channel count yet, so the read
    // has no port to visit.
    call(osContGetReadData_tavrin, pad_array);
    EXPECT_TRUE(fake_input().input_requests.empty()) << "channel count 0 before initialisation";

    fake_input().plug_controller(0, 0x1234, 0.5f, 0.2f);
    call(osContSetCh_tavrin, 9); // limited to 4
    EXPECT_EQ(input::channel_count(), 4u);
    call(osContGetReadData_tavrin, pad_array);
    EXPECT_EQ(pad_x(0), 41);
    EXPECT_EQ(pad_y(0), 16);
    fake_input().ports[0].has_input = false; // unplugged between reads
    // The same array is read into again, so the record must be neither cleared nor marked with an
    // error when the port delivers no input.
    call(osContGetReadData_tavrin, pad_array);
    EXPECT_EQ(pad_buttons(0), 0x1234);
    EXPECT_EQ(pad_x(0), 41);
    EXPECT_EQ(pad_errno(0), 0);
}

TEST_F(Controllers, QueryFillsStatusAndPostsSi) {
    events::set_event_message(events::event_si, si_queue, 0x44);
    call(osContStartQuery_tavrin, 0x80100000);
    EXPECT_EQ(drain_external_messages().size(), 1u);
    // Plugged in only after the query was started. Port 1 is still reported as present, so the
    // status is gathered by osContGetQuery and not by the start call.
    fake_input().plug_controller(1);
    call(osContSetCh_tavrin, 2);
    call(osContGetQuery_tavrin, status_array);
    EXPECT_EQ(status_errno(0), 8);
    EXPECT_EQ(status_errno(1), 0);
}

TEST_F(Controllers, RumbleUsesThePortStoredInThePakRecord) {
    constexpr uint32_t pak = 0x80030000;
    call(osMotorInit_tavrin, 0x80100000, pak, 3);
    EXPECT_EQ(ctx.r2, 0u);
    // osMotorInit stores the port at offset 8 of the record. The later calls receive only the
    // record's address, so this word alone decides which port rumbles.
    EXPECT_EQ(tavrin::read_u32(rdram, pak + 8), 3u);
    call(osMotorStart_tavrin, pak);
    call(osMotorStop_tavrin, pak);
    call(osMotorSet_tavrin, pak, 1);
    call(osMotorSet_tavrin, pak, 0);
    // Start and stop give the same host calls as osMotorSet with 1 and 0, all for port 3.
    const std::vector<std::pair<int, bool>> expected = {{3, true}, {3, false}, {3, true}, {3, false}};
    EXPECT_EQ(fake_input().rumble, expected);
}
