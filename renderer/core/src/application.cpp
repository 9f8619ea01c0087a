/*
 * Connects an emulated console's memory and video registers to the renderer, and owns the window,
 * device, worker threads, queues and caches behind it. The constructor settles directories and
 * factories, and setup then builds everything in dependency order and hands raw pointers to the
 * queues and the State, so this object must outlive their use of them. After that the host feeds
 * in display lists and screen updates; both go through the State. Configuration reaches the queue
 * threads as copies in SharedResources, written under its mutex. Teardown goes through release,
 * which stops threads before freeing what they can reach.
 */
#include "Lumo/application.h"
#include "Lumo/native_target.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "Lumo/buffer_uploader.h"
#include "Lumo/file_dialog.h"
#include "Lumo/inspector.h"
#include "Lumo/interpreter.h"
#include "Lumo/native_target.h"
#include "Lumo/present_queue.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/shared_resources.h"
#include "Lumo/state.h"
#include "Lumo/texture_cache.h"
#include "Lumo/workload_queue.h"
#include "tavrin/diagnostics.hpp"
#include "tavrin/files.hpp"

namespace Lumo {

namespace {

// One set of hooks for the whole process, not one per Application. Null means that no hook is
// registered, and the callers here test for it.
RenderHookInit renderHookInit = nullptr;
RenderHookDraw renderHookDraw = nullptr;
RenderHookDeinit renderHookDeinit = nullptr;

// The configuration file's name inside the user directory.
const std::filesystem::path ConfigurationFileName = "lumo.json";

} // namespace

// Replaces all three hooks together; passing null drops one. Timing matters: init is read once, in
// setup, right after the device exists, so registering it later has no effect on that set-up,
// while the draw hook is looked up at each frame and the deinit hook at teardown.
void setRenderHooks(RenderHookInit init, RenderHookDraw draw, RenderHookDeinit deinit) {
    renderHookInit = init;
    renderHookDraw = draw;
    renderHookDeinit = deinit;
}

RenderHookInit getRenderHookInit() {
    return renderHookInit;
}

RenderHookDraw getRenderHookDraw() {
    return renderHookDraw;
}

RenderHookDeinit getRenderHookDeinit() {
    return renderHookDeinit;
}

Application::Application(const Core& core, const ApplicationConfiguration& configuration) {
    this->core = core;
    appId = configuration.appId;
    userDirectory = configuration.userDirectory;
    detectUserDirectory = configuration.detectUserDirectory;
    useConfigurationFile = configuration.useConfigurationFile;
    // sysconf gives -1 on failure. Testing the signed value before the cast keeps that from
    // becoming a huge unsigned thread count; the fallback is 1.
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    threadCount = processors > 0 ? uint32_t(processors) : 1;
    inspectorOpened = false;
    // Detection overrides the configured directory. The Lumo:: qualifier is needed because the
    // member flag of the same name hides the free function.
    if (detectUserDirectory) {
        userDirectory = Lumo::detectUserDirectory(appId.string(), getenv("HOME"));
    }
    // A directory that cannot be made is reported once; the renderer goes on without one.
    userPaths = makeUserPaths(userDirectory);
    // Empty when the directory could not be made. Loading and saving the configuration both test
    // for an empty path and then do nothing.
    userDirectory = userPaths.directory;
    // setup goes through these two entries instead of calling Vulkan and SDL directly. The window
    // functions are used again in restoreEventFilter, so the table must stay valid until teardown.
    factories.createInterface = [](varnel::RenderWindow window) {
        return varnel::createVulkanInterface(window);
    };
    factories.windowFunctions = &ApplicationWindow::defaultSdlFunctions();
    // The toolkit comes up on its own thread once the first frame is on screen (see updateScreen), or
    // when a dialog needs it first: nothing before the first dialog needs it.
    FileDialog::initInBackground();
    // Pairs the start with one FileDialog::quit: whichever of end or the destructor comes first
    // makes the call, and end clears the flag so that the destructor does not repeat it.
    fileDialogsStarted_ = true;
}

// The flag is true only if setup got as far as the init hook and end has not run since, so the
// deinit hook is neither called without a device nor called twice. After end, release finds null
// pointers and has nothing left to free.
Application::~Application() {
    // Only a host that skipped `end` (or a failed set-up) leaves components here.
    release(deviceHooksRun_);
    // release leaves the interpreter and the window alive. They go here, once the swap chain and
    // the device made for that window are gone.
    state.reset();
    interpreter.reset();
    appWindow.reset();
    if (fileDialogsStarted_) FileDialog::quit();
}

// A failed exchange loads the flag's current value into expected, so the retry inverts what is
// really there. If expected is false and another thread has just stored true, the first try fails,
// expected becomes true and the second try stores false: neither flip is lost.
void Application::toggle(std::atomic<bool>& flag) {
    bool expected = flag.load();
    while (!flag.compare_exchange_weak(expected, !expected)) {
    }
}

// Builds the renderer, each step using objects from the steps before it. The failure returns all
// come before the UI hook and the workers; what was made by then stays in the members for release
// to free. The argument is ignored.
Application::SetupResult Application::setup(uint32_t) {
    if (!loadConfiguration()) {
        // A file that exists but does not load is the user's: it is never replaced by defaults.
        std::error_code error;
        // Writes the defaults only on a first run, when no file is there yet. The error_code
        // overload keeps a file system error from throwing.
        if (!userDirectory.empty() &&
            !std::filesystem::exists(userDirectory / ConfigurationFileName, error)) {
            saveConfiguration();
        }
    }

    interpreter = std::make_unique<Interpreter>();
    state =
        std::make_unique<State>(core.rdram, core.rdramReadableSize, core.MI_INTR_REG, core.checkInterrupts);
    interpreter->setState(state.get());

    appWindow = std::make_unique<ApplicationWindow>(*factories.windowFunctions);
    // A window given by the host is wrapped; without one, a new window is opened under the given
    // title.
    if (core.window != nullptr) {
        appWindow->setup(core.window, this);
    } else {
        appWindow->setup("Lumo", this);
    }
    if (appWindow->window == nullptr) {
        // Nothing to present into: the device and the present thread are never made.
        fprintf(stderr, "Unable to create the renderer's window.\n");
        return SetupResult::GraphicsAPIInitializationFailed;
    }
    appWindow->detectRefreshRate();
    tavrin::diagnostics::startup_mark("renderer: window set up");

    // This resolved value, not the configured one, decides the frame latency below and is passed
    // to both queues, the State and the inspector.
    resolvedGraphicsAPI = uint32_t(UserConfiguration::resolvedGraphicsAPI(userConfig.graphicsAPI));
    // With a device already present, the API check and the creation are skipped, but the tests
    // that follow still require an interface to go with it.
    if (device == nullptr) {
        const SetupResult check = checkGraphicsAPI(UserConfiguration::GraphicsAPI(resolvedGraphicsAPI));
        if (check != SetupResult::Success) {
            return check;
        }
        renderInterface = factories.createInterface(appWindow->window);
        if (renderInterface != nullptr) {
            device = renderInterface->createDevice("");
        }
        tavrin::diagnostics::startup_mark("renderer: device created");
    }
    // Tested before the device because a missing interface also leaves the device null, and the
    // message should name the step that failed.
    if (renderInterface == nullptr) {
        fprintf(stderr, "Unable to initialize graphics API.\n");
        return SetupResult::GraphicsAPIInitializationFailed;
    }
    if (device == nullptr) {
        fprintf(stderr, "Unable to find compatible graphics device.\n");
        return SetupResult::GraphicsDeviceNotFound;
    }

    const varnel::RenderDeviceDescription& description = device->getDescription();
    printf("Device Name: %s\n", description.name.c_str());
    printf("Device Vendor: 0x%X\n", description.vendorId);
    printf("Driver Version: 0x%lx\n", static_cast<unsigned long>(description.driverVersion));
    // Standard output is usually block buffered when it goes to a file or pipe; flushing puts the
    // device details there even if a later step ends the process.
    fflush(stdout);

    const varnel::RenderDeviceCapabilities& capabilities = device->getCapabilities();
    // Must be settled before anything that depends on colour depth: the sample count query, the
    // shader library and the render targets below all follow highColor, with 16 bits per channel
    // when it is true and 8 when it is false. Only Automatic asks the device.
    switch (userConfig.internalColorFormat) {
    case UserConfiguration::InternalColorFormat::High:
        highColor = true;
        break;
    case UserConfiguration::InternalColorFormat::Automatic:
        highColor = capabilities.preferHDR;
        break;
    default:
        highColor = false;
        break;
    }
    hardwareResolve = userConfig.hardwareResolve != UserConfiguration::HardwareResolve::Disabled;

    // From here on the UI's deinit hook belongs to the teardown.
    deviceHooksRun_ = true;
    // The hook receives raw pointers to objects this class owns, so release calls the deinit hook
    // before it frees either of them.
    if (RenderHookInit init = getRenderHookInit()) {
        init(renderInterface.get(), device.get());
    }
    tavrin::diagnostics::startup_mark("renderer: UI initialised");

    // One array, split between two users further down: entries 0 to 2 go to the State and 3 to 5
    // to the workload queue, so the two never share an uploader.
    for (auto& uploader : bufferUploaders) {
        uploader = std::make_unique<BufferUploader>(device.get());
    }
    framebufferGraphicsWorker = std::make_unique<RenderWorker>(device.get(), "Framebuffer Graphics",
                                                               varnel::RenderCommandListType_DIRECT);
    textureDirectWorker =
        std::make_unique<RenderWorker>(device.get(), "Texture Direct", varnel::RenderCommandListType_DIRECT);
    textureCopyWorker =
        std::make_unique<RenderWorker>(device.get(), "Texture Copy", varnel::RenderCommandListType_COPY);
    workloadGraphicsWorker = std::make_unique<RenderWorker>(device.get(), "Workload Graphics",
                                                            varnel::RenderCommandListType_DIRECT);
    // The swap chain is created from this worker's queue, which is why release frees the swap
    // chain before the worker.
    presentGraphicsWorker = std::make_unique<RenderWorker>(device.get(), "Present Graphics",
                                                           varnel::RenderCommandListType_DIRECT);

    varnel::RenderSwapChainDesc swapChainDesc;
    swapChainDesc.window = appWindow->window;
    swapChainDesc.format = varnel::RenderFormat_B8G8R8A8_UNORM;
    // A displayBuffering of 1 gives three textures, any other value two.
    swapChainDesc.textureCount = userConfig.displayBuffering == 1 ? 3 : 2;
    // A frame latency is requested only if the device can wait for presents: 2 for Vulkan, 1 for
    // another API. Otherwise the wait is off and the latency is 0.
    if (capabilities.presentWait) {
        swapChainDesc.presentWait = true;
        swapChainDesc.maxFrameLatency =
            resolvedGraphicsAPI == uint32_t(UserConfiguration::GraphicsAPI::Vulkan) ? 2 : 1;
    } else {
        swapChainDesc.presentWait = false;
        swapChainDesc.maxFrameLatency = 0;
    }
    swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapChainDesc);
    tavrin::diagnostics::startup_mark("renderer: workers and swap chain created");

