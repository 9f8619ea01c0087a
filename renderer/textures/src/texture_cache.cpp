/*
 * Keeps the renderer's textures: raw TMEM uploads go in under a hash, are copied and decoded on
 * the GPU, and can be replaced by image files from texture packs. Callers queue work, and one
 * texture thread takes it in batches through runBatch, which records the copies, waits for the GPU
 * and publishes into the texture map. Stream threads read pack files in the background and hand
 * finished textures back to that thread. uploadMutex covers the queues feeding the texture thread,
 * streamMutex the file requests, and textureMapMutex the map. Clearing the packs moves to a new
 * generation, so work begun under older packs is dropped.
 */
#include "Lumo/texture_cache.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "Lumo/file_system.h"
#include "Lumo/image_file_check.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/thread.h"
#include "Lumo/timing.h"

namespace Lumo {

using namespace varnel;

namespace {

// Size of each upload buffer, and the limit on how many bytes of one upload are copied to the GPU.
// The texture still keeps its full byte vector on the processor side.
constexpr uint32_t TMEMUploadBufferSize = 4096;

// A stream thread keeps its read buffer from file to file up to this size (a 4096 x 4096
// block-compressed image with its mips fits); a larger one is released once its file is
// decoded, so that one large file does not stay held for the thread's life.
constexpr size_t StreamBufferKeptBytes = size_t(32) << 20;

// Tests the capacity and not the size, because a vector that once held a large file keeps that
// memory even when the next file is small. The limit itself, 32 << 20 = 33554432 bytes, is still
// kept.
void releaseLargeBuffer(std::vector<uint8_t>& bytes) {
    // Assigning a new vector frees the memory (assigning {} would keep it).
    if (bytes.capacity() > StreamBufferKeptBytes) bytes = std::vector<uint8_t>();
}

// Process-wide counters of the GPU object names.
std::atomic<uint64_t> tmemTextureCounter{0};
std::atomic<uint64_t> rgba32TextureCounter{0};

// CPU time used by the calling thread, so time spent blocked on a lock or on the GPU is not in it.
// Two readings can be subtracted only if they come from the same thread. A reading of 2 s and 5 ns
// gives 2000000005.
uint64_t threadCPUNanoseconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return uint64_t(time.tv_sec) * 1000000000u + uint64_t(time.tv_nsec);
}

// Describes a texture with a single mip level, layer and depth slice, which is the shape of both
// the TMEM textures and their decode targets. Width and height must not be zero, which the callers
// see to.
RenderTextureDesc textureDesc(RenderTextureDimension dimension, uint32_t width, uint32_t height,
                              RenderFormat format, RenderTextureFlags flags) {
    RenderTextureDesc desc;
    desc.dimension = dimension;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = format;
    desc.flags = flags;
    return desc;
}

} // namespace

// Construction and destruction.

TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, uint32_t streamThreadCount,
                           const ShaderLibrary* shaderLibrary)
    : shaderLibrary(shaderLibrary), directWorker(directWorker), copyWorker(copyWorker),
      // At least one: the preloads of a pack load wait for the stream threads to read them.
      streamThreadCount_(std::max(streamThreadCount, 1u)) {
    // Starts at the full thread count because a stream thread lowers it as its first act, on
    // entering its wait. Zero therefore means that each thread has reached the wait. It must be
    // set before the threads are created below.
    streamBusyCount = int32_t(streamThreadCount_);
    if (copyWorker != nullptr && copyWorker->device != nullptr) {
        if (copyWorker->commandQueue) copyCommandList = copyWorker->commandQueue->createCommandList();
        copyCommandFence = copyWorker->device->createCommandFence();
    }
    // The semaphore orders the copy submission before the decode, so it is created here, before
    // the texture thread that uses it. Without a device it stays null, and runBatch then publishes
    // textures without GPU objects.
    if (directWorker != nullptr && directWorker->device != nullptr) {
        copySemaphore = directWorker->device->createCommandSemaphore();
        RenderPoolDesc poolDesc;
        poolDesc.heapType = RenderHeapType_UPLOAD;
        poolDesc.minBlockCount = 0;
        poolDesc.maxBlockCount = 0;
        poolDesc.useLinearAlgorithm = true;
        poolDesc.allowOnlyBuffers = true;
        uploadPool = directWorker->device->createPool(poolDesc);
    }
    // Set before the thread starts, so that a destruction right after construction stops it.
    uploadThreadRunning = true;
    // Started after the command objects, the semaphore and the pool exist, since the thread's
    // first batch may use them at once.
    uploadThread = std::thread(&TextureCache::threadLoop, this);
    for (uint32_t i = 0; i < streamThreadCount_; i++) {
        streamThreads.push_back(std::make_unique<StreamThread>(this));
    }
}

TextureCache::~TextureCache() {
    // Must come before the stream threads are destroyed. A thread that ends leaves its wait with
    // the busy count raised and does not lower it again, so waiting for idle after that would not
    // return.
    waitForStreamIdle(true);
    // Joins the stream threads while the texture thread still runs. They push results into this
    // object's queues until they are joined, so those queues have to outlive them.
    streamThreads.clear();
    if (uploadThread.joinable()) {
        {
            // Under the mutex: the thread cannot miss the change between its test and its wait.
            std::lock_guard<std::mutex> lock(uploadMutex);
            uploadThreadRunning = false;
        }
        uploadQueueChanged.notify_all();
        uploadThread.join();
    }
    // Both kinds of threads have ended, so no batch is using these objects. The upload buffers are
    // released before the pool that they were created from.
    decodeDescriptorSets.clear();
    tmemUploadBuffers.clear();
    stagingBuffers.clear();
    uploadPool.reset();
    copySemaphore.reset();
    copyCommandFence.reset();
    copyCommandList.reset();
    // Stream requests still queued hold their packs' file systems; results own their textures.
    streamQueue.clear();
    streamResultQueue.clear();
    // The texture map (a member) then deletes every texture, waiting for deletion or not.
}

