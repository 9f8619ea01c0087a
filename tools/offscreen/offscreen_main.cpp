// varnel_offscreen --out <file.png> [--size <n>]
// Draws a triangle offscreen on the machine's Vulkan device, reads it back and writes a PNG;
// prints the GPU time between the timestamps around the draw.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <stb_image_write.h>

#include "offscreen_render.h"

// Exit status 2 means wrong arguments; 1 means that the device, the rendering or the writing
// failed.
int main(int argc, char** argv) {
    std::string out;
    uint32_t size = 256;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            // strtoul gives 0 for text without a leading number, so "--size abc" ends in the size
            // test below.
            size = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 10));
        } else {
            fprintf(stderr, "Usage: %s --out <file.png> [--size <pixels>]\n", argv[0]);
            return 2;
        }
    }
    // The limit bounds the memory: 8192 x 8192 pixels at 4 bytes are 268,435,456 bytes, and the
    // int casts for the PNG writer stay in range.
    if (out.empty() || size == 0 || size > 8192) {
        fprintf(stderr, "Usage: %s --out <file.png> [--size <pixels>]\n", argv[0]);
        return 2;
    }

    // Locals are destroyed in reverse order, so the device goes before the interface that made it.
    auto renderInterface = varnel::createVulkanInterface(nullptr);
    auto device = renderInterface ? renderInterface->createDevice() : nullptr;
    if (!device) {
        fprintf(stderr, "No Vulkan device.\n");
        return 1;
    }
    varnel::offscreen::TriangleImage image;
    std::string error;
    if (!varnel::offscreen::renderTriangle(*device, size, size, image, error)) {
        fprintf(stderr, "Rendering failed: %s.\n", error.c_str());
        return 1;
    }
    // The last argument is the distance between rows in bytes: the pixels are packed without
    // padding.
    if (stbi_write_png(out.c_str(), int(image.width), int(image.height), 4, image.pixels.data(),
                       int(image.width * 4)) == 0) {
        fprintf(stderr, "Could not write %s.\n", out.c_str());
        return 1;
    }
    printf("%s: %ux%u, draw took %" PRIu64 " ns on the GPU\n", out.c_str(), image.width, image.height,
           image.timestamps[1] - image.timestamps[0]);
    return 0;
}
