// Texture capture on the graphics thread: which textures a workload uses must be queued for
// upload (each hash once until the cache evicts it), their hashes, and, while a dump folder is
// set, the dump files of each new texture (once per hash and run): the TMEM image, the RDRAM
// bytes its load read and JSON descriptions, named "<hash as 16 hex digits>.v5<suffix>".
//
// The cache is reached through `TextureUploadSink` and the frame state through
// `TextureCaptureSource`, so that both plug in without this knowing them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <vector>

#include "Lumo/guest_memory_view.h"
#include "Lumo/interpreter.h"
#include "Lumo/tmem_hash.h"

namespace Lumo {

// The one call the capture makes of the texture cache.
class TextureUploadSink {
public:
    virtual ~TextureUploadSink() = default;
    // `bytes` null: an upload without data.
    virtual void queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes,
                                    int32_t byteCount, uint32_t width, uint32_t height, uint32_t tlut,
                                    const LoadTile& loadTile, bool decodeTMEM) = 0;
};

// What the capture reads of the frame state.
struct TextureCaptureSource {
    GuestMemoryView rdram;            // the readable guest memory
    const RDP* rdp = nullptr;         // TMEM and its load history
    std::filesystem::path dumpFolder; // dumping is on while it is not empty
};

class TextureManager {
public:
    static constexpr uint32_t DumpHashVersion = 5;

    // A texture decoded from TMEM: hashTMEM of the load, version 5.
    uint64_t uploadTMEM(const TextureCaptureSource& source, const LoadTile& tile, TextureUploadSink& cache,
                        uint64_t creationFrame, uint16_t width, uint16_t height, uint32_t tlutMode);
    // A texture sampled from the undecoded TMEM image (or a palette: width and height 0):
    // XXH3-64 of the TMEM bytes [offset, offset + byteCount) clamped to TMEM, then the offset
    // and the clamped count as 2 little-endian bytes each.
    uint64_t uploadRawTMEM(const TextureCaptureSource& source, const LoadTile& tile, TextureUploadSink& cache,
                           uint64_t creationFrame, uint16_t offset, uint16_t byteCount, uint16_t width,
                           uint16_t height, uint32_t tlutMode);
    // A texture whose hash is known: queued without bytes, never dumped.
    void uploadKnownHash(TextureUploadSink& cache, uint64_t creationFrame, uint16_t width, uint16_t height,
                         uint64_t hash);
    // The cache evicted these: the next use queues them again (they are not dumped again).
    void forgetHashes(const std::vector<uint64_t>& hashes);

    // The dump files' base name: "%016lx.v5".
    static std::string dumpBaseName(uint64_t hash);
    // The raw-TMEM key of [offset, offset + byteCount) clamped to TMEM.
    static uint64_t rawTMEMHash(const uint8_t* TMEM, uint16_t offset, uint16_t byteCount);

    bool uploaded(uint64_t hash) const { return uploadedHashes_.count(hash) != 0; }
    bool dumped(uint64_t hash) const { return dumpedHashes_.count(hash) != 0; }
    // Every texture is dumped again (a new dump folder).
    void forgetDumps() { dumpedHashes_.clear(); }

private:
    void dumpTexture(uint64_t hash, const TextureCaptureSource& source, const LoadTile& tile, uint16_t width,
                     uint16_t height, uint32_t tlutMode);

    std::unordered_set<uint64_t> uploadedHashes_;
    std::unordered_set<uint64_t> dumpedHashes_;
};

} // namespace Lumo
