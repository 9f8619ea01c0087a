// The whole frame path under ThreadSanitizer, for a bounded time (TAVRIN_SOAK_SECONDS, default 10):
// the renderer application on the machine's Vulkan device in a window of its own; a graphics
// thread standing in for the game's, which 60 times a second runs a display list through full
// syncs into one of two colour images and points the video interface at the one it just drew; the
// workload and present threads rendering and presenting it with a UI pass drawn over every frame;
// and in the middle a resize of the window, a multisampling change and a resolution change. Then
// an orderly end. Built only in a ThreadSanitizer tree: what it checks is what the sanitizer reports
// (races, lock-order inversions, use after free); the test itself checks that frames kept coming
// and that every renderer thread is gone at the end.
#include <gtest/gtest.h>

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/application.h"
#include "Lumo/gbi.h"
#include "Lumo/interpreter.h"
#include "Lumo/present_queue.h"
#include "Lumo/rsp.h"
#include "Lumo/shared_resources.h"
#include "Lumo/state.h"
#include "dl_builder.h"
#include "thread_watch.h"

namespace {

namespace gbi = lumo_test::gbi;
using Clock = std::chrono::steady_clock;

constexpr uint32_t ListAddresses[2] = {0x010000, 0x012000};
constexpr uint32_t Images[2] = {0x200000, 0x280000};
constexpr uint32_t DepthImage = 0x300000;

struct HostCells {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(8 << 20);
    std::atomic<uint64_t> readable{8 << 20};
    uint8_t header[64] = {};
    uint8_t dmem[4096] = {};
    uint8_t imem[4096] = {};
    uint32_t registers[23] = {};
};

void noInterrupts() {}

uint32_t fill16(uint8_t r, uint8_t g, uint8_t b) {
    const uint32_t c = uint32_t((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | 1);
    return c << 16 | c;
}

// One frame into `image`: a fill-mode clear, two one-cycle rectangles drawn with the primitive
// colour and depth (raster shaders and the ubershader), and the full sync that hands it over.
void placeList(uint8_t* rdram, uint32_t address, uint32_t image) {
    gbi::ListBuilder list;
    list << gbi::rdp::setColorImage(0, 2, 320, image) << gbi::rdp::setDepthImage(DepthImage)
         << gbi::rdp::setScissor(0, 0, 0, 320 * 4, 240 * 4) << gbi::rdp::setOtherMode(0x00300000, 0)
         << gbi::rdp::setFillColor(fill16(0x20, 0x40, 0x60)) << gbi::rdp::fillRect(0, 0, 319 * 4, 239 * 4)
         << gbi::rdp::pipeSync() << gbi::rdp::setCombine(0xFCFFFFFFFFFE793Cull)
         << gbi::rdp::setPrimColor(0, 0, image == Images[0] ? 0xFF8000FF : 0x00C040FF)
         << gbi::rdp::setPrimDepth(0x4000, 0) << gbi::rdp::setOtherMode(0x00000000, 0x00000034)
         << gbi::rdp::fillRect(40 * 4, 40 * 4, 160 * 4, 120 * 4) << gbi::rdp::pipeSync()
         << gbi::rdp::setOtherMode(0x00000000, 0x00000000)
         << gbi::rdp::fillRect(120 * 4, 90 * 4, 240 * 4, 180 * 4) << gbi::rdp::fullSync()
         << gbi::f3dex2::endDisplayList();
    list.place(rdram, address);
}

void showImage(const Lumo::Application::Core& core, uint32_t image) {
    *core.VI_STATUS_REG = 0x2;
    *core.VI_ORIGIN_REG = image + 640;
    *core.VI_WIDTH_REG = 320;
    *core.VI_H_START_REG = 0x006C02EC;
    *core.VI_V_START_REG = 0x002501FF;
    *core.VI_X_SCALE_REG = 0x200;
    *core.VI_Y_SCALE_REG = 0x400;
}

// The UI's pass over every presented frame: a panel and a highlight, as the menus draw.
std::atomic<uint64_t> uiFrames{0};
void uiDraw(varnel::RenderCommandList* list, varnel::RenderFramebuffer* framebuffer) {
    if (framebuffer == nullptr) return;
    const varnel::RenderRect panel{16, 16, 200, 96};
    list->clearColor(0, varnel::RenderColor{0.1f, 0.1f, 0.1f, 1.0f}, &panel, 1);
    const uint64_t n = uiFrames.fetch_add(1);
    const varnel::RenderRect highlight{int32_t(20 + n % 100), 20, int32_t(60 + n % 100), 40};
    list->clearColor(0, varnel::RenderColor{1.0f, 1.0f, 1.0f, 1.0f}, &highlight, 1);
}

int rendererThreads() {
    int count = 0;
    for (const char* name : {"Lumo Present", "Lumo Workload", "Lumo Idle", "Lumo Buffer", "Lumo Shader"})
        count += lumo_test::countThreads(name);
    return count;
}

double soakSeconds() {
    const char* value = std::getenv("TAVRIN_SOAK_SECONDS");
    const double seconds = value != nullptr ? std::atof(value) : 10.0;
    return seconds > 0.0 ? seconds : 10.0;
}

TEST(LumoFramePathSoak, DisplayListsWorkloadAndPresentThreadsWithChangesInTheMiddle) {
    const double seconds = soakSeconds();
    lumo_test::Watchdog watchdog{"frame path soak",
                                 std::chrono::seconds(int64_t(seconds) + 120)}; // set-up and end included
    HostCells cells;
    Lumo::Application::Core core;
    core.header = cells.header;
    core.rdram = cells.rdram.data();
    core.dmem = cells.dmem;
    core.imem = cells.imem;
    uint32_t** registers = &core.MI_INTR_REG;
    for (int i = 0; i < 23; ++i)
        registers[i] = &cells.registers[i];
    core.checkInterrupts = &noInterrupts;
    core.rdramReadableSize = &cells.readable;
    for (int i = 0; i < 2; ++i)
        placeList(cells.rdram.data(), ListAddresses[i], Images[i]);
    showImage(core, Images[0]);

    Lumo::setRenderHooks(nullptr, &uiDraw, nullptr);
    Lumo::ApplicationConfiguration configuration;
    configuration.detectUserDirectory = false;
    configuration.useConfigurationFile = false;
    auto app = std::make_unique<Lumo::Application>(core, configuration);
    app->userConfig.displayBuffering = 1;
    app->userConfig.refreshRate = Lumo::UserConfiguration::RefreshRate::Manual;
    app->userConfig.refreshRateTarget = 120; // interpolated frames: the present thread's batches
    testing::internal::CaptureStdout();
    ASSERT_EQ(app->setup(), Lumo::SetupResult::Success);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(app->appWindow->window, nullptr);
    {
        Lumo::Interpreter& interpreter = *app->interpreter;
        app->state->rsp->reset();
        // Any pair: the family is named, not identified.
        interpreter.loadUCodeGBI(0x1000, 0x2000, true,
                                 Lumo::GBIManager::descriptorFor(Lumo::GBIUCode::F3DEX2));
        ASSERT_NE(interpreter.currentGBI, nullptr);
    }

    // The graphics thread: 60 display lists a second, the VI showing the image just drawn; the
    // multisampling change at a third of the time and the resolution change at two thirds run on
    // it, as the game's graphics thread applies configuration updates.
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> lists{0};
    const auto start = Clock::now();
    const auto at = [&](double fraction) {
        return start +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds * fraction));
    };
    std::atomic<bool> multisamplingChanged{false}, resolutionChanged{false};
    std::thread graphics([&] {
        const auto period = std::chrono::nanoseconds(1000000000 / 60);
        for (uint64_t frame = 0; !stop.load(); ++frame) {
            const uint32_t which = uint32_t(frame & 1);
            app->processDisplayLists(cells.rdram.data(), ListAddresses[which], 0, true);
            showImage(core, Images[which]);
            app->updateScreen();
            lists.fetch_add(1);
            const auto now = Clock::now();
            if (!multisamplingChanged && now >= at(1.0 / 3.0)) {
                app->userConfig.antialiasing = Lumo::UserConfiguration::Antialiasing::MSAA2X;
                app->updateMultisampling();
                app->updateUserConfig(true);
                multisamplingChanged = true;
            }
            if (!resolutionChanged && now >= at(2.0 / 3.0)) {
                app->userConfig.resolution = Lumo::UserConfiguration::Resolution::Manual;
                app->userConfig.resolutionMultiplier = 3.0;
                app->updateUserConfig(true);
                resolutionChanged = true;
            }
            std::this_thread::sleep_until(start + period * (frame + 1));
        }
    });

    // This thread owns the window: it pumps events and resizes the window in the middle.
    bool resized = false;
    while (Clock::now() < at(1.0)) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        if (!resized && Clock::now() >= at(0.5)) {
            SDL_SetWindowSize(app->appWindow->window, 960, 540);
            resized = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    graphics.join();

    const uint64_t presented = app->presentQueue->framesDrawn();
    // Under the sanitizer and a software device the lists come far slower than 60 a second; what
    // counts is that both images were shown and both changes happened while frames went on.
    EXPECT_GE(lists.load(), 4u);
    EXPECT_TRUE(multisamplingChanged.load());
    EXPECT_TRUE(resolutionChanged.load());
    EXPECT_GT(presented, 0u);
    EXPECT_GT(uiFrames.load(), 0u);
    app->end();
    EXPECT_EQ(rendererThreads(), 0);
    app.reset();
    Lumo::setRenderHooks(nullptr, nullptr, nullptr);
}

} // namespace
