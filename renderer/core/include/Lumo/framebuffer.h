// The renderer's record of one console framebuffer in RDRAM, its transfers between RDRAM and
// the GPU, the pool of textures that carry RAM images to the GPU, and the framebuffer pair of a
// workload.
//
// RDRAM holds 32-bit words in host order: the console byte at address a lies at host byte
// a XOR 3. The GPU side sees console byte order, so every transfer moves each byte by its
// console address. Whole aligned words take a fast byte swap; a partial word is read or
// patched byte by byte; bytes outside the transferred range are never written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "Lumo/draw_call.h"
#include "Lumo/fixed_rect.h"
#include "Lumo/framebuffer_records.h"
#include "Lumo/guest_memory_view.h"

namespace varnel {
class RenderDevice;
class RenderFramebuffer;
class RenderTexture;
class RenderDescriptorSet;
} // namespace varnel

namespace Lumo {

class RenderWorker;
struct ShaderLibrary;
class RenderTarget;

// What the GPU side hands to the framebuffer transfers: the worker that records them, the
// device that creates pool textures, the shader library and its high-colour setting.
struct FramebufferGPUContext {
    RenderWorker* worker = nullptr;
    varnel::RenderDevice* device = nullptr;
    ShaderLibrary* shaderLibrary = nullptr;
    bool highColor = false;
};

// The narrow view of a change-pool entry that the native target programs against: the image
// in its slot (colour or depth), null in the other slot, the change mask, and the two sets.
struct FramebufferChangeView {
    bool depth = false;
    varnel::RenderTexture* colorImage = nullptr;
    varnel::RenderTexture* depthImage = nullptr;
    varnel::RenderTexture* maskImage = nullptr;
    // Set 0 binds image (0) and mask (1) for writing (general layout); set 1 the same for reading.
    varnel::RenderDescriptorSet* writeSet = nullptr;
    varnel::RenderDescriptorSet* readSet = nullptr;
};

// The GPU image of a framebuffer's RAM contents (the native target). The framebuffer calls it;
// the GPU side implements it.
class FramebufferNativeTarget {
public:
    virtual ~FramebufferNativeTarget() = default;
    virtual void resetUploadSlots() = 0;
    // Uploads a RAM image (console byte order) of width x height pixels into the change images,
    // returning the count of changed pixels (all of them when forceFull).
    virtual uint32_t copyRamToNative(RenderWorker* worker, const FramebufferChangeView& change,
                                     uint32_t width, uint32_t height, uint32_t firstRow, uint8_t siz,
                                     uint8_t fmt, const uint8_t* ramImage, bool forceFull,
                                     ShaderLibrary* shaderLibrary) = 0;
    // Records the conversion of rows [firstRow, endRow) of a render target into console pixels.
    virtual void copyNativeToRam(RenderWorker* worker, RenderTarget* target, uint32_t width,
                                 uint32_t firstRow, uint32_t endRow, uint8_t siz, uint8_t fmt,
                                 uint32_t ditherPattern, uint32_t ditherSeed,
                                 ShaderLibrary* shaderLibrary) = 0;
    // Copies those rows, in console byte order, to `destination` (after the GPU work ran).
    virtual void copyReadbackToRam(uint32_t firstRow, uint32_t endRow, uint32_t width, uint8_t siz,
                                   uint8_t* destination) = 0;
};

// Host-order guest words holding a RAM image: `words` points at the word that holds the image's
// first byte, `phase` is that byte's place in it (its console address & 3).
struct RAMImageSource {
    const uint8_t* words = nullptr;
    uint32_t phase = 0;

