// DDS headers: the published file layout, legacy pixel formats mapped to DXGI numbers.
#include "Lumo/dds_header.h"

namespace Lumo {

namespace {

// Turns the first bytes of a DDS file into a descriptor of its format, shape and pitches, and maps
// DXGI format numbers to the renderer's own. `decodeDDSHeader` checks the size, then takes the
// format number straight from an extended header or derives it from a legacy FourCC or channel
// masks. That number then drives the helpers for compression, sRGB, bit count and block size, from
// which the pitches follow. `renderFormatFromDXGI` is a separate step for the caller. Format 0
// means unknown throughout, and nothing here keeps state between calls.
constexpr size_t HeaderSize = 128;
// Both sizes count from the start of the file, so they include the 4 magic bytes; the extension
// adds 20 bytes to the 128.
constexpr size_t ExtendedHeaderSize = 148;

constexpr uint32_t PixelFormatAlphaOnly = 0x2;
constexpr uint32_t PixelFormatFourCC = 0x4;
constexpr uint32_t PixelFormatRGB = 0x40;
constexpr uint32_t PixelFormatLuminance = 0x20000;
constexpr uint32_t PixelFormatBumpDuDv = 0x80000;
constexpr uint32_t HeaderFlagDepth = 0x800000;
constexpr uint32_t Caps2CubeMap = 0x200;
// The cube bit 0x200 together with the six face bits 0x400 to 0x8000.
constexpr uint32_t Caps2AllFaces = 0xFE00;
constexpr uint32_t Caps2Volume = 0x200000;
constexpr uint32_t MiscTextureCube = 0x4;

// Packs the first character into the lowest byte, matching what `readU32` yields for the same four
// bytes in a file: "DXT1" gives 0x31545844. The array length of 5 admits only four-character
// literals plus their terminator.
constexpr uint32_t fourCC(const char (&text)[5]) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

// Assembles the value byte by byte, so neither the host's byte order nor the alignment of `data`
// matters. The caller must have checked that offset + 4 bytes exist.
uint32_t readU32(const uint8_t* data, size_t offset) {
    return uint32_t(data[offset]) | uint32_t(data[offset + 1]) << 8 | uint32_t(data[offset + 2]) << 16 |
           uint32_t(data[offset + 3]) << 24;
}

uint32_t formatFromFourCC(uint32_t code) {
    struct Row {
        uint32_t code;
        uint32_t format;
    };
    // The field holds either four characters or a small plain number. The two kinds cannot
    // collide, because four printable characters make a value of at least 0x20202020. DXT2 and
    // DXT4 share the numbers of DXT3 and DXT5, so their premultiplied alpha is not reported.
    static constexpr Row rows[] = {
        {fourCC("DXT1"), 71},
        {fourCC("DXT2"), 74},
        {fourCC("DXT3"), 74},
        {fourCC("DXT4"), 77},
        {fourCC("DXT5"), 77},
        {fourCC("ATI1"), 80},
        {fourCC("BC4U"), 80},
        {fourCC("BC4S"), 81},
        {fourCC("ATI2"), 83},
        {fourCC("BC5U"), 83},
        {fourCC("BC5S"), 84},
        {fourCC("RGBG"), 68},
        {fourCC("GRGB"), 69},
        {fourCC("YUY2"), 107},
        // Legacy Direct3D format numbers.
        {23, 85},
        {25, 86},
        {26, 115},
        {28, 61},
        {31, 24},
        {36, 11},
        {110, 13},
        {111, 54},
        {112, 34},
        {113, 10},
        {114, 41},
        {115, 16},
        {116, 2},
    };
    for (const Row& row : rows) {
        if (row.code == code) return row.format;
    }
    return 0;
}

struct Masks {
    uint32_t r, g, b, a;
    bool is(uint32_t mr, uint32_t mg, uint32_t mb, uint32_t ma) const {
        return r == mr && g == mg && b == mb && a == ma;
    }
    // Leaves the alpha mask uncompared, for 24-bit pixels, whose three colour bytes leave no room
    // for alpha.
    bool isRGB(uint32_t mr, uint32_t mg, uint32_t mb) const { return r == mr && g == mg && b == mb; }
};

// The flags are tested in a fixed order, and the first of RGB, luminance or alpha-only that is set
// settles the result, even when its masks match nothing and give 0. Masks must match exactly: 16
// bits with 0xF800, 0x7E0, 0x1F and no alpha give 85, but the same colours with an alpha mask give
// 0.
uint32_t formatFromMasks(uint32_t flags, uint32_t bits, const Masks& m) {
    if ((flags & PixelFormatRGB) != 0) {
        switch (bits) {
        case 16:
            if (m.is(0x7C00, 0x3E0, 0x1F, 0x8000)) return 86;
            if (m.is(0xF800, 0x7E0, 0x1F, 0)) return 85;
            if (m.is(0xF00, 0xF0, 0xF, 0xF000)) return 115;
            return 0;
        case 24:
            return m.isRGB(0xFF0000, 0xFF00, 0xFF) ? 88 : 0;
        case 32:
            if (m.is(0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return 28;
            if (m.is(0xFF0000, 0xFF00, 0xFF, 0xFF000000)) return 87;
            if (m.is(0xFF0000, 0xFF00, 0xFF, 0)) return 88;
            if (m.is(0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000)) return 24;
            if (m.is(0xFFFF, 0xFFFF0000, 0, 0)) return 35;
            if (m.is(0xFFFFFFFF, 0, 0, 0)) return 41;
            return 0;
        default:
            return 0;
        }
    }
    if ((flags & PixelFormatLuminance) != 0) {
        if (bits == 8) {
            if (m.is(0xFF, 0, 0, 0)) return 61;
            // An alpha mask of 0xFF00 needs 16 bits per pixel, so here the masks outweigh the
            // stated count of 8 and give the same format as the 16-bit case.
            if (m.is(0xFF, 0, 0, 0xFF00)) return 49;
        } else if (bits == 16) {
            if (m.is(0xFFFF, 0, 0, 0)) return 56;
            if (m.is(0xFF, 0, 0, 0xFF00)) return 49;
        }
        return 0;
    }
    if ((flags & PixelFormatAlphaOnly) != 0) return bits == 8 ? 65 : 0;
    if ((flags & PixelFormatBumpDuDv) != 0) {
        if (bits == 16 && m.is(0xFF, 0xFF00, 0, 0)) return 51;
        if (bits == 32 && m.is(0xFF, 0xFF00, 0xFF0000, 0xFF000000)) return 31;
        if (bits == 32 && m.is(0xFFFF, 0xFFFF0000, 0, 0)) return 37;
    }
    return 0;
}

bool isBlockCompressed(uint32_t format) {
    return (format >= 70 && format <= 84) || (format >= 94 && format <= 99) ||
           (format >= 133 && format <= 187);
}

} // namespace

// For block-compressed formats the count covers a whole block, so it only makes sense together
// with `ddsBlockSize`: format 71 gives 64 bits for 4 x 4 texels. Numbers outside the ranges, 0
// included, give 32.
uint32_t ddsBitsPerPixelOrBlock(uint32_t format) {
    struct Range {
        uint32_t first, last, bits;
    };
    static constexpr Range ranges[] = {
        {1, 4, 128},    {5, 8, 96},      {9, 22, 64},    {23, 47, 32},   {48, 59, 16},   {60, 65, 8},
        {66, 66, 1},    {67, 69, 32},    {70, 72, 64},   {73, 78, 128},  {79, 81, 64},   {82, 84, 128},
        {85, 86, 16},   {87, 93, 32},    {94, 99, 128},  {100, 101, 32}, {102, 102, 64}, {103, 103, 12},
        {104, 105, 24}, {106, 106, 12},  {107, 107, 32}, {108, 109, 64}, {110, 110, 12}, {111, 113, 8},
        {114, 115, 16}, {133, 187, 128},
    };
    for (const Range& range : ranges) {
        if (format >= range.first && format <= range.last) return range.bits;
    }
    return 32;
}

void ddsBlockSize(uint32_t format, uint32_t& width, uint32_t& height) {
    width = 1;
    height = 1;
    if ((format >= 70 && format <= 84) || (format >= 94 && format <= 99)) {
        width = 4;
        height = 4;
    } else if (format >= 133 && format <= 187 && (format - 133) % 4 != 3) {
        // Each footprint has three numbers (typeless, UNORM, sRGB) and one unused.
        static constexpr uint8_t footprints[14][2] = {{4, 4},  {5, 4},   {5, 5},   {6, 5},  {6, 6},
                                                      {8, 5},  {8, 6},   {8, 8},   {10, 5}, {10, 6},
                                                      {10, 8}, {10, 10}, {12, 10}, {12, 12}};
        // Format 146 is 13 past 133: group 3, a 6 x 5 footprint, with remainder 1 for UNORM. The
        // last number, 187, lands in group 13, the table's final row.
        const uint32_t group = (format - 133) / 4;
        width = footprints[group][0];
        height = footprints[group][1];
    }
}

bool ddsIsSRGB(uint32_t format) {
    switch (format) {
    case 29:
    case 72:
    case 75:
    case 78:
    case 91:
    case 93:
    case 99:
        return true;
    default:
        // The sRGB member is the third of each group of four, hence 135, 139 and so on up to 187.
        return format >= 135 && format <= 187 && (format - 135) % 4 == 0;
    }
}

// Returns true on failure and false on success. `out` is assigned only at the very end, so a
// failed call leaves it untouched. An unrecognised pixel format is not a failure: it succeeds with
// format 0, 32 bits and 1 x 1 blocks, so callers must check the format themselves.
bool decodeDDSHeader(const uint8_t* data, size_t size, DDSDescriptor& out) {
    if (data == nullptr || size < 4 || data[0] != 'D' || data[1] != 'D' || data[2] != 'S' || data[3] != ' ') {
        return true;
    }
    if (size < HeaderSize) return true;

    const uint32_t flags = readU32(data, 8);
    const uint32_t pixelFlags = readU32(data, 80);
    const uint32_t code = readU32(data, 84);
    const bool extended = (pixelFlags & PixelFormatFourCC) != 0 && code == fourCC("DX10");
    // Must precede the reads from offset 128 onwards, which the first size check does not cover.
    if (extended && size < ExtendedHeaderSize) return true;

    DDSDescriptor result;
    // A stored zero counts as one, so a file without mipmaps that writes 0 still reports its
    // single level.
    auto atLeastOne = [](uint32_t value) { return value == 0 ? 1u : value; };
    result.height = atLeastOne(readU32(data, 12));
    result.width = atLeastOne(readU32(data, 16));
    result.depth = atLeastOne(readU32(data, 24));
    result.mipCount = atLeastOne(readU32(data, 28));
    result.arraySize = 1;
    result.type = 1;
    result.format = 0;

    if (extended) {
        result.format = readU32(data, 128);
        result.arraySize = readU32(data, 140);
        result.headerSize = ExtendedHeaderSize;
        const uint8_t dimension = data[132];
        const uint32_t miscFlags = readU32(data, 136);
        // The file's dimension codes 4, 3 and 2 stand for 3D, 2D and 1D, and become types 2, 1 and
        // 0, with 3 for a cube. Any other code keeps the 2D type set above.
        if (dimension == 4) {
            result.type = 2;
            result.arraySize = 1;
        } else if (dimension == 3) {
            result.depth = 1;
            if ((miscFlags & MiscTextureCube) != 0) result.type = 3;
        } else if (dimension == 2) {
            result.depth = 1;
            result.type = 0;
        }
    } else {
        result.headerSize = HeaderSize;
        if ((pixelFlags & PixelFormatFourCC) != 0) {
            result.format = formatFromFourCC(code);
        } else {
            const Masks masks{readU32(data, 92), readU32(data, 96), readU32(data, 100), readU32(data, 104)};
            result.format = formatFromMasks(pixelFlags, readU32(data, 88), masks);
        }
        const uint32_t caps2 = readU32(data, 112);
        // Volume is tested before cube, so a header claiming both is read as a volume.
        if ((caps2 & Caps2Volume) != 0 || (flags & HeaderFlagDepth) != 0) {
            result.type = 2;
        } else if ((caps2 & Caps2CubeMap) != 0) {
            // A cube map must carry all six faces; one with only some, such as 0x600, fails the
            // decode.
            if ((caps2 & Caps2AllFaces) != Caps2AllFaces) return true;
            result.type = 3;
            result.arraySize = 1;
            result.depth = 1;
        } else {
            result.type = 1;
        }
    }

    result.compressed = isBlockCompressed(result.format);
    result.srgb = ddsIsSRGB(result.format);
    result.bitsPerPixelOrBlock = ddsBitsPerPixelOrBlock(result.format);
    ddsBlockSize(result.format, result.blockWidth, result.blockHeight);
    // Sizes round up to whole blocks and rows to whole bytes. A 10 x 10 image in format 71 takes 3
    // x 3 blocks of 64 bits: a row pitch of 24 bytes and a depth pitch of 72. The 64-bit sums keep
    // the rounding from wrapping at large dimensions.
    const uint64_t blocksWide = (uint64_t(result.width) + result.blockWidth - 1) / result.blockWidth;
    const uint64_t blocksHigh = (uint64_t(result.height) + result.blockHeight - 1) / result.blockHeight;
    const uint64_t rowPitch = (blocksWide * result.bitsPerPixelOrBlock + 7) / 8;
    result.rowPitch = static_cast<uint32_t>(rowPitch);
    result.depthPitch = static_cast<uint32_t>(uint64_t(result.rowPitch) * blocksHigh);
    out = result;
    return false;
}

// The renderer's numbering leaves out some DXGI entries, so each run has its own offset: 28
// becomes 20 and 71 becomes 55. Numbers without a counterpart, such as 29, 88 and the ASTC range
// from 133, give 0, so a successfully decoded header can still have no render format.
uint32_t renderFormatFromDXGI(uint32_t dxgiFormat) {
    const uint32_t f = dxgiFormat;
    if (f >= 1 && f <= 18) return f;
    if (f == 27 || f == 28) return f - 8;  // R8G8B8A8 typeless, UNORM
    if (f >= 30 && f <= 32) return f - 9;  // R8G8B8A8 UINT, SNORM, SINT
    if (f >= 33 && f <= 40) return f - 8;  // R16G16 family, R32 typeless, D32
    if (f >= 41 && f <= 43) return f - 7;  // R32 float, uint, sint
    if (f >= 48 && f <= 64) return f - 11; // R8G8, R16 (D16 included), R8 families
    if (f >= 70 && f <= 84) return f - 16; // BC1 to BC5
    if (f == 87) return 24;                // B8G8R8A8_UNORM
    if (f >= 94 && f <= 99) return f - 25; // BC6H, BC7
    return 0;
}

} // namespace Lumo
