// Offscreen rendering through the hardware interface: a triangle drawn with the embedded
// "VSMain"/"PSMain" shader pair into a colour target, copied into a readback buffer, with a
// timestamp written before and after the draw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "varnel/render_interface.h"

namespace varnel::offscreen {

struct TriangleImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels; // R8G8B8A8, rows of width * 4 bytes, top row first
    uint64_t timestamps[2] = {}; // around the draw, in nanoseconds
};

// Draws the triangle on `device` into a width x height R8G8B8A8 target cleared to dark grey:
// a red vertex at the top centre, green at the bottom right and blue at the bottom left.
// False, with `error` set, when something could not be made.
bool renderTriangle(RenderDevice& device, uint32_t width, uint32_t height, TriangleImage& image,
                    std::string& error);

} // namespace varnel::offscreen