    // The source for [address, address + length) of guest memory, or none (words null) when the
    // range is not readable.
    static RAMImageSource fromGuest(const GuestMemoryView& rdram, uint32_t address, uint32_t length);
    explicit operator bool() const { return words != nullptr; }
};

// Byte movers between guest memory (host-order words) and console byte order.
// Reads n console bytes starting at `source` into `out`.
void readConsoleBytes(uint8_t* out, const RAMImageSource& source, uint32_t n);
// Writes n console bytes to guest memory at console offset `address` from `base`; only bytes in
// [address, address + n) change.
void writeConsoleBytes(uint8_t* base, uint64_t address, const uint8_t* bytes, uint32_t n);
// Byte-swaps each of `words` 32-bit words from `source` into `out` (they may be the same).
void swapWords(uint8_t* out, const uint8_t* source, size_t words);

class FramebufferChangePool {
public:
    struct Entry {
        uint64_t id = 0;
        bool depth = false;
        uint32_t allocatedWidth = 0;
        uint32_t allocatedHeight = 0;
        uint32_t requestedHeight = 0;
        std::unique_ptr<varnel::RenderTexture> image;
        std::unique_ptr<varnel::RenderTexture> mask;
        std::unique_ptr<varnel::RenderDescriptorSet> sets[2];
        bool inUse = false;

        FramebufferChangeView view() const;
    };

    FramebufferChangePool();
    ~FramebufferChangePool();
    FramebufferChangePool(const FramebufferChangePool&) = delete;
    FramebufferChangePool& operator=(const FramebufferChangePool&) = delete;

    // Sizes are allocated as multiples of 32: ((x - 1) & ~31) + 32.
    static uint32_t allocationSize(uint32_t x) { return ((x - 1) & ~31u) + 32; }

    // The first free entry of this kind and allocated size (scanned in id order), or a new one.
    // Null for a width or height of 0 (nothing to upload) or when the device fails.
    Entry* use(varnel::RenderDevice* device, bool depth, uint32_t width, uint32_t height, bool highColor);
    Entry* find(uint64_t id);
    // An unknown id does nothing.
    void release(uint64_t id);
    // Frees every entry for reuse; entries and their textures stay until the pool goes.
    void reset();
    size_t size() const { return entries_.size(); }

private:
    uint64_t nextId_ = 1;
    std::map<uint64_t, std::unique_ptr<Entry>> entries_;
};

class Framebuffer {
public:
    enum Usage : uint32_t { UsageNone = 0, UsageColor = 1, UsageDepth = 2 };

    Framebuffer();
    ~Framebuffer();
    Framebuffer(Framebuffer&&) noexcept;
    Framebuffer& operator=(Framebuffer&&) noexcept;

    uint32_t address = 0;
    uint32_t endAddress = 0;
    uint8_t siz = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t trackedHeight = 0;
    uint32_t loadedRows = 0;
    std::unique_ptr<FramebufferNativeTarget> nativeTarget;
    std::vector<uint8_t> conversionBuffer;
    FixedRect modifiedRect;
    uint8_t fmt = 0;
    uint32_t lastRenderTargetUsage = UsageNone;
    uint64_t modificationStamp = 0;
    uint32_t changedBytes = 0;
    uint32_t ramCheckBytes = 0;
    uint64_t ramHash = 0;
    uint32_t ditherCounters[4] = {0, 0, 0, 0};
    // Owned by the display processor: tile-copy ids of this framebuffer by 32-byte tile key,
    // valid for the two values it was filled under.
    std::unordered_map<uint64_t, uint64_t> tileCopies;
    uint64_t tileCopiesStamps[2] = {0, 0};
    bool widthChanged = false;
    bool sizChanged = false;
    bool modifiedByOverlap = false;
    bool displayed = false;
    bool usedAsDepth = false;

    static uint32_t rowBytes(uint32_t width, uint8_t siz) { return (width << siz) / 2; }
    uint32_t imageRowBytes(uint32_t w) const { return rowBytes(w, siz); }

    bool contains(uint32_t start, uint32_t end) const { return address <= start && endAddress >= end; }
    bool overlaps(uint32_t start, uint32_t end) const { return address < end && endAddress > start; }
    void clearLastUsage();
    bool lastUsageDiffers(uint32_t usage) const {
        return lastRenderTargetUsage != 0 && lastRenderTargetUsage != usage;
    }
    uint32_t dominantDitherMode() const;
    void addDitherCounts(const uint32_t counts[4]);
    void clearChangeFlags();