// The upload queue.

void TextureCache::queueGPUUploadTMEM(uint64_t hash, uint64_t creationFrame, const uint8_t* bytes,
                                      int32_t byteCount, uint32_t width, uint32_t height, uint32_t tlut,
                                      const LoadTile& loadTile, bool decodeTMEM) {
    // Builds the entry, including its own copy of the bytes, before taking the mutex, so the
    // caller may reuse its memory on return and the lock is held just for the push. Null bytes or
    // a count of zero or less give an entry with no bytes, which still becomes a texture in the
    // map.
    TextureUpload upload;
    upload.hash = hash;
    upload.creationFrame = creationFrame;
    upload.width = width;
    upload.height = height;
    upload.tlut = tlut;
    upload.loadTile = loadTile;
    if (bytes != nullptr && byteCount > 0) upload.bytes.assign(bytes, bytes + byteCount);
    upload.decodeTMEM = decodeTMEM;
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        uploadQueue.push_back(std::move(upload));
    }
    uploadQueueChanged.notify_all();
}

// Blocks until the upload queue is empty. Because runBatch removes uploads after publishing them,
// an empty queue means that the textures queued earlier are in the map. Uploads queued by other
// threads during the wait prolong it. Replacements still being streamed are not waited for.
void TextureCache::waitForGPUUploads() {
    std::unique_lock<std::mutex> lock(uploadMutex);
    uploadQueueFinished.wait(lock, [this] { return uploadQueue.empty(); });
}

// Lookups.

void TextureCache::lookupReplacement(uint64_t hash, uint32_t width, uint32_t height, uint32_t tlut,
                                     const LoadTile& loadTile, const std::vector<uint8_t>& tmem,
                                     bool decodeTMEM, std::vector<ReplacementResolvedPath>& out,
                                     uint64_t onlyHash) {
    // Appends one path to `out` if a pack holds the texture and nothing otherwise, so the results
    // of several calls can be collected in the same vector.
    const ReplacementMap& packs = textureMap.replacementMap;
    if (packs.resolvedPathMaps.empty() || packs.hashVersions.empty()) return;

    // The texture's hash for every version in use: older versions hash the TMEM bytes again.
    uint64_t versionHashes[8];
    uint32_t versions[8];
    size_t versionCount = 0;
    for (uint32_t version : packs.hashVersions) {
        // At most eight versions are hashed. A pack whose version did not fit in the table is not
        // found below and is skipped.
        if (versionCount == std::size(versions)) break;
        uint64_t versionHash = hash;
        // Versions up to 4 need the bytes hashed again, which is possible only with a full 4096
        // bytes of TMEM. In other cases the given hash stands in for that version too.
        if (decodeTMEM && version <= 4 && tmem.size() >= 4096) {
            versionHash = hashTMEM(tmem.data(), loadTile, uint16_t(width), uint16_t(height), tlut, version);
        }
        versions[versionCount] = version;
        versionHashes[versionCount] = versionHash;
        versionCount++;
    }

    // Goes from the last pack to the first, so a later pack wins over an earlier one holding the
    // same texture. With three packs the order is 2, 1, 0, and the search ends at the first hit.
    for (size_t pack = packs.resolvedPathMaps.size(); pack-- > 0;) {
        const uint32_t packVersion = pack < packs.packHashVersions.size() ? packs.packHashVersions[pack] : 0;
        const uint32_t* found = std::find(versions, versions + versionCount, packVersion);
        if (found == versions + versionCount) continue;
        // Both arrays are filled in step, so the position of the version is the position of its
        // hash. With versions {5, 3}, a pack of version 3 is found at position 1 and searched with
        // versionHashes[1].
        const uint64_t lookupHash = versionHashes[found - versions];
        // The filter compares the hash as this pack's version computes it, not the texture's key
        // in the map. Zero means no filter.
        if (onlyHash != 0 && lookupHash != onlyHash) continue;
        const auto record = packs.resolvedPathMaps[pack].find(lookupHash);
        if (record != packs.resolvedPathMaps[pack].end()) {
            // The copy names the cached texture by its own key: a pack of an older hash version
            // holds the texture under another hash, which no slot of the texture map has.
            out.push_back(record->second);
            out.back().hash = hash;
            return;
        }
    }
}

// Looks up the textures already in the map again and queues what the packs hold for them, so that
// a change of packs or of one record reaches cached textures. With clearPending, lookups not yet
// taken by the texture thread are discarded first. A non-zero onlyHash limits the search to
// records stored under that hash.
void TextureCache::refreshReplacements(bool clearPending, uint64_t onlyHash) {
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        if (clearPending) replacementQueue.clear();
        std::vector<ReplacementResolvedPath> found;
        for (size_t slot = 0; slot < textureMap.textures.size(); slot++) {
            const Texture* texture = textureMap.textures[slot];
            if (texture == nullptr) continue;
            lookupReplacement(textureMap.hashes[slot], texture->width, texture->height, texture->tlut,
                              texture->loadTile, texture->bytes, texture->decodeTMEM, found, onlyHash);
        }
        // Each lookup carries the generation it was made under. If the packs are cleared before
        // the texture thread gets to it, the numbers differ and the lookup is dropped.
        const uint64_t generation = textureMap.replacementMap.packGeneration;
        for (ReplacementResolvedPath& path : found) {
            replacementQueue.push_back(ReplacementLookup{std::move(path), generation});
        }
    }
    uploadQueueChanged.notify_all();
}

