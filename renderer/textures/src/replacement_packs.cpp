// Replacement packs in the texture cache: loading a list of packs, the replacement check, and the
// editing and saving of a pack loaded as a single directory.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>

#include <nlohmann/json.hpp>

#include "Lumo/file_system.h"
#include "Lumo/image_file_check.h"
#include "Lumo/low_mip_cache.h"
#include "Lumo/render_worker.h"
#include "Lumo/texture_cache.h"
#include "Lumo/thread.h"
#include "tavrin/files.hpp"

namespace Lumo {

namespace {

// Both names are relative to a pack's root. The database is also the file that
// saveReplacementDatabase writes back.
constexpr const char* DatabaseName = "lumo.json";
constexpr const char* LowMipCacheName = "lumo-low-mip-cache.bin";

// The head check is optional: the database is read without one, images and low-mip caches with the
// check for their kind. On false the load skips that piece of the pack, and addReplacement gives
// up.
bool readPackFile(FileSystem& files, const std::string& path, std::vector<uint8_t>& bytes,
                  const FileHeadCheck* check = nullptr) {
    return loadWholeFile(files, path, bytes, check);
}

// Takes its argument by value and edits that copy. The result has the same form as the relative
// paths resolvePaths stores, so paths can be compared as text.
std::string withSlashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

} // namespace

// A list of one is the only way to an editable pack, and then only when the path is a directory; a
// zip loaded this way stays read-only.
bool TextureCache::loadReplacementDirectory(const ReplacementDirectory& directory) {
    return loadReplacementDirectories({directory});
}

// Opens every pack first, then reads databases and low-mip caches, then stores the per-pack
// vectors, and last waits for the preloads. Index i means the same pack in all these vectors. A
// path that cannot be opened fails the whole load and does not bring the earlier packs back, while
// a missing or unparsable database only leaves its own pack without resolved paths.
bool TextureCache::loadReplacementDirectories(const std::vector<ReplacementDirectory>& directories) {
    clearReplacementDirectories();

    // Held to the end of the load, the wait for preloads included, so hasReplacement and the
    // editing methods, which take the same mutex, cannot see half-filled maps.
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& packs = textureMap.replacementMap;
    // Work still in flight belongs to the packs before this load.
    packs.packGeneration++;
    packs.directories = directories;
    // Reset before anything can fail: after an early return the editing methods find
    // singleDirectory false and refuse to work.
    packs.editableDatabase = ReplacementDatabase();
    packs.singleDirectory = false;

    const size_t count = directories.size();
    std::vector<std::shared_ptr<FileSystem>> fileSystems;
    bool singleDirectory = false;
    for (const ReplacementDirectory& directory : directories) {
        std::error_code error;
        // The overload with an error code does not throw for a missing or unreadable path. Such a
        // status is neither a file nor a directory and ends in the last branch.
        const std::filesystem::file_status status = std::filesystem::status(directory.path, error);
        if (std::filesystem::is_regular_file(status)) {
            std::unique_ptr<FileSystem> zip = FileSystemZip::create(directory.path, directory.zipBasePath);
            if (zip == nullptr) {
                std::fprintf(stderr, "Failed to load file system as a pack for replacements.\n");
                return false;
            }
            fileSystems.push_back(std::move(zip));
        } else if (std::filesystem::is_directory(status)) {
            if (!std::filesystem::exists(directory.path, error)) {
                std::fprintf(stderr, "Failed to load file system as a directory for replacements.\n");
                return false;
            }
            fileSystems.push_back(std::make_shared<FileSystemDirectory>(directory.path));
            // False for a directory among several packs, since edits and saving work on index 0
            // alone and need one folder to write to.
            singleDirectory = count == 1;
        } else {
            std::fprintf(stderr, "Failed to identify what type of filesystem the path is.\n");
            return false;
        }
    }

    // Sized up front, so a pack without a usable database keeps an empty map, version 0 and no
    // preloads at its own index, and the packs after it do not shift.
    std::vector<ReplacementResolvedPathMap> resolvedPathMaps(count);
    std::vector<uint32_t> packHashVersions(count, 0);
    std::vector<ReplacementPreloadSet> preloadSets(count);
    std::set<uint32_t> hashVersions;

    // Without a copy worker or a command list the low-mip caches are skipped, but the databases
    // still load.
    varnel::RenderDevice* device = copyWorker != nullptr ? copyWorker->device : nullptr;
    varnel::RenderCommandList* list = copyCommandList.get();
    if (list != nullptr) list->begin();
    // One command list records the copies of all packs and reads from these buffers when it
    // executes, so they must live until the fence wait below has returned.
    std::vector<std::unique_ptr<varnel::RenderBuffer>> stagingBuffers;
    uint64_t lowMipBytes = 0;
    std::vector<uint8_t> bytes;
    // From the last pack to the first: the low-mip reader keeps a path it has already, so the
    // last pack that has a path's low-mip texture provides it.
    for (size_t i = count; i-- > 0;) {
        FileSystem& files = *fileSystems[i];
        if (readPackFile(files, DatabaseName, bytes)) {
            try {
                // The last two arguments make bad JSON throw and disallow comments. Syntax errors
                // and wrong value types both reach the handler below, so they cost this pack its
                // database and not the whole load.
                const nlohmann::json json =
                    nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, true, false);
                ReplacementDatabase database;
                from_json(json, database);
                // A database with a hash version above the current one is passed over without a
                // message: it adds no paths and its recorded version stays 0.
                if (database.configuration.hashVersion <= TMEMHashVersionCurrent) {
                    database.resolvePaths(files, uint32_t(i), resolvedPathMaps[i], &preloadSets[i]);
                    packHashVersions[i] = database.configuration.hashVersion;
                    hashVersions.insert(database.configuration.hashVersion);
                    // Moved last, because resolvePaths and the version reads above still need the
                    // database.
                    if (singleDirectory) packs.editableDatabase = std::move(database);
                }
            } catch (const nlohmann::json::exception& error) {
                std::fprintf(stderr, "JSON parsing error: %s\n", error.what());
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "JSON parsing error: out of memory\n");
            }
        }
        if (device != nullptr && list != nullptr &&
            readPackFile(files, LowMipCacheName, bytes, &lowMipCacheCheck())) {
            // The slot is added first and filled through a reference, so a buffer made by the
            // loader outlives this iteration even if the load then fails with copies already
            // recorded.
            stagingBuffers.emplace_back();
            if (!loadLowMipCache(device, list, bytes.data(), bytes.size(), stagingBuffers.back(),
                                 packs.lowMipCache, lowMipBytes)) {
                std::fprintf(stderr, "Failed to load low mip cache.\n");
            }
        }
    }
    if (list != nullptr) {
        list->end();
        // With no low-mip texture loaded the closed list is not executed, and there is nothing to
        // wait for.
        if (!packs.lowMipCache.empty()) {
            const varnel::RenderCommandList* lists[] = {list};
            copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0,
                                                          copyCommandFence.get());
            copyWorker->commandQueue->waitForCommandFence(copyCommandFence.get());
            packs.usedBytes += lowMipBytes;
            packs.cachedBytes += lowMipBytes;
        }
    }
    stagingBuffers.clear();

    // The set drops duplicates and sorts: packs with versions 2, 1 and 2 give 1, 2 here, while
    // packHashVersions keeps one value for each pack.
    packs.hashVersions.assign(hashVersions.begin(), hashVersions.end());
    packs.fileSystems = std::move(fileSystems);
    packs.resolvedPathMaps = std::move(resolvedPathMaps);
    packs.packHashVersions = std::move(packHashVersions);
    packs.preloadSets = std::move(preloadSets);
    packs.waitingMaps.assign(count, ReplacementWaitingMap());
    // Set only once the maps are stored, as the editing methods take it as leave to work on index
    // 0.
    packs.singleDirectory = singleDirectory;

    // The preloads, read by all stream threads; the texture thread adds them once this load ends.
    bool queued = false;
    {
        std::lock_guard<std::mutex> streamLock(streamMutex);
        for (size_t i = 0; i < count; i++) {
            for (const std::string& path : packs.preloadSets[i]) {
                // The request carries its pack's index and the generation raised above, so it can
                // be told from requests of another load. A path preloaded by two packs is queued
                // twice, once for each.
                streamQueue.push_back(
                    StreamRequest{uint32_t(i), path, true, packs.packGeneration, packs.fileSystems[i]});
                queued = true;
            }
        }
    }
    if (queued) {
        streamQueueChanged.notify_all();
        // Taken and finished: the queue empty and no thread busy (the busy count alone could be
        // 0 before a woken thread took a request).
        while (true) {
            {
                // The lock ends before the sleep, so the stream threads can get the mutex between
                // two checks.
                std::lock_guard<std::mutex> streamLock(streamMutex);
                if (streamQueue.empty() && streamBusyCount == 0) break;
            }
            Thread::sleepMilliseconds(1);
        }
    }
    // Must come after the new maps are stored, and runs with textureMapMutex still held, as in the
    // editing methods. The pack-wide edits also pass 0, while updateReplacement passes the one
    // hash it changed.
    refreshReplacements(true, 0);
    return true;
}

