// The workload thread's numeric decisions: output settings from the configuration, output frames
// and their weights across workloads, and the scale of high-resolution framebuffers.
#include <gtest/gtest.h>

#include <vector>

#include "Lumo/workload_processing.h"

namespace {

using Lumo::OutputFramePlanner;
using Lumo::OutputInputs;
using Lumo::UserConfiguration;

// Each row passes one configuration and one set of sizes through computeOutputSettings. The block
// after the table reuses a single config for the manual aspect and the refresh target, so its
// steps depend on their order.
TEST(LumoWorkloadProcessing, OutputSettingsFollowTheModes) {
    // Rows fill these fields by position, so the struct and the table must change together. scaleY
    // and aspectScale are the expected results, the other values are input.
    struct Case {
        const char* what;
        UserConfiguration::Resolution resolution;
        double multiplier;
        UserConfiguration::AspectRatio aspect;
        uint32_t viW, viH, swapW, swapH, display;
        float scaleY, aspectScale;
    };
    // The first row stays at scale 1 although its multiplier is 2 and its window is three times
    // the VI height, so neither may leak into the Original mode. In the short VI row the integer
    // division gives (480 + 60 - 1) / 60 = 8, where the real height of 40 would have given 12.
    const Case cases[] = {
        {"original", UserConfiguration::Resolution::Original, 2.0, UserConfiguration::AspectRatio::Original,
         320, 240, 1280, 720, 60, 1.0f, 1.0f},
        {"manual 3", UserConfiguration::Resolution::Manual, 3.0, UserConfiguration::AspectRatio::Original,
         320, 240, 0, 0, 0, 3.0f, 1.0f},
        {"manual 0 is raised", UserConfiguration::Resolution::Manual, 0.0,
         UserConfiguration::AspectRatio::Original, 320, 240, 0, 0, 0, Lumo::MinimumResolutionMultiplier,
         1.0f},
        {"manual 0.4", UserConfiguration::Resolution::Manual, 0.4, UserConfiguration::AspectRatio::Original,
         320, 240, 0, 0, 0, 0.4f, 1.0f},
        // (720 + 240 - 1) / 240 = 3; the expanded aspect is the window's.
        {"window scale", UserConfiguration::Resolution::WindowIntegerScale, 2.0,
         UserConfiguration::AspectRatio::Expand, 320, 240, 1280, 720, 0, 3.0f,
         (1280.0f / 720.0f) / (4.0f / 3.0f)},
        // L = max(VI height, 60).
        {"short VI", UserConfiguration::Resolution::WindowIntegerScale, 2.0,
         UserConfiguration::AspectRatio::Original, 320, 40, 640, 480, 0, 8.0f, 1.0f},
        // No VI: 4/3 and 240 lines; unknown window: scale 1.
        {"no VI", UserConfiguration::Resolution::WindowIntegerScale, 2.0,
         UserConfiguration::AspectRatio::Expand, 0, 0, 0, 0, 0, 1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        UserConfiguration config;
        config.resolution = c.resolution;
        config.resolutionMultiplier = c.multiplier;
        config.aspectRatio = c.aspect;
        OutputInputs in;
        in.viWidth = c.viW;
        in.viHeight = c.viH;
        in.swapChainWidth = c.swapW;
        in.swapChainHeight = c.swapH;
        in.displayRefreshRate = c.display;
        const Lumo::OutputSettings s = Lumo::computeOutputSettings(config, in);
        EXPECT_FLOAT_EQ(s.resolutionScale.y, c.scaleY) << c.what;
        EXPECT_FLOAT_EQ(s.aspectScale, c.aspectScale) << c.what;
        // The aspect factor widens x alone: in the window row y stays 3 while x becomes 3 * (16/9)
        // / (4/3) = 4.
        EXPECT_FLOAT_EQ(s.resolutionScale.x, c.scaleY * c.aspectScale) << c.what;
    }
    // Manual aspect and refresh targets; the refresh target is limited to a known display rate.
    UserConfiguration config;
    config.aspectRatio = UserConfiguration::AspectRatio::Manual;
    config.aspectTarget = 16.0 / 9.0;
    config.refreshRate = UserConfiguration::RefreshRate::Manual;
    config.refreshRateTarget = 120;
    // With the inputs left at their defaults the source aspect comes out as 4/3 and the target of
    // 120 passes unlimited.
    OutputInputs in;
    EXPECT_FLOAT_EQ(Lumo::computeOutputSettings(config, in).sourceAspect, 4.0f / 3.0f);
    EXPECT_FLOAT_EQ(Lumo::computeOutputSettings(config, in).targetAspect, float(16.0 / 9.0));
    EXPECT_EQ(Lumo::computeOutputSettings(config, in).refreshTarget, 120u);
    // The config still asks for 120, so the smaller display rate must win.
    in.displayRefreshRate = 75;
    EXPECT_EQ(Lumo::computeOutputSettings(config, in).refreshTarget, 75u);
    config.refreshRate = UserConfiguration::RefreshRate::Display;
    EXPECT_EQ(Lumo::computeOutputSettings(config, in).refreshTarget, 75u);
    // The result is 0 even though the manual target of 120 and the display rate of 75 are still
    // set.
    config.refreshRate = UserConfiguration::RefreshRate::Original;
    EXPECT_EQ(Lumo::computeOutputSettings(config, in).refreshTarget, 0u);
}

// One planner serves all three rounds because it keeps state between workloads: each round must
// again give two frames with the same weights, which would fail if that state drifted.
TEST(LumoWorkloadProcessing, ThirtyToSixtyGivesTwoFramesPerWorkloadWithTheirWeights) {
    OutputFramePlanner planner;
    for (int workload = 0; workload < 3; ++workload) {
        const auto d = planner.decide(30, 60, false, true);
        EXPECT_TRUE(d.interpolate);
        // An assertion that ends the test, since the two weights calls below only suit a batch of
        // two frames.
        ASSERT_EQ(d.frames, 2u) << workload;
        float previous, current;
        // Called once per output frame, after decide. The call moves the planner on, so the same
        // arguments give (0, 0.5) first and (0.5, 1) next: each frame starts where the one before
        // ended, and the last ends at 1.
        planner.weights(true, false, 1.0f, previous, current);
        EXPECT_FLOAT_EQ(previous, 0.0f);
        EXPECT_FLOAT_EQ(current, 0.5f);
        planner.weights(true, false, 1.0f, previous, current);
        EXPECT_FLOAT_EQ(previous, 0.5f);
        EXPECT_FLOAT_EQ(current, 1.0f);
    }
    // 20 to 60: three frames.
    OutputFramePlanner third;
    EXPECT_EQ(third.decide(20, 60, false, true).frames, 3u);
}

TEST(LumoWorkloadProcessing, WithoutInterpolationOneFrame) {
    struct Case {
        uint32_t r, v;
        bool repeat, target;
    };
    // Each row has one reason not to interpolate: equal rates, a target below the source, a 0 on
    // either side, a repeat, or the last flag being false. The final two rows use 30 to 60, which
    // would otherwise give two frames.
    const Case cases[] = {{30, 30, false, true}, {60, 30, false, true}, {0, 60, false, true},
                          {30, 0, false, true},  {30, 60, true, true},  {30, 60, false, false}};
    for (const Case& c : cases) {
        OutputFramePlanner planner;
        // The second call shows that a decision against interpolation leaves nothing behind that
        // alters the next one.
        for (int i = 0; i < 2; ++i) {
            const auto d = planner.decide(c.r, c.v, c.repeat, c.target);
            EXPECT_FALSE(d.interpolate);
            EXPECT_EQ(d.frames, 1u);
        }
        float previous, current;
        // Without the repeat flag the 0.3 is ignored and the current state gets the full weight.
        planner.weights(false, false, 0.3f, previous, current);
        EXPECT_EQ(previous, 0.0f);
        EXPECT_EQ(current, 1.0f);
        planner.weights(false, true, 0.3f, previous, current); // a repeat: (1 - w, w)
        EXPECT_FLOAT_EQ(previous, 0.7f);
        EXPECT_FLOAT_EQ(current, 0.3f);
    }
}

TEST(LumoWorkloadProcessing, CountersRestartAndALateFrameIsSkipped) {
    OutputFramePlanner planner;
    planner.decide(30, 60, false, true);
    EXPECT_EQ(planner.t, 60u);
    planner.decide(20, 60, false, true); // another rate: the counters restart
    EXPECT_EQ(planner.t, 60u);
    EXPECT_EQ(planner.u, 0u);
    planner.decide(20, 60, false, false); // interpolation off
    EXPECT_EQ(planner.t, 0u);
    // The mark costs the next decision one frame, and u then stands at 20 instead of 0, one step
    // of the source rate. decide also clears the mark, so it takes effect once.
    planner.late = true;
    const auto d = planner.decide(20, 60, false, true);
    EXPECT_EQ(d.frames, 2u); // 3, one skipped
    EXPECT_EQ(planner.u, 20u);
    EXPECT_FALSE(planner.late);
}

// Four output frames of a 30 fps source, 8000 us each of the budget: a frame is dropped once the
// time spent passes its share, or once one more frame of average length would end past the whole
// budget; frames that still fit are kept. The first frame is never dropped.
TEST(LumoWorkloadProcessing, FramesAreDroppedOnlyWhenTheyNoLongerFitTheBudget) {
    // Frame k has a share of k * 8000 and the whole budget is 4 * 8000 = 32000. For k = 3, 20000 +
    // 11000 = 31000 fits, while 20000 + 12001 = 32001 does not. For k = 2, 16000 equals the share
    // and 16000 + 16000 equals the budget, and the frame is kept, so both limits are inclusive.
    struct Case {
        const char* what;
        uint32_t k;
        double spent, average;
        bool dropped;
    } cases[] = {
        {"first frame, however late", 0, 90000, 9000, false},
        {"on time, fits", 1, 7000, 7000, false},
        {"past its share", 1, 8001, 100, true},
        {"within its share, the last average frame ends inside the budget", 3, 20000, 11000, false},
        {"within its share, the last average frame ends past the budget", 3, 20000, 12001, true},
        {"exactly at the budget's end", 2, 16000, 16000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OutputFramePlanner::dropFrame(c.k, 4, c.spent, c.average, 8000.0), c.dropped);
    }
}

// A batch is cut short after a frame when frames remain and another workload is waiting.
TEST(LumoWorkloadProcessing, ABatchIsCutShortOnlyWhileFramesRemainAndAWorkloadWaits) {
    // The first argument counts frames from 0, so in a batch of 4 frames remain after 0 to 2.
    EXPECT_TRUE(OutputFramePlanner::cutShort(0, 4, true));
    EXPECT_TRUE(OutputFramePlanner::cutShort(2, 4, true));
    EXPECT_FALSE(OutputFramePlanner::cutShort(3, 4, true)); // the last frame
    EXPECT_FALSE(OutputFramePlanner::cutShort(0, 4, false));
    // In a batch of one the first frame is also the last, so a waiting workload changes nothing.
    EXPECT_FALSE(OutputFramePlanner::cutShort(0, 1, true));
}

// The scale and the multiplier are updated in place and halved at most once per call: 3 becomes
// 1.5.
TEST(LumoWorkloadProcessing, HighResolutionImagesHalveTheScale) {
    struct Case {
        uint32_t height, viHeight;
        float scaleIn;
        uint32_t multiplierIn;
        float scaleOut;
        uint32_t multiplierOut;
    };
    // The multiplier does not drop below 1, as the first row shows, while 4 becomes 2. With a VI
    // height of 0, 359 lines keep both values and 360 lines halve them. A scale of exactly 2 is
    // still halved.
    const Case cases[] = {
        {480, 240, 2.0f, 1, 1.0f, 1}, // a 640x480 image in a 240-line output
        {480, 240, 3.0f, 4, 1.5f, 2}, {359, 0, 2.0f, 2, 2.0f, 2},
        {360, 0, 2.0f, 2, 1.0f, 1},   {480, 240, 1.5f, 2, 1.5f, 2}, // below 2: kept
    };
    for (const Case& c : cases) {
        Lumo::float2 scale{c.scaleIn, c.scaleIn};
        uint32_t multiplier = c.multiplierIn;
        Lumo::highResolutionScale(c.height, c.viHeight, scale, multiplier);
        EXPECT_FLOAT_EQ(scale.y, c.scaleOut) << c.height << " " << c.scaleIn;
        EXPECT_EQ(multiplier, c.multiplierOut) << c.height << " " << c.scaleIn;
    }
}

} // namespace
