// The raster shader cache: turns submitted shader descriptions into specialised raster shaders on
// its own compilation threads, and owns the ubershader that draws every description meanwhile.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Lumo/multisampling.h"
#include "Lumo/raster_shader.h"
#include "Lumo/shader_description.h"
#include "Lumo/spirv_module.h"

namespace Lumo {

struct ShaderLibrary;

class RasterShaderCache {
public:
    struct ThreadCounts {
        uint32_t compilation;
        uint32_t ubershader;
    };
    // For n processors (0 counts as 1): n / 2 compilation threads (at least 1), and n - 2
    // ubershader threads from four processors on, else 1.
    static ThreadCounts threadCountsFor(uint32_t processors);

    class CompilationThread {
    public:
        explicit CompilationThread(RasterShaderCache* cache);
        ~CompilationThread();
        CompilationThread(const CompilationThread&) = delete;
        CompilationThread& operator=(const CompilationThread&) = delete;

        RasterShaderCache* cache;
        std::unique_ptr<std::thread> thread;
        std::atomic<bool> running{false};
    };

    RasterShaderCache(uint32_t threadCount, uint32_t ubershaderThreadCount);
    ~RasterShaderCache();
    RasterShaderCache(const RasterShaderCache&) = delete;
    RasterShaderCache& operator=(const RasterShaderCache&) = delete;

    // Parses the templates and builds the ubershader from the program's own modules, in the form
    // the device's descriptor-indexing capability selects.
    void setup(varnel::RenderDevice* device, uint32_t shaderFormat, const ShaderLibrary& library,
               const MultisamplingDesc& multisampling);
    // The same from the given modules.
    void setup(varnel::RenderDevice* device, uint32_t shaderFormat, const ShaderLibrary& library,
               const MultisamplingDesc& multisampling, const RasterModules& modules);
    void submit(const ShaderDescription& desc);
    RasterShader* getSpecialized(const ShaderDescription& desc);
    RasterShaderUber* getUber() const { return uber.get(); }
    size_t specializedCount();
    void discardPendingAndWait();
    void destroyAll();

    // The hash that identifies a description (its own hash; tests may choose another).
    std::function<uint64_t(const ShaderDescription&)> hashOf = [](const ShaderDescription& d) {
        return d.hash();
    };

    varnel::RenderDevice* device = nullptr;
    // Whether setup leaves the ubershader's variants to be started later (RasterShaderUber's
    // startCreation, or the first wait for one).
    bool deferUbershaderCreation = false;
    std::unique_ptr<RasterShaderUber> uber;
    SpirvModule shaderModules[RasterModules::TemplateSlots];
    std::mutex submittedMutex;
    std::unordered_map<uint64_t, bool> submittedHashes;
    std::deque<ShaderDescription> descQueue;
    std::mutex descQueueMutex;
    int32_t busyThreads = 0;
    std::condition_variable descQueueChanged;
    std::mutex specializedMutex;
    std::unordered_map<uint64_t, std::unique_ptr<RasterShader>> specializedShaders;
    std::vector<std::unique_ptr<CompilationThread>> compilationThreads;
    uint32_t threadCount = 0;
    uint32_t ubershaderThreadCount = 0;
    uint32_t shaderFormat = 0;
    MultisamplingDesc multisampling;
    bool usesHDR = false;

private:
    void threadLoop(CompilationThread* self);
};

} // namespace Lumo
