// The gizmo layer in headless ImGui frames, with a camera at the origin looking down -z through a
// 90-degree projection into a 400 x 400 presentation rectangle: pixel-to-world sizes, projected
// primitives and culling, colour and alpha stacks, depth sorting, ray-sphere tests, identifier
// scopes, and dragging the translation gizmo along an axis.
#include <gtest/gtest.h>

#include <cmath>

#include "Lumo/gizmo.h"
#include "headless_imgui.h"

namespace {

namespace Gizmo = Lumo::Gizmo;
using Gizmo::Vec3;
using inspector_test::HeadlessImGui;

Lumo::float4x4 perspective() {
    // clip = (x, y, -z - 0.2, -z): ndc x = x / -z, a 90-degree field of view.
    Lumo::float4x4 m;
    m[0] = {1, 0, 0, 0};
    m[1] = {0, 1, 0, 0};
    m[2] = {0, 0, -1, -1};
    // Row 3 holds the constant terms. A point at z = -10 gets w = 10, so x = 2.5 lands at ndc
    // 0.25.
    m[3] = {0, 0, -0.2f, 0};
    return m;
}

// The gizmo context is created after the ImGui context and destroyed before it, since `imgui` is a
// member and outlives the destructor body. Tests change `data` between frames, and newFrame picks
// it up.
class GizmoLayer : public testing::Test {
protected:
    GizmoLayer() : imgui(ImVec2(600, 500)) {
        context = Gizmo::createContext();
        data.viewOrigin = {0, 0, 0};
        data.viewDirection = {0, 0, -1};
        // The rectangle is offset inside the 600 x 500 display, so the view axis falls on pixel
        // (300, 250). A projection that forgot the origin would miss it.
        data.viewportOrigin = ImVec2(100, 50);
        data.viewportSize = ImVec2(400, 400);
        data.viewProjection = perspective();
        // Has to agree with the y scale in perspective(), because pixel sizes are worked out from
        // it.
        data.projectionScaleY = 1.0f;
        aimAt({0, 0, -10});
    }
    ~GizmoLayer() override { Gizmo::destroyContext(context); }

    // Points the cursor ray from the camera through `p`, which must not be the origin because its
    // length is a divisor. The ray is not derived from the mouse position given to setMouse, so
    // tests set both.
    void aimAt(Vec3 p) {
        const float l = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        data.cursorOrigin = {0, 0, 0};
        data.cursorDirection = {p.x / l, p.y / l, p.z / l};
    }

    // endFrame runs inside the body, before ImGui's Render, so the gizmo vertices are already in
    // the draw list when the frame is closed.
    void frame(const std::function<void()>& body) {
        imgui.frame([&] {
            Gizmo::newFrame(data);
            body();
            Gizmo::endFrame();
        });
    }

    // Holds the last frame's vertices until the next frame refills the buffer, so read it after
    // frame() and copy what is needed later.
    const ImVector<ImDrawVert>& vertices() { return ImGui::GetBackgroundDrawList()->VtxBuffer; }

