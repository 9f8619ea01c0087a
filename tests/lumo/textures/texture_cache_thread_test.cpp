// The texture thread: batches of uploads (GPU objects, one copy and one compute submission per
// batch, publication and the queue's waiters), the resolution of replacements from an installed
// pack, the lookup order of packs and hash versions, pack changes while a batch is in flight, and
// destruction with work still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "Lumo/tmem_hash.h"
#include "texture_cache_fixture.h"

#ifdef LUMO_CACHE_ON_VULKAN
#include "readback.h"
#include "tmem_reference.h"
#endif

namespace {

using Lumo::ReplacementOperation;
using lumo_test::BytesFileSystem;
using lumo_test::Gate;
using lumo_test::PackRecord;

std::vector<uint8_t> pattern(uint64_t seed) {
    return lumo_test::soakTMEM(seed);
}

// Returns null for an unknown hash, so that a caller can assert on the pointer instead of
// comparing indices. Call it after waitForGPUUploads: before that a queued upload may not have its
// slot yet.
Lumo::Texture* textureOf(Lumo::TextureCache& cache, uint64_t hash) {
    const uint32_t index = cache.useTextureIndex(hash, 1);
    return index == Lumo::TextureCache::NoTexture ? nullptr : cache.getTexture(index);
}

#ifndef LUMO_CACHE_ON_VULKAN
// Compares the log of the recording device, so it exists only in that build. The log is emptied
// before the start, which leaves out whatever the fixture created while setting up the rig.
TEST_F(TextureCacheTest, ConstructionOrderThreadsAndObjectNames) {
    recording.log.take();
    rig->start(3);
    // The named threads must be up before the log is read; a snapshot taken earlier could miss
    // objects that are still being created.
    ASSERT_TRUE(lumo_test::waitForThreads("Lumo Texture", 1));
    ASSERT_TRUE(lumo_test::waitForThreads("Lumo Stream", 3));
    std::vector<std::string> creations;
    for (const std::string& line : recording.log.snapshot()) {
        // The part from " -> " to the end of the line names the created object and differs from
        // line to line, so it is cut off and only the call with its arguments is compared.
        if (line.rfind("create", 0) == 0)
            creations.push_back(std::regex_replace(line, std::regex(" -> \\w+$"), ""));
    }
    // The copy worker's list and fence, the semaphore, the pool; then a copy queue, list and fence
    // per stream worker.
    std::vector<std::string> expected = {"createCommandList", "createCommandFence", "createCommandSemaphore",
                                         "createPool heap 2 blocks 0/0 linear 1 buffers-only 1"};
    // Three stream workers add three lines each to the four above, 13 in all. The vectors are
    // compared whole, so an extra object or another order fails too.
    for (int i = 0; i < 3; i++) {
        expected.insert(expected.end(), {"createCommandQueue 3", "createCommandList", "createCommandFence"});
    }
    EXPECT_EQ(creations, expected);
    EXPECT_EQ(cache().lockCount(), 0);

    // Separate process-wide counters: three TMEM textures, one RGBA32 texture.
    const std::vector<uint8_t> tmem = pattern(1);
    // The three uploads tell the counters apart: each one gets a TMEM texture, with or without
    // bytes, but only the second is decoded and gets an RGBA32 texture as well.
    rig->queue(1, tmem, 8, 8, lumo_test::soakTile(), false);
    rig->queue(2, tmem, 8, 8, lumo_test::soakTile(), true);
    rig->queue(3, {}, 8, 8, lumo_test::soakTile(), false);
    cache().waitForGPUUploads();
    std::vector<uint64_t> tmemNumbers, rgbaNumbers;
    // The counters belong to the process, and earlier tests may have advanced them. The numbers
    // are therefore captured and compared with each other: if the first is 7, the next two must be
    // 8 and 9.
    const std::regex name("setName texture\\d+ Texture Cache (TMEM|RGBA32) #(\\d+)");
    for (const std::string& line : recording.log.snapshot()) {
        std::smatch match;
        if (std::regex_match(line, match, name)) {
            (match[1] == "TMEM" ? tmemNumbers : rgbaNumbers).push_back(std::stoull(match[2]));
        }
    }
    ASSERT_EQ(tmemNumbers.size(), 3u);
    ASSERT_EQ(rgbaNumbers.size(), 1u);
    EXPECT_EQ(tmemNumbers[1], tmemNumbers[0] + 1);
    EXPECT_EQ(tmemNumbers[2], tmemNumbers[0] + 2);
    // Destroys the cache inside the test so that the threads can be counted afterwards. There is
    // no wait before the counts: the threads must have ended by the time the destructor returns.
    // The reset in TearDown then finds an empty pointer.
    rig.reset();
    EXPECT_EQ(lumo_test::countThreads("Lumo Texture"), 0);
    EXPECT_EQ(lumo_test::countThreads("Lumo Stream"), 0);
}
#endif

// Queues the four combinations of bytes, size and decoding in one go, then checks the published
// entry of each. Only 0xB has bytes, a size that isn't empty and the decode flag, so it alone gets
// a decoded texture and format 20; the other three keep format 51.
TEST_F(TextureCacheTest, UploadsArePublishedWithTheirFormats) {
    rig->start(1);
    const std::vector<uint8_t> tmem = pattern(7);
    Lumo::LoadTile tile = lumo_test::soakTile();
    rig->queue(0xA, {}, 16, 8, tile, false);   // no bytes: a one-texel TMEM texture, undecoded
    rig->queue(0xB, tmem, 16, 8, tile, true);  // decoded
    rig->queue(0xC, tmem, 0, 8, tile, true);   // decoding an empty size: published undecoded
    rig->queue(0xD, tmem, 16, 8, tile, false); // bytes, undecoded
    cache().waitForGPUUploads();

    // tmemWidth is the length of the one-dimensional TMEM texture, one byte per texel. It follows
    // the uploaded bytes and not the image size: 0xC has width 0 and still gets 4096, while 0xA
    // has no bytes and gets the one-texel minimum.
    struct Case {
        uint64_t hash;
        uint32_t format;
        uint32_t tmemWidth;
        bool decoded;
    };
    for (const Case& c : {Case{0xA, 51, 1, false}, Case{0xB, 20, 4096, true}, Case{0xC, 51, 4096, false},
                          Case{0xD, 51, 4096, false}}) {
        SCOPED_TRACE(c.hash);
        Lumo::Texture* texture = textureOf(cache(), c.hash);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->format, c.format);
        // Compares two truth values, so a decoded texture that should not exist fails just as a
        // missing one does.
        EXPECT_EQ(texture->texture != nullptr, c.decoded);
        ASSERT_TRUE(texture->tmem);
#ifndef LUMO_CACHE_ON_VULKAN
        // The cast holds because every texture in this build comes from the recording device,
        // which keeps the description it was created with.
        const auto& tmemDesc = static_cast<lumo_test::RecordingTexture*>(texture->tmem.get())->desc;
        EXPECT_EQ(tmemDesc.dimension, varnel::RenderTextureDimension_TEXTURE_1D);
        EXPECT_EQ(tmemDesc.width, c.tmemWidth);
        EXPECT_EQ(tmemDesc.format, varnel::RenderFormat_R8_UINT);
        EXPECT_EQ(tmemDesc.flags, 0u);
        if (c.decoded) {
            const auto& desc = static_cast<lumo_test::RecordingTexture*>(texture->texture.get())->desc;
            EXPECT_EQ(desc.dimension, varnel::RenderTextureDimension_TEXTURE_2D);
            EXPECT_EQ(desc.width, 16u);
            EXPECT_EQ(desc.height, 8u);
            EXPECT_EQ(desc.mipLevels, 1u);
            EXPECT_EQ(desc.format, varnel::RenderFormat_R8G8B8A8_UNORM);
            EXPECT_EQ(desc.flags, 12u);
        }
#endif
    }
#ifdef LUMO_CACHE_ON_VULKAN
    // The decoded texels are the decoder's.
    Lumo::Texture* decoded = textureOf(cache(), 0xB);
    // The readback runs on a direct queue of its own, so it leaves the rig's queues and their
    // submission counts alone.
    auto queue = device->createCommandQueue(varnel::RenderCommandListType_DIRECT);
    const std::vector<uint8_t> pixels = lumo_test::readTexture(*device, *queue, *decoded->texture, 16, 8);
    ASSERT_EQ(pixels.size(), 16u * 8 * 4);
    // The reference decoder works on the same TMEM bytes as the upload. The tile's address and
    // line length are multiplied by 8 to turn TMEM words of 64 bits into bytes.
    const Lumo::test::TmemTile reference{tile.fmt, tile.siz, uint32_t(tile.tmem) * 8, uint32_t(tile.line) * 8,
                                         0,        0};
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 16; x++) {
            const Lumo::test::Texel expected = Lumo::test::decodeTmemTexel(tmem.data(), reference, x, y);
            // The rows are tightly packed with four bytes per texel: x = 3, y = 2 starts at (2 *
            // 16 + 3) * 4 = 140. The size assertion above keeps this index inside the vector.
            const uint8_t* p = &pixels[(y * 16 + x) * 4];
            ASSERT_EQ((Lumo::test::Texel{p[0], p[1], p[2], p[3]}), expected) << x << "," << y;
        }
    }
