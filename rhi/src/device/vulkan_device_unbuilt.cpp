// Factories of objects whose Vulkan classes are not built yet. Each answers null until its
// class exists; the entry then moves to that class's own source file.
#include "varnel/vulkan_device.h"

namespace varnel {

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc&) {
    return nullptr;
}

} // namespace varnel
