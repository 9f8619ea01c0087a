// The low-mip cache file on the machine's device, under the validation layer: record layout
// and uploads read back, names, versions, and files rejected as a whole or record by record.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Lumo/low_mip_cache.h"
#include "image_file_writers.h"
#include "readback.h"
#include "vulkan_test_support.h"

namespace {

using namespace varnel;
using lumo_test::LowMipRecord;

// Fills the buffer from a seeded generator, keeping the low 8 bits of each draw. The same seed
// gives the same bytes on every run, so a failed comparison can be repeated.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes)
        byte = uint8_t(random());
    return bytes;
}

// Builds a one-mip record whose rows are padded to the pitch. The padding is random too, so the
// data size is pitch x height, not width x 4 x height: a 2 x 2 record carries 512 bytes. The
// format and version keep the record's defaults unless a test changes them.
LowMipRecord rgbaRecord(const std::string& name, uint32_t width, uint32_t height, uint32_t seed) {
    LowMipRecord record;
    record.name = name;
    record.width = width;
    record.height = height;
    // Rounds the row up to a multiple of 256 bytes: width 3 gives 12, so 256; width 64 gives
    // exactly 256.
    const uint32_t pitch = (width * 4 + 255) / 256 * 256;
    record.mips.push_back(randomBytes(size_t(pitch) * height, seed));
    record.pitches.push_back(pitch);
    return record;
}

class LowMipCache : public test::ValidatedVulkanTest {
protected:
    void SetUp() override {
        ValidatedVulkanTest::SetUp();
        // A fatal failure in a called function only returns from that function, so it has to be
        // checked here before going on.
        if (HasFatalFailure()) return;
        createDevice();
        if (HasFatalFailure()) return;
        queue = device->createCommandQueue(RenderCommandListType_DIRECT);
        ASSERT_TRUE(queue);
    }
    void TearDown() override {
        // The map holds raw pointers, so the textures are deleted by hand, before the queue and
        // the base fixture go.
        for (auto& [name, entry] : cache)
            delete entry.texture;
        cache.clear();
        queue.reset();
        ValidatedVulkanTest::TearDown();
    }

    // Records the load into a command list and returns once the queue has run it, so a test can
    // read textures back at once. The cache and the memory count carry over from one call to the
    // next.
    bool load(const std::vector<uint8_t>& file) {
        bool result = false;
        // Declared outside the lambda so that the upload buffer outlives the wait: the GPU reads
        // from it while the recorded copies run.
        std::unique_ptr<RenderBuffer> upload;
        lumo_test::runAndWait(*device, *queue, [&](RenderCommandList& list) {
            result =
                Lumo::loadLowMipCache(device.get(), &list, file.data(), file.size(), upload, cache, memory);
        });
        return result;
    }

    std::unique_ptr<RenderCommandQueue> queue;
    Lumo::LowMipCacheMap cache;
    uint64_t memory = 0;
};

