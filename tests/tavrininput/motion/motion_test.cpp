// Motion fusion: stillness calibration, gravity tracking, player-space rates, and the
// gyro and mouse deltas as game glue reads them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "input_fixture.hpp"

namespace {

using namespace tavrininput;

constexpr float dt = 0.01f; // 100 samples a second

// A still controller: a constant gyroscope bias with a little noise, gravity along -y.
Vector3 still_gyro(int i) {
    const float noise = (i % 3 - 1) * 0.05f;
    return {0.5f + noise, -0.25f - noise, 0.1f};
}
const Vector3 flat{0.0f, -1.0f, 0.0f};

TEST(MotionFusionSettingsTable, StartValues) {
    const MotionFusion fusion;
    const MotionFusionSettings& s = fusion.settings;
    EXPECT_EQ(s.still_min_samples, 10);
    EXPECT_EQ(s.still_min_window_time, 0.5f);
    EXPECT_EQ(s.still_min_apply_time, 2.0f);
    EXPECT_EQ(s.still_max_tolerance, 2.0f);
    EXPECT_EQ(s.still_floor_growth_rate, 0.2f);
    EXPECT_EQ(s.still_tolerance_rise_rate, 0.1f);
    EXPECT_EQ(s.still_tolerance_drop, 0.1f);
    EXPECT_EQ(s.still_ease_in_time, 3.0f);
    EXPECT_EQ(s.still_half_time, 0.1f);
    EXPECT_EQ(s.still_confidence_rate, 1.0f);
    EXPECT_EQ(s.still_fixed_gyro_spread, -1.0f);
    EXPECT_EQ(s.still_fixed_accel_spread, -1.0f);
    EXPECT_EQ(s.grav_shake_high, 0.4f);
    EXPECT_EQ(s.grav_shake_low, 0.01f);
    EXPECT_EQ(s.grav_speed_still, 1.0f);
    EXPECT_EQ(s.grav_speed_shaky, 0.1f);
    EXPECT_EQ(s.grav_gyro_factor, 0.1f);
    EXPECT_EQ(s.grav_error_low, 0.05f);
    EXPECT_EQ(s.grav_error_high, 0.25f);
    EXPECT_EQ(s.grav_min_speed, 0.01f);
    EXPECT_EQ(fusion.smoothing_half_time, 0.25f);
    EXPECT_EQ(fusion.gyro_spread_floor.x, 1.0f);
    EXPECT_EQ(fusion.accel_spread_floor.z, 0.25f);
    EXPECT_EQ(fusion.spread_tolerance, 1.0f);
}

TEST(MotionFusionUpdate, AllZeroSampleChangesNothing) {
    MotionFusion fusion;
    fusion.update({1.0f, 2.0f, 3.0f}, flat, dt);
    const MotionFusion before = fusion;
    fusion.update({}, {}, dt);
    EXPECT_EQ(std::memcmp(&before, &fusion, sizeof fusion), 0);
}

TEST(MotionFusionUpdate, StillnessCalibratesTheBias) {
    MotionFusion fusion;
    int i = 0;
    for (; i < 195; i++)
        fusion.update(still_gyro(i), flat, dt);
    EXPECT_EQ(fusion.bias.count, 0); // not yet 2 s
    while (fusion.bias.count == 0 && i < 205)
        fusion.update(still_gyro(i++), flat, dt);
    ASSERT_EQ(fusion.bias.count, 1);
    EXPECT_GE(fusion.window.time_sampled, 2.0f);
    EXPECT_LT(fusion.window.time_sampled, 2.0f + dt);
    // Confidence was 0: the bias is the window's mean rates (no smoothing, gravity did not turn).
    EXPECT_NEAR(fusion.bias.x, fusion.window.mean_gyro.x, 1e-5);
    EXPECT_NEAR(fusion.bias.y, fusion.window.mean_gyro.y, 1e-5);
    EXPECT_NEAR(fusion.bias.z, 0.1f, 1e-5);
    EXPECT_NEAR(fusion.bias.x, 0.5f, 0.01f);
    EXPECT_NEAR(fusion.bias.accel_magnitude, 1.0f, 1e-5);
    for (; i < 1000; i++)
        fusion.update(still_gyro(i), flat, dt);
    // Rates read afterwards are close to 0; gravity settles on -mean_accel.
    EXPECT_NEAR(fusion.gyro.x, 0.0f, 0.1f);
    EXPECT_NEAR(fusion.gyro.z, 0.0f, 0.02f);
    EXPECT_NEAR(fusion.gravity.x, 0.0f, 0.01f);
    EXPECT_NEAR(fusion.gravity.y, 1.0f, 0.01f);
    EXPECT_GT(fusion.confidence, 0.9f);

    // Moving after a confirmed stillness: the tolerance drops by 0.1 and a new window starts.
    const float tolerance = fusion.spread_tolerance;
    ASSERT_GT(fusion.still_time, 0.0f);
    fusion.update({40.0f, 0.0f, 0.0f}, flat, dt);
    EXPECT_NEAR(fusion.spread_tolerance, std::max(1.0f, tolerance - 0.1f), 1e-6);
    EXPECT_EQ(fusion.still_time, 0.0f);
    EXPECT_EQ(fusion.window.sample_count, 0);
    EXPECT_EQ(fusion.window.time_sampled, 0.0f);
}

TEST(MotionFusionUpdate, ToleranceNeverDropsBelowOne) {
    MotionFusion fusion;
    fusion.still_time = 1.0f;
    fusion.spread_tolerance = 1.05f;
    fusion.window.sample_count = 20;
    fusion.window.time_sampled = 1.0f;
    fusion.window.min_gyro = fusion.window.max_gyro = fusion.window.mean_gyro = {0.0f, 0.0f, 0.0f};
    fusion.window.min_accel = fusion.window.max_accel = fusion.window.mean_accel = flat;
    fusion.update({50.0f, 0.0f, 0.0f}, flat, dt);
    EXPECT_EQ(fusion.spread_tolerance, 1.0f);
}

TEST(MotionFusionUpdate, GravityTracking) {
    struct Case {
        const char* name;
        Vector3 gravity, gyro, accel;
        Vector3 expected;
        float tolerance;
    } cases[] = {
        // No rotation, error within one step: snaps to the target.
        {"small error snaps", {0.0f, 0.9999f, 0.0f}, {}, flat, {0.0f, 1.0f, 0.0f}, 1e-6f},
        // Large error: moves by one step. The first sample reads as shaky (the smoothed
        // accelerometer starts at 0), so the speed is 0.1 g/s: 0.001 g toward the target.
        {"large error steps", {0.0f, 0.0f, 1.0f}, {}, flat, {0.0f, 0.000707107f, 0.999293f}, 1e-6f},
        // No accelerometer: gravity only turns with the gyroscope (90 deg/s about z for 1 s).
        {"turns without accel", {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 90.0f}, {}, {1.0f, 0.0f, 0.0f}, 0.02f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionFusion fusion;
        fusion.settings.still_min_samples = 1000000; // keep the calibration out of the way
        fusion.gravity = c.gravity;
        fusion.shakiness = 0.0f;
        const int steps = c.gyro.z != 0.0f ? 100 : 1;
        for (int i = 0; i < steps; i++)
            fusion.update(c.gyro, c.accel, dt);
        EXPECT_NEAR(fusion.gravity.x, c.expected.x, c.tolerance);
        EXPECT_NEAR(fusion.gravity.y, c.expected.y, c.tolerance);
        EXPECT_NEAR(fusion.gravity.z, c.expected.z, c.tolerance);
    }
}

TEST(MotionFusionRates, PlayerSpace) {
    struct Case {
        Vector3 gravity, gyro;
        float pitch, yaw;
    } cases[] = {
        {{0.0f, -1.0f, 0.0f}, {5.0f, 30.0f, 0.0f}, 5.0f, 30.0f},   // flat, turning about its vertical axis
        {{0.0f, -1.0f, 0.0f}, {0.0f, -30.0f, 0.0f}, 0.0f, -30.0f}, // the other way
        {{1.0f, 0.0f, 0.0f}, {0.0f, 30.0f, 10.0f}, 0.0f, 0.0f},    // on its side: w is 0
        {{0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 10.0f}, 0.0f, -10.0f},
        {{0.0f, -0.1f, 0.0f}, {0.0f, 30.0f, 0.0f}, 0.0f, 1.41f * 3.0f}, // limited by 1.41 |w|
    };
    for (const Case& c : cases) {
        MotionFusion fusion;
        fusion.gravity = c.gravity;
        fusion.gyro = c.gyro;
        const auto [pitch, yaw] = fusion.player_space_rates();
        EXPECT_FLOAT_EQ(pitch, c.pitch);
        EXPECT_NEAR(yaw, c.yaw, 1e-5);
    }
}

class AimDeltas : public tavrininput::testing::InputTest {};

TEST_F(AimDeltas, GyroDeltasScaleWithTheSetting) {
    tavrininput::testing::VirtualController first, second;
    pump();
    add_gyro_delta(first.instance_id(), 2.0f, 3.0f);
    add_gyro_delta(first.instance_id(), 1.0f, 1.0f);
    add_gyro_delta(second.instance_id(), 10.0f, 0.0f);
    float pitch, yaw;
    get_gyro_deltas(0, &pitch, &yaw);
    EXPECT_EQ(pitch, 0.0f); // nothing latched yet
    poll_input();
    get_gyro_deltas(0, &pitch, &yaw); // single-player: the sum over every controller
    EXPECT_EQ(pitch, 13.0f);
    EXPECT_EQ(yaw, 4.0f);
    services.gyro_sensitivity = 0.0;
    get_gyro_deltas(0, &pitch, &yaw);
    EXPECT_EQ(pitch, 0.0f);
    EXPECT_EQ(yaw, 0.0f);
    services.gyro_sensitivity = 50.0;
    get_gyro_deltas(0, &pitch, &yaw);
    EXPECT_EQ(pitch, 6.5f);
    poll_input(); // the next latch takes what came since: nothing
    get_gyro_deltas(0, &pitch, &yaw);
    EXPECT_EQ(pitch, 0.0f);

    // Multiplayer: the player's own controller.
    services.gyro_sensitivity = 100.0;
    set_single_player_mode(false);
    start_player_assignment();
    handle_player_assignment_event(tavrininput::testing::button_down(second.instance_id(), 0));
    commit_player_assignment();
    add_gyro_delta(first.instance_id(), 1.0f, 0.0f);
    add_gyro_delta(second.instance_id(), 7.0f, 0.0f);
    poll_input();
    get_gyro_deltas(0, &pitch, &yaw);
    EXPECT_EQ(pitch, 7.0f);
    get_gyro_deltas(1, &pitch, &yaw);
    EXPECT_EQ(pitch, 0.0f);
}

TEST_F(AimDeltas, MouseDeltas) {
    add_mouse_delta(4.0f, -2.0f);
    add_mouse_delta(1.0f, 1.0f);
    services.mouse_sensitivity = 200.0;
    float x, y;
    get_mouse_deltas(&x, &y);
    EXPECT_EQ(x, 0.0f);
    poll_input();
    get_mouse_deltas(&x, &y);
    EXPECT_EQ(x, 10.0f);
    EXPECT_EQ(y, -2.0f);
    services.mouse_sensitivity = 0.0;
    get_mouse_deltas(&x, &y);
    EXPECT_EQ(x, 0.0f);
}

} // namespace