// The texture thread.

void TextureCache::threadLoop() {
    Thread::setCurrentThreadName("Lumo Texture");
    // The return value of runBatch is not needed here: it blocks by itself when there is no work,
    // and on shutdown it returns so that the flag is tested again.
    while (uploadThreadRunning) {
        runBatch();
    }
}

// Runs one batch from the queues to the published map, blocking until there is work. Returns true
// if a batch was published, false on shutdown or if the work taken came to nothing.
// textureMapMutex is taken in short spans and released around file reads and the GPU wait, so the
// pack generation is tested again each time state from an earlier span is used.
bool TextureCache::runBatch() {
    // 1. Take the work: a copy of the uploads (they stay queued until published), the lookups
    // and the stream results.
    std::vector<TextureUpload> uploads;
    std::vector<ReplacementLookup> queuedLookups;
    std::vector<StreamResult> results;
    {
        std::unique_lock<std::mutex> lock(uploadMutex);
        // Set under the same mutex that textureThreadIdle takes. It stays true until this thread
        // has really woken, so that test looks at the queues as well.
        textureThreadWaiting_ = true;
        uploadQueueChanged.wait(lock, [this] {
            return !uploadThreadRunning || !uploadQueue.empty() || !replacementQueue.empty() ||
                   !streamResultQueue.empty();
        });
        textureThreadWaiting_ = false;
        if (!uploadThreadRunning) return false;
        uploads = uploadQueue;
        // Lookups and results are taken out of their queues, unlike the uploads, since
        // waitForGPUUploads watches the upload queue alone.
        queuedLookups.swap(replacementQueue);
        results.swap(streamResultQueue);
    }
    const size_t n = uploads.size();
    const uint64_t cpuStart = threadCPUNanoseconds();
    uint64_t waitTime = 0;
    uint64_t publishTime = 0;

    // A replacement chosen in this batch, held back until step 11 because its texture may not be
    // readable before the GPU work is done. The generation is kept so that a change of packs
    // during the wait can still discard it.
    struct Resolved {
        uint64_t hash;
        Texture* replacement;
        bool shiftHalf;
        bool referenced;
        uint64_t generation;
    };
    std::vector<ReplacementLookup> lookups;
    std::vector<Resolved> resolved;
    std::vector<RenderTextureBarrier> directBarriers;
    // Textures of this batch that were dropped after their copies were recorded: deleted after the wait.
    std::vector<std::unique_ptr<Texture>> droppedTextures;
    uint64_t stale = 0;

    // 2. Stream results join the pool; the lookups waiting for them join this batch. The usage
    // lock keeps every replacement this batch points at alive until it is published.
    {
        std::lock_guard<std::mutex> lock(textureMapMutex);
        textureMap.incrementLock();
        ReplacementMap& packs = textureMap.replacementMap;
        const uint64_t generation = packs.packGeneration;
        for (ReplacementLookup& lookup : queuedLookups) {
            if (lookup.generation == generation) {
                lookups.push_back(std::move(lookup));
            } else {
                stale++;
            }
        }
        for (StreamResult& result : results) {
            // A result without a texture has nothing to add or to count.
            if (result.texture == nullptr) continue;
            if (result.generation != generation || result.directoryIndex >= packs.waitingMaps.size()) {
                stale++; // deleted with `results`: it was never shared
                continue;
            }
            // Ownership passes to the pack pool here. From now on the pool, or its deletion list,
            // is responsible for the texture.
            Texture* texture = result.texture.release();
            packs.addLoadedTexture(texture, result.directoryIndex, result.relativePath, !result.preload,
                                   textureMap.texturesToDelete);
            // The path may already have had a texture, in which case that one stays and the
            // newcomer gets neither a barrier nor a share of the byte counts.
            if (packs.getFromRelativePath(result.directoryIndex, result.relativePath) == texture) {
                if (result.preload) {
                    packs.usedBytes += texture->memorySize;
                    packs.cachedBytes += texture->memorySize;
                }
                if (texture->texture) {
                    directBarriers.push_back({texture->texture.get(), RenderTextureLayout_SHADER_READ});
                }
            }
            // Several cached textures can wait for one file. Their lookups join this batch with
            // the current generation and find the loaded texture in step 7. The entries are then
            // erased, so that they are not answered twice.
            ReplacementWaitingMap& waiting = packs.waitingMaps[result.directoryIndex];
            const auto range = waiting.equal_range(result.relativePath);
            for (auto it = range.first; it != range.second; ++it) {
                lookups.push_back(ReplacementLookup{it->second, generation});
            }
            waiting.erase(range.first, range.second);
        }
    }

    // 3. Nothing to do.
    if (n == 0 && lookups.empty() && directBarriers.empty()) {
        std::lock_guard<std::mutex> lock(textureMapMutex);
        textureMap.decrementLock();
        if (stale != 0) {
            std::lock_guard<std::mutex> statisticsLock(statisticsMutex_);
            statistics_.staleDropped += stale;
        }
        return false;
    }

    RenderDevice* copyDevice = copyWorker != nullptr ? copyWorker->device : nullptr;
    RenderDevice* directDevice = directWorker != nullptr ? directWorker->device : nullptr;
    RenderCommandList* copyList = copyWorker != nullptr ? copyWorker->commandList.get() : nullptr;
    RenderCommandList* directList = directWorker != nullptr ? directWorker->commandList.get() : nullptr;
    if (copyList == nullptr || directList == nullptr || !copySemaphore) {
        // Without both lists nothing is recorded: the textures are published without GPU objects.
        copyDevice = nullptr;
        directDevice = nullptr;
        copyList = nullptr;
        directList = nullptr;
    }

    // 4. Upload buffers and decode sets for every position of the batch (they only grow).
    {
        std::lock_guard<std::mutex> lock(uploadBufferMutex);
        // Position i of a batch uses buffer i. Reusing the buffers in the next batch is possible
        // because each batch waits for the GPU before it returns. After batches of 3 and then 5
        // uploads there are five buffers, and a later batch of 2 uses the first two.
        while (tmemUploadBuffers.size() < n) {
            const RenderBufferDesc desc = RenderBufferDesc::UploadBuffer(TMEMUploadBufferSize);
            if (uploadPool) {
                tmemUploadBuffers.push_back(uploadPool->createBuffer(desc));
            } else {
                tmemUploadBuffers.push_back(directDevice != nullptr ? directDevice->createBuffer(desc)
                                                                    : nullptr);
            }
        }
    }
    while (decodeDescriptorSets.size() < n) {
        decodeDescriptorSets.push_back(std::make_unique<TextureDecodeDescriptorSet>(directDevice));
    }

    // 5. The TMEM textures, their bytes in the upload buffers.
    if (copyList != nullptr) copyList->begin();
    std::vector<std::pair<uint64_t, std::unique_ptr<Texture>>> newTextures;
    newTextures.reserve(n);
    std::vector<RenderTextureBarrier> copyBarriers;
    std::vector<RenderTextureBarrier> decodeBarriers;
    for (size_t i = 0; i < n; i++) {
        TextureUpload& upload = uploads[i];
        auto texture = std::make_unique<Texture>();
        texture->creationFrame = upload.creationFrame;
        texture->width = upload.width;
        texture->height = upload.height;
        texture->format = RenderFormat_R8_UINT;
        const uint32_t byteCount = uint32_t(upload.bytes.size());
        if (copyDevice != nullptr) {
            texture->tmem = copyDevice->createTexture(
                textureDesc(RenderTextureDimension_TEXTURE_1D, std::max(byteCount, 1u), 1,
                            RenderFormat_R8_UINT, RenderTextureFlag_NONE));
        }
        if (texture->tmem) {
            texture->tmem->setName("Texture Cache TMEM #" + std::to_string(tmemTextureCounter++));
        }
        texture->tlut = upload.tlut;
        texture->loadTile = upload.loadTile;
        texture->decodeTMEM = upload.decodeTMEM;
        // Moves the batch's own copy of the bytes. The entry still in the upload queue has a
        // separate one. The texture keeps them so that refreshReplacements can hash them again for
        // packs of older versions.
        texture->bytes = std::move(upload.bytes);
        RenderBuffer* buffer = i < tmemUploadBuffers.size() ? tmemUploadBuffers[i].get() : nullptr;
        if (byteCount > 0 && buffer != nullptr) {
            if (void* mapped = buffer->map()) {
                std::memcpy(mapped, texture->bytes.data(), std::min(byteCount, TMEMUploadBufferSize));
                buffer->unmap();
            }
        }
        // Collected and recorded as one barrier call in step 6, ahead of the copies that need this
        // layout.
        if (texture->tmem) copyBarriers.push_back({texture->tmem.get(), RenderTextureLayout_COPY_DEST});
        newTextures.emplace_back(upload.hash, std::move(texture));
    }

    // 6. The copies, the decode targets and the lookups of the new textures.
    if (copyList != nullptr && !copyBarriers.empty()) {
        copyList->barriers(RenderBarrierStage_COPY, nullptr, 0, copyBarriers.data(),
                           uint32_t(copyBarriers.size()));
    }
    std::vector<size_t> decodes;
    for (size_t i = 0; i < n; i++) {
        Texture& texture = *newTextures[i].second;
        const uint32_t byteCount = std::min(uint32_t(texture.bytes.size()), TMEMUploadBufferSize);
        RenderBuffer* buffer = i < tmemUploadBuffers.size() ? tmemUploadBuffers[i].get() : nullptr;
        if (byteCount > 0 && texture.tmem && buffer != nullptr && copyList != nullptr) {
            // The buffer is read as a single row of byteCount texels, one byte each, matching the
            // one-dimensional R8 texture.
            copyList->copyTextureRegion(
                RenderTextureCopyLocation::fromSubresource(texture.tmem.get()),
                RenderTextureCopyLocation::fromPlacedFootprint(buffer, byteCount, 1, 1, byteCount));
        }
        if (texture.tmem) decodeBarriers.push_back({texture.tmem.get(), RenderTextureLayout_SHADER_READ});
        // A decode of an empty size would need a zero-sized image: such uploads stay undecoded.
        if (texture.decodeTMEM && texture.width > 0 && texture.height > 0 && directDevice != nullptr &&
            texture.tmem) {
            texture.texture = directDevice->createTexture(textureDesc(
                RenderTextureDimension_TEXTURE_2D, texture.width, texture.height, RenderFormat_R8G8B8A8_UNORM,
                RenderTextureFlag_STORAGE | RenderTextureFlag_UNORDERED_ACCESS_VIEW));
            if (texture.texture) {
                texture.format = RenderFormat_R8G8B8A8_UNORM;
                texture.texture->setName("Texture Cache RGBA32 #" + std::to_string(rgba32TextureCounter++));
                if (decodeDescriptorSets[i]->get() != nullptr)
                    bindTextureDecode(*decodeDescriptorSets[i], texture);
                decodeBarriers.push_back({texture.texture.get(), RenderTextureLayout_GENERAL});
                // Remembers the position in the batch, since the descriptor set and the texture of
                // a decode are both found by it in step 9.
                decodes.push_back(i);
            }
        }
    }
    {
        // The new textures are not in the map yet, so refreshReplacements cannot see them. Looking
        // them up here lets a texture and its replacement be published in the same batch.
        std::lock_guard<std::mutex> lock(textureMapMutex);
        const uint64_t generation = textureMap.replacementMap.packGeneration;
        std::vector<ReplacementResolvedPath> found;
        for (size_t i = 0; i < n; i++) {
            const Texture& texture = *newTextures[i].second;
            lookupReplacement(newTextures[i].first, texture.width, texture.height, texture.tlut,
                              texture.loadTile, texture.bytes, texture.decodeTMEM, found, 0);
        }
        for (ReplacementResolvedPath& path : found) {
            lookups.push_back(ReplacementLookup{std::move(path), generation});
        }
    }

    // 7. Resolve the lookups: loaded files at once, streamed files requested (their low-mip
    // texture meanwhile), other files read and decoded here.
    std::vector<StreamRequest> requests;
    std::vector<uint8_t> fileBytes;
    for (ReplacementLookup& lookup : lookups) {
        const ReplacementResolvedPath& path = lookup.path;
        const bool shiftHalf = path.resolvedShift == ReplacementShift::Half;
        std::shared_ptr<FileSystem> fileSystem;
        {
            std::lock_guard<std::mutex> lock(textureMapMutex);
            ReplacementMap& packs = textureMap.replacementMap;
            const uint32_t index = path.directoryIndex;
            // The mutex was released since the lookup was made, so the packs may have been cleared
            // or changed. The index is tested against each of the three lists used below before it
            // is used.
            if (lookup.generation != packs.packGeneration || index >= packs.fileSystems.size() ||
                index >= packs.preloadSets.size() || index >= packs.waitingMaps.size()) {
                stale++;
                continue;
            }
            if (Texture* loaded = packs.getFromRelativePath(index, path.relativePath)) {
                resolved.push_back({path.hash, loaded, shiftHalf, packs.textureToEntry.count(loaded) != 0,
                                    lookup.generation});
                continue;
            }
            if (path.resolvedOperation == ReplacementOperation::Stream) {
                // The low-mip texture stands in while the full file is on its way. Its barrier is
                // recorded once, and barrierRecorded keeps later batches from repeating it.
                Texture* lowMip = nullptr;
                const auto entry = packs.lowMipCache.find(path.relativePath);
                if (entry != packs.lowMipCache.end() && entry->second.texture != nullptr) {
                    lowMip = entry->second.texture;
                    if (!entry->second.barrierRecorded && lowMip->texture) {
                        directBarriers.push_back({lowMip->texture.get(), RenderTextureLayout_SHADER_READ});
                        entry->second.barrierRecorded = true;
                    }
                }
                // The set lets one request through per path, while each lookup goes into the
                // waiting map. Three textures wanting the same file give one request and three
                // waiting entries, and step 2 of a later batch answers all three when the file
                // arrives.
                if (packs.preloadSets[index].insert(path.relativePath).second) {
                    requests.push_back(StreamRequest{index, path.relativePath, false, lookup.generation,
                                                     packs.fileSystems[index]});
                }
                packs.waitingMaps[index].emplace(path.relativePath, path);
                if (lowMip != nullptr)
                    resolved.push_back({path.hash, lowMip, shiftHalf, false, lookup.generation});
                continue;
            }
            fileSystem = packs.fileSystems[index];
        }
        // Preload, Stall (and Auto left unresolved): read and decode the file here, unlocked.
        if (fileSystem == nullptr || copyDevice == nullptr || copyList == nullptr) continue;
        if (!loadWholeFile(*fileSystem, path.relativePath, fileBytes, &imageFileCheck())) continue;
        // One staging buffer per file, because the recorded copies read from it until the GPU has
        // run them. They are released together in step 10, after the wait.
        stagingBuffers.emplace_back();
        std::unique_ptr<Texture> texture =
            loadTextureFromBytes(copyDevice, copyList, fileBytes, stagingBuffers.back());
        if (texture == nullptr) continue;
        std::lock_guard<std::mutex> lock(textureMapMutex);
        ReplacementMap& packs = textureMap.replacementMap;
        // Tested again because the file was read without the mutex. The copies into the texture
        // are already in the command list, so it cannot be deleted here and goes to
        // droppedTextures until the wait is over.
        if (lookup.generation != packs.packGeneration) {
            stale++;
            droppedTextures.push_back(std::move(texture));
            continue;
        }
        Texture* added = texture.release();
        // A file that arrived meanwhile stays; the newcomer waits for deletion (after this batch,
        // which holds the usage lock, since its copies are recorded).
        packs.addLoadedTexture(added, path.directoryIndex, path.relativePath, true,
                               textureMap.texturesToDelete);
        // Asks the pool instead of using `added`, so that when the path was already taken the
        // lookup points at the texture that stays.
        Texture* resident = packs.getFromRelativePath(path.directoryIndex, path.relativePath);
        if (resident == added && added->texture) {
            directBarriers.push_back({added->texture.get(), RenderTextureLayout_SHADER_READ});
        }
        if (resident != nullptr) {
            resolved.push_back({path.hash, resident, shiftHalf, packs.textureToEntry.count(resident) != 0,
                                lookup.generation});
        }
    }
    if (!requests.empty()) {
        {
            // Pushed after the map's mutex was released, so streamMutex is not taken inside it.
            // The moved-from requests remain in the vector, which is why its size still serves for
            // the statistics at the end.
            std::lock_guard<std::mutex> lock(streamMutex);
            for (StreamRequest& request : requests) {
                streamQueue.push_back(std::move(request));
            }
        }
        streamQueueChanged.notify_all();
    }

    // 8. The copy submission signals the semaphore that the decode waits on.
    bool submitted = false;
    if (copyList != nullptr) {
        copyList->end();
        const RenderCommandList* copyLists[] = {copyList};
        RenderCommandSemaphore* semaphores[] = {copySemaphore.get()};
        // No fence is given for this submission. The direct submission waits on its semaphore and
        // signals a fence, so waiting for that fence covers the copies as well.
        copyWorker->commandQueue->executeCommandLists(copyLists, 1, nullptr, 0, semaphores, 1, nullptr);

        // 9. The decodes and the barriers that make every new texture readable.
        directList->begin();
        // Makes the TMEM textures readable and puts the decode targets in the layout the compute
        // shader writes to. This has to precede the dispatches.
        if (!decodeBarriers.empty()) {
            directList->barriers(RenderBarrierStage_GRAPHICS | RenderBarrierStage_COMPUTE, nullptr, 0,
                                 decodeBarriers.data(), uint32_t(decodeBarriers.size()));
        }
        for (size_t i : decodes) {
            const Texture& texture = *newTextures[i].second;
            if (shaderLibrary != nullptr) {
                directList->setPipeline(shaderLibrary->textureDecodePipeline.get());
                directList->setComputePipelineLayout(shaderLibrary->textureDecodeLayout.get());
            }
            const TextureDecodeCB cb =
                makeTextureDecodeCB(texture.width, texture.height, texture.tlut, texture.loadTile);
            directList->setComputePushConstants(0, &cb);
            directList->setComputeDescriptorSet(decodeDescriptorSets[i]->get(), 0);
            // Rounds up to whole groups of 8 x 8 texels, so that the last partial group is not
            // lost. A texture 33 wide and 16 high takes (33 + 7) / 8 = 5 by (16 + 7) / 8 = 2
            // groups.
            directList->dispatch((texture.width + 7) / 8, (texture.height + 7) / 8, 1);
            // The decoded texture leaves the general layout in the barrier call after the loop,
            // together with the replacements loaded in this batch.
            directBarriers.push_back({texture.texture.get(), RenderTextureLayout_SHADER_READ});
        }
        if (!directBarriers.empty()) {
            directList->barriers(RenderBarrierStage_GRAPHICS | RenderBarrierStage_COMPUTE, nullptr, 0,
                                 directBarriers.data(), uint32_t(directBarriers.size()));
        }
        directList->end();
        const RenderCommandList* directLists[] = {directList};
        directWorker->commandQueue->executeCommandLists(directLists, 1, semaphores, 1, nullptr, 0,
                                                        directWorker->commandFence.get());
        const uint64_t waitStart = Timestamp::now();
        directWorker->wait();
        waitTime = Timestamp::now() - waitStart;
        submitted = true;
    }

    // 10. The staging buffers of this batch's files.
    stagingBuffers.clear();
    droppedTextures.clear();

    // 11. Publish: the new textures, then the replacements made under the current packs; then
    // the pool gives back what exceeds its limit. The map's nodes for the new textures are
    // allocated and their sizes read before the mutex is taken (after the GPU wait their data is
    // out of the processor's caches), so that the renderer waits for the map's updates only.
    TextureMap::PreparedAdds prepared;
    for (auto& [hash, texture] : newTextures) {
        const uint64_t creationFrame = texture->creationFrame;
        // Ownership moves from the batch to the prepared nodes, and from there to the map when
        // they are added.
        prepared.push(hash, creationFrame, texture.release());
    }
    for (const Resolved& replacement : resolved) {
        __builtin_prefetch(replacement.replacement);
    }
    uint64_t published = 0;
    std::vector<Texture*> releasedTextures;
    {
        std::lock_guard<std::mutex> lock(textureMapMutex);
        const uint64_t publishStart = Timestamp::now();
        // The textures are added before the replacements are applied, because a replacement may be
        // for a hash that is new in this batch.
        textureMap.add(prepared);
        ReplacementMap& packs = textureMap.replacementMap;
        for (const Resolved& replacement : resolved) {
            // The packs were cleared while the batch was running. The usage lock has kept the
            // texture alive, but it no longer belongs to the current packs and must not be
            // attached.
            if (replacement.generation != packs.packGeneration) {
                stale++;
                continue;
            }
            textureMap.replace(replacement.hash, replacement.replacement, replacement.shiftHalf,
                               replacement.referenced);
            published++;
        }
        packs.evict(textureMap.texturesToDelete);
        // The batch's usage lock ends; what it was the last to hold is deleted after the mutex
        // is released, so that the renderer does not wait for the GPU objects' release.
        if (textureMap.lockCounter == 1) releasedTextures.swap(textureMap.texturesToDelete);
        textureMap.decrementLock();
        publishTime = Timestamp::now() - publishStart;
    }
    for (Texture* texture : releasedTextures) {
        delete texture;
    }

    // Counted before the waiters are released, so that they see this batch in the statistics.
    {
        std::lock_guard<std::mutex> lock(statisticsMutex_);
        // Time is counted for submitted batches alone, so an average per batch is not distorted by
        // runs without GPU work. The numbers of uploads and replacements are counted either way.
        if (submitted) {
            statistics_.batches++;
            statistics_.cpuNanoseconds += threadCPUNanoseconds() - cpuStart;
            statistics_.waitNanoseconds += waitTime;
            statistics_.publishNanoseconds += publishTime;
        }
        statistics_.uploads += n;
        statistics_.replacements += published;
        statistics_.staleDropped += stale;
        statistics_.streamRequests += requests.size();
    }

    // 12, 13. The published uploads leave the queue (later ones stay); the waiters learn of it.
    {
        std::lock_guard<std::mutex> lock(uploadMutex);
        // New uploads are pushed at the back, so the first n entries are those of this batch. If 3
        // were taken and 2 arrived meanwhile, the queue of 5 loses 3 and waitForGPUUploads goes on
        // waiting for the other 2.
        uploadQueue.erase(uploadQueue.begin(),
                          uploadQueue.begin() + ptrdiff_t(std::min(n, uploadQueue.size())));
    }
    uploadQueueFinished.notify_all();
    return true;
}

