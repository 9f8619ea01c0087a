// Tracks every framebuffer the game drew into, by its RDRAM start address, and answers the
// questions other parts of the renderer ask about RDRAM ranges: which framebuffer covers a
// texture load and which rectangle of it, which texture-memory words came from a framebuffer,
// whether the CPU changed RAM under a framebuffer, and how to bring such changes to the GPU.
//
// Every read of framebuffer bytes goes through the bounded view of guest memory: a framebuffer
// whose RAM range lies beyond the readable part is treated as absent there (no hash, no copy,
// no upload).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Lumo/framebuffer.h"
#include "Lumo/math_types.h"

namespace Lumo {

class NativeTarget;
class RenderTargetManager;
class TextureCache;

class FramebufferManager {
public:
    struct TileCopy {
        uint64_t id = 0;
        std::unique_ptr<varnel::RenderTexture> texture;
        uint32_t allocatedWidth = 0;
        uint32_t allocatedHeight = 0;
        uint32_t address = 0;
        uint32_t left = 0;
        uint32_t top = 0;
        uint32_t width = 0;
        uint32_t height = 0;
        // How draws sample the copy: whether the tile's upper-left coordinate scales with the
        // copy in S and T (0 or 1), and the mask then shift applied to each sampled texel
        // position. A plain copy scales both and neither masks nor shifts; a reinterpreted copy
        // takes the values its operation carries.
        uint8_t ulScaleS = 1;
        uint8_t ulScaleT = 1;
        uint32_t texelShift[2] = {0, 0};
        uint32_t texelMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
        uint32_t scaledLeft = 0;
        uint32_t scaledTop = 0;
        uint32_t mode = 0;
        float ulScale = 1.0f;
        uint8_t colorTargetGrew = 0;
        uint8_t depthTargetGrew = 0;
        uint8_t textureNew = 0;
        std::atomic<uint8_t> ignored{0};
        std::unique_ptr<varnel::RenderDescriptorSet> descriptorSet;
        // The copy draws into the texture through this.
        std::unique_ptr<varnel::RenderFramebuffer> framebuffer;
        uint64_t generation = 0;
        uint32_t requestedWidth = 0;
        uint32_t requestedHeight = 0;
    };

    // Texture-memory words (64-bit) filled from a framebuffer.
    struct TMEMRange {
        uint32_t start = 0;
        uint32_t end = 0;     // exclusive
        FramebufferTile tile; // cleared (invalid) once the range was split
        uint64_t tileCopyId = 0;
        bool used = false;
        uint32_t lineWidth = 0; // the load's line width in TMEM words
    };

    struct TMEMLookup {
        bool found = false;
        bool conflict = false;
        uint64_t tileCopyId = 0;
        uint32_t leftOffset = 0;
        uint32_t lineWidth = 0;
        uint32_t height = 0;
        uint8_t siz = 0;
        uint8_t fmt = 0;
        bool needsReinterpretation = false;
    };

    FramebufferManager();
    ~FramebufferManager();
    FramebufferManager(const FramebufferManager&) = delete;
    FramebufferManager& operator=(const FramebufferManager&) = delete;

    // Makes the native target of each new framebuffer (none when unset).
    void setNativeTargetFactory(std::function<std::unique_ptr<FramebufferNativeTarget>()> factory);

    // Gets or creates the framebuffer at `address`. A change of siz or width restarts its
    // tracked height and loaded rows; otherwise its height never shrinks before resetTracking.
    Framebuffer& get(uint32_t address, uint8_t siz, uint32_t width, uint32_t height);
    Framebuffer* find(uint32_t address);
    // The most recently modified framebuffer overlapping [start, end), or null.
    Framebuffer* findMostRecentContaining(uint32_t start, uint32_t end);
    // The rectangle of `fb` that a load of [start, end) covers. `split` is accepted and ignored.
    bool makeFramebufferTile(const Framebuffer& fb, uint32_t start, uint32_t end, uint32_t fixedWidth,
                             uint32_t fixedHeight, FramebufferTile& tile, bool split = false) const;
    void markOverlapping(const Framebuffer& fb, uint32_t start, uint32_t end);
    void removeFramebuffers(const std::vector<uint32_t>& addresses);
    // Forgets every framebuffer (and its GPU objects).
    void clear();
    // The stamp for the next framebuffer drawn (larger means more recent).
    uint64_t nextWriteStamp() { return ++writeStamp_; }
    const std::unordered_map<uint32_t, Framebuffer>& framebuffers() const { return framebuffers_; }

    void resetTracking();
    void computeRAMHashes(const GuestMemoryView& rdram);
    void checkRAMChanged(const GuestMemoryView& rdram, std::vector<Framebuffer*>& changed, bool update);
    void copyRAMImages(FramebufferRAMBuffer& buffer, const GuestMemoryView& rdram, uint32_t operationIndex);
    // Uploads the RAM image of each framebuffer into a change-pool texture; a WriteChanges
    // operation for each, or its address in `replaced` when (with the quarter check and the
    // always-write switch off) its changed bytes reach a quarter of its RAM-check bytes.
    void uploadRAMChanges(const FramebufferGPUContext& gpu, Framebuffer* const* framebuffers, size_t count,
                          FramebufferChangePool& pool, const GuestMemoryView& rdram, bool checkQuarter,
                          std::vector<FramebufferOperation>& operations, std::vector<uint32_t>& replaced);

