#pragma once
// The first bytes of a pack's image file against the size its pack declares for it, checked
// before the rest of the file is read: a zip entry of a few kilobytes can declare gigabytes
// (a zstd frame of zeros declares its size honestly), so the file's own header decides how
// large it can plausibly be.
//
// Rules (the reason texts follow "declares N bytes, " in the pack's refusal message):
// - A DDS file ("DDS ") is its header and the mip chain the header describes, as `setDDS`
//   uploads it: the header must parse and describe a texture that can be made here, and the
//   file holds at least the header and that chain. It holds at most the header, the chain
//   once for each array slice its extended header counts (only the first is uploaded) and
//   `DDSTrailingRoom` bytes more.
// - A PNG file (its 8-byte signature, then the IHDR chunk) is at most what its image takes
//   stored plainly: its filtered rows (one filter byte each, seven passes when interlaced) in
//   a zlib stream that is no larger than stored blocks or literals of fixed codes (9 bits a
//   byte) make it, in data chunks of at least `PNGSmallestDataChunk` bytes, with
//   `PNGAncillaryRoom` bytes for the other chunks (palette, profiles, text). Its size must be a
//   texture's (1 to 16384 texels a side), and its bit depth one of its colour type's. The
//   chunks that start in the head must be well formed: letters for types, each inside the
//   declared size, the others than image data within the room for them, and the image data
//   beginning with a zlib stream header and a valid first block header.
// - Anything else is no image a texture is made from.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Lumo/file_system.h"

namespace Lumo {

// The bytes checked: a DDS header with its extension, or a PNG's first chunks.
constexpr size_t ImageHeadSize = 4096;
constexpr uint64_t DDSTrailingRoom = 4096;
constexpr uint64_t PNGSmallestDataChunk = 1024;
constexpr uint64_t PNGAncillaryRoom = uint64_t(16) << 20;

// The PNG header fields that bound the file.
struct PNGHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t bitDepth = 0;
    uint8_t colourType = 0;
    bool interlaced = false;
};

// Reads the signature and the IHDR chunk; false when they are not there or not valid.
bool readPNGHeader(std::span<const uint8_t> head, PNGHeader& out);
// The largest file the rules above allow for this header.
uint64_t pngFileBound(const PNGHeader& header);

// Empty when an image file of `declared` bytes can start with `head`, else why not.
std::string imageFileRefusal(std::span<const uint8_t> head, uint64_t declared);
// The same as a pack file system's check.
const FileHeadCheck& imageFileCheck();

} // namespace Lumo
