// Pieces of the "Game editor" window: the texts of its "Render" tab, built from plain numbers so
// they can be checked without a device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Lumo {

// What the "Render" tab shows below its plot, read afresh each frame.
struct RenderStatistics {
    // Timer averages in milliseconds, in the tab's order (Present, Renderer CPU, Renderer GPU,
    // Matching, Workload, Display List API, Display List CPU, Update Screen API, Update Screen VI
    // Changed, Update Screen CPU).
    double averages[10] = {};
    uint64_t poolUsedBytes = 0;
    uint64_t poolCachedBytes = 0;
    uint64_t poolLimitBytes = 0;
    double averageStreamMicroseconds = 0;
    uint32_t specializedShaders = 0;
    int32_t graphicsApi = 1;
    int32_t refreshRateOS = 0;
    bool displayTiming = false;
    int32_t refreshRateRHI = 0;
    uint32_t vendorId = 0;
    uint64_t driverVersion = 0;
    // Raytracing, raytracing state update, sample locations, descriptor indexing, scalar block
    // layout, sampler mirror clamp to edge, present wait, display timing, prefer HDR.
    uint8_t capabilities[9] = {};
};

// The names of the ten timers' plot lines and the formats of their averages, in order.
extern const char* const frametimeLineNames[10];
// "Graphics API: D3D12" / "Vulkan" / "Metal" for 0, 1, 2, else "Graphics API: Unknown".
const char* graphicsApiLine(int32_t api);
// The averages and pool block (shown when the plot is), as one text.
std::string frametimeAverageText(const RenderStatistics& statistics);
// Everything from "Specialized Shaders" down, one entry per text item (the check boxes between
// the shader count and the API line are the caller's).
std::vector<std::string> deviceLines(const RenderStatistics& statistics);

} // namespace Lumo
