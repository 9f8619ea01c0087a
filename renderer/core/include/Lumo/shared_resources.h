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

// Who may touch what, and under which lock. The lock order is one rule for every thread: a thread
// that holds one of these locks takes only locks further down the list, and never two of the
// last three at once:
//
//   renderingMutex       held by the workload thread for a whole output frame (renderFrame and the
//                        rebuild of the targets), by the present thread from its changes upload
//                        and source choice until its first frame is on screen, and by the
//                        application around a multisampling change;
//   framebufferMutex     held briefly, alone or inside renderingMutex;
//   mutex                the settings; held briefly;
//   recordsMutex         the frame-progress records; held briefly or waited on, never while
//                        renderingMutex is wanted.
//
// The workload queue's processing mutex sits above all of them and its worker mutex below
// renderingMutex (taken only inside it, never together with the three brief ones); the present
// queue's present mutex sits above renderingMutex.
struct SharedResources {
    // Settings. Owner: the application writes the configuration copies, the workload thread the
    // resolution scale, present rate and game frame rate, the present thread the swap-chain size.
    // Lock: `mutex`.
    std::mutex mutex;
    float2 resolutionScale{1.0f, 1.0f};
    uint32_t targetPresentRate = 0;
    uint32_t gameFrameRate = 0;
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    bool swapChainSizeChanged = false;
    // Written by the present thread, read by the workload thread; no lock.
    std::atomic<uint32_t> displayRefreshRate{0};
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    bool workloadSideFlag = true; // the workload side's own
    bool userConfigChanged = true;
    bool userConfigNeedsRebuild = true;
    bool userConfigApplied = false; // the workload thread took over a changed configuration

    // The tracked framebuffers and their render targets. Owner: the workload thread draws them,
    // the present thread shows them and uploads the requests' RAM changes into them, the
    // application rebuilds them at a multisampling change.
    // Lock: `renderingMutex` for every use of the render-target manager, of a render target or of a
    // framebuffer's contents and GPU objects. The framebuffer manager's set of framebuffers changes
    // only on the workload thread under `renderingMutex`; the workload thread itself may look one
    // up under `framebufferMutex` alone (every other thread only reads the set).
    FramebufferManager framebufferManager;
    RenderTargetManager renderTargetManager;

    // Lock: `framebufferMutex`. The colour images the latest workload rendered, last pair first
    // (written by the workload thread, read by the present thread), and every framebuffer's
    // `displayed` mark (written by the present thread, read by the workload thread).
    std::mutex framebufferMutex;
    std::vector<uint32_t> colorImageAddresses;

    // The interpolated frames of the latest workload, by frame slot. Owner: the workload thread;
    // the present thread reads a slot once its frame is ready. Lock: `recordsMutex`.
    std::vector<RenderTarget*> interpolatedTargets;

    // Frame progress. Owner: the workload thread raises frames ready and producer finished, the
    // present thread frames presented. Lock: `recordsMutex`, with `recordsCondition`.
    std::mutex recordsMutex;
    std::condition_variable recordsCondition;
    static constexpr uint32_t RecordCount = 4;
    FrameProgress records[RecordCount];
    uint32_t recordIndex = 0;

    // See the lock order above.
    std::mutex renderingMutex;
};

} // namespace Lumo