// The texture map, under its mutex.

bool TextureCache::useTexture(uint64_t hash, uint64_t frame, TextureMap::Use& use) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.use(hash, frame, use);
}

// Folds the two results of the other overload into one: NoTexture stands for a hash that was not
// found.
uint32_t TextureCache::useTextureIndex(uint64_t hash, uint64_t frame) {
    uint32_t index = 0;
    return useTextureIndex(hash, frame, index) ? index : NoTexture;
}

// The index is written in both cases, so a caller must go by the returned flag to know whether the
// texture was found.
bool TextureCache::useTextureIndex(uint64_t hash, uint64_t frame, uint32_t& index) {
    TextureMap::Use use;
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const bool found = textureMap.use(hash, frame, use);
    index = use.index;
    return found;
}

Texture* TextureCache::getTexture(uint32_t index) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.get(index);
}

void TextureCache::snapshotTextures(TextureMap::Snapshot& out) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    textureMap.snapshot(out);
}

bool TextureCache::evict(uint64_t frame, std::vector<uint64_t>& evictedHashes) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.evict(frame, evictedHashes);
}

// While the count is above zero, replaced or evicted textures stay on the deletion list. Each call
// needs its decrementLock; runBatch holds one count of its own for the length of a batch.
void TextureCache::incrementLock() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    textureMap.incrementLock();
}

