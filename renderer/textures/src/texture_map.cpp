/*
 * Keeps textures in numbered slots found by hash, and attaches replacement textures to them.
 * TextureMap stores a slot's data in parallel arrays and orders slots by last use: add fills a
 * slot, use moves it to the front, and evict frees those idle too long. ReplacementMap owns the
 * loaded replacements and counts references to the evictable ones; only those without references
 * wait in its eviction list, which its own evict trims to a byte limit. TextureMap::replace
 * connects the two, and a slot's referenced bit records whether it holds a count. Evicted textures
 * go into lists for later deletion, because they may still be in use.
 */
#include "Lumo/texture_map.h"

#include <cassert>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "Lumo/file_system.h"

namespace Lumo {

// ReplacementMap

ReplacementMap::ReplacementMap() = default;

// The two maps own the textures. evictionList and textureToEntry only point to the same objects,
// so nothing is deleted through them.
ReplacementMap::~ReplacementMap() {
    for (auto& [key, entry] : loadedTextures) {
        delete entry.texture;
    }
    for (auto& [path, lowMip] : lowMipCache) {
        delete lowMip.texture;
    }
}

// The directory index is hashed ahead of the path, so one relative path in two directories gives
// two keys. The path is hashed as spelled: another case or separator is another key.
uint64_t ReplacementMap::hashFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) {
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    const uint8_t index[4] = {uint8_t(directoryIndex), uint8_t(directoryIndex >> 8),
                              uint8_t(directoryIndex >> 16), uint8_t(directoryIndex >> 24)};
    XXH3_64bits_update(&state, index, sizeof(index));
    XXH3_64bits_update(&state, relativePath.data(), relativePath.size());
    return XXH3_64bits_digest(&state);
}

Texture* ReplacementMap::getFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) const {
    const auto it = loadedTextures.find(hashFromRelativePath(directoryIndex, relativePath));
    return it != loadedTextures.end() ? it->second.texture : nullptr;
}

// Takes over the texture. One that is not evictable gets no textureToEntry record, so
// incrementReference and decrementReference ignore it, its size is not counted, and evict cannot
// reach it. An evictable one starts unreferenced at the front of the eviction list.
void ReplacementMap::addLoadedTexture(Texture* texture, uint32_t directoryIndex,
                                      const std::string& relativePath, bool evictable,
                                      std::vector<Texture*>& texturesToDelete) {
    if (texture == nullptr) return;
    const uint64_t key = hashFromRelativePath(directoryIndex, relativePath);
    auto [it, inserted] = loadedTextures.try_emplace(key);
    LoadedTexture& entry = it->second;
    if (!inserted && entry.texture != nullptr) {
        // Two results for one file (two quick additions of it): the resident texture is the
        // one slots may already use and the pool counts; the newcomer is attached nowhere.
        if (entry.texture != texture) texturesToDelete.push_back(texture);
        return;
    }
    entry.directoryIndex = directoryIndex;
    entry.relativePath = relativePath;
    entry.texture = texture;
    entry.references = 0;
    entry.inEvictionList = false;
    if (evictable) {
        evictionList.push_front(texture);
        ++evictionListSize;
        entry.evictionPosition = evictionList.begin();
        entry.inEvictionList = true;
        textureToEntry[texture] = key;
        // cachedBytes counts evictable textures whether referenced or not; usedBytes counts the
        // referenced ones among them.
        cachedBytes += texture->memorySize;
    }
}

uint32_t ReplacementMap::incrementReference(Texture* texture) {
    const auto mapping = textureToEntry.find(texture);
    if (mapping == textureToEntry.end()) return 0;
    LoadedTexture& entry = loadedTextures.at(mapping->second);
    // The first reference takes the texture off the eviction list, which is what protects it from
    // evict while slots use it.
    if (entry.references == 0) {
        if (entry.inEvictionList) {
            evictionList.erase(entry.evictionPosition);
            --evictionListSize;
            entry.inEvictionList = false;
        }
        usedBytes += texture->memorySize;
    }
    return ++entry.references;
}

