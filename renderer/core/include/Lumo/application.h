// The renderer's top object. The host creates one on its graphics thread, fills in some
// settings, runs `setup` once and from then on calls it for every graphics task, video update
// and configuration change, until `end` and deletion. It owns every component of the renderer
// and starts and stops every renderer thread: six "Lumo Buffer" uploaders, "Lumo Workload" and
// "Lumo Present". It is also the listener of its window: the debug keys F1 to F4 arrive here.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "Lumo/application_configurations.h"
#include "Lumo/application_setup.h"
#include "Lumo/application_window.h"
#include "Lumo/multisampling.h"
#include "Lumo/timing.h"
#include "Lumo/user_configuration.h"
#include "varnel/render_interface.h"

namespace Lumo {

class BufferUploader;
class Interpreter;
class PresentQueue;
class RasterShaderCache;
class RenderWorker;
class State;
class TextureCache;
class WorkloadQueue;
struct ShaderLibrary;
struct SharedResources;

// What the host hands the renderer before it constructs the application.
struct ApplicationConfiguration {
    std::filesystem::path appId = "lumo";
    std::filesystem::path userDirectory;
    bool detectUserDirectory = true;
    bool useConfigurationFile = true;
};

// The UI's hooks into the renderer's device and present: set together before the application
// is constructed, read without locking.
using RenderHookInit = void (*)(varnel::RenderInterface* renderInterface, varnel::RenderDevice* device);
using RenderHookDraw = void (*)(varnel::RenderCommandList* commandList,
                                varnel::RenderFramebuffer* framebuffer);
using RenderHookDeinit = void (*)();
void setRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDeinit deinit);
RenderHookInit getRenderHookInit();
RenderHookDraw getRenderHookDraw();
RenderHookDeinit getRenderHookDeinit();

class Application : public ApplicationWindow::Listener {
public:
    using SetupResult = Lumo::SetupResult;

    // The host's memory and register cells; the renderer keeps the pointers and never frees them.
    struct Core {
        SDL_Window* window = nullptr; // null: the application opens a window of its own
        uint8_t* header = nullptr;    // 64 bytes, not read
        uint8_t* rdram = nullptr;     // host address of guest address 0
        uint8_t* dmem = nullptr;      // 4096 bytes, not read
        uint8_t* imem = nullptr;      // 4096 bytes, not read
        uint32_t* MI_INTR_REG = nullptr;
        uint32_t* DPC_START_REG = nullptr;
        uint32_t* DPC_END_REG = nullptr;
        uint32_t* DPC_CURRENT_REG = nullptr;
        uint32_t* DPC_STATUS_REG = nullptr;
        uint32_t* DPC_CLOCK_REG = nullptr;
        uint32_t* DPC_BUFBUSY_REG = nullptr;
        uint32_t* DPC_PIPEBUSY_REG = nullptr;
        uint32_t* DPC_TMEM_REG = nullptr;
        // Video interface, in register order.
        uint32_t* VI_STATUS_REG = nullptr;
        uint32_t* VI_ORIGIN_REG = nullptr;
        uint32_t* VI_WIDTH_REG = nullptr;
        uint32_t* VI_INTR_REG = nullptr;
        uint32_t* VI_V_CURRENT_LINE_REG = nullptr;
        uint32_t* VI_TIMING_REG = nullptr;
        uint32_t* VI_V_SYNC_REG = nullptr;
        uint32_t* VI_H_SYNC_REG = nullptr;
        uint32_t* VI_LEAP_REG = nullptr;
        uint32_t* VI_H_START_REG = nullptr;
        uint32_t* VI_V_START_REG = nullptr;
        uint32_t* VI_V_BURST_REG = nullptr;
        uint32_t* VI_X_SCALE_REG = nullptr;
        uint32_t* VI_Y_SCALE_REG = nullptr;
        void (*checkInterrupts)() = nullptr; // after every change of MI_INTR_REG
        // How much of RDRAM may be read (the runtime's cell); guest memory is read through a
        // view bounded by it.
        const std::atomic<uint64_t>* rdramReadableSize = nullptr;
    };

