// Image file bytes to replacement textures: DDS files as stored, PNG files decoded to RGBA8.
#include "Lumo/texture_cache.h"

#include <cstring>
#include <limits>

// The largest texture side accepted from image files (as for DDS files); stb_image refuses
// larger headers itself too.
#define STBI_MAX_DIMENSIONS 16384
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR

namespace {

// stb_image copies a chunk's bytes with memcpy even when the chunk is empty, and for an empty
// first IDAT chunk its destination is still null: a null pointer passed to memcpy, undefined even
// for no bytes. Its copies come here instead, which copies nothing for no bytes.
void* stbImageCopy(void* destination, const void* source, size_t size) {
    return size == 0 ? destination : std::memcpy(destination, source, size);
}

} // namespace

#define memcpy stbImageCopy
#include <stb_image.h>
#undef memcpy

namespace Lumo {

namespace {

constexpr int MaximumPngSize = STBI_MAX_DIMENSIONS;
// Deflate expands at most 1032 times (a length of 258 in under two bits).
constexpr uint64_t MaximumDeflateRatio = 1032;

// True when every chunk up to IEND lies within the file. The decoder reserves a data chunk's
// declared length before it reads the bytes: a damaged length in a file of a few hundred bytes
// made it allocate up to 2 GiB (and a 1 GiB claim took most of a second).
bool pngChunksWithinFile(const std::vector<uint8_t>& bytes) {
    auto be32 = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
               uint32_t(bytes[at + 3]);
    };
    size_t at = 8; // After the signature.
    // Every chunk whose length and type are there: its data must be there too (its CRC may be cut).
    while (at + 8 <= bytes.size()) {
        const uint64_t length = be32(at);
        if (length > bytes.size() - at - 8) return false;
        if (std::memcmp(bytes.data() + at + 4, "IEND", 4) == 0) return true;
        at += 12 + size_t(length);
    }
    return true; // A file ending without IEND is the decoder's to refuse.
}

// Reads the PNG header only: a texture's size, and pixel data that the file can hold at all.
// A few damaged bytes can declare a huge image, which the decoder would allocate before it finds
// the data missing.
bool pngHeaderAcceptable(const std::vector<uint8_t>& bytes) {
    if (!pngChunksWithinFile(bytes)) return false;
    int width = 0, height = 0, channels = 0;
    if (stbi_info_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels) == 0) return false;
    if (width <= 0 || height <= 0 || width > MaximumPngSize || height > MaximumPngSize) return false;
    // At least one bit per texel, in any bit depth and interlacing.
    const uint64_t leastPixelBytes = (uint64_t(width) * uint64_t(height) + 7) / 8;
    return leastPixelBytes <= uint64_t(bytes.size()) * MaximumDeflateRatio + 4096;
}

} // namespace

std::unique_ptr<Texture>
TextureCache::loadTextureFromBytes(varnel::RenderDevice* device, varnel::RenderCommandList* commandList,
                                   const std::vector<uint8_t>& bytes,
                                   std::unique_ptr<varnel::RenderBuffer>& stagingBuffer) {
    if (bytes.size() < 4) return nullptr;
    auto texture = std::make_unique<Texture>();
    if (std::memcmp(bytes.data(), "DDS ", 4) == 0) {
        if (!texture->setDDS(device, commandList, bytes.data(), bytes.size(), stagingBuffer)) return nullptr;
        return texture;
    }
    if (bytes[0] == 0x89 && std::memcmp(bytes.data() + 1, "PNG", 3) == 0) {
        if (bytes.size() > size_t(std::numeric_limits<int>::max())) return nullptr;
        if (!pngHeaderAcceptable(bytes)) return nullptr;
        int width = 0, height = 0, channels = 0;
        stbi_uc* pixels =
            stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, 4);
        if (pixels == nullptr) return nullptr;
        const bool ok = texture->setRGBA8(device, commandList, pixels, uint32_t(width), uint32_t(height),
                                          uint32_t(width) * 4, stagingBuffer);
        stbi_image_free(pixels);
        if (!ok) return nullptr;
        return texture;
    }
    return nullptr;
}

} // namespace Lumo