void ReplacementMap::decrementReference(Texture* texture) {
    const auto mapping = textureToEntry.find(texture);
    if (mapping == textureToEntry.end()) return;
    LoadedTexture& entry = loadedTextures.at(mapping->second);
    assert(entry.references > 0 && "a reference released that was never taken");
    // With asserts compiled out, this still keeps the count from passing below zero and the
    // texture from entering the list twice.
    if (entry.references == 0) return;
    if (--entry.references > 0) return;
    // The last release puts the texture at the front, so evict, which takes from the back, reaches
    // it after those released earlier.
    evictionList.push_front(texture);
    ++evictionListSize;
    entry.evictionPosition = evictionList.begin();
    entry.inEvictionList = true;
    usedBytes -= texture->memorySize;
}

uint32_t ReplacementMap::references(const Texture* texture) const {
    const auto mapping = textureToEntry.find(texture);
    if (mapping == textureToEntry.end()) return 0;
    return loadedTextures.at(mapping->second).references;
}

// Hands textures to the caller for deletion, longest unreferenced first, until the total fits.
// With a limit of 100 and 130 cached, two textures of 20 go: 110, then 90. Referenced textures are
// not in the list, so the total can stay above the limit.
void ReplacementMap::evict(std::vector<Texture*>& texturesToDelete) {
    while (cachedBytes > limitBytes && !evictionList.empty()) {
        Texture* texture = evictionList.back();
        texturesToDelete.push_back(texture);
        const auto mapping = textureToEntry.find(texture);
        if (mapping != textureToEntry.end()) {
            const auto entry = loadedTextures.find(mapping->second);
            if (entry != loadedTextures.end()) {
                // A later use requests the file again.
                if (entry->second.directoryIndex < preloadSets.size()) {
                    preloadSets[entry->second.directoryIndex].erase(entry->second.relativePath);
                }
                loadedTextures.erase(entry);
            }
            textureToEntry.erase(mapping);
        }
        evictionList.pop_back();
        --evictionListSize;
        cachedBytes -= texture->memorySize;
    }
}

// Drops the entries with their counts, without asking the slots that hold them. Slots in
// TextureMap keep their pointers until clearReplacements runs, so that must happen before the
// textures handed out here are deleted.
void ReplacementMap::clear(std::vector<Texture*>& texturesToDelete) {
    ++packGeneration;
    for (auto& [key, entry] : loadedTextures) {
        if (entry.texture != nullptr) texturesToDelete.push_back(entry.texture);
    }
    for (auto& [path, lowMip] : lowMipCache) {
        if (lowMip.texture != nullptr) texturesToDelete.push_back(lowMip.texture);
    }
    loadedTextures.clear();
    textureToEntry.clear();
    evictionList.clear();
    evictionListSize = 0;
    lowMipCache.clear();
    directories.clear();
    hashVersions.clear();
    waitingMaps.clear();
    singleDirectory = false;
    usedBytes = 0;
    cachedBytes = 0;
}

bool ReplacementMap::saveDatabase(std::ostream& stream) const {
    // dump throws on strings that are not valid UTF-8, so the serialisation sits inside the try as
    // well as the conversion.
    try {
        const nlohmann::json value = editableDatabase;
        stream << value.dump(4) << "\n";
        // Flushing before the state is checked lets a failure to write buffered data show in the
        // result.
        stream.flush();
    } catch (const nlohmann::json::exception& error) {
        std::fprintf(stderr, "JSON writing error: %s\n", error.what());
        return false;
    }
    return !stream.bad() && !stream.fail();
}

