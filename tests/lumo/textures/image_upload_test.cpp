// Image files to GPU textures on the machine's device, under the validation layer: PNG and
// DDS uploads read back, and the files refused without a device call.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "Lumo/texture_cache.h"
#include "image_file_writers.h"
#include "readback.h"
#include "vulkan_test_support.h"

namespace {

using namespace varnel;
using lumo_test::DdsFile;

// The fixed seed gives the same bytes on every run, so a failure can be repeated.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes)
        byte = uint8_t(random());
    return bytes;
}

class ImageUpload : public test::ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        // A failed ASSERT in a called function leaves only that function, so SetUp has to look for
        // the failure itself before it uses the device.
        if (HasFatalFailure()) return;
        createDevice();
        if (HasFatalFailure()) return;
        queue = device->createCommandQueue(RenderCommandListType_DIRECT);
        ASSERT_TRUE(queue);
    }
    void TearDown() override {
        // The queue was created from the device, so it is released before the base class tears
        // down.
        queue.reset();
        ValidatedVulkanTest::TearDown();
    }

    // Loads the bytes, runs the recorded copies and waits.
    std::unique_ptr<Lumo::Texture> load(const std::vector<uint8_t>& bytes) {
        // Both pointers live outside the lambda because the list only records the copies there.
        // The staging buffer must last until the copies have run, and it is freed when this
        // function returns, after the wait.
        std::unique_ptr<Lumo::Texture> texture;
        std::unique_ptr<RenderBuffer> staging;
        lumo_test::runAndWait(*device, *queue, [&](RenderCommandList& list) {
            texture = Lumo::TextureCache::loadTextureFromBytes(device.get(), &list, bytes, staging);
        });
        // A refused file must not leave a staging buffer behind either.
        if (texture == nullptr) {
            EXPECT_EQ(staging, nullptr);
        }
        return texture;
    }

    std::unique_ptr<RenderCommandQueue> queue;
};

TEST_F(ImageUpload, PngTexelsComeBackExactly) {
    // A row of 3 texels is 12 bytes and has to be padded to the 256-byte pitch; a row of 64 texels
    // is exactly 256 and needs no padding.
    for (uint32_t width : {3u, 64u}) {
        SCOPED_TRACE(width);
        const uint32_t height = 5;
        const std::vector<uint8_t> pixels = randomBytes(size_t(width) * height * 4, width);
        const std::vector<uint8_t> png = lumo_test::encodePng(width, height, pixels.data());
        ASSERT_FALSE(png.empty());
        const auto texture = load(png);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, 20u);
        EXPECT_EQ(texture->width, width);
        EXPECT_EQ(texture->height, height);
        EXPECT_EQ(texture->mipmaps, 1u);
        // Both widths end up with 256-byte rows, so five rows take 1280 bytes each time.
        EXPECT_EQ(texture->memorySize, (width == 3 ? 256u : 256u) * height);
        EXPECT_EQ(lumo_test::readTexture(*device, *queue, *texture->texture, width, height), pixels);
        if (width == 3) lumo_test::savePng("image_upload_png_3x5", width, height, pixels.data());
    }
}

