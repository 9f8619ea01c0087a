// The "Render" tab's texts: the API names, the averages with their frame rates (an average of 0
// gives an infinite rate), the texture pool block as formatted, and the device lines with the
// display-timing line only when the device has it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Lumo/config_window.h"

namespace {

TEST(lumo_config_window, GraphicsApiNames) {
    const struct {
        int32_t api;
        const char* line;
    } cases[] = {{0, "Graphics API: D3D12"},
                 {1, "Graphics API: Vulkan"},
                 {2, "Graphics API: Metal"},
                 {3, "Graphics API: Unknown"},
                 {-1, "Graphics API: Unknown"}};
    for (const auto& c : cases)
        EXPECT_STREQ(Lumo::graphicsApiLine(c.api), c.line) << c.api;
}

TEST(lumo_config_window, AveragesAndTexturePool) {
    Lumo::RenderStatistics s;
    s.averages[0] = 16.0;
    s.averages[3] = 0.0;
    s.averages[9] = 4.0;
    s.poolUsedBytes = 3 * 1048576 + 524288;
    s.poolCachedBytes = 1048576;
    s.poolLimitBytes = 512ull * 1048576 + 524288; // "%1.f" rounds to no decimals
    s.averageStreamMicroseconds = 2500;
    const std::string text = Lumo::frametimeAverageText(s);
    EXPECT_EQ(text.rfind("Average Present (OS): 16.000000ms (62.5 FPS)\n", 0), 0u) << text;
    EXPECT_NE(text.find("Average Matching (CPU): 0.000000ms (inf FPS)\n"), std::string::npos);
    EXPECT_NE(text.find("Average Update Screen (CPU): 4.000000ms (250.0 FPS)\n\n"), std::string::npos);
    EXPECT_NE(text.find("Texture Pool Used: 3.5 MB\nTexture Pool Cached: 1.0 MB\nTexture Pool Limit: 512 MB\n"
                        "Average Texture Stream: 2.500000ms\n"),
              std::string::npos)
        << text;
    EXPECT_STREQ(Lumo::frametimeLineNames[7], "Update Screen (API)");
}

TEST(lumo_config_window, DeviceLines) {
    Lumo::RenderStatistics s;
    s.specializedShaders = 12;
    s.refreshRateOS = 60;
    s.refreshRateRHI = 59;
    s.vendorId = 0x10005;
    s.driverVersion = 1;
    s.capabilities[2] = 1;
    std::vector<std::string> lines = Lumo::deviceLines(s);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Specialized Shaders: 12", "Graphics API: Vulkan", "Display Refresh Rate (OS): 60\n",
                         "Vendor ID: 0x00010005", "Driver Version: 0x0000000000000001", "Raytracing: 0",
                         "Raytracing State Update: 0", "Sample Locations: 1", "Descriptor Indexing: 0",
                         "Scalar Block Layout: 0", "Sampler Mirror Clamp To Edge: 0", "Present Wait: 0",
                         "Display Timing: 0", "Prefer HDR: 0"}));
    s.displayTiming = true;
    lines = Lumo::deviceLines(s);
    EXPECT_EQ(lines[3], "Display Refresh Rate (RHI): 59\n");
}

} // namespace
