#pragma once
// An RGBA colour of the UI: four 8-bit channels in the order red, green, blue, alpha.
#include <cstdint>

namespace tavrinui {

struct Color {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;

    friend constexpr bool operator==(const Color&, const Color&) = default;

    // The same four bytes as a 32-bit value with red in the low byte.
    constexpr uint32_t to_rgba32() const {
        return uint32_t(r) | (uint32_t(g) << 8) | (uint32_t(b) << 16) | (uint32_t(a) << 24);
    }
    static constexpr Color from_rgba32(uint32_t value) {
        return Color{uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
    }
};
static_assert(sizeof(Color) == 4);

} // namespace tavrinui
