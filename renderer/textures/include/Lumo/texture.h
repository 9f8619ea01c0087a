#pragma once
// A cached texture (made from TMEM or loaded as a replacement image), and the uploads of
// replacement images: RGBA8 pixels and DDS files copied into a staging buffer with rows
// padded to 256 bytes and mips aligned to 512, then copied into the GPU texture by commands
// recorded on the caller's list (the caller begins, ends and submits it).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "Lumo/dds_header.h"
#include "Lumo/tmem_hash.h"
#include "varnel/render_interface.h"

namespace Lumo {

struct Texture {
    uint64_t creationFrame = 0;
    std::unique_ptr<varnel::RenderTexture> texture; // decoded RGBA32 image, or the replacement image
    std::unique_ptr<varnel::RenderTexture> tmem;    // TMEM bytes as a 1D texture (TMEM textures only)
    uint32_t format = 0;                            // the hardware interface's format number
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
    LoadTile loadTile;
    uint32_t mipmaps = 0;
    uint64_t memorySize = 0; // bytes of the replacement image's staging data
    std::vector<uint8_t> bytes;
    bool decodeTMEM = false;

    // Fills the texture from 8-bit RGBA rows `rowPitch` bytes apart (format 20, one mip).
    // Returns false, creating nothing usable, for an empty size or when the device refuses.
    bool setRGBA8(varnel::RenderDevice* device, varnel::RenderCommandList* commandList, const uint8_t* pixels,
                  uint32_t width, uint32_t height, uint32_t rowPitch,
                  std::unique_ptr<varnel::RenderBuffer>& stagingBuffer);
    // Fills the texture from the `size` bytes of a DDS file, every mip as stored. False, before
    // any device call, for a header that does not parse, data shorter than the header promises,
    // or a file that cannot be a texture here (no render format, cube map, volume, ASTC, a
    // one-dimensional file taller than one row, more mips than the size allows).
    bool setDDS(varnel::RenderDevice* device, varnel::RenderCommandList* commandList, const uint8_t* data,
                size_t size, std::unique_ptr<varnel::RenderBuffer>& stagingBuffer);
};

// Rows of the staging buffers are this many bytes apart at least, mips this far aligned.
constexpr uint32_t StagingRowAlignment = 256;
constexpr uint32_t StagingMipAlignment = 512;

// Where one mip of an image sits in its source bytes and in the staging buffer.
struct StagingMip {
    uint64_t sourceOffset = 0;  // from the start of the pixel data
    uint32_t sourceRowSize = 0; // bytes of one row of texels or blocks in the source
    uint64_t offset = 0;        // in the staging buffer
    uint32_t pitch = 0;         // staging bytes from one row to the next
    uint32_t rows = 0;          // rows of texels or blocks
    uint32_t width = 0;         // copy footprint, in texels
    uint32_t height = 0;
    uint32_t rowWidth = 0; // footprint row width in texels
};

struct StagingLayout {
    uint32_t format = 0; // the hardware interface's format
    uint32_t dimension = 0;
    uint32_t width = 0; // texture size (rounded up to whole blocks)
    uint32_t height = 0;
    uint32_t blockSize = 1;
    uint64_t sourceSize = 0;  // pixel bytes the mips take in the source
    uint64_t stagingSize = 0; // bytes of the staging buffer
    std::vector<StagingMip> mips;
};

// The staging layout of 8-bit RGBA rows `rowPitch` bytes apart. False for an empty size or a
// row pitch shorter than a row.
bool rgba8StagingLayout(uint32_t width, uint32_t height, uint32_t rowPitch, StagingLayout& out);
// The staging layout of a DDS file's mips. False when the file cannot become a texture here.
bool ddsStagingLayout(const DDSDescriptor& descriptor, StagingLayout& out);

// Copies each mip's rows from `source` (the pixel bytes) to `staging` (stagingSize bytes) as
// the layout places them; with `zeroPadding` the bytes between rows and mips become 0.
void fillStagingBuffer(uint8_t* staging, const uint8_t* source, const StagingLayout& layout,
                       bool zeroPadding);

} // namespace Lumo