    const varnel::RenderFormat colorFormat =
        highColor ? varnel::RenderFormat_R16G16B16A16_UNORM : varnel::RenderFormat_R8G8B8A8_UNORM;
    // Overwrites the setting with one that both the colour and the depth format support. This has
    // to come before makeMultisampling and before userConfig is copied to the shared resources, so
    // that they all see the same sample count.
    userConfig.antialiasing =
        antialiasingFallback(userConfig.antialiasing, device->getSampleCountsSupported(colorFormat),
                             device->getSampleCountsSupported(varnel::RenderFormat_D32_FLOAT));
    multisampling = makeMultisampling(userConfig.msaaSampleCount(), capabilities.sampleLocations);

    shaderLibrary = std::make_unique<ShaderLibrary>(highColor, hardwareResolve);
    shaderLibrary->setup(renderInterface.get(), device.get());
    tavrin::diagnostics::startup_mark("renderer: shader library created");
    // Kept apart from the library's own setup because updateMultisampling repeats only this part
    // when the sample count changes.
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
    tavrin::diagnostics::startup_mark("renderer: multisampling shaders created");

    const ThreadCounts counts = threadCounts(threadCount);
    const RasterShaderCache::ThreadCounts rasterCounts = RasterShaderCache::threadCountsFor(threadCount);
    rasterShaderCache =
        std::make_unique<RasterShaderCache>(rasterCounts.compilation, rasterCounts.ubershader);
    // The ubershader's variants are made once the first frame is on screen (see updateScreen), or
    // when a draw needs one first: the first frame needs none, and their threads would compete with it.
    rasterShaderCache->deferUbershaderCreation = true;
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary,
                             multisampling);
    textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                  counts.stream, shaderLibrary.get());
    textureCache->setTexturePoolLimit(texturePoolLimit(description.dedicatedVideoMemory));
    tavrin::diagnostics::startup_mark("renderer: raster shader cache and texture cache set up");

    workloadQueue = std::make_unique<WorkloadQueue>();
    presentQueue = std::make_unique<PresentQueue>();
    sharedResources = std::make_unique<SharedResources>();
    SharedResources& shared = *sharedResources;
    {
        // Sets the same four fields as updateUserConfig(false), so the first configuration is
        // announced like any later change.
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.userConfig = userConfig;
        shared.userConfigChanged = true;
        shared.userConfigNeedsRebuild = false;
        shared.userConfigApplied = false;
    }
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.emulatorConfig = emulatorConfig;
    }
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.enhancementConfig = enhancementConfig;
    }
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        const uint32_t width = swapChain != nullptr ? swapChain->getWidth() : 0;
        const uint32_t height = swapChain != nullptr ? swapChain->getHeight() : 0;
        // The change flag is raised only when the size really differs from the stored one. A
        // missing swap chain counts as 0 by 0.
        if (width != shared.swapChainWidth || height != shared.swapChainHeight) {
            shared.swapChainWidth = width;
            shared.swapChainHeight = height;
            shared.swapChainSizeChanged = true;
        }
    }
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.displayRefreshRate = uint32_t(appWindow->getRefreshRate());
    }
    shared.renderTargetManager.setMultisampling(multisampling);
    shared.renderTargetManager.setUsesHDR(highColor);
    // Covers the shared framebuffer manager only. The State has its own, which gets the same
    // factory after its setup.
    shared.framebufferManager.setNativeTargetFactory([] { return std::make_unique<NativeTarget>(); });

    WorkloadQueue::Handles workloadHandles;
    workloadHandles.device = device.get();
    workloadHandles.worker = workloadGraphicsWorker.get();
    for (int i = 0; i < 3; ++i) {
        // Skips the first three uploaders, which are reserved for the State's record below.
        workloadHandles.uploaders[i] = bufferUploaders[3 + i].get();
    }
    workloadHandles.presentQueue = presentQueue.get();
    workloadHandles.shared = sharedResources.get();
    workloadHandles.rasterShaderCache = rasterShaderCache.get();
    workloadHandles.textureCache = textureCache.get();
    workloadHandles.textureTable = textureCache.get();
    workloadHandles.shaderLibrary = shaderLibrary.get();
    workloadHandles.graphicsAPI = resolvedGraphicsAPI;
    workloadQueue->setup(workloadHandles);

    PresentQueue::Handles presentHandles;
    presentHandles.window = appWindow.get();
    presentHandles.device = device.get();
    presentHandles.swapChain = swapChain.get();
    presentHandles.presentWorker = presentGraphicsWorker.get();
    presentHandles.shared = sharedResources.get();
    presentHandles.shaderLibrary = shaderLibrary.get();
    presentHandles.textureCache = textureCache.get();
    // The present thread can call through this raw pointer while it waits for a workload, so the
    // workload queue must outlive that thread. release therefore stops the present queue before it
    // resets either queue.
    WorkloadQueue* workloads = workloadQueue.get();
    presentHandles.waitForWorkload = [workloads](uint64_t id) { return workloads->waitForWorkloadId(id); };
    // The hook is read at every frame, as the UI may set it late.
    presentHandles.drawHook = [](varnel::RenderCommandList* list, varnel::RenderFramebuffer* framebuffer) {
        if (RenderHookDraw draw = getRenderHookDraw()) draw(list, framebuffer);
    };
    presentHandles.graphicsAPI = resolvedGraphicsAPI;
    presentQueue->setup(presentHandles);

    State::SetupRecord record;
    record.application = this;
    record.window = appWindow.get();
    record.interpreter = interpreter.get();
    record.device = device.get();
    record.swapChain = swapChain.get();
    record.framebufferWorker = framebufferGraphicsWorker.get();
    record.shaderLibrary = shaderLibrary.get();
    for (int i = 0; i < 3; ++i) {
        record.uploaders[i] = bufferUploaders[i].get();
    }
    record.workloadQueue = workloadQueue.get();
    record.presentQueue = presentQueue.get();
    record.shared = sharedResources.get();
    record.rasterShaderCache = rasterShaderCache.get();
    record.textureCache = textureCache.get();
    // The State gets pointers to this object's own configurations and sees edits at once. The
    // queue threads work from the copies in SharedResources, which change only when one of the
    // update methods is called.
    record.emulatorConfig = &emulatorConfig;
    record.enhancementConfig = &enhancementConfig;
    record.userConfig = &userConfig;
    record.displayListTimer = &displayListTimer;
    record.screenUpdateTimer = &screenUpdateTimer;
    record.graphicsAPI = resolvedGraphicsAPI;
    state->setup(record);
    state->framebufferManager.setNativeTargetFactory([] { return std::make_unique<NativeTarget>(); });
    state->rdp->reset();

    state->rdp->loadGBI();
    tavrin::diagnostics::startup_mark("renderer: set up");
    return SetupResult::Success;
}

