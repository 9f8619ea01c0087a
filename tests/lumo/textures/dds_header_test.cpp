// DDS headers, the DXGI format helpers, the DXGI-to-render-format table and the render
// formats' texel sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Lumo/dds_header.h"
#include "guarded_buffer.h"
#include "varnel/render_interface_types.h"

using namespace Lumo;

namespace {

// Bits of the pixel format's flags word at offset 80. They tell the decoder whether the FourCC or
// the channel masks describe the format.
constexpr uint32_t FourCCFlag = 0x4;
constexpr uint32_t RGBFlag = 0x40;

// Packs four characters with the first in the lowest byte, as they lie in the file: "DXT1" becomes
// 0x31545844. The casts to uint8_t keep a character above 127 from being sign-extended into the
// other bytes. The text must have at least four characters.
uint32_t code(const char* text) {
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

// A header built field by field at the file layout's offsets.
struct Header {
    std::vector<uint8_t> bytes;
    // The default of 128 bytes is the 4-byte magic plus the 124-byte header. The result is a 4x4
    // image with one mip level and no pixel format, which each test then adds.
    explicit Header(size_t size = 128) : bytes(size, 0) {
        std::memcpy(bytes.data(), "DDS ", 4);
        set(4, 124);
        set(12, 4);  // height
        set(16, 4);  // width
        set(28, 1);  // mips
        set(76, 32); // pixel format size
    }
    // Writes the value low byte first, whatever the byte order of the host. Offsets count from the
    // start of the file, magic included, and the four bytes must lie within the buffer. Returning
    // the header lets calls be chained.
    Header& set(size_t offset, uint32_t value) {
        for (int i = 0; i < 4; i++)
            bytes[offset + i] = uint8_t(value >> (8 * i));
        return *this;
    }
    Header& size(uint32_t width, uint32_t height) { return set(16, width).set(12, height); }
    // Replaces the whole flags word, as masks() does, so the later of the two calls decides how
    // the format is described.
    Header& fourCC(uint32_t value) { return set(80, FourCCFlag).set(84, value); }
    Header& masks(uint32_t flags, uint32_t bits, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
        return set(80, flags).set(88, bits).set(92, r).set(96, g).set(100, b).set(104, a);
    }
    // A "DX10" header with the extension's fields.
    static Header dx10(uint32_t format, uint32_t dimension, uint32_t misc, uint32_t arraySize) {
        Header header(148);
        // The FourCC "DX10" announces 20 more bytes from offset 128 on, which makes 148 in total.
        // The last of their five words is left at zero.
        header.fourCC(code("DX10")).set(128, format).set(132, dimension).set(136, misc).set(140, arraySize);
        return header;
    }
};

DDSDescriptor decode(const Header& header) {
    DDSDescriptor out;
    // The decoder returns true on failure, so success is the false expected here. The check does
    // not stop the test; after a failure the caller gets the descriptor as the decoder left it.
    EXPECT_FALSE(decodeDDSHeader(header.bytes.data(), header.bytes.size(), out));
    return out;
}

} // namespace

// An unknown code is not an error: decoding succeeds and the format is 0, so callers have to check
// for that. The comparison is case-sensitive, as "dxt1" shows. DXT2 and DXT3 share a format, as do
// DXT4 and DXT5, because each pair differs only in whether the alpha is premultiplied.
TEST(DDSHeader, FourCCTexts) {
    struct Case {
        const char* text;
        uint32_t format;
    };
    const Case cases[] = {{"DXT1", 71}, {"DXT2", 74},  {"DXT3", 74}, {"DXT4", 77}, {"DXT5", 77}, {"ATI1", 80},
                          {"BC4U", 80}, {"BC4S", 81},  {"ATI2", 83}, {"BC5U", 83}, {"BC5S", 84}, {"RGBG", 68},
                          {"GRGB", 69}, {"YUY2", 107}, {"dxt1", 0},  {"DXT9", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(decode(Header().fourCC(code(c.text))).format, c.format);
    }
    // The FourCC field can also hold a plain number, one of the old Direct3D format codes. Code
    // 113, four 16-bit floats, becomes DXGI format 10, while 21 has no entry and gives 0.
    const uint32_t numeric[][2] = {{23, 85},  {25, 86},  {26, 115}, {28, 61},  {31, 24},
                                   {36, 11},  {110, 13}, {111, 54}, {112, 34}, {113, 10},
                                   {114, 41}, {115, 16}, {116, 2},  {21, 0},   {0, 0}};
    for (const auto& row : numeric) {
        SCOPED_TRACE(row[0]);
        EXPECT_EQ(decode(Header().fourCC(row[0])).format, row[1]);
    }
}

TEST(DDSHeader, MaskRows) {
    struct Case {
        uint32_t flags, bits, r, g, b, a, format;
    };
    // Flags, bit count and masks are matched together, so a near miss gives 0: the 5-6-5 masks
    // yield 85, but the same masks with an alpha mask of 1 yield nothing, and so does the 24-bit
    // layout with red and blue swapped. The luminance and alpha pair 0xFF and 0xFF00 is accepted
    // with a bit count of 8 as well as 16.
    const Case cases[] = {
        {RGBFlag, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 86},
        {RGBFlag, 16, 0xF800, 0x7E0, 0x1F, 0, 85},
        {RGBFlag, 16, 0xF00, 0xF0, 0xF, 0xF000, 115},
        {RGBFlag, 16, 0xF800, 0x7E0, 0x1F, 0x1, 0},
        {RGBFlag, 24, 0xFF0000, 0xFF00, 0xFF, 0, 88},
        {RGBFlag, 24, 0xFF, 0xFF00, 0xFF0000, 0, 0},
        {RGBFlag, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28},
        {RGBFlag, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 87},
        {RGBFlag, 32, 0xFF0000, 0xFF00, 0xFF, 0, 88},
        {RGBFlag, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 24},
        {RGBFlag, 32, 0xFFFF, 0xFFFF0000, 0, 0, 35},
        {RGBFlag, 32, 0xFFFFFFFF, 0, 0, 0, 41},
        {RGBFlag, 8, 0xFF, 0, 0, 0, 0},
        {0x20000, 8, 0xFF, 0, 0, 0, 61},
        {0x20000, 8, 0xFF, 0, 0, 0xFF00, 49},
        {0x20000, 16, 0xFFFF, 0, 0, 0, 56},
        {0x20000, 16, 0xFF, 0, 0, 0xFF00, 49},
        {0x2, 8, 0, 0, 0, 0xFF, 65},
        {0x2, 16, 0, 0, 0, 0xFF, 0},
        {0x80000, 16, 0xFF, 0xFF00, 0, 0, 51},
        {0x80000, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 31},
        {0x80000, 32, 0xFFFF, 0xFFFF0000, 0, 0, 37},
        {0, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0},
        // RGB wins over luminance when both flags are set.
        {RGBFlag | 0x20000, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << " " << std::dec << c.bits << " " << std::hex
                                        << c.r << " " << c.g << " " << c.b << " " << c.a);
        const DDSDescriptor out = decode(Header().masks(c.flags, c.bits, c.r, c.g, c.b, c.a));
        EXPECT_EQ(out.format, c.format);
        EXPECT_EQ(out.headerSize, 128u);
    }
}

TEST(DDSHeader, DimensionsPitchesAndBlocks) {
    // An image smaller than a block still takes a whole one: 2x2 pixels round up to one 4x4 block
    // of 64 bits, so row pitch and depth pitch are both 8 bytes.
    const DDSDescriptor bc1 = decode(Header().fourCC(code("DXT1")).size(2, 2));
    EXPECT_EQ(bc1.format, 71u);
    EXPECT_TRUE(bc1.compressed);
    EXPECT_FALSE(bc1.srgb);
    EXPECT_EQ(bc1.blockWidth, 4u);
    EXPECT_EQ(bc1.blockHeight, 4u);
    EXPECT_EQ(bc1.bitsPerPixelOrBlock, 64u);
    EXPECT_EQ(bc1.rowPitch, 8u);
    EXPECT_EQ(bc1.depthPitch, 8u);
    EXPECT_EQ(bc1.type, 1);

    Header zero = Header().masks(RGBFlag, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000);
    // Zero in width, height, depth or mip count is read as 1, so later size arithmetic never
    // starts from nothing. One pixel of 32 bits then gives a row pitch of 4.
    zero.size(0, 0).set(24, 0).set(28, 0);
    const DDSDescriptor ones = decode(zero);
    EXPECT_EQ(ones.width, 1u);
    EXPECT_EQ(ones.height, 1u);
    EXPECT_EQ(ones.depth, 1u);
    EXPECT_EQ(ones.mipCount, 1u);
    EXPECT_FALSE(ones.compressed);
    EXPECT_EQ(ones.rowPitch, 4u);

    const DDSDescriptor rgba =
        decode(Header().masks(RGBFlag, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000).size(5, 3));
    EXPECT_EQ(rgba.rowPitch, 20u);
    EXPECT_EQ(rgba.depthPitch, 60u);
    EXPECT_EQ(rgba.blockWidth, 1u);

    const DDSDescriptor bc3 = decode(Header().fourCC(code("DXT5")).size(9, 5).set(28, 4));
    // 9 pixels need 3 blocks across and 5 need 2 down, at 16 bytes each: 48 bytes per row and 96
    // for the whole level.
    EXPECT_EQ(bc3.rowPitch, 3u * 16u);
    EXPECT_EQ(bc3.depthPitch, 3u * 16u * 2u);
    EXPECT_EQ(bc3.mipCount, 4u);

    // Volume by caps2 or by the depth flag; cube maps need all six faces.
    EXPECT_EQ(decode(Header().fourCC(code("DXT1")).set(112, 0x200000).set(24, 4)).type, 2);
    // Here only the flag at offset 8 marks the volume; the caps2 word at offset 112 stays zero.
    const DDSDescriptor volume = decode(Header().fourCC(code("DXT1")).set(8, 0x800000).set(24, 4));
    EXPECT_EQ(volume.type, 2);
    EXPECT_EQ(volume.depth, 4u);
    // 0xFE00 holds the cube bit and all six face bits. The depth field of 3 is ignored for a cube,
    // and the array size counts whole cubes, not faces.
    const DDSDescriptor cube = decode(Header().fourCC(code("DXT1")).set(112, 0x200 | 0xFE00).set(24, 3));
    EXPECT_EQ(cube.type, 3);
    EXPECT_EQ(cube.depth, 1u);
    EXPECT_EQ(cube.arraySize, 1u);
    // 0x1E00 holds the cube bit and only three of the face bits, so decoding fails.
    Header partial = Header().fourCC(code("DXT1")).set(112, 0x200 | 0x1E00);
    DDSDescriptor untouched;
    untouched.width = 77;
    EXPECT_TRUE(decodeDDSHeader(partial.bytes.data(), partial.bytes.size(), untouched));
    // A failed decode leaves the caller's descriptor as it was, so the return value has to be
    // checked before the fields are used.
    EXPECT_EQ(untouched.width, 77u);
}

TEST(DDSHeader, ExtensionHeader) {
    const DDSDescriptor plain = decode(Header::dx10(98, 3, 0x2, 0));
    EXPECT_EQ(plain.format, 98u);
    EXPECT_EQ(plain.headerSize, 148u);
    // Unlike the dimensions, an array size of 0 is not raised to 1, so code that loops over or
    // divides by it must expect zero.
    EXPECT_EQ(plain.arraySize, 0u); // as stored
    EXPECT_EQ(plain.type, 1);
    EXPECT_TRUE(plain.compressed);

    EXPECT_EQ(decode(Header::dx10(28, 3, 0x4, 6)).type, 3);
    EXPECT_EQ(decode(Header::dx10(28, 3, 0x4, 6)).arraySize, 6u);
    // Dimension 2 is a 1D texture, whose depth is 1 whatever the header says. Dimension 4 is a
    // volume, which keeps its depth of 5 but has its array size set to 1.
    const DDSDescriptor oneD = decode(Header::dx10(28, 2, 0, 1).set(24, 5));
    EXPECT_EQ(oneD.type, 0);
    EXPECT_EQ(oneD.depth, 1u);
    const DDSDescriptor threeD = decode(Header::dx10(28, 4, 0, 9).set(24, 5));
    EXPECT_EQ(threeD.type, 2);
    EXPECT_EQ(threeD.arraySize, 1u);
    EXPECT_EQ(threeD.depth, 5u);
    EXPECT_EQ(decode(Header::dx10(28, 0x105, 0, 1)).type, 1); // low byte 5: not a dimension

    // BC7 typeless is laid out like BC7.
    const DDSDescriptor typeless = decode(Header::dx10(97, 3, 0, 1).size(8, 8));
    EXPECT_EQ(typeless.blockWidth, 4u);
    EXPECT_EQ(typeless.bitsPerPixelOrBlock, 128u);
    // 8 pixels are 2 blocks of 16 bytes.
    EXPECT_EQ(typeless.rowPitch, 32u);
    EXPECT_EQ(renderFormatFromDXGI(97), 72u);
    EXPECT_EQ(varnel::RenderFormatSize(varnel::RenderFormat(72)), 16u);
    EXPECT_EQ(varnel::RenderFormatSize(varnel::RenderFormat(73)), 16u);

    const DDSDescriptor astc = decode(Header::dx10(154, 3, 0, 1).size(17, 11));
    EXPECT_EQ(astc.blockWidth, 8u);
    EXPECT_EQ(astc.blockHeight, 5u);
    EXPECT_TRUE(astc.compressed);
    // The blocks are 8x5, so 17 pixels need 3 across and 11 need 3 down: 48 bytes per row and 144
    // in all. The layout is decoded even though no render format exists for it, so a caller must
    // test for a result of 0 before creating a texture.
    EXPECT_EQ(astc.rowPitch, 3u * 16u);
    EXPECT_EQ(astc.depthPitch, 3u * 16u * 3u);
    EXPECT_EQ(renderFormatFromDXGI(154), 0u);
}

TEST(DDSHeader, ShortAndForeignInputFails) {
    DDSDescriptor out;
    EXPECT_TRUE(decodeDDSHeader(nullptr, 0, out));
    const uint8_t tiny[] = {'D', 'D', 'S'};
    EXPECT_TRUE(decodeDDSHeader(tiny, sizeof(tiny), out));
    Header wrongMagic;
    wrongMagic.bytes[3] = 'X';
    EXPECT_TRUE(decodeDDSHeader(wrongMagic.bytes.data(), 128, out));
    Header legacy = Header().fourCC(code("DXT1"));
    // One byte short of the limit on each header kind must fail and the exact length must pass:
    // 128 for a plain header and 148 once the FourCC is "DX10".
    EXPECT_TRUE(decodeDDSHeader(legacy.bytes.data(), 127, out));
    EXPECT_FALSE(decodeDDSHeader(legacy.bytes.data(), 128, out));
    Header extended = Header::dx10(28, 3, 0, 1);
    EXPECT_TRUE(decodeDDSHeader(extended.bytes.data(), 147, out));
    EXPECT_FALSE(decodeDDSHeader(extended.bytes.data(), 148, out));
}

// Random headers and lengths, each at the very end of its readable memory.
TEST(DDSHeader, RandomHeadersNeverReadPastTheInput) {
    // The fixed seed repeats the same inputs on every run, so a failure can be reproduced.
    std::mt19937 random(7);
    for (int i = 0; i < 3000; i++) {
        // Lengths from 0 to 159 fall on both sides of the two limits, 128 and 148.
        const size_t size = random() % 160;
        GuardedBuffer buffer(size);
        for (size_t j = 0; j < size; j++)
            buffer.data()[j] = uint8_t(random());
        // Three out of four inputs get the right magic, since random bytes would almost always be
        // turned away at the first check and leave the rest of the decoder untested.
        if (size >= 4 && random() % 4 != 0) std::memcpy(buffer.data(), "DDS ", 4);
        // Half of the long enough inputs are steered to the extension header. The write ends at
        // byte 87, hence the minimum of 88; the other random flag bits stay set.
        if (size >= 88 && random() % 2 == 0) {
            buffer.data()[80] |= 0x4;
            std::memcpy(buffer.data() + 84, "DX10", 4);
        }
        DDSDescriptor out;
        if (!decodeDDSHeader(buffer.data(), buffer.size(), out)) {
            // Promises of a successful decode: the header fits in the input, and the sizes are at
            // least 1, so block counts can be divided without a check. The array size is left out
            // because it may be 0.
            EXPECT_GE(size, out.headerSize);
            EXPECT_GE(out.width, 1u);
            EXPECT_GE(out.mipCount, 1u);
            EXPECT_GE(out.blockWidth, 1u);
        }
    }
}

TEST(DDSFormats, BitsPerPixelOrBlock) {
    // Each row is a first format, a last format and the bits. The rows together cover 0 to 300
    // without a gap. For block formats the number is for a whole block, so 64 over 16 pixels is 4
    // bits per pixel. Unknown numbers give 32, not 0.
    const uint32_t rows[][3] = {
        {1, 4, 128},    {5, 8, 96},     {9, 22, 64},     {23, 47, 32},   {48, 59, 16},   {60, 65, 8},
        {66, 66, 1},    {67, 69, 32},   {70, 72, 64},    {73, 78, 128},  {79, 81, 64},   {82, 84, 128},
        {85, 86, 16},   {87, 93, 32},   {94, 99, 128},   {100, 101, 32}, {102, 102, 64}, {103, 103, 12},
        {104, 105, 24}, {106, 106, 12}, {107, 107, 32},  {108, 109, 64}, {110, 110, 12}, {111, 113, 8},
        {114, 115, 16}, {116, 132, 32}, {133, 187, 128}, {188, 300, 32}, {0, 0, 32},
    };
    for (const auto& row : rows) {
        for (uint32_t format = row[0]; format <= row[1]; format++) {
            EXPECT_EQ(ddsBitsPerPixelOrBlock(format), row[2]) << format;
        }
    }
    EXPECT_EQ(ddsBitsPerPixelOrBlock(0xFFFFFFFFu), 32u);
}

TEST(DDSFormats, BlockSizesAndSrgb) {
    for (uint32_t format = 0; format < 200; format++) {
        uint32_t width = 0, height = 0;
        ddsBlockSize(format, width, height);
        const bool bc = (format >= 70 && format <= 84) || (format >= 94 && format <= 99);
        // ASTC formats come in groups of four numbers, of which the fourth is unused: 133 to 135
        // belong together and 136 is a gap. The gaps count as uncompressed below and must report
        // 1x1. The sRGB variant is the third of each group, which is why that test starts at 135.
        const bool astc = format >= 133 && format <= 187 && (format - 133) % 4 != 3;
        if (bc) {
            EXPECT_TRUE(width == 4 && height == 4) << format;
        } else if (!astc) {
            EXPECT_TRUE(width == 1 && height == 1) << format;
        }
        const bool srgb = format == 29 || format == 72 || format == 75 || format == 78 || format == 91 ||
                          format == 93 || format == 99 ||
                          (format >= 135 && format <= 187 && (format - 135) % 4 == 0);
        EXPECT_EQ(ddsIsSRGB(format), srgb) << format;
    }
    const uint32_t astc[][3] = {{133, 4, 4},  {137, 5, 4},   {141, 5, 5},   {145, 6, 5},  {149, 6, 6},
                                {153, 8, 5},  {157, 8, 6},   {161, 8, 8},   {165, 10, 5}, {169, 10, 6},
                                {173, 10, 8}, {177, 10, 10}, {181, 12, 10}, {185, 12, 12}};
    for (const auto& row : astc) {
        // Checks the three used numbers of each group, which share one block size.
        for (uint32_t format = row[0]; format < row[0] + 3; format++) {
            uint32_t width = 0, height = 0;
            ddsBlockSize(format, width, height);
            EXPECT_EQ(width, row[1]) << format;
            EXPECT_EQ(height, row[2]) << format;
        }
    }
    EXPECT_FALSE(ddsIsSRGB(28));
    EXPECT_TRUE(ddsIsSRGB(29));
}

TEST(DDSFormats, RenderFormatFromDXGI) {
    // Entries left at 0 have no render format. The rest are runs of consecutive DXGI numbers moved
    // by a constant, such as 71 - 16 = 55 and 98 - 25 = 73.
    std::vector<uint32_t> expected(256, 0);
    for (uint32_t f = 1; f <= 18; f++)
        expected[f] = f;
    expected[27] = 19;
    expected[28] = 20;
    for (uint32_t f = 30; f <= 32; f++)
        expected[f] = f - 9;
    for (uint32_t f = 33; f <= 40; f++)
        expected[f] = f - 8;
    for (uint32_t f = 41; f <= 43; f++)
        expected[f] = f - 7;
    for (uint32_t f = 48; f <= 64; f++)
        expected[f] = f - 11;
    for (uint32_t f = 70; f <= 84; f++)
        expected[f] = f - 16;
    // A single entry outside the runs: it takes 24, the number left free between 23, reached from
    // 32, and 25, reached from 33.
    expected[87] = 24;
    for (uint32_t f = 94; f <= 99; f++)
        expected[f] = f - 25;
    for (uint32_t f = 0; f < 256; f++)
        EXPECT_EQ(renderFormatFromDXGI(f), expected[f]) << f;
    EXPECT_EQ(renderFormatFromDXGI(28), 20u);
    EXPECT_EQ(renderFormatFromDXGI(71), 55u);
    EXPECT_EQ(renderFormatFromDXGI(98), 73u);
    EXPECT_EQ(renderFormatFromDXGI(0xFFFFFFFFu), 0u);

    // Cross-check with the texel sizes: a DXGI format and its render format agree on bytes
    // per texel (or per block), for every mapped format.
    for (uint32_t f = 1; f < 256; f++) {
        const uint32_t render = renderFormatFromDXGI(f);
        // Unmapped formats are skipped because the size of render format 0 is 1 byte, which would
        // not match their DXGI size.
        if (render == 0) continue;
        uint32_t blockWidth = 0, blockHeight = 0;
        ddsBlockSize(f, blockWidth, blockHeight);
        EXPECT_EQ(varnel::RenderFormatSize(varnel::RenderFormat(render)) * 8, ddsBitsPerPixelOrBlock(f)) << f;
    }
}

TEST(DDSFormats, RenderFormatSize) {
    // Format 0 and numbers past 74 report 1 byte instead of 0, so a division by the size does not
    // fail on an unknown format. Block formats report bytes per block: 8 for 54 to 56, 16 for 57
    // to 62.
    const uint32_t rows[][3] = {{1, 4, 16},  {5, 8, 12},   {9, 18, 8},   {19, 32, 4}, {33, 33, 8},
                                {34, 36, 4}, {37, 48, 2},  {49, 53, 1},  {54, 56, 8}, {57, 62, 16},
                                {63, 65, 8}, {66, 74, 16}, {75, 300, 1}, {0, 0, 1}};
    for (const auto& row : rows) {
        for (uint32_t format = row[0]; format <= row[1]; format++) {
            EXPECT_EQ(varnel::RenderFormatSize(varnel::RenderFormat(format)), row[2]) << format;
        }
    }
}
