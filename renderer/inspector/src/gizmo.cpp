/*
 * Draws simple 3D shapes and a draggable translation handle over the scene through ImGui's
 * background draw list. Draw calls project their points at once with the stored frame data and
 * queue screen-space primitives; endFrame orders the queue, emits it and publishes the statistics.
 * State lives in a current context, which must exist before nearly every other call. A frame runs
 * from newFrame through the drawing calls to endFrame, while a drag in progress survives from one
 * frame to the next.
 */
#include "Lumo/gizmo.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Lumo::Gizmo {

namespace {

constexpr float HandlePixels = 80.0f;    // length of an axis handle
constexpr float HandlePickPixels = 6.0f; // how near the cursor ray must pass
constexpr float HandleWidthPixels = 4.0f;
constexpr float Pi = 3.14159265f;

Vec3 operator+(Vec3 a, Vec3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
Vec3 operator-(Vec3 a, Vec3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec3 operator*(Vec3 a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
float dot(Vec3 a, Vec3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec3 cross(Vec3 a, Vec3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(Vec3 a) {
    return std::sqrt(dot(a, a));
}
// A zero vector comes back unchanged, which avoids a division by zero.
Vec3 normalize(Vec3 a) {
    const float l = length(a);
    return l > 0 ? a * (1.0f / l) : a;
}

// The points are already in screen space; depth is kept only for sorting. The sorted flag is set
// in submit from the state at that moment, so later changes to the sorting stack do not affect it.
struct Primitive {
    std::vector<ImVec2> points;
    ImU32 color = 0;
    float thickness = 1.0f;
    enum Kind { Filled, Outline, Line } kind = Line;
    float depth = 0;
    bool sorted = false;
};

ImU32 toColor(const ImVec4& c, float alpha) {
    return ImGui::ColorConvertFloat4ToU32(ImVec4(c.x, c.y, c.z, c.w * alpha));
}

} // namespace

// The bottom entry of each stack is the default and is never popped, so back() is always valid.
// The active id, its axis and the drag values persist between frames, whereas hot is cleared by
// newFrame.
struct Context {
    FrameData frame;
    std::vector<ImVec4> colors{ImVec4(1, 1, 1, 1)};
    std::vector<float> alphas{1.0f};
    std::vector<bool> sorting{false};
    std::vector<Id> ids{0};
    std::vector<Primitive> primitives;
    FrameStats stats, pendingStats;
    Id active = 0, hot = 0;
    int activeAxis = -1;
    Vec3 dragStart;
    float dragOffset = 0;
};

namespace {

Context* gContext = nullptr;

Context& ctx() {
    IM_ASSERT(gContext != nullptr && "no gizmo context");
    return *gContext;
}

// Clip position of a world point.
float4 project(const Vec3& p) {
    const float4x4& m = ctx().frame.viewProjection;
    float4 r;
    for (size_t j = 0; j < 4; ++j) {
        // Row-vector product with an implied w of 1, so row 3 adds the translation. The
        // perspective divide is left to toScreen.
        r[j] = p.x * m[0][j] + p.y * m[1][j] + p.z * m[2][j] + m[3][j];
    }
    return r;
}

// Screen position; false behind the camera.
bool toScreen(const Vec3& p, ImVec2& out) {
    const float4 c = project(p);
    // Dividing by a negative w would mirror points from behind the camera into view; the negated
    // test also rejects NaN.
    if (!(c.w > 0.0f)) return false;
    const FrameData& f = ctx().frame;
    // Maps -1..1 to the viewport and flips y. In an 800 by 600 viewport at the origin, (0.5, 0.5)
    // after the divide lands at x = 0.75 * 800 = 600 and y = 0.25 * 600 = 150.
    out = ImVec2(f.viewportOrigin.x + (c.x / c.w * 0.5f + 0.5f) * f.viewportSize.x,
                 f.viewportOrigin.y + (0.5f - c.y / c.w * 0.5f) * f.viewportSize.y);
    return true;
}

// Signed distance along the view direction, not the straight-line distance to the eye; it is
// negative behind the camera.
float viewDepth(const Vec3& p) {
    const FrameData& f = ctx().frame;
    return dot(p - f.viewOrigin, normalize(f.viewDirection));
}

ImU32 currentColor() {
    Context& c = ctx();
    return toColor(c.colors.back(), c.alphas.back());
}

void submit(Primitive&& p) {
    Context& c = ctx();
    p.sorted = c.sorting.back();
    c.primitives.push_back(std::move(p));
}

int autoSegments(float pixelRadius) {
    // One segment for every two pixels of radius, within limits: 10 pixels give 8, 60 give 30 and
    // 200 give 64.
    return std::clamp(int(pixelRadius * 0.5f), 8, 64);
}

// Points of a 3D circle, projected; false when one of them is behind the camera.
bool circlePoints(const Vec3& center, const Vec3& normal, float radius, int segments,
                  std::vector<ImVec2>& out) {
    const Vec3 n = normalize(normal);
    // The helper must not be nearly parallel to the normal, or the cross product would shrink
    // towards zero and leave no usable direction in the plane.
    const Vec3 helper = std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    const Vec3 u = normalize(cross(n, helper));
    const Vec3 v = cross(n, u);
    out.clear();
    for (int i = 0; i < segments; ++i) {
        const float a = 2.0f * Pi * float(i) / float(segments);
        ImVec2 s;
        if (!toScreen(center + u * (std::cos(a) * radius) + v * (std::sin(a) * radius), s)) return false;
        out.push_back(s);
    }
    return true;
}

void cull() {
    ++ctx().pendingStats.culled;
}

// Parameter along the line (point p, unit axis a) of its closest point to the cursor ray; false
// when the two are parallel.
bool axisParameter(const Vec3& p, const Vec3& a, float& t) {
    const FrameData& f = ctx().frame;
    const Vec3 d = normalize(f.cursorDirection);
    const Vec3 w0 = f.cursorOrigin - p;
    const float b = dot(a, d), dd = dot(a, w0), e = dot(d, w0);
    // With unit vectors this is the squared sine of the angle between the lines, near zero when
    // they are parallel. For the x axis through the origin and a ray from (3, 0, 5) along -z, b =
    // 0 and dd = 3, so t = 3.
    const float denom = 1.0f - b * b;
    if (std::fabs(denom) < 1e-6f) return false;
    t = (dd - b * e) / denom;
    return true;
}

// Distance between the cursor ray and the segment p + a t, t in [0, len]; and the closest point.
float rayToSegment(const Vec3& p, const Vec3& a, float len, Vec3& closest) {
    float t = 0;
    // For a parallel ray no single point is closest, so the start of the segment is used.
    if (!axisParameter(p, a, t)) t = 0;
    t = std::clamp(t, 0.0f, len);
    closest = p + a * t;
    const FrameData& f = ctx().frame;
    const Vec3 d = normalize(f.cursorDirection);
    // Clamped to the ray's start, so a handle behind the cursor origin is not hit by the ray's
    // backward extension.
    const float s = std::max(0.0f, dot(closest - f.cursorOrigin, d));
    return length(f.cursorOrigin + d * s - closest);
}

} // namespace

Context* createContext() {
    Context* c = new Context();
    // Only the first context becomes current by itself; further ones need setCurrentContext.
    if (gContext == nullptr) gContext = c;
    return c;
}

void destroyContext(Context* context) {
    if (context == gContext) gContext = nullptr;
    delete context;
}

void setCurrentContext(Context* context) {
    gContext = context;
}
Context* currentContext() {
    return gContext;
}

// Resets each stack to its single default, so an unmatched push cannot carry over into the next
// frame. The argument may be the context's own frame, as when the inspector passes frameData()
// back in.
void newFrame(const FrameData& frame) {
    Context& c = ctx();
    c.frame = frame;
    c.primitives.clear();
    c.pendingStats = FrameStats();
    c.colors.assign(1, ImVec4(1, 1, 1, 1));
    c.alphas.assign(1, 1.0f);
    c.sorting.assign(1, false);
    c.ids.assign(1, 0);
    c.hot = 0;
}

const FrameData& frameData() {
    return ctx().frame;
}

// Affects only what follows: primitives already queued keep the screen positions they were
// projected to.
void setFrameData(const FrameData& frame) {
    ctx().frame = frame;
}

void endFrame() {
    Context& c = ctx();
    // Runs of depth-sorted primitives are drawn back to front; the rest in submission order.
    for (size_t i = 0; i < c.primitives.size();) {
        size_t end = i + 1;
        // An unsorted primitive ends a run and keeps its place. Given unsorted A, sorted depths 2
        // and 5, then unsorted B, the order becomes A, 5, 2, B. The stable sort keeps submission
        // order for equal depths.
        if (c.primitives[i].sorted) {
            while (end < c.primitives.size() && c.primitives[end].sorted)
                ++end;
            std::stable_sort(c.primitives.begin() + long(i), c.primitives.begin() + long(end),
                             [](const Primitive& a, const Primitive& b) { return a.depth > b.depth; });
        }
        i = end;
    }
    ImDrawList* draw = ImGui::GetBackgroundDrawList();
    const FrameData& f = c.frame;
    draw->PushClipRect(f.viewportOrigin,
                       ImVec2(f.viewportOrigin.x + f.viewportSize.x, f.viewportOrigin.y + f.viewportSize.y),
                       true);
    for (const Primitive& p : c.primitives) {
        switch (p.kind) {
        case Primitive::Filled:
            draw->AddConvexPolyFilled(p.points.data(), int(p.points.size()), p.color);
            break;
        case Primitive::Outline:
            draw->AddPolyline(p.points.data(), int(p.points.size()), p.color, ImDrawFlags_Closed,
                              p.thickness);
            break;
        case Primitive::Line:
            draw->AddLine(p.points[0], p.points[1], p.color, p.thickness);
            break;
        }
    }
    draw->PopClipRect();
    // Counted before the queue is cleared, then published, so lastFrameStats reports a finished
    // frame and not one still being built.
    c.pendingStats.primitives = int(c.primitives.size());
    c.stats = c.pendingStats;
    c.primitives.clear();
}

void setColor(float r, float g, float b, float a) {
    ctx().colors.back() = ImVec4(r, g, b, a);
}
void pushColor(float r, float g, float b, float a) {
    ctx().colors.push_back(ImVec4(r, g, b, a));
}
void popColor() {
    Context& c = ctx();
    if (c.colors.size() > 1) c.colors.pop_back();
}
void setAlpha(float alpha) {
    ctx().alphas.back() = alpha;
}
void pushAlpha(float alpha) {
    ctx().alphas.push_back(alpha);
}
void popAlpha() {
    Context& c = ctx();
    if (c.alphas.size() > 1) c.alphas.pop_back();
}
void pushEnableSorting(bool enabled) {
    ctx().sorting.push_back(enabled);
}
void popEnableSorting() {
    Context& c = ctx();
    if (c.sorting.size() > 1) c.sorting.pop_back();
}
bool sortingEnabled() {
    return ctx().sorting.back();
}

// The view is 2 * depth / projectionScaleY units high at that depth, and the pixels take their
// share of it. At depth 10, scale 2 and height 800, 80 pixels come to 80 * 2 * 10 / 1600 = 1 unit.
// An unusable viewport or scale gives 0.
float pixelsToWorldSize(const Vec3& position, float pixels) {
    const FrameData& f = ctx().frame;
    const float depth = std::fabs(viewDepth(position));
    if (!(f.viewportSize.y > 0) || !(f.projectionScaleY > 0)) return 0.0f;
    return pixels * 2.0f * depth / (f.viewportSize.y * f.projectionScaleY);
}

// Drawn as a flat disc around the projected centre, with the radius converted at the centre's
// depth. A detail of zero or less picks the segment count from the size on screen.
void drawSphereFilled(const Vec3& center, float radius, int detail) {
    ImVec2 s;
    if (!toScreen(center, s)) return cull();
    const float unit = pixelsToWorldSize(center, 1.0f);
    const float pixelRadius = unit > 0 ? radius / unit : 0.0f;
    const int segments = detail > 0 ? detail : autoSegments(pixelRadius);
    Primitive p;
    p.kind = Primitive::Filled;
    p.color = currentColor();
    p.depth = viewDepth(center);
    for (int i = 0; i < segments; ++i) {
        const float a = 2.0f * Pi * float(i) / float(segments);
        p.points.emplace_back(s.x + std::cos(a) * pixelRadius, s.y + std::sin(a) * pixelRadius);
    }
    submit(std::move(p));
}

void drawSphere(const Vec3& center, float radius, int segments) {
    Primitive p;
    p.kind = Primitive::Outline;
    p.color = currentColor();
    p.depth = viewDepth(center);
    // The outline facing the camera.
    if (!circlePoints(center, ctx().frame.viewDirection, radius, std::max(segments, 3), p.points))
        return cull();
    submit(std::move(p));
}

void drawCircle(const Vec3& center, const Vec3& normal, float radius, int detail) {
    const float unit = pixelsToWorldSize(center, 1.0f);
    const int segments = detail > 0 ? detail : autoSegments(unit > 0 ? radius / unit : 0.0f);
    Primitive p;
    p.kind = Primitive::Outline;
    p.color = currentColor();
    p.depth = viewDepth(center);
    if (!circlePoints(center, normal, radius, segments, p.points)) return cull();
    submit(std::move(p));
}

void drawLine(const Vec3& a, const Vec3& b, float widthPixels) {
    Primitive p;
    p.kind = Primitive::Line;
    p.color = currentColor();
    p.thickness = widthPixels;
    p.depth = viewDepth((a + b) * 0.5f);
    ImVec2 sa, sb;
    // A line with either end behind the camera is dropped whole, not clipped.
    if (!toScreen(a, sa) || !toScreen(b, sb)) return cull();
    p.points = {sa, sb};
    submit(std::move(p));
}

bool intersectRaySphere(const Vec3& origin, const Vec3& direction, const Vec3& center, float radius) {
    const Vec3 d = normalize(direction);
    const Vec3 oc = origin - center;
    const float b = dot(oc, d);
    const float c = dot(oc, oc) - radius * radius;
    const float disc = b * b - c;
    if (disc < 0) return false;
    // Only the far crossing matters, since it is ahead even when the origin is inside. A sphere of
    // radius 1 centred 5 units ahead gives b = -5, disc = 1 and far = 6; facing away, far = -4 and
    // there is no hit.
    const float far = -b + std::sqrt(disc);
    return far >= 0; // the origin is inside, or the sphere lies ahead
}

void pushId(const char* name) {
    ctx().ids.push_back(makeId(name));
}
void popId() {
    Context& c = ctx();
    if (c.ids.size() > 1) c.ids.pop_back();
}
Id makeId(const char* name) {
    // The enclosing id seeds the hash, so one name used under two different pushId scopes gives
    // different ids.
    return ImHashStr(name, 0, ctx().ids.back());
}

Id activeId() {
    return ctx().active;
}
Id hotId() {
    return ctx().hot;
}

// Continues or ends a drag first, then looks for a handle to hover or grab, then draws, so the
// handles appear at the position just updated. Returns true only when this call changed the
// position.
bool gizmoTranslation(const char* name, Vec3& position) {
    Context& c = ctx();
    const Id id = makeId(name);
    const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const ImGuiIO& io = ImGui::GetIO();
    bool changed = false;
    int hovered = -1;

    if (c.active == id) {
        if (io.MouseDown[0] && c.activeAxis >= 0) {
            float t = 0;
            if (axisParameter(c.dragStart, axes[c.activeAxis], t)) {
                // Measured from the position at the grab, not added up frame by frame, so errors
                // do not build up. A handle grabbed at 0.3 along its axis, with the cursor now at
                // 0.8, moves by 0.5 and does not snap to the cursor.
                const Vec3 moved = c.dragStart + axes[c.activeAxis] * (t - c.dragOffset);
                changed = moved.x != position.x || moved.y != position.y || moved.z != position.z;
                position = moved;
            }
            hovered = c.activeAxis;
        } else {
            c.active = 0;
            c.activeAxis = -1;
        }
    }
    const float len = pixelsToWorldSize(position, HandlePixels);
    // While any gizmo is being dragged, none can be hovered or grabbed, and input that ImGui wants
    // is left to it.
    if (c.active == 0 && !io.WantCaptureMouse) {
        float best = 0;
        for (int k = 0; k < 3; ++k) {
            Vec3 closest;
            const float distance = rayToSegment(position, axes[k], len, closest);
            // The reach is converted at the closest point's own depth, so the tolerance stays the
            // same in pixels along the handle. Among axes within reach, the nearest to the ray
            // wins.
            const float reach = pixelsToWorldSize(closest, HandlePickPixels);
            if (distance <= reach && (hovered < 0 || distance < best)) {
                hovered = k;
                best = distance;
            }
        }
        if (hovered >= 0) {
            c.hot = id;
            float t = 0;
            // An axis parallel to the cursor ray has no usable parameter, so a click on it starts
            // no drag.
            if (ImGui::IsMouseClicked(0) && axisParameter(position, axes[hovered], t)) {
                c.active = id;
                c.activeAxis = hovered;
                c.dragStart = position;
                c.dragOffset = t;
            }
        }
    }

    // Sorting is switched off so that the handles keep submission order, each tip being drawn over
    // its own line.
    pushEnableSorting(false);
    for (int k = 0; k < 3; ++k) {
        const bool lit = k == hovered;
        const float r = lit ? 1.0f : (k == 0 ? 0.9f : 0.15f);
        const float g = lit ? 0.85f : (k == 1 ? 0.85f : 0.15f);
        const float b = lit ? 0.1f : (k == 2 ? 0.95f : 0.15f);
        pushColor(r, g, b, 1.0f);
        const Vec3 tip = position + axes[k] * len;
        drawLine(position, tip, HandleWidthPixels);
        drawSphereFilled(tip, pixelsToWorldSize(tip, HandleWidthPixels * 1.5f));
        popColor();
    }
    popEnableSorting();
    return changed;
}

const FrameStats& lastFrameStats() {
    return ctx().stats;
}

} // namespace Lumo::Gizmo
