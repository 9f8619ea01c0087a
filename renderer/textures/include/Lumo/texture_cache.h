#pragma once
// The texture cache. So far: turning image file bytes into replacement textures.
#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/texture.h"

namespace Lumo {

class TextureCache {
public:
    // A texture from the bytes of a DDS file ("DDS ") or a PNG file (0x89 "PNG", decoded to
    // RGBA8), with its copies recorded on `commandList`; null for any other content and for
    // files that do not decode. The caller keeps `stagingBuffer` until the copies have run.
    // Uses no state of the cache: the UI loads its images through it too.
    static std::unique_ptr<Texture>
    loadTextureFromBytes(varnel::RenderDevice* device, varnel::RenderCommandList* commandList,
                         const std::vector<uint8_t>& bytes,
                         std::unique_ptr<varnel::RenderBuffer>& stagingBuffer);
};

} // namespace Lumo
