// The console's video-interface registers as the renderer sees them at a screen update, their
// decoding, and a short history of them.
#pragma once

#include <array>
#include <cstdint>

#include "Lumo/math_types.h"

namespace Lumo {

struct VI {
    uint32_t status = 0;
    uint32_t origin = 0;
    uint32_t width = 0;
    uint32_t intr = 0;
    uint32_t current = 0;
    uint32_t burst = 0;
    uint32_t vSync = 0;
    uint32_t hSync = 0;
    uint32_t leap = 0;
    uint32_t hStart = 0;
    uint32_t vStart = 0;
    uint32_t vBurst = 0;
    uint32_t xScale = 0;
    uint32_t yScale = 0;

    struct Size {
        uint32_t width = 0;
        uint32_t height = 0;
        bool operator==(const Size&) const = default;
    };

    // A snapshot of the fourteen register cells in register order (status, origin, width,
    // intr, current, burst, vSync, hSync, leap, hStart, vStart, vBurst, xScale, yScale), with
    // the snapshot masks applied: origin 24 bits, width 12 bits, intr, current and vSync 10 bits.
    static VI fromRegisters(const std::array<uint32_t, 14>& cells);
    static VI fromRegisters(const uint32_t* cells);

    bool compatibleWith(const VI& other) const;
    bool isVisible() const;
    // 2 (16-bit) or 3 (32-bit), else 0.
    uint32_t pixelType() const;
    // The framebuffer's start: the origin points one line (two when interlaced on an odd line)
    // into it.
    uint32_t fbAddress() const;
    // Displayed size in framebuffer pixels; (0, 0) when nothing is displayed, including end
    // fields below their start fields.
    Size viewSize() const;
    float gamma() const;
    float4 cropRect() const { return float4{0.0f, 0.0f, 1.0f, 1.0f}; }
    float4 scissorRect() const { return float4{0.0f, 0.0f, 1.0f, 1.0f}; }
    float xScaleFactor() const;
    float yScaleFactor() const;
    float xOffset() const;
    float yOffset() const;

    bool operator==(const VI&) const = default;
};

class VIHistory {
public:
    struct Entry {
        VI vi;
        uint32_t framebufferWidth = 0;
    };

    void push(const VI& vi, uint32_t framebufferWidth);
    void pushRefreshCount(uint32_t count);
    // 60 / count when the last three counts are equal and not 0; else 0.
    uint32_t estimatedFramerate() const;
    const Entry& current() const { return entries_[index_]; }
    // The entries in slot order (0 to 2).
    const Entry& entry(int32_t slot) const { return entries_[size_t(slot) % 3]; }

private:
    std::array<Entry, 3> entries_{};
    int32_t index_ = 0;
    std::array<uint32_t, 3> counts_{};
    int32_t countIndex_ = 0;
};

} // namespace Lumo
