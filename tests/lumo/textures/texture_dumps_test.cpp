// Texture capture: each hash queued once until forgotten, the raw-TMEM key and its clamping,
// uploads of known hashes, and the dump files of a synthetic CI4 texture with an RGBA16 palette
// (names and JSON texts against goldens; spans that are empty, negative or outside readable
// guest memory write nothing, also next to a guard page).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Lumo/texture_manager.h"
#include "test_dir.hpp"

namespace {

using Lumo::LoadOperation;
using Lumo::LoadTile;
using Lumo::TextureManager;

// One recorded call of queueGPUUploadTMEM. Of the byte pointer only its presence is kept, so no
// test reads memory through it after the call has returned.
struct Upload {
    uint64_t hash, frame;
    int32_t byteCount;
    bool hasBytes;
    uint32_t width, height, tlut;
    LoadTile tile;
    bool decode;
};

// Stands in for the GPU upload queue: calls are appended in order, so the vector's size tells how
// many uploads were queued and an index picks one of them.
struct RecordingSink : Lumo::TextureUploadSink {
    std::vector<Upload> uploads;
    void queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, int32_t byteCount,
                            uint32_t width, uint32_t height, uint32_t tlut, const LoadTile& loadTile,
                            bool decodeTMEM) override {
        // Aggregate initialisation follows the member order of Upload, so a field added or moved
        // there has to be added or moved here too.
        uploads.push_back(
            {hash, creationFrame, byteCount, bytes != nullptr, width, height, tlut, loadTile, decodeTMEM});
    }
};

// A 16 x 16 CI4 texture loaded as a tile from RDRAM 0x1000 into TMEM word 0, and its RGBA16
// palette loaded from 0x2000 into word 256.
struct Scene {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(0x4000);
    // The view below gets this limit by address, not by value, so it has to live as long as the
    // source is used. It equals the size of the rdram vector.
    std::atomic<uint64_t> readable{0x4000};
    std::unique_ptr<Lumo::RDP> rdp = std::make_unique<Lumo::RDP>(nullptr);
    LoadTile drawTile;
    Lumo::TextureCaptureSource source;

