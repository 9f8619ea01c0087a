// The inspector back end without a window: its contexts, the settings file that outlives them
// and is read again by a fresh inspector, the frame mutex, draw before any frame, the Vulkan
// result report, events without a window, and the layout recorder fed by the frames.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Lumo/gizmo.h"
#include "Lumo/inspector.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/plot.h"
#include "test_dir.hpp"

namespace {

using Lumo::Inspector;

// Drives the inspector mostly with a null device, swap chain and window, so contexts, settings,
// the frame mutex, event answers and the layout recorder can be checked without a display. Frames
// go in the order newFrame, ImGui calls, endFrame, because ImGui accepts windows only between the
// two. The ImGui context and the settings path are shared by the process, so a test keeps one
// inspector alive at a time and uses inner braces to end its life where the state afterwards
// matters. Tests that build frames without looking at settings clear IniFilename, so closing
// writes no file.
TEST(InspectorBackend, ContextsLiveExactlyAsLongAsTheInspector) {
    {
        Inspector inspector(nullptr, nullptr, 0, nullptr);
        EXPECT_NE(ImGui::GetCurrentContext(), nullptr);
        EXPECT_NE(Lumo::Plot::currentContext(), nullptr);
        EXPECT_NE(Lumo::Gizmo::currentContext(), nullptr);
        EXPECT_TRUE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange);
        EXPECT_FALSE(ImGui::GetIO().ConfigFlags & ImGuiConfigFlags_NavEnableKeyboard);
        ImGui::GetIO().IniFilename = nullptr; // no settings file from this test
        // Inert without a window and a renderer back end, but frames are built.
        inspector.draw(nullptr); // before any frame: nothing
        for (int i = 0; i < 3; ++i) {
            inspector.newFrame();
            ImGui::Begin("Inspector test");
            ImGui::Button("Count");
            ImGui::End();
            inspector.endFrame();
        }
        // ImGui gives null here until a frame has been rendered, so a non-null result shows that
        // endFrame rendered one.
        EXPECT_NE(ImGui::GetDrawData(), nullptr);
        inspector.draw(nullptr);
    }
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
    EXPECT_EQ(Lumo::Plot::currentContext(), nullptr);
    EXPECT_EQ(Lumo::Gizmo::currentContext(), nullptr);
}

// ImGui saves window settings when its context is destroyed and loads them at a context's first
// frame, so the position can reach the second inspector through the file alone.
TEST(InspectorBackend, SettingsFileOutlivesContextsAndIsReadByAFreshInspector) {
    TempDir dir;
    const std::filesystem::path ini = dir.path() / "lumo-imgui.ini";
    {
        Inspector inspector(nullptr, nullptr, 0, nullptr);
        // This holds while no path has been set in the process: setIniPath is static and later
        // inspectors take its path too.
        EXPECT_STREQ(ImGui::GetIO().IniFilename, "imgui.ini") << "the default without a settings path";
        Inspector::setIniPath(ini);
        // ImGui stores this pointer without copying the text, so the string behind it has to stay
        // alive until the context has written its settings.
        EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), ini.string());
        inspector.newFrame();
        ImGui::SetNextWindowPos(ImVec2(123, 45), ImGuiCond_Always);
        ImGui::Begin("Inspector test");
        ImGui::End();
        inspector.endFrame();
    } // closing writes the settings
    ASSERT_TRUE(std::filesystem::exists(ini));
    {
        // A fresh context takes the path set before it.
        Inspector inspector(nullptr, nullptr, 0, nullptr);
        EXPECT_EQ(std::string(ImGui::GetIO().IniFilename), ini.string());
        inspector.newFrame();
        // No position is requested this time. The title must match the first window's, since saved
        // settings are found by window name.
        ImGui::Begin("Inspector test");
        const ImVec2 pos = ImGui::GetWindowPos();
        ImGui::End();
        inspector.endFrame();
        EXPECT_EQ(pos.x, 123.0f);
        EXPECT_EQ(pos.y, 45.0f);
    }
}

TEST(InspectorBackend, TheFrameHoldsTheMutexUntilItEnds) {
    Inspector inspector(nullptr, nullptr, 0, nullptr);
    ImGui::GetIO().IniFilename = nullptr;
    inspector.newFrame();
    // The lock is tried from another thread: on the thread that holds it, try_lock is undefined
    // for std::mutex and succeeds for a recursive one, so neither would prove anything.
    auto tryLock = [&] {
        return std::async(std::launch::async,
                          [&] {
                              const bool locked = inspector.frameMutex().try_lock();
                              if (locked) inspector.frameMutex().unlock();
                              return locked;
                          })
            .get();
    };
    EXPECT_FALSE(tryLock());
    inspector.endFrame();
    EXPECT_TRUE(tryLock());
}