// Runs one list starting at byte offset start in rdram. High-level lists go to runDisplayList,
// which takes no end; raw RDP commands take an end pointer, null when end is 0. While processing
// is suspended nothing is interpreted, but the DP interrupt is raised all the same, so that a game
// waiting for it can go on. The state and the interpreter are used unchecked: setup must have
// succeeded.
void Application::processDisplayLists(uint8_t* rdram, uint32_t start, uint32_t end, bool isHLE) {
    if (state->displayListProcessingSuspended()) {
        state->raiseDPInterrupt();
    } else if (isHLE) {
        displayListTimer.log();
        interpreter->runDisplayList(start, reinterpret_cast<DisplayList*>(rdram + start));
    } else {
        interpreter->runRDPCommands(start, reinterpret_cast<DisplayList*>(rdram + start),
                                    end != 0 ? reinterpret_cast<DisplayList*>(rdram + end) : nullptr);
    }
    // Outside the branches above on purpose: a high-level list that was skipped because of
    // suspension still reports its SP task as finished.
    if (isHLE) {
        state->raiseSPInterrupt();
    }

    // An inspector change is saved only after it has been marked as applied. Until then the flag
    // stays set and the next call tries again.
    if (state->userConfigChangedByInspector && sharedResources != nullptr) {
        bool applied = false;
        {
            std::lock_guard<std::mutex> lock(sharedResources->mutex);
            applied = sharedResources->userConfigApplied;
        }
        // The result was copied under the lock and the file is written outside it, so disk access
        // does not hold up other threads that need the shared mutex.
        if (applied) {
            saveConfiguration();
            state->userConfigChangedByInspector = false;
        }
    }
}