TEST_F(LowMipCache, RecordsAreAlignedAndUploaded) {
    std::vector<uint8_t> file;
    const LowMipRecord first = rgbaRecord("ui\\a.png\\x", 64, 64, 1); // 10-byte name
    ASSERT_EQ(first.name.size(), 10u);
    EXPECT_EQ(first.appendTo(file), std::vector<size_t>{512});
    // 512 bytes up to the data, then 64 rows of 256 bytes: 512 + 16384 = 16896.
    EXPECT_EQ(file.size(), 16896u); // the next record starts right after the data

    // A BC1 record with three mips, and an RGBA8 one of 3 x 2 (pitch 256).
    LowMipRecord bc1;
    bc1.name = "tex/b.dds";
    bc1.width = 16;
    bc1.height = 8;
    bc1.dxgiFormat = 71;
    // At 4 x 4 texels a block, 16 x 8 has two block rows and the mips of 8 x 4 and 4 x 2 have one
    // each, hence 512, 256 and 256 bytes.
    bc1.mips = {randomBytes(256 * 2, 2), randomBytes(256, 3), randomBytes(256, 4)};
    bc1.pitches = {256, 256, 256};
    bc1.appendTo(file);
    const LowMipRecord small = rgbaRecord("c.png", 3, 2, 5);
    small.appendTo(file);

    ASSERT_TRUE(load(file));
    ASSERT_EQ(cache.size(), 3u);
    // The backslashes of the stored name have become slashes in the key.
    ASSERT_EQ(cache.count("ui/a.png/x"), 1u);
    const Lumo::Texture& a = *cache.at("ui/a.png/x").texture;
    EXPECT_FALSE(cache.at("ui/a.png/x").barrierRecorded);
    EXPECT_EQ(a.format, 20u);
    EXPECT_EQ(a.mipmaps, 1u);
    EXPECT_EQ(a.memorySize, 16384u);
    // The count is of mip data with its row padding, without headers: 64 x 256, then 512 + 256 +
    // 256 for the BC1 record, then two rows of 256.
    EXPECT_EQ(memory, 16384u + 1024u + 2u * 256u);
    // A row of 64 texels fills the 256-byte pitch exactly, so there is no padding and the whole
    // mip can be compared.
    EXPECT_EQ(lumo_test::readTexture(*device, *queue, *a.texture, 64, 64), first.mips[0]);

    const Lumo::Texture& b = *cache.at("tex/b.dds").texture;
    EXPECT_EQ(b.format, 55u);
    EXPECT_EQ(b.mipmaps, 3u);
    // Mip 0: 4 blocks a row of the 32-block pitch are data; compare the rows' blocks.
    for (uint32_t mip = 0; mip < 3; mip++) {
        SCOPED_TRACE(mip);
        const uint32_t w = 16 >> mip, h = std::max(8u >> mip, 1u);
        const uint32_t rows = (h + 3) / 4;
        // The row length is given in texels: 32 blocks x 4 = 128.
        const std::vector<uint8_t> back =
            lumo_test::readTextureMip(*device, *queue, *b.texture, mip, w, h, 128, size_t(256) * rows);
        for (uint32_t row = 0; row < rows; row++) {
            // Bytes of real blocks in a row, 8 per block: 32, 16 and 8 for the three mips. The
            // rest of the 256 is padding and is not compared.
            const uint32_t rowBytes = (w + 3) / 4 * 8;
            EXPECT_TRUE(std::equal(back.begin() + row * 256, back.begin() + row * 256 + rowBytes,
                                   bc1.mips[mip].begin() + row * 256));
        }
    }
    const std::vector<uint8_t> c =
        lumo_test::readTextureMip(*device, *queue, *cache.at("c.png").texture->texture, 0, 3, 2, 64, 512);
    // Three texels are 12 bytes; the second row starts one pitch later, at 256.
    EXPECT_TRUE(std::equal(c.begin(), c.begin() + 12, small.mips[0].begin()));
    EXPECT_TRUE(std::equal(c.begin() + 256, c.begin() + 268, small.mips[0].begin() + 256));
}

TEST_F(LowMipCache, VersionsNamesAndRepeatedNames) {
    std::vector<uint8_t> file;
    for (uint32_t version = 0; version <= 3; version++) {
        LowMipRecord record = rgbaRecord("v" + std::to_string(version), 2, 2, version);
        record.version = version;
        record.appendTo(file);
    }
    // A repeated name in one file: the later record stays, the earlier is not counted.
    rgbaRecord("twice", 2, 2, 10).appendTo(file);
    const LowMipRecord later = rgbaRecord("twice", 4, 1, 11);
    later.appendTo(file);
    // A record whose format cannot be a texture here is skipped; the rest loads.
    LowMipRecord unusable = rgbaRecord("srgb", 2, 2, 12);
    unusable.dxgiFormat = 29;
    unusable.appendTo(file);
    rgbaRecord("last", 1, 1, 13).appendTo(file);
    ASSERT_TRUE(load(file));
    EXPECT_EQ(cache.size(), 6u);
    EXPECT_EQ(cache.count("srgb"), 0u);
    EXPECT_EQ(cache.at("twice").texture->width, 4u);
    // Four version records of 512 bytes, then 256 each for the later "twice" and for "last". The
    // earlier "twice" and the skipped record add nothing.
    EXPECT_EQ(memory, 4u * 512u + 256u + 256u);
    const std::vector<uint8_t> back =
        lumo_test::readTexture(*device, *queue, *cache.at("twice").texture->texture, 4, 1);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), later.mips[0].begin()));

    // A second file: names already there stay as they were (the first read wins).
    const Lumo::Texture* before = cache.at("last").texture;
    std::vector<uint8_t> second;
    rgbaRecord("last", 8, 8, 14).appendTo(second);
    rgbaRecord("new", 1, 1, 15).appendTo(second);
    ASSERT_TRUE(load(second));
    EXPECT_EQ(cache.at("last").texture, before);
    EXPECT_EQ(cache.size(), 7u);
    // Only "new" adds its 256 bytes; the 8 x 8 "last" of the second file is not counted.
    EXPECT_EQ(memory, 4u * 512u + 256u + 256u + 256u);

    // An empty file loads nothing and succeeds.
    EXPECT_TRUE(load({}));
}