    Scene() {
        // Because 7 is odd, 256 consecutive bytes all differ, so a dump that starts a few bytes
        // off cannot match the expected span.
        for (size_t i = 0; i < rdram.size(); ++i)
            rdram[i] = uint8_t(i * 7 + 3);
        for (uint32_t i = 0; i < Lumo::RDP::TMEMSize; ++i)
            rdp->tmem[i] = uint8_t(i * 13);
        // Loads are indexed by the TMEM word they were loaded to. The draw tile keeps tmem 0, so
        // this is the load it is matched with.
        LoadOperation& texture = rdp->tmemLoads[0];
        texture.type = LoadOperation::Tile;
        texture.texture = Lumo::RDPImage{0x1000, 2, 0, 16};
        texture.tile.fmt = 2;
        texture.tile.siz = 0;
        // One 64-bit TMEM word per row: 16 texels of 4 bits are 8 bytes.
        texture.tile.line = 1;
        // Tile corners are in quarter texels and inclusive: 15 << 2 is 60, the last of 16 texels.
        texture.tile.lrs = 15 << 2;
        texture.tile.lrt = 15 << 2;
        // Word 256 is byte 2048, the start of the upper half of TMEM. The index and tile.tmem
        // below have to agree.
        LoadOperation& palette = rdp->tmemLoads[256];
        palette.type = LoadOperation::TLUT;
        palette.texture = Lumo::RDPImage{0x2000, 0, 2, 16};
        palette.tile.tmem = 256;
        // Only lrs is set. With lrt left at 0 the load is a single row of 16 palette entries.
        palette.tile.lrs = 15 << 2;
        drawTile.fmt = 2;
        drawTile.siz = 0;
        drawTile.line = 1;
        drawTile.lrs = drawTile.lrt = 15 << 2;
        // The source points into this Scene's own members, so it may not be used after the Scene
        // is gone.
        source.rdram = Lumo::GuestMemoryView(rdram.data(), &readable);
        source.rdp = rdp.get();
    }
};

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string
// rather than an error, so a missing dump shows up as a failed comparison.
std::string readText(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// A set makes the comparison independent of the directory's iteration order. The iterator throws
// if the folder does not exist.
std::set<std::string> filesIn(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

TEST(TextureDumps, EachHashIsQueuedOnceUntilForgottenAndDumpedOncePerRun) {
    Scene scene;
    TempDir dir;
    scene.source.dumpFolder = dir.path();
    RecordingSink sink;
    TextureManager manager;
    const uint64_t hash = manager.uploadTMEM(scene.source, scene.drawTile, sink, 5, 16, 16, 0x8000);
    EXPECT_EQ(hash, Lumo::hashTMEM(scene.rdp->tmem, scene.drawTile, 16, 16, 0x8000, 5));
    // The second call differs only in its frame: it still returns the hash, but queues nothing.
    EXPECT_EQ(manager.uploadTMEM(scene.source, scene.drawTile, sink, 6, 16, 16, 0x8000), hash);
    // An ASSERT, since the lines below index uploads[0], which would be out of bounds if nothing
    // had been queued.
    ASSERT_EQ(sink.uploads.size(), 1u);
    EXPECT_EQ(sink.uploads[0].frame, 5u);
    // All of TMEM is handed over, although the texture itself takes only 16 rows of 8 bytes, 128
    // in total.
    EXPECT_EQ(sink.uploads[0].byteCount, 4096);
    EXPECT_TRUE(sink.uploads[0].decode);
    EXPECT_EQ(sink.uploads[0].tlut, 0x8000u);
    EXPECT_EQ(filesIn(dir.path()).size(), 6u);

    // 0x999 was never uploaded: a list of evicted hashes may contain ones the manager does not
    // know.
    manager.forgetHashes({hash, 0x999});
    // The folder is emptied and made again so that a file found afterwards can only come from the
    // second upload. It has to exist again because filesIn throws on a missing folder.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    manager.uploadTMEM(scene.source, scene.drawTile, sink, 9, 16, 16, 0x8000);
    EXPECT_EQ(sink.uploads.size(), 2u) << "queued again after eviction";
    // Forgetting a hash clears it for queueing only; the record of what was dumped is separate and
    // stays.
    EXPECT_TRUE(filesIn(dir.path()).empty()) << "but not dumped again";

    // Known hashes: no bytes, never dumped.
    manager.uploadKnownHash(sink, 10, 32, 8, 0x77);
    // The repeat at frame 11 adds nothing: two uploads from before plus one for 0x77 make three.
    manager.uploadKnownHash(sink, 11, 32, 8, 0x77);
    ASSERT_EQ(sink.uploads.size(), 3u);
    EXPECT_FALSE(sink.uploads[2].hasBytes);
    EXPECT_EQ(sink.uploads[2].tlut, 0u);
    EXPECT_FALSE(sink.uploads[2].decode);
    EXPECT_FALSE(manager.dumped(0x77));
}

TEST(TextureDumps, RawTMEMKeysAndTheirClampAtTheEndOfTMEM) {
    Scene scene;
    TempDir dir;
    scene.source.dumpFolder = dir.path();
    RecordingSink sink;
    TextureManager manager;
    // Rebuilds the key independently: the covered bytes, then offset and count as two
    // little-endian 16-bit values. Offset 2048 with count 32 appends 00 08 20 00.
    auto expected = [&](uint16_t offset, uint16_t count) {
        std::vector<uint8_t> bytes(scene.rdp->tmem + offset, scene.rdp->tmem + offset + count);
        bytes.insert(bytes.end(),
                     {uint8_t(offset), uint8_t(offset >> 8), uint8_t(count), uint8_t(count >> 8)});
        return XXH3_64bits(bytes.data(), bytes.size());
    };
    // (offset, byteCount, the range the key covers)
    struct Row {
        uint16_t offset, count, keyCount;
    };
    // In the fourth row 4064 + 64 is 4128, 32 bytes past the end, so the count is clamped to 32
    // and the key equals that of the row before. The clamped count, not the requested one, goes
    // into the key. The last row covers no bytes, yet its offset still counts.
    for (const Row& r :
         {Row{0, 4096, 4096}, Row{2048, 32, 32}, Row{4064, 32, 32}, Row{4064, 64, 32}, Row{4090, 0, 0}}) {
        EXPECT_EQ(TextureManager::rawTMEMHash(scene.rdp->tmem, r.offset, r.count),
                  expected(r.offset, r.keyCount))
            << r.offset << " " << r.count;
    }
    // An offset beyond TMEM covers nothing: the key of no bytes, that offset and count 0.
    const uint8_t beyond[4] = {uint8_t(5000 & 0xFF), uint8_t(5000 >> 8), 0, 0};
    // 5000 is 0x1388, so the four hashed bytes are 88 13 00 00. The offset itself is not clamped,
    // only the count.
    EXPECT_EQ(TextureManager::rawTMEMHash(scene.rdp->tmem, 5000, 16), XXH3_64bits(beyond, 4));

    // A palette (0 x 0): queued once per new hash, all of TMEM undecoded, never dumped.
    const uint64_t palette =
        manager.uploadRawTMEM(scene.source, scene.drawTile, sink, 3, 2048, 32, 0, 0, 0x8000);
    manager.uploadRawTMEM(scene.source, scene.drawTile, sink, 4, 2048, 32, 0, 0, 0x8000);
    ASSERT_EQ(sink.uploads.size(), 1u);
    EXPECT_EQ(sink.uploads[0].hash, palette);
    EXPECT_EQ(sink.uploads[0].byteCount, 4096);
    // The call passed 0x8000, but an undecoded upload is queued with TLUT 0.
    EXPECT_EQ(sink.uploads[0].tlut, 0u);
    EXPECT_FALSE(sink.uploads[0].decode);
    // The draw tile passed in has lrs 60, so a 0 here shows that it was not forwarded.
    EXPECT_EQ(sink.uploads[0].tile.lrs, 0) << "an all-zero tile";
    EXPECT_TRUE(filesIn(dir.path()).empty());
    // Sizes above 4096 are not dumped either; a real size is.
    manager.uploadRawTMEM(scene.source, scene.drawTile, sink, 5, 0, 512, 5000, 4, 0);
    EXPECT_TRUE(filesIn(dir.path()).empty());
    // Same offset and count as the 5000 x 4 call before it. Only the size differs, so the size
    // decides whether a dump is written.
    const uint64_t sampled = manager.uploadRawTMEM(scene.source, scene.drawTile, sink, 5, 0, 512, 16, 16, 0);
    EXPECT_TRUE(filesIn(dir.path()).count(TextureManager::dumpBaseName(sampled) + ".tmem"));
}

TEST(TextureDumps, APaletteTextureWritesEveryFileWithTheGoldenTexts) {
    // The hash is padded with zeros to 16 hexadecimal digits, followed by a fixed suffix.
    EXPECT_EQ(TextureManager::dumpBaseName(0x1234), "0000000000001234.v5");
    Scene scene;
    TempDir dir;
    scene.source.dumpFolder = dir.path();
    RecordingSink sink;
    TextureManager manager;
    const uint64_t hash = manager.uploadTMEM(scene.source, scene.drawTile, sink, 1, 16, 16, 0x8000);
    const std::string base = TextureManager::dumpBaseName(hash);
    // Comparing the whole set also catches files that should not be there, not just missing ones.
    EXPECT_EQ(filesIn(dir.path()), (std::set<std::string>{base + ".tmem", base + ".rice.rdram",
                                                          base + ".rice.json", base + ".rice.palette.rdram",
                                                          base + ".rice.palette.json", base + ".tile.json"}));
    // The length is given explicitly because TMEM contains zero bytes, the first one included, at
    // which a plain C string would end.
    EXPECT_EQ(readText(dir.path() / (base + ".tmem")),
              std::string(reinterpret_cast<const char*>(scene.rdp->tmem), 4096));
    // Tile load: 8 bytes a row, rows 0 to 15 from 0x1000.
    EXPECT_EQ(readText(dir.path() / (base + ".rice.rdram")),
              std::string(reinterpret_cast<const char*>(scene.rdram.data() + 0x1000), 128));
    // Palette: 32 bytes a row x 0 rows + 16 texels x 8 + 8 from 0x2000 (the load's rows at the
    // image's row bytes, then its texels at 8 bytes each, plus one more 8-byte word).
    EXPECT_EQ(readText(dir.path() / (base + ".rice.palette.rdram")),
              std::string(reinterpret_cast<const char*>(scene.rdram.data() + 0x2000), 128));
    // Compared byte for byte, so key order, the four-space indent and the final newline are all
    // part of the format. Numbers are written raw: the address in decimal (0x1000 is 4096) and the
    // corners in quarter texels (60).
    EXPECT_EQ(readText(dir.path() / (base + ".rice.json")), R"({
    "texture": {
        "address": 4096,
        "fmt": 2,
        "siz": 0,
        "width": 16
    },
    "tile": {
        "cms": 0,
        "cmt": 0,
        "fmt": 2,
        "line": 1,
        "lrs": 60,
        "lrt": 60,
        "masks": 0,
        "maskt": 0,
        "palette": 0,
        "shifts": 0,
        "shiftt": 0,
        "siz": 0,
        "tmem": 0,
        "uls": 0,
        "ult": 0
    },
    "type": "Tile"
}
)");
    // The texture part describes the image in RDRAM and the tile part the load's own tile. That is
    // why siz is 2 in one and 0 in the other: Scene leaves the tile's siz unset.
    EXPECT_EQ(readText(dir.path() / (base + ".rice.palette.json")), R"({
    "texture": {
        "address": 8192,
        "fmt": 0,
        "siz": 2,
        "width": 16
    },
    "tile": {
        "cms": 0,
        "cmt": 0,
        "fmt": 0,
        "line": 0,
        "lrs": 60,
        "lrt": 0,
        "masks": 0,
        "maskt": 0,
        "palette": 0,
        "shifts": 0,
        "shiftt": 0,
        "siz": 0,
        "tmem": 256,
        "uls": 0,
        "ult": 0
    },
    "type": "TLUT"
}
)");
    // This file describes the draw, not the load: the draw tile, the size passed to uploadTMEM and
    // the TLUT mode as text, 0x8000 giving RGBA16.
    EXPECT_EQ(readText(dir.path() / (base + ".tile.json")), R"({
    "height": 16,
    "tile": {
        "cms": 0,
        "cmt": 0,
        "fmt": 2,
        "line": 1,
        "lrs": 60,
        "lrt": 60,
        "masks": 0,
        "maskt": 0,
        "palette": 0,
        "shifts": 0,
        "shiftt": 0,
        "siz": 0,
        "tmem": 0,
        "uls": 0,
        "ult": 0
    },
    "tlut": "RGBA16",
    "width": 16
}
)");
}

