#include "Lumo/texture_cache.h"

namespace Lumo {

TextureCache::TextureCache(RenderWorker*, RenderWorker*, uint32_t streamThreadCount, const ShaderLibrary*)
    : streamThreadCount_(streamThreadCount) {}

} // namespace Lumo
