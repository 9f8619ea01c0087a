// What the renderer's threads share: the resolution and present-rate settings, the swap-chain
// size, the display refresh rate and the frame-progress records of the workload and present
// threads. The application owns one (the fields the application alone uses come with it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Lumo/math_types.h"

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

    std::mutex recordsMutex;
    std::condition_variable recordsCondition;
    static constexpr uint32_t RecordCount = 4;
    FrameProgress records[RecordCount];
    uint32_t recordIndex = 0;

    // Held from source selection until a directly presented frame is on screen.
    std::mutex directPresentMutex;
};

} // namespace Lumo
