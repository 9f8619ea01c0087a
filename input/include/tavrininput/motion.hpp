#pragma once
// Gyro and mouse aiming. Each controller with a gyroscope and an accelerometer keeps a
// fusion record that removes the gyroscope's bias (recalibrating whenever the controller
// lies still), tracks gravity in the controller's frame and turns the calibrated rates
// into player-space pitch and yaw rates, summed into a pending aim delta. The controller
// read latches the pending sums; game glue reads them scaled by the sensitivity settings.
//
// Units: degrees per second, g, seconds; vectors in the controller's sensor axes.
#include <cstdint>
#include <utility>

#include <SDL.h>

namespace tavrininput {

struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

struct MotionFusionSettings {
    int32_t still_min_samples = 10;
    float still_min_window_time = 0.5f;
    float still_min_apply_time = 2.0f;
    float still_max_tolerance = 2.0f;
    float still_floor_growth_rate = 0.2f;
    float still_tolerance_rise_rate = 0.1f;
    float still_tolerance_drop = 0.1f;
    float still_ease_in_time = 3.0f;
    float still_half_time = 0.1f;
    float still_confidence_rate = 1.0f;
    float still_fixed_gyro_spread = -1.0f;
    float still_fixed_accel_spread = -1.0f;
    float grav_shake_high = 0.4f;
    float grav_shake_low = 0.01f;
    float grav_speed_still = 1.0f;
    float grav_speed_shaky = 0.1f;
    float grav_gyro_factor = 0.1f;
    float grav_error_low = 0.05f;
    float grav_error_high = 0.25f;
    float grav_min_speed = 0.01f;
};

// Summed offsets; the offsets in use are the sums divided by `count`.
struct GyroBias {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float accel_magnitude = 0.0f;
    int32_t count = 0;
};

struct StillnessWindow {
    Vector3 min_gyro, max_gyro, mean_gyro;
    Vector3 min_accel, max_accel, mean_accel;
    Vector3 start_accel;
    int32_t sample_count = 0;
    float time_sampled = 0.0f;
};

struct MotionFusion {
    MotionFusionSettings settings;
    Vector3 gyro;
    Vector3 gravity;
    Vector3 smoothed_accel;
    float shakiness = 0.0f;
    float smoothing_half_time = 0.25f;
    GyroBias bias;
    StillnessWindow window;
    Vector3 gyro_spread_floor{1.0f, 1.0f, 1.0f};
    Vector3 accel_spread_floor{0.25f, 0.25f, 0.25f};
    float spread_tolerance = 1.0f;
    float confidence = 0.0f;
    float still_time = 0.0f;

    // One gyroscope sample with the latest accelerometer sample; dt in seconds.
    void update(const Vector3& gyro_rates, const Vector3& accel, float dt);
    // (pitch, yaw) in degrees per second, from `gyro` and `gravity`.
    std::pair<float, float> player_space_rates() const;

private:
    void calibrate(const Vector3& g, const Vector3& a, float dt);
    void apply_stillness(const Vector3& a, float dt);
    void track_gravity(const Vector3& g, const Vector3& a, float length, float dt);
};

void add_gyro_delta(SDL_JoystickID id, float pitch, float yaw);
void add_mouse_delta(float dx, float dy);
void add_mouse_wheel(int32_t dy);
int32_t get_mouse_wheel();
// The latched deltas scaled by "gyro_sensitivity" / "mouse_sensitivity" (percent).
void get_gyro_deltas(int player, float* pitch, float* yaw);
void get_mouse_deltas(float* x, float* y);

} // namespace tavrininput