// An entry stays if it names a path itself, or if its hash resolves to a non-empty path in the
// first resolved map. Removal shifts positions, so the hash index is rebuilt at the end.
void ReplacementMap::removeUnusedEntriesFromDatabase() {
    std::vector<ReplacementTexture> kept;
    for (const ReplacementTexture& entry : editableDatabase.textures) {
        bool keep = !entry.path.empty();
        if (!keep && !resolvedPathMaps.empty()) {
            const auto record =
                resolvedPathMaps[0].find(ReplacementDatabase::stringToHash(entry.hashes.lumo));
            keep = record != resolvedPathMaps[0].end() && !record->second.relativePath.empty();
        }
        if (keep) kept.push_back(entry);
    }
    editableDatabase.textures = std::move(kept);
    editableDatabase.buildHashIndex();
}

// TextureMap

TextureMap::~TextureMap() {
    // Replacements are not deleted here: they belong to replacementMap. Freed slots hold null,
    // which delete accepts.
    for (Texture* texture : textures) {
        delete texture;
    }
    for (Texture* texture : texturesToDelete) {
        delete texture;
    }
}

namespace {

float3 dimensionsOf(const Texture* texture) {
    return texture != nullptr ? float3{float(texture->width), float(texture->height), 1.0f}
                              : float3{0.0f, 0.0f, 1.0f};
}

} // namespace

// The most recently freed slot is reused first. Otherwise the parallel arrays grow together: an
// array added to the slot data must grow here too, or indexing it by slot runs past its end. The
// list's end iterator marks a slot that has no place in the list.
uint32_t TextureMap::takeSlot() {
    if (!freeIndices.empty()) {
        const uint32_t slot = freeIndices.back();
        freeIndices.pop_back();
        return slot;
    }
    const uint32_t slot = uint32_t(textures.size());
    textures.push_back(nullptr);
    textureDimensions.push_back(float3{});
    replacements.push_back(nullptr);
    replacementDimensions.push_back(float3{});
    shiftHalfBits.push_back(false);
    referencedBits.push_back(false);
    scales.push_back(float2{1.0f, 1.0f});
    hashes.push_back(0);
    versions.push_back(0);
    creationFrames.push_back(0);
    lruIterators.push_back(lruList.end());
    return slot;
}

void TextureMap::fillSlot(uint32_t slot, uint64_t hash, uint64_t creationFrame, Texture* texture,
                          const float3& dimensions) {
    textures[slot] = texture;
    textureDimensions[slot] = dimensions;
    replacements[slot] = nullptr;
    shiftHalfBits[slot] = false;
    referencedBits[slot] = false;
    scales[slot] = float2{1.0f, 1.0f};
    hashes[slot] = hash;
    // The version goes on counting when a slot is reused, so a snapshot holder can tell the new
    // texture from the one that had the slot before.
    ++versions[slot];
    creationFrames[slot] = creationFrame;
    ++mapVersion;
}

void TextureMap::add(uint64_t hash, uint64_t creationFrame, Texture* texture) {
    const uint32_t slot = takeSlot();
    hashMap[hash] = slot;
    fillSlot(slot, hash, creationFrame, texture, dimensionsOf(texture));
    lruList.emplace_front(slot, creationFrame);
    lruIterators[slot] = lruList.begin();
}

// Deletes the textures of a batch that was not added; add sets the pointers it has taken over to
// null.
TextureMap::PreparedAdds::~PreparedAdds() {
    for (Entry& entry : entries_) {
        delete entry.texture;
    }
}

// Does the allocating work ahead of time: the index node and the list node are made here, so add
// only has to link them in. The slot is not known yet, and 0 holds its place in both.
void TextureMap::PreparedAdds::push(uint64_t hash, uint64_t creationFrame, Texture* texture) {
    Entry entry;
    entry.hash = hash;
    entry.creationFrame = creationFrame;
    entry.texture = texture;
    entry.dimensions = dimensionsOf(texture);
    // The source index stays empty: each node leaves it as soon as it is made.
    entry.node = nodeSource_.extract(nodeSource_.emplace(hash, 0).first);
    entries_.push_back(std::move(entry));
    lruNodes_.emplace_back(0, creationFrame);
}

