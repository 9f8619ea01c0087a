// 10000 buffers of mixed sizes created and destroyed by 4 threads: through the allocator, and
// with one vkAllocateMemory per buffer as the reference, on the same device in the same run.
//
//   MixedBuffers/no_memory   the buffers alone, never bound: the floor both others stand on
//   MixedBuffers/reference   each buffer gets memory of its own
//   MixedBuffers/allocator   buffers are sub-allocated from blocks
//   MixedBuffers/ratio       both, alternately, in every iteration: counter speedup_x is the
//                            reference time divided by the allocator's; wasted_pct is the share
//                            of block bytes no buffer uses while all 10000 are alive.

#include <benchmark/benchmark.h>

#include <barrier>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "varnel/alloc/allocator.h"
#include "vulkan_context.h"

namespace {

using namespace varnel::alloc;
using testing::VulkanContext;

// Each run creates all 10000 buffers split over the 4 threads, 2500 each. kThreads is also the
// count the barrier in runThreads waits for, so threads started and barrier size must stay equal
// or the run hangs.
constexpr int kThreads = 4;
constexpr int kBuffers = 10000;

// Built on the first call, which is the ok() check at the head of a benchmark, and so before
// worker threads exist. Later calls return the same object, which puts the compared workloads on
// one device.
VulkanContext& context() {
    static VulkanContext instance(false);
    return instance;
}

// Sizes as a renderer makes them: mostly small vertex, index and constant buffers, some
// staging buffers of tens of kilobytes, a few large ones.
const std::vector<VkDeviceSize>& sizes() {
    // The seed is fixed and the standard defines the output of mt19937, so each run and each
    // workload sees the same 10000 sizes. The first call comes from a worker thread; the others
    // wait in the static's initialisation until the list is filled.
    static const std::vector<VkDeviceSize> list = [] {
        std::mt19937 rng(7);
        std::vector<VkDeviceSize> out(kBuffers);
        for (auto& size : out) {
            // pick is 0 to 99: 70 values give 64 to 4159 bytes, 27 give 4096 to 69631 bytes, and
            // the last 3 give 262144 to 1048575 bytes. A pick of 96 is still in the middle class,
            // 97 is large.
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

// Shared by the three workloads, so the buffers they create differ only in how they get memory.
// The argument 1 is the same value the workloads pass to bufferAllocationRequest; change them
// together.
VkBufferCreateInfo bufferInfo(VkDeviceSize size) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = size;
    info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                 VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | heapTypeTransferUsage(1);
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    return info;
}

// Each thread creates its share through create, keeps the returned pointers, waits until the other
// threads are done creating, then hands each pointer to destroy. create and destroy run on several
// threads at once and must allow that; atPeak runs once per call.
template <typename Create, typename Destroy, typename AtPeak>
void runThreads(Create create, Destroy destroy, AtPeak atPeak) {
    // The completion function runs on one thread after the last arrival and before anyone is
    // released, so atPeak sees all buffers alive and no thread working. std::barrier requires it
    // to be noexcept, so an exception from atPeak would terminate the process.
    std::barrier peak(kThreads, [&]() noexcept { atPeak(); });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Multiplying before dividing leaves no gap or overlap even when the count doesn't
            // divide evenly: 3 threads would get 0 to 3333, 3333 to 6666 and 6666 to 10000.
            const int begin = t * kBuffers / kThreads;
            const int end = (t + 1) * kBuffers / kThreads;
            std::vector<void*> handles;
            handles.reserve(static_cast<size_t>(end - begin));
            for (int i = begin; i < end; ++i) {
                handles.push_back(create(sizes()[static_cast<size_t>(i)]));
            }
            peak.arrive_and_wait();
            for (void* h : handles) {
                destroy(h);
            }
        });
    }
    // The threads hold references to the barrier and the callables in this stack frame, so they
    // must be joined before returning.
    for (auto& thread : threads) {
        thread.join();
    }
}

struct Owned {
    VkBuffer buffer;
    VkDeviceMemory memory;
};

// Does by hand what a program without an allocator does: create the buffer, query its needs, pick
// a memory type, allocate, bind. The memory properties are read once up front and then only read
// by the threads.
void referenceWorkload() {
    VulkanContext& c = context();
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(c.physicalDevice, &memory);
    runThreads(
        [&](VkDeviceSize size) -> void* {
            auto* owned = new Owned{};
            const VkBufferCreateInfo info = bufferInfo(size);
            c.fn.vkCreateBuffer(c.device, &info, nullptr, &owned->buffer);
            VkMemoryRequirements requirements{};
            c.fn.vkGetBufferMemoryRequirements(c.device, owned->buffer, &requirements);
            uint32_t type = 0;
            // Uses the same request as allocatorWorkload, so both sides ask for the same kind of
            // memory.
            findMemoryTypeIndex(memory, requirements.memoryTypeBits, bufferAllocationRequest(1, false),
                                &type);
            VkMemoryAllocateInfo allocateInfo{};
            allocateInfo.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
            // The size comes from the requirements, not from the buffer: the driver may need more
            // than was asked for.
            allocateInfo.allocationSize = requirements.size;
            allocateInfo.memoryTypeIndex = type;
            // Ends the process on failure, so no time is reported for a run in which some buffers
            // got no memory.
            if (c.fn.vkAllocateMemory(c.device, &allocateInfo, nullptr, &owned->memory) != VK_SUCCESS) {
                std::abort();
            }
            c.fn.vkBindBufferMemory(c.device, owned->buffer, owned->memory, 0);
            return owned;
        },
        [&](void* handle) {
            auto* owned = static_cast<Owned*>(handle);
            // The buffer goes first, so it never outlives the memory bound to it.
            c.fn.vkDestroyBuffer(c.device, owned->buffer, nullptr);
            c.fn.vkFreeMemory(c.device, owned->memory, nullptr);
            delete owned;
        },
        [] {});
}

