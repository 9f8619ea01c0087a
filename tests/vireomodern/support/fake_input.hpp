#pragma once
// Input callbacks answering from settable per-port state, recording polls and rumble.
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "vireomodern/controllers.hpp"

namespace vireomodern::testing {

struct FakePort {
    bool has_input = false; // get_input answers true
    uint16_t buttons = 0;
    float x = 0.0f;
    float y = 0.0f;
    uint32_t device_kind = 0; // 0 none, 1 controller
    uint32_t accessory = 0;
};

struct FakeInput {
    std::array<FakePort, 4> ports{};
    int polls = 0;
    std::vector<int> input_requests;          // ports asked, in order
    std::vector<std::pair<int, bool>> rumble; // (port, on) in order
    void plug_controller(int port, uint16_t buttons = 0, float x = 0.0f, float y = 0.0f);
};

// The process-wide fake; `fake_input_callbacks` answers from it.
FakeInput& fake_input();
void reset_fake_input();
input::callbacks_t fake_input_callbacks();

} // namespace vireomodern::testing
