// The texture map: slots, LRU eviction with its thresholds, replacements and their reference
// counts, the usage lock, and a random model check of slots, LRU order and pool counters against
// a small reference model, and textures added in prepared batches against single adds.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "Lumo/texture_map.h"

namespace {

using Lumo::Texture;
using Lumo::TextureMap;

Texture* makeTexture(uint32_t width, uint32_t height, uint32_t mipmaps = 1, uint64_t memorySize = 0) {
    auto* texture = new Texture();
    texture->width = width;
    texture->height = height;
    texture->mipmaps = mipmaps;
    texture->memorySize = memorySize;
    return texture;
}

// Adds an evictable replacement image of `size` bytes to the map's pool.
Texture* addReplacement(TextureMap& map, const std::string& path, uint64_t size, uint32_t width = 64,
                        uint32_t height = 64, uint32_t mipmaps = 1) {
    Texture* texture = makeTexture(width, height, mipmaps, size);
    map.replacementMap.addLoadedTexture(texture, 0, path, true, map.texturesToDelete);
    return texture;
}

TEST(TextureMap, EvictionFollowsHowLongATextureWasInUse) {
    // (capture frame, last use, current frame, evicted)
    struct Row {
        uint64_t capture, lastUse, frame;
        bool evicted;
    };
    const Row rows[] = {
        {100, 100, 107, false}, {100, 100, 108, true}, // used only in its capture frame: 8
        {100, 105, 112, false}, {100, 105, 113, true}, // 5 frames of use: still 8
        {100, 109, 117, false}, {100, 109, 118, true}, // 9 frames: threshold 9
        {100, 150, 199, false}, {100, 150, 200, true}, // 50 frames: 50
        {100, 300, 427, false}, {100, 300, 428, true}, // 200 frames: at most 128
        {100, 228, 355, false}, {100, 228, 356, true}, // exactly 128
        {100, 100, 100, false},                        // the frame of its last use
        {100, 120, 110, false},                        // a use stamped ahead of the frame: age 0
        {100, 100, 90, false},                         // a frame before the capture: age 0
    };
    for (const Row& r : rows) {
        TextureMap map;
        map.add(0xABC, r.capture, makeTexture(8, 8));
        TextureMap::Use use;
        if (r.lastUse != r.capture) {
            ASSERT_TRUE(map.use(0xABC, r.lastUse, use));
        }
        std::vector<uint64_t> evicted;
        EXPECT_EQ(map.evict(r.frame, evicted), r.evicted) << r.capture << " " << r.lastUse << " " << r.frame;
        EXPECT_EQ(evicted.size(), r.evicted ? 1u : 0u);
        EXPECT_EQ(map.hashMap.count(0xABC), r.evicted ? 0u : 1u);
    }
}

TEST(TextureMap, EvictionStopsAtAnEntryUsedThisFrameAndKeepsVersionsAndDimensions) {
    TextureMap map;
    for (uint64_t h = 1; h <= 3; ++h)
        map.add(h, 10, makeTexture(16, 8));
    std::vector<uint64_t> evicted;
    // Every entry was used in frame 10: nothing goes, and the walk stops at the back entry.
    EXPECT_FALSE(map.evict(10, evicted));
    // Hash 2 used at 30: from the back, 1 and 3 are stale and go; 2 stops the walk.
    TextureMap::Use use;
    map.use(2, 30, use);
    EXPECT_TRUE(map.evict(30, evicted));
    std::sort(evicted.begin(), evicted.end());
    EXPECT_EQ(evicted, (std::vector<uint64_t>{1, 3}));
    const uint32_t slot1 = 0; // hash 1 took slot 0
    EXPECT_EQ(map.textures[slot1], nullptr);
    EXPECT_EQ(map.versions[slot1], 1u);
    EXPECT_EQ(map.textureDimensions[slot1].x, 16.0f);
    EXPECT_EQ(map.mapVersion, 3u);
    EXPECT_EQ(map.texturesToDelete.size(), 2u);
    // The walk stops at the first entry used this frame that stays: a stale entry added in
    // front of it (a capture without use) waits for a later eviction.
    TextureMap other;
    other.add(5, 0, makeTexture(4, 4)); // back
    other.add(6, 0, makeTexture(4, 4));
    other.use(6, 20, use);
    other.add(7, 0, makeTexture(4, 4)); // front, stale
    EXPECT_TRUE(other.evict(20, evicted));
    EXPECT_EQ(evicted, (std::vector<uint64_t>{5}));
    EXPECT_TRUE(other.evict(21, evicted));
    EXPECT_EQ(evicted, (std::vector<uint64_t>{7}));
}

TEST(TextureMap, FreedSlotsAreReusedLastFreedFirstAndTheirVersionsCountOn) {
    TextureMap map;
    for (uint64_t h = 1; h <= 4; ++h)
        map.add(h, 0, makeTexture(4, 4));
    TextureMap::Use use;
    map.use(3, 100, use);
    map.use(4, 100, use);
    std::vector<uint64_t> evicted;
    ASSERT_TRUE(map.evict(100, evicted)); // slots 0 then 1 freed (walk from the back)
    EXPECT_EQ(map.freeIndices, (std::vector<uint32_t>{0, 1}));
    map.add(10, 100, makeTexture(4, 4));
    EXPECT_EQ(map.hashMap.at(10), 1u);
    EXPECT_EQ(map.versions[1], 2u);
    map.add(11, 100, makeTexture(4, 4));
    EXPECT_EQ(map.hashMap.at(11), 0u);
    map.add(12, 100, makeTexture(4, 4));
    EXPECT_EQ(map.hashMap.at(12), 4u);
    EXPECT_EQ(map.getMaxIndex(), 5u);
    EXPECT_EQ(map.mapVersion, 7u);
}

TEST(TextureMap, ReplaceAndUse) {
    TextureMap map;
    map.add(7, 0, makeTexture(32, 16));
    Texture* big = addReplacement(map, "big.png", 1000, 128, 32, 3);
    Texture* other = addReplacement(map, "other.png", 500, 64, 64, 1);
    map.replacementMap.limitBytes = 1 << 20;

    map.replace(99, big, true, true); // no slot: nothing
    EXPECT_EQ(map.mapVersion, 1u);
    EXPECT_EQ(map.replacementMap.references(big), 0u);

    map.replace(7, big, true, true);
    EXPECT_EQ(map.versions[0], 2u);
    EXPECT_EQ(map.mapVersion, 2u);
    EXPECT_EQ(map.replacementMap.references(big), 1u);
    EXPECT_EQ(map.replacementMap.usedBytes, 1000u);
    EXPECT_EQ(map.replacementMap.evictionListSize, 1u) << "only the unreferenced one";

    TextureMap::Use use;
    ASSERT_TRUE(map.use(7, 5, use));
    EXPECT_TRUE(use.replaced);
    EXPECT_EQ(use.scale, (Lumo::float2{4.0f, 2.0f}));
    EXPECT_EQ(use.dimensions, (Lumo::float3{128, 32, 3}));
    EXPECT_TRUE(use.hasMipmaps);
    EXPECT_TRUE(use.shiftHalf);

    // The same replacement again: only the shift bit.
    map.replace(7, big, false, false);
    EXPECT_EQ(map.versions[0], 2u);
    EXPECT_FALSE(map.shiftHalfBits[0]);
    EXPECT_TRUE(map.referencedBits[0]);

    // Another one: the first is released (back to the eviction list's front), the second taken.
    map.replace(7, other, false, true);
    EXPECT_EQ(map.replacementMap.references(big), 0u);
    EXPECT_EQ(map.replacementMap.evictionList.front(), big);
    EXPECT_EQ(map.replacementMap.references(other), 1u);
    EXPECT_EQ(map.replacementMap.usedBytes, 500u);

    // Switched off: the texture's own values.
    map.toggleReplacements();
    ASSERT_TRUE(map.use(7, 6, use));
    EXPECT_FALSE(use.replaced);
    EXPECT_EQ(use.scale, (Lumo::float2{1.0f, 1.0f}));
    EXPECT_EQ(use.dimensions, (Lumo::float3{32, 16, 1}));
    EXPECT_FALSE(use.hasMipmaps);
    map.toggleReplacements();

    // Unknown hash: index 0, false, replaced and dimensions untouched.
    use.replaced = true;
    use.dimensions = {9, 9, 9};
    use.index = 5;
    EXPECT_FALSE(map.use(1234, 7, use));
    EXPECT_EQ(use.index, 0u);
    EXPECT_TRUE(use.replaced);
    EXPECT_EQ(use.dimensions, (Lumo::float3{9, 9, 9}));

    // Eviction releases the slot's reference.
    std::vector<uint64_t> evicted;
    ASSERT_TRUE(map.evict(1000, evicted));
    EXPECT_EQ(map.replacementMap.references(other), 0u);
    EXPECT_EQ(map.replacementMap.usedBytes, 0u);
    EXPECT_EQ(map.replacementMap.evictionListSize, 2u);

    // clearReplacements: versions up, references not released.
    map.add(8, 1000, makeTexture(8, 8));
    map.replace(8, big, false, true);
    const uint32_t version = map.versions[0];
    const uint32_t mapVersion = map.mapVersion;
    map.clearReplacements();
    EXPECT_EQ(map.replacements[0], nullptr);
    EXPECT_FALSE(map.referencedBits[0]);
    EXPECT_EQ(map.versions[0], version + 1);
    EXPECT_EQ(map.mapVersion, mapVersion + 1);
    EXPECT_EQ(map.replacementMap.references(big), 1u);
}

TEST(TextureMap, TheUsageLockDefersDeletionUntilItsCountReturnsToZero) {
    TextureMap map;
    map.add(1, 0, makeTexture(4, 4));
    map.incrementLock();
    map.incrementLock();
    std::vector<uint64_t> evicted;
    ASSERT_TRUE(map.evict(50, evicted));
    map.decrementLock();
    EXPECT_EQ(map.texturesToDelete.size(), 1u) << "count 2 -> 1: kept";
    map.decrementLock();
    EXPECT_TRUE(map.texturesToDelete.empty()) << "1 -> 0: deleted";

    // Evicted while the count is already 0: waits for the next decrement that reaches 0.
    map.add(2, 50, makeTexture(4, 4));
    ASSERT_TRUE(map.evict(100, evicted));
    EXPECT_EQ(map.texturesToDelete.size(), 1u);
    map.incrementLock();
    map.decrementLock();
    EXPECT_TRUE(map.texturesToDelete.empty());
#ifdef NDEBUG
    map.decrementLock(); // a caller error: the count stays 0
    EXPECT_EQ(map.lockCounter, 0);
#endif
}

TEST(TextureMap, SnapshotCopiesTheBindingState) {
    TextureMap map;
    map.add(1, 0, makeTexture(4, 4));
    map.add(2, 0, makeTexture(4, 4));
    Texture* replacement = addReplacement(map, "a.png", 10);
    map.replace(2, replacement, false, false);
    TextureMap::Use use;
    map.use(2, 20, use);
    std::vector<uint64_t> evicted;
    map.evict(20, evicted);
    map.toggleReplacements();
    TextureMap::Snapshot snapshot;
    map.snapshot(snapshot);
    EXPECT_EQ(snapshot.versions, map.versions);
    EXPECT_EQ(snapshot.textures, map.textures);
    EXPECT_EQ(snapshot.replacements[1], replacement);
    EXPECT_EQ(snapshot.freeIndices, (std::vector<uint32_t>{0}));
    EXPECT_EQ(snapshot.mapVersion, map.mapVersion);
    EXPECT_FALSE(snapshot.replacementsEnabled);
}

// Two maps fed the same operations, one adding texture by texture and the other in prepared
// batches (hashes repeated within a batch and already indexed included): every array, the index,
// the LRU list and its iterators stay equal.
TEST(TextureMap, PreparedBatchesAddAsSingleAddsDo) {
    std::mt19937 random(98);
    TextureMap single, batched;
    single.incrementLock(); // evicted textures stay alive: the arrays are compared by size
    batched.incrementLock();
    uint64_t frame = 1;
    for (int round = 0; round < 300; ++round) {
        frame += random() % 4;
        const uint32_t count = random() % 9;
        TextureMap::PreparedAdds batch;
        for (uint32_t i = 0; i < count; ++i) {
            const uint64_t hash = 1 + random() % 24;
            const uint32_t width = 1 + random() % 64, height = 1 + random() % 64;
            single.add(hash, frame, makeTexture(width, height));
            batch.push(hash, frame, makeTexture(width, height));
        }
        ASSERT_EQ(batch.size(), count);
        batched.add(batch);
        for (int uses = random() % 6; uses > 0; --uses) {
            const uint64_t hash = 1 + random() % 24;
            TextureMap::Use a, b;
            ASSERT_EQ(single.use(hash, frame, a), batched.use(hash, frame, b));
            ASSERT_EQ(a.index, b.index);
            ASSERT_EQ(a.dimensions, b.dimensions);
        }
        if (random() % 3 == 0) {
            std::vector<uint64_t> evictedSingle, evictedBatched;
            single.evict(frame, evictedSingle);
            batched.evict(frame, evictedBatched);
            ASSERT_EQ(evictedSingle, evictedBatched) << "round " << round;
        }
        ASSERT_EQ(single.hashMap, batched.hashMap) << "round " << round;
        ASSERT_EQ(single.freeIndices, batched.freeIndices);
        ASSERT_EQ(single.versions, batched.versions);
        ASSERT_EQ(single.hashes, batched.hashes);
        ASSERT_EQ(single.creationFrames, batched.creationFrames);
        ASSERT_EQ(single.textureDimensions, batched.textureDimensions);
        ASSERT_EQ(single.scales, batched.scales);
        ASSERT_EQ(single.mapVersion, batched.mapVersion);
        ASSERT_EQ(single.textures.size(), batched.textures.size());
        for (size_t slot = 0; slot < single.textures.size(); ++slot) {
            ASSERT_EQ(single.textures[slot] == nullptr, batched.textures[slot] == nullptr) << slot;
            if (single.textures[slot] == nullptr) continue;
            ASSERT_EQ(single.textures[slot]->width, batched.textures[slot]->width) << slot;
            ASSERT_EQ(single.textures[slot]->height, batched.textures[slot]->height) << slot;
        }
        ASSERT_EQ(single.lruList, batched.lruList) << "round " << round;
        for (auto it = batched.lruList.begin(); it != batched.lruList.end(); ++it) {
            ASSERT_TRUE(batched.lruIterators[it->first] == it) << "slot " << it->first;
        }
    }
    single.decrementLock();
    batched.decrementLock();
}

// A GPU image that counts its deletion.
class CountedImage final : public varnel::RenderTexture {
public:
    explicit CountedImage(int& deletions) : deletions_(deletions) {}
    ~CountedImage() override { ++deletions_; }
    std::unique_ptr<varnel::RenderTextureView>
    createTextureView(const varnel::RenderTextureViewDesc&) override {
        return nullptr;
    }
    void setName(const std::string&) override {}

private:
    int& deletions_;
};

// A prepared batch deletes the textures it still holds (never added), not those it handed to the
// map; a replacement's scale divides by the size the slot recorded when it was added.
TEST(TextureMap, PreparedBatchOwnsItsTexturesUntilAdded) {
    int deletions = 0;
    auto counted = [&](uint32_t width, uint32_t height) {
        Texture* texture = makeTexture(width, height);
        texture->texture = std::make_unique<CountedImage>(deletions);
        return texture;
    };
    {
        TextureMap::PreparedAdds unused;
        unused.push(1, 0, counted(4, 4));
        unused.push(1, 0, counted(4, 4));
    }
    EXPECT_EQ(deletions, 2);
    {
        TextureMap owner;
        {
            TextureMap::PreparedAdds added;
            added.push(1, 0, counted(4, 4));
            added.push(1, 0, counted(4, 4)); // the same hash: the first slot stays, unindexed
            owner.add(added);
        }
        EXPECT_EQ(deletions, 2) << "the map owns what was added";
        EXPECT_EQ(owner.hashMap.size(), 1u);
        EXPECT_EQ(owner.hashMap.at(1), 1u);
    }
    EXPECT_EQ(deletions, 4);

    TextureMap map;
    TextureMap::PreparedAdds batch;
    batch.push(5, 3, makeTexture(16, 8));
    batch.push(6, 3, nullptr);
    map.add(batch);
    Texture* replacement = addReplacement(map, "r.png", 10, 64, 64);
    map.replace(5, replacement, false, false);
    map.replace(6, replacement, false, false);
    TextureMap::Use use;
    ASSERT_TRUE(map.use(5, 4, use));
    EXPECT_EQ(use.scale, (Lumo::float2{4.0f, 8.0f}));
    ASSERT_TRUE(map.use(6, 4, use));
    EXPECT_EQ(use.scale, (Lumo::float2{1.0f, 1.0f})) << "no texture: no scale";
    EXPECT_EQ(map.textureDimensions[map.hashMap.at(6)], (Lumo::float3{0.0f, 0.0f, 1.0f}));
}

// A reference model: slots with hash, last use and creation frame; the LRU order as a list of
// slots; replacement references per image.
struct Model {
    struct Slot {
        uint64_t hash = 0;
        uint64_t creation = 0, lastUse = 0;
        int replacement = -1; // index into images, referenced
    };
    std::vector<Slot> slots;
    std::vector<uint32_t> freeList;
    std::vector<uint32_t> lru; // front first
    std::map<uint64_t, uint32_t> byHash;
    std::vector<int> references;

