// The draw-call picker and its popup: rectangles in quarter pixels with inclusive edges, triangles
// at their screen positions with the depth test, ordering and de-duplication, bad face indices,
// and the popup driven headless (labels, stale entries, hover, click).
#include <gtest/gtest.h>

#include <imgui.h>

#include <string>
#include <vector>

#include "Lumo/draw_call_views.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/workload.h"
#include "headless_imgui.h"

namespace {

using Lumo::DrawCallIndex;
using Lumo::float2;
using Lumo::float4;
using Lumo::Projection;
namespace Layout = Lumo::LayoutRecorder;

// Two pairs: pair 0 a Rectangle projection with two overlapping rectangles and a Perspective
// projection with a triangle; pair 1 a Triangle projection (raw vertices) with two triangles.
struct Scene {
    Lumo::Workload w;

    Scene() {
        w.drawData.posScreen.clear();
        w.drawData.faceIndices.clear();
        w.drawData.triPosFloats.clear();
        w.addFramebufferPair(0x100000, 0, 2, 320, 0x200000);
        w.fbPairs[0].addProjection(0, Projection::Rectangle);
        rectangle(10, 10, 20, 20); // call 0: (10, 10) to (20, 20) in pixels
        rectangle(15, 15, 30, 30); // call 1
        rectangle(40, 40, 39, 50); // call 2: right edge left of the left one, never hit
        w.fbPairs[0].addProjection(0, Projection::Perspective);
        // Screen vertices (x, y, depth, w); the triangle (100, 100) (200, 100) (100, 200) at depth 0.5.
        w.drawData.posScreen = {{100, 100, 0.5f, 1}, {200, 100, 0.5f, 1}, {100, 200, 0.5f, 1},
                                {300, 300, 2.0f, 1}, {400, 300, 2.0f, 1}, {300, 400, 2.0f, 1}};
        Lumo::DrawCall call;
        call.status.triangleCount = 1;
        call.transformedFaceStart = 0;
        w.drawData.faceIndices = {0, 1, 2};
        add(call);
        w.addFramebufferPair(0x300000, 0, 2, 320, 0);
        w.fbPairs[1].addProjection(0, Projection::Triangle);
        // Raw triangles: the first far outside, the second over (10, 10) at depth 0.25.
        const float raw[] = {500, 500, 0,     1, 510, 500, 0,     1, 500, 510, 0,     1,
                             0,   0,   0.25f, 1, 40,  0,   0.25f, 1, 0,   40,  0.25f, 1};
        w.drawData.triPosFloats.assign(std::begin(raw), std::end(raw));
        Lumo::DrawCall rawCall;
        rawCall.status.triangleCount = 2;
        rawCall.screenFaceStart = 0;
        add(rawCall);
    }
    void rectangle(int32_t l, int32_t t, int32_t r, int32_t b) {
        Lumo::DrawCall call;
        call.status.rectangle = Lumo::FixedRect(l * 4, t * 4, r * 4, b * 4);
        add(call);
    }
    void add(const Lumo::DrawCall& call) {
        w.fbPairs[w.currentFramebufferPairIndex()].addDrawCall(call);
        w.drawCallCount += 1;
    }
};

std::string list(const std::vector<DrawCallIndex>& l) {
    std::string s;
    for (const DrawCallIndex& i : l)
        s += std::to_string(i.pair) + "/" + std::to_string(i.projection) + "/" + std::to_string(i.call) + " ";
    return s;
}

TEST(lumo_picker, Names) {
    Scene scene;
    EXPECT_EQ(Lumo::framebufferPairName(12), "Framebuffers #12");
    EXPECT_EQ(Lumo::projectionName(scene.w, 0, 0), "Rectangle #0");
    EXPECT_EQ(Lumo::projectionName(scene.w, 0, 1), "Perspective #1");
    EXPECT_EQ(Lumo::projectionName(scene.w, 1, 0), "Triangle #0");
    scene.w.fbPairs[1].projections[0].type = Projection::Orthographic;
    EXPECT_EQ(Lumo::projectionName(scene.w, 1, 0), "Orthographic #0");
    scene.w.fbPairs[1].projections[0].type = 9;
    EXPECT_EQ(Lumo::projectionName(scene.w, 1, 0), "Unknown #0");
}

TEST(lumo_picker, HitsInDepthOrder) {
    Scene scene;
    struct Case {
        float2 point;
        std::string expected;
    };
    const Case cases[] = {
        // Rectangles: depth 1 - n / 5, so the later one comes first; the raw triangle (0.25) nearest.
        {{17, 17}, "1/0/0 0/0/1 0/0/0 "},
        {{10, 10}, "1/0/0 0/0/0 "},          // on the first rectangle's corner
        {{20.1f, 16}, "1/0/0 0/0/1 0/0/0 "}, // 80.4 quarter pixels round to 80: on the right edge
        {{20.125f, 16}, "1/0/0 0/0/1 "},     // 80.5 rounds away from zero to 81: outside
        {{30, 30}, "0/0/1 "},                // the second rectangle's far corner, inclusive
        {{30.2f, 30}, ""},                   // 120.8 rounds to 121: outside
        {{39.5f, 45}, ""},                   // the inverted rectangle never hits
        {{120, 120}, "0/1/0 "},              // the transformed triangle at its screen position
        {{199, 199}, ""},                    // beyond its hypotenuse
        {{505, 502}, "1/0/0 "},              // the raw triangle at depth 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.point.x) + "," + std::to_string(c.point.y));
        EXPECT_EQ(list(Lumo::drawCallsAt(scene.w, c.point)), c.expected);
    }
}

TEST(lumo_picker, TriangleDepthAndBadFaces) {
    Scene scene;
    // The first triangle of a draw call outside [0, 1] is passed over for the next one.
    Lumo::DrawCall& call = scene.w.fbPairs[0].projections[1].drawCalls[0];
    scene.w.drawData.posScreen.push_back({300, 300, -0.5f, 1});
    scene.w.drawData.posScreen.push_back({400, 300, -0.5f, 1});
    scene.w.drawData.posScreen.push_back({300, 400, -0.5f, 1});
    scene.w.drawData.posScreen.push_back({300, 300, 0.2f, 1});
    scene.w.drawData.posScreen.push_back({400, 300, 0.2f, 1});
    scene.w.drawData.posScreen.push_back({300, 400, 0.2f, 1});
    // Depth 2, then depth 0.2 over the same place: the second triangle decides.
    scene.w.drawData.faceIndices = {3, 4, 5, 9, 10, 11};
    call.status.triangleCount = 2;
    EXPECT_EQ(list(Lumo::drawCallsAt(scene.w, {310, 310})), "0/1/0 ");
    // Depth below 0, then depth 2: no hit.
    scene.w.drawData.faceIndices = {6, 7, 8, 3, 4, 5};
    EXPECT_EQ(list(Lumo::drawCallsAt(scene.w, {310, 310})), "");

    // A face index past the vertices, and a face range past the index list: skipped, no read.
    scene.w.drawData.faceIndices = {0, 1, 99};
    call.status.triangleCount = 3;
    EXPECT_EQ(list(Lumo::drawCallsAt(scene.w, {120, 120})), "");
    scene.w.fbPairs[1].projections[0].drawCalls[0].screenFaceStart = 1000;
    EXPECT_EQ(list(Lumo::drawCallsAt(scene.w, {10, 10})), "0/0/0 ");
}

class PickerPopup : public testing::Test {
protected:
    PickerPopup() { Layout::setEnabled(true); }
    ~PickerPopup() override { Layout::setEnabled(false); }