TEST(TextureDumps, TLUTTextsTypesAndSpansThatWriteNothing) {
    struct Row {
        const char* name;
        uint32_t tlut;
        int32_t type;      // of the load at the draw tile's address
        uint16_t height;   // of the drawn texture
        uint16_t lrt, ult; // of that load's tile
        uint32_t address;  // of its texture image
        bool rdram;        // ".rice.rdram" and ".rice.json" written
        const char* tlutText;
    };
    // Worked spans: at 0x3FC0 the 128 bytes would end at 0x4040, 64 past the readable 0x4000. With
    // lrt 4 and ult 36 the last row is 1 and the first 9, so the row count is negative. TLUT
    // 0x4000 has no name of its own and reads "None", but still counts as having a palette.
    const Row rows[] = {
        {"IA16 palette", 0xC000, LoadOperation::Tile, 16, 15 << 2, 0, 0x1000, true, "IA16"},
        {"another TLUT value", 0x4000, LoadOperation::Tile, 16, 15 << 2, 0, 0x1000, true, "None"},
        {"height 0 over a TLUT load", 0, LoadOperation::TLUT, 0, 0, 0, 0x1000, false, "None"},
        {"block load", 0, LoadOperation::Block, 16, 0, 0, 0x1000, true, "None"},
        {"lrt below ult", 0, LoadOperation::Tile, 16, 1 << 2, 9 << 2, 0x1000, false, "None"},
        {"past the readable memory", 0, LoadOperation::Tile, 16, 15 << 2, 0, 0x3FC0, false, "None"},
        {"an address far beyond", 0, LoadOperation::Tile, 16, 15 << 2, 0, 0xFFFFFF00u, false, "None"},
        {"an unknown load type", 0, 7, 16, 15 << 2, 0, 0x1000, true, "None"},
    };
    // Everything is made anew for each row. Several rows draw with the same tile, size and TLUT
    // and so get the same hash, which a shared manager would not dump a second time.
    for (const Row& r : rows) {
        Scene scene;
        TempDir dir;
        scene.source.dumpFolder = dir.path();
        LoadOperation& load = scene.rdp->tmemLoads[0];
        load.type = r.type;
        load.tile.lrt = r.lrt;
        load.tile.ult = r.ult;
        load.texture.address = r.address;
        RecordingSink sink;
        TextureManager manager;
        const uint64_t hash = manager.uploadTMEM(scene.source, scene.drawTile, sink, 1, 16, r.height, r.tlut);
        const std::string base = TextureManager::dumpBaseName(hash);
        const std::set<std::string> files = filesIn(dir.path());
        EXPECT_EQ(files.count(base + ".rice.rdram"), r.rdram ? 1u : 0u) << r.name;
        // The texture's JSON is written only together with its bytes.
        EXPECT_EQ(files.count(base + ".rice.json"), r.rdram ? 1u : 0u) << r.name;
        // The palette's JSON depends only on the TLUT value being nonzero, not on which mode it
        // names.
        EXPECT_EQ(files.count(base + ".rice.palette.json"), r.tlut != 0 ? 1u : 0u) << r.name;
        EXPECT_EQ(files.count(base + ".tmem"), 1u) << r.name;
        const std::string tile = readText(dir.path() / (base + ".tile.json"));
        EXPECT_NE(tile.find(std::string("\"tlut\": \"") + r.tlutText + "\""), std::string::npos) << r.name;
        // 7 matches none of the load types used in the table, and its text falls back to "Tile".
        if (r.type == 7 && r.rdram) {
            EXPECT_NE(readText(dir.path() / (base + ".rice.json")).find("\"type\": \"Tile\""),
                      std::string::npos);
        }
    }
}

