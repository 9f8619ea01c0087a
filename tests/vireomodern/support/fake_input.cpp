/*
 * Answers the runtime's input callbacks from one process-wide FakeInput and notes polls, port
 * requests and rumble. Tests plug in ports, let the runtime call the record's functions, then read
 * the notes. Nothing here locks, so the state must not be changed while another thread is using
 * it.
 */
#include "fake_input.hpp"

#include <cstddef>

namespace vireomodern::testing {

void FakeInput::plug_controller(int port, uint16_t buttons, float x, float y) {
    FakePort& p = ports.at(static_cast<size_t>(port));
    p.has_input = true;
    p.buttons = buttons;
    p.x = x;
    p.y = y;
    p.device_kind = 1;
}

FakeInput& fake_input() {
    static FakeInput input;
    return input;
}

void reset_fake_input() {
    // Assigns over the same object, so references from fake_input stay valid.
    fake_input() = FakeInput{};
}

input::callbacks_t fake_input_callbacks() {
    input::callbacks_t record;
    record.poll_input = [] { fake_input().polls++; };
    record.get_input = [](int controller, uint16_t* buttons, float* x, float* y) {
        FakeInput& in = fake_input();
        // Noted before the answer, so an unplugged port counts too; its output values are left
        // untouched.
        in.input_requests.push_back(controller);
        const FakePort& p = in.ports.at(static_cast<size_t>(controller));
        if (!p.has_input) return false;
        *buttons = p.buttons;
        *x = p.x;
        *y = p.y;
        return true;
    };
    record.set_rumble = [](int controller, bool on) { fake_input().rumble.emplace_back(controller, on); };
    record.get_connected_device_info = [](int controller) {
        const FakePort& p = fake_input().ports.at(static_cast<size_t>(controller));
        return input::connected_device_info_t{p.device_kind, p.accessory};
    };
    return record;
}

} // namespace vireomodern::testing
