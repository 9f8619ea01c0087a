// The TMEM hash. Each expected digest is the XXH3 of a byte string written out here from the
// hash's definition (texel ranges, palette pieces, descriptors) and hashed in one shot.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "Lumo/tmem_hash.h"
#include "guarded_buffer.h"

using namespace Lumo;

namespace {

std::atomic<uint64_t> allocations{0};

struct Load {
    uint8_t fmt = 0;
    uint8_t siz = 2;
    uint16_t line = 0;
    uint16_t tmem = 0;
    uint8_t palette = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t tlut = 0;

    LoadTile tile() const {
        LoadTile tile;
        tile.fmt = fmt;
        tile.siz = siz;
        tile.line = line;
        tile.tmem = tmem;
        tile.palette = palette;
        return tile;
    }
};

// A TMEM image of distinct-looking bytes.
struct TMEMImage {
    uint8_t bytes[4096];
    TMEMImage() {
        uint32_t state = 0x12345678;
        for (uint8_t& byte : bytes) {
            state = state * 1664525u + 1013904223u;
            byte = uint8_t(state >> 24);
        }
    }
};

// The byte string the hash is defined over.
class Golden {
public:
    explicit Golden(const uint8_t* tmem) : tmem_(tmem) {}
    Golden& range(uint32_t offset, uint32_t count) {
        bytes_.insert(bytes_.end(), tmem_ + offset, tmem_ + offset + count);
        return *this;
    }
    uint64_t digest(const Load& load) {
        const uint8_t descriptors[12] = {uint8_t(load.width),
                                         uint8_t(load.width >> 8),
                                         uint8_t(load.height),
                                         uint8_t(load.height >> 8),
                                         uint8_t(load.tlut),
                                         uint8_t(load.tlut >> 8),
                                         uint8_t(load.tlut >> 16),
                                         uint8_t(load.tlut >> 24),
                                         uint8_t(load.line),
                                         uint8_t(load.line >> 8),
                                         load.siz,
                                         load.fmt};
        std::vector<uint8_t> all = bytes_;
        all.insert(all.end(), descriptors, descriptors + 12);
        return XXH3_64bits(all.data(), all.size());
    }

private:
    const uint8_t* tmem_;
    std::vector<uint8_t> bytes_;
};

uint64_t hash(const uint8_t* tmem, const Load& load, uint32_t version) {
    return hashTMEM(tmem, load.tile(), load.width, load.height, load.tlut, version);
}

} // namespace

// The counting replacement pairs malloc with free; GCC cannot see that through inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    allocations++;
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}

TEST(TMEMHash, ContiguousTexelsAndDescriptors) {
    TMEMImage image;
    const uint8_t* t = image.bytes;
    // RGBA16, 16 x 4, rows of 32 bytes without gaps.
    Load rgba16{0, 2, 4, 8, 0, 16, 4, 0};
    for (uint32_t version = 0; version <= 7; version++) {
        SCOPED_TRACE(version);
        EXPECT_EQ(hash(t, rgba16, version), Golden(t).range(64, 128).digest(rgba16));
    }
    // 4-bit texels: 16 wide is 8 bytes a row; 0 or 1 wide is one byte.
    Load i4{4, 0, 1, 0, 0, 16, 2, 0};
    EXPECT_EQ(hash(t, i4, 5), Golden(t).range(0, 16).digest(i4));
    for (uint16_t width : {0, 1}) {
        Load narrow{4, 0, 0, 2, 0, width, 1, 0};
        EXPECT_EQ(hash(t, narrow, 5), Golden(t).range(16, 1).digest(narrow)) << width;
    }
}

// More rows than TMEM holds (a tall tile wraps around): a byte string longer than the hash's
// own buffer, hashed in pieces and in one shot alike.
TEST(TMEMHash, StreamsLongerThanOneTMEMImage) {
    TMEMImage image;
    const uint8_t* t = image.bytes;
    // RGBA16, 16 wide (32 bytes a row), rows 64 bytes apart, 600 rows from 0: 19,200 bytes.
    Load tall{0, 2, 8, 0, 0, 16, 600, 0};
    Golden golden(t);
    for (uint32_t row = 0; row < 600; row++)
        golden.range((row * 64) & 4095, 32);
    EXPECT_EQ(hash(t, tall, 3), golden.digest(tall));
    // A height just under and just over the buffer's worth of rows.
    for (uint16_t height : {255, 256, 257}) {
        Load rows{0, 2, 8, 0, 0, 16, height, 0};
        Golden g(t);
        for (uint32_t row = 0; row < height; row++)
            g.range((row * 64) & 4095, 32);
        EXPECT_EQ(hash(t, rows, 3), g.digest(rows)) << height;
    }
}

