#include "Lumo/config_window.h"

#include <cstdarg>
#include <cstdio>

namespace Lumo {

namespace {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
    char buffer[256];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buffer, sizeof(buffer), fmt, args);
    va_end(args);
    return buffer;
}

constexpr double MB = 1048576.0;

} // namespace

const char* const frametimeLineNames[10] = {
    "Present",
    "Renderer (CPU)",
    "Renderer (GPU)",
    "Matching",
    "Workload",
    "Display List (API)",
    "Display List (CPU)",
    "Update Screen (API)",
    "Update Screen (VI Changed)",
    "Update Screen (CPU)",
};

const char* graphicsApiLine(int32_t api) {
    switch (api) {
    case 0:
        return "Graphics API: D3D12";
    case 1:
        return "Graphics API: Vulkan";
    case 2:
        return "Graphics API: Metal";
    default:
        return "Graphics API: Unknown";
    }
}

std::string frametimeAverageText(const RenderStatistics& s) {
    static const char* const labels[10] = {
        "Present (OS)",
        "Renderer (CPU)",
        "Renderer (GPU)",
        "Matching (CPU)",
        "Workload",
        "Display List (API)",
        "Display List (CPU)",
        "Update Screen (API)",
        "Update Screen (VI Changed)",
        "Update Screen (CPU)",
    };
    std::string text;
    for (int i = 0; i < 10; ++i)
        text += format("Average %s: %fms (%.1f FPS)\n", labels[i], s.averages[i], 1000.0 / s.averages[i]);
    text += "\n";
    text += format("Texture Pool Used: %.1f MB\n", double(s.poolUsedBytes) / MB);
    text += format("Texture Pool Cached: %.1f MB\n", double(s.poolCachedBytes) / MB);
    text += format("Texture Pool Limit: %1.f MB\n", double(s.poolLimitBytes) / MB);
    text += format("Average Texture Stream: %fms\n", s.averageStreamMicroseconds / 1000.0);
    return text;
}

std::vector<std::string> deviceLines(const RenderStatistics& s) {
    std::vector<std::string> lines;
    lines.push_back(format("Specialized Shaders: %u", s.specializedShaders));
    lines.push_back(graphicsApiLine(s.graphicsApi));
    lines.push_back(format("Display Refresh Rate (OS): %d\n", s.refreshRateOS));
    if (s.displayTiming) lines.push_back(format("Display Refresh Rate (RHI): %d\n", s.refreshRateRHI));
    lines.push_back(format("Vendor ID: 0x%08x", s.vendorId));
    lines.push_back(format("Driver Version: 0x%016lx", (unsigned long)s.driverVersion));
    static const char* const capabilityNames[9] = {
        "Raytracing",          "Raytracing State Update", "Sample Locations",
        "Descriptor Indexing", "Scalar Block Layout",     "Sampler Mirror Clamp To Edge",
        "Present Wait",        "Display Timing",          "Prefer HDR",
    };
    for (int i = 0; i < 9; ++i)
        lines.push_back(format("%s: %d", capabilityNames[i], int(s.capabilities[i])));
    return lines;
}

} // namespace Lumo
