// Unpacking of the game image's segments, and images that must be refused.
#include <gtest/gtest.h>

#include <random>

#include "pellvane/glue.hpp"
#include "rom_builder.hpp"

namespace {

using pellvane::testing::build_rom;
using pellvane::testing::code_like;
using pellvane::testing::put_be16;
using pellvane::testing::put_be32;

// Checks that a 16 MiB game image is extended with its 19 unpacked segments, and that a wrong or
// damaged image gives an empty result. Most tests build a good image, patch its big-endian tables
// in place and unpack it again. The segment table at 0x68B8 has 12-byte entries of start, end and
// unpacked size, and separate order words choose which entry comes next. The last test feeds in
// seeded noise and limits only the size of the result.
std::vector<std::vector<uint8_t>> mixed_segments() {
    std::vector<std::vector<uint8_t>> segments;
    for (uint32_t s = 0; s < 19; s++)
        segments.push_back(code_like(0x1000 + 0x731 * s, s));
    return segments;
}

// Segments 1, 4, 7, 10, 13 and 16 are stored and the others packed. Later tests rely on entry 0
// being packed and entry 1 stored.
std::vector<bool> mixed_kinds() {
    std::vector<bool> packed;
    for (int s = 0; s < 19; s++)
        packed.push_back(s % 3 != 1);
    return packed;
}

TEST(Preprocess, UnpacksStoredAndPackedSegmentsInOrder) {
    auto rom = build_rom(mixed_segments(), mixed_kinds());
    const std::vector<uint8_t> out = pellvane::preprocess_rom(rom.image);
    ASSERT_EQ(out.size(), rom.expected.size());
    EXPECT_TRUE(out == rom.expected);
    EXPECT_GE(out.capacity(), pellvane::preprocessed_reserve);
}

TEST(Preprocess, FollowsTheOrderWords) {
    auto rom = build_rom(mixed_segments(), mixed_kinds());
    // Swap the first two segment numbers: segment 1 first, then segment 0.
    put_be32(rom.image, 0x77B8, 1);
    put_be32(rom.image, 0x77E8, 0);
    const auto segments = mixed_segments();
    // Copied after the swap, because the output begins with the image as given, patched order
    // words included.
    std::vector<uint8_t> expected = rom.image;
    expected.insert(expected.end(), segments[1].begin(), segments[1].end());
    expected.insert(expected.end(), segments[0].begin(), segments[0].end());
    for (size_t s = 2; s < 19; s++)
        expected.insert(expected.end(), segments[s].begin(), segments[s].end());
    EXPECT_TRUE(pellvane::preprocess_rom(rom.image) == expected);
}

TEST(Preprocess, OverlappingMatchRepeatsTheLastBytes) {
    // One literal 'A' then a pair of distance 1 and length 18: 19 'A's.
    auto segments = mixed_segments();
    auto rom = build_rom(segments, mixed_kinds());
    const size_t block = 0x100000;
    uint32_t start = 0;
    for (int i = 0; i < 4; i++)
        start = start << 8 | rom.image[0x68B8 + i];
    // The block below is written by hand at a fixed place, so stop here if the builder puts
    // segment 0 elsewhere.
    ASSERT_EQ(start, block);
    std::fill(rom.image.begin() + block, rom.image.begin() + block + 0x2000, 0);
    // The block header holds the unpacked size at +2, the offset of the pairs at +4 and that of
    // the literals at +6. Control bits start at +8.
    put_be16(rom.image, block + 2, 19);
    put_be16(rom.image, block + 4, 12);
    put_be16(rom.image, block + 6, 14);
    put_be32(rom.image, block + 8, 0x80000000u); // literal, then a pair
    // The bytes F0 00 split into a 4-bit length and a 12-bit distance. The copy must go forward
    // byte by byte, since 17 of its 18 source bytes are ones it has just written.
    rom.image[block + 12] = 0xF0;                // length 15 + 3, distance 0 + 1
    rom.image[block + 13] = 0x00;
    rom.image[block + 14] = 'A';
    put_be32(rom.image, 0x68B8 + 4, block + 0x2000);
    put_be32(rom.image, 0x68B8 + 8, 19);
    const auto out = pellvane::preprocess_rom(rom.image);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(std::string(out.begin() + 0x1000000, out.begin() + 0x1000000 + 19), std::string(19, 'A'));
}

TEST(Preprocess, RefusesImagesThatAreNotTheGame) {
    auto rom = build_rom(mixed_segments(), mixed_kinds());
    std::vector<uint8_t> short_image(rom.image.begin(), rom.image.end() - 1);
    EXPECT_TRUE(pellvane::preprocess_rom(short_image).empty());
    std::vector<uint8_t> long_image = rom.image;
    long_image.push_back(0);
    EXPECT_TRUE(pellvane::preprocess_rom(long_image).empty());
    // Changes only the last letter of the four-byte game code at 0x3B; the size is still right.
    rom.image[0x3B + 3] = 'F';
    EXPECT_TRUE(pellvane::preprocess_rom(rom.image).empty());
}

// Damaged tables: every case must give an empty result without reading outside the
// image (the sanitizer pass runs these too).
struct Damage {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything.
    void (*apply)(std::vector<uint8_t>& image);
};

uint32_t be32(const std::vector<uint8_t>& image, size_t offset) {
    return uint32_t(image[offset]) << 24 | uint32_t(image[offset + 1]) << 16 |
           uint32_t(image[offset + 2]) << 8 | image[offset + 3];
}

// Each entry breaks one rule of the tables or of a packed block. In the second, (0x1000000 -
// 0x68B8) / 12 leaves a remainder of 4, so only 4 of the entry's 12 bytes lie inside the image.
const Damage damages[] = {
    {"segment number past the image", [](auto& img) { put_be32(img, 0x77B8, 0xFFFFFFFFu); }},
    {"segment number whose entry ends past the image",
     [](auto& img) { put_be32(img, 0x77B8, uint32_t((0x1000000 - 0x68B8) / 12)); }},
    {"stored segment ending past the image", [](auto& img) { put_be32(img, 0x68B8 + 12 + 4, 0x1000001); }},
    {"stored segment with start after end", [](auto& img) { put_be32(img, 0x68B8 + 12, 0x0FFFFFF0); }},
    {"packed segment with start at end", [](auto& img) { put_be32(img, 0x68B8 + 4, be32(img, 0x68B8)); }},
    {"packed segment ending past the image", [](auto& img) { put_be32(img, 0x68B8 + 4, 0xFFFFFFFFu); }},
    {"packed segment whose last block header is past the image",
     [](auto& img) {
         // Only 4 bytes remain before the end of the image, too few for the 8-byte block header.
         put_be32(img, 0x68B8, 0xFFFFFC);
         put_be32(img, 0x68B8 + 4, 0x1000000);
     }},
    {"literal offset past the image",
     [](auto& img) {
         put_be32(img, 0x68B8, 0xFFE000);
         put_be32(img, 0x68B8 + 4, 0xFFE008);
         put_be16(img, 0xFFE000 + 2, 100);
         put_be16(img, 0xFFE000 + 4, 0x1000);
         // The first literal is the image's last byte, 0xFFE000 + 0x1FFF = 0xFFFFFF. The second
         // would be read from 0x1000000.
         put_be16(img, 0xFFE000 + 6, 0x1FFF);
         put_be32(img, 0xFFE008, 0xFFFFFFFFu);
     }},
    {"pair offset past the image",
     [](auto& img) {
         put_be32(img, 0x68B8, 0xFFE000);
         put_be32(img, 0x68B8 + 4, 0xFFE008);
         put_be16(img, 0xFFE000 + 2, 100);
         // The pair's first byte is the last of the image and its second lies outside, so both
         // bytes need the bounds check.
         put_be16(img, 0xFFE000 + 4, 0x1FFF);
         put_be16(img, 0xFFE000 + 6, 0x20);
         put_be32(img, 0xFFE008, 0);
     }},
    {"control word past the image",
     [](auto& img) {
         // The header just fits in the last 8 bytes, which puts the first control word at
         // 0x1000000.
         put_be32(img, 0x68B8, 0xFFFFF8);
         put_be32(img, 0x68B8 + 4, 0x1000000);
         put_be16(img, 0xFFFFF8 + 2, 5);
         put_be16(img, 0xFFFFF8 + 4, 4);
         put_be16(img, 0xFFFFF8 + 6, 6);
     }},
    {"stored block running past the image",
     [](auto& img) {
         put_be32(img, 0x68B8, 0xFFFF00);
         put_be32(img, 0x68B8 + 4, 0xFFFF08);
         put_be16(img, 0xFFFF00 + 2, 0x1000);
         // A zero here marks the block as stored. It claims 0x1000 bytes where only 0x100 are
         // left.
         put_be16(img, 0xFFFF00 + 4, 0);
     }},
    {"unpacked size that differs from the segment's",
     [](auto& img) { put_be32(img, 0x68B8 + 8, be32(img, 0x68B8 + 8) + 1); }},
    {"unpacked size past the reserve", [](auto& img) { put_be32(img, 0x68B8 + 8, 0x400000); }},
    {"stored segments adding up past the reserve",
     [](auto& img) {
         // Each entry is valid alone, 3 MiB from the start of the image. Only a check on the
         // running total can refuse all 19, which add up to 57 MiB.
         for (int s = 0; s < 19; s++) {
             put_be32(img, 0x68B8 + 12 * s, 0);
             put_be32(img, 0x68B8 + 12 * s + 4, 0x300000);
             put_be32(img, 0x68B8 + 12 * s + 8, 0);
         }
     }},
};

TEST(Preprocess, DamagedTablesGiveAnEmptyResult) {
    const auto base = build_rom(mixed_segments(), mixed_kinds());
    // Without this, a base image that was itself refused would make every case below pass.
    ASSERT_FALSE(pellvane::preprocess_rom(base.image).empty());
    for (const Damage& damage : damages) {
        std::vector<uint8_t> image = base.image;
        damage.apply(image);
        EXPECT_TRUE(pellvane::preprocess_rom(image).empty()) << damage.what;
    }
}

TEST(Preprocess, RandomImagesWithTheGameCodeNeverReadOutside) {
    std::mt19937 random(1234);
    std::vector<uint8_t> image(0x1000000);
    for (int round = 0; round < 4; round++) {
        for (size_t i = 0; i < 0x8000; i++)
            image[i] = uint8_t(random());
        // Plausible segment entries pointing at garbage near the end of the image.
        for (int s = 0; s < 64 && round >= 2; s++) {
            // Starts stay inside the image, but an end can reach 0x1007EFE, so some entries run
            // past it.
            const uint32_t start = 0xF00000 + (random() % 0xFFF00);
            put_be32(image, 0x68B8 + 12 * s, start);
            put_be32(image, 0x68B8 + 12 * s + 4, start + (random() % 0x8000));
            put_be32(image, 0x68B8 + 12 * s + 8, random() % 0x20000);
        }
        if (round >= 2) {
            // Below 64, so every order word names one of the entries just written.
            put_be32(image, 0x77B8, random() % 64);
            for (size_t k = 0; k < 9; k++) {
                put_be32(image, 0x77E8 + 0x30 * k, random() % 64);
                put_be32(image, 0x77E8 + 0x30 * k + 4, random() % 64);
            }
        }
        for (size_t i = 0xF00000; i < 0x1000000; i++)
            image[i] = uint8_t(random());
        // Written after the noise, which covers this offset; without the code the image would be
        // refused before its tables are read.
        std::memcpy(image.data() + 0x3B, "NQRE", 4);
        const auto out = pellvane::preprocess_rom(image);
        // Either outcome is accepted, since noise may happen to unpack.
        if (!out.empty()) {
            EXPECT_LE(out.size(), pellvane::preprocessed_reserve);
        }
    }
}

} // namespace