// Switches the sample count while the renderer is running: drain both queues, drop the pipelines,
// rebuild shaders and cache, then replace the render targets. Without a device that has
// programmable sample locations it returns with nothing changed. It blocks until the ubershader
// pipelines are made.
void Application::updateMultisampling() {
    if (device == nullptr || !device->getCapabilities().sampleLocations) {
        return;
    }
    // Presents can wait on workloads, so the last workload handed over is awaited first, then the
    // last present. The idle waits that follow cover what the threads still do after finishing
    // those ids.
    workloadQueue->waitForWorkloadId(state->workloadCounter);
    presentQueue->waitForPresentId(state->presentCounter);
    workloadQueue->waitForIdle();
    presentQueue->waitForIdle();
    // Compilation still in progress was started for the old sample layout, so it has to end before
    // the pipelines are destroyed and the cache is set up again.
    rasterShaderCache->discardPendingAndWait();
    rasterShaderCache->destroyAll();
    // The literal true stands for the sample location capability, which was already checked on
    // entry.
    multisampling = makeMultisampling(userConfig.msaaSampleCount(), true);
    shaderLibrary->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling);
    rasterShaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary,
                             multisampling);
    {
        // Marks each frame record as finished so that a thread waiting on one is not left there
        // for good. The lock is released before the notification, which lets a woken thread take
        // the mutex straight away.
        std::lock_guard<std::mutex> lock(sharedResources->recordsMutex);
        for (FrameProgress& record : sharedResources->records) {
            record.producerFinished = true;
        }
    }
    sharedResources->recordsCondition.notify_all();
    {
        // Both threads are idle, but the targets are theirs: they change under the rendering lock.
        std::lock_guard<std::mutex> lock(sharedResources->renderingMutex);
        sharedResources->renderTargetManager.destroyAll();
        sharedResources->renderTargetManager.setMultisampling(multisampling);
        workloadQueue->resetMultisampling();
    }
    state->updateMultisampling();
    if (RasterShaderUber* uber = rasterShaderCache->getUber()) {
        uber->waitForPipelineCreation();
    }
}

