/*
 * Moves a free-flying debug camera by mouse drags, or places it from a recorded projection. The
 * view matrix and its inverse are kept as a pair: each change edits one and recomputes the other
 * from it. Matrices act on row vectors, so the translation sits in the last row and the right-hand
 * factor of a product applies last.
 */
#include "Lumo/free_camera.h"

#include <imgui.h>

#include <cmath>

#include "Lumo/inspector_keys.h"
#include "Lumo/matrix_helpers.h"
#include "Lumo/workload.h"

namespace Lumo {

namespace {

float4x4 multiply(const float4x4& a, const float4x4& b) {
    float4x4 r;
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = 0; j < 4; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
    }
    return r;
}

float3x3 multiply(const float3x3& a, const float3x3& b) {
    float3x3 r;
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j)
            r[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
    }
    return r;
}

float3 normalize(const float3& v) {
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return float3{v.x / length, v.y / length, v.z / length};
}

float3 cross(const float3& a, const float3& b) {
    return float3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

} // namespace

float4x4 FreeCamera::identity() {
    return identityMatrix();
}

// Divides the adjugate by the determinant. A determinant of exactly zero returns a
// default-constructed matrix instead of dividing by it.
float4x4 inverseMatrix(const float4x4& m) {
    float a[16], inv[16];
    for (size_t i = 0; i < 16; ++i)
        a[i] = m.m(i);
    const float det = adjugate4x4(a, inv);
    float4x4 r;
    if (det == 0.0f) return r;
    for (size_t i = 0; i < 16; ++i)
        r.m(i) = inv[i] / det;
    return r;
}

void FreeCamera::translate(const float3& t) {
    // Multiplying on the right applies the offset after the view transform, so the movement
    // follows the camera's axes, not the world's.
    viewMatrix = multiply(viewMatrix, translationMatrix(float4{t.x, t.y, t.z, 1.0f}));
    inverseViewMatrix = inverseMatrix(viewMatrix);
}

void FreeCamera::rotate(float yaw, float pitch) {
    // Pitch is applied first, about the camera's own x axis, and yaw last, about the world's y
    // axis, which keeps the horizon level. Only the upper 3x3 is written back, so the eye position
    // stays put.
    const float3x3 r =
        multiply(multiply(rotationMatrixX(pitch), upperLeft3x3(inverseViewMatrix)), rotationMatrixY(yaw));
    for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 3; ++j)
            inverseViewMatrix[i][j] = r[i][j];
    }
    viewMatrix = inverseMatrix(inverseViewMatrix);
}

void FreeCamera::lookAt(const float3& eye, const float3& target) {
    // The camera looks down its negative z axis, so this vector runs from the target to the eye.
    // An eye at (0, 0, 5) looking at the origin gives forward (0, 0, 1), right (1, 0, 0) and up
    // (0, 1, 0). The eye must differ from the target and not lie straight above or below it, or a
    // zero vector would be normalized.
    const float3 forward = normalize(float3{eye.x - target.x, eye.y - target.y, eye.z - target.z});
    const float3 right = normalize(cross(float3{0.0f, 1.0f, 0.0f}, forward));
    const float3 up = normalize(cross(forward, right));
    inverseViewMatrix[0] = float4{right.x, right.y, right.z, 0.0f};
    inverseViewMatrix[1] = float4{up.x, up.y, up.z, 0.0f};
    inverseViewMatrix[2] = float4{forward.x, forward.y, forward.z, 0.0f};
    inverseViewMatrix[3] = float4{eye.x, eye.y, eye.z, 1.0f};
    viewMatrix = inverseMatrix(inverseViewMatrix);
}

void FreeCamera::update(CursorPosition& previous, const CursorPosition& cursor,
                        const CursorPosition& windowSize) {
    const ImGuiIO& io = ImGui::GetIO();
    FreeCameraInput input;
    input.middleDown = ImGui::IsMouseDown(ImGuiMouseButton_Middle);
    input.wantsMouse = io.WantCaptureMouse;
    input.altDown = InspectorKeys::leftAltDown();
    input.ctrlDown = InspectorKeys::leftCtrlDown();
    update(input, previous, cursor, windowSize);
}

void FreeCamera::update(const FreeCameraInput& input, CursorPosition& previous, const CursorPosition& cursor,
                        const CursorPosition& windowSize) {
    if (enabled && !input.wantsMouse && input.middleDown && windowSize.x > 0 && windowSize.y > 0) {
        // Speed scales with the depth range: planes at 10 and 1010 give 200 units for a drag
        // across the whole window, so a tenth of its width moves 20.
        const float speed = (farPlane - nearPlane) / 5.0f;
        const float dx = float(cursor.x - previous.x) / float(windowSize.x);
        const float dy = float(cursor.y - previous.y) / float(windowSize.y);
        if (input.ctrlDown) {
            translate(float3{0.0f, 0.0f, speed * (dx + dy)});
        } else if (input.altDown) {
            rotate(5.0f * dx, 5.0f * dy);
        } else {
            // Screen y grows downwards and view y upwards, hence the minus sign.
            translate(float3{speed * dx, -speed * dy, 0.0f});
        }
    }
    // Stored even when no drag is active; otherwise the first frame of the next drag would jump by
    // all the movement made in between.
    previous = cursor;
}

bool FreeCamera::setFromProjection(const Workload& workload, uint32_t pairIndex, uint32_t projectionIndex) {
    if (pairIndex >= workload.fbPairCount || pairIndex >= workload.fbPairs.size()) return false;
    const FramebufferPair& pair = workload.fbPairs[pairIndex];
    if (projectionIndex >= pair.projectionCount || projectionIndex >= pair.projections.size()) return false;
    const uint32_t t = pair.projections[projectionIndex].transformsIndex;
    const DrawData& d = workload.drawData;
    // All index checks come before the first write, so a false return leaves the camera unchanged.
    if (t >= d.viewTransforms.size() || t >= d.projTransforms.size()) return false;
    enabled = true;
    reserved = 0;
    viewMatrix = d.viewTransforms[t];
    inverseViewMatrix = inverseMatrix(viewMatrix);
    projectionMatrix = d.projTransforms[t];
    nearPlane = projectionNear(projectionMatrix);
    farPlane = projectionFar(projectionMatrix);
    fieldOfView = projectionFovY(projectionMatrix);
    return true;
}

} // namespace Lumo
