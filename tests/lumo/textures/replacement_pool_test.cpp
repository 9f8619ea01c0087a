// The replacement pool: relative-path keys, loaded textures (evictable and permanent), eviction
// down to the limit, a second texture for one key, and clearing.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <string>
#include <vector>

#include "Lumo/texture_map.h"

namespace {

using Lumo::ReplacementMap;
using Lumo::Texture;

// The pool does its accounting with memorySize, so each test picks that number freely; the 16 by
// 16 dimensions play no part in the sums.
Texture* image(uint64_t size) {
    auto* texture = new Texture();
    texture->width = texture->height = 16;
    texture->memorySize = size;
    return texture;
}

TEST(ReplacementPool, RelativePathKeyIsXxh3OfTheLittleEndianIndexAndThePath) {
    struct Row {
        uint32_t index;
        std::string path;
    };
    for (const Row& r : {Row{0, "a.png"}, Row{1, "a.png"}, Row{0x01020304, "dir/tëst.dds"}, Row{7, ""}}) {
        // The expected bytes are built with shifts, so they come out the same on any host:
        // 0x01020304 gives 04 03 02 01. The empty path leaves just these four bytes to hash.
        std::vector<uint8_t> bytes = {uint8_t(r.index), uint8_t(r.index >> 8), uint8_t(r.index >> 16),
                                      uint8_t(r.index >> 24)};
        bytes.insert(bytes.end(), r.path.begin(), r.path.end());
        EXPECT_EQ(ReplacementMap::hashFromRelativePath(r.index, r.path),
                  XXH3_64bits(bytes.data(), bytes.size()))
            << r.path;
    }
    // The same relative path under two directory indices must give two keys, or one pack's texture
    // would be found for another.
    EXPECT_NE(ReplacementMap::hashFromRelativePath(0, "a.png"),
              ReplacementMap::hashFromRelativePath(1, "a.png"));
}

TEST(ReplacementPool, EvictionTakesUnreferencedEvictablesFromTheBackDownToTheLimit) {
    ReplacementMap pool;
    std::vector<Texture*> toDelete;
    pool.preloadSets.resize(2);
    // The set for directory index 1 names the four evictable files. Eviction has to take a file's
    // name out of it along with the texture.
    pool.preloadSets[1] = {"old.png", "mid.png", "new.png", "kept.png"};
    Texture* permanent = image(1000);
    pool.addLoadedTexture(permanent, 1, "permanent.png", false, toDelete);
    // Adding an evictable texture raises cachedBytes inside the pool, but a permanent one does
    // not, so the test does the sum by hand: 1000 + 100 + 200 + 400 + 300 = 2000.
    pool.usedBytes += 1000; // the texture thread counts a permanent texture itself
    pool.cachedBytes += 1000;
    Texture* old = image(100);
    Texture* mid = image(200);
    Texture* referenced = image(400);
    Texture* newest = image(300);
    pool.addLoadedTexture(old, 1, "old.png", true, toDelete);
    pool.addLoadedTexture(mid, 1, "mid.png", true, toDelete);
    pool.addLoadedTexture(referenced, 1, "kept.png", true, toDelete);
    pool.addLoadedTexture(newest, 1, "new.png", true, toDelete);
    EXPECT_EQ(pool.cachedBytes, 2000u);
    EXPECT_EQ(pool.evictionListSize, 4u);
    EXPECT_EQ(pool.getFromRelativePath(1, "mid.png"), mid);
    EXPECT_EQ(pool.getFromRelativePath(0, "mid.png"), nullptr);
    EXPECT_EQ(pool.textureToEntry.count(permanent), 0u);

    // The first reference takes the texture off the eviction list and adds its 400 bytes to
    // usedBytes, giving 1400. The second only raises the count.
    EXPECT_EQ(pool.incrementReference(referenced), 1u);
    EXPECT_EQ(pool.incrementReference(referenced), 2u);
    EXPECT_EQ(pool.incrementReference(permanent), 0u) << "permanent textures are not counted";
    EXPECT_EQ(pool.usedBytes, 1400u);
    EXPECT_EQ(pool.evictionListSize, 3u);

    // From 2000 bytes, dropping old leaves 1900, still above 1750; dropping mid leaves 1700 and
    // the loop stops, so newest survives. The referenced texture is not on the list and cannot be
    // picked.
    pool.limitBytes = 1750;
    pool.evict(toDelete);
    EXPECT_EQ(toDelete, (std::vector<Texture*>{old, mid}));
    EXPECT_EQ(pool.cachedBytes, 1700u);
    EXPECT_EQ(pool.getFromRelativePath(1, "old.png"), nullptr);
    EXPECT_EQ(pool.preloadSets[1], (Lumo::ReplacementPreloadSet{"new.png", "kept.png"}));

    // Above the limit with only permanent and referenced textures left: the list empties, they stay.
    pool.limitBytes = 0;
    // Evicted textures are appended to toDelete, which still holds old and mid, so the check looks
    // at its back. 1700 - 300 leaves the permanent 1000 and the referenced 400.
    pool.evict(toDelete);
    EXPECT_EQ(toDelete.back(), newest);
    EXPECT_EQ(pool.evictionListSize, 0u);
    EXPECT_EQ(pool.cachedBytes, 1400u);
    EXPECT_EQ(pool.getFromRelativePath(1, "kept.png"), referenced);

    // The last release returns it to the list's front; then it can go.
    pool.decrementReference(referenced);
    // Two references were taken, so after one release the texture is still in use and stays off
    // the list.
    EXPECT_EQ(pool.evictionListSize, 0u);
    pool.decrementReference(referenced);
    EXPECT_EQ(pool.evictionList.front(), referenced);
    EXPECT_EQ(pool.usedBytes, 1000u);
    // The limit is still 0, so the texture goes as soon as it is unreferenced: 1400 - 400 = 1000,
    // all of it permanent.
    pool.evict(toDelete);
    EXPECT_EQ(toDelete.back(), referenced);
    EXPECT_EQ(pool.cachedBytes, 1000u);
    EXPECT_GE(pool.cachedBytes, pool.usedBytes);
    // Eviction only hands the pointers over; freeing them is left to the caller.
    for (Texture* texture : toDelete)
        delete texture;
}

TEST(ReplacementPool, ASecondTextureForOneKeyIsDeletedAndTheResidentOneStays) {
    ReplacementMap pool;
    std::vector<Texture*> toDelete;
    Texture* first = image(100);
    Texture* second = image(100);
    pool.addLoadedTexture(first, 0, "a.png", true, toDelete);
    // The newcomer goes straight to toDelete because others may already hold pointers to the
    // resident texture. Its 100 bytes must not be counted, and it must add no second list entry.
    pool.addLoadedTexture(second, 0, "a.png", true, toDelete);
    EXPECT_EQ(pool.getFromRelativePath(0, "a.png"), first);
    EXPECT_EQ(toDelete, (std::vector<Texture*>{second}));
    EXPECT_EQ(pool.cachedBytes, 100u);
    EXPECT_EQ(pool.evictionListSize, 1u);
    EXPECT_EQ(pool.textureToEntry.size(), 1u);
    delete second;
}

TEST(ReplacementPool, ClearHandsOverEveryTextureAndKeepsTheLimitAndPackMaps) {
    ReplacementMap pool;
    std::vector<Texture*> toDelete;
    Texture* loaded = image(10);
    Texture* lowMip = image(5);
    pool.addLoadedTexture(loaded, 0, "a.png", true, toDelete);
    // The low-mip texture sits in a cache of its own, outside loadedTextures, so clear has to
    // collect from both places to reach two textures.
    pool.lowMipCache["low.dds"] = Lumo::LowMipCacheTexture{lowMip, false};
    pool.limitBytes = 77;
    // A nonzero value, so that the check for 0 after clear proves a reset.
    pool.usedBytes = 5;
    pool.hashVersions = {4, 5};
    pool.directories = {Lumo::ReplacementDirectory{"pack", ""}};
    pool.resolvedPathMaps.resize(1);
    pool.packHashVersions = {5};
    pool.waitingMaps.resize(1);
    pool.singleDirectory = true;
    pool.clear(toDelete);
    EXPECT_EQ(toDelete.size(), 2u);
    EXPECT_TRUE(pool.loadedTextures.empty());
    EXPECT_TRUE(pool.textureToEntry.empty());
    EXPECT_TRUE(pool.evictionList.empty());
    EXPECT_EQ(pool.evictionListSize, 0u);
    EXPECT_TRUE(pool.lowMipCache.empty());
    EXPECT_TRUE(pool.directories.empty());
    EXPECT_TRUE(pool.hashVersions.empty());
    EXPECT_TRUE(pool.waitingMaps.empty());
    EXPECT_FALSE(pool.singleDirectory);
    EXPECT_EQ(pool.usedBytes, 0u);
    EXPECT_EQ(pool.cachedBytes, 0u);
    // The limit, the resolved path maps and packHashVersions outlive a clear, while the similarly
    // named hashVersions is emptied with the directories.
    EXPECT_EQ(pool.limitBytes, 77u);
    EXPECT_EQ(pool.resolvedPathMaps.size(), 1u);
    EXPECT_EQ(pool.packHashVersions.size(), 1u);
    for (Texture* texture : toDelete)
        delete texture;
}

} // namespace
