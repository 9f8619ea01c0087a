// The texture cache's index: TMEM hashes to dense slots with per-slot arrays that the GPU
// renderer copies to bind textures by slot, least-recently-used eviction, the usage lock that
// defers deleting evicted textures until no workload can sample them, and the replacement pool
// (`ReplacementMap`): the loaded replacement images, their reference counts and their eviction.
//
// Nothing here locks: every call is made under the cache's texture-map mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Lumo/low_mip_cache.h"
#include "Lumo/math_types.h"
#include "Lumo/replacement_database.h"
#include "Lumo/texture.h"

namespace Lumo {

class FileSystem;

// One pack to load: a directory, or a zip archive with the folder inside it that is the root.
struct ReplacementDirectory {
    std::filesystem::path path;
    std::string zipBasePath;
};

using ReplacementWaitingMap = std::unordered_multimap<std::string, ReplacementResolvedPath>;

// The loaded packs and the replacement images loaded from them, owned here.
class ReplacementMap {
public:
    struct LoadedTexture {
        uint32_t directoryIndex = 0;
        std::string relativePath;
        Texture* texture = nullptr;
        uint32_t references = 0;
        // Its place in the eviction list (evictable and unreferenced textures only).
        std::list<Texture*>::iterator evictionPosition;
        bool inEvictionList = false;
    };

    ReplacementMap();
    ~ReplacementMap(); // deletes the loaded and low-mip textures
    ReplacementMap(const ReplacementMap&) = delete;
    ReplacementMap& operator=(const ReplacementMap&) = delete;

    // XXH3-64 (seed 0) of the index as 4 little-endian bytes followed by the path's bytes.
    static uint64_t hashFromRelativePath(uint32_t directoryIndex, const std::string& relativePath);
    Texture* getFromRelativePath(uint32_t directoryIndex, const std::string& relativePath) const;
    // Takes ownership of `texture`. Evictable: to the eviction list's front, counted in cached
    // bytes. Permanent: neither (the caller counts its bytes as used and cached). When the key
    // already holds a texture, that one stays and the newcomer goes to `texturesToDelete`.
    void addLoadedTexture(Texture* texture, uint32_t directoryIndex, const std::string& relativePath,
                          bool evictable, std::vector<Texture*>& texturesToDelete);
    // The reference counts of evictable textures (others are not counted: 0, nothing).
    uint32_t incrementReference(Texture* texture);
    void decrementReference(Texture* texture);
    uint32_t references(const Texture* texture) const;
    // Evicts unreferenced evictable textures from the back until cached bytes fit the limit.
    void evict(std::vector<Texture*>& texturesToDelete);
    // Every loaded and low-mip texture to `texturesToDelete`; the per-load state emptied.
    void clear(std::vector<Texture*>& texturesToDelete);
    // The editable database as "lumo.json" text (indent 4, a newline, flushed). False for a bad
    // stream, and for a JSON writing error with "JSON writing error: %s\n" on standard error.
    bool saveDatabase(std::ostream& stream) const;
    // Keeps, in order, the editable database's entries with a path, or whose hash pack 0 resolves to
    // a file; rebuilds the index.
    void removeUnusedEntriesFromDatabase();

    std::unordered_map<uint64_t, LoadedTexture> loadedTextures;
    std::unordered_map<const Texture*, uint64_t> textureToEntry; // evictable textures: their key
    std::list<Texture*> evictionList;                            // front: most recently added or released
    size_t evictionListSize = 0;
    std::vector<uint32_t> hashVersions; // ascending, without duplicates
    LowMipCacheMap lowMipCache;
    // Shared with the stream requests in flight, so that a stream thread reads its pack's files
    // without the per-pack vectors (which a pack load replaces) and without the map's mutex.
    std::vector<std::shared_ptr<FileSystem>> fileSystems;
    std::vector<ReplacementResolvedPathMap> resolvedPathMaps;
    std::vector<uint32_t> packHashVersions;
    std::vector<ReplacementPreloadSet> preloadSets;
    std::vector<ReplacementWaitingMap> waitingMaps;
    std::vector<ReplacementDirectory> directories;
    uint64_t usedBytes = 0;
    uint64_t cachedBytes = 0;
    uint64_t limitBytes = 0;
    ReplacementDatabase editableDatabase;
    bool singleDirectory = false;
    // Bumped by every clear and load of the packs: work made under an older value is stale.
    uint64_t packGeneration = 0;
};

class TextureMap {
public:
    using HashIndex = std::unordered_map<uint64_t, uint32_t>;
    using LruList = std::list<std::pair<uint32_t, uint64_t>>; // (slot, last use), most recent first

