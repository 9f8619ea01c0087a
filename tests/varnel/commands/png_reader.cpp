/*
 * Decodes a PNG through stb_image, whose implementation is compiled here, into four bytes per
 * pixel whatever channels the source has.
 */
#include "png_reader.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

namespace varnel::test {

std::vector<uint8_t> readPng(const std::string& path, uint32_t& width, uint32_t& height) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* data = stbi_load(path.c_str(), &w, &h, &channels, 4);
    // On failure width and height keep the caller's values.
    if (data == nullptr) return {};
    width = uint32_t(w);
    height = uint32_t(h);
    std::vector<uint8_t> pixels(data, data + size_t(w) * h * 4);
    stbi_image_free(data);
    return pixels;
}

} // namespace varnel::test