#else
    // One copy per upload with bytes, one dispatch of ((16 + 7) / 8, (8 + 7) / 8) groups, the decode
    // set bound with the TMEM texture at binding 1 (shader read) and the output at 2 (general).
    EXPECT_EQ(logLines("copyTextureRegion").size(), 3u);
    // The whole list is compared, so the three undecoded uploads must not add a dispatch, not even
    // an empty one for the zero width of 0xC.
    EXPECT_EQ(logLines("dispatch"), std::vector<std::string>{"dispatch 2 1 1"});
    bool boundTMEM = false, boundOutput = false;
    for (const std::string& line : recording.log.snapshot()) {
        // The log numbers the descriptors of a set from 0, one less than the binding: setTexture 0
        // is binding 1 and setTexture 1 is binding 2. The flags gather over all lines, as the two
        // calls are separate and their order does not matter.
        boundTMEM |= std::regex_match(line, std::regex("set\\d+\\.setTexture 0 texture layout=2"));
        boundOutput |= std::regex_match(line, std::regex("set\\d+\\.setTexture 1 texture layout=1"));
    }
    EXPECT_TRUE(boundTMEM && boundOutput);
    EXPECT_TRUE(logLines("createTexture 0x").empty()) << "no zero-sized image";
#endif
}

TEST_F(TextureCacheTest, OneCopyAndOneComputeSubmissionPerBatch) {
    rig->start(1);
    const std::vector<uint8_t> tmem = pattern(3);
    // The second round shows that the counters rise by exactly one again and that the buffers and
    // sets of the first round are used once more. The hashes run from 1000 to 1063 and from 2000
    // to 2063, so no upload repeats an earlier one.
    for (uint32_t round = 1; round <= 2; round++) {
        // 64 uploads enter the queue at once: one batch, however many uploads it holds.
        {
            // The uploads go straight into the queue under one lock. Queued one by one, the
            // texture thread could wake after the first few and split them into several batches,
            // and the exact counts below would not hold.
            std::lock_guard<std::mutex> lock(cache().uploadMutex);
            for (uint64_t i = 0; i < 64; i++) {
                Lumo::TextureUpload upload;
                upload.hash = round * 1000 + i;
                upload.width = 8;
                upload.height = 8;
                upload.loadTile = lumo_test::soakTile();
                upload.bytes = tmem;
                upload.decodeTMEM = i % 2 == 0;
                cache().uploadQueue.push_back(std::move(upload));
            }
        }
        // The notification follows the release of the mutex and is needed because the direct
        // pushes above wake nobody.
        cache().uploadQueueChanged.notify_all();
        cache().waitForGPUUploads();
        EXPECT_EQ(cache().batchStatistics().batches, round);
        EXPECT_EQ(rig->copyQueue->submissions, round);
        EXPECT_EQ(rig->directQueue->submissions, round);
    }
    EXPECT_EQ(cache().batchStatistics().uploads, 128u);
    // Upload buffers and decode sets are indexed by position and only grow.
    EXPECT_EQ(cache().tmemUploadBuffers.size(), 64u);
    // Only the even positions are decoded, 32 of each 64, yet there are 64 sets: a set belongs to
    // the position of its upload in the batch, whether it is used or not. The second round adds
    // none.
    EXPECT_EQ(cache().decodeDescriptorSets.size(), 64u);
}

