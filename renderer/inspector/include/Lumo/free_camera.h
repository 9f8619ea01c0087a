// The debugger's free camera: a view of the game's 3D scene from a viewpoint of the developer's
// own. It lives inside the debugger's settings block, which the frame state copies byte for byte
// into every workload, so its layout is fixed (offsets checked where the block is defined).
#pragma once

#include <cstdint>

#include "Lumo/math_types.h"

namespace Lumo {

class Workload;

// A cursor position or a window size as (x, y, 0, 0).
struct CursorPosition {
    int32_t x = 0, y = 0, z = 0, w = 0;
};

// What the mouse control reads of ImGui in one frame.
struct FreeCameraInput {
    bool middleDown = false;
    bool wantsMouse = false; // ImGui wants the mouse for a window of its own
    bool altDown = false;    // left Alt
    bool ctrlDown = false;   // left Ctrl
};

struct FreeCamera {
    bool enabled = false;
    uint8_t padding0[3] = {};
    uint32_t reserved = 0;
    uint8_t padding1[8] = {};
    float4x4 viewMatrix = identity();
    float4x4 inverseViewMatrix{};
    float4x4 projectionMatrix{};
    float nearPlane = 1.0f;
    float farPlane = 1000.0f;
    float fieldOfView = 0.75f;
    uint8_t padding2[4] = {};

    // viewMatrix × translation(t): t is a movement in camera space.
    void translate(const float3& t);
    // The inverse view's upper-left 3×3 becomes rotX(pitch) × R × rotY(yaw); its fourth row and
    // column stay.
    void rotate(float yaw, float pitch);
    void lookAt(const float3& eye, const float3& target);
    // The per-frame mouse control with ImGui's state (middle button drags: Ctrl dollies, Alt
    // rotates, otherwise pans); `previous` always becomes `cursor`.
    void update(CursorPosition& previous, const CursorPosition& cursor, const CursorPosition& windowSize);
    void update(const FreeCameraInput& input, CursorPosition& previous, const CursorPosition& cursor,
                const CursorPosition& windowSize);
    // Takes the view and projection of the projection's transforms and switches the camera on.
    // False (nothing changed) when the indices or the transforms index lie outside the workload.
    bool setFromProjection(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex);

    static float4x4 identity();
};

// The inverse through the adjugate; all zero for a singular matrix.
float4x4 inverseMatrix(const float4x4& m);

} // namespace Lumo
