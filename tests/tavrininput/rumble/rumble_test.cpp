// Rumble: the ramp, the motor strength, refusals, and the VI thread's ramp running while
// the pump adds and removes controllers.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "input_fixture.hpp"

namespace {

using namespace tavrininput;
using tavrininput::testing::MotorLog;
using tavrininput::testing::VirtualController;

class Rumble : public tavrininput::testing::InputTest {};

uint16_t motor_for(float level, double strength_percent) {
    const float s = level * level * (3.0f - 2.0f * level);
    return static_cast<uint16_t>(strength_percent * 65535.0 / 100.0 * s);
}

TEST_F(Rumble, RampUpAndDecay) {
    MotorLog motors;
    VirtualController pad({.motors = &motors});
    pump();
    poll_input();
    set_rumble(0, true);
    // Four retraces of request, then two without.
    const float levels[] = {0.17f, 0.34f, 0.51f, 0.68f, 0.6156f, 0.556352f};
    for (int i = 0; i < 6; i++) {
        if (i == 4) set_rumble(0, false);
        update_rumble();
        EXPECT_NEAR(motors.high.load(), motor_for(levels[i], 100.0), 1) << i;
        EXPECT_EQ(motors.low.load(), 0) << i;
    }
    EXPECT_EQ(motor_for(0.5f, 100.0), 32767);
    // The level reaches 0 and stays there; the motor gets 0.
    for (int i = 0; i < 40; i++)
        update_rumble();
    EXPECT_EQ(motors.high.load(), 0);
    // Ten retraces of request saturate at 1.0.
    set_rumble(0, true);
    for (int i = 0; i < 10; i++)
        update_rumble();
    EXPECT_EQ(motors.high.load(), 65535);
}

TEST_F(Rumble, StrengthSettingAndItsAbsence) {
    MotorLog motors;
    VirtualController pad({.motors = &motors});
    pump();
    poll_input();
    set_rumble(0, true);
    services.rumble_strength = 50.0;
    for (int i = 0; i < 6; i++)
        update_rumble();
    EXPECT_EQ(motors.high.load(), motor_for(1.0f, 50.0));
    services.rumble_strength = 0.0;
    update_rumble();
    EXPECT_EQ(motors.high.load(), 0);
    // Without the option nothing happens at all.
    services.has_rumble_strength = false;
    services.rumble_strength = 100.0;
    const int calls = motors.calls.load();
    update_rumble();
    EXPECT_EQ(motors.calls.load(), calls);
    // Players outside 0 to 127 are ignored.
    set_rumble(-1, true);
    set_rumble(128, true);
    set_rumble(1000, true);
}

TEST_F(Rumble, SinglePlayerShakesEveryController) {
    MotorLog first_motors, second_motors;
    VirtualController first({.motors = &first_motors});
    VirtualController second({.vendor = 3, .product = 4, .name = "Second", .motors = &second_motors});
    pump();
    poll_input();
    set_rumble(1, true); // only player 0's request counts in single-player mode
    update_rumble();
    EXPECT_EQ(first_motors.high.load(), 0);
    set_rumble(0, true);
    update_rumble();
    EXPECT_GT(first_motors.high.load(), 0);
    EXPECT_EQ(first_motors.high.load(), second_motors.high.load());
}

TEST_F(Rumble, MultiplayerShakesThePlayersController) {
    MotorLog first_motors, second_motors;
    VirtualController first({.motors = &first_motors});
    VirtualController second({.vendor = 3, .product = 4, .name = "Second", .motors = &second_motors});
    pump();
    set_single_player_mode(false);
    update_rumble(); // nobody committed: nothing
    EXPECT_EQ(first_motors.calls.load() + second_motors.calls.load(), 0);
    start_player_assignment();
    handle_player_assignment_event(tavrininput::testing::button_down(first.instance_id(), 0));
    handle_player_assignment_event(tavrininput::testing::button_down(second.instance_id(), 0));
    commit_player_assignment();
    set_rumble(1, true);
    update_rumble();
    EXPECT_EQ(first_motors.high.load(), 0);
    EXPECT_EQ(second_motors.high.load(), motor_for(0.17f, 100.0));
}

TEST_F(Rumble, AControllerThatRefusesIsNeverAskedAgain) {
    VirtualController pad; // no rumble callback: SDL refuses
    pump();
    poll_input();
    set_rumble(0, true);
    update_rumble();
    EXPECT_TRUE(get_controller_state(pad.instance_id()).rumble_failed);
    update_rumble();
    EXPECT_TRUE(get_controller_state(pad.instance_id()).rumble_failed);
}

// The VI thread ramps the motors while the main thread's pump adds and removes
// controllers and the game thread polls. Before the fix the ramp took the controller
// lock a second time for its lookup and the VI thread stopped for good.
TEST_F(Rumble, RampRunsWhileControllersComeAndGo) {
    // A deadlock holds the controller lock for good and would stop the pump below too:
    // a watchdog ends the test program instead of letting it hang.
    std::mutex watchdog_mutex;
    std::condition_variable watchdog_wake;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock lock(watchdog_mutex);
        if (!watchdog_wake.wait_for(lock, std::chrono::seconds(120), [&] { return finished; })) {
            std::fprintf(stderr, "the VI, game and main threads are stuck on each other\n");
            std::_Exit(1);
        }
    });

    MotorLog motors;
    VirtualController pad({.motors = &motors});
    pump();
    poll_input();
    set_rumble(0, true);

    std::atomic<bool> stop{false};
    std::atomic<int> retraces{0};
    auto vi_thread = std::async(std::launch::async, [&] {
        while (!stop.load()) {
            update_rumble();
            retraces++;
            std::this_thread::yield();
        }
        SDL_TLSCleanup(); // SDL's per-thread error text, set when a removed controller is asked
    });
    auto game_thread = std::async(std::launch::async, [&] {
        while (!stop.load()) {
            poll_input();
            uint16_t buttons;
            float x, y;
            get_input(0, &buttons, &x, &y);
        }
        SDL_TLSCleanup();
    });
    for (int i = 0; i < 30; i++) {
        VirtualController passing({.vendor = static_cast<uint16_t>(10 + i), .product = 1, .name = "Passing"});
        pump();
        passing.detach();
        pump();
    }
    // Let the ramp run at least a few more retraces, however slow the machine.
    const int seen = retraces.load();
    for (int wait = 0; wait < 60000 && retraces.load() < seen + 10; wait++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stop.store(true);
    // A deadlock would keep the VI thread here forever; the bound only catches that.
    ASSERT_EQ(vi_thread.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the VI thread is stuck";
    ASSERT_EQ(game_thread.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the game thread is stuck";
    EXPECT_EQ(motors.high.load(), 65535); // the motor received the ramp up to full
    EXPECT_GT(retraces.load(), 6);
    {
        std::lock_guard lock(watchdog_mutex);
        finished = true;
    }
    watchdog_wake.notify_one();
    watchdog.join();
}

} // namespace
