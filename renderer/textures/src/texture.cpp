// Uploads of replacement images: staging layouts (pure), and the copies into GPU textures.
#include "Lumo/texture.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace Lumo {

namespace {

using namespace varnel;

// The largest texture side accepted from image files (the common device limit); larger
// sizes would only make the device refuse the texture.
constexpr uint32_t MaximumTextureSize = 16384;

// Works for multiples that are not powers of two, which the 12-byte formats need: 1000 to a
// multiple of 256 gives 1024, 1200 to a multiple of 768 gives 1536. The multiple must not be 0.
uint64_t roundUp(uint64_t value, uint64_t multiple) {
    return (value + multiple - 1) / multiple * multiple;
}
// Used to count blocks: 5 texels in blocks of 4 take 2.
uint32_t ceilDivide(uint32_t value, uint32_t divisor) {
    return (value + divisor - 1) / divisor;
}

// The upper bound matters because ddsStagingLayout casts the number to the enum and asks for its
// size.
bool usableRenderFormat(uint32_t format) {
    return format != RenderFormat_UNKNOWN && format != RenderFormat_RESERVED_17 &&
           format != RenderFormat_RESERVED_18 && format < RenderFormat_COUNT;
}

// Counts the halvings of the larger side down to 1, plus the full size: 256 by 64 gives 9 levels.
// Sides of 0 or 1 give 1.
uint32_t fullMipChain(uint32_t width, uint32_t height) {
    uint32_t size = std::max(width, height);
    uint32_t levels = 1;
    while (size > 1) {
        size >>= 1;
        levels++;
    }
    return levels;
}

// Creates the texture and the staging buffer of a layout, fills the staging buffer from the
// source and records the barrier and the copies. False when the device refuses either.
bool upload(RenderDevice* device, RenderCommandList* commandList, const uint8_t* source,
            const StagingLayout& layout, bool zeroFill, Texture& texture,
            std::unique_ptr<RenderBuffer>& stagingBuffer) {
    RenderTextureDesc desc;
    desc.dimension = RenderTextureDimension(layout.dimension);
    desc.width = layout.width;
    desc.height = layout.height;
    desc.depth = 1;
    desc.mipLevels = uint32_t(layout.mips.size());
    desc.arraySize = 1;
    desc.format = RenderFormat(layout.format);
    desc.flags = RenderTextureFlag_NONE;
    texture.texture = device->createTexture(desc);
    // Handed to the caller, who must keep it until the GPU has executed the command list, because
    // the copies recorded below read from it then.
    stagingBuffer = device->createBuffer(RenderBufferDesc::UploadBuffer(layout.stagingSize));
    // Nothing is recorded yet, so dropping both objects leaves the command list as it was and the
    // caller without half of a pair.
    if (!texture.texture || !stagingBuffer) {
        texture.texture.reset();
        stagingBuffer.reset();
        return false;
    }
    void* mapped = stagingBuffer->map();
    if (mapped == nullptr) {
        texture.texture.reset();
        stagingBuffer.reset();
        return false;
    }
    fillStagingBuffer(static_cast<uint8_t*>(mapped), source, layout, zeroFill);
    stagingBuffer->unmap();

    // The texture must be in the copy layout before the copies. No barrier back to a readable
    // layout is recorded here, so that remains to be done before the texture is sampled.
    const RenderTextureBarrier barrier = {texture.texture.get(), RenderTextureLayout_COPY_DEST};
    commandList->barriers(RenderBarrierStage_COPY, nullptr, 0, &barrier, 1);
    for (uint32_t i = 0; i < layout.mips.size(); i++) {
        const StagingMip& mip = layout.mips[i];
        // With an array size of 1, subresource i is mip i. The footprint takes its row width in
        // texels but its offset in bytes.
        commandList->copyTextureRegion(
            RenderTextureCopyLocation::fromSubresource(texture.texture.get(), i),
            RenderTextureCopyLocation::fromPlacedFootprint(stagingBuffer.get(), mip.width, mip.height, 1,
                                                           mip.rowWidth, mip.offset));
    }
    texture.format = layout.format;
    texture.width = layout.width;
    texture.height = layout.height;
    texture.mipmaps = uint32_t(layout.mips.size());
    // Counts the staging bytes, row and mip padding included, so it can exceed the size of the
    // pixel data.
    texture.memorySize = layout.stagingSize;
    return true;
}

} // namespace