TEST_F(ImageUpload, DdsMipsComeBackAsStored) {
    // `block` is the side of a block in texels. It is 1 for uncompressed formats, where
    // bytesPerBlock is the size of one texel.
    struct Case {
        const char* what;
        DdsFile file;
        uint32_t bytesPerBlock;
        uint32_t block;
    };
    DdsFile rgba;
    rgba.width = 5;
    rgba.height = 3;
    rgba.mipCount = 2;
    rgba.dxgiFormat = 28;
    // 6 is no multiple of the block side 4, so the texture is made 8 x 8.
    DdsFile bc1;
    bc1.width = 6;
    bc1.height = 6;
    bc1.extended = false;
    bc1.fourCC = "DXT1";
    DdsFile bc7;
    bc7.width = 16;
    bc7.height = 8;
    bc7.mipCount = 3;
    bc7.dxgiFormat = 98;
    // 70 texels are 280 bytes, just over one 256-byte step, so each row is padded to 512.
    DdsFile bgra;
    bgra.width = 70;
    bgra.height = 2;
    bgra.dxgiFormat = 87;
    // 12-byte texels: mip 0 ends at 3 rows of 768 bytes, which 512-byte alignment alone would
    // follow with a mip at a partial texel.
    DdsFile rgb32;
    // 3 x 768 = 2304 would round up to 2560, which is no multiple of 12. The next offset divisible
    // by both 12 and 512 is 3072.
    rgb32.width = 5;
    rgb32.height = 3;
    rgb32.mipCount = 3;
    rgb32.dxgiFormat = 6;
    const Case cases[] = {{"RGBA8 with two mips", rgba, 4, 1},
                          {"R32G32B32 with three mips", rgb32, 12, 1},
                          {"BC1 6 x 6", bc1, 8, 4},
                          {"BC7 with three mips", bc7, 16, 4},
                          {"B8G8R8A8", bgra, 4, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pixel bytes of every mip, packed as the file stores them.
        std::vector<std::vector<uint8_t>> mips;
        std::vector<uint8_t> pixels;
        for (uint32_t i = 0; i < c.file.mipCount; i++) {
            const uint32_t w = std::max(c.file.width >> i, 1u);
            // Partial blocks count as whole ones: 6 texels of BC1 give (6 + 3) / 4 = 2 blocks, 16
            // bytes. The height is rounded to whole blocks before it is halved for the mip, so 6
            // becomes 8 and gives 2 rows.
            const uint32_t rowBytes = (w + c.block - 1) / c.block * c.bytesPerBlock;
            const uint32_t rows =
                (std::max((c.file.height + c.block - 1) / c.block * c.block >> i, 1u) + c.block - 1) /
                c.block;
            // Each mip has its own seed, so data from another mip would not match.
            mips.push_back(randomBytes(size_t(rowBytes) * rows, i + 7));
            pixels.insert(pixels.end(), mips.back().begin(), mips.back().end());
        }
        const auto texture = load(c.file.bytes(pixels));
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->mipmaps, c.file.mipCount);
        EXPECT_EQ(texture->width % c.block, 0u);
        for (uint32_t i = 0; i < c.file.mipCount; i++) {
            SCOPED_TRACE(i);
            // The copy size follows the texture, which may be larger than the file's image, while
            // the row length below follows the file.
            const uint32_t w = std::max(texture->width >> i, 1u), h = std::max(texture->height >> i, 1u);
            const uint32_t blocksWide = (std::max(c.file.width >> i, 1u) + c.block - 1) / c.block;
            const uint32_t rows = (h + c.block - 1) / c.block;
            const std::vector<uint8_t> back =
                lumo_test::readTextureMip(*device, *queue, *texture->texture, i, w, h, blocksWide * c.block,
                                          size_t(blocksWide) * c.bytesPerBlock * rows);
            EXPECT_EQ(back, mips[i]);
        }
    }
}

TEST_F(ImageUpload, ForeignShortAndUnusableFilesGiveNull) {
    std::vector<std::vector<uint8_t>> files;
    files.push_back({});
    files.push_back({'D', 'D', 'S'});
    files.push_back({0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0});
    const std::vector<uint8_t> pixels = randomBytes(4 * 4 * 4, 3);
    std::vector<uint8_t> png = lumo_test::encodePng(4, 4, pixels.data());
    files.push_back(std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)); // truncated
    // Bytes 16 to 19 hold the width, after 8 bytes of signature and the length and type of IHDR.
    // The truncated copy was taken before this and keeps its valid width.
    std::memset(png.data() + 16, 0, 4); // corrupt: a header of width 0
    files.push_back(png);
    DdsFile dds;
    dds.width = 4;
    dds.height = 4;
    const std::vector<uint8_t> good = dds.bytes(pixels);
    // The header takes 148 bytes with its extension, so this is one byte short.
    files.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 147)); // short header
    files.push_back(std::vector<uint8_t>(good.begin(), good.end() - 1));     // short mip data
    DdsFile cube = dds;
    cube.miscFlags = 0x4;
    files.push_back(cube.bytes(pixels));
    DdsFile volume = dds;
    volume.dimension = 4;
    files.push_back(volume.bytes(pixels));
    // Dimension 2 means one-dimensional, which allows a single row, but the image is 4 high.
    DdsFile tall1D = dds;
    tall1D.dimension = 2;
    files.push_back(tall1D.bytes(pixels));
    DdsFile astc = dds;
    astc.dxgiFormat = 134;
    files.push_back(astc.bytes(pixels));
    DdsFile unknown = dds;
    unknown.dxgiFormat = 29; // sRGB RGBA8: no render format
    files.push_back(unknown.bytes(pixels));
    DdsFile reserved = dds;
    reserved.dxgiFormat = 17;
    // Full data at 8 bytes a texel, so that the format and not a short file is the reason.
    files.push_back(reserved.bytes(std::vector<uint8_t>(4 * 4 * 8)));
    for (size_t i = 0; i < files.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(load(files[i]), nullptr);
    }
    // The good file loads.
    EXPECT_NE(load(good), nullptr);
}

} // namespace
