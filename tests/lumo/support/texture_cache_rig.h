// A texture cache with everything around it, on the recording device or a real one: the shader
// library, the "Texture Direct" and "Texture Copy" workers with counting queues, packs held in
// memory (installed as a pack load installs them) and the soak run shared by the tests and the
// soak tool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Lumo/file_system.h"
#include "Lumo/render_worker.h"
#include "Lumo/shader_library.h"
#include "Lumo/texture_cache.h"

namespace lumo_test {

// A command queue that counts the submissions it passes on; a hook may hold a submission back.
class CountingQueue final : public varnel::RenderCommandQueue {
public:
    explicit CountingQueue(std::unique_ptr<varnel::RenderCommandQueue> inner) : inner_(std::move(inner)) {}
    std::unique_ptr<varnel::RenderCommandList> createCommandList() override {
        return inner_->createCommandList();
    }
    std::unique_ptr<varnel::RenderSwapChain>
    createSwapChain(const varnel::RenderSwapChainDesc& desc) override {
        return inner_->createSwapChain(desc);
    }
    void executeCommandLists(const varnel::RenderCommandList** lists, uint32_t count,
                             varnel::RenderCommandSemaphore** waits, uint32_t waitCount,
                             varnel::RenderCommandSemaphore** signals, uint32_t signalCount,
                             varnel::RenderCommandFence* fence) override {
        if (beforeExecute) beforeExecute();
        submissions++;
        inner_->executeCommandLists(lists, count, waits, waitCount, signals, signalCount, fence);
    }
    void waitForCommandFence(varnel::RenderCommandFence* fence) override {
        inner_->waitForCommandFence(fence);
    }

    std::atomic<uint64_t> submissions{0};
    std::function<void()> beforeExecute; // set before the cache runs

private:
    std::unique_ptr<varnel::RenderCommandQueue> inner_;
};

// A one-shot barrier the tests open from their own thread.
class Gate {
public:
    void open() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        waiting_++;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Blocks until `count` callers have reached wait().
    void waitForWaiters(int count) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return waiting_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// A pack whose files are bytes in memory; it records the loads and may hold them at a gate.
class BytesFileSystem final : public Lumo::FileSystem {
public:
    explicit BytesFileSystem(std::map<std::string, std::vector<uint8_t>> files) : files_(std::move(files)) {}

    std::shared_ptr<Lumo::FileSystemIteratorImplementation> begin() override;
    std::shared_ptr<Lumo::FileSystemIteratorImplementation> end() override;
    bool load(const std::string& path, uint8_t* data, uint64_t size) override;
    uint64_t getSize(const std::string& path) override;
    bool exists(const std::string& path) override { return files_.count(path) != 0; }
    std::string makeCanonical(const std::string& path) override { return path; }

    std::vector<std::string> loads(); // paths loaded, in order
    size_t loadCount(const std::string& path);

    // When set, every load of a path in `gatedPaths` (of every path when it is empty) waits at the gate
    // first.
    std::shared_ptr<Gate> gate;
    std::set<std::string> gatedPaths;

private:
    std::map<std::string, std::vector<uint8_t>> files_;
    std::vector<std::string> names_;
    std::mutex mutex_;
    std::vector<std::string> loads_;
};

// The bytes of a PNG file of one colour (RGBA) with a lighter square in its top-left quarter.
std::vector<uint8_t> solidPng(uint32_t width, uint32_t height, uint32_t rgba);

struct PackRecord {
    uint64_t hash;
    std::string path;
    Lumo::ReplacementOperation operation;
    Lumo::ReplacementShift shift = Lumo::ReplacementShift::Half;
};

class TextureCacheRig {
public:
    // The shader library and the workers; `renderInterface` and `device` stay owned by the caller.
    TextureCacheRig(varnel::RenderInterface* renderInterface, varnel::RenderDevice* device);
    ~TextureCacheRig();
    // Creates the cache.
    void start(uint32_t streamThreads);

    // Installs a pack as a pack load does, under the texture-map mutex: a new pack generation,
    // the pack's per-pack data, its preloads requested and waited for, then every cached texture
    // looked up again. Returns the pack's index.
    uint32_t installPack(std::shared_ptr<Lumo::FileSystem> files, const std::vector<PackRecord>& records,
                         uint32_t hashVersion = 5);
    // A low-mip texture for a path of the packs, made from image bytes on the copy worker.
    void addLowMip(const std::string& relativePath, const std::vector<uint8_t>& imageBytes);
    // Queues an upload of 4096 TMEM bytes.
    void queue(uint64_t hash, const std::vector<uint8_t>& tmem, uint32_t width, uint32_t height,
               const Lumo::LoadTile& tile, bool decode, uint64_t frame = 1);
    // Waits until the stream threads and the texture thread are idle with nothing queued.
    void waitForQuiet();
    // Waits until `condition` holds under the texture-map mutex (polling every millisecond).
    void waitUntil(const std::function<bool(Lumo::TextureMap&)>& condition);
    // The replacement attached to a hash, or null.
    Lumo::Texture* replacementOf(uint64_t hash);

    varnel::RenderDevice* device;
    std::unique_ptr<Lumo::ShaderLibrary> library;
    std::unique_ptr<Lumo::RenderWorker> directWorker;
    std::unique_ptr<Lumo::RenderWorker> copyWorker;
    CountingQueue* directQueue = nullptr;
    CountingQueue* copyQueue = nullptr;
    std::unique_ptr<Lumo::TextureCache> cache;
};

// The soak run: uploads in bursts from one thread, `useTexture` from a second, and a third doing
// what a full sync does (wait for uploads, lock, evict, forget, unlock), with one pack of streamed
// and preloaded files installed; optionally the pack cleared and installed again now and then.
struct SoakOptions {
    double seconds = 1.0;
    uint32_t burst = 32;      // uploads per burst
    uint32_t hashSpace = 600; // distinct texture hashes
    bool reloadPacks = true;
    uint64_t poolLimit = 64 * 1024; // below what the pack's files take: released streamed files go
};
struct SoakReport {
    uint64_t uploads = 0;
    uint64_t batches = 0;
    uint64_t submissions = 0;
    uint64_t fullSyncs = 0;
    uint64_t uses = 0;
    uint64_t replacedUses = 0;
    uint64_t evicted = 0;
    uint64_t packReloads = 0;
    uint64_t staleDropped = 0;
    uint64_t streamSamples = 0;
    uint64_t averageStreamMicroseconds = 0;
    uint64_t poolUsed = 0, poolCached = 0, poolLimit = 0;
    std::vector<uint64_t> lastBatchHashes; // the last uploads queued (one burst's worth)
    uint64_t streamedHash = 0;             // a hash whose replacement is streamed
};
// The pack of the soak run: which hashes have replacements and how.
std::vector<PackRecord> soakPackRecords(std::map<std::string, std::vector<uint8_t>>& files);
// TMEM of an 8-bit intensity texture for a hash (different hashes, different texels).
std::vector<uint8_t> soakTMEM(uint64_t hash);
Lumo::LoadTile soakTile();
SoakReport runSoak(TextureCacheRig& rig, const SoakOptions& options);

} // namespace lumo_test