    void touch(uint32_t slot) {
        lru.erase(std::find(lru.begin(), lru.end(), slot));
        lru.insert(lru.begin(), slot);
    }
};

TEST(TextureMap, RandomOperationsMatchAReferenceModel) {
    std::mt19937 random(1234);
    TextureMap map;
    map.replacementMap.limitBytes = 2500;
    Model model;
    std::vector<Texture*> images;
    std::vector<uint64_t> sizes;
    for (int i = 0; i < 6; ++i) {
        sizes.push_back(300 + 100 * uint64_t(i));
        images.push_back(addReplacement(map, "image" + std::to_string(i) + ".png", sizes.back()));
        model.references.push_back(0);
    }
    map.incrementLock(); // nothing is deleted while the model runs: pointers stay comparable
    uint64_t frame = 1;
    for (int step = 0; step < 4000; ++step) {
        frame += random() % 3;
        const uint64_t hash = 1 + random() % 40;
        switch (random() % 4) {
        case 0: // the texture thread adds a texture not in the map
            if (!model.byHash.count(hash)) {
                map.add(hash, frame, makeTexture(16, 16));
                uint32_t slot;
                if (!model.freeList.empty()) {
                    slot = model.freeList.back();
                    model.freeList.pop_back();
                } else {
                    slot = uint32_t(model.slots.size());
                    model.slots.emplace_back();
                }
                model.slots[slot] = Model::Slot{hash, frame, frame, -1};
                model.byHash[hash] = slot;
                model.lru.insert(model.lru.begin(), slot);
            }
            break;
        case 1: { // use
            TextureMap::Use use;
            const bool found = map.use(hash, frame, use);
            ASSERT_EQ(found, model.byHash.count(hash) == 1);
            if (found) {
                const uint32_t slot = model.byHash[hash];
                ASSERT_EQ(use.index, slot);
                model.slots[slot].lastUse = frame;
                model.touch(slot);
            }
            break;
        }
        case 2: { // replace with a referenced image (still resident)
            const int image = int(random() % images.size());
            if (!map.replacementMap.textureToEntry.count(images[size_t(image)])) break;
            map.replace(hash, images[size_t(image)], false, true);
            if (model.byHash.count(hash)) {
                Model::Slot& slot = model.slots[model.byHash[hash]];
                if (slot.replacement != image) {
                    if (slot.replacement >= 0) --model.references[size_t(slot.replacement)];
                    slot.replacement = image;
                    ++model.references[size_t(image)];
                }
            }
            break;
        }
        case 3: { // the full sync's eviction, then the pool's
            std::vector<uint64_t> evicted;
            map.evict(frame, evicted);
            std::vector<uint64_t> expected;
            for (size_t i = model.lru.size(); i-- > 0;) {
                const uint32_t slot = model.lru[i];
                Model::Slot& s = model.slots[slot];
                uint64_t threshold = s.lastUse - s.creation;
                threshold = threshold < 9 ? 8 : std::min<uint64_t>(threshold, 128);
                if (frame - s.lastUse >= threshold) {
                    expected.push_back(s.hash);
                    if (s.replacement >= 0) --model.references[size_t(s.replacement)];
                    model.byHash.erase(s.hash);
                    model.freeList.push_back(slot);
                    model.lru.erase(model.lru.begin() + long(i));
                    s = Model::Slot{};
                } else if (s.lastUse == frame) {
                    break;
                }
            }
            ASSERT_EQ(evicted, expected) << "step " << step;
            map.replacementMap.evict(map.texturesToDelete);
            break;
        }
        }
        // Slots, LRU order, references and counters.
        ASSERT_EQ(map.freeIndices, model.freeList);
        ASSERT_EQ(map.lruList.size(), model.lru.size());
        size_t i = 0;
        for (const auto& [slot, lastUse] : map.lruList) {
            ASSERT_EQ(slot, model.lru[i]);
            ASSERT_EQ(lastUse, model.slots[slot].lastUse);
            ++i;
        }
        uint64_t used = 0;
        for (size_t image = 0; image < images.size(); ++image) {
            const bool resident = map.replacementMap.textureToEntry.count(images[image]) == 1;
            if (!resident) {
                ASSERT_EQ(model.references[image], 0) << "a referenced image was evicted";
                continue;
            }
            ASSERT_EQ(int(map.replacementMap.references(images[image])), model.references[image]);
            if (model.references[image] > 0) used += sizes[image];
        }
        ASSERT_EQ(map.replacementMap.usedBytes, used);
        ASSERT_GE(map.replacementMap.cachedBytes, map.replacementMap.usedBytes);
        ASSERT_EQ(map.replacementMap.evictionList.size(), map.replacementMap.evictionListSize);
    }
    map.decrementLock();
}

} // namespace
