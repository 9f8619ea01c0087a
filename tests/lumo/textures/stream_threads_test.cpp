// The stream threads: newest request first, the idle wait with and without discarding, the busy
// count, the statistics samples of every read (also failed ones), the inspector's texts, and the
// pool limit that evicts released streamed textures while preloaded ones stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "Lumo/image_file_check.h"
#include "image_file_writers.h"
#include "tavrin/zip/test_writer.hpp"
#include "texture_cache_fixture.h"

#include <cstdio>
#include <cstring>

namespace {

// A field of /proc/self/status in KiB: "RssAnon:" (memory of the process's own resident now, not
// counting mapped files such as a zip pack) or "VmHWM:" (resident at most).
size_t statusKiB(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    size_t value = 0;
    while (std::fgets(line, sizeof(line), status) != nullptr) {
        if (std::strncmp(line, field, std::strlen(field)) == 0)
            value = std::strtoull(line + std::strlen(field), nullptr, 10);
    }
    std::fclose(status);
    return value;
}

std::shared_ptr<Lumo::FileSystem> zipPack(const tavrin::zip::testing::TempDir& dir,
                                          const std::vector<tavrin::zip::testing::WriterEntry>& entries) {
    tavrin::zip::testing::write_file(dir / "pack.lmz", tavrin::zip::testing::write_zip(entries));
    return Lumo::FileSystemZip::create(dir / "pack.lmz", "");
}

using Lumo::ReplacementOperation;
using lumo_test::BytesFileSystem;
using lumo_test::Gate;

std::map<std::string, std::vector<uint8_t>> streamFiles() {
    return {
        {"x.png", lumo_test::solidPng(4, 4, 0x808080FF)},
        {"a.png", lumo_test::solidPng(4, 4, 0xFF0000FF)},
        {"b.png", lumo_test::solidPng(4, 4, 0x00FF00FF)},
        {"c.png", lumo_test::solidPng(4, 4, 0x0000FFFF)},
        {"empty.png", {}},
        {"bad.png", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}},
    };
}

void push(Lumo::TextureCache& cache, std::shared_ptr<Lumo::FileSystem> files,
          const std::vector<std::string>& paths) {
    {
        std::lock_guard<std::mutex> lock(cache.streamMutex);
        for (const std::string& path : paths)
            cache.streamQueue.push_back(Lumo::StreamRequest{0, path, false, 0, files});
    }
    cache.streamQueueChanged.notify_all();
}

TEST_F(TextureCacheTest, NewestRequestFirst) {
    rig->start(1);
    auto files = std::make_shared<BytesFileSystem>(streamFiles());
    auto gate = std::make_shared<Gate>();
    files->gate = gate;
    files->gatedPaths = {"x.png"};
    push(cache(), files, {"x.png"});
    gate->waitForWaiters(1); // the thread holds x.png
    push(cache(), files, {"a.png", "b.png", "c.png"});
    gate->open();
    cache().waitForStreamIdle(false);
    rig->waitForQuiet();
    EXPECT_EQ(files->loads(), (std::vector<std::string>{"x.png", "c.png", "b.png", "a.png"}));
}

TEST_F(TextureCacheTest, IdleWaitDiscardsQueuedRequestsAndFinishesTakenOnes) {
    rig->start(1);
    cache().waitForStreamIdle(false); // nothing queued: the thread sleeps and counts as idle
    {
        std::lock_guard<std::mutex> lock(cache().streamMutex);
        EXPECT_EQ(cache().streamBusyCount, 0);
    }
    auto files = std::make_shared<BytesFileSystem>(streamFiles());
    auto gate = std::make_shared<Gate>();
    files->gate = gate;
    files->gatedPaths = {"x.png"};
    push(cache(), files, {"x.png"});
    gate->waitForWaiters(1);
    push(cache(), files, {"a.png", "b.png"});
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        cache().waitForStreamIdle(true);
        returned = true;
    });
    // The queued requests are dropped at once; the wait lasts while x.png is being read.
    while (true) {
        std::lock_guard<std::mutex> lock(cache().streamMutex);
        if (cache().streamQueue.empty()) break;
    }
    EXPECT_FALSE(returned);
    gate->open();
    waiter.join();
    EXPECT_EQ(files->loads(), std::vector<std::string>{"x.png"});
}

