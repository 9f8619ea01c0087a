// The renderer application on the recording device (no GPU): set-up results and texts, the
// components and threads set-up starts and `end` joins, render hooks, debug keys, graphics
// tasks and their interrupts, configuration publication, and the configuration file. The window
// is a stand-in SDL table, so no display is needed. A watchdog ends the process on a hang.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/buffer_uploader.h"
#include "Lumo/file_dialog.h"
#include "Lumo/inspector.h"
#include "Lumo/interpreter.h"
#include "Lumo/present_queue.h"
#include "Lumo/raster_shader.h"
#include "Lumo/raster_shader_cache.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/shared_resources.h"
#include "Lumo/state.h"
#include "Lumo/texture_cache.h"
#include "Lumo/workload_queue.h"
#include "recording_device.h"
#include "tavrinui/native_ui.hpp"
#include "test_dir.hpp"
#include "thread_watch.h"

namespace {

using lumo_test::countThreads;

// The SDL calls of the window, answered without a display: one 1920x1080 display at 60 Hz and
// an event filter slot.
uint8_t fakeWindowStorage[16];
SDL_Window* const FakeWindow = reinterpret_cast<SDL_Window*>(fakeWindowStorage);
SDL_EventFilter installedFilter = nullptr;
void* installedUserdata = nullptr;

int SDLCALL hostFilter(void*, SDL_Event*) {
    return 1;
}

const Lumo::ApplicationWindow::SdlFunctions& fakeSdl() {
    static const Lumo::ApplicationWindow::SdlFunctions functions = {
        [](const char*) { return 0; },
        []() { return ""; },
        [](int, SDL_DisplayMode* mode) {
            mode->w = 1920;
            mode->h = 1080;
            mode->refresh_rate = 60;
            return 0;
        },
        [](const char*, int, int, int, int, Uint32) { return FakeWindow; },
        [](Uint32 flags) { return flags; },
        [](Uint32) { return FakeWindow; },
        [](SDL_Window*, Uint32) { return 0; },
        [](SDL_Window*) { return 0; },
        [](int, SDL_DisplayMode* mode) {
            mode->refresh_rate = 60;
            return 0;
        },
        [](SDL_Window*, int* x, int* y) {
            *x = 320;
            *y = 180;
        },
        [](SDL_EventFilter* filter, void** userdata) {
            *filter = installedFilter;
            *userdata = installedUserdata;
            return installedFilter != nullptr ? SDL_TRUE : SDL_FALSE;
        },
        [](SDL_EventFilter filter, void* userdata) {
            installedFilter = filter;
            installedUserdata = userdata;
        },
    };
    return functions;
}

// An interface whose devices record; `noDevice` makes it find none.
class DeviceInterface : public lumo_test::RecordingInterface {
public:
    explicit DeviceInterface(bool noDevice, lumo_test::RecordingDevice** made)
        : noDevice_(noDevice), made_(made) {}
    std::unique_ptr<varnel::RenderDevice> createDevice(const std::string&) override {
        if (noDevice_) return nullptr;
        auto device = std::make_unique<lumo_test::RecordingDevice>();
        device->description.vendorId = 0x10005;
        device->description.driverVersion = 0x1;
        device->description.dedicatedVideoMemory = 2ull << 30;
        device->capabilities.preferHDR = true;
        if (made_ != nullptr) *made_ = device.get();
        return device;
    }

private:
    bool noDevice_;
    lumo_test::RecordingDevice** made_;
};

// The host's cells.
struct HostCells {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x10000);
    std::atomic<uint64_t> readable{0x10000};
    uint32_t registers[23] = {};
};

HostCells* currentCells = nullptr;
std::vector<uint32_t> interruptsSeen; // MI_INTR_REG at each callback

void checkInterrupts() {
    interruptsSeen.push_back(currentCells->registers[0]);
}

Lumo::Application::Core makeCore(HostCells& cells) {
    Lumo::Application::Core core;
    core.rdram = cells.rdram.data();
    core.rdramReadableSize = &cells.readable;
    uint32_t** registers = &core.MI_INTR_REG;
    for (int i = 0; i < 23; ++i)
        registers[i] = &cells.registers[i];
    core.checkInterrupts = &checkInterrupts;
    currentCells = &cells;
    return core;
}

enum class InterfaceKind { Recording, NoInterface, NoDevice };

struct Fixture {
    HostCells cells;
    lumo_test::RecordingDevice* device = nullptr;
    std::unique_ptr<Lumo::Application> app;

    explicit Fixture(InterfaceKind kind = InterfaceKind::Recording,
                     const std::filesystem::path& userDirectory = {}, bool useFile = false) {
        Lumo::ApplicationConfiguration configuration;
        configuration.detectUserDirectory = false;
        configuration.userDirectory = userDirectory;
        configuration.useConfigurationFile = useFile;
        app = std::make_unique<Lumo::Application>(makeCore(cells), configuration);
        app->factories.windowFunctions = &fakeSdl();
        app->factories.createInterface =
            [this, kind](varnel::RenderWindow) -> std::unique_ptr<varnel::RenderInterface> {
            if (kind == InterfaceKind::NoInterface) return nullptr;
            return std::make_unique<DeviceInterface>(kind == InterfaceKind::NoDevice, &device);
        };
        interruptsSeen.clear();
        installedFilter = nullptr;
        installedUserdata = nullptr;
    }
};

int rendererThreads() {
    int count = 0;
    for (const char* name : {"Lumo Present", "Lumo Workload", "Lumo Buffer"})
        count += countThreads(name);
    return count;
}

std::vector<std::string> events;
varnel::RenderInterface* hookInterface = nullptr;
varnel::RenderDevice* hookDevice = nullptr;

