// 10000 buffers of mixed sizes created and destroyed by 4 threads through the device's buffer
// factory (buffer class + allocator), against one vkAllocateMemory per buffer as the
// reference, on the same device in the same run.
//
//   DeviceBuffers/reference   raw VkBuffer + memory of its own, bound
//   DeviceBuffers/factory     device->createBuffer (sub-allocated from blocks)
//   DeviceBuffers/ratio       both, alternately, in every iteration: counter speedup_x is the
//                             reference time divided by the factory's; wasted_pct is the share of
//                             block bytes no buffer uses while all 10000 are alive.

#include <benchmark/benchmark.h>

#include <barrier>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "varnel/vulkan_buffer.h"
#include "varnel/vulkan_device.h"
#include "varnel/vulkan_translate.h"

namespace {

using namespace varnel;

constexpr int kThreads = 4;
constexpr int kBuffers = 10000;
// Both workloads build their buffers from these flags, so the factory and the reference are asked
// for the same kind of buffer.
constexpr RenderBufferFlags kFlags = RenderBufferFlag_VERTEX | RenderBufferFlag_INDEX;

// Members are destroyed in reverse order, so the device goes before the interface that created it.
// The vulkan pointer is a view of device and owns nothing; it stays null when either creation step
// yields null, which ok() reports.
struct Device {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    VulkanDevice* vulkan = nullptr;