TEST_F(TextureCacheTest, EveryReadIsASampleAndFailedReadsGiveNoResult) {
    rig->start(2);
    EXPECT_EQ(cache().averageStreamTime(), 0u);
    auto files = std::make_shared<BytesFileSystem>(streamFiles());
    push(cache(), files, {"empty.png", "missing.png", "bad.png", "a.png", ""});
    rig->waitForQuiet();
    {
        std::lock_guard<std::mutex> lock(cache().streamStatisticsMutex);
        EXPECT_EQ(cache().streamCount, 4u) << "the request without a path is no sample";
    }
    // Only a.png became a texture; made under generation 0 with no pack installed, it is dropped.
    EXPECT_EQ(cache().batchStatistics().staleDropped, 1u);
    std::vector<std::string> loads = files->loads();
    std::sort(loads.begin(), loads.end());
    EXPECT_EQ(loads, (std::vector<std::string>{"a.png", "bad.png"}));

    cache().resetStreamStatistics();
    EXPECT_EQ(cache().averageStreamTime(), 0u);
    cache().addStreamTime(1000);
    cache().addStreamTime(2001);
    EXPECT_EQ(cache().averageStreamTime(), 1500u);
    cache().resetStreamStatistics();
    cache().addStreamTime(0);
    EXPECT_EQ(cache().averageStreamTime(), 0u);

    EXPECT_EQ(Lumo::TextureCache::formatStreamTime(1500), "Average Texture Stream: 1.500000ms\n");
    EXPECT_EQ(Lumo::TextureCache::formatPoolStats(3 * 1048576 / 2, 2 * 1048576, 536870912),
              "Texture Pool Used: 1.5 MB\nTexture Pool Cached: 2.0 MB\nTexture Pool Limit: 512 MB\n");
}

TEST_F(TextureCacheTest, PackFilesDeclaringMoreThanTheirDataAreRefusedWithoutThatRoom) {
    // Zip entries of a few kilobytes each, declaring 1.5 GB of PNG and 5.7 GB of DDS (the
    // largest the caps allow): zstd frames of zeros, alone or after a small image's header.
    // Each read used to take and clear all of that first, and keep it.
    using namespace tavrin::zip::testing;
    rig->start(1);
    const uint64_t png = 1500000000, dds = 5726623204;
    const std::vector<uint8_t> ddsHead = lumo_test::DdsFile{.width = 64, .height = 64}.bytes({});
    TempDir dir;
    auto files = zipPack(
        dir, {{.name = "zeros.png", .method = 93, .raw = zstd_zero_frame(png), .declared_uncompressed = png},
              {.name = "zeros.dds",
               .method = 93,
               .raw = zstd_zero_frame(dds),
               .declared_uncompressed = dds,
               .zip64 = true},
              {.name = "header.png",
               .method = 93,
               .raw = zstd_zero_frame(png, lumo_test::pngHead(64, 64)),
               .declared_uncompressed = png},
              {.name = "header.dds",
               .method = 93,
               .raw = zstd_zero_frame(dds, ddsHead),
               .declared_uncompressed = dds,
               .zip64 = true},
              {.name = "a.png", .data = lumo_test::solidPng(4, 4, 0xFF0000FF), .method = 93}});
    ASSERT_TRUE(files);
    const size_t before = statusKiB("VmHWM:");
    testing::internal::CaptureStderr();
    push(cache(), files, {"a.png", "header.dds", "header.png", "zeros.dds", "zeros.png"});
    rig->waitForQuiet();
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_LT(statusKiB("VmHWM:") - before, 64u * 1024) << "room taken for what the files declare";

    const std::string pack = (dir / "pack.lmz").string();
    const std::string neither = "but it starts with neither a DDS nor a PNG header; refused.\n";
    Lumo::PNGHeader header;
    ASSERT_TRUE(Lumo::readPNGHeader(lumo_test::pngHead(64, 64), header));
    EXPECT_EQ(
        messages,
        pack + ": entry \"zeros.png\" declares 1500000000 bytes, " + neither + pack +
            ": entry \"zeros.dds\" declares 5726623204 bytes, " + neither + pack +
            ": entry \"header.png\" declares 1500000000 bytes, more than the " +
            std::to_string(Lumo::pngFileBound(header)) + " bytes a 64 x 64 PNG image can take; refused.\n" +
            pack +
            ": entry \"header.dds\" declares 5726623204 bytes, more than the 20628 bytes its 64 x 64 DDS "
            "image can take; refused.\n");
    // The real image still loads (made under generation 0 with no pack installed, it is dropped).
    EXPECT_EQ(cache().batchStatistics().staleDropped, 1u);
}