TEST(TMEMHash, OddRowsTakeTheSwappedHalfOfTheirLastGroup) {
    TMEMImage image;
    const uint8_t* t = image.bytes;
    // 8-bit texels, 12 per row, rows 16 bytes apart; row 1 starts at 16.
    Load twelve{4, 1, 2, 0, 0, 12, 2, 0};
    EXPECT_EQ(hash(t, twelve, 4), Golden(t).range(0, 12).range(16, 8).range(28, 4).digest(twelve));
    EXPECT_EQ(hash(t, twelve, 5), hash(t, twelve, 4));
    EXPECT_EQ(hash(t, twelve, 3), Golden(t).range(0, 12).range(16, 12).digest(twelve));
    // Six per row, rows 8 bytes apart.
    Load six{4, 1, 1, 0, 0, 6, 3, 0};
    EXPECT_EQ(hash(t, six, 4), Golden(t).range(0, 6).range(8, 2).range(12, 4).range(16, 6).digest(six));
    EXPECT_EQ(hash(t, six, 3), Golden(t).range(0, 6).range(8, 6).range(16, 6).digest(six));
    // Three per row: the bytes at 4 to 6 of the odd row's group.
    Load three{4, 1, 1, 0, 0, 3, 2, 0};
    EXPECT_EQ(hash(t, three, 4), Golden(t).range(0, 3).range(12, 3).digest(three));
    // Version 1 hashes one block from the first row to the end of the last, gaps included.
    EXPECT_EQ(hash(t, twelve, 1), Golden(t).range(0, 16 + 12).digest(twelve));
}

TEST(TMEMHash, PalettePiecesOfVersionFive) {
    TMEMImage image;
    uint8_t* t = image.bytes;
    // CI4 whose texels use all 16 entries: the 128 palette bytes (palette 3 at 2048 + 384).
    Load ci4{2, 0, 1, 0, 3, 16, 2, 0x8000};
    for (int i = 0; i < 16; i++)
        t[i] = uint8_t(((2 * i) & 15) << 4 | ((2 * i + 1) & 15));
    EXPECT_EQ(hash(t, ci4, 5), Golden(t).range(0, 16).range(2432, 128).digest(ci4));
    // Entries 0 and 3 only: their 8 bytes each, in that order.
    for (int i = 0; i < 16; i++)
        t[i] = (i & 1) ? 0x30 : 0x03;
    t[5] = 0x00;
    EXPECT_EQ(hash(t, ci4, 5), Golden(t).range(0, 16).range(2432, 8).range(2432 + 24, 8).digest(ci4));
    // Version 4: the whole 4-bit palette whatever the texels use.
    EXPECT_EQ(hash(t, ci4, 4), Golden(t).range(0, 16).range(2432, 128).digest(ci4));

    // CI8 using all 256 entries: four 512-byte pieces, the same bytes as version 4's one piece.
    Load ci8{2, 1, 32, 0, 9, 256, 1, 0x8000};
    for (int i = 0; i < 256; i++)
        t[i] = uint8_t(255 - i);
    const uint64_t all = Golden(t).range(0, 256).range(2048, 2048).digest(ci8);
    EXPECT_EQ(hash(t, ci8, 5), all);
    EXPECT_EQ(hash(t, ci8, 4), all);
    // Only entry 5: the 8 bytes at 2048 + 40 (the palette number is ignored by 8-bit texels).
    for (int i = 0; i < 256; i++)
        t[i] = 5;
    EXPECT_EQ(hash(t, ci8, 5), Golden(t).range(0, 256).range(2088, 8).digest(ci8));
    // Entries 1 and 64..127 (a full word) and 200: piece by piece in ascending order.
    for (int i = 0; i < 256; i++)
        t[i] = uint8_t(64 + (i & 63));
    t[0] = 200;
    t[1] = 1;
    EXPECT_EQ(hash(t, ci8, 5), Golden(t)
                                   .range(0, 256)
                                   .range(2048 + 8, 8)
                                   .range(2048 + 512, 512)
                                   .range(2048 + 200 * 8, 8)
                                   .digest(ci8));
}

