/*
 * Converts colours and depth between packed integers and floats, names draw attributes and formats
 * warning text. Packing sends each channel through one rounding helper, and the 16-bit form then
 * keeps the top five bits of the colour results. Unpacking is the reverse, scaled so that a full
 * channel gives exactly 1.0.
 */
#include "Lumo/color_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "Lumo/draw_attribute.h"
#include "Lumo/warning.h"

namespace Lumo {

namespace {

// Rounds to the nearest integer, with exact halves going down because the factor is just below 2:
// 0.5 becomes 127.5 and then 127, while a fraction of 0.75 adds one.
uint32_t channel8(float c) {
    const float x = std::clamp(c * 255.0f, 0.0f, 255.0f);
    // NaN passes through clamp; it becomes 0.
    if (std::isnan(x)) return 0;
    const float whole = std::trunc(x);
    return uint32_t(whole) + uint32_t(std::trunc((x - whole) * 1.9999999f));
}

// Repeating the top bits fills the low ones, so 31 becomes 255 and 16 becomes 132.
float channel5(uint32_t c5) {
    return float((c5 << 3) | (c5 >> 2)) / 255.0f;
}

} // namespace

uint32_t float4ToRGBA32(const float4& c) {
    return channel8(c.x) << 24 | channel8(c.y) << 16 | channel8(c.z) << 8 | channel8(c.w);
}

float4 rgba32ToFloat4(uint32_t v) {
    return float4{float(v >> 24) / 255.0f, float((v >> 16) & 255) / 255.0f, float((v >> 8) & 255) / 255.0f,
                  float(v & 255) / 255.0f};
}

uint16_t float4ToRGBA16(const float4& c) {
    return uint16_t((channel8(c.x) >> 3) << 11 | (channel8(c.y) >> 3) << 6 | (channel8(c.z) >> 3) << 1 |
                    (channel8(c.w) != 0 ? 1u : 0u));
}

float4 rgba16ToFloat4(uint32_t v) {
    // Without the mask, bits above the sixteenth would leak into red.
    v &= 0xFFFFu;
    return float4{channel5(v >> 11), channel5((v >> 6) & 31), channel5((v >> 1) & 31), (v & 1) ? 1.0f : 0.0f};
}

// The top three bits are an exponent, the next eleven a mantissa, and the lowest two are ignored.
// For 0xFFFC the exponent is 7 and the mantissa 2047, so 2047 - 2048 + 262144 gives 262143 and the
// result is 1.0. The shift is fixed at 0 for exponent 7, where 6 - e would wrap.
float depth16ToFloat(uint16_t v) {
    const uint32_t e = v >> 13;
    const uint32_t m = (v >> 2) & 0x7FFu;
    const uint32_t shift = v < 0xE000 ? 6 - e : 0;
    return float((m << shift) - (0x40000u >> e) + 0x40000u) / 262143.0f;
}

const char* drawAttributeName(uint32_t attribute) {
    switch (attribute) {
    case 0:
        return "Zero";
    case 1:
        return "UID";
    case 2:
        return "Tris";
    case 5:
        return "Scissor";
    case 7:
        return "Combine";
    case 8:
        return "Texture";
    case 9:
        return "OtherMode";
    case 11:
        return "GeometryMode";
    case 12:
        return "PrimColor";
    case 13:
        return "EnvColor";
    case 14:
        return "FogColor";
    case 15:
        return "FillColor";
    case 16:
        return "BlendColor";
    case 18:
        return "Lights";
    case 26:
        return "Extended";
    default:
        return "Unknown";
    }
}

// A step of 1024 in either direction counts as one to one; 0xFC00 is -1024 as a signed value.
bool isRectangleOneToOne(int16_t dsdx, int16_t dtdy) {
    auto unit = [](int16_t step) { return step == 1024 || step == int16_t(0xFC00); };
    return unit(dsdx) && unit(dtdy);
}

Warning& Warning::format(Warning& warning, const char* fmt, ...) {
    warning.message.clear();
    va_list args;
    va_start(args, fmt);
    va_list measure;
    // The measuring pass uses up its argument list, so it works on a copy and leaves the original
    // for the real write.
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, fmt, measure);
    va_end(measure);
    if (length > 0) {
        warning.message.resize(size_t(length));
        std::vsnprintf(warning.message.data(), size_t(length) + 1, fmt, args);
    }
    va_end(args);
    return warning;
}

} // namespace Lumo