// Publishes the configuration to the queue threads. Without shared resources, before setup or
// after release, there is nobody to tell, and setup makes its own copy. Clearing userConfigApplied
// also holds back the save in processDisplayLists until this version has been applied.
void Application::updateUserConfig(bool needsRebuild) {
    if (sharedResources == nullptr) return;
    std::lock_guard<std::mutex> lock(sharedResources->mutex);
    sharedResources->userConfig = userConfig;
    sharedResources->userConfigChanged = true;
    sharedResources->userConfigNeedsRebuild = needsRebuild;
    sharedResources->userConfigApplied = false;
}

// No change flag is raised here or in updateEnhancementConfig, unlike for the user configuration:
// the new values are just there at the next read of the shared copy.
void Application::updateEmulatorConfig() {
    if (sharedResources == nullptr) return;
    std::lock_guard<std::mutex> lock(sharedResources->mutex);
    sharedResources->emulatorConfig = emulatorConfig;
}

void Application::updateEnhancementConfig() {
    if (sharedResources == nullptr) return;
    std::lock_guard<std::mutex> lock(sharedResources->mutex);
    sharedResources->enhancementConfig = enhancementConfig;
}

void Application::setFullScreen(bool fullScreen) {
    if (appWindow != nullptr) appWindow->setFullScreen(fullScreen);
}

