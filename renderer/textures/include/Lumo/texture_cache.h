// The texture cache: the texture loads captured from TMEM become GPU textures on the "Lumo
// Texture" thread (uploaded in batches, decoded on the GPU, published by slot in the texture
// map), replacement images from the loaded packs are attached to them, and the "Lumo Stream"
// threads read and upload the pack files of streamed and preloaded replacements.
//
// Locks: `uploadMutex` guards the three queues the texture thread takes its work from,
// `textureMapMutex` the texture map with its replacement map (everything the renderer reads),
// `streamMutex` the stream queue and busy count, `streamStatisticsMutex` the stream times and
// `uploadBufferMutex` the growth of the upload buffers. The texture thread and the stream threads
// never hold two of them at once; pack operations take `streamMutex` and `uploadMutex` only
// inside `textureMapMutex`, never the reverse.
//
// Pack changes while a batch is in flight: every clear and load of the packs bumps the replacement
// map's pack generation under `textureMapMutex`. Lookups, stream requests and stream results carry
// the generation they were made under; the texture thread drops stale ones (deleting a texture it
// owns) and never publishes a replacement pointer captured under an older generation. It holds the
// usage lock while it keeps replacement pointers, so a texture queued for deletion meanwhile stays
// alive until the batch is done. Stream requests carry a shared owner of their pack's file system:
// the stream threads never read the per-pack data and never take `textureMapMutex`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Lumo/texture.h"
#include "Lumo/texture_decode.h"
#include "Lumo/texture_map.h"
#include "Lumo/texture_table.h"
#include "varnel/render_interface.h"

namespace Lumo {

class FileSystem;
class RenderWorker;
struct ShaderLibrary;

// One queued texture load.
struct TextureUpload {
    uint64_t hash = 0;
    uint64_t creationFrame = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t tlut = 0;
    LoadTile loadTile;
    std::vector<uint8_t> bytes; // the TMEM image, or empty for an upload without data
    bool decodeTMEM = false;
};

// A file for the stream threads to read.
struct StreamRequest {
    uint32_t directoryIndex = 0;
    std::string relativePath;
    bool preload = false;
    uint64_t generation = 0;                // the pack generation the request was made under
    std::shared_ptr<FileSystem> fileSystem; // the pack's files, kept alive while the request runs
};

// A replacement image read and uploaded by a stream thread (or handed over by a pack operation).
struct StreamResult {
    std::unique_ptr<Texture> texture;
    uint32_t directoryIndex = 0;
    std::string relativePath;
    bool preload = false; // true: permanent; false: evictable
    uint64_t generation = 0;
};

// A replacement lookup waiting for the texture thread, with the pack generation it was found under.
struct ReplacementLookup {
    ReplacementResolvedPath path;
    uint64_t generation = 0;
};

// The cache is the texture table the framebuffer renderers copy and sample.
class TextureCache : public TextureTableSource {
public:
    static constexpr uint32_t NoTexture = UINT32_MAX;

    class StreamThread {
    public:
        explicit StreamThread(TextureCache* cache);
        ~StreamThread(); // stops and joins the thread
        StreamThread(const StreamThread&) = delete;
        StreamThread& operator=(const StreamThread&) = delete;

        std::unique_ptr<RenderWorker> worker;
        TextureCache* cache;
        std::thread thread;
        std::atomic<bool> running{false};
        std::unique_ptr<varnel::RenderBuffer> stagingBuffer;

    private:
        void threadLoop();
    };

    // What the texture thread has done, for tests, tools and the inspector.
    struct BatchStatistics {
        uint64_t batches = 0;        // batches that recorded and submitted GPU work
        uint64_t uploads = 0;        // uploads published
        uint64_t replacements = 0;   // replacements published
        uint64_t staleDropped = 0;   // lookups, results and replacements dropped for an older pack generation
        uint64_t streamRequests = 0; // requests the texture thread sent to the stream threads
        uint64_t cpuNanoseconds = 0; // the thread's CPU time in batches that submitted work
        uint64_t waitNanoseconds = 0;    // time spent waiting for the GPU
        uint64_t publishNanoseconds = 0; // time the publication held the texture-map mutex
    };