TEST_F(TextureCacheTest, WaitForGPUUploadsWaitsUntilTheQueueIsEmpty) {
    rig->start(1);
    cache().waitForGPUUploads(); // empty: returns at once

    const std::vector<uint8_t> tmem = pattern(5);
    // Both flags are written by the waiter and read here, hence atomic. The waiter stores
    // bothPublished before returned, and the final check reads it only after the join.
    std::atomic<bool> returned{false};
    std::atomic<bool> bothPublished{false};
    std::thread waiter;
    {
        // The thread cannot publish while the map is held: the waiter stays inside its wait while a
        // second upload is queued.
        std::unique_lock<std::mutex> hold(cache().textureMapMutex);
        // This thread owns the map mutex here, and a std::mutex must not be locked twice by one
        // thread, so queueing an upload has to work without it.
        rig->queue(0x100, tmem, 8, 8, lumo_test::soakTile(), true);
        waiter = std::thread([&] {
            cache().waitForGPUUploads();
            // Looks both hashes up directly after the wait, with no retry: when the wait returns,
            // the uploads must already be visible in the map, including the one queued after the
            // first.
            bothPublished = cache().useTextureIndex(0x100) != Lumo::TextureCache::NoTexture &&
                            cache().useTextureIndex(0x200) != Lumo::TextureCache::NoTexture;
            returned = true;
        });
        rig->queue(0x200, tmem, 8, 8, lumo_test::soakTile(), true);
        EXPECT_FALSE(returned);
    }
    // The join has to come after the scope that holds the map. Inside it the texture thread could
    // not publish, the waiter would not return and the test would hang.
    waiter.join();
    EXPECT_TRUE(bothPublished);
}