TEST(TMEMHash, RegionOfPaletteTexturesAndWrap) {
    TMEMImage image;
    const uint8_t* t = image.bytes;
    // A palette texture at word 300 (byte 2400): the whole TMEM with version 2, the lower
    // half (2400 AND 0x7FF = 352) from version 3 on.
    Load ci8{2, 1, 8, 300, 0, 64, 2, 0x8000};
    EXPECT_EQ(hash(t, ci8, 2), Golden(t).range(2400, 128).range(2048, 2048).digest(ci8));
    EXPECT_EQ(hash(t, ci8, 3), Golden(t).range(352, 128).range(2048, 2048).digest(ci8));

    // A block running past the region's end wraps to 0 and stops at its own start.
    Load rgba16{0, 2, 4, 500, 0, 16, 10, 0};
    EXPECT_EQ(hash(t, rgba16, 5), Golden(t).range(4000, 96).range(0, 224).digest(rgba16));
    Load huge{0, 2, 4, 100, 0, 16, 400, 0}; // 12800 bytes from 800: 3296, then 800 wrapped
    EXPECT_EQ(hash(t, huge, 5), Golden(t).range(800, 3296).range(0, 800).digest(huge));
    // Row by row, each row wraps on its own; an odd row's partial group after the wrap
    // comes from its swapped position.
    Load rows{4, 1, 8, 500, 0, 44, 2, 0};
    EXPECT_EQ(hash(t, rows, 5),
              Golden(t).range(4000, 44).range(4064, 32).range(0, 8).range(12, 4).digest(rows));

    // The length of the contiguous case is computed in 32 bits: height 0 gives
    // 2^32 - (stride - rowBytes) bytes, which must wrap and hash at most the region.
    Load zero{0, 2, 4, 0, 0, 4, 0, 0};
    EXPECT_EQ(hash(t, zero, 1), Golden(t).range(0, 4096).digest(zero));
    Load zeroAt800{0, 2, 4, 100, 0, 4, 0, 0};
    EXPECT_EQ(hash(t, zeroAt800, 1), Golden(t).range(800, 3296).range(0, 800).digest(zeroAt800));
    // With version 2 and gaps, height 0 hashes no texels.
    EXPECT_EQ(hash(t, zero, 2), Golden(t).digest(zero));
    Load zeroPalette{2, 1, 4, 0, 0, 4, 0, 0xC000};
    EXPECT_EQ(hash(t, zeroPalette, 5), Golden(t).digest(zeroPalette));
    EXPECT_EQ(hash(t, zeroPalette, 4), Golden(t).range(2048, 2048).digest(zeroPalette));
}

TEST(TMEMHash, Rgba32HashesBothHalvesAndTheModeIsHashed) {
    TMEMImage image;
    const uint8_t* t = image.bytes;
    // 4 texels of 32 bits: 8 bytes a row in each half, rows 16 bytes apart, start 2048 + 64
    // masked to the lower half.
    Load rgba32{0, 3, 2, 264, 0, 4, 3, 0};
    EXPECT_EQ(hash(t, rgba32, 5), Golden(t)
                                      .range(64, 8)
                                      .range(80, 8)
                                      .range(96, 8)
                                      .range(2048 + 64, 8)
                                      .range(2048 + 80, 8)
                                      .range(2048 + 96, 8)
                                      .digest(rgba32));
    // Without gaps: one block per half, every version (the region is always 2048).
    Load packed{0, 3, 1, 0, 0, 4, 3, 0};
    EXPECT_EQ(hash(t, packed, 1), Golden(t).range(0, 24).range(2048, 24).digest(packed));

    Load rgbaPalette{2, 2, 4, 0, 0, 16, 2, 0x8000};
    Load iaPalette = rgbaPalette;
    iaPalette.tlut = 0xC000;
    EXPECT_NE(hash(t, rgbaPalette, 5), hash(t, iaPalette, 5));
    EXPECT_NE(hash(t, rgbaPalette, 3), hash(t, iaPalette, 3));
}

