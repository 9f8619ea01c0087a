// The cache of specialised raster shaders. This version holds its settings only: descriptions
// are accepted and counted, nothing is compiled, and no compilation thread is started.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_set>

#include "Lumo/multisampling.h"
#include "Lumo/shader_description.h"
#include "varnel/render_interface.h"

namespace Lumo {

struct ShaderLibrary;

class RasterShaderCache {
public:
    explicit RasterShaderCache(uint32_t compilationThreadCount);
    RasterShaderCache(const RasterShaderCache&) = delete;
    RasterShaderCache& operator=(const RasterShaderCache&) = delete;

    void setup(varnel::RenderDevice* device, varnel::RenderShaderFormat shaderFormat,
               const ShaderLibrary* shaderLibrary, const MultisamplingDesc& multisampling,
               uint32_t ubershaderThreadCount);
    // Queues a description unless its hash was submitted before.
    void submit(const ShaderDescription& description);
    void discardPendingAndWait() {}
    void destroyAll();
    // Once: waits until the ubershader pipelines exist.
    void waitForPipelineCreation() {}

    uint32_t compilationThreadCount() const { return compilationThreadCount_; }
    uint32_t ubershaderThreadCount() const { return ubershaderThreadCount_; }
    const MultisamplingDesc& multisampling() const { return multisampling_; }
    uint32_t setupCount() const { return setupCount_; }
    size_t submittedCount();

private:
    uint32_t compilationThreadCount_ = 0;
    uint32_t ubershaderThreadCount_ = 0;
    uint32_t setupCount_ = 0;
    MultisamplingDesc multisampling_;
    std::mutex mutex_;
    std::unordered_set<uint64_t> submitted_;
};

} // namespace Lumo