    // RAM to GPU. `source` holds the rows from `firstRow` on. Returns the native target's count
    // of changed pixels (0 without a native target).
    uint32_t uploadRAMImage(const FramebufferGPUContext& gpu, const FramebufferChangePool::Entry& entry,
                            const RAMImageSource& source, uint32_t firstRow, uint32_t rows, uint8_t fmt,
                            bool alwaysWrite);
    // Takes a pool entry (depth for usage 2) and uploads into it with always-write set; the
    // entry when the upload reports a change, else null.
    FramebufferChangePool::Entry* uploadRAMToPool(const FramebufferGPUContext& gpu,
                                                  FramebufferChangePool& pool, uint32_t usage, uint8_t fmt,
                                                  const RAMImageSource& source, uint32_t firstRow,
                                                  uint32_t rows);
    // The same from a workload's RAM image buffer, looked up under (operation index, address of
    // the first row).
    FramebufferChangePool::Entry* uploadFromRAMBuffer(const FramebufferGPUContext& gpu,
                                                      const FramebufferRAMBuffer& buffer,
                                                      FramebufferChangePool& pool, uint32_t usage,
                                                      uint8_t fmt, uint32_t operationIndex, uint32_t firstRow,
                                                      uint32_t rows);

    // GPU to RAM: records the read-back of rows [firstRow, endRow) with this framebuffer's siz
    // and dominant dither mode.
    void readBack(const FramebufferGPUContext& gpu, RenderTarget* target, uint32_t width, uint32_t firstRow,
                  uint32_t endRow, uint8_t fmt, uint32_t ditherSeed);
    // After the GPU work: writes rows [firstRow, endRow) of the read-back, `width` pixels each,
    // to guest memory at `destination` (the framebuffer's address for the usual case). Nothing
    // is written (false) when the range is not inside readable guest memory or there is no
    // native target.
    bool writeToRAM(const GuestMemoryView& rdram, uint32_t destination, uint32_t width, uint32_t firstRow,
                    uint32_t endRow);

private:
    // Converts n bytes of `source` into the conversion buffer (console byte order).
    const uint8_t* convertRAMImage(const RAMImageSource& source, uint32_t n);
};

struct FramebufferPair {
    enum FlushReason : uint32_t {
        FlushNone = 0,
        SamplesColorImage = 1,
        SamplesDepthImage = 2,
        ColorImageChanged = 3,
        DepthImageChanged = 4,
        AllDisplayListsProcessed = 5,
    };
    // The inspector's text of a flush reason ("No valid reason provided." for any other value).
    static const char* flushReasonText(uint32_t reason);

    uint32_t colorAddress = 0;
    uint8_t colorFmt = 0;
    uint8_t colorSiz = 0;
    uint16_t colorWidth = 0;
    bool colorChanged = false;
    uint32_t depthAddress = 0;
    bool depthChanged = false;
    uint8_t flags = 0; // bit 0: the pair's fill rectangles clear the next pair's depth
    uint32_t displayListAddress = 0;
    uint64_t displayListCounter = 0;
    std::vector<Projection> projections; // never shrunk; projectionCount in use
    uint32_t projectionCount = 0;
    uint32_t drawCallCount = 0;
    bool depthRead = false;
    bool depthWrite = false;
    bool syncRequired = false;
    bool allDrawsAreFillRectangles = true;
    std::vector<uint32_t> discardedFramebuffers;
    std::vector<FramebufferOperation> startOperations;
    std::vector<FramebufferOperation> endOperations;
    uint32_t ditherCounters[4] = {0, 0, 0, 0};
    FixedRect drawRect;
    FixedRect drawColorRect;
    FixedRect drawDepthRect;
    uint32_t flushReason = FlushNone;

    void reset();
    // Appends the draw call to the last projection and keeps the pair's bookkeeping. There must
    // be a projection (addProjection first).
    DrawCall& addDrawCall(const DrawCall& call);
    // The same for a draw call that is `status` with every other field at its default.
    DrawCall& addDrawCall(const DrawStatus& status);
    bool isLastProjection(uint32_t transformsIndex, int32_t type) const;
    uint32_t addProjection(uint32_t transformsIndex, int32_t type);
    bool isEmpty() const { return drawCallCount == 0 && startOperations.empty() && endOperations.empty(); }
    Projection& lastProjection() { return projections[projectionCount - 1]; }
    // Whether the pair's image may be shown early: not a lone rectangle that blends its colour over
    // memory with the (A, M, B) = (3, 2, 1) blender of either cycle.
    bool isPresentable() const;
};

} // namespace Lumo