// Adds the entries in order, so the last one ends at the front. Each uses one prepared list node,
// and push keeps the two counts equal. A batch can be added only once, since its nodes are used
// up.
void TextureMap::add(PreparedAdds& batch) {
    for (PreparedAdds::Entry& entry : batch.entries_) {
        const uint32_t slot = takeSlot();
        entry.node.mapped() = slot;
        HashIndex::insert_return_type placed = hashMap.insert(std::move(entry.node));
        if (!placed.inserted) {
            // The hash was already indexed, so its record is pointed to the new slot. The unused
            // node goes back to the entry and is freed with the batch.
            placed.position->second = slot;
            entry.node = std::move(placed.node);
        }
        fillSlot(slot, entry.hash, entry.creationFrame, entry.texture, entry.dimensions);
        entry.texture = nullptr;
        lruList.splice(lruList.begin(), batch.lruNodes_, batch.lruNodes_.begin());
        lruList.front() = {slot, entry.creationFrame};
        lruIterators[slot] = lruList.begin();
    }
}

// Gives back the count a slot holds, if it holds one. It reads the pointer and the bit, so callers
// must run it before overwriting either.
void TextureMap::releaseReplacement(uint32_t slot) {
    if (referencedBits[slot] && replacements[slot] != nullptr) {
        replacementMap.decrementReference(replacements[slot]);
    }
}

void TextureMap::replace(uint64_t hash, Texture* replacement, bool shiftHalf, bool referenced) {
    const auto found = hashMap.find(hash);
    if (found == hashMap.end()) return;
    const uint32_t slot = found->second;
    // Attaching the same replacement again changes only the half shift; taking another reference
    // here would leave a count that no release matches.
    if (replacements[slot] == replacement) {
        shiftHalfBits[slot] = shiftHalf;
        return;
    }
    releaseReplacement(slot);
    replacements[slot] = replacement;
    shiftHalfBits[slot] = shiftHalf;
    referencedBits[slot] = referenced && replacement != nullptr;
    // The texture's size as `add` recorded it: the texture itself is not read.
    if (replacement != nullptr && textures[slot] != nullptr) {
        // A 32x32 texture with a 128x64 replacement gets the scale 4 by 2.
        scales[slot] = float2{float(replacement->width) / textureDimensions[slot].x,
                              float(replacement->height) / textureDimensions[slot].y};
    } else {
        scales[slot] = float2{1.0f, 1.0f};
    }
    replacementDimensions[slot] =
        replacement != nullptr
            ? float3{float(replacement->width), float(replacement->height), float(replacement->mipmaps)}
            : float3{};
    ++versions[slot];
    ++mapVersion;
    if (referencedBits[slot]) replacementMap.incrementReference(replacement);
}

// For an unknown hash only index 0 and the neutral scale and flags are set. The dimensions and
// `replaced` keep their earlier values, so the caller must check the result before reading them.
bool TextureMap::use(uint64_t hash, uint64_t frame, Use& use) {
    use.scale = float2{1.0f, 1.0f};
    use.hasMipmaps = false;
    use.shiftHalf = false;
    const auto found = hashMap.find(hash);
    if (found == hashMap.end()) {
        use.index = 0;
        return false;
    }
    const uint32_t slot = found->second;
    use.index = slot;
    if (replacementsEnabled.load(std::memory_order_relaxed)) {
        use.replaced = replacements[slot] != nullptr;
        if (use.replaced) {
            use.scale = scales[slot];
            use.dimensions = replacementDimensions[slot];
            use.hasMipmaps = replacements[slot]->mipmaps >= 2;
            use.shiftHalf = shiftHalfBits[slot];
        } else {
            use.dimensions = textureDimensions[slot];
        }
    } else {
        use.replaced = false;
        use.dimensions = textureDimensions[slot];
    }
    // To the front, reusing the list node.
    auto& position = lruIterators[slot];
    if (position != lruList.end()) {
        position->second = frame;
        // Splicing moves the node without allocating, and the iterators of the other slots stay
        // valid.
        lruList.splice(lruList.begin(), lruList, position);
    } else {
        lruList.emplace_front(slot, frame);
    }
    position = lruList.begin();
    return true;
}

