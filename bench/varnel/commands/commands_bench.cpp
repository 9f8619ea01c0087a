// Benchmarks of the command list and of pipeline creation on the machine's Vulkan device.
//
// Recording: 10000 x (setPipeline, setGraphicsDescriptorSet, setGraphicsPushConstants,
// drawInstanced) into one list, against the same sequence of raw vkCmd* calls through volk
// (BM_RecordRaw) in the same run; submission is not measured. The `allocations` counter is the
// number of operator-new calls per recording once the list has been recorded once.
//
// Pipelines: 64 graphics pipelines from 8 variants built on 1, 2, 4 and 8 threads; compare each
// thread count's time with the 1-thread run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "varnel/shaders/demo_shaders.h"
#include "varnel/vulkan_command_list.h"
#include "varnel/vulkan_descriptor_set.h"
#include "varnel/vulkan_device.h"
#include "varnel/vulkan_framebuffer.h"
#include "varnel/vulkan_pipeline.h"

namespace {

// Per thread, so that counting does not serialise the threads of the pipeline benchmarks.
thread_local uint64_t allocationCount = 0;

} // namespace

// Every allocation of the process is counted; the replacement pairs malloc with free, which the
// compiler cannot see through.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    // Counts only for the calling thread, so a reading taken before and after a piece of code
    // covers that thread's allocations alone. The default operator new[] calls this function, so
    // arrays count too.
    allocationCount++;
    // malloc(0) may return null, but operator new must return a usable pointer even for size 0,
    // hence the request for 1 byte.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized form that compilers may call instead of the plain one. Both must release with free,
// because the memory came from malloc.
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace varnel {
namespace {

constexpr int DrawCount = 10000;

// The Vulkan objects shared by the benchmarks. Members are destroyed in reverse order of
// declaration, so the pipeline goes first and the device and the interface last; keep an object
// below those it is made from.
struct Scene {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderTexture> target;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RenderShader> vertexShader;
    std::unique_ptr<RenderShader> pixelShader;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderDescriptorSet> set;
    std::unique_ptr<RenderBuffer> constants;
    std::unique_ptr<RenderPipeline> pipeline;
    RenderDescriptorSetDesc setDesc;
    // A member and not a local of make(), since setDesc keeps a pointer to it for as long as the
    // scene lives.
    RenderDescriptorRange range = {RenderDescriptorRangeType_CONSTANT_BUFFER, 1, 0, nullptr};

    // Builds the objects in order of dependency. Without an interface or a device it returns early
    // and leaves pipeline null, which is what the benchmarks test before they run.
    bool make() {
        renderInterface = createVulkanInterface(nullptr);
        if (!renderInterface) return false;
        device = renderInterface->createDevice();
        if (!device) return false;
        queue = device->createCommandQueue(RenderCommandListType_DIRECT);
        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension_TEXTURE_2D;
        desc.width = desc.height = 64;
        desc.depth = desc.mipLevels = desc.arraySize = 1;
        desc.format = RenderFormat_R8G8B8A8_UNORM;
        desc.flags = RenderTextureFlag_RENDER_TARGET;
        target = device->createTexture(desc);
        const RenderTexture* colors[] = {target.get()};
        RenderFramebufferDesc framebufferDesc;
        framebufferDesc.colorAttachments = colors;
        framebufferDesc.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(framebufferDesc);
        vertexShader = device->createShader(shaders::triangleVertexShader, shaders::triangleVertexShaderSize,
                                            "VSMain", RenderShaderFormat_SPIRV);
        pixelShader = device->createShader(shaders::trianglePixelShader, shaders::trianglePixelShaderSize,
                                           "PSMain", RenderShaderFormat_SPIRV);
        setDesc.descriptorRanges = &range;
        setDesc.descriptorRangesCount = 1;
        // The 16 bytes are the four floats of the tint that both recording benchmarks push to the
        // pixel stage.
        const RenderPushConstantRange tint = {0, 0, 0, 16, RenderShaderStageFlag_PIXEL};
        RenderPipelineLayoutDesc layoutDesc;
        layoutDesc.pushConstantRanges = &tint;
        layoutDesc.pushConstantRangesCount = 1;
        layoutDesc.descriptorSetDescs = &setDesc;
        layoutDesc.descriptorSetDescsCount = 1;
        layout = device->createPipelineLayout(layoutDesc);
        set = device->createDescriptorSet(setDesc);
        constants = device->createBuffer(RenderBufferDesc::UploadBuffer(256, RenderBufferFlag_CONSTANT));
        set->setBuffer(0, constants.get());
        // Comes last because pipelineDesc reads the layout and both shaders from the members.
        pipeline = device->createGraphicsPipeline(pipelineDesc(0));
        // A failed creation shows as a null handle inside the returned object, not as a null
        // object, so the handle is what has to be looked at.
        return static_cast<VulkanGraphicsPipeline*>(pipeline.get())->vk != VK_NULL_HANDLE;
    }

    // Variant v of the triangle pipeline: its blend, cull mode and topology vary with v.
    RenderGraphicsPipelineDesc pipelineDesc(uint32_t variant) const {
        // Static because the returned description only points at the slot and the elements, which
        // must outlive this call. The stride of 24 is 8 bytes of position plus 16 of colour, so
        // colour starts at offset 8.
        static const RenderInputSlot slot = {0, 24, RenderInputSlotClassification_PER_VERTEX_DATA};
        static const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat_R32G32_FLOAT, 0, 0},
                                                      {"COLOR", 0, 1, RenderFormat_R32G32B32A32_FLOAT, 0, 8}};
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.vertexShader = vertexShader.get();
        desc.pixelShader = pixelShader.get();
        desc.renderTargetFormat[0] = RenderFormat_R8G8B8A8_UNORM;
        desc.renderTargetCount = 1;
        // Each of the three low bits picks one setting, giving 8 different pipelines for 0 to 7.
        // Variant 5 (binary 101) blends, doesn't cull and draws a strip. Higher bits are ignored,
        // so variant 8 equals variant 0.
        desc.renderTargetBlend[0].blendEnabled = (variant & 1) != 0;
        desc.renderTargetBlend[0].srcBlend = RenderBlend_SRC_ALPHA;
        desc.renderTargetBlend[0].dstBlend = RenderBlend_INV_SRC_ALPHA;
        desc.cullMode = (variant & 2) != 0 ? RenderCullMode_BACK : RenderCullMode_NONE;
        desc.primitiveTopology = (variant & 4) != 0 ? RenderPrimitiveTopology_TRIANGLE_STRIP
                                                    : RenderPrimitiveTopology_TRIANGLE_LIST;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = elements;
        desc.inputElementsCount = 2;
        return desc;
    }
};

