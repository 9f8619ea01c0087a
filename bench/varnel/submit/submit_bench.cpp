// What the hardware interface adds to a submission.
//
// *SubmitCall: vkQueueSubmit is replaced by a stub that returns at once, so the pair measures
// only what surrounds the driver call: the direct reference fills a VkSubmitInfo by hand (two
// wait semaphores, one signal semaphore, a fence) and calls the stub; the interface collects
// the same arguments into its per-thread arrays, takes the hardware-queue lock and calls it.
// *SubmitAndWait: a real empty submission, fence wait and reset on the driver, directly and
// through the interface; on a software driver this is dominated by the driver's own thread
// hand-offs and is noisy. Compare each pair's times within one run (ratio interface / direct).
#include <benchmark/benchmark.h>

#include "varnel/vulkan_device.h"

namespace {

struct Context {
    std::unique_ptr<varnel::RenderInterface> renderInterface;
    std::unique_ptr<varnel::RenderDevice> device;
    std::unique_ptr<varnel::RenderCommandQueue> queue;
    std::unique_ptr<varnel::RenderCommandFence> fence;
    std::unique_ptr<varnel::RenderCommandSemaphore> semaphores[3];

    Context() {
        renderInterface = varnel::createVulkanInterface(nullptr);
        if (renderInterface) device = renderInterface->createDevice("");
        if (device) {
            queue = device->createCommandQueue(varnel::RenderCommandListType_DIRECT);
            fence = device->createCommandFence();
            for (auto& semaphore : semaphores)
                semaphore = device->createCommandSemaphore();
        }
    }
};

Context& context() {
    static Context instance;
    return instance;
}

VKAPI_ATTR VkResult VKAPI_CALL stubQueueSubmit(VkQueue, uint32_t count, const VkSubmitInfo* infos, VkFence) {
    benchmark::DoNotOptimize(count);
    benchmark::DoNotOptimize(infos);
    return VK_SUCCESS;
}

// Installs the stub for one benchmark.
struct StubbedSubmit {
    PFN_vkQueueSubmit saved = vkQueueSubmit;
    StubbedSubmit() { vkQueueSubmit = stubQueueSubmit; }
    ~StubbedSubmit() { vkQueueSubmit = saved; }
};

VkSemaphore handleOf(const std::unique_ptr<varnel::RenderCommandSemaphore>& semaphore) {
    return static_cast<varnel::VulkanCommandSemaphore*>(semaphore.get())->vk;
}

void BM_DirectSubmitCall(benchmark::State& state) {
    Context& c = context();
    if (!c.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    StubbedSubmit stub;
    auto* queue = static_cast<varnel::VulkanCommandQueue*>(c.queue.get());
    VkFence fence = static_cast<varnel::VulkanCommandFence*>(c.fence.get())->vk;
    for (auto _ : state) {
        VkSemaphore waits[2] = {handleOf(c.semaphores[0]), handleOf(c.semaphores[1])};
        VkPipelineStageFlags stages[2] = {VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT};
        VkSemaphore signal = handleOf(c.semaphores[2]);
        VkSubmitInfo submitInfo = {};
        submitInfo.sType = VK_STRUCTURE_TYPE_SUBMIT_INFO;
        submitInfo.waitSemaphoreCount = 2;
        submitInfo.pWaitSemaphores = waits;
        submitInfo.pWaitDstStageMask = stages;
        submitInfo.signalSemaphoreCount = 1;
        submitInfo.pSignalSemaphores = &signal;
        benchmark::DoNotOptimize(vkQueueSubmit(queue->queue->vk, 1, &submitInfo, fence));
    }
}
BENCHMARK(BM_DirectSubmitCall);

void BM_InterfaceSubmitCall(benchmark::State& state) {
    Context& c = context();
    if (!c.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    StubbedSubmit stub;
    varnel::RenderCommandSemaphore* waits[2] = {c.semaphores[0].get(), c.semaphores[1].get()};
    varnel::RenderCommandSemaphore* signals[1] = {c.semaphores[2].get()};
    for (auto _ : state) {
        c.queue->executeCommandLists(nullptr, 0, waits, 2, signals, 1, c.fence.get());
    }
}
BENCHMARK(BM_InterfaceSubmitCall);

void BM_DirectSubmitAndWait(benchmark::State& state) {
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
BENCHMARK(BM_DirectSubmitAndWait);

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
