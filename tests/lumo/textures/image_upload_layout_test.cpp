// Staging layouts of replacement images (no device): RGBA8 rows and DDS mips, and the files
// refused before any device call. Also the decode pass's push-constant layout.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "Lumo/texture.h"
#include "Lumo/texture_decode.h"

using namespace Lumo;

namespace {

DDSDescriptor descriptor(uint32_t dxgi, uint32_t width, uint32_t height, uint32_t mips, uint8_t type = 1) {
    DDSDescriptor d;
    d.format = dxgi;
    d.type = type;
    d.width = width;
    d.height = height;
    d.mipCount = mips;
    d.bitsPerPixelOrBlock = ddsBitsPerPixelOrBlock(dxgi);
    ddsBlockSize(dxgi, d.blockWidth, d.blockHeight);
    return d;
}

} // namespace

TEST(ImageUploadLayout, Rgba8Rows) {
    StagingLayout layout;
    ASSERT_TRUE(rgba8StagingLayout(3, 5, 12, layout));
    EXPECT_EQ(layout.format, 20u);
    ASSERT_EQ(layout.mips.size(), 1u);
    EXPECT_EQ(layout.mips[0].pitch, 256u);
    EXPECT_EQ(layout.mips[0].rowWidth, 64u);
    EXPECT_EQ(layout.stagingSize, 1280u);
    EXPECT_NE(layout.mips[0].pitch, layout.mips[0].sourceRowSize); // copied row by row

    ASSERT_TRUE(rgba8StagingLayout(64, 2, 256, layout));
    EXPECT_EQ(layout.mips[0].pitch, layout.mips[0].sourceRowSize); // one piece
    EXPECT_EQ(layout.stagingSize, 512u);

    ASSERT_TRUE(rgba8StagingLayout(2, 2, 300, layout)); // loose source rows
    EXPECT_EQ(layout.mips[0].pitch, 512u);
    EXPECT_EQ(layout.sourceSize, 600u);

    EXPECT_FALSE(rgba8StagingLayout(0, 16, 0, layout));
    EXPECT_FALSE(rgba8StagingLayout(16, 0, 64, layout));
    EXPECT_FALSE(rgba8StagingLayout(16, 1, 63, layout));
    EXPECT_FALSE(rgba8StagingLayout(16385, 1, 16385 * 4, layout));
    EXPECT_FALSE(rgba8StagingLayout(16, 1, 0xFFFFFFF0u, layout)); // a pitch that would wrap when rounded
}

