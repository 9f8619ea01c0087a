// The framebuffer renderer: turns the framebuffer pairs of one workload into GPU commands that
// rasterise their draw calls into render targets. It owns what the raster draws of a workload share
// on the GPU: the copy of the texture table and the texture sets filled from it, the per-draw
// `RenderIndices` records, the frame parameters, the common set of the raster pipelines, the test-Z
// set, a dummy colour and depth target, and one pass record per pair; it also fills the workload's
// GPU tile records.
//
// Textures reach the raster shaders in one of two forms, chosen from the device's capabilities:
// - with descriptor indexing, one large texture array bound as sets 1 and 2, indexed by
//   `GPUTile.textureIndex`;
// - without it, one pair of small sets per range of tiles a draw samples: slot k of set 1 holds the
//   2D texture of the draw's k-th tile and slot k of set 2 its TMEM image (placeholders elsewhere).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "Lumo/buffer_uploader.h"
#include "Lumo/descriptor_sets.h"
#include "Lumo/fixed_rect.h"
#include "Lumo/framebuffer.h"
#include "Lumo/math_types.h"
#include "Lumo/multisampling.h"
#include "Lumo/render_target.h"
#include "Lumo/shader_description.h"
#include "Lumo/texture_map.h"
#include "Lumo/texture_table.h"
#include "Lumo/vertex_processors.h"
#include "Lumo/workload.h"
#include "varnel/render_interface.h"

namespace Lumo {

class FramebufferManager;
class RasterShaderCache;
class RenderWorker;
struct ShaderLibrary;

// A framebuffer tile copy as the GPU tiles read it.
struct TileCopyBinding {
    varnel::RenderTexture* texture = nullptr;
    uint32_t width = 0; // of the copy's texture
    uint32_t height = 0;
    uint32_t dimensions[2] = {0, 0}; // reported in textureDimensions
    bool scaleU = false;             // the upper-left coordinate is scaled as well
    bool scaleV = false;
    uint32_t texelShift[2] = {0, 0};
    uint32_t texelMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
};

// Finds tile copies by the id a texture tile record holds.
class TileCopySource {
public:
    virtual ~TileCopySource() = default;
    virtual bool findTileCopy(uint64_t id, TileCopyBinding& out) = 0;
};

// The tile copies of a framebuffer manager.
class FramebufferManagerTileCopies : public TileCopySource {
public:
    explicit FramebufferManagerTileCopies(FramebufferManager* manager) : manager(manager) {}
    bool findTileCopy(uint64_t id, TileCopyBinding& out) override;
    FramebufferManager* manager;
};

struct FrameParams {
    uint32_t frameCount = 0;
    uint32_t viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;
};
static_assert(sizeof(FrameParams) == 12);

struct GPUTileRecord {
    float ulScale[2] = {1.0f, 1.0f};
    float tcScale[2] = {1.0f, 1.0f};
    uint32_t texelShift[2] = {0, 0};
    uint32_t texelMask[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
    uint32_t textureIndex = 0;
    float textureDimensions[3] = {1.0f, 1.0f, 1.0f};
    uint32_t flags = 0;
};
static_assert(sizeof(GPUTileRecord) == 52 && offsetof(GPUTileRecord, tcScale) == 8 &&
              offsetof(GPUTileRecord, texelShift) == 16 && offsetof(GPUTileRecord, texelMask) == 24 &&
              offsetof(GPUTileRecord, textureIndex) == 32 &&
              offsetof(GPUTileRecord, textureDimensions) == 36 && offsetof(GPUTileRecord, flags) == 48);

// Bits of the low byte of GPUTile.flags, as the pixel program reads them.
namespace GPUTileFlags {
constexpr uint32_t RawCoordinate = 0x2;    // written as the replacement flag
constexpr uint32_t RawDecode = 0x8;        // the tile's texture flag, for a cached texture
constexpr uint32_t HardwareSampled = 0x10; // the texture has mipmaps
constexpr uint32_t HalfTexel = 0x20;       // the cache's third flag
} // namespace GPUTileFlags

struct FramebufferParams {
    float resolution[2] = {0, 0};
    float resolutionScale[2] = {1, 1};
    float horizontalMisalignment = 0;
};
static_assert(sizeof(FramebufferParams) == 20);

struct RenderIndices {
    uint32_t instanceIndex = 0;
    uint32_t faceIndicesStart = 0;
    uint32_t rdpTileIndex = 0;
    uint32_t rdpTileCount = 0;
    uint32_t highlightColor = 0;
};
static_assert(sizeof(RenderIndices) == 20);

struct RasterParams {
    uint32_t renderIndex = 0;
    uint32_t padding[3] = {0, 0, 0}; // not read by the shaders
    float screenScale[2] = {1, 1};
    float screenOffset[2] = {0, 0};
};
static_assert(sizeof(RasterParams) == 32 && offsetof(RasterParams, screenScale) == 16 &&
              offsetof(RasterParams, screenOffset) == 24);

class FramebufferRenderer {
public:
    static constexpr uint16_t NoOrigin = 0x800;
    static constexpr uint32_t MaxTextureArrayCapacity = TextureArrayDescriptorSet::DefaultCapacity;