TEST(InspectorBackend, VulkanResultsReportOnlyFailures) {
    struct Row {
        int32_t result;
        const char* text;
    };
    // The code is printed as unsigned 32-bit hexadecimal: -3 becomes 2^32 - 3 = 0xFFFFFFFD. The
    // positive 5 is reported as well; 0 prints nothing.
    for (const Row& r : {Row{0, ""}, Row{-3, "ImGui Vulkan Backend failed with error code 0xFFFFFFFD.\n"},
                         Row{5, "ImGui Vulkan Backend failed with error code 0x5.\n"}}) {
        testing::internal::CaptureStderr();
        Inspector::checkVulkanResult(r.result);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.text);
    }
}

TEST(InspectorBackend, WithoutAWindowNoEventIsTaken) {
    Inspector inspector(nullptr, nullptr, 0, nullptr);
    SDL_Event event{};
    for (uint32_t type : {SDL_MOUSEMOTION, SDL_MOUSEBUTTONDOWN, SDL_KEYDOWN, SDL_TEXTINPUT}) {
        event.type = type;
        EXPECT_FALSE(inspector.handleEvent(&event)) << type;
    }
}

TEST(InspectorBackend, LayoutRecorderListsNamedItemsAndVisibleWindowsOfTheLastFrame) {
    namespace Layout = Lumo::LayoutRecorder;
    TempDir dir;
    const std::filesystem::path file = dir.path() / "layout.txt";
    Inspector inspector(nullptr, nullptr, 0, nullptr);
    ImGui::GetIO().IniFilename = nullptr;
    ImGui::GetIO().DisplaySize = ImVec2(800, 600);
    // Position, size and collapse are forced on each call, so a frame does not depend on the one
    // before. Begin returns false for a collapsed window, which skips the items, while End must be
    // called either way.
    auto frame = [&](bool collapsed) {
        inspector.newFrame();
        ImGui::SetNextWindowPos(ImVec2(40, 30), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(300, 200), ImGuiCond_Always);
        ImGui::SetNextWindowCollapsed(collapsed, ImGuiCond_Always);
        if (ImGui::Begin("Inspector test")) {
            ImGui::Button("Count");
            // The call passes a name and no rectangle, so it has to come straight after the button
            // it describes.
            Layout::item("Count");
            Layout::rect("Area", ImVec2(50, 100), ImVec2(150, 140));
        }
        ImGui::End();
        inspector.endFrame();
    };

    // Off: nothing is kept.
    frame(false);
    EXPECT_TRUE(Layout::lastFrame().empty());

    Layout::setEnabled(true);
    frame(false);
    frame(false); // a window's size settles over its first frames
    std::vector<Layout::Entry> entries = Layout::lastFrame();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "Count");
    EXPECT_GT(entries[0].x, 40.0f);
    EXPECT_GT(entries[0].y, 30.0f);
    EXPECT_GT(entries[0].w, 0.0f);
    EXPECT_EQ(entries[1].name, "Area");
    EXPECT_EQ(entries[1].w, 100.0f);
    EXPECT_EQ(entries[1].h, 40.0f);
    EXPECT_EQ(entries[2].name, "Inspector test"); // ImGui's unused implicit window is not listed
    EXPECT_EQ(entries[2].x, 40.0f);
    EXPECT_EQ(entries[2].w, 300.0f);

    ASSERT_TRUE(Layout::write(file));
    std::ifstream stream(file);
    std::string first;
    std::getline(stream, first);
    // getline strips the line end, so the formatted entry is cut to the same length before
    // comparing.
    EXPECT_EQ(first, Layout::format({entries[0]}).substr(0, first.size()));
    std::string line;
    std::getline(stream, line);
    // Corners (50, 100) and (150, 140) are written as position and size: 150 - 50 = 100 wide, 140
    // - 100 = 40 high.
    EXPECT_EQ(line, "Area 50 100 100 40");
    std::getline(stream, line);
    EXPECT_EQ(line, "Inspector test 40 30 300 200");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "layout.txt.temp"));

    // A collapsed window keeps its title bar listed; its items are gone.
    frame(true);
    entries = Layout::lastFrame();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "Inspector test");
    EXPECT_LT(entries[0].h, 200.0f);

    // The missing folder is not created; the write reports failure instead.
    EXPECT_FALSE(Layout::write(dir.path() / "missing" / "layout.txt"));
    Layout::setEnabled(false);
    // Switching off drops the kept frame at once, without another frame being drawn.
    EXPECT_TRUE(Layout::lastFrame().empty());
}

} // namespace
