// Video-interface snapshots: masks, decoding of the displayed size and address, history.
#include <gtest/gtest.h>

#include <array>

#include "Lumo/vi.h"

namespace {

using Lumo::VI;

// Horizontally the fields run from 0x6C to 0x2EC, a span of 640, and the scale 0x200 is one half,
// which gives 320 pixels. Vertically 0x25 to 0x1FF spans 474 half-lines, or 237 lines.
VI ntsc320(uint32_t status = 0x0000320E) {
    VI vi;
    vi.status = status;
    vi.width = 320;
    vi.hStart = 0x006C02EC;
    vi.vStart = 0x002501FF;
    vi.xScale = 0x200;
    vi.yScale = 0x400;
    // The origin lies one line into the framebuffer: 320 pixels of two bytes are 640 bytes, which
    // fbAddress takes off again.
    vi.origin = 0x100000 + 640;
    return vi;
}

TEST(LumoVI, SnapshotMasksTheRegisterCells) {
    // The low digit of each cell is its index and the upper bits are all set, so one comparison
    // shows both which cell a field came from and how wide its mask is: 24 bits for origin, 12 for
    // width, 10 for intr, current and vSync.
    std::array<uint32_t, 14> cells;
    for (uint32_t i = 0; i < 14; ++i)
        cells[i] = 0xFFFFFFF0u + i;
    const VI vi = VI::fromRegisters(cells);
    EXPECT_EQ(vi.status, 0xFFFFFFF0u);
    EXPECT_EQ(vi.origin, 0xFFFFF1u);
    EXPECT_EQ(vi.width, 0xFF2u);
    EXPECT_EQ(vi.intr, 0x3F3u);
    EXPECT_EQ(vi.current, 0x3F4u);
    EXPECT_EQ(vi.burst, 0xFFFFFFF5u);
    EXPECT_EQ(vi.vSync, 0x3F6u);
    EXPECT_EQ(vi.hSync, 0xFFFFFFF7u);
    EXPECT_EQ(vi.leap, 0xFFFFFFF8u);
    EXPECT_EQ(vi.hStart, 0xFFFFFFF9u);
    EXPECT_EQ(vi.vStart, 0xFFFFFFFAu);
    EXPECT_EQ(vi.vBurst, 0xFFFFFFFBu);
    EXPECT_EQ(vi.xScale, 0xFFFFFFFCu);
    EXPECT_EQ(vi.yScale, 0xFFFFFFFDu);
    EXPECT_EQ(VI::fromRegisters(cells.data()), vi);
}

TEST(LumoVI, ViewSize) {
    // Status bit 0x40 marks interlacing, and the height doubles only if two displayed lines fit in
    // width: 2 x 320 fits in 640, 2 x 640 does not. The expected 240 and 476 are the next
    // multiples of 4 above 237 and 474. In the interlaced rows a zero xScale or a reversed
    // horizontal range still gives 320, while a bad vertical range gives an empty size.
    struct Case {
        const char* what;
        uint32_t status, width, hStart, vStart, xScale, yScale;
        VI::Size size;
    } cases[] = {
        {"320x240", 0x320E, 320, 0x006C02EC, 0x002501FF, 0x200, 0x400, {320, 240}},
        {"640 interlaced, half width fits", 0x324E, 640, 0x006C02EC, 0x002501FF, 0x200, 0x400, {320, 476}},
        {"640 interlaced, full width fits", 0x324E, 640, 0x006C02EC, 0x002501FF, 0x400, 0x400, {640, 240}},
        {"end below start", 0x320E, 320, 0x006C02EC, 0x01FF0025, 0x200, 0x400, {0, 0}},
        {"zero vertical span", 0x320E, 320, 0x006C02EC, 0x00250025, 0x200, 0x400, {0, 0}},
        {"width 0", 0x320E, 0, 0x006C02EC, 0x002501FF, 0x200, 0x400, {0, 0}},
        {"yScale 0", 0x320E, 320, 0x006C02EC, 0x002501FF, 0x200, 0, {0, 0}},
        {"xScale 0, interlaced", 0x324E, 640, 0x006C02EC, 0x002501FF, 0, 0x400, {320, 476}},
        {"horizontal end below start, interlaced",
         0x324E,
         640,
         0x02EC006C,
         0x002501FF,
         0x200,
         0x400,
         {320, 476}},
    };
    for (const Case& c : cases) {
        VI vi;
        vi.status = c.status;
        vi.width = c.width;
        vi.hStart = c.hStart;
        vi.vStart = c.vStart;
        vi.xScale = c.xScale;
        vi.yScale = c.yScale;
        const VI::Size s = vi.viewSize();
        EXPECT_EQ(s, c.size) << c.what << ": " << s.width << "x" << s.height;
    }
}

TEST(LumoVI, FramebufferAddress) {
    // A line is 320 x 2 = 0x280 bytes at 16 bits and 0x500 at 32. One line is subtracted from the
    // origin, or two on an odd interlaced line. An origin smaller than that stays as it is, so the
    // unsigned subtraction cannot wrap.
    struct Case {
        const char* what;
        uint32_t status, width, origin, current, address;
    } cases[] = {
        {"no pixel type bit", 0x0001, 320, 0x100280, 0, 0x100280},
        {"16-bit", 0x0002, 320, 0x100280, 0, 0x100000},
        {"32-bit", 0x0003, 320, 0x100500, 0, 0x100000},
        {"interlaced, even line", 0x0042, 320, 0x100280, 2, 0x100000},
        {"interlaced, odd line", 0x0042, 320, 0x100500, 3, 0x100000},
        {"origin below one line", 0x0002, 320, 0x100, 0, 0x100},
        {"origin exactly one line", 0x0002, 320, 640, 0, 0},
    };
    for (const Case& c : cases) {
        VI vi;
        vi.status = c.status;
        vi.width = c.width;
        vi.origin = c.origin;
        vi.current = c.current;
        EXPECT_EQ(vi.fbAddress(), c.address) << c.what;
    }
}

TEST(LumoVI, VisibilityPixelTypeGammaAndScales) {
    // Visibility needs a nonzero value in the two low status bits and a nonzero start field in
    // hStart. Type 1 counts as visible although pixelType reports 0 for it. Status bit 3 selects
    // the gamma 1/2.2.
    struct Case {
        uint32_t status, hStart;
        bool visible;
        uint32_t pixelType;
        float gamma;
    } cases[] = {
        {0x0002, 0x006C02EC, true, 2, 1.0f},  {0x000B, 0x006C02EC, true, 3, 0.45454544f},
        {0x0001, 0x006C02EC, true, 0, 1.0f},  {0x0000, 0x006C02EC, false, 0, 1.0f},
        {0x0002, 0x000002EC, false, 2, 1.0f}, // hStart start field 0
        {0x0002, 0xFC0002EC, false, 2, 1.0f}, // bits above 25 do not count
    };
    for (const Case& c : cases) {
        VI vi;
        vi.status = c.status;
        vi.hStart = c.hStart;
        EXPECT_EQ(vi.isVisible(), c.visible) << std::hex << c.status << " " << c.hStart;
        EXPECT_EQ(vi.pixelType(), c.pixelType) << std::hex << c.status;
        EXPECT_EQ(vi.gamma(), c.gamma) << std::hex << c.status;
    }
    VI vi;
    vi.xScale = 0x00800200;
    vi.yScale = 0x04000400;
    // The low field is a step with 1024 as one, and the factor is its reciprocal: 1024 / 0x200 =
    // 2. The offset is the upper field over 1024, so 0x80 gives 0.125.
    EXPECT_EQ(vi.xScaleFactor(), 2.0f);
    EXPECT_EQ(vi.yScaleFactor(), 1.0f);
    EXPECT_EQ(vi.xOffset(), 0.125f);
    EXPECT_EQ(vi.yOffset(), 1.0f);
    EXPECT_EQ(vi.cropRect(), (Lumo::float4{0, 0, 1, 1}));
}

TEST(LumoVI, CompatibilityIgnoresTheUnusedBits) {
    const VI base = ntsc320();
    VI other = base;
    other.origin += 0x25800;     // another framebuffer
    other.status = 0x3202;       // other flags
    other.hStart |= 0xFC00FC00u; // bits outside the fields
    other.xScale |= 0xF000F000u;
    EXPECT_TRUE(base.compatibleWith(other));
    EXPECT_TRUE(base != other);
    // Going back to base before each change leaves one difference at a time, so each field is
    // shown to matter by itself.
    other = base;
    other.width = 640;
    EXPECT_FALSE(base.compatibleWith(other));
    other = base;
    other.vStart += 1;
    EXPECT_FALSE(base.compatibleWith(other));
    other = base;
    // This moves the offset field by its smallest step, 1/1024. Offsets take part in the
    // comparison as well as scales.
    other.yScale += 0x10000;
    EXPECT_FALSE(base.compatibleWith(other));
    EXPECT_FALSE(base != base);
}

TEST(LumoVI, HistoryRingsAndFrameRate) {
    Lumo::VIHistory h;
    EXPECT_EQ(h.current().vi, VI());
    EXPECT_EQ(h.estimatedFramerate(), 0u); // counts 0, 0, 0
    VI a = ntsc320();
    h.push(a, 320);
    EXPECT_EQ(h.current().vi, a);
    EXPECT_EQ(h.current().framebufferWidth, 320u);
    for (uint32_t i = 0; i < 5; ++i) {
        a.origin += 4;
        h.push(a, 100 + i);
        EXPECT_EQ(h.current().framebufferWidth, 100 + i);
    }
    // The rate is 60 divided by the refresh count, rounded down, so 7 gives 8. It is 0 unless
    // three counts agree, and also for count 0, which would otherwise divide by zero. Three pushes
    // replace what the row before left behind.
    struct Case {
        uint32_t counts[3];
        uint32_t rate;
    } cases[] = {{{2, 2, 2}, 30}, {{2, 3, 2}, 0}, {{0, 0, 0}, 0},
                 {{1, 1, 1}, 60}, {{7, 7, 7}, 8}, {{2, 2, 3}, 0}};
    for (const Case& c : cases) {
        for (uint32_t v : c.counts)
            h.pushRefreshCount(v);
        EXPECT_EQ(h.estimatedFramerate(), c.rate) << c.counts[0] << c.counts[1] << c.counts[2];
    }
}

} // namespace
