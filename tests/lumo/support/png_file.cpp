// PNG output through the single-file image writer.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include "readback.h"

namespace lumo_test {

// The rows are tightly packed RGBA, so the stride is width * 4 bytes.
bool writePngFile(const std::string& path, uint32_t width, uint32_t height, const uint8_t* rgba) {
    return stbi_write_png(path.c_str(), int(width), int(height), 4, rgba, int(width) * 4) != 0;
}

std::vector<uint8_t> encodePng(uint32_t width, uint32_t height, const uint8_t* rgba) {
    std::vector<uint8_t> out;
    // The lambda captures nothing so that it converts to the plain function pointer the writer
    // takes; the vector travels through context. It appends, so output arriving in several pieces
    // stays in order.
    auto append = [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<uint8_t>*>(context);
        const auto* from = static_cast<const uint8_t*>(data);
        bytes->insert(bytes->end(), from, from + size);
    };
    if (stbi_write_png_to_func(append, &out, int(width), int(height), 4, rgba, int(width) * 4) == 0)
        return {};
    return out;
}

} // namespace lumo_test
