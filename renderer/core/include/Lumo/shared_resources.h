// What the renderer's threads share: the configuration copies the application publishes, the
// resolution and present-rate settings, the swap-chain size, the display refresh rate and the
// frame-progress records of the workload and present threads. The application owns one.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Lumo/application_configurations.h"
#include "Lumo/framebuffer_manager.h"
#include "Lumo/math_types.h"
#include "Lumo/render_target_manager.h"
#include "Lumo/user_configuration.h"

namespace Lumo {

// Progress of one workload's output frames: raised by the workload thread (ready, finished)
// and by the present thread (presented), under the records' mutex.
struct FrameProgress {
    uint32_t framesPresented = 0;
    uint32_t framesReady = 0;
    uint32_t framesTotal = 0;
    bool producerFinished = false;
};

struct SharedResources {
    std::mutex mutex; // the settings below
    float2 resolutionScale{1.0f, 1.0f};
    uint32_t targetPresentRate = 0;
    uint32_t gameFrameRate = 0;
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    bool swapChainSizeChanged = false;
    std::atomic<uint32_t> displayRefreshRate{0};
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    bool workloadSideFlag = true; // the workload side's own
    bool userConfigChanged = true;
    bool userConfigNeedsRebuild = true;
    bool userConfigApplied = false; // the workload thread took over a changed configuration

    // The workload and present threads' own.
    FramebufferManager framebufferManager;
    RenderTargetManager renderTargetManager;
    std::vector<uint32_t> colorImageAddresses; // rendered by the latest workload
    // The interpolated frames of the latest workload, by frame slot (the workload thread's; read
    // by the present thread once a slot's frame is ready).
    std::vector<RenderTarget*> interpolatedTargets;

    std::mutex recordsMutex;
    std::condition_variable recordsCondition;
    static constexpr uint32_t RecordCount = 4;
    FrameProgress records[RecordCount];
    uint32_t recordIndex = 0;

    // Held from source selection until a directly presented frame is on screen.
    std::mutex directPresentMutex;
};

} // namespace Lumo
