/*
 * Identifies textures held in TMEM by a 64-bit hash, queues an upload the first time a hash is
 * seen, and can write the texture's data to a dump folder. The upload methods return or take the
 * hash and insert it into uploadedHashes_; only a successful insertion reaches the sink. When a
 * dump folder is set, dumpTexture writes TMEM, the tile and, where it can be read, the guest
 * memory behind the recorded loads, once per hash through dumpedHashes_. The two sets are
 * independent: forgetHashes lets a hash be queued again but does not cause a second dump.
 */
#include "Lumo/texture_manager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace Lumo {

namespace {

using json = nlohmann::json;

const char* loadTypeText(int32_t type) {
    switch (type) {
    case LoadOperation::Block:
        return "Block";
    case LoadOperation::TLUT:
        return "TLUT";
    default:
        return "Tile";
    }
}

const char* tlutText(uint32_t tlutMode) {
    // Other values, zero among them, are reported as "None".
    if (tlutMode == 0x8000) return "RGBA16";
    if (tlutMode == 0xC000) return "IA16";
    return "None";
}

json tileObject(const LoadTile& tile) {
    return json{{"fmt", unsigned(tile.fmt)},         {"siz", unsigned(tile.siz)},
                {"line", unsigned(tile.line)},       {"tmem", unsigned(tile.tmem)},
                {"palette", unsigned(tile.palette)}, {"cms", unsigned(tile.cms)},
                {"cmt", unsigned(tile.cmt)},         {"masks", unsigned(tile.masks)},
                {"maskt", unsigned(tile.maskt)},     {"shifts", unsigned(tile.shifts)},
                {"shiftt", unsigned(tile.shiftt)},   {"uls", unsigned(tile.uls)},
                {"ult", unsigned(tile.ult)},         {"lrs", unsigned(tile.lrs)},
                {"lrt", unsigned(tile.lrt)}};
}

json loadObject(const LoadOperation& load) {
    return json{{"tile", tileObject(load.tile)},
                {"type", loadTypeText(load.type)},
                {"texture",
                 {{"address", unsigned(load.texture.address)},
                  {"fmt", unsigned(load.texture.fmt)},
                  {"siz", unsigned(load.texture.siz)},
                  {"width", unsigned(load.texture.width)}}}};
}

// A file that cannot be opened is skipped; a failed write only fails its own stream.
void writeBytes(const std::filesystem::path& path, const uint8_t* bytes, size_t size) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (!stream.is_open()) return;
    stream.write(reinterpret_cast<const char*>(bytes), std::streamsize(size));
}

void writeJson(const std::filesystem::path& path, const json& value) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    if (!stream.is_open()) return;
    stream << value.dump(4) << "\n";
}

// The guest bytes [start, start + count) when the span is not empty and lies in readable memory.
const uint8_t* span(const GuestMemoryView& rdram, int64_t start, int64_t count) {
    // The sign checks must come before the casts: a negative start or count would turn into a huge
    // unsigned number.
    if (start < 0 || count <= 0) return nullptr;
    return rdram.range(uint64_t(start), uint64_t(count));
}

// Byte measures of a load's source image: the length of one image row, and the offset of the
// load's left edge within a row.
struct SourceSpan {
    int64_t imgRowBytes = 0;
    int64_t ulsBytes = 0;
};

SourceSpan spanBase(const LoadOperation& load) {
    const RDPImage& img = load.texture;
    const LoadTile& lt = load.tile;
    SourceSpan s;
    // The size code doubles the texel width at each step from 4 bits, so shifting before halving
    // gives whole bytes: 64 texels take 32 bytes at siz 0 and 128 bytes at siz 2.
    s.imgRowBytes = (int64_t(img.width) << img.siz) >> 1;
    s.ulsBytes = (int64_t(lt.uls >> 2) << img.siz) >> 1;
    return s;
}

} // namespace

std::string TextureManager::dumpBaseName(uint64_t hash) {
    char name[40];
    // Sixteen zero-padded digits keep the names equally long up to the version. With a version of
    // at most ten digits the name needs 29 bytes with its terminator, so it fits the buffer.
    std::snprintf(name, sizeof(name), "%016" PRIx64 ".v%u", hash, DumpHashVersion);
    return name;
}

