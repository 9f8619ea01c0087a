// The multisampling description: standard patterns in the hardware interface's units
// (sixteenths from the pixel centre), equal to the eighths-of-a-pixel table by (s + 8) / 2.
#include <gtest/gtest.h>

#include "Lumo/multisampling.h"

namespace {

TEST(LumoMultisampling, PatternsAndCapability) {
    struct Case {
        uint32_t count;
        bool capability;
        uint32_t sampleCount;
        bool enabled;
        std::vector<std::pair<int, int>> eighths; // the table of the positions inside the pixel
    } cases[] = {
        {8, false, 1, false, {}},
        {4, false, 1, false, {}},
        {1, true, 1, false, {}},
        {3, true, 1, false, {}},
        {2, true, 2, true, {{2, 2}, {6, 6}}},
        {4, true, 4, true, {{3, 1}, {7, 3}, {1, 5}, {5, 7}}},
        {8, true, 8, true, {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << (c.capability ? " with" : " without"));
        const Lumo::MultisamplingDesc d = Lumo::makeMultisampling(c.count, c.capability);
        EXPECT_EQ(d.sampleCount, c.sampleCount);
        EXPECT_EQ(d.sampleLocationsEnabled, c.enabled);
        for (size_t i = 0; i < varnel::RenderMultisampling::MaxLocations; ++i) {
            const auto& l = d.sampleLocations[i];
            if (i < c.eighths.size()) {
                EXPECT_GE(l.x, -8);
                EXPECT_LE(l.x, 7);
                EXPECT_EQ((l.x + 8) / 2, c.eighths[i].first) << i;
                EXPECT_EQ((l.y + 8) / 2, c.eighths[i].second) << i;
            } else {
                EXPECT_EQ(l.x, 0) << i;
                EXPECT_EQ(l.y, 0) << i;
            }
        }
    }
}

} // namespace
