#pragma once
// A test with SDL (dummy video driver), recording doubles for everything outside input,
// fresh input state, single-player mode and both single-player profiles at their defaults.
#include <gtest/gtest.h>

#include "recording_services.hpp"
#include "tavrininput/profiles.hpp"
#include "tavrininput/tavrininput.hpp"
#include "tavrininput/testing.hpp"
#include "virtual_controllers.hpp"

namespace tavrininput::testing {

class InputTest : public ::testing::Test {
protected:
    InputTest() {
        reset_all();
        set_single_player_mode(true);
        create_sp_profiles();
        reset_profile_bindings(get_sp_keyboard_profile_index(), InputDevice::Keyboard);
        reset_profile_bindings(get_sp_controller_profile_index(), InputDevice::Controller);
    }
    ~InputTest() override { reset_all(); }

    static void reset_all() {
        reset_devices();
        reset_players();
        reset_profiles();
    }

    // Drains SDL's queue through the pump (device-added events of new virtual controllers).
    void pump() { handle_events(); }

    SdlSession sdl;
    RecordingServices services;
};

} // namespace tavrininput::testing