    struct DrawParams {
        RenderWorker* worker = nullptr;
        FramebufferCache::Entry* framebuffer = nullptr;
        Workload* workload = nullptr;
        uint32_t pairIndex = 0;
        uint32_t screenWidth = 320;
        uint32_t targetWidth = 0;
        uint32_t targetHeight = 0;
        RasterShaderCache* rasterShaderCache = nullptr;
        float2 resolutionScale{1.0f, 1.0f};
        float sourceAspectRatio = 4.0f / 3.0f;
        float targetAspectRatio = 4.0f / 3.0f;
        float originWeight = 1.0f;
        float horizontalMisalignment = 0.0f;
        bool ubershadersOnly = false;
        bool postBlendNoise = false;
        bool postBlendNoiseNegative = false;
        uint32_t maxDrawCalls = UINT32_MAX;
    };

    enum InstanceType : uint32_t {
        Empty = 0,
        RSPTriangles = 2,
        RDPTriangles = 3,
        Rectangles = 4,
        Fill = 5,
        TestZ = 6,
    };

    enum InstanceFlags : uint8_t {
        FlagTestZ = 0x1,
        FlagNoise = 0x2,
        FlagNoiseFullRange = 0x4,
        FlagFixedDepth = 0x8,
    };

    struct Instance {
        uint32_t type = Empty;
        // RSPTriangles, RDPTriangles, Rectangles.
        ShaderDescription description;
        const varnel::RenderPipeline* pipeline = nullptr;
        // Fill: target pixels, and the colour (or the clear depth in the first float).
        int32_t clearRect[4] = {0, 0, 0, 0};
        float clearColor[4] = {0, 0, 0, 0};
        // TestZ.
        RSPVertexTestZCB testZ;
        float2 screenScale{1.0f, 1.0f};
        float2 screenOffset{0.0f, 0.0f};
        int32_t scissor[4] = {0, 0, 0, 0};
        uint32_t first = 0;
        uint32_t triangleCount = 0;
        uint8_t flags = 0;
        float depth = 0.0f;
    };

    struct Pass {
        std::unique_ptr<varnel::RenderBuffer> framebufferParamsBuffer;
        std::unique_ptr<FramebufferDescriptorSet> depthReadSet;
        std::unique_ptr<FramebufferDescriptorSet> dummyDepthSet;
        FramebufferCache::Entry* framebuffer = nullptr;
        std::vector<std::vector<uint32_t>> groups;
        std::vector<uint64_t> groupOrder;
        varnel::RenderViewport viewport{0, 0, 0, 0, 0.0f, 1.0f};
        // Inputs of recording, kept with the pass: the target size, for clamping scissors and clears.
        uint32_t targetWidth = 0;
        uint32_t targetHeight = 0;
    };

    // Counts of what recording and preparation skipped (see recordInstances).
    struct Skipped {
        uint64_t nullPipelines = 0;      // draws with neither a specialised nor an ubershader pipeline
        uint64_t depthOnlyDraws = 0;     // non-fill draws of a pass without a colour target
        uint64_t emptyScissors = 0;      // draws whose clamped scissor is empty
        uint64_t emptyClears = 0;        // fills whose clamped rectangle is empty
        uint64_t unboundTextures = 0;    // texture indices at or above the array's capacity
        uint64_t failedParamsWrites = 0; // framebuffer parameters not written (map failed)
    };

    FramebufferRenderer(varnel::RenderDevice* device, ShaderLibrary* shaderLibrary);
    ~FramebufferRenderer();
    FramebufferRenderer(const FramebufferRenderer&) = delete;
    FramebufferRenderer& operator=(const FramebufferRenderer&) = delete;

