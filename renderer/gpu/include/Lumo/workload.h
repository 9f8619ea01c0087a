// One RDP full sync's worth of draw data, laid out for the GPU: the per-vertex, per-draw and
// per-projection arrays, the ranges of them still to upload, the buffer pairs that mirror them,
// the vertex passes' output buffers and the framebuffer pairs. The element layouts are the
// shaders' inputs and are fixed to the byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "Lumo/buffer_uploader.h"
#include "Lumo/framebuffer.h"
#include "Lumo/math_types.h"
#include "Lumo/shader_description.h"
#include "Lumo/warning.h"

namespace Lumo {

class RenderWorker;

// GPU records (member names are the shader names).
struct RDPParams {
    float4 primColor;
    float2 primLOD;
    float2 primDepth;
    float4 envColor;
    float4 fogColor;
    float4 blendColor;
    float keyCenter[3] = {0, 0, 0};
    float keyScale[3] = {0, 0, 0};
    int32_t convertK[6] = {0, 0, 0, 0, 0, 0};
};
static_assert(sizeof(RDPParams) == 128);
static_assert(offsetof(RDPParams, primLOD) == 16 && offsetof(RDPParams, primDepth) == 24 &&
              offsetof(RDPParams, envColor) == 32 && offsetof(RDPParams, fogColor) == 48 &&
              offsetof(RDPParams, blendColor) == 64 && offsetof(RDPParams, keyCenter) == 80 &&
              offsetof(RDPParams, keyScale) == 92 && offsetof(RDPParams, convertK) == 104);

struct RDPTile {
    int32_t fmt = 0;
    int32_t siz = 0;
    int32_t stride = 0;
    int32_t address = 0;
    int32_t palette = 0;
    int32_t masks = 0;
    int32_t maskt = 0;
    float shifts = 0;
    float shiftt = 0;
    float uls = 0;
    float ult = 0;
    float lrs = 0;
    float lrt = 0;
    int32_t cms = 0;
    int32_t cmt = 0;
    uint32_t nativeSampler = 0;
};
static_assert(sizeof(RDPTile) == 64);
static_assert(offsetof(RDPTile, shifts) == 28 && offsetof(RDPTile, uls) == 36 &&
              offsetof(RDPTile, lrt) == 48 && offsetof(RDPTile, cms) == 52 && offsetof(RDPTile, cmt) == 56 &&
              offsetof(RDPTile, nativeSampler) == 60);

// The draw call's shader description, unchanged.
static_assert(sizeof(ShaderDescription) == 20);

struct RSPViewport {
    float scale[3] = {1, 1, 1};
    float translate[3] = {0, 0, 0};
};
static_assert(sizeof(RSPViewport) == 24 && offsetof(RSPViewport, translate) == 12);

struct RSPFog {
    float mul = 0;
    float offset = 0;
};
static_assert(sizeof(RSPFog) == 8);

struct RSPLight {
    float posDir[3] = {0, 0, 0};
    float col[3] = {0, 0, 0};
    float colc[3] = {0, 0, 0};
    uint32_t kc = 0;
    uint32_t kl = 0;
    uint32_t kq = 0;
};
static_assert(sizeof(RSPLight) == 48 && offsetof(RSPLight, col) == 12 && offsetof(RSPLight, colc) == 24 &&
              offsetof(RSPLight, kc) == 36 && offsetof(RSPLight, kl) == 40 && offsetof(RSPLight, kq) == 44);

struct RSPLookAt {
    float x[3] = {0, 0, 0};
    float y[3] = {0, 0, 0};
};
static_assert(sizeof(RSPLookAt) == 24 && offsetof(RSPLookAt, y) == 12);

// Filled on the workload thread by the framebuffer renderer, which defines its fields.
struct GPUTile {
    uint8_t bytes[52] = {};
};
static_assert(sizeof(GPUTile) == 52);

struct TransformGroup {
    uint32_t id = 0;
    uint8_t flag = 0;
    // The interpolation choices, in the inspector's order.
    uint8_t pos = 0, rot = 0, sca = 0, skew = 0, persp = 0, vert = 0, tc = 0, tile = 0, lookAt = 0, order = 0,
            aspect = 0, edit = 0;
    uint8_t reserved[3] = {0, 0, 0};