TEST(TextureDumps, ASpanRunningIntoAGuardPageIsNotReadAndAMissingFolderWritesNothing) {
    // Protection applies to whole pages, so the real page size is asked for instead of assuming
    // 4096.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, page * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    // The second page becomes inaccessible: a read even one byte past the first ends the process
    // instead of returning stray data.
    ASSERT_EQ(mprotect(static_cast<uint8_t*>(memory) + page, page, PROT_NONE), 0);
    Scene scene;
    // The limit is exactly where the guard page begins, so everything the view reports as readable
    // really is.
    std::atomic<uint64_t> readable{page};
    scene.source.rdram = Lumo::GuestMemoryView(static_cast<uint8_t*>(memory), &readable);
    scene.rdp->tmemLoads[0].texture.address = uint32_t(page - 64); // 128 bytes: half past the end
    // Only 8 bytes are left before the guard page, fewer than the 128 the palette dump takes.
    scene.rdp->tmemLoads[256].texture.address = uint32_t(page - 8);
    TempDir dir;
    scene.source.dumpFolder = dir.path();
    RecordingSink sink;
    TextureManager manager;
    const uint64_t hash = manager.uploadTMEM(scene.source, scene.drawTile, sink, 1, 16, 16, 0x8000);
    const std::string base = TextureManager::dumpBaseName(hash);
    // Neither span is written, not even its readable part. The texture loses its JSON as well,
    // while the palette keeps its own.
    EXPECT_EQ(filesIn(dir.path()),
              (std::set<std::string>{base + ".tmem", base + ".rice.palette.json", base + ".tile.json"}));
    munmap(memory, page * 2);

    // A folder that does not exist: nothing written, no exception, the upload still queued.
    Scene other;
    // Two levels are missing, so creating just the last folder would not be enough either.
    other.source.dumpFolder = dir.path() / "missing" / "folder";
    RecordingSink otherSink;
    TextureManager otherManager;
    EXPECT_NO_THROW(otherManager.uploadTMEM(other.source, other.drawTile, otherSink, 1, 16, 16, 0));
    EXPECT_EQ(otherSink.uploads.size(), 1u);
    // Checks the upper level, which shows that no part of the path was created.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

} // namespace