    void begin(RenderWorker* worker, bool viewUbershaders, const MultisamplingDesc& multisampling,
               float ditherNoiseStrength);
    void snapshotTextureCache(TextureTableSource* textureCache);
    void preparePass(const DrawParams& params);
    void fillGPUTiles(const TextureTileRecord* tiles, uint32_t count, GPUTile* output,
                      TileCopySource* tileCopies, TextureTableSource* textureCache, uint64_t frame);
    uint32_t addTextureBinding(varnel::RenderTexture* texture);
    void upload(RenderWorker* worker, DrawBuffers& buffers, OutputBuffers& outputs);
    void recordUploads(RenderWorker* worker, const std::vector<BufferUploader*>& uploaders,
                       VertexTransformProcessor* transformProcessor, VertexWorldProcessor* worldProcessor,
                       OutputBuffers& outputs);
    void recordPass(RenderWorker* worker, uint32_t passIndex);
    void recordInstances(RenderWorker* worker, Pass& pass, FramebufferCache::Entry& entry,
                         const std::vector<uint32_t>& group, bool& depthReadOnly);
    void updateTestZDescriptorSet(RenderWorker* worker, DrawBuffers& buffers, OutputBuffers& outputs);
    // Set 0, then the texture array (bindless form) or this workload's slot sets; called by upload.
    void updateDescriptorSets(RenderWorker* worker, DrawBuffers& buffers);
    void waitForUploads();
    void advanceFrame() { ++frameParams.frameCount; }
    void releaseDummyTargets();

    // Anchors of an origin (0x7FF and below: an origin; 0x800 and above: none).
    static float floatAnchor(uint16_t origin, uint32_t screenWidth, float weight);
    static int32_t intAnchor(uint16_t origin, uint32_t screenWidth, float weight);
    // Target-pixel scissor of a 10.2 rectangle (right and bottom exclusive); not clamped.
    static varnel::RenderRect scissorFromRect(const FixedRect& rect, float2 scale, uint32_t screenWidth,
                                              int32_t misalignment, uint16_t leftOrigin, uint16_t rightOrigin,
                                              float h, float weight);
    static varnel::RenderViewport viewportFromRect(const FixedRect& rect, float2 scale, uint32_t screenWidth,
                                                   float misalignment, uint16_t leftOrigin,
                                                   uint16_t rightOrigin, float h, float weight);
    // sourceAspect / targetAspect when the drawn area's aspect is within 10 % of sourceAspect, else 1.
    static float aspectAdjustment(const FixedRect& drawArea, float sourceAspect, float targetAspect);
    // The low byte of GPUTile.flags for a cached texture and for a tile copy.
    static uint32_t cachedTileFlags(uint32_t previous, bool replacement, uint8_t textureFlag, bool mipmaps,
                                    bool third);
    static uint32_t tileCopyFlags(uint32_t previous, uint8_t framebufferFlag);
    // The rectangle clamped to [0, width] x [0, height].
    static varnel::RenderRect clampRect(const varnel::RenderRect& rect, uint32_t width, uint32_t height);

    // The texture of slot `slot` of a draw whose tiles start at `firstTile` (2D for set 1, TMEM for set 2):
    // the tile's texture as the GPU tile records name it, else the placeholder.
    varnel::RenderTexture* slotTexture(uint32_t firstTile, uint32_t tileCount, uint32_t slot,
                                       bool tmem) const;
    // Whether textures go through the per-draw slot sets (no descriptor indexing).
    bool usesTextureSlots() const { return !descriptorIndexing; }