    HeadlessImGui imgui;
    Gizmo::Context* context = nullptr;
    Gizmo::FrameData data;
};

TEST_F(GizmoLayer, PixelsToWorldSizeGrowsWithDistance) {
    frame([&] {
        // 2 * depth / (400 px * 1): 0.05 per pixel at depth 10.
        EXPECT_FLOAT_EQ(Gizmo::pixelsToWorldSize({0, 0, -10}, 1), 0.05f);
        // 2 * 20 / 400 = 0.1 per pixel, times 4 pixels. Only the depth along the view direction
        // counts: the sideways offset (3, 1) does not enlarge the result.
        EXPECT_FLOAT_EQ(Gizmo::pixelsToWorldSize({3, 1, -20}, 4), 0.4f);
        EXPECT_FLOAT_EQ(Gizmo::pixelsToWorldSize({0, 0, -10}, 0.01f * 400), 0.2f);
    });
}

TEST_F(GizmoLayer, FilledSphereLandsOnItsProjectionAndBehindTheCameraIsCulled) {
    frame([&] { Gizmo::drawSphereFilled({2.5f, 0, -10}, 0.5f); });
    ASSERT_EQ(Gizmo::lastFrameStats().primitives, 1);
    // Centre: ndc x = 0.25 -> pixel 100 + 0.625 * 400 = 350, y = 50 + 200 = 250; radius 10 px.
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    // The bounding box of all vertices gives centre and radius without depending on how the circle
    // is divided. At depth 10 a pixel is 0.05 units, so radius 0.5 is 10 pixels.
    for (const ImDrawVert& v : vertices()) {
        minX = std::min(minX, v.pos.x);
        maxX = std::max(maxX, v.pos.x);
        minY = std::min(minY, v.pos.y);
        maxY = std::max(maxY, v.pos.y);
    }
    EXPECT_NEAR((minX + maxX) * 0.5f, 350.0f, 0.5f);
    EXPECT_NEAR((minY + maxY) * 0.5f, 250.0f, 0.5f);
    EXPECT_NEAR((maxX - minX) * 0.5f, 10.0f, 1.5f); // plus the anti-aliasing fringe

    frame([&] {
        Gizmo::drawSphereFilled({0, 0, 5}, 1);
        // One end is in front of the camera and one behind. The line is dropped whole, not
        // clipped, and counts as culled.
        Gizmo::drawLine({0, 0, -5}, {0, 0, 5}, 2);
        Gizmo::drawCircle({0, 0, 3}, {0, 0, 1}, 1);
    });
    EXPECT_EQ(Gizmo::lastFrameStats().primitives, 0);
    EXPECT_EQ(Gizmo::lastFrameStats().culled, 3);
}

TEST_F(GizmoLayer, ColourAndAlphaStacks) {
    frame([&] {
        Gizmo::pushColor(1, 0, 0, 1);
        Gizmo::pushAlpha(0.5f);
        Gizmo::drawLine({-1, 0, -10}, {1, 0, -10}, 3);
        Gizmo::popAlpha();
        Gizmo::popColor();
        Gizmo::drawLine({-1, 1, -10}, {1, 1, -10}, 3);
    });
    const ImVector<ImDrawVert>& v = vertices();
    // Two lines of at least four vertices each. The first vertex then stands for the first line
    // and the last vertex for the second.
    ASSERT_GE(v.Size, 8);
    EXPECT_EQ(v[0].col & 0x00FFFFFFu, 0x000000FFu) << "red";
    // The pushed alpha scales the colour's own: 1 * 0.5 * 255 = 127.5, so either 127 or 128
    // passes.
    EXPECT_NEAR(double(v[0].col >> 24), 127.5, 1.0);
    EXPECT_EQ(v[v.Size - 1].col >> 24, 255u);
    EXPECT_EQ(v[v.Size - 1].col & 0x00FFFFFFu, 0x00FFFFFFu) << "white after the pops";
}

TEST_F(GizmoLayer, DepthSortingDrawsBackToFront) {
    // The near sphere is submitted first, so the two modes give opposite results: blue comes first
    // when sorted, red when not.
    for (bool sorting : {true, false}) {
        SCOPED_TRACE(sorting ? "sorted" : "in submission order");
        frame([&] {
            Gizmo::pushEnableSorting(sorting);
            EXPECT_EQ(Gizmo::sortingEnabled(), sorting);
            Gizmo::setColor(1, 0, 0); // near
            Gizmo::drawSphereFilled({0, 0, -5}, 0.2f, 12);
            Gizmo::setColor(0, 0, 1); // far
            Gizmo::drawSphereFilled({0, 0, -20}, 0.2f, 12);
            Gizmo::popEnableSorting();
        });
        // Guards the access to the first vertex below.
        ASSERT_GT(vertices().Size, 0);
        const ImU32 first = vertices()[0].col & 0x00FFFFFFu;
        EXPECT_EQ(first, sorting ? 0x00FF0000u : 0x000000FFu);
    }
}

TEST_F(GizmoLayer, OutlinesFollowTheirSegmentCounts) {
    frame([&] { Gizmo::drawSphere({0, 0, -10}, 1, 64); });
    // Copied out because the next frame replaces the buffer.
    const int many = vertices().Size;
    frame([&] { Gizmo::drawSphere({0, 0, -10}, 1, 16); });
    const int few = vertices().Size;
    // 64 segments against 16, so the vertex count grows strictly with the segments and has no
    // fixed part.
    EXPECT_EQ(many, few * 4);
}

TEST_F(GizmoLayer, RaySphereTests) {
    struct Row {
        const char* name;
        Vec3 origin, direction, center;
        float radius;
        bool hit;
    };
    // Directions are unit length. The ray is a half-line: "behind the origin" would hit if
    // extended backwards, but does not count. "origin inside" crosses the surface 0.5 behind and
    // 1.5 ahead, and the crossing ahead makes it a hit.
    const Row rows[] = {
        {"straight ahead", {0, 0, 0}, {0, 0, -1}, {0, 0, -10}, 1, true},
        {"grazing inside the radius", {0.9f, 0, 0}, {0, 0, -1}, {0, 0, -10}, 1, true},
        {"passing beside", {1.1f, 0, 0}, {0, 0, -1}, {0, 0, -10}, 1, false},
        {"behind the origin", {0, 0, 0}, {0, 0, 1}, {0, 0, -10}, 1, false},
        {"origin inside", {0, 0, -10.5f}, {0, 0, 1}, {0, 0, -10}, 1, true},
    };
    frame([&] {
        for (const Row& r : rows) {
            EXPECT_EQ(Gizmo::intersectRaySphere(r.origin, r.direction, r.center, r.radius), r.hit) << r.name;
        }
    });
}

TEST_F(GizmoLayer, IdentifiersDependOnTheirScope) {
    frame([&] {
        const Gizmo::Id top = Gizmo::makeId("GizmoPosition");
        Gizmo::pushId("light 1");
        const Gizmo::Id first = Gizmo::makeId("GizmoPosition");
        Gizmo::popId();
        Gizmo::pushId("light 2");
        const Gizmo::Id second = Gizmo::makeId("GizmoPosition");
        Gizmo::popId();
        EXPECT_NE(first, second);
        EXPECT_NE(first, top);
        // Once the pushes are balanced by pops, the same name gives the same identifier again.
        EXPECT_EQ(Gizmo::makeId("GizmoPosition"), top);
    });
}

TEST_F(GizmoLayer, TranslationGizmoDragsAlongTheGrabbedAxis) {
    Vec3 position{0, 0, -10};
    bool changed = false;
    // Overwritten on every frame, so `changed` tells only whether the latest frame moved the
    // position.
    auto body = [&] { changed = Gizmo::gizmoTranslation("GizmoPosition", position); };
    // The X handle runs 80 px = 4 units from the position; grab it at x = 2.
    aimAt({2, 0, -10});
    // Hover with the button up first: the handle becomes hot, but nothing is active yet.
    imgui.setMouse(ImVec2(300, 250), false);
    frame(body);
    EXPECT_NE(Gizmo::hotId(), 0u);
    EXPECT_EQ(Gizmo::activeId(), 0u);
    EXPECT_FALSE(changed);

    // The press grabs the axis at x = 2. The cursor has not moved since, so the position must not
    // jump to it.
    imgui.setMouse(ImVec2(300, 250), true);
    frame(body);
    EXPECT_NE(Gizmo::activeId(), 0u);
    EXPECT_FALSE(changed);

    aimAt({3.5f, 0, -10});
    frame(body);
    EXPECT_TRUE(changed);
    // The position moves by the cursor's travel from the grab point, 3.5 - 2 = 1.5, not to the
    // cursor itself.
    EXPECT_NEAR(position.x, 1.5f, 1e-4f);
    EXPECT_EQ(position.y, 0.0f);
    EXPECT_EQ(position.z, -10.0f);
    // Off the axis the closest point on it counts: still only x moves.
    aimAt({3.5f, 0.8f, -10});
    frame(body);
    // The ray now passes the axis at a slant and comes closest near x = 3.48, which gives about
    // 1.48. The loose bound leaves room for that shift.
    EXPECT_GT(position.x, 1.0f);
    EXPECT_EQ(position.y, 0.0f);
    EXPECT_EQ(position.z, -10.0f);

    // Releasing ends the drag: the active identifier is cleared and the frame reports no change.
    imgui.setMouse(ImVec2(300, 250), false);
    frame(body);
    EXPECT_FALSE(changed);
    EXPECT_EQ(Gizmo::activeId(), 0u);

    // Away from every handle: nothing is hot, a press grabs nothing.
    aimAt({-3, -3, -10});
    imgui.setMouse(ImVec2(200, 350), true);
    frame(body);
    EXPECT_EQ(Gizmo::hotId(), 0u);
    EXPECT_EQ(Gizmo::activeId(), 0u);
}

} // namespace