void initHook(varnel::RenderInterface* renderInterface, varnel::RenderDevice* device) {
    events.push_back("init");
    hookInterface = renderInterface;
    hookDevice = device;
}
void deinitHook() {
    // Called after the workload and present threads are gone, before the uploaders.
    events.push_back("deinit present " + std::to_string(countThreads("Lumo Present")) + " workload " +
                     std::to_string(countThreads("Lumo Workload")) + " buffer " +
                     std::to_string(countThreads("Lumo Buffer")));
}

class ApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        events.clear();
        Lumo::setRenderHooks(nullptr, nullptr, nullptr);
    }
    void TearDown() override { Lumo::setRenderHooks(nullptr, nullptr, nullptr); }
    lumo_test::Watchdog watchdog{"application test"};
};

TEST_F(ApplicationTest, SetupBuildsEveryComponentAndEndJoinsEveryThread) {
    Fixture fixture;
    Lumo::setRenderHooks(&initHook, nullptr, &deinitHook);
    fixture.app->userConfig.displayBuffering = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(fixture.app->setup(0), Lumo::SetupResult::Success);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Device Name: Recording device\nDevice Vendor: 0x10005\nDriver Version: 0x1\n");

    Lumo::Application& app = *fixture.app;
    EXPECT_EQ(events, std::vector<std::string>{"init"});
    EXPECT_EQ(hookInterface, app.renderInterface.get());
    EXPECT_EQ(hookDevice, app.device.get());
    // The application's six uploaders, and the workload queue's renderer and four interpolators' own.
    EXPECT_TRUE(lumo_test::waitForThreads("Lumo Buffer", 11));
    EXPECT_TRUE(lumo_test::waitForThreads("Lumo Workload", 1));
    EXPECT_TRUE(lumo_test::waitForThreads("Lumo Present", 1));

    // Uploaders first, then the workers in order, then the swap chain on the present worker.
    std::vector<std::string> creations;
    for (const std::string& line : fixture.device->log.snapshot()) {
        if (line.rfind("createCommandQueue", 0) == 0 || line.rfind("createSwapChain", 0) == 0)
            creations.push_back(line);
    }
    std::vector<std::string> expected = {
        "createCommandQueue 1", "createCommandQueue 1",
        "createCommandQueue 3", "createCommandQueue 1",
        "createCommandQueue 1", "createSwapChain format 24 textures 3 presentWait 0 latency 0"};
    // Then the texture cache's stream workers, each on a copy queue of its own.
    for (uint32_t i = 0; i < Lumo::threadCounts(app.threadCount).stream; i++)
        expected.push_back("createCommandQueue 3");
    EXPECT_EQ(creations, expected);
    EXPECT_EQ(app.framebufferGraphicsWorker->name, "Framebuffer Graphics");
    EXPECT_EQ(app.textureDirectWorker->name, "Texture Direct");
    EXPECT_EQ(app.textureCopyWorker->name, "Texture Copy");
    EXPECT_EQ(app.workloadGraphicsWorker->name, "Workload Graphics");
    EXPECT_EQ(app.presentGraphicsWorker->name, "Present Graphics");

    // Automatic colour on a device that prefers HDR: high colour; resolve unless disabled.
    EXPECT_TRUE(app.highColor);
    EXPECT_TRUE(app.hardwareResolve);
    EXPECT_TRUE(app.shaderLibrary->usesHDR);
    EXPECT_EQ(app.textureCache->texturePoolLimit(), 1431655765u);
    const Lumo::ThreadCounts counts = Lumo::threadCounts(app.threadCount);
    EXPECT_EQ(app.rasterShaderCache->threadCount, counts.compilation);
    EXPECT_EQ(app.rasterShaderCache->compilationThreads.size(), counts.compilation);
    EXPECT_EQ(app.rasterShaderCache->ubershaderThreadCount, counts.ubershader);
    EXPECT_EQ(app.textureCache->streamThreadCount(), counts.stream);

    // The frame state got the first three uploaders; the RDP its raw command table.
    EXPECT_EQ(app.state->ext.uploaders[0], app.bufferUploaders[0].get());
    EXPECT_EQ(app.state->ext.uploaders[2], app.bufferUploaders[2].get());
    EXPECT_EQ(app.state->ext.workloadQueue, app.workloadQueue.get());
    EXPECT_EQ(app.state->rdp->gbi, app.interpreter->gbiManager.getRDPGBI());
    EXPECT_EQ(app.interpreter->state, app.state.get());

    // Shared resources as set-up leaves them.
    {
        Lumo::SharedResources& shared = *app.sharedResources;
        std::lock_guard<std::mutex> lock(shared.mutex);
        EXPECT_TRUE(shared.userConfigChanged);
        EXPECT_FALSE(shared.userConfigNeedsRebuild);
        EXPECT_FALSE(shared.userConfigApplied);
        EXPECT_TRUE(shared.workloadSideFlag);
        EXPECT_EQ(shared.resolutionScale.x, 1.0f);
        EXPECT_EQ(shared.targetPresentRate, 0u);
        EXPECT_EQ(shared.swapChainWidth, 640u);
        EXPECT_TRUE(shared.swapChainSizeChanged);
        EXPECT_EQ(shared.displayRefreshRate.load(), 60u);
        EXPECT_TRUE(shared.renderTargetManager.usesHDR);
    }

    app.end();
    EXPECT_EQ(rendererThreads(), 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "deinit present 0 workload 0 buffer 6");
    EXPECT_EQ(app.state, nullptr);
    EXPECT_EQ(app.device, nullptr);
    EXPECT_EQ(app.renderInterface, nullptr);
    EXPECT_EQ(app.swapChain, nullptr);
    EXPECT_EQ(app.sharedResources, nullptr);
    fixture.app.reset();
    EXPECT_EQ(events.size(), 2u); // end already ran the deinit hook
}

