// Framebuffer pixels of console memory: the swap of an element back from console byte order, and
// the conversions between pixel words and colours by format (`fmt`; 5 stands for depth) and
// pixel size (`siz`: 4, 8, 16 or 32 bits), with the RDP's colour dither.
#ifndef PIXEL_FORMATS_GLSL
#define PIXEL_FORMATS_GLSL

#include "rdp_formats.glsl"

const uint DepthFormat = 5u;

// An element read from an image in console byte order, by pixel size.
uint endianSwap(uint v, uint siz) {
    if (siz == 2u) {
        return ((v & 0xFFu) << 8) | ((v >> 8) & 0xFFu);
    }
    if (siz == 3u) {
        return (v << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24);
    }
    return v & 0xFFu;
}

// The colour of a pixel word; 4-bit pixels are passed as their nibble.
vec4 pixelToFloat4(uint v, uint fmt, uint siz) {
    if (siz == 3u) {
        return rgba32ToFloat4(v);
    }
    if (siz == 2u) {
        if (fmt == 3u) {
            const float i = float(v >> 8) / 255.0;
            return vec4(i, i, i, float(v & 255u) / 255.0);
        }
        return rgba16ToFloat4(v);
    }
    if (siz == 1u) {
        if (fmt == 3u) {
            const float i = float((v >> 4) * 17u) / 255.0;
            return vec4(i, i, i, float((v & 15u) * 17u) / 255.0);
        }
        return vec4(float(v) / 255.0);
    }
    return vec4(float(v * 17u) / 255.0);
}

// The pixel word of a colour, the inverse of pixelToFloat4; `dither` (0 to 7) is added to each
// 8-bit channel before the cut to fewer bits.
uint float4ToPixel(vec4 color, uint fmt, uint siz, uint dither) {
    if (siz == 3u) {
        return float4ToRgba32(color);
    }
    const uvec4 b = float4ToBytes(color);
    if (siz == 2u) {
        return fmt == 3u ? (b.r << 8) | b.a : float4ToRgba16(color, dither);
    }
    if (siz == 1u) {
        return fmt == 3u ? ((b.r >> 4) << 4) | (b.a >> 4) : b.r;
    }
    return b.r >> 4;
}

// The RDP's colour dither for 16-bit output: 0 magic square, 1 Bayer matrix, 2 noise, 3 none.
uint ditherValue(uvec2 pixel, uint pattern, uint seed) {
    const uint magicSquare[16] = uint[16](0u, 6u, 1u, 7u, 4u, 2u, 5u, 3u, 3u, 5u, 2u, 4u, 7u, 1u, 6u, 0u);
    const uint bayer[16] = uint[16](0u, 4u, 1u, 5u, 4u, 0u, 5u, 1u, 3u, 7u, 2u, 6u, 7u, 3u, 6u, 2u);
    const uint cell = (pixel.y & 3u) * 4u + (pixel.x & 3u);
    if (pattern == 0u) {
        return magicSquare[cell];
    }
    if (pattern == 1u) {
        return bayer[cell];
    }
    if (pattern == 2u) {
        uint h = pixel.x * 0x8DA6B343u ^ pixel.y * 0xD8163841u ^ seed * 0xCB1AB31Fu;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return h & 7u;
    }
    return 0u;
}

#endif
