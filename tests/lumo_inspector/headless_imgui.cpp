/*
 * Runs ImGui frames with no window or renderer: the constructor builds the font atlas, which
 * NewFrame needs, and mouse state set between frames takes effect in the next one.
 */
#include "headless_imgui.h"

namespace inspector_test {

HeadlessImGui::HeadlessImGui(ImVec2 displaySize) {
    context = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No settings file is read or written, so runs cannot influence each other.
    io.IniFilename = nullptr;
    io.DisplaySize = displaySize;
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

HeadlessImGui::~HeadlessImGui() {
    ImGui::DestroyContext(context);
}

void HeadlessImGui::frame(const std::function<void()>& body) {
    ImGui::NewFrame();
    body();
    ImGui::Render();
}

void HeadlessImGui::setMouse(ImVec2 position, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = position;
    io.MouseDown[0] = down;
}

} // namespace inspector_test