// Tells whether some pack resolved a file for the hash, not whether its texture is loaded yet.
bool TextureCache::hasReplacement(uint64_t hash) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const std::vector<ReplacementResolvedPathMap>& maps = textureMap.replacementMap.resolvedPathMaps;
    // The test comes before the decrement, so the unsigned index ends the loop without wrapping
    // inside it: two maps are visited as 1, then 0.
    for (size_t i = maps.size(); i-- > 0;) {
        if (maps[i].count(hash) != 0) return true;
    }
    return false;
}

// Editing.

bool TextureCache::addReplacement(uint64_t hash, const std::string& relativePath, ReplacementShift shift) {
    // Earlier streaming and uploads finish first, so a texture of the same path that was on its
    // way can be found below instead of being loaded again.
    waitForStreamIdle(false);
    waitForGPUUploads();

    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& packs = textureMap.replacementMap;
    // The emptiness checks are what make the uses of index 0 below valid.
    if (!packs.singleDirectory || packs.fileSystems.empty() || packs.resolvedPathMaps.empty() ||
        packs.waitingMaps.empty()) {
        return false;
    }
    // Read under the path the pack knows ('/' separators).
    const std::string normalizedPath = withSlashes(relativePath);
    std::vector<uint8_t> bytes;
    // Read even when the texture turns out to be loaded already, so a missing or unfit file ends
    // the call before the database is touched.
    if (!readPackFile(*packs.fileSystems[0], normalizedPath, bytes, &imageFileCheck())) return false;

    Texture* loaded = packs.getFromRelativePath(0, normalizedPath);
    std::unique_ptr<Texture> created;
    if (loaded == nullptr) {
        varnel::RenderDevice* device = copyWorker != nullptr ? copyWorker->device : nullptr;
        varnel::RenderCommandList* list = copyCommandList.get();
        if (device == nullptr || list == nullptr) return false;
        // Local to this block, which is why the copy is executed and waited for here and not left
        // for a later submission.
        std::unique_ptr<varnel::RenderBuffer> staging;
        list->begin();
        created = loadTextureFromBytes(device, list, bytes, staging);
        // Closed on failure too, so that the next user can begin the list again.
        list->end();
        if (created != nullptr) {
            const varnel::RenderCommandList* lists[] = {list};
            copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0,
                                                          copyCommandFence.get());
            copyWorker->commandQueue->waitForCommandFence(copyCommandFence.get());
        }
        if (created == nullptr) return false;
    }

    ReplacementTexture entry;
    // Stored without its extension: textures/a.png becomes textures/a, and resolvePaths probes for
    // the extension on the next load.
    entry.path = ReplacementDatabase::removeKnownExtension(normalizedPath);
    entry.hashes.lumo = ReplacementDatabase::hashToString(hash);
    entry.operation = ReplacementOperation::Auto;
    entry.shift = shift;
    ReplacementDatabase& database = packs.editableDatabase;
    database.addReplacement(entry);

    // Resolved against the file's path with its extension, as a reload resolves it.
    ReplacementResolvedPath record;
    record.directoryIndex = 0;
    record.hash = hash;
    record.relativePath = normalizedPath;
    record.operation = ReplacementOperation::Auto;
    // The record keeps both the entry's own Auto and what it resolves to for this path, so a later
    // change of the default can be worked out again from the first.
    record.resolvedOperation = database.resolveOperation(normalizedPath, ReplacementOperation::Auto);
    record.shift = shift;
    record.resolvedShift = database.resolveShift(normalizedPath, shift);
    // Replaces a record the hash already had, unlike resolvePaths, where the first record for a
    // hash stays.
    packs.resolvedPathMaps[0][hash] = record;

    {
        // uploadMutex is taken inside textureMapMutex. Code that needs both must keep this order,
        // or two threads could block each other.
        std::lock_guard<std::mutex> uploadLock(uploadMutex);
        // A loaded texture needs only a lookup. A new one is handed over as a finished stream
        // result, with its record waiting under the same path; both are added under one lock, so a
        // thread holding it cannot see one without the other.
        if (loaded != nullptr) {
            replacementQueue.push_back(ReplacementLookup{record, packs.packGeneration});
        } else {
            streamResultQueue.push_back(
                StreamResult{std::move(created), 0, normalizedPath, false, packs.packGeneration});
            packs.waitingMaps[0].emplace(normalizedPath, record);
        }
    }
    // Sent after uploadMutex is released, so a woken thread does not block on it at once. True
    // from this method means queued, not yet in use.
    uploadQueueChanged.notify_all();
    return true;
}