TEST_F(LowMipCache, BadFilesAreRejectedWhole) {
    // Puts a good record before the spoiled one, so an empty cache afterwards proves that the good
    // one was dropped as well. The change is made before the record is written.
    auto withSecond = [](const std::function<void(LowMipRecord&)>& spoil) {
        std::vector<uint8_t> file;
        rgbaRecord("first", 2, 2, 1).appendTo(file);
        LowMipRecord second = rgbaRecord("second", 2, 2, 2);
        spoil(second);
        second.appendTo(file);
        return file;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    // The size cases miss by little: width 65 needs 260 bytes of a 256-byte pitch, and height 3
    // needs 768 bytes of a 512-byte mip.
    std::vector<Case> cases = {
        {"other magic", withSecond([](LowMipRecord& r) { r.magic = 0x434D4F4D; })},
        {"version 4", withSecond([](LowMipRecord& r) { r.version = 4; })},
        {"pitch shorter than a row", withSecond([](LowMipRecord& r) { r.width = 65; })},
        {"rows x pitch beyond the mip", withSecond([](LowMipRecord& r) { r.height = 3; })},
        {"pitch not whole texels", withSecond([](LowMipRecord& r) {
             r.pitches[0] = 258;
             // Two rows of 258 bytes, so the data size agrees with the pitch and only the pitch
             // itself is wrong.
             r.mips[0].resize(516);
         })},
    };
    std::vector<uint8_t> valid;
    rgbaRecord("first", 2, 2, 1).appendTo(valid);
    rgbaRecord("second", 2, 2, 2).appendTo(valid);
    // The second record starts at 512 + 512 = 1024. The cuts leave out the last data byte, or stop
    // 20, 40 or 2 bytes into that record.
    for (size_t cut :
         {valid.size() - 1, size_t(512 + 512 + 20), size_t(512 + 512 + 40), size_t(512 + 512 + 2)}) {
        cases.push_back({"cut short", std::vector<uint8_t>(valid.begin(), valid.begin() + cut)});
    }
    std::vector<uint8_t> hugeName = valid;
    // So near the 32-bit limit that adding an offset in 32 bits would wrap round to a small
    // number.
    lumo_test::putU32(hugeName, 1024 + 24, 0xFFFFFFF0u);
    cases.push_back({"name past the end", hugeName});
    std::vector<uint8_t> manyMips = valid;
    // Four bytes for each of this many mips come to 2^32, which is 0 in 32 bits.
    lumo_test::putU32(manyMips, 1024 + 20, 0x40000000u);
    cases.push_back({"mip tables past the end", manyMips});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memory = 0;
        EXPECT_FALSE(load(c.file));
        EXPECT_TRUE(cache.empty());
        EXPECT_EQ(memory, 0u);
    }
    // The unspoiled file loads, so the rejections above came from the changes made to it.
    ASSERT_TRUE(load(valid));
    EXPECT_EQ(cache.size(), 2u);
}

} // namespace