// The first call builds the scene, and a failed build isn't tried again. Both statics are
// initialised once, so later benchmarks reuse the same objects.
Scene& scene() {
    static Scene instance;
    static const bool made = instance.make();
    (void)made;
    return instance;
}

// Records the same list again and again without submitting it, so no wait for the GPU is needed
// between recordings.
void BM_RecordCommandList(benchmark::State& state) {
    Scene& s = scene();
    if (!s.pipeline) {
        state.SkipWithError("no device");
        return;
    }
    auto list = s.queue->createCommandList();
    const float tint[4] = {1, 1, 1, 1};
    auto record = [&] {
        list->begin();
        list->setFramebuffer(s.framebuffer.get());
        list->setGraphicsPipelineLayout(s.layout.get());
        // State is set again before each draw although nothing changes, as in the raw loop of
        // BM_RecordRaw. Keep both loops in step, or the comparison loses its meaning.
        for (int i = 0; i < DrawCount; i++) {
            list->setPipeline(s.pipeline.get());
            list->setGraphicsDescriptorSet(s.set.get(), 0);
            list->setGraphicsPushConstants(0, tint);
            list->drawInstanced(3, 1, 0, 0);
        }
        list->end();
    };
    record(); // warm-up: scratch arrays grow here
    uint64_t allocations = 0;
    for (auto _ : state) {
        // The difference covers record() alone and leaves out the warm-up and whatever the
        // benchmark library allocates.
        const uint64_t before = allocationCount;
        record();
        allocations += allocationCount - before;
    }
    // kAvgIterations divides the sum by the iterations: 30 allocations over 10 recordings show as
    // 3.
    state.counters["allocations"] =
        benchmark::Counter(double(allocations), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations() * DrawCount);
}
BENCHMARK(BM_RecordCommandList)->Unit(benchmark::kMillisecond);

