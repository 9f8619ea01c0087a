/*
 * Decodes the video interface registers and derives the framebuffer address, picture size, scale,
 * offset and gamma from them. Packed registers are stored whole, and each reader masks out the
 * field it needs. A separate history keeps the last three states and refresh counts in rings and
 * estimates a frame rate from them.
 */
#include "Lumo/vi.h"

#include <cmath>

namespace Lumo {

VI VI::fromRegisters(const uint32_t* c) {
    VI vi;
    vi.status = c[0];
    vi.origin = c[1] & 0xFFFFFFu;
    vi.width = c[2] & 0xFFFu;
    vi.intr = c[3] & 0x3FFu;
    vi.current = c[4] & 0x3FFu;
    vi.burst = c[5];
    vi.vSync = c[6] & 0x3FFu;
    vi.hSync = c[7];
    vi.leap = c[8];
    vi.hStart = c[9];
    vi.vStart = c[10];
    vi.vBurst = c[11];
    vi.xScale = c[12];
    vi.yScale = c[13];
    return vi;
}

VI VI::fromRegisters(const std::array<uint32_t, 14>& cells) {
    return fromRegisters(cells.data());
}

// Origin, status and the current line are left out, so two frames in different buffers can still
// match. The masks drop bits outside the position and scale fields.
bool VI::compatibleWith(const VI& o) const {
    return width == o.width && (hStart & 0x3FF03FFu) == (o.hStart & 0x3FF03FFu) &&
           (vStart & 0x3FF03FFu) == (o.vStart & 0x3FF03FFu) &&
           (xScale & 0xFFF0FFFu) == (o.xScale & 0xFFF0FFFu) &&
           (yScale & 0xFFF0FFFu) == (o.yScale & 0xFFF0FFFu);
}

bool VI::isVisible() const {
    return (status & 3u) != 0 && ((hStart >> 16) & 0x3FFu) != 0;
}

// Type 1 is reported as 0, although isVisible accepts it.
uint32_t VI::pixelType() const {
    const uint32_t t = status & 3u;
    return (t == 2 || t == 3) ? t : 0;
}

// Steps back one line from the origin, or two in the odd field when status bit 0x40 is set. With
// 16-bit pixels, width 320 and origin 0x100280, the line is 0x280 bytes and the result 0x100000.
// An origin smaller than the step is returned unchanged, which avoids wrapping.
uint32_t VI::fbAddress() const {
    if ((status & 2u) == 0) return origin;
    uint32_t lineBytes = pixelType() == 3 ? (width << 2) : (width << 1);
    if ((status & 0x40u) != 0 && (current & 1u) != 0) lineBytes <<= 1;
    return origin >= lineBytes ? origin - lineBytes : origin;
}

VI::Size VI::viewSize() const {
    uint32_t w = width;
    if ((status & 0x40u) != 0) {
        const int32_t span = int32_t(hStart & 0x3FFu) - int32_t((hStart >> 16) & 0x3FFu);
        // Halves the width when it is far more than the scan shows: 640 / 1.875 is about 341,
        // above the 320 that a span of 640 at scale 0x200 covers, so 320 is used.
        if (float(width) / 1.875f > float(span) / (1024.0f / float(xScale & 0xFFFu))) w = width >> 1;
    }
    const int32_t verticalSpan = int32_t(vStart & 0x3FFu) - int32_t((vStart >> 16) & 0x3FFu);
    if (w == 0 || verticalSpan <= 0) return {};
    // The float arithmetic gives 0 (yScale 0 divides to infinity), infinity or NaN for a
    // degenerate scale; none of those is a size.
    const float h =
        std::round(float(verticalSpan) / ((2048.0f / float(yScale & 0xFFFu)) * (float(w) / float(width))));
    if (!(h >= 1.0f) || h > 65536.0f) return {};
    // Adds 2 and rounds to a multiple of four: a height of 237 gives 59.75, then 60, then 240.
    const float rounded = std::round((h + 2.0f) * 0.25f);
    return Size{w, uint32_t(4.0f * rounded)};
}

float VI::gamma() const {
    return (status & 8u) != 0 ? 1.0f / 2.2f : 1.0f;
}

float VI::xScaleFactor() const {
    return 1024.0f / float(xScale & 0xFFFu);
}
float VI::yScaleFactor() const {
    return 1024.0f / float(yScale & 0xFFFu);
}
float VI::xOffset() const {
    return float((xScale >> 16) & 0xFFFu) / 1024.0f;
}
float VI::yOffset() const {
    return float((yScale >> 16) & 0xFFFu) / 1024.0f;
}

// The index moves before the write, so it points at the newest entry.
void VIHistory::push(const VI& vi, uint32_t framebufferWidth) {
    index_ = (index_ + 1) % 3;
    entries_[index_] = Entry{vi, framebufferWidth};
}

void VIHistory::pushRefreshCount(uint32_t count) {
    countIndex_ = (countIndex_ + 1) % 3;
    counts_[countIndex_] = count;
}

// Needs three equal, non-zero counts: 2, 2, 2 gives 30, while 2, 3, 2 gives 0 for no steady rate.
uint32_t VIHistory::estimatedFramerate() const {
    if (counts_[0] != 0 && counts_[1] == counts_[0] && counts_[2] == counts_[0]) return 60 / counts_[0];
    return 0;
}

} // namespace Lumo
