/*
 * Drives a Lumo::TextureCache over a real render device, feeding it replacement packs from memory
 * and able to stress it from several threads at once. A rig builds the shader library and the two
 * workers first, and start() then creates the cache that the rest of its methods need.
 * installPack() registers a pack and streams its preloads, queue() hands over texture memory, and
 * the waiting methods poll the cache under its own mutexes until background work settles.
 * runSoak() ties these together: one thread uploads, one reads textures, one evicts and reloads
 * packs, and the totals are collected once they have joined.
 */
#include "texture_cache_rig.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "readback.h"

namespace lumo_test {

using namespace varnel;

// BytesFileSystem

namespace {

// Walks a list of names by position. It borrows the vector, so the file system that owns it must
// outlive the iterator. Equality compares positions alone, which is meaningful only for iterators
// of the same file system.
class NameIterator final : public Lumo::FileSystemIteratorImplementation {
public:
    NameIterator(const std::vector<std::string>* names, size_t index) : names_(names), index_(index) {}
    const std::string& value() override { return (*names_)[index_]; }
    void increment() override { index_++; }
    bool equals(const Lumo::FileSystemIteratorImplementation& other) const override {
        const auto* names = dynamic_cast<const NameIterator*>(&other);
        return names != nullptr && names->index_ == index_;
    }

private:
    const std::vector<std::string>* names_;
    size_t index_;
};

} // namespace

// The name list is built on the first call and reused afterwards, so files added later would not
// show up in it.
std::shared_ptr<Lumo::FileSystemIteratorImplementation> BytesFileSystem::begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (names_.empty()) {
        for (const auto& [name, bytes] : files_)
            names_.push_back(name);
    }
    return std::make_shared<NameIterator>(&names_, 0);
}

std::shared_ptr<Lumo::FileSystemIteratorImplementation> BytesFileSystem::end() {
    // The end position comes from files_ rather than names_, so it is right even when end() runs
    // before begin() has filled the name list.
    return std::make_shared<NameIterator>(&names_, files_.size());
}

// A gated load blocks before it takes the mutex, so loads() and loadCount() stay usable while it
// waits, and the path is logged only once the gate lets it through. Failed loads are logged too: a
// missing file or a buffer smaller than the file returns false with the buffer untouched.
bool BytesFileSystem::load(const std::string& path, uint8_t* data, uint64_t size) {
    if (gate && (gatedPaths.empty() || gatedPaths.count(path) != 0)) gate->wait();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        loads_.push_back(path);
    }
    const auto file = files_.find(path);
    if (file == files_.end() || file->second.size() > size) return false;
    std::memcpy(data, file->second.data(), file->second.size());
    return true;
}

// A missing file and an empty one both give 0.
uint64_t BytesFileSystem::getSize(const std::string& path) {
    const auto file = files_.find(path);
    return file != files_.end() ? file->second.size() : 0;
}

std::vector<std::string> BytesFileSystem::loads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return loads_;
}

size_t BytesFileSystem::loadCount(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return size_t(std::count(loads_.begin(), loads_.end(), path));
}

// Takes the colour with red in the top byte and alpha in the lowest. The top left quarter is drawn
// lighter, so a flipped or misplaced image can be told from a correct one; an image one pixel wide
// or high has no such corner.
std::vector<uint8_t> solidPng(uint32_t width, uint32_t height, uint32_t rgba) {
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            const bool corner = x < width / 2 && y < height / 2;
            for (int c = 0; c < 4; c++) {
                const uint8_t value = uint8_t(rgba >> (24 - 8 * c));
                // Halving and adding 128 stays within a byte: 0x40 becomes 160 and 0xE0 becomes
                // 240. Alpha is left as given.
                p[c] = corner && c < 3 ? uint8_t(value / 2 + 128) : value;
            }
        }
    }
    return encodePng(width, height, pixels.data());
}

// TextureCacheRig

TextureCacheRig::TextureCacheRig(RenderInterface* renderInterface, RenderDevice* device) : device(device) {
    library = std::make_unique<Lumo::ShaderLibrary>(false, false);
    library->setup(renderInterface, device);
    directWorker =
        std::make_unique<Lumo::RenderWorker>(device, "Texture Direct", RenderCommandListType_DIRECT);
    copyWorker = std::make_unique<Lumo::RenderWorker>(device, "Texture Copy", RenderCommandListType_COPY);
    auto direct = std::make_unique<CountingQueue>(std::move(directWorker->commandQueue));
    auto copy = std::make_unique<CountingQueue>(std::move(copyWorker->commandQueue));
    // The plain pointers are taken before ownership moves into the workers. They stay valid only
    // while each worker keeps its wrapped queue.
    directQueue = direct.get();
    copyQueue = copy.get();
    directWorker->commandQueue = std::move(direct);
    copyWorker->commandQueue = std::move(copy);
}

