// The renderer application on the machine's Vulkan device (lavapipe here) in a window of its own
// under the test display, with the validation layer on: set-up with the device's own
// capabilities, present requests through the ring with a slowed present and a producer held by
// the full ring, and teardown with every renderer thread joined. A watchdog ends a hang.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/present_queue.h"
#include "Lumo/shared_resources.h"
#include "Lumo/state.h"
#include "Lumo/texture_cache.h"
#include "thread_watch.h"
#include "vulkan_test_support.h"

namespace {

using lumo_test::countThreads;

struct HostCells {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(1 << 20);
    std::atomic<uint64_t> readable{1 << 20};
    uint32_t registers[23] = {};
};

void noInterrupts() {}

Lumo::Application::Core makeCore(HostCells& cells) {
    Lumo::Application::Core core;
    core.rdram = cells.rdram.data();
    core.rdramReadableSize = &cells.readable;
    uint32_t** registers = &core.MI_INTR_REG;
    for (int i = 0; i < 23; ++i)
        registers[i] = &cells.registers[i];
    core.checkInterrupts = &noInterrupts;
    return core;
}

int rendererThreads() {
    int count = 0;
    for (const char* name : {"Lumo Present", "Lumo Workload", "Lumo Buffer"})
        count += countThreads(name);
    return count;
}

std::atomic<uint32_t> framesDrawn{0};
std::atomic<uint32_t> drawDelayMs{0};
std::atomic<int> deinitCalls{0};

void countingDraw(varnel::RenderCommandList* list, varnel::RenderFramebuffer* framebuffer) {
    EXPECT_NE(list, nullptr);
    EXPECT_NE(framebuffer, nullptr);
    const varnel::RenderRect rect{10, 10, 20, 20};
    list->clearColor(0, varnel::RenderColor{0.0f, 1.0f, 0.0f, 1.0f}, &rect, 1);
    framesDrawn.fetch_add(1);
    if (const uint32_t ms = drawDelayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void countingDeinit() {
    deinitCalls.fetch_add(1);
}

class ApplicationDeviceTest : public varnel::test::ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        // The application opens a window of its own: without a display there is nothing to test.
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            GTEST_SKIP() << "no display: " << SDL_GetError();
        }
        videoStarted = true;
        // A video driver may start without a display that can hold a Vulkan window.
        SDL_Window* probe = SDL_CreateWindow("probe", 0, 0, 64, 64, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
        if (probe == nullptr) {
            GTEST_SKIP() << "no Vulkan window: " << SDL_GetError();
        }
        SDL_DestroyWindow(probe);
        framesDrawn = 0;
        drawDelayMs = 0;
        deinitCalls = 0;
        Lumo::setRenderHooks(nullptr, &countingDraw, &countingDeinit);
        Lumo::ApplicationConfiguration configuration;
        configuration.detectUserDirectory = false;
        configuration.useConfigurationFile = false;
        app = std::make_unique<Lumo::Application>(makeCore(cells), configuration);
        app->userConfig.displayBuffering = 1;
    }
    void TearDown() override {
        app.reset();
        Lumo::setRenderHooks(nullptr, nullptr, nullptr);
        if (videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        ValidatedVulkanTest::TearDown();
    }

    void setUp() {
        testing::internal::CaptureStdout();
        const Lumo::SetupResult result = app->setup();
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(result, Lumo::SetupResult::Success) << out; // the reason is printed there
        const varnel::RenderDeviceDescription& description = app->device->getDescription();
        char expected[512];
        snprintf(expected, sizeof(expected), "Device Name: %s\nDevice Vendor: 0x%X\nDriver Version: 0x%lx\n",
                 description.name.c_str(), description.vendorId, (unsigned long)description.driverVersion);
        EXPECT_NE(out.find(expected), std::string::npos) << out;
    }

    // The frame state's producer calls: fill the request at the write cursor, advance.
    uint64_t post() {
        Lumo::PresentRequest& request = app->presentQueue->writeRequest();
        request.vi = Lumo::VI{};
        request.presentId = ++presentId;
        request.workloadId = 0;
        app->presentQueue->advanceCursor();
        return presentId;
    }

    bool videoStarted = false;
    lumo_test::Watchdog watchdog{"application device test"};
    HostCells cells;
    std::unique_ptr<Lumo::Application> app;
    uint64_t presentId = 0;
};

TEST_F(ApplicationDeviceTest, SetupFollowsTheDeviceAndEndJoinsEveryThread) {
    app->userConfig.antialiasing = Lumo::UserConfiguration::Antialiasing::MSAA2X;
    ASSERT_NO_FATAL_FAILURE(setUp());
    const varnel::RenderDeviceCapabilities& capabilities = app->device->getCapabilities();
    EXPECT_NE(app->appWindow->window, nullptr); // its own window
    EXPECT_EQ(app->swapChain->getTextureCount(), 3u);
    EXPECT_EQ(app->highColor, capabilities.preferHDR);
    const uint32_t colorMask = app->device->getSampleCountsSupported(
        app->highColor ? varnel::RenderFormat_R16G16B16A16_UNORM : varnel::RenderFormat_R8G8B8A8_UNORM);
    const uint32_t depthMask = app->device->getSampleCountsSupported(varnel::RenderFormat_D32_FLOAT);
    if ((colorMask & depthMask & 2) == 0) {
        EXPECT_EQ(app->userConfig.antialiasing, Lumo::UserConfiguration::Antialiasing::None);
    }
    EXPECT_EQ(app->textureCache->texturePoolLimit(),
              Lumo::texturePoolLimit(app->device->getDescription().dedicatedVideoMemory));
    // The application's six uploaders, and the workload queue's renderer and four interpolators' own.
    EXPECT_TRUE(lumo_test::waitForThreads("Lumo Buffer", 11));
    EXPECT_TRUE(lumo_test::waitForThreads("Lumo Workload", 1));
    EXPECT_TRUE(lumo_test::waitForThreads("Lumo Present", 1));
    {
        std::lock_guard<std::mutex> lock(app->sharedResources->mutex);
        EXPECT_EQ(app->sharedResources->swapChainWidth, app->swapChain->getWidth());
        EXPECT_EQ(app->sharedResources->swapChainHeight, app->swapChain->getHeight());
    }

    for (int i = 0; i < 5; ++i)
        post();
    app->presentQueue->waitForPresentId(presentId);
    EXPECT_EQ(app->presentQueue->presentedId(), presentId);
    EXPECT_GE(framesDrawn.load(), 1u);

    app->end();
    EXPECT_EQ(rendererThreads(), 0);
    EXPECT_EQ(deinitCalls.load(), 1);
}

TEST_F(ApplicationDeviceTest, TheOpenInspectorIsDrawnIntoEveryPresentAndClosesWithF1) {
    app->userConfig.developerMode = true;
    ASSERT_NO_FATAL_FAILURE(setUp());
    SDL_Event f1 = {};
    f1.type = SDL_KEYDOWN;
    f1.key.keysym.scancode = SDL_SCANCODE_F1;
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(app->windowEvent(&f1));
        ASSERT_NE(app->presentQueue->inspector, nullptr);
        EXPECT_TRUE(app->presentQueue->inspector->drawsWithVulkan());
        app->state->inspectorWindows = [](Lumo::State&) {
            ImGui::GetIO().IniFilename = nullptr; // no settings file from this test
            ImGui::Begin("Inspector test");
            ImGui::Button("Count");
            ImGui::End();
        };
        for (int i = 0; i < 3; ++i) {
            app->state->inspect();
            post();
        }
        app->presentQueue->waitForPresentId(presentId);
        EXPECT_EQ(app->presentQueue->presentedId(), presentId);
        ASSERT_TRUE(app->windowEvent(&f1));
        EXPECT_EQ(app->presentQueue->inspector, nullptr);
        post();
        app->presentQueue->waitForPresentId(presentId);
    }
    app->end();
    EXPECT_EQ(rendererThreads(), 0);
}

TEST_F(ApplicationDeviceTest, F1TwoHundredTimesWhileThePresentThreadDraws) {
    // Under the validation layer: every inspector's render pass, pool, pipeline and font texture
    // is gone again when the device goes (the layer reports objects left at its destruction).
    app->userConfig.developerMode = true;
    ASSERT_NO_FATAL_FAILURE(setUp());
    app->state->inspectorWindows = [](Lumo::State&) {
        ImGui::GetIO().IniFilename = nullptr; // no settings file from this test
        ImGui::Begin("Inspector test");
        ImGui::Button("Count");
        ImGui::End();
    };
    std::atomic<bool> stop{false};
    std::thread graphics([&] {
        while (!stop.load()) {
            app->state->inspect();
            post();
            app->presentQueue->waitForPresentId(presentId);
        }
    });
    SDL_Event f1 = {};
    f1.type = SDL_KEYDOWN;
    f1.key.keysym.scancode = SDL_SCANCODE_F1;
    uint32_t drawnBefore = framesDrawn.load();
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(app->windowEvent(&f1));
        if (i % 20 == 0) {
            // Now and then let a present draw the open inspector.
            const uint32_t seen = framesDrawn.load();
            while (framesDrawn.load() < seen + 2)
                std::this_thread::yield();
        }
    }
    stop.store(true);
    graphics.join();
    EXPECT_GT(framesDrawn.load(), drawnBefore);
    EXPECT_EQ(app->presentQueue->inspector, nullptr);
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    app->end();
    EXPECT_EQ(rendererThreads(), 0);
}

TEST_F(ApplicationDeviceTest, ASlowPresentHoldsTheProducerAndSkipsButPublishesEveryId) {
    ASSERT_NO_FATAL_FAILURE(setUp());
    // Each drawn frame takes 30 ms: the producer outruns it and waits on the full ring.
    drawDelayMs = 30;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i)
        post();
    app->presentQueue->waitForPresentId(presentId);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(app->presentQueue->presentedId(), presentId);
    // Older requests were skipped: fewer frames drawn than requests, at least one drawn.
    EXPECT_GE(framesDrawn.load(), 1u);
    EXPECT_LT(framesDrawn.load(), 40u);
    // The producer was held: 40 requests could not all be queued before the first frames were drawn.
    EXPECT_GE(elapsed, std::chrono::milliseconds(30));
    app->end();
    EXPECT_EQ(rendererThreads(), 0);
}

TEST_F(ApplicationDeviceTest, DeletingWithoutEndReleasesEverything) {
    ASSERT_NO_FATAL_FAILURE(setUp());
    drawDelayMs = 10;
    for (int i = 0; i < 6; ++i)
        post();
    app.reset();
    EXPECT_EQ(rendererThreads(), 0);
    EXPECT_EQ(deinitCalls.load(), 1);
}

} // namespace
