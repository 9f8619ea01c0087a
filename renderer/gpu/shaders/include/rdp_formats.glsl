// Console pixel and depth formats: decoders as the renderer core decodes them on the CPU, and
// their inverses, so that a 16-bit colour or a depth value survives RAM -> target -> RAM.
#ifndef RDP_FORMATS_GLSL
#define RDP_FORMATS_GLSL

// RGBA5551: each 5-bit channel widened to 8 bits (c << 3 | c >> 2) / 255; alpha from bit 0.
vec4 rgba16ToFloat4(uint v) {
    uvec3 c = uvec3(v >> 11, (v >> 6) & 31u, (v >> 1) & 31u);
    c = (c << 3) | (c >> 2);
    return vec4(vec3(c) / 255.0, (v & 1u) != 0u ? 1.0 : 0.0);
}

// RGBA8888 with red in the top byte.
vec4 rgba32ToFloat4(uint v) {
    return vec4(float(v >> 24), float((v >> 16) & 255u), float((v >> 8) & 255u), float(v & 255u)) / 255.0;
}

// The 8-bit value of a channel, rounded half up.
uvec4 float4ToBytes(vec4 c) { return uvec4(clamp(c, 0.0, 1.0) * 255.0 + 0.5); }

uint float4ToRgba32(vec4 c) {
    const uvec4 b = float4ToBytes(c);
    return (b.r << 24) | (b.g << 16) | (b.b << 8) | b.a;
}

// The inverse of rgba16ToFloat4: the top five bits of each 8-bit channel, plus a dither offset
// (0 to 7 in 8-bit units) added before the cut. Alpha is set when it is at least one half.
// A colour that already is a 16-bit colour (every channel's byte the widened form of its top
// five bits, as RAM images load) is not dithered: rows read back keep the pixels nothing drew.
uint float4ToRgba16(vec4 c, uint dither) {
    const uvec3 bytes = float4ToBytes(c).rgb;
    const uvec3 top = bytes >> 3;
    const bool exact = all(equal(bytes, (top << 3) | (top >> 2)));
    const uvec3 b = min(bytes + uvec3(exact ? 0u : dither), uvec3(255u)) >> 3;
    return (b.r << 11) | (b.g << 6) | (b.b << 1) | (c.a >= 0.5 ? 1u : 0u);
}

// A console depth value (exponent in bits 13 to 15, mantissa in bits 2 to 12) as a depth from 0
// to 1: the console's 18-bit decompression (offsets 0, 0x20000, ... 0x3F800 for exponents 0 to 7;
// the mantissa is shifted by 6 - e, by 0 for exponent 7), as the renderer core decodes it on the
// CPU. The cleared value 0xFFFC is the farthest depth, 1.
float decodeDepth16(uint v) {
    const uint e = v >> 13;
    const uint s = e < 7u ? 6u - e : 0u;
    const uint m = (v >> 2) & 0x7FFu;
    return float((m << s) - (0x40000u >> e) + 0x40000u) / 262143.0;
}

// The inverse of decodeDepth16: the largest console value whose depth is not above `depth`.
uint encodeDepth16(float depth) {
    const uint z = uint(clamp(depth, 0.0, 1.0) * 262143.0 + 0.5);
    uint e = 0u;
    while (e < 7u && z >= 0x40000u - (0x40000u >> (e + 1u))) {
        ++e;
    }
    const uint base = 0x40000u - (0x40000u >> e);
    const uint m = min((z - base) >> (e < 7u ? 6u - e : 0u), 0x7FFu);
    return (e << 13) | (m << 2);
}

#endif
