/*
 * Turns user settings, the video size and the window size into scales, and decides how many output
 * frames a workload gets and where they lie between two game frames. The planner keeps two running
 * totals: decide adds the target rate once per workload, and weights adds the game rate once per
 * interpolated frame. Their difference carries fractions of a frame from one workload to the next,
 * so decide must come first and weights once for each frame drawn.
 */
#include "Lumo/workload_processing.h"

#include <algorithm>
#include <cmath>

namespace Lumo {

// A video height of 0 means the size is not known yet and gives 4:3 with 240 lines. Expand does
// not go narrower than the source: 4:3 in a 1920 by 1080 window gives a target of 1.78, an aspect
// scale of 1.33 and a horizontal scale 1.33 times the vertical one.
OutputSettings computeOutputSettings(const UserConfiguration& config, const OutputInputs& in) {
    OutputSettings s;
    float lines = 240.0f;
    if (in.viHeight != 0) {
        s.sourceAspect = float(in.viWidth) / float(in.viHeight);
        lines = float(std::max<uint32_t>(in.viHeight, 60));
    } else {
        s.sourceAspect = 4.0f / 3.0f;
    }
    const bool swapKnown = in.swapChainWidth != 0 && in.swapChainHeight != 0;
    switch (config.aspectRatio) {
    case UserConfiguration::AspectRatio::Manual:
        s.targetAspect = float(config.aspectTarget);
        break;
    case UserConfiguration::AspectRatio::Expand:
        s.targetAspect = swapKnown
                             ? std::max(s.sourceAspect, float(in.swapChainWidth) / float(in.swapChainHeight))
                             : s.sourceAspect;
        break;
    default:
        s.targetAspect = s.sourceAspect;
        break;
    }
    switch (config.extAspectRatio) {
    case UserConfiguration::AspectRatio::Expand:
        s.extensionStrength = 1.0f;
        break;
    case UserConfiguration::AspectRatio::Manual: {
        // The strength is the share of the added width that the extended elements may use. With a
        // 1.333 source, a 1.778 target and an extended ratio of 1.6 it is 0.267 / 0.444 = 0.6. The
        // check on target avoids a division by zero when nothing was widened.
        const float extended = float(config.extAspectTarget) - s.sourceAspect;
        const float target = s.targetAspect - s.sourceAspect;
        s.extensionStrength =
            swapKnown && extended > 0.0f && target > 0.0f ? std::clamp(extended / target, 0.0f, 1.0f) : 0.0f;
        break;
    }
    default:
        s.extensionStrength = 0.0f;
        break;
    }
    float scale = 1.0f;
    if (config.resolution == UserConfiguration::Resolution::Manual) {
        scale = std::max(float(config.resolutionMultiplier), MinimumResolutionMultiplier);
        // std::max returns its first argument when that is NaN, so a NaN setting gets past the
        // minimum and is caught here, as is infinity.
        if (!std::isfinite(scale)) scale = 1.0f;
    } else if (config.resolution == UserConfiguration::Resolution::WindowIntegerScale &&
               in.swapChainHeight != 0) {
        // Rounds up, so the image covers the window: 1080 rows over 240 lines give (1080 + 239) /
        // 240 = 5, not 4.
        const uint32_t L = uint32_t(lines);
        scale = float(std::max<uint32_t>(1, (in.swapChainHeight + L - 1) / L));
    }
    s.aspectScale = s.targetAspect / s.sourceAspect;
    s.resolutionScale = float2{scale * s.aspectScale, scale};
    s.downsampleMultiplier = uint32_t(std::max(config.downsampleMultiplier, 1));
    switch (config.refreshRate) {
    case UserConfiguration::RefreshRate::Display:
        s.refreshTarget = in.displayRefreshRate;
        break;
    case UserConfiguration::RefreshRate::Manual:
        s.refreshTarget = uint32_t(std::max(config.refreshRateTarget, 0));
        if (in.displayRefreshRate != 0) s.refreshTarget = std::min(s.refreshTarget, in.displayRefreshRate);
        break;
    default:
        s.refreshTarget = 0;
        break;
    }
    s.ditherNoise = in.ditherNoise;
    s.ditherNoiseNegative = in.ditherNoiseNegative;
    return s;
}

// Interpolates only when the target rate v is above the game rate r. At r = 30 and v = 50 the
// total t grows by 50 per workload and u by 30 per frame, so successive workloads get 1, 2 and 2
// frames, which is five frames for three workloads. A change of rate or mode restarts both totals.
OutputFramePlanner::Decision OutputFramePlanner::decide(uint32_t r, uint32_t v, bool repeat, bool hasTarget) {
    Decision d;
    if (v == 0) return d;
    d.interpolate = !repeat && r != 0 && v > r && hasTarget;
    if (r != lastR || v != lastV || d.interpolate != lastOn) {
        t = 0;
        u = 0;
        lastR = r;
        lastV = v;
        lastOn = d.interpolate;
    }
    if (!d.interpolate) return d;
    t += v;
    uint64_t f = (t - std::min(t, u)) / r;
    // After the renderer had to wait for the presenter, one frame is given up to catch up. The
    // flag stays set until a workload has at least two frames, so one always remains.
    if (f >= 2 && late) {
        u += r;
        --f;
        late = false;
    }
    // Never none: the first frame publishes the workload as processed.
    d.frames = uint32_t(std::max<uint64_t>(f, 1));
    return d;
}

// The weights mark where the last and the present output frame lie between two game frames. At r =
// 20 and v = 60 the three frames get 0 and 0.33, 0.33 and 0.67, then 0.67 and 1. A repeated
// workload uses the weight it was given, and otherwise the frame is the current state alone.
void OutputFramePlanner::weights(bool interpolate, bool repeat, float interpolationWeight, float& previous,
                                 float& current) {
    if (interpolate) {
        const float v = float(lastV);
        previous = std::clamp((float(u) + v - float(t)) / v, 0.0f, 1.0f);
        current = std::clamp((float(u) + float(lastR) + v - float(t)) / v, 0.0f, 1.0f);
        u += lastR;
    } else if (repeat) {
        current = interpolationWeight;
        previous = 1.0f - interpolationWeight;
    } else {
        previous = 0.0f;
        current = 1.0f;
    }
}

// Images much taller than the video output get half the scale. At 480 rows with a video height of
// 240 the limit is 360, so a scale of 4 becomes 2 and a downsample multiplier of 2 becomes 1.
// Neither falls below 1.
void highResolutionScale(uint32_t height, uint32_t viHeight, float2& scale, uint32_t& downsampleMultiplier) {
    const float limit = viHeight != 0 ? 1.5f * float(viHeight) : 360.0f;
    if (float(height) >= limit && scale.y >= 2.0f) {
        scale.x = std::max(scale.x / 2.0f, 1.0f);
        scale.y = std::max(scale.y / 2.0f, 1.0f);
        downsampleMultiplier = downsampleMultiplier < 2 ? 1 : downsampleMultiplier / 2;
    }
}

// Drops frame k if its start time has passed or if one more average frame would overrun the whole
// budget. With 10000 per frame, frame 1 is dropped when 12000 are already spent. The first frame
// is kept whatever the cost, because it publishes the workload.
bool OutputFramePlanner::dropFrame(uint32_t k, uint32_t f, double spent, double average, double perFrame) {
    if (k == 0) return false;
    return spent > double(k) * perFrame || spent + average > perFrame * double(f);
}

} // namespace Lumo