void TextureCacheRig::start(uint32_t streamThreads) {
    cache = std::make_unique<Lumo::TextureCache>(directWorker.get(), copyWorker.get(), streamThreads,
                                                 library.get());
}

// The cache goes first because it was built on both workers and the library, which must still
// exist while it shuts down.
TextureCacheRig::~TextureCacheRig() {
    cache.reset();
    copyWorker.reset();
    directWorker.reset();
    library.reset();
}

// Adds a pack after those already installed and returns its index. textureMapMutex is held from
// start to finish, so the caller must not hold it already.
uint32_t TextureCacheRig::installPack(std::shared_ptr<Lumo::FileSystem> files,
                                      const std::vector<PackRecord>& records, uint32_t hashVersion) {
    Lumo::TextureCache& c = *cache;
    std::lock_guard<std::mutex> lock(c.textureMapMutex);
    Lumo::ReplacementMap& packs = c.textureMap.replacementMap;
    // Raised before the preload requests are built, since each request carries the generation it
    // belongs to.
    packs.packGeneration++;
    const uint32_t index = uint32_t(packs.fileSystems.size());
    Lumo::ReplacementResolvedPathMap map;
    Lumo::ReplacementPreloadSet preloads;
    for (const PackRecord& record : records) {
        // If two records have the same hash, the later one overwrites the earlier, though a
        // preload path from the earlier one stays in the preload set.
        Lumo::ReplacementResolvedPath& path = map[record.hash];
        path.directoryIndex = index;
        path.hash = record.hash;
        path.relativePath = record.path;
        path.operation = path.resolvedOperation = record.operation;
        path.shift = path.resolvedShift = record.shift;
        if (record.operation == Lumo::ReplacementOperation::Preload) preloads.insert(record.path);
    }
    packs.fileSystems.push_back(files);
    packs.resolvedPathMaps.push_back(std::move(map));
    packs.packHashVersions.push_back(hashVersion);
    packs.preloadSets.push_back(preloads);
    // The per-pack lists are indexed by the same number as fileSystems, so each must grow with it.
    // hashVersions is different: a sorted list of the distinct versions in use.
    packs.waitingMaps.resize(packs.fileSystems.size());
    if (std::find(packs.hashVersions.begin(), packs.hashVersions.end(), hashVersion) ==
        packs.hashVersions.end()) {
        packs.hashVersions.push_back(hashVersion);
        std::sort(packs.hashVersions.begin(), packs.hashVersions.end());
    }
    // The preloads, waited for as a pack load waits: queue empty and no stream thread busy.
    if (!preloads.empty()) {
        {
            std::lock_guard<std::mutex> streamLock(c.streamMutex);
            for (const std::string& path : preloads) {
                c.streamQueue.push_back(Lumo::StreamRequest{index, path, true, packs.packGeneration, files});
            }
        }
        c.streamQueueChanged.notify_all();
        while (true) {
            {
                // Both conditions are read under one lock, as an empty queue alone could mean that
                // a thread has taken the last request and is still working on it. textureMapMutex
                // stays held during this wait, so the stream threads must be able to drain the
                // queue without it.
                std::lock_guard<std::mutex> streamLock(c.streamMutex);
                if (c.streamQueue.empty() && c.streamBusyCount == 0) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    c.refreshReplacements(true, 0);
    return index;
}

// Loads one image synchronously and files it as the low mip for the given path. It borrows the
// cache's own copy list and fence, so no other copy work may be using them during the call.
void TextureCacheRig::addLowMip(const std::string& relativePath, const std::vector<uint8_t>& imageBytes) {
    std::unique_ptr<RenderBuffer> staging;
    RenderCommandList* list = cache->copyCommandList.get();
    list->begin();
    std::unique_ptr<Lumo::Texture> texture =
        Lumo::TextureCache::loadTextureFromBytes(device, list, imageBytes, staging);
    list->end();
    const RenderCommandList* lists[] = {list};
    copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0,
                                                  cache->copyCommandFence.get());
    // The staging buffer is a local that the GPU reads from, so the function must not return
    // before the fence has passed.
    copyWorker->commandQueue->waitForCommandFence(cache->copyCommandFence.get());
    // Checked only now so that the list is closed and submitted even when the image could not be
    // decoded.
    if (!texture) return;
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    Lumo::ReplacementMap& packs = cache->textureMap.replacementMap;
    // The texture counts towards both totals, and release() below hands its ownership to the low
    // mip cache.
    packs.usedBytes += texture->memorySize;
    packs.cachedBytes += texture->memorySize;
    packs.lowMipCache[relativePath] = Lumo::LowMipCacheTexture{texture.release(), false};
}

// Empty texture memory is passed on as a null pointer with size 0.
void TextureCacheRig::queue(uint64_t hash, const std::vector<uint8_t>& tmem, uint32_t width, uint32_t height,
                            const Lumo::LoadTile& tile, bool decode, uint64_t frame) {
    cache->queueGPUUploadTMEM(hash, frame, tmem.empty() ? nullptr : tmem.data(), int32_t(tmem.size()), width,
                              height, 0, tile, decode);
}

void TextureCacheRig::waitForQuiet() {
    while (true) {
        cache->waitForStreamIdle(false);
        bool streamsQuiet;
        {
            std::lock_guard<std::mutex> lock(cache->streamMutex);
            streamsQuiet = cache->streamQueue.empty() && cache->streamBusyCount == 0;
        }
        // Streams are checked on both sides of the texture thread check, because that thread may
        // have queued a new stream request after the first look and then gone idle. streamMutex is
        // not held while textureThreadIdle() runs.
        if (streamsQuiet && cache->textureThreadIdle()) {
            std::lock_guard<std::mutex> lock(cache->streamMutex);
            if (cache->streamQueue.empty() && cache->streamBusyCount == 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Polls about every millisecond with no time limit. The condition runs with textureMapMutex held,
// so it must not call replacementOf() or anything else that locks that mutex.
void TextureCacheRig::waitUntil(const std::function<bool(Lumo::TextureMap&)>& condition) {
    while (true) {
        {
            std::lock_guard<std::mutex> lock(cache->textureMapMutex);
            if (condition(cache->textureMap)) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Gives null both for an unknown hash and for a texture without a replacement. The lock is gone
// once this returns, so the pointer is good only while nothing can evict or replace the texture.
Lumo::Texture* TextureCacheRig::replacementOf(uint64_t hash) {
    std::lock_guard<std::mutex> lock(cache->textureMapMutex);
    const auto found = cache->textureMap.hashMap.find(hash);
    return found != cache->textureMap.hashMap.end() ? cache->textureMap.replacements[found->second] : nullptr;
}

// The soak run.

namespace {

constexpr uint64_t SoakHashBase = 0x5000;

uint32_t soakColour(uint64_t i) {
    static const uint32_t colours[] = {0xE04040FF, 0x40C040FF, 0x4060E0FF,
                                       0xE0C040FF, 0xC040C0FF, 0x40C0C0FF};
    return colours[i % std::size(colours)];
}

} // namespace

// Describes the layout soakTMEM() fills: a line of two 64-bit words is 16 bytes, one row of a 16
// pixel wide 8-bit texture.
Lumo::LoadTile soakTile() {
    Lumo::LoadTile tile;
    tile.fmt = 4; // I
    tile.siz = 1; // 8-bit
    tile.line = 2;
    tile.tmem = 0;
    return tile;
}

// The same hash gives the same bytes on every call, so a texture uploaded again after eviction has
// its old content. For hash 0x5000 the brightness term is 64, so byte 17 is 9 + 6 + 64 = 79. Sums
// above 255 wrap, and hashes 96 apart get identical bytes.
std::vector<uint8_t> soakTMEM(uint64_t hash) {
    std::vector<uint8_t> tmem(4096);
    for (size_t i = 0; i < tmem.size(); i++) {
        // A ramp along the row, bands down the rows, a brightness per hash.
        tmem[i] = uint8_t((i & 15) * 9 + ((i >> 4) & 7) * 6 + (hash * 53) % 96);
    }
    return tmem;
}

// Fills the file map and returns 65 records that mix preloaded, stalling, streamed, broken and
// missing replacements. Record hashes are 7 apart, so many of the hashes the soak uploads have no
// replacement at all.
std::vector<PackRecord> soakPackRecords(std::map<std::string, std::vector<uint8_t>>& files) {
    std::vector<PackRecord> records;
    for (uint64_t i = 0; i < 64; i++) {
        const uint64_t hash = SoakHashBase + i * 7;
        std::string path;
        Lumo::ReplacementOperation operation;
        switch (i % 8) {
        case 0:
            path = "preload/p" + std::to_string(i) + ".png";
            operation = Lumo::ReplacementOperation::Preload;
            break;
        case 1:
            path = "stall/t" + std::to_string(i) + ".png";
            operation = Lumo::ReplacementOperation::Stall;
            break;
        case 7:
            path = "broken/b" + std::to_string(i) + ".png"; // undecodable bytes
            // Broken files alternate between the two ways of loading: i = 7 streams, i = 15
            // stalls.
            operation =
                (i / 8) % 2 == 0 ? Lumo::ReplacementOperation::Stream : Lumo::ReplacementOperation::Stall;
            files[path] = {0x89, 'P', 'N', 'G', 1, 2, 3};
            records.push_back({hash, path, operation});
            continue;
        default:
            // Two hashes share every streamed file.
            path = "stream/s" + std::to_string(i / 2) + ".png";
            operation = Lumo::ReplacementOperation::Stream;
            break;
        }
        // For a shared path the later index decides the image: 2 and 3 both name s1.png, which
        // ends up with the colour of 3. Index 6 has s3.png to itself, as 7 takes the broken case.
        files[path] = solidPng(16, 16, soakColour(i));
        records.push_back({hash, path, operation});
    }
    // A record whose file is missing.
    records.push_back({SoakHashBase + 1, "missing.png", Lumo::ReplacementOperation::Stream});
    return records;
}

// Needs a rig whose start() has been called. Blocks for the requested time plus the final drain,
// and leaves the pack installed and the pool limit changed.
SoakReport runSoak(TextureCacheRig& rig, const SoakOptions& options) {
    Lumo::TextureCache& cache = *rig.cache;
    std::map<std::string, std::vector<uint8_t>> files;
    const std::vector<PackRecord> records = soakPackRecords(files);
    auto pack = std::make_shared<BytesFileSystem>(files);
    cache.setTexturePoolLimit(options.poolLimit);
    rig.installPack(pack, records);

    SoakReport report;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::microseconds(int64_t(options.seconds * 1e6));
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frame{1};

    // What the graphics thread's texture capture knows: hashes queued and not evicted since.
    std::mutex captureMutex;
    std::set<uint64_t> uploaded;
    std::vector<uint64_t> lastBurst;

    std::thread producer([&] {
        std::mt19937_64 random(1);
        while (!stop) {
            std::vector<uint64_t> burst;
            {
                // Held across the whole burst so that the set of uploaded hashes and the cache's
                // queue change together from the point of view of the evicting thread.
                std::lock_guard<std::mutex> lock(captureMutex);
                // The scene moves through the hash space: old textures fall out of use.
                const uint64_t window = (frame / 4) % options.hashSpace;
                for (uint32_t i = 0; i < options.burst; i++) {
                    const uint64_t hash = SoakHashBase + (window + random() % 96) % options.hashSpace;
                    // A hash is queued again only after eviction has removed it from the set, so a
                    // burst can queue fewer textures than options.burst.
                    if (!uploaded.insert(hash).second) continue;
                    const std::vector<uint8_t> tmem = soakTMEM(hash);
                    // Mixes three kinds of upload by hash: 0x5000 divides by 10 and goes without
                    // bytes or decoding, 0x5005 divides only by 5 and has bytes but no decoding,
                    // and 0x5001 has bytes and is decoded.
                    const bool raw = hash % 5 == 0;
                    cache.queueGPUUploadTMEM(hash, frame, raw && hash % 10 == 0 ? nullptr : tmem.data(),
                                             raw && hash % 10 == 0 ? 0 : int32_t(tmem.size()), 16, 8, 0,
                                             soakTile(), !raw);
                    burst.push_back(hash);
                }
                // The last uploads queued, up to one burst's worth.
                lastBurst.insert(lastBurst.end(), burst.begin(), burst.end());
                // Drops the oldest entries. With a burst of 8, six kept hashes and five new ones
                // make eleven, and the first three go.
                if (lastBurst.size() > options.burst) {
                    lastBurst.erase(lastBurst.begin(), lastBurst.end() - ptrdiff_t(options.burst));
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    std::atomic<uint64_t> uses{0}, replacedUses{0}, touchedSum{0};
    std::thread reader([&] {
        std::mt19937_64 random(2);
        while (!stop) {
            // As the renderer records a workload: the usage lock held while it reads the textures.
            cache.incrementLock();
            const uint64_t window = (frame / 4) % options.hashSpace;
            for (int i = 0; i < 16; i++) {
                const uint64_t hash = SoakHashBase + (window + random() % 96) % options.hashSpace;
                Lumo::TextureMap::Use use;
                if (!cache.useTexture(hash, frame, use)) continue;
                uses++;
                Lumo::Texture* texture = nullptr;
                Lumo::Texture* replacement = nullptr;
                {
                    // The map mutex covers only the lookup. The pointers are read after it is
                    // released, which relies on the usage lock taken above to keep the textures
                    // alive.
                    std::lock_guard<std::mutex> lock(cache.textureMapMutex);
                    texture = cache.textureMap.get(use.index);
                    replacement = cache.textureMap.replacements[use.index];
                }
                uint64_t touched = 0;
                if (texture != nullptr) touched += texture->width + texture->format;
                if (replacement != nullptr) {
                    touched += replacement->width + uint32_t(replacement->memorySize);
                    replacedUses++;
                }
                // Adding the fields up gives the reads a result, so the compiler has no reason to
                // drop them. The sum is not reported.
                touchedSum.fetch_add(touched, std::memory_order_relaxed);
            }
            cache.decrementLock();
            std::this_thread::yield();
        }
    });

    std::thread fullSync([&] {
        std::vector<uint64_t> evicted;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            {
                // Keeps the producer out while pending uploads finish and eviction runs. Otherwise
                // a hash could be queued between the eviction and its removal from the set,
                // leaving the two out of step.
                std::lock_guard<std::mutex> lock(captureMutex);
                cache.waitForGPUUploads();
                cache.incrementLock();
                if (cache.evict(frame, evicted)) {
                    for (uint64_t hash : evicted)
                        uploaded.erase(hash);
                    // This thread alone writes the report while the others run, and the main
                    // thread fills in the rest after joining it, so the report needs no lock.
                    report.evicted += evicted.size();
                }
                cache.decrementLock();
            }
            report.fullSyncs++;
            // Three frames per sync moves the hash window on by three every four syncs, since the
            // window is the frame divided by 4.
            frame += 3;
            if (options.reloadPacks && report.fullSyncs % 40 == 0) {
                // Reloading happens outside captureMutex, so uploads and texture reads go on while
                // the pack is removed and installed again.
                cache.clearReplacementDirectories();
                rig.installPack(pack, records);
                report.packReloads++;
            }
        }
    });

    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    producer.join();
    reader.join();
    fullSync.join();
    // The threads have stopped, but their last uploads and stream requests may still be running.
    // Both are drained before any statistics are read.
    cache.waitForGPUUploads();
    rig.waitForQuiet();

    const Lumo::TextureCache::BatchStatistics statistics = cache.batchStatistics();
    report.uploads = statistics.uploads;
    report.batches = statistics.batches;
    report.staleDropped = statistics.staleDropped;
    // This function does not reset the queue counters, so work submitted through the rig before
    // the soak is included.
    report.submissions = rig.directQueue->submissions + rig.copyQueue->submissions;
    report.uses = uses;
    report.replacedUses = replacedUses;
    {
        std::lock_guard<std::mutex> lock(cache.streamStatisticsMutex);
        report.streamSamples = cache.streamCount;
    }
    report.averageStreamMicroseconds = cache.averageStreamTime();
    cache.getTexturePoolStats(report.poolUsed, report.poolCached, report.poolLimit);
    report.lastBatchHashes = lastBurst;
    for (const PackRecord& record : records) {
        // The path prefix matters because some broken files and the missing one also use Stream.
        // The first match is i = 2, giving hash 0x500E with a file that can be decoded.
        if (record.operation == Lumo::ReplacementOperation::Stream && record.path.rfind("stream/", 0) == 0) {
            report.streamedHash = record.hash;
            break;
        }
    }
    return report;
}

} // namespace lumo_test