uint64_t TextureManager::rawTMEMHash(const uint8_t* TMEM, uint16_t offset, uint16_t byteCount) {
    // A range past the end of TMEM (the 4-bit palette area of palette 15 is one) is clamped there:
    // every range inside keeps its key.
    const uint32_t begin = std::min<uint32_t>(offset, RDP::TMEMSize);
    // begin is at most TMEMSize, so the subtraction cannot wrap; an offset at or past the end
    // gives a count of 0, and only the trailer is hashed.
    const uint16_t count = uint16_t(std::min<uint32_t>(byteCount, RDP::TMEMSize - begin));
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    XXH3_64bits_update(&state, TMEM + begin, count);
    // The trailer separates equal bytes found at different offsets. It holds the offset as passed
    // but the count after clamping, written byte by byte so that the key does not depend on the
    // host's byte order.
    const uint8_t trailer[4] = {uint8_t(offset), uint8_t(offset >> 8), uint8_t(count), uint8_t(count >> 8)};
    XXH3_64bits_update(&state, trailer, sizeof(trailer));
    return XXH3_64bits_digest(&state);
}

// The hash takes in the tile, size and palette mode as well as TMEM, so the same bytes read in
// another way are a separate texture. The dump check stands outside the insertion: a texture
// uploaded before dumping was turned on is still dumped at its next use.
uint64_t TextureManager::uploadTMEM(const TextureCaptureSource& source, const LoadTile& tile,
                                    TextureUploadSink& cache, uint64_t creationFrame, uint16_t width,
                                    uint16_t height, uint32_t tlutMode) {
    const uint8_t* TMEM = source.rdp->tmem;
    const uint64_t hash = hashTMEM(TMEM, tile, width, height, tlutMode, DumpHashVersion);
    if (uploadedHashes_.insert(hash).second) {
        cache.queueGPUUploadTMEM(hash, creationFrame, TMEM, int32_t(RDP::TMEMSize), width, height, tlutMode,
                                 tile, true);
    }
    if (!source.dumpFolder.empty()) dumpTexture(hash, source, tile, width, height, tlutMode);
    return hash;
}

// The key covers only the offset and the bytes. Width and height are not in it, so a second call
// with the same bytes and another size returns the same hash and queues nothing. The tile and
// tlutMode serve the dump alone; the sink gets a default tile and mode 0.
uint64_t TextureManager::uploadRawTMEM(const TextureCaptureSource& source, const LoadTile& tile,
                                       TextureUploadSink& cache, uint64_t creationFrame, uint16_t offset,
                                       uint16_t byteCount, uint16_t width, uint16_t height,
                                       uint32_t tlutMode) {
    const uint8_t* TMEM = source.rdp->tmem;
    const uint64_t hash = rawTMEMHash(TMEM, offset, byteCount);
    if (uploadedHashes_.insert(hash).second) {
        cache.queueGPUUploadTMEM(hash, creationFrame, TMEM, int32_t(RDP::TMEMSize), width, height, 0,
                                 LoadTile{}, false);
    }
    if (!source.dumpFolder.empty() && width != 0 && height != 0 && width <= 4096 && height <= 4096) {
        dumpTexture(hash, source, tile, width, height, tlutMode);
    }
    return hash;
}

// The caller supplies the hash, so no TMEM is read, and the sink gets a null pointer with size 0.
void TextureManager::uploadKnownHash(TextureUploadSink& cache, uint64_t creationFrame, uint16_t width,
                                     uint16_t height, uint64_t hash) {
    if (uploadedHashes_.insert(hash).second) {
        cache.queueGPUUploadTMEM(hash, creationFrame, nullptr, 0, width, height, 0, LoadTile{}, false);
    }
}

// Needed for hashes whose textures have been dropped: while a hash stays in the set, the upload
// methods return without queueing it again.
void TextureManager::forgetHashes(const std::vector<uint64_t>& hashes) {
    for (uint64_t hash : hashes) {
        uploadedHashes_.erase(hash);
    }
}