TEST(TMEMHash, AllocatesNothing) {
    TMEMImage image;
    Load ci8{2, 1, 32, 0, 0, 256, 16, 0x8000};
    const uint64_t before = allocations.load();
    uint64_t sum = 0;
    for (uint32_t version = 1; version <= 5; version++)
        sum += hash(image.bytes, ci8, version);
    EXPECT_EQ(allocations.load(), before);
    EXPECT_NE(sum, 0u);
}

// Random descriptors over a TMEM image with inaccessible pages on both sides: a read
// outside the 4096 bytes faults.
TEST(TMEMHash, RandomLoadsStayInsideTMEM) {
    GuardedBuffer tmem(4096);
    TMEMImage image;
    tmem.fill(image.bytes, 4096);
    std::mt19937 random(42);
    auto next = [&](uint32_t bound) { return static_cast<uint32_t>(random() % bound); };
    for (int i = 0; i < 4000; i++) {
        LoadTile tile;
        tile.fmt = uint8_t(next(8));
        tile.siz = uint8_t(next(5) == 4 ? random() : next(4));
        tile.line = uint16_t(next(4) == 0 ? random() : next(64));
        tile.tmem = uint16_t(next(4) == 0 ? random() : next(512));
        tile.palette = uint8_t(random());
        const uint16_t width = uint16_t(next(4) == 0 ? random() : next(300));
        const uint16_t height = uint16_t(next(50) == 0 ? 0xFFFF : next(4) == 0 ? 0 : next(200));
        const uint32_t tlutModes[] = {0, 0x8000, 0xC000, 0x4000, uint32_t(random())};
        const uint32_t tlut = tlutModes[next(5)];
        const uint32_t version = next(8);
        hashTMEM(tmem.data(), tile, width, height, tlut, version);
    }
    SUCCEED();
}