// The native-UI toolkit comes up on its own thread while the renderer is made: constructing the
// application does not wait for it. The toolkit's start here is held until the constructor has
// returned; under a constructor that waited for it, the start gives up after five seconds and
// reports that it never saw the constructor return.
TEST_F(ApplicationTest, ConstructionDoesNotWaitForTheNativeToolkit) {
    std::mutex mutex;
    std::condition_variable changed;
    bool constructed = false;
    std::atomic<bool> startSawConstruction{false};
    tavrinui::native_ui::set_toolkit_start([&] {
        std::unique_lock<std::mutex> lock(mutex);
        startSawConstruction = changed.wait_for(lock, std::chrono::seconds(5), [&] { return constructed; });
        return false;
    });
    {
        Fixture fixture;
        {
            std::lock_guard<std::mutex> lock(mutex);
            constructed = true;
        }
        changed.notify_all();
        EXPECT_TRUE(tavrinui::native_ui::thread_running());
        EXPECT_FALSE(tavrinui::native_ui::gtk_available()); // waits for the start's answer
        EXPECT_TRUE(startSawConstruction.load());
    }
    EXPECT_FALSE(tavrinui::native_ui::thread_running()); // the application's end stops it
    tavrinui::native_ui::set_toolkit_start({});
}

TEST_F(ApplicationTest, SetupFailuresReturnTheirResultWithTheirText) {
    struct Case {
        const char* name;
        int32_t api;
        InterfaceKind kind;
        Lumo::SetupResult result;
        const char* text;
    };
    const Case cases[] = {
        {"D3D12", 0, InterfaceKind::Recording, Lumo::SetupResult::InvalidGraphicsAPI,
         "D3D12 is not supported on this platform. Please select a different Graphics API.\n"},
        {"Metal", 2, InterfaceKind::Recording, Lumo::SetupResult::InvalidGraphicsAPI,
         "Metal is not supported on this platform. Please select a different Graphics API.\n"},
        {"unknown", 7, InterfaceKind::Recording, Lumo::SetupResult::InvalidGraphicsAPI,
         "Unknown Graphics API specified in configuration.\n"},
        {"no interface", 1, InterfaceKind::NoInterface, Lumo::SetupResult::GraphicsAPIInitializationFailed,
         "Unable to initialize graphics API.\n"},
        {"no device", 3, InterfaceKind::NoDevice, Lumo::SetupResult::GraphicsDeviceNotFound,
         "Unable to find compatible graphics device.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        Lumo::setRenderHooks(&initHook, nullptr, &deinitHook);
        Fixture fixture(c.kind);
        fixture.app->userConfig.graphicsAPI = Lumo::UserConfiguration::GraphicsAPI(c.api);
        // The native-UI toolkit comes up in the background: what it prints is out before stderr is read.
        tavrinui::native_ui::gtk_available();
        testing::internal::CaptureStderr();
        EXPECT_EQ(fixture.app->setup(), c.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.text);
        EXPECT_EQ(rendererThreads(), 0);
        // The host deletes it without `end`: nothing was started, no hook ran.
        fixture.app.reset();
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(ApplicationTest, WithoutItsOwnWindowSetupFailsBeforeAnyDevice) {
    // The video subsystem starts but the window cannot be made (as on a display that refuses it).
    Lumo::ApplicationWindow::SdlFunctions noWindow = fakeSdl();
    noWindow.createWindow = [](const char*, int, int, int, int, Uint32) -> SDL_Window* { return nullptr; };
    events.clear();
    Lumo::setRenderHooks(&initHook, nullptr, &deinitHook);
    Fixture fixture;
    fixture.app->factories.windowFunctions = &noWindow;
    tavrinui::native_ui::gtk_available(); // the toolkit's start is over before stderr is read
    testing::internal::CaptureStderr();
    EXPECT_EQ(fixture.app->setup(), Lumo::SetupResult::GraphicsAPIInitializationFailed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unable to create the renderer's window.\n");
    EXPECT_EQ(fixture.device, nullptr);
    EXPECT_EQ(rendererThreads(), 0);
    fixture.app.reset();
    EXPECT_TRUE(events.empty());
}

TEST_F(ApplicationTest, AntialiasingTheDeviceCannotDoFallsBackBeforeAnyPipeline) {
    using AA = Lumo::UserConfiguration::Antialiasing;
    const std::pair<AA, AA> cases[] = {
        {AA::MSAA2X, AA::None}, {AA::MSAA4X, AA::MSAA4X}, {AA::MSAA8X, AA::None}};
    for (const auto& [configured, expected] : cases) {
        Fixture fixture;
        fixture.app->userConfig.antialiasing = configured;
        fixture.app->userConfig.displayBuffering = 0;
        testing::internal::CaptureStdout();
        ASSERT_EQ(fixture.app->setup(), Lumo::SetupResult::Success);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(fixture.app->userConfig.antialiasing, expected);
        // Without sample locations (this device) the targets stay single-sample.
        EXPECT_EQ(fixture.app->multisampling.sampleCount, 1u);
        EXPECT_EQ(fixture.app->rasterShaderCache->multisampling.sampleCount, 1u);
        EXPECT_EQ(fixture.app->swapChain->getTextureCount(), 2u);
        fixture.app->end();
    }
}

TEST_F(ApplicationTest, MultisamplingIsRebuiltOnlyWithSampleLocations) {
    Fixture fixture;
    Lumo::Application& app = *fixture.app;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.setup(), Lumo::SetupResult::Success);
    testing::internal::GetCapturedStdout();
    app.userConfig.antialiasing = Lumo::UserConfiguration::Antialiasing::MSAA4X;

    Lumo::RenderTargetManager& targets = app.sharedResources->renderTargetManager;
    targets.get(Lumo::RenderTargetKey(0x100000, 320, 2, 1));

    // The ubershader's pipelines are counted in the device's log to see whether it was rebuilt.
    const auto pipelinesCreated = [&fixture] {
        size_t count = 0;
        for (const std::string& line : fixture.device->log.snapshot()) {
            if (line.rfind("createGraphicsPipeline", 0) == 0) ++count;
        }
        return count;
    };
    ASSERT_NE(app.rasterShaderCache->getUber(), nullptr);
    app.rasterShaderCache->getUber()->waitForPipelineCreation();
    const size_t firstPipelines = pipelinesCreated();
    EXPECT_GT(firstPipelines, 0u);

    // Without the capability: nothing is touched.
    app.updateMultisampling();
    EXPECT_EQ(pipelinesCreated(), firstPipelines);
    EXPECT_EQ(app.rasterShaderCache->multisampling.sampleCount, 1u);
    EXPECT_EQ(targets.targets.size(), 1u);
    EXPECT_EQ(app.multisampling.sampleCount, 1u);

    // With it: every multisampling-dependent part follows the new count.
    fixture.device->capabilities.sampleLocations = true;
    app.rasterShaderCache->submit(Lumo::ShaderDescription{});
    app.updateMultisampling();
    EXPECT_EQ(app.multisampling.sampleCount, 4u);
    EXPECT_TRUE(app.multisampling.sampleLocationsEnabled);
    // The cache was set up again: a new ubershader whose pipelines exist on return.
    Lumo::RasterShaderUber* const uber = app.rasterShaderCache->getUber();
    ASSERT_NE(uber, nullptr);
    EXPECT_TRUE(uber->ready);
    EXPECT_GT(pipelinesCreated(), firstPipelines);
    const auto* pipeline =
        dynamic_cast<const lumo_test::RecordingPipeline*>(uber->getPipeline(false, false, false));
    ASSERT_NE(pipeline, nullptr);
    const std::vector<std::string> lines = fixture.device->log.snapshot();
    const auto creation = std::find_if(lines.begin(), lines.end(), [pipeline](const std::string& line) {
        return line.size() > pipeline->name().size() + 4 && line.rfind("createGraphicsPipeline", 0) == 0 &&
               line.compare(line.size() - pipeline->name().size() - 4, std::string::npos,
                            " -> " + pipeline->name()) == 0;
    });
    ASSERT_NE(creation, lines.end());
    EXPECT_NE(creation->find(" samples=4 "), std::string::npos) << *creation;
    EXPECT_EQ(app.rasterShaderCache->multisampling.sampleCount, 4u);
    {
        std::lock_guard<std::mutex> lock(app.rasterShaderCache->submittedMutex);
        EXPECT_TRUE(app.rasterShaderCache->submittedHashes.empty());
    }
    EXPECT_EQ(app.rasterShaderCache->specializedCount(), 0u);
    EXPECT_TRUE(targets.targets.empty());
    EXPECT_EQ(targets.multisampling.sampleCount, 4u);
    for (const Lumo::FrameProgress& record : app.sharedResources->records) {
        EXPECT_TRUE(record.producerFinished);
    }
    EXPECT_EQ(app.state->multisampling.sampleCount, 4u);
    EXPECT_EQ(app.state->sampleCountShift, 2u);
    app.end();
}

TEST_F(ApplicationTest, ADeletedApplicationWithoutEndStopsEverything) {
    Lumo::setRenderHooks(&initHook, nullptr, &deinitHook);
    {
        Fixture fixture;
        testing::internal::CaptureStdout();
        ASSERT_EQ(fixture.app->setup(), Lumo::SetupResult::Success);
        testing::internal::GetCapturedStdout();
        // The application's six uploaders, and the workload queue's renderer and four interpolators' own.
        EXPECT_TRUE(lumo_test::waitForThreads("Lumo Buffer", 11));
        // A request in flight while it goes.
        fixture.app->presentQueue->writeRequest().presentId = 1;
        fixture.app->presentQueue->advanceCursor();
    }
    EXPECT_EQ(rendererThreads(), 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "deinit present 0 workload 0 buffer 6");
}

TEST_F(ApplicationTest, DebugKeysAreConsumedAndFlipTheirSwitches) {
    Fixture fixture;
    Lumo::Application& app = *fixture.app;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.setup(), Lumo::SetupResult::Success);
    testing::internal::GetCapturedStdout();

    auto key = [&](SDL_Scancode scancode, Uint32 type = SDL_KEYDOWN) {
        SDL_Event event = {};
        event.type = type;
        event.key.keysym.scancode = scancode;
        return app.windowEvent(&event);
    };
    EXPECT_EQ(SDL_SCANCODE_F1, 58);
    EXPECT_EQ(SDL_SCANCODE_F4, 61);

    // F1 without developer mode: the text, nothing else.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(key(SDL_SCANCODE_F1));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Inspector is not available: developer mode is not enabled in the configuration.\n");
    EXPECT_EQ(app.presentQueue->inspector, nullptr);
    EXPECT_FALSE(app.inspectorOpened);

    // F2 to F4 flip their switches, twice back.
    const bool texturesBefore = app.textureCache->textureMap.replacementsEnabled;
    EXPECT_TRUE(key(SDL_SCANCODE_F2));
    EXPECT_TRUE(key(SDL_SCANCODE_F3));
    EXPECT_TRUE(key(SDL_SCANCODE_F4));
    EXPECT_TRUE(app.workloadQueue->debugSwitch);
    EXPECT_TRUE(app.presentQueue->debugSwitch);
    EXPECT_NE(app.textureCache->textureMap.replacementsEnabled, texturesBefore);
    app.processDebugCommand(1);
    app.processDebugCommand(2);
    app.processDebugCommand(3);
    EXPECT_FALSE(app.workloadQueue->debugSwitch);
    EXPECT_FALSE(app.presentQueue->debugSwitch);
    EXPECT_EQ(app.textureCache->textureMap.replacementsEnabled, texturesBefore);
    app.processDebugCommand(4);
    app.processDebugCommand(0xFFFFFFFF);
    EXPECT_FALSE(app.workloadQueue->debugSwitch);

    // Other keys and key releases pass.
    EXPECT_FALSE(key(SDL_SCANCODE_F5));
    EXPECT_FALSE(key(SDL_SCANCODE_A));
    EXPECT_FALSE(key(SDL_SCANCODE_F1, SDL_KEYUP));

    // Developer mode: F1 opens the inspector with no layout file (no user directory), then closes it.
    app.userConfig.developerMode = true;
    EXPECT_TRUE(key(SDL_SCANCODE_F1));
    ASSERT_NE(app.presentQueue->inspector, nullptr);
    EXPECT_TRUE(Lumo::Inspector::iniPath().empty());
    EXPECT_TRUE(app.inspectorOpened);
    EXPECT_TRUE(key(SDL_SCANCODE_F1));
    EXPECT_EQ(app.presentQueue->inspector, nullptr);

    // While a dialog is up, F1 is consumed without toggling (the frame builder that opened the
    // dialog holds the inspector's lock); F2 still flips its switch.
    bool f1Consumed = false;
    tavrinui::native_ui::set_dialog_provider([&](const tavrinui::native_ui::DialogRequest&) {
        EXPECT_TRUE(Lumo::FileDialog::isOpen());
        f1Consumed = key(SDL_SCANCODE_F1);
        key(SDL_SCANCODE_F2);
        return tavrinui::native_ui::DialogAnswer{};
    });
    EXPECT_TRUE(Lumo::FileDialog::openFile({}).empty());
    tavrinui::native_ui::set_dialog_provider({});
    EXPECT_TRUE(f1Consumed);
    EXPECT_EQ(app.presentQueue->inspector, nullptr);
    EXPECT_TRUE(app.workloadQueue->debugSwitch);
    EXPECT_TRUE(key(SDL_SCANCODE_F1)) << "after the dialog F1 opens the inspector again";
    ASSERT_NE(app.presentQueue->inspector, nullptr);

    // The frame state's inspector frame: the window hook runs between newFrame and endFrame with
    // the inspector's lock held, and leaves draw data for the present thread; none once closed.
    int frames = 0;
    app.state->inspectorWindows = [&](Lumo::State&) {
        ++frames;
        ImGui::GetIO().IniFilename = nullptr; // no settings file from this test
        bool heldElsewhere = false;
        std::thread([&] {
            std::unique_lock<std::recursive_mutex> other(app.presentQueue->inspectorMutex(),
                                                         std::try_to_lock);
            heldElsewhere = !other.owns_lock();
        }).join();
        EXPECT_TRUE(heldElsewhere) << "the present queue's inspector lock is held";
        ImGui::Begin("Inspector test");
        ImGui::Button("Count");
        ImGui::End();
    };
    app.state->inspect();
    app.state->inspect();
    EXPECT_EQ(frames, 2);
    ASSERT_NE(ImGui::GetDrawData(), nullptr);
    EXPECT_GT(ImGui::GetDrawData()->TotalVtxCount, 0);
    EXPECT_TRUE(key(SDL_SCANCODE_F1));
    app.state->inspect();
    EXPECT_EQ(frames, 2);
    app.end();
}

// The ubershader's variants are not made while the first frame is on its way: the first screen
// update after a frame was presented starts their creation.
TEST_F(ApplicationTest, TheUbershaderIsMadeOnceTheFirstFrameIsPresented) {
    // So is the native-UI toolkit: a start that was not released by then never happens.
    std::atomic<int> toolkitStarts{0};
    tavrinui::native_ui::set_toolkit_start([&] {
        ++toolkitStarts;
        return false;
    });
    Fixture fixture;
    Lumo::Application& app = *fixture.app;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.setup(), Lumo::SetupResult::Success);
    testing::internal::GetCapturedStdout();
    Lumo::RasterShaderUber* uber = app.rasterShaderCache->getUber();
    ASSERT_NE(uber, nullptr);
    EXPECT_FALSE(uber->creationStarted());
    app.updateScreen();
    EXPECT_FALSE(uber->creationStarted()); // nothing presented yet
    Lumo::PresentRequest& request = app.presentQueue->writeRequest();
    request.vi = Lumo::VI{};
    request.presentId = 1;
    request.workloadId = 0;
    app.presentQueue->advanceCursor();
    app.presentQueue->waitForPresentId(1);
    ASSERT_GT(app.presentQueue->framesDrawn(), 0u);
    EXPECT_FALSE(uber->creationStarted()); // the screen update starts it, not the present thread
    app.updateScreen();
    EXPECT_TRUE(uber->creationStarted());
    uber->waitForPipelineCreation();
    EXPECT_TRUE(uber->ready);
    app.end();
    EXPECT_EQ(rendererThreads(), 0);
    fixture.app.reset();
    EXPECT_EQ(toolkitStarts.load(), 1);
    tavrinui::native_ui::set_toolkit_start({});
}

// An application that never presented a frame goes without ever starting the native-UI toolkit.
TEST_F(ApplicationTest, NoFrameNoNativeToolkit) {
    std::atomic<int> toolkitStarts{0};
    tavrinui::native_ui::set_toolkit_start([&] {
        ++toolkitStarts;
        return false;
    });
    {
        Fixture fixture;
        testing::internal::CaptureStdout();
        ASSERT_EQ(fixture.app->setup(), Lumo::SetupResult::Success);
        testing::internal::GetCapturedStdout();
        fixture.app->updateScreen();
        fixture.app->end();
    }
    EXPECT_FALSE(tavrinui::native_ui::thread_running());
    EXPECT_EQ(toolkitStarts.load(), 0);
    tavrinui::native_ui::set_toolkit_start({});
}

TEST_F(ApplicationTest, F1TwoHundredTimesWhileFramesAreBuiltAndPresented) {
    // The event thread toggles the inspector while a graphics thread builds inspector frames and
    // posts presents; the present thread draws whatever is open. Nothing may crash or leak (the
    // sanitizer pass runs this); the last F1 leaves no ImGui context behind.
    Fixture fixture;
    Lumo::Application& app = *fixture.app;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.setup(), Lumo::SetupResult::Success);
    testing::internal::GetCapturedStdout();
    app.userConfig.developerMode = true;
    std::atomic<int> windows{0};
    app.state->inspectorWindows = [&](Lumo::State&) {
        ImGui::GetIO().IniFilename = nullptr; // no settings file from this test
        ImGui::Begin("Inspector test");
        ImGui::Button("Count");
        ImGui::End();
        windows.fetch_add(1);
    };
    std::atomic<bool> stop{false};
    uint64_t presentId = 0;
    std::thread graphics([&] {
        while (!stop.load()) {
            app.state->inspect();
            Lumo::PresentRequest& request = app.presentQueue->writeRequest();
            request.vi = Lumo::VI{};
            request.presentId = ++presentId;
            request.workloadId = 0;
            app.presentQueue->advanceCursor();
        }
    });
    SDL_Event f1 = {};
    f1.type = SDL_KEYDOWN;
    f1.key.keysym.scancode = SDL_SCANCODE_F1;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(app.windowEvent(&f1));
        if (i == 0) {
            // On a loaded machine the graphics thread may not run at all between quick presses: let
            // it draw the opened inspector once, so that the count below checks something.
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (windows.load() == 0 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::this_thread::yield();
    }
    stop.store(true);
    graphics.join();
    app.presentQueue->waitForPresentId(presentId);
    EXPECT_EQ(app.presentQueue->inspector, nullptr) << "an even number of presses closes it";
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_GT(windows.load(), 0);
    app.end();
    EXPECT_EQ(rendererThreads(), 0);
}

TEST_F(ApplicationTest, SwitchFlipsFromTheEventThreadAreNotLost) {
    Fixture fixture;
    Lumo::Application& app = *fixture.app;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.setup(), Lumo::SetupResult::Success);
    testing::internal::GetCapturedStdout();
    // Two threads flip the texture switch 10,000 times each: an even count leaves it as it was.
    const bool before = app.textureCache->textureMap.replacementsEnabled;
    auto flip = [&] {
        for (int i = 0; i < 10000; ++i)
            app.processDebugCommand(3);
    };
    std::thread a(flip), b(flip);
    a.join();
    b.join();
    EXPECT_EQ(app.textureCache->textureMap.replacementsEnabled, before);
    app.end();
}

