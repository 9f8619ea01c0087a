#pragma once
// The low-mip cache of a texture pack ("lumo-low-mip-cache.bin"): small versions of its
// streamed images, records back to back, each record's mips at 512-byte aligned file
// offsets so that the whole file serves as the staging buffer of their uploads.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "Lumo/file_system.h"
#include "Lumo/texture.h"

namespace Lumo {

// The fixed part of a record (28 bytes, little endian), followed by the mip sizes, the row
// pitches (4 bytes per mip each), the name and the aligned mip data.
struct LowMipCacheHeader {
    uint32_t magic = 0; // "LOMC"
    uint32_t version = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dxgiFormat = 0;
    uint32_t mipCount = 0;
    uint32_t nameLength = 0;
};
constexpr uint32_t LowMipCacheMagic = 0x434D4F4C; // "LOMC" read little endian
constexpr uint32_t LowMipCacheVersion = 3;

struct LowMipCacheTexture {
    Texture* texture = nullptr;   // owned by the map's owner
    bool barrierRecorded = false; // the shader-read barrier has been recorded
};
using LowMipCacheMap = std::unordered_map<std::string, LowMipCacheTexture>;

// Reads one file: copies it into `uploadBuffer` and records, after walking every record, all
// barriers and then all copies on `commandList`. Names already in `lowMipCache` are skipped;
// new textures are added to it and their bytes to `totalMemory`. A record with another magic
// or a newer version, or one whose header, name or mips run past the end or do not fit their
// sizes, fails the whole file: nothing is added and false is returned. Records whose format
// cannot be a texture here are skipped. Within one file a later record of a name replaces an
// earlier one.
bool loadLowMipCache(varnel::RenderDevice* device, varnel::RenderCommandList* commandList,
                     const uint8_t* data, uint64_t size, std::unique_ptr<varnel::RenderBuffer>& uploadBuffer,
                     LowMipCacheMap& lowMipCache, uint64_t& totalMemory);

// The check of a pack's low-mip cache file before it is read whole: its first record's magic
// and version, which a file that would load begins with.
const FileHeadCheck& lowMipCacheCheck();

} // namespace Lumo
