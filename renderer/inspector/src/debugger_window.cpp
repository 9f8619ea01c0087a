/*
 * Draws the debugger as its own ImGui window, and maps points between the host window and the
 * console's view. Each call to inspectDebuggerWindow first updates the free camera, then handles a
 * right-click pick, then draws the popup and the window. Picking asks gameImagePlacement where the
 * game image sits and converts the mouse position with windowToConsole. The steps share the
 * inspector held in State.
 */
#include "Lumo/debugger_window.h"

#include <imgui.h>

#include "Lumo/application.h"
#include "Lumo/application_configurations.h"
#include "Lumo/draw_call_views.h"
#include "Lumo/layout_recorder.h"
#include "Lumo/preset_draw_call.h"
#include "Lumo/shared_resources.h"
#include "Lumo/state.h"
#include "Lumo/user_configuration.h"
#include "Lumo/vi_renderer.h"
#include "Lumo/workload_queue.h"

namespace Lumo {

// Normalizes the mouse to -1..1 across rect, then scales it to view around its centre. With rect
// {0,0,640,480}, scale {2,1} and view {320,240}, mouse (480,240) gives x = 0.5 * 2 * 160 + 160 =
// 320 and y = 120. A wide scale ratio can therefore yield x outside 0..view.x. The rect size and
// scale.y must be nonzero.
float2 windowToConsole(float2 mouse, float4 rect, float2 scale, float2 view) {
    const float halfW = rect.z / 2.0f, halfH = rect.w / 2.0f;
    const float x =
        ((mouse.x - (rect.x + halfW)) / halfW) * (scale.x / scale.y) * (view.x / 2.0f) + view.x / 2.0f;
    const float y = ((mouse.y - (rect.y + halfH)) / halfH) * (view.y / 2.0f) + view.y / 2.0f;
    return float2{x, y};
}

// Inverse of windowToConsole: the same example maps (320,120) back to (480,240). It also divides
// by view and scale.x, so these must be nonzero too.
float2 consoleToWindow(float2 point, float4 rect, float2 scale, float2 view) {
    const float halfW = rect.z / 2.0f, halfH = rect.w / 2.0f;
    const float x =
        (point.x - view.x / 2.0f) / (view.x / 2.0f) / (scale.x / scale.y) * halfW + rect.x + halfW;
    const float y = (point.y - view.y / 2.0f) / (view.y / 2.0f) * halfH + rect.y + halfH;
    return float2{x, y};
}

bool gameImagePlacement(State& state, float4& rect, float2& scale, float2& view) {
    scale = float2{1.0f, 1.0f};
    bool removeBlackBorders = false;
    if (state.ext.shared != nullptr) {
        // Held only while copying, so both settings come from the same locked read.
        std::lock_guard<std::mutex> lock(state.ext.shared->mutex);
        scale = state.ext.shared->resolutionScale;
        removeBlackBorders = state.ext.shared->enhancementConfig.removeBlackBorders;
    }
    const uint32_t downsample =
        state.ext.userConfig != nullptr ? uint32_t(state.ext.userConfig->downsampleMultiplier) : 1u;
    const VI& vi = state.lastScreenVI;
    const ImGuiIO& io = ImGui::GetIO();
    rect = VIRenderer::presentationRect(float2{io.DisplaySize.x, io.DisplaySize.y}, vi, scale, downsample,
                                        removeBlackBorders);
    const VI::Size size = vi.viewSize();
    view = float2{float(size.width), float(size.height)};
    // On false the outputs are already written but must not be used, since the conversions divide
    // by these sizes.
    return rect.z > 0.0f && rect.w > 0.0f && view.x > 0.0f && view.y > 0.0f && scale.y != 0.0f;
}

void updateFreeCamera(State& state) {
    const ImGuiIO& io = ImGui::GetIO();
    DebuggerInspector& debugger = state.debugger;
    // The camera is off in the first frame of a newly opened inspector.
    if (state.ext.application != nullptr && state.ext.application->inspectorOpened.exchange(false)) {
        // The exchange clears the flag, so this reset runs once per opening and skips that frame's
        // camera update.
        debugger.freeCamera.enabled = false;
    } else if (debugger.freeCamera.enabled) {
        const CursorPosition cursor{int32_t(io.MousePos.x), int32_t(io.MousePos.y), 0, 0};
        const CursorPosition size{int32_t(io.DisplaySize.x), int32_t(io.DisplaySize.y), 0, 0};
        debugger.freeCamera.update(state.cursorPosition, cursor, size);
    }
}

bool pickUnderMouse(State& state, const Workload& workload) {
    const ImGuiIO& io = ImGui::GetIO();
    // Passing false turns off key repeat, so holding the button picks once; clicks ImGui wants for
    // its own windows are ignored.
    if (!ImGui::IsMouseClicked(ImGuiMouseButton_Right, false) || io.WantCaptureMouse) return false;
    float4 rect;
    float2 scale, view;
    if (!gameImagePlacement(state, rect, scale, view)) return false;
    pickDrawCalls(state.debugger, workload,
                  windowToConsole(float2{io.MousePos.x, io.MousePos.y}, rect, scale, view));
    // True means a pick was attempted, not that a draw call was hit.
    return true;
}

void inspectDebuggerWindow(State& state) {
    if (state.ext.workloadQueue == nullptr) return;
    Workload& workload = state.ext.workloadQueue->workloads[state.lastWorkloadCursor];
    DebuggerInspector& debugger = state.debugger;
    // From now on the "Game editor" leaves the camera, the picker and the debugger to this window.
    state.debuggerWindowed = true;

    updateFreeCamera(state);
    pickUnderMouse(state, workload);
    drawCallIndexPopup(debugger, workload);

    ImGui::SetNextWindowPos(ImVec2(20, 20), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSize(ImVec2(460, 560), ImGuiCond_FirstUseEver);
    if (ImGui::Begin("Debugger")) {
        DrawCallKey key;
        bool created = false;
        debugger.frameCounter = state.frameCounter;
        debugger.inspect(state.lastScreenVI, workload, &state.framebufferManager, state.ext.textureCache, key,
                         created);
    }
    // ImGui requires End even when Begin returns false, as for a collapsed window.
    ImGui::End();
}

} // namespace Lumo
