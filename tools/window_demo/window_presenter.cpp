/*
 * Owns the Vulkan objects behind one SDL window and shows one cleared image per presentFrame call.
 * The constructor builds the chain from interface to swap chain, and the first frame then sizes
 * the per-image framebuffers and semaphores through resizeSwapChain. Each frame acquires an image,
 * records and submits its clear, waits for the GPU, and presents. A failed acquire or present only
 * clears swapChainValid_, which makes the next frame rebuild the swap chain before using it.
 */
#include "window_presenter.h"

#include <cstdio>

#include "varnel/vulkan_device.h"

namespace lumo_demo {

// Every early return leaves usable_ false, so ready() reports the failure and presentFrame refuses
// to run. swapChainValid_ also stays false on success, which forces the first frame through
// resizeSwapChain.
WindowPresenter::WindowPresenter(SDL_Window* window, const PresenterOptions& options) {
    window_.setup(window, this);
    window_.detectRefreshRate();

    interface_ = varnel::createVulkanInterface(window);
    if (!interface_) {
        fprintf(stderr, "No Vulkan interface.\n");
        return;
    }
    device_ = interface_->createDevice("");
    if (!device_) {
        fprintf(stderr, "No Vulkan device.\n");
        return;
    }
    queue_ = device_->createCommandQueue(varnel::RenderCommandListType_DIRECT);
    commandList_ = queue_->createCommandList();
    fence_ = device_->createCommandFence();
    acquireSemaphore_ = device_->createCommandSemaphore();
    if (!commandList_) {
        fprintf(stderr, "No command list.\n");
        return;
    }

    varnel::RenderSwapChainDesc desc;
    desc.window = window;
    desc.format = varnel::RenderFormat_B8G8R8A8_UNORM;
    desc.textureCount = options.textureCount;
    // Kept in a member because presentFrame must call wait() only on a swap chain created with
    // this option.
    presentWait_ = device_->getCapabilities().presentWait;
    desc.presentWait = presentWait_;
    desc.maxFrameLatency = presentWait_ ? 2 : 0;
    swapChain_ = queue_->createSwapChain(desc);
    if (!swapChain_) {
        fprintf(stderr, "No swap chain.\n");
        return;
    }
    swapChain_->setVsyncEnabled(options.vsync);
    usable_ = true;
}

WindowPresenter::~WindowPresenter() {
    // The window leaves its event filter installed for the life of the process; the presenter
    // goes before the process does, so it puts the previous filter back.
    if (window_.filterInstalled) {
        SDL_SetEventFilter(window_.previousEventFilter, window_.previousEventFilterUserdata);
    }
    // Construction may have stopped before a device existed, and waitIdle dereferences it.
    if (device_) {
        waitIdle();
    }
    // Users go before what they use: framebuffers before the swap chain that owns their images,
    // and everything made from the device before the device and interface.
    framebuffers_.clear();
    swapChain_.reset();
    releaseSemaphores_.clear();
    acquireSemaphore_.reset();
    fence_.reset();
    commandList_.reset();
    queue_.reset();
    device_.reset();
    interface_.reset();
}

void WindowPresenter::waitIdle() {
    vkDeviceWaitIdle(static_cast<varnel::VulkanDevice*>(device_.get())->vk);
}

bool WindowPresenter::windowEvent(SDL_Event*) {
    filteredEvents_++;
    return false;
}

// The GPU must be idle and the framebuffers gone before the resize, since they refer to the old
// images. On failure framebuffers_ stays empty, and presentFrame returns before indexing it.
bool WindowPresenter::resizeSwapChain() {
    waitIdle();
    framebuffers_.clear();
    const bool resized = swapChain_->resize();
    if (resized) {
        resizes_++;
        // The semaphore list only grows: going from 2 images to 3 adds one, going back to 2 keeps
        // all three.
        while (releaseSemaphores_.size() < swapChain_->getTextureCount()) {
            releaseSemaphores_.push_back(device_->createCommandSemaphore());
        }
        // The new slots are null; clearThroughCommandList fills each one when its image is first
        // used.
        framebuffers_.resize(swapChain_->getTextureCount());
    }
    return resized;
}

bool WindowPresenter::presentFrame(varnel::RenderColor color) {
    if (!ready()) {
        return false;
    }
    window_.sdlCheckFilterInstallation();
    if (swapChain_->needsResize() || !swapChainValid_) {
        swapChainValid_ = resizeSwapChain();
        // A failed resize with a zero width or height is not an error; it falls through to the
        // skip below and is tried again next frame.
        if (!swapChainValid_ && swapChain_->getWidth() != 0 && swapChain_->getHeight() != 0) {
            return false; // the window has area and still no swap chain could be made
        }
        window_.detectRefreshRate();
    } else if (window_.detectWindowMoved()) {
        window_.detectRefreshRate();
    }
    if (!swapChainValid_ || swapChain_->isEmpty()) {
        framesSkipped_++;
        return true;
    }

    uint32_t index = 0;
    if (!swapChain_->acquireTexture(acquireSemaphore_.get(), &index)) {
        swapChainValid_ = false;
        framesSkipped_++;
        return true;
    }
    clearThroughCommandList(index, color);

    if (presentWait_) {
        swapChain_->wait();
    }
    // This is the semaphore the clear's submission signals for the same image, so presentation
    // starts after the rendering is done.
    varnel::RenderCommandSemaphore* presentWaits[] = {releaseSemaphores_[index].get()};
    swapChainValid_ = swapChain_->present(index, presentWaits, 1);
    framesPresented_++;
    return true;
}

void WindowPresenter::clearThroughCommandList(uint32_t index, varnel::RenderColor color) {
    varnel::RenderTexture* texture = swapChain_->getTexture(index);
    if (!framebuffers_[index]) {
        const varnel::RenderTexture* attachments[] = {texture};
        varnel::RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = attachments;
        framebufferDesc.colorAttachmentsCount = 1;
        framebuffers_[index] = device_->createFramebuffer(framebufferDesc);
    }

    // One command list serves all frames, which works because the fence wait at the end of this
    // method finishes the previous use first.
    commandList_->begin();
    varnel::RenderTextureBarrier toColor = {texture, varnel::RenderTextureLayout_COLOR_WRITE};
    commandList_->barriers(varnel::RenderBarrierStage_GRAPHICS, nullptr, 0, &toColor, 1);
    commandList_->setFramebuffer(framebuffers_[index].get());
    commandList_->clearColor(0, color);
    if (drawStep_) {
        drawStep_(commandList_.get(), framebuffers_[index].get(), swapChain_->getWidth(),
                  swapChain_->getHeight());
    }
    varnel::RenderTextureBarrier toPresent = {texture, varnel::RenderTextureLayout_PRESENT};
    commandList_->barriers(varnel::RenderBarrierStage_NONE, nullptr, 0, &toPresent, 1);
    commandList_->end();

    const varnel::RenderCommandList* lists[] = {commandList_.get()};
    varnel::RenderCommandSemaphore* waitSemaphores[] = {acquireSemaphore_.get()};
    varnel::RenderCommandSemaphore* signalSemaphores[] = {releaseSemaphores_[index].get()};
    queue_->executeCommandLists(lists, 1, waitSemaphores, 1, signalSemaphores, 1, fence_.get());
    queue_->waitForCommandFence(fence_.get());
}

} // namespace lumo_demo