// A pack of every kind of replacement.
struct ResolvePack {
    // Kept next to the records because the tests go on using it after the installation: they set
    // gates on it and count how often each path was loaded.
    std::shared_ptr<BytesFileSystem> files;
    std::vector<PackRecord> records;
};

// Hashes are grouped by their first digit: 0x1 for stalling, 0x2 for streaming, 0x3 for preloading
// and 0x4 for files that give no texture. Two hashes share stall.png and two share stream.png,
// which shows whether a file is loaded once and referenced twice.
ResolvePack resolvePack() {
    ResolvePack pack;
    std::map<std::string, std::vector<uint8_t>> files;
    // The images differ in size so that a test can recognise a replacement by its width: 32 for
    // stall.png, 64 for stream.png, 8 for preload.png.
    files["stall.png"] = lumo_test::solidPng(32, 16, 0xFF0000FF);
    files["stream.png"] = lumo_test::solidPng(64, 32, 0x00FF00FF);
    files["nolow.png"] = lumo_test::solidPng(16, 16, 0x0000FFFF);
    files["preload.png"] = lumo_test::solidPng(8, 8, 0xFFFF00FF);
    files["empty.png"] = {};
    // Starts like a PNG file but holds no image, so it passes a look at its first bytes and fails
    // in decoding. Together with the empty file and missing.png, which is in the records but not
    // here, it covers three ways to fail.
    files["bad.png"] = {0x89, 'P', 'N', 'G', 0, 0, 0, 0};
    pack.files = std::make_shared<BytesFileSystem>(files);
    pack.records = {
        {0x11, "stall.png", ReplacementOperation::Stall, Lumo::ReplacementShift::None},
        {0x12, "stall.png", ReplacementOperation::Stall},
        {0x21, "stream.png", ReplacementOperation::Stream},
        {0x22, "stream.png", ReplacementOperation::Stream},
        {0x23, "nolow.png", ReplacementOperation::Stream},
        {0x31, "preload.png", ReplacementOperation::Preload},
        {0x41, "missing.png", ReplacementOperation::Stall},
        {0x42, "empty.png", ReplacementOperation::Stall},
        {0x43, "bad.png", ReplacementOperation::Stall},
        {0x44, "bad.png", ReplacementOperation::Stream},
    };
    return pack;
}

