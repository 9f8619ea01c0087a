#version 450
// A framebuffer image uploaded from console memory (gNewInput, elements of the pixel size in
// console byte order) written into the change images: colour, or depth for format 5, and 1 in
// the change mask. With COMPARE, only pixels that differ from the previous upload (gCurInput)
// are written and counted in gOutputCount; the others get 0 in the change mask. The mask is an
// 8-bit unsigned integer image (1 changed, 0 unchanged).
#include "fb_common.glsl"
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(set = 0, binding = 1) uniform utextureBuffer gNewInput;
#ifdef COMPARE
layout(set = 0, binding = 2) uniform utextureBuffer gCurInput;
layout(set = 0, binding = 3, std430) buffer OutputCount { uint gOutputCount[]; };
#endif
layout(set = 1, binding = 0) uniform writeonly image2D gOutputChangeColor;
layout(set = 1, binding = 1) uniform writeonly image2D gOutputChangeDepth;
layout(set = 1, binding = 2) uniform writeonly uimage2D gOutputChangeBoolean;

// The pixel word at `index`; 4-bit pixels share a byte, the even one in the high nibble.
uint pixelAt(utextureBuffer image, uint index) {
    const uint element = cb.siz == 0u ? index >> 1 : index;
    const uint v = endianSwap(texelFetch(image, int(element)).r, cb.siz);
    return cb.siz == 0u ? ((index & 1u) == 0u ? v >> 4 : v & 15u) : v;
}

void main() {
    const uvec2 pixel = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(pixel, cb.resolution))) {
        return;
    }
    const uint index = pixel.y * cb.resolution.x + pixel.x;
    const uint value = pixelAt(gNewInput, index);
    const ivec2 target = ivec2(cb.offset + pixel);
#ifdef COMPARE
    if (value == pixelAt(gCurInput, index)) {
        imageStore(gOutputChangeBoolean, target, uvec4(0u));
        return;
    }
    atomicAdd(gOutputCount[0], 1u);
#endif
    if (cb.fmt == DepthFormat) {
        imageStore(gOutputChangeDepth, target, vec4(decodeDepth16(value)));
    } else {
        imageStore(gOutputChangeColor, target, pixelToFloat4(value, cb.fmt, cb.siz));
    }
    imageStore(gOutputChangeBoolean, target, uvec4(1u));
}