// Spreads tightly packed mips out to the layout's pitches and offsets. The mips must come in
// rising offset order, since the gap to clear is measured from the end of the one before. The
// function knows no buffer sizes, so callers must have checked both.
void fillStagingBuffer(uint8_t* staging, const uint8_t* source, const StagingLayout& layout,
                       bool zeroPadding) {
    uint64_t end = 0;
    for (const StagingMip& mip : layout.mips) {
        if (zeroPadding && mip.offset > end) std::memset(staging + end, 0, mip.offset - end);
        const uint8_t* from = source + mip.sourceOffset;
        uint8_t* to = staging + mip.offset;
        // With equal row sizes there is no padding inside the mip, and one copy takes all rows.
        if (mip.pitch == mip.sourceRowSize) {
            std::memcpy(to, from, uint64_t(mip.pitch) * mip.rows);
        } else {
            const uint32_t padding = mip.pitch - mip.sourceRowSize;
            for (uint32_t row = 0; row < mip.rows; row++) {
                // Widened before multiplying: with the largest pitch rgba8StagingLayout accepts, a
                // 32-bit product would already wrap at row 2.
                uint8_t* line = to + uint64_t(row) * mip.pitch;
                std::memcpy(line, from + uint64_t(row) * mip.sourceRowSize, mip.sourceRowSize);
                if (zeroPadding) std::memset(line + mip.sourceRowSize, 0, padding);
            }
        }
        end = mip.offset + uint64_t(mip.rows) * mip.pitch;
    }
}

// Writes the result only on success. The size test runs first, so width * 4 is at most 65536 and
// cannot overflow. The upper limit on the row pitch is itself a multiple of 256, so rounding up
// still fits in 32 bits.
bool rgba8StagingLayout(uint32_t width, uint32_t height, uint32_t rowPitch, StagingLayout& out) {
    if (width == 0 || height == 0 || width > MaximumTextureSize || height > MaximumTextureSize ||
        rowPitch < width * 4 || rowPitch > 0xFFFFFF00u) {
        return false;
    }
    StagingLayout layout;
    layout.format = RenderFormat_R8G8B8A8_UNORM;
    layout.dimension = RenderTextureDimension_TEXTURE_2D;
    layout.width = width;
    layout.height = height;
    StagingMip mip;
    // The caller's whole row is copied, with any padding of its own. For a width of 100 and a row
    // pitch of 400, the staging pitch is 512 and the row width 128 texels.
    mip.sourceRowSize = rowPitch;
    mip.pitch = uint32_t(roundUp(rowPitch, StagingRowAlignment));
    mip.rows = height;
    mip.width = width;
    mip.height = height;
    mip.rowWidth = mip.pitch / 4;
    layout.sourceSize = uint64_t(rowPitch) * height;
    layout.stagingSize = uint64_t(mip.pitch) * height;
    layout.mips.push_back(mip);
    out = std::move(layout);
    return true;
}