TEST_F(TextureCacheTest, AStreamThreadReleasesALargeReadBuffer) {
    // A 64 MiB stored file that reads whole (a 5000 x 5000 PNG's header, then image data) and
    // does not decode: the thread used to keep that buffer for its life.
    using namespace tavrin::zip::testing;
    rig->start(1);
    TempDir dir;
    std::shared_ptr<Lumo::FileSystem> files;
    {
        std::vector<uint8_t> file = lumo_test::pngHead(5000, 5000);
        const uint32_t length = 64u << 20;
        for (int shift = 24; shift >= 0; shift -= 8)
            file.push_back(uint8_t(length >> shift));
        file.insert(file.end(), {'I', 'D', 'A', 'T', 0x78, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00});
        file.resize(file.size() + length - 7 + 4, 0); // the rest of the data, and a CRC
        lumo_test::pngChunk(file, "IEND", {});
        files = zipPack(dir, {{.name = "big.png", .data = std::move(file)}});
    }
    ASSERT_TRUE(files);
    ASSERT_GT(files->getSize("big.png"), 64u << 20);
    const size_t before = statusKiB("RssAnon:");
    push(cache(), files, {"big.png"});
    rig->waitForQuiet();
    EXPECT_LT(statusKiB("RssAnon:"), before + 32u * 1024) << "the read buffer is held after the file";
}

TEST_F(TextureCacheTest, StreamThreadsAndTheirWorkers) {
#ifndef LUMO_CACHE_ON_VULKAN
    recording.log.take();
#endif
    rig->start(3);
    ASSERT_TRUE(lumo_test::waitForThreads("Lumo Stream", 3));
    rig->waitForQuiet();
    {
        std::lock_guard<std::mutex> lock(cache().streamMutex);
        EXPECT_EQ(cache().streamBusyCount, 0);
    }
    EXPECT_EQ(cache().streamThreads.size(), 3u);
    for (const auto& thread : cache().streamThreads) {
        ASSERT_TRUE(thread->worker);
        EXPECT_EQ(thread->worker->name, "Lumo Stream Worker");
    }
#ifndef LUMO_CACHE_ON_VULKAN
    EXPECT_EQ(logLines("createCommandQueue"), std::vector<std::string>(3, "createCommandQueue 3"));
#endif
}

TEST_F(TextureCacheTest, PoolLimitEvictsReleasedStreamedTexturesOnly) {
    rig->start(1);
    cache().setTexturePoolLimit(1); // below the preloaded bytes
    uint64_t used, cached, limit;
    cache().getTexturePoolStats(used, cached, limit);
    EXPECT_EQ(limit, 1u);
    auto files = std::make_shared<BytesFileSystem>(streamFiles());
    rig->installPack(files, {{0x1, "x.png", ReplacementOperation::Preload},
                             {0x2, "a.png", ReplacementOperation::Stream},
                             {0x3, "b.png", ReplacementOperation::Stall}});
    rig->waitForQuiet();
    cache().getTexturePoolStats(used, cached, limit);
    EXPECT_GT(used, 0u);
    EXPECT_EQ(used, cached) << "only the preloaded texture";

    const std::vector<uint8_t> tmem = lumo_test::soakTMEM(1);
    for (uint64_t hash : {0x1, 0x2, 0x3})
        rig->queue(hash, tmem, 8, 8, lumo_test::soakTile(), true, 1);
    cache().waitForGPUUploads();
    rig->waitUntil([](Lumo::TextureMap& m) { return m.replacements[m.hashMap.at(0x2)] != nullptr; });
    // Referenced textures stay however small the limit.
    EXPECT_NE(rig->replacementOf(0x3), nullptr);

    // Evicting the slots releases their references; the next batch gives the pool back.
    std::vector<uint64_t> evicted;
    cache().incrementLock();
    EXPECT_TRUE(cache().evict(1000, evicted));
    cache().decrementLock();
    rig->queue(0x4, tmem, 8, 8, lumo_test::soakTile(), true, 1000);
    cache().waitForGPUUploads();
    std::lock_guard<std::mutex> lock(cache().textureMapMutex);
    const Lumo::ReplacementMap& packs = cache().textureMap.replacementMap;
    EXPECT_NE(packs.getFromRelativePath(0, "x.png"), nullptr);
    EXPECT_EQ(packs.getFromRelativePath(0, "a.png"), nullptr);
    EXPECT_EQ(packs.getFromRelativePath(0, "b.png"), nullptr);
    EXPECT_EQ(packs.preloadSets[0].count("a.png"), 0u) << "a later use requests it again";
    EXPECT_EQ(packs.usedBytes, packs.cachedBytes);
}

} // namespace
