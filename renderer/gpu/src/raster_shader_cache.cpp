/*
 * Compiles specialized raster shaders on background threads and keeps them by description hash. A
 * call to submit queues each new description once, a thread running threadLoop pops it and builds
 * the shader, and getSpecialized returns null until the result is stored. The queue, the set of
 * submitted hashes and the finished shaders each have their own mutex. The threads read the
 * device, format and modules without a lock, so setup must finish before the first submit and must
 * not overlap a compilation.
 */
#include "Lumo/raster_shader_cache.h"

#include <cstdio>

#include "Lumo/shader_library.h"
#include "Lumo/thread.h"

namespace Lumo {

// Gives the specialized thread count first, then the ubershader one: 8 processors yield 4 and 6,
// while 1, 2 or 3 yield 1 and 1. A count of zero is treated as one processor.
RasterShaderCache::ThreadCounts RasterShaderCache::threadCountsFor(uint32_t processors) {
    const uint32_t n = processors == 0 ? 1 : processors;
    return {n >= 2 ? n / 2 : 1, n >= 4 ? n - 2 : 1};
}

RasterShaderCache::CompilationThread::CompilationThread(RasterShaderCache* cache) : cache(cache) {
    // Set before the thread starts, because threadLoop exits as soon as it sees false.
    running = true;
    thread = std::make_unique<std::thread>([this] { this->cache->threadLoop(this); });
}

RasterShaderCache::CompilationThread::~CompilationThread() {
    {
        // Cleared under the queue's mutex so that a thread about to wait cannot miss the wake-up.
        std::lock_guard<std::mutex> lock(cache->descQueueMutex);
        running = false;
    }
    // All threads share this condition, so waking just one could miss the thread being joined.
    cache->descQueueChanged.notify_all();
    thread->join();
    thread.reset();
}

// Every thread counts as busy until its first wait, so discardPendingAndWait cannot return while
// one is still starting.
RasterShaderCache::RasterShaderCache(uint32_t threadCount, uint32_t ubershaderThreadCount)
    : busyThreads(int32_t(threadCount)), threadCount(threadCount),
      ubershaderThreadCount(ubershaderThreadCount) {
    for (uint32_t i = 0; i < threadCount; ++i) {
        compilationThreads.push_back(std::make_unique<CompilationThread>(this));
    }
}

RasterShaderCache::~RasterShaderCache() {
    // Joins the threads first, since they use the members released below.
    compilationThreads.clear();
    specializedShaders.clear();
    submittedHashes.clear();
    descQueue.clear();
    for (uint32_t i = RasterModules::TemplateSlots; i-- > 0;) {
        shaderModules[i].clear();
    }
    uber.reset();
}

void RasterShaderCache::setup(varnel::RenderDevice* newDevice, uint32_t format, const ShaderLibrary& library,
                              const MultisamplingDesc& newMultisampling) {
    setup(newDevice, format, library, newMultisampling,
          RasterModules::embedded(newDevice->getCapabilities().descriptorIndexing));
}

void RasterShaderCache::setup(varnel::RenderDevice* newDevice, uint32_t format, const ShaderLibrary& library,
                              const MultisamplingDesc& newMultisampling, const RasterModules& modules) {
    device = newDevice;
    shaderFormat = format;
    multisampling = newMultisampling;
    // Frees the old ubershader before the new one is built, so the two never coexist.
    uber.reset();
    uber = std::make_unique<RasterShaderUber>(device, format, multisampling, library, ubershaderThreadCount,
                                              modules, deferUbershaderCreation);
    usesHDR = library.usesHDR;
    if (format == varnel::RenderShaderFormat_SPIRV) {
        for (uint32_t slot = 0; slot < RasterModules::TemplateSlots; ++slot) {
            const RasterModule& module = modules.templates[slot];
            shaderModules[slot].clear();
            if (!module.empty() && !shaderModules[slot].parse(module.words, module.size)) {
                std::fprintf(stderr, "Raster shader template %u could not be read.\n", slot);
            }
        }
    }
}

void RasterShaderCache::submit(const ShaderDescription& desc) {
    const uint64_t hash = hashOf(desc);
    {
        std::lock_guard<std::mutex> lock(submittedMutex);
        bool& submitted = submittedHashes[hash];
        if (submitted) {
            return;
        }
        submitted = true;
    }
    {
        std::lock_guard<std::mutex> lock(descQueueMutex);
        descQueue.push_back(desc);
    }
    descQueueChanged.notify_all();
}

// The pointer stays owned by the cache and dies with destroyAll.
RasterShader* RasterShaderCache::getSpecialized(const ShaderDescription& desc) {
    const uint64_t hash = hashOf(desc);
    std::lock_guard<std::mutex> lock(specializedMutex);
    const auto it = specializedShaders.find(hash);
    return it != specializedShaders.end() ? it->second.get() : nullptr;
}

size_t RasterShaderCache::specializedCount() {
    std::lock_guard<std::mutex> lock(specializedMutex);
    return specializedShaders.size();
}

void RasterShaderCache::discardPendingAndWait() {
    {
        // Declared before the lock, so the dropped descriptions are destroyed after the mutex is
        // released.
        std::deque<ShaderDescription> dropped;
        std::lock_guard<std::mutex> lock(descQueueMutex);
        descQueue.swap(dropped);
    }
    for (;;) {
        int32_t busy;
        {
            std::lock_guard<std::mutex> lock(descQueueMutex);
            busy = busyThreads;
        }
        if (busy <= 0) {
            break;
        }
        std::this_thread::yield();
    }
}

// Call discardPendingAndWait first, or a running compilation can store its shader after the clear.
// Forgetting the hashes lets the same descriptions be submitted again.
void RasterShaderCache::destroyAll() {
    {
        std::lock_guard<std::mutex> lock(specializedMutex);
        specializedShaders.clear();
    }
    std::lock_guard<std::mutex> lock(submittedMutex);
    submittedHashes.clear();
}

void RasterShaderCache::threadLoop(CompilationThread* self) {
    Thread::setCurrentThreadName("Lumo Shader");
    Thread::setCurrentThreadPriority(0);
    while (self->running) {
        ShaderDescription desc;
        {
            std::unique_lock<std::mutex> lock(descQueueMutex);
            busyThreads--;
            descQueueChanged.wait(lock, [&] { return !self->running || !descQueue.empty(); });
            busyThreads++;
            // An empty queue here means the thread was told to stop, and the loop condition then
            // ends it.
            if (descQueue.empty()) {
                continue;
            }
            desc = descQueue.front();
            descQueue.pop_front();
        }
        const varnel::RenderPipelineLayout* layout = uber != nullptr ? uber->pipelineLayout.get() : nullptr;
        auto shader =
            std::make_unique<RasterShader>(device, desc, layout, shaderFormat, multisampling, shaderModules);
        const uint64_t hash = hashOf(desc);
        // Outlives the lock below, so a replaced shader is destroyed without holding up
        // getSpecialized.
        std::unique_ptr<RasterShader> previous;
        {
            std::lock_guard<std::mutex> lock(specializedMutex);
            previous = std::move(specializedShaders[hash]);
            specializedShaders[hash] = std::move(shader);
        }
    }
}

} // namespace Lumo