// Works from the header alone and reads no pixels; setDDS compares the resulting source size with
// the file.
bool ddsStagingLayout(const DDSDescriptor& descriptor, StagingLayout& out) {
    const uint32_t format = renderFormatFromDXGI(descriptor.format);
    // Only formats, dimensions and sizes a texture can have: anything else would reach the
    // device as an invalid description.
    if (!usableRenderFormat(format) || descriptor.type > 1) return false;
    const bool compressed = isBlockCompressedFormat(format);
    // Type 0 becomes dimension 1, a texture with a single row, which cannot hold blocks of 4 by 4.
    if (descriptor.type == 0 && (descriptor.height > 1 || compressed)) return false;
    if (descriptor.width > MaximumTextureSize || descriptor.height > MaximumTextureSize) return false;

    const uint32_t b = compressed ? 4 : 1;
    const uint32_t bytesPerBlock = RenderFormatSize(RenderFormat(format));
    const uint32_t bits = descriptor.bitsPerPixelOrBlock;
    // Row sizes below come from the header's bits and alignments from the format's bytes, so the
    // two must agree.
    if (bits != bytesPerBlock * 8) return false;
    StagingLayout layout;
    layout.format = format;
    layout.dimension = descriptor.type + 1u;
    layout.blockSize = b;
    // Block formats need whole blocks at the top level: 10 by 6 becomes 12 by 8, which allows at
    // most 4 mips. With a block size of 1 nothing changes.
    layout.width = uint32_t(roundUp(descriptor.width, b));
    layout.height = uint32_t(roundUp(descriptor.height, b));
    if (descriptor.mipCount > fullMipChain(layout.width, layout.height)) return false;
    // Rows must also be whole texels apart (12-byte texels do not divide 256).
    const uint32_t pitchMultiple = std::lcm(StagingRowAlignment, bytesPerBlock);
    // And each mip's copy must start at a whole texel (or block) and a multiple of 4.
    const uint32_t mipMultiple = std::lcm(std::lcm(StagingMipAlignment, bytesPerBlock), 4u);

    uint64_t end = 0;
    uint64_t source = 0;
    for (uint32_t i = 0; i < descriptor.mipCount; i++) {
        StagingMip mip;
        mip.sourceOffset = source;
        mip.sourceRowSize =
            uint32_t((uint64_t(ceilDivide(std::max(descriptor.width >> i, 1u), b)) * bits + 7) / 8);
        // For 100 texels of 12 bytes a row has 1200 bytes and the multiple is 768, so the pitch is
        // 1536, which is exactly 128 texels.
        mip.pitch = uint32_t(roundUp(mip.sourceRowSize, pitchMultiple));
        mip.rows = ceilDivide(std::max(layout.height >> i, 1u), b);
        mip.offset = i == 0 ? 0 : roundUp(end, mipMultiple);
        // A side shifted down to 0 counts as 1, as for the height of a 256 by 64 image at level 8.
        mip.width = std::max(layout.width >> i, 1u);
        mip.height = std::max(layout.height >> i, 1u);
        mip.rowWidth = ceilDivide(mip.pitch, bytesPerBlock) * b;
        // Two positions advance side by side, staging with padding and source without. For 100 by
        // 50 texels of 4 bytes, level 0 ends at 25600 in staging but 20000 in the source; level 1
        // adds 5000 source bytes, 25000 in all.
        end = mip.offset + uint64_t(mip.rows) * mip.pitch;
        source += uint64_t(mip.rows) * mip.sourceRowSize;
        layout.mips.push_back(mip);
    }
    layout.sourceSize = source;
    layout.stagingSize = end;
    out = std::move(layout);
    return true;
}

// Only records the copy: the caller executes the list and keeps the staging buffer until that is
// done. Padding is left unzeroed here, unlike in setDDS.
bool Texture::setRGBA8(RenderDevice* device, RenderCommandList* commandList, const uint8_t* pixels,
                       uint32_t width, uint32_t height, uint32_t rowPitch,
                       std::unique_ptr<RenderBuffer>& stagingBuffer) {
    StagingLayout layout;
    if (pixels == nullptr || !rgba8StagingLayout(width, height, rowPitch, layout)) return false;
    return upload(device, commandList, pixels, layout, false, *this, stagingBuffer);
}

bool Texture::setDDS(RenderDevice* device, RenderCommandList* commandList, const uint8_t* data, size_t size,
                     std::unique_ptr<RenderBuffer>& stagingBuffer) {
    DDSDescriptor descriptor;
    // The result converts to true on an error, so true means the header was refused.
    if (decodeDDSHeader(data, size, descriptor)) return false;
    StagingLayout layout;
    if (!ddsStagingLayout(descriptor, layout)) return false;
    // Must come before the upload, which reads sourceSize bytes without knowing where the data
    // ends. Extra bytes after the last mip are accepted.
    if (descriptor.headerSize + layout.sourceSize > size) return false; // mips cut short
    return upload(device, commandList, data + descriptor.headerSize, layout, true, *this, stagingBuffer);
}

} // namespace Lumo
