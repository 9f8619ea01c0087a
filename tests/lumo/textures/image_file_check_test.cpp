// Image file headers against the sizes their packs declare: PNG signatures, headers and first
// chunks, DDS headers and the mip chains they describe, the low-mip cache's first record, and
// other content.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Lumo/image_file_check.h"
#include "Lumo/low_mip_cache.h"
#include "image_file_writers.h"
#include "readback.h"

namespace {

using Lumo::imageFileRefusal;

// Appends the value with its high byte first, the byte order of PNG lengths: 0x01000001 becomes 01
// 00 00 01.
void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

using lumo_test::pngChunk;
using lumo_test::pngHead;

// Takes its own copy of the bytes, so a header passed in stays as it was.
std::vector<uint8_t> withZeros(std::vector<uint8_t> bytes, size_t zeros) {
    bytes.resize(bytes.size() + zeros, 0);
    return bytes;
}

// Passes on at most ImageHeadSize bytes of the file, and the declared size apart from them. A case
// can therefore claim 1.5 GB while holding some 4000 bytes. The minimum keeps the span inside
// files shorter than the head.
std::string refusal(const std::vector<uint8_t>& file, uint64_t declared) {
    const size_t head = std::min<size_t>(file.size(), Lumo::ImageHeadSize);
    return imageFileRefusal(std::span<const uint8_t>(file.data(), head), declared);
}

TEST(ImageFileCheck, PngBoundFollowsTheHeader) {
    // 64 x 64 RGBA8: 64 rows of 1 + 256 bytes; the stream 1/8 more and 64 bytes; 12 bytes a
    // chunk of 1024; signature, IHDR and IEND; 16 MiB for other chunks.
    Lumo::PNGHeader header;
    ASSERT_TRUE(Lumo::readPNGHeader(pngHead(64, 64), header));
    // The rows and the stream's extra come to 16448 + 2056 + 64 = 18568 bytes, which need 19
    // chunks of 1024. The 45 is 8 bytes of signature, 25 of IHDR and 12 of IEND.
    EXPECT_EQ(Lumo::pngFileBound(header), 16448u + 2056 + 64 + 19 * 12 + 45 + (16u << 20));
    // 8 x 8 RGBA8 interlaced: the seven passes take 5 + 5 + 9 + 18 + 34 + 68 + 132 bytes.
    ASSERT_TRUE(Lumo::readPNGHeader(pngHead(8, 8, 8, 6, 1), header));
    EXPECT_TRUE(header.interlaced);
    // The seven passes add up to 271 bytes, and the eighth of that rounds down to 33. The
    // resulting 368 bytes fit one chunk, hence a single 12.
    EXPECT_EQ(Lumo::pngFileBound(header), 271u + 33 + 64 + 12 + 45 + (16u << 20));
    // 1-bit grey rows: 3 x 2 texels take one byte a row.
    ASSERT_TRUE(Lumo::readPNGHeader(pngHead(3, 2, 1, 0), header));
    // Two rows of one filter byte and one pixel byte make 4, whose eighth rounds down to 0.
    EXPECT_EQ(Lumo::pngFileBound(header), 4u + 0 + 64 + 12 + 45 + (16u << 20));
}

TEST(ImageFileCheck, PngFiles) {
    std::vector<uint8_t> pixels(300 * 200 * 4);
    // A row is 300 x 4 = 1200 bytes, so the second term adds the row number to the pattern.
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = uint8_t(i * 7 + i / 1200);
    const std::vector<uint8_t> real = lumo_test::encodePng(300, 200, pixels.data());
    ASSERT_FALSE(real.empty());
    Lumo::PNGHeader header;
    ASSERT_TRUE(Lumo::readPNGHeader(pngHead(64, 64), header));
    const uint64_t bound64 = Lumo::pngFileBound(header);

    // The low four bits of a zlib stream's first byte name the method, 8 for deflate; here they
    // are 0.
    std::vector<uint8_t> idatZeros = pngHead(64, 64);
    pngChunk(idatZeros, "IDAT", std::vector<uint8_t>(100, 0));
    // After the zlib header 78 01 comes a stored block that is not the last: length 5 as 05 00,
    // its complement 0xFFFA as FA FF, then the five bytes. The stream has no final block or
    // checksum and no IEND follows, yet the file is expected to pass, as only its beginning is
    // looked at.
    std::vector<uint8_t> goodStored = pngHead(64, 64);
    pngChunk(goodStored, "IDAT", {0x78, 0x01, 0x00, 0x05, 0x00, 0xFA, 0xFF, 1, 2, 3, 4, 5});
    // The same block with the complement's high byte FE instead of FF, a difference of one bit.
    std::vector<uint8_t> badStored = pngHead(64, 64);
    pngChunk(badStored, "IDAT", {0x78, 0x01, 0x00, 0x05, 0x00, 0xFA, 0xFE, 1, 2, 3, 4, 5});
    // Only the length and type of the text chunk are written. Its 16 MiB + 1 bytes would still fit
    // in bound64, which is 16 MiB + 18841, so the refusal has to come from the limit on other
    // chunks and not from the file's size.
    std::vector<uint8_t> hugeText = pngHead(64, 64);
    put32(hugeText, (16u << 20) + 1);
    hugeText.insert(hugeText.end(), {'t', 'E', 'X', 't'});
    // Signature and IHDR take 33 bytes and the text chunk 212, so the chunk ends at byte 245. That
    // is past a declared size of 100 but well within 1 MiB. The image data is just a zlib header
    // and a byte opening a final block with fixed codes, which has no stored length to compare.
    std::vector<uint8_t> smallText = pngHead(64, 64);
    pngChunk(smallText, "tEXt", std::vector<uint8_t>(200, 'a'));
    pngChunk(smallText, "IDAT", {0x78, 0x9C, 0x63});

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint64_t declared;
        std::string why; // empty: accepted
    };
    // The two 1.5 GB PNG cases show the order of the checks. Zeros after a 64 x 64 header are
    // reported as too large, because the size is tested before the chunks. A 16384 x 16384 header
    // with 16-bit RGBA allows over 2 GB of rows, so the size passes and the zeros themselves are
    // what is refused.
    const std::vector<Case> cases = {
        {"a real file at its size", real, real.size(), ""},
        {"a 64 x 64 header at its bound", goodStored, bound64, ""},
        {"a 64 x 64 header over its bound", goodStored, bound64 + 1,
         "more than the " + std::to_string(bound64) + " bytes a 64 x 64 PNG image can take"},
        {"a 64 x 64 header then zeros, 1.5 GB", withZeros(pngHead(64, 64), 4000), 1500000000,
         "more than the " + std::to_string(bound64) + " bytes a 64 x 64 PNG image can take"},
        {"the largest header then zeros", withZeros(pngHead(16384, 16384, 16, 6), 4000), 1500000000,
         "but the chunks after its PNG header are damaged"},
        {"image data that is no zlib stream", idatZeros, 1 << 20,
         "but the chunks after its PNG header are damaged"},
        {"a stored block whose length does not match its complement", badStored, 1 << 20,
         "but the chunks after its PNG header are damaged"},
        {"a text chunk over the room for other chunks", hugeText, bound64,
         "but the chunks after its PNG header are damaged"},
        {"a chunk past the declared size", smallText, 100, "but the chunks after its PNG header are damaged"},
        {"chunks within the head, then image data", smallText, 1 << 20, ""},
        {"wider than a texture", pngHead(16385, 4), 1 << 20,
         "but its header describes a 16385 x 4 image, larger than a texture can be"},
        {"a 16-bit palette", pngHead(4, 4, 16, 3), 1 << 20,
         "but its PNG signature is not followed by a valid image header"},
        {"no IHDR first", withZeros({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, 40), 1 << 20,
         "but its PNG signature is not followed by a valid image header"},
        {"a signature alone",
         {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
         8,
         "but its PNG signature is not followed by a valid image header"},
        {"zeros", std::vector<uint8_t>(4096, 0), 1500000000,
         "but it starts with neither a DDS nor a PNG header"},
        {"a JPEG",
         {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'},
         10,
         "but it starts with neither a DDS nor a PNG header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Comparing the whole message catches a file refused for the wrong reason as well as one
        // wrongly accepted.
        EXPECT_EQ(refusal(c.file, c.declared), c.why);
    }
}

TEST(ImageFileCheck, DdsFiles) {
    using lumo_test::DdsFile;
    // 64 x 64 x 4 bytes of pixels. In front of them stand 148 bytes: 4 of magic, 124 of header and
    // 20 of extended header.
    const std::vector<uint8_t> rgba64 = DdsFile{.width = 64, .height = 64}.bytes(std::vector<uint8_t>(16384));
    // BC1 6 x 6 with 3 mips: 8 x 8 rounded, 2 x 2 blocks, then 1 x 1 twice, 8 bytes a block.
    const std::vector<uint8_t> bc1 =
        DdsFile{.width = 6, .height = 6, .mipCount = 3, .extended = false, .fourCC = "DXT1"}.bytes(
            std::vector<uint8_t>(48));
    // Only the header is built, since the slices count through the declared size alone. Offset 140
    // is the array size, 12 bytes into the extended header that starts at 128.
    std::vector<uint8_t> array = DdsFile{.width = 64, .height = 64}.bytes({});
    lumo_test::putU32(array, 140, 3); // three slices
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        uint64_t declared;
        std::string why;
    };
    // Up to 4096 bytes may follow the image: 16532 + 4096 = 20628 for one slice, 49300 + 4096 =
    // 53396 for three. BC1 without the extended header needs 128 + 32 + 8 + 8 = 176. The cube map
    // declares more than its six faces take, so its size is not what refuses it.
    const std::vector<Case> cases = {
        {"RGBA8 at its size", rgba64, 148 + 16384, ""},
        {"RGBA8 with trailing room", rgba64, 148 + 16384 + 4096, ""},
        {"RGBA8 one byte short", rgba64, 148 + 16383,
         "fewer than the 16532 bytes its 64 x 64 DDS image needs"},
        {"RGBA8 past the trailing room", rgba64, 148 + 16384 + 4097,
         "more than the 20628 bytes its 64 x 64 DDS image can take"},
        {"RGBA8 declaring 5.7 GB", rgba64, 5726623204,
         "more than the 20628 bytes its 64 x 64 DDS image can take"},
        {"BC1 with its mips", bc1, 128 + 48, ""},
        {"BC1 missing a mip", bc1, 128 + 40, "fewer than the 176 bytes its 6 x 6 DDS image needs"},
        {"three slices", array, 148 + 3 * 16384 + 4096, ""},
        {"three slices and more", array, 148 + 3 * 16384 + 4097,
         "more than the 53396 bytes its 64 x 64 DDS image can take"},
        {"a cube map", DdsFile{.width = 4, .height = 4, .miscFlags = 4}.bytes(std::vector<uint8_t>(6 * 64)),
         1000, "but its DDS header describes no texture that can be made"},
        {"a header cut short", std::vector<uint8_t>{'D', 'D', 'S', ' ', 124, 0, 0, 0}, 8,
         "but its DDS header is cut short or damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal(c.file, c.declared), c.why);
    }
}

TEST(ImageFileCheck, LowMipCacheStartsWithARecord) {
    const Lumo::FileHeadCheck& check = Lumo::lowMipCacheCheck();
    EXPECT_EQ(check.headSize, 8u);
    // Four letters, then the number 3 with its low byte first. Changing only that number to 4 is
    // enough for a refusal.
    const std::vector<uint8_t> v3 = {'L', 'O', 'M', 'C', 3, 0, 0, 0};
    const std::vector<uint8_t> v4 = {'L', 'O', 'M', 'C', 4, 0, 0, 0};
    EXPECT_EQ(check.check(v3, 1 << 20), "");
    EXPECT_EQ(check.check(v4, 1 << 20), "but it starts with no low-mip cache record");
    EXPECT_EQ(check.check(std::vector<uint8_t>(8, 0), 1 << 20), "but it starts with no low-mip cache record");
    // These five bytes all agree with the accepted record, so the refusal is for the missing
    // three.
    EXPECT_EQ(check.check(std::vector<uint8_t>(v3.begin(), v3.begin() + 5), 5),
              "but it starts with no low-mip cache record");
}

} // namespace