// The reference for BM_RecordCommandList: it records into a command buffer of its own, but with
// the scene's framebuffer, pipeline, layout and descriptor set.
void BM_RecordRaw(benchmark::State& state) {
    Scene& s = scene();
    if (!s.pipeline) {
        state.SkipWithError("no device");
        return;
    }
    // These downcasts hold because the scene's objects come from createVulkanInterface.
    auto* device = static_cast<VulkanDevice*>(s.device.get());
    auto* queue = static_cast<VulkanCommandQueue*>(s.queue.get());
    VkCommandPoolCreateInfo poolInfo = {};
    poolInfo.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Without this flag the vkResetCommandBuffer call in record() would not be allowed on buffers
    // from this pool.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queue->familyIndex;
    VkCommandPool pool = VK_NULL_HANDLE;
    vkCreateCommandPool(device->vk, &poolInfo, nullptr, &pool);
    VkCommandBufferAllocateInfo allocateInfo = {};
    allocateInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    allocateInfo.commandPool = pool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    vkAllocateCommandBuffers(device->vk, &allocateInfo, &cb);

    // The raw handles are taken out once, before recording, so that the measured loop holds only
    // Vulkan calls.
    const auto* framebuffer = static_cast<const VulkanFramebuffer*>(s.framebuffer.get());
    const VkPipeline pipeline = static_cast<const VulkanGraphicsPipeline*>(s.pipeline.get())->vk;
    const VkPipelineLayout layout = static_cast<const VulkanPipelineLayout*>(s.layout.get())->vk;
    const VkDescriptorSet set = static_cast<const VulkanDescriptorSet*>(s.set.get())->vk;
    const float tint[4] = {1, 1, 1, 1};
    auto record = [&] {
        // Can be reset at once because the buffer is never submitted and so is never pending on
        // the GPU.
        vkResetCommandBuffer(cb, 0);
        VkCommandBufferBeginInfo beginInfo = {};
        beginInfo.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
        beginInfo.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
        vkBeginCommandBuffer(cb, &beginInfo);
        // No clear values are passed, which is valid only as long as the framebuffer's render pass
        // doesn't clear an attachment on load.
        VkRenderPassBeginInfo passInfo = {};
        passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
        passInfo.renderPass = framebuffer->renderPass;
        passInfo.framebuffer = framebuffer->vk;
        passInfo.renderArea.extent = {framebuffer->width, framebuffer->height};
        vkCmdBeginRenderPass(cb, &passInfo, VK_SUBPASS_CONTENTS_INLINE);
        for (int i = 0; i < DrawCount; i++) {
            vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline);
            vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, layout, 0, 1, &set, 0, nullptr);
            // Stage, offset and size must agree with the push constant range the layout was made
            // with: fragment stage, offset 0, 16 bytes.
            vkCmdPushConstants(cb, layout, VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(tint), tint);
            vkCmdDraw(cb, 3, 1, 0, 0);
        }
        vkCmdEndRenderPass(cb);
        vkEndCommandBuffer(cb);
    };
    // Recorded once before timing, like the list in BM_RecordCommandList, so first-use costs stay
    // out of both results.
    record();
    for (auto _ : state) {
        record();
    }
    state.SetItemsProcessed(state.iterations() * DrawCount);
    vkFreeCommandBuffers(device->vk, pool, 1, &cb);
    vkDestroyCommandPool(device->vk, pool, nullptr);
}
BENCHMARK(BM_RecordRaw)->Unit(benchmark::kMillisecond);

