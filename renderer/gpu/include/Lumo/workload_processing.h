// The workload thread's decisions that depend on nothing but numbers: the output settings derived
// from the configuration, the number of output frames a workload yields with their interpolation
// weights, and the effective scale of a framebuffer pair.
#pragma once

#include <cstdint>

#include "Lumo/math_types.h"
#include "Lumo/user_configuration.h"

namespace Lumo {

struct OutputSettings {
    float2 resolutionScale{1.0f, 1.0f};
    uint32_t downsampleMultiplier = 1;
    float sourceAspect = 1.0f;
    float targetAspect = 1.0f;
    float aspectScale = 1.0f;
    float extensionStrength = 1.0f;
    uint32_t refreshTarget = 0;
    bool ditherNoise = false;
    bool ditherNoiseNegative = false;
};

// What the output settings are computed from (swap-chain size and display rate 0 when unknown).
struct OutputInputs {
    uint32_t viWidth = 0;
    uint32_t viHeight = 0;
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    uint32_t displayRefreshRate = 0;
    bool ditherNoise = false;
    bool ditherNoiseNegative = false;
};

// A manual resolution multiplier below this is raised to it: a scale of 0 divides by zero further on.
constexpr float MinimumResolutionMultiplier = 0.25f;

OutputSettings computeOutputSettings(const UserConfiguration& config, const OutputInputs& inputs);

// The output frames of consecutive workloads: source ticks t grow by the refresh target v per
// workload, output ticks u by the source rate r per output frame.
class OutputFramePlanner {
public:
    struct Decision {
        bool interpolate = false;
        uint32_t frames = 1;
    };
    // With v = 0 (interpolation off) one frame and no counting. Interpolation is on for a workload
    // that is not a repeat, with r != 0, v > r and a target; the counters restart when r, v or the
    // on/off state change.
    Decision decide(uint32_t r, uint32_t v, bool repeat, bool hasTarget);
    // The weights of the next frame; with interpolation u then grows by r.
    void weights(bool interpolate, bool repeat, float interpolationWeight, float& previous, float& current);
    // A dropped frame, and the frames left out when a batch is cut short.
    void skipFrames(uint32_t count) { u += uint64_t(count) * lastR; }
    // Whether output frame k of f (k > 0; frame 0 is always rendered) is dropped, `spent`
    // microseconds after the frames began, the frames rendered so far having taken `average` each
    // and each frame having `perFrame` of the budget: when the time spent passes k frame budgets,
    // or when one more frame of average length would end past the budget of all f frames.
    static bool dropFrame(uint32_t k, uint32_t f, double spent, double average, double perFrame);
    // Whether the batch ends after frame k of f: frames remain and another workload waits.
    static bool cutShort(uint32_t k, uint32_t f, bool waiting) { return k + 1 < f && waiting; }

    uint64_t t = 0;
    uint64_t u = 0;
    uint32_t lastR = 0;
    uint32_t lastV = 0;
    bool lastOn = false;
    bool late = false;
};

// The effective scale of a pair's targets: halved (never below 1) for a high-resolution image, at
// least 1.5 times the VI height (360 without one), at a vertical scale of 2 or more; the downsample
// multiplier is halved with it (1 when it was below 2).
void highResolutionScale(uint32_t height, uint32_t viHeight, float2& scale, uint32_t& downsampleMultiplier);

} // namespace Lumo