// Changes the loaded database only; the file on disk follows with saveReplacementDatabase.
void TextureCache::setDefaultOperation(ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& packs = textureMap.replacementMap;
    if (!packs.singleDirectory || packs.resolvedPathMaps.empty()) return;
    packs.editableDatabase.configuration.defaultOperation = operation;
    // The new default must be stored before this call, which works out each record again from its
    // own operation and path.
    packs.editableDatabase.resolveOperations(packs.resolvedPathMaps[0]);
    refreshReplacements(false, 0);
}

// Recomputes only the resolved shifts; the shift each record was given stays, so the default can
// be changed again later.
void TextureCache::setDefaultShift(ReplacementShift shift) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    ReplacementMap& packs = textureMap.replacementMap;
    if (!packs.singleDirectory || packs.resolvedPathMaps.empty()) return;
    packs.editableDatabase.configuration.defaultShift = shift;
    packs.editableDatabase.resolveShifts(packs.resolvedPathMaps[0]);
    refreshReplacements(false, 0);
}

// Edits a copy of the whole entry and hands it to updateReplacement, so its path, hashes and shift
// are carried over unchanged.
void TextureCache::setReplacementOperation(uint64_t hash, ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const ReplacementMap& packs = textureMap.replacementMap;
    if (!packs.singleDirectory) return;
    ReplacementTexture entry = packs.editableDatabase.getReplacement(hash);
    // An empty hash text marks a hash the database has no entry for. Nothing is created for it;
    // that is the work of addReplacement.
    if (entry.hashes.lumo.empty()) return;
    entry.operation = operation;
    updateReplacement(hash, entry);
}

