// The low-mip cache file of a texture pack: walked once, uploaded from one staging buffer
// that holds the whole file.
#include "Lumo/low_mip_cache.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace Lumo {

namespace {

using namespace varnel;

// Loads a file of back-to-back texture records, each made of a header, size and pitch tables, a
// name and aligned mip data, into GPU textures. The file is copied to an upload buffer, then its
// records are walked on the CPU, which checks bounds, creates textures and collects copy regions.
// Commands are recorded after the whole walk has succeeded, so a malformed record returns false
// with the command list, the map and the memory total untouched. File offsets double as buffer
// offsets, since the buffer holds the same bytes.
constexpr uint64_t HeaderSize = 28;
constexpr uint32_t MaximumTextureSize = 16384;

// Assembles little-endian bytes one by one, so the offset needs no alignment: a mip of odd size
// may leave the next header at an odd offset. Bounds are the caller's task.
uint32_t readU32(const uint8_t* data, uint64_t offset) {
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
           uint32_t(data[offset + 3]) << 24;
}

uint64_t alignUp(uint64_t value) {
    return (value + StagingMipAlignment - 1) / StagingMipAlignment * StagingMipAlignment;
}
uint32_t ceilDivide(uint32_t value, uint32_t divisor) {
    return (value + divisor - 1) / divisor;
}

// Halves the larger side, rounding down, until it reaches 1: 256 x 64 takes 8 halvings, so 9
// levels.
uint32_t fullMipChain(uint32_t width, uint32_t height) {
    uint32_t size = std::max(width, height);
    uint32_t levels = 1;
    while (size > 1) {
        size >>= 1;
        levels++;
    }
    return levels;
}

// The offset counts from the start of the file, and rowWidth is the pitch in texels rather than
// bytes.
struct MipCopy {
    uint64_t offset;
    uint32_t width, height, rowWidth;
};

struct Record {
    std::string name;
    std::unique_ptr<Texture> texture; // null once replaced by a later record of the name
    std::vector<MipCopy> copies;
};

} // namespace