    // TMEM ranges. A display processor's call maps as follows: its "split" flag is
    // `alsoUpperHalf` (both mean the copy 256 words higher), its word count is at most 512, and
    // it stamps the tile and tile-copy id into the nodes returned in `nodes` itself (it passes
    // an empty tile and id 0 here).
    uint32_t insertTileToTMEM(uint64_t tileCopyId, uint32_t start, uint32_t count, uint32_t mask,
                              bool alsoUpperHalf, const FramebufferTile& tile, uint32_t lineWidth,
                              std::vector<TMEMRange*>* nodes);
    void discardTMEMRange(uint32_t start, uint32_t count, uint32_t mask);
    void clearTMEMUse();
    TMEMLookup findTileInTMEM(uint32_t start, uint32_t end, uint32_t lineWidth, uint8_t siz, uint8_t fmt,
                              uint32_t paletteBank, bool requiresPair, bool usesPalette) const;
    const std::list<TMEMRange>& tmemRanges() const { return tmemRanges_; }
    std::list<TMEMRange>& tmemRanges() { return tmemRanges_; }

    uint64_t getOperationGeneration() const { return operationGeneration_; }
    void resetOperations();
    uint64_t findTileCopyId(uint32_t width, uint32_t height);
    TileCopy* findTileCopy(uint64_t id);
    const TileCopy* findTileCopy(uint64_t id) const;
    void resetReinterpretationPool() { reinterpretationSetsUsed_ = 0; }

    FramebufferChangePool& changePool() { return changePool_; }

    // The GPU side of the operations (the shared instance, on the workload and present threads).
    // Setup: tile-copy records take their scaled rectangles and textures, and the framebuffers'
    // render targets grow to their scaled sizes (each target that grew is appended to `grown`).
    // Records on the worker's open list (a target that grows records its set-up there).
    void setupOperations(RenderWorker* worker, const FramebufferOperation* operations, size_t count,
                         float2 resolutionScale, RenderTargetManager& targets,
                         std::vector<RenderTarget*>& grown, bool highColor);
    // Records the operations in order: RAM changes written into render targets, tile copies drawn
    // from the render targets, reinterpretations dispatched. `ramBuffer` (may be null) holds the
    // RAM images of the workload under `operationIndex`.
    void performOperations(RenderWorker* worker, FramebufferChangePool& pool,
                           const FramebufferRAMBuffer* ramBuffer, ShaderLibrary* library,
                           TextureCache* textureCache, const FramebufferOperation* operations, size_t count,
                           RenderTargetManager& targets, float2 resolutionScale, uint32_t operationIndex,
                           bool highColor);
    // The present thread's entry: setup, then perform.
    void applyPresentChanges(RenderWorker* worker, FramebufferChangePool& pool,
                             const FramebufferRAMBuffer* ramBuffer, ShaderLibrary* library,
                             TextureCache* textureCache, const std::vector<FramebufferOperation>& operations,
                             RenderTargetManager& targets, float2 resolutionScale, bool highColor);
    // The record of a tile-copy id, made when this instance has none yet (ids come from the frame
    // state's instance).
    TileCopy& tileCopyRecord(uint64_t id);
    uint64_t incrementSecondCounter() { return ++secondCounter_; }
    // Reinterpretation keys of the current workload and the tile-copy id each got (emptied by
    // resetOperations).
    std::unordered_map<uint64_t, uint64_t>& reinterpretationMap() { return perWorkload_; }
    const varnel::RenderTexture* dummyPaletteTexture() const { return dummyPaletteTexture_.get(); }

private:
    void discardOne(uint32_t start, uint32_t end);

    std::unordered_map<uint32_t, Framebuffer> framebuffers_;
    std::map<uint64_t, std::unique_ptr<TileCopy>> tileCopies_;
    std::unordered_map<uint64_t, uint64_t> perWorkload_;
    std::unique_ptr<varnel::RenderTexture> dummyPaletteTexture_;
    std::vector<std::unique_ptr<varnel::RenderDescriptorSet>> reinterpretationSets_;
    uint32_t reinterpretationSetsUsed_ = 0;
    std::list<TMEMRange> tmemRanges_;
    FramebufferChangePool changePool_;
    uint64_t operationGeneration_ = 0;
    uint64_t secondCounter_ = 0;
    uint64_t writeStamp_ = 0;
    std::function<std::unique_ptr<FramebufferNativeTarget>()> nativeTargetFactory_;
    // Draws change-pool entries that another framebuffer's upload filled.
    std::unique_ptr<NativeTarget> changeDrawer_;
};

} // namespace Lumo
