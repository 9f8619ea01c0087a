// Cost of one submission and fence wait through the hardware interface, against the same
// Vulkan calls made directly (the reference, measured in the same run). Both submit an empty
// batch with a fence, wait for it and reset it; the difference is what the interface adds
// (scratch arrays, the hardware-queue lock, the virtual calls).
#include <benchmark/benchmark.h>

#include "varnel/vulkan_device.h"

namespace {

struct Context {
    std::unique_ptr<varnel::RenderInterface> renderInterface;
    std::unique_ptr<varnel::RenderDevice> device;
    std::unique_ptr<varnel::RenderCommandQueue> queue;
    std::unique_ptr<varnel::RenderCommandFence> fence;

    Context() {
        renderInterface = varnel::createVulkanInterface(nullptr);
        if (renderInterface) device = renderInterface->createDevice("");
        if (device) {
            queue = device->createCommandQueue(varnel::RenderCommandListType_DIRECT);
            fence = device->createCommandFence();
        }
    }
};

Context& context() {
    static Context instance;
    return instance;
}

void BM_DirectVulkanSubmitAndWait(benchmark::State& state) {
    Context& c = context();
    if (!c.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto* device = static_cast<varnel::VulkanDevice*>(c.device.get());
    auto* queue = static_cast<varnel::VulkanCommandQueue*>(c.queue.get());
    VkFence fence = static_cast<varnel::VulkanCommandFence*>(c.fence.get())->vk;
    VkSubmitInfo submitInfo = {};
    submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
    for (auto _ : state) {
        vkQueueSubmit(queue->queue->vk, 1, &submitInfo, fence);
        vkWaitForFences(device->vk, 1, &fence, VK_TRUE, UINT64_MAX);
        vkResetFences(device->vk, 1, &fence);
    }
}
BENCHMARK(BM_DirectVulkanSubmitAndWait);

void BM_InterfaceSubmitAndWait(benchmark::State& state) {
    Context& c = context();
    if (!c.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        c.queue->executeCommandLists(nullptr, 0, nullptr, 0, nullptr, 0, c.fence.get());
        c.queue->waitForCommandFence(c.fence.get());
    }
}
BENCHMARK(BM_InterfaceSubmitAndWait);

} // namespace