void Application::restoreEventFilter() {
    // The window never removes its filter, which calls this application: put back the one it
    // replaced, unless someone installed another filter since.
    if (appWindow == nullptr || !appWindow->filterInstalled) return;
    const ApplicationWindow::SdlFunctions& sdl = *factories.windowFunctions;
    SDL_EventFilter filter = nullptr;
    void* userdata = nullptr;
    // Both halves must match. The filter function is static and so the same for every window; only
    // the userdata shows that the installed filter is this window's.
    if (sdl.getEventFilter(&filter, &userdata) && filter == &ApplicationWindow::sdlEventFilter &&
        userdata == appWindow.get()) {
        sdl.setEventFilter(appWindow->previousEventFilter, appWindow->previousEventFilterUserdata);
    }
    // Cleared even if another filter was found and left in place, so a second release does not try
    // again.
    appWindow->filterInstalled = false;
}

// Can be called after a partial setup and more than once: pointers are tested before use, and
// resetting a null one does nothing. The calling thread must be the one that produces display
// lists and screen updates.
void Application::release(bool callDeinitHook) {
    restoreEventFilter();
    // One order for every end (window closed, SIGTERM, failed set-up): no object goes while a thread
    // that can reach it still runs.
    // 1. The frame state (this thread is the producer of both queues: nothing is handed over now).
    state.reset();
    // 2. The present thread: it waits on the workload queue (released by requestStop), shows the
    //    shared targets and calls the UI's draw hook.
    if (workloadQueue != nullptr) workloadQueue->requestStop();
    if (presentQueue != nullptr) presentQueue->stop();
    // 3. The workload and idle threads. Nothing is shown any more, so the ubershader variants not
    //    yet begun are skipped first: a frame still being recorded would wait for each of them, a
    //    long compile on a software device.
    if (rasterShaderCache != nullptr && rasterShaderCache->getUber() != nullptr) {
        rasterShaderCache->getUber()->abandonCreation();
    }
    if (workloadQueue != nullptr) workloadQueue->stop();
    // 4. The objects the queues own, then the UI state (its draw hook had no caller since 2), the
    //    buffer uploaders and their threads, the shared resources, the shader cache and its
    //    compilation and ubershader threads, the texture cache and its threads, the workers and the
    //    device.
    workloadQueue.reset();
    presentQueue.reset();
    if (callDeinitHook) {
        // Runs while the device and the interface still exist, since the UI was initialised with
        // both.
        if (RenderHookDeinit deinit = getRenderHookDeinit()) deinit();
        deviceHooksRun_ = false;
    }
    for (auto& uploader : bufferUploaders) {
        uploader.reset();
    }
    sharedResources.reset();
    rasterShaderCache.reset();
    textureCache.reset();
    framebufferGraphicsWorker.reset();
    textureDirectWorker.reset();
    textureCopyWorker.reset();
    swapChain.reset();
    workloadGraphicsWorker.reset();
    presentGraphicsWorker.reset();
    shaderLibrary.reset();
    // Everything created from the device is gone by now. The interface that created the device
    // goes after it.
    device.reset();
    renderInterface.reset();
}

