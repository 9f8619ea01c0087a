// The renderer's inspector in the present thread's frames. This version records where its
// layout file goes and draws nothing; it never wants an event.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <filesystem>

#include "varnel/render_interface.h"

namespace Lumo {

class Inspector {
public:
    Inspector(varnel::RenderDevice* device, varnel::RenderSwapChain* swapChain, uint32_t graphicsAPI,
              SDL_Window* window);
    Inspector(const Inspector&) = delete;
    Inspector& operator=(const Inspector&) = delete;

    void setIniPath(const std::filesystem::path& path) { iniPath_ = path; }
    const std::filesystem::path& iniPath() const { return iniPath_; }
    // Records the inspector's windows into the present's command list.
    void draw(varnel::RenderCommandList*) {}
    // True when the inspector wants the event (mouse or keyboard focus).
    bool handleEvent(SDL_Event*) { return false; }

private:
    std::filesystem::path iniPath_;
};

// Native file dialogs opened from the inspector; none is ever open yet.
namespace FileDialog {
void init();
void quit();
bool isOpen();
} // namespace FileDialog

} // namespace Lumo
