/*
 * Turns raw gyro and accelerometer samples into drift-corrected rotation rates and a gravity
 * direction, and keeps the gyro, mouse and wheel input that has built up. For each sample,
 * MotionFusion first looks for stillness to learn the gyro offset, then subtracts that offset, and
 * then turns its gravity vector with the corrected rate while pulling it toward the accelerometer.
 * Mouse movement collects in a pending pair and is read from a latched pair, so readers see a
 * steady value between latches. Code that needs both mutexes takes `controller_mutex` before
 * `delta_mutex`; reversing that order in one place could deadlock.
 */
#include <algorithm>
#include <atomic>
#include <cmath>

#include "devices_internal.hpp"
#include "services.hpp"
#include "tavrininput/motion.hpp"
#include "tavrininput/players.hpp"

namespace tavrininput {
namespace {

constexpr float pi = 3.1415927f;

Vector3 operator+(Vector3 a, Vector3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vector3 operator-(Vector3 a, Vector3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vector3 operator-(Vector3 a) {
    return {-a.x, -a.y, -a.z};
}
Vector3 operator*(Vector3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
Vector3 operator/(Vector3 a, float s) {
    return {a.x / s, a.y / s, a.z / s};
}
float dot(Vector3 a, Vector3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vector3 cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(Vector3 a) {
    return std::sqrt(dot(a, a));
}
// A zero vector is returned unchanged, which avoids a division by zero.
Vector3 normalized(Vector3 a) {
    const float l = length(a);
    return l > 0.0f ? a / l : a;
}
Vector3 component_min(Vector3 a, Vector3 b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
Vector3 component_max(Vector3 a, Vector3 b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}
// Index 0 is x and 1 is y; other values give z, so callers have to stay within 0 to 2.
float& at(Vector3& v, int i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}
float at(const Vector3& v, int i) {
    return i == 0 ? v.x : i == 1 ? v.y : v.z;
}

struct Quaternion {
    float w, x, y, z;
};

// Hamilton product. The order of the operands matters: swapping them gives a different rotation.
Quaternion multiply(Quaternion a, Quaternion b) {
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// v in the frame after the rotation r: conj(r) * (0, v) * r.
Vector3 rotate_into(Vector3 v, Quaternion r) {
    const Quaternion conj{r.w, -r.x, -r.y, -r.z};
    const Quaternion result = multiply(multiply(conj, {0.0f, v.x, v.y, v.z}), r);
    return {result.x, result.y, result.z};
}

// Pending and latched mouse deltas under `delta_mutex`; the wheel counter is atomic.
float pending_mouse[2] = {0.0f, 0.0f};
// Replaced as a whole by latch_mouse_delta_locked.
float latched_mouse[2] = {0.0f, 0.0f};
std::atomic<int32_t> mouse_wheel{0};

} // namespace

// Takes one sample: gyro in degrees per second, acceleration, and the time step. A sample of six
// zeros is ignored entirely, so gravity and the last rates stay as they were.
void MotionFusion::update(const Vector3& g_raw, const Vector3& a, float dt) {
    if (g_raw.x == 0.0f && g_raw.y == 0.0f && g_raw.z == 0.0f && a.x == 0.0f && a.y == 0.0f && a.z == 0.0f)
        return;
    // Runs on the raw rates and before the offset is read, so an offset learned from this sample
    // is already used for it.
    calibrate(g_raw, a, dt);
    Vector3 offset;
    float gravity_length = 1.0f;
    if (bias.count > 0) {
        // The bias fields are sums over `count` samples, so dividing gives the mean: a sum of 6
        // over 3 samples is an offset of 2 degrees per second.
        const float count = static_cast<float>(bias.count);
        offset = Vector3{bias.x, bias.y, bias.z} / count;
        gravity_length = bias.accel_magnitude / count;
    }
    const Vector3 g = g_raw - offset;
    track_gravity(g, a, gravity_length, dt);
    gyro = g;
}

// Gathers samples into a window and decides whether the device lay still during it. Stillness
// means that the spread, maximum minus minimum, stays near the smallest spread seen on each axis.
// The floors creep upward while confidence is below 1, so one unusually quiet window does not set
// an unreachable standard for good.
void MotionFusion::calibrate(const Vector3& g, const Vector3& a, float dt) {
    StillnessWindow& w = window;
    if (w.sample_count == 0) {
        // The first sample seeds each statistic. This is why restarting a window needs just the
        // count and the time set to zero.
        w.min_gyro = w.max_gyro = w.mean_gyro = g;
        w.min_accel = w.max_accel = w.mean_accel = w.start_accel = a;
        w.sample_count = 1;
    } else {
        w.min_gyro = component_min(w.min_gyro, g);
        w.max_gyro = component_max(w.max_gyro, g);
        w.min_accel = component_min(w.min_accel, a);
        w.max_accel = component_max(w.max_accel, a);
        w.sample_count++;
        const float n = static_cast<float>(w.sample_count);
        // Running mean without a stored sum: a mean of 2 over three samples and a new value of 6
        // gives 2 + 4 / 4 = 3.
        w.mean_gyro = w.mean_gyro + (g - w.mean_gyro) / n;
        w.mean_accel = w.mean_accel + (a - w.mean_accel) / n;
    }
    w.time_sampled += dt;

    // A setting of zero or more fixes the floor; a negative one lets it adapt.
    if (settings.still_fixed_gyro_spread >= 0.0f) {
        const float f = settings.still_fixed_gyro_spread;
        gyro_spread_floor = {f, f, f};
    } else if (confidence < 1.0f) {
        const float growth = settings.still_floor_growth_rate * dt;
        gyro_spread_floor = gyro_spread_floor + Vector3{growth, growth, growth};
    }
    if (settings.still_fixed_accel_spread >= 0.0f) {
        const float f = settings.still_fixed_accel_spread;
        accel_spread_floor = {f, f, f};
    } else if (confidence < 1.0f) {
        const float growth = settings.still_floor_growth_rate * dt;
        accel_spread_floor = accel_spread_floor + Vector3{growth, growth, growth};
    }

    auto raise_tolerance = [&] {
        spread_tolerance = std::min(spread_tolerance + settings.still_tolerance_rise_rate * dt,
                                    settings.still_max_tolerance);
    };
    // A very short window has a small spread whatever the motion, so it is not judged yet.
    if (w.sample_count < settings.still_min_samples || w.time_sampled < settings.still_min_window_time) {
        raise_tolerance();
        return;
    }

    const Vector3 gyro_spread = w.max_gyro - w.min_gyro;
    const Vector3 accel_spread = w.max_accel - w.min_accel;
    // Lowering the floor before the test means that a new quietest window passes by its own
    // measure, given a tolerance of at least 1.
    gyro_spread_floor = component_min(gyro_spread_floor, gyro_spread);
    accel_spread_floor = component_min(accel_spread_floor, accel_spread);
    bool still = true;
    for (int i = 0; i < 3; i++) {
        // With a floor of 0.5 and a tolerance of 1.2 the limit is 0.6, so a spread of 0.55 passes
        // and 0.7 fails. One failing axis of either sensor is enough to end stillness.
        still = still && at(gyro_spread, i) <= at(gyro_spread_floor, i) * spread_tolerance &&
                at(accel_spread, i) <= at(accel_spread_floor, i) * spread_tolerance;
    }

    if (still && w.time_sampled >= settings.still_min_apply_time) {
        apply_stillness(a, dt);
    } else if (still) {
        // Still, but not for long enough to trust the mean; the window is kept and goes on
        // growing.
        raise_tolerance();
    } else if (still_time > 0.0f) {
        // Movement after a still phase shows that the test can be met, so it is made stricter,
        // though not below 1, and a new window starts.
        spread_tolerance = std::max(1.0f, spread_tolerance - settings.still_tolerance_drop);
        still_time = 0.0f;
        w.sample_count = 0;
        w.time_sampled = 0.0f;
    } else {
        // Movement without a still phase before it loosens the test, so that a noisy sensor can
        // pass in the end.
        raise_tolerance();
        w.sample_count = 0;
        w.time_sampled = 0.0f;
    }
}

// Moves the stored offset toward the window's mean rate. `k` is the share of the old offset that
// is kept; with full ease-in and a step equal to the half time `h` it is 0.5.
void MotionFusion::apply_stillness(const Vector3& a, float dt) {
    const StillnessWindow& w = window;
    still_time = std::min(still_time + dt, settings.still_ease_in_time);
    const float count = static_cast<float>(std::max(bias.count, 1));
    const Vector3 old = Vector3{bias.x, bias.y, bias.z} / count;
    // Low confidence shortens the half time. At zero confidence `k` stays 0 and the offset jumps
    // straight to the measured mean, so confidence must be raised only after this line.
    const float h = settings.still_half_time * confidence;
    float k = 0.0f;
    if (h > 0.0f) {
        const float ease =
            settings.still_ease_in_time > 0.0f ? still_time / settings.still_ease_in_time : 1.0f;
        k = std::exp2f(-ease * dt / h);
    }
    Vector3 next = w.mean_gyro + (old - w.mean_gyro) * k;
    confidence = std::min(1.0f, confidence + dt * settings.still_confidence_rate);

    // Take out the turn of gravity since the window began, on the axes away from gravity.
    const Vector3 p = normalized(w.start_accel);
    const Vector3 n = normalized(a);
    Vector3 c = cross(n, p);
    const float c_length = length(c);
    if (c_length > 0.0f) {
        // Rounding can push the dot product slightly past 1, where acos would return NaN.
        const float d = std::clamp(dot(n, p), -1.0f, 1.0f);
        // Scales the axis to degrees per second: gravity that turned 2 degrees in a 4 second
        // window gives a rate of 0.5.
        c = c * ((std::acos(d) * 180.0f / pi) / w.time_sampled / c_length);
        for (int i = 0; i < 3; i++) {
            // The accelerometer cannot see a turn about gravity itself, so an axis lying mostly
            // along gravity keeps the plain mean from above.
            if (std::fabs(at(n, i)) > 0.7f) continue;
            // The turn is real motion, not drift: a mean rate of 0.8 with 0.5 explained by the
            // turn leaves 0.3 as the offset.
            const float target = at(w.mean_gyro, i) - at(c, i);
            at(next, i) = target + (at(old, i) - target) * k;
        }
    }
    // Stored as a single sample, with a count of 1, so the division in update leaves it unchanged.
    bias = {next.x, next.y, next.z, length(w.mean_accel), 1};
}

// Turns the gravity vector by the gyro, then moves it a limited step toward the direction the
// accelerometer suggests. The limit depends on how shaky the device is, how fast it turns and how
// large the error is.
void MotionFusion::track_gravity(const Vector3& g, const Vector3& a, float gravity_length, float dt) {
    const float g_length = length(g);
    const float speed = g_length * pi / 180.0f;
    // Quaternions take half the angle: 90 degrees per second over 0.01 s is a turn of 0.9 degrees,
    // so the half is 0.45 degrees, here in radians.
    const float half = speed * dt * 0.5f;
    const Vector3 axis = g_length > 0.0f ? g / g_length : g;
    const float s = std::sin(half);
    const Quaternion r{std::cos(half), axis.x * s, axis.y * s, axis.z * s};

    const float a_length = length(a);
    // Without an acceleration there is nothing to correct toward, so the gyro alone moves gravity.
    if (a_length == 0.0f) {
        gravity = rotate_into(gravity, r);
        return;
    }
    smoothed_accel = rotate_into(smoothed_accel, r);
    const float f = smoothing_half_time > 0.0f ? std::exp2f(-dt / smoothing_half_time) : 0.0f;
    // Holds the latest peak and lets it decay by half per half time. The deviation is measured
    // before the average takes in the new sample, which would otherwise hide part of the jolt.
    shakiness = std::max(shakiness * f, length(a - smoothed_accel));
    smoothed_accel = a + (smoothed_accel - a) * f;

    gravity = rotate_into(gravity, r);
    // At rest an accelerometer reads the push against gravity, hence the minus sign.
    const Vector3 target = -(a / a_length) * gravity_length;
    const Vector3 e = target - gravity;
    const float err = length(e);
    const Vector3 dir = err > 0.0f ? e / err : e;

    const MotionFusionSettings& st = settings;
    float v;
    // Blends between the two speeds. When the bounds do not form a range, the other branch uses a
    // plain threshold and so avoids dividing by zero.
    if (st.grav_shake_low < st.grav_shake_high) {
        const float t = std::clamp((shakiness - st.grav_shake_low) / (st.grav_shake_high - st.grav_shake_low),
                                   0.0f, 1.0f);
        v = st.grav_speed_still + (st.grav_speed_shaky - st.grav_speed_still) * t;
    } else {
        v = shakiness < st.grav_shake_high ? st.grav_speed_still : st.grav_speed_shaky;
    }
    const float m = std::max(speed * st.grav_gyro_factor, st.grav_min_speed);
    // Slow rotation caps the correction so that it is not felt as drift, but a large error lifts
    // the cap: with v = 1, m = 0.2 and u = 0.25 the speed becomes 0.4.
    if (m < v) {
        float u;
        if (st.grav_error_low < st.grav_error_high) {
            u = std::clamp((err - st.grav_error_low) / (st.grav_error_high - st.grav_error_low), 0.0f, 1.0f);
        } else {
            u = err < st.grav_error_high ? 0.0f : 1.0f;
        }
        v = m + (v - m) * u;
    }
    const Vector3 step = dir * (v * dt);
    // Compares squared lengths; a step that would reach or pass the target lands on it, so gravity
    // does not swing around it.
    if (dot(step, step) < err * err) {
        gravity = gravity + step;
    } else {
        gravity = target;
    }
}

// Gives pitch straight from the x axis and yaw from the turn about gravity, however the device is
// tilted around x. The factor 1.41 makes up for a tilt error of about 45 degrees. With gravity at
// (0, -1, 0) and a y rate of 10, w is -10, the magnitude is min(10, 14.1) and yaw is 10.
std::pair<float, float> MotionFusion::player_space_rates() const {
    const float w = gravity.y * gyro.y + gravity.z * gyro.z;
    const float magnitude = std::min(std::sqrt(gyro.y * gyro.y + gyro.z * gyro.z), 1.41f * std::fabs(w));
    const float yaw = w > 0.0f ? -magnitude : magnitude;
    return {gyro.x, yaw};
}

// Adds to the pending pair, which get_gyro_deltas does not read; it reads the separate
// `gyro_delta`.
void add_gyro_delta(SDL_JoystickID id, float pitch, float yaw) {
    std::lock_guard lock(controller_mutex);
    ControllerState& state = detail::controller_state_locked(id);
    std::lock_guard deltas(delta_mutex);
    state.pending_gyro_delta[0] += pitch;
    state.pending_gyro_delta[1] += yaw;
}

void add_mouse_delta(float dx, float dy) {
    std::lock_guard lock(delta_mutex);
    pending_mouse[0] += dx;
    pending_mouse[1] += dy;
}

// Relaxed order is enough, as the counter guards no other data.
void add_mouse_wheel(int32_t dy) {
    mouse_wheel.fetch_add(dy, std::memory_order_relaxed);
}

int32_t get_mouse_wheel() {
    return mouse_wheel.load(std::memory_order_relaxed);
}

// In single-player mode the deltas of the known controllers are summed and `player` is ignored.
// Otherwise the assigned controller's delta is used, and a player without one gets zeros.
void get_gyro_deltas(int player, float* pitch, float* yaw) {
    // The sensitivity is a percentage, so 50 halves the result. It is fetched before the locks are
    // taken, which keeps the service call outside them.
    const float scale = static_cast<float>(services().get_gyro_sensitivity()) / 100.0f;
    float sum[2] = {0.0f, 0.0f};
    {
        std::lock_guard lock(controller_mutex);
        std::lock_guard deltas(delta_mutex);
        if (is_single_player_mode()) {
            for (const auto& [id, state] : detail::controller_map()) {
                sum[0] += state.gyro_delta[0];
                sum[1] += state.gyro_delta[1];
            }
        } else if (is_player_assigned(player, false)) {
            SDL_GameController* controller = get_player_assignment(player, false)->controller.load();
            if (controller) {
                const ControllerState& state =
                    detail::controller_state_locked(detail::instance_id_of(controller));
                sum[0] = state.gyro_delta[0];
                sum[1] = state.gyro_delta[1];
            }
        }
    }
    *pitch = sum[0] * scale;
    *yaw = sum[1] * scale;
}

void get_mouse_deltas(float* x, float* y) {
    const float scale = static_cast<float>(services().get_mouse_sensitivity()) / 100.0f;
    std::lock_guard lock(delta_mutex);
    *x = latched_mouse[0] * scale;
    *y = latched_mouse[1] * scale;
}

namespace detail {

// Moves of 3 and 4 since the last latch are read as 7; a further latch with no movement makes it
// 0.
void latch_mouse_delta_locked() {
    latched_mouse[0] = pending_mouse[0];
    latched_mouse[1] = pending_mouse[1];
    pending_mouse[0] = 0.0f;
    pending_mouse[1] = 0.0f;
}

void reset_motion() {
    std::lock_guard lock(delta_mutex);
    pending_mouse[0] = pending_mouse[1] = 0.0f;
    latched_mouse[0] = latched_mouse[1] = 0.0f;
    mouse_wheel.store(0);
}

} // namespace detail

} // namespace tavrininput