void TextureCache::setReplacementShift(uint64_t hash, ReplacementShift shift) {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const ReplacementMap& packs = textureMap.replacementMap;
    if (!packs.singleDirectory) return;
    ReplacementTexture entry = packs.editableDatabase.getReplacement(hash);
    if (entry.hashes.lumo.empty()) return;
    entry.shift = shift;
    updateReplacement(hash, entry);
}

// Takes no lock itself: both callers hold textureMapMutex, and a std::mutex must not be locked
// twice by one thread.
void TextureCache::updateReplacement(uint64_t hash, const ReplacementTexture& entry) {
    ReplacementMap& packs = textureMap.replacementMap;
    if (!packs.singleDirectory || packs.resolvedPathMaps.empty()) return;
    packs.editableDatabase.addReplacement(entry);
    const auto found = packs.resolvedPathMaps[0].find(hash);
    // An entry whose image was not found at load has no record. Its edit is in the database by now
    // and can be saved, but there is nothing to refresh.
    if (found == packs.resolvedPathMaps[0].end()) return;
    ReplacementResolvedPath& record = found->second;
    record.operation = entry.operation;
    record.shift = entry.shift;
    // Resolved against the record's path, which has its extension; the entry's path may lack it,
    // or be empty when the file was found by its name.
    record.resolvedOperation = packs.editableDatabase.resolveOperation(record.relativePath, entry.operation);
    record.resolvedShift = packs.editableDatabase.resolveShift(record.relativePath, entry.shift);
    refreshReplacements(false, hash);
}

