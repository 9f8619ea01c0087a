/*
 * Draws a small test panel and a draggable 3D point once per frame, and reports both as text and
 * named rectangles that scripts can follow. The panel's counter, sine ring and phase persist
 * between calls, as does the point. The gizmo step runs after the panel is closed, so a collapsed
 * panel does not stop it.
 */
#include "inspector_test_window.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>

#include "Lumo/layout_recorder.h"
#include "Lumo/plot.h"

namespace Lumo {

namespace Layout = LayoutRecorder;

void InspectorTestWindow::draw() {
    ImGui::SetNextWindowPos(ImVec2(40, 40), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(440, 360), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Inspector test")) {
        if (ImGui::Button("Count")) {
            ++counter_;
            if (printClicks) {
                printf("counter %d\n", counter_);
                fflush(stdout);
            }
        }
        Layout::item("Count");
        ImGui::SameLine();
        ImGui::Text("Counter: %d", counter_);
        Layout::item("Counter text");

        ring_[write_] = std::sin(float(phase_) * 0.1f);
        // After the step, write_ indexes the oldest sample, which is why it is passed to plotLine
        // as the ring's start.
        write_ = (write_ + 1) % RingSize;
        ++phase_;
        if (Plot::beginPlot("Sine", ImVec2(-1, 200))) {
            Plot::setupYAxis("value", true);
            Plot::plotLine("sine", ring_, RingSize, 1.0, 0.0, write_);
            Plot::endPlot();
            const Plot::PlotInfo& plot = Plot::lastPlot();
            Layout::rect("Sine", plot.frameMin, plot.frameMax);
        }
    }
    // ImGui requires End even when Begin returned false.
    ImGui::End();
    drawGizmo();
}

void InspectorTestWindow::drawGizmo() {
    const ImGuiIO& io = ImGui::GetIO();
    if (io.DisplaySize.x <= 0 || io.DisplaySize.y <= 0) return;
    const float aspect = io.DisplaySize.x / io.DisplaySize.y;
    Gizmo::FrameData data;
    data.viewOrigin = {0, 0, 0};
    data.viewDirection = {0, 0, -1};
    data.viewportOrigin = ImVec2(0, 0);
    data.viewportSize = io.DisplaySize;
    // clip = (x / aspect, y, -z - 0.2, -z)
    data.viewProjection[0] = {1.0f / aspect, 0, 0, 0};
    data.viewProjection[1] = {0, 1, 0, 0};
    data.viewProjection[2] = {0, 0, -1, -1};
    // At z = -5 this gives clip z 4.8 over w 5, a depth of 0.96; depth 0 falls at z = -0.2.
    data.viewProjection[3] = {0, 0, -0.2f, 0};
    data.projectionScaleY = 1.0f;
    Gizmo::Vec3 direction{0, 0, -1};
    if (ImGui::IsMousePosValid()) {
        // Undoes the projection at z = -1; the y line flips because window y grows downwards.
        // Without a valid mouse position the ray stays straight ahead.
        direction.x = (io.MousePos.x / io.DisplaySize.x * 2.0f - 1.0f) * aspect;
        direction.y = 1.0f - io.MousePos.y / io.DisplaySize.y * 2.0f;
    }
    // Never below 1, since z is -1, so the divisions are defined.
    const float length =
        std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    data.cursorOrigin = {0, 0, 0};
    data.cursorDirection = {direction.x / length, direction.y / length, direction.z / length};
    Gizmo::newFrame(data);

    Gizmo::pushColor(1.0f, 0.85f, 0.2f);
    Gizmo::drawSphereFilled(point_, Gizmo::pixelsToWorldSize(point_, 6.0f));
    Gizmo::popColor();
    if (Gizmo::gizmoTranslation("point", point_)) {
        printf("point %.2f %.2f %.2f\n", double(point_.x), double(point_.y), double(point_.z));
        fflush(stdout);
    }
    // Where the point is on the screen, for scripts.
    if (point_.z < 0) {
        // On a 1280x720 display the initial point (1.5, 0, -5) lands at (748, 360).
        const float x = (point_.x / aspect / -point_.z * 0.5f + 0.5f) * io.DisplaySize.x;
        const float y = (0.5f - point_.y / -point_.z * 0.5f) * io.DisplaySize.y;
        Layout::rect("Gizmo point", ImVec2(x - 4, y - 4), ImVec2(x + 4, y + 4));
    }
}

} // namespace Lumo