    static TransformGroup defaultGroup() {
        TransformGroup g;
        g.id = 0xFFFFFFFF;
        g.flag = 1;
        g.pos = g.rot = g.sca = g.skew = g.persp = 2;
        g.tile = g.lookAt = 2;
        g.order = 1;
        return g;
    }
};
static_assert(sizeof(TransformGroup) == 20 && offsetof(TransformGroup, flag) == 4 &&
              offsetof(TransformGroup, pos) == 5 && offsetof(TransformGroup, edit) == 16);

// The RDP's tile descriptor and texture image as a load saw them.
struct TileDescriptor {
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint16_t line = 0; // 64-bit words per TMEM row
    uint16_t tmem = 0; // first TMEM word
    uint8_t palette = 0;
    uint8_t cms = 0;
    uint8_t cmt = 0;
    uint8_t masks = 0;
    uint8_t maskt = 0;
    uint8_t shifts = 0;
    uint8_t shiftt = 0;
    uint16_t uls = 0;
    uint16_t ult = 0;
    uint16_t lrs = 0;
    uint16_t lrt = 0;
};
static_assert(sizeof(TileDescriptor) == 22 && offsetof(TileDescriptor, uls) == 14 &&
              offsetof(TileDescriptor, lrt) == 20);

struct RDPImage {
    uint32_t address = 0;
    uint8_t fmt = 0;
    uint8_t siz = 0;
    uint16_t width = 0;
};
static_assert(sizeof(RDPImage) == 8);

struct LoadOperation {
    enum Type : int32_t { Tile = 0, Block = 1, TLUT = 2 };
    int32_t type = Tile;
    TileDescriptor tile;
    RDPImage texture;
    uint8_t tileIndex = 0;
    uint16_t uls = 0, ult = 0, lrs = 0, lrtOrDxt = 0;
};
static_assert(sizeof(LoadOperation) == 48);

// A texture tile as its draw call saw it. Bytes not named here belong to the frame state.
struct TextureTileRecord {
    TileDescriptor tile;      // 0..21
    uint8_t unnamed0[2];      // 22
    uint64_t hashOrCopyId;    // 24: texture hash, or tile-copy id when `framebuffer` is set
    uint16_t sampleWidth;     // 32: clamped width in texels
    uint16_t sampleHeight;    // 34: clamped height in texels
    uint32_t lineTexels;      // 36: (frame state) TMEM line width in texels
    uint16_t tlutType;        // 40: (frame state) other mode high & 0xC000
    uint8_t exceedsTMEM;      // 42: (frame state) may sample more bytes than TMEM holds
    uint8_t valid;            // 43: (frame state) the descriptor had a line width
    int32_t minS, minT;       // 44, 48
    int32_t maxS, maxT;       // 52, 56
    uint8_t readsFramebuffer; // 60: (frame state) the TMEM words came from a framebuffer
    uint8_t framebuffer;      // 61: samples a framebuffer tile copy
    uint16_t copyWidth;       // 62 (framebuffer tiles only)
    uint16_t copyHeight;      // 64
    uint8_t framebufferFlag;  // 66: folded into GPUTile.flags; the frame state's "needs reinterpretation"
    uint8_t copySiz;          // 67: (frame state) the tile copy's siz
    uint8_t copyFmt;          // 68: (frame state) the tile copy's fmt
    uint8_t textureFlag;      // 69: folded into GPUTile.flags
    uint8_t used;             // 70: a draw call uses the tile
    uint8_t unnamed4;         // 71
};
static_assert(sizeof(TextureTileRecord) == 72 && offsetof(TextureTileRecord, hashOrCopyId) == 24 &&
              offsetof(TextureTileRecord, sampleWidth) == 32 && offsetof(TextureTileRecord, minS) == 44 &&
              offsetof(TextureTileRecord, maxT) == 56 && offsetof(TextureTileRecord, framebuffer) == 61 &&
              offsetof(TextureTileRecord, copyWidth) == 62 &&
              offsetof(TextureTileRecord, framebufferFlag) == 66 &&
              offsetof(TextureTileRecord, textureFlag) == 69 && offsetof(TextureTileRecord, used) == 70);

struct S2DCommandRecord {
    uint32_t pairIndex = 0;
    uint32_t projectionIndex = 0;
    uint32_t firstDrawCall = 0;
    uint32_t drawCallCount = 0;
    const void* command = nullptr;
};
static_assert(sizeof(S2DCommandRecord) == 24);

// An allocator whose construction without a value leaves an element default-initialised (a
// number keeps whatever the memory held): a vector of it grows by `resize` without zeroing
// elements that its writer fills at once. Everything else is std::allocator's.
template <typename T> struct UninitializedAllocator : std::allocator<T> {
    template <typename U> struct rebind { using other = UninitializedAllocator<U>; };
    UninitializedAllocator() = default;
    template <typename U> UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <typename U> void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
// A vertex array that the vertex loader grows by a batch at a time and writes whole: `resize`
// leaves the new elements unset (give a value to grow it with zeros).
template <typename T> using VertexArray = std::vector<T, UninitializedAllocator<T>>;

// The 52 draw-data arrays, in order.
struct DrawData {
    VertexArray<float> posFloats;                        // 1
    std::vector<float> velFloats;                        // 2
    VertexArray<float> tcFloats;                         // 3
    std::vector<float> tcVelFloats;                      // 4
    VertexArray<uint8_t> normColBytes;                   // 5
    VertexArray<uint16_t> viewProjIndices;               // 6
    VertexArray<uint16_t> worldIndices;                  // 7
    VertexArray<uint16_t> fogIndices;                    // 8
    VertexArray<uint16_t> lightIndices;                  // 9
    VertexArray<uint8_t> lightCounts;                    // 10
    VertexArray<uint16_t> lookAtIndices;                 // 11
    std::vector<uint32_t> faceIndices;                   // 12
    std::vector<uint32_t> modifyPosUints;                // 13
    std::vector<float4> posTransformed;                  // 14
    std::vector<float4> posScreen;                       // 15
    std::vector<RDPParams> rdpParams;                    // 16
    std::vector<std::array<uint8_t, 108>> drawInstances; // 17
    std::vector<ShaderDescription> renderParams;         // 18
    std::vector<float4x4> viewTransforms;                // 19
    std::vector<float4x4> projTransforms;                // 20
    std::vector<float4x4> viewProjTransforms;            // 21
    std::vector<float4x4> interpViewTransforms;          // 22
    std::vector<float4x4> interpProjTransforms;          // 23
    std::vector<float4x4> interpViewProjTransforms;      // 24
    std::vector<float4x4> scratchViewTransforms;         // 25
    std::vector<float4x4> scratchProjTransforms;         // 26
    std::vector<float4x4> scratchViewProjTransforms;     // 27
    std::vector<float4x4> worldTransforms;               // 28
    std::vector<float4x4> prevWorldTransforms;           // 29
    std::vector<float4x4> invTWorldTransforms;           // 30
    std::vector<float4x4> interpWorldTransforms;         // 31
    std::vector<RDPTile> rdpTiles;                       // 32
    std::vector<RDPTile> interpRdpTiles;                 // 33
    std::vector<GPUTile> gpuTiles;                       // 34
    std::vector<TextureTileRecord> textureTiles;         // 35
    std::vector<RSPViewport> rspViewports;               // 36
    std::vector<int16_t> viewportClipRatios;             // 37
    std::vector<uint16_t> viewportOrigins;               // 38
    std::vector<RSPFog> rspFogs;                         // 39
    std::vector<RSPLight> rspLights;                     // 40
    std::vector<RSPLookAt> rspLookAts;                   // 41
    std::vector<RSPLookAt> interpRspLookAts;             // 42
    std::vector<LoadOperation> loadOperations;           // 43
    std::vector<float> triPosFloats;                     // 44
    std::vector<float> triTcFloats;                      // 45
    std::vector<float> triColFloats;                     // 46
    std::vector<TransformGroup> transformGroups;         // 47
    std::vector<uint32_t> worldTransformGroups;          // 48
    std::vector<uint32_t> viewProjTransformGroups;       // 49
    std::vector<uint32_t> worldSegmentedAddresses;       // 50
    std::vector<uint32_t> worldPhysicalAddresses;        // 51
    std::vector<uint32_t> vertexLoadStarts;              // 52
};

struct DrawRange {
    uint64_t first = 0;
    uint64_t end = 0;
    bool operator==(const DrawRange&) const = default;
};

// Ranges over arrays 1 to 13, 16, 17, 18, 21, 28, 32, 34, 35, 36, 39, 40, 41, 43, 44, 45, 46.
// The transforms recorded from each matrix address: world and projection transform indices by the
// physical address their matrix was loaded from, several per address. Appending is a push onto a
// flat array (it runs for every matrix the display lists load); the array is put in (address,
// index) order when first searched after entries were added.
class MatrixAddressMap {
public:
    using Entry = std::pair<uint32_t, uint32_t>;

    void clear() {
        entries.clear();
        sortedCount = 0;
    }
    void insert(uint32_t address, uint32_t index) { entries.emplace_back(address, index); }
    size_t size() const { return entries.size(); }
    // The entries of one address, in index order.
    std::pair<const Entry*, const Entry*> equalRange(uint32_t address);
    // Every entry, in (address, index) order.
    const std::vector<Entry>& ordered();

private:
    void sortNewEntries();

    std::vector<Entry> entries;
    size_t sortedCount = 0; // entries [0, sortedCount) are in order
};

struct DrawRanges {
    static constexpr size_t Count = 29;
    static constexpr uint32_t ArrayNumbers[Count] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10,
                                                     11, 12, 13, 16, 17, 18, 21, 28, 32, 34,
                                                     35, 36, 39, 40, 41, 43, 44, 45, 46};
    DrawRange ranges[Count];
};

struct DrawBuffers {
    static constexpr size_t Count = 30;
    BufferPair pairs[Count];
};

struct OutputBuffers {
    static constexpr size_t Count = 7;
    struct Entry {
        std::unique_ptr<varnel::RenderBuffer> buffer;
        uint64_t capacity = 0;
        uint64_t written = 0;
    };
    Entry entries[Count];
};

class Workload {
public:
    Workload();
    ~Workload();
    Workload(const Workload&) = delete;
    Workload& operator=(const Workload&) = delete;

