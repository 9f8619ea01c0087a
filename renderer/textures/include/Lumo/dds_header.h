#pragma once
// DDS file headers (the 128-byte header and the optional 20-byte "DX10" extension) and
// the DXGI format numbers they carry.
#include <cstddef>
#include <cstdint>

namespace Lumo {

struct DDSDescriptor {
    uint32_t format = 0; // DXGI format number; 0 when the pixel format is not recognised
    uint8_t type = 1;    // 0 one-dimensional, 1 two-dimensional, 2 volume, 3 cube map
    uint32_t width = 1;
    uint32_t height = 1;
    uint32_t depth = 1;
    uint32_t mipCount = 1;
    uint32_t arraySize = 1;
    uint32_t rowPitch = 0;   // bytes of one row of blocks (or texels) of the top mip
    uint32_t depthPitch = 0; // bytes of one slice of the top mip
    uint32_t bitsPerPixelOrBlock = 0;
    uint32_t blockWidth = 1;
    uint32_t blockHeight = 1;
    bool compressed = false;
    bool srgb = false;
    uint32_t headerSize = 128; // bytes before the pixel data: 128, or 148 with "DX10"
};

// Reads the header of the `size` bytes at `data`. Returns true when it FAILED: no "DDS "
// magic, fewer bytes than the header needs, or a cube map lacking faces. Nothing past
// `size` is read. An unknown pixel format is no failure (format 0).
bool decodeDDSHeader(const uint8_t* data, size_t size, DDSDescriptor& out);

// Bits per texel of a DXGI format, or per block of the block-compressed ones; 32 for
// numbers that name no format.
uint32_t ddsBitsPerPixelOrBlock(uint32_t format);
// The block footprint of the BC and ASTC formats, 1 x 1 otherwise.
void ddsBlockSize(uint32_t format, uint32_t& width, uint32_t& height);
bool ddsIsSRGB(uint32_t format);

// The hardware interface's format (varnel::RenderFormat) of a DXGI format, 0 when it has none.
uint32_t renderFormatFromDXGI(uint32_t dxgiFormat);

} // namespace Lumo
