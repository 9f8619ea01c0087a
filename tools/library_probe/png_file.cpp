// PNG output through the single-file image writer.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdint>
#include <string>

bool writePngFile(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgba) {
    return stbi_write_png(path.c_str(), int(width), int(height), 4, rgba, int(width) * 4) != 0;
}