    void reset(uint64_t textureTimestamp);
    // Opens the pair the following draw calls go to: true when appended, false when the last
    // pair was empty and is reused.
    bool addFramebufferPair(uint32_t colorAddress, uint8_t colorFmt, uint8_t colorSiz, uint16_t colorWidth,
                            uint32_t depthAddress);
    uint32_t currentFramebufferPairIndex() const { return fbPairCount == 0 ? 0 : fbPairCount - 1; }
    void countDrawData();
    // The 23 uploads of the full sync, handed to the uploader with the worker.
    void uploadDrawData(RenderWorker* worker, BufferUploader* uploader);
    std::vector<BufferUploader::Upload> drawDataUploads(bool raytracing);
    void prepareOutputBuffers(RenderWorker* worker);
    void commitDrawRanges();
    void resetVertexOutputs();
    void resetWorldOutputs();

    // The element count of draw-data array `number` (1 to 52) as its range counts it.
    size_t arrayCount(uint32_t number) const;

    uint64_t textureTimestamp = 0;
    // How many times the workload was reset: state kept for it elsewhere knows it is stale.
    uint64_t resets = 0;
    DrawData drawData;
    DrawRanges drawRanges;
    DrawBuffers drawBuffers;
    OutputBuffers outputBuffers;
    std::vector<FramebufferPair> fbPairs;
    std::vector<Warning> warnings;
    std::vector<S2DCommandRecord> s2dCommands;
    std::vector<std::array<uint8_t, 80>> projectionExtras;
    uint32_t fbPairCount = 0;
    uint32_t fbPairSubmittedCount = 0; // pairs closed by the frame state
    uint32_t drawCallCount = 0;
    FramebufferChangePool fbChangePool;
    FramebufferRAMBuffer ramSnapshots;
    uint32_t viRate = 0;
    uint32_t viSize[4] = {0, 0, 0, 0}; // width, height, 8 bytes zero
    uint8_t debugBlock[256] = {};
    MatrixAddressMap matrixLookup;
    uint64_t workloadId = 0;
    uint64_t presentId = 0;
    bool repeat = false;
    // The weight of this workload's frame when it is rendered again as a repeat (the previous frame
    // gets 1 minus it).
    float interpolationWeight = 1.0f;
    uint32_t testZIndexCount = 0;
    // TMEM load records there were at the frame state's previous texture refresh.
    uint32_t loadOperationsSeen = 0;
    float ditherNoiseStrength = 1.0f;
    float texcoordWrap[4] = {0, 0, 0, 0};
    // Owned by frame matching, rebuilt whenever this workload is matched as the current frame and
    // read again when the next frame is matched against it: the explicitly grouped world
    // transforms (group id, transform index) by id, equal ids in index order, and the transforms
    // of group 0.
    std::vector<std::pair<uint32_t, uint32_t>> groupedTransforms;
    std::vector<uint32_t> ungroupedTransforms;
};

} // namespace Lumo