    // New textures made ready for `add` away from the map (without its mutex): the nodes its
    // index and LRU list will hold are allocated here, and each texture's dimensions read, so
    // that adding the batch allocates nothing (while freed slots last) and reads no texture.
    class PreparedAdds {
    public:
        PreparedAdds() = default;
        ~PreparedAdds(); // deletes the textures never added
        PreparedAdds(const PreparedAdds&) = delete;
        PreparedAdds& operator=(const PreparedAdds&) = delete;

        // Takes ownership of `texture`.
        void push(uint64_t hash, uint64_t creationFrame, Texture* texture);
        size_t size() const { return entries_.size(); }

    private:
        friend class TextureMap;
        struct Entry {
            uint64_t hash = 0;
            uint64_t creationFrame = 0;
            Texture* texture = nullptr; // null once added
            float3 dimensions;
            HashIndex::node_type node; // empty once added, unless the hash was already indexed
        };
        std::vector<Entry> entries_;
        LruList lruNodes_; // one per entry, in order
        HashIndex nodeSource_;
    };
    // What `use` reports of a slot.
    struct Use {
        uint32_t index = 0;
        float2 scale{1.0f, 1.0f};
        float3 dimensions;
        bool replaced = false;
        bool hasMipmaps = false;
        bool shiftHalf = false;
    };
    // The GPU side's copy of the binding state.
    struct Snapshot {
        std::vector<uint32_t> versions;
        std::vector<Texture*> textures;
        std::vector<Texture*> replacements;
        std::vector<uint32_t> freeIndices;
        uint32_t mapVersion = 0;
        bool replacementsEnabled = true;
    };

    TextureMap() = default;
    ~TextureMap(); // deletes every slot's texture and every texture waiting for deletion
    TextureMap(const TextureMap&) = delete;
    TextureMap& operator=(const TextureMap&) = delete;

    // Takes ownership of `texture`.
    void add(uint64_t hash, uint64_t creationFrame, Texture* texture);
    // Adds every prepared texture in order, as many `add` calls would. Nodes it could not use (a
    // hash already indexed) stay in `batch` and are freed with it.
    void add(PreparedAdds& batch);
    void replace(uint64_t hash, Texture* replacement, bool shiftHalf, bool referenced);
    // Found: fills `use` and moves the slot to the LRU front with `frame`. Not found: index 0,
    // scale (1, 1), no mipmaps or shift; `use.replaced` and `use.dimensions` untouched.
    bool use(uint64_t hash, uint64_t frame, Use& use);
    bool evict(uint64_t frame, std::vector<uint64_t>& evictedHashes);
    void clearReplacements();
    Texture* get(uint32_t index) const { return index < textures.size() ? textures[index] : nullptr; }
    uint32_t getMaxIndex() const { return uint32_t(textures.size()); }
    void snapshot(Snapshot& out) const;

    // The usage lock: textures waiting for deletion are deleted when the count goes from 1 to 0.
    void incrementLock() { ++lockCounter; }
    void decrementLock();
    // Flips the replacement switch; returns the new value.
    bool toggleReplacements();

    HashIndex hashMap;
    std::vector<Texture*> textures;
    std::vector<float3> textureDimensions;
    std::vector<Texture*> replacements;
    std::vector<float3> replacementDimensions;
    std::vector<bool> shiftHalfBits;
    std::vector<bool> referencedBits;
    std::vector<float2> scales;
    std::vector<uint64_t> hashes;
    std::vector<uint32_t> freeIndices;
    std::vector<uint32_t> versions;
    std::vector<uint64_t> creationFrames;
    uint32_t mapVersion = 0;
    LruList lruList;
    std::vector<LruList::iterator> lruIterators;
    std::vector<Texture*> texturesToDelete;
    ReplacementMap replacementMap;
    std::atomic<bool> replacementsEnabled{true};
    int32_t lockCounter = 0;

private:
    // A free slot (the last freed first, else a new one at the end).
    uint32_t takeSlot();
    // The slot's arrays for a new texture of `dimensions`.
    void fillSlot(uint32_t slot, uint64_t hash, uint64_t creationFrame, Texture* texture,
                  const float3& dimensions);
    void releaseReplacement(uint32_t slot);
};

} // namespace Lumo
