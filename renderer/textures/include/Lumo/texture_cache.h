// The texture cache. This version holds its switches and limits, and turns image file bytes
// into textures; no upload or stream thread and no cached textures yet (every lookup misses,
// nothing is evicted).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "Lumo/texture.h"
#include "varnel/render_interface.h"

namespace Lumo {

class RenderWorker;
struct ShaderLibrary;

class TextureCache {
public:
    static constexpr uint32_t NoTexture = UINT32_MAX;

    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t streamThreadCount,
                 const ShaderLibrary* shaderLibrary);
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // A texture from the bytes of a DDS file ("DDS ") or a PNG file (0x89 "PNG", decoded to
    // RGBA8), with its copies recorded on `commandList`; null for any other content and for
    // files that do not decode. The caller keeps `stagingBuffer` until the copies have run.
    // Uses no state of the cache: the UI loads its images through it too.
    static std::unique_ptr<Texture>
    loadTextureFromBytes(varnel::RenderDevice* device, varnel::RenderCommandList* commandList,
                         const std::vector<uint8_t>& bytes,
                         std::unique_ptr<varnel::RenderBuffer>& stagingBuffer);

    void setTexturePoolLimit(uint64_t bytes) { texturePoolLimit_ = bytes; }
    uint64_t texturePoolLimit() const { return texturePoolLimit_; }
    uint32_t streamThreadCount() const { return streamThreadCount_; }

    uint32_t useTextureIndex(uint64_t) { return NoTexture; }
    varnel::RenderTexture* getTexture(uint32_t) { return nullptr; }
    void waitForGPUUploads() {}
    // Evicts textures unused for long enough and lists their hashes; true when any went.
    bool evict(uint64_t, std::vector<uint64_t>& evicted) {
        evicted.clear();
        return false;
    }
    void incrementLock() { ++lockCount_; }
    void decrementLock() { --lockCount_; }
    int32_t lockCount() const { return lockCount_.load(); }

    // Whether replacement textures are used; flipped from the window's event thread (F4).
    std::atomic<bool> replacementsEnabled{true};

    // Whether a loaded texture pack holds a replacement for `key` (the XXH3-64 key the display
    // processor computes for a tile). This version knows the keys handed to addReplacementKey.
    bool hasReplacement(uint64_t key) const {
        std::lock_guard<std::mutex> lock(replacementMutex_);
        return replacementKeys_.count(key) != 0;
    }
    void addReplacementKey(uint64_t key) {
        std::lock_guard<std::mutex> lock(replacementMutex_);
        replacementKeys_.insert(key);
    }

private:
    mutable std::mutex replacementMutex_;
    std::unordered_set<uint64_t> replacementKeys_;
    uint32_t streamThreadCount_ = 0;
    uint64_t texturePoolLimit_ = 0;
    std::atomic<int32_t> lockCount_{0};
};

} // namespace Lumo