    // What `setup` creates from outside the renderer; tests substitute them.
    struct Factories {
        std::function<std::unique_ptr<varnel::RenderInterface>(varnel::RenderWindow)> createInterface;
        const ApplicationWindow::SdlFunctions* windowFunctions = nullptr;
    };

    // The debug keys.
    static constexpr SDL_Scancode DebugKeys[4] = {SDL_SCANCODE_F1, SDL_SCANCODE_F2, SDL_SCANCODE_F3,
                                                  SDL_SCANCODE_F4};

    Application(const Core& core, const ApplicationConfiguration& configuration);
    // After `end` there is nothing left to stop. Without `end` (a failed set-up, or a host that
    // skipped it) the same sequence as `end` releases whatever is still held.
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Creates every component and starts the threads. The argument is ignored.
    SetupResult setup(uint32_t ignored = 0);
    // One graphics task: a display list at rdram + start (isHLE), or raw display-processor
    // commands from rdram + start to rdram + end (0: unbounded).
    void processDisplayLists(uint8_t* rdram, uint32_t start, uint32_t end, bool isHLE);
    // One video-interface tick: a snapshot of the fourteen VI register cells goes to the frame
    // state's screen update.
    void updateScreen();
    void updateMultisampling();
    void updateUserConfig(bool needsRebuild);
    void updateEmulatorConfig();
    void updateEnhancementConfig();
    void setFullScreen(bool fullScreen);
    // Stops every thread and releases every component, in a fixed order.
    void end();
    bool loadConfiguration();
    bool saveConfiguration();

    bool usesWindowEventFilter() override;
    // On the thread that delivers SDL events.
    bool windowEvent(SDL_Event* event) override;
    // 0 inspector, 1 workload queue switch, 2 present queue switch, 3 texture replacements.
    void processDebugCommand(uint32_t command);

    Core core;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    std::filesystem::path appId = "lumo";
    std::filesystem::path userDirectory;
    bool detectUserDirectory = true;
    bool useConfigurationFile = true;
    uint32_t resolvedGraphicsAPI = uint32_t(UserConfiguration::GraphicsAPI::Vulkan);
    std::atomic<bool> inspectorOpened{false};
    UserPaths userPaths;

    std::unique_ptr<Interpreter> interpreter;
    std::unique_ptr<State> state;
    std::unique_ptr<ApplicationWindow> appWindow;
    std::unique_ptr<varnel::RenderDevice> device;
    std::unique_ptr<varnel::RenderSwapChain> swapChain;
    std::unique_ptr<RenderWorker> framebufferGraphicsWorker;
    std::array<std::unique_ptr<BufferUploader>, 6> bufferUploaders;
    std::unique_ptr<RenderWorker> textureDirectWorker;
    std::unique_ptr<RenderWorker> textureCopyWorker;
    std::unique_ptr<RenderWorker> workloadGraphicsWorker;
    std::unique_ptr<RenderWorker> presentGraphicsWorker;
    std::unique_ptr<RasterShaderCache> rasterShaderCache;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<SharedResources> sharedResources;
    std::unique_ptr<varnel::RenderInterface> renderInterface;
    uint32_t threadCount = 1;
    ProfilingTimer displayListTimer{120};
    ProfilingTimer screenUpdateTimer{120};

    Factories factories;
    bool highColor = false;
    bool hardwareResolve = true;
    MultisamplingDesc multisampling{};

private:
    void release(bool callDeinitHook);
    void restoreEventFilter();
    // An atomic flip: the switches are read by other threads.
    static void toggle(std::atomic<bool>& flag);

    bool deviceHooksRun_ = false;     // set-up reached the init hook
    bool fileDialogsStarted_ = false; // holds one start of the native-UI thread until end or deletion
    bool firstFrameSeen_ = false; // a screen update saw the first frame presented: what waited for it started
};

} // namespace Lumo