void TextureCache::decrementLock() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    textureMap.decrementLock();
}

int32_t TextureCache::lockCount() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.lockCounter;
}

// Stream threads.

TextureCache::StreamThread::StreamThread(TextureCache* cache) : cache(cache) {
    // Each stream thread gets its own copy worker, so its recording and waiting do not touch the
    // command lists of the texture thread. Without a device there is no worker, and files are read
    // but not decoded.
    RenderDevice* device = cache->directWorker != nullptr ? cache->directWorker->device : nullptr;
    if (device != nullptr)
        worker = std::make_unique<RenderWorker>(device, "Lumo Stream Worker", RenderCommandListType_COPY);
    // Set before the thread starts, since its loop tests the flag first and would end at once.
    running = true;
    thread = std::thread(&StreamThread::threadLoop, this);
}

TextureCache::StreamThread::~StreamThread() {
    {
        // Changed under the mutex of the wait, so the thread cannot test the old value and then
        // sleep through the notification. notify_all is needed because the other stream threads
        // share the condition variable.
        std::lock_guard<std::mutex> lock(cache->streamMutex);
        running = false;
    }
    cache->streamQueueChanged.notify_all();
    thread.join();
    // Released after the join, when the thread can no longer be recording or waiting with them.
    stagingBuffer.reset();
    worker.reset();
}

