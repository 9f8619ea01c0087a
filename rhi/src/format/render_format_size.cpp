// Texel and block sizes of the hardware interface's formats.
#include "varnel/render_interface_types.h"

namespace varnel {

uint32_t RenderFormatSize(RenderFormat format) {
    struct Range {
        uint32_t first, last, bytes;
    };
    static constexpr Range ranges[] = {
        {1, 4, 16},   // R32G32B32A32
        {5, 8, 12},   // R32G32B32
        {9, 18, 8},   // R16G16B16A16, R32G32
        {19, 32, 4},  // R8G8B8A8, B8G8R8A8, R16G16, R32 typeless, D32
        {33, 33, 8},  // D32 with 8-bit stencil
        {34, 36, 4},  // R32
        {37, 48, 2},  // R8G8, R16 (D16 included)
        {49, 53, 1},  // R8
        {54, 56, 8},  // BC1
        {57, 62, 16}, // BC2, BC3
        {63, 65, 8},  // BC4
        {66, 74, 16}, // BC5, BC6H, BC7
    };
    for (const Range& range : ranges) {
        if (format >= range.first && format <= range.last) return range.bytes;
    }
    return 1;
}

} // namespace varnel
