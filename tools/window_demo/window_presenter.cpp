#include "window_presenter.h"

#include <cstdio>

#include "varnel/vulkan_device.h"
#include "varnel/vulkan_texture.h"

namespace lumo_demo {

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
        auto* vulkanQueue = static_cast<varnel::VulkanCommandQueue*>(queue_.get());
        VkDevice vkDevice = static_cast<varnel::VulkanDevice*>(device_.get())->vk;
        VkCommandPoolCreateInfo poolInfo = {};
        poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
        poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
        poolInfo.queueFamilyIndex = vulkanQueue->familyIndex;
        VkCommandBufferAllocateInfo allocateInfo = {};
        allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
        allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        allocateInfo.commandBufferCount = 1;
        if (vkCreateCommandPool(vkDevice, &poolInfo, nullptr, &directPool_) != VK_SUCCESS ||
            (allocateInfo.commandPool = directPool_,
             vkAllocateCommandBuffers(vkDevice, &allocateInfo, &directBuffer_) != VK_SUCCESS)) {
            fprintf(stderr, "No command buffer.\n");
            return;
        }
    }

    varnel::RenderSwapChainDesc desc;
    desc.window = window;
    desc.format = varnel::RenderFormat_B8G8R8A8_UNORM;
    desc.textureCount = options.textureCount;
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
    if (device_) {
        waitIdle();
    }
    framebuffers_.clear();
    swapChain_.reset();
    releaseSemaphores_.clear();
    acquireSemaphore_.reset();
    fence_.reset();
    commandList_.reset();
    if (directPool_ != VK_NULL_HANDLE) {
        vkDestroyCommandPool(static_cast<varnel::VulkanDevice*>(device_.get())->vk, directPool_, nullptr);
    }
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

bool WindowPresenter::resizeSwapChain() {
    waitIdle();
    framebuffers_.clear();
    const bool resized = swapChain_->resize();
    if (resized) {
        resizes_++;
        while (releaseSemaphores_.size() < swapChain_->getTextureCount()) {
            releaseSemaphores_.push_back(device_->createCommandSemaphore());
        }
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
    if (commandList_) {
        clearThroughCommandList(index, color);
    } else {
        clearDirectly(index, color);
    }

    if (presentWait_) {
        swapChain_->wait();
    }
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

    commandList_->begin();
    varnel::RenderTextureBarrier toColor = {texture, varnel::RenderTextureLayout_COLOR_WRITE};
    commandList_->barriers(varnel::RenderBarrierStage_GRAPHICS, nullptr, 0, &toColor, 1);
    commandList_->setFramebuffer(framebuffers_[index].get());
    commandList_->clearColor(0, color);
    varnel::RenderTextureBarrier toPresent = {texture, varnel::RenderTextureLayout_PRESENT};
    commandList_->barriers(varnel::RenderBarrierStage_NONE, nullptr, 0, &toPresent, 1);
    commandList_->end();

    const varnel::RenderCommandList* lists[] = {commandList_.get()};
    varnel::RenderCommandSemaphore* waitSemaphores[] = {acquireSemaphore_.get()};
    varnel::RenderCommandSemaphore* signalSemaphores[] = {releaseSemaphores_[index].get()};
    queue_->executeCommandLists(lists, 1, waitSemaphores, 1, signalSemaphores, 1, fence_.get());
    queue_->waitForCommandFence(fence_.get());
}

void WindowPresenter::clearDirectly(uint32_t index, varnel::RenderColor color) {
    auto* texture = static_cast<varnel::VulkanTexture*>(swapChain_->getTexture(index));
    VkCommandBufferBeginInfo beginInfo = {};
    beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(directBuffer_, &beginInfo);
    VkImageMemoryBarrier barrier = {};
    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture->vk;
    barrier.subresourceRange = texture->fullRange;
    vkCmdPipelineBarrier(directBuffer_, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0,
                         nullptr, 0, nullptr, 1, &barrier);
    const VkClearColorValue clear = {{color.r, color.g, color.b, color.a}};
    vkCmdClearColorImage(directBuffer_, texture->vk, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &clear, 1,
                         &texture->fullRange);
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = 0;
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    vkCmdPipelineBarrier(directBuffer_, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                         0, 0, nullptr, 0, nullptr, 1, &barrier);
    vkEndCommandBuffer(directBuffer_);

    const VkSemaphore wait = static_cast<varnel::VulkanCommandSemaphore*>(acquireSemaphore_.get())->vk;
    const VkSemaphore signal =
        static_cast<varnel::VulkanCommandSemaphore*>(releaseSemaphores_[index].get())->vk;
    const VkPipelineStageFlags waitStage = VK_PIPELINE_STAGE_TRANSFER_BIT;
    VkSubmitInfo submit = {};
    submit.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    submit.waitSemaphoreCount = 1;
    submit.pWaitSemaphores = &wait;
    submit.pWaitDstStageMask = &waitStage;
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &directBuffer_;
    submit.signalSemaphoreCount = 1;
    submit.pSignalSemaphores = &signal;
    auto* vulkanQueue = static_cast<varnel::VulkanCommandQueue*>(queue_.get());
    {
        std::lock_guard<std::mutex> lock(*vulkanQueue->queue->mutex);
        vkQueueSubmit(vulkanQueue->queue->vk, 1, &submit,
                      static_cast<varnel::VulkanCommandFence*>(fence_.get())->vk);
    }
    queue_->waitForCommandFence(fence_.get());
}

} // namespace lumo_demo