// Follows each kind of replacement from lookup to publication. Stalled files must be attached when
// the upload wait returns, while streamed ones go from the low-mip texture, or from nothing, to
// the full image later.
TEST_F(TextureCacheTest, ReplacementsResolveByOperation) {
    rig->start(1);
    ResolvePack pack = resolvePack();
    rig->installPack(pack.files, pack.records);
    // Only stream.png gets a low-mip image. That is why 0x21 and 0x22 have a substitute while the
    // gate is closed and 0x23 has none.
    rig->addLowMip("stream.png", lumo_test::solidPng(8, 4, 0x008000FF));
    Lumo::Texture* lowMip = nullptr;
    {
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        lowMip = cache().textureMap.replacementMap.lowMipCache.at("stream.png").texture;
    }
    // The streamed files wait at the gate: first the low-mip texture is attached.
    auto gate = std::make_shared<Gate>();
    // The gate must be in place before the uploads are queued. Otherwise the stream thread could
    // deliver the full images before the low-mip checks run.
    pack.files->gatedPaths = {"stream.png", "nolow.png"};
    pack.files->gate = gate;

    const std::vector<uint8_t> tmem = pattern(9);
    for (uint64_t hash : {0x11, 0x12, 0x21, 0x22, 0x23, 0x31, 0x41, 0x42, 0x43, 0x44, 0x99}) {
        rig->queue(hash, tmem, 8, 8, lumo_test::soakTile(), true);
    }
    cache().waitForGPUUploads();
    EXPECT_EQ(rig->replacementOf(0x21), lowMip);
    EXPECT_EQ(rig->replacementOf(0x22), lowMip);
    EXPECT_EQ(rig->replacementOf(0x23), nullptr);
    gate->open();

    Lumo::TextureMap& map = cache().textureMap;
    Lumo::Texture* stall = rig->replacementOf(0x11);
    ASSERT_NE(stall, nullptr);
    EXPECT_EQ(stall->width, 32u);
    EXPECT_EQ(rig->replacementOf(0x12), stall) << "the loaded file is reused";
    EXPECT_EQ(pack.files->loadCount("stall.png"), 1u);
    Lumo::Texture* preload = rig->replacementOf(0x31);
    ASSERT_NE(preload, nullptr);
    EXPECT_EQ(preload->width, 8u);
    // Missing, empty and undecodable files in turn, then 0x99, which no record mentions. The
    // streamed failure 0x44 is checked further down, after the stream threads have worked.
    for (uint64_t hash : {0x41, 0x42, 0x43, 0x99}) {
        EXPECT_EQ(rig->replacementOf(hash), nullptr) << hash;
    }
    {
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        // The bit arrays are indexed by the slot of a texture, not by its hash, so the slots are
        // fetched first, under the same lock as the bits.
        const uint32_t slot11 = map.hashMap.at(0x11), slot12 = map.hashMap.at(0x12),
                       slot31 = map.hashMap.at(0x31);
        EXPECT_TRUE(map.referencedBits[slot11] && map.referencedBits[slot12])
            << "on-demand files are referenced";
        EXPECT_FALSE(map.referencedBits[slot31]) << "preloaded files are permanent";
        EXPECT_FALSE(map.shiftHalfBits[slot11]);
        // The record of 0x12 names no shift and gets the half-texel one by default; 0x11 asks for
        // none explicitly. The shift belongs to the slot, so both can share one texture.
        EXPECT_TRUE(map.shiftHalfBits[slot12]);
        EXPECT_EQ(map.replacementMap.references(stall), 2u);
    }

    // The streamed files: one request per file, whatever the number of lookups; the low-mip
    // texture meanwhile (or nothing), then the full image.
    cache().waitForStreamIdle(false);
    // Idle stream threads are not enough: they only hand their results over, and the texture
    // thread still has to publish them. The map is therefore polled until both slots have changed.
    rig->waitUntil([&](Lumo::TextureMap& m) {
        return m.replacements[m.hashMap.at(0x21)] != lowMip && m.replacements[m.hashMap.at(0x23)] != nullptr;
    });
    EXPECT_EQ(pack.files->loadCount("stream.png"), 1u);
    EXPECT_EQ(pack.files->loadCount("nolow.png"), 1u);
    Lumo::Texture* streamed = rig->replacementOf(0x21);
    ASSERT_NE(streamed, nullptr);
    EXPECT_EQ(streamed->width, 64u);
    rig->waitUntil([&](Lumo::TextureMap& m) { return m.replacements[m.hashMap.at(0x22)] == streamed; });
    EXPECT_EQ(rig->replacementOf(0x44), nullptr) << "an undecodable streamed file gives nothing";
    {
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        EXPECT_EQ(map.replacementMap.references(streamed), 2u);
    }
    // Requests: stream.png, nolow.png, bad.png.
    EXPECT_EQ(cache().batchStatistics().streamRequests, 3u);
}

