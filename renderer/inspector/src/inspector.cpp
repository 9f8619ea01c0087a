#include "Lumo/inspector.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include <cstdio>
#include <string>

#include "Lumo/gizmo.h"
#include "Lumo/plot.h"

namespace Lumo {

namespace {

// The settings file name ImGui points at; it outlives every context.
std::string& iniPath() {
    static std::string path;
    return path;
}

} // namespace

Inspector::Inspector(varnel::VulkanDevice* device, varnel::VulkanSwapChain* swapChain, uint32_t graphicsAPI,
                     SDL_Window* window)
    : device_(device), swapChain_(swapChain), graphicsAPI_(graphicsAPI), window_(window) {
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    Plot::createContext();
    Gizmo::createContext();
    ImGui::StyleColorsDark();
    ImGuiIO& io = ImGui::GetIO();
    // The SDL back end's frame start runs on the frame-building thread: it must not also change
    // the cursor from there.
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    if (window_ != nullptr) {
        ImGui_ImplSDL2_InitForVulkan(window_);
    } else {
        io.DisplaySize = ImVec2(0, 0);
    }
    // Without a renderer back end to build the font atlas, build it here so frames can be built.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
}

Inspector::~Inspector() {
    if (window_ != nullptr) {
        ImGui_ImplSDL2_Shutdown();
    }
    Gizmo::destroyContext(Gizmo::currentContext());
    Plot::destroyContext(Plot::currentContext());
    ImGui::DestroyContext();
}

void Inspector::checkVulkanResult(int32_t result) {
    if (result == 0) return;
    std::fprintf(stderr, "ImGui Vulkan Backend failed with error code 0x%X.\n", unsigned(result));
}

void Inspector::setIniPath(const std::filesystem::path& path) {
    iniPath() = path.string();
    if (ImGui::GetCurrentContext() != nullptr) {
        ImGui::GetIO().IniFilename = iniPath().c_str();
    }
}

void Inspector::newFrame() {
    mutex_.lock();
    if (window_ != nullptr) {
        ImGui_ImplSDL2_NewFrame();
    }
    ImGui::NewFrame();
    Gizmo::newFrame(Gizmo::frameData());
}

void Inspector::endFrame() {
    // The gizmo layer draws through ImGui's background list, so it ends before ImGui renders.
    Gizmo::endFrame();
    ImGui::Render();
    mutex_.unlock();
}

void Inspector::draw(varnel::VulkanCommandList*) {
    std::lock_guard<std::mutex> lock(mutex_);
    // No renderer back end: nothing to record.
}

bool Inspector::handleEvent(const SDL_Event* event) {
    if (window_ == nullptr || event == nullptr) return false;
    const bool handled = ImGui_ImplSDL2_ProcessEvent(event);
    const ImGuiIO& io = ImGui::GetIO();
    switch (event->type) {
    // The 1.86 back end reports motion and button releases as not handled (it polls the mouse
    // at frame start); all four mouse types answer the wants-mouse flag.
    case SDL_MOUSEMOTION:
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        return io.WantCaptureMouse;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return handled && io.WantCaptureKeyboard;
    default:
        return false;
    }
}

} // namespace Lumo