void TextureCache::StreamThread::threadLoop() {
    Thread::setCurrentThreadName("Lumo Stream");
    Thread::setCurrentThreadPriority(2);
    // Kept outside the loop so that successive files reuse its memory, up to the limit in
    // releaseLargeBuffer.
    std::vector<uint8_t> bytes;
    while (running) {
        StreamRequest request;
        bool taken = false;
        {
            std::unique_lock<std::mutex> lock(cache->streamMutex);
            // Lowered and raised under streamMutex, so waitForStreamIdle cannot see a thread as
            // idle while it is taking a request. The count stays raised through the reading,
            // decoding and handing over of the file.
            cache->streamBusyCount--;
            cache->streamQueueChanged.wait(lock, [this] { return !running || !cache->streamQueue.empty(); });
            cache->streamBusyCount++;
            if (!cache->streamQueue.empty()) {
                // Newest first: the current scene's files before stale requests.
                request = std::move(cache->streamQueue.back());
                cache->streamQueue.pop_back();
                taken = true;
            }
        }
        // Nothing was taken if the thread was woken to stop; the loop condition then ends it.
        if (!taken || request.relativePath.empty()) continue;

        const Timestamp start;
        bool read = false;
        if (request.fileSystem != nullptr) {
            read = loadWholeFile(*request.fileSystem, request.relativePath, bytes, &imageFileCheck());
        }
        const int64_t elapsed = start.elapsedMicroseconds();
        // Covers the read without the decode, and counts reads that failed as well. The difference
        // is held at zero or above before the conversion to unsigned.
        cache->addStreamTime(uint64_t(std::max<int64_t>(elapsed, 0)));
        if (!read || worker == nullptr || !worker->commandList) {
            releaseLargeBuffer(bytes);
            continue;
        }

        worker->commandList->begin();
        std::unique_ptr<Texture> texture =
            loadTextureFromBytes(worker->device, worker->commandList.get(), bytes, stagingBuffer);
        // The list is closed even if decoding failed, so that the next file can begin it again. In
        // that case it is not submitted.
        worker->commandList->end();
        releaseLargeBuffer(bytes);
        if (texture == nullptr) continue;
        worker->execute();
        // The wait finishes the copies before the texture is shared, and frees the staging buffer
        // for the next file.
        worker->wait();
        {
            // Results are guarded by uploadMutex and not streamMutex, because the texture thread
            // waits for them together with its other queues.
            std::lock_guard<std::mutex> lock(cache->uploadMutex);
            cache->streamResultQueue.push_back(StreamResult{std::move(texture), request.directoryIndex,
                                                            request.relativePath, request.preload,
                                                            request.generation});
        }
        cache->uploadQueueChanged.notify_all();
    }
}