TEST_F(ApplicationTest, GraphicsTasksRaiseTheirInterruptsInOrder) {
    Fixture fixture;
    Lumo::Application& app = *fixture.app;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.setup(), Lumo::SetupResult::Success);
    testing::internal::GetCapturedStdout();
    uint8_t* rdram = fixture.cells.rdram.data();
    uint32_t& mi = fixture.cells.registers[0];

    // A display list: run at rdram + start, then the signal-processor interrupt.
    const uint64_t lists = app.state->displayListCounter;
    app.processDisplayLists(rdram, 0x100, 0, true);
    EXPECT_EQ(app.state->displayListCounter, lists + 1);
    EXPECT_EQ(app.state->displayListAddress, 0x100u);
    EXPECT_EQ(interruptsSeen, std::vector<uint32_t>{0x01});

    // Raw commands, bounded and unbounded: nothing raised.
    mi = 0;
    interruptsSeen.clear();
    app.processDisplayLists(rdram, 0x200, 0x280, false);
    EXPECT_EQ(app.state->displayListAddress, 0x200u);
    app.processDisplayLists(rdram, 0x208, 0, false);
    EXPECT_EQ(app.state->displayListAddress, 0x208u);
    EXPECT_EQ(app.state->displayListCounter, lists + 3);
    EXPECT_TRUE(interruptsSeen.empty());

    // Suspended: nothing runs; display processor, then signal processor.
    app.state->debugger.paused = true;
    app.processDisplayLists(rdram, 0x100, 0, true);
    EXPECT_EQ(app.state->displayListCounter, lists + 3);
    EXPECT_EQ(interruptsSeen, (std::vector<uint32_t>{0x20, 0x21}));
    mi = 0;
    interruptsSeen.clear();
    app.processDisplayLists(rdram, 0x200, 0, false);
    EXPECT_EQ(interruptsSeen, std::vector<uint32_t>{0x20});
    EXPECT_EQ(app.state->displayListCounter, lists + 3);
    app.end();
}