    // One frame: a right click's pick (when `pick`), then the popup.
    bool frame(const float2* pick = nullptr) {
        bool focus = false;
        imgui.frame([&] {
            if (pick != nullptr) Lumo::pickDrawCalls(debugger, scene.w, *pick);
            focus = Lumo::drawCallIndexPopup(debugger, scene.w);
            Layout::endFrame();
        });
        return focus;
    }
    const Layout::Entry* entry(const std::string& name) {
        entries = Layout::lastFrame();
        for (const Layout::Entry& e : entries) {
            if (e.name == name) return &e;
        }
        return nullptr;
    }
    void moveTo(const Layout::Entry& e, bool down) {
        imgui.setMouse(ImVec2(e.x + e.w / 2, e.y + e.h / 2), down);
    }

    inspector_test::HeadlessImGui imgui;
    Scene scene;
    Lumo::DebuggerInspector debugger;
    std::vector<Layout::Entry> entries;
};

TEST_F(PickerPopup, HoverHighlightsAndClickFocuses) {
    imgui.setMouse(ImVec2(700, 500), false);
    const float2 point{17, 17};
    frame(&point);
    frame();
    ASSERT_EQ(debugger.pickedCalls.size(), 3u);
    const char* third = "Framebuffers #0 - Rectangle #0 - Call #0";
    ASSERT_NE(entry("Framebuffers #1 - Triangle #0 - Call #0"), nullptr);
    ASSERT_NE(entry("Framebuffers #0 - Rectangle #0 - Call #1"), nullptr);
    const Layout::Entry* e = entry(third);
    ASSERT_NE(e, nullptr);

    // Hover: the hover colour and the hovered triple.
    moveTo(*e, false);
    frame();
    frame();
    EXPECT_TRUE(debugger.hovered);
    EXPECT_EQ(debugger.hoveredCall, 0u);
    EXPECT_EQ(scene.w.fbPairs[0].projections[0].drawCalls[0].status.highlightColor, 0xFF00FF7Fu);

    // The frame pass leaves the hovered draw call alone and colours the others (first one included
    // once nothing is hovered).
    debugger.viewTransformGroups = false;
    debugger.viewNativeSamplers = true;
    debugger.framePass(scene.w);
    EXPECT_EQ(scene.w.fbPairs[0].projections[0].drawCalls[0].status.highlightColor, 0xFF00FF7Fu);
    EXPECT_EQ(scene.w.fbPairs[0].projections[0].drawCalls[1].status.highlightColor, 0x4040407Fu);

    // Click: focus, popup closed, nothing listed afterwards.
    moveTo(*e, true);
    frame();
    moveTo(*e, false);
    const bool focus = frame();
    EXPECT_TRUE(focus);
    EXPECT_TRUE(debugger.focusPending);
    EXPECT_EQ(debugger.focusPair, 0u);
    EXPECT_EQ(debugger.focusProjection, 0u);
    EXPECT_EQ(debugger.focusCall, 0u);
    EXPECT_EQ(debugger.focusLoadOperation, 0xFFFFFFFFu);
    EXPECT_EQ(debugger.focusTextureTile, 0xFFFFFFFFu);
    frame();
    EXPECT_TRUE(debugger.pickedCalls.empty());
    EXPECT_FALSE(debugger.hovered);
    debugger.framePass(scene.w);
    EXPECT_EQ(scene.w.fbPairs[0].projections[0].drawCalls[0].status.highlightColor, 0x4040407Fu)
        << "no hover: the first draw call is coloured like the rest";
}

TEST_F(PickerPopup, NoHitKeepsTheListAndStaleEntriesHide) {
    imgui.setMouse(ImVec2(700, 500), false);
    const float2 point{17, 17};
    frame(&point);
    ASSERT_EQ(debugger.pickedCalls.size(), 3u);
    const float2 nothing{600, 600};
    frame(&nothing);
    EXPECT_EQ(debugger.pickedCalls.size(), 3u) << "a miss keeps the list";

    // The workload changes under the open popup: the second pair and one rectangle go away.
    scene.w.fbPairCount = 1;
    scene.w.fbPairs[0].projections[0].drawCallCount = 1;
    frame();
    frame();
    EXPECT_NE(entry("Framebuffers #0 - Rectangle #0 - Call #0"), nullptr);
    EXPECT_EQ(entry("Framebuffers #1 - Triangle #0 - Call #0"), nullptr);
    EXPECT_EQ(entry("Framebuffers #0 - Rectangle #0 - Call #1"), nullptr);
}

} // namespace
