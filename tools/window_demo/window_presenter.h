// The present path of the window demo and its benchmark: an application window adopted from
// the host, the hardware interface on it, a swap chain, and one frame at a time cleared to a
// colour and presented, with the resize, window-move and empty-window handling that the
// renderer's present thread does around it.
#pragma once

#include <volk.h>

// After the Vulkan headers, so that SDL uses their handle types.
#include <SDL.h>

#include <functional>
#include <memory>
#include <vector>

#include "Lumo/application_window.h"
#include "varnel/render_interface.h"

namespace lumo_demo {

struct PresenterOptions {
    uint32_t textureCount = 3;
    bool vsync = true;
};

class WindowPresenter : public Lumo::ApplicationWindow::Listener {
public:
    // Adopts `window`; check ready() afterwards (failures are printed).
    WindowPresenter(SDL_Window* window, const PresenterOptions& options);
    ~WindowPresenter() override;

    bool ready() const { return swapChain_ != nullptr && usable_; }

    // One frame: resize when needed (or after a failure), re-read the refresh rate after a
    // move, then acquire, clear to `color` and present. Returns false only on a failure that
    // does not heal with the next resize (a resize that fails on a window with area).
    bool presentFrame(varnel::RenderColor color);

    // A step recorded after each frame's clear, with the frame's framebuffer bound, before the
    // image goes to the present layout (what the renderer's draw hook does for the UI).
    using DrawStep =
        std::function<void(varnel::RenderCommandList* commandList, varnel::RenderFramebuffer* framebuffer,
                           uint32_t width, uint32_t height)>;
    void setDrawStep(DrawStep step) { drawStep_ = std::move(step); }

    // Waits until the device is idle (before screenshots and at shutdown).
    void waitIdle();

    uint32_t framesPresented() const { return framesPresented_; }
    uint32_t framesSkipped() const { return framesSkipped_; }
    uint32_t resizes() const { return resizes_; }
    Lumo::ApplicationWindow& window() { return window_; }
    varnel::RenderSwapChain* swapChain() { return swapChain_.get(); }
    varnel::RenderDevice* device() { return device_.get(); }
    varnel::RenderInterface* renderInterface() { return interface_.get(); }

    // Listener: the demo watches events but consumes none.
    bool usesWindowEventFilter() override { return true; }
    bool windowEvent(SDL_Event* event) override;
    uint32_t filteredEvents() const { return filteredEvents_; }

private:
    bool resizeSwapChain();
    // Records and submits the clear of one swap-chain image.
    void clearThroughCommandList(uint32_t index, varnel::RenderColor color);

    Lumo::ApplicationWindow window_;
    std::unique_ptr<varnel::RenderInterface> interface_;
    std::unique_ptr<varnel::RenderDevice> device_;
    std::unique_ptr<varnel::RenderCommandQueue> queue_;
    std::unique_ptr<varnel::RenderCommandList> commandList_;
    std::unique_ptr<varnel::RenderCommandFence> fence_;
    std::unique_ptr<varnel::RenderSwapChain> swapChain_;
    std::unique_ptr<varnel::RenderCommandSemaphore> acquireSemaphore_;
    std::vector<std::unique_ptr<varnel::RenderCommandSemaphore>> releaseSemaphores_;
    std::vector<std::unique_ptr<varnel::RenderFramebuffer>> framebuffers_;
    DrawStep drawStep_;
    bool usable_ = false;
    bool swapChainValid_ = false;
    bool presentWait_ = false;
    uint32_t framesPresented_ = 0;
    uint32_t framesSkipped_ = 0;
    uint32_t resizes_ = 0;
    uint32_t filteredEvents_ = 0;
};

} // namespace lumo_demo
