// The pulse colour between the theme's Secondary and SecondaryL over a period.
#include <cstdint>

#include <gtest/gtest.h>

#include "tavrinui/tavrinui.hpp"

namespace {

uint64_t now_ns = 0;
uint64_t fixed_clock() {
    return now_ns;
}

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return r | (g << 8) | (b << 16) | (a << 24);
}

const uint32_t secondary = rgba(247, 158, 8, 255);
const uint32_t secondary_l = rgba(255, 215, 148, 255);

class PulseColor : public ::testing::Test {
protected:
    void SetUp() override { tavrinui::platform::set_time_source(fixed_clock); }
    void TearDown() override { tavrinui::platform::set_time_source(nullptr); }
};

TEST_F(PulseColor, TriangleWaveOverThePeriod) {
    struct Case {
        uint64_t ms;
        uint32_t period;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 750, secondary_l},
        {375, 750, secondary},
        {750, 750, secondary_l},            // the next period starts
        {750 * 1000 + 375, 750, secondary}, // long after the start
        // t = |phase*2/750 - 1|: 187 ms gives t = 0.50133..., 562 ms 0.49866...
        {187, 750, rgba(251, 186, 78, 255)},
        {562, 750, rgba(250, 186, 77, 255)},
        {1, 2, secondary}, // the middle of a 2 ms period
        {0, 1, secondary_l},
    };
    for (const Case& c : cases) {
        now_ns = c.ms * 1000000 + 999999; // the sub-millisecond part is dropped
        EXPECT_EQ(tavrinui::get_pulse_color(c.period), c.expected) << c.ms << " ms of " << c.period;
    }
}

TEST_F(PulseColor, APeriodOfZeroGivesSecondary) {
    now_ns = 123456789;
    EXPECT_EQ(tavrinui::get_pulse_color(0), secondary);
}

TEST(PulseColorClock, DefaultsToTheRuntimesClock) {
    const uint32_t color = tavrinui::get_pulse_color(750);
    // Every channel lies between the two colours.
    for (int i = 0; i < 4; ++i) {
        const uint32_t c = (color >> (8 * i)) & 0xFF, a = (secondary >> (8 * i)) & 0xFF,
                       b = (secondary_l >> (8 * i)) & 0xFF;
        EXPECT_GE(c, std::min(a, b));
        EXPECT_LE(c, std::max(a, b));
    }
}

} // namespace
