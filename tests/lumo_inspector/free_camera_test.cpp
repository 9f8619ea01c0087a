// The free camera: its defaults, the mouse control's three drags and its cursor bookkeeping, the
// matrix operations (the inverse always follows the view) and taking a game projection.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Lumo/debugger_inspector.h"
#include "Lumo/free_camera.h"
#include "Lumo/workload.h"

namespace {

using Lumo::CursorPosition;
using Lumo::float4;
using Lumo::float4x4;
using Lumo::FreeCamera;
using Lumo::FreeCameraInput;

// Compares all 16 elements by flat index. A tolerance of 0 demands equal values, which the tests
// use where a matrix must be copied or left alone.
void expectNear(const float4x4& a, const float4x4& b, float tolerance = 1e-4f) {
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m(i), b.m(i), tolerance) << "element " << i;
}

// Plain row-by-column product a * b. The sums are added onto `r`, so it has to start at zero.
float4x4 product(const float4x4& a, const float4x4& b) {
    float4x4 r;
    for (size_t i = 0; i < 4; ++i)
        for (size_t j = 0; j < 4; ++j)
            for (size_t k = 0; k < 4; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}

TEST(lumo_free_camera, DefaultsAndBlockLayout) {
    const FreeCamera camera;
    EXPECT_FALSE(camera.enabled);
    EXPECT_EQ(camera.reserved, 0u);
    expectNear(camera.viewMatrix, FreeCamera::identity(), 0.0f);
    // Only the view starts as the identity. The inverse starts as a plain float4x4, so MouseDrags
    // sets it to the identity before checking view times inverse.
    expectNear(camera.inverseViewMatrix, float4x4{}, 0.0f);
    expectNear(camera.projectionMatrix, float4x4{}, 0.0f);
    EXPECT_EQ(camera.nearPlane, 1.0f);
    EXPECT_EQ(camera.farPlane, 1000.0f);
    EXPECT_EQ(camera.fieldOfView, 0.75f);

    // The renderer reads the block at fixed offsets.
    Lumo::DebuggerInspector debugger;
    debugger.viewFramebuffer = 3;
    debugger.viewDrawCall = 7;
    debugger.interpolationWeight = 0.5f;
    debugger.freeCamera.enabled = true;
    debugger.freeCamera.nearPlane = 2.0f;
    uint8_t block[256];
    // Copies the first 256 bytes of the settings. The fields are then read with memcpy at byte
    // offsets, so a reordered or resized member shows up as a wrong value.
    std::memcpy(block, &debugger.settings(), sizeof(block));
    int32_t value = 0;
    std::memcpy(&value, block + 4, 4);
    EXPECT_EQ(value, 3);
    std::memcpy(&value, block + 12, 4);
    EXPECT_EQ(value, 7);
    float f = 0;
    std::memcpy(&f, block + 16, 4);
    EXPECT_EQ(f, 0.5f);
    // The camera's enabled flag is at byte 32 and its view matrix at 48. Three matrices of 64
    // bytes follow one another from there, which puts nearPlane at 48 + 3 * 64 = 240 and
    // fieldOfView 8 bytes later.
    EXPECT_EQ(block[32], 1);
    std::memcpy(&f, block + 48, 4);
    EXPECT_EQ(f, 1.0f) << "view matrix m0";
    std::memcpy(&f, block + 240, 4);
    EXPECT_EQ(f, 2.0f);
    std::memcpy(&f, block + 248, 4);
    EXPECT_EQ(f, 0.75f);
}

TEST(lumo_free_camera, MouseDrags) {
    struct Case {
        const char* name;
        // In the order the cases fill it: middle button, ImGui wants the mouse, alt, ctrl.
        FreeCameraInput input;
        CursorPosition to;
        float4 expectedTranslation; // row 3 of the view after the drag (pan and dolly)
        bool rotates;
        bool moves;
    };
    const CursorPosition size{1000, 500, 0, 0};
    // The distance of a full-width drag: a fifth of the depth range, here 999 / 5 = 199.8.
    const float speed = (1000.0f - 1.0f) / 5.0f;
    // Drags start at (100, 100) and count as fractions of the 1000 x 500 size. "pan down" moves 50
    // / 500 = 0.1, so y becomes -19.98. "ctrl dollies" adds both axes, 0.1 + 0.1 = 0.2, so z
    // becomes 39.96. With alt held as well ctrl wins, and the case dollies instead of rotating.
    const Case cases[] = {
        {"pan full width", {true, false, false, false}, {1100, 100, 0, 0}, {speed, 0, 0, 1}, false, true},
        {"pan down", {true, false, false, false}, {100, 150, 0, 0}, {0, -speed * 0.1f, 0, 1}, false, true},
        {"ctrl dollies", {true, false, false, true}, {200, 150, 0, 0}, {0, 0, speed * 0.2f, 1}, false, true},
        {"ctrl and alt dolly",
         {true, false, true, true},
         {200, 100, 0, 0},
         {0, 0, speed * 0.1f, 1},
         false,
         true},
        {"alt rotates", {true, false, true, false}, {300, 100, 0, 0}, {0, 0, 0, 1}, true, true},
        {"no middle button", {false, false, false, false}, {600, 400, 0, 0}, {0, 0, 0, 1}, false, false},
        {"imgui wants the mouse", {true, true, false, false}, {600, 400, 0, 0}, {0, 0, 0, 1}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreeCamera camera;
        camera.enabled = true;
        // The drag has to start from a matching view and inverse, or the product check at the end
        // of the loop would mean nothing.
        camera.inverseViewMatrix = FreeCamera::identity();
        // update() takes this by reference and overwrites it with the new cursor, so each case
        // needs a fresh start.
        CursorPosition previous{100, 100, 0, 0};
        camera.update(c.input, previous, c.to, size);
        EXPECT_EQ(previous.x, c.to.x) << "the cursor is recorded in every case";
        EXPECT_EQ(previous.y, c.to.y);
        // An ignored drag must leave the view exactly as it was, hence the zero tolerance.
        if (!c.moves) {
            expectNear(camera.viewMatrix, FreeCamera::identity(), 0.0f);
            continue;
        }
        if (c.rotates) {
            // Yaw of 5 * 0.2 radians about Y: the inverse's upper 3x3 is rotY(1).
            EXPECT_NEAR(camera.inverseViewMatrix[0][0], std::cos(1.0f), 1e-5f);
            EXPECT_NEAR(camera.inverseViewMatrix[0][2], std::sin(1.0f), 1e-5f);
            EXPECT_EQ(camera.inverseViewMatrix[3][3], 1.0f) << "the fourth row stays";
        } else {
            EXPECT_NEAR(camera.viewMatrix[3].x, c.expectedTranslation.x, 1e-3f);
            EXPECT_NEAR(camera.viewMatrix[3].y, c.expectedTranslation.y, 1e-3f);
            EXPECT_NEAR(camera.viewMatrix[3].z, c.expectedTranslation.z, 1e-3f);
        }
        // Checked after pans, dollies and rotations alike: whichever matrix a drag changes first,
        // the other has to follow.
        expectNear(product(camera.viewMatrix, camera.inverseViewMatrix), FreeCamera::identity());
    }
    // A full-width pan with the default planes moves 199.8 units along camera x.
    FreeCamera camera;
    camera.enabled = true;
    CursorPosition previous{0, 0, 0, 0};
    camera.update({true, false, false, false}, previous, {1000, 0, 0, 0}, size);
    EXPECT_NEAR(camera.viewMatrix[3].x, 199.8f, 1e-3f);
    // Off: nothing moves, the cursor is still recorded.
    camera.enabled = false;
    // Going back from 1000 to 0 would undo the pan if the camera were on. Since the cursor is
    // recorded anyway, switching the camera on later does not start with a jump.
    camera.update({true, false, false, false}, previous, {0, 0, 0, 0}, size);
    EXPECT_NEAR(camera.viewMatrix[3].x, 199.8f, 1e-3f);
    EXPECT_EQ(previous.x, 0);
}

TEST(lumo_free_camera, LookAtAndRotateKeepTheInverse) {
    FreeCamera camera;
    camera.lookAt({0, 0, 10}, {0, 0, 0});
    // Looking down -z from (0, 0, 10): the view moves the eye to the origin.
    EXPECT_NEAR(camera.viewMatrix[3].z, -10.0f, 1e-5f);
    // Row 2 of the inverse is the camera's z axis in world space. It points away from the target,
    // so looking down -z gives +1.
    EXPECT_NEAR(camera.inverseViewMatrix[2].z, 1.0f, 1e-6f);
    expectNear(product(camera.viewMatrix, camera.inverseViewMatrix), FreeCamera::identity());
    camera.rotate(0.3f, -0.2f);
    // Row 3 of the inverse is the eye position. Turning must happen about the eye, so this stays
    // at 10 while the view's own translation may change.
    EXPECT_NEAR(camera.inverseViewMatrix[3].z, 10.0f, 1e-5f) << "the eye stays";
    expectNear(product(camera.viewMatrix, camera.inverseViewMatrix), FreeCamera::identity());
    camera.translate({1, 2, 3});
    expectNear(product(camera.viewMatrix, camera.inverseViewMatrix), FreeCamera::identity());
}

// For row vectors, with w = -z. Depth runs from -1 at nearZ to 1 at farZ: at z = -2 with planes 2
// and 500, clip z is -2 and w is 2.
float4x4 perspective(float fovY, float aspect, float nearZ, float farZ) {
    const float f = 1.0f / std::tan(fovY / 2);
    float4x4 p;
    p[0][0] = f / aspect;
    p[1][1] = f;
    p[2][2] = (nearZ + farZ) / (nearZ - farZ);
    p[2][3] = -1;
    p[3][2] = 2 * nearZ * farZ / (nearZ - farZ);
    return p;
}

TEST(lumo_free_camera, SetFromProjection) {
    Lumo::Workload workload;
    workload.addFramebufferPair(0x100000, 0, 2, 320, 0);
    float4x4 view = FreeCamera::identity();
    view[3] = {5, -3, -40, 1};
    // The view and the projection share one index. It is taken from the list's size because the
    // workload may already hold transforms.
    const size_t t = workload.drawData.viewTransforms.size();
    workload.drawData.viewTransforms.push_back(view);
    workload.drawData.projTransforms.push_back(perspective(0.9f, 4.0f / 3.0f, 2.0f, 500.0f));
    workload.fbPairs[0].addProjection(uint32_t(t), Lumo::Projection::Perspective);

    FreeCamera camera;
    // A nonzero value, to show that setFromProjection clears the field.
    camera.reserved = 9;
    ASSERT_TRUE(camera.setFromProjection(workload, 0, 0));
    EXPECT_TRUE(camera.enabled);
    EXPECT_EQ(camera.reserved, 0u);
    expectNear(camera.viewMatrix, view, 0.0f);
    expectNear(product(camera.viewMatrix, camera.inverseViewMatrix), FreeCamera::identity());
    EXPECT_NEAR(camera.nearPlane, 2.0f, 1e-3f);
    // Looser than the near plane: solving for the far plane divides by p[2][2] + 1, here about
    // -0.008, which magnifies float rounding.
    EXPECT_NEAR(camera.farPlane, 500.0f, 0.5f);
    EXPECT_NEAR(camera.fieldOfView, 0.9f, 1e-4f);

    // A very narrow view clamps the field of view at 0.01.
    workload.drawData.projTransforms[t][1][1] = 1e6f;
    ASSERT_TRUE(camera.setFromProjection(workload, 0, 0));
    EXPECT_EQ(camera.fieldOfView, 0.01f);

    // Indices outside the workload change nothing.
    FreeCamera untouched;
    // The workload has one pair with one projection, so index 1 is the first bad value for each
    // argument.
    EXPECT_FALSE(untouched.setFromProjection(workload, 1, 0));
    EXPECT_FALSE(untouched.setFromProjection(workload, 0, 1));
    EXPECT_FALSE(untouched.enabled);
}

} // namespace
