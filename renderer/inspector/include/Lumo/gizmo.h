// The inspector's 3D gizmo layer: markers, outlines, lines and a translation handle in the game's
// 3D view, drawn through ImGui's background draw list into the presentation rectangle.
//
// Each frame: newFrame with the view data, then the drawing and gizmo calls (between ImGui's
// frame start and end), then endFrame, which draws the collected primitives (back to front while
// depth sorting is on). Mouse buttons come from ImGui's io; the cursor ray from the view data.
#pragma once

#include <imgui.h>

#include <cstdint>

#include "Lumo/math_types.h"

namespace Lumo::Gizmo {

struct Vec3 {
    float x = 0, y = 0, z = 0;
};

struct FrameData {
    Vec3 cursorOrigin, cursorDirection; // the ray under the cursor, in world space
    Vec3 viewOrigin, viewDirection;     // the camera's position and forward direction
    ImVec2 viewportOrigin;              // top-left of the presentation rectangle, screen pixels
    ImVec2 viewportSize;                // its size in pixels
    float4x4 viewProjection;            // world to clip, row vectors: clip = (p, 1) x M
    float projectionScaleY = 1.0f;      // the projection's [1][1]: 1 / tan(vertical fov / 2)
};

using Id = uint32_t;

struct Context;
Context* createContext();
void destroyContext(Context* context);
void setCurrentContext(Context* context);
Context* currentContext();

void newFrame(const FrameData& frame);
void endFrame();
const FrameData& frameData();
// Replaces the view data of the frame under way (primitives submitted so far stay).
void setFrameData(const FrameData& frame);

// Colour (RGBA in 0 to 1) and alpha, each with a stack.
void setColor(float r, float g, float b, float a = 1.0f);
void pushColor(float r, float g, float b, float a = 1.0f);
void popColor();
void setAlpha(float alpha);
void pushAlpha(float alpha);
void popAlpha();
// Depth sorting of the primitives submitted while it is on (back to front at endFrame).
void pushEnableSorting(bool enabled);
void popEnableSorting();
bool sortingEnabled();

// The world-space size that `pixels` screen pixels have at `position`.
float pixelsToWorldSize(const Vec3& position, float pixels);

// detail < 0: automatic level of detail from the projected size.
void drawSphereFilled(const Vec3& center, float radius, int detail = -1);
void drawSphere(const Vec3& center, float radius, int segments);
void drawCircle(const Vec3& center, const Vec3& normal, float radius, int detail = -1);
void drawLine(const Vec3& a, const Vec3& b, float widthPixels);

// Whether the ray (origin, direction) meets the sphere in front of its origin.
bool intersectRaySphere(const Vec3& origin, const Vec3& direction, const Vec3& center, float radius);

// Identifiers: a name hashed in the current scope.
void pushId(const char* name);
void popId();
Id makeId(const char* name);

// Three axis handles in world axes on `position`; dragging one moves the position along its
// axis. True when the position changed this frame.
bool gizmoTranslation(const char* name, Vec3& position);
// The gizmo being dragged (0: none) and the one under the cursor.
Id activeId();
Id hotId();

// Counts of the last endFrame, for tests.
struct FrameStats {
    int primitives = 0; // drawn (projected in front of the camera)
    int culled = 0;     // behind the camera
};
const FrameStats& lastFrameStats();

} // namespace Lumo::Gizmo