void TextureCache::waitForStreamIdle(bool discardQueued) {
    if (discardQueued) {
        // Declared outside the lock's scope so that the requests, and the file system references
        // they hold, are released after streamMutex is.
        std::deque<StreamRequest> dropped;
        {
            std::lock_guard<std::mutex> lock(streamMutex);
            dropped.swap(streamQueue);
        }
    }
    while (true) {
        {
            // Polls once per millisecond, with the mutex free in between so that the threads can
            // lower the count. It must not be called from a stream thread, whose own count would
            // keep it from returning.
            std::lock_guard<std::mutex> lock(streamMutex);
            if (streamBusyCount < 1) return;
        }
        Thread::sleepMilliseconds(1);
    }
}

// Statistics and the pool.

void TextureCache::addStreamTime(uint64_t microseconds) {
    std::lock_guard<std::mutex> lock(streamStatisticsMutex);
    streamTimeSum += microseconds;
    streamCount++;
}

// Whole microseconds, rounded down: a sum of 1000 over 3 files gives 333. Returns 0 before
// anything was counted, which avoids a division by zero.
uint64_t TextureCache::averageStreamTime() {
    std::lock_guard<std::mutex> lock(streamStatisticsMutex);
    if (streamTimeSum == 0 || streamCount == 0) return 0;
    return streamTimeSum / streamCount;
}

