// Loading replacement packs through the cache: pack order and kinds (folder, zip archives with
// stored, deflate and zstd entries), hash versions, the single-directory flag, the failures and
// their messages, whole-background keys, and loads, reorders and clears racing uploads, stream
// results and readers.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "Lumo/tmem_hash.h"
#include "image_file_writers.h"
#include "tavrin/zip/test_writer.hpp"
#include "test_dir.hpp"
#include "texture_cache_fixture.h"

namespace {

using Lumo::ReplacementDirectory;
namespace zipt = tavrin::zip::testing;

using Files = std::map<std::string, std::vector<uint8_t>>;

std::vector<uint8_t> text(const std::string& value) {
    return std::vector<uint8_t>(value.begin(), value.end());
}

// Pastes the JSON together without escaping, so a path with a quote or backslash would break the
// file. The default hash version, 5, is also the one by which the hash version test computes a
// texture's own key.
std::string database(const std::vector<std::pair<uint64_t, std::string>>& entries, uint32_t hashVersion = 5,
                     const char* operation = "stall") {
    std::string json = "{\"configuration\": {\"hashVersion\": " + std::to_string(hashVersion) +
                       ", \"configurationVersion\": 3}, \"textures\": [";
    for (size_t i = 0; i < entries.size(); i++) {
        json += (i > 0 ? ", " : "") + std::string("{\"path\": \"") + entries[i].second +
                "\", \"hashes\": {\"lumo\": \"" + Lumo::ReplacementDatabase::hashToString(entries[i].first) +
                "\"}, \"operation\": \"" + operation + "\"}";
    }
    return json + "]}";
}

void writeFolder(const std::filesystem::path& folder, const Files& files) {
    for (const auto& [name, bytes] : files) {
        const std::filesystem::path path = folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
}

// Uses one compression method for all entries: 0 stores, 8 is deflate and 93 is zstd. Entries
// follow the order of the map, so "img/s.png" comes before "lumo.json".
void writeZip(const std::filesystem::path& path, const Files& files, uint16_t method) {
    std::vector<zipt::WriterEntry> entries;
    for (const auto& [name, bytes] : files) {
        zipt::WriterEntry entry;
        entry.name = name;
        entry.data = bytes;
        entry.method = method;
        entries.push_back(entry);
    }
    const std::vector<uint8_t> zip = zipt::write_zip(entries);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(zip.data()), std::streamsize(zip.size()));
}

// Builds a low-mip cache file with a single record: one square mip whose bytes all hold the value.
// Giving two packs the same name with different sizes lets a test see whose record survived.
std::vector<uint8_t> lowMipFile(const std::string& name, uint32_t size, uint8_t value) {
    lumo_test::LowMipRecord record;
    record.name = name;
    record.width = size;
    record.height = size;
    // Rows are padded to a multiple of 256 bytes. For size 4 a row has 16 bytes, (16 + 255) / 256
    // is 1, and the pitch is 256; the mip then takes 256 * 4 = 1024 bytes.
    const uint32_t pitch = (size * 4 + 255) / 256 * 256;
    record.mips.push_back(std::vector<uint8_t>(size_t(pitch) * size, value));
    record.pitches.push_back(pitch);
    std::vector<uint8_t> file;
    record.appendTo(file);
    return file;
}

constexpr uint64_t Shared = 0x0000000000000AB1;

// Gives each test a cache started with two stream threads and its own temporary folder. The tests
// write packs into the folder, load them and mostly tell by the width of a replacement which pack
// it came from.
class PackLoad : public TextureCacheTest {
protected:
    void SetUp() override {
        TextureCacheTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so this check keeps
        // the rig from being started after it.
        if (HasFatalFailure()) return;
        rig->start(2);
    }

    // Queues a texture without bytes under a key (as a known-hash upload).
    void upload(uint64_t hash) {
        rig->queue(hash, {}, 8, 8, Lumo::LoadTile{}, false);
        cache().waitForGPUUploads();
    }
    // The width of the key's replacement once the cache is quiet (0: none).
    uint32_t replacedWidth(uint64_t hash) {
        rig->waitForQuiet();
        Lumo::Texture* replacement = rig->replacementOf(hash);
        return replacement != nullptr ? replacement->width : 0;
    }

