// The developer inspector's one window, "Game editor", with the tab bar "##tabs" and its tabs
// "Configuration" (the user, emulator and enhancement configurations edited in place),
// "Textures" (texture packs and texture dumping), "Debugger" and "Render" (frame-time plot,
// texture-pool and shader statistics, the device). Around it, in the frame state's inspector
// frame: the free camera and the draw-call picker before it, the preset editors' windows after
// it, and after the frame the hand-over of every configuration it changed.
//
// Everything runs on the "Gfx Thread" inside an inspector frame (the present queue's inspector
// lock held); the file dialogs block the frame while they are up. The Render tab's texts are
// built from plain numbers so they can be checked without a device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Lumo/user_configuration.h"

namespace varnel {
class RenderDevice;
}

namespace Lumo {

class State;
class Workload;

// What one frame of the window changed (all false for tabs that are not open).
struct ConfigurationChanges {
    bool resolution = false;  // resolution mode, its multiplier, aspect ratio mode or target
    bool user = false;        // any other user configuration control
    bool emulator = false;    // the emulator configuration's check boxes
    bool enhancement = false; // the enhancement controls that are handed over
};

// The antialiasing levels offered: those whose sample count (1, 2, 4, 8) both the colour target
// format (high colour or not) and the depth target format support on the device. Without a device
// only "None".
std::vector<UserConfiguration::Antialiasing> antialiasingChoices(const varnel::RenderDevice* device,
                                                                 bool highColor);
const char* antialiasingName(UserConfiguration::Antialiasing antialiasing);
// The text under "Graphics API" for a chosen value while running on `runningApi` (0 D3D12,
// 1 Vulkan, 2 Metal): not available here, a restart needed, or null.
const char* graphicsApiNotice(UserConfiguration::GraphicsAPI chosen, uint32_t runningApi);
// The colour format the first frame showing "Color Format" saw (3, no format, before that).
uint32_t firstColorFormatSeen();

// Repeats a dialog until it returns no path; the chosen paths in order.
std::vector<std::filesystem::path> collectDialogPaths(bool folders);

// Steps of one inspector frame between newFrame and endFrame: the free camera, the picker on a
// right click over the game image (`workload`: the one the frame state built last, null for
// none), the picked-call popup, the window with its tabs and the preset editors' windows.
ConfigurationChanges inspectGameEditor(State& state, Workload* workload);
// The tabs' bodies (inside the window's tab bar, tab item open).
void inspectConfigurationTab(State& state, ConfigurationChanges& changes);
void inspectTexturesTab(State& state);
void inspectRenderTab(State& state);
// After the frame (the inspector's lock released): a changed sample count rebuilds the
// multisampling; a changed user configuration is marked as edited by the inspector, validated and
// copied into the shared resources with the resolution flag as its needs-rebuild flag; changed
// enhancement and emulator configurations are copied as well. Each copy takes the shared
// resources' mutex alone; through the application when the frame state has one.
void handOverConfigurations(State& state, const ConfigurationChanges& changes, uint32_t previousSampleCount);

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
// The averages and pool block (shown when the plot is): one text per line, an empty one for the
// new line between the averages and the pool.
std::vector<std::string> frametimeAverageLines(const RenderStatistics& statistics);
// The same as one text.
std::string frametimeAverageText(const RenderStatistics& statistics);
// The statistics of the running renderer (zeros for the parts the frame state lacks).
RenderStatistics gatherRenderStatistics(State& state);
// Everything from "Specialized Shaders" down, one entry per text item (the check boxes between
// the shader count and the API line are the caller's).
std::vector<std::string> deviceLines(const RenderStatistics& statistics);

} // namespace Lumo