void TextureCache::resetStreamStatistics() {
    std::lock_guard<std::mutex> lock(streamStatisticsMutex);
    streamTimeSum = 0;
    streamCount = 0;
}

// Stores the limit without evicting anything itself. The pool is trimmed when runBatch next
// publishes a batch.
void TextureCache::setTexturePoolLimit(uint64_t bytes) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    textureMap.replacementMap.limitBytes = bytes;
}

void TextureCache::getTexturePoolStats(uint64_t& used, uint64_t& cached, uint64_t& limit) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    used = textureMap.replacementMap.usedBytes;
    cached = textureMap.replacementMap.cachedBytes;
    limit = textureMap.replacementMap.limitBytes;
}

uint64_t TextureCache::texturePoolLimit() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    return textureMap.replacementMap.limitBytes;
}

// The waiting flag alone is not enough: after a push it is still true until the thread wakes, so
// the three queues are tested under the same lock. Files still with the stream threads are not
// covered.
bool TextureCache::textureThreadIdle() {
    std::lock_guard<std::mutex> lock(uploadMutex);
    return textureThreadWaiting_ && uploadQueue.empty() && replacementQueue.empty() &&
           streamResultQueue.empty();
}

TextureCache::BatchStatistics TextureCache::batchStatistics() {
    std::lock_guard<std::mutex> lock(statisticsMutex_);
    return statistics_;
}

// Removes all packs. The stream threads are brought to rest first, so that they do not add results
// behind the queue clearing, and the map is changed last. A batch running meanwhile is not waited
// for; the new pack generation makes it drop its replacements.
void TextureCache::clearReplacementDirectories() {
    waitForStreamIdle(true);
    resetStreamStatistics();
    {
        std::vector<StreamResult> results;
        {
            std::lock_guard<std::mutex> lock(uploadMutex);
            results.swap(streamResultQueue);
            replacementQueue.clear();
        }
        // `results` deletes their textures here: they were never shared.
    }
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& packs = textureMap.replacementMap;
    // With these lists empty, the index tests in runBatch also reject anything that still names an
    // old pack directory.
    packs.preloadSets.clear();
    packs.waitingMaps.clear();
    textureMap.clearReplacements();
    packs.clear(textureMap.texturesToDelete); // moves to a new pack generation
    // No pack is left to answer for: the resolved paths and file systems go as well.
    packs.fileSystems.clear();
    packs.resolvedPathMaps.clear();
    packs.packHashVersions.clear();
}

// Takes microseconds and prints milliseconds with six decimals: 1500 gives "Average Texture
// Stream: 1.500000ms" and a line break.
std::string TextureCache::formatStreamTime(uint64_t averageMicroseconds) {
    char text[64];
    std::snprintf(text, sizeof(text), "Average Texture Stream: %fms\n", double(averageMicroseconds) / 1000.0);
    return text;
}

std::string TextureCache::formatPoolStats(uint64_t used, uint64_t cached, uint64_t limit) {
    // Sizes are divided by 1024 x 1024, so 1572864 bytes in use are shown as 1.5 MB.
    constexpr double MB = 1048576.0;
    char text[160];
    std::snprintf(text, sizeof(text),
                  "Texture Pool Used: %.1f MB\nTexture Pool Cached: %.1f MB\nTexture Pool Limit: %1.f MB\n",
                  double(used) / MB, double(cached) / MB, double(limit) / MB);
    return text;
}

} // namespace Lumo
