// The plot layer in a headless ImGui frame: the plot size rules, the ring order of a line, limits
// set once against auto-fit, a line hidden once at its first appearance, and legend clicks that
// toggle lines without moving the window.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Lumo/layout_recorder.h"
#include "Lumo/plot.h"
#include "headless_imgui.h"

namespace {

namespace Plot = Lumo::Plot;
using inspector_test::HeadlessImGui;

// Fixture that owns one headless ImGui and one plot context per test. Tests submit plots through
// frame() and then read the result from Plot::lastPlot(). Limits and hidden lines carry over
// between the frames of a test, because both contexts live as long as the fixture.
class PlotLayer : public testing::Test {
protected:
    // The `imgui` member is constructed before this body runs and is destroyed after the
    // destructor body, so the plot context lives strictly inside its lifetime.
    PlotLayer() { plot = Plot::createContext(); }
    ~PlotLayer() override { Plot::destroyContext(plot); }

    // One frame of a window "Render" at (50, 40) holding the plot that `body` builds.
    void frame(const std::function<void()>& body, ImVec2 size = ImVec2(-1, 0)) {
        imgui.frame([&] {
            // Once leaves the window free to move after the first frame. With Always here, the
            // checks that a drag does not move it could not fail.
            ImGui::SetNextWindowPos(ImVec2(50, 40), ImGuiCond_Once);
            ImGui::SetNextWindowSize(ImVec2(500, 420), ImGuiCond_Always);
            ImGui::Begin("Render");
            windowPos = ImGui::GetWindowPos();
            contentWidth = ImGui::GetContentRegionAvail().x;
            shown = Plot::beginPlot("Frametimes", size);
            // endPlot() pairs with a beginPlot() that returned true, while ImGui wants End() after
            // every Begin(), so End() stays outside this branch.
            if (shown) {
                body();
                Plot::endPlot();
            }
            ImGui::End();
        });
    }

    // Returns a pointer into the record behind lastPlot(), or null when no label matches exactly.
    // Copy the entry before running another frame if it is still needed.
    const Plot::LegendEntry* entry(const char* label) {
        const Plot::PlotInfo& info = Plot::lastPlot();
        for (int i = 0; i < info.legendCount; ++i) {
            if (std::string(info.legend[i].label) == label) return &info.legend[i];
        }
        return nullptr;
    }

    // Press and release the left button over `point`, one frame each, with `body` as the plot.
    void click(ImVec2 point, const std::function<void()>& body) {
        // Press and release go in separate frames so that the plot sees the button down before it
        // sees it up.
        imgui.setMouse(point, true);
        frame(body);
        imgui.setMouse(point, false);
        frame(body);
    }

    HeadlessImGui imgui;
    Plot::Context* plot = nullptr;
    ImVec2 windowPos;
    float contentWidth = 0;
    bool shown = false;
};

TEST_F(PlotLayer, SizeRulesGiveFullWidthAndTheDefaultHeight) {
    const float ring[4] = {1, 2, 3, 4};
    struct Row {
        ImVec2 size;
        float width, height; // < 0: the content width
    };
    // A width of -1 fills the content region, and a 0 takes the default of that axis: (-1, 0)
    // gives a height of 300, (0, 80) a width of 400.
    for (const Row& r :
         {Row{ImVec2(-1, 0), -1, 300}, Row{ImVec2(200, 120), 200, 120}, Row{ImVec2(0, 80), 400, 80}}) {
        frame([&] { Plot::plotLine("a", ring, 4); }, r.size);
        ASSERT_TRUE(shown);
        const Plot::PlotInfo& info = Plot::lastPlot();
        EXPECT_FLOAT_EQ(info.frameMax.x - info.frameMin.x, r.width < 0 ? contentWidth : r.width);
        EXPECT_FLOAT_EQ(info.frameMax.y - info.frameMin.y, r.height);
    }
}

TEST_F(PlotLayer, RingOffsetPutsTheOldestSampleFirst) {
    std::vector<float> ring(120);
    for (int i = 0; i < 120; ++i) {
        // Each sample equals its slot index, so a y value tells which slot was read.
        ring[size_t(i)] = float(i);
    }
    frame([&] {
        Plot::setupYAxis("ms", true);
        // With offset 30, point i comes from slot (30 + i) % 120: the first is slot 30, the last
        // (30 + 119) % 120 = 29. The x values ignore the offset and run from 0 to 119.
        Plot::plotLine("Present", ring.data(), 120, 1.0, 0.0, 30);
    });
    const Plot::LegendEntry* e = entry("Present");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->firstX, 0.0);
    EXPECT_EQ(e->firstY, 30.0);
    EXPECT_EQ(e->lastX, 119.0);
    EXPECT_EQ(e->lastY, 29.0);
    // Auto-fit: the y range is the data's.
    EXPECT_EQ(Plot::lastPlot().yMin, 0.0);
    EXPECT_EQ(Plot::lastPlot().yMax, 119.0);
    EXPECT_EQ(Plot::lastPlot().lineCount, 1);
}