// The regular shutdown. The window and the interpreter survive it and are freed by the destructor.
void Application::end() {
    release(true);
    if (fileDialogsStarted_) FileDialog::quit();
    fileDialogsStarted_ = false;
}

// Returns false when the file is disabled, has no directory, cannot be opened or does not load. In
// the first three cases userConfig is left as it was.
bool Application::loadConfiguration() {
    if (!useConfigurationFile || userDirectory.empty()) return false;
    std::ifstream stream(userDirectory / ConfigurationFileName, std::ios::binary);
    if (!stream.is_open()) return false;
    const bool loaded = UserConfiguration::load(userConfig, stream);
    // Runs after a failed load too, because the values left in userConfig are used either way.
    userConfig.validate();
    return loaded;
}

// Returns true only once the new file is finalized. If writing fails, the output is discarded
// instead, which keeps a half-written file from being taken as the configuration.
bool Application::saveConfiguration() {
    if (!useConfigurationFile || userDirectory.empty()) return false;
    std::error_code error;
    // create_directories returns false for a directory that already exists, which would look like
    // a failure here, so existence is tested first.
    if (!std::filesystem::is_directory(userDirectory, error) &&
        !std::filesystem::create_directories(userDirectory, error)) {
        return false;
    }
    const std::filesystem::path path = userDirectory / ConfigurationFileName;
    std::ofstream stream = tavrin::open_output_file_with_backup(path);
    if (!stream.is_open()) return false;
    const bool written = UserConfiguration::save(userConfig, stream);
    // Closing flushes the buffered text, and a full disk may only show up then, so the stream is
    // tested after the close.
    stream.close();
    if (!written || stream.fail()) {
        tavrin::discard_output_file_with_backup(path);
        return false;
    }
    return tavrin::finalize_output_file_with_backup(path);
}

bool Application::usesWindowEventFilter() {
    return userConfig.developerMode;
}

// Returns true when the event was consumed. In developer mode the inspector is asked first, so a
// key it handles does not also trigger a function key command.
bool Application::windowEvent(SDL_Event* event) {
    if (userConfig.developerMode && presentQueue != nullptr && state != nullptr && !FileDialog::isOpen()) {
        // Held only for this block: it is released before F1 takes the same mutex again in
        // processDebugCommand. The dialog test comes before the lock because the lock can stay
        // taken for as long as a dialog is open.
        std::lock_guard<std::recursive_mutex> lock(presentQueue->inspectorMutex());
        if (presentQueue->inspector != nullptr && presentQueue->inspector->handleEvent(event)) {
            return true;
        }
    }
    if (event->type == SDL_KEYDOWN) {
        // F1 to F4 map to debug commands 0 to 3. Scancodes name the physical key, so the keyboard
        // layout does not matter.
        switch (event->key.keysym.scancode) {
        case SDL_SCANCODE_F1:
            // While a dialog is up the frame builder holds the inspector's lock for the whole
            // dialog; toggling now would stop this thread until it closes.
            if (!FileDialog::isOpen()) processDebugCommand(0);
            return true;
        case SDL_SCANCODE_F2:
            processDebugCommand(1);
            return true;
        case SDL_SCANCODE_F3:
            processDebugCommand(2);
            return true;
        case SDL_SCANCODE_F4:
            processDebugCommand(3);
            return true;
        default:
            break;
        }
    }
    return false;
}