// Walks from the least recently used end. A texture may idle for as many frames as it was in use,
// held between 8 and 128: created at frame 100 and last used at 150, it goes at frame 200; last
// used at 103, its 3 frames become 8 and it goes at 111.
bool TextureMap::evict(uint64_t frame, std::vector<uint64_t>& evictedHashes) {
    evictedHashes.clear();
    if (lruList.empty()) return false;
    auto it = lruList.end();
    do {
        --it;
        const uint32_t slot = it->first;
        const uint64_t lastUse = it->second;
        // Frame numbers that run backwards (a use stamped ahead of the frame, a frame before the
        // capture) count as no time at all rather than wrapping around.
        const uint64_t creation = creationFrames[slot];
        uint64_t threshold = lastUse > creation ? lastUse - creation : 0;
        if (threshold < 9) threshold = 8;
        if (threshold >= 128) threshold = 128;
        // Read before a possible erase, which would change begin().
        const bool first = it == lruList.begin();
        const uint64_t age = frame > lastUse ? frame - lastUse : 0;
        if (age >= threshold) {
            evictedHashes.push_back(hashes[slot]);
            // Only queued: deletion waits until decrementLock releases the last usage lock, or for
            // the destructor.
            texturesToDelete.push_back(textures[slot]);
            textures[slot] = nullptr;
            scales[slot] = float2{1.0f, 1.0f};
            hashMap.erase(hashes[slot]);
            hashes[slot] = 0;
            creationFrames[slot] = 0;
            freeIndices.push_back(slot);
            lruIterators[slot] = lruList.end();
            // Must come before the next lines clear the pointer and the bit it reads.
            releaseReplacement(slot);
            replacements[slot] = nullptr;
            shiftHalfBits[slot] = false;
            referencedBits[slot] = false;
            it = lruList.erase(it); // the next entry toward the back; the walk goes on before it
        } else if (lastUse == frame) {
            // Entries nearer the front were used or added after this one, so the walk can stop at
            // the first one used in this frame.
            break;
        }
        if (first) break;
    } while (true);
    return !evictedHashes.empty();
}

// Takes no counts back: it relies on ReplacementMap::clear dropping them with the entries. Only
// slots that had a replacement get a new version.
void TextureMap::clearReplacements() {
    for (size_t slot = 0; slot < replacements.size(); ++slot) {
        if (replacements[slot] == nullptr) continue;
        replacements[slot] = nullptr;
        shiftHalfBits[slot] = false;
        referencedBits[slot] = false;
        ++versions[slot];
    }
    ++mapVersion;
}

// Copies the pointers, not the textures, so the usage lock is still what keeps evicted textures
// alive for a snapshot's reader.
void TextureMap::snapshot(Snapshot& out) const {
    out.versions = versions;
    out.textures = textures;
    out.replacements = replacements;
    out.freeIndices = freeIndices;
    out.mapVersion = mapVersion;
    out.replacementsEnabled = replacementsEnabled.load(std::memory_order_relaxed);
}

void TextureMap::decrementLock() {
    assert(lockCounter > 0 && "the usage lock released more often than taken");
    if (lockCounter <= 0) return;
    // Only the release that brings the count to zero deletes what evict has queued; until then
    // another holder may still be using those textures.
    if (--lockCounter > 0) return;
    for (Texture* texture : texturesToDelete) {
        delete texture;
    }
    texturesToDelete.clear();
}

bool TextureMap::toggleReplacements() {
    bool expected = replacementsEnabled.load();
    // A failed exchange loads the current value into `expected`, so the next attempt flips that
    // one and concurrent toggles are not lost. The result is the new state: from false it returns
    // true.
    while (!replacementsEnabled.compare_exchange_weak(expected, !expected)) {
    }
    return !expected;
}

} // namespace Lumo