TEST(ImageUploadLayout, DdsMips) {
    StagingLayout layout;
    // BC1 6 x 6, one mip: an 8 x 8 texture, 2 rows of 256 bytes.
    ASSERT_TRUE(ddsStagingLayout(descriptor(71, 6, 6, 1), layout));
    EXPECT_EQ(layout.format, 55u);
    EXPECT_EQ(layout.width, 8u);
    EXPECT_EQ(layout.height, 8u);
    EXPECT_EQ(layout.blockSize, 4u);
    EXPECT_EQ(layout.mips[0].sourceRowSize, 16u);
    EXPECT_EQ(layout.mips[0].pitch, 256u);
    EXPECT_EQ(layout.mips[0].rows, 2u);
    EXPECT_EQ(layout.mips[0].rowWidth, 128u); // 32 blocks of 4 texels
    EXPECT_EQ(layout.stagingSize, 512u);
    EXPECT_EQ(layout.sourceSize, 32u);

    // Three mips of BC7 16 x 16: mip 0 needs 4 x 256 bytes, mip 1 starts at 1024, mip 2 at 1536.
    ASSERT_TRUE(ddsStagingLayout(descriptor(98, 16, 16, 3), layout));
    ASSERT_EQ(layout.mips.size(), 3u);
    EXPECT_EQ(layout.mips[1].offset, 1024u);
    EXPECT_EQ(layout.mips[2].offset, 1536u);
    EXPECT_EQ(layout.mips[1].sourceOffset, 4u * 64u);
    EXPECT_EQ(layout.mips[2].sourceOffset, 4u * 64u + 2u * 32u);
    EXPECT_EQ(layout.mips[2].width, 4u);
    EXPECT_EQ(layout.sourceSize, 4u * 64u + 2u * 32u + 16u);

    // RGBA8 4 x 4 with three mips: mip 0 takes 4 rows of 256, so mip 1 starts at 1024; a mip
    // that needs at most 512 bytes puts the next at 512.
    ASSERT_TRUE(ddsStagingLayout(descriptor(28, 4, 4, 3), layout));
    EXPECT_EQ(layout.mips[1].offset, 1024u);
    ASSERT_TRUE(ddsStagingLayout(descriptor(28, 4, 1, 3), layout));
    EXPECT_EQ(layout.mips[1].offset, 512u);
    EXPECT_EQ(layout.mips[2].offset, 1024u);
    EXPECT_EQ(layout.mips[2].width, 1u);

    // 64-texel RGBA8 rows are 256 bytes: copied in one piece.
    ASSERT_TRUE(ddsStagingLayout(descriptor(28, 64, 3, 1), layout));
    EXPECT_EQ(layout.mips[0].pitch, layout.mips[0].sourceRowSize);

    // 12-byte texels: rows 768 bytes apart, so that the row width is whole texels.
    ASSERT_TRUE(ddsStagingLayout(descriptor(6, 10, 2, 1), layout));
    EXPECT_EQ(layout.mips[0].sourceRowSize, 120u);
    EXPECT_EQ(layout.mips[0].pitch, 768u);
    EXPECT_EQ(layout.mips[0].rowWidth, 64u);
    // With mips, each starts at a whole texel as well as at 512 bytes.
    for (const uint32_t dxgi : {2u, 6u, 10u, 28u, 71u}) { // 16, 12, 8, 4 bytes per texel, BC1
        ASSERT_TRUE(ddsStagingLayout(descriptor(dxgi, 5, 3, 3), layout)) << dxgi;
        const uint32_t texel = ddsBitsPerPixelOrBlock(dxgi) / 8;
        for (const StagingMip& mip : layout.mips) {
            EXPECT_EQ(mip.offset % texel, 0u) << dxgi << " at " << mip.offset;
            EXPECT_EQ(mip.offset % 512, 0u) << dxgi << " at " << mip.offset;
        }
        EXPECT_LE(layout.mips.back().offset + uint64_t(layout.mips.back().rows) * layout.mips.back().pitch,
                  layout.stagingSize);
    }

    // A one-dimensional file of one row.
    ASSERT_TRUE(ddsStagingLayout(descriptor(28, 16, 1, 1, 0), layout));
    EXPECT_EQ(layout.dimension, 1u);
}

TEST(ImageUploadLayout, FilesThatCannotBeTexturesAreRefused) {
    struct Case {
        const char* what;
        DDSDescriptor d;
    };
    const Case cases[] = {
        {"unknown format", descriptor(0, 4, 4, 1)},
        {"no render format", descriptor(29, 4, 4, 1)},
        {"reserved render format 17", descriptor(17, 4, 4, 1)},
        {"reserved render format 18", descriptor(18, 4, 4, 1)},
        {"ASTC", descriptor(154, 8, 5, 1)},
        {"volume", descriptor(28, 4, 4, 1, 2)},
        {"cube map", descriptor(28, 4, 4, 1, 3)},
        {"one-dimensional, two rows", descriptor(28, 4, 2, 1, 0)},
        {"one-dimensional BC1", descriptor(71, 4, 1, 1, 0)},
        {"more mips than the size has", descriptor(28, 4, 4, 4)},
        {"too wide", descriptor(28, 16385, 1, 1)},
    };
    for (const Case& c : cases) {
        StagingLayout layout;
        EXPECT_FALSE(ddsStagingLayout(c.d, layout)) << c.what;
    }
}

TEST(ImageUploadLayout, DecodePushConstants) {
    LoadTile tile;
    tile.fmt = 2;
    tile.siz = 1;
    tile.line = 5;
    tile.tmem = 300;
    tile.palette = 7;
    const TextureDecodeCB cb = makeTextureDecodeCB(33, 17, 0xC000, tile);
    const uint32_t expected[8] = {33, 17, 2, 1, 2400, 40, 0xC000, 7};
    static_assert(offsetof(TextureDecodeCB, address) == 16 && offsetof(TextureDecodeCB, palette) == 28);
    EXPECT_EQ(std::memcmp(&cb, expected, 32), 0);
    TextureDecodeDescriptorSet declaration;
    ASSERT_EQ(declaration.getRanges().size(), 2u);
    EXPECT_EQ(declaration.getRanges()[0].binding, 1u);
    EXPECT_EQ(declaration.getRanges()[0].type, varnel::RenderDescriptorRangeType_TEXTURE);
    EXPECT_EQ(declaration.getRanges()[1].binding, 2u);
    EXPECT_EQ(declaration.getRanges()[1].type, varnel::RenderDescriptorRangeType_READ_WRITE_TEXTURE);
}
