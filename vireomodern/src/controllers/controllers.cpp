/*
 * Answers the console's controller and rumble calls from host callbacks. The channel count is 0
 * until osContInit sets it, and it bounds the loops that fill status and pad records. A query or
 * read comes in two steps: the start call posts the SI event at once, and the matching get call
 * writes the records when the game asks for them. Rumble calls find their port in the pak record,
 * where osMotorInit stored it.
 */
#include "vireomodern/controllers.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "tavrin/console_call.hpp"
#include "tavrin/guest_memory.hpp"
#include "vireomodern/console_calls.hpp"
#include "vireomodern/events.hpp"

namespace vireomodern::input {

namespace {

callbacks_t input_callbacks;
// Touched only by the running console thread; atomic so a reset from a test is clean.
std::atomic<uint32_t> channels{0};

constexpr uint32_t status_size = 4; // OSContStatus: type u16, status u8, errno u8
constexpr uint32_t pad_size = 6;    // OSContPad: button u16, stick_x s8, stick_y s8, errno u8

// Fills one status record per port; returns the bit pattern of the present ports.
uint8_t fill_status(uint8_t* rdram, uint32_t status_array) {
    uint8_t pattern = 0;
    const uint32_t count = channels.load();
    for (uint32_t p = 0; p < count; p++) {
        const uint32_t record = status_array + p * status_size;
        if (input_callbacks.get_connected_device_info == nullptr) {
            // For an absent port only the error byte is written; type and status keep what the
            // game had there. The port's bit stays clear, so ports 0 and 2 present give pattern 5.
            tavrin::write_u8(rdram, record + 3, cont_no_response_error);
            continue;
        }
        const connected_device_info_t info = input_callbacks.get_connected_device_info(static_cast<int>(p));
        if (info.connected_device == 0) {
            tavrin::write_u8(rdram, record + 3, cont_no_response_error);
            continue;
        }
        tavrin::write_u16(rdram, record, info.connected_device == 1 ? cont_type_normal : 0);
        tavrin::write_u8(rdram, record + 2, info.connected_pak != 0 ? 1 : 0);
        tavrin::write_u8(rdram, record + 3, 0);
        // Every present port keeps its bit (the pattern names all controllers present).
        pattern = static_cast<uint8_t>(pattern | (1u << p));
    }
    return pattern;
}

void set_rumble_of(uint8_t* rdram, uint32_t pak, bool on) {
    if (input_callbacks.set_rumble == nullptr) return;
    // This word is valid only after osMotorInit has written the port there.
    const uint32_t port = tavrin::read_u32(rdram, pak + 8);
    input_callbacks.set_rumble(static_cast<int>(port), on);
}

} // namespace

void set_callbacks(const callbacks_t& callbacks) {
    input_callbacks = callbacks;
}

// Maps the host's round stick range to an eight-sided one. The angle is folded to its distance
// from the nearest axis, 0 to 45 degrees, and the edge radius follows from it: about 82 along an
// axis and about 98.4 on a diagonal, where each component is 69 after the cut toward zero. Input
// longer than 1 is clamped, so both results fit in a signed byte. A centred stick has m = 0 and
// gives 0, 0.
StickPosition map_stick(float x, float y) {
    const float m = std::min(std::sqrt(x * x + y * y), 1.0f);
    const float a = std::atan2(y, x);
    float f = std::fmod(a + 6.2831855f, 1.5707964f);
    if (f > 0.7853982f) f = 1.5707964f - f;
    const double g = std::sin(static_cast<double>(3.1415927f - f - 1.3941457f));
    const float r = static_cast<float>(80.72390081142709 / g) * m;
    StickPosition out;
    out.x = static_cast<int8_t>(static_cast<int>(std::cos(a) * r));
    out.y = static_cast<int8_t>(static_cast<int>(std::sin(a) * r));
    return out;
}

uint32_t channel_count() {
    return channels.load();
}
void reset_controller_state() {
    channels.store(0);
}

} // namespace vireomodern::input

using namespace vireomodern::input;
using namespace tavrin::call;

extern "C" {

void osContInit_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    const uint32_t pattern_address = a1(ctx);
    // Has to precede fill_status, which loops over this count and would otherwise write no records
    // on the first call.
    channels.store(max_controllers);
    tavrin::write_u8(rdram, pattern_address, 0);
    tavrin::write_u8(rdram, pattern_address, fill_status(rdram, a2(ctx)));
    set_result(ctx, 0);
}

// No device is asked here; osContGetQuery reads the status when it is called.
void osContStartQuery_tavrin(uint8_t*, tavrin_context* ctx) {
    vireomodern::events::send_si_event();
    set_result(ctx, 0);
}

void osContGetQuery_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    fill_status(rdram, a0(ctx));
}

void osContStartReadData_tavrin(uint8_t*, tavrin_context* ctx) {
    // Polling comes before the event, so the input is already fresh when the game wakes and calls
    // osContGetReadData.
    if (input_callbacks.poll_input) input_callbacks.poll_input();
    vireomodern::events::send_si_event();
    set_result(ctx, 0);
}

void osContGetReadData_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    const uint32_t pads = a0(ctx);
    const uint32_t count = channels.load();
    for (uint32_t p = 0; p < count; p++) {
        uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
        // An absent port keeps the record the game had.
        if (input_callbacks.get_input == nullptr ||
            !input_callbacks.get_input(static_cast<int>(p), &buttons, &x, &y)) {
            continue;
        }
        const StickPosition stick = map_stick(x, y);
        const uint32_t record = pads + p * pad_size;
        tavrin::write_u16(rdram, record, buttons);
        tavrin::write_u8(rdram, record + 2, static_cast<uint8_t>(stick.x));
        tavrin::write_u8(rdram, record + 3, static_cast<uint8_t>(stick.y));
        tavrin::write_u8(rdram, record + 4, 0);
    }
}

void osContSetCh_tavrin(uint8_t*, tavrin_context* ctx) {
    // Only the low byte of the argument counts, and a larger number is cut to max_controllers,
    // which bounds the ports that later calls visit.
    channels.store(std::min<uint32_t>(a0(ctx) & 0xFF, max_controllers));
    set_result(ctx, 0);
}

void osMotorInit_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    // Ties the pak record to its port for the later motor calls. The result is 0 whether or not
    // the port can rumble.
    tavrin::write_u32(rdram, a1(ctx) + 8, a2(ctx));
    set_result(ctx, 0);
}

void osMotorStart_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    set_rumble_of(rdram, a0(ctx), true);
    set_result(ctx, 0);
}

void osMotorStop_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    set_rumble_of(rdram, a0(ctx), false);
    set_result(ctx, 0);
}

void osMotorSet_tavrin(uint8_t* rdram, tavrin_context* ctx) {
    set_rumble_of(rdram, a0(ctx), a1(ctx) != 0);
    set_result(ctx, 0);
}

} // extern "C"
