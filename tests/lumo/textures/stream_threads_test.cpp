// The stream threads: newest request first, the idle wait with and without discarding, the busy
// count, the statistics samples of every read (also failed ones), the inspector's texts, and the
// pool limit that evicts released streamed textures while preloaded ones stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "texture_cache_fixture.h"

namespace {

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
