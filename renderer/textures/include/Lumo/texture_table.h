// What the framebuffer renderers need of the texture cache: a copy of its binding table, taken
// under its lock, and the use of a texture by hash (which locks per call). The texture cache is
// one; tools and tests use the plain `TextureTable`.
#pragma once

#include <cstdint>
#include <mutex>

#include "Lumo/texture_map.h"

namespace Lumo {

class TextureTableSource {
public:
    virtual ~TextureTableSource() = default;
    virtual void snapshotTextures(TextureMap::Snapshot& out) = 0;
    // Found: fills `use`. A miss reports index 0 and returns false.
    virtual bool useTexture(uint64_t hash, uint64_t frame, TextureMap::Use& use) = 0;
};

// A texture map behind a mutex: the texture table of tools and tests.
class TextureTable : public TextureTableSource {
public:
    void snapshotTextures(TextureMap::Snapshot& out) override {
        std::lock_guard<std::mutex> lock(mutex);
        map.snapshot(out);
    }
    bool useTexture(uint64_t hash, uint64_t frame, TextureMap::Use& use) override {
        std::lock_guard<std::mutex> lock(mutex);
        return map.use(hash, frame, use);
    }
    std::mutex mutex;
    TextureMap map;
};

} // namespace Lumo