    TempDir dir;
};

// Each round loads the same two packs in both orders: {a, other} must give 16 and {other, a} must
// give 8. Trying both shows that the place in the list decides, not the kind of pack or the image
// size.
TEST_F(PackLoad, TheLastPackInTheListWins) {
    // "a" replaces the shared hash with an 8x8 image, "b" with 16x16; "b" is each kind of pack.
    writeFolder(dir / "a", {{"lumo.json", text(database({{Shared, "s.png"}}))},
                            {"s.png", lumo_test::solidPng(8, 8, 0xFF0000FF)}});
    const Files b = {{"lumo.json", text(database({{Shared, "img/s.png"}}))},
                     {"img/s.png", lumo_test::solidPng(16, 16, 0x0000FFFF)}};
    writeFolder(dir / "b", b);
    writeZip(dir / "stored.lmz", b, 0);
    writeZip(dir / "deflate.lmz", b, 8);
    writeZip(dir / "zstd.lmz", b, 93);
    upload(Shared); // cached before any pack: every load looks it up again
    for (const char* kind : {"b", "stored.lmz", "deflate.lmz", "zstd.lmz"}) {
        SCOPED_TRACE(kind);
        const ReplacementDirectory a{dir / "a", ""}, other{dir / kind, ""};
        ASSERT_TRUE(cache().loadReplacementDirectories({a, other}));
        EXPECT_TRUE(cache().hasReplacement(Shared));
        EXPECT_EQ(replacedWidth(Shared), 16u);
        ASSERT_TRUE(cache().loadReplacementDirectories({other, a}));
        EXPECT_EQ(replacedWidth(Shared), 8u);
        cache().clearReplacementDirectories();
        EXPECT_EQ(rig->replacementOf(Shared), nullptr);
        EXPECT_FALSE(cache().hasReplacement(Shared));
    }
}

// One texture has two keys, its hash by version 5 and by version 4. The version 4 pack names the
// second and must be found through it; the version 6 pack names the first and must be ignored,
// though its low-mip cache still counts.
TEST_F(PackLoad, HashVersionsAndLowMipPrecedence) {
    const std::vector<uint8_t> tmem = lumo_test::soakTMEM(21);
    Lumo::LoadTile tile = lumo_test::soakTile();
    tile.fmt = 2; // 8-bit palette indices: the versions hash differently
    const uint64_t own = Lumo::hashTMEM(tmem.data(), tile, 8, 8, 0x8000, 5);
    const uint64_t v4 = Lumo::hashTMEM(tmem.data(), tile, 8, 8, 0x8000, 4);
    ASSERT_NE(own, v4);
    writeFolder(dir / "v4", {{"lumo.json", text(database({{v4, "old.png"}}, 4))},
                             {"old.png", lumo_test::solidPng(8, 8, 0xFF0000FF)},
                             {"lumo-low-mip-cache.bin", lowMipFile("shared.png", 4, 0x11)}});
    writeFolder(dir / "v6", {{"lumo.json", text(database({{own, "new.png"}}, 6))},
                             {"new.png", lumo_test::solidPng(16, 16, 0x00FF00FF)},
                             {"lumo-low-mip-cache.bin", lowMipFile("shared.png", 8, 0x22)}});
    testing::internal::CaptureStderr();
    ASSERT_TRUE(cache().loadReplacementDirectories({{dir / "v4", ""}, {dir / "v6", ""}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a too new database is ignored silently";
    EXPECT_TRUE(cache().hasReplacement(v4));
    EXPECT_FALSE(cache().hasReplacement(own)) << "no hash of another version is computed";
    {
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        const Lumo::ReplacementMap& packs = cache().textureMap.replacementMap;
        // The version list names just those in use, while the list per pack keeps a slot for each
        // pack in order, with 0 for the pack whose database was ignored.
        EXPECT_EQ(packs.hashVersions, std::vector<uint32_t>{4});
        EXPECT_EQ(packs.packHashVersions, (std::vector<uint32_t>{4, 0}));
        // The version-6 pack's low-mip cache loaded, and as the later pack it provides the path.
        ASSERT_EQ(packs.lowMipCache.count("shared.png"), 1u);
        EXPECT_EQ(packs.lowMipCache.at("shared.png").texture->width, 8u);
        EXPECT_GT(packs.usedBytes, 0u);
    }
    // The decoded texture is found through its version-4 hash.
    cache().queueGPUUploadTMEM(own, 1, tmem.data(), int32_t(tmem.size()), 8, 8, 0x8000, tile, true);
    cache().waitForGPUUploads();
    {
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        std::vector<Lumo::ReplacementResolvedPath> out;
        cache().lookupReplacement(own, 8, 8, 0x8000, tile, tmem, true, out, 0);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].relativePath, "old.png");
        EXPECT_EQ(out[0].hash, own) << "the copy names the cached texture";
    }
    ASSERT_NE(rig->replacementOf(own), nullptr);
    EXPECT_EQ(rig->replacementOf(own)->width, 8u);
}

// A list counts as editable when it holds exactly one folder; one zip, two folders and no pack at
// all do not.
TEST_F(PackLoad, SingleDirectoryFlagAndEmptyList) {
    const Files pack = {{"lumo.json", text(database({{Shared, "s.png"}}))},
                        {"s.png", lumo_test::solidPng(4, 4, 0xFFFFFFFF)}};
    writeFolder(dir / "f1", pack);
    writeFolder(dir / "f2", pack);
    writeZip(dir / "z.lmz", pack, 8);
    struct Case {
        const char* name;
        std::vector<ReplacementDirectory> list;
        bool editable;
    };
    const Case cases[] = {
        {"one folder", {{dir / "f1", ""}}, true},
        {"one zip", {{dir / "z.lmz", ""}}, false},
        {"two folders", {{dir / "f1", ""}, {dir / "f2", ""}}, false},
        {"nothing", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one cache with no clear between them, so each load must drop the list
        // before it. The last, an empty list, succeeds and leaves no replacement.
        ASSERT_TRUE(cache().loadReplacementDirectories(c.list));
        const Lumo::TextureCache::PackInspection inspection = cache().inspectPacks();
        EXPECT_EQ(inspection.editable, c.editable);
        EXPECT_EQ(inspection.directories.size(), c.list.size());
        EXPECT_EQ(inspection.lookupMaps.size(), c.list.size());
        EXPECT_EQ(cache().hasReplacement(Shared), !c.list.empty());
    }
}

TEST_F(PackLoad, ACacheAskedForNoStreamThreadsStillReadsPreloads) {
    // The preloads of a load are read by the stream threads, and the load waits for them.
    rig->cache.reset();
    // SetUp has already started a cache with two threads, hence the reset above. Asking for 0
    // threads still gives one, and without it a load with preloads would wait for reads that
    // nobody does.
    rig->start(0);
    ASSERT_EQ(cache().streamThreadCount(), 1u);
    writeFolder(dir / "p", {{"lumo.json", text(database({{Shared, "s.png"}}, 5, "preload"))},
                            {"s.png", lumo_test::solidPng(8, 8, 0xFF00FFFF)}});
    upload(Shared);
    ASSERT_TRUE(cache().loadReplacementDirectories({{dir / "p", ""}}));
    EXPECT_EQ(replacedWidth(Shared), 8u);
}

// There are two outcomes: a path that cannot be opened as a pack makes the load return false and
// drops the whole list, while bad contents in an opened pack print a message and the load goes on
// with what can be read.
TEST_F(PackLoad, FailuresSayWhatFailedAndLeaveNothingActive) {
    writeFolder(dir / "good", {{"lumo.json", text(database({{Shared, "s.png"}}))},
                               {"s.png", lumo_test::solidPng(4, 4, 0xFFFFFFFF)}});
    writeFolder(dir / "broken-json", {{"lumo.json", text("{\"configuration\": ")},
                                      {"lumo-low-mip-cache.bin", lowMipFile("x.png", 4, 1)}});
    std::vector<uint8_t> badLowMip = lowMipFile("y.png", 4, 1);
    // The record's pixels alone take 1024 bytes, so a cut at 40 leaves it incomplete.
    badLowMip.resize(40);
    writeFolder(dir / "bad-lowmip", {{"lumo.json", text(database({{0x77, "s.png"}}))},
                                     {"s.png", lumo_test::solidPng(4, 4, 0xFFFFFFFF)},
                                     {"lumo-low-mip-cache.bin", badLowMip}});
    writeFolder(dir / "corrupt", {{"placeholder", text("x")}});
    {
        std::ofstream out(dir / "corrupt.lmz", std::ios::binary);
        out << "PK\x03\x04 not really a zip archive";
    }
    struct Case {
        const char* name;
        std::filesystem::path path;
        bool loads;
        std::string message;
    };
    const Case cases[] = {
        {"missing path", dir / "missing", false, "Failed to identify what type of filesystem the path is.\n"},
        {"corrupt zip", dir / "corrupt.lmz", false,
         "Failed to load file system as a pack for replacements.\n"},
        {"invalid database", dir / "broken-json", true, "JSON parsing error: "},
        {"bad low-mip cache", dir / "bad-lowmip", true, "Failed to load low mip cache.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The good pack is active before each case, so the checks after a failed load show that it
        // was taken away and not merely left out.
        ASSERT_TRUE(cache().loadReplacementDirectories({{dir / "good", ""}}));
        ASSERT_TRUE(cache().hasReplacement(Shared));
        testing::internal::CaptureStderr();
        EXPECT_EQ(cache().loadReplacementDirectories({{dir / "good", ""}, {c.path, ""}}), c.loads);
        const std::string message = testing::internal::GetCapturedStderr();
        // The parser adds its own text after "JSON parsing error: ", so the comparison covers just
        // the expected beginning.
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
        // A failed load leaves nothing: the good pack of the same list is not active either.
        EXPECT_EQ(cache().hasReplacement(Shared), c.loads);
        EXPECT_EQ(cache().inspectPacks().lookupMaps.size(), c.loads ? 2u : 0u);
    }
    {
        // The invalid database's pack kept its low-mip cache.
        ASSERT_TRUE(cache().loadReplacementDirectories({{dir / "broken-json", ""}}));
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        EXPECT_EQ(cache().textureMap.replacementMap.lowMipCache.count("x.png"), 1u);
    }
    // Entries naming files outside the pack resolve to nothing.
    writeFolder(dir / "outside", {{"lumo.json", text(database({{0x55, "../good/s.png"}}))}});
    ASSERT_TRUE(cache().loadReplacementDirectories({{dir / "outside", ""}}));
    EXPECT_FALSE(cache().hasReplacement(0x55));
}

TEST_F(PackLoad, ZipEntriesClaimingMoreThanTheArchiveHoldsAreRefused) {
    // Damaged directories claim sizes that nothing in the archive can yield: each such entry
    // is refused with one message naming the pack and the entry, the rest of the list loads,
    // and nothing of the claimed size is allocated (a claim of 2^62 bytes would end the
    // program, one of 4 GiB take seconds).
    writeFolder(dir / "good", {{"lumo.json", text(database({{Shared, "s.png"}}))},
                               {"s.png", lumo_test::solidPng(4, 4, 0xFFFFFFFF)}});
    const std::filesystem::path hostile = LUMO_HOSTILE_PACKS;
    const std::vector<uint8_t> png = lumo_test::solidPng(8, 8, 0x00FF00FF);
    const std::vector<uint8_t> noise = zipt::sample_bytes(100000, 7, false);
    // "big.png" holds a small image but claims 3 * 2^30 = 3221225472 bytes; the cast is needed
    // because 3 << 30 does not fit a 32-bit int. "ok.png" beside it is intact and has to survive.
    const std::vector<uint8_t> pack = zipt::write_zip({
        {.name = "lumo.json", .data = text(database({{0x77, "big.png"}, {0x78, "ok.png"}}))},
        {.name = "big.png", .data = png, .method = 93, .declared_uncompressed = uint64_t(3) << 30},
        {.name = "ok.png", .data = png, .method = 8},
    });
    zipt::write_file(dir / "image.lmz", pack);
    // From here the name hides the function database(), so the call above has to come first. The
    // claim of 65 << 20 = 68157440 bytes is about 682 times the 100000 bytes present, and what
    // must stop it is the cap of 64 << 20 = 67108864, not the ratio.
    const std::vector<uint8_t> database = zipt::write_zip({
        {.name = "lumo.json", .data = noise, .method = 93, .raw = noise, .declared_uncompressed = 65 << 20},
    });
    zipt::write_file(dir / "database.lmz", database);
    struct Case {
        const char* name;
        std::filesystem::path path;
        std::string message;
    };
    const Case cases[] = {
        {"zip64 claim of 2^62 bytes", hostile / "huge_claim_zip64.lmz",
         (hostile / "huge_claim_zip64.lmz").string() +
             ": entry \"lumo.json\" declares 4611686018427387904 bytes, more than its 25 compressed bytes "
             "can yield; refused.\n"},
        {"deflate claim of 4 GiB", hostile / "four_gib_claim.lmz",
         (hostile / "four_gib_claim.lmz").string() +
             ": entry \"lumo.json\" declares 4294967280 bytes, more than its 18 compressed bytes can "
             "yield; refused.\n"},
        {"image over its ratio", dir / "image.lmz",
         (dir / "image.lmz").string() + ": entry \"big.png\" declares 3221225472 bytes, more than its " +
             std::to_string(zipt::zstd_frame(png).size()) + " compressed bytes can yield; refused.\n"},
        {"database over its cap", dir / "database.lmz",
         (dir / "database.lmz").string() +
             ": entry \"lumo.json\" declares 68157440 bytes, more than the 67108864 bytes allowed for such "
             "a file; refused.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        // A refused entry does not fail the load, unlike a path that cannot be opened. The whole
        // output is compared, so a second message would fail the case too.
        EXPECT_TRUE(cache().loadReplacementDirectories({{dir / "good", ""}, {c.path, ""}}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_TRUE(cache().hasReplacement(Shared));
    }
    // The refused image is not in its pack; the one beside it is.
    ASSERT_TRUE(cache().loadReplacementDirectories({{dir / "image.lmz", ""}}));
    EXPECT_FALSE(cache().hasReplacement(0x77));
    EXPECT_TRUE(cache().hasReplacement(0x78));
}

TEST_F(PackLoad, WholeBackgroundKeysReplaceKnownHashUploads) {
    // A pack entry under a synthetic RDRAM key: the replacement check sees it and an upload
    // without bytes under the key (a background drawn whole) gets it.
    const uint64_t backgroundKey = 0x8A5B3C2D1E0F4A6Bull;
    writeFolder(dir / "bg", {{"lumo.json", text(database({{backgroundKey, "bg.png"}}))},
                             {"bg.png", lumo_test::solidPng(32, 24, 0x336699FF)}});
    ASSERT_TRUE(cache().loadReplacementDirectory({dir / "bg", ""}));
    EXPECT_TRUE(cache().hasReplacement(backgroundKey));
    // Here the upload follows the load, the reverse of the pack order test, so the replacement has
    // to be found when the texture arrives.
    upload(backgroundKey);
    EXPECT_EQ(replacedWidth(backgroundKey), 32u);
}

// The main thread loads and clears packs while a producer queues textures, a reader uses them and
// a third thread evicts them. Little is asserted about the pictures; what counts is that the loads
// succeed and the threads end without a crash or a hang.
TEST_F(PackLoad, ReloadsRacingUploadsStreamsAndReaders) {
    // Two packs of streamed and preloaded files for the same hashes.
    for (int p = 0; p < 2; p++) {
        Files files;
        std::string json =
            "{\"configuration\": {\"hashVersion\": 5, \"configurationVersion\": 3}, \"textures\": [";
        for (int i = 0; i < 24; i++) {
            const std::string name = "t" + std::to_string(i) + ".png";
            files[name] = lumo_test::solidPng(4 + 4 * p, 4, 0x808080FF + uint32_t(i << 8));
            json += std::string(i > 0 ? ", " : "") + "{\"path\": \"" + name +
                    "\", \"hashes\": {\"lumo\": \"" +
                    Lumo::ReplacementDatabase::hashToString(uint64_t(0x900 + i)) + "\"}, \"operation\": \"" +
                    (i % 4 == 0 ? "preload" : "stream") + "\"}";
        }
        files["lumo.json"] = text(json + "]}");
        files["lumo-low-mip-cache.bin"] = lowMipFile("t1.png", 4, uint8_t(p));
        writeFolder(dir / ("p" + std::to_string(p)), files);
    }
    const char* seconds = std::getenv("LUMO_TEXCACHE_SOAK_SECONDS");
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(int64_t((seconds != nullptr ? std::atof(seconds) : 0.5) * 1000));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frame{1};
    // What the texture capture knows: hashes queued and not evicted since.
    std::mutex captureMutex;
    std::set<uint64_t> queued;
    std::thread producer([&] {
        std::mt19937 random(3);
        while (!stop) {
            // The frame picks one of four key groups 32 apart, wide enough for 24 keys without
            // overlap. Only the first group is in the packs: with a random 5 and frame 6 the key
            // is 0x905 + 64 = 0x945, which has no replacement.
            const uint64_t hash = 0x900 + random() % 24 + 32 * (frame % 4);
            {
                std::lock_guard<std::mutex> lock(captureMutex);
                // A key is queued just once until it is evicted. Queueing under the mutex keeps
                // the set and the cache in step with the sync thread.
                if (queued.insert(hash).second) rig->queue(hash, {}, 8, 8, Lumo::LoadTile{}, false, frame);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    std::thread reader([&] {
        std::mt19937 random(4);
        while (!stop) {
            // The replacement pointer is used after textureMapMutex is released, so the lock count
            // must stay raised until the last use.
            cache().incrementLock();
            Lumo::TextureMap::Use use;
            if (cache().useTexture(0x900 + random() % 24, frame, use)) {
                Lumo::Texture* replacement = nullptr;
                {
                    std::lock_guard<std::mutex> lock(cache().textureMapMutex);
                    replacement = cache().textureMap.replacements[use.index];
                }
                if (replacement != nullptr) {
                    EXPECT_GT(replacement->width, 0u);
                }
            }
            cache().decrementLock();
        }
    });
    std::thread sync([&] {
        std::vector<uint64_t> evicted;
        while (!stop) {
            {
                // The mutex is held from the wait to the last erase. Otherwise the producer could
                // find a key in the set that is already evicted, and skip it.
                std::lock_guard<std::mutex> lock(captureMutex);
                cache().waitForGPUUploads();
                cache().incrementLock();
                cache().evict(frame, evicted);
                cache().decrementLock();
                for (uint64_t hash : evicted)
                    queued.erase(hash);
            }
            // 5 leaves a remainder of 1 when divided by 4, so the frames 1, 6, 11 and 16 take the
            // producer through all four key groups.
            frame += 5;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const ReplacementDirectory p0{dir / "p0", ""}, p1{dir / "p1", ""};
    int round = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        switch (round++ % 3) {
        case 0:
            // This is EXPECT and not ASSERT because a return from here would destroy threads that
            // are still joinable, which ends the program.
            EXPECT_TRUE(cache().loadReplacementDirectories({p0, p1}));
            break;
        case 1:
            EXPECT_TRUE(cache().loadReplacementDirectories({p1, p0}));
            break;
        default:
            cache().clearReplacementDirectories();
            break;
        }
    }
    stop = true;
    // The threads use locals of this function by reference, so all three must end before it
    // returns.
    producer.join();
    reader.join();
    sync.join();
    cache().waitForGPUUploads();
    rig->waitForQuiet();
    // More than three rounds means that both orders and the clear ran, and that a load followed
    // the clear.
    EXPECT_GT(round, 3);
}

} // namespace