// The buffer is handed back through uploadBuffer and must outlive the execution of the command
// list, whose copies read from it. After a failure it may already be set.
bool loadLowMipCache(RenderDevice* device, RenderCommandList* commandList, const uint8_t* data, uint64_t size,
                     std::unique_ptr<RenderBuffer>& uploadBuffer, LowMipCacheMap& lowMipCache,
                     uint64_t& totalMemory) {
    if (size == 0) return true; // nothing to load, and no buffer of 0 bytes
    uploadBuffer = device->createBuffer(RenderBufferDesc::UploadBuffer(size));
    void* mapped = uploadBuffer ? uploadBuffer->map() : nullptr;
    if (mapped == nullptr) return false;
    std::memcpy(mapped, data, size);
    uploadBuffer->unmap();

    std::vector<Record> records;
    std::unordered_map<std::string, size_t> recordOfName;
    uint64_t offset = 0;
    while (offset < size) {
        // The fixed part, the tables and the name must lie inside the file.
        if (size - offset < HeaderSize) return false;
        LowMipCacheHeader header;
        header.magic = readU32(data, offset);
        header.version = readU32(data, offset + 4);
        header.width = readU32(data, offset + 8);
        header.height = readU32(data, offset + 12);
        header.dxgiFormat = readU32(data, offset + 16);
        header.mipCount = readU32(data, offset + 20);
        header.nameLength = readU32(data, offset + 24);
        if (header.magic != LowMipCacheMagic || header.version > LowMipCacheVersion) return false;
        // Widened to 64 bits so that 4 * m cannot wrap for a 32-bit count.
        const uint64_t m = header.mipCount;
        const uint64_t sizesAt = offset + HeaderSize;
        const uint64_t pitchesAt = sizesAt + 4 * m;
        const uint64_t nameAt = pitchesAt + 4 * m;
        // Comparing with the space left, once nameAt is known to be within the file, keeps the
        // subtraction from wrapping. It also bounds m: the tables take 8 bytes per mip, so the
        // offset vector below cannot outgrow the file.
        if (nameAt > size || header.nameLength > size - nameAt) return false;
        const uint64_t nameEnd = nameAt + header.nameLength;

        // Every mip's data must lie inside the file too.
        std::vector<uint64_t> mipOffsets(m);
        uint64_t end = nameEnd;
        for (uint64_t i = 0; i < m; i++) {
            const uint64_t mipSize = readU32(data, sizesAt + 4 * i);
            // Alignment is relative to the start of the file, not of the record, and padding may
            // precede the first mip too.
            mipOffsets[i] = alignUp(end);
            if (mipOffsets[i] > size || mipSize > size - mipOffsets[i]) return false;
            end = mipOffsets[i] + mipSize;
        }
        // The next header follows the last mip's data without padding, or the name when there are
        // no mips.
        const uint64_t next = end;

        std::string name(reinterpret_cast<const char*>(data + nameAt), header.nameLength);
        std::replace(name.begin(), name.end(), '\\', '/');
        if (lowMipCache.count(name) != 0) { // read from an earlier file: the first read wins
            offset = next;
            continue;
        }

        // A record that cannot be a texture here is skipped; the rest of the file loads.
        const uint32_t format = renderFormatFromDXGI(header.dxgiFormat);
        const uint32_t bytesPerBlock = RenderFormatSize(RenderFormat(format));
        // The rejected formats are tested before the modulus, which therefore does not run for
        // them. The mip limit also keeps the shifts by level below in range: a side of 16384
        // allows 15 levels.
        if (format == RenderFormat_UNKNOWN || format == RenderFormat_RESERVED_17 ||
            format == RenderFormat_RESERVED_18 || StagingMipAlignment % bytesPerBlock != 0 || m == 0 ||
            header.width == 0 || header.height == 0 || header.width > MaximumTextureSize ||
            header.height > MaximumTextureSize || m > fullMipChain(header.width, header.height)) {
            offset = next;
            continue;
        }

        // Each mip's rows must fit its pitch, and its pitch times its rows its size.
        const bool compressed = isBlockCompressedFormat(format);
        const uint32_t b = compressed ? 4 : 1;
        Record record;
        record.name = name;
        uint64_t memorySize = 0;
        for (uint32_t i = 0; i < m; i++) {
            const uint32_t mipSize = readU32(data, sizesAt + 4 * i);
            const uint32_t pitch = readU32(data, pitchesAt + 4 * i);
            const uint32_t width = std::max(header.width >> i, 1u);
            const uint32_t height = std::max(header.height >> i, 1u);
            // In a block format of 8 bytes, a mip 10 texels wide needs 3 blocks, or 24 bytes. A
            // pitch of 32 passes and becomes a rowWidth of 32 / 8 * 4 = 16 texels.
            const uint64_t rowBytes = uint64_t(ceilDivide(width, b)) * bytesPerBlock;
            const uint64_t rows = ceilDivide(height, b);
            // A mismatch here fails the whole file, unlike the skips above.
            if (pitch < rowBytes || pitch % bytesPerBlock != 0 || rows * pitch > mipSize) return false;
            record.copies.push_back({mipOffsets[i], width, height, pitch / bytesPerBlock * b});
            memorySize += mipSize;
        }

        RenderTextureDesc desc;
        desc.dimension = RenderTextureDimension_TEXTURE_2D;
        desc.width = header.width;
        desc.height = header.height;
        desc.depth = 1;
        desc.mipLevels = uint32_t(m);
        desc.arraySize = 1;
        desc.format = RenderFormat(format);
        desc.flags = RenderTextureFlag_NONE;
        auto texture = std::make_unique<Texture>();
        texture->texture = device->createTexture(desc);
        if (!texture->texture) { // refused by the device: like an unusable record
            offset = next;
            continue;
        }
        texture->format = format;
        texture->width = header.width;
        texture->height = header.height;
        texture->mipmaps = uint32_t(m);
        texture->memorySize = memorySize;
        record.texture = std::move(texture);

        // A later record of a name replaces an earlier one of this file, whose texture is
        // released here, before anything is recorded for it or counted.
        const auto earlier = recordOfName.find(name);
        // The emptied record stays in the vector so that stored indices remain valid. The new
        // texture already exists at this point, so a skipped later record leaves the earlier one
        // in use.
        if (earlier != recordOfName.end()) records[earlier->second].texture.reset();
        recordOfName[name] = records.size();
        records.push_back(std::move(record));
        offset = next;
    }

    std::vector<RenderTextureBarrier> barriers;
    for (const Record& record : records) {
        if (record.texture)
            barriers.push_back({record.texture->texture.get(), RenderTextureLayout_COPY_DEST});
    }
    if (!barriers.empty())
        commandList->barriers(RenderBarrierStage_COPY, nullptr, 0, barriers.data(),
                              uint32_t(barriers.size()));
    for (Record& record : records) {
        if (!record.texture) continue;
        for (uint32_t i = 0; i < record.copies.size(); i++) {
            const MipCopy& copy = record.copies[i];
            commandList->copyTextureRegion(
                RenderTextureCopyLocation::fromSubresource(record.texture->texture.get(), i),
                RenderTextureCopyLocation::fromPlacedFootprint(uploadBuffer.get(), copy.width, copy.height, 1,
                                                               copy.rowWidth, copy.offset));
        }
        // Read before release() below passes the texture to the map entry and leaves
        // record.texture null.
        totalMemory += record.texture->memorySize;
        lowMipCache[record.name] = LowMipCacheTexture{record.texture.release(), false};
    }
    return true;
}

const FileHeadCheck& lowMipCacheCheck() {
    // Asks for the 8 bytes that hold magic and version and applies the walk's test to them; an
    // empty text means no refusal.
    static const FileHeadCheck check{8, [](std::span<const uint8_t> head, uint64_t) -> std::string {
                                         if (head.size() < 8 || readU32(head.data(), 0) != LowMipCacheMagic ||
                                             readU32(head.data(), 4) > LowMipCacheVersion) {
                                             return "but it starts with no low-mip cache record";
                                         }
                                         return {};
                                     }};
    return check;
}

} // namespace Lumo