    Device() {
        renderInterface = createVulkanInterface(nullptr);
        if (renderInterface) {
            device = renderInterface->createDevice();
            vulkan = static_cast<VulkanDevice*>(device.get());
        }
    }
    bool ok() const { return vulkan != nullptr && vulkan->isValid(); }
};

// Built on the first call and kept until the process exits, so all three benchmarks run on one
// device and its setup is outside their loops.
Device& context() {
    static Device instance;
    return instance;
}

// Mostly small vertex, index and constant buffers, some staging-sized ones, a few large ones.
const std::vector<uint64_t>& sizes() {
    // The first call comes from a worker thread in runThreads. Initialization of a local static
    // makes the other workers wait until the list is complete, and after that it is only read, so
    // no lock is needed.
    static const std::vector<uint64_t> list = [] {
        // The fixed seed yields the same 10000 sizes in the same order for both workloads and in
        // every run.
        std::mt19937 rng(7);
        std::vector<uint64_t> out(kBuffers);
        for (auto& size : out) {
            // About 70% of the sizes fall in 64..4159 bytes, 27% in 4096..69631 and 3% in
            // 262144..1048575.
            const uint32_t pick = rng() % 100;
            if (pick < 70) {
                size = 64 + rng() % 4096;
            } else if (pick < 97) {
                size = 4096 + rng() % (64 * 1024);
            } else {
                size = 256 * 1024 + rng() % (768 * 1024);
            }
        }
        return out;
    }();
    return list;
}

// Each worker creates its share of the buffers, waits at the barrier until all shares exist, then
// destroys its own. create and destroy are called from four threads at once and must allow that;
// atPeak runs alone between the two phases.
template <typename Create, typename Destroy, typename AtPeak>
void runThreads(Create create, Destroy destroy, AtPeak atPeak) {
    // The completion step runs once, after the last worker arrives and before any is let go, so
    // atPeak sees every buffer alive and no creation or destruction under way. std::barrier
    // requires it to be noexcept, so an exception in atPeak would terminate the process.
    std::barrier peak(kThreads, [&]() noexcept { atPeak(); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while workers start. The rest can be captured by
        // reference because the joins below come before the return.
        threads.emplace_back([&, t] {
            // The end of one share is the start of the next, so rounding can leave no gap or
            // overlap. With 4 threads, t = 1 takes buffers 2500 to 4999.
            const int begin = t * kBuffers / kThreads;
            const int end = (t + 1) * kBuffers / kThreads;
            std::vector<void*> handles;
            // Reserving here keeps vector growth out of the creation loop.
            handles.reserve(static_cast<size_t>(end - begin));
            for (int i = begin; i < end; ++i) {
                handles.push_back(create(sizes()[static_cast<size_t>(i)]));
            }
            peak.arrive_and_wait();
            for (void* handle : handles) {
                destroy(handle);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
}

// Lives on the heap so that the buffer and its memory travel through runThreads as one void*
// handle.
struct Owned {
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
};

void referenceWorkload() {
    VulkanDevice& d = *context().vulkan;
    runThreads(
        [&](uint64_t size) -> void* {
            auto* owned = new Owned;
            VkBufferCreateInfo info = {};
            info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
            info.size = size;
            info.usage =
                toVulkanBufferUsage(kFlags, false) | alloc::heapTypeTransferUsage(RenderHeapType_DEFAULT);
            info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
            vkCreateBuffer(d.vk, &info, nullptr, &owned->buffer);
            // The buffer must exist before its memory: only the driver can tell the size, which
            // may exceed the requested one, and the memory types that are allowed.
            VkMemoryRequirements requirements = {};
            vkGetBufferMemoryRequirements(d.vk, owned->buffer, &requirements);
            uint32_t type = 0;
            alloc::findMemoryTypeIndex(d.memoryProperties, requirements.memoryTypeBits,
                                       alloc::bufferAllocationRequest(RenderHeapType_DEFAULT, false), &type);
            VkMemoryAllocateInfo allocateInfo = {};
            allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            allocateInfo.allocationSize = requirements.size;
            allocateInfo.memoryTypeIndex = type;
            // At the peak 10000 allocations are alive, so a device with a lower
            // maxMemoryAllocationCount can fail here. Aborting means no time is reported for a run
            // that lacks buffers.
            if (vkAllocateMemory(d.vk, &allocateInfo, nullptr, &owned->memory) != VK_SUCCESS) {
                std::abort();
            }
            vkBindBufferMemory(d.vk, owned->buffer, owned->memory, 0);
            return owned;
        },
        [&](void* handle) {
            auto* owned = static_cast<Owned*>(handle);
            vkDestroyBuffer(d.vk, owned->buffer, nullptr);
            vkFreeMemory(d.vk, owned->memory, nullptr);
            delete owned;
        },
        [] {});
}

// Returns the wasted share of block bytes while all buffers are alive.
double factoryWorkload(alloc::Statistics* atPeak = nullptr) {
    VulkanDevice& d = *context().vulkan;
    double wasted = 0;
    runThreads(
        [&](uint64_t size) -> void* {
            // Ownership leaves the unique_ptr and travels as a void*. The pointer goes in as
            // RenderBuffer* and must be cast back to exactly that type before the delete below.
            RenderBuffer* buffer = d.createBuffer(RenderBufferDesc::DefaultBuffer(size, kFlags)).release();
            if (!static_cast<VulkanBuffer*>(buffer)->isValid()) {
                std::abort();
            }
            return buffer;
        },
        [&](void* handle) { delete static_cast<RenderBuffer*>(handle); },
        [&] {
            const alloc::Statistics total = d.allocator->calculateStatistics().total;
            if (atPeak != nullptr) {
                *atPeak = total;
            }
            // For example, 10 unused bytes out of 40 block bytes give 0.25. With no blocks at all
            // the share is 0 instead of a division by zero.
            wasted = total.blockBytes ? double(total.unusedBytes()) / double(total.blockBytes) : 0.0;
        });
    // Written by the barrier's completion step on a worker; the joins in runThreads make it
    // visible here.
    return wasted;
}

void DeviceBuffersReference(benchmark::State& state) {
    if (!context().ok()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        referenceWorkload();
    }
    state.SetItemsProcessed(state.iterations() * kBuffers);
}

void DeviceBuffersFactory(benchmark::State& state) {
    if (!context().ok()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    double wasted = 0;
    alloc::Statistics peak;
    for (auto _ : state) {
        // Each iteration overwrites both values, so the counters below describe the last one.
        wasted = factoryWorkload(&peak);
    }
    state.SetItemsProcessed(state.iterations() * kBuffers);
    state.counters["wasted_pct"] = wasted * 100.0;
    state.counters["memories"] = peak.blockCount;
    state.counters["dedicated"] = peak.dedicatedCount;
    state.counters["block_MiB"] = double(peak.blockBytes) / (1 << 20);
    state.counters["used_MiB"] = double(peak.allocationBytes) / (1 << 20);
}

void DeviceBuffersRatio(benchmark::State& state) {
    if (!context().ok()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double referenceSeconds = 0;
    double factorySeconds = 0;
    double wasted = 0;
    // Running both workloads in each iteration lets slow changes in machine load affect both sums
    // alike. The time the library reports for this benchmark is therefore that of the pair.
    for (auto _ : state) {
        const auto t0 = Clock::now();
        referenceWorkload();
        const auto t1 = Clock::now();
        wasted = factoryWorkload();
        const auto t2 = Clock::now();
        referenceSeconds += std::chrono::duration<double>(t1 - t0).count();
        factorySeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // A ratio of sums, not a mean of ratios: reference times of 300 and 500 ms against factory
    // times of 100 and 100 ms give 4.
    state.counters["speedup_x"] = factorySeconds > 0 ? referenceSeconds / factorySeconds : 0.0;
    state.counters["wasted_pct"] = wasted * 100.0;
}

// Wall time is used because the work happens on other threads while the benchmark thread mostly
// waits in join.
BENCHMARK(DeviceBuffersReference)
    ->Name("DeviceBuffers/reference")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(DeviceBuffersFactory)->Name("DeviceBuffers/factory")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(DeviceBuffersRatio)
    ->Name("DeviceBuffers/ratio")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

} // namespace
