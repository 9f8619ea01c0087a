// A Dear ImGui context for tests without a window or a device: fonts built, display size set, one
// frame at a time with the mouse as the test puts it.
#pragma once

#include <imgui.h>

#include <functional>

namespace inspector_test {

class HeadlessImGui {
public:
    explicit HeadlessImGui(ImVec2 displaySize = ImVec2(800, 600));
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    // NewFrame, body, Render.
    void frame(const std::function<void()>& body);
    void setMouse(ImVec2 position, bool down);

    ImGuiContext* context = nullptr;
};

} // namespace inspector_test