TEST_F(PlotLayer, LimitsSetOnceStayAndAlwaysLimitsFollow) {
    // The data lies outside both limit ranges used below, so a fitted range cannot be mistaken for
    // a set one.
    const float ring[3] = {50, 60, 70};
    frame([&] {
        Plot::setupYLimits(0, 20, Plot::Cond::Once);
        Plot::plotLine("a", ring, 3);
    });
    EXPECT_EQ(Plot::lastPlot().yMin, 0.0);
    EXPECT_EQ(Plot::lastPlot().yMax, 20.0);
    frame([&] {
        // The plot already has its limits from the first frame, so this second Once is ignored and
        // the top stays 20, not 10.
        Plot::setupYLimits(5, 10, Plot::Cond::Once);
        Plot::plotLine("a", ring, 3);
    });
    EXPECT_EQ(Plot::lastPlot().yMax, 20.0) << "set once";
    frame([&] {
        Plot::setupYLimits(5, 10, Plot::Cond::Always);
        Plot::plotLine("a", ring, 3);
    });
    EXPECT_EQ(Plot::lastPlot().yMin, 5.0);
    frame([&] {
        Plot::setupYAxis("ms", true);
        // Auto-fit wins over these limits: the range becomes 50 to 70.
        Plot::setupYLimits(0, 20, Plot::Cond::Once);
        Plot::plotLine("a", ring, 3);
    });
    EXPECT_EQ(Plot::lastPlot().yMin, 50.0) << "auto-fit to the data";
    EXPECT_EQ(Plot::lastPlot().yMax, 70.0);
}

TEST_F(PlotLayer, HiddenOnceAtFirstAppearanceAndLegendClicksToggle) {
    // The two value ranges do not overlap, so yMax tells which lines took part in the fit: 2 for
    // `a` alone, 4 with `b`.
    const float a[2] = {1, 2}, b[2] = {3, 4};
    auto body = [&] {
        Plot::setupYAxis("ms", true);
        Plot::plotLine("Present", a, 2);
        // This runs in every frame and acts on the next plotLine. Once must hold it to the first
        // appearance, or the frame after a legend click would hide the line again.
        Plot::hideNextItem(true, Plot::Cond::Once);
        Plot::plotLine("Update Screen (API)", b, 2);
    };
    frame(body);
    ASSERT_NE(entry("Update Screen (API)"), nullptr);
    EXPECT_FALSE(entry("Update Screen (API)")->shown);
    EXPECT_TRUE(entry("Present")->shown);
    EXPECT_EQ(Plot::lastPlot().lineCount, 1);
    EXPECT_EQ(Plot::lastPlot().yMax, 2.0) << "a hidden line does not take part in the fit";

    const ImVec2 before = windowPos;
    const Plot::LegendEntry hidden = *entry("Update Screen (API)");
    click(ImVec2((hidden.min.x + hidden.max.x) * 0.5f, (hidden.min.y + hidden.max.y) * 0.5f), body);
    EXPECT_TRUE(entry("Update Screen (API)")->shown) << "shown again: the hiding applied once";
    EXPECT_EQ(Plot::lastPlot().lineCount, 2);
    frame(body);
    EXPECT_TRUE(entry("Update Screen (API)")->shown);

    const Plot::LegendEntry present = *entry("Present");
    click(ImVec2((present.min.x + present.max.x) * 0.5f, (present.min.y + present.max.y) * 0.5f), body);
    EXPECT_FALSE(entry("Present")->shown);
    EXPECT_EQ(windowPos.x, before.x) << "legend clicks do not move the window";
    EXPECT_EQ(windowPos.y, before.y);

    // A drag inside the data area does not move the window either.
    const Plot::PlotInfo info = Plot::lastPlot();
    const ImVec2 inside((info.areaMin.x + info.areaMax.x) * 0.5f, info.areaMax.y - 10);
    imgui.setMouse(inside, true);
    frame(body);
    // The button stays down while the mouse moves by (40, 30), which would shift the window if it
    // took the drag.
    imgui.setMouse(ImVec2(inside.x + 40, inside.y + 30), true);
    frame(body);
    imgui.setMouse(ImVec2(inside.x + 40, inside.y + 30), false);
    frame(body);
    EXPECT_EQ(windowPos.x, before.x);
    EXPECT_EQ(windowPos.y, before.y);
}

TEST_F(PlotLayer, LayoutRecorderNamesTheDataAreaAndLegendEntries) {
    namespace Layout = Lumo::LayoutRecorder;
    const float ring[3] = {1, 2, 3};
    Layout::setEnabled(true);
    imgui.frame([&] {
        ImGui::Begin("Render");
        // ImGui does not display what follows "##", and the recorder is expected to drop it from
        // the entry names too.
        ASSERT_TRUE(Plot::beginPlot("Frametimes##render"));
        Plot::plotLine("Present", ring, 3);
        Plot::plotLine("Workload", ring, 3);
        Plot::endPlot();
        ImGui::End();
        Layout::endFrame();
    });
    // A copy, so the entries outlast switching the recorder off, and find() can return pointers
    // into it.
    const std::vector<Layout::Entry> entries = Layout::lastFrame();
    Layout::setEnabled(false);
    auto find = [&](const std::string& name) -> const Layout::Entry* {
        for (const Layout::Entry& e : entries)
            if (e.name == name) return &e;
        return nullptr;
    };
    const Plot::PlotInfo& info = Plot::lastPlot();
    const Layout::Entry* area = find("plot:Frametimes");
    ASSERT_NE(area, nullptr) << "named by the visible title";
    EXPECT_FLOAT_EQ(area->x, info.areaMin.x);
    EXPECT_FLOAT_EQ(area->y, info.areaMin.y);
    EXPECT_FLOAT_EQ(area->w, info.areaMax.x - info.areaMin.x);
    EXPECT_FLOAT_EQ(area->h, info.areaMax.y - info.areaMin.y);
    for (int i = 0; i < 2; ++i) {
        const Plot::LegendEntry& legend = info.legend[i];
        const Layout::Entry* e = find(std::string("plot:Frametimes/") + legend.label);
        ASSERT_NE(e, nullptr) << legend.label;
        EXPECT_FLOAT_EQ(e->x, legend.min.x);
        EXPECT_FLOAT_EQ(e->y, legend.min.y);
    }
}

} // namespace