// Digests written out as numbers: a texture pack names its replacements by them, so no change
// to how the hash is computed may alter a single one. The image is TMEMImage with the texel
// half ANDed with a mask and taken modulo a count (fewer distinct palette entries); one column
// per version 1 to 5.
TEST(TMEMHash, PackDigestsStayFixed) {
    struct Case {
        const char* name;
        Load load;
        uint8_t texelMask;
        uint64_t digests[5];
        uint32_t texelModulo = 256;
    };
    const Case cases[] = {
        {"rgba16 64x32, no gaps",
         {0, 2, 16, 0, 0, 64, 32, 0},
         0xFF,
         {0xf9d35310f7965fb4ull, 0xf9d35310f7965fb4ull, 0xf9d35310f7965fb4ull, 0xf9d35310f7965fb4ull,
          0xf9d35310f7965fb4ull}},
        {"ci4 32x32, palette 3, every entry",
         {2, 0, 2, 0, 3, 32, 32, 0x8000},
         0xFF,
         {0x9bbfdb1051f480b3ull, 0x9bbfdb1051f480b3ull, 0x9bbfdb1051f480b3ull, 0x9bbfdb1051f480b3ull,
          0x9bbfdb1051f480b3ull}},
        {"ci4 32x32, palette 5, entries 0 2 8 10",
         {2, 0, 2, 16, 5, 32, 32, 0x8000},
         0x0A,
         {0xd28119eab7120b7aull, 0xd28119eab7120b7aull, 0xd28119eab7120b7aull, 0xd28119eab7120b7aull,
          0x1e241783f2467fe7ull}},
        {"ci8 64x32, every entry",
         {2, 1, 8, 0, 0, 64, 32, 0x8000},
         0xFF,
         {0x43502c21325ab3fbull, 0x43502c21325ab3fbull, 0x43502c21325ab3fbull, 0x43502c21325ab3fbull,
          0x43502c21325ab3fbull}},
        {"ci8 64x32, 16 scattered entries",
         {2, 1, 8, 0, 0, 64, 32, 0xC000},
         0x93,
         {0x20d555122b963d32ull, 0x20d555122b963d32ull, 0x20d555122b963d32ull, 0x20d555122b963d32ull,
          0xffe3cfa3376a26d0ull}},
        {"ci8 30x20, gaps, 64 entries",
         {2, 1, 5, 40, 0, 30, 20, 0x8000},
         0x3F,
         {0xf9a389cc35f97271ull, 0xd67fded173a642fdull, 0xd67fded173a642fdull, 0x1a2ffc628530d5d7ull,
          0x8308ef5e12dce57full}},
        {"ci8 64x32, the 128 even entries",
         {2, 1, 8, 0, 0, 64, 32, 0x8000},
         0xFE,
         {0xd020aa493425dbb1ull, 0xd020aa493425dbb1ull, 0xd020aa493425dbb1ull, 0xd020aa493425dbb1ull,
          0x84091193379e57ccull}},
        {"ci4 24x10, gaps, palette 15",
         {2, 0, 2, 250, 15, 24, 10, 0x8000},
         0x77,
         {0x2386f2bf8a187cc6ull, 0xfeb5a665d42395d5ull, 0xc132da235ddd458ull, 0xa819069e2900f163ull,
          0x6a9622cbd69f3e84ull}},
        {"ci8 64x32, all but 6 entries",
         {2, 1, 8, 0, 0, 64, 32, 0x8000},
         0xFF,
         {0x2e56800aabead43full, 0x2e56800aabead43full, 0x2e56800aabead43full, 0x2e56800aabead43full,
          0xce6c37fa2107b298ull},
         250},
        {"ci8 100x24, gaps, all but 5 entries",
         {2, 1, 13, 0, 0, 100, 24, 0x8000},
         0xFF,
         {0x1235418dabb8b844ull, 0x7be3014fbbfa9805ull, 0x64dade4800c505c5ull, 0x1cd997edbc1a4d18ull,
          0xc4b15c81dcd00ad2ull},
         251},
        {"ci8 60x40, gaps, all but 3 entries",
         {2, 1, 8, 0, 0, 60, 40, 0x8000},
         0xFF,
         {0xa61899b0f9fd67aeull, 0x4d39b3eda0297b6bull, 0x302e85331ca6e3dcull, 0x93f46cc50d926b8cull,
          0x3943fe0efc1b75baull},
         253},
        {"rgba32 32x32",
         {0, 3, 8, 0, 0, 32, 32, 0},
         0xFF,
         {0x2d581972c51876c7ull, 0x2d581972c51876c7ull, 0x2d581972c51876c7ull, 0x2d581972c51876c7ull,
          0x2d581972c51876c7ull}},
        {"rgba32 12x8, gaps",
         {0, 3, 4, 10, 0, 12, 8, 0},
         0xFF,
         {0x295bf73fc6037d16ull, 0x6a892de497c560e0ull, 0x6a892de497c560e0ull, 0x6a892de497c560e0ull,
          0x6a892de497c560e0ull}},
        {"rgba16 20x32, gaps",
         {0, 2, 6, 0, 0, 20, 32, 0},
         0xFF,
         {0x993af664ca32f25bull, 0x7911db61cb8dab86ull, 0x7911db61cb8dab86ull, 0x7911db61cb8dab86ull,
          0x7911db61cb8dab86ull}},
        {"i8 13x40, gaps, partial groups",
         {4, 1, 3, 7, 0, 13, 40, 0},
         0xFF,
         {0x8eb9c65764d7d103ull, 0xa9c0818018d1188dull, 0xa9c0818018d1188dull, 0xc0ed1f388bb82869ull,
          0xc0ed1f388bb82869ull}},
        {"rgba16 16x90, gaps, wraps",
         {0, 2, 8, 400, 0, 16, 90, 0},
         0xFF,
         {0x661f58724a4819c4ull, 0x7bb88e4b402265bull, 0x7bb88e4b402265bull, 0x7bb88e4b402265bull,
          0x7bb88e4b402265bull}},
    };
    for (const Case& c : cases) {
        TMEMImage image;
        for (uint32_t i = 0; i < 2048; i++)
            image.bytes[i] = uint8_t((image.bytes[i] & c.texelMask) % c.texelModulo);
        for (uint32_t version = 1; version <= 5; version++) {
            SCOPED_TRACE(testing::Message() << c.name << ", version " << version);
            EXPECT_EQ(hash(image.bytes, c.load, version), c.digests[version - 1])
                << std::hex << "0x" << hash(image.bytes, c.load, version);
        }
    }
}