// Keeps the requirements query and a small heap record per buffer, so that the floor includes this
// bookkeeping along with the threads and the barrier.
void noMemoryWorkload() {
    VulkanContext& c = context();
    runThreads(
        [&](VkDeviceSize size) -> void* {
            VkBuffer buffer = VK_NULL_HANDLE;
            const VkBufferCreateInfo info = bufferInfo(size);
            c.fn.vkCreateBuffer(c.device, &info, nullptr, &buffer);
            VkMemoryRequirements requirements{};
            c.fn.vkGetBufferMemoryRequirements(c.device, buffer, &requirements);
            // Boxed on the heap because VkBuffer is a 64-bit integer on some platforms and can't
            // portably be passed as a void*.
            return new VkBuffer(buffer);
        },
        [&](void* handle) {
            auto* buffer = static_cast<VkBuffer*>(handle);
            c.fn.vkDestroyBuffer(c.device, *buffer, nullptr);
            delete buffer;
        },
        [] {});
}

struct Shared {
    VkBuffer buffer;
    Allocation* allocation;
};

// Returns the wasted share of block bytes while all buffers are alive.
double allocatorWorkload(Allocator& allocator, Statistics* atPeak = nullptr) {
    double wasted = 0;
    const AllocationCreateInfo request = bufferAllocationRequest(1, false);
    runThreads(
        [&](VkDeviceSize size) -> void* {
            auto* shared = new Shared{};
            const VkBufferCreateInfo info = bufferInfo(size);
            if (allocator.createBuffer(info, request, &shared->buffer, &shared->allocation) != VK_SUCCESS) {
                std::abort();
            }
            return shared;
        },
        [&](void* handle) {
            auto* shared = static_cast<Shared*>(handle);
            allocator.destroyBuffer(shared->buffer, shared->allocation);
            delete shared;
        },
        [&] {
            // The other threads are held at the barrier here, so nothing is allocated or freed
            // while the statistics are gathered.
            const Statistics total = allocator.calculateStatistics().total;
            if (atPeak) {
                *atPeak = total;
            }
            // For example, 16 MiB unused in 64 MiB of blocks gives 0.25. With no blocks the share
            // is 0 instead of a division by zero. The joins in runThreads make the value visible
            // to the caller.
            wasted = total.blockBytes ? double(total.unusedBytes()) / double(total.blockBytes) : 0.0;
        });
    return wasted;
}

std::unique_ptr<Allocator> makeAllocator() {
    VulkanContext& c = context();
    AllocatorCreateInfo info;
    info.physicalDevice = c.physicalDevice;
    info.device = c.device;
    // Points into the static context, which outlives the allocators made here.
    info.functions = &c.fn;
    return Allocator::create(info);
}

void MixedBuffersNoMemory(benchmark::State& state) {
    if (!context().ok()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        noMemoryWorkload();
    }
    state.SetItemsProcessed(state.iterations() * kBuffers);
}

void MixedBuffersReference(benchmark::State& state) {
    if (!context().ok()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    for (auto _ : state) {
        referenceWorkload();
    }
    state.SetItemsProcessed(state.iterations() * kBuffers);
}

void MixedBuffersAllocator(benchmark::State& state) {
    if (!context().ok()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto allocator = makeAllocator();
    double wasted = 0;
    Statistics peak;
    for (auto _ : state) {
        // One allocator serves all iterations, while wasted and peak are overwritten each time:
        // the counters below describe the last iteration.
        wasted = allocatorWorkload(*allocator, &peak);
    }
    state.SetItemsProcessed(state.iterations() * kBuffers);
    state.counters["wasted_pct"] = wasted * 100.0;
    state.counters["memories"] = peak.blockCount;
    state.counters["dedicated"] = peak.dedicatedCount;
    state.counters["block_MiB"] = double(peak.blockBytes) / (1 << 20);
    state.counters["used_MiB"] = double(peak.allocationBytes) / (1 << 20);
}

void MixedBuffersRatio(benchmark::State& state) {
    if (!context().ok()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    auto allocator = makeAllocator();
    using Clock = std::chrono::steady_clock;
    double referenceSeconds = 0;
    double allocatorSeconds = 0;
    double wasted = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        referenceWorkload();
        const auto t1 = Clock::now();
        // The second timestamp ends the reference and starts the allocator, so the two run back to
        // back and slow drift of the machine affects both sums alike.
        wasted = allocatorWorkload(*allocator);
        const auto t2 = Clock::now();
        referenceSeconds += std::chrono::duration<double>(t1 - t0).count();
        allocatorSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    // Sums of 3 s for the reference and 0.5 s for the allocator give 6.
    state.counters["speedup_x"] = allocatorSeconds > 0 ? referenceSeconds / allocatorSeconds : 0.0;
    state.counters["wasted_pct"] = wasted * 100.0;
}

// Real time is needed because the work happens on the worker threads; the benchmark thread mostly
// waits in join, and its CPU time would miss it.
BENCHMARK(MixedBuffersNoMemory)->Name("MixedBuffers/no_memory")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MixedBuffersReference)
    ->Name("MixedBuffers/reference")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(MixedBuffersAllocator)
    ->Name("MixedBuffers/allocator")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(MixedBuffersRatio)
    ->Name("MixedBuffers/ratio")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

} // namespace