TEST_F(ApplicationTest, ConfigurationUpdatesArePublishedUnderTheSharedMutex) {
    Fixture fixture;
    Lumo::Application& app = *fixture.app;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.setup(), Lumo::SetupResult::Success);
    testing::internal::GetCapturedStdout();
    Lumo::SharedResources& shared = *app.sharedResources;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.userConfigChanged = false;
        shared.userConfigApplied = true;
    }
    app.userConfig.resolutionMultiplier = 3.0;
    app.updateUserConfig(true);
    app.emulatorConfig.framebufferRenderToRAM = false;
    app.updateEmulatorConfig();
    app.enhancementConfig.presentationMode = Lumo::EnhancementConfiguration::PresentEarly;
    app.updateEnhancementConfig();
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        EXPECT_EQ(shared.userConfig, app.userConfig);
        EXPECT_TRUE(shared.userConfigChanged);
        EXPECT_TRUE(shared.userConfigNeedsRebuild);
        EXPECT_FALSE(shared.userConfigApplied);
        EXPECT_EQ(shared.emulatorConfig, app.emulatorConfig);
        EXPECT_EQ(shared.enhancementConfig.presentationMode, 2);
    }
    app.end();
}

TEST_F(ApplicationTest, DefaultsOfTheConfigurationsAndTheFrameState) {
    Fixture fixture;
    const Lumo::Application& app = *fixture.app;
    const Lumo::EmulatorConfiguration emulator = app.emulatorConfig;
    EXPECT_TRUE(emulator.ditherPostBlendNoise);
    EXPECT_FALSE(emulator.ditherPostBlendNoiseNegative);
    EXPECT_TRUE(emulator.framebufferRenderToRAM);
    EXPECT_TRUE(emulator.framebufferCopyWithGPU);
    const Lumo::EnhancementConfiguration enhancement = app.enhancementConfig;
    EXPECT_TRUE(enhancement.framebufferReinterpretationFixULS);
    EXPECT_EQ(enhancement.presentationMode, 1);
    EXPECT_TRUE(enhancement.removeBlackBorders);
    EXPECT_TRUE(enhancement.rectFixLRWithScissor);
    EXPECT_FALSE(enhancement.f3dexForceBranch);
    EXPECT_TRUE(enhancement.s2dexFixBilerpMismatch);
    EXPECT_TRUE(enhancement.s2dexFramebufferFastPath);
    EXPECT_FALSE(enhancement.texturesScaleLOD);
    EXPECT_EQ(app.userPaths.directory, std::filesystem::path());
    EXPECT_EQ(app.userPaths.configuration, std::filesystem::path());

    // The frame state as construction leaves it.
    HostCells cells;
    Lumo::State state(cells.rdram.data(), &cells.readable, &cells.registers[0], nullptr);
    EXPECT_EQ(state.changedAttributes, 0x0FFFFFFFu);
    EXPECT_EQ(state.drawStatus.minIndex, 0xFFFF);
    EXPECT_EQ(state.drawStatus.geometryOrigin, 2048);
    EXPECT_TRUE(state.framebuffersWrittenToRAM);
    EXPECT_EQ(state.extended.screenVector.x, 8092.0f);
    EXPECT_EQ(state.extended.refreshRateOverride, 0xFFFF);
    EXPECT_EQ(state.extended.renderToRAMOverride, -1);
    EXPECT_EQ(state.extended.ditherNoiseStrength, 1.0f);
    EXPECT_FALSE(state.extended.directAddressing);
    EXPECT_EQ(state.lightIntensity, 1.5f);
    EXPECT_EQ(state.lightDistance, 25000.0f);
    EXPECT_EQ(state.rsp->geometryModeStack[0], 0x800000u);               // the signal processor was reset
    EXPECT_EQ(state.rdp->scissor[0], Lumo::FixedRect(0, 0, 8192, 8192)); // the display processor was reset
    EXPECT_EQ(state.fromRDRAM(0x40), cells.rdram.data() + 0x40);
    // Reset keeps the key and convert values (the first draw refreshes them) and clears the rest.
    state.drawStatus.keyCenter[1] = 0.5f;
    state.drawStatus.convertK[5] = 7;
    state.drawStatus.triangleCount = 9;
    state.changedAttributes = 0;
    state.framebuffersWrittenToRAM = false;
    state.rsp->modelViewCount = 5;
    state.rsp->geometryModeStack[0] = 0;
    state.reset();
    EXPECT_EQ(state.drawStatus.keyCenter[1], 0.5f);
    EXPECT_EQ(state.drawStatus.convertK[5], 7);
    EXPECT_EQ(state.drawStatus.triangleCount, 0u);
    EXPECT_EQ(state.changedAttributes, 0x0FFFFFFFu);
    EXPECT_TRUE(state.framebuffersWrittenToRAM);
    EXPECT_EQ(state.rsp->modelViewCount, 1);
    EXPECT_EQ(state.rsp->geometryModeStack[0], 0x800000u);
}