// Takes a snapshot of the video registers and passes it to the State as one VI. Until the first
// frame has been drawn, each call also checks whether the work put off during start-up can begin.
void Application::updateScreen() {
    if (appWindow != nullptr) appWindow->sdlCheckFilterInstallation();
    screenUpdateTimer.log();
    // The position in this table is the index that VI::fromRegisters receives, so the order is
    // fixed: the origin is entry 1 and the vertical scale entry 13. A register the core does not
    // supply reads as 0.
    const uint32_t* cells[14] = {core.VI_STATUS_REG,  core.VI_ORIGIN_REG,         core.VI_WIDTH_REG,
                                 core.VI_INTR_REG,    core.VI_V_CURRENT_LINE_REG, core.VI_TIMING_REG,
                                 core.VI_V_SYNC_REG,  core.VI_H_SYNC_REG,         core.VI_LEAP_REG,
                                 core.VI_H_START_REG, core.VI_V_START_REG,        core.VI_V_BURST_REG,
                                 core.VI_X_SCALE_REG, core.VI_Y_SCALE_REG};
    std::array<uint32_t, 14> values{};
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = cells[i] != nullptr ? *cells[i] : 0;
    if (state != nullptr) state->updateScreen(VI::fromRegisters(values), false);
    // Frames are counted by the present queue, so this usually turns true some calls after the
    // first one was submitted. The flag makes the two starts below happen once.
    if (!firstFrameSeen_ && presentQueue != nullptr && presentQueue->framesDrawn() > 0) {
        firstFrameSeen_ = true;
        FileDialog::releaseStart();
        if (RasterShaderUber* uber = rasterShaderCache != nullptr ? rasterShaderCache->getUber() : nullptr)
            uber->startCreation();
    }
}

// Command 0 opens or closes the inspector; 1 to 3 flip a switch on the workload queue, the present
// queue and the texture replacements. A command whose target does not exist, or an unknown number,
// does nothing.
void Application::processDebugCommand(uint32_t command) {
    switch (command) {
    case 0: {
        if (!userConfig.developerMode) {
            fprintf(stdout,
                    "Inspector is not available: developer mode is not enabled in the configuration.\n");
            fflush(stdout);
            return;
        }
        if (presentQueue == nullptr) return;
        // The frame builder holds this mutex while it uses the inspector, so the object cannot be
        // created or destroyed in the middle of a frame.
        std::lock_guard<std::recursive_mutex> lock(presentQueue->inspectorMutex());
        if (presentQueue->inspector != nullptr) {
            presentQueue->inspector.reset();
        } else {
            presentQueue->inspector =
                std::make_unique<Inspector>(device.get(), swapChain.get(), resolvedGraphicsAPI,
                                            appWindow != nullptr ? appWindow->sdlWindow : nullptr);
            if (!userDirectory.empty()) {
                Inspector::setIniPath(userPaths.imguiLayout);
            }
            // Stays true after the inspector is closed: it tells that it was opened at some point,
            // not that it is open now.
            inspectorOpened = true;
        }
        break;
    }
    case 1:
        if (workloadQueue != nullptr) toggle(workloadQueue->debugSwitch);
        break;
    case 2:
        if (presentQueue != nullptr) toggle(presentQueue->debugSwitch);
        break;
    case 3:
        if (textureCache != nullptr) toggle(textureCache->textureMap.replacementsEnabled);
        break;
    default:
        break;
    }
}

} // namespace Lumo