// Threads draw pipeline numbers from a shared counter until 64 are built, so a thread that gets
// quick ones takes more of them. Starting and joining the threads is part of the measured time.
void BM_CreatePipelines(benchmark::State& state) {
    Scene& s = scene();
    if (!s.pipeline) {
        state.SkipWithError("no device");
        return;
    }
    const int threadCount = int(state.range(0));
    constexpr int PipelineCount = 64;
    for (auto _ : state) {
        std::atomic<int> next{0};
        std::atomic<int> failed{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; t++) {
            threads.emplace_back([&] {
                // fetch_add gives each number to exactly one thread. Each thread stops at its
                // first number of 64 or more, so with 8 threads the counter ends at 72.
                for (int i = next.fetch_add(1); i < PipelineCount; i = next.fetch_add(1)) {
                    // i % 8 builds each variant 8 times. The pipeline is released at the end of
                    // each pass, so destruction is timed as well.
                    auto pipeline = s.device->createGraphicsPipeline(s.pipelineDesc(uint32_t(i % 8)));
                    // Workers only count failures; the benchmark thread reports them after the
                    // joins, when nobody else uses state.
                    if (static_cast<VulkanGraphicsPipeline*>(pipeline.get())->vk == VK_NULL_HANDLE) failed++;
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        if (failed > 0) state.SkipWithError("a pipeline failed");
    }
    state.SetItemsProcessed(state.iterations() * PipelineCount);
}
BENCHMARK(BM_CreatePipelines)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The interface's own share of pipeline creation: the same descriptions translated into create
// infos (scratch arrays, render-pass and pipeline infos) with the driver's creation and
// destruction calls stood in for, 64 x 100 pipelines per iteration. Scaling here shows that
// nothing in the interface serialises the threads, whatever the driver does.
namespace stand_in {
// Hands out a made-up handle that is not null, so the caller sees a successful creation. The
// signature and calling convention must match the Vulkan function pointer type it is assigned to.
VKAPI_ATTR VkResult VKAPI_CALL createRenderPass(VkDevice, const VkRenderPassCreateInfo*,
                                                const VkAllocationCallbacks*, VkRenderPass* pass) {
    *pass = reinterpret_cast<VkRenderPass>(uint64_t(0x10));
    return VK_SUCCESS;
}
// Does nothing, because the handle it receives is the made-up one and no driver object stands
// behind it.
VKAPI_ATTR void VKAPI_CALL destroyRenderPass(VkDevice, VkRenderPass, const VkAllocationCallbacks*) {}
// Fills in one made-up handle per requested pipeline. DoNotOptimize on pStages keeps the compiler
// from dropping the description as unused.
VKAPI_ATTR VkResult VKAPI_CALL createGraphicsPipelines(VkDevice, VkPipelineCache, uint32_t count,
                                                       const VkGraphicsPipelineCreateInfo* infos,
                                                       const VkAllocationCallbacks*, VkPipeline* pipelines) {
    for (uint32_t i = 0; i < count; i++) {
        benchmark::DoNotOptimize(infos[i].pStages);
        pipelines[i] = reinterpret_cast<VkPipeline>(uint64_t(0x20));
    }
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL destroyPipeline(VkDevice, VkPipeline, const VkAllocationCallbacks*) {}
} // namespace stand_in

void BM_PreparePipelines(benchmark::State& state) {
    Scene& s = scene();
    if (!s.pipeline) {
        state.SkipWithError("no device");
        return;
    }
    const PFN_vkCreateRenderPass realCreateRenderPass = vkCreateRenderPass;
    const PFN_vkDestroyRenderPass realDestroyRenderPass = vkDestroyRenderPass;
    const PFN_vkCreateGraphicsPipelines realCreateGraphicsPipelines = vkCreateGraphicsPipelines;
    const PFN_vkDestroyPipeline realDestroyPipeline = vkDestroyPipeline;
    // Replaced before the first thread starts: the pointers are plain globals, and changing them
    // while pipelines are being built would be a data race.
    vkCreateRenderPass = stand_in::createRenderPass;
    vkDestroyRenderPass = stand_in::destroyRenderPass;
    vkCreateGraphicsPipelines = stand_in::createGraphicsPipelines;
    vkDestroyPipeline = stand_in::destroyPipeline;
    const int threadCount = int(state.range(0));
    constexpr int PipelineCount = 64 * 100;
    for (auto _ : state) {
        // Each thread builds its own contiguous share: no shared counter between the threads.
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; t++) {
            threads.emplace_back([&s, t, threadCount] {
                // With 8 threads each takes 800 of the 6400 pipelines; thread 3 builds 2400 to
                // 3199.
                for (int i = t * PipelineCount / threadCount; i < (t + 1) * PipelineCount / threadCount;
                     i++) {
                    auto pipeline = s.device->createGraphicsPipeline(s.pipelineDesc(uint32_t(i % 8)));
                    benchmark::DoNotOptimize(pipeline.get());
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    }
    // Put back after all joins. Later benchmarks and the destruction of the scene at exit need the
    // real functions for their real handles.
    vkCreateRenderPass = realCreateRenderPass;
    vkDestroyRenderPass = realDestroyRenderPass;
    vkCreateGraphicsPipelines = realCreateGraphicsPipelines;
    vkDestroyPipeline = realDestroyPipeline;
    state.SetItemsProcessed(state.iterations() * PipelineCount);
}
// Same thread counts and real-time clock as BM_CreatePipelines, so the scaling of the two can be
// compared directly.
BENCHMARK(BM_PreparePipelines)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace varnel