// Installs three packs, of hash versions 4, 5 and 5, and asks for paths only. No texture is queued
// and nothing is loaded, so an empty file system will do.
TEST_F(TextureCacheTest, LookupsFollowHashVersionsAndPackOrder) {
    rig->start(1);
    const std::vector<uint8_t> tmem = pattern(11);
    // An 8-bit palette texture: version 5 hashes only the palette entries it uses, version 4 all.
    Lumo::LoadTile tile = lumo_test::soakTile();
    tile.fmt = 2;
    const uint32_t tlut = 0x8000;
    const uint64_t own = Lumo::hashTMEM(tmem.data(), tile, 8, 8, tlut, 5);
    const uint64_t v4 = Lumo::hashTMEM(tmem.data(), tile, 8, 8, tlut, 4);
    // If both versions gave the same hash, the cases below could not tell which pack a lookup had
    // reached.
    ASSERT_NE(own, v4);
    auto files = std::make_shared<BytesFileSystem>(std::map<std::string, std::vector<uint8_t>>{});
    rig->installPack(files, {{v4, "old.png", ReplacementOperation::Stall}}, 4);
    rig->installPack(files, {{own, "mid.png", ReplacementOperation::Stall}}, 5);
    rig->installPack(
        files, {{own, "new.png", ReplacementOperation::Stall}, {0x77, "x.png", ReplacementOperation::Stall}},
        5);

    // An onlyHash of 0 means no restriction. Otherwise a pack takes part only if its own lookup
    // hash equals it: with v4, the two version 5 packs look up own and are passed over, while the
    // version 4 pack looks up v4 and gives old.png.
    struct Case {
        const char* name;
        uint64_t hash;
        bool decode;
        uint64_t onlyHash;
        const char* expected; // "" for none
    };
    const Case cases[] = {
        {"the last pack first", own, true, 0, "new.png"},
        {"onlyHash of the version-4 hash reaches the version-4 pack", own, true, v4, "old.png"},
        {"onlyHash that no pack's lookup hash equals", own, true, 0x1234, ""},
        {"undecoded textures use their own hash for every version", own, false, v4, ""},
        {"a hash only one pack holds", 0x77, false, 0, "x.png"},
    };
    // lookupReplacement reads the packs and is called with the map mutex already held, here for
    // all cases at once.
    std::lock_guard<std::mutex> lock(cache().textureMapMutex);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Lumo::ReplacementResolvedPath> out;
        cache().lookupReplacement(c.hash, 8, 8, tlut, tile, tmem, c.decode, out, c.onlyHash);
        if (c.expected[0] == 0) {
            EXPECT_TRUE(out.empty());
        } else {
            // Both version 5 packs hold own, but only one path may come back: new.png hides
            // mid.png instead of being listed before it.
            ASSERT_EQ(out.size(), 1u);
            EXPECT_EQ(out[0].relativePath, c.expected);
        }
    }
}

