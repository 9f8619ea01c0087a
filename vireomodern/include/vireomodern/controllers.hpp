#pragma once
// Controllers and rumble: the console's controller calls answered from the host's
// input record.
#include <cstdint>

namespace vireomodern::input {

struct connected_device_info_t {
    uint32_t connected_device; // 0 none, 1 controller, other values another device
    uint32_t connected_pak;    // non-zero when an accessory is plugged in
};

struct callbacks_t {
    using poll_input_t = void();
    using get_input_t = bool(int controller, uint16_t* buttons, float* x, float* y);
    using set_rumble_t = void(int controller, bool on);
    using get_connected_device_info_t = connected_device_info_t(int controller);
    poll_input_t* poll_input = nullptr;
    get_input_t* get_input = nullptr;
    set_rumble_t* set_rumble = nullptr;
    get_connected_device_info_t* get_connected_device_info = nullptr;
};
void set_callbacks(const callbacks_t& callbacks);

inline constexpr uint32_t max_controllers = 4;
inline constexpr uint16_t cont_type_normal = 0x0005;
inline constexpr uint8_t cont_no_response_error = 8;

struct StickPosition {
    int8_t x;
    int8_t y;
};
// Maps a host stick position (about -1..1 on each axis) onto the console stick's
// octagon: 82 on the axes, 69 on both axes at the diagonals.
StickPosition map_stick(float x, float y);

// Ports the game uses (0 until the first initialisation or channel-count call).
uint32_t channel_count();
// Back to the process start state (tests).
void reset_controller_state();

} // namespace vireomodern::input