TEST_F(ApplicationTest, EndPutsBackTheEventFilterTheWindowReplaced) {
    Fixture fixture;
    Lumo::Application& app = *fixture.app;
    installedFilter = &hostFilter;
    installedUserdata = &fixture;
    app.userConfig.developerMode = true;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.setup(), Lumo::SetupResult::Success);
    testing::internal::GetCapturedStdout();
    app.appWindow->sdlCheckFilterInstallation();
    EXPECT_EQ(installedFilter, &Lumo::ApplicationWindow::sdlEventFilter);
    app.end();
    EXPECT_EQ(installedFilter, &hostFilter);
    EXPECT_EQ(installedUserdata, &fixture);
}

TEST_F(ApplicationTest, ConfigurationFileIsLoadedAndAFileThatDoesNotParseIsKept) {
    TempDir dir;
    const std::filesystem::path userDirectory = dir / "nested" / ".lumo";
    const std::filesystem::path file = userDirectory / "lumo.json";
    {
        // No file: set-up writes what the host set, through the crash-safe writer.
        Fixture fixture(InterfaceKind::Recording, userDirectory, true);
        fixture.app->userConfig.developerMode = true;
        testing::internal::CaptureStdout();
        ASSERT_EQ(fixture.app->setup(), Lumo::SetupResult::Success);
        testing::internal::GetCapturedStdout();
        fixture.app->end();
        ASSERT_TRUE(std::filesystem::exists(file));
        EXPECT_NE(read_file(file).find("\"developerMode\": true"), std::string::npos);
        for (const auto& entry : std::filesystem::directory_iterator(userDirectory)) {
            EXPECT_EQ(entry.path().filename().string().find(".temp."), std::string::npos) << entry.path();
        }
    }
    {
        // The file is read at set-up.
        Fixture fixture(InterfaceKind::Recording, userDirectory, true);
        EXPECT_TRUE(fixture.app->loadConfiguration());
        EXPECT_TRUE(fixture.app->userConfig.developerMode);
    }
    {
        // A hand edit with a typo: loading fails, the file stays as the user left it.
        const std::string edited = "{\"configuration\": {\"developerMode\": tru}}\n";
        write_file(file, edited);
        Fixture fixture(InterfaceKind::Recording, userDirectory, true);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ASSERT_EQ(fixture.app->setup(), Lumo::SetupResult::Success);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        fixture.app->end();
        EXPECT_EQ(read_file(file), edited);
    }
    {
        // The file turned off (as the runtime does): neither read nor written.
        std::filesystem::remove(file);
        Fixture fixture(InterfaceKind::Recording, userDirectory, false);
        EXPECT_FALSE(fixture.app->loadConfiguration());
        EXPECT_FALSE(fixture.app->saveConfiguration());
        EXPECT_FALSE(std::filesystem::exists(file));
    }
}