void TextureManager::dumpTexture(uint64_t hash, const TextureCaptureSource& source, const LoadTile& tile,
                                 uint16_t width, uint16_t height, uint32_t tlutMode) {
    // The hash is recorded before anything is written, so a dump whose files could not be opened
    // is not tried again.
    if (!dumpedHashes_.insert(hash).second) return;
    const RDP& rdp = *source.rdp;
    const std::filesystem::path base = source.dumpFolder / dumpBaseName(hash);
    auto path = [&](const char* suffix) {
        // Appending with += extends the file name itself; the / operator would start a new path
        // component.
        std::filesystem::path p = base;
        p += suffix;
        return p;
    };
    writeBytes(path(".tmem"), rdp.tmem, RDP::TMEMSize);

    // The bytes the texture's load read. Spans are computed in 64 bits: one that is empty,
    // negative (a tile with lrt below ult) or not inside the readable guest memory is not written.
    const LoadOperation& load = rdp.tmemLoads[tile.tmem & (RDP::TMEMWords - 1)];
    // This is the tile the load was made with; the parameter `tile` is the one the texture is
    // sampled with, and the two can differ in size code and line.
    const LoadTile& lt = load.tile;
    const SourceSpan base0 = spanBase(load);
    int64_t start = load.texture.address;
    int64_t loadBytes = 0;
    int64_t stride = base0.imgRowBytes;
    bool valid = true;
    switch (load.type) {
    case LoadOperation::Tile:
        // Tile coordinates carry two fraction bits and the last row is included. With 128-byte
        // rows, ult 40 and lrt 76 mean rows 10 to 19: the start moves by 1280 bytes and the load
        // covers 128 * 10 = 1280.
        start += base0.ulsBytes + base0.imgRowBytes * int64_t(lt.ult >> 2);
        loadBytes = base0.imgRowBytes * (int64_t(lt.lrt >> 2) - int64_t(lt.ult >> 2) + 1);
        valid = lt.lrt >= lt.ult;
        break;
    case LoadOperation::Block: {
        start += base0.ulsBytes + base0.imgRowBytes * int64_t(lt.ult);
        // A block is counted in 8-byte words, each holding 16 texels at siz 0 and 4 at siz 2. For
        // siz 2 and lrs - uls = 1023, (1023 >> 2) * 8 + 8 = 2048 bytes.
        const int shift = lt.siz <= 4 ? 4 - lt.siz : 0;
        const int64_t texels = int64_t(lt.lrs) - int64_t(lt.uls);
        valid = texels >= 0;
        loadBytes = (texels >> shift) * 8 + 8;
        stride = std::max<int64_t>(base0.imgRowBytes, int64_t(tile.line) * 8);
        break;
    }
    default:
        break;
    }
    const int64_t texRowBytes = (int64_t(width) << tile.siz) >> 1;
    // Takes the larger of the texture's rows and the load itself. A 32x32 texture at siz 2 has
    // 64-byte rows; with a stride of 128 it spans 4096 bytes, even if the load covered only 2048.
    const int64_t count = std::max(std::max(texRowBytes, stride) * int64_t(height), loadBytes);
    if (valid) {
        if (const uint8_t* bytes = span(source.rdram, start, count)) {
            writeBytes(path(".rice.rdram"), bytes, size_t(count));
            writeJson(path(".rice.json"), loadObject(load));
        }
    }

    if (tlutMode != 0) {
        // Palettes start at TMEM word 256. Only 4-bit textures (siz 0) choose among sixteen, 16
        // words apart: palette 3 lies at 256 + 48 = 304.
        const uint32_t paletteAddress = tile.siz != 0 ? 256 : 256 + uint32_t(tile.palette) * 16;
        const LoadOperation& pload = rdp.tmemLoads[paletteAddress & (RDP::TMEMWords - 1)];
        const LoadTile& plt = pload.tile;
        const SourceSpan pbase = spanBase(pload);
        const int64_t paletteCount = pbase.imgRowBytes * (int64_t(plt.lrt >> 2) - int64_t(plt.ult >> 2)) +
                                     (int64_t(plt.lrs >> 2) - int64_t(plt.uls >> 2)) * 8 + 8;
        const int64_t paletteStart =
            int64_t(pload.texture.address) + pbase.ulsBytes + pbase.imgRowBytes * int64_t(plt.ult >> 2);
        if (const uint8_t* bytes = span(source.rdram, paletteStart, paletteCount)) {
            writeBytes(path(".rice.palette.rdram"), bytes, size_t(paletteCount));
        }
        writeJson(path(".rice.palette.json"), loadObject(pload));
    }

    // Written whether or not the source bytes could be read, with the sampling tile rather than
    // the load's.
    writeJson(path(".tile.json"), json{{"tile", tileObject(tile)},
                                       {"width", unsigned(width)},
                                       {"height", unsigned(height)},
                                       {"tlut", tlutText(tlutMode)}});
}

} // namespace Lumo
