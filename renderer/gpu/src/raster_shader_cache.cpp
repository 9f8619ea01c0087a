#include "Lumo/raster_shader_cache.h"

namespace Lumo {

RasterShaderCache::RasterShaderCache(uint32_t compilationThreadCount)
    : compilationThreadCount_(compilationThreadCount) {}

void RasterShaderCache::setup(varnel::RenderDevice*, varnel::RenderShaderFormat, const ShaderLibrary*,
                              const MultisamplingDesc& multisampling, uint32_t ubershaderThreadCount) {
    multisampling_ = multisampling;
    ubershaderThreadCount_ = ubershaderThreadCount;
    ++setupCount_;
}

void RasterShaderCache::submit(const ShaderDescription& description) {
    std::lock_guard<std::mutex> lock(mutex_);
    submitted_.insert(description.hash());
}

void RasterShaderCache::destroyAll() {
    std::lock_guard<std::mutex> lock(mutex_);
    submitted_.clear();
}

size_t RasterShaderCache::submittedCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return submitted_.size();
}

} // namespace Lumo