TEST_F(ApplicationTest, WorkloadRingHoldsAtMostThreeAndReleasesWaitersOnStop) {
    auto queue = std::make_unique<Lumo::WorkloadQueue>();
    // Before the first release two workloads are handed over and a third is filled: its
    // hand-over waits for the thread.
    for (uint64_t id = 1; id <= 2; ++id) {
        queue->writeWorkload().workloadId = id;
        queue->advanceCursor();
    }
    EXPECT_EQ(queue->writeCursor(), 2u);
    EXPECT_EQ(queue->lastWorkloadIndex(), 1u);
    std::atomic<bool> thirdHandedOver{false};
    std::thread producer([&] {
        queue->writeWorkload().workloadId = 3;
        queue->advanceCursor();
        thirdHandedOver = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(thirdHandedOver.load());
    // The thread starts: it marks the workloads processed and frees their slots.
    Lumo::WorkloadQueue::Handles handles;
    queue->setup(handles);
    producer.join();
    EXPECT_TRUE(thirdHandedOver.load());
    EXPECT_TRUE(queue->waitForWorkloadId(3));
    EXPECT_TRUE(lumo_test::waitForThreads("Lumo Workload", 1));

    // A waiter for an id that never comes is released when the queue goes.
    std::atomic<bool> waiterDone{false};
    Lumo::WorkloadQueue* raw = queue.get();
    std::thread waiter([&waiterDone, raw] {
        EXPECT_FALSE(raw->waitForWorkloadId(100));
        waiterDone = true;
    });
    while (raw->waitingThreads() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    queue.reset();
    waiter.join();
    EXPECT_TRUE(waiterDone);
    EXPECT_EQ(lumo_test::countThreads("Lumo Workload"), 0);
}

} // namespace

TEST_F(ApplicationTest, UpdateScreenHandsAMaskedSnapshotToTheFrameState) {
    Fixture fixture;
    Lumo::Application& app = *fixture.app;
    app.userConfig.developerMode = true;
    installedFilter = &hostFilter;
    installedUserdata = &fixture;
    testing::internal::CaptureStdout();
    ASSERT_EQ(app.setup(), Lumo::SetupResult::Success);
    testing::internal::GetCapturedStdout();
    // Registers with bits above their fields: origin 24 bits, width 12, the three line fields 10.
    const uint32_t values[14] = {0x12345602, 0xAB100280, 0xFFFFF140, 0xFFFFFC01, 0xFFFFFC02,
                                 0x11,       0xFFFFFC03, 0x22,       0x33,       0x006C02EC,
                                 0x002501FF, 0x44,       0x200,      0x400};
    uint32_t** cells = &app.core.VI_STATUS_REG;
    for (int i = 0; i < 14; ++i)
        *cells[i] = values[i];
    const uint32_t timerIndex = app.screenUpdateTimer.getIndex();
    app.updateScreen();
    // The window's filter is in place from the first update on (developer mode asks for it).
    EXPECT_EQ(installedFilter, &Lumo::ApplicationWindow::sdlEventFilter);
    EXPECT_NE(app.screenUpdateTimer.getIndex(), timerIndex);
    const Lumo::VI& vi = app.state->lastScreenVI;
    EXPECT_EQ(vi.status, 0x12345602u);
    EXPECT_EQ(vi.origin, 0x100280u);
    EXPECT_EQ(vi.width, 0x140u);
    EXPECT_EQ(vi.intr, 0x001u);
    EXPECT_EQ(vi.current, 0x002u);
    EXPECT_EQ(vi.burst, 0x11u);
    EXPECT_EQ(vi.vSync, 0x003u);
    EXPECT_EQ(vi.hSync, 0x22u);
    EXPECT_EQ(vi.hStart, 0x006C02ECu);
    EXPECT_EQ(vi.yScale, 0x400u);
    // Not forced: a request went out because the VI changed, a second identical tick sends none.
    EXPECT_EQ(app.state->screenUpdateRequests, 1u);
    app.updateScreen();
    EXPECT_EQ(app.state->screenUpdateRequests, 1u);
    app.end();
}