    // The texture table (versions, textures, replacements, free slots), the draws' instances and
    // render indices, and the GPU objects the passes bind.
    std::vector<uint32_t> textureVersions;
    std::vector<Texture*> textures;
    std::vector<Texture*> replacementTextures;
    std::vector<uint32_t> freeTextureIndices;
    uint32_t textureCount = 0;
    uint32_t textureCacheVersion = 0;
    bool useReplacements = false;
    std::vector<Instance> instances;
    std::vector<RenderIndices> renderIndices;
    struct TextureBinding {
        varnel::RenderTexture* texture = nullptr;
        uint32_t index = 0;
        varnel::RenderTextureView* view = nullptr;
    };
    std::vector<TextureBinding> textureBindings;
    std::vector<varnel::RenderTextureBarrier> textureBarriers;
    std::unique_ptr<BufferUploader> uploader;
    varnel::RenderInputSlot vertexInputSlots[3];
    varnel::RenderVertexBufferView triangleVertexViews[3];
    varnel::RenderVertexBufferView rectangleVertexViews[3];
    varnel::RenderIndexBufferView triangleIndexView;
    varnel::RenderBuffer* testZIndexBuffer = nullptr;
    varnel::RenderIndexBufferView testZIndexView;
    BufferPair renderIndicesBuffer;
    BufferPair frameParamsBuffer;
    const varnel::RenderPipelineLayout* pipelineLayout = nullptr;
    const varnel::RenderPipeline* noiseAddPipeline = nullptr;
    const varnel::RenderPipeline* noiseSubtractPipeline = nullptr;
    const varnel::RenderPipeline* noiseSubtractFullRangePipeline = nullptr;
    std::unique_ptr<RasterCommonDescriptorSet> commonSet;
    // Bound in place of a draw-data buffer that a workload did not make (no texture tiles, say):
    // a set binding the raster shaders read is never left unwritten.
    std::unique_ptr<varnel::RenderBuffer> emptyStructuredBuffer;
    std::unique_ptr<TextureArrayDescriptorSet> textureArraySet;
    std::unique_ptr<varnel::RenderTexture> dummyColorTarget;
    std::unique_ptr<varnel::RenderTexture> dummyDepthTarget;
    std::unique_ptr<varnel::RenderTextureView> dummyColorView;
    std::unique_ptr<varnel::RenderTextureView> dummyDepthView;
    bool dummyColorReady = false;
    bool dummyDepthReady = false;
    std::vector<uint32_t> boundTextureVersions;
    uint32_t boundCacheVersion = 0;
    bool boundUseReplacements = false;
    std::unique_ptr<TestZDescriptorSet> testZSet;
    FrameParams frameParams;
    ShaderLibrary* shaderLibrary = nullptr;
    std::vector<Pass> passes;
    std::vector<BufferUploader*> waitedUploaders;
    uint32_t passCount = 0;

    // The placeholder every unbound tile samples: a 1x1 texture and a TMEM image of 4096 bytes,
    // moved to the shader-read layout once, like the dummies. In the texture array it has an index of
    // its own (allocated per workload like a tile copy's).
    std::unique_ptr<varnel::RenderTexture> placeholderTexture;
    std::unique_ptr<varnel::RenderTexture> placeholderTMEM;
    std::unique_ptr<varnel::RenderBuffer> placeholderStaging;
    bool placeholderReady = false;
    uint32_t placeholderIndex = UINT32_MAX;

    // The slot form: the pairs of sets of this workload, one per distinct set of textures (pair 0 holds
    // only placeholders), from a pool that only grows; and per instance the index of its pair.
    struct SlotSets {
        std::unique_ptr<TextureArrayDescriptorSet> textures; // set 1
        std::unique_ptr<TextureArrayDescriptorSet> tmem;     // set 2
    };
    std::vector<SlotSets> slotSetPool;
    uint32_t slotSetsUsed = 0;
    std::vector<uint32_t> instanceSlotSets;

    Skipped skipped;
    bool descriptorIndexing = false;
    bool capacityWarned = false;

private:
    uint32_t allocateTextureIndex();
    void updateSlotSets(RenderWorker* worker);
    void ensurePlaceholder(varnel::RenderDevice* device);
    varnel::RenderTexture* cachedTexture(uint32_t index, bool tmem) const;
    void setGraphicsState(varnel::RenderCommandList* list, Pass& pass, FramebufferCache::Entry& entry,
                          bool depthReadOnly);
    void bindSlotSets(varnel::RenderCommandList* list, uint32_t instanceIndex, uint32_t& bound);

    varnel::RenderDevice* device_ = nullptr;
    uint32_t textureArrayCapacity_ = 0;
    // The workload's GPU tiles as fillGPUTiles left them (the slot sets resolve textures from them).
    const GPUTile* gpuTiles_ = nullptr;
    uint32_t gpuTileCount_ = 0;
    // Tile-copy textures by texture-array index (the slot form resolves tiles through them).
    std::unordered_map<uint32_t, varnel::RenderTexture*> bindingTextures_;
    const Workload* preparedWorkload_ = nullptr;
};

} // namespace Lumo