TEST_F(TextureCacheTest, PackChangesDropStaleWork) {
    // A hook that holds one direct submission back once armed (it lives as long as the queue and
    // owns what it uses).
    auto inFlightGate = std::make_shared<Gate>(), releaseGate = std::make_shared<Gate>();
    auto armed = std::make_shared<std::atomic<bool>>(false);
    Gate& inFlight = *inFlightGate;
    Gate& release = *releaseGate;
    rig->directQueue->beforeExecute = [inFlightGate, releaseGate, armed] {
        // The exchange disarms the hook in the same step as it tests it, so exactly one submission
        // stops here and later ones pass. That submission first reports that it has arrived, then
        // waits for the test.
        if (!armed->exchange(false)) return;
        inFlightGate->open();
        releaseGate->wait();
    };
    rig->start(1);
    ResolvePack pack = resolvePack();
    rig->installPack(pack.files, pack.records);
    const std::vector<uint8_t> tmem = pattern(13);
    rig->queue(0x11, tmem, 8, 8, lumo_test::soakTile(), true);
    rig->queue(0x21, tmem, 8, 8, lumo_test::soakTile(), true);
    cache().waitForGPUUploads();
    cache().waitForStreamIdle(false);
    rig->waitUntil([](Lumo::TextureMap& m) { return m.replacements[m.hashMap.at(0x21)] != nullptr; });
    uint64_t generation;
    {
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        generation = cache().textureMap.replacementMap.packGeneration;
    }

    // A lookup and a stream result made under an older generation are dropped; the result's
    // texture is deleted (the leak check sees it).
    {
        // The copy reads from this buffer, so it has to live until the fence wait below is over.
        std::unique_ptr<varnel::RenderBuffer> staging;
        auto list = rig->copyWorker->commandQueue->createCommandList();
        list->begin();
        auto texture = Lumo::TextureCache::loadTextureFromBytes(
            rig->device, list.get(), lumo_test::solidPng(4, 4, 0xFFFFFFFF), staging);
        list->end();
        auto fence = rig->device->createCommandFence();
        const varnel::RenderCommandList* lists[] = {list.get()};
        rig->copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        rig->copyWorker->commandQueue->waitForCommandFence(fence.get());
        Lumo::ReplacementResolvedPath path;
        path.hash = 0x11;
        path.relativePath = "stall.png";
        path.resolvedOperation = ReplacementOperation::Stall;
        // Both queues are guarded by the upload mutex. Filling them under one lock with a
        // generation one too old must raise the stale count by two: one for the result, one for
        // the lookup.
        std::lock_guard<std::mutex> lock(cache().uploadMutex);
        cache().streamResultQueue.push_back(
            Lumo::StreamResult{std::move(texture), 0, "fresh.png", false, generation - 1});
        cache().replacementQueue.push_back(Lumo::ReplacementLookup{path, generation - 1});
    }
    cache().uploadQueueChanged.notify_all();
    rig->waitUntil([&](Lumo::TextureMap&) { return cache().batchStatistics().staleDropped >= 2; });
    {
        std::lock_guard<std::mutex> lock(cache().textureMapMutex);
        EXPECT_EQ(cache().textureMap.replacementMap.getFromRelativePath(0, "fresh.png"), nullptr);
    }

    // A batch in flight while the packs are cleared: the replacement it resolved is not published.
    armed->store(true);
    rig->queue(0x12, tmem, 8, 8, lumo_test::soakTile(), true); // stall.png, loaded already
    inFlight.wait();
    cache().clearReplacementDirectories(); // the thread holds no cache mutex meanwhile
    // Read while the batch is still held back and after the packs are gone, so a higher count
    // later can only come from work dropped after the release.
    const uint64_t staleBefore = cache().batchStatistics().staleDropped;
    release.open();
    cache().waitForGPUUploads();
    EXPECT_EQ(rig->replacementOf(0x12), nullptr);
    EXPECT_EQ(rig->replacementOf(0x11), nullptr);
    EXPECT_EQ(rig->replacementOf(0x21), nullptr);
    EXPECT_GT(cache().batchStatistics().staleDropped, staleBefore);

    // A stream request in flight across a reload: its result is dropped; the new pack serves.
    auto gate = std::make_shared<Gate>();
    pack.files->gatedPaths = {"nolow.png"};
    pack.files->gate = gate;
    rig->installPack(pack.files, pack.records);
    rig->queue(0x23, tmem, 8, 8, lumo_test::soakTile(), true);
    cache().waitForGPUUploads();
    gate->waitForWaiters(1);
    // Clearing blocks until the gated read ends, and only this thread opens the gate. Called
    // directly here, it would wait forever.
    std::thread reload([&] {
        cache().clearReplacementDirectories(); // waits for the stream thread to finish its file
    });
    gate->open();
    reload.join();
    EXPECT_EQ(rig->replacementOf(0x23), nullptr);
    rig->installPack(pack.files, pack.records);
    // No upload is queued after the new installation: installing a pack must look up the textures
    // already in the cache again. The gate is open by now, so the second read of nolow.png goes
    // through.
    rig->waitUntil([](Lumo::TextureMap& m) { return m.replacements[m.hashMap.at(0x23)] != nullptr; });
    EXPECT_EQ(pack.files->loadCount("nolow.png"), 2u);
    std::lock_guard<std::mutex> lock(cache().textureMapMutex);
    Lumo::TextureMap& map = cache().textureMap;
    EXPECT_EQ(map.replacementMap.getFromRelativePath(0, "nolow.png"), map.replacements[map.hashMap.at(0x23)]);
}