// Takes effect on disk only with the next saveReplacementDatabase.
void TextureCache::removeUnusedEntriesFromDatabase() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    if (!textureMap.replacementMap.singleDirectory) return;
    textureMap.replacementMap.removeUnusedEntriesFromDatabase();
}

// The new text goes to a temporary file that takes the database's name only in the finalize step.
// The failures between opening and that step discard the unfinished file.
bool TextureCache::saveReplacementDatabase() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const ReplacementMap& packs = textureMap.replacementMap;
    if (!packs.singleDirectory || packs.directories.empty()) return false;
    const std::filesystem::path databasePath = packs.directories[0].path / DatabaseName;
    // The crash-safe writer with this pack format's companion names: "lumo.json.new.XXXXXX" while
    // writing, the previous database as "lumo.json.old".
    const tavrin::BackupSuffixes suffixes{".new", ".old"};
    std::ofstream out = tavrin::open_output_file_with_backup(databasePath, suffixes);
    if (!out.is_open()) {
        // Falls back to a plain I/O error when errno is 0, so the message cannot report success.
        std::fprintf(stderr, "%s\n", std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    if (!packs.saveDatabase(out)) {
        // Closed before the discard, as some platforms do not remove a file that is still open.
        out.close();
        tavrin::discard_output_file_with_backup(databasePath);
        return false;
    }
    out.close();
    // Closing flushes the last buffered bytes, so a full disk may show only now. The check must
    // stay between the close and the finalize step.
    if (out.fail()) {
        tavrin::discard_output_file_with_backup(databasePath);
        return false;
    }
    std::error_code error;
    if (!tavrin::finalize_output_file_with_backup(databasePath, suffixes, error)) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return false;
    }
    return true;
}

// Gathers its values under the lock as a snapshot. The configuration comes from the editable
// database, which only a pack loaded as a single directory fills; in other cases it holds the
// defaults.
TextureCache::PackInspection TextureCache::inspectPacks() {
    std::lock_guard<std::mutex> lock(textureMapMutex);
    const ReplacementMap& packs = textureMap.replacementMap;
    PackInspection inspection;
    inspection.directories = packs.directories;
    inspection.editable = packs.singleDirectory;
    inspection.configuration = packs.editableDatabase.configuration;
    inspection.lookupMaps = packs.resolvedPathMaps;
    inspection.hashVersions = packs.packHashVersions;
    return inspection;
}

} // namespace Lumo