    // Starts the texture thread and `streamThreadCount` stream threads (at least one: the
    // preloads of a pack load are read by them).
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t streamThreadCount,
                 const ShaderLibrary* shaderLibrary);
    // Drops queued stream requests, joins every thread and deletes every texture, also those
    // still queued or waiting for the usage lock.
    ~TextureCache();
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // A texture from the bytes of a DDS file ("DDS ") or a PNG file (0x89 "PNG", decoded to
    // RGBA8), with its copies recorded on `commandList`; null for any other content and for
    // files that do not decode. The caller keeps `stagingBuffer` until the copies have run.
    // Uses no state of the cache: the UI loads its images through it too.
    static std::unique_ptr<Texture>
    loadTextureFromBytes(varnel::RenderDevice* device, varnel::RenderCommandList* commandList,
                         const std::vector<uint8_t>& bytes,
                         std::unique_ptr<varnel::RenderBuffer>& stagingBuffer);

    // Queues one texture load (`byteCount` bytes copied; none when `bytes` is null).
    void queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes, int32_t byteCount,
                            uint32_t width, uint32_t height, uint32_t tlut, const LoadTile& loadTile,
                            bool decodeTMEM);
    // Returns once every queued upload is published (also those queued during the wait).
    void waitForGPUUploads();
    // Appends the resolved replacement of a texture from the loaded packs (the last pack first),
    // if any. `onlyHash` non-zero: only packs whose lookup hash equals it. Caller holds
    // `textureMapMutex`.
    void lookupReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut,
                           const LoadTile& loadTile, const std::vector<uint8_t>& tmem, bool decodeTMEM,
                           std::vector<ReplacementResolvedPath>& out, uint64_t onlyHash);
    // Runs the lookup again for the cached textures (all of them for `onlyHash` 0) and queues the
    // results for the texture thread. Caller holds `textureMapMutex`; takes `uploadMutex`.
    void refreshReplacements(bool clearPending, uint64_t onlyHash);

    // The texture map, each under `textureMapMutex`.
    bool useTexture(uint64_t hash, uint64_t frame, TextureMap::Use& use) override;
    // The slot of a cached texture, or NoTexture.
    uint32_t useTextureIndex(uint64_t hash, uint64_t frame = 0);
    bool useTextureIndex(uint64_t hash, uint64_t frame, uint32_t& index);
    // The texture of a slot (null for a slot out of range or free).
    Texture* getTexture(uint32_t index);
    // The renderer's copy of the binding table.
    void snapshotTextures(TextureMap::Snapshot& out) override;
    // Evicts textures unused for long enough and lists their hashes; true when any went.
    bool evict(uint64_t frame, std::vector<uint64_t>& evictedHashes);
    void incrementLock();
    void decrementLock();
    int32_t lockCount();
    // The replacement switch (F4): flips it and returns the new value; its value.
    bool toggleReplacements() { return textureMap.toggleReplacements(); }
    bool replacementsEnabled() const { return textureMap.replacementsEnabled.load(); }

    // Stream threads and the pool.
    void waitForStreamIdle(bool discardQueued);
    void addStreamTime(uint64_t microseconds);
    uint64_t averageStreamTime();
    void resetStreamStatistics();
    void setTexturePoolLimit(uint64_t bytes);
    void getTexturePoolStats(uint64_t& used, uint64_t& cached, uint64_t& limit);
    uint64_t texturePoolLimit();
    uint32_t streamThreadCount() const { return streamThreadCount_; }
    BatchStatistics batchStatistics();
    // The texture thread waits for work and no work is queued (every batch so far is published).
    bool textureThreadIdle();
    // Replacement packs. A load replaces the active packs by the list (the last pack wins a hash),
    // waits for the preloads and looks every cached texture up again; false, with nothing active,
    // when a pack cannot be opened. Clear drops every pack and replacement texture (queued stream
    // requests and results, lookups, the per-pack data). Both move to a new pack generation.
    bool loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories);
    bool loadReplacementDirectory(const ReplacementDirectory& directory);
    void clearReplacementDirectories();
    // Whether a pack's resolved paths hold exactly this hash (the last pack first).
    bool hasReplacement(uint64_t hash);

    // Editing the pack of a single-directory load (each does nothing, or returns false, otherwise).
    // Safe from any thread; they take `streamMutex` and `uploadMutex` only inside `textureMapMutex`.
    bool addReplacement(uint64_t hash, const std::string& relativePath, ReplacementShift shift);
    void setDefaultOperation(ReplacementOperation operation);
    void setDefaultShift(ReplacementShift shift);
    void setReplacementOperation(uint64_t hash, ReplacementOperation operation);
    void setReplacementShift(uint64_t hash, ReplacementShift shift);
    // Caller holds `textureMapMutex`.
    void updateReplacement(uint64_t hash, const ReplacementTexture& entry);
    void removeUnusedEntriesFromDatabase();
    // Writes "lumo.json" crash-safely: the new text as a ".new" temporary file, flushed, the previous
    // database kept as "lumo.json.old", one atomic rename.
    bool saveReplacementDatabase();

    // What the inspector shows of the packs, copied under `textureMapMutex`.
    struct PackInspection {
        std::vector<ReplacementDirectory> directories;
        bool editable = false;
        ReplacementConfiguration configuration; // of the editable database
        std::vector<ReplacementResolvedPathMap> lookupMaps;
        std::vector<uint32_t> hashVersions; // per pack
    };
    PackInspection inspectPacks();

    // The inspector's texts of the stream statistics and the pool.
    static std::string formatStreamTime(uint64_t averageMicroseconds);
    static std::string formatPoolStats(uint64_t used, uint64_t cached, uint64_t limit);

    const ShaderLibrary* shaderLibrary = nullptr;
    std::vector<TextureUpload> uploadQueue;
    std::vector<ReplacementLookup> replacementQueue;
    std::vector<StreamResult> streamResultQueue;
    std::vector<std::unique_ptr<varnel::RenderBuffer>> tmemUploadBuffers;
    std::vector<std::unique_ptr<varnel::RenderBuffer>> stagingBuffers;
    std::vector<std::unique_ptr<TextureDecodeDescriptorSet>> decodeDescriptorSets;
    std::mutex uploadMutex;
    std::condition_variable uploadQueueChanged;
    std::condition_variable uploadQueueFinished;
    std::thread uploadThread;
    std::atomic<bool> uploadThreadRunning{false};
    std::deque<StreamRequest> streamQueue;
    std::mutex streamMutex;
    std::condition_variable streamQueueChanged;
    int32_t streamBusyCount = 0;
    std::list<std::unique_ptr<StreamThread>> streamThreads;
    std::mutex streamStatisticsMutex;
    uint64_t streamTimeSum = 0;
    uint64_t streamCount = 0;
    TextureMap textureMap;
    std::mutex textureMapMutex;
    RenderWorker* directWorker = nullptr;
    RenderWorker* copyWorker = nullptr;
    std::unique_ptr<varnel::RenderCommandList> copyCommandList;
    std::unique_ptr<varnel::RenderCommandFence> copyCommandFence;
    std::unique_ptr<varnel::RenderCommandSemaphore> copySemaphore;
    std::unique_ptr<varnel::RenderPool> uploadPool;
    std::mutex uploadBufferMutex;

private:
    void threadLoop();
    // One batch; false when there was nothing to do.
    bool runBatch();

    uint32_t streamThreadCount_ = 0;
    bool textureThreadWaiting_ = false; // under uploadMutex
    std::mutex statisticsMutex_;
    BatchStatistics statistics_;
};

} // namespace Lumo