// Nothing is waited for between queueing and destruction, so the cache may go down with uploads,
// lookups and stream requests in any state.
TEST_F(TextureCacheTest, DestroyingWithWorkQueuedJoinsEveryThread) {
    rig->start(2);
    ResolvePack pack = resolvePack();
    rig->installPack(pack.files, pack.records);
    const std::vector<uint8_t> tmem = pattern(17);
    for (uint64_t i = 0; i < 40; i++) {
        rig->queue(0x1000 + i, tmem, 8, 8, lumo_test::soakTile(), true);
    }
    for (uint64_t hash : {0x11, 0x21, 0x22, 0x23, 0x31}) {
        rig->queue(hash, tmem, 8, 8, lumo_test::soakTile(), true);
    }
    {
        // Pushed past the cache's own bookkeeping, which would request a file once. Twenty
        // requests for two threads make it likely that some are still queued when the cache is
        // destroyed.
        std::lock_guard<std::mutex> lock(cache().streamMutex);
        for (int i = 0; i < 20; i++)
            cache().streamQueue.push_back(Lumo::StreamRequest{0, "nolow.png", false, 0, pack.files});
    }
    cache().streamQueueChanged.notify_all();
    // Destroys the cache alone. The rig's device and queues stay alive, since the cache still
    // needs them while it finishes and frees its objects.
    rig->cache.reset(); // the watchdog ends a hang; the leak check sees what was not deleted
    if (!onVulkan) {    // the driver's threads started from ours carry our names
        EXPECT_EQ(lumo_test::countThreads("Lumo Texture"), 0);
        EXPECT_EQ(lumo_test::countThreads("Lumo Stream"), 0);
    }
}

TEST_F(TextureCacheTest, SoakRunStaysConsistent) {
    // The variable sets a longer run; without it the soak takes half a second. Text that is not a
    // number is read by atof as 0.
    const char* seconds = std::getenv("LUMO_TEXCACHE_SOAK_SECONDS");
    lumo_test::SoakOptions options;
    options.seconds = seconds != nullptr ? std::atof(seconds) : 0.5;
    rig->start(2);
    const lumo_test::SoakReport report = lumo_test::runSoak(*rig, options);
    // These three checks keep a run that did no work from passing, as the comparisons below would
    // also hold with every count at zero.
    EXPECT_GT(report.uploads, 0u);
    EXPECT_GT(report.batches, 0u);
    EXPECT_GT(report.fullSyncs, 0u);
    // Every batch: exactly one copy and one compute submission (the pack's low-mip uploads are none here).
    EXPECT_EQ(report.submissions, 2 * report.batches);
    EXPECT_LE(report.poolUsed, report.poolCached);
}

} // namespace
